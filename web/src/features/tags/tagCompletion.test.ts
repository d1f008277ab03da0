import { describe, expect, it } from "vitest";
import { acceptTag, freshSuggestions, moveHighlight, typedTag } from "./tagCompletion";

describe("the tag being typed", () => {
  it.each([
    ["", ""],
    ["mad", "mad"],
    ["silla, mad", "mad"],
    ["silla,mad", "mad"],
    ["silla,   ", ""],
    ["silla, ", ""],
    ["silla, roble ma", "roble ma"],
    ["a, b, c", "c"],
    ["  école", "école"],
  ])("%j → %j", (text, expected) => {
    expect(typedTag(text)).toBe(expected);
  });
});

describe("accepting a suggestion", () => {
  it.each([
    ["ma", "Madera", "Madera, "],
    ["", "Madera", "Madera, "],
    ["silla, ma", "Madera", "silla, Madera, "],
    // The comma gets its blank; the earlier tags keep their spelling.
    ["Silla,ma", "Madera", "Silla, Madera, "],
    ["silla ,  ma", "Madera", "silla , Madera, "],
    ["a, b, MAD", "Madera", "a, b, Madera, "],
    ["silla, ", "Madera", "silla, Madera, "],
  ])("%j + %j → %j", (text, tag, expected) => {
    const next = acceptTag(text, tag);
    expect(next).toBe(expected);
    // The next tag starts empty: no suggestion until something is typed.
    expect(typedTag(next)).toBe("");
  });
});

describe("suggestions", () => {
  it("leaves out the tags the field holds already, whatever their case, but not the one being typed", () => {
    expect(freshSuggestions("madera, Silla, ma", ["Madera", "Mármol", "silla", "Mad"])).toEqual(["Mármol", "Mad"]);
    expect(freshSuggestions("Mad", ["Mad", "Madera"])).toEqual(["Mad", "Madera"]);
  });

  it.each<[number, number, "ArrowDown" | "ArrowUp", number]>([
    [-1, 3, "ArrowDown", 0],
    [-1, 3, "ArrowUp", 2],
    [0, 3, "ArrowDown", 1],
    [2, 3, "ArrowDown", 0],
    [0, 3, "ArrowUp", 2],
    [1, 3, "ArrowUp", 0],
    [0, 0, "ArrowDown", -1],
  ])("highlight %i of %i, %s → %i", (index, count, key, expected) => {
    expect(moveHighlight(index, count, key)).toBe(expected);
  });
});
