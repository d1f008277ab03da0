// The detail editor's state and its transitions as plain actions.
//
// Each opening of the editor gets a number (`openId`). An operation carries
// the number of the editor it was started from; when its result arrives
// after that editor was closed (or the editor was opened again, on any
// asset), the result changes the catalogue, the disk and the list on screen
// but not the editor now shown: its actions carry a stale number and the
// reducer passes them over.

import type { AssetFile, AssetImage, AssetType } from "../../api/records";
import { isMetadataAction, metadataReducer, type Metadata, type MetadataAction } from "../assetForm/metadata";
import type { AssetView } from "../browser/assetView";
import { canYieldCover } from "../assetForm/coverSources";

export type BusyOp = "saving" | "addingImages" | "addingFiles" | "makingCover";

export interface DetailState extends Metadata {
  openId: number;
  asset: AssetView | null;
  images: AssetImage[];
  files: AssetFile[];
  current: number;
  loading: boolean;
  saving: boolean;
  addingImages: boolean;
  addingFiles: boolean;
  /** "Generar portada" is running for this opening. */
  makingCover: boolean;
  removingImage: string | null;
  removingFile: string | null;
}

/** Actions that carry the number of the editor they belong to. */
type Scoped =
  | { type: "listsLoaded"; images: AssetImage[]; files: AssetFile[] }
  | { type: "listsFailed" }
  | { type: "busy"; op: BusyOp; on: boolean }
  | { type: "removing"; kind: "image" | "file"; id: string; on: boolean }
  | { type: "imageAdded"; image: AssetImage }
  | { type: "imageRemoved"; id: string }
  | { type: "fileAdded"; file: AssetFile }
  | { type: "fileRemoved"; id: string };

export type DetailAction =
  | { type: "opened"; asset: AssetView }
  | { type: "closed" }
  | MetadataAction
  | { type: "stepped"; delta: 1 | -1 }
  | { type: "imageChosen"; index: number }
  | (Scoped & { openId: number });

/** The previous or next index, wrapping at both ends; fewer than two entries stay put. */
export function stepIndex(index: number, delta: 1 | -1, count: number): number {
  if (count < 2) return index;
  return (index + delta + count) % count;
}

/** The current index after the list shrank to `count` entries. */
export function clampIndex(index: number, count: number): number {
  return Math.max(0, Math.min(index, count - 1));
}

const CLOSED: Omit<DetailState, "openId" | keyof typeof IDLE> = {
  asset: null,
  images: [],
  files: [],
  current: 0,
  name: "",
  tags: "",
  categories: [],
  loading: false,
};

const IDLE = {
  saving: false,
  addingImages: false,
  addingFiles: false,
  makingCover: false,
  removingImage: null,
  removingFile: null,
};

export const initialDetail: DetailState = { openId: 0, ...CLOSED, ...IDLE };

function scoped(state: DetailState, action: Scoped): DetailState {
  switch (action.type) {
    case "listsLoaded":
      return { ...state, images: action.images, files: action.files, loading: false };
    case "listsFailed":
      return { ...state, images: [], files: [], loading: false };
    case "busy":
      return state[action.op] === action.on ? state : { ...state, [action.op]: action.on };
    case "removing": {
      const key = action.kind === "image" ? "removingImage" : "removingFile";
      // The end of one removal leaves the mark of a later one alone.
      if (action.on) return { ...state, [key]: action.id };
      return state[key] === action.id ? { ...state, [key]: null } : state;
    }
    case "imageAdded": {
      const images = [...state.images, action.image];
      return { ...state, images, current: images.length - 1 };
    }
    case "imageRemoved": {
      const images = state.images.filter((i) => i.id !== action.id);
      return { ...state, images, current: clampIndex(state.current, images.length) };
    }
    case "fileAdded":
      return { ...state, files: [...state.files, action.file] };
    case "fileRemoved":
      return { ...state, files: state.files.filter((f) => f.id !== action.id) };
  }
}

export function detailReducer(state: DetailState, action: DetailAction): DetailState {
  if (isMetadataAction(action)) return metadataReducer(state, action);
  switch (action.type) {
    case "opened":
      return {
        ...state,
        ...IDLE,
        openId: state.openId + 1,
        asset: action.asset,
        name: action.asset.name,
        tags: action.asset.tags,
        categories: action.asset.categories.filter(isAssetType),
        images: [],
        files: [],
        current: 0,
        loading: true,
      };
    case "closed":
      return state.asset === null ? state : { ...state, ...CLOSED, ...IDLE };
    case "stepped":
      return { ...state, current: stepIndex(state.current, action.delta, state.images.length) };
    case "imageChosen":
      return { ...state, current: clampIndex(action.index, state.images.length) };
    default:
      // A result of an editor that is no longer shown changes nothing here.
      if (state.asset === null || action.openId !== state.openId) return state;
      return scoped(state, action);
  }
}

const TYPES: readonly string[] = ["3d", "image", "video", "audio", "document"];
function isAssetType(value: string): value is AssetType {
  return TYPES.includes(value);
}

export interface RemoveButton {
  label: string;
  disabled: boolean;
  title: string;
}

/** Whether "Generar portada" is offered: no image yet, and a file a cover can be made from. */
export function offersCover(state: DetailState): boolean {
  return !state.loading && state.images.length === 0 && state.files.some((f) => canYieldCover(f.rel_path));
}

/** The remove button of an image or file: "…" while it goes, disabled for the last one. */
export function removeButton(kind: "image" | "file", count: number, removing: boolean): RemoveButton {
  const last = count <= 1;
  return {
    label: removing ? "…" : "×",
    disabled: removing || last,
    title: last
      ? kind === "image"
        ? "El asset necesita al menos una imagen"
        : "El asset necesita al menos un archivo"
      : kind === "image"
        ? "Quitar imagen"
        : "Quitar archivo",
  };
}
