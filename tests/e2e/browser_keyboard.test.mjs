// The keyboard: moving the selection over the cards as they are laid out,
// the pages, the search box, Delete with its confirmation, shortcuts that
// stand back while typing or behind a dialog, and the focus ring.

import assert from "node:assert/strict";
import path from "node:path";
import { describe } from "node:test";
import { By, cardNames, clickText, text, waitIdle, waitText } from "./browser_support.mjs";
import { openLibrary } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";
import { cardByName, count, mediaFile, pressKey } from "./viewers_support.mjs";

const KEY = {
  left: "\uE012",
  up: "\uE013",
  right: "\uE014",
  down: "\uE015",
  home: "\uE011",
  end: "\uE010",
  pageUp: "\uE00E",
  pageDown: "\uE00F",
  enter: "\uE007",
  escape: "\uE00C",
  delete: "\uE017",
  tab: "\uE004",
  control: "\uE009",
};

const selectedName = (driver) => text(driver, ".cardSelected .cardTitle");

/** The name of the card whose box lies straight below (or above) the named one, from the layout. */
function neighbour(driver, name, direction) {
  return driver.executeScript(
    `const [name, dir] = arguments;
     const cards = [...document.querySelectorAll(".card")].map((el) => ({
       name: el.querySelector(".cardTitle").textContent, box: el.getBoundingClientRect() }));
     const me = cards.find((c) => c.name === name).box;
     const cx = me.left + me.width / 2;
     const row = cards.filter((c) => c.box.left <= cx && cx <= c.box.right &&
       (dir === "down" ? c.box.top > me.bottom : c.box.bottom < me.top));
     row.sort((a, b) => dir === "down" ? a.box.top - b.box.top : b.box.top - a.box.top);
     return row.length ? row[0].name : null;`,
    name,
    direction,
  );
}

/** Whether the named card lies wholly inside the content area's visible box. */
function inView(driver, name) {
  return driver.executeScript(
    `const content = document.querySelector("[data-testid='content']").getBoundingClientRect();
     const card = [...document.querySelectorAll(".card")].find((el) =>
       el.querySelector(".cardTitle").textContent === arguments[0]).getBoundingClientRect();
     return card.top >= content.top - 1 && card.bottom <= content.bottom + 1;`,
    name,
  );
}

const active = (driver) =>
  driver.executeScript(
    `const el = document.activeElement;
     return { cls: el.className || "", tag: el.tagName.toLowerCase(),
              selection: el.selectionStart === undefined ? null : [el.selectionStart, el.selectionEnd] };`,
  );

