// The window while a folder import runs: the longest gap between two
// animation frames of the page (requestAnimationFrame, recorded in the page)
// from the import's start to its answer, against the floor measured in the
// same run: the longest gap in an idle second, taken IDLE times before the
// import (target: the median floor + 20 ms). The import is started in the
// page as the menu's import starts it, window.__KVO__.invoke("import_folder",
// …), into the library the window has open; it runs on the app's job thread.
//   node bench/import/frames.mjs <build dir> <tree maker args…>
// (run through bench/import/run.sh, which starts the virtual display).

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, ...makerArgs] = process.argv.slice(2);
const IDLE = 5;
const LIMIT = 1800000; // the import may take this long at most (ms)

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
/** The nearest-rank percentile p (0–100). */
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil(xs.length * p / 100) - 1)];

const FRAME_PROBE = `
  if (!window.__kvoFrames) {
    window.__kvoFrames = [];
    const tick = (t) => { window.__kvoFrames.push(t); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__kvoFrames.length = 0;`;

/** The gaps between frames (and the span's ends) from `from` to `to` (page times). */
function gaps(frames, from, to) {
  const out = [];
  let last = from;
  for (const t of frames) {
    if (t <= from) continue;
    if (t >= to) break;
    out.push(t - last);
    last = t;
  }
  out.push(to - last);
  return out;
}

async function idleGap(app, ms) {
  await app.exec(FRAME_PROBE);
  const [from, to, frames] = await app.driver.executeAsyncScript(
    `const [ms, done] = arguments;
     const from = performance.now();
     setTimeout(() => done([from, performance.now(), window.__kvoFrames.slice()]), ms);`, ms);
  return Math.max(...gaps(frames, from, to));
}

async function main() {
  const app = await startApp();
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: LIMIT + 30000 });
    // Under the app's HOME: the page reaches library files only inside its file scope.
    const tree = path.join(app.home, "bench", "Collection");
    const root = path.join(app.home, "bench", "Library");
    fs.mkdirSync(root, { recursive: true });
    const made = execFileSync("python3", [path.join(import.meta.dirname, "make_tree.py"), "collection", tree, ...makerArgs],
      { encoding: "utf8" }).trim();
    console.error(made);
    await app.stubDialogs({ open: [root], message: [null] });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.wait(async () => app.exec("return !document.querySelector('.libraryLoaderOverlay') && !!document.querySelector('.newAssetBtn:not(:disabled)')"),
      30000, "the library did not open");

    const idle = [];
    for (let i = 0; i < IDLE; i++) idle.push(await idleGap(app, 1000));
    await app.exec(FRAME_PROBE);
    const r = await driver.executeAsyncScript(
      `const [rootDir, folder, done] = arguments;
       const t0 = performance.now();
       window.__KVO__.invoke("import_folder", { rootDir, folder, cut: "per_folder" }).then(
         (summary) => done({ t0, t1: performance.now(), summary, frames: window.__kvoFrames.slice() }),
         (error) => done({ t0, t1: performance.now(), error, frames: window.__kvoFrames.slice() }));`,
      root, tree);
    if (r.error) throw new Error(`import_folder failed: ${JSON.stringify(r.error)}`);
    const during = gaps(r.frames, r.t0, r.t1);
    const floor = median(idle);
    const longest = Math.max(...during);
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    const s = r.summary;
    console.log(`frames: import of ${made.replace(/^.*: /, "")} in the window: ${((r.t1 - r.t0) / 1000).toFixed(1)} s, ` +
      `imported ${s.imported}, skipped ${s.skipped}, failed ${s.failed}; ${during.length} frames; load ${load}`);
    console.log(`  idle floor (longest gap in an idle second, ${IDLE} seconds): median ${floor.toFixed(0)} ms, ` +
      `each ${idle.map((x) => x.toFixed(0)).join(" ")}`);
    console.log(`  during the import: longest gap ${longest.toFixed(0)} ms, p99 ${pct(during, 99).toFixed(0)} ms, ` +
      `p90 ${pct(during, 90).toFixed(0)} ms, median ${median(during).toFixed(0)} ms; ` +
      `gaps over floor + 20 ms: ${during.filter((g) => g > floor + 20).length}`);
    console.log(`  target: longest gap ≤ floor + 20 = ${(floor + 20).toFixed(0)} ms: ${longest <= floor + 20 ? "met" : "MISSED"}`);
  } finally {
    await app.close(); // removes the app's folders, the bench's among them
  }
}

await main();
