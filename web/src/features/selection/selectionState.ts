// Which cards are selected, as plain actions over a pure state. The ids are
// kept across pages and reloads; "every result" is held as the listing query
// itself, never as its ids, and resolved by the job that acts on it.

import type { ListingQuery } from "../browser/listQuery";

export interface SelectionState {
  /** The card last clicked or moved to: Enter edits it, the arrows start from it. */
  focus: string | null;
  /** Where a Shift range starts: the last card clicked without Shift. */
  anchor: string | null;
  ids: ReadonlySet<string>;
  /** Every asset of this listing query is selected; `total` is its count when chosen. */
  all: { query: ListingQuery; total: number } | null;
}

export const noSelection: SelectionState = { focus: null, anchor: null, ids: new Set(), all: null };

export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
}

export type SelectionAction =
  /** A click on a card; `page` is the ids of the page's cards, in order. */
  | { type: "clicked"; id: string; page: readonly string[]; mods: Modifiers }
  /** An arrow, Home or End moved to `id`; with Shift the range grows to it. */
  | { type: "movedTo"; id: string; page: readonly string[]; extend: boolean }
  /** Space: the focused card in or out. */
  | { type: "focusToggled" }
  | { type: "pageSelected"; page: readonly string[] }
  | { type: "allResultsSelected"; query: ListingQuery; total: number }
  /** The listing query changed: "every result" of the old one no longer stands. */
  | { type: "queryChanged" }
  /** The card menu opened on `id`: a selection holding it stays, else it selects that one. */
  | { type: "menuOpened"; id: string }
  | { type: "cleared" }
  | { type: "removed"; ids: readonly string[] };

function only(id: string): SelectionState {
  return { focus: id, anchor: id, ids: new Set([id]), all: null };
}

/** The cards from the anchor to `id` in page order; null when the anchor is not on the page. */
function range(page: readonly string[], anchor: string | null, id: string): string[] | null {
  const from = anchor === null ? -1 : page.indexOf(anchor);
  const to = page.indexOf(id);
  if (from < 0 || to < 0) return null;
  return page.slice(Math.min(from, to), Math.max(from, to) + 1);
}

/**
 * The ids selected as a set one can edit: with every result held, the
 * page's cards (all of them shown selected) stand for it.
 */
function editableIds(state: SelectionState, page: readonly string[]): Set<string> {
  return new Set(state.all ? page : state.ids);
}

function toggled(ids: Set<string>, id: string): Set<string> {
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return ids;
}

export function selectionReducer(state: SelectionState, action: SelectionAction): SelectionState {
  switch (action.type) {
    case "clicked": {
      const { id, page, mods } = action;
      if (mods.shift) {
        const span = range(page, state.anchor, id);
        if (span === null) return only(id);
        const ids = mods.ctrl ? editableIds(state, page) : new Set<string>();
        for (const x of span) ids.add(x);
        return { focus: id, anchor: state.anchor, ids, all: null };
      }
      if (mods.ctrl) return { focus: id, anchor: id, ids: toggled(editableIds(state, page), id), all: null };
      return only(id);
    }
    case "movedTo": {
      if (!action.extend) return only(action.id);
      const span = range(action.page, state.anchor ?? state.focus, action.id);
      if (span === null) return only(action.id);
      return { focus: action.id, anchor: state.anchor ?? state.focus, ids: new Set(span), all: null };
    }
    case "focusToggled": {
      const id = state.focus;
      if (id === null || state.all) return state;
      return { ...state, anchor: id, ids: toggled(new Set(state.ids), id) };
    }
    case "pageSelected":
      if (action.page.length === 0) return state;
      return {
        focus: state.focus ?? action.page[0]!,
        anchor: state.anchor ?? action.page[0]!,
        ids: new Set(action.page),
        all: null,
      };
    case "allResultsSelected":
      return { ...state, all: { query: action.query, total: action.total } };
    case "queryChanged":
      return state.all ? { ...state, all: null } : state;
    case "menuOpened":
      if (state.all || state.ids.has(action.id)) return state.focus === action.id ? state : { ...state, focus: action.id };
      return only(action.id);
    case "cleared":
      return state.focus === null && state.ids.size === 0 && state.all === null ? state : noSelection;
    case "removed": {
      const gone = new Set(action.ids);
      if (![...gone].some((id) => state.ids.has(id) || state.focus === id || state.anchor === id)) return state;
      return {
        focus: state.focus !== null && gone.has(state.focus) ? null : state.focus,
        anchor: state.anchor !== null && gone.has(state.anchor) ? null : state.anchor,
        ids: new Set([...state.ids].filter((id) => !gone.has(id))),
        all: state.all,
      };
    }
  }
}

/** How many assets the selection holds: every result's count, or its ids. */
export function selectedCount(s: SelectionState): number {
  return s.all ? s.all.total : s.ids.size;
}

export function isSelected(s: SelectionState, id: string): boolean {
  return s.all !== null || s.ids.has(id);
}
