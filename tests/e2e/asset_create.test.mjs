// The "Nuevo Asset" dialog in the real app: files picked (stubbed native
// dialog) or dropped (a real GTK drag), covers imported at once, and the
// save that copies the files and creates the catalogue record.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import {
  answerPicks,
  chooseLibraryWhileHeld,
  click,
  consoleErrors,
  currentToast,
  doubleClick,
  holdCalls,
  listAll,
  loadView,
  recordToastMoment,
  sources,
  toastMoment,
  waitToast,
} from "./asset_support.mjs";
import {
  By,
  cardNames,
  numberedAssets,
  prepareLibrary,
  text,
  waitIdle,
  waitText,
} from "./browser_support.mjs";
import { messagesShown, openLibrary, saveArtifact, sourceDir } from "./browser_app.mjs";
import { sleep, startTool, stopTool, windowGeometry, xdotool } from "./host_support.mjs";
import { appTest } from "./lib/app.mjs";

const FIELDS = { name: '.createModal input[name="name"]', tags: '.createModal input[name="tags"]' };

async function openDialog(driver) {
  await driver.findElement(By.css(".newAssetBtn")).click();
  await driver.wait(async () => (await driver.findElements(By.css(".createModal"))).length === 1, 3000);
}

const fileRows = (app) =>
  app.exec("return [...document.querySelectorAll('.createModal .fileRow')].map((r) => [r.title, r.querySelector('.fileRowName').textContent, !!r.querySelector('.fileRowPreview')])");

const galleryLabel = (app) =>
  app.exec("return [...document.querySelectorAll('.createModal .fieldLabel')].map((e) => e.textContent).pop()");

const coverCount = (app) => app.exec("return document.querySelectorAll('.createModal .galleryThumb').length");

async function pickFiles(app, expectedRows) {
  await click(app.driver, ".createModal .pickFilesBtn");
  await app.driver.wait(async () => (await fileRows(app)).length === expectedRows, 5000);
}

async function addCovers(app, expectedThumbs) {
  await click(app.driver, ".createModal .galleryAdd");
  await app.driver.wait(async () => (await coverCount(app)) === expectedThumbs, 15000);
  await app.driver.wait(async () => (await text(app.driver, ".galleryAdd")) === "+ Agregar", 15000);
}

async function typeFields(driver, name, tags) {
  const n = await driver.findElement(By.css(FIELDS.name));
  await n.clear();
  await n.sendKeys(name);
  const t = await driver.findElement(By.css(FIELDS.tags));
  await t.clear();
  await t.sendKeys(tags);
}

const saveButton = (app) =>
  app.exec("const b = document.querySelector('.createModal .btnSave'); return b && { disabled: b.disabled, title: b.title, text: b.innerText.trim() };");

