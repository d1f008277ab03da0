// Selecting many cards with the mouse and the keys, and the bulk actions on
// them: tags, categories and deletes run as jobs, with their progress,
// cancel and summary, over picked cards or every result of the listing.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import { By, cardNames, clickText, numberedAssets, text, waitIdle, waitText } from "./browser_support.mjs";
import { openLibrary, recordCancels, saveArtifact, stubDialogs } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";
import { cardByName, clickPlayBadge, count, mediaFile } from "./viewers_support.mjs";

const KEY = {
  left: "\uE012",
  right: "\uE014",
  enter: "\uE007",
  escape: "\uE00C",
  delete: "\uE017",
  control: "\uE009",
  shift: "\uE008",
  space: "\uE00D",
};

const selectedNames = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.cardSelected .cardTitle')].map((e) => e.textContent).sort()");
const focusedName = (driver) => text(driver, ".cardFocused .cardTitle");
const barCount = (app) => app.exec("const el = document.querySelector('.selectionCount'); return el ? Number(el.dataset.count) : 0");

async function click(driver, name, modifier = null) {
  const card = await cardByName(driver, name);
  const body = await card.findElement(By.css(".cardBody"));
  if (modifier === null) return body.click();
  // A pointer action does not scroll by itself: a card of a lower row may lie below the fold.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", body);
  await driver.actions().keyDown(modifier).click(body).keyUp(modifier).perform();
}

const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const withKey = (driver, modifier, key) =>
  driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();

async function allAssets(app) {
  const page = await app.invoke("list_catalog_assets", { page: 1, pageSize: 200, search: "" });
  return page.items;
}

async function action(app, kind) {
  await app.driver.findElement(By.css(`.selectionAction[data-action="${kind}"]`)).click();
  await app.driver.wait(async () => (await count(app.driver, ".bulkModal")) === 1, 5000);
}

/** Waits for the bulk job's summary and gives its counts line. */
async function summary(app, timeout = 30000) {
  await app.driver.wait(async () => (await count(app.driver, ".bulkPanel.jobSummary")) === 1, timeout);
  return text(app.driver, '.bulkPanel [data-summary="counts"]');
}

