#!/usr/bin/env bash
# The cover maker against the tools a Linux user has for each kind, side by
# side in one run (see README.md):
#   bash bench/covers/run.sh [build dir=build/release] [rounds=5] [assets=24]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
[[ -x "$build/src/kvo-cover-maker-document" ]] || { echo "no kvo-cover-maker-document in $build/src (build it first)" >&2; exit 1; }
[[ -x "$build/tools/kvo-call" ]] || { echo "no kvo-call in $build/tools (build it first)" >&2; exit 1; }
for tool in ffmpeg ffmpegthumbnailer pdftoppm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
exec python3 "$here/measure.py" "$build" "${2:-5}" "${3:-24}"
