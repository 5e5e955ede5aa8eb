#!/usr/bin/env bash
# Makes the Debian packages with cpack and checks them without installing them into the system:
# their file lists, their dependencies (apt resolves them, in a simulation), the desktop entry and
# the manual page, and the envmap of the unpacked program package run unattended.
# Usage: check_deb.sh BUILD_DIR OUT_DIR CAPTURE_CHECK
set -uo pipefail
build="$1" out="$2" check="$3"
fail() { echo "check_deb.sh: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
program=$(ls "$out"/varnel_*_*.deb 2>/dev/null | head -n 1)
dev=$(ls "$out"/varnel-dev_*_*.deb 2>/dev/null | head -n 1)
[ -n "$program" ] && [ -n "$dev" ] || fail "cpack made no varnel_*.deb and varnel-dev_*.deb in $out"

# -- File lists: each file in the package it belongs to --
dpkg-deb -c "$program" | awk '{print $NF}' | sed 's|^\./||' >"$out/program.txt" || fail "dpkg-deb -c failed on $program"
dpkg-deb -c "$dev" | awk '{print $NF}' | sed 's|^\./||' >"$out/dev.txt" || fail "dpkg-deb -c failed on $dev"
expect() {  # list, package, paths (extended regular expressions, whole lines)
  local list="$1" package="$2"
  shift 2
  for path in "$@"; do
    grep -Eq "^$path\$" "$out/$list" || fail "$package lacks $path"
  done
}
expect program.txt varnel usr/bin/envmap usr/share/applications/varnel-envmap.desktop \
  usr/share/icons/hicolor/32x32/apps/varnel-envmap.png usr/share/icons/hicolor/256x256/apps/varnel-envmap.png \
  usr/share/man/man1/envmap.1.gz usr/share/varnel/machines/README.md usr/share/varnel/machines/two-drivers.json \
  usr/share/doc/varnel/README.md
expect dev.txt varnel-dev usr/include/varnel/d3dfe.h usr/include/varnel/print3d.h usr/include/varnel/texture.h \
  usr/include/varnel/d3d.h usr/include/varnel/ddraw.h usr/include/varnel/win32.h usr/include/varnel/varnel_resources.h \
  'usr/lib/(.*/)?libvarnel-shell\.a' 'usr/lib/(.*/)?libvarnel-main\.a' 'usr/lib/(.*/)?libvarnel-platform\.a' \
  'usr/lib/(.*/)?libvarnel-texture\.a' 'usr/lib/(.*/)?libvarnel-print3d\.a' 'usr/lib/(.*/)?libvarnel-print3d-font\.a' \
  'usr/lib/(.*/)?cmake/Varnel/VarnelConfig\.cmake' 'usr/lib/(.*/)?cmake/Varnel/VarnelTargets\.cmake' \
  'usr/lib/(.*/)?pkgconfig/varnel\.pc' usr/share/doc/varnel/building-on-the-shell.md \
  usr/share/doc/varnel/examples/cube/cube.cpp usr/share/doc/varnel/examples/cube/CMakeLists.txt
grep -Eq '^usr/(include|lib)/' "$out/program.txt" && fail "varnel holds development files"
grep -Eq '^usr/bin/' "$out/dev.txt" && fail "varnel-dev holds programs"
grep -q 'd3dfe_internal' "$out/dev.txt" && fail "varnel-dev holds the shell's internal header"

# -- Dependencies: the shared libraries envmap links against, and apt can satisfy them --
depends=$(dpkg-deb -f "$program" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libsquish0 libstdc++6 libc6; do
  [[ "$depends" == *"$p"* ]] || fail "varnel does not depend on $p (Depends: $depends)"
done
# A simulation changes nothing, so it need not wait for the package database's lock.
apt-get install --simulate -o Debug::NoLocking=1 "$program" "$dev" >"$out/apt.txt" 2>&1 || { cat "$out/apt.txt" >&2; fail "apt cannot install the packages"; }
grep -q '^Inst varnel ' "$out/apt.txt" || { cat "$out/apt.txt" >&2; fail "apt's simulation does not install varnel"; }

# -- The unpacked program package --
root="$out/root"
dpkg-deb -x "$program" "$root" || fail "dpkg-deb -x failed"
desktop-file-validate "$root/usr/share/applications/varnel-envmap.desktop" || fail "the desktop entry does not validate"
for size in 32 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/varnel-envmap.png"
  [ "$(head -c 4 "$icon" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$icon is not a PNG picture"
done
# The manual page: no warnings from the formatter, and the sections a reader looks for.
zcat "$root/usr/share/man/man1/envmap.1.gz" >"$out/envmap.1" || fail "the manual page is not gzip"
groff -man -ww -z "$out/envmap.1" 2>"$out/groff.txt"
[ -s "$out/groff.txt" ] && { cat "$out/groff.txt" >&2; fail "the manual page has formatting warnings"; }
for section in NAME SYNOPSIS OPTIONS KEYS ENVIRONMENT "EXIT STATUS" FILES; do
  grep -q "^\.SH \"\?$section\"\?\$" "$out/envmap.1" || fail "the manual page has no $section section"
done

mkdir -p "$out/shots"
VARNEL_HOST=null VARNEL_CLOCK=step:40 VARNEL_DEBUG_LOG="$out/shots/debug.log" \
  "$root/usr/bin/envmap" -AUTOKILL_TIME=12 -CAPTURE=10 "-CAPTURE_DIR=\"$out/shots\"" 2>"$out/shots/stderr.txt"
status=$?
[ "$status" = 43 ] || { cat "$out/shots/stderr.txt" >&2; fail "the unpacked envmap ended with $status, expected 43"; }
"$check" "$out/shots/Screen00.bmp" || fail "the unpacked envmap's capture is wrong"
echo "check_deb.sh: $(basename "$program") and $(basename "$dev") checked"
