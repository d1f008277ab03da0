import { memo, type MouseEvent } from "react";
import type { Modifiers } from "../selection/selectionState";
import { PlayIcon } from "../../shared/icons";
import { AssetCover } from "./AssetCover";
import { isPlayable, typeBadgeText, type AssetView } from "./assetView";
import type { ViewMode } from "./browserState";

interface AssetCardProps {
  asset: AssetView;
  mode: ViewMode;
  selected: boolean;
  /** The last clicked card, where the keys act. */
  focused: boolean;
  onSelect: (asset: AssetView, mods: Modifiers) => void;
  onOpen: (asset: AssetView) => void;
  onContextMenu: (asset: AssetView, x: number, y: number) => void;
  onPlay: (asset: AssetView) => void;
}

/**
 * One card. Memoised: a page holds up to 150 cards, and changes around them
 * (the loading flag, another card's selection) must not redraw them all.
 */
export const AssetCard = memo(function AssetCard({
  asset,
  mode,
  selected,
  focused,
  onSelect,
  onOpen,
  onContextMenu,
  onPlay,
}: AssetCardProps) {
  const className = [
    "card",
    mode === "grid" ? "cardGrid" : "cardList",
    selected ? "cardSelected" : "",
    focused ? "cardFocused" : "",
  ]
    .filter(Boolean)
    .join(" ");

  const handleContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    onContextMenu(asset, e.clientX, e.clientY);
  };

  const handlePlay = (e: MouseEvent) => {
    e.stopPropagation();
    onPlay(asset);
  };

  return (
    <div
      className={className}
      title={asset.source_path}
      data-asset-id={asset.id}
      onClick={(e) => onSelect(asset, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey })}
      onDoubleClick={() => onOpen(asset)}
      onContextMenu={handleContextMenu}
    >
      <div className="cover">
        {/* A new cover (one made for an asset that had none) starts over: the flags of the old one do not carry. */}
        <AssetCover key={asset.cover_path} path={asset.cover_path} name={asset.name} />
        <div className="coverOverlay" aria-hidden="true" />
        <span className="fileBadge">{typeBadgeText(asset)}</span>
        {isPlayable(asset) && (
          <button
            type="button"
            className="playBadge"
            title="Preview rápido"
            aria-label="Preview rápido"
            onClick={handlePlay}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            <PlayIcon />
          </button>
        )}
      </div>
      <div className="cardBody">
        <div className="cardTitle">{asset.name}</div>
        <div className="cardTags">{asset.tags}</div>
      </div>
    </div>
  );
});
