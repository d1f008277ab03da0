#!/usr/bin/env bash
# Benchmarks cover import and file copy against reference tools in the same
# run (medians of interleaved whole-process runs; see measure.py).
#   KVO_BENCH_ROUNDS   runs of each side per case (default 9)
#   KVO_BENCH_ONLY     "cover" or "copy" to run one half
#   KVO_BENCH_BUILD    build folder (default build/commands)
#   KVO_BENCH_WORK     scratch folder for pictures, a 1 GiB file and output
#                      (default build/bench-library-files-work)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${KVO_BENCH_BUILD:-build/commands}
WORK=${KVO_BENCH_WORK:-build/bench-library-files-work}

# The cover reference: vipsthumbnail from Debian's libvips-tools.
if ! command -v vipsthumbnail >/dev/null; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target kvo_bench_cover_once kvo_bench_copy_once kvo_bench_make_images -j2

mkdir -p "$WORK"
if [[ ! -f "$WORK/photo.webp" ]]; then
  echo "making the benchmark pictures..."
  "$BUILD/bench/library_files/kvo_bench_make_images" "$WORK"
fi
if [[ ! -f "$WORK/big.bin" ]]; then
  echo "making a 1 GiB file..."
  head -c $((1 << 30)) /dev/urandom >"$WORK/big.bin"
fi
ls -l "$WORK"/photo* "$WORK/big.bin"
python3 bench/library_files/measure.py "$BUILD" "$WORK"
