// The window while a bulk tag edit of every asset of a 10,000-asset library
// runs: the longest gap between two animation frames of the page from the
// press of the dialog's confirm button to the summary on screen, against
// the idle floor measured in the same run (target: floor + 20 ms). The edit
// is asked for as a person asks for it: Ctrl+A, "Seleccionar los N
// resultados", "Añadir tags", a tag, the confirm button; the grid follows
// the job with its throttled reloads meanwhile.
//   node bench/bulk/frames.mjs <build dir> [assets=10000]
// (run through bench/bulk/run.sh, which starts the virtual display).

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { FRAME_PROBE, gapReport, gaps, idleFloor, longestGapsReport, PAGE_MARKS } from "../lib/frames.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, assetsArg = "10000"] = process.argv.slice(2);
const ASSETS = Number(assetsArg);
const IDLE = 5;
const LIMIT = 600000; // the edit may take this long at most (ms)

async function main() {
  const app = await startApp();
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: LIMIT + 30000 });
    // Under the app's HOME: the page reaches library files only inside its file scope.
    const root = path.join(app.home, "bench", "Library");
    execFileSync("node", [path.join(import.meta.dirname, "../page/make_library.mjs"),
      path.join(buildDir, "tools", "kvo-call"), root, String(ASSETS), "20"], { stdio: ["ignore", "ignore", "inherit"] });
    await app.stubDialogs({ open: [root], message: [null] });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.wait(async () => app.exec("return !document.querySelector('.libraryLoaderOverlay') && !!document.querySelector('.card')"),
      60000, "the library did not open");

    // The whole library selected, as its query, and the dialog filled in.
    await driver.findElement(By.css(".card .cardBody")).click();
    await driver.actions().keyDown("\uE009").sendKeys("a").keyUp("\uE009").perform();
    await driver.wait(async () => (await driver.findElements(By.css(".selectAllResults"))).length === 1, 10000);
    await driver.findElement(By.css(".selectAllResults")).click();
    await driver.findElement(By.css('.selectionAction[data-action="addTags"]')).click();
    await driver.wait(async () => app.exec("return /· [0-9.]+ assets$/.test(document.querySelector('.bulkModal .modalTitle')?.innerText ?? '')"), 30000);
    const title = await app.exec("return document.querySelector('.bulkModal .modalTitle').innerText");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("lote de prueba");
    // The pointer leaves the cards: a hover would redraw one while measuring.
    await app.exec("document.activeElement?.blur()");

    const idle = await idleFloor(app, IDLE);
    // What the page was doing around the longest gaps: the job's progress
    // events, the grid's listing calls and its cards' changes, each with its time.
    await app.exec(PAGE_MARKS);
    // The cards' tags lines changed on screen (the page's render of a reload done).
    await app.exec(`new MutationObserver((ms) => {
        if (ms.some((m) => (m.target.nodeType === 1 ? m.target : m.target.parentElement)?.closest(".cardTags")))
          window.__kvoMarks.push([performance.now(), "cards changed"]);
      }).observe(document.querySelector("[data-testid=content]"), { subtree: true, childList: true, characterData: true });`);
    await app.exec(FRAME_PROBE);
    const r = await driver.executeAsyncScript(
      `const done = arguments[0];
       const t0 = performance.now();
       const seen = () => document.querySelector(".bulkPanel.jobSummary");
       const end = () => done({ t0, t1: performance.now(), counts: seen().querySelector("[data-summary='counts']").innerText,
                                frames: window.__kvoFrames.slice(), marks: window.__kvoMarks.slice() });
       new MutationObserver((_, obs) => { if (seen()) { obs.disconnect(); end(); } })
         .observe(document.body, { childList: true, subtree: true });
       document.querySelector(".bulkConfirm").click();`);
    const during = gaps(r.frames, r.t0, r.t1);
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    console.log(`frames: "${title}" ("lote de prueba") in the window: ${((r.t1 - r.t0) / 1000).toFixed(1)} s, ` +
      `${r.counts.trim()}; ${during.length} frames; load ${load}`);
    for (const line of gapReport("the bulk edit", during, idle)) console.log(line);
    // The first gap holds the click's own frame: the dialog closing and the
    // progress bar appearing, before the job has done anything.
    for (const line of longestGapsReport(during, r.frames, r.marks, r.t0, r.t1, idle)) console.log(line);
  } finally {
    await app.close(); // removes the app's folders, the bench's among them
  }
}

await main();
