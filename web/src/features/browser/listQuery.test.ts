import { describe, expect, it } from "vitest";
import { listArgs } from "./listQuery";

describe("listing arguments", () => {
  it.each([
    ["", { page: 1, pageSize: 48, fileType: "all" }],
    ["   \t ", { page: 1, pageSize: 48, fileType: "all" }],
    ["\u00a0\u2003", { page: 1, pageSize: 48, fileType: "all" }],
    ["  école ", { page: 1, pageSize: 48, search: "école", fileType: "all" }],
  ])("search %j", (search, expected) => {
    const args = listArgs(1, 48, search, "all");
    expect(args).toEqual(expected);
    expect("search" in args).toBe("search" in expected);
  });
});
