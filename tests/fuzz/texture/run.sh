#!/usr/bin/env bash
# Builds the texture library's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# it for the given number of seconds (default 300) from seeds of 4-, 8- and 24-bit pictures.
# Usage: tests/fuzz/texture/run.sh [SECONDS] [OUT_DIR]
set -euo pipefail
source "$(dirname "$0")/../common.sh"
seconds="${1:-300}"
out="${2:-$root/build/fuzz-texture}"
mkdir -p "$out/corpus" "$out/findings"
target="$(fuzz_build fuzz_texture)"

# Seeds: a size prefix (own size, own size, two resize targets) and a small picture of each depth.
python3 - "$out/corpus" <<'PY'
import struct, sys, os
out = sys.argv[1]
def bmp(w, h, bits, rows, palette=()):
    stride = ((w * bits + 31) // 32) * 4
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    data = b"".join(row.ljust(stride, b"\0") for row in reversed(rows))
    off = 14 + 40 + len(pal)
    head = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(data), 0, 0, len(palette), 0)
    return head + info + pal + data
seeds = {
    "rgb24": bmp(5, 3, 24, [bytes((17 * i + 50 * y) & 255 for i in range(15)) for y in range(3)]),
    "pal8": bmp(4, 4, 8, [bytes([0, 1, 2, 1])] * 4, [(255, 0, 0), (0, 255, 0), (0, 0, 255)]),
    "pal4": bmp(3, 2, 4, [bytes([0x12, 0x30]), bytes([0x21, 0x00])], [(0, 0, 0), (255, 255, 255), (128, 0, 0), (0, 0, 128)]),
}
for name, body in seeds.items():
    for prefix in (b"\0\0\x11\x22", b"\x04\x03\x3f\x05", b"\x08\x08\x01\xff"):
        with open(os.path.join(out, f"{name}-{prefix.hex()}"), "wb") as f:
            f.write(prefix + body)
PY

cd "$out/findings"
exec "$target" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=4096 -print_final_stats=1 "$out/corpus"
