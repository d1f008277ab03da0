import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { dialogs, invoke } from "../../api/kvo";
import { messageOr } from "../../shared/failure";
import { useStateRef } from "../../shared/useStateRef";
import { toAssetView, type AssetView } from "./assetView";
import { listArgs } from "./listQuery";
import { DEFAULT_PAGE_SIZE } from "./pager";
import { markListAnswer, markListCall, markPaintedSoon } from "./paintTiming";
import type { TypeFilterValue } from "./typeFilters";

export type ViewMode = "grid" | "list";

export interface ListOverrides {
  root?: string;
  search?: string;
  filter?: TypeFilterValue;
  pageSize?: number;
}

export interface ContextMenuState {
  x: number;
  y: number;
  asset: AssetView;
}

export const SEARCH_DEBOUNCE_MS = 300;

interface BrowserDeps {
  /** The library root as rendered (drives the debounced reload) and its latest value. */
  root: string;
  rootRef: RefObject<string>;
  /** The root whose catalogue database is open ("" while none of ours is). */
  openedRootRef: RefObject<string>;
  setBanner: (text: string | null) => void;
  /** Called after an asset was deleted, so that views showing it can close. */
  onAssetDeleted?: (id: string) => void;
}

/**
 * The asset browser's state and its operations. Page loads may overlap and
 * are never cancelled: each one that completes writes the list, totals and
 * banner, so the last to complete decides what is shown.
 */
export function useAssetBrowser({ root, rootRef, openedRootRef, setBanner, onAssetDeleted }: BrowserDeps) {
  const [items, setItems] = useState<AssetView[]>([]);
  const [total, setTotal] = useState(0);
  const [page, setPage, pageRef] = useStateRef(1);
  const [totalPages, setTotalPages] = useState(0);
  const [pageSize, setPageSize, pageSizeRef] = useStateRef(DEFAULT_PAGE_SIZE);
  const [loading, setLoading] = useState(false);
  const [search, setSearch, searchRef] = useStateRef("");
  const [filter, setFilter, filterRef] = useStateRef<TypeFilterValue>("all");
  const [viewMode, setViewMode] = useState<ViewMode>("grid");
  const [selectedId, setSelectedId, selectedIdRef] = useStateRef<string | null>(null);
  const [contextMenu, setContextMenu] = useState<ContextMenuState | null>(null);
  const [pendingDelete, setPendingDelete] = useState<AssetView | null>(null);

  const setBannerRef = useRef(setBanner);
  setBannerRef.current = setBanner;
  const onDeletedRef = useRef(onAssetDeleted);
  onDeletedRef.current = onAssetDeleted;

  const listAssetsPage = useCallback(
    async (requested: number, overrides: ListOverrides = {}): Promise<void> => {
      const r = overrides.root ?? rootRef.current;
      const term = overrides.search ?? searchRef.current;
      const type = overrides.filter ?? filterRef.current;
      const size = overrides.pageSize ?? pageSizeRef.current;

      if (r === "") {
        setItems([]);
        setTotal(0);
        setTotalPages(0);
        setPage(1);
        return;
      }

      const asked = Math.max(1, requested);
      setLoading(true);
      try {
        const probe = markListCall();
        const res = await invoke("list_catalog_assets", listArgs(asked, size, term, type));
        markListAnswer(probe);
        if (res.items.length === 0 && res.total > 0 && asked > res.total_pages) {
          // A page past the end (the last asset of the last page was deleted):
          // land on the last page that still exists.
          setLoading(false);
          await listAssetsPage(res.total_pages, overrides);
          return;
        }
        setItems(res.items.map((row) => toAssetView(r, row)));
        setTotal(res.total);
        setTotalPages(res.total_pages);
        setPage(res.page);
        setPageSize(size);
        setBannerRef.current(null);
      } catch (err) {
        console.error("listAssetsPage failed:", err);
        setBannerRef.current(messageOr(err, "No se pudo cargar el catálogo."));
        setItems([]);
        setTotal(0);
        setTotalPages(0);
      } finally {
        setLoading(false);
      }
    },
    [rootRef, searchRef, filterRef, pageSizeRef, setPage, setPageSize],
  );

  useLayoutEffect(() => {
    markPaintedSoon();
  }, [items]);

  // Typing causes one load, 300 ms after the last change of the search text
  // (or of the library root). While the root's database is not open (its
  // open sequence is still running, or failed) the load is skipped: it would
  // list whatever catalogue the backend holds instead and clear the banner
  // that says why the library could not be opened. The open sequence loads
  // its own first page.
  useEffect(() => {
    if (root === "") return undefined;
    const timer = setTimeout(() => {
      if (openedRootRef.current !== rootRef.current) return;
      void listAssetsPage(1, { search });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [root, search, listAssetsPage, openedRootRef, rootRef]);

  const chooseFilter = useCallback(
    (value: TypeFilterValue) => {
      setFilter(value);
      void listAssetsPage(1, { filter: value });
    },
    [listAssetsPage, setFilter],
  );

  const choosePageSize = useCallback(
    (size: number) => {
      void listAssetsPage(1, { pageSize: size });
    },
    [listAssetsPage],
  );

  const refresh = useCallback(() => {
    void listAssetsPage(pageRef.current);
  }, [listAssetsPage, pageRef]);

  const openContextMenu = useCallback(
    (asset: AssetView, x: number, y: number) => {
      setSelectedId(asset.id);
      setContextMenu({ x, y, asset });
    },
    [setSelectedId],
  );

  const closeContextMenu = useCallback(() => setContextMenu(null), []);

  const requestDelete = useCallback((asset: AssetView) => {
    setPendingDelete(asset);
    setContextMenu(null);
  }, []);

  const cancelDelete = useCallback(() => setPendingDelete(null), []);

  /** The catalogue row goes first; its answer names the files to remove. */
  const deleteAsset = useCallback(
    async (asset: AssetView) => {
      const r = rootRef.current;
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
      if (selectedIdRef.current === asset.id) setSelectedId(null);
      onDeletedRef.current?.(asset.id);
      await listAssetsPage(pageRef.current);
    },
    [rootRef, listAssetsPage, pageRef, selectedIdRef, setSelectedId],
  );

  const confirmDelete = useCallback(() => {
    if (!pendingDelete) return;
    const asset = pendingDelete;
    setPendingDelete(null);
    void deleteAsset(asset);
  }, [pendingDelete, deleteAsset]);

  return {
    items,
    total,
    page,
    totalPages,
    pageSize,
    loading,
    search,
    setSearch,
    filter,
    viewMode,
    setViewMode,
    selectedId,
    select: setSelectedId,
    contextMenu,
    pendingDelete,
    listAssetsPage,
    chooseFilter,
    choosePageSize,
    refresh,
    openContextMenu,
    closeContextMenu,
    requestDelete,
    cancelDelete,
    confirmDelete,
    deleteAsset,
  };
}

export type AssetBrowser = ReturnType<typeof useAssetBrowser>;
