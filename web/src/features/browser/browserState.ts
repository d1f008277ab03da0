// The asset browser's state and its transitions as plain actions.

import { noSelection, selectionReducer, type SelectionAction, type SelectionState } from "../selection/selectionState";
import type { SortOrder } from "../../api/records";
import type { AssetView } from "./assetView";
import type { ListingQuery } from "./listQuery";
import { DEFAULT_PAGE_SIZE } from "./pager";
import type { TypeFilterValue } from "./typeFilters";

export type ViewMode = "grid" | "list";

export interface ContextMenuState {
  x: number;
  y: number;
  asset: AssetView;
}

export interface BrowserState {
  items: AssetView[];
  total: number;
  page: number;
  totalPages: number;
  pageSize: number;
  loading: boolean;
  search: string;
  filter: TypeFilterValue;
  /** The exact tag filter; null for none. */
  tag: string | null;
  sort: SortOrder;
  viewMode: ViewMode;
  /** The selected cards; they survive paging and reloads. */
  selection: SelectionState;
  contextMenu: ContextMenuState | null;
  pendingDelete: AssetView | null;
}

export const initialBrowser: BrowserState = {
  items: [],
  total: 0,
  page: 1,
  totalPages: 0,
  pageSize: DEFAULT_PAGE_SIZE,
  loading: false,
  search: "",
  filter: "all",
  tag: null,
  sort: "newest",
  viewMode: "grid",
  selection: noSelection,
  contextMenu: null,
  pendingDelete: null,
};

export type BrowserAction =
  | { type: "noLibrary" }
  | { type: "loadStarted" }
  | {
      type: "pageLoaded";
      items: AssetView[];
      total: number;
      totalPages: number;
      page: number;
      pageSize: number;
    }
  | { type: "loadFailed" }
  | { type: "loadEnded" }
  | { type: "searchChanged"; text: string }
  | { type: "filterChosen"; value: TypeFilterValue }
  | { type: "tagChosen"; tag: string | null }
  | { type: "sortChosen"; sort: SortOrder }
  | { type: "viewModeChosen"; mode: ViewMode }
  | { type: "selection"; action: SelectionAction }
  | { type: "contextMenuOpened"; asset: AssetView; x: number; y: number }
  | { type: "contextMenuClosed" }
  | { type: "deleteRequested"; asset: AssetView }
  | { type: "deleteCancelled" }
  | { type: "assetDeleted"; id: string };

function sameAsset(a: AssetView, b: AssetView): boolean {
  return (
    a.id === b.id &&
    a.name === b.name &&
    a.tags === b.tags &&
    a.source_path === b.source_path &&
    a.cover_path === b.cover_path &&
    a.file_count === b.file_count &&
    a.categories.length === b.categories.length &&
    a.categories.every((c, i) => c === b.categories[i])
  );
}

/**
 * The loaded cards, each one that did not change keeping the record it had:
 * a reload after a save or an edit then redraws only the cards that changed
 * (the cards are memoised on their record), not the whole page. A reload
 * that changed nothing (most of a running job's) keeps the list itself, and
 * the grid is not rendered again at all.
 */
function keepUnchanged(before: AssetView[], loaded: AssetView[]): AssetView[] {
  if (before.length === 0) return loaded;
  const byId = new Map(before.map((a) => [a.id, a]));
  const kept = loaded.map((a) => {
    const old = byId.get(a.id);
    return old !== undefined && sameAsset(old, a) ? old : a;
  });
  return kept.length === before.length && kept.every((a, i) => a === before[i]) ? before : kept;
}

function withSelection(state: BrowserState, action: SelectionAction): BrowserState {
  const selection = selectionReducer(state.selection, action);
  return selection === state.selection ? state : { ...state, selection };
}

/** The listing the browser's state asks for, on any page. */
export function listingOf(state: BrowserState): ListingQuery {
  return { search: state.search, filter: state.filter, tag: state.tag, sort: state.sort };
}

export function browserReducer(state: BrowserState, action: BrowserAction): BrowserState {
  switch (action.type) {
    case "noLibrary":
      return { ...state, items: [], total: 0, totalPages: 0, page: 1 };
    case "loadStarted":
      return state.loading ? state : { ...state, loading: true };
    case "pageLoaded":
      return {
        ...state,
        items: keepUnchanged(state.items, action.items),
        total: action.total,
        totalPages: action.totalPages,
        page: action.page,
        pageSize: action.pageSize,
      };
    case "loadFailed":
      // The page number and the page size stay.
      return { ...state, items: [], total: 0, totalPages: 0 };
    case "loadEnded":
      // Loads overlap; whichever ends first clears the flag.
      return state.loading ? { ...state, loading: false } : state;
    case "searchChanged":
      return state.search === action.text ? state : withSelection({ ...state, search: action.text }, { type: "queryChanged" });
    case "filterChosen":
      return withSelection({ ...state, filter: action.value }, { type: "queryChanged" });
    case "tagChosen":
      return state.tag === action.tag ? state : withSelection({ ...state, tag: action.tag }, { type: "queryChanged" });
    case "sortChosen":
      return state.sort === action.sort ? state : { ...state, sort: action.sort };
    case "viewModeChosen":
      return state.viewMode === action.mode ? state : { ...state, viewMode: action.mode };
    case "selection":
      return withSelection(state, action.action);
    case "contextMenuOpened":
      return {
        ...withSelection(state, { type: "menuOpened", id: action.asset.id }),
        contextMenu: { asset: action.asset, x: action.x, y: action.y },
      };
    case "contextMenuClosed":
      return state.contextMenu === null ? state : { ...state, contextMenu: null };
    case "deleteRequested":
      return { ...state, pendingDelete: action.asset, contextMenu: null };
    case "deleteCancelled":
      return state.pendingDelete === null ? state : { ...state, pendingDelete: null };
    case "assetDeleted":
      return withSelection(state, { type: "removed", ids: [action.id] });
  }
}
