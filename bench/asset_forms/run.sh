#!/usr/bin/env bash
# Runs the new-asset dialog and detail editor benchmark against a built app
# (see asset_forms.mjs):
#   bash bench/asset_forms/run.sh <build dir> [runs=10] [files=20] [mib=51] [covers=5] [added=0]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: bash bench/asset_forms/run.sh <build dir> [runs] [files] [mib] [covers] [added]}" && pwd)
shift
export KVO_APP="$build/src/kvo-lumbrel"
[[ -x "$KVO_APP" ]] || { echo "no app at $KVO_APP (build it first)" >&2; exit 1; }
[[ -x "$build/tools/kvo-call" ]] || { echo "no kvo-call in $build/tools (build it first)" >&2; exit 1; }
(cd "$root/tests/e2e" && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error; })
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  node "$here/asset_forms.mjs" "$build" "$@"
