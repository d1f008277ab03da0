// The local-file server: only plain files under $HOME, only through the
// per-launch token and the exact Host, Range answered with 206; media
// under $HOME plays in the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { appTest } from "./lib/app.mjs";
import { makeMp3, makeMp4, makePng } from "./lib/media.mjs";

// Raw HTTP, so the path goes out exactly as written (no normalisation) and
// the Host header can be set.
function request(base, rawPath, { method = "GET", headers = {} } = {}) {
  const url = new URL(base);
  return new Promise((resolve) => {
    const req = http.request(
      { host: "127.0.0.1", port: url.port, method, path: rawPath, headers: { Host: url.host, ...headers } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    // A connection the server drops counts as a refusal (status 0).
    req.on("error", () => resolve({ status: 0, headers: {}, body: Buffer.alloc(0) }));
    req.end();
  });
}

const TEXT = "0123456789abcdefghij";

function setupTree({ root, home }) {
  const put = (file, body = TEXT) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, body);
  };
  put(path.join(home, "notes.txt"));
  put(path.join(home, "deep", "er", "x y é.txt"));
  put(path.join(home, "[a-z]*"));
  put(path.join(home, "100% a%41 %252F.txt"));  // decoded more than once, it names another file
  put(path.join(home, ".ssh", "id_rsa"));
  put(path.join(home, "a", ".git", "config"));
  put(path.join(home, "a", ".b", "c", "f"));
  put(path.join(root, "outside.txt"));
  put(path.join(root, "home2", "sibling.txt"));  // same prefix as HOME
  fs.symlinkSync("/etc/passwd", path.join(home, "passwd-link"));
  fs.symlinkSync(path.join(home, ".ssh"), path.join(home, "ssh-link"));
  fs.symlinkSync(root, path.join(home, "out-dir"));
  fs.symlinkSync(path.join(home, "notes.txt"), path.join(home, "inner-link.txt"));
  makePng(path.join(home, "pics", "red dot.png"), 8, 6);
}

appTest("the local-file server serves only plain files under $HOME", { setup: setupTree }, async (app) => {
  const base = await app.fileUrl("/");  // http://127.0.0.1:<port>/<token>/
  const url = new URL(base);
  const token = url.pathname.split("/")[1];
  const home = app.home;
  const p = (rest) => `/${token}${rest}`;

  const served = [
    [p(`${home}/notes.txt`), "a plain file"],
    [new URL(await app.fileUrl(`${home}/deep/er/x y é.txt`)).pathname, "a percent-encoded name"],
    [p(`${home}/%5Ba-z%5D*`), "a file named like a pattern"],
    [new URL(await app.fileUrl(`${home}/100% a%41 %252F.txt`)).pathname, "a name holding '%'"],
    [p(`${home}/inner-link.txt`), "a link that stays inside home"],
  ];
  for (const [raw, what] of served) {
    const r = await request(base, raw);
    assert.equal(r.status, 200, `${what}: ${raw}`);
    assert.equal(r.body.toString(), TEXT, what);
    assert.equal(r.headers["x-content-type-options"], "nosniff", what);
  }

  const refused = [
    [p(`${app.root}/outside.txt`), "outside home"],
    [p(`${app.root}/home2/sibling.txt`), "a sibling folder sharing home's prefix"],
    [p(`${home}/../outside.txt`), "'..'"],
    [p(`${home}/%2e%2e/outside.txt`), "encoded '..'"],
    [p(`${home}/%2E%2e%2Foutside.txt`), "encoded '../'"],
    [p(`${home}/%252e%252e/outside.txt`), "double-encoded '..' (decoded once)"],
    [p(`${home}/notes.txt%00.png`), "NUL"],
    [p(`${home}/%c0%ae%c0%ae/outside.txt`), "overlong '.'"],
    [p(`/${home}/notes.txt`), "a doubled slash"],
    [p("//etc/passwd"), "an absolute path after the token"],
    [p(`${home}/.ssh/id_rsa`), "a dot folder"],
    [p(`${home}/a/.git/config`), "a nested dot folder"],
    [p(`${home}/a/.b/c/f`), "a dot folder deeper down"],
    [p(`${home}/passwd-link`), "a link to a file outside home"],
    [p(`${home}/ssh-link/id_rsa`), "a link into a dot folder"],
    [p(`${home}/out-dir/outside.txt`), "a linked folder leaving home"],
    [p(`${home}/deep`), "a folder"],
    [p(`${home}/missing.txt`), "a missing file"],
    [`/wrong-token${home}/notes.txt`, "a wrong token"],
    [`/${token}x${home}/notes.txt`, "a token with a suffix"],
    [`${home}/notes.txt`, "no token"],
  ];
  for (const [raw, what] of refused) {
    const r = await request(base, raw);
    assert.ok(r.status === 0 || r.status >= 400, `${what} must be refused: ${raw} gave ${r.status}`);
    assert.notEqual(r.body.toString(), TEXT, `${what} leaked the file`);
  }

  const plain = p(`${home}/notes.txt`);
  for (const host of [`localhost:${url.port}`, `127.0.0.1`, `127.0.0.1:${url.port}.evil`, "evil.example"]) {
    const r = await request(base, plain, { headers: { Host: host } });
    assert.ok(r.status === 0 || r.status >= 400, `Host ${host} gave ${r.status}`);
    assert.notEqual(r.body.toString(), TEXT);
  }
  for (const method of ["POST", "PUT", "DELETE", "OPTIONS"]) {
    const r = await request(base, plain, { method });
    assert.ok(r.status === 0 || r.status >= 400, `${method} gave ${r.status}`);
  }
});

