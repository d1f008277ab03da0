#!/usr/bin/env bash
# Runs each end-to-end test file in its own node test run (inside the X server
# and D-Bus session that run.sh set up), then runs a file that failed once
# more. A file that passes the second time is reported as FLAKY, loudly, and
# does not fail the run: a real window on a shared 2-core machine now and then
# misses a deadline that has nothing to do with the app. A file that fails
# twice fails the run.
set -uo pipefail
logdir=${KVO_ARTIFACTS:?}/logs
mkdir -p "$logdir"

pass=0 fail=0 skipped=0
failed=() flaky=()

count() {  # count <tap log> <field>
  local n
  n=$(grep -E "^# $2 [0-9]+$" "$1" | tail -n 1 | awk '{print $3}')
  echo "${n:-0}"
}

run_one() {  # run_one <file> <log>
  node --test --test-concurrency=1 --test-reporter=tap "$1" 2>&1 | tee "$2"
  return "${PIPESTATUS[0]}"
}

for file in "$@"; do
  log="$logdir/$(basename "$file" .mjs).tap"
  if ! run_one "$file" "$log"; then
    echo "e2e: $file failed; running it once more"
    if run_one "$file" "$log"; then
      flaky+=("$file")
    else
      failed+=("$file")
    fi
  fi
  pass=$((pass + $(count "$log" pass)))
  fail=$((fail + $(count "$log" fail)))
  skipped=$((skipped + $(count "$log" skipped)))
done

echo
for f in "${flaky[@]+"${flaky[@]}"}"; do echo "e2e: FLAKY (failed once, passed when run again): $f"; done
for f in "${failed[@]+"${failed[@]}"}"; do echo "e2e: FAILED twice: $f"; done
echo "e2e: $pass passed, $fail failed, $skipped skipped"
((${#failed[@]} == 0))
