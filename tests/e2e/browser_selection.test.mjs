// Selecting many cards with the mouse and the keys, and the bulk actions on
// them: tags, categories and deletes run as jobs, with their progress,
// cancel and summary, over picked cards or every result of the listing.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import { By, cardNames, clickText, numberedAssets, text, waitIdle, waitText } from "./browser_support.mjs";
import { openLibrary, saveArtifact, stubDialogs } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";
import { cardByName, count } from "./viewers_support.mjs";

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
