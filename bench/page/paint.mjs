// Paint benchmark of the asset browser, driving the real app.
//
//   bash bench/page/run.sh <build dir> [assets=100000] [runs=30]
//
// On a library of <assets> assets with covers (made once through kvo-call
// and kept under build/web/page-bench/), it measures in the page, with the
// page's own performance marks:
//   page    time from the listing's answer to the painted page of 150 cards
//           (Next/Previous page, alternating); reference: the same 150 cards'
//           markup inserted as plain HTML into the same page, timed the same
//           way — the browser's own cost for that page, without ours;
//   search  time from the debounced listing call to the painted results
//           (the 300 ms debounce excluded); reference: the same listing
//           call's round trip alone, called from the page.
// Runs are interleaved with their references. Targets: page ≤ 50 ms,
// search ≤ 150 ms.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";

// selenium-webdriver is installed with the end-to-end tests.
const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, assetsArg = "100000", runsArg = "30"] = process.argv.slice(2);
const ASSETS = Number(assetsArg);
const RUNS = Number(runsArg);
const kvoCall = path.join(buildDir, "tools", "kvo-call");
// The library is kept between runs, whatever build is measured.
const benchDir = path.resolve(import.meta.dirname, "../../build/web/page-bench");
const home = path.join(benchDir, `home-${ASSETS}`);
const library = path.join(home, "Library");

function ensureLibrary() {
  const marker = path.join(library, ".bench-ready");
  if (fs.existsSync(marker)) return;
  fs.rmSync(home, { recursive: true, force: true });
  console.error(`making a library of ${ASSETS} assets (once) …`);
  const r = spawnSync(
    process.execPath,
    [path.join(import.meta.dirname, "make_library.mjs"), kvoCall, library, String(ASSETS)],
    { stdio: "inherit" },
  );
  if (r.status !== 0) throw new Error("make_library failed");
  fs.writeFileSync(marker, "");
}

function writeSettings() {
  const dataDir = path.join(home, ".local", "share", "com.brackwell.kvo");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "settings.json"), JSON.stringify({ rootDir: library }));
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const fmt = (x) => x.toFixed(1).padStart(7);

async function lastMeasure(app, name, count, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const xs = await app.exec("return performance.getEntriesByName(arguments[0]).map((m) => m.duration)", name);
    if (xs.length >= count) return xs[count - 1];
    if (Date.now() > deadline) throw new Error(`no ${name} measure`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The same 150 cards as plain HTML, inserted in place of the grid and timed
// from insertion to the painted frame exactly as the page times its loads.
const REFERENCE_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const grid = document.querySelector(".grid");
  const html = grid.innerHTML;
  const copy = document.createElement("div");
  copy.className = grid.className;
  grid.style.display = "none";
  const t0 = performance.now();
  copy.innerHTML = html;
  grid.after(copy);
  requestAnimationFrame(() => setTimeout(() => {
    const t = performance.now() - t0;
    copy.remove();
    grid.style.display = "";
    done(t);
  }, 0));`;

async function idle(app) {
  await app.driver.wait(async () => await app.exec("return !document.querySelector('.gridLoading, .libraryLoaderOverlay, [aria-busy=\"true\"]')"), 20000);
}

async function main() {
  ensureLibrary();
  writeSettings();
  const app = await startApp({
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local", "share"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
    },
  });
  try {
    const { driver } = app;
    await driver.wait(async () => (await driver.findElements(By.css(".pagerBar"))).length === 1, 60000);
    await idle(app);
    await driver.findElement(By.css('.pageSizeSelect option[value="150"]')).click();
    await driver.wait(async () => (await driver.findElements(By.css(".card"))).length === 150, 20000);
    await idle(app);
    const total = await app.exec("return document.querySelector('.pagerInfo').textContent");
    console.log(`library: ${total}`);

    // --- page of 150 cards
    const page = [];
    const pageRef = [];
    let count = await app.exec("return performance.getEntriesByName('kvo:answer-to-paint').length");
    for (let i = 0; i < RUNS; i++) {
      const title = i % 2 === 0 ? "Next page" : "Previous page";
      await driver.findElement(By.css(`.pagerBar button[title="${title}"]`)).click();
      count += 1;
      page.push(await lastMeasure(app, "kvo:answer-to-paint", count));
      await idle(app);
      await driver.sleep(150);
      pageRef.push(await driver.executeAsyncScript(REFERENCE_SCRIPT));
      await driver.sleep(150);
    }

    const commit = await app.exec("return performance.getEntriesByName('kvo:answer-to-commit').map((m) => m.duration).slice(-arguments[0])", RUNS);

    // --- search to painted results
    const TERMS = ["rock", "école", "synth 1", "oak", "zzz-nothing", "river night", "niño", "loop"];
    const search = [];
    const searchRef = [];
    const box = await driver.findElement(By.css("input.search"));
    let extraLoads = 0;
    for (let i = 0; i < RUNS; i++) {
      const term = TERMS[i % TERMS.length];
      count = await app.exec("return performance.getEntriesByName('kvo:call-to-paint').length");
      await box.sendKeys(term);
      await lastMeasure(app, "kvo:call-to-paint", count + 1);
      // Typing is one load unless the keys came more than 300 ms apart; the
      // load of the whole term is the last one.
      await driver.sleep(450);
      await idle(app);
      const xs = await app.exec("return performance.getEntriesByName('kvo:call-to-paint').map((m) => m.duration)");
      extraLoads += xs.length - count - 1;
      search.push(xs[xs.length - 1]);
      searchRef.push(
        await driver.executeAsyncScript(
          `const [term, done] = arguments;
           const t0 = performance.now();
           window.__KVO__.invoke("list_catalog_assets", { page: 1, pageSize: 150, search: term, fileType: "all" })
             .then(() => done(performance.now() - t0), () => done(-1));`,
          term,
        ),
      );
      // Clear (one more load of everything), then go on.
      count = await app.exec("return performance.getEntriesByName('kvo:call-to-paint').length");
      await driver.findElement(By.css(".searchClear")).click();
      await lastMeasure(app, "kvo:call-to-paint", count + 1);
      await idle(app);
    }

    console.log(`runs: ${RUNS} each, medians (p90) in ms, interleaved with their references\n`);
    console.log("                                   ours   (p90)    ref   ratio  target");
    const row = (label, xs, ref, target) =>
      console.log(
        `${label.padEnd(32)}${fmt(median(xs))} ${fmt(p90(xs))}${fmt(median(ref))} ${(median(xs) / median(ref)).toFixed(2).padStart(6)}x ${String(target).padStart(5)}  ${median(xs) <= target ? "met" : "MISSED"}`,
      );
    row("answer -> painted 150 cards", page, pageRef, 50);
    row("search call -> painted results", search, searchRef, 150);
    console.log(`\npages: answer -> 150 cards in the document (our render alone): median ${median(commit).toFixed(1)} ms`);
    if (extraLoads) console.log(`(${extraLoads} search runs typed slowly enough to load a partial term first)`);
  } finally {
    await app.close();
  }
}

await main();
