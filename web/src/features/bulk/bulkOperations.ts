import { useState, useSyncExternalStore } from "react";
import type { BulkSummary, JobProgress } from "../../api/records";
import { failureText } from "../../shared/failure";
import { cancelRunningJob } from "../../shared/job/cancelJob";
import { throttledRefresh } from "../../shared/job/gridRefresh";
import { createStore, type Store } from "../../shared/store";
import { newUuid } from "../../shared/uuid";
import { listArgs } from "../browser/listQuery";
import type { BrowserStore } from "../browser/useAssetBrowser";
import { libraryScope, type LibraryScope, type SessionStore } from "../library/useLibrarySession";
import { bulkArgs, bulkReducer, initialBulk, type BulkAction, type BulkKind, type BulkStage, type BulkState, type BulkTarget } from "./bulkState";

export type BulkStore = Store<BulkState, BulkAction>;

interface BulkDeps {
  session: SessionStore;
  store: BulkStore;
  browser: BrowserStore;
  /** Reloads the page on screen (same page, search and filter: the scroll stays). */
  reloadCurrentPage: () => Promise<void>;
}

function asSummary(answer: unknown): BulkSummary {
  const a = (answer ?? {}) as Partial<BulkSummary>;
  return { changed: a.changed ?? 0, unchanged: a.unchanged ?? 0, failed: a.failed ?? [], cancelled: a.cancelled ?? false };
}

/** The bulk actions' operations over their store, the browser's selection and the session. */
export function bulkOperations({ session, store, browser, reloadCurrentPage }: BulkDeps) {
  const dispatch = store.dispatch;
  // The library the dialog and then the job belong to.
  let scope: LibraryScope | null = null;
  const grid = throttledRefresh(() => {
    if (scope?.current()) void reloadCurrentPage();
  });

  /** Opens the dialog of `kind` for the selection; every result is counted first. */
  const open = async (kind: BulkKind): Promise<void> => {
    const { selection } = browser.get();
    const s = store.get();
    if (s.stage === "running" || s.stage === "dialog") return;
    const here = libraryScope(session);
    if (here.root === "") return;
    let target: BulkTarget;
    if (selection.all) target = { query: selection.all.query };
    else if (selection.ids.size > 0) target = { ids: [...selection.ids] };
    else return;
    scope = here;
    dispatch({ type: "opened", kind, target, count: "ids" in target ? target.ids.length : null, rootDir: here.root });
    if ("query" in target) {
      // The query is resolved to ids by the job; the dialog says how many it holds now.
      try {
        const page = await here.invoke("list_catalog_assets", listArgs(1, 1, target.query));
        dispatch({ type: "counted", target, count: page.total });
      } catch (err) {
        console.error("counting the results failed:", err);
        dispatch({ type: "dismissed" });
      }
    }
  };

  const confirm = async (value: string): Promise<void> => {
    const s = store.get();
    const here = scope;
    if (s.stage !== "dialog" || s.target === null || here === null || !here.current()) return;
    const job = `bulk-${newUuid()}`;
    const { kind, target, rootDir } = s;
    dispatch({ type: "started", job, value });
    let summary: BulkSummary;
    try {
      const args = bulkArgs(kind, value, target, rootDir, job);
      summary = asSummary(
        kind === "delete" ? await here.invoke("bulk_delete_assets", args) : await here.invoke("bulk_edit_assets", args),
      );
    } catch (err) {
      console.error(`bulk ${kind} failed:`, err);
      summary = { ...asSummary({}), failed: [{ id: "—", reason: failureText(err) }] };
    }
    dispatch({ type: "finished", job, summary });
    grid.stop();
    if (!here.current()) return;
    if (kind === "delete") {
      // What was deleted leaves the selection. A cancelled delete or one over
      // every result does not say which assets went: the selection is dropped.
      if ("ids" in target && !summary.cancelled) {
        const failed = new Set(summary.failed.map((f) => f.id));
        const gone = target.ids.filter((id) => !failed.has(id));
        browser.dispatch({ type: "selection", action: { type: "removed", ids: gone } });
      } else {
        browser.dispatch({ type: "selection", action: { type: "cleared" } });
      }
    }
    await reloadCurrentPage();
  };

  const cancel = () => cancelRunningJob(store, { type: "cancelRequested" });

  const onProgress = (detail: JobProgress) => {
    const before = store.get();
    dispatch({ type: "progress", detail });
    if (before.stage === "running" && detail.job === before.job && detail.done > (before.progress?.done ?? 0))
      grid.request();
  };

  return {
    open,
    confirm,
    cancel,
    onProgress,
    dismiss: () => dispatch({ type: "dismissed" }),
    close: () => dispatch({ type: "closed" }),
  };
}

export type BulkOperations = ReturnType<typeof bulkOperations>;

/** The bulk actions' store, made once, and the stage of their flow. */
export function useBulkActions(): [BulkStage, BulkStore] {
  const [store] = useState(() => createStore(bulkReducer, initialBulk));
  const stage = () => store.get().stage;
  return [useSyncExternalStore(store.subscribe, stage, stage), store];
}