describe("selection", () => {
  appTest("the mouse and the keys select, Escape clears only when nothing else takes it, a library change clears", async (app) => {
    const { driver } = app;
    // Newest first: Asset 008 … Asset 001.
    await openLibrary(app, path.join(app.home, "Sel"), numberedAssets(8));
    assert.deepEqual((await cardNames(driver)).slice(0, 3), ["Asset 008", "Asset 007", "Asset 006"]);

    await click(driver, "Asset 007");
    assert.deepEqual(await selectedNames(driver), ["Asset 007"]);
    assert.equal(await count(driver, ".selectionBar"), 0, "one card selected shows no bar");

    await click(driver, "Asset 005", KEY.control);
    assert.deepEqual(await selectedNames(driver), ["Asset 005", "Asset 007"]);
    await waitText(driver, ".selectionCount", "2 seleccionados");
    await click(driver, "Asset 002", KEY.shift);
    assert.deepEqual(await selectedNames(driver), ["Asset 002", "Asset 003", "Asset 004", "Asset 005"]);
    await click(driver, "Asset 004", KEY.control);
    assert.deepEqual(await selectedNames(driver), ["Asset 002", "Asset 003", "Asset 005"]);
    await press(driver, KEY.space);
    assert.deepEqual(await selectedNames(driver), ["Asset 002", "Asset 003", "Asset 004", "Asset 005"]);

    await click(driver, "Asset 006");
    await withKey(driver, KEY.shift, KEY.right);
    await withKey(driver, KEY.shift, KEY.right);
    assert.deepEqual(await selectedNames(driver), ["Asset 004", "Asset 005", "Asset 006"]);
    await withKey(driver, KEY.shift, KEY.left);
    assert.deepEqual(await selectedNames(driver), ["Asset 005", "Asset 006"]);
    assert.equal(await focusedName(driver), "Asset 005");
    await saveArtifact(app, "selection-bar");

    await withKey(driver, KEY.control, "a");
    assert.equal((await selectedNames(driver)).length, 8);
    assert.equal(await barCount(app), 8);
    assert.equal(await count(driver, ".selectAllResults"), 0, "the page already holds every result");

    // At the window's narrowest the bar wraps within the window; the grid keeps its room.
    await driver.manage().window().setRect({ width: 900, height: 600 });
    await driver.wait(async () => (await app.exec("return innerWidth")) === 900, 5000);
    const fit = await app.exec(`const bar = document.querySelector(".selectionBar").getBoundingClientRect();
      const buttons = [...document.querySelectorAll(".selectionBar button")].map((b) => b.getBoundingClientRect());
      const grid = document.querySelector("[data-testid='content']").getBoundingClientRect();
      return { right: Math.max(...buttons.map((b) => b.right)), bottom: bar.bottom, height: bar.height, grid: grid.height };`);
    assert.ok(fit.right <= 900 - 16, `the bar's buttons end at ${fit.right}`);
    assert.ok(fit.bottom <= 600, `the bar ends at ${fit.bottom}`);
    assert.ok(fit.grid >= 200, `the grid keeps ${fit.grid} px`);
    await saveArtifact(app, "selection-bar-900");
    await driver.manage().window().setRect({ width: 1200, height: 800 });

    // Escape belongs to whatever is open first.
    await driver.findElement(By.css("input.search")).click();
    await press(driver, KEY.escape);
    assert.equal(await barCount(app), 8, "Escape in the search box leaves it, not the selection");
    assert.equal(await app.exec("return document.activeElement === document.querySelector('input.search')"), false);

    await driver.actions().contextClick(await cardByName(driver, "Asset 003")).perform();
    await driver.wait(async () => (await count(driver, ".ctxMenu")) === 1, 3000);
    await press(driver, KEY.escape);
    await driver.wait(async () => (await count(driver, ".ctxMenu")) === 0, 3000);
    assert.equal(await barCount(app), 8, "Escape closed the card menu only");

    await driver.findElement(By.css(".libraryMenuBtn")).click();
    await driver.wait(async () => (await count(driver, ".libraryMenuList")) === 1, 3000);
    await press(driver, KEY.escape);
    await driver.wait(async () => (await count(driver, ".libraryMenuList")) === 0, 3000);
    assert.equal(await barCount(app), 8, "Escape closed the library menu only");

    await action(app, "addTags");
    await press(driver, KEY.escape);
    await driver.wait(async () => (await count(driver, ".bulkModal")) === 0, 3000);
    assert.equal(await barCount(app), 8, "Escape closed the dialog only");

    // Delete with several selected asks for the bulk delete; Enter edits the last clicked card.
    await press(driver, KEY.delete);
    await driver.wait(async () => (await count(driver, ".bulkModal[data-kind='delete']")) === 1, 3000);
    await waitText(driver, ".bulkModal .modalTitle", "Eliminar 8 assets");
    await press(driver, KEY.escape);
    await driver.wait(async () => (await count(driver, ".bulkModal")) === 0, 3000);
    assert.equal((await allAssets(app)).length, 8);
    // The right click on Asset 003 made it the last clicked card.
    await press(driver, KEY.enter);
    await driver.wait(async () => (await count(driver, ".detailModal[aria-label='Asset 003']")) === 1, 5000);
    await clickText(driver, ".detailModal button", "Cancelar");
    await driver.wait(async () => (await count(driver, "[aria-modal='true']")) === 0, 5000);
    assert.equal(await barCount(app), 8, "closing the editor keeps the selection");

    await press(driver, KEY.escape);
    assert.deepEqual(await selectedNames(driver), []);
    assert.equal(await count(driver, ".selectionBar"), 0);

    // A library switch clears the selection.
    await withKey(driver, KEY.control, "a");
    assert.equal(await barCount(app), 8);
    const other = path.join(app.home, "Other");
    fs.mkdirSync(other);
    await stubDialogs(app, { folder: other });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await waitText(driver, ".subtitle", "0 items");
    assert.equal(await count(driver, ".selectionBar"), 0);
  });
});

