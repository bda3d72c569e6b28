#!/usr/bin/env bash
# Builds the storage-level tests with AddressSanitizer and UndefinedBehaviorSanitizer
# in ./build-asan and runs them. Damaged and hostile project folders go
# through these readers, so a wrong index or an overflow must stop the run
# rather than pass unnoticed. Leaks are reported too. Then the tests of what
# worker threads share, built with ThreadSanitizer in ./build-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
JOBS="${ZELTRA_JOBS:-$(nproc)}"
# Each stage's time is said as it ends.
stage_start=$SECONDS
stage_done() {
  echo "== $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Without optimisation and with line tables only: the quickest to build, and
# still exact file and line in every report. Larger batches than the normal
# build: this build is always made from scratch, never file by file.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTRA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" -DZELTRA_UNITY_BATCH=20 -DZELTRA_TEST_BATCH=12 \
  -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" >/dev/null
# Every test of the storage levels and the document; of the engine only the
# readers and placements that take numbers from files (the compositor's far
# placements, the mix, the image decoders, the thumbnails and brush tips read
# from folders, the view and camera frame under camera keys read from files),
# built as programs of their own files.
TESTS=(test_utils test_model test_document test_paint_readers test_media_readers)
declare -A FILTER=(
  [test_utils]="*"
  [test_model]="*"
  [test_document]="*"
  [test_paint_readers]="FarPlacementTest.*:CompositorTest.*:LayerComposeTest.*:Thumbnails.*:BrushShapes.*:CameraFrame.*:ViewTransform.*"
  [test_media_readers]="SoundMix.*:ImportImages.*"
)
cmake --build build-asan --parallel "$JOBS" --target "${TESTS[@]}" 2>&1 | tee build-asan/build.log
bash scripts/fail-on-warning.sh build-asan/build.log
stage_done "address-sanitized build"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# The real-sound tests need a process where Qt met the sound server first;
# the main run has each in a process of its own.
EXCLUDE="-Scrub.ASnippetIsHeardInTheNullSink:Scrub.ASnippetLastsItsFramesInTheNullSink"
# Each program is split into shards, one per core, and every program's
# shards are run from one queue, one per core at a time: a core whose shard
# has ended takes the next one, of whatever program, rather than waiting for
# the slowest shard of its own (the fuzzed settings files take most of the
# utilities' time). The programs with the longest shards go first.
ORDER=(test_document test_utils test_model test_paint_readers test_media_readers)
[ "${#ORDER[@]}" -eq "${#TESTS[@]}" ] || { echo "test-sanitize.sh: ORDER and TESTS differ" >&2; exit 2; }
declare -A RUNNING=()
failed=()
# Waits for one shard to end; a shard that failed is named and its log shown.
reap() {
  local pid status=0
  wait -n -p pid "${!RUNNING[@]}" || status=$?
  local shard="${RUNNING[$pid]}"
  unset "RUNNING[$pid]"
  if [ "$status" -ne 0 ]; then
    failed+=("$shard")
    cat "build-asan/$shard.log"
  fi
}
for t in "${ORDER[@]}"; do
  rm -f build-asan/"$t".*.log
  echo "== $t (sanitized, $JOBS shards)"
  for ((i = 0; i < JOBS; i++)); do
    while [ "${#RUNNING[@]}" -ge "$JOBS" ]; do reap; done
    GTEST_TOTAL_SHARDS="$JOBS" GTEST_SHARD_INDEX="$i" "build-asan/tests/$t" --gtest_brief=1 \
      --gtest_filter="${FILTER[$t]}$EXCLUDE" >"build-asan/$t.$i.log" 2>&1 &
    RUNNING[$!]="$t.$i"
  done
done
while [ "${#RUNNING[@]}" -gt 0 ]; do reap; done
if [ "${#failed[@]}" -ne 0 ]; then
  for shard in "${failed[@]}"; do echo "${shard%.*} failed under the sanitizers (shard ${shard##*.})"; done
  exit 1
fi
for t in "${ORDER[@]}"; do
  bash scripts/fail-on-skip.sh gtest build-asan/"$t".*.log
done
echo "sanitized tests passed"
stage_done "address-sanitized tests"

# What worker threads share with the UI thread, under the thread sanitizer.
# Only the tests written for it: Qt's own locks are out of the sanitizer's
# sight, so the rest reports races inside Qt that are none.
TFLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTRA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DZELTRA_UNITY_BATCH=20 \
  -DCMAKE_CXX_FLAGS="$TFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$TFLAGS" >/dev/null
cmake --build build-tsan --parallel "$JOBS" --target test_utils_threads 2>&1 | tee build-tsan/build.log
bash scripts/fail-on-warning.sh build-tsan/build.log
stage_done "thread-sanitized build"
echo "== test_utils_threads (thread sanitizer)"
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_utils_threads --gtest_brief=1 --gtest_filter='Files.SavingList*'
echo "thread-sanitized tests passed"
stage_done "thread-sanitized tests"
