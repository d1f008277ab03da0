import { useSyncExternalStore } from "react";
import { JobProgressPanel, JobSummaryPanel } from "../../shared/job/JobPanel";
import type { BulkOperations, BulkStore } from "./bulkOperations";
import { BULK_RUNNING, bulkSummaryText, summaryCounts, summaryTitle } from "./bulkState";

/** The running bulk action and then its summary, below the grid. */
export function BulkPanel({ store, ops }: { store: BulkStore; ops: BulkOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (s.stage === "running") {
    const p = s.progress;
    return (
      <JobProgressPanel
        label="Cambio en curso"
        className="bulkPanel"
        title={BULK_RUNNING[s.kind]}
        count={p ? `${p.done} / ${p.total} assets` : null}
        fraction={p && p.total > 0 ? p.done / p.total : 0}
        cancelling={s.cancelling}
        onCancel={() => void ops.cancel()}
      />
    );
  }
  if (s.stage === "done" && s.summary) {
    return (
      <JobSummaryPanel
        label="Resumen del cambio"
        className="bulkPanel"
        title={summaryTitle(s.kind, s.summary)}
        counts={summaryCounts(s.kind, s.summary)}
        text={bulkSummaryText(s.kind, s.value, s.summary)}
        onClose={ops.close}
      />
    );
  }
  return null;
}
