// The window's frames, recorded in the page: every requestAnimationFrame
// time since the last reset, the gaps between them over a span, and the
// idle floor those gaps are judged against (the longest gap in a second
// with nothing running). Shared by the benchmarks that watch the window
// while work runs behind it.

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** The nearest-rank percentile p (0–100). */
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.max(0, Math.ceil((xs.length * p) / 100) - 1)];

/** Run in the page: starts the recorder once, and empties its record. */
export const FRAME_PROBE = `
  if (!window.__kvoFrames) {
    window.__kvoFrames = [];
    const tick = (t) => { window.__kvoFrames.push(t); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__kvoFrames.length = 0;`;

/**
 * Run in the page: records what the page does, as [time, what] in
 * window.__kvoMarks: the jobs' progress events and the grid's listing calls
 * (asked, answered).
 */
export const PAGE_MARKS = `
  window.__kvoMarks = [];
  window.addEventListener("kvo:job-progress", (e) => window.__kvoMarks.push([performance.now(), "progress " + e.detail.done]));
  const inner = window.__KVO__.invoke;
  window.__KVO__.invoke = (c, args) => {
    const t = performance.now();
    const p = inner(c, args);
    if (c === "list_catalog_assets") p.then(() => window.__kvoMarks.push([t, "listing asked"], [performance.now(), "listing answered"]));
    return p;
  };`;

/** The gaps between frames (and the span's ends) from `from` to `to` (page times). */
export function gaps(frames, from, to) {
  const out = [];
  let last = from;
  for (const t of frames) {
    if (t <= from) continue;
    if (t >= to) break;
    out.push(t - last);
    last = t;
  }
  out.push(to - last);
  return out;
}

/** The longest frame gap over `ms` of the page doing nothing. */
export async function idleGap(app, ms) {
  await app.exec(FRAME_PROBE);
  const [from, to, frames] = await app.driver.executeAsyncScript(
    `const [ms, done] = arguments;
     const from = performance.now();
     setTimeout(() => done([from, performance.now(), window.__kvoFrames.slice()]), ms);`,
    ms,
  );
  return Math.max(...gaps(frames, from, to));
}

/** The idle floor: the median of `rounds` idle seconds' longest gaps, and each of them. */
export async function idleFloor(app, rounds = 5) {
  const each = [];
  for (let i = 0; i < rounds; i++) each.push(await idleGap(app, 1000));
  return { floor: median(each), each };
}

/** Lines that report the gaps of a run against the floor (target: floor + 20 ms). */
export function gapReport(what, during, { floor, each }) {
  const longest = Math.max(...during);
  return [
    `  idle floor (longest gap in an idle second, ${each.length} seconds): median ${floor.toFixed(0)} ms, ` +
      `each ${each.map((x) => x.toFixed(0)).join(" ")}`,
    `  during ${what}: longest gap ${longest.toFixed(0)} ms, p99 ${pct(during, 99).toFixed(0)} ms, ` +
      `p90 ${pct(during, 90).toFixed(0)} ms, median ${median(during).toFixed(0)} ms; ` +
      `gaps over floor + 20 ms: ${during.filter((g) => g > floor + 20).length}`,
    `  target: longest gap ≤ floor + 20 = ${(floor + 20).toFixed(0)} ms: ${longest <= floor + 20 ? "met" : "MISSED"}`,
  ];
}

/**
 * Lines on the gaps after the span's first (the click's own frame) and on
 * the `n` longest gaps, each with the page's marks ([time, what]) from
 * 50 ms before it to its end.
 */
export function longestGapsReport(during, frames, marks, t0, t1, { floor }, n = 5) {
  const after = during.slice(1, -1);
  const lines = [
    `  after the click's own frame (${during[0].toFixed(0)} ms): longest gap ${Math.max(...after).toFixed(0)} ms; ` +
      `gaps over floor + 20 ms: ${after.filter((g) => g > floor + 20).length}`,
  ];
  const spans = [];
  let last = t0;
  for (const t of frames.filter((f) => f > t0 && f < t1)) {
    spans.push([last, t]);
    last = t;
  }
  spans.sort((a, b) => (b[1] - b[0]) - (a[1] - a[0]));
  for (const [from, to] of spans.slice(0, n)) {
    const near = marks.filter(([t]) => t >= from - 50 && t <= to).map(([t, what]) => `${what} @${(t - from).toFixed(0)}`);
    lines.push(`  gap ${(to - from).toFixed(0)} ms at ${((from - t0) / 1000).toFixed(2)} s: ${near.join(", ") || "nothing of the page's"}`);
  }
  return lines;
}
