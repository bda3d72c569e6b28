#!/usr/bin/env bash
# Runs a command while one busy-looping process per core keeps the machine
# loaded, as a busy CI machine or an artist's build running beside the
# program would. The load starts before the command and stops when this
# ends, however it ends; the command's exit code is this script's.
#   scripts/with-load.sh COMMAND [ARGUMENTS...]
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }
cores="$(nproc)"
pids=()
stop_load() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < cores; i++)); do
  (while :; do :; done) &
  pids+=($!)
done
echo "load: $cores busy loops"
"$@"
