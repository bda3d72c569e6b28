#!/usr/bin/env bash
# Runs a command while one busy-looping process per core keeps the machine
# loaded, as a busy CI machine or an artist's build running beside the
# program would. The load starts before the command and stops when this
# ends, however it ends; the command's exit code is this script's.
#   scripts/with-load.sh COMMAND [ARGUMENTS...]
# ZELTRA_LOAD_CPUS=2,3 puts one busy loop on each of the processors listed
# instead (the command itself can be pinned to others with taskset).
# ZELTRA_LOAD_DISK=1 adds a disk load: a writer of large files, each forced
# to the disk with fsync, in a scratch folder under ZELTRA_LOAD_DIR (the
# system's temporary folder by default), removed at the end. Its files take
# at most 2 x ZELTRA_LOAD_DISK_MB (256 by default) megabytes.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }
pids=()
scratch=""
stop_load() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$scratch" ]; then rm -rf -- "$scratch"; fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ -n "${ZELTRA_LOAD_CPUS:-}" ]; then
  IFS=',' read -r -a cpus <<<"$ZELTRA_LOAD_CPUS"
  for cpu in "${cpus[@]}"; do
    [[ "$cpu" =~ ^[0-9]+$ ]] || { echo "ZELTRA_LOAD_CPUS: not a processor number: $cpu" >&2; exit 2; }
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    pids+=($!)
  done
  echo "load: busy loops on processors $ZELTRA_LOAD_CPUS"
else
  cores="$(nproc)"
  for ((i = 0; i < cores; i++)); do
    (while :; do :; done) &
    pids+=($!)
  done
  echo "load: $cores busy loops"
fi
if [ "${ZELTRA_LOAD_DISK:-0}" = 1 ]; then
  megabytes="${ZELTRA_LOAD_DISK_MB:-256}"
  [[ "$megabytes" =~ ^[0-9]+$ ]] || { echo "ZELTRA_LOAD_DISK_MB: not a number: $megabytes" >&2; exit 2; }
  scratch="$(mktemp -d "${ZELTRA_LOAD_DIR:-${TMPDIR:-/tmp}}/zeltra-disk-load.XXXXXX")" || exit 2
  # Two files written in turn, so the folder never holds more than two;
  # dd's fsync makes every file reach the disk before the next begins.
  # The write under way ends with the writer.
  (
    dd_pid=""
    trap '[ -z "$dd_pid" ] || kill "$dd_pid" 2>/dev/null; exit 0' TERM
    i=0
    while :; do
      dd if=/dev/zero of="$scratch/load-$((i % 2))" bs=1M count="$megabytes" conv=fsync status=none &
      dd_pid=$!
      wait "$dd_pid" || sleep 1
      i=$((i + 1))
    done
  ) &
  pids+=($!)
  echo "load: a writer of $megabytes MB files with fsync in $scratch"
fi
"$@"
