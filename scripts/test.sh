#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every
# test; then builds the storage-level tests with the address and
# undefined-behaviour sanitizers and runs them as well. Under CI=true a test
# that skips (a program it needs is missing) fails the run, and so does a
# compiler warning in the project's own files in any of these builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh zeltra_tests
log=build/ctest.log
status=0
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600) 2>&1 |
  tee "$log" || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
bash scripts/fail-on-skip.sh ctest "$log"
bash scripts/test-sanitize.sh
