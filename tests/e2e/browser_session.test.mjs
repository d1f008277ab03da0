// The library session: first start, choosing a folder, the stored folder
// across a restart, and the banner when the stored folder cannot be opened.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import {
  backendCalls,
  By,
  cardNames,
  numberedAssets,
  prepareLibrary,
  recordCalls,
  recordedCalls,
  text,
  waitIdle,
  waitText,
} from "./browser_support.mjs";
import {
  readSettings,
  restart,
  saveArtifact,
  settingsFile,
  sourceDir,
  stubDialogs,
  writeSettings,
} from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";

describe("library session", () => {
  appTest("first start without a settings file calls no backend command", async (app) => {
    const { driver } = app;
    await waitText(driver, ".emptyState .emptyTitle", "No library selected");
    assert.equal(await text(driver, ".folderPillBtn"), "Select Folder");
    assert.equal(await text(driver, ".subtitle"), "0 items");
    assert.equal(
      await driver.findElement(By.css(".folderPillBtn")).getAttribute("title"),
      "Selecciona una carpeta",
    );
    assert.equal(await driver.findElement(By.css(".newAssetBtn")).isEnabled(), false);
    assert.match(await driver.findElement(By.css(".filterRow")).getAttribute("class"), /\bdisabled\b/);
    assert.equal((await driver.findElements(By.css(".pagerBar"))).length, 0);

    // Any listing would have left its measure in the page's timeline, and
    // nothing is called later either (the debounced reload needs a library).
    await recordCalls(driver);
    await driver.sleep(700);
    assert.deepEqual(await backendCalls(driver), []);
    const listings = await driver.executeScript(
      "return performance.getEntriesByName('kvo:call-to-paint').length",
    );
    assert.equal(listings, 0);
    assert.equal(fs.existsSync(settingsFile(app)), false);

    // The typeface comes with the page (the machine has no Inter of its own):
    // it loads, and nothing is fetched from another origin.
    await driver.wait(
      () => app.exec("return [...document.fonts].some((f) => f.family.replace(/\"/g, '') === 'Inter' && f.status === 'loaded')"),
      5000,
    );
    const elsewhere = await app.exec(
      "return performance.getEntriesByType('resource').map((e) => e.name).filter((u) => new URL(u).origin !== location.origin)",
    );
    assert.deepEqual(elsewhere, []);
  });

  appTest("a chosen folder opens, is stored, and opens again after a restart", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Libraries", "Studio");
    await prepareLibrary(driver, root, numberedAssets(3), { sourceDir: sourceDir(app) });

    await stubDialogs(app, { folder: root });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await waitText(driver, ".subtitle", "3 items");
    await waitIdle(driver);
    assert.equal(await text(driver, ".folderPillBtn"), "Studio");
    assert.equal(await driver.findElement(By.css(".folderPillBtn")).getAttribute("title"), root);
    assert.deepEqual((await cardNames(driver)).sort(), ["Asset 001", "Asset 002", "Asset 003"]);
    await driver.wait(async () => readSettings(app).rootDir === root, 5000);

    const again = await restart(app);
    try {
      await waitText(again.driver, ".subtitle", "3 items");
      assert.equal(await text(again.driver, ".folderPillBtn"), "Studio");
      assert.deepEqual((await cardNames(again.driver)).sort(), ["Asset 001", "Asset 002", "Asset 003"]);
    } finally {
      await again.close();
    }
  });

  appTest("cancelling the folder dialog changes nothing and stores nothing", async (app) => {
    const { driver } = app;
    await stubDialogs(app, { folder: null });
    await recordCalls(driver);
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.sleep(500);
    // The page's start-up read of its settings may still be under way when
    // recording starts; reads are not what this test is about.
    const startupReads = new Set(["settings.load", "settings.get"]);
    assert.deepEqual(
      (await recordedCalls(driver)).map((c) => c.cmd).filter((cmd) => !startupReads.has(cmd)),
      ["dialog.open"],
    );
    assert.equal(await text(driver, ".folderPillBtn"), "Select Folder");
    assert.equal(fs.existsSync(settingsFile(app)), false);
  });

  appTest(
    "a stored folder that no longer exists shows the banner, and Reintentar repeats the sequence",
    { setup: (folders) => writeSettings(folders, { rootDir: path.join(folders.home, "Gone", "Lib") }) },
    async (app) => {
      const { driver } = app;
      const root = path.join(app.home, "Gone", "Lib");
      const expected = `No se pudo abrir ${root}/kvo-db/lumbrel.sqlite: Root dir no existe`;
      await waitText(driver, ".serverBanner .serverBannerText", expected);
      // The debounced reload of the new root must not replace the banner.
      await driver.sleep(600);
      assert.equal(await text(driver, ".serverBanner .serverBannerText"), expected);
      assert.equal(await text(driver, ".folderPillBtn"), "Lib");
      await saveArtifact(app, "banner");

      // Still missing: the whole sequence runs again and fails the same way.
      await recordCalls(driver);
      await driver.findElement(By.css(".serverBanner button")).click();
      await driver.wait(async () => (await backendCalls(driver)).length >= 1, 5000);
      await waitIdle(driver);
      assert.deepEqual((await backendCalls(driver)).map((c) => c.cmd), ["ensure_library_dirs"]);
      assert.equal(await text(driver, ".serverBanner .serverBannerText"), expected);

      // Once the folder is back, Reintentar opens it and the banner goes.
      await prepareLibrary(driver, root, numberedAssets(2), { sourceDir: sourceDir(app) });
      await recordCalls(driver);
      await driver.findElement(By.css(".serverBanner button")).click();
      await waitText(driver, ".subtitle", "2 items");
      await waitIdle(driver);
      assert.equal((await driver.findElements(By.css(".serverBanner"))).length, 0);
      assert.deepEqual(
        (await backendCalls(driver)).map((c) => c.cmd).slice(0, 4),
        ["ensure_library_dirs", "select_library_database", "catalog_health", "list_catalog_assets"],
      );
    },
  );

  appTest("a corrupt catalogue database shows the banner, never a blank window", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Broken");
    fs.mkdirSync(path.join(root, "kvo-db"), { recursive: true });
    fs.writeFileSync(path.join(root, "kvo-db", "lumbrel.sqlite"), Buffer.alloc(8192, 0x5a));

    await stubDialogs(app, { folder: root });
    await driver.findElement(By.css(".folderPillBtn")).click();
    await driver.wait(async () => (await driver.findElements(By.css(".serverBanner"))).length > 0, 8000);
    await waitIdle(driver);
    const banner = await text(driver, ".serverBanner .serverBannerText");
    assert.ok(banner.startsWith(`No se pudo abrir ${root}/kvo-db/lumbrel.sqlite: `), banner);
    assert.equal(await text(driver, ".title"), "Catalog");
    assert.equal(await text(driver, ".folderPillBtn"), "Broken");
    // The choice is stored even though opening failed.
    await driver.wait(async () => readSettings(app).rootDir === root, 5000);
  });
});
