// The new-asset dialog and the detail editor, driving the real app; each
// figure beside the same backend calls made through kvo-call in the same run
// (a separate process, on a second library of the same disk):
//   save     click on "Save to Catalog" -> the toast "Asset creado", for an
//            asset of FILES files of MIB MiB and COVERS covers; reference:
//            copy_asset_file ×FILES + create_catalog_asset;
//   covers   the file dialog's answer -> the last of COVERS 6000×4000 JPEG
//            covers in the gallery; reference: import_cover_to_library ×COVERS;
//   frames   the longest gap between two animation frames of the page
//            (requestAnimationFrame, recorded in the page) during the save
//            and during the covers;
//   open     double click on the card of an asset with 200 images and 200
//            files -> its main image decoded and painted; reference: the two
//            list commands alone, called from the same page;
//   add      the file dialog's answer -> ADDED 6000×4000 JPEG images in the
//            editor's strip; reference: import_cover_to_library +
//            add_catalog_image ×ADDED.
// Targets: save, covers and add at most 1.1× their reference, open at most
// 1.5×, frame gaps at most 50 ms. Runs are interleaved with their references
// (in the new-asset part the side that goes first alternates: keep the runs
// even), each measured step starts after a sync, and each side's copies are
// removed once it has saved.
//
// The "(in DOM)" column is when the condition first held, before the frame
// that shows it; "painted" is once that frame's paint is over. Under Xvfb GL is software, so the app paints without
// compositing (KVO_SOFTWARE_RENDERING=0 in the environment keeps it, for
// comparison); the longest gap in an idle second before the covers shows
// the floor under the frame gaps.
//   bash bench/asset_forms/run.sh <build dir> [runs=4] [files=20] [mib=51] [covers=5] [added=20]
// KVO_BENCH_IMAGE=WxH makes smaller images (for trying the script out).

import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { KvoCall } from "../kvo_call.mjs";

const { By } = createRequire(path.resolve(import.meta.dirname, "../../tests/e2e/package.json"))("selenium-webdriver");

const [buildDir, runsArg = "4", filesArg = "20", mibArg = "51", coversArg = "5", addedArg = "20"] = process.argv.slice(2);
const RUNS = Number(runsArg);
const FILES = Number(filesArg);
const MIB = Number(mibArg);
const COVERS = Number(coversArg);
const ADDED = Number(addedArg);
const IMAGE = process.env.KVO_BENCH_IMAGE ?? "6000x4000";
const BIG = 200; // images and files of the asset the editor opens
const STEP_LIMIT = 600000; // no single measured step may take longer (ms)

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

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

// The page's own record of the longest gap between animation frames since
// the last reset (reset each time this runs).
const FRAME_PROBE = `
  if (!window.__kvoGap) {
    window.__kvoGap = { last: performance.now(), max: 0 };
    const tick = (t) => { const g = window.__kvoGap; g.max = Math.max(g.max, t - g.last); g.last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__kvoGap.max = 0; window.__kvoGap.last = performance.now();`;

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
         const tm = performance.now() - t0;
         return requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - t0, inDom: tm }), 0));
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

/** An asset of BIG small images and BIG file rows, made through kvo-call in the selected library. */
async function makeBigAsset(kc, root, small, name) {
  const id = randomUUID();
  const rel = await kc.call("import_cover_to_library", { rootDir: root, coverSourcePath: small });
  await kc.call("create_catalog_asset", {
    input: { id, name, tags: "big", asset_rel_paths: [`assets/${id}/f0.bin`], cover_rel_paths: [rel], categories: [] },
  });
  for (let i = 1; i < BIG; i++) {
    const r = await kc.call("import_cover_to_library", { rootDir: root, coverSourcePath: small });
    await kc.call("add_catalog_image", { assetId: id, relPath: r });
    await kc.call("add_catalog_file", { assetId: id, relPath: `assets/${id}/f${i}.bin` });
  }
  return id;
}

