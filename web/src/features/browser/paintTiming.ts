// Performance marks around page loads, read by the paint benchmark and
// visible in the web inspector's timeline:
//   "kvo:list-call"    a listing call leaves the page
//   "kvo:list-answer"  its answer arrived
//   "kvo:list-painted" the cards of that answer have been painted
// and three measures per load: "kvo:answer-to-commit" (the page's own work
// until the cards are in the document), "kvo:answer-to-paint" and
// "kvo:call-to-paint".
// Only the latest load is followed; a load overtaken by another is dropped.

import { afterNextPaint } from "../../shared/afterPaint";

let seq = 0;
let pending: { seq: number; call: string; answer: string } | null = null;

const canMark = typeof performance !== "undefined" && typeof performance.mark === "function";

export function markListCall(): number {
  seq += 1;
  if (canMark) performance.mark(`kvo:list-call#${seq}`);
  return seq;
}

export function markListAnswer(id: number): void {
  if (!canMark || id !== seq) return;
  performance.mark(`kvo:list-answer#${id}`);
  pending = { seq: id, call: `kvo:list-call#${id}`, answer: `kvo:list-answer#${id}` };
}

/** Called after the render that shows an answer; marks once the frame has been painted. */
export function markPaintedSoon(): void {
  if (!canMark || pending === null) return;
  const probe = pending;
  pending = null;
  performance.measure("kvo:answer-to-commit", probe.answer);
  afterNextPaint(() => {
    // Keep the timeline bounded over a long session.
    if (performance.getEntriesByName("kvo:call-to-paint").length >= 500) {
      performance.clearMeasures("kvo:answer-to-commit");
      performance.clearMeasures("kvo:answer-to-paint");
      performance.clearMeasures("kvo:call-to-paint");
    }
    const painted = `kvo:list-painted#${probe.seq}`;
    performance.mark(painted);
    performance.measure("kvo:answer-to-paint", probe.answer, painted);
    performance.measure("kvo:call-to-paint", probe.call, painted);
    for (const name of [probe.call, probe.answer, painted]) performance.clearMarks(name);
  });
}
