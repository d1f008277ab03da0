import { useCallback, useEffect, useRef, useState } from "react";
import { processControl, updater } from "../api/kvo";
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
import { ErrorBanner } from "../features/library/ErrorBanner";
import { LibraryLoaderOverlay } from "../features/library/LibraryLoaderOverlay";
import { NoLibraryState } from "../features/library/NoLibraryState";
import { TopBar } from "../features/library/TopBar";
import { useLibrarySession } from "../features/library/useLibrarySession";
import { runSilentUpdate } from "../features/update/silentUpdate";
import { Toast } from "../shared/toast/Toast";
import { useToast } from "../shared/toast/useToast";
import { useStateRef } from "../shared/useStateRef";

/**
 * The root view. It owns the interface's state: the open library, the page
 * of assets on screen, and which dialog or viewer is open.
 */
export function App() {
  const [root, setRoot, rootRef] = useStateRef("");
  const openedRootRef = useRef("");
  const [banner, setBanner] = useState<string | null>(null);
  // The dialogs and viewers report their outcome through the second member, showToast.
  const [toast] = useToast();

  const browser = useAssetBrowser({ root, rootRef, openedRootRef, setBanner });
  const { listAssetsPage, setSearch } = browser;

  const { select, openContextMenu } = browser;
  const selectCard = useCallback((asset: AssetView) => select(asset.id), [select]);
  // Opening the detail editor and the media bar come with those views.
  const openDetail = useCallback((_asset: AssetView) => undefined, []);
  const playAsset = useCallback((_asset: AssetView) => undefined, []);

  const loadFirstPage = useCallback((r: string) => listAssetsPage(1, { root: r }), [listAssetsPage]);
  const onFolderChosen = useCallback(() => setSearch(""), [setSearch]);

  const session = useLibrarySession({
    root: rootRef,
    setRoot,
    openedRoot: openedRootRef,
    setBanner,
    loadFirstPage,
    onFolderChosen,
  });

  // Start-up runs once, also under the development double mount.
  const started = useRef(false);
  const { start } = session;
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // The silent update and the library's start run side by side.
    void runSilentUpdate({ ...updater, restart: processControl.restart });
    void start();
  }, [start]);

  const chosen = root !== "";
  const libraryEmpty = browser.total === 0 && browser.search.trim() === "" && browser.filter === "all";

  return (
    <div className="app">
      <main className="main">
        <TopBar
          root={root}
          total={browser.total}
          loading={browser.loading}
          onChooseFolder={() => void session.chooseFolder()}
        >
          <button type="button" className="newAssetBtn" disabled={!chosen}>
            Nuevo Asset
          </button>
          <SearchBox value={browser.search} disabled={false} onChange={browser.setSearch} />
          <ViewToggle mode={browser.viewMode} onChange={browser.setViewMode} />
          <button
            type="button"
            className="btn"
            disabled={!chosen || browser.loading}
            onClick={browser.refresh}
          >
            Refresh
          </button>
        </TopBar>

        <ErrorBanner text={banner} onRetry={session.retry} />

        <FilterRow value={browser.filter} disabled={!chosen} onChoose={browser.chooseFilter} />

        <AssetGrid
          items={chosen ? browser.items : []}
          mode={browser.viewMode}
          loading={browser.loading}
          selectedId={browser.selectedId}
          placeholder={chosen ? <NoAssetsState libraryEmpty={libraryEmpty} /> : <NoLibraryState />}
          onSelect={selectCard}
          onOpen={openDetail}
          onContextMenu={openContextMenu}
          onPlay={playAsset}
        />

        {chosen && browser.total > 0 && (
          <PagerBar
            page={browser.page}
            pageSize={browser.pageSize}
            total={browser.total}
            totalPages={browser.totalPages}
            loading={browser.loading}
            onPage={(p) => void listAssetsPage(p)}
            onPageSize={browser.choosePageSize}
          />
        )}
      </main>

      <CardContextMenu
        menu={browser.contextMenu}
        onDelete={(menu) => browser.requestDelete(menu.asset)}
        onClose={browser.closeContextMenu}
      />
      <DeleteConfirmDialog
        asset={browser.pendingDelete}
        onCancel={browser.cancelDelete}
        onConfirm={browser.confirmDelete}
      />
      <LibraryLoaderOverlay overlay={session.overlay} />
      <Toast toast={toast} />
    </div>
  );
}
