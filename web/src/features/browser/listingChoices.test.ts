// The browser's tag and order choices over a stand-in bridge: what each one
// lists, and the order remembered for each library.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { AssetRow } from "../../api/records";
import { installStandInBridge, standInSettings } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import { initialSession, sessionReducer } from "../library/sessionState";
import { browserReducer, initialBrowser } from "./browserState";
import { SORT_ORDER_KEY } from "./sortOrders";
import { browserOperations } from "./useAssetBrowser";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const row = (id: string): AssetRow => ({
  id,
  name: id,
  tags: "",
  asset_rel_path: `assets/${id}/a.fbx`,
  cover_rel_path: "",
  created_at: "1",
  file_count: 1,
  categories: [],
});

function setUp(stored: Record<string, unknown>) {
  const store = standInSettings(stored);
  const bridge = installStandInBridge({
    ...store.answers,
    list_catalog_assets: (a: { page: number; pageSize: number }) => ({
      items: [row(`p${a.page}`)],
      total: 500,
      page: a.page,
      page_size: a.pageSize,
      total_pages: 11,
    }),
  });
  const session = createStore(sessionReducer, initialSession);
  const browser = createStore(browserReducer, initialBrowser);
  const ops = browserOperations(session, browser);
  const listings = () => bridge.sent.filter((c) => c.cmd === "list_catalog_assets").map((c) => c.args);
  return { store, session, browser, ops, listings };
}

describe("tag and order choices", () => {
  it("a library opens in its remembered order; a new order or tag lists from page 1 with the rest kept", async () => {
    const { store, session, browser, ops, listings } = setUp({
      [SORT_ORDER_KEY]: { "/lib/A": "name_asc", "/lib/B": "oldest" },
    });
    session.dispatch({ type: "rootChosen", root: "/lib/A" });
    await ops.loadLibrary("/lib/A");
    expect(browser.get().sort).toBe("name_asc");

    await ops.listAssetsPage(4);
    browser.dispatch({ type: "searchChanged", text: "silla" });
    ops.chooseTag("Madera");
    ops.chooseFilter("3d");
    ops.chooseSort("name_desc");
    ops.chooseTag(null);
    await vi.waitFor(() => expect(store.saved()[SORT_ORDER_KEY]).toEqual({ "/lib/A": "name_desc", "/lib/B": "oldest" }));

    expect(listings()).toEqual([
      { page: 1, pageSize: 48, fileType: "all", sort: "name_asc" },
      { page: 4, pageSize: 48, fileType: "all", sort: "name_asc" },
      { page: 1, pageSize: 48, search: "silla", fileType: "all", tag: "Madera", sort: "name_asc" },
      { page: 1, pageSize: 48, search: "silla", fileType: "3d", tag: "Madera", sort: "name_asc" },
      { page: 1, pageSize: 48, search: "silla", fileType: "3d", tag: "Madera", sort: "name_desc" },
      { page: 1, pageSize: 48, search: "silla", fileType: "3d", sort: "name_desc" },
    ]);

    // Another library: its own order, and newest first (nothing sent) where none is stored.
    session.dispatch({ type: "rootChosen", root: "/lib/C" });
    await ops.loadLibrary("/lib/C");
    expect(browser.get().sort).toBe("newest");
    expect(listings().at(-1)).toEqual({ page: 1, pageSize: 48, search: "silla", fileType: "3d" });
  });
});
