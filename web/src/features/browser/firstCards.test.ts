import { describe, expect, it } from "vitest";
import { cardsToCover, sameCards } from "./firstCards";

describe("cardsToCover", () => {
  const grid = { columns: 6, rowPitch: 210, scrollTop: 0, viewHeight: 600 };
  it.each([
    ["top of a grid: the visible rows and one more, whole", grid, 150, 4 * 6],
    ["scrolled down: every row above the view too", { ...grid, scrollTop: 1000 }, 150, 9 * 6],
    ["fewer cards than the rows would hold", grid, 10, 10],
    ["the list view: one card a row", { columns: 1, rowPitch: 110, scrollTop: 0, viewHeight: 600 }, 150, 7],
    ["a view exactly rows tall still gets one more", { ...grid, viewHeight: 420 }, 150, 3 * 6],
    ["a hidden area (no height) shows its first row", { ...grid, viewHeight: 0 }, 150, 6],
  ])("%s", (_, g, total, want) => {
    expect(cardsToCover(g, total)).toBe(want);
  });

  it.each([
    ["no cards to measure", null],
    ["a zero pitch", { ...grid, rowPitch: 0 }],
    ["no columns", { ...grid, columns: 0 }],
    ["an unmeasured height", { ...grid, viewHeight: Number.NaN }],
  ])("renders every card when the geometry is unknown: %s", (_, g) => {
    expect(cardsToCover(g, 150)).toBe(150);
  });
});

describe("sameCards", () => {
  const ids = (...xs: string[]) => xs.map((id) => ({ id }));
  it.each([
    ["the same ids in order", ids("a", "b"), ids("a", "b"), true],
    ["another order", ids("a", "b"), ids("b", "a"), false],
    ["one card fewer", ids("a", "b"), ids("a"), false],
    ["both empty", [], [], true],
  ])("%s", (_, a, b, want) => {
    expect(sameCards(a, b)).toBe(want);
  });
});
