import { GridIcon, ListIcon } from "../../shared/icons";
import type { ViewMode } from "./browserState";

interface ViewToggleProps {
  mode: ViewMode;
  onChange: (mode: ViewMode) => void;
}

export function ViewToggle({ mode, onChange }: ViewToggleProps) {
  return (
    <div className="viewToggle" role="group" aria-label="View mode">
      <button
        type="button"
        className={`segBtn${mode === "grid" ? " segActive" : ""}`}
        title="Grid view"
        aria-label="Grid view"
        aria-pressed={mode === "grid"}
        onClick={() => onChange("grid")}
      >
        <GridIcon />
      </button>
      <button
        type="button"
        className={`segBtn${mode === "list" ? " segActive" : ""}`}
        title="List view"
        aria-label="List view"
        aria-pressed={mode === "list"}
        onClick={() => onChange("list")}
      >
        <ListIcon />
      </button>
    </div>
  );
}
