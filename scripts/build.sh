#!/usr/bin/env bash
# Configures and builds Zeltra into ./build: the program, the tests and the
# benchmarks, or only the targets named as arguments. The compiler's output
# is kept in build/build.log; a warning in the project's own files fails the
# build under CI=true (scripts/fail-on-warning.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so a clone in another
# folder reuses the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}" 2>&1 | tee build/build.log
bash scripts/fail-on-warning.sh build/build.log