describe("keyboard", () => {
  appTest("arrows move the selection by a card and by a row as laid out; Home, End and the pages", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Keys");
    await openLibrary(app, root, Array.from({ length: 30 }, (_, i) => ({ name: `K${String(i + 1).padStart(2, "0")}` })));
    await driver.findElement(By.css("select.pageSizeSelect option[value='24']")).click();
    await waitText(driver, ".pagerInfo", "1–24 of 30");
    await waitIdle(driver);
    const names = await cardNames(driver);

    // With nothing selected an arrow selects the first card.
    await pressKey(driver, KEY.right);
    assert.equal(await selectedName(driver), names[0]);
    await pressKey(driver, KEY.right);
    assert.equal(await selectedName(driver), names[1]);
    const below = await neighbour(driver, names[1], "down");
    assert.ok(below, "a second row exists at this width");
    await pressKey(driver, KEY.down);
    assert.equal(await selectedName(driver), below);
    await pressKey(driver, KEY.left);
    await pressKey(driver, KEY.up);
    assert.equal(await selectedName(driver), names[0]);

    await pressKey(driver, KEY.end);
    assert.equal(await selectedName(driver), names[23]);
    assert.ok(await inView(driver, names[23]), "the selected card is scrolled into view");
    await pressKey(driver, KEY.home);
    assert.equal(await selectedName(driver), names[0]);
    assert.ok(await inView(driver, names[0]));

    // A narrower window lays out fewer columns; down follows the new layout.
    await driver.manage().window().setRect({ width: 900, height: 700 });
    await driver.wait(async () => (await app.exec("return innerWidth")) === 900, 5000);
    const belowNarrow = await neighbour(driver, names[0], "down");
    assert.notEqual(belowNarrow, below);
    await pressKey(driver, KEY.down);
    assert.equal(await selectedName(driver), belowNarrow);

    // In the list, down is the next card.
    await driver.findElement(By.css('button[title="List view"]')).click();
    await pressKey(driver, KEY.home);
    await pressKey(driver, KEY.down);
    assert.equal(await selectedName(driver), names[1]);

    await pressKey(driver, KEY.pageDown);
    await waitText(driver, ".pagerInfo", "25–30 of 30");
    await waitIdle(driver);
    await pressKey(driver, KEY.pageDown);
    await pressKey(driver, KEY.pageUp);
    await waitText(driver, ".pagerInfo", "1–24 of 30");
    await waitIdle(driver);
    await pressKey(driver, KEY.pageUp);
    assert.equal(await text(driver, ".pagerPage"), "Page 1 of 2");
  });

  appTest("search box keys; Ctrl+N; shortcuts stand back while typing and behind a dialog", async (app) => {
    const { driver } = app;
    const ctrlN = () => driver.actions().keyDown(KEY.control).sendKeys("n").keyUp(KEY.control).perform();
    await ctrlN();
    assert.equal(await count(driver, ".createModal"), 0, "no new asset without a library");
    const root = path.join(app.home, "Keys");
    await openLibrary(app, root, [{ name: "Alpha" }, { name: "Beta" }, { name: "Gamma" }]);
    const search = await driver.findElement(By.css("input.search"));

    await pressKey(driver, "/");
    let focus = await active(driver);
    assert.equal(focus.cls, "search");
    await search.sendKeys("ta");
    await waitText(driver, ".subtitle", "1 item");
    await pressKey(driver, KEY.escape);
    assert.notEqual((await active(driver)).cls, "search", "Escape leaves the search box");
    assert.equal(await search.getAttribute("value"), "ta", "and keeps its text");
    await driver.actions().keyDown(KEY.control).sendKeys("f").keyUp(KEY.control).perform();
    focus = await active(driver);
    assert.deepEqual([focus.cls, focus.selection], ["search", [0, 2]], "Ctrl+F selects the text");
    await pressKey(driver, "/");
    assert.equal(await search.getAttribute("value"), "/", "typed while in the box, replacing the selection");
    await driver.findElement(By.css(".searchClear")).click();
    await waitText(driver, ".subtitle", "3 items");
    await waitIdle(driver);

    // Typing in the search box: arrows, Home, End and Delete are the field's.
    await cardByName(driver, "Beta").then((c) => c.click());
    await search.click();
    for (const k of [KEY.right, KEY.end, KEY.home, KEY.delete, KEY.down]) await pressKey(driver, k);
    assert.equal(await selectedName(driver), "Beta");
    assert.equal(await count(driver, ".modal"), 0);

    // Ctrl+N opens "Nuevo Asset"; behind it the keys do nothing.
    await pressKey(driver, KEY.escape);
    await ctrlN();
    await driver.wait(async () => (await count(driver, ".createModal")) === 1, 3000);
    for (const k of [KEY.right, KEY.delete, "/"]) await pressKey(driver, k);
    assert.equal(await selectedName(driver), "Beta");
    assert.equal(await count(driver, ".modal"), 0);
    await driver.findElement(By.css(".createModal .modalClose")).click();
    assert.equal(await count(driver, ".createModal"), 0);

    // Enter opens the selected asset in the editor, as a double click does;
    // behind the editor the keys do nothing.
    await pressKey(driver, KEY.enter);
    await driver.wait(async () => (await count(driver, ".detailModal")) === 1, 5000);
    assert.equal(await app.exec("return document.querySelector('.detailModal').getAttribute('aria-label')"), "Beta");
    for (const k of [KEY.right, KEY.delete]) await pressKey(driver, k);
    assert.equal(await selectedName(driver), "Beta");
    assert.equal(await count(driver, ".modal"), 0);
    await clickText(driver, ".detailModal .detailFooterActions button", "Cancelar");
    await driver.wait(async () => (await count(driver, ".detailModal")) === 0, 5000);

    // Delete asks first; Escape cancels, and the keys do nothing behind the dialog.
    await pressKey(driver, KEY.delete);
    await waitText(driver, ".modal .modalBody b", "Beta");
    await pressKey(driver, KEY.right);
    await pressKey(driver, KEY.delete);
    assert.equal(await selectedName(driver), "Beta");
    assert.equal(await count(driver, ".modal"), 1);
    await pressKey(driver, KEY.escape);
    assert.equal(await count(driver, ".modal"), 0);
    assert.deepEqual((await cardNames(driver)).sort(), ["Alpha", "Beta", "Gamma"]);

    // Enter confirms.
    await pressKey(driver, KEY.delete);
    await waitText(driver, ".modal .modalBody b", "Beta");
    await pressKey(driver, KEY.enter);
    await waitText(driver, ".subtitle", "2 items");
    assert.deepEqual((await cardNames(driver)).sort(), ["Alpha", "Gamma"]);
  });

  appTest("Tab shows the square accent ring on the play badge, Clear and the card menu's item", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Ring");
    await openLibrary(app, root, [{ name: "Tune", source: mediaFile(app, "tune.mp3", 1), categories: ["audio"] }]);

    const ring = () =>
      driver.executeScript(
        `const s = getComputedStyle(document.activeElement);
         return { cls: document.activeElement.className, shadow: s.boxShadow, outline: s.outlineStyle,
                  radius: s.borderTopLeftRadius };`,
      );
    const tabTo = async (cls) => {
      for (let i = 0; i < 40; i++) {
        await pressKey(driver, KEY.tab);
        if ((await ring()).cls.split(" ").includes(cls)) return ring();
      }
      throw new Error(`Tab never reached .${cls}`);
    };
    const expected = { shadow: "rgba(124, 92, 255, 0.28) 0px 0px 0px 3px", outline: "none", radius: "0px" };

    await driver.findElement(By.css("input.search")).sendKeys("tu");
    const clear = await tabTo("searchClear");
    assert.deepEqual({ shadow: clear.shadow, outline: clear.outline, radius: clear.radius }, expected);

    const badge = await tabTo("playBadge");
    assert.deepEqual({ shadow: badge.shadow, outline: badge.outline, radius: badge.radius }, expected);
    // The badge, hidden until the card is hovered, fades in when it has the focus.
    await driver.wait(async () => (await app.exec("return getComputedStyle(document.activeElement).opacity")) === "1", 10000, "the focused badge shows");

    await driver.actions().contextClick(await cardByName(driver, "Tune")).perform();
    const item = await tabTo("ctxItem");
    assert.deepEqual({ shadow: item.shadow, outline: item.outline, radius: item.radius }, expected);
  });
});
