import { useEffect, useRef } from "react";

/**
 * Enter and Escape for a confirmation dialog while it is mounted: Enter
 * confirms unless a button has the focus (that button's own Enter decides),
 * Escape cancels.
 */
export function useDialogKeys(active: boolean, onEnter: () => void, onEscape: () => void): void {
  const latest = useRef({ onEnter, onEscape });
  latest.current = { onEnter, onEscape };
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        latest.current.onEscape();
      } else if (e.key === "Enter" && !(document.activeElement instanceof HTMLButtonElement)) {
        e.preventDefault();
        latest.current.onEnter();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
