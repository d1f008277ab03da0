import type { AssetType } from "../../api/records";
import { TypeFilterIcon } from "../browser/TypeFilterIcon";
import { TYPE_FILTERS } from "../browser/typeFilters";

const CATEGORIES = TYPE_FILTERS.filter(
  (chip): chip is { label: string; value: AssetType } => chip.value !== "all",
);

interface CategoryChipsProps {
  chosen: readonly AssetType[];
  onToggle: (value: AssetType) => void;
}

/** The five category chips, each highlighted while chosen. */
export function CategoryChips({ chosen, onToggle }: CategoryChipsProps) {
  return (
    <div className="categoryChips" role="group" aria-label="Categorías">
      {CATEGORIES.map((chip) => {
        const on = chosen.includes(chip.value);
        return (
          <button
            key={chip.value}
            type="button"
            className={`filterChip${on ? " filterChipActive" : ""}`}
            data-value={chip.value}
            aria-pressed={on}
            onClick={() => onToggle(chip.value)}
          >
            <TypeFilterIcon value={chip.value} />
            <span>{chip.label}</span>
          </button>
        );
      })}
    </div>
  );
}
