// The silent update at start, end to end: the app is installed with the
// install command into the test's HOME from a release made by the release
// command; a local HTTPS server (a throwaway CA that only this test build
// trusts) offers an update whose archive carries a small stand-in program
// that records that it was started.
//
// Needs the updater's test build: tests/e2e/updater/prepare.sh, then
// KVO_UPDATER_FIXTURES=<its fixtures folder> KVO_UPDATER_BUILD=<its build folder>.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { eventually, sleep } from "./host_support.mjs";
import { VERSION, withApp } from "./lib/app.mjs";

const FX = process.env.KVO_UPDATER_FIXTURES;
const BUILD = process.env.KVO_UPDATER_BUILD;
const skip = FX && BUILD ? false : "needs the updater test build (tests/e2e/updater/prepare.sh)";
// The offered update: the next minor version after this build's.
const NEWER = VERSION.replace(/^(\d+)\.(\d+)\..*$/, (_, major, minor) => `${major}.${Number(minor) + 1}.0`);
const REPO = path.resolve(import.meta.dirname, "../..");
const RELEASE = path.join(REPO, "scripts", "release.sh");

const AVAILABLE = "Actualización disponible: ";
const FAILED = "No se pudo comprobar/instalar la actualización:";
const DOWNLOADED = "Actualización descargada, reiniciando...";

let work;
let port;
let base;
let appRelease;

function release(out, options) {
  execFileSync("bash", [RELEASE, "--base-url", base, "--out", out, "--build-dir", BUILD, ...options], {
    stdio: "pipe",
  });
}

/** A release of the stand-in program, signed with `key`; returns its files. */
function standIn(name, version, key = "minisign.key", then = "") {
  const tree = path.join(work, `${name}-tree`);
  fs.mkdirSync(path.join(tree, "bin"), { recursive: true });
  fs.writeFileSync(
    path.join(tree, "bin", "kvo-lumbrel"),
    `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > "$HOME/restarted-into-${version}"\n${then}`,
    { mode: 0o755 },
  );
  // Incompressible filler, so the download comes in several pieces.
  fs.writeFileSync(path.join(tree, "filler.bin"), crypto.randomBytes(3 << 20));
  fs.writeFileSync(path.join(tree, "kvo-version"), `${version}\n`);
  const out = path.join(work, name);
  release(out, ["--tree", tree, "--version", version, "--key", path.join(FX, key)]);
  const archive = `kvo-${version}-linux-x86_64.tar.gz`;
  return {
    manifest: fs.readFileSync(path.join(out, "latest.json")),
    archiveName: archive,
    archive: fs.readFileSync(path.join(out, archive)),
  };
}

/** Serves `files` (URL path → bytes) over HTTPS on the endpoint's port. */
async function serve(files, cert = "server") {
  const requests = [];
  const server = https.createServer(
    { key: fs.readFileSync(path.join(FX, `${cert}.key`)), cert: fs.readFileSync(path.join(FX, `${cert}.pem`)) },
    (req, res) => {
      requests.push(req.url);
      const body = files.get(req.url);
      if (!body) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Length": body.length }).end(body);
    },
  );
  server.on("tlsClientError", () => {});
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { requests, close: () => new Promise((resolve) => server.close(resolve).closeAllConnections()) };
}

function releaseFiles(r, archive = r.archive) {
  return new Map([
    ["/KVO-APP/latest.json", r.manifest],
    [`/KVO-APP/${r.archiveName}`, archive],
  ]);
}

const installRoot = (app) => path.join(app.dataHome, "com.brackwell.kvo", "install");
const currentVersion = (app) => fs.readlinkSync(path.join(installRoot(app), "current"));

/** Installs `archive` with the install command under the test's HOME. */
function install(archive, folders) {
  execFileSync("bash", [path.join(path.dirname(appRelease), "install.sh"), archive], {
    env: { ...process.env, HOME: folders.home, XDG_DATA_HOME: folders.dataHome },
    stdio: "pipe",
  });
}

