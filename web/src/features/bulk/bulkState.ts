// A change or a delete of many assets at once: the dialog that asks for it,
// the job that runs it, and its summary. One at a time; the summary stays
// until the person closes it or asks for the next one.

import type { AssetType, BulkSummary, JobProgress } from "../../api/records";
import { TYPE_FILTERS } from "../browser/typeFilters";
import { queryArgs, type ListingQuery } from "../browser/listQuery";

export type BulkKind = "addTags" | "removeTags" | "setCategory" | "unsetCategory" | "delete";

/** The assets an action is for: ids picked one by one, or every result of a listing query. */
export type BulkTarget = { ids: readonly string[] } | { query: ListingQuery };

export type BulkStage = "idle" | "dialog" | "running" | "done";

export interface BulkState {
  stage: BulkStage;
  kind: BulkKind;
  target: BulkTarget | null;
  /** How many assets the action is for; null while a query's count is asked. */
  count: number | null;
  /** The library the action belongs to, fixed when its dialog opens. */
  rootDir: string;
  /** What the dialog asked for: the tags text, or the category. */
  value: string;
  job: string | null;
  progress: JobProgress | null;
  cancelling: boolean;
  summary: BulkSummary | null;
}

export const initialBulk: BulkState = {
  stage: "idle",
  kind: "addTags",
  target: null,
  count: null,
  rootDir: "",
  value: "",
  job: null,
  progress: null,
  cancelling: false,
  summary: null,
};

export type BulkAction =
  | { type: "opened"; kind: BulkKind; target: BulkTarget; count: number | null; rootDir: string }
  | { type: "counted"; target: BulkTarget; count: number }
  | { type: "dismissed" }
  | { type: "started"; job: string; value: string }
  | { type: "progress"; detail: JobProgress }
  | { type: "cancelRequested" }
  | { type: "finished"; job: string; summary: BulkSummary }
  | { type: "closed" };

export function bulkReducer(state: BulkState, action: BulkAction): BulkState {
  switch (action.type) {
    case "opened":
      // A running job keeps the window's one bulk action; a summary gives way.
      if (state.stage === "running" || state.stage === "dialog") return state;
      return { ...initialBulk, stage: "dialog", kind: action.kind, target: action.target, count: action.count, rootDir: action.rootDir };
    case "counted":
      return state.stage === "dialog" && state.target === action.target ? { ...state, count: action.count } : state;
    case "dismissed":
      return state.stage === "dialog" ? initialBulk : state;
    case "started":
      if (state.stage !== "dialog") return state;
      return { ...state, stage: "running", job: action.job, value: action.value, progress: null, cancelling: false };
    case "progress":
      return state.stage === "running" && action.detail.job === state.job ? { ...state, progress: action.detail } : state;
    case "cancelRequested":
      return state.stage === "running" ? { ...state, cancelling: true } : state;
    case "finished":
      if (state.stage !== "running" || action.job !== state.job) return state;
      return { ...state, stage: "done", summary: action.summary, cancelling: false };
    case "closed":
      return state.stage === "done" ? initialBulk : state;
  }
}

/** The tags of a comma-separated text, trimmed, blanks left out. */
export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

export const CATEGORY_LABELS: Readonly<Record<AssetType, string>> = Object.fromEntries(
  TYPE_FILTERS.filter((f) => f.value !== "all").map((f) => [f.value, f.label]),
) as Record<AssetType, string>;

/** The job's arguments: its library, its target and its change. */
export function bulkArgs(kind: BulkKind, value: string, target: BulkTarget, rootDir: string, jobId: string) {
  const on = "ids" in target ? { ids: [...target.ids] } : queryArgs(target.query);
  const base = { rootDir, jobId, ...on };
  switch (kind) {
    case "addTags":
      return { ...base, addTags: parseTags(value) };
    case "removeTags":
      return { ...base, removeTags: parseTags(value) };
    case "setCategory":
      return { ...base, setCategory: value as AssetType };
    case "unsetCategory":
      return { ...base, unsetCategory: value as AssetType };
    case "delete":
      return base;
  }
}

/** The action's name, as on its button in the selection bar. */
export const BULK_LABELS: Readonly<Record<BulkKind, string>> = {
  addTags: "Añadir tags",
  removeTags: "Quitar tags",
  setCategory: "Poner categoría",
  unsetCategory: "Quitar categoría",
  delete: "Eliminar",
};

/** What the progress panel says while the job runs. */
export const BULK_RUNNING: Readonly<Record<BulkKind, string>> = {
  addTags: "Añadiendo tags",
  removeTags: "Quitando tags",
  setCategory: "Poniendo categoría",
  unsetCategory: "Quitando categoría",
  delete: "Eliminando",
};

export function summaryTitle(kind: BulkKind, s: BulkSummary): string {
  if (kind === "delete") return s.cancelled ? "Eliminación cancelada" : "Eliminación terminada";
  return s.cancelled ? "Cambio cancelado" : "Cambio terminado";
}

export function summaryCounts(kind: BulkKind, s: BulkSummary): string {
  const done = kind === "delete" ? "eliminados" : "cambiados";
  return `${s.changed} ${done} · ${s.unchanged} sin cambios · ${s.failed.length} fallidos`;
}

/** The summary as plain text, one failure a line, for the clipboard. */
export function bulkSummaryText(kind: BulkKind, value: string, s: BulkSummary): string {
  const what =
    kind === "setCategory" || kind === "unsetCategory"
      ? `${BULK_LABELS[kind]}: ${CATEGORY_LABELS[value as AssetType] ?? value}`
      : kind === "delete"
        ? BULK_LABELS[kind]
        : `${BULK_LABELS[kind]}: ${parseTags(value).join(", ")}`;
  const lines = [what, summaryCounts(kind, s)];
  if (s.cancelled) lines.push("Cancelado antes de terminar.");
  for (const f of s.failed) lines.push(`${f.id}: ${f.reason}`);
  return lines.join("\n");
}
