#!/usr/bin/env bash
# Start-up benchmark: KVO against WebKitGTK's MiniBrowser under Xvfb.
#   bash bench/startup/run.sh [build dir (default build/release)] [rounds (default 5)]
# Prints each round, the medians and the ratios (target: at most 1.2).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
rounds=${2:-5}
app="$build/src/kvo-lumbrel"
dist="$build/src/shell/web/dist"
[[ -x "$app" && -f "$dist/index.html" ]] || { echo "build the app first ($app)" >&2; exit 1; }
probe="$build/bench-startup-probe"
if [[ ! -x "$probe" || "$root/bench/startup/probe.c" -nt "$probe" ]]; then
  cc -O2 -o "$probe" "$root/bench/startup/probe.c" $(pkg-config --cflags --libs x11)
fi
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  python3 "$root/bench/startup/startup.py" --app "$app" --dist "$dist" --probe "$probe" --rounds "$rounds"
