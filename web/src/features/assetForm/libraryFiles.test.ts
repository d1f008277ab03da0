import { afterEach, expect, it, vi } from "vitest";
import { installStandInBridge } from "../../api/standInBridge";
import { libraryFileUrl } from "./libraryFiles";

afterEach(() => vi.unstubAllGlobals());

// The dialog's cover thumbnails and the editor's pictures and previews reach
// the same file as the card would: one "/" between root and relative path.
it.each([
  ["/data/Lib", "covers/cover_1.jpg", "/data/Lib/covers/cover_1.jpg"],
  ["/data/Lib/", "covers/cover_1.jpg", "/data/Lib/covers/cover_1.jpg"],
  ["/data/Lib//", "assets/a1/m.fbx", "/data/Lib/assets/a1/m.fbx"],
  ["/", "assets/a1/m.fbx", "/assets/a1/m.fbx"],
])("root %j + %j is served as %j", (root, rel, path) => {
  installStandInBridge({});
  expect(libraryFileUrl(root, rel)).toBe(`kvo-file:${path}`);
});
