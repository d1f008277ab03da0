import { describe, expect, it } from "vitest";
import { cardsToCover, nextChanges, sameCards } from "./firstCards";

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

describe("nextChanges", () => {
  const page = (tags: string) => Array.from({ length: 10 }, (_, i) => ({ id: `a${i}`, tags: `${tags}${i}` }));
  const before = page("old");
  const after = page("new");
  const mixed = after.map((a, i) => (i % 3 === 0 ? a : before[i]!));
  const tagsOf = (xs: { tags: string }[]) => xs.map((a) => a.tags.slice(0, 3)).join(" ");

  it.each([
    ["near the top, a few changes per step", before, after, 10, 4, "new new new new old old old old old old"],
    ["past the cards near the top, all at once", before, after, 6, 2, "new new old old old old new new new new"],
    ["unchanged records do not use up a step", mixed, after, 10, 2, "new new new new old old new old old new"],
  ])("%s", (_, shown, target, near, perFrame, want) => {
    const step = nextChanges(shown, target, near, perFrame);
    expect(tagsOf(step)).toBe(want);
    expect(step).not.toBe(target);
    // Every record of a step is either the card's old one or its new one, never a copy.
    step.forEach((a, i) => expect([shown[i], target[i]]).toContain(a));
  });

  it("ends on the target itself, and reaches it in as many steps as the changes near the top need", () => {
    let shown = before;
    const steps: string[] = [];
    while (shown !== after) {
      shown = nextChanges(shown, after, 10, 4);
      steps.push(tagsOf(shown));
    }
    expect(steps).toEqual([
      "new new new new old old old old old old",
      "new new new new new new new new old old",
      "new new new new new new new new new new",
    ]);
  });

  it("a reload that changed nothing, or few enough cards, is the target at once", () => {
    expect(nextChanges(after, after, 10, 4)).toBe(after);
    const one = after.map((a, i) => (i === 5 ? before[5]! : a));
    expect(nextChanges(one, after, 10, 1)).toBe(after);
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
