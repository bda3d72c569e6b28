#!/usr/bin/env bash
# Configures and builds Zeltra into ./build: the program, the tests and the
# benchmarks, or only the targets named as arguments. The compiler's output
# is kept in build/build.log (the test command checks it for warnings).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so a clone in another
# folder reuses the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}" 2>&1 | tee build/build.log
