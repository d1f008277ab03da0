import { useRef, useState } from "react";
import { MoreIcon } from "../../shared/icons";
import { usePopupDismiss } from "../../shared/usePopupDismiss";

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

  usePopupDismiss(open, ref, () => setOpen(false));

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
