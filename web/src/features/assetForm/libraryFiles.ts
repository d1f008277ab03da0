import { fileUrl } from "../../api/kvo";
import { joinRoot } from "../browser/assetView";

/** The native file dialog's filter for images (covers and editor images). */
export const IMAGE_FILTER = {
  name: "Image",
  extensions: ["png", "jpg", "jpeg", "webp", "gif", "tif", "tiff", "bmp", "tga", "avif", "heic", "heif"],
};

/** The local-file URL of a path under the library root, joined as the cards join it. */
export function libraryFileUrl(root: string, relPath: string): string {
  return fileUrl(joinRoot(root, relPath));
}
