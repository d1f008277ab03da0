// The media bar, opened from a card's play badge: its queue (the browser's
// listing, newest first), its players, stepping, closing, and media that
// cannot be played.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe } from "node:test";
import { By, clickText, text, waitIdle, waitText } from "./browser_support.mjs";
import { openLibrary, saveArtifact } from "./browser_app.mjs";
import { appTest } from "./lib/app.mjs";
import {
  cardByName,
  clickPlayBadge,
  count,
  markPlayer,
  mediaFile,
  playerState,
  pressKey,
  waitPlayerError,
  waitPlaying,
} from "./viewers_support.mjs";

const BAR = ".mediaBar";
const barButton = (driver, title) => driver.findElement(By.css(`${BAR} button[title="${title}"]`));
const mainPadding = (app) => app.exec("return getComputedStyle(document.querySelector('.main')).paddingBottom");

async function waitBar(driver, name, counter) {
  await waitText(driver, `${BAR} .name`, name, 15000);
  await waitText(driver, `${BAR} .counter`, counter);
}

describe("media bar", () => {
  appTest("plays the card's asset, steps newest first with a new player each time, and closes", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Media");
    await openLibrary(
      app,
      root,
      [
        { name: "Old song", source: mediaFile(app, "song.mp3", 1), categories: ["audio"] },
        { name: "Middle clip", source: mediaFile(app, "middle.mp4"), categories: ["video"] },
        { name: "Chair", ext: "fbx", categories: ["3d"] },
        { name: "New clip", source: mediaFile(app, "new.webm"), categories: ["video"] },
      ],
      { distinctTimes: true },
    );
    assert.equal(await count(driver, `.card .playBadge`), 3, "a badge on each audio or video card");
    assert.equal(await mainPadding(app), "0px");

    await clickPlayBadge(driver, "New clip");
    await waitBar(driver, "New clip", "1 / 3");
    assert.equal(await count(driver, ".cardSelected"), 0, "the badge's click does not select the card");
    const webm = await waitPlaying(driver, `${BAR} video.barVideo`);
    assert.match(webm.src, /^http:\/\/127\.0\.0\.1:\d+\/.+\/new\.webm$/);
    assert.equal(await count(driver, `${BAR} .barTile`), 0);
    assert.equal(await mainPadding(app), "88px", "the main area keeps clear of the bar");
    await saveArtifact(app, "media-bar-video");

    await markPlayer(driver, `${BAR} video`);
    await barButton(driver, "Siguiente").click();
    await waitBar(driver, "Middle clip", "2 / 3");
    const mp4 = await waitPlaying(driver, `${BAR} video.barVideo`);
    assert.equal(mp4.marked, false, "a new player for the next item");
    assert.match(mp4.src, /\/middle\.mp4$/);

    await barButton(driver, "Siguiente").click();
    await waitBar(driver, "Old song", "3 / 3");
    assert.equal(await text(driver, `${BAR} .barTile`), "♪");
    assert.equal(await count(driver, `${BAR} video`), 0);
    await waitPlaying(driver, `${BAR} audio.barAudio`);
    await saveArtifact(app, "media-bar-audio");
    // At the end of the item nothing follows.
    await driver.wait(async () => (await playerState(driver, `${BAR} audio`))?.ended === true, 15000);
    assert.equal(await text(driver, `${BAR} .counter`), "3 / 3");

    await barButton(driver, "Siguiente").click();
    await waitBar(driver, "New clip", "1 / 3");
    await barButton(driver, "Anterior").click();
    await waitBar(driver, "Old song", "3 / 3");

    await barButton(driver, "Cerrar").click();
    assert.equal(await count(driver, BAR), 0);
    assert.equal(await count(driver, "audio, video"), 0, "closing removes the player");
    assert.equal(await mainPadding(app), "0px");

    // The queue follows the search in the box at the moment of the click.
    await driver.findElement(By.css(".search")).sendKeys("clip");
    await waitText(driver, ".subtitle", "2 items");
    await waitIdle(driver);
    await clickPlayBadge(driver, "Middle clip");
    await waitBar(driver, "Middle clip", "2 / 2");
  });

  appTest("the type filter decides the queue: one kind alone, or an asset twice as video", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Kinds");
    const mp4 = mediaFile(app, "both.mp4");
    await openLibrary(
      app,
      root,
      [
        { name: "Song", source: mediaFile(app, "song.wav"), categories: ["audio"] },
        { name: "Both", source: mp4, categories: ["audio", "video"] },
        { name: "Picture with sound", source: mediaFile(app, "voice.mp3"), categories: ["image", "audio"] },
        { name: "Clip", source: mediaFile(app, "clip.mp4"), categories: ["video"] },
      ],
      { distinctTimes: true },
    );

    // "All": audio listing (Picture with sound, Both, Song) and video listing
    // (Clip, Both), newest first: Clip, Picture with sound, Both, Both, Song.
    await clickPlayBadge(driver, "Both");
    await waitBar(driver, "Both", "3 / 5");
    await waitPlaying(driver, `${BAR} video`);
    await barButton(driver, "Siguiente").click();
    await waitBar(driver, "Both", "4 / 5");
    await waitPlaying(driver, `${BAR} video`);
    await barButton(driver, "Siguiente").click();
    await waitBar(driver, "Song", "5 / 5");
    await waitPlaying(driver, `${BAR} audio`);

    // "Images" lists no audio or video: the played asset is the whole queue.
    await clickText(driver, ".filterChip", "Images");
    await waitText(driver, ".subtitle", "1 item");
    await waitIdle(driver);
    await clickPlayBadge(driver, "Picture with sound");
    await waitText(driver, `${BAR} .name`, "Picture with sound", 15000);
    assert.equal(await count(driver, `${BAR} .counter`), 0, "no counter for one item");
    assert.equal(await barButton(driver, "Anterior").isEnabled(), false);
    assert.equal(await barButton(driver, "Siguiente").isEnabled(), false);
    await waitPlaying(driver, `${BAR} audio`);
  });

  appTest("a missing or undecodable file shows the player's error, and the bar still closes", async (app) => {
    const { driver } = app;
    const root = path.join(app.home, "Broken");
    const notVideo = path.join(app.home, "Sources", "fake.mp4");
    fs.mkdirSync(path.dirname(notVideo), { recursive: true });
    fs.writeFileSync(notVideo, "this is text, not a video\n".repeat(50));
    const rows = await openLibrary(app, root, [
      { name: "Gone", source: mediaFile(app, "gone.mp4"), categories: ["video"] },
      { name: "Not a video", source: notVideo, categories: ["video"] },
      { name: "Other", ext: "fbx", categories: ["3d"] },
    ]);
    fs.rmSync(path.join(root, rows[0].asset_rel_path));

    await clickPlayBadge(driver, "Gone");
    await waitText(driver, `${BAR} .name`, "Gone", 15000);
    await waitPlayerError(driver, `${BAR} video`);
    // One Escape closes the bar and the card menu together.
    await driver.actions().contextClick(await cardByName(driver, "Other")).perform();
    await driver.wait(async () => (await count(driver, ".ctxMenu")) === 1, 3000);
    await pressKey(driver, "\uE00C");
    assert.equal(await count(driver, BAR), 0);
    assert.equal(await count(driver, ".ctxMenu"), 0);

    await clickPlayBadge(driver, "Not a video");
    await waitText(driver, `${BAR} .name`, "Not a video", 15000);
    await waitPlayerError(driver, `${BAR} video`);
    await barButton(driver, "Cerrar").click();
    assert.equal(await count(driver, BAR), 0);
    // The window still answers.
    assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
  });
});
