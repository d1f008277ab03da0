import type { ReactNode } from "react";

interface RunningProps {
  /** Names the panel for assistive technology, and tells the panels apart. */
  label: string;
  className: string;
  title: string;
  /** "12 / 40 assets"; absent before the first progress event. */
  count: string | null;
  /** How far the job is, 0 to 1. */
  fraction: number;
  cancelling: boolean;
  onCancel: () => void;
  /** A line of figures under the bar (bytes, rate, time left…), when the job has them. */
  stats?: ReactNode;
}

/**
 * A job's progress in a bar at the bottom of the window, with its cancel
 * button: below the grid, never over it, so the window stays usable.
 */
export function JobProgressPanel({ label, className, title, count, fraction, cancelling, onCancel, stats }: RunningProps) {
  return (
    <section className={`jobPanel ${className}`} aria-label={label}>
      <div className="jobPanelHead">
        <div className="jobPanelTitle">
          {cancelling ? "Cancelando…" : title}
          {count !== null && (
            <span className="jobCount" data-progress="count">
              {" "}
              {count}
            </span>
          )}
        </div>
        <button type="button" className="btn jobCancel" disabled={cancelling} onClick={onCancel}>
          Cancelar
        </button>
      </div>
      <div className="jobBar">
        <div className="jobBarFill" style={{ width: `${Math.min(1, Math.max(0, fraction)) * 100}%` }} />
      </div>
      {stats && <div className="jobStats">{stats}</div>}
    </section>
  );
}

interface SummaryProps {
  label: string;
  className: string;
  title: string;
  counts: string;
  /** What "Copiar" puts on the clipboard and the panel shows, one line each. */
  text: string;
  /** Why the job stopped early, when it did. */
  stopped?: string | null;
  onClose: () => void;
}

/** A job's summary, in the same place, until the person closes it. */
export function JobSummaryPanel({ label, className, title, counts, text, stopped, onClose }: SummaryProps) {
  return (
    <section className={`jobPanel jobSummary ${className}`} aria-label={label}>
      <div className="jobPanelHead">
        <div className="jobPanelTitle">
          {title}
          <span className="jobCount" data-summary="counts">
            {" "}
            {counts}
          </span>
        </div>
        <div className="jobPanelButtons">
          <button
            type="button"
            className="btn"
            onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}
          >
            Copiar
          </button>
          <button type="button" className="btn jobClose" onClick={onClose}>
            Cerrar
          </button>
        </div>
      </div>
      {stopped && <div className="jobStopped">{stopped}</div>}
      <textarea className="jobSummaryText" readOnly value={text} rows={Math.min(8, text.split("\n").length)} />
    </section>
  );
}
