// Starts the real app under WebKitWebDriver for one test, with a fresh
// temporary HOME, XDG data folder and library folder, and tears it down.
//
//   import { appTest } from "./lib/app.mjs";
//   appTest("does something", async (app) => {
//     const r = await app.call("catalog_health");   // {ok, value} | {ok: false, error}
//     assert.equal(r.value, true);
//   });
//
// A failing test leaves a screenshot (and the app's log) in artifacts/e2e/.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { Builder } from "selenium-webdriver";

const APP = process.env.KVO_APP;
const ARTIFACTS = process.env.KVO_ARTIFACTS ?? path.resolve(import.meta.dirname, "../../../artifacts/e2e");
const DRIVER = process.env.KVO_WEBDRIVER ?? "WebKitWebDriver";

export const PAGE_TITLE = "KVO Brackwell";
// The program's version: the package files carry the one in CMakeLists.txt
// (the unit test structure.version holds them equal).
export const VERSION = JSON.parse(
  fs.readFileSync(path.resolve(import.meta.dirname, "../package.json"), "utf8"),
).version;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForDriver(port, child, deadline) {
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      /* not listening yet */
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

class NoDisplay extends Error {}

/**
 * The session being made, or a failure once the app's log (from logStart on)
 * says it could not open the display, or after START_LIMIT ms.
 */
function withinStart(session, logPath, logStart) {
  const START_LIMIT = 60000;
  let timer;
  const watch = new Promise((_, reject) => {
    const deadline = Date.now() + START_LIMIT;
    const check = () => {
      let said = "";
      try {
        const fd = fs.openSync(logPath, "r");
        const size = fs.fstatSync(fd).size;
        const buf = Buffer.alloc(Math.max(0, size - logStart));
        fs.readSync(fd, buf, 0, buf.length, logStart);
        fs.closeSync(fd);
        said = buf.toString("utf8");
      } catch {
        /* no log yet */
      }
      if (said.includes("cannot open the display")) return reject(new NoDisplay("the app could not open the display"));
      if (Date.now() > deadline) return reject(new Error(`no session after ${START_LIMIT} ms`));
      timer = setTimeout(check, 200);
    };
    timer = setTimeout(check, 200);
  });
  session.catch(() => {}); // a session abandoned after a failed start
  return Promise.race([session, watch]).finally(() => clearTimeout(timer));
}

// Folders of one test: <root>/home is $HOME; the data folder and the
// library live below it (a library below HOME is inside the file scope).
function makeFolders() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kvo-e2e-"));
  const home = path.join(root, "home");
  const dataHome = path.join(home, ".local", "share");
  const library = path.join(home, "Library");
  for (const dir of [home, dataHome, library, path.join(home, ".cache"), path.join(home, ".config")])
    fs.mkdirSync(dir, { recursive: true });
  return { root, home, dataHome, dataDir: path.join(dataHome, "com.brackwell.kvo"), library };
}

/**
 * Starts the app. Options:
 *   setup(folders)  runs before the app starts (write settings, files, …)
 *   env             extra environment for the app
 *   waitForPage     false to skip waiting for the page and the bridge
 *   binary          the program to start instead of KVO_APP: a path, or a
 *                   function of the folders (e.g. a launcher installed under HOME)
 */
export async function startApp(options = {}) {
  if (!APP) throw new Error("KVO_APP is not set: run the tests through tests/e2e/run.sh");
  const started = Date.now();
  const folders = makeFolders();
  if (options.setup) await options.setup(folders);
  const logPath = path.join(folders.root, "app.log");
  const log = fs.openSync(logPath, "a");
  const env = {
    ...process.env,
    HOME: folders.home,
    XDG_DATA_HOME: folders.dataHome,
    XDG_CONFIG_HOME: path.join(folders.home, ".config"),
    XDG_CACHE_HOME: path.join(folders.home, ".cache"),
    // The GL shader cache would still be written by the engine's helper
    // processes while the test's folders are removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    ...options.env,
  };
  // The driver starts the app only when the session is made. Now and then,
  // right after the virtual display came up, the app finds the display not
  // yet accepting it, says so and exits, and the driver waits for it for ever:
  // that start is made again (a fresh driver), and no start waits unbounded.
  let driverProc;
  let driver;
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    driverProc = spawn(DRIVER, [`--port=${port}`], { env, stdio: ["ignore", log, log] });
    const logStart = fs.fstatSync(log).size;
    try {
      await waitForDriver(port, driverProc, Date.now() + 20000);
      driver = await withinStart(
        new Builder()
          .usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities({
            browserName: "KVO",
            "webkitgtk:browserOptions": {
              binary: typeof options.binary === "function" ? options.binary(folders) : (options.binary ?? APP),
              args: ["--automation"],
            },
          })
          .build(),
        logPath,
        logStart,
      );
      break;
    } catch (err) {
      driverProc.kill("SIGTERM");
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once("exit", r)));
      if (err instanceof NoDisplay && attempt < 3) {
        console.error(`the app could not open the display (start ${attempt}); starting it again`);
        await sleep(500);
        continue;
      }
      fs.closeSync(log);
      try {
        // Keep what the driver and the app said about the failed start.
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        fs.copyFileSync(logPath, path.join(ARTIFACTS, `start-failure-${Date.now()}.log`));
      } catch {
        /* no log */
      }
      throw err;
    }
  }
  const app = new App(driver, driverProc, folders, logPath, log);
  if (process.env.KVO_E2E_DEBUG) console.log("session after", Date.now() - started);
  if (options.waitForPage !== false) await app.waitForPage();
  if (process.env.KVO_E2E_DEBUG) console.log("page after", Date.now() - started);
  return app;
}

