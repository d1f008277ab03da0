// Stepping through the lightbox's images and the media bar's queue: both
// wrap around at either end, and a list of fewer than two items stays put.

/** The index after `index`, wrapping from the last item to the first. */
export function stepNext(index: number, count: number): number {
  return count < 2 ? index : (index + 1) % count;
}

/** The index before `index`, wrapping from the first item to the last. */
export function stepPrevious(index: number, count: number): number {
  return count < 2 ? index : (index - 1 + count) % count;
}

/** The item a viewer shows for `index`: the last one when the index lies past the end. */
export function shownIndex(index: number, count: number): number {
  return Math.max(0, Math.min(index, count - 1));
}
