import { Lightbox } from "./Lightbox";
import { MediaBar } from "./MediaBar";
import { MediaPreview } from "./MediaPreview";
import type { Viewers } from "./useViewers";

/**
 * The open viewers, in stacking order: the media bar below the lightbox,
 * the lightbox below the preview (the style sheet's z-indices hold it too).
 */
export function ViewerLayer({ viewers }: { viewers: Viewers }) {
  const { lightbox, preview, mediaBar } = viewers;
  return (
    <>
      {mediaBar && (
        <MediaBar
          key={mediaBar.seq}
          queue={mediaBar.queue}
          index={mediaBar.index}
          onNext={viewers.mediaBarNext}
          onPrevious={viewers.mediaBarPrevious}
          onClose={viewers.closeMediaBar}
        />
      )}
      {lightbox && (
        <Lightbox
          key={lightbox.seq}
          images={lightbox.images}
          startIndex={lightbox.index}
          onClose={viewers.closeLightbox}
        />
      )}
      {preview && (
        <MediaPreview
          key={preview.seq}
          url={preview.url}
          kind={preview.kind}
          name={preview.title}
          onClose={viewers.closePreview}
        />
      )}
    </>
  );
}
