// The asset browser on a real library: paging, page size, search with its
// debounce, the type filter, and the two layouts.

import assert from "node:assert/strict";
import path from "node:path";
import { describe } from "node:test";
import {
  backendCalls,
  By,
  cardNames,
  clickText,
  keyTimes,
  numberedAssets,
  recordCalls,
  text,
  waitIdle,
  waitText,
} from "./browser_support.mjs";
import { openLibrary, saveArtifact } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";

const pagerButton = (driver, title) => driver.findElement(By.css(`.pagerBar button[title="${title}"]`));

async function pagerState(driver) {
  const enabled = {};
  for (const title of ["First page", "Previous page", "Next page", "Last page"]) {
    enabled[title] = await (await pagerButton(driver, title)).isEnabled();
  }
  return { range: await text(driver, ".pagerInfo"), page: await text(driver, ".pagerPage"), enabled };
}

describe("paging", () => {
  appTest("pages through 120 assets, and a new page size starts again at page 1", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Big"), numberedAssets(120));

    assert.deepEqual(await pagerState(driver), {
      range: "1–48 of 120",
      page: "Page 1 of 3",
      enabled: { "First page": false, "Previous page": false, "Next page": true, "Last page": true },
    });
    // Assets made within one second have no fixed order among themselves,
    // so the pages are checked as sets: together, every asset exactly once.
    const seen = await cardNames(driver);
    assert.equal(seen.length, 48);
    await saveArtifact(app, "grid-view");

    await (await pagerButton(driver, "Next page")).click();
    await waitText(driver, ".pagerInfo", "49–96 of 120");
    await waitIdle(driver);
    assert.equal(await text(driver, ".pagerPage"), "Page 2 of 3");
    seen.push(...(await cardNames(driver)));

    await (await pagerButton(driver, "Last page")).click();
    await waitText(driver, ".pagerInfo", "97–120 of 120");
    await waitIdle(driver);
    assert.deepEqual(await pagerState(driver), {
      range: "97–120 of 120",
      page: "Page 3 of 3",
      enabled: { "First page": true, "Previous page": true, "Next page": false, "Last page": false },
    });
    seen.push(...(await cardNames(driver)));
    assert.equal(seen.length, 120);
    assert.equal(new Set(seen).size, 120);

    // From page 3, a new size shows page 1 at that size.
    await recordCalls(driver);
    await driver.findElement(By.css('.pageSizeSelect option[value="24"]')).click();
    await waitText(driver, ".pagerInfo", "1–24 of 120");
    await waitIdle(driver);
    assert.equal(await text(driver, ".pagerPage"), "Page 1 of 5");
    assert.equal(await driver.findElement(By.css(".pageSizeSelect")).getAttribute("value"), "24");
    const [call] = await backendCalls(driver);
    assert.deepEqual(call.args, { page: 1, pageSize: 24, fileType: "all" });

    await driver.findElement(By.css('.viewToggle button[aria-label="List view"]')).click();
    await driver.wait(async () => (await driver.findElements(By.css(".list .cardList"))).length === 24, 3000);
    await saveArtifact(app, "list-view");
  });

  appTest("a new page keeps the scroll offset, and a reload keeps the cards it shows again", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Scrolled"), numberedAssets(120));
    const content = "document.querySelector('[data-testid=content]')";

    // Scrolled to the bottom of page 1: page 2 (as tall) lands at the same
    // offset with all its cards.
    const bottom = await driver.executeScript(
      `const c = ${content}; c.scrollTop = c.scrollHeight; return c.scrollTop;`,
    );
    assert.ok(bottom > 0, "page 1 scrolls");
    await (await pagerButton(driver, "Next page")).click();
    await waitText(driver, ".pagerInfo", "49–96 of 120");
    await waitIdle(driver);
    assert.equal(await driver.executeScript(`return ${content}.scrollTop;`), bottom);
    const names = await cardNames(driver);
    assert.equal(new Set(names).size, 48);

    // Back at the top, a reload of the same page keeps every card element,
    // those far below the visible rows included, with its cover's state.
    await driver.executeScript(
      `const c = ${content}; c.scrollTop = 0; window.__kept = [...c.querySelectorAll(':scope > .card')];`,
    );
    await recordCalls(driver);
    await clickText(driver, ".btn", "Refresh");
    await driver.wait(async () => (await backendCalls(driver)).length === 1, 3000);
    await waitIdle(driver);
    assert.equal(
      await driver.executeScript(
        `const now = [...${content}.querySelectorAll(':scope > .card')];
         return now.length === window.__kept.length && now.every((c, i) => c === window.__kept[i]);`,
      ),
      true,
    );
  });

  appTest("a library of one page disables all four pager buttons", async (app) => {
    await openLibrary(app, path.join(app.home, "Small"), numberedAssets(1));
    assert.deepEqual(await pagerState(app.driver), {
      range: "1–1 of 1",
      page: "Page 1 of 1",
      enabled: { "First page": false, "Previous page": false, "Next page": false, "Last page": false },
    });
    assert.equal(await text(app.driver, ".subtitle"), "1 item");
  });
});

