#!/usr/bin/env bash
# Under CI=true, fails when a test run skipped a test: a skip means a program
# the test needs was missing, so what it checks was never checked.
#   fail-on-skip.sh ctest LOG    a ctest log (tests marked "(Skipped)")
#   fail-on-skip.sh gtest LOG... GoogleTest logs ("[  SKIPPED ]" lines)
set -euo pipefail
[ "${CI:-}" = true ] || exit 0
kind="$1"
shift
case "$kind" in
  ctest) skipped="$(grep -E '^\s*[0-9]+ - .* \(Skipped\)$' "$@" || true)" ;;
  gtest) skipped="$(grep -hE '^\[  SKIPPED \]' "$@" || true)" ;;
  *) echo "fail-on-skip.sh: unknown kind $kind" >&2; exit 2 ;;
esac
if [ -n "$skipped" ]; then
  echo "Tests skipped under CI (each needs a program the set-up must install):"
  echo "$skipped"
  if [ "$kind" = ctest ]; then
    # The reason each one gave.
    for name in $(echo "$skipped" | sed -E 's/^\s*[0-9]+ - ([^ ]+).*/\1/'); do
      (cd build && QT_QPA_PLATFORM=offscreen ctest -R "^${name//./\\.}\$" -V 2>&1 | grep -iE 'skip' | head -5) || true
    done
  fi
  exit 1
fi
