#!/usr/bin/env bash
# Builds KVO (release) and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
app=build/release/src/kvo-lumbrel
if [[ -x "$app" ]]; then
  exec "$app" "$@"
fi
echo "Built everything; the application window is not part of this build yet."
