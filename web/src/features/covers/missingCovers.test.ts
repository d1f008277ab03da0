// "Generar portadas que faltan" over a stand-in bridge: the job's events
// move its bar and fill the grid in, cancel stops that job, and the answer
// (or the failure) becomes the summary.

import { afterEach, expect, it, vi } from "vitest";
import type { JobProgress } from "../../api/records";
import { installStandInBridge } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import { GRID_REFRESH_MS } from "../../shared/job/gridRefresh";
import { initialSession, sessionReducer } from "../library/sessionState";
import { initialMissingCovers, missingCoversOperations, missingCoversReducer, missingCoversText } from "./missingCovers";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const event = (job: string, done: number): JobProgress => ({
  job,
  phase: "covers",
  done,
  total: 3,
  bytes_done: 0,
  bytes_total: 0,
  rate: 0,
  eta: null,
  current: `asset ${done}`,
});

function setup(answers: Parameters<typeof installStandInBridge>[0]) {
  const session = createStore(sessionReducer, initialSession);
  session.dispatch({ type: "rootChosen", root: "/lib" });
  session.dispatch({ type: "databaseOpened", root: "/lib" });
  const sent = installStandInBridge({ cancel_job: () => true, ...answers });
  const store = createStore(missingCoversReducer, initialMissingCovers);
  const reloadCurrentPage = vi.fn(() => Promise.resolve());
  const ops = missingCoversOperations({ session, store, reloadCurrentPage });
  return { sent, store, ops, reloadCurrentPage };
}

it("runs one job: its events fill the grid in, cancel stops it, its answer is the summary", async () => {
  vi.useFakeTimers();
  const failed = [{ id: "a2", name: "Hero", reason: "the model has no faces" }];
  const { sent, store, ops, reloadCurrentPage } = setup({
    generate_missing_covers: () => ({ made: 1, failed, cancelled: true }),
  });
  const gate = sent.holdNext("generate_missing_covers");
  const run = ops.start();
  await gate.reached;
  const { jobId, rootDir } = sent.sent[0]!.args as { jobId: string; rootDir: string };
  expect(rootDir).toBe("/lib");
  expect(store.get()).toMatchObject({ stage: "running", job: jobId });

  await ops.start(); // a second click while it runs
  expect(sent.names()).toEqual(["generate_missing_covers"]);

  ops.onProgress(event("someone-else", 2));
  expect(store.get().progress).toBeNull();
  ops.onProgress(event(jobId, 1));
  ops.onProgress(event(jobId, 2));
  expect(store.get().progress?.done).toBe(2);
  vi.advanceTimersByTime(GRID_REFRESH_MS * 2);
  expect(reloadCurrentPage).toHaveBeenCalledTimes(1);

  await ops.cancel();
  expect(store.get().cancelling).toBe(true);
  expect(sent.sent[1]).toEqual({ cmd: "cancel_job", args: { jobId } });

  gate.open();
  await run;
  expect(store.get()).toMatchObject({ stage: "done", summary: { made: 1, failed, cancelled: true }, stopped: null });
  expect(reloadCurrentPage).toHaveBeenCalledTimes(2); // the last covers
  expect(missingCoversText(store.get().summary!, null)).toBe(
    "Portadas hechas: 1\nSin portada: 1\nCancelada antes de terminar.\nHero: the model has no faces",
  );
  ops.close();
  expect(store.get()).toEqual(initialMissingCovers);
});

it("a job that fails as a whole ends in a summary that says why", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { store, ops } = setup({
    generate_missing_covers: () => {
      throw "disco lleno";
    },
  });
  await ops.start();
  expect(store.get()).toMatchObject({ stage: "done", summary: { made: 0, failed: [], cancelled: false }, stopped: "disco lleno" });
});
