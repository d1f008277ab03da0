import { useCallback, useEffect, useMemo, useRef } from "react";
import { onFileDrag, processControl, updater } from "../api/kvo";
import type { AssetView } from "../features/browser/assetView";
import { AssetGrid } from "../features/browser/AssetGrid";
import { CardContextMenu } from "../features/browser/CardContextMenu";
import { DeleteConfirmDialog } from "../features/browser/DeleteConfirmDialog";
import { FilterRow } from "../features/browser/FilterRow";
import { NoAssetsState } from "../features/browser/NoAssetsState";
import { PagerBar } from "../features/browser/PagerBar";
import { SearchBox } from "../features/browser/SearchBox";
import { SortControl } from "../features/browser/SortControl";
import { listingOf } from "../features/browser/browserState";
import { useAssetBrowser } from "../features/browser/useAssetBrowser";
import { ViewToggle } from "../features/browser/ViewToggle";
import { MissingCoversPanel } from "../features/covers/MissingCoversPanel";
import { missingCoversOperations, useMissingCovers } from "../features/covers/missingCovers";
import { DetailEditor } from "../features/detail/DetailEditor";
import { detailOperations, useDetailEditor } from "../features/detail/detailOperations";
import { ImportPanel } from "../features/folderImport/ImportPanel";
import { ImportPreviewDialog } from "../features/folderImport/ImportPreviewDialog";
import { importOperations, useFolderImport } from "../features/folderImport/importOperations";
import { useJobProgress } from "../shared/job/useJobProgress";
import { BulkDialog } from "../features/bulk/BulkDialog";
import { bulkOperations, useBulkActions } from "../features/bulk/bulkOperations";
import { BulkPanel } from "../features/bulk/BulkPanel";
import { ErrorBanner } from "../features/library/ErrorBanner";
import { LibraryMenu } from "../features/library/LibraryMenu";
import { LibraryLoaderOverlay } from "../features/library/LibraryLoaderOverlay";
import { NoLibraryState } from "../features/library/NoLibraryState";
import { TopBar } from "../features/library/TopBar";
import { useKeyboardShortcuts } from "../features/keyboard/useKeyboardShortcuts";
import { useLibrarySession, useSessionOperations } from "../features/library/useLibrarySession";
import { NewAssetDialog } from "../features/newAsset/NewAssetDialog";
import { newAssetOperations, useNewAssetForm } from "../features/newAsset/newAssetOperations";
import { PlusIcon } from "../shared/icons";
import type { QueueQuery } from "../features/viewers/mediaQueue";
import { useViewers, ViewerActionsContext } from "../features/viewers/useViewers";
import { ViewerLayer } from "../features/viewers/ViewerLayer";
import { runSilentUpdate } from "../features/update/silentUpdate";
import { Toast } from "../shared/toast/Toast";
import { SelectionBar } from "../features/selection/SelectionBar";
import type { Modifiers, SelectionAction } from "../features/selection/selectionState";
import { selectedCount } from "../features/selection/selectionState";

/**
 * The root view. It owns the interface's state: the open library, the page
 * of assets on screen, and which dialog or viewer is open.
 */
