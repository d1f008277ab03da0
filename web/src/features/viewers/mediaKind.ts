import { fileExtension } from "../browser/assetView";

export type MediaKind = "audio" | "video" | "pdf";

const KINDS: Readonly<Record<string, MediaKind>> = {
  mp3: "audio",
  wav: "audio",
  ogg: "audio",
  mp4: "video",
  mov: "video",
  avi: "video",
  webm: "video",
  pdf: "pdf",
};

/**
 * What the media preview would show for a file, from the extension of its
 * name (any case); null for a file that gets no preview button.
 */
export function mediaKindOf(path: string): MediaKind | null {
  return KINDS[fileExtension(path).toLowerCase()] ?? null;
}
