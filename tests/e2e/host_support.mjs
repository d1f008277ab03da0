// Helpers of the host-service tests: the small native tools they drive, a
// URL handler that records what the system opener was asked to open, and
// window geometry from the X server.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const TOOL_SOURCES = {
  "kvo-drag-source": { src: "drag_source.c", pkg: "gtk+-3.0" },
  "kvo-fake-file-manager": { src: "fake_file_manager.c", pkg: "gio-2.0" },
  "kvo-hold-write-lock": { src: "hold_write_lock.c", pkg: "sqlite3" },
};

/** The tool built by CMake beside the app (tests/host), or compiled here. */
export function toolPath(name) {
  const app = process.env.KVO_APP;
  if (app) {
    const built = path.resolve(path.dirname(app), "..", "tests", "host", name);
    if (fs.existsSync(built)) return built;
  }
  const { src, pkg } = TOOL_SOURCES[name];
  const out = path.join(os.tmpdir(), `${name}-${process.pid}`);
  if (!fs.existsSync(out)) {
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", pkg], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("cc", [path.join(import.meta.dirname, "tools", src), ...flags, "-o", out]);
  }
  return out;
}

/** Starts a tool and waits for its "READY" line. Returns the child process. */
export function startTool(name, args, timeoutMs = 10000) {
  const child = spawn(toolPath(name), args, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${name} did not get ready`));
    }, timeoutMs);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("READY")) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited with ${code}`));
    });
  });
}

export async function stopTool(child) {
  if (!child || child.exitCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await gone;
}

/**
 * Makes a recording program the default handler of the given URL schemes and
 * MIME types for an app started with `folders` (use inside `setup`). Every
 * address the system opener hands it is appended to the returned log file.
 */
export function installUrlRecorder(folders, schemes, mimeTypes = []) {
  const log = path.join(folders.root, "opened.log");
  const bin = path.join(folders.root, "record-url.sh");
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(folders.dataHome, "applications");
  fs.mkdirSync(apps, { recursive: true });
  const types = [...schemes.map((s) => `x-scheme-handler/${s}`), ...mimeTypes];
  fs.writeFileSync(
    path.join(apps, "kvo-test-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${bin} %u\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
  );
  const config = path.join(folders.home, ".config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, "mimeapps.list"),
    `[Default Applications]\n${types.map((t) => `${t}=kvo-test-recorder.desktop`).join("\n")}\n`,
  );
  return log;
}

export function readLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls until fn() is truthy or the time is up; returns its last value. */
export async function eventually(fn, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let value = await fn();
  while (!value && Date.now() < end) {
    await sleep(100);
    value = await fn();
  }
  return value;
}

export function xdotool(...args) {
  return execFileSync("xdotool", args.map(String), { encoding: "utf8" });
}

/** Screen position and size of the first visible window titled exactly `title`. */
export function windowGeometry(title) {
  const ids = xdotool("search", "--onlyvisible", "--name", `^${title}$`).trim().split("\n");
  const shell = xdotool("getwindowgeometry", "--shell", ids[0]);
  const g = Object.fromEntries(shell.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}
