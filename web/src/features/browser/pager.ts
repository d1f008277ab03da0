export interface PagerState {
  page: number;
  pageSize: number;
  total: number;
  totalPages: number;
  loading: boolean;
}

/** The range text of the pager: "49–96 of 120" (both numbers 0 for an empty result). */
export function pagerRangeText({ page, pageSize, total }: PagerState): string {
  const first = total === 0 ? 0 : (page - 1) * pageSize + 1;
  const last = total === 0 ? 0 : Math.min(page * pageSize, total);
  return `${first}–${last} of ${total}`;
}

/** "Page 2 of 3"; the page reads 0 while there are no pages. */
export function pagerPageText({ page, totalPages }: PagerState): string {
  return `Page ${totalPages === 0 ? 0 : page} of ${totalPages}`;
}

export function canGoBack({ page, loading }: PagerState): boolean {
  return !loading && page > 1;
}

export function canGoForward({ page, totalPages, loading }: PagerState): boolean {
  return !loading && page < totalPages;
}

export const PAGE_SIZES = [24, 48, 96, 150] as const;
export const DEFAULT_PAGE_SIZE = 48;
