#!/usr/bin/env bash
# Builds the application, its plug-in modules and the test suite with a
# sanitizer and runs the suite under it.
#   scripts/test-sanitizers.sh asan [ctest arguments...]   AddressSanitizer + UndefinedBehaviorSanitizer, build-asan/
#   scripts/test-sanitizers.sh tsan [ctest arguments...]   ThreadSanitizer, build-tsan/
# Further arguments go to ctest (for example -R XMLParser or -L unit).
# SH_SANITIZER_JOBS sets the build and test parallelism (default 3);
# SH_SANITIZER_TARGETS limits the build to those targets (for a subset run);
# SH_SANITIZER_BUILD_TYPE is CMake's build type (default RelWithDebInfo, the
# shipped code's optimisation; another builds into build-asan-<type>/ or
# build-tsan-<type>/: Debug builds several times faster and runs slower, as
# scripts/test.sh uses it). CC and CXX choose the compiler of a new build
# folder, as for any CMake build (clang builds the sanitized code in about
# half the time g++ takes, or less).
# Suppressions live in scripts/sanitizers/, each with the reason it is there;
# before the tsan run, the races of scripts/sanitizers/tsan-probe.cpp (our
# own code racing) must each be reported with them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kind=${1:-}
shift || true
jobs=${SH_SANITIZER_JOBS:-3}
supp=$root/scripts/sanitizers

case "$kind" in
asan)
    build=build-asan
    configure=(-DSH_SANITIZE=ON)
    # Test discovery runs every test program while building; leaks are
    # checked when the tests run, not then.
    build_env=(ASAN_OPTIONS=detect_leaks=0)
    run_env=(
        "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1"
        "LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
    )
    ;;
tsan)
    build=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    configure=(-DSH_SANITIZE=OFF "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
               "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread"
               "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread")
    build_env=()
    # die_after_fork=0: tests start helper programs (a private D-Bus daemon,
    # addr2line) from processes that already have threads; the child only
    # execs.
    run_env=(
        "TSAN_OPTIONS=suppressions=$supp/tsan.supp:print_suppressions=0:halt_on_error=0:second_deadlock_stack=1:die_after_fork=0"
    )
    ;;
*)
    echo "usage: $0 asan|tsan [ctest arguments...]" >&2
    exit 2
    ;;
esac

build_type=${SH_SANITIZER_BUILD_TYPE:-RelWithDebInfo}
[ "$build_type" = RelWithDebInfo ] || build=$build-${build_type,,}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DSH_BUILD_TESTS=ON -DSH_BUILD_BENCH=OFF \
    "${configure[@]}"
targets=()
for t in ${SH_SANITIZER_TARGETS:-}; do targets+=(--target "$t"); done
env "${build_env[@]}" cmake --build "$build" "${targets[@]}" --parallel "$jobs"

if [ "$kind" = tsan ]; then
    # The suppressions must not hide races of our own: each case of the
    # probe is one, and each must be reported with tsan.supp in place.
    probe=$build/tsan-probe
    # shellcheck disable=SC2046  # pkg-config prints several words
    ${CXX:-g++} -std=c++20 -O1 -g -fPIC -fsanitize=thread -fno-omit-frame-pointer -Wall -Wextra \
        "$supp/tsan-probe.cpp" -o "$probe" $(pkg-config --cflags --libs Qt6Core) -lPocoNet -lPocoFoundation
    # Each case with a frame its own race's report shows.
    for case in 'timer tsan-probe.cpp' 'socket Poco::Net::SocketImpl::close'; do
        frame=${case#* }
        case=${case%% *}
        report=$(env "${run_env[@]}" QT_QPA_PLATFORM=offscreen "$probe" "$case" 2>&1 || true)
        if ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report" || ! grep -qF "$frame" <<<"$report"; then
            echo "tsan.supp hides the probe's race '$case' (scripts/sanitizers/tsan-probe.cpp):" >&2
            echo "$report" >&2
            exit 1
        fi
        echo "tsan.supp lets the probe's race '$case' through"
    done
fi

cd "$build"
env "${run_env[@]}" QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure --parallel "$jobs" --timeout 1200 "$@"
