import type { MediaKind } from "../../shared/mediaKind";
import { usePlayerSource } from "./usePlayerSource";
import { useWindowKeys } from "./useWindowKeys";
import { ViewerButton } from "./ViewerButton";

interface MediaPreviewProps {
  url: string;
  kind: MediaKind;
  name: string;
  onClose: () => void;
}

function AudioPlayer({ url }: { url: string }) {
  const ref = usePlayerSource<HTMLAudioElement>(url);
  return <audio ref={ref} className="previewAudio" controls autoPlay />;
}

function VideoPlayer({ url }: { url: string }) {
  const ref = usePlayerSource<HTMLVideoElement>(url);
  return <video ref={ref} className="previewVideo" controls autoPlay playsInline />;
}

/**
 * One audio, video or PDF file in a centred column. Audio and video start
 * at once; closing unmounts the player, which stops it. A file that cannot
 * be played shows the player's (or the PDF viewer's) own error display.
 */
export function MediaPreview({ url, kind, name, onClose }: MediaPreviewProps) {
  useWindowKeys((e) => {
    if (e.key === "Escape") onClose();
  });

  return (
    <div
      className="backdrop preview"
      role="dialog"
      aria-modal="true"
      aria-label={name}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="stage">
        <div className="stageTitle" title={name}>
          {name}
        </div>
        {kind === "audio" && <AudioPlayer url={url} />}
        {kind === "video" && <VideoPlayer url={url} />}
        {kind === "pdf" && <iframe className="previewPdf" src={url} title={name} />}
      </div>
      <ViewerButton className="viewerClose" title="Cerrar (Esc)" onClick={onClose}>
        ×
      </ViewerButton>
    </div>
  );
}
