#!/usr/bin/env bash
# Runs each end-to-end test file in its own node test run (inside the X server
# and D-Bus session that run.sh set up), then runs a file that failed once
# more. A file that passes the second time is reported as FLAKY, loudly, and
# does not fail the run: a real window on a shared 2-core machine now and then
# misses a deadline that has nothing to do with the app. A file that fails
# twice fails the run.
#
# The second run writes its TAP log, screenshots and app logs under
# rerun/ in the artifacts folder, so the first failure's stay as they were;
# the closing summary repeats what failed in the first run of a FLAKY file.
set -uo pipefail
artifacts=${KVO_ARTIFACTS:?}
logdir=$artifacts/logs
mkdir -p "$logdir" "$artifacts/rerun/logs"

pass=0 fail=0 skipped=0
failed=() flaky=()

count() {  # count <tap log> <field>
  local n
  n=$(grep -E "^# $2 [0-9]+$" "$1" | tail -n 1 | awk '{print $3}')
  echo "${n:-0}"
}

run_one() {  # run_one <file> <log> <artifacts folder>
  KVO_ARTIFACTS=$3 node --test --test-concurrency=1 --test-reporter=tap "$1" 2>&1 | tee "$2"
  return "${PIPESTATUS[0]}"
}

# The failed tests of a TAP log, each with the first line of its error.
failures() {  # failures <tap log>
  awk '
    /^ *not ok [0-9]+ / { print "    " $0; want = 0; next }
    want && NF { sub(/^ +/, ""); print "      " $0; want = 0; next }
    /^ +error: / { v = $0; sub(/^ +error: */, "", v)
                   if (v == "|-" || v == "|" || v == ">-") want = 1; else print "      " v }
  ' "$1"
}

for file in "$@"; do
  name=$(basename "$file" .mjs)
  log="$logdir/$name.tap"
  if ! run_one "$file" "$log" "$artifacts"; then
    echo "e2e: $file failed; running it once more"
    first=$log
    log="$artifacts/rerun/logs/$name.tap"
    if run_one "$file" "$log" "$artifacts/rerun"; then
      flaky+=("$file|$first")
    else
      failed+=("$file")
    fi
  fi
  pass=$((pass + $(count "$log" pass)))
  fail=$((fail + $(count "$log" fail)))
  skipped=$((skipped + $(count "$log" skipped)))
done

echo
for entry in "${flaky[@]+"${flaky[@]}"}"; do
  echo "e2e: FLAKY (failed once, passed when run again): ${entry%%|*}"
  echo "  first run (log ${entry#*|}, screenshots and app logs in $artifacts):"
  failures "${entry#*|}"
done
for f in "${failed[@]+"${failed[@]}"}"; do echo "e2e: FAILED twice: $f"; done
echo "e2e: $pass passed, $fail failed, $skipped skipped"
((${#failed[@]} == 0))
