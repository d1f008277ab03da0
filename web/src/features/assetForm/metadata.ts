// The name, tags and categories that the new-asset form and the detail
// editor both edit, with their transitions as plain actions.

import type { AssetType } from "../../api/records";

export interface Metadata {
  name: string;
  tags: string;
  categories: AssetType[];
}

export type MetadataAction =
  | { type: "nameChanged"; text: string }
  | { type: "tagsChanged"; text: string }
  | { type: "categoryToggled"; value: AssetType };

/** A chosen category is removed; any other is appended. */
export function toggleCategory(list: readonly AssetType[], value: AssetType): AssetType[] {
  return list.includes(value) ? list.filter((c) => c !== value) : [...list, value];
}

export function metadataReducer<S extends Metadata>(state: S, action: MetadataAction): S {
  switch (action.type) {
    case "nameChanged":
      return { ...state, name: action.text };
    case "tagsChanged":
      return { ...state, tags: action.text };
    case "categoryToggled":
      return { ...state, categories: toggleCategory(state.categories, action.value) };
  }
}

export function isMetadataAction(action: { type: string }): action is MetadataAction {
  return action.type === "nameChanged" || action.type === "tagsChanged" || action.type === "categoryToggled";
}

/** The field handlers over a store whose actions include the metadata ones. */
export function metadataOperations(dispatch: (action: MetadataAction) => void) {
  return {
    setName: (text: string) => dispatch({ type: "nameChanged", text }),
    setTags: (text: string) => dispatch({ type: "tagsChanged", text }),
    toggleCategory: (value: AssetType) => dispatch({ type: "categoryToggled", value }),
  };
}
