import { afterEach, describe, expect, it, vi } from "vitest";
import type { AssetRow, AssetsPage } from "../../api/records";
import type { TypeFilterValue } from "../browser/typeFilters";
import {
  buildAudioVideoQueue,
  joinNewestFirst,
  placePlayed,
  queueKinds,
  type MediaQueueItem,
} from "./mediaQueue";

function row(id: string, created_at: string, categories: string[] = ["audio"]): AssetRow {
  return {
    id,
    name: `Name ${id}`,
    tags: "",
    asset_rel_path: `assets/${id}/main.bin`,
    cover_rel_path: `covers/cover_${id}.jpg`,
    created_at,
    file_count: 1,
    categories,
  };
}

function page(items: AssetRow[]): AssetsPage {
  return { items, total: items.length, page: 1, page_size: 200, total_pages: 1 };
}

const url = (path: string) => `url:${path}`;
const ids = (rows: { id: string }[]) => rows.map((r) => r.id);

describe("queueKinds", () => {
  it.each<[TypeFilterValue, string[]]>([
    ["all", ["audio", "video"]],
    ["audio", ["audio"]],
    ["video", ["video"]],
    ["image", []],
    ["3d", []],
    ["document", []],
  ])("filter %s lists %j", (filter, kinds) => {
    expect(queueKinds(filter)).toEqual(kinds);
  });
});

describe("joinNewestFirst", () => {
  it("sorts by the number, not the text, newest first", () => {
    const joined = joinNewestFirst([[row("a", "9"), row("b", "100")], [row("c", "10")]]);
    expect(ids(joined)).toEqual(["b", "c", "a"]);
  });

  it("keeps equal times in listing order and keeps duplicates", () => {
    const both = row("both", "50", ["audio", "video"]);
    const joined = joinNewestFirst([
      [row("a1", "50"), both, row("old", "1")],
      [both, row("v1", "50"), row("new", "60", ["video"])],
    ]);
    expect(ids(joined)).toEqual(["new", "a1", "both", "both", "v1", "old"]);
  });
});

describe("buildAudioVideoQueue", () => {
  afterEach(() => vi.restoreAllMocks());

  it("lists each allowed kind on page 1 with 500 per page, audio first, under the tag filter", async () => {
    const calls: unknown[] = [];
    const both = row("both", "30", ["audio", "video"]);
    const listings: Record<string, AssetRow[]> = {
      audio: [row("song", "20"), both],
      video: [row("clip", "40", ["video"]), both],
    };
    const queue = await buildAudioVideoQueue(
      { root: "/lib/", search: "  rain ", filter: "all", tag: "Lluvia" },
      url,
      async (args) => {
        calls.push(args);
        return page(listings[args.fileType ?? ""] ?? []);
      },
    );
    expect(calls).toEqual([
      { page: 1, pageSize: 500, search: "rain", fileType: "audio", tag: "Lluvia" },
      { page: 1, pageSize: 500, search: "rain", fileType: "video", tag: "Lluvia" },
    ]);
    expect(queue).toEqual<MediaQueueItem[]>([
      { id: "clip", name: "Name clip", url: "url:/lib/assets/clip/main.bin", kind: "video" },
      { id: "both", name: "Name both", url: "url:/lib/assets/both/main.bin", kind: "video" },
      { id: "both", name: "Name both", url: "url:/lib/assets/both/main.bin", kind: "video" },
      { id: "song", name: "Name song", url: "url:/lib/assets/song/main.bin", kind: "audio" },
    ]);
  });

  it.each<[string, string, TypeFilterValue]>([
    ["no library", "", "all"],
    ["a filter without audio or video", "/lib", "image"],
  ])("%s: empty, without a call", async (_what, root, filter) => {
    const list = vi.fn();
    expect(await buildAudioVideoQueue({ root, search: "", filter, tag: null }, url, list)).toEqual([]);
    expect(list).not.toHaveBeenCalled();
  });

  it("a failed listing gives an empty queue and the log line", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const queue = await buildAudioVideoQueue({ root: "/lib", search: "", filter: "all", tag: null }, url, (args) =>
      args.fileType === "video" ? Promise.reject("database lock poisoned") : Promise.resolve(page([row("a", "1")])),
    );
    expect(queue).toEqual([]);
    expect(log).toHaveBeenCalledWith("buildAudioVideoQueue failed:", "database lock poisoned");
  });
});

describe("placePlayed", () => {
  const item = (id: string, kind: "audio" | "video" = "audio"): MediaQueueItem => ({
    id,
    name: id,
    url: `u/${id}`,
    kind,
  });

  it("keeps the played asset at its first place in the date order", () => {
    const queue = [item("n"), item("p", "video"), item("p", "video"), item("o")];
    const placed = placePlayed(queue, item("p"));
    expect(placed.index).toBe(1);
    expect(ids(placed.queue)).toEqual(["n", "p", "p", "o"]);
    expect(placed.queue[1]?.kind).toBe("video");
  });

  it("puts an asset the listings did not return in front", () => {
    expect(placePlayed([item("n"), item("o")], item("x"))).toEqual({
      queue: [item("x"), item("n"), item("o")],
      index: 0,
    });
    expect(placePlayed([], item("x"))).toEqual({ queue: [item("x")], index: 0 });
  });
});
