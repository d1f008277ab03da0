// The window stays on the app's page, and nothing but the page reaches the
// bridge.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest } from "./lib/app.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Marks the current document; the mark survives only if no navigation
// replaced it.
async function mark(app) {
  await app.exec("window.__stay = 'here';");
}
async function assertStayed(app, what) {
  await sleep(1200);
  const state = await app.exec("return { stay: window.__stay, href: location.href, bridge: !!window.__KVO__ };");
  assert.deepEqual(state, { stay: "here", href: "kvo://localhost/index.html", bridge: true }, what);
}

appTest(
  "top-level navigations away from the page do not happen",
  { setup: ({ home }) => fs.writeFileSync(path.join(home, "page.html"), "<title>local</title>") },
  async (app) => {
    const local = await app.fileUrl(path.join(app.home, "page.html"));
    const targets = [
      ["https://example.com/", "https"],
      ["http://127.0.0.1:1/", "http"],
      ["file:///etc/passwd", "file:"],
      ["data:text/html,<title>data</title>", "data:"],
      ["about:blank", "about:blank"],
      ["kvo://localhost.evil/index.html", "a look-alike host"],
      ["kvo://localhost@evil/index.html", "user info"],
      ["kvo://localhost:8080/index.html", "another port"],
      [local, "a local-file URL"],
    ];
    for (const [url, what] of targets) {
      await mark(app);
      await app.exec("location.href = arguments[0];", url);
      await assertStayed(app, what);
    }

    await mark(app);
    await app.exec("location.href = \"javascript:'<title>replaced</title>'\";");
    await assertStayed(app, "javascript:");

    await mark(app);
    await app.exec(`const f = document.createElement("form");
      f.method = "post"; f.action = "https://example.com/collect";
      const i = document.createElement("input"); i.name = "x"; i.value = "1"; f.appendChild(i);
      document.body.appendChild(f); f.submit();`);
    await assertStayed(app, "a form post");

    await mark(app);
    await app.exec(`const m = document.createElement("meta");
      m.httpEquiv = "refresh"; m.content = "0;url=https://example.com/";
      document.head.appendChild(m);`);
    await assertStayed(app, "a meta refresh");

    await mark(app);
    const opened = await app.exec("return window.open('https://example.com/') === null;");
    assert.equal(opened, true, "window.open gives no window");
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
    await assertStayed(app, "window.open");

    // The page itself can still reload. The reload is started after the
    // script has answered (a script that unloads its own document may never
    // answer the driver), and the wait looks for a new document: the old one
    // carries the mark, and a query that meets the unload is simply retried.
    await mark(app);
    await app.exec("setTimeout(() => location.reload(), 0);");
    await app.driver.wait(
      async () => {
        try {
          return await app.exec(
            "return window.__stay === undefined && !!window.__KVO__ && document.readyState === 'complete';",
          );
        } catch {
          return false;
        }
      },
      20000,
      "the page did not reload",
    );
    assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
  },
);

appTest("iframes cannot reach the bridge", async (app) => {
  // The handler lives in the bridge's own script world: not even the page's
  // scripts see it; they go through the relay.
  assert.equal(
    await app.exec("return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvo);"),
    false,
  );
  // Run inside each frame (through WebDriver, as a script of the frame
  // would): is there a native handler, does a "kvo:call" get an answer,
  // is there a global, can the page's global be reached?
  const probe = `const done = arguments[arguments.length - 1];
    const r = { handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvo) };
    try { r.parent = !!parent.__KVO__; } catch (e) { r.parent = false; }
    r.global = !!window.__KVO__;
    let answered = false;
    document.addEventListener("kvo:reply", () => { answered = true; });
    document.dispatchEvent(new CustomEvent("kvo:call", { detail: JSON.stringify({ id: 1, cmd: "catalog_health", args: {} }) }));
    setTimeout(() => { r.answered = answered; done(r); }, 700);`;
  const frames = [
    ["srcdoc", { srcdoc: "<p>frame</p>" }],
    ["sandboxed srcdoc", { srcdoc: "<p>frame</p>", sandbox: "allow-scripts" }],
    ["the app's own page", { src: "kvo://localhost/index.html" }],
    ["the app's own page, sandboxed", { src: "kvo://localhost/index.html", sandbox: "allow-scripts" }],
  ];
  for (const [what, attrs] of frames) {
    await app.exec(
      `const f = document.createElement("iframe"); f.id = "probe";
       for (const [k, v] of Object.entries(arguments[0])) f.setAttribute(k, v);
       document.getElementById("probe")?.remove(); document.body.appendChild(f);`,
      attrs,
    );
    await sleep(1000);
    await app.driver.switchTo().frame(await app.driver.findElement({ id: "probe" }));
    const r = await app.driver.executeAsyncScript(probe);
    await app.driver.switchTo().defaultContent();
    assert.equal(r.handler, false, `${what}: no native handler in the frame`);
    assert.equal(r.answered, false, `${what}: no relay in the frame`);
    assert.equal(r.global, false, `${what}: no __KVO__ in the frame`);
    if (what.includes("sandboxed")) assert.equal(r.parent, false, `${what}: the page's global is out of reach`);
  }

  // Frames on other origins are refused: they stay on their first, blank
  // document (a loaded data: or https document would be cross-origin).
  // WebKit itself keeps file: out of a non-file page, leaving an opaque
  // frame; either way nothing of the file reaches the page.
  for (const src of ["https://example.com/", "data:text/html,<p>data-frame</p>", "file:///etc/passwd"]) {
    const href = await app.driver.executeAsyncScript(
      `const [src, done] = arguments;
       const f = document.createElement("iframe");
       f.src = src;
       document.body.appendChild(f);
       setTimeout(() => { try { done(f.contentWindow.location.href); } catch (e) { done("cross-origin"); } }, 1500);`,
      src,
    );
    if (src.startsWith("file:")) assert.ok(["about:blank", "cross-origin"].includes(href), `${src}: ${href}`);
    else assert.equal(href, "about:blank", `${src} did not load`);
  }

  // The page itself still has its bridge.
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
});
