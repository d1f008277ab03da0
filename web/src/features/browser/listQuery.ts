import type { Commands } from "../../api/records";

type ListArgs = Commands["list_catalog_assets"]["args"];

/**
 * The arguments of one listing call. The search is trimmed and left out
 * entirely when nothing but blanks remains; the filter is always sent,
 * "all" included.
 */
export function listArgs(page: number, pageSize: number, search: string, fileType: string): ListArgs {
  const term = search.trim();
  return term === "" ? { page, pageSize, fileType } : { page, pageSize, search: term, fileType };
}

/**
 * What the listing shows, apart from the page: the search text and the type
 * filter as the browser holds them. A selection of every result holds one,
 * and a bulk job is sent its target arguments; a new way of narrowing or
 * ordering the listing is a new field here and in `queryArgs`.
 */
export interface ListingQuery {
  search: string;
  fileType: string;
}

/** The target of a bulk job over every asset the listing query shows. */
export function queryArgs(q: ListingQuery): { search: string; fileType: string } {
  return { search: q.search.trim(), fileType: q.fileType };
}

export function sameQuery(a: ListingQuery, b: ListingQuery): boolean {
  const x = queryArgs(a);
  const y = queryArgs(b);
  return (Object.keys(x) as (keyof typeof x)[]).every((k) => x[k] === y[k]);
}
