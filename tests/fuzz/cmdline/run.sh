#!/usr/bin/env bash
# Builds the command line's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it
# for the given number of seconds (default 300) from a few command lines as typed.
# Usage: tests/fuzz/cmdline/run.sh [SECONDS] [OUT_DIR]
set -euo pipefail
source "$(dirname "$0")/../common.sh"
seconds="${1:-300}"
out="${2:-$root/build/fuzz-cmdline}"
mkdir -p "$out/corpus" "$out/findings"
target="$(fuzz_build fuzz_cmdline)"

# Seeds: the first byte sizes the application's buffer, the rest is the line.
seed() { printf '%b%s' "$2" "$3" > "$out/corpus/$1"; }
seed typical '\xff' '-fullscreen -width=800 -height=600 demo'
seed values '\xff' '-BUFFER=3 -DEPTH=24 -STENCIL=8 -BPP=32 -CAPTURE=20 -AUTOKILL_TIME=30 -SETTING=7'
seed flags '\x40' '-AUTOKILL -SECONDARY -NOMEMORYCHECK -RGBDEVICE -REFDEVICE AUTOKILL'
seed quoted '\xff' '-CAPTURE_DIR="my shots - here" -capture_dir=C:\SHOTS -CAPTURE_DIR= -AUTOKILL_TIME=-5'
seed unclosed '\x03' '-CAPTURE_DIR="open -WIDTH=99999999999 -HEIGHT=2147483648'
cat > "$out/cmdline.dict" <<'DICT'
"-AUTOKILL"
"-FULLSCREEN"
"-SECONDARY"
"-NOMEMORYCHECK"
"-RGBDEVICE"
"-REFDEVICE"
"-BUFFER="
"-DEPTH="
"-STENCIL="
"-BPP="
"-WIDTH="
"-HEIGHT="
"-CAPTURE="
"-CAPTURE_DIR="
"-AUTOKILL_TIME="
"-SETTING="
"\x22"
DICT

cd "$out/findings"
exec "$target" -max_total_time="$seconds" -max_len=1024 -dict="$out/cmdline.dict" -print_final_stats=1 "$out/corpus"
