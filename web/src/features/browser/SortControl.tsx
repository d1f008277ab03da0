import { useRef, useState } from "react";
import type { SortOrder } from "../../api/records";
import { SortIcon } from "../../shared/icons";
import { usePopupDismiss } from "../../shared/usePopupDismiss";
import { SORT_ORDERS } from "./sortOrders";

interface SortControlProps {
  value: SortOrder;
  disabled: boolean;
  onChoose: (value: SortOrder) => void;
}

/** The listing's order: one compact button in the filter row, its orders in a menu. */
export function SortControl({ value, disabled, onChoose }: SortControlProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  usePopupDismiss(open, ref, () => setOpen(false));
  const label = SORT_ORDERS.find((o) => o.value === value)?.label ?? "";

  return (
    <div ref={ref} className="sortControl">
      <button
        type="button"
        className="filterChip sortBtn"
        title="Orden"
        aria-label={`Orden: ${label}`}
        aria-haspopup="menu"
        aria-expanded={open}
        data-value={value}
        disabled={disabled}
        tabIndex={disabled ? -1 : 0}
        onClick={() => setOpen((o) => !o)}
      >
        <SortIcon size={14} />
        <span>{label}</span>
      </button>
      {open && (
        <div className="ctxMenu sortMenu" role="menu" aria-label="Orden">
          {SORT_ORDERS.map((o) => (
            <button
              key={o.value}
              type="button"
              role="menuitemradio"
              aria-checked={o.value === value}
              className={`ctxItem${o.value === value ? " sortItemActive" : ""}`}
              data-value={o.value}
              onClick={() => {
                setOpen(false);
                onChoose(o.value);
              }}
            >
              {o.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
