// Tiny media files for tests, made with ffmpeg (Debian package ffmpeg).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function ffmpeg(args) {
  fs.mkdirSync(path.dirname(args[args.length - 1]), { recursive: true });
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: "pipe" });
}

/** One second of 64×48 H.264 video with AAC sound in an mp4 (a few KB). */
export function makeMp4(file, seconds = 1) {
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc=size=64x48:rate=10:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast",
    "-c:a", "aac", "-b:a", "32k", "-movflags", "+faststart", "-shortest", file,
  ]);
}

/** One second of a sine tone as mp3. */
export function makeMp3(file, seconds = 1) {
  ffmpeg(["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-c:a", "libmp3lame", "-b:a", "32k", file]);
}

/** A small PNG (solid colour) of w×h pixels. */
export function makePng(file, w = 32, h = 24, color = "red") {
  ffmpeg(["-f", "lavfi", "-i", `color=c=${color}:size=${w}x${h}`, "-frames:v", "1", "-update", "1", file]);
}
