import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BulkSummary, JobProgress } from "../../api/records";
import { GRID_REFRESH_MS } from "../../shared/job/gridRefresh";
import { createStore } from "../../shared/store";
import { browserReducer, initialBrowser } from "../browser/browserState";
import { initialSession, sessionReducer } from "../library/sessionState";
import { bulkOperations } from "./bulkOperations";
import { bulkArgs, bulkReducer, bulkSummaryText, initialBulk, parseTags, summaryCounts, type BulkAction } from "./bulkState";

const ids = { ids: ["a", "b"] };
const query = { query: { search: "  roca ", filter: "3d", tag: null, sort: "newest" } } as const;
const tagged = { query: { search: "", filter: "all", tag: "Madera", sort: "name_asc" } } as const;

describe("bulk job arguments", () => {
  it.each([
    ["addTags", " madera, Exterior ,, ", ids, { ids: ["a", "b"], addTags: ["madera", "Exterior"] }],
    ["removeTags", "madera", query, { search: "roca", fileType: "3d", removeTags: ["madera"] }],
    ["setCategory", "image", ids, { ids: ["a", "b"], setCategory: "image" }],
    ["unsetCategory", "3d", query, { search: "roca", fileType: "3d", unsetCategory: "3d" }],
    ["delete", "", ids, { ids: ["a", "b"] }],
    ["delete", "", { query: { search: "", filter: "all", tag: null, sort: "newest" } }, { search: "", fileType: "all" }],
    // The tag narrows the target; the order does not change which assets there are.
    ["addTags", "roble", tagged, { search: "", fileType: "all", tag: "Madera", addTags: ["roble"] }],
  ] as const)("%s %j over %j", (kind, value, target, expected) => {
    expect(bulkArgs(kind, value, target, "/lib", "job-1")).toEqual({ rootDir: "/lib", jobId: "job-1", ...expected });
  });

  it("tags are the trimmed comma-separated parts, blanks left out", () => {
    expect(parseTags(" a ,b,, ,c d ")).toEqual(["a", "b", "c d"]);
    expect(parseTags(" , ")).toEqual([]);
  });
});

describe("bulk flow", () => {
  const event = (job: string, done: number): JobProgress => ({
    job, phase: "editing", done, total: 9, bytes_done: 0, bytes_total: 0, rate: 0, eta: null, current: "",
  });
  const sum: BulkSummary = { changed: 2, unchanged: 1, failed: [{ id: "x", reason: "gone" }], cancelled: true };
  const run = (actions: BulkAction[]) => actions.reduce(bulkReducer, initialBulk);
  const opened: BulkAction = { type: "opened", kind: "addTags", target: ids, count: 2, rootDir: "/lib" };

  it("one action at a time: a second dialog waits for the running job, a summary gives way", () => {
    const running = run([opened, { type: "started", job: "j", value: "t" }]);
    expect(bulkReducer(running, { ...opened, kind: "delete" })).toBe(running);
    expect(bulkReducer(running, { type: "closed" })).toBe(running);
    const done = bulkReducer(running, { type: "finished", job: "j", summary: sum });
    expect(done.stage).toBe("done");
    expect(bulkReducer(done, { ...opened, kind: "delete" })).toMatchObject({ stage: "dialog", kind: "delete", summary: null });
  });

  it("progress and answers of other jobs are dropped; a count for an older target too", () => {
    const running = run([opened, { type: "started", job: "j", value: "t" }]);
    expect(bulkReducer(running, { type: "progress", detail: event("other", 3) })).toBe(running);
    expect(bulkReducer(running, { type: "finished", job: "other", summary: sum })).toBe(running);
    const asking = run([{ ...opened, target: query, count: null }]);
    expect(bulkReducer(asking, { type: "counted", target: { ...query }, count: 5 }).count).toBeNull();
    expect(bulkReducer(asking, { type: "counted", target: query, count: 5 }).count).toBe(5);
  });

  it("the summary names the change, the counts, the cancel and each failure", () => {
    expect(summaryCounts("delete", sum)).toBe("2 eliminados · 1 sin cambios · 1 fallidos");
    expect(bulkSummaryText("setCategory", "image", sum)).toBe(
      "Poner categoría: Images\n2 cambiados · 1 sin cambios · 1 fallidos\nCancelado antes de terminar.\nx: gone",
    );
  });

  describe("the grid while a bulk job runs", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    function running() {
      const session = createStore(sessionReducer, initialSession);
      session.dispatch({ type: "rootChosen", root: "/lib" });
      session.dispatch({ type: "databaseOpened", root: "/lib" });
      const browser = createStore(browserReducer, initialBrowser);
      browser.dispatch({ type: "selection", action: { type: "pageSelected", page: ["a", "b"] } });
      const store = createStore(bulkReducer, initialBulk);
      const reloadCurrentPage = vi.fn(() => Promise.resolve());
      const ops = bulkOperations({ session, store, browser, reloadCurrentPage });
      void ops.open("addTags");
      store.dispatch({ type: "started", job: "j", value: "t" });
      return { ops, session, reloadCurrentPage };
    }

    it("reloads at most once a second, and not at all once another library is open", () => {
      const { ops, session, reloadCurrentPage } = running();
      for (let done = 1; done <= 5; done++) {
        ops.onProgress(event("j", done));
        vi.advanceTimersByTime(GRID_REFRESH_MS / 10);
      }
      vi.advanceTimersByTime(GRID_REFRESH_MS);
      expect(reloadCurrentPage).toHaveBeenCalledTimes(2);

      session.dispatch({ type: "rootChosen", root: "/other" });
      ops.onProgress(event("j", 6));
      vi.advanceTimersByTime(3 * GRID_REFRESH_MS);
      expect(reloadCurrentPage).toHaveBeenCalledTimes(2);
    });
  });
});