describe("new asset", () => {
  appTest("two picked files and two covers become an asset, shown first on page 1", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(50));
    const src = sources(app, { "hero.FBX": "model", "notes.txt": "text", "c1.png": "png", "c2.png": "png" });

    assert.equal(await driver.findElement(By.css(".newAssetBtn")).getAttribute("title"), "Nuevo asset");
    // Page 2 on screen, and still there after the reload that opening the
    // library scheduled (it may land after the click on a loaded machine).
    for (let i = 0; ; i++) {
      await waitIdle(driver);
      if ((await text(driver, ".pagerInfo")) !== "49–50 of 50") {
        await driver.findElement(By.css('.pagerBar button[title="Next page"]')).click();
        await waitText(driver, ".pagerInfo", "49–50 of 50");
      }
      await sleep(600);
      await waitIdle(driver);
      if ((await text(driver, ".pagerInfo")) === "49–50 of 50") break;
      assert.ok(i < 4, "page 2 does not stay on screen");
    }

    await answerPicks(app, [src["hero.FBX"], src["notes.txt"]], [src["c1.png"], src["c2.png"]]);
    await openDialog(driver);
    assert.equal(await text(driver, ".createModalTitle"), "Nuevo Asset");
    assert.equal(await text(driver, ".dropEmpty"), "No files selected");
    assert.equal(await galleryLabel(app), "Images (0)");
    assert.deepEqual(await saveButton(app), { disabled: true, title: "Completa los campos para guardar", text: "Save to Catalog" });
    await saveArtifact(app, "new-asset-empty");

    await pickFiles(app, 2);
    assert.deepEqual(await fileRows(app), [
      [src["hero.FBX"], "hero.FBX", false],
      [src["notes.txt"], "notes.txt", false],
    ]);
    await typeFields(driver, "  Hero model ", " hero, fbx ");
    assert.equal((await saveButton(app)).disabled, true, "no cover yet");
    await addCovers(app, 2);
    assert.equal(await galleryLabel(app), "Images (2)");
    assert.deepEqual(await saveButton(app), { disabled: false, title: "Guardar", text: "Save to Catalog" });
    const picks = (await app.dialogCalls()).filter((c) => c.op === "open" && !c.args.directory).map((c) => c.args);
    assert.deepEqual(picks.map((a) => [a.multiple, a.directory, a.filters]), [
      [true, false, []],
      [true, false, [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif", "tif", "tiff", "bmp", "tga", "avif", "heic", "heif"] }]],
    ]);
    const coversOnDisk = fs.readdirSync(path.join(root, "covers")).length;
    await saveArtifact(app, "new-asset-filled");

    // The dialog closes first; page 1 then loads as any page load shows,
    // and the toast comes once it is shown.
    await waitIdle(driver);
    const held = await holdCalls(app, "list_catalog_assets");
    await recordToastMoment(app, "Asset creado");
    await click(driver, ".createModal .btnSave");
    await driver.wait(async () => (await held.calls()) === 1, 15000);
    assert.deepEqual(await loadView(app), {
      dialog: false, editor: false, subtitle: true, refreshDisabled: true, gridDimmed: true, toast: null,
    });
    await sleep(300); // past the software path's delay of the grid's dim
    await saveArtifact(app, "new-asset-reloading");
    await held.stop();
    await waitToast(app, "Asset creado");
    assert.deepEqual(await toastMoment(app), { firstCard: "Hero model", loading: false });
    await waitText(driver, ".pagerInfo", "1–48 of 51");
    await waitIdle(driver);
    assert.equal((await cardNames(driver))[0], "Hero model");

    const [row] = await listAll(app);
    assert.equal(row.name, "Hero model");
    assert.equal(row.tags, "hero, fbx");
    assert.deepEqual(row.categories, ["3d"], "the first file's extension gives the category");
    assert.match(row.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(fs.readdirSync(path.join(root, "assets", row.id)).sort(), ["hero.FBX", "notes.txt"]);
    assert.equal(row.asset_rel_path, `assets/${row.id}/hero.FBX`);
    assert.equal(row.file_count, 2);
    assert.ok(fs.existsSync(path.join(root, row.cover_rel_path)));
    assert.equal(fs.readdirSync(path.join(root, "covers")).length, coversOnDisk, "covers were imported before the save");
    await driver.wait(() => app.exec("return !!document.querySelector('.card .coverImgLoaded')"), 8000);
    const firstCover = await app.exec("return document.querySelector('.card .coverImg').getAttribute('src')");
    assert.equal(firstCover, await app.fileUrl(path.join(root, row.cover_rel_path)));

    // A successful save clears the form.
    await openDialog(driver);
    assert.equal(await text(driver, ".dropEmpty"), "No files selected");
    assert.equal(await coverCount(app), 0);
    assert.equal(await driver.findElement(By.css(FIELDS.name)).getAttribute("value"), "");
  });

  appTest("the form outlives the dialog: duplicates, removal, close and reopen, Escape", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "notes.txt": "t", "clip.MOV": "v", "song.mp3": "a", "c.png": "png" });
    await answerPicks(app, [src["notes.txt"], src["clip.MOV"], src["notes.txt"]], [src["song.mp3"], src["notes.txt"]], [src["c.png"]]);
    await openDialog(driver);
    await pickFiles(app, 3);
    assert.deepEqual(
      (await fileRows(app)).map(([, name, preview]) => [name, preview]),
      [["notes.txt", false], ["clip.MOV", true], ["notes.txt", false]],
    );
    await click(driver, ".createModal .fileRow:first-child .fileRowRemove");
    assert.deepEqual((await fileRows(app)).map(([, name]) => name), ["clip.MOV"], "one × removes every entry of that path");
    await pickFiles(app, 3);
    await typeFields(driver, "Kept", "k");
    await click(driver, '.createModal .filterChip[data-value="audio"]');
    await click(driver, '.createModal .filterChip[data-value="3d"]');
    await addCovers(app, 1);

    const snapshot = async () => ({
      rows: (await fileRows(app)).map(([, name]) => name),
      name: await driver.findElement(By.css(FIELDS.name)).getAttribute("value"),
      tags: await driver.findElement(By.css(FIELDS.tags)).getAttribute("value"),
      chips: await app.exec("return [...document.querySelectorAll('.createModal .filterChipActive')].map((c) => c.dataset.value)"),
      covers: await coverCount(app),
    });
    // "▶" previews the file where it lies; a cover's double click opens the lightbox.
    await click(driver, ".createModal .fileRow:first-child .fileRowPreview");
    await driver.wait(() => app.exec("return !!document.querySelector('.previewVideo')"), 3000);
    assert.equal(await app.exec("return document.querySelector('.previewVideo').getAttribute('src')"), await app.fileUrl(src["clip.MOV"]));
    await driver.actions().sendKeys("\uE00C").perform();
    await driver.wait(() => app.exec("return !document.querySelector('.previewVideo')"), 3000);
    await doubleClick(driver, ".createModal .galleryThumb img");
    await driver.wait(() => app.exec("return !!document.querySelector('.lightbox .image')"), 3000);
    await driver.actions().sendKeys("\uE00C").perform();
    await driver.wait(() => app.exec("return !document.querySelector('.lightbox')"), 3000);

    const before = await snapshot();
    assert.deepEqual(before, { rows: ["clip.MOV", "song.mp3", "notes.txt"], name: "Kept", tags: "k", chips: ["3d", "audio"], covers: 1 });

    await driver.findElement(By.css(FIELDS.name)).sendKeys("\uE00C"); // Escape
    await sleep(200);
    assert.equal((await driver.findElements(By.css(".createModal"))).length, 1, "Escape does not close the dialog");

    for (const close of [".modalClose", ".createModalFooter .btn", "backdrop"]) {
      if (close === "backdrop") {
        // A press in the window's corner, outside the dialog: it lands on the dialog layer.
        await driver.actions().move({ x: 2, y: 2, origin: "viewport" }).press().release().perform();
      } else {
        await click(driver, `.createModal ${close}`);
      }
      await driver.wait(async () => (await driver.findElements(By.css(".createModal"))).length === 0, 3000);
      await openDialog(driver);
      assert.deepEqual(await snapshot(), before, `closed by ${close} and reopened`);
    }

    await click(driver, ".createModal .btnSave");
    await waitToast(app, "Asset creado");
    const [row] = await listAll(app);
    assert.deepEqual(row.categories, ["audio", "3d"], "chosen categories win, in the order chosen");
    assert.deepEqual(fs.readdirSync(path.join(root, "assets", row.id)).length, 3);
  });

  appTest("default categories look at the first copied file only", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "hero.FBX": "m", "notes.txt": "t", "song.mp3": "a", "c.png": "png" });
    const cases = [
      [[src["hero.FBX"], src["song.mp3"]], ["3d"]],
      [[src["notes.txt"], src["hero.FBX"]], []],
      [[src["song.mp3"], src["notes.txt"], src["notes.txt"]], ["audio"]],
    ];
    for (const [i, [files, expected]] of cases.entries()) {
      await answerPicks(app, files, [src["c.png"]]);
      await openDialog(driver);
      await pickFiles(app, files.length);
      await typeFields(driver, `Case ${i}`, "t");
      await addCovers(app, 1);
      const before = await currentToast(app);
      await click(driver, ".createModal .btnSave");
      await waitToast(app, "Asset creado", before);
      await waitIdle(driver);
      const row = (await listAll(app)).find((r) => r.name === `Case ${i}`);
      assert.deepEqual(row.categories, expected, files.map((f) => path.basename(f)).join(", "));
      assert.equal(fs.readdirSync(path.join(root, "assets", row.id)).length, files.length, "the same file is copied once per entry");
    }
  });

  appTest("covers: each failing image alerts once, the others arrive; importing blocks Save and reads ...", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "a.fbx": "m", "good1.png": "png", "good2.png": "png", "text.png": "not an image" });
    const truncated = path.join(sourceDir(app), "truncated.png");
    fs.writeFileSync(truncated, fs.readFileSync(src["good1.png"]).subarray(0, 60));
    await answerPicks(app, [src["a.fbx"]], [src["good1.png"], src["text.png"], truncated, src["good2.png"]]);
    await openDialog(driver);
    await pickFiles(app, 1);
    await typeFields(driver, "n", "t");
    const coversBefore = fs.readdirSync(path.join(root, "covers"));

    const held = await holdCalls(app, "import_cover_to_library");
    await click(driver, ".createModal .galleryAdd");
    await driver.wait(async () => (await held.calls()) === 1, 5000);
    assert.equal(await text(driver, ".galleryAdd"), "...");
    assert.equal(await app.exec("return document.querySelector('.galleryAdd').disabled"), true);
    assert.deepEqual(await saveButton(app), { disabled: true, title: "Completa los campos para guardar", text: "Save to Catalog" });
    // Release the imports one at a time as each one arrives.
    for (let n = 1; n <= 4; n++) {
      await driver.wait(async () => (await held.calls()) === n, 10000);
      await held.release();
    }
    await driver.wait(async () => (await text(driver, ".galleryAdd")) === "+ Agregar", 10000);
    assert.equal(await coverCount(app), 2);
    const alerts = (await messagesShown(app)).map((a) => a.message);
    assert.deepEqual(alerts, [
      "No pude leer/importar una de las imágenes. Revisa permisos o el archivo.",
      "No pude leer/importar una de las imágenes. Revisa permisos o el archivo.",
    ]);
    const imported = fs.readdirSync(path.join(root, "covers")).filter((f) => !coversBefore.includes(f));
    assert.equal(imported.length, 2, "only the good images were written");
    const thumbs = await app.exec("return [...document.querySelectorAll('.galleryThumb img')].map((i) => i.getAttribute('src'))");
    const onDisk = imported.map((f) => path.join(root, "covers", f));
    assert.deepEqual(thumbs.sort(), (await Promise.all(onDisk.map((f) => app.fileUrl(f)))).sort());
    assert.equal((await saveButton(app)).disabled, false);
  });

  appTest("a double click on \"+ Agregar\" opens one dialog; the button stays disabled until its imports are done", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "c1.png": "png", "c2.png": "png", "c3.png": "png" });
    await answerPicks(app, [src["c1.png"], src["c2.png"]], [src["c3.png"]]);
    await openDialog(driver);
    const dialogs = await holdCalls(app, "dialog.open");
    const addDisabled = () => app.exec("return document.querySelector('.galleryAdd').disabled");

    await doubleClick(driver, ".createModal .galleryAdd");
    await driver.wait(async () => (await dialogs.calls()) >= 1, 5000);
    assert.equal(await addDisabled(), true, "disabled while the dialog is up");
    await sleep(300);
    assert.equal(await dialogs.calls(), 1, "the second click opened no second dialog");
    const imports = await holdCalls(app, "import_cover_to_library");
    await dialogs.release();
    await driver.wait(async () => (await imports.calls()) === 1, 5000);
    assert.equal(await addDisabled(), true, "disabled while the images are imported");
    await imports.release();
    await driver.wait(async () => (await imports.calls()) === 2, 5000);
    await imports.release();
    await driver.wait(async () => (await coverCount(app)) === 2, 10000);
    await driver.wait(async () => !(await addDisabled()), 5000);
    assert.equal(await text(driver, ".galleryAdd"), "+ Agregar");

    // Free again: the next click opens the dialog, and its image arrives too.
    await click(driver, ".createModal .galleryAdd");
    await driver.wait(async () => (await dialogs.calls()) === 2, 5000);
    await dialogs.release();
    await driver.wait(async () => (await imports.calls()) === 3, 5000);
    await imports.release();
    await driver.wait(async () => (await coverCount(app)) === 3, 10000);
  });

  appTest("a save or a cover import under way when another library is chosen sends nothing more", async (app) => {
    const { driver } = app;
    const libA = path.join(app.home, "LibA");
    const libB = path.join(app.home, "LibB");
    const [inB] = await prepareLibrary(driver, libB, [{ name: "In B" }], { sourceDir: sourceDir(app) });
    const inA = await openLibrary(app, libA, numberedAssets(2));
    const src = sources(app, { "one.fbx": "1", "two.txt": "2", "c.png": "png", "c1.png": "png", "c2.png": "png" });
    await answerPicks(app, [src["one.fbx"], src["two.txt"]], [src["c.png"]], libB, [src["c1.png"], src["c2.png"]], libA);
    const assetFolders = (lib) => fs.readdirSync(path.join(lib, "assets")).sort();

    // A save holding its first copy while the person closes the dialog and
    // chooses library B: that copy still lands in A, nothing else is sent.
    await openDialog(driver);
    await pickFiles(app, 2);
    await typeFields(driver, "Never in B", "t");
    await addCovers(app, 1);
    const copies = await chooseLibraryWhileHeld(app, "copy_asset_file", {
      start: ".createModal .btnSave",
      close: ".createModalFooter .btn",
      count: 1,
    });
    const failed = await waitToast(app, "No se pudo guardar el asset.");
    assert.equal(failed.error, true);
    assert.deepEqual((await consoleErrors(app)).filter((l) => l.startsWith("onSave failed:")).length, 1);
    assert.equal(await copies.calls(), 1, "the second file was not copied");
    assert.deepEqual((await listAll(app)).map((r) => r.name), ["In B"], "library B records no asset");
    assert.deepEqual(assetFolders(libB), [inB.id]);
    const started = assetFolders(libA).filter((id) => !inA.some((r) => r.id === id));
    assert.equal(started.length, 1);
    assert.deepEqual(fs.readdirSync(path.join(libA, "assets", started[0])), ["one.fbx"], "the copy made stays in A");

    // A cover import in B holding its first image while A is chosen again:
    // the second image is not imported anywhere.
    const coversOf = (lib) => fs.readdirSync(path.join(lib, "covers")).length;
    const coversBefore = [coversOf(libA), coversOf(libB)];
    await openDialog(driver);
    const imports = await chooseLibraryWhileHeld(app, "import_cover_to_library", {
      start: ".createModal .galleryAdd",
      close: ".createModalFooter .btn",
      count: 2,
    });
    await openDialog(driver);
    await driver.wait(async () => (await text(driver, ".galleryAdd")) === "+ Agregar", 10000);
    assert.equal(await imports.calls(), 1, "the second image was not sent");
    assert.equal(await coverCount(app), 0, "the form of library A holds no cover of B");
    assert.deepEqual([coversOf(libA), coversOf(libB)], [coversBefore[0], coversBefore[1] + 1]);
    assert.deepEqual(await messagesShown(app), [], "no alert");
  });

  appTest("a library root ending in \"/\" shows the covers' thumbnails", async (app) => {
    const { driver } = app;
    const root = `${path.join(app.home, "Lib")}/`;
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "c1.png": "png", "c2.png": "png" });
    await answerPicks(app, [src["c1.png"], src["c2.png"]]);
    await openDialog(driver);
    await addCovers(app, 2);
    const thumbs = () =>
      app.exec("return [...document.querySelectorAll('.galleryThumb img')].map((i) => ({ src: i.getAttribute('src'), done: i.complete, width: i.naturalWidth }))");
    await driver.wait(async () => (await thumbs()).every((t) => t.done), 8000);
    const covers = fs.readdirSync(path.join(root, "covers"));
    const expected = await Promise.all(covers.map((f) => app.fileUrl(path.join(root, "covers", f))));
    for (const t of await thumbs()) {
      assert.ok(t.width > 0, `${t.src} loads`);
      assert.ok(expected.includes(t.src), `${t.src} is the URL of the cover without an empty path component`);
    }
    await saveArtifact(app, "new-asset-root-with-slash");
  });

  appTest("a source file name holding \"\\\" is stored with \"_\" in its place", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "a\\b.txt": "text", "hero.fbx": "m", "c.png": "png" });
    await answerPicks(app, [src["hero.fbx"], src["a\\b.txt"], src["a\\b.txt"]], [src["c.png"]]);
    await openDialog(driver);
    await pickFiles(app, 3);
    await typeFields(driver, "Slashes", "t");
    await addCovers(app, 1);
    await click(driver, ".createModal .btnSave");
    await waitToast(app, "Asset creado");
    const row = (await listAll(app)).find((r) => r.name === "Slashes");
    const files = await app.invoke("list_catalog_files", { assetId: row.id });
    assert.deepEqual(
      files.map((f) => f.rel_path),
      ["hero.fbx", "a_b.txt", "a_b_1.txt"].map((n) => `assets/${row.id}/${n}`),
    );
    assert.deepEqual(fs.readdirSync(path.join(root, "assets", row.id)).sort(), ["a_b.txt", "a_b_1.txt", "hero.fbx"]);
  });

  appTest("a failed copy keeps the form; a double click on Save creates one asset", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "a.fbx": "m", "gone.obj": "soon gone", "c.png": "png" });
    await answerPicks(app, [src["a.fbx"], src["gone.obj"]], [src["c.png"]]);
    await openDialog(driver);
    await pickFiles(app, 2);
    await typeFields(driver, "Lost", "t");
    await addCovers(app, 1);
    fs.rmSync(src["gone.obj"]);

    await click(driver, ".createModal .btnSave");
    const failed = await waitToast(app, "No se pudo guardar el asset.");
    // Taken at once: the toast stays 2400 ms.
    await app.screenshot("browser-new-asset-failure");
    assert.equal(failed.error, true);
    assert.equal((await driver.findElements(By.css(".createModal"))).length, 1);
    assert.equal((await fileRows(app)).length, 2);
    assert.equal(await driver.findElement(By.css(FIELDS.name)).getAttribute("value"), "Lost");
    assert.deepEqual(await saveButton(app), { disabled: false, title: "Guardar", text: "Save to Catalog" });
    assert.equal((await listAll(app)).length, 1, "nothing was created");

    // The file is back: the same form saves, and a second click while the
    // save runs starts nothing.
    fs.writeFileSync(src["gone.obj"], "back");
    const held = await holdCalls(app, "copy_asset_file");
    await click(driver, ".createModal .btnSave");
    await driver.wait(async () => (await held.calls()) === 1, 5000);
    assert.equal(await app.exec("return document.querySelector('.createModal .btnSave').getAttribute('aria-busy')"), "true");
    await click(driver, ".createModal .btnSave");
    await sleep(300);
    assert.equal(await held.calls(), 1, "the second click started no copy");
    await held.release();
    await driver.wait(async () => (await held.calls()) === 2, 5000);
    await held.release();
    await waitToast(app, "Asset creado", failed);
    const rows = await listAll(app);
    assert.deepEqual(rows.map((r) => r.name), ["Lost", "Asset 001"]);
    assert.equal(await held.calls(), 2);
  });

  appTest("a real drop onto the drop zone adds the paths; a drop elsewhere adds nothing", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "model one.glb": "m", "tex-ñ.png": "png" });
    const files = [src["model one.glb"], src["tex-ñ.png"]];
    await openDialog(driver);

    const win = windowGeometry("KVO");
    const zone = await app.exec("const r = document.querySelector('.dropZone').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };");
    const footer = await app.exec("const r = document.querySelector('.createModalFooter').getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2 };");

    async function dragTo(target) {
      const source = await startTool("kvo-drag-source", [win.x + 20, win.y + 20, ...files]);
      try {
        const grab = { x: win.x + 80, y: win.y + 80 };
        xdotool("mousemove", grab.x, grab.y);
        await sleep(200);
        xdotool("mousedown", 1);
        const to = { x: win.x + Math.round(target.x), y: win.y + Math.round(target.y) };
        for (let i = 1; i <= 14; i++) {
          xdotool("mousemove", Math.round(grab.x + ((to.x - grab.x) * i) / 14), Math.round(grab.y + ((to.y - grab.y) * i) / 14));
          await sleep(40);
        }
        await sleep(300);
        xdotool("mouseup", 1);
        await driver.wait(() => app.exec("return (window.__drops || []).length > 0"), 5000);
      } finally {
        await stopTool(source);
      }
    }
    await app.exec(`window.__drops = [];
      window.addEventListener("kvo:drag", (e) => { if (e.detail.type === "drop") window.__drops.push(e.detail); });`);

    await dragTo(footer);
    await sleep(200);
    assert.deepEqual(await fileRows(app), [], "a drop outside the zone adds nothing");
    await app.exec("window.__drops = []");
    await dragTo(zone);
    await driver.wait(async () => (await fileRows(app)).length === 2, 5000);
    assert.deepEqual((await fileRows(app)).map(([p]) => p), files);
    assert.equal(await app.exec("return location.protocol"), "kvo:", "the window did not open a dropped file");
  });

  appTest("a folder dropped onto the zone brings the regular files under it, in name order", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, numberedAssets(1));
    const src = sources(app, { "Kit/b.obj": "b", "Kit/a.png": "png", "Kit/Sub/c.wav": "c", "single.txt": "s" });
    const kit = path.dirname(src["Kit/b.obj"]);
    execFileSync("mkfifo", [path.join(kit, "pipe")]);
    await openDialog(driver);
    const zone = await app.exec(
      "const r = document.querySelector('.dropZone').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
    );
    // The shell's drop, as it hands it to the page.
    await app.exec(
      `window.dispatchEvent(new CustomEvent("kvo:drag", { detail: { type: "drop", paths: arguments[0], position: arguments[1] } }));`,
      [kit, src["single.txt"]],
      zone,
    );
    await driver.wait(async () => (await fileRows(app)).length === 4, 5000);
    assert.deepEqual(
      (await fileRows(app)).map(([p]) => p),
      [src["Kit/Sub/c.wav"], src["Kit/a.png"], src["Kit/b.obj"], src["single.txt"]],
      "the folder's files in name order (the FIFO left out), then the dropped file",
    );
  });
});
