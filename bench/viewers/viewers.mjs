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
//   step    from a click on "›" in the lightbox over 20 covers of 768 px
//           (opened from the "Nuevo Asset" gallery) to the next image decoded
//           and painted; reference: a plain <img> in the same page switched
//           to the same next cover, timed from the switch to decoded and
//           painted.
//   memory  the resident memory of the web process before and after
//           stepping through 200 covers (it must not grow without bound).
// Runs are interleaved with their references.

import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { prepareLibrary, writePng } from "../../tests/e2e/browser_support.mjs";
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

// Times each "›" click to the next image decoded and painted.
const STEP_PROBE = `
  window.__kvoStep = { click: 0, painted: 0 };
  document.addEventListener("click", (e) => {
    if (e.target instanceof Element && e.target.closest(".lightboxNext")) {
      window.__kvoStep.click = performance.now();
      window.__kvoStep.painted = 0;
    }
  }, true);
  new MutationObserver((records) => {
    for (const r of records) {
      const img = r.target;
      if (!(img instanceof HTMLImageElement) || !img.classList.contains("image")) continue;
      img.decode().catch(() => {}).then(() => requestAnimationFrame(() => setTimeout(() => {
        window.__kvoStep.painted = performance.now();
      }, 0)));
    }
  }).observe(document.body, { attributes: true, attributeFilter: ["src"], subtree: true });`;

const STEP_REFERENCE = `
  const [url, done] = arguments;
  let img = window.__kvoRefImg;
  if (!img) {
    img = window.__kvoRefImg = document.createElement("img");
    img.style.cssText = "position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);max-width:min(90vw,1100px);max-height:76vh;z-index:99999";
    document.body.appendChild(img);
  }
  img.style.display = "";
  const t0 = performance.now();
  img.src = url;
  img.decode().catch(() => {}).then(() => requestAnimationFrame(() => setTimeout(() => {
    const t = performance.now() - t0;
    img.style.display = "none";
    done(t);
  }, 0)));`;

/** The resident memory (kB) of the web process under the app started by the driver. */
function webProcessRss(driverPid) {
  const children = new Map();
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(pid), name });
    } catch {
      /* gone */
    }
  }
  const below = (pid) => (children.get(pid) ?? []).flatMap((c) => [c, ...below(c.pid)]);
  const web = below(driverPid).find((c) => c.name.startsWith("WebKitWebProces"));
  if (!web) throw new Error("no web process found");
  const status = fs.readFileSync(`/proc/${web.pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

async function lightboxBench(app, runs) {
  const { driver } = app;
  const covers = Array.from({ length: 20 }, (_, i) =>
    writePng(path.join(app.home, "Sources", `cover${i}.png`), { width: 768, height: 768, rgb: [(i * 53) % 256, (i * 97) % 256, (i * 151) % 256] }),
  );
  await app.stubDialogs({ open: [covers], message: [null] });
  await driver.findElement(By.css(".newAssetBtn")).click();
  const add = await driver.findElement(By.css(".createModal .galleryAdd"));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", add);
  await add.click();
  await driver.wait(async () => (await driver.findElements(By.css(".galleryThumb img"))).length === 20, 120000);
  const urls = await app.exec("return [...document.querySelectorAll('.galleryThumb img')].map((i) => i.src)");
  const thumb = (await driver.findElements(By.css(".galleryThumb")))[0];
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", thumb);
  await driver.actions().doubleClick(thumb).perform();
  await driver.wait(async () => (await driver.findElements(By.css(".lightbox"))).length === 1, 5000);
  await app.exec(STEP_PROBE);
  const next = await driver.findElement(By.css(".lightboxNext"));

  const step = [];
  const ref = [];
  let shown = 0;
  for (let i = 0; i < runs; i++) {
    await next.click();
    shown = (shown + 1) % 20;
    await driver.wait(() => app.exec("return window.__kvoStep.painted > 0"), 10000);
    step.push(await app.exec("return window.__kvoStep.painted - window.__kvoStep.click"));
    ref.push(await driver.executeAsyncScript(STEP_REFERENCE, urls[(shown + 1) % 20]));
  }

  const before = webProcessRss(app.driverProc.pid);
  const rss = [];
  for (let i = 1; i <= 200; i++) {
    await next.click();
    await driver.wait(() => app.exec("return window.__kvoStep.painted > 0"), 10000);
    if (i % 50 === 0) rss.push(webProcessRss(app.driverProc.pid));
  }
  return { step, ref, before, rss };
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
    const lb = await lightboxBench(app, RUNS);

    console.log("                                   ours   (p90)    ref   ratio");
    console.log(
      `${"play badge -> first played frame".padEnd(32)}${fmt(median(play))} ${fmt(p90(play))}${fmt(median(ref))} ${(median(play) / median(ref)).toFixed(2).padStart(6)}x`,
    );
    console.log(`\nof ours, click -> player in the page (queue listings, render): median ${median(shown).toFixed(1)} ms`);
    console.log(`the same video without controls, insertion -> playing: median ${median(bare).toFixed(1)} ms`);
    console.log(
      `\n${"lightbox › -> next image painted".padEnd(32)}${fmt(median(lb.step))} ${fmt(p90(lb.step))}${fmt(median(lb.ref))} ${(median(lb.step) / median(lb.ref)).toFixed(2).padStart(6)}x`,
    );
    const mb = (kb) => (kb / 1024).toFixed(0);
    console.log(`web process memory: ${mb(lb.before)} MB before, then after 50/100/150/200 steps: ${lb.rss.map(mb).join(" / ")} MB`);
  } finally {
    await app.close();
  }
}

await main();
