#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds each (default 30), one after the
# other: the BMP decoder, the texture library's reading, the command line and the machine profiles.
# Fails when a target fails to build or finds a crash (its input is left in build/fuzz-NAME/findings).
# Usage: tests/fuzz/run-all.sh [SECONDS]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-30}"
status=0
for target in bmp texture cmdline profile; do
    echo "== fuzz target $target: $seconds s =="
    log="$(mktemp)"
    if "$here/$target/run.sh" "$seconds" >"$log" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )' "$log" | tr '\n' ' '
        echo
    else
        status=1
        tail -n 40 "$log"
        echo "fuzz target $target FAILED"
    fi
    rm -f "$log"
done
exit $status
