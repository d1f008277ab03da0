// The asset detail editor in the real app, on libraries prepared through the
// real commands: lists, stepping, adding and removing images and files on
// disk and in the catalogue, saving, revealing, deleting, and results that
// arrive after the editor moved on.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import {
  answerPicks,
  chooseLibraryWhileHeld,
  click,
  consoleErrors,
  holdCalls,
  listAll,
  loadView,
  recordConsole,
  recordToastMoment,
  sources,
  toastMoment,
  waitToast,
} from "./asset_support.mjs";
import { By, cardNames, prepareLibrary, text, waitIdle, waitText, writePng } from "./browser_support.mjs";
import { makeMp3 } from "./lib/media.mjs";
import { messagesShown, openLibrary, saveArtifact, sourceDir } from "./browser_app.mjs";
import { eventually, readLines, sleep, startTool, stopTool } from "./host_support.mjs";
import { appTest } from "./lib/app.mjs";

/** Gives an asset `n` more images through the real commands; returns the catalogue's image rows. */
async function addImages(app, root, assetId, n) {
  for (let i = 0; i < n; i++) {
    const png = writePng(path.join(sourceDir(app), `extra-${assetId}-${i}.png`), { rgb: [30 * i, 90, 160] });
    const rel = await app.invoke("import_cover_to_library", { rootDir: root, coverSourcePath: png });
    await app.invoke("add_catalog_image", { assetId, relPath: rel });
  }
  return app.invoke("list_catalog_images", { assetId });
}

async function openEditor(app, name) {
  const card = await app.driver.findElement(
    By.xpath(`//div[contains(@class,'card ')][.//div[@class='cardTitle' and text()=${JSON.stringify(name)}]]`),
  );
  await app.driver.actions().doubleClick(card).perform();
  await app.driver.wait(async () => (await app.driver.findElements(By.css(".detailModal"))).length === 1, 3000);
  await app.driver.wait(async () => !(await app.exec("return document.querySelector('.detailPlaceholder')?.textContent === 'Cargando...'")), 8000);
}

const editorView = (app) =>
  app.exec(`const q = (s) => document.querySelector('.detailModal ' + s);
    const thumbs = [...document.querySelectorAll('.detailModal .detailThumb')];
    return {
      thumbs: thumbs.map((t) => t.dataset.id),
      active: thumbs.findIndex((t) => t.classList.contains('detailThumbActive')),
      main: q('.detailMainImage')?.getAttribute('src') ?? q('.detailPlaceholder')?.textContent,
      images: q('.detailImageCount').textContent,
      filesTitle: [...document.querySelectorAll('.detailModal .detailSectionTitle')].pop().textContent,
      files: [...document.querySelectorAll('.detailModal .fileRow')].map((r) => r.title),
      name: q('input[name="name"]').value,
      tags: q('input[name="tags"]').value,
      chips: [...document.querySelectorAll('.detailModal .filterChipActive')].map((c) => c.dataset.value),
    };`);

const removeButtons = (app, css) =>
  app.exec(
    "return [...document.querySelectorAll(arguments[0])].map((b) => ({ label: b.textContent, disabled: b.disabled, title: b.title }))",
    css,
  );

const closed = async (app) => (await app.driver.findElements(By.css(".detailModal"))).length === 0;

