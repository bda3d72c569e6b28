#!/usr/bin/env bash
# A soak test of the real program (not part of the test suite): for MINUTES
# (20 by default) it drives Zeltra under a virtual X server with random but
# valid user input (strokes, keys, fields, dialogs, playback, undo, switching
# between two projects, saves) and sends a marker key every few seconds that
# must be answered within 5 s; at the end it saves both projects, quits, and
# checks what was saved against what the program showed. It prints
#   figure: soak_markers_answered = ANSWERED/SENT
#   figure: soak_longest_marker_wait = SECONDS s
# Expects a build made by scripts/build.sh. Run it on a busy machine with
#   scripts/with-load.sh scripts/soak.sh [MINUTES]
# ZELTRA_SOAK_SEED=N repeats the choices of an earlier run (it prints its seed).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-20}"
[ -x build/tests/test_app ] && [ -x build/zeltra ] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
# The run takes the minutes asked plus the saves and checks at the end.
limit=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 600 }')
ZELTRA_SOAK_MINUTES="$minutes" QT_QPA_PLATFORM=offscreen timeout "$limit" build/tests/test_app \
  --gtest_also_run_disabled_tests --gtest_filter='SoakXvfb.*'
