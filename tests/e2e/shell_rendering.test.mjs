// Software compositing: the shell reads the GL renderer before the view
// exists and marks the page's root; the page then draws its full-window
// backdrops without the blur (it is computed again on every frame there)
// and dialogs without a dimmed ground,
// and dims a loading grid only once the load has lasted 0.15 s.
// Under the virtual X server the renderer is always Mesa's software one;
// KVO_SOFTWARE_RENDERING=1/0 overrides the detection.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withApp } from "./lib/app.mjs";

// The computed backdrop filter of each full-window ground and of the top bar.
const GROUNDS = `
  const out = { rendering: document.documentElement.dataset.rendering ?? null };
  for (const cls of ["modalLayer modalLayerOpen", "libraryLoaderOverlay", "backdrop", "topbar"]) {
    const el = document.createElement("div");
    el.className = cls;
    document.body.appendChild(el);
    const s = getComputedStyle(el);
    out[cls.split(" ").at(-1)] = s.backdropFilter || s.webkitBackdropFilter;
    if (cls.startsWith("modalLayer")) out.dialogGround = s.backgroundColor;
    el.remove();
  }
  const grid = document.createElement("div");
  grid.className = "grid gridLoading";
  document.body.appendChild(grid);
  out.dimDelay = getComputedStyle(grid).transitionDelay;
  grid.remove();
  return out;`;

const cases = [
  { env: {}, software: true, why: "detected: software GL under the virtual X server" },
  { env: { KVO_SOFTWARE_RENDERING: "1" }, software: true, why: "forced on" },
  { env: { KVO_SOFTWARE_RENDERING: "0" }, software: false, why: "forced off" },
];

test("full-window backdrops lose their blur, and the grid's dimming waits, only when compositing is software", { timeout: 120000 }, async (t) => {
  for (const c of cases) {
    await withApp(t, async (app) => {
      const got = await app.exec(GROUNDS);
      assert.equal(got.rendering, c.software ? "software" : null, c.why);
      assert.deepEqual(
        [got.modalLayerOpen, got.libraryLoaderOverlay, got.backdrop],
        c.software ? ["none", "none", "none"] : ["blur(6px)", "blur(8px)", "blur(8px)"],
        c.why,
      );
      // Dimming the whole window as a dialog opens and lighting it as it closes
      // repaints all of it there: dialogs then stand on the window undimmed.
      assert.equal(got.dialogGround, c.software ? "rgba(0, 0, 0, 0)" : "rgba(0, 0, 0, 0.45)", `${c.why}: an open dialog's ground`);
      assert.equal(got.topbar, "blur(8px)", `${c.why}: the top bar keeps its blur`);
      assert.equal(got.dimDelay, c.software ? "0.15s" : "0s", `${c.why}: the loading grid's dimming`);
    }, { env: c.env });
  }
});
