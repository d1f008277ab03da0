import type { ReactNode } from "react";

/**
 * A library job in a bar at the bottom of the window while it runs: its
 * title and count, a bar, a line of figures and "Cancelar". The grid above
 * stays usable meanwhile.
 */
export function JobProgressPanel({
  label,
  title,
  count,
  fraction,
  stats,
  cancelling,
  onCancel,
}: {
  label: string;
  title: string;
  /** "done / total …", once the job reported. */
  count: string | null;
  fraction: number;
  stats: ReactNode;
  cancelling: boolean;
  onCancel: () => void;
}) {
  return (
    <section className="importPanel" aria-label={label}>
      <div className="importPanelHead">
        <div className="importPanelTitle">
          {cancelling ? "Cancelando…" : title}
          {count !== null && (
            <span className="importCount" data-progress="count">
              {" "}
              {count}
            </span>
          )}
        </div>
        <button type="button" className="btn importCancel" disabled={cancelling} onClick={onCancel}>
          Cancelar
        </button>
      </div>
      <div className="importBar">
        <div className="importBarFill" style={{ width: `${fraction * 100}%` }} />
      </div>
      <div className="importStats">{stats}</div>
    </section>
  );
}

/** A finished job's summary in the same bar, until the person closes it; "Copiar" takes its text. */
export function JobSummaryPanel({
  label,
  title,
  counts,
  stopped,
  text,
  onClose,
}: {
  label: string;
  title: string;
  counts: string;
  stopped: string | null;
  text: string;
  onClose: () => void;
}) {
  return (
    <section className="importPanel importSummary" aria-label={label}>
      <div className="importPanelHead">
        <div className="importPanelTitle">
          {title}
          <span className="importCount" data-summary="counts">
            {" "}
            {counts}
          </span>
        </div>
        <div className="importPanelButtons">
          <button
            type="button"
            className="btn"
            onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}
          >
            Copiar
          </button>
          <button type="button" className="btn importClose" onClick={onClose}>
            Cerrar
          </button>
        </div>
      </div>
      {stopped && <div className="importStopped">{stopped}</div>}
      <textarea className="importSummaryText" readOnly value={text} rows={Math.min(8, text.split("\n").length)} />
    </section>
  );
}