export class App {
  constructor(driver, driverProc, folders, logPath, logFd) {
    this.driver = driver;
    this.driverProc = driverProc;
    Object.assign(this, folders);
    this.logPath = logPath;
    this.logFd = logFd;
  }

  /** Waits until the page is mounted and the bridge global exists. */
  async waitForPage(timeout = 20000) {
    await this.driver.wait(
      async () =>
        this.driver.executeScript(
          "return !!window.__KVO__ && document.readyState === 'complete' && !!document.getElementById('root');",
        ),
      timeout,
      "the page did not load",
    );
  }

  /** Runs script in the page (selenium executeScript). */
  exec(script, ...args) {
    return this.driver.executeScript(script, ...args);
  }

  /** Calls window.__KVO__.invoke: resolves to {ok: true, value} or {ok: false, error}. */
  async call(cmd, args) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.__KVO__.invoke(cmd, args === null ? undefined : args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error }));`,
      cmd,
      args ?? null,
    );
  }

  /** Like call(), but returns the value and throws on a failed call. */
  async invoke(cmd, args) {
    const r = await this.call(cmd, args);
    if (!r.ok) throw new Error(`${cmd} failed: ${JSON.stringify(r.error)}`);
    return r.value;
  }

  /**
   * Replaces native dialogs in the page: stubs maps an operation of
   * "dialog.<op>" (open, save, message, ask, confirm) to the list of
   * answers it gives, one per call, the last one repeating. Calls are
   * recorded (see dialogCalls). Lasts until the page reloads.
   */
  async stubDialogs(stubs) {
    await this.exec(
      `const stubs = arguments[0];
       const real = window.__kvoRealInvoke || window.__KVO__.invoke;
       window.__kvoRealInvoke = real;
       window.__kvoDialogCalls = window.__kvoDialogCalls || [];
       const left = Object.fromEntries(Object.entries(stubs).map(([k, v]) => [k, [...v]]));
       window.__KVO__.invoke = (cmd, args) => {
         const m = /^dialog\\.(\\w+)$/.exec(cmd);
         if (m && left[m[1]]) {
           window.__kvoDialogCalls.push({ op: m[1], args: args ?? {} });
           const queue = left[m[1]];
           const answer = queue.length > 1 ? queue.shift() : queue[0];
           return Promise.resolve(answer === undefined ? null : answer);
         }
         return real(cmd, args);
       };`,
      stubs,
    );
  }

  /** The stubbed dialog calls so far: [{op, args}]. */
  dialogCalls() {
    return this.exec("return window.__kvoDialogCalls || [];");
  }

  /** The local-file URL of an absolute path, as the page makes it. */
  fileUrl(absPath) {
    return this.exec("return window.__KVO__.fileUrl(arguments[0]);", absPath);
  }

  /**
   * The virtual screen as a PNG, read from the X server: under the virtual
   * X server GL is software, the app paints without compositing, and the
   * driver's own screenshot never answers then.
   */
  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `${name}.png`);
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-i", process.env.DISPLAY, "-frames:v", "1", file], {
      timeout: 20000,
    });
    return file;
  }

  async close() {
    const t0 = Date.now();
    try {
      await this.driver.quit();
      if (process.env.KVO_E2E_DEBUG) console.log("quit took", Date.now() - t0);
    } catch {
      /* the app may be gone already */
    }
    if (process.env.KVO_E2E_DEBUG) console.log("quit+", Date.now() - t0);
    this.driverProc.kill("SIGTERM");
    await Promise.race([new Promise((r) => this.driverProc.once("exit", r)), sleep(3000)]);
    if (this.driverProc.exitCode === null) this.driverProc.kill("SIGKILL");
    fs.closeSync(this.logFd);
    if (process.env.KVO_E2E_DEBUG) console.log("driver gone", Date.now() - t0);
    if (!process.env.KVO_KEEP_E2E_FOLDERS) {
      try {
        // The engine's helper processes may still be writing their caches.
        fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        /* left in the temporary folder */
      }
      if (process.env.KVO_E2E_DEBUG) console.log("removed", Date.now() - t0);
    }
  }
}

function artifactName(t) {
  const file = path.basename(process.argv[1] ?? "e2e", ".mjs");
  return `${file}--${t.name}`.replace(/[^A-Za-z0-9._-]+/g, "_").slice(0, 150);
}

/** Runs body(app, t) with a fresh app; a failure saves a screenshot and the log. */
export async function withApp(t, body, options = {}) {
  const app = await startApp(options);
  try {
    await body(app, t);
  } catch (err) {
    const name = artifactName(t);
    try {
      await app.screenshot(name);
    } catch {
      /* no window to capture */
    }
    try {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      fs.copyFileSync(app.logPath, path.join(ARTIFACTS, `${name}.log`));
    } catch {
      /* no log */
    }
    throw err;
  } finally {
    await app.close();
  }
}

/** test(name, …) with a fresh app: appTest(name, [options], body). */
export function appTest(name, options, body) {
  if (typeof options === "function") [options, body] = [{}, options];
  const { timeout = 120000, skip, todo, only, ...appOptions } = options;
  return test(name, { timeout, skip, todo, only }, (t) => withApp(t, body, appOptions));
}
