// Which files the viewers can preview, by extension.

export type MediaKind = "audio" | "video" | "pdf";

/** The text after the last "." of the last path segment ("/" or "\"), lower case; "" for none. */
export function extensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The last segment of a path after "/" or "\". */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

const KINDS: Record<string, MediaKind> = {
  mp3: "audio",
  wav: "audio",
  ogg: "audio",
  mp4: "video",
  mov: "video",
  avi: "video",
  webm: "video",
  pdf: "pdf",
};

/** The preview kind of a file, or null when it has no preview. */
export function mediaKindOf(path: string): MediaKind | null {
  return KINDS[extensionOf(path)] ?? null;
}
