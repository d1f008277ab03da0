// Builds a large library for the page benchmark through the real commands,
// run by kvo-call: the folders, real JPEG covers imported from generated
// pictures, and the catalogue rows.
//
//   node make_library.mjs <kvo-call> <library root> [assets=100000] [covers=300]
//
// Each asset gets one cover (shared round-robin among the imported ones: the
// page's paint does not depend on how many distinct files there are, only on
// the cards it draws) and one main file path (the files themselves are not
// needed to browse).

import { spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { KvoCall } from "../kvo_call.mjs";

const [kvoCall, root, assetsArg = "100000", coversArg = "300"] = process.argv.slice(2);
if (!kvoCall || !root) {
  console.error("usage: node make_library.mjs <kvo-call> <library root> [assets] [covers]");
  process.exit(2);
}
const ASSETS = Number(assetsArg);
const COVERS = Number(coversArg);

const WORDS = [
  "rock", "oak", "chair", "lamp", "forest", "drum", "loop", "city", "night", "river",
  "metal", "glass", "école", "niño", "ölfass", "sunset", "robot", "castle", "wave", "synth",
  "paper", "brick", "cloud", "storm", "piano", "street", "desert", "ice", "neon", "dust",
];
const TYPES = [
  ["3d", "fbx"], ["image", "png"], ["video", "mp4"], ["audio", "wav"], ["document", "pdf"],
];

function pick(i, n) {
  return WORDS[(i * 7919 + n * 104729) % WORDS.length];
}

fs.mkdirSync(root, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "kvo-bench-covers-"));
const kvo = new KvoCall(kvoCall);
try {
  await kvo.call("ensure_library_dirs", { rootDir: root });
  await kvo.call("select_library_database", { rootDir: root });

  const covers = [];
  for (let c = 0; c < COVERS; c++) {
    const src = path.join(tmp, `pic${c}.jpg`);
    const hue = (c * 37) % 360;
    const r = spawnSync("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi",
      "-i", `testsrc2=size=1024x768:rate=1`, "-vf", `hue=h=${hue}`, "-frames:v", "1", src,
    ]);
    if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
    covers.push(await kvo.call("import_cover_to_library", { rootDir: root, coverSourcePath: src }));
  }

  const BATCH = 500;
  for (let start = 0; start < ASSETS; start += BATCH) {
    const calls = [];
    for (let i = start; i < Math.min(ASSETS, start + BATCH); i++) {
      const id = randomUUID();
      const [type, ext] = TYPES[i % TYPES.length];
      const files = i % 9 === 0 ? 3 : 1;
      calls.push(
        kvo.call("create_catalog_asset", {
          input: {
            id,
            name: `${pick(i, 1)} ${pick(i, 2)} ${i}`,
            tags: `${pick(i, 3)}, ${pick(i, 4)}, ${pick(i, 5)}`,
            asset_rel_paths: Array.from({ length: files }, (_, f) => `assets/${id}/file${f}.${ext}`),
            cover_rel_paths: [covers[i % covers.length]],
            categories: [type],
          },
        }),
      );
    }
    await Promise.all(calls);
    if ((start / BATCH) % 20 === 0) console.error(`${start + calls.length} / ${ASSETS}`);
  }
  console.error(`library ready: ${root}`);
} finally {
  kvo.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