describe("search and filter", () => {
  appTest("typing causes one listing call, 300 ms after the last keystroke", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Search"), [
      ...numberedAssets(30),
      { name: "École de danse", tags: "ballet" },
      { name: "Drum loop", tags: "Percussion, école" },
    ]);

    await recordCalls(driver);
    await driver.findElement(By.css("input.search")).sendKeys("école");
    await waitText(driver, ".subtitle", "2 items");
    await waitIdle(driver);
    await driver.sleep(400);

    // One load, 300 ms after the last keystroke. (A busy machine may space
    // two keystrokes more than 300 ms apart; each such pause is a load too.)
    const calls = await backendCalls(driver);
    const keys = await keyTimes(driver);
    assert.equal(keys.length, 5);
    const pauses = (limit) => keys.slice(1).filter((k, i) => k - keys[i] > limit).length;
    assert.ok(
      calls.length >= 1 + pauses(320) && calls.length <= 1 + pauses(280),
      `${calls.length} loads for keystrokes at ${keys.map(Math.round)}`,
    );
    for (const call of calls) {
      const before = keys.filter((k) => k <= call.t);
      const quiet = call.t - before[before.length - 1];
      assert.ok(quiet >= 290 && quiet < 1500, `a load ${quiet} ms after the keystroke before it`);
    }
    assert.deepEqual(calls[calls.length - 1].args, { page: 1, pageSize: 48, search: "école", fileType: "all" });
    // M3: the capitalised name and the tags are both found.
    assert.deepEqual((await cardNames(driver)).sort(), ["Drum loop", "École de danse"]);

    // "Clear" counts as a change: one more load, of everything.
    await recordCalls(driver);
    await clickText(driver, ".searchWrap button", "Clear");
    await waitText(driver, ".subtitle", "32 items");
    await driver.sleep(400);
    assert.equal((await backendCalls(driver)).length, 1);
  });

  appTest("a search of blanks only is sent without a search", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Blanks"), numberedAssets(3));
    await recordCalls(driver);
    await driver.findElement(By.css("input.search")).sendKeys("   ");
    await driver.wait(async () => (await backendCalls(driver)).length === 1, 3000);
    const [call] = await backendCalls(driver);
    assert.deepEqual(call.args, { page: 1, pageSize: 48, fileType: "all" });
    await waitIdle(driver);
    assert.equal(await text(driver, ".subtitle"), "3 items");
  });

  appTest("filter chips narrow the listing at once; an empty result shows its hint", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Mixed"), [
      { name: "Chair", categories: ["3d"], ext: "fbx" },
      { name: "Sky", categories: ["image"], ext: "png" },
      { name: "Theme", categories: ["audio"], ext: "mp3" },
      { name: "Clip", categories: ["video", "audio"], ext: "mp4" },
    ]);

    const cases = [
      ["Images", "image", ["Sky"]],
      ["Audio", "audio", ["Clip", "Theme"]],
      ["3D", "3d", ["Chair"]],
      ["Documents", "document", []],
      ["All", "all", ["Chair", "Clip", "Sky", "Theme"]],
    ];
    for (const [label, value, names] of cases) {
      await recordCalls(driver);
      await clickText(driver, ".filterChip", label);
      await waitText(driver, ".subtitle", `${names.length} ${names.length === 1 ? "item" : "items"}`);
      await waitIdle(driver);
      assert.deepEqual((await cardNames(driver)).sort(), names, label);
      assert.equal(await text(driver, ".filterChipActive"), label);
      const calls = await backendCalls(driver);
      assert.equal(calls.length, 1, label);
      assert.equal(calls[0].args.fileType, value);
      if (names.length === 0) {
        assert.equal(await text(driver, ".emptyState .emptyTitle"), "No assets found");
        assert.equal(await text(driver, ".emptyState .emptyHint"), "Try adjusting your search or file type filter.");
        assert.equal((await driver.findElements(By.css(".pagerBar"))).length, 0);
      }
    }

    // Only audio and video cards carry the play badge.
    const badges = await driver.executeScript(
      "return [...document.querySelectorAll('.card')].map((c) => [c.querySelector('.cardTitle').textContent, !!c.querySelector('.playBadge'), c.querySelector('.fileBadge').textContent]).sort()",
    );
    assert.deepEqual(badges, [
      ["Chair", false, "FBX"],
      ["Clip", true, "MP4"],
      ["Sky", false, "PNG"],
      ["Theme", true, "MP3"],
    ]);
  });
});
