#!/usr/bin/env bash
# Runs the DirectDraw window program under Xvfb with the Qt host, takes a screenshot of its
# window with xwd, converts it to OUTDIR/screenshot.png and checks what it shows.
# Usage: check.sh PROGRAM XWD_CHECK OUTDIR
set -uo pipefail
program="$1" checker="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
if [ "${4:-}" != inner ]; then
  command -v xdotool >/dev/null && command -v xwd >/dev/null || { echo "check.sh: xdotool or xwd missing" >&2; exit 77; }
  "$root/scripts/with-xvfb" true || exit $?
  exec "$root/scripts/with-xvfb" "$0" "$program" "$checker" "$out" inner
fi
mkdir -p "$out"
# Real time: the window stays up (presenting every 10 ms) until the screenshot is taken.
VARNEL_HOST=qt VARNEL_INPUT="3000:close" "$program" 2>"$out/stderr.txt" &
pid=$!
id="$(timeout 20 xdotool search --sync --onlyvisible --name 'DirectDraw window' | head -n1)"
[ -n "$id" ] || { kill "$pid"; cat "$out/stderr.txt" >&2; echo "check.sh: no window appeared" >&2; exit 1; }
sleep 1
xwd -silent -id "$id" -out "$out/screenshot.xwd"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
"$checker" "$out/screenshot.xwd" "$out/screenshot.png"
