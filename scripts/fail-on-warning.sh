#!/usr/bin/env bash
# Fails when a build log holds a compiler warning in the project's own files
# (src/, tests/, bench/ and the code generated from them), and lists them. A
# warning located in a system header (under /usr) does not count: it is not
# ours to mend.
#   fail-on-warning.sh LOG...
set -euo pipefail
ours="$(grep -hE '^[^[:space:]:]+:[0-9]+(:[0-9]+)?: warning: ' "$@" |
  grep -E '^([^:]*/)?((src|tests|bench)/|[^:/]*_autogen/)' | grep -vE '^/usr/' | sort -u || true)"
[ -z "$ours" ] && exit 0
echo "Compiler warnings in the project's own files:"
echo "$ours"
exit 1
