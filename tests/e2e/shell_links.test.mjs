// Links meant for a new window go to the system's handler for http, https,
// mailto and tel; every other click is left to the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { appTest } from "./lib/app.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A stand-in for the system's browser: a desktop entry, made the default
// for web and mail links, that records each address it is given.
function installFakeBrowser({ root, home, dataHome }) {
  const record = path.join(root, "record-url.sh");
  fs.writeFileSync(record, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(root, "opened.txt")}'\n`, { mode: 0o755 });
  const apps = path.join(dataHome, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${record} %u\nNoDisplay=true\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n",
  );
  const config = path.join(home, ".config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, "mimeapps.list"),
    "[Default Applications]\n" +
      ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}=fake-browser.desktop\n`).join(""),
  );
}

function opened(app) {
  const file = path.join(app.root, "opened.txt");
  // The recorder's ">>" creates the file before its line is written: an empty
  // file means nothing has been recorded yet.
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter((l) => l !== "") : [];
}

async function waitOpened(app, count) {
  for (let i = 0; i < 50 && opened(app).length < count; i++) await sleep(100);
  return opened(app);
}

async function addLink(app, attrs, { cancel = false } = {}) {
  return app.exec(
    `const [attrs, cancel] = arguments;
     document.getElementById("probe-link")?.remove();
     const a = document.createElement("a");
     a.id = "probe-link";
     a.textContent = "a link";
     a.style.cssText = "position:fixed;top:10px;left:10px;z-index:99999;background:#fff;padding:8px";
     for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
     if (cancel) a.addEventListener("click", (e) => e.preventDefault());
     document.body.appendChild(a);
     window.__stay = "here";`,
    attrs,
    cancel,
  );
}

async function assertStayed(app) {
  assert.deepEqual(await app.exec("return [window.__stay, location.href.split('#')[0]]"), ["here", "kvo://localhost/index.html"]);
}

appTest("external links open in the system's handler, other clicks stay in the page", { setup: installFakeBrowser }, async (app) => {
  const click = async () => app.driver.findElement({ id: "probe-link" }).click();

  // Left alone: no new-window link, a cancelled click, a scheme the system
  // handler must not get.
  await addLink(app, { href: "#section" });
  await click();
  assert.equal(await app.exec("return location.hash"), "#section");
  await addLink(app, { href: "https://example.com/cancelled", target: "_blank" }, { cancel: true });
  await click();
  await addLink(app, { href: "file:///etc/passwd", target: "_blank" });
  await click();
  await addLink(app, { href: "https://example.com/plain" });
  await click();
  await sleep(1500);
  assert.deepEqual(opened(app), []);
  await assertStayed(app);

  // Taken from the page: target _blank, and Control held on a plain link.
  await addLink(app, { href: "https://example.com/blank?q=1", target: "_blank" });
  await click();
  assert.deepEqual(await waitOpened(app, 1), ["https://example.com/blank?q=1"]);
  await addLink(app, { href: "mailto:someone@example.com" });
  await app.driver.actions().keyDown(Key.CONTROL).click(await app.driver.findElement({ id: "probe-link" })).keyUp(Key.CONTROL).perform();
  assert.deepEqual(await waitOpened(app, 2), ["https://example.com/blank?q=1", "mailto:someone@example.com"]);
  await assertStayed(app);
  assert.equal((await app.driver.getAllWindowHandles()).length, 1);
});
