import { useSyncExternalStore } from "react";
import type { ImportOperations, ImportStore } from "./importOperations";
import { formatBytes, formatRate, formatTimeLeft, progressFraction, summaryText } from "./importState";
import { JobProgressPanel, JobSummaryPanel } from "./JobPanel";

/** The running import and then its summary, in the job bar at the bottom of the window. */
export function ImportPanel({ store, ops }: { store: ImportStore; ops: ImportOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (s.stage === "running") {
    const p = s.progress;
    const importing = p?.phase === "importing";
    return (
      <JobProgressPanel
        label="Importación en curso"
        title={importing ? "Importando" : "Buscando duplicados"}
        count={p ? `${p.done} / ${p.total} ${importing ? "assets" : "archivos"}` : null}
        fraction={progressFraction(p)}
        cancelling={s.cancelling}
        onCancel={() => void ops.cancel()}
        stats={
          <>
            <span>
              {formatBytes(p?.bytes_done ?? 0)} de {formatBytes(p?.bytes_total ?? 0)}
            </span>
            <span>{formatRate(p?.rate ?? 0)}</span>
            <span>quedan {formatTimeLeft(p?.eta ?? null)}</span>
            <span className="importCurrent" title={p?.current ?? ""}>
              {p?.current ?? ""}
            </span>
          </>
        }
      />
    );
  }
  if (s.stage === "done" && s.summary) {
    const sum = s.summary;
    return (
      <JobSummaryPanel
        label="Resumen de la importación"
        title={sum.cancelled ? "Importación cancelada" : sum.stopped ? "Importación detenida" : "Importación terminada"}
        counts={`${sum.imported} importados · ${sum.skipped} omitidos · ${sum.failed} fallidos`}
        stopped={sum.stopped}
        text={summaryText(s.folder, sum)}
        onClose={ops.close}
      />
    );
  }
  return null;
}
