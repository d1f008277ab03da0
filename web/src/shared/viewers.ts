import type { MediaKind } from "./mediaKind";

/** A file to show in the media preview: where it loads from, its kind and its title. */
export interface PreviewRequest {
  url: string;
  kind: MediaKind;
  title: string;
}

/**
 * What the dialogs and the editor ask of the viewers, which the root view
 * owns: the image lightbox over a list of URLs from a starting index, and
 * the preview of one file.
 */
export interface ViewerRequests {
  openLightbox(urls: string[], start: number): void;
  openPreview(request: PreviewRequest): void;
}
