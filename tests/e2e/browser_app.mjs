// The browser tests' side of the harness (lib/app.mjs): settings files,
// stubbed dialogs, artifacts, and a restart on the same HOME.

import fs from "node:fs";
import path from "node:path";
import { By, prepareLibrary, waitIdle, waitText } from "./browser_support.mjs";
import { startApp } from "./lib/app.mjs";

export const settingsFile = (app) => path.join(app.dataDir, "settings.json");
export const sourceDir = (app) => path.join(app.home, "Sources");

export function readSettings(app) {
  try {
    return JSON.parse(fs.readFileSync(settingsFile(app), "utf8"));
  } catch {
    return {};
  }
}

/** For startApp's setup: writes settings.json before the app starts. */
export function writeSettings(folders, values) {
  fs.mkdirSync(folders.dataDir, { recursive: true });
  fs.writeFileSync(path.join(folders.dataDir, "settings.json"), JSON.stringify(values));
}

/** The folder dialog answers `root` (null: cancelled); message boxes are recorded, not shown. */
export async function stubDialogs(app, { folder = null } = {}) {
  await app.stubDialogs({ open: [folder], message: [null] });
}

export async function messagesShown(app) {
  return (await app.dialogCalls()).filter((c) => c.op === "message").map((c) => c.args);
}

/**
 * Saves a screenshot under artifacts/e2e/ once the window shows the current
 * state: the covers on screen have loaded (or failed) and a frame has been
 * painted since (software rendering can take a second for a blurred backdrop).
 */
export async function saveArtifact(app, name) {
  try {
    await app.driver.wait(
      () => app.exec("return document.querySelectorAll('.shimmer').length === 0 || document.querySelectorAll('.coverImgLoaded, .coverError').length >= 10"),
      8000,
    );
  } catch {
    /* covers still loading: take the picture anyway */
  }
  for (let i = 0; i < 2; i++) {
    await app.driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 0));",
    );
  }
  return app.screenshot(`browser-${name}`);
}

/**
 * Quits the app and starts it again on the same HOME and data folder, as a
 * user restarting it would. The caller closes the returned app before the
 * first one (whose close removes the shared folders).
 */
export async function restart(app) {
  await app.driver.quit();
  return startApp({
    env: {
      HOME: app.home,
      XDG_DATA_HOME: app.dataHome,
      XDG_CONFIG_HOME: path.join(app.home, ".config"),
      XDG_CACHE_HOME: path.join(app.home, ".cache"),
    },
  });
}

/**
 * Prepares a library through the real commands, then opens it the way a
 * user does: the folder pill and the (stubbed) folder dialog. Returns the
 * created rows.
 */
export async function openLibrary(app, root, plans, options = {}) {
  const rows = await prepareLibrary(app.driver, root, plans, { sourceDir: sourceDir(app), ...options });
  await stubDialogs(app, { folder: root });
  await app.driver.findElement(By.css(".folderPillBtn")).click();
  await waitText(app.driver, ".subtitle", `${plans.length} ${plans.length === 1 ? "item" : "items"}`);
  await waitIdle(app.driver);
  // The new root also schedules a reload 300 ms later: let it land too.
  await app.driver.sleep(400);
  await waitIdle(app.driver);
  return rows;
}

/** From now on, the answers of the page's cancel_job calls go to window.__kvoCancels, in order. */
export async function recordCancels(app) {
  await app.exec(`window.__kvoCancels = [];
    const inner = window.__KVO__.invoke;
    window.__KVO__.invoke = (c, args) => {
      const p = inner(c, args);
      if (c === "cancel_job") p.then((v) => window.__kvoCancels.push(v));
      return p;
    };`);
}
