// Covers made from an asset's own files in the real app: the new-asset
// dialog's automatic cover, the editor's "Generar portada" and the library
// menu's "Generar portadas que faltan". Each ends in a card whose picture is
// looked at pixel by pixel.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import { answerPicks, click, listAll } from "./asset_support.mjs";
import { By, clickText, prepareLibrary, waitIdle, waitText } from "./browser_support.mjs";
import { openLibrary, saveArtifact, sourceDir } from "./browser_app.mjs";
import { windowGeometry } from "./host_support.mjs";
import { appTest } from "./lib/app.mjs";
import { makeMp3, makeMp4, makePdf } from "./lib/media.mjs";

/** A 24-bit BMP of four coloured quarters with a light diagonal: a picture no decoder can take for flat. */
function writeBmp(file, width = 64, height = 48) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const quarter = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
      const [r, g, b] = Math.abs(x - y) < 3 ? [240, 240, 240] : [[200, 40, 40], [40, 160, 60], [40, 60, 200], [220, 180, 30]][quarter];
      // Rows are stored bottom up, each pixel as blue, green, red.
      const at = (height - 1 - y) * stride + x * 3;
      pixels[at] = b;
      pixels[at + 1] = g;
      pixels[at + 2] = r;
    }
  }
  const header = Buffer.alloc(54);
  header.write("BM", 0, "latin1");
  header.writeUInt32LE(54 + pixels.length, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(24, 28);
  header.writeUInt32LE(pixels.length, 34);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([header, pixels]));
  return file;
}

/** A unit cube as an OBJ text file. */
function writeObj(file) {
  const v = [];
  for (const x of [-1, 1]) for (const y of [-1, 1]) for (const z of [-1, 1]) v.push(`v ${x} ${y} ${z}`);
  const faces = ["1 2 4 3", "5 7 8 6", "1 5 6 2", "3 4 8 7", "1 3 7 5", "2 6 8 4"].map((f) => `f ${f}`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `${v.join("\n")}\n${faces.join("\n")}\n`);
  return file;
}

/**
 * The picture in the card of the asset named `name`: null while it has not
 * loaded; `{error: true}` for the card's error block (no cover); else the
 * image's size and, over the card's picture as the window paints it, how
 * far its brightness spreads and how many distinct colours (in steps of 32)
 * it holds. The page cannot read the pixels itself (the library's files come
 * from another origin), so they are read from the screen, with the card's
 * shading and badges over the image hidden for that moment.
 */
