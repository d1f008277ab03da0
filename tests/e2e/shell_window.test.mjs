// The one window: its title, its size when not maximized, its minimum size,
// and the request to open maximized (read from the X server; the tests run
// without a window manager, so nobody actually maximizes it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appTest } from "./lib/app.mjs";

const x = (tool, ...args) => execFileSync(tool, args.map(String), { encoding: "utf8" });

appTest("the window: title KVO, 1200×800, at least 900×600, asks to be maximized", async (app) => {
  const ids = x("xdotool", "search", "--onlyvisible", "--name", "^KVO$").trim().split("\n");
  assert.equal(ids.length, 1, "one window titled KVO");
  const id = ids[0];

  const geometry = Object.fromEntries(
    x("xdotool", "getwindowgeometry", "--shell", id).trim().split("\n").map((l) => l.split("=")),
  );
  assert.deepEqual([Number(geometry.WIDTH), Number(geometry.HEIGHT)], [1200, 800]);

  const hints = x("xprop", "-id", id, "WM_NORMAL_HINTS");
  assert.match(hints, /minimum size: 900 by 600/);
  assert.doesNotMatch(hints, /maximum size/);

  const state = x("xprop", "-id", id, "_NET_WM_STATE");
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
  assert.doesNotMatch(state, /_NET_WM_STATE_(FULLSCREEN|ABOVE|BELOW|STICKY)/);

  // The page fills the window and is the one the window shows.
  assert.deepEqual(await app.exec("return [innerWidth, innerHeight]"), [1200, 800]);
});
