#!/usr/bin/env bash
# Sourced by the scripts that test under load: start_load starts one
# busy-looping process per core, as a busy CI machine or an artist's build
# running beside the program would, and stops them when the sourcing script
# ends, however it ends.
load_pids=()
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
start_load() {
  local cores
  cores="$(nproc)"
  trap stop_load EXIT
  for ((i = 0; i < cores; i++)); do
    (while :; do :; done) &
    load_pids+=($!)
  done
  echo "load: $cores busy loops"
}
