#!/usr/bin/env bash
# Runs the DirectDraw tour on a machine and compares what it prints with the expected output.
# Usage: check.sh TOUR PROFILE EXPECTED [UPDATE]   (PROFILE empty: the default machine)
set -uo pipefail
tour="$1" profile="$2" expected="$3"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
if [ -n "$profile" ]; then export VARNEL_MACHINE="$profile"; else unset VARNEL_MACHINE; fi
VARNEL_HOST=null "$tour" >"$out"
status=$?
cat "$out"
if [ "${4:-}" = UPDATE ]; then
  mkdir -p "$(dirname "$expected")"
  cp "$out" "$expected"
  echo "check.sh: wrote $expected" >&2
fi
[ "$status" = 0 ] || { echo "check.sh: the tour exited with $status" >&2; exit 1; }
diff -u "$expected" "$out" || { echo "check.sh: the output differs from $expected" >&2; exit 1; }
