#!/usr/bin/env bash
# Builds the machine profile's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# it for the given number of seconds (default 300) from the test machines, with their keys and
# words as a dictionary.
# Usage: tests/fuzz/profile/run.sh [SECONDS] [OUT_DIR]
set -euo pipefail
source "$(dirname "$0")/../common.sh"
seconds="${1:-300}"
out="${2:-$root/build/fuzz-profile}"
mkdir -p "$out/corpus" "$out/findings"
target="$(fuzz_build fuzz_profile)"

cp "$root"/tests/profiles/*.json "$root/tests/integration/ddraw_tour/bad-profile.json" "$out/corpus/"
printf '{}' > "$out/corpus/empty.json"
printf '{"desktop": {"width": 800, "height": 600, "bpp": 16}, "drivers": [{"modes": [[640, 480, 16]]}]}' \
    > "$out/corpus/small.json"
{
    grep -oh '"[A-Za-z0-9_ &.-]*"' "$root"/tests/profiles/*.json | sort -u
    printf '%s\n' '"{"' '"}"' '"["' '"]"' '":"' '","' '"true"' '"false"' '"null"' '"-1"' '"4294967296"' '"1e400"'
} > "$out/profile.dict"

cd "$out/findings"
exec "$target" -max_total_time="$seconds" -max_len=16384 -dict="$out/profile.dict" -rss_limit_mb=4096 \
    -print_final_stats=1 "$out/corpus"
