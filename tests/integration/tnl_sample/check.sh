#!/usr/bin/env bash
# Runs the transform-and-lighting sample unattended on the T&L HAL (the fast vertex pipeline and
# rasterizer) and on the reference device (the plain ones) for 40 frames, and checks the last
# frames: against tests/golden/d3d/tnl_sample.bmp (reduced) and against each other.
# Usage: check.sh SAMPLE COMPARE OUTDIR
set -uo pipefail
sample="$1" compare="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
golden="$here/../../golden/d3d/tnl_sample.bmp"
mkdir -p "$out"
for device in tnl ref; do
  rm -f "$out/$device.bmp"
  VARNEL_HOST=null VARNEL_DEBUG_LOG="$out/$device.log" "$sample" -device=$device -frames=40 "-capture=$out/$device.bmp" \
    || { cat "$out/$device.log" >&2; echo "check.sh: the sample failed on the $device device" >&2; exit 1; }
done
"$compare" "$golden" "$out/tnl.bmp" "$out/ref.bmp"
