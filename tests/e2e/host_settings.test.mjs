// The settings store: the page's settings.json in the per-user data folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest, startApp } from "./lib/app.mjs";
import { eventually } from "./host_support.mjs";

const store = { path: "settings.json" };
const rootDir = { ...store, key: "rootDir" };

appTest("set, save and get round-trip, change events reach the page, and a new start keeps them", async (app) => {
  await app.exec(`window.__storeEvents = [];
    window.addEventListener("kvo:store-changed", (e) => window.__storeEvents.push(e.detail));`);
  assert.equal(await app.invoke("settings.get", rootDir), null);
  await app.invoke("settings.set", { ...rootDir, value: app.library });
  await app.invoke("settings.save", store);
  assert.equal(await app.invoke("settings.get", rootDir), app.library);
  assert.deepEqual(await app.invoke("settings.keys", store), ["rootDir"]);
  assert.deepEqual(await app.exec("return window.__storeEvents"), [
    { path: "settings.json", key: "rootDir", value: app.library },
  ]);
  const saved = fs.readFileSync(path.join(app.dataDir, "settings.json"), "utf8");
  assert.deepEqual(JSON.parse(saved), { rootDir: app.library });
  // Only the file itself is left: no temporary files beside it.
  const files = fs.readdirSync(app.dataDir, { withFileTypes: true }).filter((e) => e.isFile());
  assert.deepEqual(files.map((e) => e.name), ["settings.json"]);

  // The next start of the app, on the same data folder contents, reads it back.
  const again = await startApp({
    setup: (f) => {
      fs.mkdirSync(f.dataDir, { recursive: true });
      fs.writeFileSync(path.join(f.dataDir, "settings.json"), saved);
    },
  });
  try {
    assert.equal(await again.invoke("settings.get", rootDir), app.library);
  } finally {
    await again.close();
  }
});

for (const [name, content] of [
  ["a corrupt", '{"rootDir": "/home/x'],
  ["a non-object", '["rootDir", "/home/x"]'],
]) {
  appTest(
    `with ${name} settings file the app starts normally, with no library, and saving repairs it`,
    {
      setup: (f) => {
        fs.mkdirSync(f.dataDir, { recursive: true });
        fs.writeFileSync(path.join(f.dataDir, "settings.json"), content);
      },
    },
    async (app) => {
      const shown = await eventually(() =>
        app.exec("return document.body.innerText.includes('No library selected')"),
      );
      assert.ok(shown, "the page does not show its no-library state");
      assert.equal(await app.invoke("settings.get", rootDir), null);
      assert.equal(await app.invoke("settings.length", store), 0);
      assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
      await app.invoke("settings.set", { ...rootDir, value: app.library });
      await app.invoke("settings.save", store);
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dataDir, "settings.json"), "utf8")), {
        rootDir: app.library,
      });
    },
  );
}
