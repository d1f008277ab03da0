import { useEffect, useLayoutEffect, useMemo } from "react";
import { dialogs, invoke } from "../../api/kvo";
import { messageOr } from "../../shared/failure";
import { useStore, type Store } from "../../shared/store";
import type { SessionStore } from "../library/useLibrarySession";
import type { SortOrder } from "../../api/records";
import type { AssetView } from "./assetView";
import { toAssetView } from "./assetView";
import {
  browserReducer,
  initialBrowser,
  listingOf,
  type BrowserAction,
  type BrowserState,
} from "./browserState";
import { listArgs, type ListingQuery } from "./listQuery";
import type { SelectionAction } from "../selection/selectionState";
import { markListAnswer, markListCall, markPaintedSoon } from "./paintTiming";
import { readSortOrder, rememberSortOrder } from "./sortOrders";
import type { TypeFilterValue } from "./typeFilters";

export interface ListOverrides extends Partial<ListingQuery> {
  root?: string;
  pageSize?: number;
  /**
   * A reload the person did not ask for (a job's progress): the grid is not
   * dimmed meanwhile. Dimming repaints the whole content area on every frame
   * of its fade, and a running job asks for a reload every second.
   */
  quiet?: boolean;
}

export const SEARCH_DEBOUNCE_MS = 300;

export type BrowserStore = Store<BrowserState, BrowserAction>;

/**
 * The asset browser's operations over its store and the session's. Page
 * loads may overlap and are never cancelled: each one that completes writes
 * the list, totals and banner, so the last to complete decides what is shown.
 * `onAssetDeleted` lets views that show an asset close when it is deleted.
 */
