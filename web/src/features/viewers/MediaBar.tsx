import type { MediaQueueItem } from "./mediaQueue";
import { usePlayerSource } from "./usePlayerSource";
import { useWindowKeys } from "./useWindowKeys";
import { ViewerButton } from "./ViewerButton";

interface MediaBarProps {
  queue: MediaQueueItem[];
  index: number;
  onNext: () => void;
  onPrevious: () => void;
  onClose: () => void;
}

function BarVideo({ url }: { url: string }) {
  const ref = usePlayerSource<HTMLVideoElement>(url);
  return <video ref={ref} className="barVideo" controls autoPlay playsInline />;
}

function BarAudio({ url }: { url: string }) {
  const ref = usePlayerSource<HTMLAudioElement>(url);
  return <audio ref={ref} className="barAudio" controls autoPlay />;
}

/**
 * The player docked along the bottom of the window. Every item gets a new
 * player (keyed by its place in the queue) that starts from the beginning;
 * at the end of an item nothing follows.
 */
export function MediaBar({ queue, index, onNext, onPrevious, onClose }: MediaBarProps) {
  useWindowKeys((e) => {
    if (e.key === "Escape") onClose();
  });

  const item = queue[index];
  if (!item) return null;
  const stepping = queue.length >= 2;
  const key = `${index}:${item.url}`;
  return (
    <div className="bar mediaBar" role="region" aria-label="Reproductor">
      <ViewerButton className="barBtn" title="Anterior" disabled={!stepping} onClick={onPrevious}>
        ‹
      </ViewerButton>
      {item.kind === "video" ? (
        <BarVideo key={key} url={item.url} />
      ) : (
        <div className="barTile" aria-hidden="true">
          ♪
        </div>
      )}
      <div className="info">
        <div className="name" title={item.name}>
          {item.name}
        </div>
        {item.kind === "audio" && <BarAudio key={key} url={item.url} />}
        {stepping && (
          <div className="counter">
            {index + 1} / {queue.length}
          </div>
        )}
      </div>
      <ViewerButton className="barBtn" title="Siguiente" disabled={!stepping} onClick={onNext}>
        ›
      </ViewerButton>
      <ViewerButton className="barBtn" title="Cerrar" onClick={onClose}>
        ×
      </ViewerButton>
    </div>
  );
}
