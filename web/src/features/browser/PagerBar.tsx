import { canGoBack, canGoForward, PAGE_SIZES, pagerPageText, pagerRangeText, type PagerState } from "./pager";

interface PagerBarProps extends PagerState {
  onPage: (page: number) => void;
  onPageSize: (size: number) => void;
}

export function PagerBar({ onPage, onPageSize, ...state }: PagerBarProps) {
  const back = canGoBack(state);
  const forward = canGoForward(state);
  return (
    <nav className="pagerBar" aria-label="Pages">
      <div className="pagerInfo">{pagerRangeText(state)}</div>
      <div className="pagerControls">
        <select
          className="pageSizeSelect"
          value={state.pageSize}
          disabled={state.loading}
          aria-label="Page size"
          onChange={(e) => onPageSize(Number(e.target.value))}
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {size} / page
            </option>
          ))}
        </select>
        <button type="button" className="btn pagerBtn" title="First page" disabled={!back} onClick={() => onPage(1)}>
          «
        </button>
        <button
          type="button"
          className="btn pagerBtn"
          title="Previous page"
          disabled={!back}
          onClick={() => onPage(state.page - 1)}
        >
          ‹ Prev
        </button>
        <span className="pagerPage">{pagerPageText(state)}</span>
        <button
          type="button"
          className="btn pagerBtn"
          title="Next page"
          disabled={!forward}
          onClick={() => onPage(state.page + 1)}
        >
          Next ›
        </button>
        <button
          type="button"
          className="btn pagerBtn"
          title="Last page"
          disabled={!forward}
          onClick={() => onPage(state.totalPages)}
        >
          »
        </button>
      </div>
    </nav>
  );
}
