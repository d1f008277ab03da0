import { describe, expect, it } from "vitest";
import {
  isSelected,
  noSelection,
  selectedCount,
  selectionReducer,
  type SelectionAction,
  type SelectionState,
} from "./selectionState";

const PAGE = ["a", "b", "c", "d", "e", "f"];
const NEXT_PAGE = ["g", "h", "i"];
const plain = { ctrl: false, shift: false };
const ctrl = { ctrl: true, shift: false };
const shift = { ctrl: false, shift: true };
const ctrlShift = { ctrl: true, shift: true };
const click = (id: string, mods = plain, page = PAGE): SelectionAction => ({ type: "clicked", id, page, mods });
const move = (id: string, extend: boolean, page = PAGE): SelectionAction => ({ type: "movedTo", id, page, extend });
const query = { search: "kit", filter: "3d", tag: null, sort: "newest" } as const;

function run(actions: SelectionAction[], from: SelectionState = noSelection): SelectionState {
  return actions.reduce(selectionReducer, from);
}

function view(s: SelectionState) {
  return { ids: [...s.ids].sort().join(""), focus: s.focus, anchor: s.anchor, all: s.all?.total ?? null };
}

describe("selection", () => {
  // Each row: the actions from nothing selected, then the selected ids (in
  // order of name), the focused card (the last clicked: Enter edits it) and
  // the anchor of the next Shift range.
  const table: [string, SelectionAction[], string, string | null, string | null][] = [
    ["a plain click selects one card", [click("b")], "b", "b", "b"],
    ["a plain click replaces a selection", [click("b"), click("d", ctrl), click("e")], "e", "e", "e"],
    ["Ctrl+click adds a card", [click("b"), click("d", ctrl)], "bd", "d", "d"],
    ["Ctrl+click takes a selected card out", [click("b"), click("d", ctrl), click("b", ctrl)], "d", "b", "b"],
    ["Shift+click selects from the anchor forwards", [click("b"), click("e", shift)], "bcde", "e", "b"],
    ["Shift+click selects from the anchor backwards", [click("e"), click("b", shift)], "bcde", "b", "e"],
    ["a second Shift+click keeps the anchor", [click("c"), click("f", shift), click("a", shift)], "abc", "a", "c"],
    ["Shift+click starts from the last Ctrl+click", [click("a"), click("d", ctrl), click("f", shift)], "def", "f", "d"],
    ["Ctrl+Shift+click adds the range to the selection", [click("a"), click("d", ctrl), click("f", ctrlShift)], "adef", "f", "d"],
    ["Shift+click with no anchor selects one", [click("c", shift)], "c", "c", "c"],
    [
      "Shift+click with the anchor on another page selects one",
      [click("b"), click("h", shift, NEXT_PAGE)],
      "h",
      "h",
      "h",
    ],
    ["an arrow selects the card it moves to", [click("b"), click("c", ctrl), move("d", false)], "d", "d", "d"],
    ["Shift+arrows extend from the anchor", [click("b"), move("c", true), move("d", true)], "bcd", "d", "b"],
    ["Shift+arrows shrink back towards the anchor", [click("b"), move("d", true), move("c", true)], "bc", "c", "b"],
    ["Space toggles the focused card", [click("b"), move("d", true), { type: "focusToggled" }], "bc", "d", "d"],
    ["Space puts the focused card back", [click("b"), click("b", ctrl), { type: "focusToggled" }], "b", "b", "b"],
    ["Ctrl+A selects the page", [click("c"), { type: "pageSelected", page: PAGE }], "abcdef", "c", "c"],
    ["Ctrl+A on an empty page changes nothing", [click("c"), { type: "pageSelected", page: [] }], "c", "c", "c"],
    [
      "the selection survives paging: a card of the next page joins it",
      [click("b"), click("c", ctrl), click("h", ctrl, NEXT_PAGE)],
      "bch",
      "h",
      "h",
    ],
    ["Escape clears everything", [click("b"), click("c", ctrl), { type: "cleared" }], "", null, null],
    [
      "deleted assets leave the selection",
      [click("b"), click("c", ctrl), click("d", ctrl), { type: "removed", ids: ["c", "d", "zz"] }],
      "b",
      null,
      null,
    ],
    [
      "a menu opened on a selected card keeps the selection",
      [click("b"), click("c", ctrl), { type: "menuOpened", id: "b" }],
      "bc",
      "b",
      "c",
    ],
    [
      "a menu opened elsewhere selects that card",
      [click("b"), click("c", ctrl), { type: "menuOpened", id: "e" }],
      "e",
      "e",
      "e",
    ],
  ];
  it.each(table)("%s", (_name, actions, ids, focus, anchor) => {
    const s = run(actions);
    expect(view(s)).toEqual({ ids, focus, anchor, all: null });
    expect(selectedCount(s)).toBe(ids.length);
  });

  it("every result is held as the query, counted by its total, until the listing query changes", () => {
    const picked = run([click("b"), click("c", ctrl), { type: "allResultsSelected", query, total: 5000 }]);
    expect(picked.all).toEqual({ query, total: 5000 });
    expect(selectedCount(picked)).toBe(5000);
    expect(isSelected(picked, "zz")).toBe(true);
    // A delete of one asset elsewhere leaves the query standing.
    expect(selectionReducer(picked, { type: "removed", ids: ["zz"] }).all).toEqual({ query, total: 5000 });

    const left = selectionReducer(picked, { type: "queryChanged" });
    expect(view(left)).toEqual({ ids: "bc", focus: "c", anchor: "c", all: null });
    expect(isSelected(left, "zz")).toBe(false);
  });

  it.each([
    ["Ctrl+click takes one card out of the page's", click("b", ctrl), "acdef"],
    ["Shift+click selects the range only", click("d", shift), "cd"],
    ["a plain click selects one", click("e"), "e"],
  ])("with every result held, %s", (_name, action, ids) => {
    const s = run([click("c"), { type: "allResultsSelected", query, total: 5000 }, action]);
    expect(s.all).toBeNull();
    expect([...s.ids].sort().join("")).toBe(ids);
  });

  it("actions that change nothing keep the state object", () => {
    const s = run([click("b")]);
    expect(selectionReducer(s, { type: "removed", ids: ["x"] })).toBe(s);
    expect(selectionReducer(s, { type: "queryChanged" })).toBe(s);
    expect(selectionReducer(noSelection, { type: "cleared" })).toBe(noSelection);
    expect(selectionReducer(noSelection, { type: "focusToggled" })).toBe(noSelection);
  });
});
