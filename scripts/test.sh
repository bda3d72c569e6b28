#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test; then builds the storage-level tests with the address and
# undefined-behaviour sanitizers and runs them as well. Under CI=true a test
# that skips (a program it needs is missing) fails the run. A compiler
# warning in the project's own files fails it in any case.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's time is said as it ends: where the run's time went.
stage_start=$SECONDS
stage_done() {
  echo "== $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
bash scripts/setup.sh
stage_done "set-up"
bash scripts/build.sh zeltra_tests
stage_done "build"
log=build/ctest.log
status=0
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600) 2>&1 |
  tee "$log" || status=$?
stage_done "tests"
if [ "$status" -ne 0 ]; then exit "$status"; fi
bash scripts/fail-on-skip.sh ctest "$log"
bash scripts/fail-on-warning.sh build/build.log
bash scripts/test-sanitize.sh
stage_done "sanitized tests"
echo "== the whole run took $SECONDS s"
