import { useRef } from "react";
import { usePopupDismiss } from "../../shared/usePopupDismiss";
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

  usePopupDismiss(open, ref, onClose);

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
