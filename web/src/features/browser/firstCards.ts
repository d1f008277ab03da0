// A new page of cards is rendered in two steps: first the cards that cover
// the visible part of the content area, painted at once, then the rest in a
// later task. Laying out and painting 150 cards in one go costs most of a
// frame budget several times over without compositing, while the rows below
// the fold are not seen until scrolled to.

import { columnsOf } from "../keyboard/cardNavigation";

export interface CoverGeometry {
  /** Cards per row as laid out now (1 in the list view). */
  columns: number;
  /** The least height a row takes, gap included (a card is at least as tall as its square cover). */
  rowPitch: number;
  /** The content area's scroll offset and visible height. */
  scrollTop: number;
  viewHeight: number;
}

/**
 * How many of `total` cards, taken from the start, fill every row from the
 * top of the content area down to one row past its visible bottom. The rows
 * are whole, so the cards rendered first sit exactly where the full page puts
 * them, and the area is tall enough that its scroll offset stays. All cards
 * when the geometry is unknown.
 */
export function cardsToCover(g: CoverGeometry | null, total: number): number {
  if (g === null || !(g.rowPitch > 0) || !(g.columns >= 1) || !(g.viewHeight >= 0)) return total;
  const rows = Math.ceil((Math.max(0, g.scrollTop) + g.viewHeight) / g.rowPitch) + 1;
  return Math.min(total, rows * Math.floor(g.columns));
}

/** The geometry of the cards on screen now, or null when there are none to measure. */
export function coverGeometry(content: HTMLElement | null): CoverGeometry | null {
  const first = content?.querySelector<HTMLElement>(":scope > .card");
  if (!content || !first) return null;
  const gap = parseFloat(getComputedStyle(content).rowGap) || 0;
  return {
    columns: columnsOf(content),
    rowPitch: Math.min(first.offsetWidth, first.offsetHeight) + gap,
    scrollTop: content.scrollTop,
    viewHeight: content.clientHeight,
  };
}

// A reload of the same page (a running job asks for one every second) keeps
// the cards and changes some of their records. When a job has just reached
// the assets on screen, every card there changes at once, and repainting the
// whole content area in one frame holds the window for several frames'
// time. The changes reach the cards near the top a few per frame instead:
// each frame then repaints only those cards' small areas.

/** Cards near the top of the content area whose new record is applied per frame. */
export const CHANGED_CARDS_PER_FRAME = 2;

/** Whether `next` holds the same cards as `shown`, in the same order. */
export function sameCards(shown: readonly { id: string }[], next: readonly { id: string }[]): boolean {
  return shown.length === next.length && shown.every((a, i) => a.id === next[i]?.id);
}

/**
 * One step from `shown` towards `target` (the same cards, see `sameCards`):
 * every changed record at or past index `near` at once (those cards are not
 * on screen), and the first `perFrame` changed ones before it. `target`
 * itself once nothing is left for a later step.
 */
export function nextChanges<T>(shown: readonly T[], target: T[], near: number, perFrame = CHANGED_CARDS_PER_FRAME): T[] {
  let left = perFrame;
  let pending = false;
  const out = target.map((rec, i) => {
    if (rec === shown[i] || i >= near) return rec;
    if (left > 0) {
      left -= 1;
      return rec;
    }
    pending = true;
    return shown[i] as T;
  });
  return pending ? out : target;
}
