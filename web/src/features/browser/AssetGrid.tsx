import type { ReactNode } from "react";
import { AssetCard } from "./AssetCard";
import type { AssetView } from "./assetView";
import type { ViewMode } from "./browserState";

interface AssetGridProps {
  items: AssetView[];
  mode: ViewMode;
  loading: boolean;
  selectedId: string | null;
  /** Shown across all columns when there are no cards. */
  placeholder: ReactNode;
  onSelect: (asset: AssetView) => void;
  onOpen: (asset: AssetView) => void;
  onContextMenu: (asset: AssetView, x: number, y: number) => void;
  onPlay: (asset: AssetView) => void;
}

/** The content area: it scrolls by itself under the top bar and filter row. */
export function AssetGrid({ items, mode, loading, selectedId, placeholder, ...handlers }: AssetGridProps) {
  return (
    <div className={`${mode}${loading ? " gridLoading" : ""}`} data-testid="content">
      {items.length === 0
        ? placeholder
        : items.map((asset) => (
            <AssetCard
              key={asset.id}
              asset={asset}
              mode={mode}
              selected={asset.id === selectedId}
              {...handlers}
            />
          ))}
    </div>
  );
}
