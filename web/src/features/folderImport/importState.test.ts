import { describe, expect, it } from "vitest";
import type { FolderImportPreview, JobProgress } from "../../api/records";
import {
  formatBytes,
  formatRate,
  formatTimeLeft,
  importReducer,
  initialImport,
  progressFraction,
  summaryText,
  type ImportState,
} from "./importState";

const preview = (cut: "per_folder" | "per_file", assets: number): FolderImportPreview => ({
  folder: "/k",
  cut,
  totals: { assets, files: 3, bytes: 10 },
  assets: [],
  problems: [],
  skipped_library: false,
});

const progress = (job: string, done: number): JobProgress => ({
  job,
  phase: "importing",
  done,
  total: 4,
  bytes_done: done * 10,
  bytes_total: 40,
  rate: 1,
  eta: 1,
  current: "x",
});

function previewing(): ImportState {
  return importReducer(initialImport, {
    type: "previewed",
    rootDir: "/lib",
    folder: "/k",
    previews: { per_folder: preview("per_folder", 2), per_file: preview("per_file", 3) },
    dryRunJob: "dry",
  });
}

describe("importReducer", () => {
  it("keeps one flow: a second preview while one is open is ignored", () => {
    const s = previewing();
    const other = { per_folder: preview("per_folder", 9), per_file: preview("per_file", 9) };
    expect(importReducer(s, { type: "previewed", rootDir: "/o", folder: "/x", previews: other, dryRunJob: "d2" })).toBe(s);
  });

  it("takes only the events of the job it follows", () => {
    let s = previewing();
    s = importReducer(s, { type: "progress", detail: progress("dry", 1) });
    expect(s.dryRunProgress?.done).toBe(1);
    s = importReducer(s, { type: "started", job: "imp" });
    // The dry run was given up: its late events and answer change nothing.
    expect(importReducer(s, { type: "progress", detail: progress("dry", 2) })).toBe(s);
    expect(importReducer(s, { type: "duplicatesFound", job: "dry", duplicates: [] })).toBe(s);
    s = importReducer(s, { type: "progress", detail: progress("imp", 3) });
    expect(s.progress?.done).toBe(3);
  });

  it("cannot close a running import; its summary closes it", () => {
    let s = importReducer(previewing(), { type: "started", job: "imp" });
    expect(importReducer(s, { type: "closed" })).toBe(s);
    const summary = { imported: 1, skipped: 0, failed: 0, duplicate_files: 0, cancelled: true, stopped: null, issues: [] };
    expect(importReducer(s, { type: "finished", job: "other", summary })).toBe(s);
    s = importReducer(s, { type: "finished", job: "imp", summary });
    expect(s.stage).toBe("done");
    expect(importReducer(s, { type: "closed" })).toEqual(initialImport);
  });
});

describe("formatting", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "0.98 KB"],
    [1536, "1.50 KB"],
    [99.97 * 1024, "100 KB"],
    [1023 * 1024, "1.00 MB"],
    [999.7 * 1024, "0.98 MB"],
    [5 * 1024 ** 3, "5.00 GB"],
    [123.4 * 1024 ** 2, "123 MB"],
  ])("formatBytes(%d) = %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [null, "—"],
    [0.2, "1 s"],
    [59.5, "1 min 00 s"],
    [60, "1 min 00 s"],
    [185, "3 min 05 s"],
    [7620, "2 h 07 min"],
    [-1, "—"],
  ])("formatTimeLeft(%s) = %s", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });

  it("shows no rate before one was measured", () => {
    expect(formatRate(0)).toBe("—");
    expect(formatRate(12 * 1024 * 1024)).toBe("12.0 MB/s");
  });

  it("measures progress by bytes, by items when there are none, and never past the end", () => {
    expect(progressFraction(null)).toBe(0);
    expect(progressFraction({ ...progress("j", 1), bytes_done: 30, bytes_total: 40 })).toBe(0.75);
    expect(progressFraction({ ...progress("j", 1), bytes_done: 0, bytes_total: 0 })).toBe(0.25);
    expect(progressFraction({ ...progress("j", 0), total: 0, bytes_total: 0 })).toBe(0);
    expect(progressFraction({ ...progress("j", 1), bytes_done: 50, bytes_total: 40 })).toBe(1);
  });

  it("writes the summary with every issue", () => {
    const text = summaryText("/k", {
      imported: 2,
      skipped: 1,
      failed: 1,
      duplicate_files: 3,
      cancelled: false,
      stopped: "Disco lleno: la importación se detuvo.",
      issues: [
        { asset: "Lamp", file: "", reason: "duplicate of assets/x/lamp.fbx" },
        { asset: "Chair", file: "chair.obj", reason: "Permission denied" },
      ],
    });
    expect(text.split("\n")).toEqual([
      "Importar carpeta: /k",
      "Importados: 2",
      "Omitidos: 1",
      "Fallidos: 1",
      "Archivos duplicados: 3",
      "Detenida: Disco lleno: la importación se detuvo.",
      "Lamp: duplicate of assets/x/lamp.fbx",
      "Chair — chair.obj: Permission denied",
    ]);
  });
});
