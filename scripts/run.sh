#!/usr/bin/env bash
# Builds KVO (release) and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
app=build/release/src/kvo-lumbrel
if [[ ! -x "$app" ]]; then
  # The window is part of every default build (KVO_BUILD_APP=ON); a build
  # configured without it has no program to start.
  echo "run: no program at $app (configured with -DKVO_BUILD_APP=OFF?)" >&2
  exit 1
fi
exec "$app" "$@"
