#!/usr/bin/env bash
# Runs the whole test suite RUNS times in a row (default 3) while one
# busy-looping process per core keeps the machine loaded, as a busy CI
# machine or an artist's build running beside the program would. The load
# starts before the first run and stops when this ends, however it ends.
# Expects a build made by scripts/build.sh (or scripts/test.sh).
#   scripts/test-under-load.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
cores="$(nproc)"
source scripts/busy-load.sh
start_load
for ((r = 1; r <= runs; r++)); do
  echo "== run $r of $runs under load ($(cut -d' ' -f1-3 /proc/loadavg))"
  start=$(date +%s)
  (cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$cores" --timeout 600) \
    >"build/ctest-load-$r.log" 2>&1 || {
    grep -E 'Failed|Timeout|\*\*\*' "build/ctest-load-$r.log" | tail -40
    echo "run $r failed under load (log: build/ctest-load-$r.log)"
    exit 1
  }
  grep -E "tests passed" "build/ctest-load-$r.log" || true
  echo "run $r passed in $(($(date +%s) - start)) s"
done
echo "all $runs runs passed under load"