describe("detail editor", () => {
  appTest("shows the asset's lists, steps and selects images", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    const [row] = await openLibrary(app, root, [
      { name: "Three", tags: "a, b", files: 2, categories: ["3d", "audio"] },
      { name: "Other" },
    ]);
    const images = await addImages(app, root, row.id, 2);
    const files = await app.invoke("list_catalog_files", { assetId: row.id });
    const urls = await Promise.all(images.map((i) => app.fileUrl(`${root}/${i.rel_path}`)));

    const held = await holdCalls(app, "list_catalog_images");
    const card = await driver.findElement(By.xpath("//div[contains(@class,'card ')][.//div[text()='Three']]"));
    await driver.actions().doubleClick(card).perform();
    await driver.wait(async () => (await held.calls()) === 1, 5000);
    assert.equal(await text(driver, ".detailPlaceholder"), "Cargando...");
    assert.equal(await app.exec("return document.querySelector('.detailThumbAdd').disabled && document.querySelector('.fileAddBtn').disabled"), true);
    await held.release();
    await driver.wait(async () => (await editorView(app)).thumbs.length === 3, 5000);

    assert.deepEqual(await editorView(app), {
      thumbs: images.map((i) => i.id),
      active: 0,
      main: urls[0],
      images: "3",
      filesTitle: "Archivos (2)",
      files: files.map((f) => f.rel_path),
      name: "Three",
      tags: "a, b",
      chips: ["3d", "audio"],
    });
    await click(driver, ".detailPrev");
    assert.deepEqual(await app.exec("return [document.querySelector('.detailThumbActive').dataset.id, document.querySelector('.detailMainImage').getAttribute('src')]"), [images[2].id, urls[2]]);
    await click(driver, ".detailNext");
    assert.equal((await editorView(app)).active, 0, "› wraps past the end");
    await click(driver, `.detailThumb[data-id="${images[1].id}"]`);
    assert.equal((await editorView(app)).main, urls[1]);
    assert.deepEqual(await removeButtons(app, ".detailThumbRemove"), images.map(() => ({ label: "×", disabled: false, title: "Quitar imagen" })));
    await saveArtifact(app, "detail-wide");

    // The main image's double click and "⤢" open the lightbox on the current image; Escape closes only it.
    for (const open of ["dblclick", ".detailExpand"]) {
      if (open === "dblclick") await driver.actions().doubleClick(await driver.findElement(By.css(".detailMainImage"))).perform();
      else await click(driver, open);
      await driver.wait(() => app.exec("return !!document.querySelector('.lightbox .image')"), 3000);
      assert.equal(await app.exec("return document.querySelector('.lightbox .image').getAttribute('src')"), urls[1]);
      await driver.actions().sendKeys("\uE00C").perform();
      await driver.wait(() => app.exec("return !document.querySelector('.lightbox')"), 3000);
      assert.equal(await closed(app), false, "Escape closes the lightbox, not the editor");
    }

    // Cancel drops the edits; a press on the backdrop closes too.
    await driver.findElement(By.css('.detailModal input[name="name"]')).sendKeys(" changed\uE00C");
    await sleep(200);
    assert.equal(await closed(app), false, "Escape does not close the editor");
    await click(driver, ".detailFooterActions .btn:last-child");
    assert.equal(await closed(app), true);
    assert.deepEqual((await listAll(app)).map((r) => r.name).sort(), ["Other", "Three"]);
  });

  appTest("adds and removes images and files on disk and in the catalogue", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    const [row, single] = await openLibrary(app, root, [{ name: "Multi", files: 2 }, { name: "Single" }]);
    await addImages(app, root, row.id, 1);
    const src = sources(app, { "n1.png": "png", "broken.png": "not a picture", "n2.png": "png", "n3.png": "png", "clip.mov": "v" });

    // One image and one file: both remove buttons are disabled with their reasons.
    await openEditor(app, "Single");
    assert.deepEqual(await removeButtons(app, ".detailThumbRemove"), [{ label: "×", disabled: true, title: "El asset necesita al menos una imagen" }]);
    assert.deepEqual(await removeButtons(app, ".detailModal .fileRowRemove"), [{ label: "×", disabled: true, title: "El asset necesita al menos un archivo" }]);
    await click(driver, ".detailFooterActions .btn:last-child");
    assert.equal(single.name, "Single");

    await openEditor(app, "Multi");
    // A picture that cannot be imported, between good ones: only logged, the others go on.
    await answerPicks(app, [src["n1.png"], src["broken.png"], src["n2.png"], src["n3.png"]], [src["clip.mov"]]);
    await recordConsole(app);
    const coversBefore = fs.readdirSync(path.join(root, "covers"));
    await click(driver, ".detailThumbAdd");
    await driver.wait(async () => (await editorView(app)).thumbs.length === 5, 15000);
    await driver.wait(async () => (await text(driver, ".detailThumbAdd")) === "+ Agregar", 5000);
    let view = await editorView(app);
    assert.equal(view.active, 4, "the last image added is current");
    const failures = (await consoleErrors(app)).filter((line) => line.startsWith("addDetailImages failed for"));
    assert.equal(failures.length, 1);
    assert.ok(failures[0].includes(src["broken.png"]), failures[0]);
    assert.deepEqual(await messagesShown(app), [], "no alert for a failed image");
    const catalogue = await app.invoke("list_catalog_images", { assetId: row.id });
    assert.deepEqual(catalogue.map((i) => i.id), view.thumbs);
    const added = fs.readdirSync(path.join(root, "covers")).filter((f) => !coversBefore.includes(f));
    assert.equal(added.length, 3);
    const picks = (await app.dialogCalls()).filter((c) => c.op === "open" && !c.args.directory);
    assert.deepEqual(picks[0].args.filters, [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif", "tif", "tiff", "bmp", "tga", "avif", "heic", "heif"] }]);

    // Removing the current last image makes the new last current and deletes its file.
    const last = catalogue[4];
    await click(driver, `.detailThumb[data-id="${last.id}"] .detailThumbRemove`);
    await driver.wait(async () => (await editorView(app)).thumbs.length === 4, 8000);
    view = await editorView(app);
    assert.equal(view.active, 3);
    assert.equal(view.images, "4");
    assert.equal(fs.existsSync(path.join(root, last.rel_path)), false);

    // Files: add one (it gets "▶"), then remove the first: its copy goes and the main file moves.
    await click(driver, ".fileAddBtn");
    await driver.wait(async () => (await editorView(app)).files.length === 3, 8000);
    await driver.wait(async () => (await text(driver, ".fileAddBtn")) === "+ Agregar archivos", 5000);
    assert.equal(await app.exec("return [...document.querySelectorAll('.detailModal .fileRow')].map((r) => r.querySelector('.fileRowPreview')?.dataset.kind ?? null).join()"), ",,video");
    const filesBefore = await app.invoke("list_catalog_files", { assetId: row.id });
    assert.ok(fs.existsSync(path.join(root, filesBefore[0].rel_path)));
    await click(driver, ".detailModal .fileRow:first-child .fileRowRemove");
    await driver.wait(async () => (await editorView(app)).files.length === 2, 8000);
    assert.equal(fs.existsSync(path.join(root, filesBefore[0].rel_path)), false);
    assert.equal((await editorView(app)).filesTitle, "Archivos (2)");
    const after = (await listAll(app)).find((r) => r.id === row.id);
    assert.equal(after.asset_rel_path, filesBefore[1].rel_path, "the main file moved to the next file");
    await driver.wait(
      () => app.exec("return [...document.querySelectorAll('.card')].some((c) => c.title === arguments[0])", `${root}/${filesBefore[1].rel_path}`),
      8000,
      "the card follows the new main file after the reload",
    );
  });

  appTest("save, blanks, Cancel after an add, reveal and delete", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    const [keep, doomed] = await openLibrary(app, root, [{ name: "Keep", tags: "k", files: 2 }, { name: "Doomed", files: 2 }]);
    const src = sources(app, { "img.png": "png" });
    const log = path.join(app.root, "shown.log");
    const manager = await startTool("kvo-fake-file-manager", [log]);
    try {
      await openEditor(app, "Keep");
      const mainFile = `${root}/${keep.asset_rel_path}`;
      await click(driver, ".detailReveal");
      assert.deepEqual(await eventually(() => readLines(log).length >= 1 && readLines(log)), [`ShowItems file://${mainFile}`]);

      // Blanks: the alert, the editor stays.
      const nameInput = () => driver.findElement(By.css('.detailModal input[name="name"]'));
      await (await nameInput()).clear();
      await (await nameInput()).sendKeys("   ");
      await click(driver, ".detailFooterActions .btnSave");
      await driver.wait(async () => (await messagesShown(app)).length === 1, 3000);
      assert.equal((await messagesShown(app))[0].message, "Ponle nombre.");
      assert.equal(await closed(app), false);

      // An image added, then Cancel: the image stays, the name does not change.
      await (await nameInput()).clear();
      await (await nameInput()).sendKeys("Never saved");
      await answerPicks(app, [src["img.png"]]);
      await click(driver, ".detailThumbAdd");
      await driver.wait(async () => (await editorView(app)).thumbs.length === 2, 8000);
      await click(driver, ".detailFooterActions .btn:last-child");
      assert.equal(await closed(app), true);
      assert.equal((await app.invoke("list_catalog_images", { assetId: keep.id })).length, 2);
      assert.ok((await cardNames(driver)).includes("Keep"));

      // The main file removed in the editor: reveal still asks for the path the card had, which is gone now.
      await openEditor(app, "Keep");
      assert.equal((await editorView(app)).name, "Keep", "the unsaved name was dropped");
      await click(driver, ".detailModal .fileRow:first-child .fileRowRemove");
      await driver.wait(async () => (await editorView(app)).files.length === 1, 8000);
      await recordConsole(app);
      await click(driver, ".detailReveal");
      await driver.wait(async () => (await consoleErrors(app)).some((l) => l.startsWith("explorer reveal failed:")), 5000);
      assert.equal(readLines(log).length, 1, "nothing else was shown");

      // Save: the editor closes, the page reloads as any page load shows,
      // then the toast, with the card under its new name.
      await (await nameInput()).clear();
      await (await nameInput()).sendKeys("Kept and renamed");
      await waitIdle(driver);
      const held = await holdCalls(app, "list_catalog_assets");
      await recordToastMoment(app, "Cambios guardados");
      await click(driver, ".detailFooterActions .btnSave");
      await driver.wait(async () => (await held.calls()) === 1, 8000);
      assert.deepEqual(await loadView(app), {
        dialog: false, editor: false, subtitle: true, refreshDisabled: true, gridDimmed: true, toast: null,
      });
      await held.stop();
      await waitToast(app, "Cambios guardados");
      assert.equal(await closed(app), true);
      assert.equal((await toastMoment(app)).loading, false);
      await driver.wait(async () => (await cardNames(driver)).includes("Kept and renamed"), 8000);

      // Eliminar asset: the confirmation, then every file goes.
      await openEditor(app, "Doomed");
      await click(driver, ".detailFooterActions .deleteButton");
      assert.equal(await closed(app), true);
      assert.equal(await text(driver, ".modal .modalBody b"), "Doomed");
      await click(driver, ".modal .deleteButton");
      await driver.wait(async () => !(await cardNames(driver)).includes("Doomed"), 8000);
      assert.equal(fs.existsSync(path.join(root, "assets", doomed.id)), false);
      assert.equal(fs.existsSync(path.join(root, doomed.cover_rel_path)), false);
    } finally {
      await stopTool(manager);
    }
  });

  appTest("a library root ending in \"/\" shows the main image, strip, lightbox and file previews", async (app) => {
    const { driver } = app;
    const bare = path.join(app.home, "Lib");
    const tone = path.join(sourceDir(app), "tone.mp3");
    makeMp3(tone);
    const [row] = await openLibrary(app, `${bare}/`, [{ name: "Tone", source: tone, categories: ["audio"] }]);
    const images = await addImages(app, `${bare}/`, row.id, 1);
    const urls = await Promise.all(images.map((i) => app.fileUrl(`${bare}/${i.rel_path}`)));
    await openEditor(app, "Tone");
    await driver.wait(async () => (await editorView(app)).thumbs.length === 2, 8000);
    const pictures = (css) =>
      app.exec(
        "return [...document.querySelectorAll(arguments[0])].map((i) => ({ src: i.getAttribute('src'), done: i.complete, width: i.naturalWidth }))",
        css,
      );
    const loaded = async (css, expected) => {
      await driver.wait(async () => (await pictures(css)).every((p) => p.done), 8000);
      const seen = await pictures(css);
      assert.deepEqual(seen.map((p) => p.src), expected, css);
      for (const p of seen) assert.ok(p.width > 0, `${css}: ${p.src} loads`);
    };
    await loaded(".detailMainImage", [urls[0]]);
    await loaded(".detailThumb img", urls);
    await saveArtifact(app, "detail-root-with-slash");

    await click(driver, ".detailExpand");
    await driver.wait(() => app.exec("return !!document.querySelector('.lightbox .image')"), 3000);
    await loaded(".lightbox .image", [urls[0]]);
    await driver.actions().sendKeys("\uE00C").perform();
    await driver.wait(() => app.exec("return !document.querySelector('.lightbox')"), 3000);

    await click(driver, ".detailModal .fileRow .fileRowPreview");
    await driver.wait(() => app.exec("return !!document.querySelector('.previewAudio')"), 3000);
    await driver.wait(() => app.exec("const a = document.querySelector('.previewAudio'); return a.readyState >= 1 || a.error !== null"), 10000);
    const audio = await app.exec("const a = document.querySelector('.previewAudio'); return { src: a.getAttribute('src'), ready: a.readyState, error: a.error && a.error.code }");
    assert.deepEqual(audio, { src: await app.fileUrl(`${bare}/${row.asset_rel_path}`), ready: audio.ready, error: null });
    assert.ok(audio.ready >= 1, "the preview loads the file");
  });

  appTest("a file added with \"\\\" in its name is stored with \"_\" and removed as that file", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    const [row] = await openLibrary(app, root, [{ name: "Multi", files: 1 }]);
    const src = sources(app, { "d\\e.txt": "text" });
    await answerPicks(app, [src["d\\e.txt"], src["d\\e.txt"]]);
    await openEditor(app, "Multi");
    await click(driver, ".fileAddBtn");
    await driver.wait(async () => (await editorView(app)).files.length === 3, 8000);
    const folder = path.join(root, "assets", row.id);
    const stored = ["d_e.txt", "d_e_1.txt"].map((n) => `assets/${row.id}/${n}`);
    assert.deepEqual((await editorView(app)).files.slice(1), stored);
    const files = await app.invoke("list_catalog_files", { assetId: row.id });
    assert.deepEqual(files.map((f) => f.rel_path).slice(1), stored);
    for (const rel of stored) assert.ok(fs.existsSync(path.join(root, rel)), `${rel} is on disk`);

    await click(driver, ".detailModal .fileRow:nth-child(2) .fileRowRemove");
    await driver.wait(async () => (await editorView(app)).files.length === 2, 8000);
    assert.deepEqual(fs.readdirSync(folder).sort(), [path.basename(row.asset_rel_path), "d_e_1.txt"].sort());
  });

  appTest("an add still running when another library is chosen sends nothing more", async (app) => {
    const { driver } = app;
    const libA = path.join(app.home, "LibA");
    const libB = path.join(app.home, "LibB");
    await prepareLibrary(driver, libB, [{ name: "In B" }], { sourceDir: sourceDir(app) });
    const [multi] = await openLibrary(app, libA, [{ name: "Multi" }, { name: "Other" }]);
    const src = sources(app, { "f1.txt": "1", "f2.txt": "2" });
    await answerPicks(app, [src["f1.txt"], src["f2.txt"]], libB);
    await openEditor(app, "Multi");
    const copies = await chooseLibraryWhileHeld(app, "copy_asset_file", {
      start: ".fileAddBtn",
      close: ".detailFooterActions .btn:last-child",
      count: 1,
    });
    const failures = async () => (await consoleErrors(app)).filter((l) => l.startsWith("addDetailFiles failed for"));
    await driver.wait(async () => (await failures()).length === 2, 8000).catch(() => undefined);
    const logged = await failures();
    assert.equal(logged.length, 2, JSON.stringify(await consoleErrors(app)));
    assert.ok(logged[0].includes(src["f1.txt"]) && logged[1].includes(src["f2.txt"]), logged.join("\n"));
    assert.equal(await copies.calls(), 1, "the second file was not copied");
    // The copy sent before the change lands in A; no row is written anywhere.
    assert.deepEqual(fs.readdirSync(path.join(libA, "assets", multi.id)).sort(), [path.basename(multi.asset_rel_path), "f1.txt"].sort());
    assert.deepEqual(await app.invoke("list_catalog_files", { assetId: multi.id }), [], "library B has no row for it");
    assert.equal(fs.existsSync(path.join(libB, "assets", multi.id)), false);
  });

  appTest("an add still running when the editor moves to another asset leaves the new editor's lists alone", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    const [first, second] = await openLibrary(app, root, [{ name: "First" }, { name: "Second", files: 2 }]);
    const src = sources(app, { "late.png": "png" });
    await answerPicks(app, [src["late.png"]]);
    await openEditor(app, "First");
    const held = await holdCalls(app, "add_catalog_image");
    await click(driver, ".detailThumbAdd");
    await driver.wait(async () => (await held.calls()) === 1, 8000);
    await click(driver, ".detailFooterActions .btn:last-child");
    await openEditor(app, "Second");
    const before = await editorView(app);
    assert.equal(await text(driver, ".detailThumbAdd"), "+ Agregar", "the other editor's add is not this one's");
    await held.release();
    await driver.wait(async () => (await app.invoke("list_catalog_images", { assetId: first.id })).length === 2, 8000);
    await waitIdle(driver);
    await sleep(300);
    assert.deepEqual(await editorView(app), before);
    assert.equal((await app.invoke("list_catalog_images", { assetId: second.id })).length, 1);
  });
});
