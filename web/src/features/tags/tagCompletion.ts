// Completion of a comma-separated tag field: the tag being typed is the part
// after the last comma; accepting a suggestion puts its spelling in place of
// that part and starts the next tag with ", ".

/** The tag being typed: the text after the last comma, without its leading blanks. */
export function typedTag(text: string): string {
  return text.slice(text.lastIndexOf(",") + 1).trimStart();
}

/**
 * The field with the tag being typed replaced by `tag` and followed by ", ".
 * The tags before it stay as written; a comma not yet followed by a blank
 * gets one.
 */
export function acceptTag(text: string, tag: string): string {
  const cut = text.lastIndexOf(",");
  const head = cut < 0 ? "" : `${text.slice(0, cut + 1).trimEnd()} `;
  return `${head}${tag}, `;
}

// Tags compare without regard to case, as the catalogue's tag filter does.
const fold = (tag: string) => tag.trim().toLocaleLowerCase();

/** The suggestions worth showing: none that the field holds already, before the tag being typed. */
export function freshSuggestions(text: string, suggestions: readonly string[]): string[] {
  const written = new Set(text.split(",").slice(0, -1).map(fold));
  return suggestions.filter((s) => !written.has(fold(s)));
}

/** The highlighted row after an arrow key, wrapping at both ends; -1 when there are no rows. */
export function moveHighlight(index: number, count: number, key: "ArrowDown" | "ArrowUp"): number {
  if (count === 0) return -1;
  const step = key === "ArrowDown" ? 1 : -1;
  return (((index < 0 ? (step > 0 ? -1 : 0) : index) + step) % count + count) % count;
}
