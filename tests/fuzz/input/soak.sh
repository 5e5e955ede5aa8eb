#!/usr/bin/env bash
# Soak: envmap and the test application run 10,000 frames with a re-creation every 50 (Z-buffer,
# full screen, window size, device in turn) on the null and the Qt host. Prints resident memory
# sampled through each run (flat after warm-up) and the test application's leak check (every count
# of handles, surfaces, video memory and exclusive owners back to its start).
# Usage: tests/fuzz/input/soak.sh [release|asan] [FRAMES] [EVERY]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-release}"
frames="${2:-10000}"
every="${3:-50}"
cd "$root"
cmake --preset "$build" >/dev/null
cmake --build --preset "$build" -j2 --target input_fuzz >&2
exec "build/$build/tests/fuzz/input/input_fuzz" --soak --frames "$frames" --every "$every"
