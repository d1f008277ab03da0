// The native dialogs themselves (other tests stub them): the message box
// does not hold up the page, the pickers answer with absolute paths or null.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest } from "./lib/app.mjs";
import { eventually, sleep, xdotool } from "./host_support.mjs";

function findWindow(title) {
  try {
    const pattern = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return xdotool("search", "--onlyvisible", "--name", `^${pattern}$`).trim().split("\n")[0];
  } catch {
    return null; // xdotool exits 1 when nothing matches
  }
}

// Starts a call in the page without waiting for it; pending(app) reads it.
async function startCall(app, cmd, args) {
  await app.exec(
    `window.__pending = {done: false};
     window.__KVO__.invoke(arguments[0], arguments[1]).then(
       (value) => { window.__pending = {done: true, ok: true, value: value ?? null}; },
       (error) => { window.__pending = {done: true, ok: false, error}; });`,
    cmd,
    args,
  );
}
const pending = (app) => app.exec("return window.__pending");

// Types into a dialog window.
async function typeInto(windowId, ...steps) {
  const g = Object.fromEntries(
    xdotool("getwindowgeometry", "--shell", windowId).trim().split("\n").map((l) => l.split("=")),
  );
  xdotool("mousemove", Number(g.X) + 40, Number(g.Y) + 40);
  // No window manager gives the dialog the keyboard: ask the X server.
  xdotool("windowfocus", "--sync", windowId);
  await sleep(300);
  for (const step of steps) {
    if (step.key) xdotool("key", "--clearmodifiers", step.key);
    else xdotool("type", "--delay", "20", step.text);
    await sleep(400);
  }
}

appTest("a message box shows without holding up the page", async (app) => {
  const started = Date.now();
  assert.deepEqual(
    await app.call("dialog.message", { message: "No se pudo borrar", title: "Aviso KVO", kind: "error" }),
    { ok: true, value: null },
  );
  assert.ok(Date.now() - started < 5000);
  assert.ok(await eventually(() => findWindow("Aviso KVO")), "no message box on screen");
  // While it is up, the page and the backend go on.
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
});

appTest("the folder picker answers with the typed folder's absolute path, and null when cancelled", async (app) => {
  await startCall(app, "dialog.open", { directory: true, multiple: false, title: "Pick library" });
  let dialog = await eventually(() => findWindow("Pick library"));
  assert.ok(dialog, "no folder picker on screen");
  // In a folder picker Return opens the typed folder; with the location
  // emptied, Return chooses the folder that is open.
  await typeInto(
    dialog,
    { key: "ctrl+l" },
    { text: app.library },
    { key: "Return" },
    { key: "ctrl+a" },
    { key: "BackSpace" },
    { key: "Return" },
  );
  let answer = await eventually(async () => (await pending(app)).done && pending(app), 10000);
  assert.deepEqual(answer, { done: true, ok: true, value: app.library });

  await startCall(app, "dialog.open", { directory: true, title: "Pick library" });
  dialog = await eventually(() => findWindow("Pick library"));
  await typeInto(dialog, { key: "Escape" });
  answer = await eventually(async () => (await pending(app)).done && pending(app), 10000);
  assert.deepEqual(answer, { done: true, ok: true, value: null });
});

appTest("the multi-file picker with the Image filter answers with a list of absolute paths", async (app) => {
  const file = path.join(app.library, "PHOTO.JPG");
  fs.writeFileSync(file, "x");
  await startCall(app, "dialog.open", {
    multiple: true,
    title: "Pick images",
    filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg", "webp"] }],
  });
  const dialog = await eventually(() => findWindow("Pick images"));
  assert.ok(dialog, "no file picker on screen");
  await typeInto(dialog, { key: "ctrl+l" }, { text: file }, { key: "Return" });
  const answer = await eventually(async () => (await pending(app)).done && pending(app), 10000);
  assert.deepEqual(answer, { done: true, ok: true, value: [file] });
});

appTest("ask and confirm wait for the user's answer and give it as a boolean", async (app) => {
  for (const [op, key, expected] of [
    ["ask", "alt+y", true],
    ["ask", "Escape", false],
    ["confirm", "alt+o", true],
    ["confirm", "alt+c", false],
  ]) {
    const title = `Pregunta ${op} ${key}`;
    await startCall(app, `dialog.${op}`, { message: "¿Borrar el asset?", title });
    const box = await eventually(() => findWindow(title));
    assert.ok(box, `no ${op} box on screen`);
    assert.equal((await pending(app)).done, false, "answered before the user did");
    await typeInto(box, { key });
    const answer = await eventually(async () => (await pending(app)).done && pending(app), 10000);
    assert.deepEqual(answer, { done: true, ok: true, value: expected }, `${op} ${key}`);
  }
});
