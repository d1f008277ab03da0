import { describe, expect, it } from "vitest";
import { moveSelection, type CardKey } from "./cardNavigation";

describe("moveSelection", () => {
  // 10 cards in rows of 4:   0 1 2 3 / 4 5 6 7 / 8 9
  it.each<[number, CardKey, number | null]>([
    [5, "ArrowLeft", 4],
    [4, "ArrowLeft", 3],
    [0, "ArrowLeft", 0],
    [5, "ArrowRight", 6],
    [3, "ArrowRight", 4],
    [9, "ArrowRight", 9],
    [5, "ArrowUp", 1],
    [1, "ArrowUp", 1],
    [1, "ArrowDown", 5],
    [5, "ArrowDown", 9],
    [6, "ArrowDown", 9],
    [7, "ArrowDown", 9],
    [9, "ArrowDown", 9],
    [8, "ArrowUp", 4],
    [6, "Home", 0],
    [2, "End", 9],
    [-1, "ArrowDown", 0],
    [-1, "ArrowLeft", 0],
    [-1, "End", 9],
    [42, "ArrowUp", 0],
  ])("from %i, %s selects %j", (current, key, expected) => {
    expect(moveSelection(current, 10, 4, key)).toBe(expected);
  });

  it.each<[number, CardKey, number]>([
    [2, "ArrowUp", 1],
    [2, "ArrowDown", 3],
    [4, "ArrowDown", 4],
    [0, "ArrowUp", 0],
  ])("in the list (one column) from %i, %s selects %i", (current, key, expected) => {
    expect(moveSelection(current, 5, 1, key)).toBe(expected);
  });

  it("an empty page selects nothing", () => {
    expect(moveSelection(-1, 0, 4, "ArrowRight")).toBeNull();
    expect(moveSelection(-1, 0, 4, "Home")).toBeNull();
  });
});
