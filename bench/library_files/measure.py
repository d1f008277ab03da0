#!/usr/bin/env python3
"""Times the library file commands against reference tools, interleaved.

Each sample is one whole process: its wall time (from start to exit) and
its peak resident memory (GNU time's maximum resident set size). Prints the medians and
the ratio of ours to the reference measured in the same run.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd):
    # GNU time starts the command from its own small process, so the peak it
    # reports is the command's, not that of a forked copy of this script.
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + cmd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{proc.stderr.decode(errors='replace')}")
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib / 1024.0


def compare(name, ours, reference, rounds, between=None):
    samples = {"ours": [], "ref": []}
    for i in range(rounds):
        # Alternate which goes first, so drift on a shared machine hits both.
        order = [("ours", ours), ("ref", reference)]
        if i % 2:
            order.reverse()
        for key, cmd in order:
            samples[key].append(run(cmd))
            if between:
                between()
    med = {k: (statistics.median(s[0] for s in v), statistics.median(s[1] for s in v))
           for k, v in samples.items()}
    t_ratio = med["ours"][0] / med["ref"][0]
    m_ratio = med["ours"][1] / med["ref"][1]
    print(f"{name:<34} ours {med['ours'][0]:7.3f} s {med['ours'][1]:7.1f} MiB | "
          f"ref {med['ref'][0]:7.3f} s {med['ref'][1]:7.1f} MiB | "
          f"time x{t_ratio:.2f}  memory x{m_ratio:.2f}", flush=True)
    return t_ratio, m_ratio


def print_load(label):
    # The machine may be shared: the ratios hold within a run, the absolute
    # figures only as well as the load lets them.
    print(label, " ".join(f"{x:.2f}" for x in os.getloadavg()), "(1, 5, 15 min)", flush=True)


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(os.environ.get("KVO_BENCH_ROUNDS", "9"))
    cover_once = os.path.join(build, "bench/library_files/kvo_bench_cover_once")
    copy_once = os.path.join(build, "bench/library_files/kvo_bench_copy_once")
    root = os.path.join(work, "library")
    out_dir = os.path.join(work, "vips-out")
    os.makedirs(root, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)

    def clean():
        shutil.rmtree(os.path.join(root, "covers"), ignore_errors=True)
        shutil.rmtree(os.path.join(root, "assets"), ignore_errors=True)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        os.sync()  # no run pays for the previous one's write-back

    only = os.environ.get("KVO_BENCH_ONLY", "")  # "cover" or "copy" runs one half
    print(f"medians of {rounds} interleaved runs, whole process each "
          "(kvo: one import_cover_to_library / copy_asset_file per process)")
    print_load("load average at start:")
    print("cover import against: vipsthumbnail IN --size 768 "
          "-o 'OUT.jpg[Q=75,strip,subsample_mode=off,background=20 20 20]'")
    covers = ["photo.jpg", "photo_rgba.png", "photo.webp",
              # real pictures from Debian's desktop backgrounds, as RGB PNG
              "wallpaper_4096.png", "photo_5640.png"]
    for name in [] if only == "copy" else covers:
        src = os.path.join(work, name)
        vips = ["vipsthumbnail", src, "--size", "768", "-o",
                os.path.join(out_dir, "out.jpg[Q=75,strip,subsample_mode=off,background=20 20 20]")]
        compare(f"cover {name}", [cover_once, root, src], vips, rounds, clean)

    if only == "cover":
        print_load("load average at end:")
        return
    big = os.path.join(work, "big.bin")
    print("file copy of 1 GiB against: cp --reflink=auto")
    dest = os.path.join(out_dir, "big.bin")
    compare("copy 1 GiB", [copy_once, root, big, "bench-asset"],
            ["cp", "--reflink=auto", big, dest], rounds, clean)
    print_load("load average at end:")


if __name__ == "__main__":
    main()