async function cardPicture(app, name) {
  const found = await app.exec(
    `const card = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".cardTitle")?.textContent === arguments[0]);
     if (!card) return null;
     if (card.querySelector(".coverError")) return { error: true };
     const img = card.querySelector("img.coverImg");
     if (!img || !img.classList.contains("coverImgLoaded") || img.naturalWidth === 0) return null;
     img.scrollIntoView({ block: "center" });
     for (const el of card.querySelectorAll(".cover > :not(img)")) el.style.visibility = "hidden";
     return { error: false, width: img.naturalWidth, height: img.naturalHeight, id: card.dataset.assetId };`,
    name,
  );
  if (found === null || found.error) return found;
  // A frame painted without the shading, then the image's box read from the
  // X server (the driver's own screenshot does not answer under the virtual
  // display), sampled 32×32.
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  const box = await app.exec(
    `const r = document.querySelector('.card[data-asset-id="' + arguments[0] + '"] img.coverImg').getBoundingClientRect();
     return { x: Math.round(r.left) + 2, y: Math.round(r.top) + 2, w: Math.floor(r.width) - 4, h: Math.floor(r.height) - 4 };`,
    found.id,
  );
  const win = windowGeometry("KVO");
  const rgb = execFileSync(
    "ffmpeg",
    ["-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size", `${box.w}x${box.h}`,
      "-i", `${process.env.DISPLAY}+${win.x + box.x},${win.y + box.y}`, "-frames:v", "1",
      "-vf", "scale=32:32:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { timeout: 20000, maxBuffer: 1 << 20 },
  );
  await app.exec(
    `for (const el of document.querySelectorAll('.card[data-asset-id="' + arguments[0] + '"] .cover > :not(img)')) el.style.visibility = "";`,
    found.id,
  );
  assert.equal(rgb.length, 32 * 32 * 3);
  const lum = [];
  const colours = new Set();
  for (let i = 0; i < rgb.length; i += 3) {
    const [r, g, b] = [rgb[i], rgb[i + 1], rgb[i + 2]];
    lum.push(0.299 * r + 0.587 * g + 0.114 * b);
    colours.add((r >> 5) * 64 + (g >> 5) * 8 + (b >> 5));
  }
  const mean = lum.reduce((a, b) => a + b, 0) / lum.length;
  const spread = Math.sqrt(lum.reduce((a, b) => a + (b - mean) ** 2, 0) / lum.length);
  return { error: false, width: found.width, height: found.height, spread, colours: colours.size };
}

/** Waits for the card's picture (or its error block) and returns what it shows. */
async function waitPicture(app, name) {
  let seen = null;
  await app.driver.wait(async () => (seen = await cardPicture(app, name)) !== null, 15000).catch(() => {
    throw new Error(`the card of ${name} shows no picture`);
  });
  return seen;
}

function assertRealPicture(picture, what) {
  assert.equal(picture.error, false, `${what}: the card shows its error block, not a cover`);
  assert.ok(picture.width > 1 && picture.height > 1, `${what}: ${picture.width}×${picture.height}`);
  // A flat colour has no spread and one colour; a picture has both.
  assert.ok(picture.spread > 4, `${what}: brightness spread ${picture.spread.toFixed(1)} is a flat picture`);
  assert.ok(picture.colours >= 2, `${what}: ${picture.colours} colour(s)`);
}

const gallery = (app) =>
  app.exec(
    `return {
       thumbs: [...document.querySelectorAll(".createModal .galleryThumb")].map((t) => t.querySelector(".galleryAutoMark")?.textContent ?? null),
       making: !!document.querySelector(".createModal .galleryMaking"),
       save: document.querySelector(".createModal .btnSave").title,
     };`,
  );

/** Coloured blocks over the whole page, so that any crop of it is a picture. */
const PAGE_DRAWING = "0.8 0.1 0.1 rg 0 0 306 396 re f 0.1 0.6 0.2 rg 306 0 306 396 re f 0.1 0.2 0.8 rg 0 396 306 396 re f ";

/** Fixtures of each kind, made here: [name of the asset, file]. */
function kinds(app) {
  const dir = sourceDir(app);
  return [
    ["Scan BMP", writeBmp(path.join(dir, "scan.bmp"))],
    ["Clip MP4", (makeMp4(path.join(dir, "clip.mp4"), 3), path.join(dir, "clip.mp4"))],
    ["Song MP3", (makeMp3(path.join(dir, "song.mp3"), 2), path.join(dir, "song.mp3"))],
    ["Manual PDF", makePdf(path.join(dir, "manual.pdf"), "Manual of the hero", PAGE_DRAWING)],
    ["Cube OBJ", writeObj(path.join(dir, "cube.obj"))],
  ];
}

describe("automatic covers", () => {
  appTest("an asset of each kind saved without a cover chosen by hand shows a real picture in its card", { timeout: 300000 }, async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, []);
    const made = [];
    for (const [name, file] of kinds(app)) {
      await answerPicks(app, [file]);
      await driver.findElement(By.css(".newAssetBtn")).click();
      await driver.wait(async () => (await driver.findElements(By.css(".createModal"))).length === 1, 3000);
      await click(driver, ".createModal .pickFilesBtn");
      // The form stays usable while the cover is made.
      const nameField = await driver.findElement(By.css('.createModal input[name="name"]'));
      await nameField.sendKeys(name);
      await driver.findElement(By.css('.createModal input[name="tags"]')).sendKeys("auto, cover");
      let g;
      await driver.wait(async () => {
        g = await gallery(app);
        return !g.making && (g.thumbs.length > 0 || g.save === "Completa los campos para guardar");
      }, 60000);
      if (g.thumbs.length === 0) {
        // No cover from this file (a model before the renderer can read it):
        // the form asks for one by hand, as without automatic covers.
        assert.ok(name === "Cube OBJ", `${name}: no automatic cover`);
        await saveArtifact(app, "covers-new-asset-no-cover");
        await click(driver, ".createModal .fileRowRemove");
        await clickText(driver, ".createModal .createModalFooter .btn", "Cancelar");
        continue;
      }
      assert.deepEqual(g.thumbs, ["automática"], `${name}: one cover in the gallery, marked`);
      if (made.length === 0) await saveArtifact(app, "covers-new-asset-automatic");
      await click(driver, ".createModal .btnSave");
      // Asked in the page: the dialog's elements found by the driver can go
      // stale before they are handed back while it is being taken down.
      await driver.wait(() => driver.executeScript("return !document.querySelector('.createModal')"), 15000);
      await waitIdle(driver);
      made.push(name);
    }
    assert.ok(made.length >= 4, `covers made for ${made.join(", ")}`);

    const rows = await listAll(app);
    for (const name of made) {
      const row = rows.find((r) => r.name === name);
      assert.match(row.cover_rel_path, /^covers\/.+\.jpg$/, `${name}: saved with its cover`);
      assertRealPicture(await waitPicture(app, name), name);
    }
    // Only the saved covers stay in covers/.
    assert.equal(fs.readdirSync(path.join(root, "covers")).length, made.length);
    await saveArtifact(app, "covers-cards");
  });

  appTest("a change of the file list drops the automatic cover and makes one for the new list", { timeout: 180000 }, async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, []);
    const dir = sourceDir(app);
    const bmp = writeBmp(path.join(dir, "first.bmp"));
    const pdf = makePdf(path.join(dir, "second.pdf"), "Second", PAGE_DRAWING);
    await answerPicks(app, [bmp], [pdf]);
    await driver.findElement(By.css(".newAssetBtn")).click();
    await driver.wait(async () => (await driver.findElements(By.css(".createModal"))).length === 1, 3000);
    await click(driver, ".createModal .pickFilesBtn");
    const thumbSrc = () => app.exec("return document.querySelector('.createModal .galleryThumb img')?.getAttribute('src') ?? null");
    let first = null;
    await driver.wait(async () => (first = await thumbSrc()) !== null, 60000);
    await click(driver, ".createModal .fileRowRemove");
    await click(driver, ".createModal .pickFilesBtn");
    let second = null;
    await driver.wait(async () => {
      second = await thumbSrc();
      return second !== null && second !== first;
    }, 60000);
    assert.deepEqual((await gallery(app)).thumbs, ["automática"]);
    // The dropped cover's file left covers/; the new one is there.
    await driver.wait(() => fs.readdirSync(path.join(root, "covers")).length === 1, 5000);
  });
});

