#!/usr/bin/env bash
# Runs the sample program and checks what it did.
#   unattended  null host, twice: exit code, message box on stderr, identical logs, expected.log
#   xvfb        Qt host on a virtual screen: the same log as expected.log
#   geometry    Qt host on a virtual screen: the real window has exactly the client size asked
#               for plus the menu bar; saves a screenshot (xwd) when xwd is installed
# Usage: check.sh MODE SAMPLE OUTDIR
set -uo pipefail
mode="$1" sample="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
mkdir -p "$out"
fail() { echo "check.sh $mode: $*" >&2; exit 1; }

# The user's actions: an accelerator, the menu bar from the keyboard (a lone Alt tap left with
# Escape, then Alt+F and the arrows past the separator and round to the first item), menu items
# (one greyed, one missing), Alt+Enter, a resize that WM_SIZING limits, minimise and restore,
# deactivation and activation, and the close button.
script="3:key F2; 4:key Alt; 4:key Escape; 5:key Alt+F; 5:key Down; 5:key Down; 5:key Return;
  6:menu View/Checked item; 7:menu View/Greyed item; 8:menu Nothing/Here; 10:key Alt+Return;
  11:key Alt+Return; 12:resize 500x450; 14:menu View/Checked item; 15:menu View/Greyed item; 16:minimize; 18:restore; 20:deactivate;
  22:activate; 25:close"

run() {  # host, log file, stderr file
  rm -f "$2"
  VARNEL_HOST="$1" VARNEL_CLOCK=step:20 VARNEL_MSGBOX=cancel VARNEL_INPUT="$script" VARNEL_DEBUG_LOG="$2" \
    "$sample" -demo "-CAPTURE_DIR=/tmp/my shots" 2>"$3"
}

case "$mode" in
unattended)
  run null "$out/log1.txt" "$out/err1.txt"; status=$?
  [ "$status" = 3 ] || fail "exit code $status, expected 3 (from WM_QUIT)"
  grep -q 'MessageBox "Varnel sample": Carry on?' "$out/err1.txt" || fail "message box text missing on stderr"
  grep -q -- '-> IDCANCEL' "$out/err1.txt" || fail "message box answer missing on stderr"
  grep -q 'Nothing/Here.*cannot happen' "$out/err1.txt" || fail "impossible event not reported"
  run null "$out/log2.txt" "$out/err2.txt"
  cmp -s "$out/log1.txt" "$out/log2.txt" || fail "two runs with VARNEL_CLOCK logged differently"
  diff -u "$here/expected.log" "$out/log1.txt" || fail "log differs from expected.log"
  ;;
xvfb)
  "$root/scripts/with-xvfb" true || exit $?
  VARNEL_HOST=qt "$root/scripts/with-xvfb" "$0" xvfb-inner "$sample" "$out"
  exit $?
  ;;
xvfb-inner)
  run qt "$out/log.txt" "$out/err.txt"; status=$?
  [ "$status" = 3 ] || { cat "$out/err.txt" >&2; fail "exit code $status under Qt, expected 3"; }
  diff -u "$here/expected.log" "$out/log.txt" || fail "the Qt host logged other messages than expected.log"
  ;;
geometry)
  "$root/scripts/with-xvfb" true || exit $?
  command -v xdotool >/dev/null && command -v xwininfo >/dev/null || exit 77
  "$root/scripts/with-xvfb" "$0" geometry-inner "$sample" "$out"
  exit $?
  ;;
geometry-inner)
  # Real time and a long script: the window stays up while it is looked at.
  VARNEL_HOST=qt VARNEL_INPUT="300:close" VARNEL_DEBUG_LOG="$out/log.txt" "$sample" 2>"$out/err.txt" &
  pid=$!
  id="$(timeout 20 xdotool search --sync --onlyvisible --name 'Varnel sample' | head -n1)"
  [ -n "$id" ] || { kill "$pid"; fail "no window appeared"; }
  sleep 1
  info="$(xwininfo -id "$id")"
  width="$(sed -n 's/^ *Width: //p' <<<"$info")"
  height="$(sed -n 's/^ *Height: //p' <<<"$info")"
  if command -v xwd >/dev/null; then xwd -silent -root -out "$out/screenshot.xwd"; fi
  wait "$pid"
  # The client area asked for (320 x 240) under a menu bar of 20 pixels.
  [ "$width" = 320 ] && [ "$height" = 260 ] || fail "window is ${width}x${height}, expected 320x260"
  grep -q '^client 320x240$' "$out/log.txt" || fail "GetClientRect did not give 320x240"
  ;;
*) fail "unknown mode" ;;
esac
