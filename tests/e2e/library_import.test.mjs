// A folder import run by the app as a job: off the command worker, with its
// progress sent to the page as "kvo:job-progress" events, answered once.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest } from "./lib/app.mjs";

function put(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

appTest("a folder import runs as a job, reports its progress to the page and answers with its summary", {}, async (app) => {
  const source = path.join(app.home, "Kits");
  put(path.join(source, "Chair", "chair.obj"), "o chair");
  put(path.join(source, "Chair", "Textures", "wood.tga"), "tga");
  put(path.join(source, "Lamp", "lamp.fbx"), "fbx");
  put(path.join(source, "Lamp", "lamp-copy.fbx"), "fbx");
  await app.invoke("ensure_library_dirs", { rootDir: app.library });
  await app.invoke("select_library_database", { rootDir: app.library });

  const run = await app.driver.executeAsyncScript(
    `const [rootDir, folder, done] = arguments;
     const events = [];
     const listen = (e) => events.push(e.detail);
     window.addEventListener("kvo:job-progress", listen);
     const start = { jobId: "job-1", rootDir, folder };
     window.__KVO__.invoke("import_folder", start).then(
       (summary) => { window.removeEventListener("kvo:job-progress", listen); done({ summary, events }); },
       (error) => done({ error: String(error), events }));`,
    app.library,
    source,
  );
  assert.equal(run.error, undefined);
  assert.equal(run.summary.imported, 2);
  assert.equal(run.summary.duplicate_files, 1);
  assert.ok(run.events.length >= 2, `only ${run.events.length} progress events`);
  assert.ok(run.events.every((e) => e.job === "job-1"));
  const last = run.events.at(-1);
  assert.equal(last.phase, "importing");
  assert.equal(last.done, last.total);
  assert.ok(run.events.some((e) => e.phase === "hashing"));

  // The rows are in the library the job named, seen by the page's own commands.
  const page = await app.invoke("list_catalog_assets", { page: 1, pageSize: 48, search: "" });
  assert.deepEqual(page.items.map((a) => a.name).sort(), ["Chair", "Lamp"]);
  const chair = page.items.find((a) => a.name === "Chair");
  assert.equal(chair.tags, "Kits, Chair");
  const files = await app.invoke("list_catalog_files", { assetId: chair.id });
  assert.deepEqual(files.map((f) => f.rel_path), [`assets/${chair.id}/chair.obj`, `assets/${chair.id}/Textures/wood.tga`]);
  assert.ok(fs.existsSync(path.join(app.library, "assets", chair.id, "Textures", "wood.tga")));

  // Nothing to cancel: the answer says so.
  assert.deepEqual(await app.call("cancel_job", { jobId: "job-1" }), { ok: true, value: false });
  assert.equal((await app.call("cancel_job", {})).ok, false);
});
