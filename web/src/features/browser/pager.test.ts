import { describe, expect, it } from "vitest";
import { canGoBack, canGoForward, pagerPageText, pagerRangeText, type PagerState } from "./pager";

const state = (page: number, pageSize: number, total: number, loading = false): PagerState => ({
  page,
  pageSize,
  total,
  totalPages: total === 0 ? 0 : Math.ceil(total / pageSize),
  loading,
});

describe("pager texts", () => {
  it.each([
    [state(1, 48, 120), "1–48 of 120", "Page 1 of 3"],
    [state(2, 48, 120), "49–96 of 120", "Page 2 of 3"],
    [state(3, 48, 120), "97–120 of 120", "Page 3 of 3"],
    [state(1, 24, 1), "1–1 of 1", "Page 1 of 1"],
    [state(1, 48, 0), "0–0 of 0", "Page 0 of 0"],
    [state(1, 150, 150), "1–150 of 150", "Page 1 of 1"],
  ])("%j", (s, range, page) => {
    expect(pagerRangeText(s)).toBe(range);
    expect(pagerPageText(s)).toBe(page);
  });
});

describe("pager buttons", () => {
  it.each([
    [state(1, 48, 120), false, true],
    [state(2, 48, 120), true, true],
    [state(3, 48, 120), true, false],
    [state(1, 48, 10), false, false],
    [state(2, 48, 120, true), false, false],
    [state(1, 48, 0), false, false],
  ])("%j: back %s, forward %s", (s, back, forward) => {
    expect(canGoBack(s)).toBe(back);
    expect(canGoForward(s)).toBe(forward);
  });
});
