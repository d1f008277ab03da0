// The app starts on its page and the bridge answers commands.
import assert from "node:assert/strict";
import { appTest, PAGE_TITLE } from "./lib/app.mjs";

appTest("the page loads with its title, lang and mount element", async (app) => {
  assert.equal(await app.driver.getTitle(), PAGE_TITLE);
  assert.equal(await app.exec("return document.documentElement.lang"), "en");
  assert.equal(await app.exec("return location.href"), "kvo://localhost/index.html");
});

appTest("commands answer through window.__KVO__.invoke", async (app) => {
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
  // A failing command rejects with its plain message string.
  const missing = `${app.root}/does-not-exist`;
  assert.deepEqual(await app.call("select_library_database", { rootDir: missing }), {
    ok: false,
    error: "La carpeta seleccionada no existe",
  });
  // An unknown name (also a case-changed one) is refused with a message.
  for (const name of ["no_such_command", "Catalog_health"]) {
    const r = await app.call(name, {});
    assert.equal(r.ok, false);
    assert.equal(typeof r.error, "string");
    assert.match(r.error, new RegExp(`${name}.*not found`));
  }
  // The bridge is still usable after the failures.
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
});

appTest("malformed calls are answered and leave the bridge working", async (app) => {
  const deep = await app.exec(
    `let v = 1; for (let i = 0; i < 100000; i++) v = [v];
     return window.__KVO__.invoke("catalog_health", { v }).then(() => "resolved", (e) => e);`,
  );
  // Either the page cannot even encode it or the shell refuses it; it never
  // reaches the parser's recursion.
  assert.equal(typeof deep, "string");
  assert.notEqual(deep, "resolved");
  const nested = await app.exec(
    `const text = "[".repeat(200000) + "]".repeat(200000);
     return window.__KVO__.invoke("catalog_health", { text }).then(() => "resolved", (e) => e);`,
  );
  assert.equal(nested, "resolved", "deep brackets inside a string are plain text");
  const notObject = await app.call("catalog_health", [1, 2]);
  assert.deepEqual(notObject, { ok: false, error: "the arguments of catalog_health must be a JSON object" });
  assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
});
