#!/usr/bin/env bash
# Installs what is missing, builds the program alone (the test command builds
# the tests), and starts Zeltra. Arguments go to the program; a relative
# project path is taken from the folder this was run in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" zeltra
exec "$root/build/zeltra" "$@"
