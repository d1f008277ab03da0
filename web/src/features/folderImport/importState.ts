// A folder import from the window: its preview (both cuts, then the
// duplicates the dry run finds), the job's progress, and its summary.
// One import at a time; the summary stays until the person closes it.

import type {
  FolderImportPreview,
  FolderImportSummary,
  ImportCut,
  ImportDuplicate,
  JobProgress,
} from "../../api/records";

export type ImportStage = "idle" | "preview" | "running" | "done";

export interface ImportState {
  stage: ImportStage;
  /** The library the import goes into, fixed when the flow starts. */
  rootDir: string;
  folder: string;
  cut: ImportCut;
  previews: Partial<Record<ImportCut, FolderImportPreview>>;
  /** The dry run that looks for duplicates; null once it answered. */
  dryRunJob: string | null;
  dryRunProgress: JobProgress | null;
  /** Null until the dry run answered. */
  duplicates: ImportDuplicate[] | null;
  skipDuplicates: boolean;
  job: string | null;
  progress: JobProgress | null;
  cancelling: boolean;
  summary: FolderImportSummary | null;
}

export const initialImport: ImportState = {
  stage: "idle",
  rootDir: "",
  folder: "",
  cut: "per_folder",
  previews: {},
  dryRunJob: null,
  dryRunProgress: null,
  duplicates: null,
  skipDuplicates: true,
  job: null,
  progress: null,
  cancelling: false,
  summary: null,
};

export type ImportAction =
  | {
      type: "previewed";
      rootDir: string;
      folder: string;
      previews: Record<ImportCut, FolderImportPreview>;
      dryRunJob: string;
    }
  | { type: "cutChosen"; cut: ImportCut }
  | { type: "skipDuplicatesChosen"; skip: boolean }
  | { type: "progress"; detail: JobProgress }
  | { type: "duplicatesFound"; job: string; duplicates: ImportDuplicate[] }
  | { type: "dryRunEnded"; job: string }
  | { type: "started"; job: string }
  | { type: "cancelRequested" }
  | { type: "finished"; job: string; summary: FolderImportSummary }
  | { type: "closed" };

export function importReducer(state: ImportState, action: ImportAction): ImportState {
  switch (action.type) {
    case "previewed":
      // A flow already under way keeps the window's one import.
      if (state.stage !== "idle") return state;
      return {
        ...initialImport,
        stage: "preview",
        rootDir: action.rootDir,
        folder: action.folder,
        previews: action.previews,
        dryRunJob: action.dryRunJob,
      };
    case "cutChosen":
      return state.stage === "preview" ? { ...state, cut: action.cut } : state;
    case "skipDuplicatesChosen":
      return state.stage === "preview" ? { ...state, skipDuplicates: action.skip } : state;
    case "progress":
      // Events of a job this flow no longer follows (a dry run given up,
      // an import of a closed summary) are dropped.
      if (state.stage === "preview" && action.detail.job === state.dryRunJob)
        return { ...state, dryRunProgress: action.detail };
      if (state.stage === "running" && action.detail.job === state.job) return { ...state, progress: action.detail };
      return state;
    case "duplicatesFound":
      if (state.stage !== "preview" || action.job !== state.dryRunJob) return state;
      return { ...state, duplicates: action.duplicates, dryRunJob: null };
    case "dryRunEnded":
      return action.job === state.dryRunJob ? { ...state, dryRunJob: null } : state;
    case "started":
      if (state.stage !== "preview") return state;
      return { ...state, stage: "running", job: action.job, dryRunJob: null, progress: null, cancelling: false };
    case "cancelRequested":
      return state.stage === "running" ? { ...state, cancelling: true } : state;
    case "finished":
      if (state.stage !== "running" || action.job !== state.job) return state;
      return { ...state, stage: "done", summary: action.summary, cancelling: false };
    case "closed":
      // A running import is not closed: it is cancelled, and its summary closes it.
      return state.stage === "running" ? state : initialImport;
  }
}

/** The preview of the cut in effect, once fetched. */
export function shownPreview(state: ImportState): FolderImportPreview | null {
  return state.previews[state.cut] ?? null;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** A size in bytes as people read it: "0 B", "980 B", "1.5 KB", "12 MB", "3.21 GB". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  let value = bytes;
  let unit = 0;
  // A value that would round to "1000" goes to the next unit.
  while (value >= 999.5 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  // Three significant digits.
  const digits = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

/** A transfer rate: "12.0 MB/s"; nothing measured yet reads "—". */
export function formatRate(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return "—";
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** Time left: "45 s", "3 min 05 s", "2 h 07 min"; unknown reads "—". */
export function formatTimeLeft(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return "—";
  const s = Math.ceil(seconds);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, "0")} s`;
  const minutes = Math.round(s / 60);
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")} min`;
}

/** How far the job is, 0 to 1: by bytes when there are any, else by items. */
export function progressFraction(p: JobProgress | null): number {
  if (!p) return 0;
  const [done, total] = p.bytes_total > 0 ? [p.bytes_done, p.bytes_total] : [p.done, p.total];
  if (total <= 0) return 0;
  return Math.min(1, Math.max(0, done / total));
}

/** The summary as plain text, one issue per line, for the clipboard. */
export function summaryText(folder: string, s: FolderImportSummary): string {
  const lines = [
    `Importar carpeta: ${folder}`,
    `Importados: ${s.imported}`,
    `Omitidos: ${s.skipped}`,
    `Fallidos: ${s.failed}`,
    `Archivos duplicados: ${s.duplicate_files}`,
  ];
  if (s.cancelled) lines.push("Cancelada antes de terminar.");
  if (s.stopped) lines.push(`Detenida: ${s.stopped}`);
  for (const i of s.issues) lines.push(`${i.asset}${i.file ? ` — ${i.file}` : ""}: ${i.reason}`);
  return lines.join("\n");
}
