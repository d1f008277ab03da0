// Helpers for the viewer tests: real media files made by ffmpeg at test
// time, the play badge, and the state of the players the page shows.

import path from "node:path";
import { By } from "./browser_support.mjs";
import { sourceDir } from "./browser_app.mjs";
import { makeMp3, makeMp4, makePdf, makeWav, makeWebm } from "./lib/media.mjs";

const MAKERS = { mp4: makeMp4, webm: makeWebm, mp3: makeMp3, wav: makeWav, pdf: (file) => makePdf(file) };

/** A real media file named `name` (its extension picks the kind) of `seconds`. */
export function mediaFile(app, name, seconds = 2) {
  const ext = path.extname(name).slice(1).toLowerCase();
  const file = path.join(sourceDir(app), "media", name);
  MAKERS[ext](file, seconds);
  return file;
}

export function cardByName(driver, name) {
  return driver.findElement(
    By.xpath(`//div[contains(@class,'card ')][.//div[@class='cardTitle' and text()=${JSON.stringify(name)}]]`),
  );
}

/** Hovers the card (the badge shows on hover) and clicks its play badge. */
export async function clickPlayBadge(driver, name) {
  const card = await cardByName(driver, name);
  await driver.actions().move({ origin: card }).perform();
  await card.findElement(By.css(".playBadge")).click();
}

/**
 * The state of the first player matching css: null when there is none.
 * `mark` is a property a test may set on an element to tell it from a new one.
 */
export function playerState(driver, css) {
  return driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     return { tag: el.tagName.toLowerCase(), src: el.currentSrc || el.getAttribute("src") || "",
              currentTime: el.currentTime, paused: el.paused, ended: el.ended,
              error: el.error ? el.error.code : null, marked: el.__kvoMark === true };`,
    css,
  );
}

export function markPlayer(driver, css) {
  return driver.executeScript("document.querySelector(arguments[0]).__kvoMark = true;", css);
}

/** Waits until the player plays: its time has moved past `seconds`. */
export async function waitPlaying(driver, css, seconds = 0.3, timeout = 20000) {
  let last = null;
  try {
    await driver.wait(async () => {
      last = await playerState(driver, css);
      return last !== null && last.error === null && last.currentTime > seconds;
    }, timeout);
  } catch {
    throw new Error(`${css} did not play: ${JSON.stringify(last)}`);
  }
  return last;
}

/** Waits until the player reports an error (its own error display). */
export async function waitPlayerError(driver, css, timeout = 20000) {
  let last = null;
  try {
    await driver.wait(async () => {
      last = await playerState(driver, css);
      return last !== null && last.error !== null;
    }, timeout);
  } catch {
    throw new Error(`${css} reported no error: ${JSON.stringify(last)}`);
  }
  return last;
}

export async function pressKey(driver, key) {
  await driver.actions().sendKeys(key).perform();
}

export const count = async (driver, css) => (await driver.findElements(By.css(css))).length;
