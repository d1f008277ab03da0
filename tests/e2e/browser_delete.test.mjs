// Deleting an asset through its context menu, a delete that fails, and a
// cover missing on disk.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import {
  backendCalls,
  By,
  cardNames,
  clickText,
  numberedAssets,
  prepareLibrary,
  recordCalls,
  text,
  waitIdle,
  waitText,
} from "./browser_support.mjs";
import { messagesShown, openLibrary, saveArtifact, sourceDir, stubDialogs } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";

async function openMenuOn(driver, name) {
  const card = await driver.findElement(
    By.xpath(`//div[contains(@class,'card ')][.//div[@class='cardTitle' and text()=${JSON.stringify(name)}]]`),
  );
  await driver.actions().contextClick(card).perform();
  await driver.wait(async () => (await driver.findElements(By.css(".ctxMenu"))).length === 1, 3000);
  return card;
}

describe("delete", () => {
  appTest("removes the record and every file, and lands on the last page that still exists", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Del");
    const rows = await openLibrary(app, root, numberedAssets(49, { files: 2 }));

    await driver.findElement(By.css('.pagerBar button[title="Last page"]')).click();
    await waitText(driver, ".pagerInfo", "49–49 of 49");
    await waitIdle(driver);
    const [name] = await cardNames(driver);
    const row = rows.find((r) => r.name === name);
    const assetDir = path.join(root, "assets", row.id);
    const cover = path.join(root, row.cover_rel_path);
    assert.ok(fs.existsSync(assetDir) && fs.existsSync(cover));

    await openMenuOn(driver, name);
    assert.match(await driver.findElement(By.css(".card")).getAttribute("class"), /\bcardSelected\b/);
    await clickText(driver, ".ctxMenu .ctxItem", "Delete");
    assert.equal((await driver.findElements(By.css(".ctxMenu"))).length, 0);
    assert.equal(await text(driver, ".modal .modalTitle"), "Eliminar asset");
    assert.equal(
      await text(driver, ".modal .modalBody"),
      `¿Estás seguro de eliminar ${name}? Se borrarán permanentemente su registro, todos sus archivos y todas sus imágenes.`,
    );
    assert.equal(await text(driver, ".modal .modalBody b"), name);
    await saveArtifact(app, "delete-confirmation");

    await recordCalls(driver);
    await clickText(driver, ".modal button", "Eliminar todo");
    await waitText(driver, ".pagerInfo", "1–48 of 48");
    await waitIdle(driver);
    assert.equal(await text(driver, ".pagerPage"), "Page 1 of 1");
    assert.equal((await driver.findElements(By.css(".modalBackdrop"))).length, 0);
    assert.ok(!(await cardNames(driver)).includes(name));
    assert.equal(fs.existsSync(assetDir), false, "asset folder removed");
    assert.equal(fs.existsSync(cover), false, "cover removed");
    assert.deepEqual(
      (await backendCalls(driver)).map((c) => [c.cmd, c.args.page ?? null]),
      [
        ["delete_catalog_asset", null],
        ["delete_local_files", null],
        ["list_catalog_assets", 2],
        ["list_catalog_assets", 1],
      ],
    );
  });

  appTest("Cancelar, a backdrop press and Escape leave everything as it was", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Keep");
    await openLibrary(app, root, numberedAssets(2));
    await recordCalls(driver);

    await openMenuOn(driver, "Asset 001");
    await driver.actions().sendKeys("\uE00C").perform(); // Escape
    await driver.wait(async () => (await driver.findElements(By.css(".ctxMenu"))).length === 0, 2000);

    await openMenuOn(driver, "Asset 001");
    await clickText(driver, ".ctxMenu .ctxItem", "Delete");
    await clickText(driver, ".modal button", "Cancelar");
    assert.equal((await driver.findElements(By.css(".modalBackdrop"))).length, 0);

    await openMenuOn(driver, "Asset 002");
    await clickText(driver, ".ctxMenu .ctxItem", "Delete");
    await driver.actions().move({ x: 5, y: 5 }).press().release().perform();
    assert.equal((await driver.findElements(By.css(".modalBackdrop"))).length, 0);

    assert.deepEqual(await backendCalls(driver), []);
    assert.equal(await text(driver, ".subtitle"), "2 items");
  });

  appTest("a failing delete shows an alert and changes nothing else", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Gone");
    const rows = await openLibrary(app, root, numberedAssets(2));
    // The record disappears behind the page's back: the delete then fails.
    await app.invoke("delete_catalog_asset", { id: rows[0].id });

    await stubDialogs(app);
    await recordCalls(driver);
    await openMenuOn(driver, rows[0].name);
    await clickText(driver, ".ctxMenu .ctxItem", "Delete");
    await clickText(driver, ".modal button", "Eliminar todo");
    await driver.wait(async () => (await messagesShown(app)).length === 1, 3000);
    assert.equal((await messagesShown(app))[0].message, "No se pudo borrar el asset.");
    await driver.sleep(300);
    assert.deepEqual((await backendCalls(driver)).map((c) => c.cmd), ["delete_catalog_asset"]);
    assert.deepEqual((await cardNames(driver)).sort(), ["Asset 001", "Asset 002"]);
    assert.equal(await text(driver, ".subtitle"), "2 items");
    assert.ok(fs.existsSync(path.join(root, rows[0].asset_rel_path)), "files left alone");
  });
});

describe("covers", () => {
  appTest("a cover missing on disk shows the error block, not a broken image", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Covers");
    const rows = await prepareLibrary(driver, root, numberedAssets(2), { sourceDir: sourceDir(app) });
    const lost = rows[0];
    fs.rmSync(path.join(root, lost.cover_rel_path));

    await stubDialogs(app, { folder: root });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await waitText(driver, ".subtitle", "2 items");
    const state = async (id) =>
      driver.executeScript(
        `const card = document.querySelector('.card[data-asset-id="' + arguments[0] + '"]');
         const err = card.querySelector('.coverError');
         const img = card.querySelector('img');
         return { error: err && err.getAttribute('title'), img: !!img,
                  loaded: !!img && img.classList.contains('coverImgLoaded') && img.naturalWidth > 0,
                  shimmer: !!card.querySelector('.shimmer') };`,
        id,
      );
    await driver.wait(async () => (await state(lost.id)).error !== null, 8000);
    assert.deepEqual(await state(lost.id), { error: "No se pudo cargar la imagen", img: false, loaded: false, shimmer: false });
    await driver.wait(async () => (await state(rows[1].id)).loaded, 8000);
    assert.deepEqual(await state(rows[1].id), { error: null, img: true, loaded: true, shimmer: false });
  });
});
