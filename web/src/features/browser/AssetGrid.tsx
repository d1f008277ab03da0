import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { AssetCard } from "./AssetCard";
import type { AssetView } from "./assetView";
import type { ViewMode } from "./browserState";
import { afterNextPaint } from "../../shared/afterPaint";
import { cardsToCover, coverGeometry, sameCards } from "./firstCards";
import { isSelected, type Modifiers, type SelectionState } from "../selection/selectionState";

interface AssetGridProps {
  items: AssetView[];
  mode: ViewMode;
  loading: boolean;
  selection: SelectionState;
  /** Shown across all columns when there are no cards. */
  placeholder: ReactNode;
  onSelect: (asset: AssetView, mods: Modifiers) => void;
  onOpen: (asset: AssetView) => void;
  onContextMenu: (asset: AssetView, x: number, y: number) => void;
  onPlay: (asset: AssetView) => void;
}

/**
 * The cards of `items` to render now: all of them once the list has been
 * shown, and for a new list first only those that cover the visible rows
 * (measured on the cards still on screen), the rest after that frame has
 * been painted. The first step also reaches every card already on screen
 * that the new list keeps, so no card leaves only to come back (its cover's
 * flags stay with it). The cards are always a leading run of the list.
 */
function useCardsInSteps(
  items: AssetView[],
  contentRef: RefObject<HTMLDivElement | null>,
): { shown: AssetView[]; adding: boolean } {
  const [whole, setWhole] = useState(items);
  const committed = useRef<AssetView[]>([]);
  const plan = useRef<{ items: AssetView[]; count: number } | null>(null);
  if (whole !== items && plan.current?.items !== items) {
    // The same cards again (a reload of the page on screen) need no measure: all of them stay.
    const count = sameCards(committed.current, items) ? items.length : firstStep(items, committed.current, contentRef.current);
    plan.current = { items, count };
  }
  const count = whole === items || plan.current === null ? items.length : plan.current.count;
  const rest = count < items.length;
  const shown = rest ? items.slice(0, count) : items;

  useLayoutEffect(() => {
    committed.current = shown;
  });

  useLayoutEffect(() => {
    if (!rest) return undefined;
    // After the paint of the first rows; one more task lets the page's own
    // paint timing (queued the same way) read the clock first.
    let timer = 0;
    const cancel = afterNextPaint(() => {
      timer = window.setTimeout(() => setWhole(items), 0);
    });
    return () => {
      cancel();
      clearTimeout(timer);
    };
  }, [items, rest]);

  return { shown, adding: rest };
}

function firstStep(items: AssetView[], onScreen: AssetView[], content: HTMLElement | null): number {
  const kept = new Set(onScreen.map((a) => a.id));
  let through = 0;
  items.forEach((a, i) => {
    if (kept.has(a.id)) through = i + 1;
  });
  return Math.max(through, cardsToCover(coverGeometry(content), items.length));
}

/** The content area: it scrolls by itself under the top bar and filter row. */
export function AssetGrid({ items, mode, loading, selection, placeholder, ...handlers }: AssetGridProps) {
  const contentRef = useRef<HTMLDivElement>(null);
  const { shown, adding } = useCardsInSteps(items, contentRef);
  return (
    <div
      ref={contentRef}
      className={`${mode}${loading ? " gridLoading" : ""}`}
      data-testid="content"
      aria-busy={loading || adding || undefined}
    >
      {items.length === 0
        ? placeholder
        : shown.map((asset) => (
            <AssetCard
              key={asset.id}
              asset={asset}
              mode={mode}
              selected={isSelected(selection, asset.id)}
              focused={asset.id === selection.focus}
              {...handlers}
            />
          ))}
    </div>
  );
}
