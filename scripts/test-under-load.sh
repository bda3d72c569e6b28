#!/usr/bin/env bash
# Runs the whole test suite RUNS times in a row (default 3) while one
# busy-looping process per core keeps the machine loaded, as a busy CI
# machine or an artist's build running beside the program would. Expects a
# build made by scripts/build.sh (or scripts/test.sh). ZELTRA_LOAD_CPUS and
# ZELTRA_LOAD_DISK choose the load as for scripts/with-load.sh.
#   scripts/test-under-load.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/run-under-load.sh "${1:-3}" bash -c \
  'cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600'
