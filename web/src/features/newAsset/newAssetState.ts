// The new-asset form, held in the root view, and its transitions as plain
// actions. The form lives on when the dialog closes.

import type { AssetType } from "../../api/records";
import { extensionOf } from "../../shared/mediaKind";
import { isMetadataAction, metadataReducer, type Metadata, type MetadataAction } from "../assetForm/metadata";

export interface PendingCover {
  /** The imported cover's path under the library root, with "/" separators. */
  relPath: string;
  previewUrl: string;
}

export interface NewAssetState extends Metadata {
  open: boolean;
  files: string[];
  covers: PendingCover[];
  /** The cover dialog is open: "+ Agregar" waits for its answer. */
  pickingCovers: boolean;
  importingCovers: boolean;
  /** A save is running: a further click on "Save to Catalog" starts nothing. */
  saving: boolean;
}

export const initialNewAsset: NewAssetState = {
  open: false,
  files: [],
  name: "",
  tags: "",
  categories: [],
  covers: [],
  pickingCovers: false,
  importingCovers: false,
  saving: false,
};

export type NewAssetAction =
  | { type: "opened" }
  | { type: "closed" }
  | { type: "filesAdded"; paths: string[] }
  | { type: "fileRemoved"; path: string }
  | MetadataAction
  | { type: "coverPickStarted" }
  | { type: "coverPickEnded" }
  | { type: "coverImportStarted" }
  | { type: "coverImported"; cover: PendingCover }
  | { type: "coverImportEnded" }
  | { type: "coverRemoved"; relPath: string }
  | { type: "saveStarted" }
  | { type: "saved" }
  | { type: "saveEnded" }
  | { type: "libraryChanged" };

const CLEARED = { files: [], name: "", tags: "", categories: [], covers: [] };

export function newAssetReducer(state: NewAssetState, action: NewAssetAction): NewAssetState {
  if (isMetadataAction(action)) return metadataReducer(state, action);
  switch (action.type) {
    case "opened":
      return state.open ? state : { ...state, open: true };
    case "closed":
      return state.open ? { ...state, open: false } : state;
    case "filesAdded":
      return action.paths.length === 0 ? state : { ...state, files: [...state.files, ...action.paths] };
    case "fileRemoved":
      // Every entry equal to that path goes.
      return { ...state, files: state.files.filter((p) => p !== action.path) };
    case "coverPickStarted":
      return { ...state, pickingCovers: true };
    case "coverPickEnded":
      return { ...state, pickingCovers: false };
    case "coverImportStarted":
      // The dialog answered: its imports take over the block.
      return { ...state, pickingCovers: false, importingCovers: true };
    case "coverImported":
      return { ...state, covers: [...state.covers, action.cover] };
    case "coverImportEnded":
      return { ...state, importingCovers: false };
    case "coverRemoved":
      return { ...state, covers: state.covers.filter((c) => c.relPath !== action.relPath) };
    case "saveStarted":
      return { ...state, saving: true };
    case "saved":
      // The save still runs until its reload and toast are done.
      return { ...state, ...CLEARED, open: false };
    case "saveEnded":
      return { ...state, saving: false };
    case "libraryChanged":
      return { ...state, ...CLEARED };
  }
}

/** The default category of a file extension (lower case), or null. */
export function categoryByExtension(ext: string): AssetType | null {
  return DEFAULT_CATEGORY[ext] ?? null;
}

const DEFAULT_CATEGORY: Record<string, AssetType> = Object.fromEntries(
  (
    [
      ["3d", ["fbx", "obj", "glb", "gltf", "blend", "stl", "ply", "dae", "3ds"]],
      ["image", ["png", "jpg", "jpeg", "webp", "tga", "gif", "tif", "tiff", "bmp", "avif", "heic"]],
      ["video", ["mp4", "mov", "avi", "webm", "mkv", "m4v"]],
      ["audio", ["wav", "mp3", "ogg", "flac", "m4a"]],
      ["document", ["pdf", "doc", "docx"]],
    ] as const
  ).flatMap(([category, exts]) => exts.map((e) => [e, category])),
);

/**
 * The categories saved with a new asset: the chosen ones when there are
 * any, else the default of the first copied file's extension, else none.
 */
export function categoriesForSave(chosen: AssetType[], copiedRelPaths: string[]): AssetType[] {
  if (chosen.length > 0) return chosen;
  const first = copiedRelPaths[0];
  const category = first === undefined ? null : categoryByExtension(extensionOf(first));
  return category === null ? [] : [category];
}

/**
 * The first save check that fails, as its alert text, or null when the
 * form can be saved. The same rule enables "Save to Catalog".
 */
export function saveBlocker(state: NewAssetState, root: string): string | null {
  if (root === "") return "Selecciona la carpeta de Library primero.";
  if (state.files.length === 0) return "Arrastra o selecciona al menos un archivo.";
  if (state.name.trim() === "") return "Ponle nombre.";
  if (state.tags.trim() === "") return "Pon tags.";
  if (state.importingCovers) return "Espera, estoy importando las imágenes...";
  if (state.covers.length === 0) return "Subí al menos una imagen.";
  return null;
}
