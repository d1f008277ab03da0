// Moving the selection across the cards with the keyboard.

export type CardKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown" | "Home" | "End";

export const CARD_KEYS: ReadonlySet<string> = new Set<CardKey>([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "Home",
  "End",
]);

/**
 * The index of the card to select after a key press, on a page of `count`
 * cards laid out in rows of `columns` (1 in the list view). `current` is the
 * selected card's index, or -1 when no card of the page is selected: then any
 * arrow selects the first card. Left and right stop at the page's ends; up
 * and down move by one row and stop at the first and last row; down into a
 * shorter last row lands on its last card. Null: nothing to select.
 */
export function moveSelection(current: number, count: number, columns: number, key: CardKey): number | null {
  if (count <= 0) return null;
  const last = count - 1;
  if (key === "Home") return 0;
  if (key === "End") return last;
  if (current < 0 || current > last) return 0;
  const cols = Math.max(1, Math.floor(columns));
  switch (key) {
    case "ArrowLeft":
      return Math.max(0, current - 1);
    case "ArrowRight":
      return Math.min(last, current + 1);
    case "ArrowUp":
      return current - cols >= 0 ? current - cols : current;
    case "ArrowDown": {
      if (current + cols <= last) return current + cols;
      const onLastRow = Math.floor(current / cols) === Math.floor(last / cols);
      return onLastRow ? current : last;
    }
  }
}

/** How many cards the first row of the content area holds, as laid out now. */
export function columnsOf(content: Element | null): number {
  const cards = content ? Array.from(content.querySelectorAll<HTMLElement>(":scope > .card")) : [];
  const first = cards[0];
  if (!first) return 1;
  // Layout positions, not drawn boxes: a hovered or selected card is lifted by
  // a transform, which must not split the row it stands in.
  const top = first.offsetTop;
  let n = 0;
  for (const card of cards) {
    if (Math.abs(card.offsetTop - top) > 1) break;
    n++;
  }
  return Math.max(1, n);
}
