import { useState } from "react";
import { shownIndex, stepNext, stepPrevious } from "./stepping";
import { useWindowKeys } from "./useWindowKeys";
import { ViewerButton } from "./ViewerButton";

interface LightboxProps {
  images: string[];
  startIndex: number;
  onClose: () => void;
}

/**
 * Images over the whole window. The root view mounts a new lightbox for
 * each opening, so the index starts at the given start index each time.
 */
export function Lightbox({ images, startIndex, onClose }: LightboxProps) {
  const [index, setIndex] = useState(startIndex);
  const count = images.length;
  const stepping = count >= 2;
  const previous = () => setIndex((i) => stepPrevious(shownIndex(i, count), count));
  const next = () => setIndex((i) => stepNext(shownIndex(i, count), count));

  useWindowKeys((e) => {
    if (e.key === "Escape") onClose();
    else if (stepping && e.key === "ArrowLeft") previous();
    else if (stepping && e.key === "ArrowRight") next();
  });

  if (count === 0) return null;
  const shown = shownIndex(index, count);
  return (
    <div
      className="backdrop lightbox"
      role="dialog"
      aria-modal="true"
      aria-label="Imagen"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <img className="image" src={images[shown]} alt="" draggable={false} />
      <ViewerButton className="viewerClose" title="Cerrar (Esc)" onClick={onClose}>
        ×
      </ViewerButton>
      {stepping && (
        <>
          <ViewerButton className="lightboxStep lightboxPrev" title="Anterior (←)" onClick={previous}>
            ‹
          </ViewerButton>
          <ViewerButton className="lightboxStep lightboxNext" title="Siguiente (→)" onClick={next}>
            ›
          </ViewerButton>
          <div className="counter">
            {shown + 1} / {count}
          </div>
        </>
      )}
    </div>
  );
}
