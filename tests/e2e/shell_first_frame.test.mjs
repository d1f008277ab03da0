// The window is dark from its first frame: the X server's screen is
// recorded every 50 ms from before the app's process starts until the page
// has been shown for a while, and no frame may show a light surface (the
// toolkit's default grey or the web view's default white) where the window is.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { test } from "node:test";
import { withApp } from "./lib/app.mjs";

// Small frames are enough to see a surface; text shrinks to a grey blur.
const W = 240;
const H = 160;
const FRAME = W * H * 3;

/** Records the screen's top left 1200×800 (where the window lies) at 20 frames a second. */
function record() {
  const frames = [];
  let pending = Buffer.alloc(0);
  const proc = spawn(
    "ffmpeg",
    [
      "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", "20",
      "-video_size", "1200x800", "-i", `${process.env.DISPLAY}+0,0`,
      "-vf", `scale=${W}:${H}:flags=area`, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1",
    ],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let errors = "";
  proc.stderr.on("data", (d) => (errors += d));
  proc.stdout.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= FRAME) {
      frames.push(pending.subarray(0, FRAME));
      pending = pending.subarray(FRAME);
    }
  });
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  return {
    frames,
    errors: () => errors,
    async stop() {
      proc.stdin.end("q");
      const timer = setTimeout(() => proc.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function until(condition, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Share of the frame's pixels that are light (a surface, not a line of text). */
function lightShare(frame) {
  let light = 0;
  for (let i = 0; i < frame.length; i += 3) {
    const luma = 0.299 * frame[i] + 0.587 * frame[i + 1] + 0.114 * frame[i + 2];
    if (luma > 120) light++;
  }
  return light / (W * H);
}

/**
 * The page is on screen: its text and outlines stand out from the ground
 * (the window's bare ground, before the page, is one flat colour).
 */
function showsPage(frame) {
  let marks = 0;
  for (let i = 0; i < frame.length; i += 3) {
    const luma = 0.299 * frame[i] + 0.587 * frame[i + 1] + 0.114 * frame[i + 2];
    if (luma > 40) marks++;
  }
  return marks / (W * H) > 0.005;
}

test("every frame that shows the window is dark, from the process start on", { timeout: 120000 }, async (t) => {
  const rec = record();
  try {
    await until(() => rec.frames.length > 0, `the screen recorder (${rec.errors()})`);
    const before = rec.frames.length;
    await withApp(
      t,
      async (app) => {
        // The page is up; keep recording until the screen shows it, and a
        // few frames more.
        await app.driver.wait(() => app.exec("return !!document.querySelector('.emptyState')"), 10000);
        let shown = -1;
        await until(() => {
          if (shown < 0) shown = rec.frames.findIndex(showsPage);
          return shown >= 0 && rec.frames.length >= shown + 10;
        }, "the page on screen", 60000);
      },
      // A light system theme: the toolkit's own surfaces would be light grey.
      { env: { GTK_THEME: "Adwaita" } },
    );
    assert.ok(rec.frames.length > before + 10, "the recorder kept up while the app started");
  } finally {
    await rec.stop();
  }

  const shares = rec.frames.map(lightShare);
  const lightFrames = shares.map((s, i) => [i, s]).filter(([, s]) => s > 0.05);
  assert.deepEqual(
    lightFrames.map(([i, s]) => `frame ${i} (${i * 50} ms): ${Math.round(s * 100)} % light`),
    [],
    "frames showing a light surface",
  );
});
