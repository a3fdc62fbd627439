#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz/ with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds.
#   scripts/fuzz.sh TARGET SECONDS      e.g. scripts/fuzz.sh fuzz_settings_xml 300
#   scripts/fuzz.sh --list              the targets
# Needs clang with libFuzzer (Debian: apt-get install clang); the normal build
# and its tests do not. Builds into build-fuzz/. New inputs go to
# build-fuzz/fuzz-work/TARGET/; an input that breaks a property or crashes is
# saved as tests/fuzz/crashes/TARGET/crash-*: commit it with the fix, and the
# normal test run replays it from then on.
# SH_FUZZ_JOBS sets the build parallelism (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = "--list" ]; then
    sed -n 's/^ *sh_fuzz_target(\([a-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt
    exit 0
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 TARGET SECONDS | --list" >&2
    exit 2
fi
target=$1
seconds=$2
if ! grep -q "^ *sh_fuzz_target($target " tests/fuzz/CMakeLists.txt; then
    echo "no fuzz target '$target'; $0 --list names them" >&2
    exit 2
fi
if ! command -v clang++ >/dev/null; then
    echo "clang is needed: apt-get install -y clang" >&2
    exit 2
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSH_BUILD_TESTS=ON -DSH_BUILD_BENCH=OFF -DSH_FUZZ_ENGINE=libfuzzer \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz --target "$target" --parallel "${SH_FUZZ_JOBS:-3}"

corpus=$(sed -n "s/^ *sh_fuzz_target($target [^ ]* \([^ )]*\).*/\1/p" tests/fuzz/CMakeLists.txt)
work=$root/build-fuzz/fuzz-work/$target
crashes=$root/tests/fuzz/crashes/$target
mkdir -p "$work" "$crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$root/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$root/tests/fuzz/$corpus"
