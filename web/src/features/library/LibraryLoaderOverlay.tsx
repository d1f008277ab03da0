export interface OverlayState {
  active: boolean;
  percent: number;
  message: string;
}

export function LibraryLoaderOverlay({ overlay }: { overlay: OverlayState }) {
  if (!overlay.active) return null;
  const percent = Math.min(100, Math.max(0, overlay.percent));
  return (
    <div className="libraryLoaderOverlay" aria-busy="true">
      <div className="libraryLoaderCard" role="dialog" aria-label="Abriendo librería">
        <div className="libraryLoaderTitle">Abriendo librería</div>
        <div className="libraryLoaderMessage">{overlay.message || "Un momento..."}</div>
        <div className="progressTrack">
          <div className="progressFill" style={{ width: `${percent}%` }} />
        </div>
        <div className="progressPercent">{Math.round(overlay.percent)}%</div>
      </div>
    </div>
  );
}
