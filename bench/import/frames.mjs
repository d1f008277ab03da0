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
import { FRAME_PROBE, gapReport, gaps, idleFloor } from "../lib/frames.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, ...makerArgs] = process.argv.slice(2);
const IDLE = 5;
const LIMIT = 1800000; // the import may take this long at most (ms)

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

    const idle = await idleFloor(app, IDLE);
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
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    const s = r.summary;
    console.log(`frames: import of ${made.replace(/^.*: /, "")} in the window: ${((r.t1 - r.t0) / 1000).toFixed(1)} s, ` +
      `imported ${s.imported}, skipped ${s.skipped}, failed ${s.failed}; ${during.length} frames; load ${load}`);
    for (const line of gapReport("the import", during, idle)) console.log(line);
  } finally {
    await app.close(); // removes the app's folders, the bench's among them
  }
}

await main();
