#!/usr/bin/env python3
"""Times KVO's folder import through kvo-call against reference commands run
in the same run, and prints each figure beside its reference and target.

  measure.py KVO_CALL WORK COLLECTION MANY_10K MANY_BIG [--rounds N]

  copy+hash  import_folder of COLLECTION (one asset per folder) into an empty
             library, against `cp -r` of it and `xxh128sum` over its files
             run at the same time (the reference ends when both have).
             The page cache is dropped before each side when this runs as
             root (both start cold), else both run warm.
  split      where that time goes: cp -r alone and xxh128sum alone (cold),
             and the import with the tree already in the page cache.
  covers     KVO's cover step over exactly the pictures the import takes as
             covers (derived by the import's rule, checked against the
             preview's first rows), one kvo-call process making them one
             after another with import_cover_to_library, against
             vipsthumbnail over the same list (1,000 a process), warm.
  catalogue  import_folder of MANY_BIG (tiny files, one asset per file):
             its importing phase, then the listing checked.
  walk       preview_folder_import of MANY_BIG, whole process minus a
             kvo-call that answers catalog_health.
  memory     peak RSS of that preview at MANY_10K and MANY_BIG files, minus
             the trivial kvo-call's.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

VIPS_OUT = "[Q=75,strip,subsample_mode=off,background=20 20 20]"
IMAGE_EXTS = {"png", "jpg", "jpeg", "webp", "tga"}
# The main-file order's first three kinds, whose files a cover is made from.
MAIN_ORDER = {**{e: 0 for e in ("obj", "fbx", "glb", "gltf", "blend", "stl", "ply", "dae", "3ds")},
              **{e: 1 for e in ("mp4", "mov", "webm", "mkv", "m4v", "avi")},
              **{e: 2 for e in ("pdf", "doc", "docx")}}
MADE_FROM_EXTS = set(MAIN_ORDER)
COVER_EXTS = {"png", "jpg", "jpeg", "webp"}
COVER_WORDS = ("preview", "thumb", "cover", "render")


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def drop_caches():
    """Writes back and drops the page cache; False when not allowed."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


