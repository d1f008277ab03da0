import { describe, expect, it } from "vitest";
import type { AssetView } from "./assetView";
import { browserReducer, initialBrowser, type BrowserAction, type BrowserState } from "./browserState";

const asset = (id: string): AssetView => ({
  id,
  name: id,
  tags: "",
  source_path: `/lib/assets/${id}/a.fbx`,
  cover_path: `/lib/covers/cover_${id}.jpg`,
  file_count: 1,
  categories: [],
});

const run = (actions: BrowserAction[], from: BrowserState = initialBrowser) => actions.reduce(browserReducer, from);

const loaded = (page: number, pageSize: number, ids: string[], total: number): BrowserAction => ({
  type: "pageLoaded",
  items: ids.map(asset),
  total,
  totalPages: Math.ceil(total / pageSize),
  page,
  pageSize,
});

describe("page loads", () => {
  it("overlapping loads: the first to end clears loading, the last to complete decides the list", () => {
    const s = run([
      { type: "loadStarted" },
      { type: "loadStarted" },
      loaded(1, 24, ["b"], 1),
      { type: "loadEnded" },
    ]);
    expect(s.loading).toBe(false);
    const later = run([loaded(2, 24, ["x", "y"], 30), { type: "loadEnded" }], s);
    expect(later.items.map((a) => a.id)).toEqual(["x", "y"]);
    expect([later.page, later.pageSize, later.total, later.totalPages]).toEqual([2, 24, 30, 2]);
  });

  it("a reload keeps the record of each card that did not change, so only changed cards redraw", () => {
    const first = run([loaded(1, 24, ["a", "b", "c"], 3)]);
    const renamed = { ...asset("b"), name: "B2" };
    const moved = { ...asset("c"), categories: ["video"] };
    const again = browserReducer(first, {
      type: "pageLoaded",
      items: [asset("n"), asset("a"), renamed, moved],
      total: 4,
      totalPages: 1,
      page: 1,
      pageSize: 24,
    });
    const [n, a, b, c] = again.items;
    expect(a).toBe(first.items[0]);
    expect(b).toBe(renamed);
    expect(c).toBe(moved);
    expect(n?.id).toBe("n");
    expect(again.items.map((x) => x.name)).toEqual(["n", "a", "B2", "c"]);
  });

  it("a reload that changed nothing keeps the list itself; one card more or fewer does not", () => {
    const first = run([loaded(1, 24, ["a", "b", "c"], 3)]);
    expect(run([loaded(1, 24, ["a", "b", "c"], 3)], first).items).toBe(first.items);
    for (const ids of [["a", "b"], ["a", "b", "c", "d"], ["b", "a", "c"]]) {
      const again = run([loaded(1, 24, ids, ids.length)], first);
      expect(again.items).not.toBe(first.items);
      expect(again.items.map((x) => x.id)).toEqual(ids);
    }
  });

  it("a failed load empties the list and totals but keeps the page number and size", () => {
    const s = run([loaded(3, 24, ["a"], 60), { type: "loadFailed" }]);
    expect([s.items, s.total, s.totalPages, s.page, s.pageSize]).toEqual([[], 0, 0, 3, 24]);
  });

  it("no library: empty list on page 1", () => {
    const s = run([loaded(3, 24, ["a"], 60), { type: "noLibrary" }]);
    expect([s.items, s.total, s.totalPages, s.page]).toEqual([[], 0, 0, 1]);
  });
});

describe("selection, context menu and pending delete", () => {
  it("a right click selects and opens the menu; Delete closes it and holds the asset", () => {
    const s = run([
      { type: "selection", action: { type: "clicked", id: "a", page: ["a", "b"], mods: { ctrl: false, shift: false } } },
      { type: "contextMenuOpened", asset: asset("b"), x: 10, y: 20 },
    ]);
    expect(s.selection.focus).toBe("b");
    expect([...s.selection.ids]).toEqual(["b"]);
    expect(s.contextMenu).toEqual({ asset: asset("b"), x: 10, y: 20 });
    const pending = browserReducer(s, { type: "deleteRequested", asset: asset("b") });
    expect(pending.contextMenu).toBeNull();
    expect(pending.pendingDelete?.id).toBe("b");
    expect(browserReducer(pending, { type: "deleteCancelled" }).pendingDelete).toBeNull();
  });

  it("a deletion clears the selection only when it was that asset; reloads keep it", () => {
    const s = run([{ type: "selection", action: { type: "clicked", id: "a", page: ["a", "b"], mods: { ctrl: false, shift: false } } }, loaded(1, 48, ["b"], 1)]);
    expect(s.selection.focus).toBe("a");
    expect(browserReducer(s, { type: "assetDeleted", id: "b" }).selection.focus).toBe("a");
    expect(browserReducer(s, { type: "assetDeleted", id: "a" }).selection.focus).toBeNull();
    expect(browserReducer(s, { type: "assetDeleted", id: "a" }).selection.ids.size).toBe(0);
  });
});
