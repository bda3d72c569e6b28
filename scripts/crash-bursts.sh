#!/usr/bin/env bash
# The long form of the crash test: every burst of commands of
# CrashBurstXvfb (deletes, adds, moves, duplicates, durations, undo and
# redo) sent to the real program ROUNDS times (20 by default), each ended by
# kill -9 at a random instant and followed by a second start, whose
# recovered project must be a state the timeline showed. It prints the
# trials, the recoveries that matched and the worst loss in commands.
#   scripts/crash-bursts.sh [ROUNDS]
# ZELTRA_CRASH_SEED=N repeats an earlier run's instants. On a busy machine:
#   ZELTRA_LOAD_DISK=1 scripts/with-load.sh scripts/crash-bursts.sh 40
# It runs build/tests/test_app, so it needs a build first:
#   bash scripts/build.sh zeltra test_app
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-20}"
[ -x build/tests/test_app ] && [ -x build/zeltra ] || {
  echo "build first: bash scripts/build.sh zeltra test_app" >&2
  exit 2
}
ZELTRA_CRASH_ROUNDS="$rounds" build/tests/test_app \
  --gtest_filter='CrashBurstXvfb.AKillAtAnyInstantRecoversAStateTheTimelineShowed'