describe("covers for assets without one", () => {
  const noCover = (app) => {
    const dir = sourceDir(app);
    return [
      { name: "Old manual", tags: "doc", categories: ["document"], covers: [], source: makePdf(path.join(dir, "old.pdf"), "Old", PAGE_DRAWING) },
      {
        name: "Old clip",
        tags: "clip",
        categories: ["video"],
        covers: [],
        source: (makeMp4(path.join(dir, "old.mp4"), 3), path.join(dir, "old.mp4")),
      },
    ];
  };

  appTest("\"Generar portada\" in the editor makes the cover of an asset without images", { timeout: 180000 }, async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, noCover(app).slice(0, 1));
    assert.deepEqual(await cardPicture(app, "Old manual"), { error: true });
    await driver.actions().doubleClick(await driver.findElement(By.css(".card"))).perform();
    await waitText(driver, ".detailPlaceholder .detailMakeCover", "Generar portada");
    await click(driver, ".detailMakeCover");
    await driver.wait(
      () => app.exec("return !!document.querySelector('.detailMainImage') && document.querySelector('.detailMainImage').naturalWidth > 0"),
      60000,
    );
    assert.equal(await app.exec("return document.querySelectorAll('.detailThumb').length"), 1);
    assert.equal(await app.exec("return document.querySelector('.detailImageCount').textContent"), "1");
    await saveArtifact(app, "covers-editor");
    await clickText(driver, ".detailFooterActions .btn", "Cancelar");
    assertRealPicture(await waitPicture(app, "Old manual"), "Old manual");
    assert.match((await listAll(app))[0].cover_rel_path, /^covers\/.+\.jpg$/);
  });

  appTest("\"Generar portadas que faltan\" fills in the cards of a library made before", { timeout: 180000 }, async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Lib");
    await openLibrary(app, root, noCover(app));
    await click(driver, ".libraryMenuBtn");
    await clickText(driver, ".libraryMenuList .ctxItem", "Generar portadas que faltan");
    await driver.wait(() => app.exec("return !!document.querySelector('.coversPanel.jobSummary')"), 120000);
    assert.equal(await app.exec("return document.querySelector('.coversPanel.jobSummary .jobPanelTitle').firstChild.textContent"), "Portadas terminadas");
    assert.equal(await app.exec("return document.querySelector('.coversPanel.jobSummary [data-summary=counts]').textContent.trim()"), "2 hechas · 0 sin portada");
    for (const name of ["Old manual", "Old clip"]) assertRealPicture(await waitPicture(app, name), name);
    await saveArtifact(app, "covers-missing");
  });
});