// The app is the version the install command put under the test's HOME.
const installed = {
  setup: (folders) => install(appRelease, folders),
  binary: (folders) => path.join(folders.home, ".local", "bin", "kvo-lumbrel"),
};

/** The page's console lines about the update, in order. */
function updateLines(app) {
  return fs
    .readFileSync(app.logPath, "utf8")
    .split("\n")
    .filter((l) => /Actualiza|No se pudo comprobar/.test(l))
    .map((l) => l.replace(/^.*?CONSOLE \w+ /, ""));
}

/** Waits for the update's error line; returns every error line by then. */
async function errorLines(app) {
  assert.ok(
    await eventually(() => updateLines(app).some((l) => l.startsWith(FAILED)), 60000),
    `no error line: ${updateLines(app).join(" | ")}`,
  );
  return updateLines(app).filter((l) => l.startsWith(FAILED));
}

describe("silent update at start", { skip }, () => {
  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "kvo-updater-e2e-"));
    port = Number(fs.readFileSync(path.join(FX, "port"), "utf8").trim());
    base = `https://127.0.0.1:${port}/KVO-APP`;
    // The app's own release, by the release command, from the test build's
    // install tree (the command refuses the test build itself: it trusts a
    // throwaway CA).
    const tree = path.join(work, "app-tree");
    execFileSync("cmake", ["--install", BUILD, "--prefix", tree], { stdio: "pipe" });
    fs.writeFileSync(path.join(tree, "kvo-version"), `${VERSION}\n`);
    release(path.join(work, "app"), ["--tree", tree, "--key", path.join(FX, "minisign.key")]);
    appRelease = path.join(work, "app", `kvo-${VERSION}-linux-x86_64.tar.gz`);
  });
  after(() => fs.rmSync(work, { recursive: true, force: true }));

  test("an offered update is installed and the app restarts into it", async (t) => {
    const server = await serve(releaseFiles(standIn("good", NEWER)));
    try {
      await withApp(
        t,
        async (app) => {
          const marker = path.join(app.home, `restarted-into-${NEWER}`);
          assert.ok(await eventually(() => fs.existsSync(marker), 60000), "the new version did not start");
          assert.deepEqual(fs.readFileSync(marker, "utf8").trim().split("\n").slice(1), ["--automation"]);

          const lines = updateLines(app);
          assert.equal(lines[0], `${AVAILABLE}${NEWER} (actual: ${VERSION}). Descargando...`);
          assert.equal(lines.at(-1), DOWNLOADED);
          const percents = lines.slice(1, -1).map((l) => Number(/^Actualizando: (\d+)%$/.exec(l)?.[1]));
          assert.ok(percents.length >= 3, `percent lines: ${lines.join(" | ")}`);
          assert.ok(percents.every((p, i) => p >= 0 && p <= 100 && (i === 0 || p >= percents[i - 1])));
          assert.equal(percents.at(-1), 100);

          assert.equal(currentVersion(app), `versions/${NEWER}`);
          assert.equal(fs.readlinkSync(path.join(installRoot(app), "previous")), `versions/${VERSION}`);
        },
        installed,
      );
    } finally {
      await server.close();
    }
  });

  const refusals = [
    ["a changed archive byte", () => {
      const r = standIn("changed", NEWER);
      const bad = Buffer.from(r.archive);
      bad[bad.length >> 1] ^= 0x01;
      return serve(releaseFiles(r, bad));
    }],
    ["an archive signed with another key", () => serve(releaseFiles(standIn("other", NEWER, "other.key")))],
    ["a certificate that no trusted authority signed", () => serve(releaseFiles(standIn("selfsigned", NEWER)), "selfsigned")],
    ["an unreachable endpoint", async () => ({ close: async () => {} })],
  ];
  for (const [name, start] of refusals) {
    test(`refused: ${name}`, async (t) => {
      const server = await start();
      try {
        await withApp(
          t,
          async (app) => {
            assert.equal((await errorLines(app)).length, 1);
            assert.equal(currentVersion(app), `versions/${VERSION}`);
            assert.equal(fs.existsSync(path.join(app.home, `restarted-into-${NEWER}`)), false);
            // The app goes on: the bridge still answers.
            assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
          },
          installed,
        );
      } finally {
        await server.close();
      }
    });
  }

  test("an offer of the running version is no update: not a line", async (t) => {
    const server = await serve(releaseFiles(standIn("same", VERSION)));
    try {
      await withApp(
        t,
        async (app) => {
          // Once the page's check has reached the server, ours can only run
          // after it has answered.
          assert.ok(await eventually(() => server.requests.includes("/KVO-APP/latest.json"), 60000));
          let answer;
          for (let i = 0; i < 200; i++) {
            answer = await app.call("updater.check", {});
            if (answer.ok || !/under way/.test(answer.error)) break;
            await sleep(100);
          }
          assert.deepEqual(answer, { ok: true, value: null });
          assert.deepEqual(updateLines(app), []);
          assert.equal(currentVersion(app), `versions/${VERSION}`);
        },
        installed,
      );
    } finally {
      await server.close();
    }
  });

  // ---- The offer is bound to what was signed ----
  // Releases forged by tests/e2e/updater/prepare.sh: correctly signed, but
  // offered as what they are not.
  const forged = (name) => path.join(FX, "forged", name);

  const forgedArchive = (name) =>
    path.join(forged(name), fs.readdirSync(forged(name)).find((f) => f.endsWith(".tar.gz")));

  /** Serves a forged release: its manifest at the endpoint, its archive beside. */
  function serveForged(name) {
    const archive = forgedArchive(name);
    return serve(
      new Map([
        ["/KVO-APP/latest.json", fs.readFileSync(path.join(forged(name), "latest.json"))],
        [`/KVO-APP/${name}/${path.basename(archive)}`, fs.readFileSync(archive)],
      ]),
    );
  }

  /** What an install changes: the versions present and the two links. */
  function installState(app) {
    const root = installRoot(app);
    const link = (name) =>
      fs.lstatSync(path.join(root, name), { throwIfNoEntry: false }) ? fs.readlinkSync(path.join(root, name)) : null;
    return {
      versions: fs.readdirSync(path.join(root, "versions")).sort(),
      current: link("current"),
      previous: link("previous"),
    };
  }
  const untouched = (version) => ({ versions: [version], current: `versions/${version}`, previous: null });

  const bindingRefusals = [
    [
      "an older signed release relabelled as newer in the manifest",
      "relabelled",
      'signed as "KVO 0.0.1 linux-x86_64"',
    ],
    ["a release signed for another platform", "other-platform", "linux-aarch64"],
    ["an archive whose own version is not the signed one", "archive-mismatch", 'kvo-version file names "0.0.1"'],
  ];
  for (const [name, fixture, why] of bindingRefusals) {
    test(`refused: ${name}`, async (t) => {
      const server = await serveForged(fixture);
      try {
        await withApp(
          t,
          async (app) => {
            const failures = await errorLines(app);
            assert.equal(failures.length, 1);
            assert.ok(failures[0].includes(why), failures[0]);
            assert.deepEqual(installState(app), untouched(VERSION));
            assert.equal(fs.existsSync(path.join(app.home, "restarted-into-forged")), false);
            assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
          },
          installed,
        );
      } finally {
        await server.close();
      }
    });
  }

  // This build's own program released as NEWER: signature, label and the
  // archive's version all agree, yet the program is VERSION. Installed, it
  // is offered NEWER at every start; installing it again changes nothing.
  test("a release labelled with a version its program is not: one error, no download, no restart", async (t) => {
    const server = await serveForged("mislabelled-build");
    try {
      await withApp(
        t,
        async (app) => {
          await errorLines(app);
          const lines = updateLines(app);
          assert.equal(lines.length, 1, lines.join(" | "));
          const why = `version ${NEWER} is already installed and current, yet this program is ${VERSION}`;
          assert.ok(lines[0].includes(why), lines[0]);
          assert.deepEqual(server.requests, ["/KVO-APP/latest.json"]);
          assert.deepEqual(installState(app), untouched(NEWER));
          // Still the same process: the bridge answers.
          assert.deepEqual(await app.call("catalog_health"), { ok: true, value: true });
        },
        { ...installed, setup: (folders) => install(forgedArchive("mislabelled-build"), folders) },
      );
    } finally {
      await server.close();
    }
  });
  // A new version that fails before it has confirmed that it works (it does
  // so a few seconds after its first frame; the test build shortens the
  // 10 s): the launcher points `current` back at the previous version,
  // records the failed one and starts the previous version, which goes on
  // working, confirms itself and removes the failed tree, and whose check
  // no longer offers the failed version.
  const failures = [
    ["exits with an error at once", "exit 3\n", "exited with status 3"],
    [
      "crashes after showing its window",
      // The real program (this build's, which never confirms from here: it
      // is not the installed one), killed once its window is on screen.
      () => `"${path.join(BUILD, "src", "kvo-lumbrel")}" "$@" &
pid=$!
# A search can end empty-handed when a window it reads goes away meanwhile
# (an X error): search again while the program lives.
while kill -0 "$pid" 2>/dev/null; do
  xdotool search --sync --onlyvisible --pid "$pid" --name . > "$HOME/window-shown" 2>/dev/null &&
    [ -s "$HOME/window-shown" ] && break
  sleep 0.1
done
kill -SEGV "$pid"
wait "$pid"
kill -SEGV $$
`,
      "died by signal 11",
    ],
  ];
  /** Ends the installed program of `version` that a fall-back left running. */
  function endInstalled(app, version) {
    const program = path.join(installRoot(app), "versions", version, "bin", "kvo-lumbrel");
    for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/exe`) === program) process.kill(Number(pid), "SIGTERM");
      } catch {
        /* gone, or not ours to read */
      }
    }
  }

  for (const [i, [name, then, said]] of failures.entries()) {
    test(`a new version that ${name} falls back to the previous one`, async (t) => {
      const script = typeof then === "function" ? then() : then;
      const server = await serve(releaseFiles(standIn(`failing-${i}`, NEWER, "minisign.key", script)));
      const requests = (pattern) => server.requests.filter((r) => pattern.test(r)).length;
      try {
        await withApp(
          t,
          async (app) => {
            try {
              const root = installRoot(app);
              assert.ok(await eventually(() => fs.existsSync(path.join(app.home, `restarted-into-${NEWER}`)), 60000),
                "the new version did not start");
              assert.ok(await eventually(() => currentVersion(app) === `versions/${VERSION}`, 60000),
                `current stayed ${currentVersion(app)}`);
              if (typeof then === "function")
                assert.match(fs.readFileSync(path.join(app.home, "window-shown"), "utf8"), /^\d+\n/);
              const linesBefore = updateLines(app).length;
              assert.equal(fs.readFileSync(path.join(root, "failed-versions"), "utf8"), `${NEWER}\n`);
              const launcherLines = fs
                .readFileSync(app.logPath, "utf8")
                .split("\n")
                .filter((l) => l.startsWith("kvo-lumbrel: "));
              assert.deepEqual(launcherLines, [
                `kvo-lumbrel: version ${NEWER} ${said} before confirming that it works; back to ${VERSION}`,
              ]);

              // The previous version runs again: its check is offered the
              // failed version and takes it for no update; it confirms
              // itself after its first frame, which removes the failed tree.
              assert.ok(await eventually(() => requests(/latest\.json$/) >= 2, 60000),
                "the previous version made no check");
              assert.ok(await eventually(() => !fs.existsSync(path.join(root, "versions", NEWER)), 60000),
                "the previous version did not confirm itself");
              assert.equal(fs.readFileSync(path.join(root, "confirmed"), "utf8"), `${VERSION}\n`);
              assert.equal(fs.existsSync(path.join(root, "previous")), false);
              assert.equal(currentVersion(app), `versions/${VERSION}`);
              assert.equal(requests(/\.tar\.gz$/), 1);
              assert.deepEqual(updateLines(app).slice(linesBefore), []);
            } finally {
              endInstalled(app, VERSION);
            }
          },
          installed,
        );
      } finally {
        await server.close();
      }
    });
  }
});
