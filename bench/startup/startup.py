#!/usr/bin/env python3
"""Start-up benchmark: KVO against WebKitGTK's MiniBrowser, same run, same X server.

For each round (interleaved, alternating which goes first) each program is
started with a fresh HOME; a pixel probe watches rows of the screen below
MiniBrowser's toolbar. Times are from the process start: "page" is the
first frame after the window's own blank frame (the first frame of the
page), "settled" the last change of the screen (the mounted page done
drawing: fonts, data, transitions); memory is the proportional
set size (PSS) of the program and all its descendants (the WebKit
processes) once idle. MiniBrowser shows the same built page from a local
static server, with a stand-in bridge that answers every call with null,
so both draw the same first screen.
"""
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDLE_SECONDS = 10.0
# Rows below MiniBrowser's toolbar, inside both windows.
ROWS = ["120", "200", "280", "360", "440", "520", "600"]

STUB = """<script>
window.__KVO__ = {
  invoke: (cmd) => Promise.resolve(cmd === "catalog_health" ? true : null),
  fileUrl: (p) => "http://127.0.0.1:1/" + p,
};
</script>"""


def serve(folder):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(cmd, probe_bin):
    home = tempfile.mkdtemp(prefix="kvo-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", MESA_SHADER_CACHE_DISABLE="true")
    probe = subprocess.Popen([probe_bin, *ROWS], stdout=subprocess.PIPE, text=True)
    first_line = probe.stdout.readline()  # the probe is running
    assert first_line
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    time.sleep(IDLE_SECONDS)
    pids = descendants(proc.pid)
    memory = pss_kib(pids)
    probe.terminate()
    changes = [line.split() for line in probe.stdout.read().splitlines() if line.strip()]
    probe.wait()
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    time.sleep(0.5)  # let the helper processes go
    shutil.rmtree(home, ignore_errors=True)
    after = [(int(t), int(n)) for t, n in changes if int(t) > start]
    if os.environ.get("KVO_BENCH_DEBUG"):
        print("  changes at", [(round((t - start) / 1e6), n) for t, n in after], file=sys.stderr)
    if not after:
        return None, None, memory, len(pids)
    page = after[1][0] if len(after) > 1 else after[0][0]
    return (page - start) / 1e6, (after[-1][0] - start) / 1e6, memory, len(pids)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--dist", required=True, help="the page's build output")
    ap.add_argument("--probe", required=True)
    ap.add_argument("--minibrowser", default="/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    site = tempfile.mkdtemp(prefix="kvo-bench-site-")
    shutil.copytree(args.dist, site, dirs_exist_ok=True)
    index = os.path.join(site, "index.html")
    with open(index) as f:
        html = f.read()
    with open(index, "w") as f:
        f.write(html.replace("<head>", "<head>" + STUB, 1))
    server = serve(site)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    programs = {"kvo": [args.app], "minibrowser": [args.minibrowser, url]}
    results = {name: {"page": [], "settled": [], "kib": []} for name in programs}
    for r in range(args.rounds):
        order = ["kvo", "minibrowser"] if r % 2 == 0 else ["minibrowser", "kvo"]
        for name in order:
            page, settled, kib, nproc = run_once(programs[name], args.probe)
            print(f"round {r + 1} {name:12s} page {page if page is None else round(page)} ms, "
                  f"settled {settled if settled is None else round(settled)} ms, "
                  f"PSS {kib / 1024:.1f} MiB over {nproc} processes", flush=True)
            if page is not None:
                results[name]["page"].append(page)
                results[name]["settled"].append(settled)
            results[name]["kib"].append(kib)
    server.shutdown()
    shutil.rmtree(site, ignore_errors=True)

    def med(xs):
        return statistics.median(xs) if xs else float("nan")

    k, m = results["kvo"], results["minibrowser"]
    rows = [
        ("page (ms)", med(k["page"]), med(m["page"])),
        ("settled (ms)", med(k["settled"]), med(m["settled"])),
        ("idle PSS (MiB)", med(k["kib"]) / 1024, med(m["kib"]) / 1024),
    ]
    print()
    print(f"median of {args.rounds} rounds {'kvo':>10s} {'minibrowser':>12s} {'ratio':>7s}   (target <= 1.20)")
    for label, kv, mv in rows:
        print(f"{label:22s} {kv:10.1f} {mv:12.1f} {kv / mv:7.2f}")


if __name__ == "__main__":
    sys.exit(main())
