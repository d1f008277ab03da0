// Tags and order in the real window: the tag list from the search box with
// its counts, the tag filter chip over the grid, the four orders (remembered
// per library across a restart), and completion in the new-asset dialog.

import assert from "node:assert/strict";
import path from "node:path";
import { describe } from "node:test";
import { Key } from "selenium-webdriver";
import {
  By,
  cardNames,
  clickText,
  recordCalls,
  recordedCalls,
  text,
  waitIdle,
  waitText,
} from "./browser_support.mjs";
import { openLibrary, readSettings, restart, saveArtifact, stubDialogs } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";

// Created oldest first, each in a later second, so both date orders are fixed.
// The names put case, an accent and numbers in the way of a plain byte order.
const PLANS = [
  { name: "silla 10", tags: "Madera, Interior" },
  { name: "Banco", tags: "madera, Exterior" },
  { name: "árbol", tags: "Exterior", categories: ["image"], ext: "png" },
  { name: "Zeta", tags: "Metal" },
  { name: "silla 2", tags: "Madera, Metal", categories: ["image"], ext: "png" },
  { name: "Mesa", tags: "Madera" },
];
const NEWEST = ["Mesa", "silla 2", "Zeta", "árbol", "Banco", "silla 10"];
const BY_NAME = ["árbol", "Banco", "Mesa", "silla 2", "silla 10", "Zeta"];

const tagRows = (app) =>
  app.exec(
    "return [...document.querySelectorAll('.tagList .tagRow')].map((r) => [r.querySelector('.tagRowName').textContent, Number(r.querySelector('.tagRowCount').textContent)])",
  );

const shown = (app, css) => app.exec("return document.querySelector(arguments[0]) !== null", css);

