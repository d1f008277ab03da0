import { useSyncExternalStore } from "react";
import { JobProgressPanel, JobSummaryPanel } from "../../shared/job/JobPanel";
import { progressFraction } from "../folderImport/importState";
import { missingCoversText, type MissingCoversOperations, type MissingCoversStore } from "./missingCovers";

/** The missing covers being made and then their summary, in the job bar. */
export function MissingCoversPanel({ store, ops }: { store: MissingCoversStore; ops: MissingCoversOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (s.stage === "running") {
    const p = s.progress;
    return (
      <JobProgressPanel
        label="Portadas en curso"
        className="coversPanel"
        title="Generando portadas"
        count={p ? `${p.done} / ${p.total} assets` : null}
        fraction={progressFraction(p)}
        cancelling={s.cancelling}
        onCancel={() => void ops.cancel()}
        stats={
          <span className="jobCurrent" title={p?.current ?? ""}>
            {p?.current ?? ""}
          </span>
        }
      />
    );
  }
  if (s.stage === "done" && s.summary) {
    const sum = s.summary;
    return (
      <JobSummaryPanel
        label="Resumen de las portadas"
        className="coversPanel"
        title={sum.cancelled ? "Portadas canceladas" : s.stopped ? "Portadas detenidas" : "Portadas terminadas"}
        counts={`${sum.made} hechas · ${sum.failed.length} sin portada`}
        stopped={s.stopped}
        text={missingCoversText(sum, s.stopped)}
        onClose={ops.close}
      />
    );
  }
  return null;
}
