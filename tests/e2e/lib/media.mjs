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

/** VP9 video (no sound) in a webm. */
export function makeWebm(file, seconds = 1) {
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc=size=64x48:rate=10:duration=${seconds}`,
    "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "50k", file,
  ]);
}

/** A sine tone as 16-bit PCM wav. */
export function makeWav(file, seconds = 1) {
  ffmpeg(["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-c:a", "pcm_s16le", file]);
}

/**
 * A one-page PDF with one line of text, its cross-reference table computed;
 * `drawing` (PDF page operators) is painted under the text.
 */
export function makePdf(file, line = "KVO test page", drawing = "") {
  const stream = `${drawing}BT /F1 24 Tf 72 720 Td (${line}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let body = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((obj, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${obj}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) body += `${String(off).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, body, "latin1");
  return file;
}