async function main() {
  const app = await startApp();
  // Under the app's HOME: the page reaches library files only inside its file scope.
  const tmp = path.join(app.home, "bench");
  const root = path.join(tmp, "Library");
  const refRoot = path.join(tmp, "RefLibrary");
  console.error(`making ${FILES} files of ${MIB} MiB and ${Math.max(COVERS, ADDED)} ${IMAGE} JPEGs …`);
  const src = makeSources(path.join(tmp, "src"));
  const kc = new KvoCall(path.join(buildDir, "tools", "kvo-call"));
  const out = { save: [], saveRef: [], covers: [], coversRef: [], gapSave: [], gapCovers: [], gapIdle: [], open: [], openRef: [], add: [], addRef: [] };
  const dom = { save: [], covers: [], open: [], add: [] };
  const measure = async (what, start, cond) => {
    const r = await timed(app, what, start, cond);
    out[what].push(r.ms);
    dom[what].push(r.inDom);
  };
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: STEP_LIMIT + 30000 });
    for (const r of [root, refRoot]) {
      fs.mkdirSync(r, { recursive: true });
      await kc.call("ensure_library_dirs", { rootDir: r });
    }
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
      // What this display gives in a second before the covers, nothing running:
      // the floor under the gaps measured during the work.
      out.gapIdle.push(await idleGap(app, 1000));
      settle();
      await app.exec(FRAME_PROBE);
      await measure("covers", "document.querySelector('.createModal .galleryAdd').click()",
          `document.querySelectorAll('.createModal .galleryThumb').length === ${COVERS} && document.querySelector('.createModal .galleryAdd').textContent === '+ Agregar'`);
      out.gapCovers.push(await app.exec("return window.__kvoGap.max"));

      // --- save
      settle();
      await app.exec(FRAME_PROBE);
      await measure("save",
          "window.__kvoToastBefore = Number(document.querySelector('.toast')?.dataset.id ?? 0); document.querySelector('.createModal .btnSave').click()",
          "Number(document.querySelector('.toast')?.dataset.id ?? 0) > window.__kvoToastBefore && document.querySelector('.toast .toastText').textContent === 'Asset creado'");
      out.gapSave.push(await app.exec("return window.__kvoGap.max"));
      dropCopies(root);
      if (run % 2 === 0) await refNewAsset(run);

    }

    // --- an asset of BIG images and BIG files in both libraries
    console.error(`making two assets of ${BIG} images and ${BIG} files …`);
    await kc.call("select_library_database", { rootDir: refRoot });
    const refBigId = await makeBigAsset(kc, refRoot, src.small, "Big");
    await kc.call("select_library_database", { rootDir: root });
    const bigId = await makeBigAsset(kc, root, src.small, "Big");
    await app.exec("[...document.querySelectorAll('.topbar .btn')].find((b) => b.textContent.trim() === 'Refresh').click()");
    await waitFor(app, "return [...document.querySelectorAll('.cardTitle')].some((e) => e.textContent === 'Big')", 30000, "the big asset's card did not show");

    const card = `[...document.querySelectorAll('.card[data-asset-id]')].find((c) => c.dataset.assetId === ${JSON.stringify(bigId)})`;
    for (let run = 0; run < RUNS; run++) {
      console.error(`editor, run ${run + 1}/${RUNS}`);
      await measure("open",
          `${card}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
          "(() => { const i = document.querySelector('.detailModal .detailMainImage'); return !!i && i.complete && i.naturalWidth > 0; })()");
      out.openRef.push(
        await driver.executeAsyncScript(
          `const [id, done] = arguments; const t0 = performance.now();
           Promise.all([window.__KVO__.invoke("list_catalog_images", { assetId: id }), window.__KVO__.invoke("list_catalog_files", { assetId: id })])
             .then(() => done(performance.now() - t0), () => done(-1));`,
          bigId,
        ),
      );
      // --- adding ADDED large images in the editor
      // The strip fills in after the main image: count it once it shows every image.
      await waitFor(app, "return document.querySelectorAll('.detailModal .detailThumb').length === Number(document.querySelector('.detailModal .detailImageCount').textContent)", 30000, "the strip did not fill");
      const before = await app.exec("return document.querySelectorAll('.detailModal .detailThumb').length");
      await app.stubDialogs({ open: [src.added], message: [null] });
      settle();
      await measure("add", "document.querySelector('.detailModal .detailThumbAdd').click()",
          `document.querySelectorAll('.detailModal .detailThumb').length === ${before + ADDED} && document.querySelector('.detailModal .detailThumbAdd').textContent === '+ Agregar'`);
      await driver.findElement(By.css(".detailFooterActions .btn:last-child")).click();
      await waitFor(app, "return !document.querySelector('.detailModal')", 10000, "the editor did not close");

      await kc.call("select_library_database", { rootDir: refRoot });
      settle();
      out.addRef.push(await timeCalls(async () => {
        for (const c of src.added) {
          const r = await kc.call("import_cover_to_library", { rootDir: refRoot, coverSourcePath: c });
          await kc.call("add_catalog_image", { assetId: refBigId, relPath: r });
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
    `editor asset of ${BIG} images and ${BIG} files; ${RUNS} runs; load average at the end ${load}`);
  console.log("medians (ms)                     painted  (in DOM)  kvo-call/lists   ratio  target");
  const row = (label, what, ref, target) => {
    const xs = out[what];
    const ratio = median(xs) / median(ref);
    console.log(`${label.padEnd(30)}${median(xs).toFixed(0).padStart(9)}  ${`(${median(dom[what]).toFixed(0)})`.padStart(8)}  ${median(ref).toFixed(0).padStart(14)}  ${ratio.toFixed(2).padStart(6)}x  ≤ ${target}x ${ratio <= target ? "met" : "MISSED"}`);
  };
  row("save -> toast", "save", out.saveRef, 1.1);
  row("covers -> last in gallery", "covers", out.coversRef, 1.1);
  row("editor: open -> main image", "open", out.openRef, 1.5);
  row("editor: add images", "add", out.addRef, 1.1);
  const gap = (xs) => `${Math.max(...xs).toFixed(0)} ms (median ${median(xs).toFixed(0)})`;
  console.log(`longest frame gap: save ${gap(out.gapSave)}, covers ${gap(out.gapCovers)}; target ≤ 50 ms ` +
    `${Math.max(...out.gapSave, ...out.gapCovers) <= 50 ? "met" : "MISSED"}; ` +
    `in an idle second before the covers ${gap(out.gapIdle)}`);
  const rounded = (o) => JSON.stringify(Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v.map((x) => Math.round(x))])));
  console.log(`runs (ms): ${rounded(out)}; in DOM: ${rounded(dom)}`);
}

await main();
