// Commands run off the window's thread, one after another in the order the
// page sent them.
import assert from "node:assert/strict";
import path from "node:path";
import { appTest, VERSION } from "./lib/app.mjs";
import { startTool, stopTool } from "./host_support.mjs";

appTest("the window keeps running while a long command works, and answers keep their order", {}, async (app) => {
  await app.invoke("ensure_library_dirs", { rootDir: app.library });
  await app.invoke("select_library_database", { rootDir: app.library });
  // Another process holds the catalogue's write lock: the first command below
  // waits for it for as long as the test keeps it, on any machine.
  const lock = await startTool("kvo-hold-write-lock", [path.join(app.library, "kvo-db", "lumbrel.sqlite")]);
  try {
    await app.driver.executeScript(
      `const state = { ticks: 0, order: [] };
       window.__worker = state;
       state.timer = setInterval(() => { state.ticks++; }, 20);
       const input = { id: "slow", name: "Slow", tags: "", asset_rel_paths: [], cover_rel_paths: [], categories: [] };
       const create = window.__KVO__.invoke("create_catalog_asset", { input })
         .then((row) => { state.order.push("create"); state.ticksAtCreate = state.ticks; return row; });
       const health = window.__KVO__.invoke("catalog_health").then(() => { state.order.push("health"); });
       // A host operation is answered on the window's own thread: it comes
       // back while the first command waits only if that thread is free.
       const version = window.__KVO__.invoke("app.version").then((v) => { state.order.push("version " + v); });
       state.done = Promise.all([create, health, version]).then(
         ([row]) => ({ id: row.id }), (error) => ({ error: String(error) }));`,
    );
    // While the lock is held: the window's thread answers and its timer runs.
    const seen = await app.driver.wait(async () => {
      const s = await app.driver.executeScript("const s = window.__worker; return { ticks: s.ticks, order: s.order.slice() };");
      return s.order.length > 0 && s.ticks >= 5 ? s : null;
    }, 4000);
    assert.deepEqual(seen.order, [`version ${VERSION}`], "only the host operation has answered");
  } finally {
    await stopTool(lock);
  }
  const r = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     window.__worker.done.then((result) => {
       clearInterval(window.__worker.timer);
       done({ ...result, order: window.__worker.order, ticksAtCreate: window.__worker.ticksAtCreate });
     });`,
  );
  assert.equal(r.error, undefined);
  assert.equal(r.id, "slow");
  // One worker, in order: the second command was answered after the first.
  assert.deepEqual(r.order, [`version ${VERSION}`, "create", "health"]);
  assert.ok(r.ticksAtCreate >= 5, `only ${r.ticksAtCreate} timer ticks while the command waited`);
});
