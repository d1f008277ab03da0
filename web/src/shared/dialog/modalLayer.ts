/**
 * The one layer every dialog is drawn in: a full-window element made once
 * and never taken out of the page. Painted without compositing, putting in
 * or taking out a full-window element repaints the whole window (twice the
 * time of an idle frame there, measured), even a transparent one; a dialog
 * drawn in this layer repaints only its own rectangle when it opens or
 * closes. While a dialog is open the layer takes the pointer (the page
 * behind takes no clicks) and a press on it, outside every dialog, goes to
 * the dialog opened last.
 */
const OPEN_CLASS = "modalLayerOpen";

let layer: HTMLDivElement | null = null;
const open: Array<{ dismiss: () => void }> = [];

/** The layer, put in the page on first use. */
export function modalLayer(): HTMLDivElement {
  if (layer?.isConnected) return layer;
  layer = document.createElement("div");
  layer.className = "modalLayer";
  layer.addEventListener("mousedown", (e) => {
    if (e.target === e.currentTarget) open.at(-1)?.dismiss();
  });
  document.body.appendChild(layer);
  return layer;
}

/**
 * Marks a dialog open in the layer until the returned function is called;
 * `dismiss` is read at each press, so it may change while the dialog is open.
 */
export function holdModalLayer(entry: { dismiss: () => void }): () => void {
  const el = modalLayer();
  open.push(entry);
  el.classList.add(OPEN_CLASS);
  return () => {
    const i = open.indexOf(entry);
    if (i >= 0) open.splice(i, 1);
    if (open.length === 0) el.classList.remove(OPEN_CLASS);
  };
}
