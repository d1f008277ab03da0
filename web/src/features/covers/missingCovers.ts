// "Generar portadas que faltan": one job over the library's assets without
// an image, its progress in the job bar, the grid filling in as the covers
// arrive, and its summary until the person closes it.

import { useState, useSyncExternalStore } from "react";
import { invoke } from "../../api/kvo";
import type { JobProgress, MissingCoversSummary } from "../../api/records";
import { failureText } from "../../shared/failure";
import { createStore, type Store } from "../../shared/store";
import { newUuid } from "../../shared/uuid";
import { cancelRunningJob } from "../../shared/job/cancelJob";
import { throttledRefresh } from "../../shared/job/gridRefresh";
import type { SessionStore } from "../library/useLibrarySession";

export type CoversStage = "idle" | "running" | "done";

export interface MissingCoversState {
  stage: CoversStage;
  /** The library the job runs on, fixed at its start. */
  rootDir: string;
  job: string | null;
  progress: JobProgress | null;
  cancelling: boolean;
  summary: MissingCoversSummary | null;
  /** Why the job stopped before its end, when it failed as a whole. */
  stopped: string | null;
}

export const initialMissingCovers: MissingCoversState = {
  stage: "idle",
  rootDir: "",
  job: null,
  progress: null,
  cancelling: false,
  summary: null,
  stopped: null,
};

export type MissingCoversAction =
  | { type: "started"; rootDir: string; job: string }
  | { type: "progress"; detail: JobProgress }
  | { type: "cancelRequested" }
  | { type: "finished"; job: string; summary: MissingCoversSummary; stopped: string | null }
  | { type: "closed" };

export function missingCoversReducer(state: MissingCoversState, action: MissingCoversAction): MissingCoversState {
  switch (action.type) {
    case "started":
      // One run at a time; a new one replaces the last summary.
      if (state.stage === "running") return state;
      return { ...initialMissingCovers, stage: "running", rootDir: action.rootDir, job: action.job };
    case "progress":
      return state.stage === "running" && action.detail.job === state.job ? { ...state, progress: action.detail } : state;
    case "cancelRequested":
      return state.stage === "running" ? { ...state, cancelling: true } : state;
    case "finished":
      if (state.stage !== "running" || action.job !== state.job) return state;
      return { ...state, stage: "done", cancelling: false, summary: action.summary, stopped: action.stopped };
    case "closed":
      return state.stage === "running" ? state : initialMissingCovers;
  }
}

/** The summary as plain text, one asset without a cover per line, for the clipboard. */
export function missingCoversText(s: MissingCoversSummary, stopped: string | null): string {
  const lines = [`Portadas hechas: ${s.made}`, `Sin portada: ${s.failed.length}`];
  if (s.cancelled) lines.push("Cancelada antes de terminar.");
  if (stopped) lines.push(`Detenida: ${stopped}`);
  for (const f of s.failed) lines.push(`${f.name}: ${f.reason}`);
  return lines.join("\n");
}

function asSummary(answer: unknown): MissingCoversSummary {
  const a = (answer ?? {}) as Partial<MissingCoversSummary>;
  // What the answer lacks was not done.
  return { made: a.made ?? 0, failed: a.failed ?? [], cancelled: a.cancelled ?? false };
}

export type MissingCoversStore = Store<MissingCoversState, MissingCoversAction>;

interface MissingCoversDeps {
  session: SessionStore;
  store: MissingCoversStore;
  /** Reloads the page on screen (same page, search and filter: the scroll stays). */
  reloadCurrentPage: () => Promise<void>;
}

export function missingCoversOperations({ session, store, reloadCurrentPage }: MissingCoversDeps) {
  const dispatch = store.dispatch;
  const libraryOpen = (root: string) => {
    const s = session.get();
    return s.root === root && s.openedRoot === root;
  };
  // The grid follows the job only while the window shows the job's library.
  let jobRoot = "";
  const grid = throttledRefresh(() => {
    if (libraryOpen(jobRoot)) void reloadCurrentPage();
  });

  const start = async (): Promise<void> => {
    const rootDir = session.get().root;
    if (rootDir === "" || store.get().stage === "running") return;
    const job = `covers-${newUuid()}`;
    dispatch({ type: "started", rootDir, job });
    let summary: MissingCoversSummary;
    let stopped: string | null = null;
    try {
      summary = asSummary(await invoke("generate_missing_covers", { rootDir, jobId: job }));
    } catch (err) {
      console.error("generate_missing_covers failed:", err);
      summary = asSummary({});
      stopped = failureText(err);
    }
    dispatch({ type: "finished", job, summary, stopped });
    grid.stop();
    if (libraryOpen(rootDir)) void reloadCurrentPage();
  };

  const cancel = () => cancelRunningJob(store, { type: "cancelRequested" });

  const onProgress = (detail: JobProgress) => {
    const before = store.get();
    dispatch({ type: "progress", detail });
    // Each cover made is a new picture in the grid.
    if (before.stage === "running" && detail.job === before.job && detail.done > (before.progress?.done ?? 0))
    {
      jobRoot = before.rootDir;
      grid.request();
    }
  };

  return { start, cancel, onProgress, close: () => dispatch({ type: "closed" }) };
}

export type MissingCoversOperations = ReturnType<typeof missingCoversOperations>;

/** The job's store, made once, and its stage (the root view follows only that). */
export function useMissingCovers(): [CoversStage, MissingCoversStore] {
  const [store] = useState(() => createStore(missingCoversReducer, initialMissingCovers));
  const stage = () => store.get().stage;
  return [useSyncExternalStore(store.subscribe, stage, stage), store];
}
