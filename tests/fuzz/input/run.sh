#!/usr/bin/env bash
# Runs the scripted-input fuzzer on new seeds for the given number of seconds (default 600) in the
# sanitizer build (AddressSanitizer and UBSan, build/asan), on both hosts or one. Each failing seed
# is cut down to its shortest failing script and printed as a command line; the last line sums up.
# Usage: tests/fuzz/input/run.sh [SECONDS] [null|qt|both] [FIRST_SEED]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-600}"
host="${2:-both}"
first="${3:-$(date +%s)}"
cd "$root"
cmake --preset asan >/dev/null
cmake --build --preset asan -j2 --target input_fuzz >&2
args=(--seconds "$seconds" --first-seed "$first")
[ "$host" = both ] || args+=(--host "$host")
exec build/asan/tests/fuzz/input/input_fuzz "${args[@]}"
