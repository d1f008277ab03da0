import { useRef, useState } from "react";
import { fileUrl } from "../../api/kvo";
import { BrokenImageIcon } from "../../shared/icons";
import { useNearViewport } from "../../shared/useNearViewport";

interface AssetCoverProps {
  path: string;
  name: string;
}

/**
 * A lazily loaded cover: a shimmer until the image has loaded or failed,
 * then the image fading in, or the error block. The flags live as long as
 * the card of this asset stays on screen.
 *
 * The shimmer sweeps only while the card is near the screen: a page holds
 * up to 150 cards whose covers far below never load until scrolled to, and
 * that many running animations would keep the page busy while it sits idle.
 */
export function AssetCover({ path, name }: AssetCoverProps) {
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const shimmerRef = useRef<HTMLDivElement>(null);
  const waiting = !loaded && !failed;
  const near = useNearViewport(shimmerRef, waiting);

  if (failed) {
    return (
      <div className="coverError" title="No se pudo cargar la imagen">
        <BrokenImageIcon size={30} />
      </div>
    );
  }
  return (
    <>
      {waiting && (
        <div ref={shimmerRef} className={`shimmer${near ? " shimmerActive" : ""}`} aria-hidden="true" />
      )}
      <img
        className={`coverImg${loaded ? " coverImgLoaded" : ""}`}
        src={fileUrl(path)}
        alt={name}
        loading="lazy"
        decoding="async"
        draggable={false}
        onLoad={() => setLoaded(true)}
        onError={() => setFailed(true)}
      />
    </>
  );
}