/**
 * Takes the catalogue's write lock from another process, as any outside
 * writer may: a job that writes waits for it (up to the catalogue's busy
 * time) until `release`, with its work still ahead of it.
 */
async function holdCatalogue(library) {
  const child = spawn("python3", [
    "-c",
    `import sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
con.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
con.execute("ROLLBACK")`,
    path.join(library, "kvo-db", "lumbrel.sqlite"),
  ]);
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += String(d);
      if (out.includes("held")) resolve();
    });
    child.on("exit", (code) => reject(new Error(`the lock holder exited with ${code}`)));
  });
  return async () => {
    child.stdin.end("\n");
    await exited;
  };
}

describe("selection and the media bar", () => {
  appTest("Escape closes the media bar and leaves the selection; the next Escape clears it", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Media"), [
      { name: "Song A", source: mediaFile(app, "a.mp3", 1), categories: ["audio"] },
      { name: "Song B", source: mediaFile(app, "b.mp3", 1), categories: ["audio"] },
    ]);
    await click(driver, "Song A");
    await click(driver, "Song B", KEY.control);
    await waitText(driver, ".selectionCount", "2 seleccionados");
    await clickPlayBadge(driver, "Song A");
    await waitText(driver, ".mediaBar .name", "Song A", 15000);
    await app.exec("document.activeElement?.blur()");
    await press(driver, KEY.escape);
    await driver.wait(async () => (await count(driver, ".mediaBar")) === 0, 5000);
    assert.equal(await barCount(app), 2, "Escape closed the media bar only");
    await press(driver, KEY.escape);
    assert.equal(await count(driver, ".selectionBar"), 0);
  });
});

