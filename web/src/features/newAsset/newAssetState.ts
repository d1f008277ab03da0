// The new-asset form, held in the root view, and its transitions as plain
// actions. The form lives on when the dialog closes.

import type { AssetType } from "../../api/records";
import { extensionOf } from "../../shared/mediaKind";
import { canYieldCover } from "../assetForm/coverSources";
import { isMetadataAction, metadataReducer, type Metadata, type MetadataAction } from "../assetForm/metadata";

export interface PendingCover {
  /** The imported cover's path under the library root, with "/" separators. */
  relPath: string;
  previewUrl: string;
  /** Made from the form's files, not chosen by hand. */
  auto?: boolean;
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
  /**
   * Counts the changes of the file list and of the covers chosen by hand.
   * An automatic cover is made for one value; it joins the form only while
   * the count still has that value.
   */
  autoGen: number;
  /** The automatic cover of the current count is being made. */
  makingCover: boolean;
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
  autoGen: 0,
  makingCover: false,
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
  | { type: "autoCoverStarted"; gen: number }
  | { type: "autoCoverMade"; gen: number; cover: PendingCover }
  | { type: "autoCoverEnded"; gen: number }
  | { type: "saveStarted" }
  | { type: "saved" }
  | { type: "saveEnded" }
  | { type: "libraryChanged" };

const CLEARED = { files: [], name: "", tags: "", categories: [], covers: [] };

const handCovers = (covers: PendingCover[]) => covers.filter((c) => c.auto !== true);

/**
 * The file list or the covers chosen by hand changed: the automatic cover
 * goes, and one being made will not join the form.
 */
function renewAuto(state: NewAssetState, files: string[], covers: PendingCover[]): NewAssetState {
  return { ...state, files, covers: handCovers(covers), autoGen: state.autoGen + 1, makingCover: false };
}

export function newAssetReducer(state: NewAssetState, action: NewAssetAction): NewAssetState {
  if (isMetadataAction(action)) return metadataReducer(state, action);
  switch (action.type) {
    case "opened":
      return state.open ? state : { ...state, open: true };
    case "closed":
      return state.open ? { ...state, open: false } : state;
    case "filesAdded":
      return action.paths.length === 0 ? state : renewAuto(state, [...state.files, ...action.paths], state.covers);
    case "fileRemoved": {
      // Every entry equal to that path goes.
      const files = state.files.filter((p) => p !== action.path);
      return files.length === state.files.length ? state : renewAuto(state, files, state.covers);
    }
    case "coverPickStarted":
      return { ...state, pickingCovers: true };
    case "coverPickEnded":
      return { ...state, pickingCovers: false };
    case "coverImportStarted":
      // The dialog answered: its imports take over the block.
      return { ...state, pickingCovers: false, importingCovers: true };
    case "coverImported":
      // A cover chosen by hand replaces the automatic one.
      return renewAuto(state, state.files, [...state.covers, action.cover]);
    case "coverImportEnded":
      return { ...state, importingCovers: false };
    case "coverRemoved": {
      const removed = state.covers.find((c) => c.relPath === action.relPath);
      if (removed === undefined) return state;
      const covers = state.covers.filter((c) => c.relPath !== action.relPath);
      // Removing the automatic cover leaves the form without one; removing a
      // cover chosen by hand may leave room for an automatic one again.
      return removed.auto === true ? { ...state, covers } : renewAuto(state, state.files, covers);
    }
    case "autoCoverStarted":
      return action.gen === state.autoGen ? { ...state, makingCover: true } : state;
    case "autoCoverMade":
      if (action.gen !== state.autoGen || handCovers(state.covers).length > 0) return state;
      return { ...state, covers: [{ ...action.cover, auto: true }], makingCover: false };
    case "autoCoverEnded":
      return action.gen === state.autoGen ? { ...state, makingCover: false } : state;
    case "saveStarted":
      return { ...state, saving: true };
    case "saved":
      // The save still runs until its reload and toast are done.
      return { ...state, ...CLEARED, open: false, autoGen: state.autoGen + 1, makingCover: false };
    case "saveEnded":
      return { ...state, saving: false };
    case "libraryChanged":
      return { ...state, ...CLEARED, autoGen: state.autoGen + 1, makingCover: false };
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
 * Whether an automatic cover is wanted for the form as it is: it has a file
 * a cover can be made from, no cover chosen by hand, and neither an
 * automatic cover nor one being made for the current file list.
 */
export function wantsAutoCover(state: NewAssetState): boolean {
  return (
    !state.makingCover &&
    state.covers.length === 0 &&
    state.files.some(canYieldCover)
  );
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
  // A new asset needs a cover: while the automatic one is being made, the
  // save waits for it rather than asking for one by hand.
  if (state.covers.length === 0 && state.makingCover) return "Espera, estoy haciendo la portada...";
  if (state.covers.length === 0) return "Subí al menos una imagen.";
  return null;
}
