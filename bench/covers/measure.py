"""Cover maker benchmark: median wall time and peak memory per file against
ffmpegthumbnailer (video) and pdftoppm (PDF), and a batch of missing covers
through kvo-call showing the CPU time it used per second of wall time."""

import gzip
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

build, rounds, assets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = os.path.join(build, "bench-covers")
files = os.path.join(work, "files")
os.makedirs(files, exist_ok=True)
# The app tells a file's kind from its first bytes and starts that kind's
# program; the benchmark's files are of known kinds, so it starts the same.
programs = {"video": "kvo-cover-maker-video", "pdf": "kvo-cover-maker-document", "audio": "kvo-cover-maker-audio"}
kvo_call = os.path.join(build, "tools", "kvo-call")


def ffmpeg(args, out):
    if not os.path.exists(out):
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args, out], check=True)
    return out


def made_files():
    """Videos and a song made by ffmpeg; the largest PDFs the documentation
    packages on this machine hold (unpacked when gzipped)."""
    out = {"video": [], "pdf": [], "audio": []}
    out["video"].append(ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                                "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                                "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"],
                               os.path.join(files, "clip-1080p-60s.mp4")))
    out["video"].append(ffmpeg(["-f", "lavfi", "-i", "mandelbrot=size=1280x720:rate=25", "-t", "20",
                                "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "2M"],
                               os.path.join(files, "mandelbrot-720p-20s.webm")))
    out["audio"].append(ffmpeg(["-f", "lavfi", "-i", "sine=frequency=220:duration=180", "-c:a", "libmp3lame"],
                               os.path.join(files, "song-3min.mp3")))
    found = []
    for dirpath, _, names in os.walk("/usr/share/doc"):
        for name in names:
            if name.endswith(".pdf") or name.endswith(".pdf.gz"):
                path = os.path.join(dirpath, name)
                found.append((os.path.getsize(path), path))
    for _, path in sorted(found, reverse=True)[:3]:
        target = os.path.join(files, os.path.basename(path).removesuffix(".gz"))
        if not os.path.exists(target):
            if path.endswith(".gz"):
                with gzip.open(path) as src, open(target, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            else:
                shutil.copy(path, target)
        out["pdf"].append(target)
    return out


def measure(argv, stdin_path=None):
    """Wall seconds, peak RSS (KiB) and CPU seconds of one command.

    The peak is the one GNU time reads from wait4 for the command it starts:
    a process forked from this script starts as a copy of it and keeps the
    script's size (some 14 MiB) as the floor of its own peak, above what a
    small program such as pdftoppm uses."""
    start = time.perf_counter()
    peak_file = os.path.join(work, "peak")
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin, \
            open(os.path.join(work, "out.jpg"), "wb") as stdout:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, *argv],
                                stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise RuntimeError(f"{argv[0]} failed on {argv[-1]}")
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return wall, peak, usage.ru_utime + usage.ru_stime


def kvo(kind, path):
    return measure([os.path.join(build, "src", programs[kind]), path], stdin_path=path)


def reference(kind, path):
    out = os.path.join(work, "ref.jpg")
    if kind == "video":
        return measure(["ffmpegthumbnailer", "-s", "768", "-i", path, "-o", out])
    if kind == "pdf":
        return measure(["pdftoppm", "-singlefile", "-jpeg", "-scale-to", "768", path, out.removesuffix(".jpg")])
    return None


def side_by_side(kind, path):
    ours, theirs = [], []
    for _ in range(rounds):  # alternated, so both meet the same machine
        ours.append(kvo(kind, path))
        ref = reference(kind, path)
        if ref:
            theirs.append(ref)
    return ours, theirs


def median(pairs, i):
    return statistics.median(p[i] for p in pairs)


def batch():
    """A library of `assets` assets without covers (videos, PDFs and sounds
    in turns), then generate_missing_covers through kvo-call."""
    lib = os.path.join(work, "library")
    src = os.path.join(work, "batch-source")
    shutil.rmtree(lib, ignore_errors=True)
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(lib)
    kinds = made_files()
    pool = [kinds["video"][0], kinds["pdf"][0], kinds["video"][1], kinds["audio"][0]]
    for i in range(assets):
        folder = os.path.join(src, f"asset-{i:03d}")
        os.makedirs(folder)
        source = pool[i % len(pool)]
        os.link(source, os.path.join(folder, f"{i:03d}-" + os.path.basename(source))) \
            if os.stat(source).st_dev == os.stat(folder).st_dev else shutil.copy(source, folder)
    requests = [{"cmd": "import_folder", "args": {"rootDir": lib, "folder": src, "jobId": "i",
                                                    "skipDuplicates": False}}]
    # Imported as a library made before covers were made from files: with no
    # cover maker to be found, the import leaves every asset without a
    # picture, and the batch makes every cover.
    subprocess.run([kvo_call], input="".join(json.dumps(r) + "\n" for r in requests), text=True,
                   capture_output=True, check=True, env={**os.environ, "KVO_COVER_MAKER": "/nonexistent/kvo-cover-maker"})
    request = json.dumps({"cmd": "generate_missing_covers", "args": {"rootDir": lib, "jobId": "c"}}) + "\n"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.Popen([kvo_call], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    proc.stdin.write(request)
    proc.stdin.close()
    at_once = children_at_once(proc)
    out = proc.stdout.read()
    if proc.wait() != 0:
        raise RuntimeError("generate_missing_covers failed")
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    answer = json.loads(out.splitlines()[-1])["ok"]
    return answer, wall, cpu, at_once


def children_at_once(proc):
    """How many cover children kvo-call has at once, sampled every 10 ms
    until it ends: the share of samples with 0, 1 and 2 or more."""
    counts = [0, 0, 0]
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                kids = f.read().split()
            for t in os.listdir(f"/proc/{proc.pid}/task"):
                if t != str(proc.pid):
                    with open(f"/proc/{proc.pid}/task/{t}/children") as f:
                        kids += f.read().split()
        except OSError:
            kids = []
        counts[min(len(kids), 2)] += 1
        time.sleep(0.01)
    total = max(1, sum(counts))
    return [c / total for c in counts]


def main():
    kinds = made_files()
    print(f"cover maker benchmark: {rounds} rounds each, medians; {os.cpu_count()} cores")
    print(f"{'file':34} {'KVO s':>7} {'ref s':>7} {'ratio':>6} {'KVO MiB':>8} {'ref MiB':>8} "
          f"{'KVO CPU':>8} {'ref CPU':>8}  reference")
    for kind in ("video", "pdf", "audio"):
        for path in kinds[kind]:
            ours, theirs = side_by_side(kind, path)
            ow, om, oc = median(ours, 0), median(ours, 1) / 1024, median(ours, 2)
            name = os.path.basename(path)[:34]
            if theirs:
                tw, tm, tc = median(theirs, 0), median(theirs, 1) / 1024, median(theirs, 2)
                ref = "ffmpegthumbnailer -s 768" if kind == "video" else "pdftoppm -singlefile -jpeg -scale-to 768"
                print(f"{name:34} {ow:7.3f} {tw:7.3f} {ow / tw:6.2f} {om:8.1f} {tm:8.1f} {oc:8.3f} {tc:8.3f}  {ref}")
            else:
                print(f"{name:34} {ow:7.3f} {'':>7} {'':>6} {om:8.1f} {'':>8} {oc:8.3f} {'':>8}  (waveform, no reference)")
    answer, wall, cpu, at_once = batch()
    print(f"\nbatch: generate_missing_covers over {assets} assets: {answer['made']} made, "
          f"{len(answer['failed'])} failed; {wall:.2f} s wall, {cpu:.2f} s CPU, "
          f"CPU/wall {cpu / wall:.2f} (2.0 = both cores busy throughout); "
          f"cover children at once: none {at_once[0]:.0%}, one {at_once[1]:.0%}, two {at_once[2]:.0%} of the time")


main()
