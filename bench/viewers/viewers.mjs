// Viewers benchmark, driving the real app.
//
//   bash bench/viewers/run.sh <build dir> [runs=15]
//
//   play    from the click on a card's play badge to the media bar's first
//           played frame of a 2 s H.264 mp4 (its `playing` event); reference:
//           the same player the bar makes (<video controls autoplay>, 140×68)
//           of the same URL added to the same page, timed from insertion to
//           its `playing` event — the engine's own cost to start that file
//           with its controls, without ours (the queue's listings, the render).
//           Also printed: the share of ours before the player is in the page,
//           and the same video without controls.
// Runs are interleaved with their references.

import path from "node:path";
import { createRequire } from "node:module";
import { prepareLibrary } from "../../tests/e2e/browser_support.mjs";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { makeMp4 } from "../../tests/e2e/lib/media.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const RUNS = Number(process.argv[2] ?? "15");

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const fmt = (x) => x.toFixed(1).padStart(7);

// Records the time of the last press on a play badge and of the next
// `playing` event of a player in the media bar.
const PROBE = `
  window.__kvoBench = { click: 0, playing: 0, shown: 0 };
  new MutationObserver(() => {
    if (!window.__kvoBench.shown && document.querySelector(".mediaBar video")) window.__kvoBench.shown = performance.now();
  }).observe(document.body, { childList: true, subtree: true });
  document.addEventListener("click", (e) => {
    if (e.target instanceof Element && e.target.closest(".playBadge")) {
      window.__kvoBench.click = performance.now();
      window.__kvoBench.playing = 0;
      window.__kvoBench.shown = 0;
    }
  }, true);
  document.addEventListener("playing", (e) => {
    if (e.target.closest(".mediaBar") && !window.__kvoBench.playing) window.__kvoBench.playing = performance.now();
  }, true);`;

const REFERENCE = `
  const [url, controls, done] = arguments;
  const v = document.createElement("video");
  v.controls = controls;
  v.muted = false;
  v.style.cssText = "position:fixed;left:0;bottom:0;width:140px;height:68px;z-index:99999";
  const t0 = performance.now();
  v.addEventListener("playing", () => {
    const t = performance.now() - t0;
    v.pause(); v.removeAttribute("src"); v.load(); v.remove();
    done(t);
  }, { once: true });
  v.addEventListener("error", () => { v.remove(); done(-1); }, { once: true });
  v.autoplay = true;
  v.src = url;
  document.body.appendChild(v);`;

async function openLibrary(app, root, plans) {
  await prepareLibrary(app.driver, root, plans, { sourceDir: path.join(app.home, "Sources") });
  await app.stubDialogs({ open: [root], message: [null] });
  await app.driver.findElement(By.css(".folderPillBtn")).click();
  await app.driver.wait(async () => (await app.driver.findElements(By.css(".card"))).length === plans.length, 30000);
}

async function main() {
  const app = await startApp();
  try {
    const { driver } = app;
    const clip = path.join(app.home, "Sources", "clip.mp4");
    makeMp4(clip, 2);
    const root = path.join(app.home, "Library", "Bench");
    await openLibrary(app, root, [{ name: "Clip", source: clip, categories: ["video"] }]);
    const row = await app.invoke("list_catalog_assets", { page: 1, pageSize: 1 });
    const url = await app.fileUrl(path.join(root, row.items[0].asset_rel_path));
    await app.exec(PROBE);

    const play = [];
    const shown = [];
    const bare = [];
    const ref = [];
    const card = await driver.findElement(By.css(".card"));
    for (let i = 0; i < RUNS; i++) {
      await driver.actions().move({ origin: card }).perform();
      await card.findElement(By.css(".playBadge")).click();
      await driver.wait(() => app.exec("return window.__kvoBench.playing > 0"), 20000);
      play.push(await app.exec("return window.__kvoBench.playing - window.__kvoBench.click"));
      shown.push(await app.exec("return window.__kvoBench.shown - window.__kvoBench.click"));
      await driver.findElement(By.css('.mediaBar button[title="Cerrar"]')).click();
      await driver.sleep(200);
      const r = await driver.executeAsyncScript(REFERENCE, url, true);
      if (r < 0) throw new Error("the reference video did not play");
      ref.push(r);
      await driver.sleep(200);
      bare.push(await driver.executeAsyncScript(REFERENCE, url, false));
      await driver.sleep(200);
    }

    console.log(`runs: ${RUNS} each, medians (p90) in ms, interleaved with their references\n`);
    console.log("                                   ours   (p90)    ref   ratio");
    console.log(
      `${"play badge -> first played frame".padEnd(32)}${fmt(median(play))} ${fmt(p90(play))}${fmt(median(ref))} ${(median(play) / median(ref)).toFixed(2).padStart(6)}x`,
    );
    console.log(`\nof ours, click -> player in the page (queue listings, render): median ${median(shown).toFixed(1)} ms`);
    console.log(`the same video without controls, insertion -> playing: median ${median(bare).toFixed(1)} ms`);
  } finally {
    await app.close();
  }
}

await main();
