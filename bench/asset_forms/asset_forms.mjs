// The new-asset dialog and the detail editor as a person feels them, driving
// the real app:
//   open     double click on the card of an asset with 200 images and 200
//            files -> its main image decoded and painted (target ≤ 100 ms);
//   saved    the answer of the save's last copy_asset_file -> the toast
//            "Asset creado" painted: the dialog's closing, page 1 shown as
//            loading and then loaded (a library of SEEDED assets, so a full
//            page of cards) and the toast (target ≤ 150 ms);
//   frames   the longest gap between two animation frames of the page
//            (requestAnimationFrame, recorded in the page) while the save
//            runs (its click to the toast) and while the editor opens,
//            against the floor: the longest gap in an idle second, taken
//            before each covers step and each opening (target: floor + 20 ms).
// Each target is judged on the median over the runs; p90 is printed beside
// it, and where the time goes (the page's calls' answers, the page's update,
// the paint).
//
// Printed without a target: the save from its click, the covers (the file
// dialog's answer -> the last of COVERS 6000×4000 JPEG covers in the
// gallery) and the add of ADDED 6000×4000 JPEG images in the editor (on an
// asset of its own, so that the opened one keeps its 200 images), each beside
// the same backend calls made through kvo-call in the same run (a separate
// process, on a second library of the same disk). Runs are interleaved with
// those references (in the new-asset part the side that goes first
// alternates), each measured step starts after a sync, and each side's copies
// are removed once it has saved. The add runs only when ADDED is above 0
// (it is no longer judged, and takes the most time).
//
// "(in DOM)" is when the condition first held, before the frame that shows
// it; "painted" is once that frame's paint is over. Under Xvfb GL is
// software, so the app paints without compositing (KVO_SOFTWARE_RENDERING=0
// in the environment keeps it, for comparison).
//   bash bench/asset_forms/run.sh <build dir> [runs=10] [files=20] [mib=51] [covers=5] [added=0]
// KVO_BENCH_IMAGE=WxH makes smaller images (for trying the script out).

import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { KvoCall } from "../kvo_call.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, runsArg = "10", filesArg = "20", mibArg = "51", coversArg = "5", addedArg = "0"] = process.argv.slice(2);
const RUNS = Number(runsArg);
const FILES = Number(filesArg);
const MIB = Number(mibArg);
const COVERS = Number(coversArg);
const ADDED = Number(addedArg);
const IMAGE = process.env.KVO_BENCH_IMAGE ?? "6000x4000";
const BIG = 200; // images and files of the asset the editor opens
const SEEDED = 60; // assets in the library before the first save: page 1 is full
const STEP_LIMIT = 600000; // no single measured step may take longer (ms)

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
/** The nearest-rank 90th percentile. */
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil(xs.length * 0.9) - 1)];

function makeSources(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < FILES; i++) {
    const file = path.join(dir, `part_${String(i).padStart(2, "0")}.bin`);
    const fd = fs.openSync(file, "w");
    for (let m = 0; m < MIB; m++) {
      block.fill((i * 31 + m) & 255);
      fs.writeSync(fd, block);
    }
    fs.closeSync(fd);
    files.push(file);
  }
  // Distinct frames of a moving test picture with grain, so each JPEG is as
  // heavy to decode as a photograph of that size.
  const photos = Math.max(COVERS, ADDED);
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
    `testsrc2=size=${IMAGE}:rate=1,noise=alls=12:allf=t`, "-frames:v", String(photos), "-q:v", "3",
    path.join(dir, "photo_%02d.jpg")]);
  const all = Array.from({ length: photos }, (_, i) => path.join(dir, `photo_${String(i + 1).padStart(2, "0")}.jpg`));
  const small = path.join(dir, "small.jpg");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", small]);
  return { files, covers: all.slice(0, COVERS), added: all.slice(0, ADDED), small };
}

// The page's own record of its animation frames' times since the last reset
// (reset each time this runs).
const FRAME_PROBE = `
  if (!window.__kvoFrames) {
    window.__kvoFrames = [];
    const tick = (t) => { window.__kvoFrames.push(t); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__kvoFrames.length = 0;`;

/** The longest gap between frames (or the span's ends) from `from` to `to` (page times). */
function longestGap(frames, from, to) {
  let last = from;
  let max = 0;
  for (const t of frames) {
    if (t <= from) continue;
    if (t >= to) break;
    max = Math.max(max, t - last);
    last = t;
  }
  return Math.max(max, to - last);
}

