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

# The cover reference: vipsthumbnail from Debian's libvips-tools (its `vips`
# also turns the wallpapers below into PNG). Real pictures: the desktop
# backgrounds of gnome-backgrounds (4096x4096) and mate-backgrounds (a
# 5640x3172 photograph).
GNOME_WALLPAPER=/usr/share/backgrounds/gnome/adwaita-l.webp
MATE_PHOTO=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
missing=()
command -v vipsthumbnail >/dev/null || missing+=(libvips-tools)
[[ -f $GNOME_WALLPAPER ]] || missing+=(gnome-backgrounds)
[[ -f $MATE_PHOTO ]] || missing+=(mate-backgrounds)
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target kvo_bench_cover_once kvo_bench_copy_once kvo_bench_make_images -j2

mkdir -p "$WORK"
if [[ ! -f "$WORK/photo.webp" ]]; then
  echo "making the benchmark pictures..."
  "$BUILD/bench/library_files/kvo_bench_make_images" "$WORK"
fi
# PNG copies of the real pictures, made once (vips writes 8-bit RGB PNG at
# its default compression).
if [[ ! -f "$WORK/wallpaper_4096.png" ]]; then
  echo "converting $GNOME_WALLPAPER to PNG..."
  vips copy "$GNOME_WALLPAPER" "$WORK/wallpaper_4096.tmp.png"
  mv "$WORK/wallpaper_4096.tmp.png" "$WORK/wallpaper_4096.png"
fi
if [[ ! -f "$WORK/photo_5640.png" ]]; then
  echo "converting $MATE_PHOTO to PNG..."
  vips copy "$MATE_PHOTO" "$WORK/photo_5640.tmp.png"
  mv "$WORK/photo_5640.tmp.png" "$WORK/photo_5640.png"
fi
if [[ ! -f "$WORK/big.bin" ]]; then
  echo "making a 1 GiB file..."
  head -c $((1 << 30)) /dev/urandom >"$WORK/big.bin"
fi
ls -l "$WORK"/photo* "$WORK"/wallpaper* "$WORK/big.bin"
python3 bench/library_files/measure.py "$BUILD" "$WORK"
