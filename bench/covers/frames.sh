#!/usr/bin/env bash
# The window's frames while "Generar portadas que faltan" runs (see
# frames.mjs), after bench/covers/run.sh has made the files:
#   bash bench/covers/frames.sh [build dir=build/release] [assets=24]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${1:-build/release}
assets=${2:-24}
nice -n 10 cmake --build "$build" --target kvo-call kvo-lumbrel kvo-cover-maker -j2 >/dev/null
build_abs=$(cd "$build" && pwd)
export KVO_APP="$build_abs/src/kvo-lumbrel"
(cd tests/e2e && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error; })
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  node bench/covers/frames.mjs "$build_abs" "$assets"