// Every backend call's send and answer times in the page, the last of each
// command kept (reset each time this runs). Installed before the dialogs'
// stand-in, which then calls through it.
const ANSWER_PROBE = `
  if (!window.__kvoAnswers) {
    const inner = window.__KVO__.invoke;
    window.__KVO__.invoke = (cmd, args) => {
      const sent = performance.now();
      return inner(cmd, args).then((v) => { window.__kvoAnswers[cmd] = { sent, answered: performance.now() }; return v; });
    };
  }
  window.__kvoAnswers = {};`;

/**
 * Runs the statement `start` in the page and resolves with the times in the
 * page from just before it until the expression `cond` holds (inDom) and
 * until the next frame after that has been painted (ms, the figure: a task
 * queued from that frame's animation callback, which runs after its paint). Both
 * are written into the script (the page's policy forbids building code from
 * text). Fails past STEP_LIMIT, so a step that never ends cannot hang.
 *
 * The condition is looked at after every change of the document (a mutation
 * observer runs right after the page's update, before that frame is painted),
 * when an image has loaded, and every 2 ms besides. A poll alone cannot run
 * while the page renders and paints: it would see a change only after the
 * frame that shows it, and the figure would then wait for one more frame.
 */
async function timed(app, what, start, cond) {
  const r = await app.driver.executeAsyncScript(
    `const [limit, done] = arguments;
     const t0 = performance.now();
     let over = false;
     const observer = new MutationObserver(() => check());
     const finish = (r) => {
       over = true;
       observer.disconnect();
       document.removeEventListener("load", check, true);
       done(r);
     };
     function check() {
       if (over) return;
       let met = false;
       try { met = ${cond}; } catch (e) { return finish({ error: String(e) }); }
       // The animation frame's callback runs before that frame is painted; a
       // task queued from it runs once the paint is done.
       if (met) {
         over = true;
         observer.disconnect();
         document.removeEventListener("load", check, true);
         const domAt = performance.now();
         return requestAnimationFrame(() => setTimeout(() => {
           const paintedAt = performance.now();
           done({ ms: paintedAt - t0, inDom: domAt - t0, t0, domAt, paintedAt });
         }, 0));
       }
       if (performance.now() - t0 > limit) return finish({ error: "timed out" });
     }
     const poll = () => { check(); if (!over) setTimeout(poll, 2); };
     observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
     document.addEventListener("load", check, true);
     try { ${start}; } catch (e) { return finish({ error: String(e) }); }
     poll();`,
    STEP_LIMIT,
  );
  if (r.error) {
    await app.screenshot(`bench-asset_forms-${what}`).catch(() => {});
    throw new Error(`${what}: ${r.error}`);
  }
  if (process.env.KVO_BENCH_DEBUG) console.error(what, JSON.stringify(r));
  return r;
}

/** The longest gap between animation frames over `ms` with nothing running in the page. */
const idleGap = (app, ms) =>
  app.driver.executeAsyncScript(
    `const [ms, done] = arguments; let max = 0, last = performance.now(); const t0 = last;
     const tick = (t) => { max = Math.max(max, t - last); last = t; if (t - t0 < ms) requestAnimationFrame(tick); else done(max); };
     requestAnimationFrame(tick);`,
    ms,
  );

/**
 * Removes the copied files (each asset's folder) once a side has saved, so
 * the other side starts from the same disk: neither the disk's room nor the
 * other side's gigabyte is the subject.
 */
function dropCopies(root) {
  for (const d of fs.readdirSync(path.join(root, "assets"), { withFileTypes: true }))
    if (d.isDirectory() && /^[0-9a-f-]{36}$/.test(d.name)) fs.rmSync(path.join(root, "assets", d.name), { recursive: true, force: true });
}

/** Flushes the writes of the step before, so each measured step starts from a quiet disk. */
const settle = () => execFileSync("sync");

const waitFor = (app, script, ms, what) => app.driver.wait(() => app.exec(script), ms, what);

async function timeCalls(body) {
  const t0 = performance.now();
  await body();
  return performance.now() - t0;
}

/** An asset of `count` small images and `count` file rows, made through kvo-call in the selected library. */
async function makeBigAsset(kc, root, small, name, count = BIG) {
  const id = randomUUID();
  const rel = await kc.call("import_cover_to_library", { rootDir: root, coverSourcePath: small });
  await kc.call("create_catalog_asset", {
    input: { id, name, tags: "big", asset_rel_paths: [`assets/${id}/f0.bin`], cover_rel_paths: [rel], categories: [] },
  });
  for (let i = 1; i < count; i++) {
    const r = await kc.call("import_cover_to_library", { rootDir: root, coverSourcePath: small });
    await kc.call("add_catalog_image", { assetId: id, relPath: r });
    await kc.call("add_catalog_file", { assetId: id, relPath: `assets/${id}/f${i}.bin` });
  }
  return id;
}

