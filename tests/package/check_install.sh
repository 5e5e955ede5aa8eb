#!/usr/bin/env bash
# Installs the tree into a temporary prefix with `cmake --install`, builds the example application
# from the installed copy of its sources as another project would (find_package(Varnel) through
# CMAKE_PREFIX_PATH), runs it unattended and checks its captures; then builds a program of six
# callbacks with the pkg-config file alone and runs it.
# Usage: check_install.sh BUILD_DIR OUT_DIR CAPTURE_CHECK
set -uo pipefail
build="$1" out="$2" check="$3"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "check_install.sh: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
prefix="$out/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; fail "cmake --install failed"; }

# What the libraries' users need is in place, under the GNU directories the tree chose.
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
for f in bin/envmap include/varnel/d3dfe.h include/varnel/print3d.h include/varnel/texture.h \
         include/varnel/d3d.h include/varnel/varnel_resources.h "$libdir/libvarnel-shell.a" \
         "$libdir/libvarnel-main.a" "$libdir/libvarnel-platform.a" "$libdir/cmake/Varnel/VarnelConfig.cmake" \
         "$libdir/pkgconfig/varnel.pc" share/doc/varnel/examples/cube/CMakeLists.txt; do
  [ -e "$prefix/$f" ] || fail "cmake --install left out $f"
done
[ -e "$prefix/include/varnel/d3dfe_internal.h" ] && fail "the shell's internal header is installed"

# -- The example, out of the tree, against the installed package --
example="$prefix/share/doc/varnel/examples/cube"
cmake -S "$example" -B "$out/cube" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; fail "configuring the example against the installed package failed"; }
cmake --build "$out/cube" >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; fail "building the example failed"; }

# The capture directory is quoted: the command line splits at hyphens.
run() {  # name, input script, then the program's options; exit status 43 is the frame limit
  local name="$1" input="$2"
  shift 2
  mkdir -p "$out/$name"
  VARNEL_HOST=null VARNEL_CLOCK=step:40 VARNEL_INPUT="$input" VARNEL_DEBUG_LOG="$out/$name/debug.log" \
    "$out/cube/cube" "-CAPTURE_DIR=\"$out/$name\"" "$@" 2>"$out/$name/stderr.txt"
  local status=$?
  [ "$status" = 43 ] || { cat "$out/$name/stderr.txt" >&2; fail "$name: exit status $status, expected 43"; }
  [ -f "$out/$name/Screen00.bmp" ] || fail "$name: no capture in $out/$name"
}

# Frame 10 of a plain run: the cube drawn, lit and textured, over the clear colour the
# application chose, with its text window.
run turning "" -AUTOKILL_TIME=12 -CAPTURE=10
"$check" "$out/turning/Screen00.bmp" --clear 304050 || fail "the example's picture is wrong"
grep -q "Screen capture successful" "$out/turning/debug.log" || fail "no capture line in the debug output"

# -STILL reaches the application through the shell's command line: nothing turns.
run still10 "" -STILL -AUTOKILL_TIME=12 -CAPTURE=10
run still20 "" -STILL -AUTOKILL_TIME=22 -CAPTURE=20
cmp -s "$out/still10/Screen00.bmp" "$out/still20/Screen00.bmp" || fail "-STILL: the cube turned between frames 10 and 20"
cmp -s "$out/turning/Screen00.bmp" "$out/still10/Screen00.bmp" && fail "the cube did not turn without -STILL"

# Space, the application's own key, stops the turning.
run key10 "5:key Space" -AUTOKILL_TIME=12 -CAPTURE=10
run key20 "5:key Space" -AUTOKILL_TIME=22 -CAPTURE=20
grep -q "Cube : still" "$out/key20/debug.log" || fail "Space did not reach the application"
cmp -s "$out/key10/Screen00.bmp" "$out/key20/Screen00.bmp" || fail "the cube turned on after Space"

# On the installed machine whose video memory is lost after frames 5 and 12, the still cube gets
# its texture back: frame 14 is frame 3.
export VARNEL_MACHINE="$prefix/share/varnel/machines/lose-surfaces.json"
run lost3 "" -STILL -AUTOKILL_TIME=5 -CAPTURE=3
run lost14 "" -STILL -AUTOKILL_TIME=16 -CAPTURE=14
unset VARNEL_MACHINE
cmp -s "$out/lost3/Screen00.bmp" "$out/lost14/Screen00.bmp" || fail "the cube's texture did not survive lost video memory"

# -- A program of six callbacks with pkg-config alone --
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg-config --exists varnel || fail "pkg-config does not find varnel.pc"
# shellcheck disable=SC2046
c++ -std=c++20 $(pkg-config --cflags varnel) "$here/minimal_app.cpp" -o "$out/minimal_app" $(pkg-config --libs varnel) \
  >"$out/minimal.log" 2>&1 || { cat "$out/minimal.log" >&2; fail "building with pkg-config failed"; }
VARNEL_HOST=null VARNEL_CLOCK=step:40 "$out/minimal_app" -AUTOKILL_TIME=5 >/dev/null 2>&1
status=$?
[ "$status" = 43 ] || fail "the pkg-config program ended with $status, expected 43"
echo "check_install.sh: installed, built against, ran and checked"
