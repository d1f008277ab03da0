import type { ReactNode } from "react";
import { TypeFilterIcon } from "./TypeFilterIcon";
import { TYPE_FILTERS, type TypeFilterValue } from "./typeFilters";

interface FilterRowProps {
  value: TypeFilterValue;
  disabled: boolean;
  onChoose: (value: TypeFilterValue) => void;
  /** Controls at the row's end (the order). */
  children?: ReactNode;
}

export function FilterRow({ value, disabled, onChoose, children }: FilterRowProps) {
  return (
    <div
      className={`filterRow${disabled ? " disabled" : ""}`}
      role="group"
      aria-label="File type filter"
      aria-disabled={disabled}
    >
      {TYPE_FILTERS.map((chip) => (
        <button
          key={chip.value}
          type="button"
          className={`filterChip${chip.value === value ? " filterChipActive" : ""}`}
          data-value={chip.value}
          tabIndex={disabled ? -1 : 0}
          onClick={() => onChoose(chip.value)}
        >
          <TypeFilterIcon value={chip.value} />
          <span>{chip.label}</span>
        </button>
      ))}
      {children}
    </div>
  );
}
