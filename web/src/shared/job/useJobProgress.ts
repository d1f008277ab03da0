import { useEffect } from "react";
import { onJobProgress } from "../../api/kvo";
import type { JobProgress } from "../../api/records";

/** How long the events of a window that paints no frames (hidden, minimised) wait at most. */
export const PROGRESS_WAIT_MS = 250;

interface Timers {
  frame: (fn: () => void) => () => void;
  timeout: (fn: () => void, ms: number) => () => void;
}

const windowTimers: Timers = {
  frame: (fn) => {
    const id = requestAnimationFrame(() => fn());
    return () => cancelAnimationFrame(id);
  },
  timeout: (fn, ms) => {
    const id = window.setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
};

/**
 * The progress events of the running jobs handed on at most once per frame:
 * a job reports after every batch, and each event handed on is a render of
 * its panel and a repaint. Only each job's latest event is kept, which holds
 * everything the ones before it said (the counts only grow, the phase only
 * moves on). Returns the function that takes an event, and the one that
 * drops what is waiting.
 */
export function progressPerFrame(handler: (detail: JobProgress) => void, timers: Timers = windowTimers) {
  const waiting = new Map<string, JobProgress>();
  let cancels: (() => void)[] = [];
  const flush = () => {
    for (const c of cancels) c();
    cancels = [];
    const details = [...waiting.values()];
    waiting.clear();
    for (const d of details) handler(d);
  };
  return {
    take(detail: JobProgress) {
      waiting.set(detail.job, detail);
      if (cancels.length === 0) cancels = [timers.frame(flush), timers.timeout(flush, PROGRESS_WAIT_MS)];
    },
    drop() {
      for (const c of cancels) c();
      cancels = [];
      waiting.clear();
    },
  };
}

/** Follows the jobs' progress events for as long as the view is there; each flow keeps its own job's. */
export function useJobProgress(ops: { onProgress: (detail: JobProgress) => void }): void {
  useEffect(() => {
    const events = progressPerFrame(ops.onProgress);
    const unsubscribe = onJobProgress(events.take);
    return () => {
      unsubscribe();
      events.drop();
    };
  }, [ops]);
}
