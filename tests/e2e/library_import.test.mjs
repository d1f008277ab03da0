// A folder import run by the app as a job: off the command worker, with its
// progress sent to the page as "kvo:job-progress" events, answered once.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appTest } from "./lib/app.mjs";
import { messagesShown, openLibrary, recordCancels, saveArtifact } from "./browser_app.mjs";
import { By, cardNames, text, waitText, writePng } from "./browser_support.mjs";

function put(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

appTest("a folder import runs as a job, reports its progress to the page and answers with its summary", {}, async (app) => {
  const source = path.join(app.home, "Kits");
  put(path.join(source, "Chair", "chair.obj"), "o chair");
  put(path.join(source, "Chair", "Textures", "wood.tga"), "tga");
  put(path.join(source, "Lamp", "lamp.fbx"), "fbx");
  put(path.join(source, "Lamp", "lamp-copy.fbx"), "fbx");
  await app.invoke("ensure_library_dirs", { rootDir: app.library });
  await app.invoke("select_library_database", { rootDir: app.library });

  const run = await app.driver.executeAsyncScript(
    `const [rootDir, folder, done] = arguments;
     const events = [];
     const listen = (e) => events.push(e.detail);
     window.addEventListener("kvo:job-progress", listen);
     const start = { jobId: "job-1", rootDir, folder };
     window.__KVO__.invoke("import_folder", start).then(
       (summary) => { window.removeEventListener("kvo:job-progress", listen); done({ summary, events }); },
       (error) => done({ error: String(error), events }));`,
    app.library,
    source,
  );
  assert.equal(run.error, undefined);
  assert.equal(run.summary.imported, 2);
  assert.equal(run.summary.duplicate_files, 1);
  assert.ok(run.events.length >= 2, `only ${run.events.length} progress events`);
  assert.ok(run.events.every((e) => e.job === "job-1"));
  const last = run.events.at(-1);
  assert.equal(last.phase, "importing");
  assert.equal(last.done, last.total);
  // The hashing that finds duplicates runs beside the copies: no phase of its own.
  assert.ok(run.events.every((e) => e.phase === "importing"));

  // The rows are in the library the job named, seen by the page's own commands.
  const page = await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" });
  assert.deepEqual(page.items.map((a) => a.name).sort(), ["Chair", "Lamp"]);
  const chair = page.items.find((a) => a.name === "Chair");
  assert.equal(chair.tags, "Kits, Chair");
  const files = await app.invoke("list_catalog_files", { assetId: chair.id });
  assert.deepEqual(files.map((f) => f.rel_path), [`assets/${chair.id}/chair.obj`, `assets/${chair.id}/Textures/wood.tga`]);
  assert.ok(fs.existsSync(path.join(app.library, "assets", chair.id, "Textures", "wood.tga")));

  // Nothing to cancel: the answer says so.
  assert.deepEqual(await app.call("cancel_job", { jobId: "job-1" }), { ok: true, value: false });
  assert.equal((await app.call("cancel_job", {})).ok, false);
});

// ---- The window's side: the library menu, the preview, the bar, the summary.

/** A small collection: two folders, one with a texture sub-folder and a cover by name, one file twice. */
function kits(app) {
  const source = path.join(app.home, "Kits");
  put(path.join(source, "Chair", "chair.obj"), "o chair");
  writePng(path.join(source, "Chair", "Textures", "wood.png"), { width: 120, height: 80 });
  writePng(path.join(source, "Chair", "chair_preview.png"), { width: 40, height: 30, rgb: [20, 200, 90] });
  put(path.join(source, "Lamp", "lamp.fbx"), "fbx");
  put(path.join(source, "Lamp", "lamp-copy.fbx"), "fbx");
  return source;
}

async function openMenuItem(app, label) {
  await app.driver.findElement(By.css(".libraryMenuBtn")).click();
  const items = await app.exec(
    "return [...document.querySelectorAll('.libraryMenuList .ctxItem')].map((b) => [b.innerText.trim(), b.disabled])",
  );
  const item = items.find(([text]) => text === label);
  assert.ok(item, `no menu item ${label} in ${JSON.stringify(items)}`);
  return item[1];
}

const totals = (app) =>
  app.exec("return Object.fromEntries([...document.querySelectorAll('[data-total]')].map((e) => [e.dataset.total, e.innerText.trim()]))");
const rowNames = (app) => app.exec("return [...document.querySelectorAll('.importTable tbody .importName')].map((e) => e.innerText.trim())");

appTest("Importar carpeta: the preview of both cuts and its duplicates, then the import, its summary and the new cards", {}, async (app) => {
  const { driver } = app;
  const source = kits(app);

  // Without a library the item is there but cannot be chosen.
  assert.equal(await openMenuItem(app, "Importar carpeta…"), true);
  await driver.findElement(By.css(".libraryMenuBtn")).click();

  await openLibrary(app, app.library, []);
  // The menu button keeps the bar within the window's narrowest width.
  await driver.manage().window().setRect({ width: 900, height: 700 });
  await driver.wait(async () => (await app.exec("return innerWidth")) === 900, 5000);
  const bar = await app.exec(`const t = document.querySelector(".topbar");
    const b = document.querySelector(".libraryMenuBtn").getBoundingClientRect();
    return { overflow: t.scrollWidth - t.clientWidth, right: b.right, height: t.offsetHeight };`);
  assert.equal(bar.overflow, 0);
  assert.ok(bar.right <= 900 - 16, `the menu button ends at ${bar.right}`);
  await driver.manage().window().setRect({ width: 1200, height: 800 });
  await driver.wait(async () => (await app.exec("return innerWidth")) === 1200, 5000);

  await app.stubDialogs({ open: [source], message: [null] });
  assert.equal(await openMenuItem(app, "Importar carpeta…"), false);
  await app.exec("[...document.querySelectorAll('.libraryMenuList .ctxItem')].find((b) => b.innerText.trim() === 'Importar carpeta…').click()");
  await driver.wait(async () => (await driver.findElements(By.css(".importModal"))).length === 1, 10000);
  assert.deepEqual((await app.dialogCalls()).filter((c) => c.op === "open")[0].args.directory, true);

  assert.deepEqual(await totals(app), { assets: "2", files: "5", bytes: await text(driver, '[data-total="bytes"]') });
  assert.deepEqual(await rowNames(app), ["Chair", "Lamp"]);
  const chairRow = await app.exec("return [...document.querySelector('.importTable tbody tr').children].map((e) => e.innerText.trim())");
  assert.deepEqual(chairRow, ["Chair", "3", "chair.obj", "3d", "chair_preview.png (por su nombre)"]);

  // The other cut is already there: the list changes at once.
  await driver.findElement(By.css('[data-cut="per_file"]')).click();
  assert.equal((await totals(app)).assets, "5");
  assert.equal((await rowNames(app)).length, 5);
  await driver.findElement(By.css('[data-cut="per_folder"]')).click();
  assert.equal((await totals(app)).assets, "2");

  // The dry run fills in the duplicates.
  await waitText(driver, ".importDuplicates .panelTitle", "DUPLICADOS (1)", 20000);
  assert.match(await text(driver, ".importDuplicates .importIssues"), /lamp.*repite.*lamp/);
  await saveArtifact(app, "library_import--preview");

  await driver.findElement(By.css(".importStart")).click();
  await driver.wait(async () => (await driver.findElements(By.css(".importPanel.jobSummary"))).length === 1, 30000);
  assert.equal(await text(driver, '[data-summary="counts"]'), "2 importados · 0 omitidos · 0 fallidos");
  const summary = await app.exec("return document.querySelector('.importPanel .jobSummaryText').value");
  assert.match(summary, /Importados: 2\nOmitidos: 0\nFallidos: 0\nArchivos duplicados: 1/);
  await driver.wait(async () => (await cardNames(driver)).length === 2, 10000);
  assert.deepEqual((await cardNames(driver)).sort(), ["Chair", "Lamp"]);
  await saveArtifact(app, "library_import--summary");

  const page = await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" });
  const chair = page.items.find((a) => a.name === "Chair");
  assert.equal(chair.tags, "Kits, Chair");
  assert.notEqual(chair.cover_rel_path, "");
  const lamp = page.items.find((a) => a.name === "Lamp");
  assert.equal(lamp.file_count, 1, "the duplicate file was skipped");

  await driver.findElement(By.css(".importPanel .jobClose")).click();
  await driver.wait(async () => (await driver.findElements(By.css(".importPanel"))).length === 0, 3000);

  // The same folder again, duplicates skipped: nothing new.
  await app.stubDialogs({ open: [source], message: [null] });
  await openMenuItem(app, "Importar carpeta…");
  await app.exec("[...document.querySelectorAll('.libraryMenuList .ctxItem')].find((b) => b.innerText.trim() === 'Importar carpeta…').click()");
  await waitText(driver, ".importDuplicates .panelTitle", "DUPLICADOS (5)", 20000);
  await driver.findElement(By.css(".importStart")).click();
  await waitText(driver, '[data-summary="counts"]', "0 importados · 2 omitidos · 0 fallidos", 30000);
  assert.equal((await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" })).total, 2);

  // And once more with "Importar igualmente": every file comes in again.
  await driver.findElement(By.css(".importPanel .jobClose")).click();
  await app.stubDialogs({ open: [source], message: [null] });
  await openMenuItem(app, "Importar carpeta…");
  await app.exec("[...document.querySelectorAll('.libraryMenuList .ctxItem')].find((b) => b.innerText.trim() === 'Importar carpeta…').click()");
  await waitText(driver, ".importDuplicates .panelTitle", "DUPLICADOS (5)", 20000);
  await app.exec("[...document.querySelectorAll('.importDuplicates .segBtn')].find((b) => b.innerText.trim() === 'Importar igualmente').click()");
  await driver.findElement(By.css(".importStart")).click();
  await waitText(driver, '[data-summary="counts"]', "2 importados · 0 omitidos · 0 fallidos", 30000);
  const all = await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" });
  assert.equal(all.total, 4);
  assert.deepEqual(all.items.map((a) => a.file_count).sort(), [1, 2, 3, 3], "the copy of the lamp came in this time");
});

/**
 * Puts a write lease on a file from another process: whoever opens the file
 * next waits in open() until `release` (or the kernel's lease-break time,
 * 45 s). `opened` resolves once someone is waiting, so the test knows the
 * import is held right there, with its work still ahead of it.
 */
async function holdFile(file) {
  const child = spawn("python3", [
    "-c",
    `import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR)
signal.signal(signal.SIGIO, lambda *a: print("opened", flush=True))
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("held", flush=True)
sys.stdin.readline()
os.close(fd)`,
    file,
  ]);
  let out = "";
  const seen = (word) =>
    new Promise((resolve, reject) => {
      const check = () => out.includes(word) && resolve();
      child.stdout.on("data", (d) => {
        out += String(d);
        check();
      });
      child.on("exit", (code) => reject(new Error(`the file holder exited with ${code} before "${word}"`)));
      check();
    });
  await seen("held");
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    opened: seen("opened"),
    release: async () => {
      child.stdin.end("\n");
      await exited;
    },
  };
}

appTest("Cancelar stops the import in the window: the summary says so and nothing is left half imported", {}, async (app) => {
  const { driver } = app;
  const source = path.join(app.home, "Many");
  for (let i = 1; i <= 8; i++) put(path.join(source, `Kit ${i}`, `kit${i}.obj`), `o kit ${i}`);
  await openLibrary(app, app.library, []);
  await app.stubDialogs({ open: [source], message: [null] });
  await openMenuItem(app, "Importar carpeta…");
  await app.exec("[...document.querySelectorAll('.libraryMenuList .ctxItem')].find((b) => b.innerText.trim() === 'Importar carpeta…').click()");
  // The dry run reads every file: the file is held only once it is over.
  await waitText(driver, ".importDuplicates .panelTitle", "DUPLICADOS (0)", 20000);
  const hold = await holdFile(path.join(source, "Kit 5", "kit5.obj"));
  try {
    await recordCancels(app);
    await driver.findElement(By.css(".importStart")).click();
    await hold.opened;
    await driver.wait(async () => (await driver.findElements(By.css(".importPanel .jobCancel"))).length === 1, 5000);
    await saveArtifact(app, "library_import--progress");
    await driver.findElement(By.css(".importPanel .jobCancel")).click();
    await driver.wait(() => app.exec("return window.__kvoCancels.length === 1"), 10000);
    assert.deepEqual(await app.exec("return window.__kvoCancels"), [true], "the job was running when cancelled");
    assert.match(await text(driver, ".importPanel .jobPanelTitle"), /^Cancelando…/);
  } finally {
    await hold.release();
  }
  await driver.wait(async () => (await driver.findElements(By.css(".importPanel.jobSummary"))).length === 1, 30000);
  assert.match(await text(driver, ".importPanel .jobPanelTitle"), /^Importación cancelada/);
  // The copies run beside the hashing, which the held file stops: the kits
  // before it may be in, whole; the one at hand when the cancel came is
  // taken out again; none after it is begun.
  const counts = await text(driver, '[data-summary="counts"]');
  const [, imported, failed] = counts.match(/^(\d) importados · 0 omitidos · (\d) fallidos$/) ?? [];
  assert.ok(imported !== undefined && Number(imported) <= 4 && Number(failed) <= 1, counts);
  assert.match(await app.exec("return document.querySelector('.importPanel .jobSummaryText').value"), /Cancelada antes de terminar\./);
  const listed = await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" });
  assert.equal(listed.total, Number(imported));
  assert.deepEqual(
    fs.readdirSync(path.join(app.library, "assets")).sort(),
    listed.items.map((a) => a.id).sort(),
    "no file of an unfinished asset is left",
  );
  await driver.findElement(By.css(".importPanel .jobClose")).click();
  await driver.wait(async () => (await driver.findElements(By.css(".importPanel"))).length === 0, 3000);
});

appTest("an import keeps going into its own library while the window opens another, whose grid it leaves alone", {}, async (app) => {
  const { driver } = app;
  const source = path.join(app.home, "Many");
  for (let i = 1; i <= 4; i++) put(path.join(source, `Kit ${i}`, `kit${i}.obj`), `o kit ${i}`);
  const other = path.join(app.home, "Other");
  fs.mkdirSync(other);
  await openLibrary(app, app.library, []);
  await app.stubDialogs({ open: [source], message: [null] });
  await openMenuItem(app, "Importar carpeta…");
  await app.exec("[...document.querySelectorAll('.libraryMenuList .ctxItem')].find((b) => b.innerText.trim() === 'Importar carpeta…').click()");
  await waitText(driver, ".importDuplicates .panelTitle", "DUPLICADOS (0)", 20000);
  // Held at its start, the import is surely still running when the window switches.
  const hold = await holdFile(path.join(source, "Kit 2", "kit2.obj"));
  try {
    await driver.findElement(By.css(".importStart")).click();
    await hold.opened;
    await app.stubDialogs({ open: [other], message: [null] });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.wait(async () => (await driver.findElement(By.css(".folderPillBtn")).getAttribute("title")) === other, 10000);
    await waitText(driver, ".subtitle", "0 items");
    assert.equal((await driver.findElements(By.css(".importPanel .jobCancel"))).length, 1, "the bar stays while another library is open");
  } finally {
    await hold.release();
  }
  await waitText(driver, '[data-summary="counts"]', "4 importados · 0 omitidos · 0 fallidos", 30000);
  // Past the grid's refresh delay, the other library's grid is still empty.
  await driver.sleep(1500);
  assert.deepEqual(await cardNames(driver), []);
  assert.equal((await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" })).total, 0);
  assert.equal(fs.readdirSync(path.join(app.library, "assets")).length, 4);

  await app.stubDialogs({ open: [app.library], message: [null] });
  await driver.findElement(By.css(".folderPillBtn")).click();
  await driver.wait(async () => (await cardNames(driver)).length === 4, 10000);
  assert.deepEqual((await cardNames(driver)).sort(), ["Kit 1", "Kit 2", "Kit 3", "Kit 4"]);
});

appTest("a folder dropped onto the window opens the same preview; a dropped file is refused", {}, async (app) => {
  const { driver } = app;
  const source = kits(app);
  const file = path.join(source, "Lamp", "lamp.fbx");
  execFileSync("mkfifo", [path.join(source, "Lamp", "pipe")]);
  await openLibrary(app, app.library, []);
  await app.stubDialogs({ message: [null] });
  const drop = (paths) =>
    app.exec(
      `window.dispatchEvent(new CustomEvent("kvo:drag", { detail: { type: "drop", paths: arguments[0], position: { x: 400, y: 400 } } }));`,
      paths,
    );

  await drop([file]);
  await driver.wait(async () => (await messagesShown(app)).length === 1, 10000);
  assert.equal((await messagesShown(app))[0].message, "La carpeta seleccionada no existe");
  assert.equal((await driver.findElements(By.css(".importModal"))).length, 0);

  await drop([source]);
  await driver.wait(async () => (await driver.findElements(By.css(".importModal"))).length === 1, 10000);
  assert.equal((await totals(app)).assets, "2");
  // The special file is left out, and said so.
  assert.equal(await text(driver, ".importSection .panelTitle"), "PROBLEMAS (1)");
  assert.match(await text(driver, ".importSection .importIssues"), /^Lamp\/pipe: ./);
  await driver.findElement(By.css(".importModal .createModalFooter .btn")).click();
  await driver.wait(async () => (await driver.findElements(By.css(".importModal"))).length === 0, 3000);
  assert.equal((await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" })).total, 0);
});
