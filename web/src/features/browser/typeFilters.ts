import type { AssetType } from "../../api/records";

export type TypeFilterValue = AssetType | "all";

export interface TypeFilter {
  label: string;
  value: TypeFilterValue;
}

/** The type filter chips, in order; without "All" they are the category chips. */
export const TYPE_FILTERS: readonly TypeFilter[] = [
  { label: "All", value: "all" },
  { label: "3D", value: "3d" },
  { label: "Images", value: "image" },
  { label: "Video", value: "video" },
  { label: "Audio", value: "audio" },
  { label: "Documents", value: "document" },
];
