import { invoke } from "../../api/kvo";
import type { Store } from "../store";

interface Cancellable {
  stage: string;
  job: string | null;
}

/**
 * Asks the running job of a flow to stop: the flow shows "Cancelando…" at
 * once, and the job's answer (its summary, marked cancelled) ends it.
 */
export async function cancelRunningJob<S extends Cancellable, A>(store: Store<S, A>, requested: A): Promise<void> {
  const { stage, job } = store.get();
  if (stage !== "running" || job === null) return;
  store.dispatch(requested);
  await sendCancel(job);
}

/** Asks a job to stop; the job's own answer then tells how far it got. */
export async function sendCancel(jobId: string): Promise<void> {
  try {
    await invoke("cancel_job", { jobId });
  } catch (err) {
    console.error("cancel_job failed:", err);
  }
}
