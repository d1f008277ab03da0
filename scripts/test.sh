#!/usr/bin/env bash
# Builds KVO and runs all of its tests:
#   1. the GoogleTest suites (release build, through CTest),
#   2. the same suites under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. every libFuzzer target for a short, bounded time (clang),
#   4. the page's unit tests (vitest),
#   5. the end-to-end tests of the real app under Xvfb (WebDriver), and the
#      updater's against a test build with its own throwaway CA and key.
# Installs what it needs first (Debian and npm packages), idempotently.
# KVO_FUZZ_SECONDS sets the time of each fuzz target (default 30);
# KVO_WERROR=ON (as CI sets it) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)
FUZZ_SECONDS=${KVO_FUZZ_SECONDS:-30}
WERROR=${KVO_WERROR:-OFF}

# Each step says when it starts, in seconds from the start, so a slow run
# shows where its time went.
step() { printf '\n==== %s (at %ss)\n' "$*" "$SECONDS"; }

step "Dependencies"
bash scripts/install-deps.sh

# Every build goes through ccache: the updater's test build below is the
# release build again with a few settings of its own, so nearly all of it
# comes from the cache. Paths are taken relative to the checkout and the
# build folder is left out of the key, so two build folders share entries.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
fi

step "Release build and unit tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_WERROR="$WERROR" >/dev/null
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"

step "Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_WERROR="$WERROR" >/dev/null
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS"

step "Fuzz targets (${FUZZ_SECONDS}s each)"
CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVO_BUILD_FUZZ=ON -DKVO_BUILD_TESTS=OFF -DKVO_BUILD_APP=OFF -DKVO_WERROR="$WERROR" >/dev/null
cmake --build build/fuzz -j "$JOBS"
shopt -s nullglob
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [[ -d "tests/fuzz/seeds/$name" ]] && seeds=("tests/fuzz/seeds/$name")
  echo "-- $name"
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="build/fuzz/" "$work" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    tail -n 60 "build/fuzz/$name.log"
    echo "FAILED: $name (input saved under build/fuzz/)"
    exit 1
  fi
  tail -n 1 "build/fuzz/$name.log"
done
shopt -u nullglob

if [[ -f web/package.json ]]; then
  step "Page unit tests (vitest)"
  (cd web && { [[ -d node_modules ]] && npm ls --depth=0 >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; } && npx vitest run)
fi

if [[ -f tests/e2e/package.json ]]; then
  step "End-to-end tests (real app, Xvfb, WebDriver)"
  bash tests/e2e/run.sh "$ROOT/build/release"

  step "Updater end to end (a test build trusting its own throwaway CA and key)"
  bash tests/e2e/updater/prepare.sh "$ROOT/build/e2e-updater"
  KVO_UPDATER_BUILD="$ROOT/build/e2e-updater" KVO_UPDATER_FIXTURES="$ROOT/build/e2e-updater-fixtures" \
    bash tests/e2e/run.sh "$ROOT/build/e2e-updater" host_updater.test.mjs
fi

step "All tests passed"
