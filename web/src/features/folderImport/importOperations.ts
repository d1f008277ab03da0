import { useEffect, useState, useSyncExternalStore } from "react";
import { dialogs, invoke, onJobProgress } from "../../api/kvo";
import type { FolderImportSummary, ImportCut, JobProgress } from "../../api/records";
import { failureText } from "../../shared/failure";
import { createStore, type Store } from "../../shared/store";
import { newUuid } from "../../shared/uuid";
import type { SessionStore } from "../library/useLibrarySession";
import { importReducer, initialImport, type ImportAction, type ImportStage, type ImportState } from "./importState";

export type ImportStore = Store<ImportState, ImportAction>;

/** The grid shows new assets while an import runs, redrawn at most this often. */
export const GRID_REFRESH_MS = 1000;

interface ImportDeps {
  session: SessionStore;
  store: ImportStore;
  /** Reloads the page on screen (same page, search and filter: the scroll stays). */
  reloadCurrentPage: () => Promise<void>;
}

const CUTS: ImportCut[] = ["per_folder", "per_file"];

function asSummary(answer: unknown): FolderImportSummary {
  const a = answer as Partial<FolderImportSummary>;
  // Whatever the job answered is read as a summary; what it lacks was not done.
  return {
    imported: a.imported ?? 0,
    skipped: a.skipped ?? 0,
    failed: a.failed ?? 0,
    duplicate_files: a.duplicate_files ?? 0,
    cancelled: a.cancelled ?? false,
    stopped: a.stopped ?? null,
    issues: a.issues ?? [],
  };
}

/**
 * The grid following a library job: the page on screen is reloaded as the
 * job's results arrive, at most once every GRID_REFRESH_MS, and only while
 * the window shows the job's library.
 */
export function gridRefresher(session: SessionStore, reloadCurrentPage: () => Promise<void>) {
  const libraryOpen = (root: string) => {
    const s = session.get();
    return s.root === root && s.openedRoot === root;
  };
  let lastRefresh = 0;
  let refreshTimer: ReturnType<typeof setTimeout> | null = null;
  return {
    libraryOpen,
    /** New results of the job on `root` are in the catalogue. */
    request(root: string) {
      if (refreshTimer !== null) return;
      const wait = Math.max(0, lastRefresh + GRID_REFRESH_MS - Date.now());
      refreshTimer = setTimeout(() => {
        refreshTimer = null;
        lastRefresh = Date.now();
        if (libraryOpen(root)) void reloadCurrentPage();
      }, wait);
    },
    /** The job ended: one last reload now, in place of any still waiting. */
    finish(root: string) {
      if (refreshTimer !== null) clearTimeout(refreshTimer);
      refreshTimer = null;
      if (libraryOpen(root)) void reloadCurrentPage();
    },
  };
}

/** Asks a job to stop; the job's own answer then tells how far it got. */
export async function sendCancel(jobId: string): Promise<void> {
  try {
    await invoke("cancel_job", { jobId });
  } catch (err) {
    console.error("cancel_job failed:", err);
  }
}

/** The folder import's operations over its store. */
export function importOperations({ session, store, reloadCurrentPage }: ImportDeps) {
  const dispatch = store.dispatch;
  const grid = gridRefresher(session, reloadCurrentPage);

  const runDryRun = async (rootDir: string, folder: string, job: string) => {
    try {
      const answer = await invoke("import_folder", { jobId: job, rootDir, folder, cut: "per_folder", dryRun: true });
      if ("duplicates" in answer) dispatch({ type: "duplicatesFound", job, duplicates: answer.duplicates });
    } catch (err) {
      console.error("duplicate search failed:", err);
    } finally {
      dispatch({ type: "dryRunEnded", job });
    }
  };

  /** Walks the folder for both cuts and shows the preview; the duplicates follow. */
  const begin = async (folder: string): Promise<void> => {
    const rootDir = session.get().root;
    if (rootDir === "" || store.get().stage !== "idle") return;
    let previews;
    try {
      const [perFolder, perFile] = await Promise.all(
        CUTS.map((cut) => invoke("preview_folder_import", { rootDir, folder, cut })),
      );
      previews = { per_folder: perFolder!, per_file: perFile! };
    } catch (err) {
      console.error("preview_folder_import failed:", err);
      dialogs.alert(failureText(err), "error");
      return;
    }
    const job = `dry-${newUuid()}`;
    dispatch({ type: "previewed", rootDir, folder, previews, dryRunJob: job });
    if (store.get().dryRunJob === job) void runDryRun(rootDir, folder, job);
  };

  const chooseFolder = async (): Promise<void> => {
    if (session.get().root === "" || store.get().stage !== "idle") return;
    let folder: string | null;
    try {
      folder = await dialogs.pickFolder("Importar carpeta");
    } catch (err) {
      console.error("Failed to open folder dialog:", err);
      return;
    }
    if (folder !== null && folder !== "") await begin(folder);
  };

  const stopDryRun = () => {
    const dry = store.get().dryRunJob;
    if (dry !== null) void invoke("cancel_job", { jobId: dry }).catch(() => false);
  };

  const start = async (): Promise<void> => {
    const s = store.get();
    if (s.stage !== "preview") return;
    // The import hashes again itself; the dry run would only compete for the disk.
    stopDryRun();
    const job = `import-${newUuid()}`;
    dispatch({ type: "started", job });
    let summary: FolderImportSummary;
    try {
      summary = asSummary(
        await invoke("import_folder", {
          jobId: job,
          rootDir: s.rootDir,
          folder: s.folder,
          cut: s.cut,
          skipDuplicates: s.skipDuplicates,
        }),
      );
    } catch (err) {
      console.error("import_folder failed:", err);
      summary = { ...asSummary({}), stopped: failureText(err) };
    }
    dispatch({ type: "finished", job, summary });
    grid.finish(s.rootDir);
  };

  const cancel = async (): Promise<void> => {
    const { stage, job } = store.get();
    if (stage !== "running" || job === null) return;
    dispatch({ type: "cancelRequested" });
    await sendCancel(job);
  };

  const onProgress = (detail: JobProgress) => {
    const before = store.get();
    dispatch({ type: "progress", detail });
    if (before.stage === "running" && detail.job === before.job && detail.phase === "importing") {
      if (detail.done > (before.progress?.phase === "importing" ? before.progress.done : 0))
        grid.request(before.rootDir);
    }
  };

  return {
    chooseFolder,
    begin,
    start,
    cancel,
    onProgress,
    chooseCut: (cut: ImportCut) => dispatch({ type: "cutChosen", cut }),
    chooseSkipDuplicates: (skip: boolean) => dispatch({ type: "skipDuplicatesChosen", skip }),
    /** Closes the preview (its dry run stops) or the summary. */
    close: () => {
      if (store.get().stage === "preview") stopDryRun();
      dispatch({ type: "closed" });
    },
  };
}

export type ImportOperations = ReturnType<typeof importOperations>;

/** The import's store, made once, and the stage of its flow (the root view follows only that). */
export function useFolderImport(): [ImportStage, ImportStore] {
  const [store] = useState(() => createStore(importReducer, initialImport));
  const stage = () => store.get().stage;
  return [useSyncExternalStore(store.subscribe, stage, stage), store];
}

/** Follows the jobs' progress events for as long as the view is there. */
export function useJobProgress(ops: { onProgress: (detail: JobProgress) => void }): void {
  useEffect(() => onJobProgress(ops.onProgress), [ops]);
}
