#!/usr/bin/env bash
# Folder import against reference commands, in one run (see README.md):
#   bash bench/import/run.sh [build dir=build/release] [gib=4.6] [many=100000] [sfx=3200]
#   KVO_BENCH_WORK    where the trees, libraries and copies go
#                     (default build/bench-import; trees are kept and reused)
#   KVO_BENCH_ROUNDS  rounds of the copy+hash comparison (default 1)
#   KVO_BENCH_ONLY    some of copy,split,covers,catalogue,walk,memory,frames
#   KVO_BENCH_FRAMES  tree maker arguments for the window's import
#                     (default "--gib 0.5 --sfx 500 --clips 20 --pictures 1500")
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${1:-build/release}
gib=${2:-4.6}
many=${3:-100000}
sfx=${4:-3200}
work=${KVO_BENCH_WORK:-build/bench-import}
only=${KVO_BENCH_ONLY:-}
wants() { [[ -z $only || ,$only, == *,$1,* ]]; }

# Real pictures: Debian's desktop backgrounds and icon themes; the cover
# reference vipsthumbnail (libvips-tools); xxh128sum (xxhash).
missing=()
[[ -d /usr/share/backgrounds/gnome ]] || missing+=(gnome-backgrounds)
[[ -d /usr/share/desktop-base ]] || missing+=(desktop-base)
[[ -d /usr/share/icons/Adwaita ]] || missing+=(adwaita-icon-theme)
command -v vipsthumbnail >/dev/null || missing+=(libvips-tools)
command -v xxh128sum >/dev/null || missing+=(xxhash)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

targets=(kvo-call)
wants frames && targets+=(kvo-lumbrel)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null

# The trees, made once per size (a tree is renamed into place only when whole).
mkdir -p "$work"
collection=$work/collection-$gib-$sfx
[[ -d $collection ]] || nice python3 bench/import/make_tree.py collection "$collection" --gib "$gib" --sfx "$sfx"
many_small=$work/sounds-10000
[[ -d $many_small ]] || nice python3 bench/import/make_tree.py many "$many_small" --files 10000
many_big=$work/sounds-$many
[[ -d $many_big ]] || nice python3 bench/import/make_tree.py many "$many_big" --files "$many"

parts=$(tr , '\n' <<<"$only" | grep -v '^frames$' | paste -sd, || true)
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -z $only || -n $parts ]]; then
  nice python3 bench/import/measure.py "$build/tools/kvo-call" "$work/run" "$collection" "$many_small" "$many_big" \
    --rounds "${KVO_BENCH_ROUNDS:-1}" --only "$parts"
fi

if wants frames; then
  build_abs=$(cd "$build" && pwd)
  export KVO_APP="$build_abs/src/kvo-lumbrel"
  (cd tests/e2e && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error; })
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
  read -r -a frames_args <<<"${KVO_BENCH_FRAMES:---gib 0.5 --sfx 500 --clips 20 --pictures 1500}"
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
    node bench/import/frames.mjs "$build_abs" "${frames_args[@]}"
fi