describe("bulk actions", () => {
  appTest("tags and a category for the picked cards: the catalogue and the cards show them", async (app) => {
    const { driver } = app;
    const rows = await openLibrary(app, path.join(app.home, "Tags"), numberedAssets(6, { tags: "kit, Madera" }));
    const id = (name) => rows.find((r) => r.name === name).id;

    await click(driver, "Asset 005");
    await click(driver, "Asset 003", KEY.control);
    await click(driver, "Asset 002", KEY.control);
    await waitText(driver, ".selectionCount", "3 seleccionados");

    await action(app, "addTags");
    // Every dialog is drawn in one layer that stays in the page while dialogs
    // come and go (see modalLayer.ts).
    await app.exec("window.__dialogLayer = document.querySelector('.modalBackdrop').parentElement");
    assert.equal(await text(driver, ".bulkModal .modalTitle"), "Añadir tags · 3 assets");
    assert.equal(await app.exec("return document.querySelector('.bulkConfirm').disabled"), true, "nothing to add yet");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("madera, Exterior ,, nuevo");
    await saveArtifact(app, "bulk-tags-dialog");
    await driver.findElement(By.css(".bulkConfirm")).click();
    assert.equal(await summary(app), "3 cambiados · 0 sin cambios · 0 fallidos");
    assert.equal(await text(driver, ".bulkPanel .jobPanelTitle"), "Cambio terminado 3 cambiados · 0 sin cambios · 0 fallidos");
    await saveArtifact(app, "bulk-summary");
    assert.deepEqual(
      await app.exec(`const l = window.__dialogLayer;
        return [l.isConnected, l.childElementCount, getComputedStyle(l).pointerEvents, document.activeElement === document.body];`),
      [true, 0, "none", true],
      "closed: the layer stays, empty, letting the pointer through; the focus left with the dialog",
    );

    const tags = new Map((await allAssets(app)).map((a) => [a.id, a.tags]));
    for (const name of ["Asset 005", "Asset 003", "Asset 002"])
      assert.equal(tags.get(id(name)), "kit, Madera, Exterior, nuevo", name);
    for (const name of ["Asset 006", "Asset 004", "Asset 001"]) assert.equal(tags.get(id(name)), "kit, Madera", name);
    // The grid was reloaded: the cards show the new tags, and the selection stayed.
    await waitText(driver, `.card[data-asset-id="${id("Asset 003")}"] .cardTags`, "kit, Madera, Exterior, nuevo");
    assert.deepEqual(await selectedNames(driver), ["Asset 002", "Asset 003", "Asset 005"]);

    await action(app, "setCategory");
    assert.equal(await app.exec("return document.querySelector('.bulkModal').closest('.modalLayer') === window.__dialogLayer"), true);
    await driver.findElement(By.css(`.bulkModal .filterChip[data-value="image"]`)).click();
    await saveArtifact(app, "bulk-category-dialog");
    await driver.findElement(By.css(".bulkConfirm")).click();
    assert.equal(await summary(app), "3 cambiados · 0 sin cambios · 0 fallidos");
    const categories = new Map((await allAssets(app)).map((a) => [a.id, a.categories.slice().sort().join(",")]));
    assert.equal(categories.get(id("Asset 003")), "3d,image");
    assert.equal(categories.get(id("Asset 004")), "3d");

    // The field completes from the library's tags: Enter takes the shown
    // spelling while the list is open, and confirms once it is closed.
    await action(app, "removeTags");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("MADERA");
    await driver.wait(async () => (await driver.findElements(By.css(".tagSuggestions [data-tag='Madera']"))).length === 1, 10000);
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("\uE007");
    assert.equal(await app.exec("return document.querySelector('.bulkTagsInput').value"), "Madera, ");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("\uE007");
    assert.equal(await summary(app), "3 cambiados · 0 sin cambios · 0 fallidos");
    assert.equal((await allAssets(app)).find((a) => a.id === id("Asset 002")).tags, "kit, Exterior, nuevo");
    await driver.findElement(By.css(".bulkPanel .jobClose")).click();
    assert.equal(await count(driver, ".bulkPanel"), 0);
  });

  appTest("delete: one confirmation naming the count, then the rows and files are gone and leave the selection", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Del");
    const rows = await openLibrary(app, root, numberedAssets(6, { files: 2 }));
    const picked = ["Asset 006", "Asset 004", "Asset 001"].map((n) => rows.find((r) => r.name === n));
    for (const r of picked) assert.ok(fs.existsSync(path.join(root, "assets", r.id)) && fs.existsSync(path.join(root, r.cover_rel_path)));

    await click(driver, "Asset 006");
    await click(driver, "Asset 004", KEY.control);
    await click(driver, "Asset 001", KEY.control);
    await press(driver, KEY.delete);
    await driver.wait(async () => (await count(driver, ".bulkModal[data-kind='delete']")) === 1, 3000);
    assert.equal(await text(driver, ".bulkModal .modalTitle"), "Eliminar 3 assets");
    assert.equal(
      await text(driver, ".bulkModal .modalBody"),
      "¿Estás seguro de eliminar 3 assets? Se borrarán permanentemente sus registros, todos sus archivos y todas sus imágenes.",
    );
    await saveArtifact(app, "bulk-delete-confirmation");
    await driver.findElement(By.css(".bulkConfirm")).click();
    assert.equal(await summary(app), "3 eliminados · 0 sin cambios · 0 fallidos");
    assert.equal(await text(driver, ".bulkPanel .jobPanelTitle"), "Eliminación terminada 3 eliminados · 0 sin cambios · 0 fallidos");

    assert.deepEqual((await allAssets(app)).map((a) => a.name).sort(), ["Asset 002", "Asset 003", "Asset 005"]);
    for (const r of picked) {
      assert.equal(fs.existsSync(path.join(root, "assets", r.id)), false, `${r.name}: its files are gone`);
      assert.equal(fs.existsSync(path.join(root, r.cover_rel_path)), false, `${r.name}: its cover is gone`);
    }
    await waitText(driver, ".subtitle", "3 items");
    await waitIdle(driver);
    assert.deepEqual(await cardNames(driver), ["Asset 005", "Asset 003", "Asset 002"]);
    assert.equal(await count(driver, ".selectionBar"), 0, "the deleted assets left the selection");
    assert.deepEqual(await selectedNames(driver), []);
  });

  appTest("every result across pages: held as the query, counted in the confirmation, applied to those only", async (app) => {
    const { driver } = app;
    const plans = [
      ...numberedAssets(52),
      ...["Photo 1", "Photo 2", "Photo 3"].map((name) => ({ name, ext: "png", categories: ["image"] })),
    ];
    await openLibrary(app, path.join(app.home, "Many"), plans);
    await driver.findElement(By.css('.filterRow .filterChip[data-value="3d"]')).click();
    await waitText(driver, ".pagerInfo", "1–48 of 52");
    await waitIdle(driver);

    await click(driver, "Asset 052");
    await click(driver, "Asset 050", KEY.control);
    await waitText(driver, ".selectAllResults", "Seleccionar los 52 resultados");
    await driver.findElement(By.css(".selectAllResults")).click();
    await waitText(driver, ".selectionCount", "52 seleccionados");
    await driver.findElement(By.css('.pagerBar button[title="Last page"]')).click();
    await waitText(driver, ".pagerInfo", "49–52 of 52");
    await waitIdle(driver);
    assert.equal((await selectedNames(driver)).length, 4, "the next page's cards are selected too");
    assert.equal(await barCount(app), 52);

    // An asset that joins the results meanwhile is counted when the action is asked for.
    await app.invoke("create_catalog_asset", {
      input: { id: crypto.randomUUID(), name: "Late", tags: "", asset_rel_paths: [], cover_rel_paths: [], categories: ["3d"] },
    });
    await action(app, "addTags");
    await waitText(driver, ".bulkModal .modalTitle", "Añadir tags · 53 assets");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("lote");
    await driver.findElement(By.css(".bulkConfirm")).click();
    assert.equal(await summary(app), "53 cambiados · 0 sin cambios · 0 fallidos");

    const all = await allAssets(app);
    assert.equal(all.length, 56);
    for (const a of all) assert.equal(a.tags === "lote", a.categories.includes("3d"), `${a.name}: ${a.tags}`);
  });

  appTest("Cancelar stops a bulk change: each asset is as before or as after, and the summary says so", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Cancel");
    await openLibrary(app, root, numberedAssets(40));
    await withKey(driver, KEY.control, "a");
    await waitText(driver, ".selectionCount", "40 seleccionados");
    await action(app, "addTags");
    await driver.findElement(By.css(".bulkTagsInput")).sendKeys("lote");
    await recordCancels(app);

    const release = await holdCatalogue(root);
    try {
      await driver.findElement(By.css(".bulkConfirm")).click();
      await driver.wait(async () => (await count(driver, ".bulkPanel .jobCancel")) === 1, 5000);
      await saveArtifact(app, "bulk-progress");
      await driver.findElement(By.css(".bulkPanel .jobCancel")).click();
      await driver.wait(() => app.exec("return window.__kvoCancels.length === 1"), 10000);
      assert.deepEqual(await app.exec("return window.__kvoCancels"), [true], "the job was running when cancelled");
      assert.match(await text(driver, ".bulkPanel .jobPanelTitle"), /^Cancelando…/);
    } finally {
      await release();
    }
    const counts = await summary(app);
    assert.match(await text(driver, ".bulkPanel .jobPanelTitle"), /^Cambio cancelado/);
    assert.match(await app.exec("return document.querySelector('.bulkPanel .jobSummaryText').value"), /Cancelado antes de terminar\./);
    const [, changed] = counts.match(/^(\d+) cambiados/).map(Number);
    const all = await allAssets(app);
    for (const a of all) assert.ok(a.tags === "" || a.tags === "lote", `${a.name}: ${a.tags}`);
    assert.equal(all.filter((a) => a.tags === "lote").length, changed);
    assert.ok(changed < 40, `the cancel came before the end, yet ${changed} changed`);
  });
});
