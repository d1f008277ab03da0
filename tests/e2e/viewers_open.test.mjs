// The image lightbox and the media preview, opened from the "Nuevo Asset"
// dialog (its cover gallery and the "▶" of its file rows), and the order in
// which the viewers, the dialog and the media bar lie and close.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import { By, text, waitText, writePng } from "./browser_support.mjs";
import { openLibrary, saveArtifact, sourceDir } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";
import {
  clickPlayBadge,
  count,
  mediaFile,
  playerState,
  pressKey,
  waitPlayerError,
  waitPlaying,
} from "./viewers_support.mjs";

const ESC = "\uE00C";
const LEFT = "\uE012";
const RIGHT = "\uE014";

function pngs(app, n) {
  return Array.from({ length: n }, (_, i) =>
    writePng(path.join(sourceDir(app), `cover${i + 1}.png`), { width: 160, height: 120, rgb: [40 + 50 * i, 90, 200 - 40 * i] }),
  );
}

/** Opens "Nuevo Asset"; `picks` are the native file dialog's answers, one per pick, in order. */
async function openNewAsset(app, picks) {
  await app.stubDialogs({ open: picks, message: [null] });
  await app.driver.findElement(By.css(".newAssetBtn")).click();
  await app.driver.wait(async () => (await count(app.driver, ".createModal")) === 1, 5000);
}

async function addCovers(app, n) {
  const add = await app.driver.findElement(By.css(".createModal .galleryAdd"));
  await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", add);
  await add.click();
  await app.driver.wait(async () => (await count(app.driver, ".galleryThumb img")) === n, 20000);
  return app.exec("return [...document.querySelectorAll('.galleryThumb img')].map((i) => i.src)");
}

async function openThumb(driver, i) {
  const thumb = (await driver.findElements(By.css(".galleryThumb")))[i];
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", thumb);
  await driver.actions().doubleClick(thumb).perform();
  await driver.wait(async () => (await count(driver, ".lightbox")) === 1, 5000);
}

const shownImage = (app) => app.exec("const i = document.querySelector('.lightbox .image'); return i ? i.src : null;");

/** A press of the left button at a point of the window (viewport coordinates). */
async function pressAt(driver, x, y) {
  await driver.actions().move({ x, y, origin: "viewport" }).press().release().perform();
}

/** The classes of the topmost element at a point and of its ancestors. */
const layersAt = (app, x, y) =>
  app.exec(
    `let el = document.elementFromPoint(arguments[0], arguments[1]); const out = [];
     for (; el; el = el.parentElement) out.push(String(el.className));
     return out.join(" ");`,
    x,
    y,
  );

describe("image lightbox", () => {
  appTest("steps with wrap-around, keys on the window, closes on the backdrop but not the image", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Lib"), [{ name: "Chair" }]);
    await openNewAsset(app, [pngs(app, 4)]);
    const urls = await addCovers(app, 4);

    await openThumb(driver, 0);
    assert.equal(await shownImage(app), urls[0]);
    assert.equal(await text(driver, ".lightbox .counter"), "1 / 4");
    await driver.findElement(By.css('.lightbox button[title="Anterior (←)"]')).click();
    assert.equal(await text(driver, ".lightbox .counter"), "4 / 4");
    assert.equal(await shownImage(app), urls[3]);
    await pressKey(driver, RIGHT);
    assert.equal(await shownImage(app), urls[0]);
    await pressKey(driver, RIGHT);
    await driver.findElement(By.css('.lightbox button[title="Siguiente (→)"]')).click();
    assert.equal(await text(driver, ".lightbox .counter"), "3 / 4");
    await pressKey(driver, LEFT);
    assert.equal(await text(driver, ".lightbox .counter"), "2 / 4");
    assert.equal(await shownImage(app), urls[1]);
    assert.equal(await driver.findElement(By.css('.lightbox button[title="Cerrar (Esc)"]')).isDisplayed(), true);
    await saveArtifact(app, "lightbox");

    // A press on the image keeps it open; a press beside it closes it, and
    // only it: the dialog underneath stays.
    await driver.actions().move({ origin: await driver.findElement(By.css(".lightbox .image")) }).press().release().perform();
    assert.equal(await count(driver, ".lightbox"), 1);
    await pressAt(driver, 12, 400);
    assert.equal(await count(driver, ".lightbox"), 0);
    assert.equal(await count(driver, ".createModal"), 1);

    // A new opening starts at its own start index.
    await openThumb(driver, 2);
    assert.equal(await text(driver, ".lightbox .counter"), "3 / 4");
    await driver.findElement(By.css('.lightbox button[title="Cerrar (Esc)"]')).click();
    assert.equal(await count(driver, ".lightbox"), 0);

    // One image: no step buttons, no counter, and the arrows do nothing.
    for (let i = 0; i < 3; i++) {
      const remove = await driver.findElement(By.css(".galleryThumb .galleryRemove"));
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", remove);
      await remove.click();
    }
    await driver.wait(async () => (await count(driver, ".galleryThumb")) === 1, 5000);
    await openThumb(driver, 0);
    const only = await shownImage(app);
    assert.equal(await count(driver, ".lightbox .lightboxStep, .lightbox .counter"), 0);
    await pressKey(driver, RIGHT);
    await pressKey(driver, LEFT);
    assert.equal(await shownImage(app), only);
    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".lightbox"), 0);
    assert.equal(await count(driver, ".createModal"), 1, "Escape leaves the dialog open");
  });
});

