// Commands run off the window's thread, one after another in the order the
// page sent them.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest, VERSION } from "./lib/app.mjs";

const BIG = 384 * 1024 * 1024;

function writeBigFile(file) {
  const chunk = Buffer.alloc(8 * 1024 * 1024);
  for (let i = 0; i < chunk.length; i += 4096) chunk.writeUInt32LE(i, i);  // not sparse, not all zero
  const fd = fs.openSync(file, "w");
  for (let written = 0; written < BIG; written += chunk.length) fs.writeSync(fd, chunk);
  fs.closeSync(fd);
}

appTest(
  "the window keeps running while a long command works, and answers keep their order",
  { setup: ({ home }) => writeBigFile(path.join(home, "big.bin")) },
  async (app) => {
    await app.invoke("ensure_library_dirs", { rootDir: app.library });
    const r = await app.driver.executeAsyncScript(
      `const [root, source, done] = arguments;
       let ticks = 0;
       const timer = setInterval(() => { ticks++; }, 20);
       const order = [];
       const t0 = performance.now();
       const copy = window.__KVO__.invoke("copy_asset_file", { input: { root_dir: root, source_path: source, asset_id: "big" } })
         .then((value) => { order.push("copy"); return { value, ticks, ms: performance.now() - t0 }; });
       const health = window.__KVO__.invoke("catalog_health").then(() => { order.push("health"); });
       // A host operation is answered on the window's own thread: it comes
       // back while the copy still runs only if that thread is free.
       const version = window.__KVO__.invoke("app.version").then((v) => { order.push("version " + v); });
       Promise.all([copy, health, version]).then(
         ([c]) => { clearInterval(timer); done({ ...c, order }); },
         (error) => { clearInterval(timer); done({ error }); });`,
      app.library,
      path.join(app.home, "big.bin"),
    );
    assert.equal(r.error, undefined);
    assert.deepEqual(r.value, { asset_rel_path: "assets/big/big.bin" });
    assert.equal(fs.statSync(path.join(app.library, "assets", "big", "big.bin")).size, BIG);
    // The window's thread answered at once; the second command was answered
    // after the first: one worker, in order.
    assert.deepEqual(r.order, [`version ${VERSION}`, "copy", "health"]);
    // A copy this size takes a while; the page's timer went on firing meanwhile.
    assert.ok(r.ms > 100, `the copy took ${r.ms} ms: too short to show anything`);
    assert.ok(r.ticks >= Math.min(5, r.ms / 60), `only ${r.ticks} timer ticks in ${Math.round(r.ms)} ms`);
  },
);