appTest("Range, HEAD and content types", { setup: setupTree }, async (app) => {
  const base = await app.fileUrl("/");
  const notes = new URL(await app.fileUrl(`${app.home}/notes.txt`)).pathname;

  const part = await request(base, notes, { headers: { Range: "bytes=2-5" } });
  assert.equal(part.status, 206);
  assert.equal(part.headers["content-range"], `bytes 2-5/${TEXT.length}`);
  assert.equal(part.body.toString(), "2345");

  const tail = await request(base, notes, { headers: { Range: "bytes=-3" } });
  assert.equal(tail.status, 206);
  assert.equal(tail.body.toString(), "hij");

  const head = await request(base, notes, { method: "HEAD" });
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assert.equal(head.headers["content-length"], String(TEXT.length));

  assert.match(head.headers["content-type"], /^text\/plain/);
  const png = await request(base, new URL(await app.fileUrl(`${app.home}/pics/red dot.png`)).pathname);
  assert.equal(png.headers["content-type"], "image/png");
});

appTest(
  "images, mp4 and mp3 under home load in the page; outside home they do not",
  {
    setup: ({ root, home }) => {
      makePng(path.join(home, "media dir", "cover.png"), 8, 6);
      makeMp4(path.join(home, "media dir", "clip é.mp4"));
      makeMp3(path.join(home, "media dir", "tone.mp3"));
      makePng(path.join(root, "outside.png"), 8, 6);
    },
  },
  async (app) => {
    const load = (kind, file) =>
      app.driver.executeAsyncScript(
        `const [kind, src, done] = arguments;
         const el = document.createElement(kind);
         const ok = kind === "img" ? "load" : "loadedmetadata";
         el.addEventListener(ok, () => done({ ok: true, w: el.naturalWidth ?? el.videoWidth, d: el.duration }));
         el.addEventListener("error", () => done({ ok: false }));
         setTimeout(() => done({ ok: false, timeout: true }), 15000);
         el.src = window.__KVO__.fileUrl(src);
         if (kind !== "img") el.load();
         document.body.appendChild(el);`,
        kind,
        file,
      );
    const dir = path.join(app.home, "media dir");
    const img = await load("img", path.join(dir, "cover.png"));
    assert.deepEqual([img.ok, img.w], [true, 8]);
    const video = await load("video", path.join(dir, "clip é.mp4"));
    assert.ok(video.ok, "the mp4 loads its metadata");
    assert.ok(video.d > 0.5 && video.d < 2, `mp4 duration ${video.d}`);
    const audio = await load("audio", path.join(dir, "tone.mp3"));
    assert.ok(audio.ok, "the mp3 loads its metadata");
    assert.ok(audio.d > 0.5 && audio.d < 2, `mp3 duration ${audio.d}`);
    const outside = await load("img", path.join(app.root, "outside.png"));
    assert.equal(outside.ok, false, "a picture outside home is refused");
  },
);
