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
