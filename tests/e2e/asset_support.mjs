// Helpers of the new-asset and detail-editor tests.

import fs from "node:fs";
import path from "node:path";
import { By, waitIdle, waitText, writePng } from "./browser_support.mjs";
import { sourceDir } from "./browser_app.mjs";

/** Source files under the test's HOME ("png" makes a real image); returns their paths by name. */
export function sources(app, contents) {
  const dir = sourceDir(app);
  fs.mkdirSync(dir, { recursive: true });
  const out = {};
  for (const [name, content] of Object.entries(contents)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content === "png") writePng(file, { rgb: [40, 120 + name.length * 9, 200] });
    else fs.writeFileSync(file, content);
    out[name] = file;
  }
  return out;
}

/** Native dialogs answer in turn: each entry is one "open" answer (a list of paths, or null). */
export const answerPicks = (app, ...answers) => app.stubDialogs({ open: answers, message: [null] });

/** Clicks an element, first scrolled into the middle of its scrolling box (dialog bodies scroll). */
export async function click(driver, css) {
  const el = await driver.findElement(By.css(css));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
  await el.click();
}

/** Double-clicks an element, first scrolled into view. */
export async function doubleClick(driver, css) {
  const el = await driver.findElement(By.css(css));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
  await driver.actions().doubleClick(el).perform();
}

/**
 * Holds every call of `cmd` the page makes until released, so a test can
 * look at the window while the call is under way. Several commands can be
 * held at once, each by its own call; `stop` releases the calls of `cmd`
 * held and lets the later ones through.
 */
export async function holdCalls(app, cmd) {
  await app.exec(
    `const cmd = arguments[0];
     const inner = window.__KVO__.invoke;
     window.__held = window.__held || {};
     const held = (window.__held[cmd] = { calls: 0, waiting: [], stopped: false });
     window.__KVO__.invoke = (c, args) => {
       if (c !== cmd || held.stopped) return inner(c, args);
       held.calls++;
       return new Promise((res) => held.waiting.push(() => res(inner(c, args))));
     };`,
    cmd,
  );
  return {
    calls: () => app.exec("return window.__held[arguments[0]].calls", cmd),
    release: () =>
      app.exec("const w = window.__held[arguments[0]].waiting.splice(0); w.forEach((f) => f()); return w.length", cmd),
    stop: () =>
      app.exec(
        "const h = window.__held[arguments[0]]; h.stopped = true; h.waiting.splice(0).forEach((f) => f());",
        cmd,
      ),
  };
}

/**
 * What the window shows while a page load runs: whether the new-asset dialog
 * or the editor is still up, the loading marks (the subtitle's " · loading…",
 * the disabled "Refresh", the grid's dim) and the toast's text.
 */
export const loadView = (app) =>
  app.exec(`const refresh = [...document.querySelectorAll(".topbar .btn")].find((b) => b.textContent.trim() === "Refresh");
    return {
      dialog: !!document.querySelector(".createModal"),
      editor: !!document.querySelector(".detailModal"),
      subtitle: document.querySelector(".topbar .subtitle").textContent.endsWith(" · loading…"),
      refreshDisabled: refresh.disabled,
      gridDimmed: !!document.querySelector(".gridLoading"),
      toast: document.querySelector(".toast .toastText")?.textContent ?? null,
    };`);

/**
 * Records, in the page, the first card's name and whether a load was still
 * showing at the moment a toast with this text first appears.
 */
export const recordToastMoment = (app, expected) =>
  app.exec(
    `const expected = arguments[0];
     window.__toastMoment = null;
     const observer = new MutationObserver(() => {
       if (document.querySelector(".toast .toastText")?.textContent !== expected) return;
       observer.disconnect();
       window.__toastMoment = {
         firstCard: document.querySelector(".card .cardTitle")?.textContent ?? null,
         loading: !!document.querySelector(".gridLoading"),
       };
     });
     observer.observe(document.body, { subtree: true, childList: true, characterData: true });`,
    expected,
  );

export const toastMoment = (app) => app.exec("return window.__toastMoment");

export async function listAll(app) {
  return (await app.invoke("list_catalog_assets", { page: 1, pageSize: 150, fileType: "all" })).items;
}

/** The toast on screen: {id, text, error}, or null. */
export const currentToast = (app) =>
  app.exec(`const t = document.querySelector(".toast");
    return t && { id: Number(t.dataset.id), text: t.querySelector(".toastText").textContent, error: t.classList.contains("toastError") };`);

/**
 * Waits for a toast with this text shown after the toast \`since\` (an earlier
 * toast stays 2400 ms and must not count). Returns it as first seen.
 */
export async function waitToast(app, expected, since = null) {
  let seen = null;
  await app.driver
    .wait(async () => {
      const t = await currentToast(app);
      if (t && t.text === expected && t.id > (since?.id ?? 0)) seen = t;
      return seen !== null;
    }, 15000)
    .catch(() => {
      throw new Error(`no toast ${JSON.stringify(expected)}`);
    });
  return seen;
}

/**
 * Chooses another library folder through the folder pill (the stubbed folder
 * dialog answers it) and waits for its first page of `count` assets.
 */
export async function chooseLibrary(app, count) {
  await app.driver.findElement(By.css(".folderPillBtn")).click();
  await waitText(app.driver, ".subtitle", `${count} ${count === 1 ? "item" : "items"}`);
  await waitIdle(app.driver);
}

/**
 * Clicks `start`, which sends `cmd` first; holds that call while `close`
 * closes the dialog and another library folder (of `count` assets) is chosen,
 * then lets it go. The page's console error lines are recorded from the
 * change on. Returns the hold (its `calls` counts every later call too).
 */
export async function chooseLibraryWhileHeld(app, cmd, { start, close, count }) {
  const held = await holdCalls(app, cmd);
  await click(app.driver, start);
  await app.driver.wait(async () => (await held.calls()) === 1, 5000);
  await click(app.driver, close);
  await recordConsole(app);
  await chooseLibrary(app, count);
  await held.release();
  return held;
}

/** Records the page's console error lines from now on (see consoleErrors). */
export async function recordConsole(app) {
  await app.exec(`window.__errors = [];
    if (!window.__errorsHooked) {
      window.__errorsHooked = true;
      const inner = console.error;
      console.error = (...args) => { window.__errors.push(args.map(String).join(" ")); inner.apply(console, args); };
    }`);
}

export const consoleErrors = (app) => app.exec("return window.__errors || []");