async function waitRows(app, expected) {
  let last;
  try {
    await app.driver.wait(async () => {
      last = await tagRows(app);
      return JSON.stringify(last) === JSON.stringify(expected);
    }, 8000);
  } catch {
    throw new Error(`tag list: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
  }
}

async function waitCards(app, expected) {
  let last;
  try {
    await app.driver.wait(async () => {
      last = await cardNames(app.driver);
      return JSON.stringify(last) === JSON.stringify(expected);
    }, 8000);
  } catch {
    throw new Error(`cards: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
  }
  await waitIdle(app.driver);
}

async function openTagList(app) {
  await app.driver.findElement(By.css(".tagListBtn")).click();
  await app.driver.wait(() => shown(app, ".tagList .tagRow"), 8000);
}

async function chooseOrder(app, label) {
  await app.driver.findElement(By.css(".sortBtn")).click();
  await clickText(app.driver, ".sortMenu .ctxItem", label);
  await waitText(app.driver, ".sortBtn", label);
}

describe("tag list and tag filter", () => {
  appTest("the list shows every tag with its count; a chosen tag filters the grid as a chip", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Studio"), PLANS, { distinctTimes: true });

    // By use, most used first; the tags that tie come in name order.
    await openTagList(app);
    await waitRows(app, [
      ["Madera", 4],
      ["Exterior", 2],
      ["Metal", 2],
      ["Interior", 1],
    ]);
    assert.equal(await text(driver, ".tagListFoot"), "4 tags");
    // The focus is in the list's filter box: typing narrows the list.
    await driver.switchTo().activeElement().sendKeys("ter");
    await waitRows(app, [
      ["Exterior", 2],
      ["Interior", 1],
    ]);
    await driver.findElement(By.css('.tagOrder [data-order="name"]')).click();
    await driver.findElement(By.css(".tagListFilter")).sendKeys(Key.BACK_SPACE.repeat(3));
    await waitRows(app, [
      ["Exterior", 2],
      ["Interior", 1],
      ["Madera", 4],
      ["Metal", 2],
    ]);
    await saveArtifact(app, "tag-list");

    // Escape closes the list and only it: the library and its grid stay.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => !(await shown(app, ".tagList")), 3000);
    assert.equal(await driver.executeScript("return document.activeElement.className"), "tagListBtn");
    assert.deepEqual(await cardNames(driver), NEWEST);

    // Choosing a tag (with the keys: filter, arrow, Enter) sets the exact filter.
    await recordCalls(driver);
    await openTagList(app);
    await driver.switchTo().activeElement().sendKeys("mad");
    await waitRows(app, [["Madera", 4]]);
    await driver.actions().sendKeys(Key.ARROW_DOWN, Key.ENTER).perform();
    await waitText(driver, ".tagChipName", "Madera");
    assert.equal(await shown(app, ".tagList"), false);
    // "madera" written in lower case is the same tag.
    await waitCards(app, ["Mesa", "silla 2", "Banco", "silla 10"]);
    const listing = (await recordedCalls(driver, "list_catalog_assets")).at(-1);
    assert.deepEqual(listing.args, { page: 1, pageSize: 48, fileType: "all", tag: "Madera" });
    await saveArtifact(app, "tag-chip");

    // At the window's narrowest the chip keeps the top bar within the window
    // and the order control stays in the filter row's one line.
    await driver.manage().window().setRect({ width: 900, height: 700 });
    await driver.wait(async () => (await app.exec("return innerWidth")) === 900, 5000);
    const fit = await app.exec(`const t = document.querySelector(".topbar");
      const first = document.querySelector(".filterRow .filterChip").getBoundingClientRect();
      const sort = document.querySelector(".sortBtn").getBoundingClientRect();
      return { overflow: t.scrollWidth - t.clientWidth, menuRight: document.querySelector(".libraryMenuBtn").getBoundingClientRect().right,
               sortTop: sort.top, chipTop: first.top, sortRight: sort.right };`);
    assert.equal(fit.overflow, 0);
    assert.ok(fit.menuRight <= 900 - 16, `the menu button ends at ${fit.menuRight}`);
    assert.equal(fit.sortTop, fit.chipTop);
    assert.ok(fit.sortRight <= 900 - 16, `the order control ends at ${fit.sortRight}`);
    await saveArtifact(app, "tag-chip-900");
    await driver.manage().window().setRect({ width: 1200, height: 800 });
    await driver.wait(async () => (await app.exec("return innerWidth")) === 1200, 5000);

    // Combined with the type filter and with the search.
    await clickText(driver, ".filterChip", "Images");
    await waitCards(app, ["silla 2"]);
    await clickText(driver, ".filterChip", "All");
    await driver.findElement(By.css("input.search")).sendKeys("silla");
    await waitCards(app, ["silla 2", "silla 10"]);

    // The × removes the chip; the search stays.
    await driver.findElement(By.css(".tagChipRemove")).click();
    await driver.wait(async () => !(await shown(app, ".tagChip")), 3000);
    await waitCards(app, ["silla 2", "silla 10"]);
    assert.equal(await driver.findElement(By.css("input.search")).getAttribute("value"), "silla");

    // Backspace in the empty search box removes the chip too.
    await openTagList(app);
    await clickText(driver, ".tagList .tagRow .tagRowName", "Metal");
    await waitText(driver, ".tagChipName", "Metal");
    // The focus went back to the search box: the keys clear "silla", then the chip.
    await driver.actions().sendKeys(Key.BACK_SPACE.repeat(5)).perform();
    await waitCards(app, ["silla 2", "Zeta"]);
    assert.equal(await text(driver, ".tagChipName"), "Metal");
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await driver.wait(async () => !(await shown(app, ".tagChip")), 3000);
    await waitCards(app, NEWEST);
  });
});

