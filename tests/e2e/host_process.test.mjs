// Process control: exit ends the app.
import assert from "node:assert/strict";
import { appTest } from "./lib/app.mjs";
import { eventually, xdotool } from "./host_support.mjs";

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

appTest("exit ends the app", async (app) => {
  const window = xdotool("search", "--onlyvisible", "--name", "^KVO$").trim().split("\n")[0];
  const pid = Number(xdotool("getwindowpid", window).trim());
  assert.ok(alive(pid));
  // The answer may or may not get out before the process is gone.
  await Promise.race([app.call("process.exit", { code: 0 }).catch(() => null), new Promise((r) => setTimeout(r, 3000))]);
  assert.ok(await eventually(() => !alive(pid), 10000), "the app is still running");
});
