// The window while "Generar portadas que faltan" runs: the longest gap
// between two animation frames of the page from the click on the menu item
// to the job's summary on screen, against the idle floor measured in the
// same run (target: floor + 20 ms). The library is a library made before:
// `assets` assets (videos, PDFs and sounds in turns, the files the cover
// benchmark made) imported by kvo-call with no cover maker to be found, so
// that the batch makes every cover, two children at once, while the grid
// fills in.
//   node bench/covers/frames.mjs <build dir> [assets=24]
// (run through bench/covers/frames.sh, which starts the virtual display).

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { FRAME_PROBE, gapReport, gaps, idleFloor, longestGapsReport, PAGE_MARKS } from "../lib/frames.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, assetsArg = "24"] = process.argv.slice(2);
const ASSETS = Number(assetsArg);
const IDLE = 5;
const LIMIT = 600000; // the batch may take this long at most (ms)

/** A folder per asset, each holding one of the benchmark's files (linked). */
function makeSource(dir) {
  const files = path.join(buildDir, "bench-covers", "files");
  const pool = ["clip-1080p-60s.mp4", "mandelbrot-720p-20s.webm", "song-3min.mp3"].map((f) => path.join(files, f));
  const pdfs = fs.existsSync(files) ? fs.readdirSync(files).filter((f) => f.endsWith(".pdf")).sort() : [];
  if (pdfs.length) pool.splice(1, 0, path.join(files, pdfs[0]));
  for (const f of pool)
    if (!fs.existsSync(f)) throw new Error(`no ${f}: run bench/covers/run.sh first, which makes the files`);
  for (let i = 0; i < ASSETS; i++) {
    const folder = path.join(dir, `asset-${String(i).padStart(3, "0")}`);
    fs.mkdirSync(folder, { recursive: true });
    const source = pool[i % pool.length];
    const target = path.join(folder, `${String(i).padStart(3, "0")}-${path.basename(source)}`);
    try {
      fs.linkSync(source, target);
    } catch {
      fs.copyFileSync(source, target);
    }
  }
}

async function main() {
  const app = await startApp();
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: LIMIT + 30000 });
    // Under the app's HOME: the page reaches library files only inside its file scope.
    const source = path.join(app.home, "bench", "Collection");
    const root = path.join(app.home, "bench", "Library");
    fs.mkdirSync(root, { recursive: true });
    makeSource(source);
    // Imported with no cover maker to be found: every asset is left without
    // a picture, as in a library made before covers were made from files.
    const request = { cmd: "import_folder", args: { rootDir: root, folder: source, jobId: "i", skipDuplicates: false } };
    execFileSync(path.join(buildDir, "tools", "kvo-call"), {
      input: JSON.stringify(request) + "\n",
      env: { ...process.env, KVO_COVER_MAKER: "/nonexistent/kvo-cover-maker" },
      stdio: ["pipe", "ignore", "ignore"],
    });
    await app.stubDialogs({ open: [root], message: [null] });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.wait(async () => app.exec("return !document.querySelector('.libraryLoaderOverlay') && !!document.querySelector('.card')"),
      60000, "the library did not open");
    await driver.findElement(By.css(".libraryMenuBtn")).click();
    await driver.wait(async () => app.exec(
      "return [...document.querySelectorAll('.libraryMenuList .ctxItem')].some((b) => b.textContent.trim() === 'Generar portadas que faltan')"),
    10000, "no \"Generar portadas que faltan\" in the menu");
    // The pointer leaves the cards: a hover would redraw one while measuring.
    await app.exec("document.activeElement?.blur()");

    const idle = await idleFloor(app, IDLE);
    // What the page was doing around the longest gaps: the job's progress
    // events, the grid's listing calls and the cards' pictures arriving.
    await app.exec(PAGE_MARKS);
    await app.exec(`document.addEventListener("load", (e) => {
        if (e.target.tagName === "IMG") window.__kvoMarks.push([performance.now(), "picture loaded"]);
      }, true);`);
    await app.exec(FRAME_PROBE);
    const r = await driver.executeAsyncScript(
      `const done = arguments[0];
       const item = [...document.querySelectorAll('.libraryMenuList .ctxItem')]
         .find((b) => b.textContent.trim() === 'Generar portadas que faltan');
       const t0 = performance.now();
       const seen = () => document.querySelector(".coversPanel.jobSummary");
       const end = () => done({ t0, t1: performance.now(), counts: seen().querySelector("[data-summary='counts']").innerText,
                                frames: window.__kvoFrames.slice(), marks: window.__kvoMarks.slice() });
       new MutationObserver((_, obs) => { if (seen()) { obs.disconnect(); end(); } })
         .observe(document.body, { childList: true, subtree: true });
       item.click();`);
    const during = gaps(r.frames, r.t0, r.t1);
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    console.log(`frames: "Generar portadas que faltan" over ${ASSETS} assets in the window: ${((r.t1 - r.t0) / 1000).toFixed(1)} s, ` +
      `${r.counts.trim()}; ${during.length} frames; load ${load}`);
    for (const line of gapReport("the batch", during, idle)) console.log(line);
    // The first gap holds the click's own frame: the menu closing and the
    // job's panel appearing, before the job has done anything.
    for (const line of longestGapsReport(during, r.frames, r.marks, r.t0, r.t1, idle)) console.log(line);
  } finally {
    await app.close(); // removes the app's folders, the bench's among them
  }
}

await main();