export function App() {
  // Each concern keeps its state in one store with a pure reducer; the
  // operations read the state in effect through the stores.
  const [sessionState, sessionStore] = useLibrarySession();
  const { root, banner, overlay, toast } = sessionState;

  const [detailOpen, detailStore] = useDetailEditor();
  // A successful delete of the asset the editor shows closes the editor.
  const onAssetDeleted = useCallback(
    (id: string) => {
      if (detailStore.get().asset?.id === id) detailStore.dispatch({ type: "closed" });
    },
    [detailStore],
  );
  const [browser, browserOps] = useAssetBrowser(sessionStore, root, onAssetDeleted);
  const [bulkStage, bulkStore] = useBulkActions();

  const [newAssetOpen, newAssetStore] = useNewAssetForm();

  const sessionHooks = useMemo(
    () => ({
      loadFirstPage: (r: string) => browserOps.loadLibrary(r),
      onFolderChosen: () => {
        browserOps.setSearch("");
        browserOps.selection({ type: "cleared" });
        // A dialog asked for the old library's selection closes; a running job keeps going.
        bulkStore.dispatch({ type: "dismissed" });
        browserOps.clearTag();
        newAssetStore.dispatch({ type: "libraryChanged" });
      },
    }),
    [browserOps, newAssetStore, bulkStore],
  );
  const session = useSessionOperations(sessionStore, sessionHooks);

  // The media bar's queue follows the browser's listing at the moment of the click.
  const listing = useRef<QueueQuery>({ root, search: browser.search, filter: browser.filter, tag: browser.tag });
  listing.current = {
    root: sessionStore.get().root,
    search: browser.search,
    filter: browser.filter,
    tag: browser.tag,
  };
  const viewers = useViewers(listing);
  const { openMediaBar } = viewers.actions;
  const newAssetOps = useMemo(
    () =>
      newAssetOperations({
        session: sessionStore,
        store: newAssetStore,
        reloadFirstPage: () => browserOps.listAssetsPage(1),
        showToast: session.showToast,
      }),
    [sessionStore, newAssetStore, browserOps, session],
  );

  const detailOps = useMemo(
    () =>
      detailOperations({
        session: sessionStore,
        store: detailStore,
        reloadCurrentPage: browserOps.reloadCurrentPage,
        showToast: session.showToast,
        requestDelete: browserOps.requestDelete,
      }),
    [sessionStore, detailStore, browserOps, session],
  );

  const [importStage, importStore] = useFolderImport();
  const importOps = useMemo(
    () =>
      importOperations({
        session: sessionStore,
        store: importStore,
        reloadCurrentPage: browserOps.reloadQuietly,
      }),
    [sessionStore, importStore, browserOps],
  );
  useJobProgress(importOps);

  const bulkOps = useMemo(
    () =>
      bulkOperations({
        session: sessionStore,
        store: bulkStore,
        browser: browserOps.store,
        reloadCurrentPage: browserOps.reloadQuietly,
      }),
    [sessionStore, bulkStore, browserOps],
  );
  useJobProgress(bulkOps);
  const [coversStage, coversStore] = useMissingCovers();
  const coversOps = useMemo(
    () =>
      missingCoversOperations({
        session: sessionStore,
        store: coversStore,
        reloadCurrentPage: browserOps.reloadQuietly,
      }),
    [sessionStore, coversStore, browserOps],
  );
  useJobProgress(coversOps);

  // A folder dropped onto the window, outside the new-asset dialog (which
  // takes its own drops), is imported like one chosen in the menu.
  useEffect(() => {
    if (newAssetOpen) return undefined;
    return onFileDrag((d) => {
      const first = d.paths[0];
      if (d.type === "drop" && first !== undefined) void importOps.begin(first);
    });
  }, [newAssetOpen, importOps]);

  // Files dragged onto the window reach the page through the shell's drop
  // events; the webview itself must never open a dropped file.
  useEffect(() => {
    const refuse = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
    };
    window.addEventListener("dragover", refuse);
    window.addEventListener("drop", refuse);
    return () => {
      window.removeEventListener("dragover", refuse);
      window.removeEventListener("drop", refuse);
    };
  }, []);

  // The selection's actions name the page's cards, in order, for ranges and Ctrl+A.
  const pageIds = () => browserOps.store.get().items.map((a) => a.id);
  const selectCard = useCallback(
    (asset: AssetView, mods: Modifiers) =>
      browserOps.selection({ type: "clicked", id: asset.id, page: browserOps.store.get().items.map((a) => a.id), mods }),
    [browserOps],
  );
  const select = (action: SelectionAction) => browserOps.selection(action);
  const openDetail = useCallback((asset: AssetView) => void detailOps.openDetail(asset), [detailOps]);
  const playAsset = useCallback((asset: AssetView) => void openMediaBar(asset), [openMediaBar]);

  // Start-up runs once, also under the development double mount.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // The silent update and the library's start run side by side.
    void runSilentUpdate({ ...updater, restart: processControl.restart });
    void session.start();
  }, [session]);

  const chosen = root !== "";
  const libraryEmpty =
    browser.total === 0 && browser.search.trim() === "" && browser.filter === "all" && browser.tag === null;

  useKeyboardShortcuts({
    chosen,
    blocked:
      viewers.covering ||
      newAssetOpen ||
      detailOpen ||
      importStage === "preview" ||
      bulkStage === "dialog" ||
      browser.contextMenu !== null ||
      browser.pendingDelete !== null,
    escapeTaken: viewers.mediaBar !== null,
    items: browser.items,
    focusId: browser.selection.focus,
    selectedCount: selectedCount(browser.selection),
    page: browser.page,
    totalPages: browser.totalPages,
    loading: browser.loading,
    select: (id) => select({ type: "movedTo", id, page: pageIds(), extend: false }),
    extendTo: (id) => select({ type: "movedTo", id, page: pageIds(), extend: true }),
    toggleFocused: () => select({ type: "focusToggled" }),
    selectPage: () => select({ type: "pageSelected", page: pageIds() }),
    clearSelection: () => select({ type: "cleared" }),
    requestBulkDelete: () => void bulkOps.open("delete"),
    openEditor: openDetail,
    requestDelete: browserOps.requestDelete,
    goToPage: (p) => void browserOps.listAssetsPage(p),
    openNewAsset: newAssetOps.open,
  });

  return (
    <ViewerActionsContext.Provider value={viewers.actions}>
      <div className="app">
        <main className={viewers.mediaBar ? "main mainWithMediaBar" : "main"}>
          <TopBar
            root={root}
            total={browser.total}
            loading={browser.loading}
            onChooseFolder={() => void session.chooseFolder()}
          >
            <button
              type="button"
              className="newAssetBtn"
              disabled={!chosen}
              title={chosen ? "Nuevo asset" : "Selecciona una carpeta primero"}
              onClick={newAssetOps.open}
            >
              <PlusIcon size={14} />
              Nuevo Asset
            </button>
            <SearchBox
              value={browser.search}
              disabled={false}
              onChange={browserOps.setSearch}
              tag={browser.tag}
              tagsEnabled={chosen}
              onTag={browserOps.chooseTag}
            />
            <ViewToggle mode={browser.viewMode} onChange={browserOps.setViewMode} />
            <button
              type="button"
              className="btn"
              disabled={!chosen || browser.loading}
              onClick={browserOps.refresh}
            >
              Refresh
            </button>
            <LibraryMenu
              actions={[
                {
                  label: "Importar carpeta…",
                  disabled: !chosen || importStage !== "idle",
                  run: () => void importOps.chooseFolder(),
                },
                {
                  label: "Generar portadas que faltan",
                  disabled: !chosen || coversStage === "running",
                  run: () => void coversOps.start(),
                },
              ]}
            />
          </TopBar>

          <ErrorBanner text={banner} onRetry={session.retry} />

          <FilterRow value={browser.filter} disabled={!chosen} onChoose={browserOps.chooseFilter}>
            <SortControl value={browser.sort} disabled={!chosen} onChoose={browserOps.chooseSort} />
          </FilterRow>

          <AssetGrid
            items={chosen ? browser.items : []}
            mode={browser.viewMode}
            loading={browser.loading}
            selection={browser.selection}
            placeholder={chosen ? <NoAssetsState libraryEmpty={libraryEmpty} /> : <NoLibraryState />}
            onSelect={selectCard}
            onOpen={openDetail}
            onContextMenu={browserOps.openContextMenu}
            onPlay={playAsset}
          />
          <div className="jobDock">
            <div className="jobDockPanels">
              <ImportPanel store={importStore} ops={importOps} />
              <BulkPanel store={bulkStore} ops={bulkOps} />
              <MissingCoversPanel store={coversStore} ops={coversOps} />
            </div>
          </div>

          {chosen && browser.total > 0 && (
            <PagerBar
              page={browser.page}
              pageSize={browser.pageSize}
              total={browser.total}
              totalPages={browser.totalPages}
              loading={browser.loading}
              onPage={(p) => void browserOps.listAssetsPage(p)}
              onPageSize={browserOps.choosePageSize}
            />
          )}
          {chosen && (
            <SelectionBar
              selection={browser.selection}
              total={browser.total}
              busy={bulkStage === "running" || bulkStage === "dialog"}
              onSelectAll={() =>
                select({
                  type: "allResultsSelected",
                  query: listingOf(browser),
                  total: browser.total,
                })
              }
              onClear={() => select({ type: "cleared" })}
              onAction={(kind) => void bulkOps.open(kind)}
            />
          )}
        </main>

        <CardContextMenu
          menu={browser.contextMenu}
          onDelete={(menu) => browserOps.requestDelete(menu.asset)}
          onClose={browserOps.closeContextMenu}
        />
        <NewAssetDialog store={newAssetStore} root={root} ops={newAssetOps} viewers={viewers.actions} />
        <DeleteConfirmDialog
          asset={browser.pendingDelete}
          onCancel={browserOps.cancelDelete}
          onConfirm={browserOps.confirmDelete}
        />
        <ImportPreviewDialog store={importStore} ops={importOps} />
        <BulkDialog store={bulkStore} ops={bulkOps} />
        <DetailEditor store={detailStore} root={root} ops={detailOps} viewers={viewers.actions} />
        <ViewerLayer viewers={viewers} />
        <LibraryLoaderOverlay overlay={overlay} />
        <Toast toast={toast} />
      </div>
    </ViewerActionsContext.Provider>
  );
}
