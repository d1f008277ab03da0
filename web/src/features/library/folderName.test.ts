import { describe, expect, it } from "vitest";
import { folderName } from "./folderName";

describe("folder name of a root", () => {
  it.each([
    ["/home/ana/Library", "Library"],
    ["/data/Lib/", "Lib"],
    ["/", "/"],
    ["//", "//"],
    ["C:\\Users\\ana\\Assets\\", "Assets"],
    ["/data/mixed\\Name", "Name"],
    ["relative", "relative"],
  ])("%j → %j", (root, expected) => {
    expect(folderName(root)).toBe(expected);
  });
});
