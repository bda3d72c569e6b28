#!/usr/bin/env bash
# Runs one test command RUNS times in a row while one busy-looping process
# per core keeps the machine loaded (scripts/with-load.sh); stops at the
# first failing run. The load starts before the first run and stops when
# this ends, however it ends. ZELTRA_LOAD_CPUS and ZELTRA_LOAD_DISK choose
# the load as for scripts/with-load.sh (a disk writer with fsync beside
# the busy loops).
#   scripts/run-under-load.sh RUNS COMMAND [ARGUMENTS...]
# for example
#   scripts/run-under-load.sh 3 build/tests/test_app --gtest_filter='FastTapXvfb.*'
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:?how many runs}"
shift
if [ "${ZELTRA_LOADED:-}" != 1 ]; then
  ZELTRA_LOADED=1 exec bash scripts/with-load.sh bash "$0" "$runs" "$@"
fi
for ((r = 1; r <= runs; r++)); do
  echo "== run $r of $runs under load ($(cut -d' ' -f1-3 /proc/loadavg))"
  start=$(date +%s)
  if ! "$@"; then
    echo "run $r failed under load"
    exit 1
  fi
  echo "run $r passed in $(($(date +%s) - start)) s"
done
echo "all $runs runs passed under load"
