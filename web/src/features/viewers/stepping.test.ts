import { describe, expect, it } from "vitest";
import { shownIndex, stepNext, stepPrevious } from "./stepping";

describe("stepping", () => {
  it.each([
    // index, count, next, previous
    [0, 4, 1, 3],
    [3, 4, 0, 2],
    [1, 2, 0, 0],
    [0, 1, 0, 0],
    [0, 0, 0, 0],
  ])("at %i of %i: next %i, previous %i", (index, count, next, previous) => {
    expect(stepNext(index, count)).toBe(next);
    expect(stepPrevious(index, count)).toBe(previous);
  });

  it.each([
    [0, 3, 0],
    [2, 3, 2],
    [7, 3, 2],
    [0, 1, 0],
  ])("index %i of %i shows item %i", (index, count, shown) => {
    expect(shownIndex(index, count)).toBe(shown);
  });
});