class Job:
    """One kvo-call process running one request; its progress lines are
    timestamped as they arrive."""

    def __init__(self, kvo_call, cmd, args):
        self.events = []  # (seconds since start, event)
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([kvo_call], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.close()

    def _read(self):
        for line in self.proc.stderr:
            t = time.perf_counter() - self.start
            try:
                self.events.append((t, json.loads(line)))
            except ValueError:
                self.events.append((t, {"text": line.rstrip()}))

    def wait(self):
        out = self.proc.stdout.readline()
        self.answered = time.perf_counter() - self.start
        self.proc.wait()
        self.reader.join()
        reply = json.loads(out)
        if "error" in reply:
            sys.exit(f"kvo-call failed: {reply['error']}")
        return reply["ok"]

    def phase(self, name):
        """(first, last) arrival of the phase's lines."""
        ts = [t for t, e in self.events if e.get("phase") == name]
        return (ts[0], ts[-1]) if ts else (None, None)


def secs(t):
    """A phase's time, or a dash when the job had no such phase (the import
    hashes beside its copies, with no hashing phase of its own)."""
    return "—" if t is None else f"{t:.2f} s"


def run_job(kvo_call, cmd, args):
    job = Job(kvo_call, cmd, args)
    result = job.wait()
    return job, result


def peak_and_wall(cmd, stdin_text):
    """Whole-process wall time and peak RSS (MiB) under GNU time."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + cmd, input=stdin_text,
                           capture_output=True, text=True)
        wall = time.perf_counter() - start
        if p.returncode != 0 or '"error"' in p.stdout:
            sys.exit(f"failed: {cmd}: {p.stdout[:400]} {p.stderr[:400]}")
        return wall, int(report.read().split()[-1]) / 1024.0


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def files_of(tree):
    out = []
    for dirpath, dirnames, filenames in os.walk(tree):
        dirnames.sort()
        out += [os.path.join(dirpath, n) for n in sorted(filenames)]
    return out


def du_bytes(tree):
    return sum(os.path.getsize(f) for f in files_of(tree))


# --- the covers the one-asset-per-folder cut picks, by the import's rule

def ext(name):
    base = name.rsplit("/", 1)[-1]
    dot = base.rfind(".")
    return base[dot + 1:].lower() if dot > 0 else ""


def planned_covers(tree):
    """[(asset's first file dest... ), ...]: per asset in the preview's order,
    (cover source path or None, cover dest or None)."""
    rels = []
    for dirpath, _, filenames in os.walk(tree):
        for n in filenames:
            rels.append(os.path.relpath(os.path.join(dirpath, n), tree))
    rels.sort(key=lambda r: r.encode())
    folders = {"": {"files": [], "children": [], "images_only": True}}
    for r in rels:
        d = os.path.dirname(r)
        while True:
            folders.setdefault(d, {"files": [], "children": [], "images_only": True})
            if d == "":
                break
            up = os.path.dirname(d)
            folders.setdefault(up, {"files": [], "children": [], "images_only": True})
            if d not in folders[up]["children"]:
                folders[up]["children"].append(d)
            d = up
        folders[os.path.dirname(r)]["files"].append(r)
        if ext(r) not in IMAGE_EXTS:
            d = os.path.dirname(r)
            while True:
                folders[d]["images_only"] = False
                if d == "":
                    break
                d = os.path.dirname(d)
    for f in folders.values():
        f["children"].sort(key=lambda c: c.encode())

    def cover(files):  # files: [(rel, dest)]
        named = largest = None
        for rel, dest in sorted(files, key=lambda x: x[1].encode()):
            if ext(rel) not in COVER_EXTS:
                continue
            size = os.path.getsize(os.path.join(tree, rel))
            if any(w in os.path.basename(rel).lower() for w in COVER_WORDS) and (named is None or size > named[0]):
                named = (size, rel, dest)
            if largest is None or size > largest[0]:
                largest = (size, rel, dest)
        # An asset with no picture named as a cover whose main file is a model,
        # a video or a document gets its cover made from that file (its own
        # figure, not this one's): it takes no picture here.
        if named is None and any(ext(rel) in MADE_FROM_EXTS for rel, _ in files):
            main = min(files, key=lambda x: (MAIN_ORDER.get(ext(x[0]), 9), x[1].encode()))
            return (None, main[1])
        best = named or largest
        return (os.path.join(tree, best[1]), best[2]) if best else (None, None)

    assets = []
    for r in folders[""]["files"]:
        assets.append(cover([(r, os.path.basename(r))]))

    def gather(d, prefix, into):
        for r in folders[d]["files"]:
            into.append((r, prefix + os.path.basename(r)))
        for c in folders[d]["children"]:
            gather(c, prefix + os.path.basename(c) + "/", into)

    def visit(d):
        f = folders[d]
        files = [(r, os.path.basename(r)) for r in f["files"]]
        slot = None
        if files:
            slot = len(assets)
            assets.append(None)
        for c in f["children"]:
            if files and folders[c]["images_only"]:
                gather(c, os.path.basename(c) + "/", files)
            else:
                visit(c)
        if files:
            assets[slot] = cover(files)

    for c in folders[""]["children"]:
        visit(c)
    return assets


def report(rows):
    print()
    print(f"{'figure':<46}{'KVO':>12}{'reference':>14}{'ratio':>13}  target")
    for name, ours, ref, ratio, target in rows:
        print(f"{name:<46}{ours:>12}{ref:>14}{ratio:>13}  {target}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kvo_call")
    p.add_argument("work")
    p.add_argument("collection")
    p.add_argument("many_small")
    p.add_argument("many_big")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--only", default="", help="comma-separated: copy,split,covers,catalogue,walk,memory")
    a = p.parse_args()
    only = set(filter(None, a.only.split(",")))
    want = lambda part: not only or part in only
    kc = os.path.abspath(a.kvo_call)
    work = os.path.abspath(a.work)
    collection = os.path.abspath(a.collection)
    rows = []
    print(f"load average at start: {load()} (1, 5, 15 min)", flush=True)
    trivial = '{"cmd": "catalog_health"}\n'

    if want("copy") or want("covers"):
        n_files = len(files_of(collection))
        n_bytes = du_bytes(collection)
        print(f"collection: {n_files} files, {n_bytes / (1 << 30):.2f} GiB", flush=True)

    if want("copy"):
        lib = os.path.join(work, "library")
        dest = os.path.join(work, "cp-copy")
        cold = drop_caches()
        print(f"copy+hash: {'cold (page cache dropped before each side)' if cold else 'warm (cannot drop the page cache)'}",
              flush=True)
        ours, refs, parts, minus_covers = [], [], [], []
        for r in range(a.rounds):
            for side in (["ref", "kvo"] if r % 2 == 0 else ["kvo", "ref"]):
                fresh(lib)
                shutil.rmtree(dest, ignore_errors=True)
                drop_caches()
                if side == "ref":
                    t0 = time.perf_counter()
                    cp = subprocess.Popen(["cp", "-r", collection, dest])
                    hs = subprocess.Popen(f"find {collection!r} -type f -print0 | xargs -0 xxh128sum >/dev/null 2>/dev/null",
                                          shell=True)
                    cp.wait(); hs.wait()
                    if cp.returncode or hs.returncode:
                        sys.exit("reference failed")
                    refs.append(time.perf_counter() - t0)
                    print(f"  round {r + 1} reference: {refs[-1]:.2f} s (load {load()})", flush=True)
                else:
                    job, summary = run_job(kc, "import_folder", {"rootDir": lib, "folder": collection,
                                                                 "cut": "per_folder"})
                    h0, h1 = job.phase("hashing")
                    i0, _ = job.phase("importing")
                    ours.append(job.answered)
                    # The covers the import made (pictures shrunk, models,
                    # videos and documents drawn), timed by the import itself.
                    minus_covers.append(job.answered - summary.get("cover_seconds", 0))
                    parts.append((job.answered, i0, job.answered - i0))
                    print(f"  round {r + 1} KVO: {job.answered:.2f} s: first hashing line {secs(h0)}, importing from "
                          f"{i0:.2f} s for {job.answered - i0:.2f} s; imported {summary['imported']}, skipped "
                          f"{summary['skipped']}, failed {summary['failed']}, duplicate files "
                          f"{summary['duplicate_files']}; making covers {summary.get('cover_seconds', 0):.2f} s "
                          f"(load {load()})", flush=True)
                    if summary["issues"]:
                        print("    issues:", json.dumps(summary["issues"][:5]))
        kvo_copy = statistics.median(ours)
        kvo_copy_only = statistics.median(minus_covers)
        ref_copy = statistics.median(refs)

    if want("split"):
        # Where the copy comparison's time goes: each reference command alone
        # (cold), and KVO's import with the tree already in the page cache
        # (its hashing then reads memory, its copies write as before).
        lib = os.path.join(work, "library")
        dest = os.path.join(work, "cp-copy")
        alone = {}
        for name, cmd in [("cp -r alone", ["cp", "-r", collection, dest]),
                          ("xxh128sum alone", f"find {collection!r} -type f -print0 | xargs -0 xxh128sum "
                                              ">/dev/null 2>/dev/null")]:
            shutil.rmtree(dest, ignore_errors=True)
            drop_caches()
            t0 = time.perf_counter()
            subprocess.run(cmd, shell=isinstance(cmd, str), check=True)
            alone[name] = time.perf_counter() - t0
        shutil.rmtree(dest, ignore_errors=True)
        fresh(lib)
        drop_caches()
        subprocess.run(f"find {collection!r} -type f -print0 | xargs -0 cat >/dev/null", shell=True, check=True)
        job, summary = run_job(kc, "import_folder", {"rootDir": lib, "folder": collection, "cut": "per_folder"})
        i0, _ = job.phase("importing")
        t0 = time.perf_counter()
        os.sync()
        written = time.perf_counter() - t0
        print(f"split: {', '.join(f'{k} {v:.2f} s' for k, v in alone.items())} (cold); KVO with the tree in the page "
              f"cache: {job.answered:.2f} s, walk+hash {i0:.2f} s, importing phase {job.answered - i0:.2f} s, "
              f"then sync {written:.2f} s (load {load()})", flush=True)
        for k, v in alone.items():
            rows.append((f"  {k} (cold)", "", f"{v:.2f} s", "", ""))
        rows.append(("  KVO, tree in page cache: walk+hash", f"{i0:.2f} s", "", "", ""))
        rows.append(("  KVO, tree in page cache: importing phase", f"{job.answered - i0:.2f} s", "", "", ""))

    if want("covers"):
        covers = planned_covers(collection)
        # Checked against the preview's first rows: the same assets in the same
        # order with the same cover.
        lib = os.path.join(work, "cover-library")
        fresh(lib)
        preview = run_job(kc, "preview_folder_import", {"rootDir": lib, "folder": collection, "cut": "per_folder"})[1]
        shown = [(row["cover"]) for row in preview["assets"]]
        derived = [c[1] for c in covers[:len(shown)]]
        if preview["totals"]["assets"] != len(covers) or shown != derived:
            sys.exit(f"the derived covers do not match the preview: {preview['totals']['assets']} assets vs "
                     f"{len(covers)}; first differences {[(x, y) for x, y in zip(shown, derived) if x != y][:3]}")
        sources = [c[0] for c in covers if c[0]]
        print(f"covers: {len(sources)} pictures of {len(covers)} assets (checked against the preview's first "
              f"{len(shown)} rows)", flush=True)
        out = os.path.join(work, "vips-out")
        fresh(out)
        for src in sources[:50]:  # both start warm
            open(src, "rb").read()
        lines = "".join(json.dumps({"cmd": "import_cover_to_library", "args": {"rootDir": lib, "coverSourcePath": s}})
                        + "\n" for s in sources)
        t0 = time.perf_counter()
        p_ = subprocess.run([kc], input=lines, capture_output=True, text=True)
        kvo_covers = time.perf_counter() - t0
        failed = sum(1 for line in p_.stdout.splitlines() if '"error"' in line)
        t0 = time.perf_counter()
        for i in range(0, len(sources), 1000):
            subprocess.run(["vipsthumbnail", "--size", "768", "-o", os.path.join(out, "%s.jpg" + VIPS_OUT),
                            *sources[i:i + 1000]], capture_output=True)
        vips_covers = time.perf_counter() - t0
        print(f"  KVO {kvo_covers:.2f} s ({failed} failed), vipsthumbnail {vips_covers:.2f} s (load {load()})",
              flush=True)
        rows.append(("covers (warm)", f"{kvo_covers:.2f} s", f"{vips_covers:.2f} s",
                     f"{kvo_covers / vips_covers:.2f}x", "≤ 1.0x vipsthumbnail"))

    if want("copy"):
        rows.append(("import, whole (walk+hash+copy+covers+rows)", f"{kvo_copy:.2f} s", f"{ref_copy:.2f} s",
                     f"{kvo_copy / ref_copy:.2f}x", "—  (cp -r ‖ xxh128sum)"))
        rows.append(("import minus its cover making (its own timing)", f"{kvo_copy_only:.2f} s", f"{ref_copy:.2f} s",
                     f"{kvo_copy_only / ref_copy:.2f}x", "≤ 1.1x (cp -r ‖ xxh128sum)"))
        _, i0, imp = sorted(parts)[len(parts) // 2]  # the round of the median whole
        rows.append(("  of it: start to importing phase (walk+hash)", f"{i0:.2f} s", "", "", ""))
        rows.append(("  of it: importing phase (copy+covers+rows)", f"{imp:.2f} s", "", "", ""))

    if want("catalogue"):
        lib = os.path.join(work, "many-library")
        fresh(lib)
        drop_caches()
        job, summary = run_job(kc, "import_folder", {"rootDir": lib, "folder": os.path.abspath(a.many_big),
                                                     "cut": "per_file"})
        h0, h1 = job.phase("hashing")
        i0, _ = job.phase("importing")
        imp = job.answered - i0
        # The listing additions: every asset listed, found by name and by type.
        n = summary["imported"]
        check = "".join(json.dumps(x) + "\n" for x in [
            {"cmd": "select_library_database", "args": {"rootDir": lib}},
            {"cmd": "list_catalog_assets", "args": {"page": 1, "pageSize": 48, "search": ""}},
            {"cmd": "list_catalog_assets", "args": {"page": 1, "pageSize": 48, "search": "item_00012"}},
            {"cmd": "list_catalog_assets", "args": {"page": 1, "pageSize": 48, "search": "", "fileType": "audio"}},
        ])
        answers = [json.loads(x) for x in subprocess.run([kc], input=check, capture_output=True,
                                                         text=True).stdout.splitlines()]
        totals = [x.get("ok", {}).get("total") if isinstance(x.get("ok"), dict) else None for x in answers[1:]]
        exact = totals == [n, 10, n]
        print(f"catalogue: {n} assets imported, failed {summary['failed']}; whole {job.answered:.2f} s, "
              f"first hashing line {secs(h0)}, importing phase {imp:.2f} s (of it writing rows "
              f"{summary.get('catalogue_seconds', 0):.2f} s); listing totals {totals} "
              f"({'exact' if exact else 'NOT EXACT'}) (load {load()})", flush=True)
        rows.append((f"catalogue: importing phase, {n} assets", f"{imp:.2f} s", "", "", ""))
        rows.append(("  of it: writing the rows, their listing additions and stored hashes",
                     f"{summary.get('catalogue_seconds', 0):.2f} s", "", "", "≤ 10 s"))
        rows.append(("  whole import of that tree (walk+hash too)", f"{job.answered:.2f} s", "", "", ""))

    if want("walk") or want("memory"):
        lib = os.path.join(work, "walk-library")
        fresh(lib)
        base = [peak_and_wall([kc], trivial) for _ in range(3)]
        base_wall = statistics.median(x[0] for x in base)
        base_peak = statistics.median(x[1] for x in base)
        results = {}
        for tree in ([a.many_small] if want("memory") else []) + [a.many_big]:
            tree = os.path.abspath(tree)
            req = json.dumps({"cmd": "preview_folder_import", "args": {"rootDir": lib, "folder": tree,
                                                                        "cut": "per_folder"}}) + "\n"
            peak_and_wall([kc], req)  # warm the tree's metadata
            runs = [peak_and_wall([kc], req) for _ in range(3)]
            results[tree] = (len(files_of(tree)), statistics.median(x[0] for x in runs),
                             statistics.median(x[1] for x in runs))
        print(f"trivial kvo-call: {base_wall:.3f} s, {base_peak:.1f} MiB", flush=True)
        for tree, (n, wall, peak) in results.items():
            print(f"  preview of {n} files: {wall:.3f} s, {peak:.1f} MiB (load {load()})", flush=True)
        if want("walk"):
            n, wall, _ = results[os.path.abspath(a.many_big)]
            rows.append((f"preview walk, {n} files (warm)", f"{wall - base_wall:.2f} s", "", "", "≤ 2 s"))
        if want("memory"):
            if len(results) == 2:
                (n1, _, p1), (n2, _, p2) = results.values()
                rows.append(("preview memory per extra file (slope)", f"{(p2 - p1) * 1048576 / (n2 - n1):.0f} B", "",
                             "", "≤ 1024 B"))
            for tree, (n, _, peak) in results.items():
                extra = (peak - base_peak) * 1024
                rows.append((f"preview peak memory, {n} files", f"+{peak - base_peak:.1f} MiB",
                             f"{base_peak:.1f} MiB", f"{extra * 1024 / n:.0f} B/file", "const + ≤ 1 KiB/file"))
    report(rows)
    print(f"load average at end: {load()}")


if __name__ == "__main__":
    main()
