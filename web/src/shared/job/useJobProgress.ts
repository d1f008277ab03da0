import { useEffect } from "react";
import { onJobProgress } from "../../api/kvo";
import type { JobProgress } from "../../api/records";

/** Follows the jobs' progress events for as long as the view is there; each flow keeps its own job's. */
export function useJobProgress(ops: { onProgress: (detail: JobProgress) => void }): void {
  useEffect(() => onJobProgress(ops.onProgress), [ops]);
}