describe("orders", () => {
  appTest("each order lists the cards in its order, remembered for that library across a restart", async (app) => {
    const { driver } = app;
    const studio = path.join(app.home, "Studio");
    await openLibrary(app, studio, PLANS, { distinctTimes: true });
    assert.equal(await text(driver, ".sortBtn"), "Más recientes");
    await waitCards(app, NEWEST);

    await driver.findElement(By.css(".sortBtn")).click();
    assert.deepEqual(await app.exec("return [...document.querySelectorAll('.sortMenu .ctxItem')].map((e) => e.textContent)"), [
      "Más recientes",
      "Más antiguos",
      "Nombre A–Z",
      "Nombre Z–A",
    ]);
    await saveArtifact(app, "sort-menu");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => !(await shown(app, ".sortMenu")), 3000);

    for (const [label, names] of [
      ["Más antiguos", [...NEWEST].reverse()],
      ["Nombre A–Z", BY_NAME],
      ["Nombre Z–A", [...BY_NAME].reverse()],
      ["Más recientes", NEWEST],
      ["Nombre Z–A", [...BY_NAME].reverse()],
    ]) {
      await chooseOrder(app, label);
      await waitCards(app, names);
    }
    // The order holds under the tag filter too.
    await openTagList(app);
    await clickText(driver, ".tagList .tagRow .tagRowName", "Madera");
    await waitCards(app, ["silla 10", "silla 2", "Mesa", "Banco"]);
    await driver.findElement(By.css(".tagChipRemove")).click();
    await waitCards(app, [...BY_NAME].reverse());

    // Another library starts newest first; coming back brings its own order.
    const other = path.join(app.home, "Other");
    await openLibrary(app, other, [{ name: "b" }, { name: "a" }], { distinctTimes: true });
    assert.equal(await text(driver, ".sortBtn"), "Más recientes");
    await waitCards(app, ["a", "b"]);
    await stubDialogs(app, { folder: studio });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await waitText(driver, ".sortBtn", "Nombre Z–A");
    await waitCards(app, [...BY_NAME].reverse());
    await driver.wait(async () => readSettings(app).rootDir === studio, 5000);
    assert.deepEqual(readSettings(app).sortOrderByLibrary, { [studio]: "name_desc" });

    const again = await restart(app);
    try {
      await waitText(again.driver, ".subtitle", "6 items");
      await waitText(again.driver, ".sortBtn", "Nombre Z–A");
      await waitCards({ driver: again.driver }, [...BY_NAME].reverse());
    } finally {
      await again.close();
    }
  });
});

describe("tag completion", () => {
  appTest("the new-asset dialog completes the tag being typed from the library's tags", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Studio"), PLANS);
    await driver.findElement(By.css(".newAssetBtn")).click();
    const field = await driver.wait(async () => (await driver.findElements(By.css('.createModal input[name="tags"]')))[0], 3000);
    const value = () => field.getAttribute("value");
    const suggestions = () =>
      app.exec("return [...document.querySelectorAll('.tagSuggestions .tagRowName')].map((e) => e.textContent)");
    const waitSuggestions = async (expected) => {
      let last;
      try {
        await driver.wait(async () => JSON.stringify((last = await suggestions())) === JSON.stringify(expected), 8000);
      } catch {
        throw new Error(`suggestions: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
      }
    };

    await field.sendKeys("me");
    await waitSuggestions(["Metal"]);
    await field.sendKeys(Key.BACK_SPACE);
    await waitSuggestions(["Madera", "Metal"]);
    await saveArtifact(app, "tag-completion");
    // The arrows move, Enter accepts the shown spelling and starts the next tag.
    await field.sendKeys(Key.ARROW_DOWN, Key.ENTER);
    assert.equal(await value(), "Metal, ");
    await waitSuggestions([]);

    // What the field holds already is not offered again; Tab accepts too.
    await field.sendKeys("m");
    await waitSuggestions(["Madera"]);
    await field.sendKeys(Key.TAB);
    assert.equal(await value(), "Metal, Madera, ");

    // Escape closes the list and nothing else; the next key opens it again.
    await field.sendKeys("ext");
    await waitSuggestions(["Exterior"]);
    await field.sendKeys(Key.ESCAPE);
    await waitSuggestions([]);
    assert.equal(await shown(app, ".createModal"), true);
    assert.equal(await value(), "Metal, Madera, ext");
    await field.sendKeys("e");
    await waitSuggestions(["Exterior"]);
    // A press on a row accepts it, and the focus stays in the field.
    await clickText(driver, ".tagSuggestions .tagRowName", "Exterior");
    assert.equal(await value(), "Metal, Madera, Exterior, ");
    assert.equal(await driver.executeScript("return document.activeElement.name"), "tags");

    // The editor's tag field completes the same way.
    await clickText(driver, ".createModal button", "Cancelar");
    await driver.wait(async () => !(await shown(app, ".createModal")), 3000);
    const card = await driver.findElement(
      By.xpath('//div[contains(@class,"card ")][.//div[@class="cardTitle" and text()="Zeta"]]'),
    );
    await driver.actions().doubleClick(card).perform();
    const editorField = await driver.wait(async () => (await driver.findElements(By.css('.detailModal input[name="tags"]')))[0], 5000);
    await editorField.sendKeys(Key.END, ", ma");
    await waitSuggestions(["Madera"]);
    await editorField.sendKeys(Key.ENTER);
    assert.equal(await editorField.getAttribute("value"), "Metal, Madera, ");
  });
});
