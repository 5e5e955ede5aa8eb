#!/usr/bin/env bash
# Runs the test application in a real Qt window on a virtual screen with a window manager, presses
# keys the way a person would, and checks from the debug log what the shell did:
#   a click on Devices, then on RGB Emulation   another device: re-creation on the RGB device
#   the Buffering and Modes menus               opened and closed again: nothing re-created
#   F5                                          the Z-buffer off through the accelerator table
#   Alt+Return twice                            full screen and back: two re-creations
#   Escape                                      the end of the run, exit code 0
# Screenshots of the three open menus are left in the output folder (xwd). The clicks aim at the
# positions of the titles and items in the menu bar as the Qt host draws it.
# Usage: window_test.sh TESTAPP OUTDIR
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"

if [ "${1:-}" != inner ]; then
  app="$(realpath "$1")" out="$(realpath -m "$2")/window_test"
  rm -rf "$out" && mkdir -p "$out"
  "$root/scripts/with-xvfb" true || exit $?
  VARNEL_HOST=qt "$root/scripts/with-xvfb" --wm "$0" inner "$app" "$out"
  exit $?
fi

app="$2" out="$3"
cd "$out"
fail() { echo "window_test: $*" >&2; echo "--- debug.log" >&2; cat debug.log >&2; echo "--- app.log" >&2; cat app.log >&2; exit 1; }
unset VARNEL_MSGBOX VARNEL_INPUT VARNEL_MACHINE VARNEL_CLOCK
VARNEL_DEBUG_LOG="$out/debug.log" "$app" TRACE >app.log 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT

views() { grep -c -F "TestApp : InitView" debug.log 2>/dev/null || echo 0; }
wait_views() {  # until the log holds N set-ups
  for _ in $(seq 1 150); do [ "$(views)" -ge "$1" ] && return 0; sleep 0.1; done
  fail "waited for set-up $1"
}
snap() { command -v xwd >/dev/null && xwd -silent -root -out "$out/$1.xwd"; }
win="$(timeout 20 xdotool search --sync --onlyvisible --name 'Varnel Test Application' | head -n1)"
[ -n "$win" ] || fail "no window appeared"
wait_views 1
# The window manager may resize the new window (a re-creation at the new size): wait until the
# set-ups have stayed the same for a second.
base=$(views) still=0
for _ in $(seq 1 100); do
  sleep 0.1
  now=$(views)
  if [ "$now" = "$base" ]; then still=$((still + 1)); else base=$now still=0; fi
  [ $still -ge 10 ] && break
done
eval "$(xdotool getwindowgeometry --shell "$win")"  # X, Y of the window's outer corner
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }

# The Devices menu: its title, then "RGB Emulation", the first device under the driver and the separator.
click 62 9
sleep 0.7
snap devices_menu
click 99 59
wait_views $((base + 1))
grep -q -F "TestApp : device RGB" debug.log || fail "the RGB device was not chosen"
sleep 0.5
# The Buffering menu: opened, looked at, closed again with Escape (nothing re-created).
click 126 9
sleep 0.7
snap buffering_menu
xdotool key Escape
sleep 0.5
xdotool key F5
wait_views $((base + 2))
sleep 0.5
xdotool key alt+Return
wait_views $((base + 3))
sleep 0.5
xdotool key alt+Return
wait_views $((base + 4))
sleep 0.5
click 177 9
sleep 0.7
snap modes_menu
xdotool key Escape
sleep 0.5
[ "$(views)" = $((base + 4)) ] || fail "opening and closing menus re-created something"
xdotool key Escape

status=""
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
  sleep 0.1
done
[ -n "$status" ] || fail "the application did not end after Escape"
[ "$status" = 0 ] || fail "exit code $status, expected 0"
[ "$(grep -c -F 'TestApp : DestroyView' debug.log)" = "$(views)" ] || fail "every view is destroyed once"
tail -n1 debug.log | grep -q -F 'Varnel : End of program' || fail "the run did not end normally"
! grep -q -F '*ERROR*' debug.log || fail "an error was logged"
echo "window_test: passed"
