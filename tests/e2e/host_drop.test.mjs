// Files dragged from another program onto the window reach the page as
// "kvo:drag" events with their absolute paths and the drop point.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { appTest } from "./lib/app.mjs";
import { eventually, sleep, startTool, stopTool, windowGeometry, xdotool } from "./host_support.mjs";

// Moves the pointer in small steps, as a hand would: XDND needs motion.
async function glide(from, to, steps = 12) {
  for (let i = 1; i <= steps; i++) {
    xdotool("mousemove", Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    await sleep(40);
  }
}

appTest("a real file drop gives the page the absolute paths and the drop point", async (app) => {
  const files = [path.join(app.library, "model one.glb"), path.join(app.library, "cover-ñ.png")];
  for (const f of files) fs.writeFileSync(f, "x");
  await app.exec(`window.__drags = [];
    window.addEventListener("kvo:drag", (e) => window.__drags.push(e.detail));`);

  const win = windowGeometry("KVO");
  const sourceAt = { x: win.x + 20, y: win.y + 20 };
  const source = await startTool("kvo-drag-source", [sourceAt.x, sourceAt.y, ...files]);
  try {
    const grab = { x: sourceAt.x + 60, y: sourceAt.y + 60 };
    const target = { x: win.x + Math.round(win.width / 2), y: win.y + Math.round(win.height / 2) };
    xdotool("mousemove", grab.x, grab.y);
    await sleep(200);
    xdotool("mousedown", 1);
    await glide(grab, { x: grab.x + 30, y: grab.y + 30 }, 4);
    await glide({ x: grab.x + 30, y: grab.y + 30 }, target);
    await sleep(300);
    xdotool("mouseup", 1);

    const drags = await eventually(async () => {
      const d = await app.exec("return window.__drags");
      return d.some((e) => e.type === "drop") && d;
    });
    assert.ok(drags, "no drop reached the page");
    const types = drags.map((d) => d.type);
    assert.equal(types[0], "enter");
    assert.equal(types.at(-1), "drop");
    assert.ok(!types.includes("leave"), `a drop is not a leave: ${types}`);
    const drop = drags.at(-1);
    assert.deepEqual(drop.paths, files);
    // The drop point is in the view's coordinates (the view fills the window).
    assert.ok(Math.abs(drop.position.x - (target.x - win.x)) <= 2, JSON.stringify(drop.position));
    assert.ok(Math.abs(drop.position.y - (target.y - win.y)) <= 2, JSON.stringify(drop.position));
  } finally {
    await stopTool(source);
  }
});

appTest("a drag that leaves the window again tells the page it left", async (app) => {
  const file = path.join(app.library, "a.png");
  fs.writeFileSync(file, "x");
  await app.exec(`window.__drags = [];
    window.addEventListener("kvo:drag", (e) => window.__drags.push(e.detail));`);
  const win = windowGeometry("KVO");
  const source = await startTool("kvo-drag-source", [win.x + 20, win.y + 20, file]);
  try {
    const grab = { x: win.x + 80, y: win.y + 80 };
    const inside = { x: win.x + Math.round(win.width / 2), y: win.y + Math.round(win.height / 2) };
    xdotool("mousemove", grab.x, grab.y);
    await sleep(200);
    xdotool("mousedown", 1);
    await glide(grab, inside);
    // Back over the drag source's own window, which takes no drops.
    await glide(inside, grab);
    await sleep(300);
    xdotool("mouseup", 1);
    const drags = await eventually(async () => {
      const d = await app.exec("return window.__drags");
      return d.some((e) => e.type === "leave") && d;
    });
    assert.ok(drags, "no leave reached the page");
    assert.deepEqual(drags[0], { ...drags[0], type: "enter", paths: [file] });
    assert.ok(!drags.some((e) => e.type === "drop"));
  } finally {
    await stopTool(source);
  }
});
