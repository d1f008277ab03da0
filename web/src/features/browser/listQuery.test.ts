import { describe, expect, it } from "vitest";
import { listArgs, type ListingQuery } from "./listQuery";

const plain: ListingQuery = { search: "", filter: "all", tag: null, sort: "newest" };

describe("listing arguments", () => {
  it.each([
    ["", { page: 1, pageSize: 48, fileType: "all" }],
    ["   \t ", { page: 1, pageSize: 48, fileType: "all" }],
    ["\u00a0\u2003", { page: 1, pageSize: 48, fileType: "all" }],
    ["  école ", { page: 1, pageSize: 48, search: "école", fileType: "all" }],
  ])("search %j", (search, expected) => {
    const args = listArgs(1, 48, { ...plain, search });
    expect(args).toEqual(expected);
    expect("search" in args).toBe("search" in expected);
  });

  it.each<[Partial<ListingQuery>, object]>([
    [{}, { page: 2, pageSize: 24, fileType: "all" }],
    [{ tag: "Madera" }, { page: 2, pageSize: 24, fileType: "all", tag: "Madera" }],
    // A tag is sent as chosen, blanks and case included: the backend compares it.
    [{ tag: " Ma dera " }, { page: 2, pageSize: 24, fileType: "all", tag: " Ma dera " }],
    [{ sort: "name_desc" }, { page: 2, pageSize: 24, fileType: "all", sort: "name_desc" }],
    [
      { search: " silla ", filter: "3d", tag: "madera", sort: "oldest" },
      { page: 2, pageSize: 24, search: "silla", fileType: "3d", tag: "madera", sort: "oldest" },
    ],
  ])("tag and order %j", (query, expected) => {
    const args = listArgs(2, 24, { ...plain, ...query });
    expect(args).toEqual(expected);
    // The default order and "no tag" add no key: the call stays today's.
    expect(Object.keys(args).sort()).toEqual(Object.keys(expected).sort());
  });
});
