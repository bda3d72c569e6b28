#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the
# storage-level tests with the address and undefined-behaviour sanitizers
# and runs them as well.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
bash scripts/test-sanitize.sh
