// Helpers for the browser tests: real libraries prepared through the real
// commands (called from the page with executeScript), small real image
// files, and waits on what the page shows.

import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { By, until } from "selenium-webdriver";

// ---------------------------------------------------------------- files

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** Writes a real RGB PNG of one colour with a diagonal band. */
export function writePng(file, { width = 96, height = 64, rgb = [200, 80, 40] } = {}) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const band = Math.abs(x - y) < 6;
      row[1 + x * 3] = band ? 255 : rgb[0];
      row[2 + x * 3] = band ? 255 : rgb[1];
      row[3 + x * 3] = band ? 255 : rgb[2];
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
  return file;
}

// ---------------------------------------------------------------- commands

/**
 * Prepares a library through the real commands, from inside the page:
 * the folders, the database, and for each asset plan a real main file
 * copied in and a real cover imported. Runs as one script so that a
 * hundred assets take a moment, not a minute.
 *
 * plans: [{name, tags?, ext?, source?, covers?, categories?, files?}]
 * (`source`: a real file to copy as the main file instead of a made-up one
 * of type `ext`; `covers`: image files to import, by default one small PNG);
 * returns the created rows (with their ids and relative paths), in creation
 * order. With `distinctTimes` each asset is created in a later second than
 * the one before, so that newest-first orders are fixed.
 */
export async function prepareLibrary(driver, root, plans, { sourceDir, distinctTimes = false }) {
  fs.mkdirSync(root, { recursive: true });
  const cover = writePng(path.join(sourceDir, "cover.png"));
  const sources = new Map();
  for (const plan of plans) {
    const ext = plan.ext ?? "fbx";
    if (!plan.source && !sources.has(ext)) {
      const file = path.join(sourceDir, `source.${ext}`);
      fs.writeFileSync(file, `content of a .${ext} file\n`);
      sources.set(ext, file);
    }
  }
  const jobs = plans.map((plan) => ({
    name: plan.name,
    tags: plan.tags ?? "",
    categories: plan.categories ?? ["3d"],
    files: Array.from({ length: plan.files ?? 1 }, () => plan.source ?? sources.get(plan.ext ?? "fbx")),
    covers: plan.covers ?? [cover],
  }));
  const reply = await driver.executeAsyncScript(
    `const [root, jobs, distinctTimes, done] = arguments;
     const call = (cmd, args) => window.__KVO__.invoke(cmd, args);
     const nextSecond = async (after) => {
       while (Math.floor(Date.now() / 1000) <= after) await new Promise((r) => setTimeout(r, 50));
     };
     (async () => {
       await call("ensure_library_dirs", { rootDir: root });
       await call("select_library_database", { rootDir: root });
       const rows = [];
       for (const job of jobs) {
         const id = crypto.randomUUID();
         const assetRel = [];
         for (const source of job.files) {
           const out = await call("copy_asset_file", { input: { root_dir: root, source_path: source, asset_id: id } });
           assetRel.push(out.asset_rel_path);
         }
         const coverRel = [];
         for (const cover of job.covers)
           coverRel.push(await call("import_cover_to_library", { rootDir: root, coverSourcePath: cover }));
         if (distinctTimes && rows.length > 0) await nextSecond(Number(rows[rows.length - 1].created_at));
         rows.push(await call("create_catalog_asset", { input: {
           id, name: job.name, tags: job.tags, asset_rel_paths: assetRel,
           cover_rel_paths: coverRel, categories: job.categories } }));
       }
       return rows;
     })().then((rows) => done({ rows }), (err) => done({ error: String(err) }));`,
    root,
    jobs,
    distinctTimes,
  );
  if (reply.error) throw new Error(`preparing ${root} failed: ${reply.error}`);
  return reply.rows;
}

/** n assets named "Asset 001"…, created oldest first (the listing shows newest first). */
export function numberedAssets(n, extra = {}) {
  return Array.from({ length: n }, (_, i) => ({ name: `Asset ${String(i + 1).padStart(3, "0")}`, ...extra }));
}

// ---------------------------------------------------------------- page

/**
 * Records every bridge call the page makes from now on, with its time
 * (performance.now) in window.__kvoCalls. Also records key presses.
 */
export async function recordCalls(driver) {
  await driver.executeScript(`
    window.__kvoCalls = [];
    window.__kvoKeys = window.__kvoKeys || [];
    window.__kvoKeys.length = 0;
    if (window.__KVO__.invoke !== window.__kvoRecorder) {
      const inner = window.__KVO__.invoke;
      window.__kvoRecorder = (cmd, args) => {
        window.__kvoCalls.push({ cmd, args: args ?? null, t: performance.now() });
        return inner(cmd, args);
      };
      window.__KVO__.invoke = window.__kvoRecorder;
    }
    if (!window.__kvoKeyListener) {
      window.__kvoKeyListener = () => window.__kvoKeys.push(performance.now());
      document.addEventListener("keydown", window.__kvoKeyListener, true);
    }`);
}

export async function recordedCalls(driver, prefix = "") {
  const calls = await driver.executeScript("return window.__kvoCalls || []");
  return calls.filter((c) => c.cmd.startsWith(prefix));
}

export async function backendCalls(driver) {
  // Host operations are named "<service>.<operation>"; commands have no dot.
  return (await recordedCalls(driver)).filter((c) => !c.cmd.includes("."));
}

/** The times (performance.now) of the key presses since recordCalls. */
export async function keyTimes(driver) {
  return driver.executeScript("return window.__kvoKeys || []");
}

/**
 * The rendered text of the first element matching css ("<missing>" when
 * there is none). WebKitWebDriver's element text comes back empty for some
 * buttons, so the page is asked directly.
 */
export const text = (driver, css) =>
  driver.executeScript(
    "const el = document.querySelector(arguments[0]); return el ? el.innerText.trim() : '<missing>';",
    css,
  );

/** Waits until the element's text equals `expected`. */
export async function waitText(driver, css, expected, timeout = 8000) {
  let last = "";
  try {
    await driver.wait(async () => {
      last = await text(driver, css);
      return last === expected;
    }, timeout);
  } catch {
    throw new Error(`${css}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
  }
}

/** Waits until no page load is in flight, every card of the page is in, and no overlay is up. */
export async function waitIdle(driver, timeout = 10000) {
  // Asked in the page: an element found by the driver can vanish before it
  // is handed back (a stale reference) when the load ends at that moment.
  await driver.wait(
    () => driver.executeScript("return !document.querySelector('.libraryLoaderOverlay, .gridLoading, [aria-busy=\"true\"]')"),
    timeout,
  );
}

export async function cardNames(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('.card .cardTitle')].map((e) => e.textContent)",
  );
}

export async function clickText(driver, css, label) {
  const els = await driver.findElements(By.css(css));
  for (const el of els) {
    if ((await driver.executeScript("return arguments[0].innerText.trim()", el)) === label) {
      await el.click();
      return;
    }
  }
  throw new Error(`no ${css} with text ${JSON.stringify(label)}`);
}

export { By, until };
