import { BULK_LABELS, type BulkKind } from "../bulk/bulkState";
import { selectedCount, type SelectionState } from "./selectionState";

const ACTIONS: BulkKind[] = ["addTags", "removeTags", "setCategory", "unsetCategory", "delete"];

interface SelectionBarProps {
  selection: SelectionState;
  /** How many assets the listing's query shows now. */
  total: number;
  /** A bulk action is running or asked for: the actions wait. */
  busy: boolean;
  onSelectAll: () => void;
  onClear: () => void;
  onAction: (kind: BulkKind) => void;
}

/**
 * With more than one card selected: how many, the way to every result of
 * the listing, and the actions on them all. Below the grid, so that the
 * cards do not move under the pointer when it appears.
 */
export function SelectionBar({ selection, total, busy, onSelectAll, onClear, onAction }: SelectionBarProps) {
  const count = selectedCount(selection);
  if (count <= 1) return null;
  const everything = selection.all !== null;
  return (
    <section className="selectionBar" aria-label="Selección">
      <div className="selectionInfo">
        <span className="selectionCount" data-count={count}>
          {count.toLocaleString("es")} seleccionados
        </span>
        {everything ? (
          <span className="selectionScope">todos los resultados</span>
        ) : (
          count < total && (
            <button type="button" className="linkBtn selectAllResults" onClick={onSelectAll}>
              Seleccionar los {total.toLocaleString("es")} resultados
            </button>
          )
        )}
        <button type="button" className="linkBtn selectionClear" onClick={onClear}>
          Quitar selección
        </button>
      </div>
      <div className="selectionActions">
        {ACTIONS.map((kind) => (
          <button
            key={kind}
            type="button"
            className={`btn selectionAction${kind === "delete" ? " selectionDelete" : ""}`}
            data-action={kind}
            disabled={busy}
            onClick={() => onAction(kind)}
          >
            {BULK_LABELS[kind]}
          </button>
        ))}
      </div>
    </section>
  );
}
