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

/** The seventeen backend commands: argument object and result of each. */
export interface Commands {
  catalog_health: { args: Record<string, never>; result: boolean };
  ensure_library_dirs: { args: { rootDir: string }; result: null };
  select_library_database: { args: { rootDir: string }; result: string };
  copy_asset_file: { args: { input: CopyAssetFileInput }; result: CopyAssetFileOutput };
  import_cover_to_library: { args: { rootDir: string; coverSourcePath: string }; result: string };
  delete_local_file: { args: { input: DeleteLocalFileInput }; result: null };
  delete_local_files: { args: { input: DeleteLocalFilesInput }; result: null };
  list_catalog_assets: {
    args: { page: number; pageSize: number; search?: string; fileType?: string };
    result: AssetsPage;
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
}

export type CommandName = keyof Commands;
