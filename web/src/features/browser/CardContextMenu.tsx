import { useEffect, useRef } from "react";
import type { ContextMenuState } from "./browserState";

interface CardContextMenuProps {
  menu: ContextMenuState | null;
  onDelete: (menu: ContextMenuState) => void;
  onClose: () => void;
}

/**
 * The card menu at the pointer. A press of any button outside it, or
 * Escape, closes it; a press inside keeps it open.
 */
export function CardContextMenu({ menu, onDelete, onClose }: CardContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const open = menu !== null;

  useEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    // Capture, so that a press on a card that stops its own events still closes the menu.
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPointerDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, onClose]);

  if (!menu) return null;
  return (
    <div
      ref={ref}
      className="ctxMenu"
      role="menu"
      style={{ left: menu.x, top: menu.y }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <button type="button" role="menuitem" className="ctxItem ctxDanger" onClick={() => onDelete(menu)}>
        Delete
      </button>
    </div>
  );
}
