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

/** Whether `next` holds the same cards as `shown`, in the same order (a reload of the page on screen). */
export function sameCards(shown: readonly { id: string }[], next: readonly { id: string }[]): boolean {
  return shown.length === next.length && shown.every((a, i) => a.id === next[i]?.id);
}
