#!/usr/bin/env bash
# Builds the BMP decoder's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it
# for the given number of seconds (default 300) from a small corpus of valid pictures.
# Usage: tests/fuzz/bmp/run.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-300}"
out="${2:-$root/build/fuzz-bmp}"
mkdir -p "$out/corpus" "$out/findings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/platform/include" -I "$root/platform" \
    "$root/tests/fuzz/bmp/fuzz_bmp.cpp" "$root/platform/win32/bmp.cpp" -o "$out/fuzz_bmp"

# Seeds: one picture of each kind (3 x 2 pixels), written byte by byte.
hdr40() {  # file size, pixel offset, width, height, bits, compression, image size, colours used
  printf 'BM%b\0\0\0\0%b(\0\0\0%b%b\1\0%b%b%b\0\0\0\0\0\0\0\0%b\0\0\0\0' "$@"
}
seed() {  # name, header arguments..., then the rest of the file as printf escapes
  local name="$1" rest="${10}"
  { hdr40 "${@:2:8}"; printf "$rest"; } > "$out/corpus/$name.bmp"
}
seed rgb24 '\x4e\0\0\0' '\x36\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x18\0' '\0\0\0\0' '\x18\0\0\0' '\0\0\0\0' \
  '\0\0\xff\0\xff\0\xff\0\0\0\0\0\xff\xff\xff\0\0\0\0\0\xff\0\0\0'
seed topdown24 '\x4e\0\0\0' '\x36\0\0\0' '\3\0\0\0' '\xfe\xff\xff\xff' '\x18\0' '\0\0\0\0' '\x18\0\0\0' '\0\0\0\0' \
  '\0\0\xff\0\xff\0\xff\0\0\0\0\0\xff\xff\xff\0\0\0\0\0\xff\0\0\0'
seed pal8 '\x4a\0\0\0' '\x42\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x08\0' '\0\0\0\0' '\x08\0\0\0' '\3\0\0\0' \
  '\0\0\0\0\0\0\xff\0\0\xff\0\0\1\1\1\0\2\0\2\0'
seed rle8 '\x50\0\0\0' '\x42\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x08\0' '\1\0\0\0' '\x0e\0\0\0' '\3\0\0\0' \
  '\0\0\0\0\0\0\xff\0\0\xff\0\0\2\1\1\2\0\0\0\3\2\1\2\0\0\1'
seed rle4 '\x48\0\0\0' '\x42\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x04\0' '\2\0\0\0' '\x06\0\0\0' '\3\0\0\0' \
  '\0\0\0\0\0\0\xff\0\0\xff\0\0\3\x12\0\0\0\1'
seed pal1 '\x46\0\0\0' '\x3e\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x01\0' '\0\0\0\0' '\x08\0\0\0' '\2\0\0\0' \
  '\0\0\0\0\xff\xff\xff\0\xa0\0\0\0\x40\0\0\0'
seed bitfields16 '\x52\0\0\0' '\x42\0\0\0' '\3\0\0\0' '\2\0\0\0' '\x10\0' '\3\0\0\0' '\x10\0\0\0' '\0\0\0\0' \
  '\0\xf8\0\0\xe0\x07\0\0\x1f\0\0\0\0\xf8\xe0\x07\x1f\0\0\0\xff\xff\0\0\0\0\0\0'
printf 'BM\x2e\0\0\0\0\0\0\0\x26\0\0\0\x0c\0\0\0\3\0\2\0\1\0\4\0\0\0\0\0\0\xff\0\xff\0\xff\0\0\x12\x30\0\0\x33\x20\0\0' \
  > "$out/corpus/core4.bmp"

cd "$out/findings"
exec "$out/fuzz_bmp" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus"