export function browserOperations(
  session: SessionStore,
  store: BrowserStore,
  onAssetDeleted: (id: string) => void = () => undefined,
) {
  const dispatch = store.dispatch;

  const listAssetsPage = async (requested: number, overrides: ListOverrides = {}): Promise<void> => {
    const now = store.get();
    const { root: rootOverride, pageSize: sizeOverride, ...queryOverrides } = overrides;
    const r = rootOverride ?? session.get().root;
    const query = { ...listingOf(now), ...queryOverrides };
    const size = sizeOverride ?? now.pageSize;

    if (r === "") {
      dispatch({ type: "noLibrary" });
      return;
    }

    const asked = Math.max(1, requested);
    const quiet = overrides.quiet ?? false;
    if (!quiet) dispatch({ type: "loadStarted" });
    try {
      const probe = markListCall();
      const res = await invoke("list_catalog_assets", listArgs(asked, size, query));
      markListAnswer(probe);
      if (res.items.length === 0 && res.total > 0 && asked > res.total_pages) {
        // A page past the end (the last asset of the last page was deleted):
        // land on the last page that still exists.
        if (!quiet) dispatch({ type: "loadEnded" });
        await listAssetsPage(res.total_pages, overrides);
        return;
      }
      dispatch({
        type: "pageLoaded",
        items: res.items.map((row) => toAssetView(r, row)),
        total: res.total,
        totalPages: res.total_pages,
        page: res.page,
        pageSize: size,
      });
      session.dispatch({ type: "bannerSet", text: null });
    } catch (err) {
      console.error("listAssetsPage failed:", err);
      session.dispatch({ type: "bannerSet", text: messageOr(err, "No se pudo cargar el catálogo.") });
      dispatch({ type: "loadFailed" });
    } finally {
      if (!quiet) dispatch({ type: "loadEnded" });
    }
  };

  /** The catalogue row goes first; its answer names the files to remove. */
  const deleteAsset = async (asset: AssetView): Promise<void> => {
    const r = session.get().root;
    if (r === "") return;
    try {
      const paths = await invoke("delete_catalog_asset", { id: asset.id });
      await invoke("delete_local_files", {
        input: {
          root_dir: r,
          asset_id: asset.id,
          asset_rel_paths: paths.asset_rel_paths,
          cover_rel_paths: paths.cover_rel_paths,
        },
      });
    } catch (err) {
      console.error("deleteAsset failed:", err);
      dialogs.alert(messageOr(err, "No se pudo borrar el asset."), "error");
      return;
    }
    dispatch({ type: "assetDeleted", id: asset.id });
    onAssetDeleted(asset.id);
    await listAssetsPage(store.get().page);
  };

  return {
    listAssetsPage,
    deleteAsset,
    /** Reloads the page on screen with the search, filter and size in effect. */
    reloadCurrentPage: () => listAssetsPage(store.get().page),
    /** The same, for a running job: the grid stays undimmed. */
    reloadQuietly: () => listAssetsPage(store.get().page, { quiet: true }),
    setSearch: (text: string) => dispatch({ type: "searchChanged", text }),
    /** Another library is opening: its own first page is loaded by its open sequence. */
    clearTag: () => dispatch({ type: "tagChosen", tag: null }),
    setViewMode: (mode: BrowserState["viewMode"]) => dispatch({ type: "viewModeChosen", mode }),
    store,
    selection: (action: SelectionAction) => dispatch({ type: "selection", action }),
    chooseFilter(value: TypeFilterValue) {
      dispatch({ type: "filterChosen", value });
      void listAssetsPage(1, { filter: value });
    },
    /** Sets (or, with null, removes) the exact tag filter; the listing goes back to page 1. */
    chooseTag(tag: string | null) {
      if (store.get().tag === tag) return;
      dispatch({ type: "tagChosen", tag });
      void listAssetsPage(1, { tag });
    },
    /** Lists in another order from page 1 and remembers it for the open library. */
    chooseSort(sort: SortOrder) {
      if (store.get().sort === sort) return;
      dispatch({ type: "sortChosen", sort });
      void listAssetsPage(1, { sort });
      const r = session.get().root;
      if (r !== "") void rememberSortOrder(r, sort);
    },
    /** The first page of a library just opened, in the order remembered for it. */
    async loadLibrary(r: string): Promise<void> {
      const sort = await readSortOrder(r);
      dispatch({ type: "sortChosen", sort });
      await listAssetsPage(1, { root: r, sort });
    },
    choosePageSize(size: number) {
      void listAssetsPage(1, { pageSize: size });
    },
    refresh() {
      void listAssetsPage(store.get().page);
    },
    openContextMenu: (asset: AssetView, x: number, y: number) =>
      dispatch({ type: "contextMenuOpened", asset, x, y }),
    closeContextMenu: () => dispatch({ type: "contextMenuClosed" }),
    requestDelete: (asset: AssetView) => dispatch({ type: "deleteRequested", asset }),
    cancelDelete: () => dispatch({ type: "deleteCancelled" }),
    confirmDelete() {
      const asset = store.get().pendingDelete;
      if (!asset) return;
      dispatch({ type: "deleteCancelled" });
      void deleteAsset(asset);
    },
  };
}

export type BrowserOperations = ReturnType<typeof browserOperations>;

/** The browser's store, its operations, and the debounced reload of the search text. */
export function useAssetBrowser(
  session: SessionStore,
  root: string,
  onAssetDeleted?: (id: string) => void,
): [BrowserState, BrowserOperations] {
  const [state, store] = useStore(browserReducer, initialBrowser);
  const ops = useMemo(
    () => browserOperations(session, store, onAssetDeleted),
    [session, store, onAssetDeleted],
  );

  useLayoutEffect(() => {
    markPaintedSoon();
  }, [state.items]);

  // Typing causes one load, 300 ms after the last change of the search text
  // (or of the library root). While the root's database is not open (its
  // open sequence is still running, or failed) the load is skipped: it would
  // list whatever catalogue the backend holds instead and clear the banner
  // that says why the library could not be opened. The open sequence loads
  // its own first page.
  const search = state.search;
  useEffect(() => {
    if (root === "") return undefined;
    const timer = setTimeout(() => {
      const s = session.get();
      if (s.openedRoot !== s.root) return;
      void ops.listAssetsPage(1, { search });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [root, search, ops, session]);

  return [state, ops];
}
