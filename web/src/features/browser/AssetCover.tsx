import { useState } from "react";
import { fileUrl } from "../../api/kvo";
import { BrokenImageIcon } from "../../shared/icons";

interface AssetCoverProps {
  path: string;
  name: string;
}

/**
 * A lazily loaded cover: a shimmer until the image has loaded or failed,
 * then the image fading in, or the error block. The flags live as long as
 * the card of this asset stays on screen.
 */
export function AssetCover({ path, name }: AssetCoverProps) {
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);

  if (failed) {
    return (
      <div className="coverError" title="No se pudo cargar la imagen">
        <BrokenImageIcon size={30} />
      </div>
    );
  }
  return (
    <>
      {!loaded && <div className="shimmer" aria-hidden="true" />}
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
