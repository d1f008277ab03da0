import { afterEach, describe, expect, it, vi } from "vitest";
import { installStandInBridge, standInSettings } from "../../api/standInBridge";
import { readSortOrder, rememberSortOrder, SORT_ORDER_KEY, sortOrderIn, withSortOrder } from "./sortOrders";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the order stored for a library", () => {
  it.each<[string, unknown, string]>([
    ["nothing stored", null, "newest"],
    ["a string instead of the map", "name_asc", "newest"],
    ["an array instead of the map", ["name_asc"], "newest"],
    ["another library's order only", { "/lib/B": "oldest" }, "newest"],
    ["an unknown order", { "/lib/A": "size" }, "newest"],
    ["its order", { "/lib/A": "name_desc", "/lib/B": "oldest" }, "name_desc"],
    ["a root that differs by a trailing slash", { "/lib/A/": "oldest" }, "newest"],
  ])("%s", (_, stored, expected) => {
    expect(sortOrderIn(stored, "/lib/A")).toBe(expected);
  });

  it("setting one library's order keeps the others' and drops entries that hold no order", () => {
    expect(withSortOrder({ "/lib/B": "oldest", "/lib/C": 7 }, "/lib/A", "name_asc")).toEqual({
      "/lib/B": "oldest",
      "/lib/A": "name_asc",
    });
    expect(withSortOrder("junk", "/lib/A", "newest")).toEqual({ "/lib/A": "newest" });
  });
});

describe("remembering the order in the settings store", () => {
  it("orders chosen in quick succession, in two libraries, are all saved; the other keys stay", async () => {
    const store = standInSettings({ rootDir: "/lib/A", [SORT_ORDER_KEY]: { "/lib/C": "oldest" } });
    installStandInBridge(store.answers);
    // Not awaited one by one: each write must still see the one before.
    await Promise.all([
      rememberSortOrder("/lib/A", "name_asc"),
      rememberSortOrder("/lib/B", "name_desc"),
      rememberSortOrder("/lib/A", "oldest"),
    ]);
    expect(store.saved()).toEqual({
      rootDir: "/lib/A",
      [SORT_ORDER_KEY]: { "/lib/C": "oldest", "/lib/A": "oldest", "/lib/B": "name_desc" },
    });
    expect(await readSortOrder("/lib/A")).toBe("oldest");
    expect(await readSortOrder("/lib/B")).toBe("name_desc");
    expect(await readSortOrder("/lib/D")).toBe("newest");
  });

  it("a store that fails: reading gives newest first, a failed write does not stop the next", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const store = standInSettings();
    let failures = 1;
    installStandInBridge({
      ...store.answers,
      "settings.get": (a: { key: string }) => {
        if (failures-- > 0) throw "settings file unreadable";
        return store.live[a.key];
      },
    });
    expect(await readSortOrder("/lib/A")).toBe("newest");
    failures = 1;
    await rememberSortOrder("/lib/A", "name_asc");
    await rememberSortOrder("/lib/B", "oldest");
    expect(store.saved()).toEqual({ [SORT_ORDER_KEY]: { "/lib/B": "oldest" } });
  });
});
