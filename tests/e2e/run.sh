#!/usr/bin/env bash
# Runs the end-to-end tests against a built app:
#   bash tests/e2e/run.sh <build dir> [test files…]
# Every *.test.mjs here by default, one file at a time, under a virtual X
# server inside a private D-Bus session; a file that fails is run once more
# (see lib/run_files.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: bash tests/e2e/run.sh <build dir> [test files...]}
shift
build=$(cd "$build" && pwd)

export KVO_APP="$build/src/kvo-lumbrel"
if [[ ! -x "$KVO_APP" ]]; then
  echo "e2e: no app at $KVO_APP (build it first)" >&2
  exit 1
fi
export KVO_ARTIFACTS="${KVO_ARTIFACTS:-$root/artifacts/e2e}"
mkdir -p "$KVO_ARTIFACTS"

cd "$here"
if [[ ! -d node_modules ]] || ! npm ls --depth=0 >/dev/null 2>&1; then
  npm ci --no-audit --no-fund --loglevel=error
fi

files=("$@")
if ((${#files[@]} == 0)); then
  shopt -s nullglob
  files=(*.test.mjs)
  shopt -u nullglob
fi
if ((${#files[@]} == 0)); then
  echo "e2e: no test files"
  exit 0
fi

# Quiet, display-independent settings for every app the tests start.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  bash "$here/lib/run_files.sh" "${files[@]}"
