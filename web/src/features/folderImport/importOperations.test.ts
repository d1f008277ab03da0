import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderImportPreview, JobProgress } from "../../api/records";
import { createStore } from "../../shared/store";
import { initialSession, sessionReducer } from "../library/sessionState";
import { GRID_REFRESH_MS } from "../../shared/job/gridRefresh";
import { importOperations } from "./importOperations";
import { importReducer, initialImport } from "./importState";

const preview = { folder: "/k", cut: "per_folder", totals: { assets: 9, files: 9, bytes: 9 }, assets: [], problems: [], skipped_library: false } as FolderImportPreview;
const event = (done: number, job = "imp"): JobProgress => ({
  job,
  phase: "importing",
  done,
  total: 9,
  bytes_done: done,
  bytes_total: 9,
  rate: 1,
  eta: 1,
  current: "",
});

/** An import of /lib running as job "imp", with the grid's reloads counted. */
function running(openRoot: string) {
  const session = createStore(sessionReducer, initialSession);
  session.dispatch({ type: "rootChosen", root: openRoot });
  session.dispatch({ type: "databaseOpened", root: openRoot });
  const store = createStore(importReducer, initialImport);
  store.dispatch({ type: "previewed", rootDir: "/lib", folder: "/k", previews: { per_folder: preview, per_file: preview }, dryRunJob: "dry" });
  store.dispatch({ type: "started", job: "imp" });
  const reloadCurrentPage = vi.fn(() => Promise.resolve());
  return { ops: importOperations({ session, store, reloadCurrentPage }), reloadCurrentPage, session };
}

describe("the grid while an import runs", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reloads at most once a second, however many assets complete", () => {
    const { ops, reloadCurrentPage } = running("/lib");
    ops.onProgress(event(0));
    vi.advanceTimersByTime(5 * GRID_REFRESH_MS);
    expect(reloadCurrentPage).not.toHaveBeenCalled(); // nothing new yet
    for (let done = 1; done <= 8; done++) {
      ops.onProgress(event(done));
      vi.advanceTimersByTime(GRID_REFRESH_MS / 4);
    }
    // Eight completions over two seconds: at most two or three reloads, never one per asset.
    expect(reloadCurrentPage.mock.calls.length).toBeGreaterThanOrEqual(1);
    expect(reloadCurrentPage.mock.calls.length).toBeLessThanOrEqual(3);
    const before = reloadCurrentPage.mock.calls.length;
    vi.advanceTimersByTime(GRID_REFRESH_MS / 2);
    ops.onProgress(event(9));
    vi.advanceTimersByTime(GRID_REFRESH_MS / 2 - 1);
    expect(reloadCurrentPage.mock.calls.length).toBe(before);
    vi.advanceTimersByTime(GRID_REFRESH_MS);
    expect(reloadCurrentPage.mock.calls.length).toBe(before + 1);
  });

  it("leaves the grid alone while another library is open, and for another job's events", () => {
    const other = running("/elsewhere");
    for (let done = 1; done <= 9; done++) other.ops.onProgress(event(done));
    vi.advanceTimersByTime(3 * GRID_REFRESH_MS);
    expect(other.reloadCurrentPage).not.toHaveBeenCalled();

    const same = running("/lib");
    for (let done = 1; done <= 9; done++) same.ops.onProgress(event(done, "someone-else"));
    vi.advanceTimersByTime(3 * GRID_REFRESH_MS);
    expect(same.reloadCurrentPage).not.toHaveBeenCalled();
  });

  it("does not reload a library switched away from while a reload was waiting", () => {
    const { ops, reloadCurrentPage, session } = running("/lib");
    ops.onProgress(event(1));
    vi.advanceTimersByTime(GRID_REFRESH_MS * 2);
    expect(reloadCurrentPage).toHaveBeenCalledTimes(1);
    ops.onProgress(event(2));
    session.dispatch({ type: "rootChosen", root: "/elsewhere" });
    vi.advanceTimersByTime(GRID_REFRESH_MS * 2);
    expect(reloadCurrentPage).toHaveBeenCalledTimes(1);
  });
});
