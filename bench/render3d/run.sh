#!/usr/bin/env bash
# Model covers against f3d, in one run (see README.md):
#   bash bench/render3d/run.sh [build dir=build/release] [rounds=5]
#   KVO_BENCH_WORK   where the models and pictures go (default build/bench-render3d)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${1:-build/release}
rounds=${2:-5}
work=${KVO_BENCH_WORK:-build/bench-render3d}

missing=()
command -v f3d >/dev/null || missing+=(f3d)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdpyinfo >/dev/null || missing+=(x11-utils)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kvo-render-model >/dev/null
python3 bench/render3d/make_models.py "$work/models"

# f3d draws through a window: one virtual display for the whole run, so
# its start-up is not counted in f3d's figures.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display python3 bench/render3d/measure.py "$build/tools/kvo-render-model" \
  "$work/models" "$work/pictures" "$rounds"
echo "pictures: $work/pictures"
