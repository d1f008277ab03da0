#!/usr/bin/env python3
"""Times kvo-render-model against f3d on each model, side by side:

    measure.py TOOL MODELS_DIR OUT_DIR ROUNDS

Each round runs both on every model, in alternating order, each under GNU
time for its wall time and peak RSS. Prints one row per model: the median
times, the largest peak RSS of each side, and the ratios.
"""
import os
import statistics
import subprocess
import sys

MODELS = [("dense.stl", "1,254,400-triangle STL"),
          ("textured.gltf", "textured glTF, 32,768 triangles"),
          ("typical.obj", "OBJ + MTL, 48,000 triangles")]


def timed(cmd):
    """Wall seconds and peak RSS (KiB) of one run; fails loudly."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M", *cmd], capture_output=True, text=True)
    last = out.stderr.strip().splitlines()[-1]
    if out.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({out.returncode}): {out.stderr.strip()}")
    seconds, kib = last.split()
    return float(seconds), int(kib)


def main():
    tool, models, out_dir, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    os.makedirs(out_dir, exist_ok=True)
    rows = []
    for name, label in MODELS:
        path = os.path.join(models, name)
        stem = os.path.splitext(name)[0]
        sides = {
            "kvo": [tool, path, os.path.join(out_dir, f"kvo-{stem}.jpg")],
            "f3d": ["f3d", "--output", os.path.join(out_dir, f"f3d-{stem}.png"),
                    "--resolution", "768,768", path],
        }
        got = {k: [] for k in sides}
        for r in range(rounds):
            order = ["kvo", "f3d"] if r % 2 == 0 else ["f3d", "kvo"]
            for side in order:
                got[side].append(timed(sides[side]))
        rows.append((label, got))

    print(f"{'model':34} {'kvo s':>7} {'f3d s':>7} {'ratio':>6}   {'kvo MiB':>8} {'f3d MiB':>8} {'ratio':>6}")
    for label, got in rows:
        kt = statistics.median(t for t, _ in got["kvo"])
        ft = statistics.median(t for t, _ in got["f3d"])
        km = max(m for _, m in got["kvo"]) / 1024
        fm = max(m for _, m in got["f3d"]) / 1024
        print(f"{label:34} {kt:7.2f} {ft:7.2f} {kt / ft:6.2f}   {km:8.0f} {fm:8.0f} {km / fm:6.2f}")
    print(f"(medians of {rounds} rounds; peak RSS the largest of them; target ≤ 1.00 for both)")


if __name__ == "__main__":
    main()
