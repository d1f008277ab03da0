// Records exchanged with the backend commands, with the JSON keys the backend
// uses (snake_case members; numbers are 64-bit integers on the backend side).

export type AssetType = "3d" | "image" | "video" | "audio" | "document";

export interface AssetRow {
  id: string;
  name: string;
  tags: string;
  asset_rel_path: string;
  cover_rel_path: string;
  created_at: string;
  file_count: number;
  categories: string[];
}

export interface AssetsPage {
  items: AssetRow[];
  total: number;
  page: number;
  page_size: number;
  total_pages: number;
}

/** The listing's orders; "newest" is the default. */
export type SortOrder = "newest" | "oldest" | "name_asc" | "name_desc";

/** One tag of the library, in the spelling it was first written, and how many assets carry it. */
export interface TagCount {
  tag: string;
  count: number;
}

/** The tags asked for, and how many tags match in all (the list may be cut at its limit). */
export interface TagList {
  tags: TagCount[];
  total: number;
}

export interface AssetFile {
  id: string;
  asset_id: string;
  rel_path: string;
  position: number;
}

export type AssetImage = AssetFile;

export interface CopyAssetFileInput {
  root_dir: string;
  source_path: string;
  asset_id: string;
}

export interface CopyAssetFileOutput {
  asset_rel_path: string;
}

export interface DeleteLocalFileInput {
  root_dir: string;
  rel_path: string;
}

export interface DeleteLocalFilesInput {
  root_dir: string;
  asset_id: string;
  asset_rel_paths: string[];
  cover_rel_paths: string[];
}

export interface CreateAssetInput {
  id: string;
  name: string;
  tags: string;
  asset_rel_paths: string[];
  cover_rel_paths: string[];
  categories: string[];
}

export interface UpdateAssetInput {
  id: string;
  name: string;
  tags: string;
  categories: string[];
}

export interface DeletedRelPath {
  rel_path: string;
}

export interface DeletedAssetPaths {
  asset_rel_paths: string[];
  cover_rel_paths: string[];
}

export type ImportCut = "per_folder" | "per_file";

export interface ImportPreviewAsset {
  name: string;
  tags: string;
  files: number;
  main: string;
  category: AssetType | null;
  cover: string | null;
  /**
   * "name" (a picture named as a cover), "largest", or "main_file" (made from
   * the main file, a model, video or document; the largest picture when that
   * gives none); null without a cover.
   */
  cover_source: "name" | "largest" | "main_file" | null;
}

export interface ImportProblem {
  path: string;
  reason: string;
}

/** A folder walked and cut into assets, before anything is copied. */
export interface FolderImportPreview {
  folder: string;
  cut: ImportCut;
  totals: { assets: number; files: number; bytes: number };
  /** The first rows only; `totals` counts them all. */
  assets: ImportPreviewAsset[];
  problems: ImportProblem[];
  skipped_library: boolean;
}

export interface ImportDuplicate {
  path: string;
  of: "library" | "import";
  where: string;
}

export interface FolderImportDryRun extends FolderImportPreview {
  duplicates: ImportDuplicate[];
}

export interface FolderImportSummary {
  imported: number;
  skipped: number;
  failed: number;
  duplicate_files: number;
  cancelled: boolean;
  stopped: string | null;
  issues: { asset: string; file: string; reason: string }[];
}

/** The answer of a bulk job: what it changed, what needed no change, what failed and why. */
export interface BulkSummary {
  changed: number;
  unchanged: number;
  failed: { id: string; reason: string }[];
  cancelled: boolean;
}

/** The assets of a bulk job: a list of ids, or every asset a listing query shows (resolved when it starts). */
export type BulkTargetArgs = { ids: string[] } | { search: string; fileType?: string };

/** The `detail` of a "kvo:job-progress" window event. */
export interface JobProgress {
  job: string;
  phase: "hashing" | "importing" | "editing" | "deleting" | "covers";
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  /** Bytes per second. */
  rate: number;
  /** Seconds left, when known. */
  eta: number | null;
  current: string;
}

export interface FolderImportArgs {
  jobId: string;
  rootDir: string;
  folder: string;
  cut: ImportCut;
  skipDuplicates?: boolean;
}