describe("media preview", () => {
  appTest("plays video and audio at once, shows a PDF, and stops when closed", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Lib"), [{ name: "Chair" }]);
    const dir = sourceDir(app);
    const blend = path.join(dir, "scene.blend");
    fs.writeFileSync(blend, "not media\n");
    const files = [mediaFile(app, "clip.mp4"), mediaFile(app, "song.WAV"), mediaFile(app, "manual.pdf"), blend];
    await openNewAsset(app, [files]);
    await driver.findElement(By.css(".createModal .pickFilesBtn")).click();
    await driver.wait(async () => (await count(driver, ".fileRow")) === 4, 5000);
    assert.deepEqual(
      await app.exec("return [...document.querySelectorAll('.fileRow')].map((r) => r.querySelector('.fileRowPreview')?.dataset.kind ?? null)"),
      ["video", "audio", "pdf", null],
    );
    const preview = async (i) => {
      const button = (await driver.findElements(By.css(".fileRow")))[i].findElement(By.css(".fileRowPreview"));
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", await button);
      await (await button).click();
      await driver.wait(async () => (await count(driver, ".preview")) === 1, 5000);
    };

    await preview(0);
    assert.equal(await text(driver, ".preview .stageTitle"), "clip.mp4");
    await waitPlaying(driver, ".preview video");
    await saveArtifact(app, "preview-video");
    await driver.findElement(By.css(".preview .stageTitle")).click();
    assert.equal(await count(driver, ".preview"), 1, "a press inside the column keeps it open");
    await driver.findElement(By.css('.preview button[title="Cerrar (Esc)"]')).click();
    assert.equal(await count(driver, ".preview, audio, video"), 0, "closing removes the player");

    await preview(1);
    await waitPlaying(driver, ".preview audio");
    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".preview, audio, video"), 0);
    assert.equal(await count(driver, ".createModal"), 1);

    await preview(2);
    const frame = await driver.findElement(By.css(".preview iframe.previewPdf"));
    assert.equal(await frame.getAttribute("title"), "manual.pdf");
    // The frame holds the file as a PDF document, and the webview's own PDF
    // viewer inside it shows the page's text.
    await driver.switchTo().frame(frame);
    try {
      assert.equal(await driver.executeScript("return document.contentType"), "application/pdf");
      await driver.wait(async () => (await count(driver, "iframe")) === 1, 10000);
      await driver.switchTo().frame(0);
      await driver.wait(
        () => driver.executeScript("return !!document.body && document.body.innerText.includes('KVO test page')"),
        20000,
      );
    } finally {
      await driver.switchTo().defaultContent();
    }
    await saveArtifact(app, "preview-pdf");
    await pressAt(driver, 12, 400);
    assert.equal(await count(driver, ".preview"), 0);
  });

  appTest("a missing, damaged or mislabelled file shows the player's own display and still closes", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Lib"), [{ name: "Chair" }]);
    const dir = sourceDir(app);
    fs.mkdirSync(dir, { recursive: true });
    const gone = mediaFile(app, "gone.mp4");
    const damaged = path.join(dir, "damaged.pdf");
    fs.writeFileSync(damaged, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pag");
    const notAudio = path.join(dir, "noise.mp3");
    fs.writeFileSync(notAudio, Buffer.alloc(4096, 0x5a));
    await openNewAsset(app, [[gone, damaged, notAudio]]);
    await driver.findElement(By.css(".createModal .pickFilesBtn")).click();
    await driver.wait(async () => (await count(driver, ".fileRow")) === 3, 5000);
    fs.rmSync(gone);

    const preview = async (i) => {
      const button = await (await driver.findElements(By.css(".fileRow")))[i].findElement(By.css(".fileRowPreview"));
      await button.click();
      await driver.wait(async () => (await count(driver, ".preview")) === 1, 5000);
    };
    await preview(0);
    await waitPlayerError(driver, ".preview video");
    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".preview"), 0);

    await preview(2);
    await waitPlayerError(driver, ".preview audio");
    await driver.findElement(By.css('.preview button[title="Cerrar (Esc)"]')).click();
    assert.equal(await count(driver, ".preview"), 0);

    await preview(1);
    await driver.sleep(1500); // let the PDF viewer try, and fail, to read it
    await saveArtifact(app, "preview-pdf-damaged");
    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".preview"), 0);
    assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
  });
});

