import type { AssetRow } from "../../api/records";

/** One card of the browser: an asset row with absolute paths. */
export interface AssetView {
  id: string;
  name: string;
  tags: string;
  source_path: string;
  cover_path: string;
  file_count: number;
  categories: string[];
}

/**
 * The absolute path of a file under the library root: the root loses its
 * trailing separators so that exactly one "/" joins it to the relative path
 * (the shell refuses a path with an empty component); the root's inner
 * separators are kept as they are. Every library file the page shows is
 * reached through this join.
 */
export function joinRoot(root: string, relPath: string): string {
  return `${root.replace(/[/\\]+$/, "")}/${relPath.replace(/\\/g, "/")}`;
}

/** Makes a card record from a catalogue row, its paths joined to the root. */
export function toAssetView(root: string, row: AssetRow): AssetView {
  return {
    id: row.id,
    name: row.name,
    tags: row.tags,
    source_path: joinRoot(root, row.asset_rel_path),
    cover_path: joinRoot(root, row.cover_rel_path),
    file_count: row.file_count,
    categories: Array.isArray(row.categories) ? row.categories : [],
  };
}

/** The extension of the last path segment (text after its last "."), or "" when it has none. */
export function fileExtension(path: string): string {
  const segments = path.split("/");
  const last = segments[segments.length - 1] ?? "";
  const dot = last.lastIndexOf(".");
  return dot < 0 ? "" : last.slice(dot + 1);
}

/** The type badge of a card: "3 FILES", the main file's extension ("FBX"), or "FILE". */
export function typeBadgeText(view: Pick<AssetView, "file_count" | "source_path">): string {
  if (view.file_count > 1) return `${view.file_count} FILES`;
  const ext = fileExtension(view.source_path);
  return ext === "" ? "FILE" : ext.toUpperCase();
}

/** Audio and video assets get the play badge. */
export function isPlayable(view: Pick<AssetView, "categories">): boolean {
  return view.categories.includes("audio") || view.categories.includes("video");
}