/** The seventeen backend commands and the jobs: argument object and result of each. */
export interface Commands {
  catalog_health: { args: Record<string, never>; result: boolean };
  ensure_library_dirs: { args: { rootDir: string }; result: null };
  select_library_database: { args: { rootDir: string }; result: string };
  copy_asset_file: { args: { input: CopyAssetFileInput }; result: CopyAssetFileOutput };
  import_cover_to_library: { args: { rootDir: string; coverSourcePath: string }; result: string };
  delete_local_file: { args: { input: DeleteLocalFileInput }; result: null };
  delete_local_files: { args: { input: DeleteLocalFilesInput }; result: null };
  list_catalog_assets: {
    args: {
      page: number;
      pageSize: number;
      search?: string;
      fileType?: string;
      /** Exact tag filter, compared as the search compares. */
      tag?: string;
      sort?: SortOrder;
    };
    result: AssetsPage;
  };
  /** `prefix` completes a tag being typed; `contains` filters the tag list. */
  list_catalog_tags: {
    args: { order?: "count" | "name"; prefix?: string; contains?: string; limit?: number };
    result: TagList;
  };
  create_catalog_asset: { args: { input: CreateAssetInput }; result: AssetRow };
  update_catalog_asset: { args: { input: UpdateAssetInput }; result: null };
  delete_catalog_asset: { args: { id: string }; result: DeletedAssetPaths };
  list_catalog_images: { args: { assetId: string }; result: AssetImage[] };
  add_catalog_image: { args: { assetId: string; relPath: string }; result: AssetImage };
  delete_catalog_image: { args: { assetId: string; imageId: string }; result: DeletedRelPath };
  list_catalog_files: { args: { assetId: string }; result: AssetFile[] };
  add_catalog_file: { args: { assetId: string; relPath: string }; result: AssetFile };
  delete_catalog_file: { args: { assetId: string; fileId: string }; result: DeletedRelPath };
  // Jobs: they run off the command worker and report "kvo:job-progress" events.
  preview_folder_import: { args: { rootDir: string; folder: string; cut: ImportCut }; result: FolderImportPreview };
  /** With `dryRun` the preview and its duplicates; otherwise the summary. */
  import_folder: {
    args: FolderImportArgs & { dryRun?: boolean };
    result: FolderImportDryRun | FolderImportSummary | CancelledDuringHashing;
  };
  bulk_edit_assets: {
    args: BulkTargetArgs & {
      jobId: string;
      rootDir: string;
      addTags?: string[];
      removeTags?: string[];
      setCategory?: AssetType;
      unsetCategory?: AssetType;
    };
    result: BulkSummary;
  };
  bulk_delete_assets: { args: BulkTargetArgs & { jobId: string; rootDir: string }; result: BulkSummary };
  cancel_job: { args: { jobId: string }; result: boolean };
  /** The regular files under a folder, in name order; null when it is no folder. */
  list_folder_files: { args: { rootDir: string; folder: string }; result: string[] | null };
  /** A cover made from the first of the files that yields a picture, written into covers/. */
  make_cover: { args: { rootDir: string; paths: string[]; jobId: string }; result: MadeCover };
  /** A cover made from an asset's files and added as its image. */
  generate_asset_cover: {
    args: { rootDir: string; assetId: string; jobId: string };
    result: { cover: string | null; reasons: CoverReason[] };
  };
  /** A cover for every asset of the library without an image. */
  generate_missing_covers: { args: { rootDir: string; jobId: string }; result: MissingCoversSummary };
}

/** Why a file gave no cover. */
export interface CoverReason {
  path: string;
  reason: string;
}

export interface MadeCover {
  /** The cover's path under the library root, or null when no file yielded one. */
  cover: string | null;
  source: string | null;
  reasons: CoverReason[];
}

export interface MissingCoversSummary {
  made: number;
  failed: { id: string; name: string; reason: string }[];
  cancelled: boolean;
}

/** A dry run cancelled while hashing answers with its preview, marked cancelled. */
export interface CancelledDuringHashing extends FolderImportDryRun {
  cancelled: true;
}

export type CommandName = keyof Commands;
