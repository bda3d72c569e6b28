#!/usr/bin/env bash
# Whether playback's sound stays whole on a machine with no processor to
# spare, heard from outside the player: RUNS times in a row (5 by default),
# with one busy loop on every core and the disk writer of
# scripts/with-load.sh running (ZELTRA_LOAD_DISK=1), a click track is played
# for SECONDS (60 by default) and then its first second is looped as many
# times, while parec records the null sink of a sound server of the
# benchmark's own (bench_playback_sound and bench_sound_loop with
# --outside-load). For each run and each of the two it prints the clicks
# lost, how many click intervals were off 1000 ms by more than 5 ms, and the
# worst of them (ms), and how the sound server's threads were scheduled
# (its playing thread takes real time as a desktop's does, when this user
# may give it), then whether every run met the goal: no click lost
# and no interval off by more than 20 ms. Then, under the same load, the
# range is looped once more while the whole benchmark is stopped for 250,
# 500 and 750 ms in turn (a machine that takes every processor away from the
# program for that long, as a crowded virtual machine's host does): the
# playback queue must ride those out too.
#   scripts/sound-under-load.sh [RUNS [SECONDS]]
# Needs the benchmarks built (bash scripts/build.sh bench_playback_sound
# bench_sound_loop), pulseaudio, pactl, parec and ffmpeg.
# ZELTRA_SOUND_NO_PRIORITY=1 runs the benchmarks the way a user without
# real-time rights runs the program: no CAP_SYS_NICE, RLIMIT_RTPRIO and
# RLIMIT_NICE at 0 and no reachable real-time service, so the sound thread
# keeps the normal priority. ZELTRA_BENCH_DIR picks another folder of
# benchmark programs (build/bench by default).
set -uo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
seconds="${2:-60}"
[[ "$runs" =~ ^[0-9]+$ && "$runs" -gt 0 ]] || { echo "RUNS: not a number: $runs" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 5 ]] || { echo "SECONDS: 5 or more: $seconds" >&2; exit 2; }
bench="${ZELTRA_BENCH_DIR:-build/bench}"
for b in bench_playback_sound bench_sound_loop; do
  [ -x "$bench/$b" ] || { echo "build first: $bench/$b is missing" >&2; exit 2; }
done
for tool in pulseaudio pactl parec ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

prefix=()
if [ "${ZELTRA_SOUND_NO_PRIORITY:-0}" = 1 ]; then
  # A system bus address that leads nowhere keeps the real-time service out
  # of reach, whatever this machine runs.
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/zeltra-no-bus"
  prefix=(prlimit --rtprio=0 --nice=0 --)
  if [ "$(id -u)" = 0 ]; then
    prefix+=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice --)
  fi
  echo "sound thread: no real-time rights (${prefix[*]})"
fi

logs="$(mktemp -d "${TMPDIR:-/tmp}/zeltra-sound-load.XXXXXX")" || exit 2
trap 'rm -rf -- "$logs"' EXIT
figure() { sed -n "s/^figure: $1 = \([-0-9.]*\) .*/\1/p" "$2" | tail -n 1; }
# Prints what one benchmark's log tells (clicks lost, intervals off by more
# than 5 ms, the worst); fails when it tells nothing or missed the goal.
#   judge WHAT LOG LOST-FIGURE OFF-FIGURE WORST-FIGURE
judge() {
  local lost off worst
  lost="$(figure "$3_outside_load" "$2")"
  off="$(figure "$4_outside_load" "$2")"
  worst="$(figure "$5_outside_load" "$2")"
  if [ -z "$lost" ] || [ -z "$off" ] || [ -z "$worst" ]; then
    echo "  $1: no figures; the end of its output:"
    tail -n 20 "$2" | sed 's/^/    /'
    return 1
  fi
  printf '  %-5s clicks lost %s, intervals off by more than 5 ms %s, worst %s ms\n' "$1" "$lost" "$off" "$worst"
  [ "$lost" = 0 ] && awk -v w="$worst" 'BEGIN { exit !(w <= 20) }'
}
wraps=(playback_wrap_clicks_lost playback_wrap_gaps_off_5ms playback_wrap_gap_ms)

met=0
for ((r = 1; r <= runs; r++)); do
  echo "== run $r of $runs ($(cut -d' ' -f1-3 /proc/loadavg))"
  ZELTRA_LOAD_DISK=1 bash scripts/with-load.sh "${prefix[@]}" "$bench/bench_playback_sound" \
    --seconds "$seconds" --outside-load >"$logs/track.$r" 2>&1
  ZELTRA_LOAD_DISK=1 bash scripts/with-load.sh "${prefix[@]}" "$bench/bench_sound_loop" \
    --wraps "$seconds" --outside-load >"$logs/loop.$r" 2>&1
  grep -h -e '^sound thread' -e '^sound server threads' -e '^under the load outside' "$logs/track.$r" "$logs/loop.$r" | sed 's/^/  /'
  ok=1
  judge track "$logs/track.$r" playback_clicks_lost playback_click_gaps_off_5ms playback_click_gap_worst_ms || ok=0
  judge loop "$logs/loop.$r" "${wraps[@]}" || ok=0
  [ "$ok" = 1 ] && met=$((met + 1))
done
echo "runs that met the goal (no click lost, no interval off by more than 20 ms): $met of $runs"

stops=250,500,750
echo "== the program stopped for ${stops//,/, } ms while it loops ($(cut -d' ' -f1-3 /proc/loadavg))"
ZELTRA_LOAD_DISK=1 bash scripts/with-load.sh "${prefix[@]}" "$bench/bench_sound_loop" \
  --outside-load --stops "$stops" >"$logs/stops" 2>&1
stopsOk=0
judge loop "$logs/stops" "${wraps[@]}" && stopsOk=1
echo "the stops ridden out (no click lost, no interval off by more than 20 ms): $([ $stopsOk = 1 ] && echo yes || echo no)"
[ "$met" = "$runs" ] && [ "$stopsOk" = 1 ]
