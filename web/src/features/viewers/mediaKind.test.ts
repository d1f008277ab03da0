import { describe, expect, it } from "vitest";
import { mediaKindOf } from "./mediaKind";

describe("mediaKindOf", () => {
  it.each([
    ["song.WAV", "audio"],
    ["/lib/assets/a/track.mp3", "audio"],
    ["loop.Ogg", "audio"],
    ["clip.MOV", "video"],
    ["/lib/assets/a/scene.mp4", "video"],
    ["old.avi", "video"],
    ["web.webm", "video"],
    ["manual.PDF", "pdf"],
    ["scene.blend", null],
    ["README", null],
    ["/lib/my.folder.mp4/README", null],
    ["/lib/v1.2/notes.txt", null],
    ["/lib/v1.2/take.final.wav", "audio"],
    ["movie.mp4.part", null],
    ["", null],
  ])("%j → %j", (path, kind) => {
    expect(mediaKindOf(path)).toBe(kind);
  });
});
