import { useEffect, useRef } from "react";
import type { AssetView } from "../browser/assetView";
import { CARD_KEYS, columnsOf, moveSelection, type CardKey } from "./cardNavigation";

export interface ShortcutTargets {
  /** A library is chosen. */
  chosen: boolean;
  /** A dialog, the editor, a covering viewer or the card menu is open: shortcuts stand back. */
  blocked: boolean;
  /** Something else owns Escape now (the media bar). */
  escapeTaken: boolean;
  items: AssetView[];
  /** The card the keys act on: the last clicked. */
  focusId: string | null;
  /** How many assets are selected. */
  selectedCount: number;
  page: number;
  totalPages: number;
  loading: boolean;
  select: (id: string) => void;
  /** Shift+arrows: the range from the anchor grows to `id`. */
  extendTo: (id: string) => void;
  /** Space: the focused card in or out of the selection. */
  toggleFocused: () => void;
  selectPage: () => void;
  clearSelection: () => void;
  /** Delete with several selected. */
  requestBulkDelete: () => void;
  openEditor: (asset: AssetView) => void;
  requestDelete: (asset: AssetView) => void;
  goToPage: (page: number) => void;
  /** Absent while there is no new-asset dialog to open. */
  openNewAsset?: () => void;
}

const TEXT_INPUT = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";
// Elements that give the keys a meaning of their own when focused: buttons
// and links (Enter, Space) and the players' controls (arrows seek).
const OWN_KEYS = "button, a[href], audio, video, iframe";

function isTextField(el: Element | null): boolean {
  return el instanceof HTMLElement && el.matches(TEXT_INPUT);
}

/** An open dialog in the page, whoever owns it. */
function dialogOpen(): boolean {
  return document.querySelector("[aria-modal='true'], .modalBackdrop, .ctxMenu, .tagList") !== null;
}

function searchBox(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>("input.search");
}

function cardElement(id: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`.card[data-asset-id="${CSS.escape(id)}"]`);
}

/**
 * The page's keyboard: "/" or Ctrl+F to the search box, Escape out of it,
 * the arrows, Home and End over the cards, Page Up and Page Down over the
 * pages, Enter to edit, Delete to delete, Ctrl+N for a new asset; Shift
 * with the arrows, Space and Ctrl+A for the selection, Escape to clear it.
 * None of them acts while the focus is in a text field or while something
 * covers the browser; the keys of viewers and menus stay theirs.
 */
export function useKeyboardShortcuts(targets: ShortcutTargets): void {
  const latest = useRef(targets);
  latest.current = targets;

  useEffect(() => {
    // Escape clears the selection only when nothing else takes it. Menus and
    // viewers close themselves on the same key press, so whether one was open
    // is read before any of them acts: in the capture phase.
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || e.isComposing) return;
      const t = latest.current;
      if (t.blocked || t.escapeTaken || dialogOpen() || isTextField(document.activeElement)) return;
      t.clearSelection();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const t = latest.current;
      const focus = document.activeElement;

      if (e.key === "Escape" && focus === searchBox()) {
        searchBox()?.blur();
        return;
      }
      if (t.blocked || dialogOpen() || isTextField(focus)) return;
      if (e.altKey || e.metaKey) return;

      const ctrl = e.ctrlKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if ((!ctrl && key === "/") || (ctrl && key === "f")) {
        const box = searchBox();
        if (!box || box.disabled) return;
        e.preventDefault();
        box.focus();
        box.select();
        return;
      }
      if (ctrl && key === "n") {
        if (!t.chosen || !t.openNewAsset) return;
        e.preventDefault();
        t.openNewAsset();
        return;
      }
      if (ctrl && !e.shiftKey && key === "a") {
        if (!t.chosen) return;
        e.preventDefault();
        t.selectPage();
        return;
      }
      const extend = e.shiftKey && CARD_KEYS.has(key);
      if (ctrl || (e.shiftKey && !extend) || !t.chosen) return;
      if (focus instanceof HTMLElement && focus.closest(OWN_KEYS)) {
        // Enter on a focused button is that button's; arrows on a player seek.
        if (key === "Enter" || key === " " || focus.closest("audio, video, iframe")) return;
      }

      const index = t.items.findIndex((a) => a.id === t.focusId);
      const selected = index >= 0 ? t.items[index] : undefined;

      if (CARD_KEYS.has(key)) {
        const content = document.querySelector("[data-testid='content']");
        const next = moveSelection(index, t.items.length, columnsOf(content), key as CardKey);
        const asset = next === null ? undefined : t.items[next];
        if (!asset) return;
        e.preventDefault();
        if (extend) t.extendTo(asset.id);
        else t.select(asset.id);
        cardElement(asset.id)?.scrollIntoView({ block: "nearest", inline: "nearest" });
        return;
      }
      switch (key) {
        case "PageUp":
        case "PageDown": {
          e.preventDefault();
          if (t.loading) return;
          const page = key === "PageUp" ? t.page - 1 : t.page + 1;
          if (page >= 1 && page <= t.totalPages) t.goToPage(page);
          return;
        }
        case " ":
          if (!selected) return;
          e.preventDefault();
          t.toggleFocused();
          return;
        case "Enter":
          // With several selected too: the last clicked card's editor.
          if (!selected) return;
          e.preventDefault();
          t.openEditor(selected);
          return;
        case "Delete":
          if (t.selectedCount > 1) {
            e.preventDefault();
            t.requestBulkDelete();
            return;
          }
          if (!selected) return;
          e.preventDefault();
          t.requestDelete(selected);
          return;
      }
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("keydown", onEscape, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keydown", onEscape, true);
    };
  }, []);
}
