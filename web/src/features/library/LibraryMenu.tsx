import { useEffect, useRef, useState } from "react";
import { MoreIcon } from "../../shared/icons";

export interface LibraryAction {
  label: string;
  disabled: boolean;
  run: () => void;
}

/**
 * One button in the top bar for the actions on the whole library, so the bar
 * keeps its width however many there are. A press outside the open menu, or
 * Escape, closes it.
 */
export function LibraryMenu({ actions }: { actions: LibraryAction[] }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPointerDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  return (
    <div ref={ref} className="libraryMenu">
      <button
        type="button"
        className="btn libraryMenuBtn"
        title="Acciones de la biblioteca"
        aria-label="Acciones de la biblioteca"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <MoreIcon size={16} />
      </button>
      {open && (
        <div className="ctxMenu libraryMenuList" role="menu">
          {actions.map((a) => (
            <button
              key={a.label}
              type="button"
              role="menuitem"
              className="ctxItem"
              disabled={a.disabled}
              onClick={() => {
                setOpen(false);
                a.run();
              }}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