describe("viewers over dialogs", () => {
  appTest("the lightbox lies over the dialog and the bar; one Escape closes both viewers, never the dialog", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Lib"), [
      { name: "Tune", source: mediaFile(app, "tune.mp3", 4), categories: ["audio"] },
    ]);
    await clickPlayBadge(driver, "Tune");
    await waitPlaying(driver, ".mediaBar audio");
    await openNewAsset(app, [pngs(app, 2)]);
    await addCovers(app, 2);

    const bar = await app.exec("const r = document.querySelector('.mediaBar').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
    assert.match(await layersAt(app, ...bar), /\bmediaBar\b/, "the bar lies over the dialog's backdrop");

    await openThumb(driver, 1);
    assert.match(await layersAt(app, ...bar), /\blightbox\b/, "the lightbox lies over the bar");
    assert.doesNotMatch(await layersAt(app, ...bar), /\bmediaBar\b/);

    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".lightbox"), 0);
    assert.equal(await count(driver, ".mediaBar"), 0);
    assert.equal(await count(driver, "audio, video"), 0);
    assert.equal(await count(driver, ".createModal"), 1);
    assert.equal((await playerState(driver, ".mediaBar audio")), null);
    await waitText(driver, ".createModalTitle", "Nuevo Asset");
  });

  appTest("Escape with the lightbox over the editor and the bar playing closes both and leaves the editor", async (app) => {
    const { driver } = app;
    await openLibrary(app, path.join(app.home, "Lib"), [
      { name: "Tune", source: mediaFile(app, "tune.mp3", 4), categories: ["audio"], covers: pngs(app, 2) },
    ]);
    await clickPlayBadge(driver, "Tune");
    await waitPlaying(driver, ".mediaBar audio");
    await driver.actions().doubleClick(await driver.findElement(By.css(".card .cardTitle"))).perform();
    await driver.wait(async () => (await count(driver, ".detailModal .detailExpand")) === 1, 10000);
    await driver.findElement(By.css(".detailModal .detailExpand")).click();
    await driver.wait(async () => (await count(driver, ".lightbox")) === 1, 5000);
    assert.equal(await text(driver, ".lightbox .counter"), "1 / 2");

    await pressKey(driver, ESC);
    assert.equal(await count(driver, ".lightbox, .mediaBar, audio, video"), 0);
    assert.equal(await count(driver, ".detailModal"), 1, "the editor stays open");
  });
});
