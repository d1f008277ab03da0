// The host operations the page may call, and the ones it may not: a refused
// call fails with a message and leaves no trace; the opener hands only
// http(s), mailto and tel addresses to the system.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest, VERSION } from "./lib/app.mjs";
import { eventually, installUrlRecorder, readLines, startTool, stopTool } from "./host_support.mjs";

const SCHEMES = ["http", "https", "mailto", "tel", "file", "smb", "nfs", "javascript", "data"];
let opened; // the recorder's log of the current test

appTest(
  "the opener refuses file:, smb:, javascript:, data: and https:evil, and opens an https link",
  { setup: (f) => (opened = installUrlRecorder(f, SCHEMES, ["text/plain", "inode/directory"])) },
  async (app) => {
    const refused = [
      "file:///etc/passwd",
      "smb://server/share/run.desktop",
      "nfs://server/export",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "https:evil",
      " https://example.com/",
      "https://example.com/\r\nx",
    ];
    for (const url of refused) {
      const r = await app.call("opener.openUrl", { url });
      assert.equal(r.ok, false, url);
      assert.match(r.error, /not allowed/, url);
    }
    // The external-process service's open is held to its own pattern.
    for (const address of ["file:///bin/sh", "/usr/bin/xterm", "https://a"]) {
      const r = await app.call("externalProcess.open", { path: address });
      assert.equal(r.ok, false, address);
    }
    // The recorder works: an allowed link reaches it, the refused ones did not.
    assert.deepEqual(await app.call("opener.openUrl", { url: "https://example.com/ok" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.call("externalProcess.open", { path: "mailto:someone@example.com" }), {
      ok: true,
      value: null,
    });
    const log = await eventually(() => readLines(opened).length >= 2 && readLines(opened));
    assert.deepEqual(log, ["https://example.com/ok", "mailto:someone@example.com"]);
  },
);

appTest("a refused host operation fails and does nothing", async (app) => {
  const marker = path.join(app.home, "ran");
  const attempts = [
    ["externalProcess.execute", { program: "sh", args: ["-c", `touch ${marker}`] }],
    ["externalProcess.spawn", { program: "sh", args: ["-c", `touch ${marker}`] }],
    ["settings.save", { path: "../escaped.json" }],
    ["settings.set", { path: "/tmp/kvo-escaped.json", key: "k", value: 1 }],
    ["Settings.set", { path: "settings.json", key: "k", value: 1 }],
    ["settings.Set", { path: "settings.json", key: "k", value: 1 }],
    ["settings.set", { path: "settings.json", key: 7, value: 1 }],
    ["settings.set", { path: "settings.json", key: "big", value: "x".repeat(2 * 1024 * 1024) }],
    ["fs.writeTextFile", { path: marker, data: "x" }],
    ["process.exit", { code: "0" }],
    ["__proto__.exit", {}],
  ];
  for (const [op, args] of attempts) {
    const r = await app.call(op, args);
    assert.equal(r.ok, false, op);
    assert.equal(typeof r.error, "string", op);
  }
  await app.invoke("settings.save", { path: "settings.json" }); // the store itself still works
  assert.equal(fs.existsSync(marker), false);
  assert.equal(fs.existsSync(path.join(app.dataHome, "escaped.json")), false);
  assert.equal(fs.existsSync("/tmp/kvo-escaped.json"), false);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dataDir, "settings.json"), "utf8")), {});
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
  assert.equal(await app.invoke("app.version"), VERSION);
});

appTest("reveal shows the file in the file manager, a name starting with - included", async (app) => {
  const log = path.join(app.root, "shown.log");
  const manager = await startTool("kvo-fake-file-manager", [log]);
  try {
    const files = [path.join(app.library, "model.glb"), path.join(app.library, "-rf --help.glb")];
    for (const f of files) fs.writeFileSync(f, "x");
    for (const f of files) await app.invoke("opener.revealFile", { path: f });
    const shown = await eventually(() => readLines(log).length >= 2 && readLines(log));
    assert.deepEqual(shown, [
      `ShowItems file://${app.library}/model.glb`,
      `ShowItems file://${app.library}/-rf%20--help.glb`,
    ]);
    const missing = await app.call("opener.revealFile", { path: `${app.library}/gone.glb` });
    assert.equal(missing.ok, false);
  } finally {
    await stopTool(manager);
  }
});

appTest(
  "without a file manager, reveal opens the folder that holds the file",
  { setup: (f) => (opened = installUrlRecorder(f, [], ["inode/directory"])) },
  async (app) => {
    const file = path.join(app.library, "a.png");
    fs.writeFileSync(file, "x");
    await app.invoke("opener.revealFile", { path: file });
    const log = await eventually(() => readLines(opened).length >= 1 && readLines(opened));
    assert.ok(log, "the folder was not opened");
    // The handler gets the folder (as a path or a file:// URI, as its Exec asks).
    assert.match(log[0], new RegExp(`^(file://)?${app.library}/?$`));
  },
);
