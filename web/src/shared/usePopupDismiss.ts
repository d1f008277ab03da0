import { useEffect, useRef, type RefObject } from "react";

/**
 * Closes a popup (menu, list) while it is open: on a press outside `ref`'s
 * element, and on Escape. The Escape is the popup's alone: it does not go on
 * to close whatever lies under the popup (a viewer, a dialog).
 */
export function usePopupDismiss(open: boolean, ref: RefObject<HTMLElement | null>, close: () => void): void {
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
      e.stopPropagation();
      e.preventDefault();
      latest.current();
    };
    // Capture, so that a press on something that stops its own events still closes the popup.
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPointerDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, ref]);
}
