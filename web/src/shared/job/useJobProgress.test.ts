import { describe, expect, it } from "vitest";
import type { JobProgress } from "../../api/records";
import { progressPerFrame, PROGRESS_WAIT_MS } from "./useJobProgress";

const event = (job: string, done: number, phase: JobProgress["phase"] = "editing"): JobProgress => ({
  job,
  phase,
  done,
  total: 100,
  bytes_done: 0,
  bytes_total: 0,
  rate: 0,
  eta: null,
  current: "",
});

/** Frames and timeouts run by hand. */
function clock() {
  const frames = new Set<() => void>();
  const timeouts = new Set<{ fn: () => void; ms: number }>();
  return {
    timers: {
      frame: (fn: () => void) => {
        frames.add(fn);
        return () => frames.delete(fn);
      },
      timeout: (fn: () => void, ms: number) => {
        const t = { fn, ms };
        timeouts.add(t);
        return () => timeouts.delete(t);
      },
    },
    frame: () => [...frames].forEach((fn) => fn()),
    timeout: () => [...timeouts].forEach((t) => t.fn()),
    pending: () => frames.size + timeouts.size,
    timeoutMs: () => [...timeouts].map((t) => t.ms),
  };
}

describe("progressPerFrame", () => {
  it("hands on each job's latest event once per frame, in the order the jobs first reported", () => {
    const c = clock();
    const seen: string[] = [];
    const p = progressPerFrame((d) => seen.push(`${d.job} ${d.phase} ${d.done}`), c.timers);
    p.take(event("bulk", 10));
    p.take(event("import", 5, "hashing"));
    p.take(event("import", 1, "importing"));
    p.take(event("bulk", 30));
    expect(seen).toEqual([]);
    c.frame();
    expect(seen).toEqual(["bulk editing 30", "import importing 1"]);
    expect(c.pending()).toBe(0);
    c.frame();
    expect(seen).toHaveLength(2);
    p.take(event("bulk", 40));
    c.frame();
    expect(seen.at(-1)).toBe("bulk editing 40");
  });

  it("a window that paints no frame still gets the events, after the wait", () => {
    const c = clock();
    const seen: number[] = [];
    const p = progressPerFrame((d) => seen.push(d.done), c.timers);
    p.take(event("bulk", 1));
    p.take(event("bulk", 2));
    expect(c.timeoutMs()).toEqual([PROGRESS_WAIT_MS]);
    c.timeout();
    expect(seen).toEqual([2]);
    expect(c.pending()).toBe(0);
  });

  it("drops what is waiting when the view goes", () => {
    const c = clock();
    const seen: number[] = [];
    const p = progressPerFrame((d) => seen.push(d.done), c.timers);
    p.take(event("bulk", 1));
    p.drop();
    expect(c.pending()).toBe(0);
    c.frame();
    c.timeout();
    expect(seen).toEqual([]);
  });
});
