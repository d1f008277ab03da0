import { describe, expect, it } from "vitest";
import { extensionOf, fileNameOf, mediaKindOf } from "./mediaKind";

describe("file names and extensions", () => {
  it.each([
    ["/home/u/Models/hero.FBX", "hero.FBX", "fbx"],
    ["C:\\Users\\u\\clip.MOV", "clip.MOV", "mov"],
    ["/a\\b/mixed.Wav", "mixed.Wav", "wav"],
    ["/src/archive.tar.gz", "archive.tar.gz", "gz"],
    ["/src/README", "README", ""],
    ["/src/.config/notes", "notes", ""],
    ["/src/.hidden", ".hidden", "hidden"],
    ["assets/x/trailing.", "trailing.", ""],
  ])("%s", (path, name, ext) => {
    expect(fileNameOf(path)).toBe(name);
    expect(extensionOf(path)).toBe(ext);
  });
});

describe("preview kind", () => {
  it.each([
    ["a.mp3", "audio"],
    ["a.OGG", "audio"],
    ["/x/clip.MOV", "video"],
    ["b.webm", "video"],
    ["doc.PDF", "pdf"],
    ["model.blend", null],
    ["photo.png", null],
    ["/x.mp4/readme", null],
  ])("%s → %s", (path, kind) => {
    expect(mediaKindOf(path)).toBe(kind);
  });
});