/** SEEDED plain assets, each with its own small cover, so that page 1 is a full page of cards. */
async function seedLibrary(kc, root, small) {
  for (let i = 0; i < SEEDED; i++) {
    const rel = await kc.call("import_cover_to_library", { rootDir: root, coverSourcePath: small });
    const id = randomUUID();
    await kc.call("create_catalog_asset", {
      input: { id, name: `Seed ${i}`, tags: "seed", asset_rel_paths: [`assets/${id}/seed.bin`], cover_rel_paths: [rel], categories: [] },
    });
  }
}

const ms = (x) => x.toFixed(0);

async function main() {
  const app = await startApp();
  // Under the app's HOME: the page reaches library files only inside its file scope.
  const tmp = path.join(app.home, "bench");
  const root = path.join(tmp, "Library");
  const refRoot = path.join(tmp, "RefLibrary");
  console.error(`making ${FILES} files of ${MIB} MiB and ${Math.max(COVERS, ADDED)} ${IMAGE} JPEGs …`);
  const src = makeSources(path.join(tmp, "src"));
  const kc = new KvoCall(path.join(buildDir, "tools", "kvo-call"));
  const out = {
    saved: [], save: [], saveRef: [], covers: [], coversRef: [], open: [], add: [], addRef: [],
    gapSave: [], gapSaved: [], gapOpen: [], gapCovers: [], gapIdle: [],
  };
  const dom = { saved: [], save: [], covers: [], open: [], add: [] };
  // Where the time goes: the parts of `saved` and `open`, per run.
  const parts = { create: [], list: [], update: [], paint: [], lists: [], image: [], openPaint: [] };
  const measure = async (what, start, cond) => {
    const r = await timed(app, what, start, cond);
    out[what].push(r.ms);
    dom[what].push(r.inDom);
    return r;
  };
  const frames = () => app.exec("return window.__kvoFrames.slice()");
  const answers = () => app.exec("return window.__kvoAnswers");
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: STEP_LIMIT + 30000 });
    for (const r of [root, refRoot]) {
      fs.mkdirSync(r, { recursive: true });
      await kc.call("ensure_library_dirs", { rootDir: r });
    }
    await kc.call("select_library_database", { rootDir: root });
    console.error(`seeding ${SEEDED} assets …`);
    await seedLibrary(kc, root, src.small);
    await app.exec(ANSWER_PROBE);
    await app.stubDialogs({ open: [root], message: [null] });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await waitFor(app, "return !document.querySelector('.libraryLoaderOverlay') && !!document.querySelector('.newAssetBtn:not(:disabled)')", 30000, "the library did not open");
    await app.exec(FRAME_PROBE);

    // The same calls through kvo-call, on the other library.
    const refNewAsset = async (run) => {
      await kc.call("select_library_database", { rootDir: refRoot });
      const rels = [];
      settle();
      out.coversRef.push(await timeCalls(async () => {
        for (const c of src.covers) rels.push(await kc.call("import_cover_to_library", { rootDir: refRoot, coverSourcePath: c }));
      }));
      settle();
      out.saveRef.push(await timeCalls(async () => {
        const id = randomUUID();
        const copied = [];
        for (const f of src.files)
          copied.push((await kc.call("copy_asset_file", { input: { root_dir: refRoot, source_path: f, asset_id: id } })).asset_rel_path);
        await kc.call("create_catalog_asset", { input: { id, name: `ref ${run}`, tags: "ref", asset_rel_paths: copied, cover_rel_paths: rels, categories: [] } });
      }));
      dropCopies(refRoot);
    };

    for (let run = 0; run < RUNS; run++) {
      console.error(`new asset, run ${run + 1}/${RUNS}`);
      // Which side goes first alternates, so neither always meets the
      // other's writes still being flushed.
      if (run % 2 === 1) await refNewAsset(run);
      // --- covers in the new-asset dialog
      await app.stubDialogs({ open: [src.files, src.covers], message: [null] });
      await driver.findElement(By.css(".newAssetBtn")).click();
      await driver.findElement(By.css(".createModal .pickFilesBtn")).click();
      await waitFor(app, `return document.querySelectorAll('.createModal .fileRow').length === ${FILES}`, 20000, "the files did not show");
      await driver.findElement(By.css('.createModal input[name="name"]')).sendKeys(`Bench ${run}`);
      await driver.findElement(By.css('.createModal input[name="tags"]')).sendKeys("bench");
      // What this display gives in a second with nothing running: the floor
      // under the gaps measured during the work.
      out.gapIdle.push(await idleGap(app, 1000));
      settle();
      await app.exec(FRAME_PROBE);
      const c = await measure("covers", "document.querySelector('.createModal .galleryAdd').click()",
          `document.querySelectorAll('.createModal .galleryThumb').length === ${COVERS} && document.querySelector('.createModal .galleryAdd').textContent === '+ Agregar'`);
      out.gapCovers.push(longestGap(await frames(), c.t0, c.paintedAt));

      // --- save: from the click, and from the last copy's answer
      settle();
      await app.exec(FRAME_PROBE);
      await app.exec(ANSWER_PROBE);
      const r = await measure("save",
          "window.__kvoToastBefore = Number(document.querySelector('.toast')?.dataset.id ?? 0); document.querySelector('.createModal .btnSave').click()",
          "Number(document.querySelector('.toast')?.dataset.id ?? 0) > window.__kvoToastBefore && document.querySelector('.toast .toastText').textContent === 'Asset creado'");
      const a = await answers();
      const lastCopy = a.copy_asset_file.answered;
      out.saved.push(r.paintedAt - lastCopy);
      dom.saved.push(r.domAt - lastCopy);
      parts.create.push(a.create_catalog_asset.answered - lastCopy);
      parts.list.push(a.list_catalog_assets.answered - a.create_catalog_asset.answered);
      parts.update.push(r.domAt - a.list_catalog_assets.answered);
      parts.paint.push(r.paintedAt - r.domAt);
      const f = await frames();
      out.gapSave.push(longestGap(f, r.t0, r.paintedAt));
      out.gapSaved.push(longestGap(f, lastCopy, r.paintedAt));
      dropCopies(root);
      if (run % 2 === 0) await refNewAsset(run);
    }

    // --- an asset of BIG images and BIG files to open; another for the adds
    // in both libraries (so the opened one keeps its BIG images)
    console.error(`making an asset of ${BIG} images and ${BIG} files …`);
    await kc.call("select_library_database", { rootDir: refRoot });
    const refAddId = ADDED > 0 ? await makeBigAsset(kc, refRoot, src.small, "Adds", 1) : null;
    await kc.call("select_library_database", { rootDir: root });
    const bigId = await makeBigAsset(kc, root, src.small, "Big");
    const addId = ADDED > 0 ? await makeBigAsset(kc, root, src.small, "Adds", 1) : null;
    await app.exec("[...document.querySelectorAll('.topbar .btn')].find((b) => b.textContent.trim() === 'Refresh').click()");
    await waitFor(app, "return [...document.querySelectorAll('.cardTitle')].some((e) => e.textContent === 'Big')", 30000, "the big asset's card did not show");

    const cardOf = (id) => `[...document.querySelectorAll('.card[data-asset-id]')].find((c) => c.dataset.assetId === ${JSON.stringify(id)})`;
    const closeEditor = async () => {
      await driver.findElement(By.css(".detailFooterActions .btn:last-child")).click();
      await waitFor(app, "return !document.querySelector('.detailModal')", 10000, "the editor did not close");
    };
    for (let run = 0; run < RUNS; run++) {
      console.error(`editor, run ${run + 1}/${RUNS}`);
      out.gapIdle.push(await idleGap(app, 1000));
      await app.exec(FRAME_PROBE);
      await app.exec(ANSWER_PROBE);
      const o = await measure("open",
          `${cardOf(bigId)}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
          "(() => { const i = document.querySelector('.detailModal .detailMainImage'); return !!i && i.complete && i.naturalWidth > 0; })()");
      out.gapOpen.push(longestGap(await frames(), o.t0, o.paintedAt));
      const a = await answers();
      const listed = Math.max(a.list_catalog_images.answered, a.list_catalog_files.answered);
      parts.lists.push(listed - o.t0);
      parts.image.push(o.domAt - listed);
      parts.openPaint.push(o.paintedAt - o.domAt);
      // The strip fills in after the main image: close once it shows every image.
      await waitFor(app, "return document.querySelectorAll('.detailModal .detailThumb').length === Number(document.querySelector('.detailModal .detailImageCount').textContent)", 30000, "the strip did not fill");
      await closeEditor();
      if (ADDED === 0) continue;

      // --- adding ADDED large images in the editor, on the other asset
      await app.exec(`${cardOf(addId)}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
      await waitFor(app, "return !!document.querySelector('.detailModal .detailThumbAdd:not(:disabled)') && document.querySelectorAll('.detailModal .detailThumb').length === Number(document.querySelector('.detailModal .detailImageCount').textContent)", 30000, "the editor did not open");
      const before = await app.exec("return document.querySelectorAll('.detailModal .detailThumb').length");
      await app.stubDialogs({ open: [src.added], message: [null] });
      settle();
      await measure("add", "document.querySelector('.detailModal .detailThumbAdd').click()",
          `document.querySelectorAll('.detailModal .detailThumb').length === ${before + ADDED} && document.querySelector('.detailModal .detailThumbAdd').textContent === '+ Agregar'`);
      await closeEditor();

      await kc.call("select_library_database", { rootDir: refRoot });
      settle();
      out.addRef.push(await timeCalls(async () => {
        for (const c of src.added) {
          const r = await kc.call("import_cover_to_library", { rootDir: refRoot, coverSourcePath: c });
          await kc.call("add_catalog_image", { assetId: refAddId, relPath: r });
        }
      }));
      await kc.call("select_library_database", { rootDir: root });
    }
  } finally {
    kc.close();
    await app.close(); // removes the app's folders, the bench's among them
  }

  const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`asset of ${FILES} files × ${MIB} MiB, ${COVERS} covers and ${ADDED} added images of ${IMAGE} JPEG, ` +
    `editor asset of ${BIG} images and ${BIG} files, ${SEEDED} assets before the first save; ${RUNS} runs; ` +
    `load average at the end ${load}`);
  const floor = median(out.gapIdle);
  const judged = (label, xs, inDom, target) => {
    const m = median(xs);
    console.log(`${label.padEnd(44)}${ms(m).padStart(7)}${ms(p90(xs)).padStart(7)}${(inDom ? `(${ms(median(inDom))})` : "").padStart(10)}   ≤ ${ms(target)} ${m <= target ? "met" : "MISSED"}`);
  };
  console.log(`${"targets (ms)".padEnd(44)} median    p90  (in DOM)`);
  judged("editor: double click -> main image painted", out.open, dom.open, 100);
  judged("save: last copy's answer -> toast painted", out.saved, dom.saved, 150);
  judged("longest frame gap: save (click -> toast)", out.gapSave, null, floor + 20);
  judged("longest frame gap: editor opening", out.gapOpen, null, floor + 20);
  console.log(`  idle floor: median ${ms(floor)} ms, p90 ${ms(p90(out.gapIdle))} ms; ` +
    `gap from the last copy's answer to the toast: median ${ms(median(out.gapSaved))}, p90 ${ms(p90(out.gapSaved))}`);
  const split = (names) => names.map(([label, xs]) => `${label} ${ms(median(xs))} (p90 ${ms(p90(xs))})`).join(", ");
  console.log(`  where the save's time goes (medians, ms): ${split([["create_catalog_asset answered", parts.create],
    ["list_catalog_assets answered", parts.list], ["page 1 and toast in the DOM", parts.update], ["painted", parts.paint]])}`);
  console.log(`  where the opening's time goes (medians, ms): ${split([["both lists answered", parts.lists],
    ["main image in the DOM and decoded", parts.image], ["painted", parts.openPaint]])}`);
  console.log("no target (ms)                                median    p90  (in DOM)  kvo-call   ratio");
  const plain = (label, what, ref) => {
    const xs = out[what];
    const refPart = ref.length ? `${ms(median(ref)).padStart(10)}  ${(median(xs) / median(ref)).toFixed(2).padStart(6)}x` : "";
    console.log(`${label.padEnd(44)}${ms(median(xs)).padStart(7)}${ms(p90(xs)).padStart(7)}${`(${ms(median(dom[what]))})`.padStart(10)}${refPart}`);
  };
  plain("save: click -> toast painted", "save", out.saveRef);
  plain("covers -> last in gallery", "covers", out.coversRef);
  if (ADDED > 0) plain("editor: add images", "add", out.addRef);
  console.log(`  longest frame gap during the covers: median ${ms(median(out.gapCovers))}, p90 ${ms(p90(out.gapCovers))}`);
  const rounded = (o) => JSON.stringify(Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v.map((x) => Math.round(x))])));
  console.log(`runs (ms): ${rounded(out)}; in DOM: ${rounded(dom)}; parts: ${rounded(parts)}`);
}

await main();
