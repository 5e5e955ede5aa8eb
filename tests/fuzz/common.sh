# Shared by the run.sh of the libFuzzer targets built with CMake: one clang build of the tree with
# AddressSanitizer and UBSan (VARNEL_FUZZ_BUILD, default build/fuzz) serves them all.
# fuzz_build TARGET: configures the build when needed, builds the target, prints its path.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fuzz_build() {
    local build="${VARNEL_FUZZ_BUILD:-$root/build/fuzz}"
    if [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DVARNEL_FUZZ=ON -DVARNEL_SANITIZE=ON -DVARNEL_UNIT_TESTS_ONLY=ON >&2 || return 1
    fi
    cmake --build "$build" -j2 --target "$1" >&2 || return 1
    find "$build/tests/fuzz" -name "$1" -type f -perm -u+x | head -n 1
}
