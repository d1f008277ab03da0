// Which files a cover can be made from, by extension: 3D models the renderer
// loads, videos, PDFs, sounds and pictures. A `.blend` file or a Word
// document has a category but gives no picture.

import { extensionOf } from "../../shared/mediaKind";

const COVER_SOURCES = new Set([
  ...["glb", "gltf", "obj", "fbx", "stl", "ply", "dae", "3ds"],
  ...["mp4", "mov", "avi", "webm", "mkv", "m4v"],
  "pdf",
  ...["wav", "mp3", "ogg", "flac", "m4a"],
  ...["png", "jpg", "jpeg", "webp", "gif", "tif", "tiff", "bmp", "tga", "avif", "heic", "heif"],
]);

/** Whether a cover can be made from the file at this path. */
export function canYieldCover(path: string): boolean {
  return COVER_SOURCES.has(extensionOf(path));
}
