#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz/ with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds.
#   scripts/fuzz.sh TARGET SECONDS      e.g. scripts/fuzz.sh fuzz_settings_xml 300
#   scripts/fuzz.sh --all SECONDS       builds every target, then fuzzes each in
#                                       turn for SECONDS (what scripts/test.sh runs)
#   scripts/fuzz.sh --list              the targets
# Needs clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev,
# as install-deps.sh --test does); the normal build and its tests do not.
# Builds into build-fuzz/. New inputs go to
# build-fuzz/fuzz-work/TARGET/; an input that breaks a property or crashes is
# saved as tests/fuzz/crashes/TARGET/crash-* (leak-*, timeout-*, oom-*): commit
# it with the fix, and the normal test run replays it from then on.
# A crash does not end the run: libFuzzer's fork mode goes on for the whole
# time asked (a target that crashes early still gets fuzzed), and at the end
# every input saved by this run is listed with what it broke. The exit status
# is 1 when the run saved any (with --all: when any target did).
# SH_FUZZ_JOBS sets the build parallelism (default 3), SH_FUZZ_FORKS the
# fuzzing processes run at once (default 1), SH_FUZZ_BUILD_TYPE CMake's build
# type (default RelWithDebInfo; another builds into build-fuzz-<type>/: Debug
# builds in about half the time and fuzzes slower, as scripts/test.sh uses it),
# SH_FUZZ_SEED libFuzzer's seed (default a new one each run; a fixed one
# repeats a run's first inputs, as scripts/test.sh uses it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

list_targets() {
    sed -n 's/^ *sh_fuzz_target(\([a-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt
}

if [ "${1:-}" = "--list" ]; then
    list_targets
    exit 0
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 TARGET SECONDS | --all SECONDS | --list" >&2
    exit 2
fi
seconds=$2
if [ "$1" = "--all" ]; then
    mapfile -t targets < <(list_targets)
else
    targets=("$1")
    if ! grep -q "^ *sh_fuzz_target($1 " tests/fuzz/CMakeLists.txt; then
        echo "no fuzz target '$1'; $0 --list names them" >&2
        exit 2
    fi
fi
if ! command -v clang++ >/dev/null; then
    echo "clang is needed: apt-get install -y clang libclang-rt-14-dev" >&2
    exit 2
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
build_type=${SH_FUZZ_BUILD_TYPE:-RelWithDebInfo}
build=build-fuzz
[ "$build_type" = RelWithDebInfo ] || build=build-fuzz-${build_type,,}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DSH_BUILD_TESTS=ON -DSH_BUILD_BENCH=OFF -DSH_FUZZ_ENGINE=libfuzzer \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=(--target "$target"); done
cmake --build "$build" "${build_targets[@]}" --parallel "${SH_FUZZ_JOBS:-3}"

# dedup_token_length lets fork mode tell a new crash from one already saved.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:dedup_token_length=3}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:dedup_token_length=3}

# Fuzzes one target; 1 when the run saved an input.
fuzz_one() {
    local target=$1
    local corpus work crashes program before status found faults name what seed
    corpus=$(sed -n "s/^ *sh_fuzz_target($target [^ ]* \([^ )]*\).*/\1/p" tests/fuzz/CMakeLists.txt)
    work=$root/$build/fuzz-work/$target
    crashes=$root/tests/fuzz/crashes/$target
    mkdir -p "$work" "$crashes"
    program=$root/$build/tests/fuzz/$target
    before=$(ls -1 "$crashes")
    status=0
    seed=()
    [ -z "${SH_FUZZ_SEED:-}" ] || seed=(-seed="$SH_FUZZ_SEED")
    "$program" "${seed[@]}" -fork="${SH_FUZZ_FORKS:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$work" "$root/tests/fuzz/$corpus" || status=$?

    # What this run saved: each input replayed once more to name what it broke.
    found=$(comm -13 <(printf '%s\n' "$before" | sort) <(ls -1 "$crashes" | sort) | sed '/^$/d')
    echo
    if [ -z "$found" ]; then
        echo "$target: nothing found in ${seconds} s (libFuzzer exit status $status)"
        [ "$status" -eq 0 ] || return 1
        return 0
    fi
    echo "$target: $(printf '%s\n' "$found" | wc -l) input(s) saved under tests/fuzz/crashes/$target/:"
    faults=""
    while IFS= read -r name; do
        what=$(timeout 60 "$program" -runs=1 "$crashes/$name" 2>&1 |
            grep -a -m1 -E 'ERROR:|runtime error:|property broken|deadly signal|timeout|out-of-memory' || true)
        what=${what:-(does not fail when replayed alone)}
        echo "  $name: $what"
        # Without process ids and addresses, so that one fault counts once.
        faults+=$(sed -E 's/==[0-9]+==//g; s/ \(pc 0x[0-9a-f]+.*//; s/0x[0-9a-f]+/0x.../g' <<<"$what")$'\n'
    done <<<"$found"
    echo "Distinct faults (inputs each):"
    printf '%s' "$faults" | sort | uniq -c | sort -rn
    return 1
}

failed=()
for target in "${targets[@]}"; do
    fuzz_one "$target" || failed+=("$target")
done
if [ "${#failed[@]}" -gt 0 ]; then
    [ "${#targets[@]}" -eq 1 ] || echo "Fuzz targets that saved inputs or failed: ${failed[*]}"
    exit 1
fi
