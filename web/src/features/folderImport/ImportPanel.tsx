import { useSyncExternalStore } from "react";
import type { ImportOperations, ImportStore } from "./importOperations";
import { formatBytes, formatRate, formatTimeLeft, progressFraction, summaryText } from "./importState";

/**
 * The running import and then its summary, in a bar at the bottom of the
 * window: the grid above stays usable meanwhile.
 */
export function ImportPanel({ store, ops }: { store: ImportStore; ops: ImportOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (s.stage === "running") {
    const p = s.progress;
    const importing = p?.phase === "importing";
    return (
      <section className="importPanel" aria-label="Importación en curso">
        <div className="importPanelHead">
          <div className="importPanelTitle">
            {s.cancelling ? "Cancelando…" : importing ? "Importando" : "Buscando duplicados"}
            {p && (
              <span className="importCount" data-progress="count">
                {" "}
                {p.done} / {p.total} {importing ? "assets" : "archivos"}
              </span>
            )}
          </div>
          <button type="button" className="btn importCancel" disabled={s.cancelling} onClick={() => void ops.cancel()}>
            Cancelar
          </button>
        </div>
        <div className="importBar">
          <div className="importBarFill" style={{ width: `${progressFraction(p) * 100}%` }} />
        </div>
        <div className="importStats">
          <span>
            {formatBytes(p?.bytes_done ?? 0)} de {formatBytes(p?.bytes_total ?? 0)}
          </span>
          <span>{formatRate(p?.rate ?? 0)}</span>
          <span>quedan {formatTimeLeft(p?.eta ?? null)}</span>
          <span className="importCurrent" title={p?.current ?? ""}>
            {p?.current ?? ""}
          </span>
        </div>
      </section>
    );
  }
  if (s.stage === "done" && s.summary) {
    const sum = s.summary;
    const text = summaryText(s.folder, sum);
    return (
      <section className="importPanel importSummary" aria-label="Resumen de la importación">
        <div className="importPanelHead">
          <div className="importPanelTitle">
            {sum.cancelled ? "Importación cancelada" : sum.stopped ? "Importación detenida" : "Importación terminada"}
            <span className="importCount" data-summary="counts">
              {" "}
              {sum.imported} importados · {sum.skipped} omitidos · {sum.failed} fallidos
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
            <button type="button" className="btn importClose" onClick={ops.close}>
              Cerrar
            </button>
          </div>
        </div>
        {sum.stopped && <div className="importStopped">{sum.stopped}</div>}
        <textarea className="importSummaryText" readOnly value={text} rows={Math.min(8, text.split("\n").length)} />
      </section>
    );
  }
  return null;
}
