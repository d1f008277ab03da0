import type { Commands, SortOrder } from "../../api/records";
import type { TypeFilterValue } from "./typeFilters";

type ListArgs = Commands["list_catalog_assets"]["args"];

/**
 * What the browser lists, whatever the page: the search text, the type
 * filter, the exact tag filter (null for none) and the order. Everything
 * that lists "the browser's results" builds its calls from this.
 */
export interface ListingQuery {
  search: string;
  filter: TypeFilterValue;
  tag: string | null;
  sort: SortOrder;
}

/**
 * The arguments of one listing call. The search is trimmed and left out
 * entirely when nothing but blanks remains; the type filter is always sent,
 * "all" included; the tag is sent only when one is chosen, and the order
 * only when it is not the default newest first.
 */
export function listArgs(page: number, pageSize: number, query: ListingQuery): ListArgs {
  const term = query.search.trim();
  return {
    page,
    pageSize,
    ...(term === "" ? {} : { search: term }),
    fileType: query.filter,
    ...(query.tag === null ? {} : { tag: query.tag }),
    ...(query.sort === "newest" ? {} : { sort: query.sort }),
  };
}

/**
 * The target of a bulk job over every asset the listing query shows: the
 * search, the type filter and the tag (the order changes which assets
 * come first, not which assets there are).
 */
export function queryArgs(q: ListingQuery): { search: string; fileType: string; tag?: string } {
  return { search: q.search.trim(), fileType: q.filter, ...(q.tag === null ? {} : { tag: q.tag }) };
}

/** Whether two queries show the same assets. */
export function sameQuery(a: ListingQuery, b: ListingQuery): boolean {
  return a.search.trim() === b.search.trim() && a.filter === b.filter && a.tag === b.tag;
}
