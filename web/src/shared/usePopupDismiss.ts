import { useEffect, useRef, type RefObject } from "react";

/**
 * Closes a popup (menu, list) while it is open: on a press outside `ref`'s
 * element, and on Escape. With `ownEscape` the Escape is the popup's alone
 * and does not go on to close whatever lies under it (a viewer); without it
 * one Escape closes the popup and the viewers together.
 */
export function usePopupDismiss(
  open: boolean,
  ref: RefObject<HTMLElement | null>,
  close: () => void,
  ownEscape = false,
): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (ownEscape) {
        e.stopPropagation();
        e.preventDefault();
      }
      latest.current();
    };
    // Capture, so that a press on something that stops its own events still closes the popup.
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPointerDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, ref, ownEscape]);
}
