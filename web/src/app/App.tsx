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
import { useAssetBrowser } from "../features/browser/useAssetBrowser";
import { ViewToggle } from "../features/browser/ViewToggle";
import { MissingCoversPanel } from "../features/covers/MissingCoversPanel";
import { missingCoversOperations, useMissingCovers } from "../features/covers/missingCovers";
import { DetailEditor } from "../features/detail/DetailEditor";
import { detailOperations, useDetailEditor } from "../features/detail/detailOperations";
import { ImportPanel } from "../features/folderImport/ImportPanel";
import { ImportPreviewDialog } from "../features/folderImport/ImportPreviewDialog";
import { importOperations, useFolderImport, useJobProgress } from "../features/folderImport/importOperations";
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

  const [newAssetOpen, newAssetStore] = useNewAssetForm();

  const sessionHooks = useMemo(
    () => ({
      loadFirstPage: (r: string) => browserOps.listAssetsPage(1, { root: r }),
      onFolderChosen: () => {
        browserOps.setSearch("");
        newAssetStore.dispatch({ type: "libraryChanged" });
      },
    }),
    [browserOps, newAssetStore],
  );
  const session = useSessionOperations(sessionStore, sessionHooks);

  // The media bar's queue follows the browser's listing at the moment of the click.
  const listing = useRef<QueueQuery>({ root, search: browser.search, filter: browser.filter });
  listing.current = { root: sessionStore.get().root, search: browser.search, filter: browser.filter };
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
        reloadCurrentPage: () => browserOps.reloadCurrentPage(),
      }),
    [sessionStore, importStore, browserOps],
  );
  useJobProgress(importOps);

  const [coversStage, coversStore] = useMissingCovers();
  const coversOps = useMemo(
    () =>
      missingCoversOperations({
        session: sessionStore,
        store: coversStore,
        reloadCurrentPage: () => browserOps.reloadCurrentPage(),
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

  const selectCard = useCallback((asset: AssetView) => browserOps.select(asset.id), [browserOps]);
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
  const libraryEmpty = browser.total === 0 && browser.search.trim() === "" && browser.filter === "all";

  useKeyboardShortcuts({
    chosen,
    blocked:
      viewers.covering ||
      newAssetOpen ||
      detailOpen ||
      importStage === "preview" ||
      browser.contextMenu !== null ||
      browser.pendingDelete !== null,
    items: browser.items,
    selectedId: browser.selectedId,
    page: browser.page,
    totalPages: browser.totalPages,
    loading: browser.loading,
    select: browserOps.select,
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
            <SearchBox value={browser.search} disabled={false} onChange={browserOps.setSearch} />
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

          <FilterRow value={browser.filter} disabled={!chosen} onChoose={browserOps.chooseFilter} />

          <AssetGrid
            items={chosen ? browser.items : []}
            mode={browser.viewMode}
            loading={browser.loading}
            selectedId={browser.selectedId}
            placeholder={chosen ? <NoAssetsState libraryEmpty={libraryEmpty} /> : <NoLibraryState />}
            onSelect={selectCard}
            onOpen={openDetail}
            onContextMenu={browserOps.openContextMenu}
            onPlay={playAsset}
          />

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
          <ImportPanel store={importStore} ops={importOps} />
          <MissingCoversPanel store={coversStore} ops={coversOps} />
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
        <DetailEditor store={detailStore} root={root} ops={detailOps} viewers={viewers.actions} />
        <ViewerLayer viewers={viewers} />
        <LibraryLoaderOverlay overlay={overlay} />
        <Toast toast={toast} />
      </div>
    </ViewerActionsContext.Provider>
  );
}
