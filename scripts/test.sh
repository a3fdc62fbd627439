#!/usr/bin/env bash
# Checks the format, builds the application with the test suite and runs the
# whole suite with ctest. Then, so that neither can break unseen, it builds
# every fuzz target with clang as scripts/fuzz.sh does and fuzzes each for a
# few seconds, and runs the unit tests of the libraries (and of one plug-in
# over them) under AddressSanitizer and UBSan as scripts/test-sanitizers.sh
# asan does. Both build without optimisation (Debug), which takes a fraction
# of the time. Once the build stands, every part runs even when one before
# it failed; the exit status is 1 when any did.
#   SH_TEST_FUZZ_SECONDS   seconds of fuzzing per target (default 3; 0 leaves it out)
#   SH_TEST_SANITIZE=0     leaves out the sanitized unit tests
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree keeps the house format (.clang-format): a file that drifts from it
# fails the suite before anything is built.
find src tests bench scripts \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror ||
  { echo "test.sh: the files above differ from .clang-format (clang-format -i fixes them)" >&2; exit 1; }

jobs=$(nproc)
failed=()
main_log=$(mktemp)
sanitized_log=$(mktemp)
trap 'rm -f "$main_log" "$sanitized_log"' EXIT

scripts/build.sh --with-tests
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 600) | tee "$main_log" || failed+=("the suite")

fuzz_seconds=${SH_TEST_FUZZ_SECONDS:-3}
if [ "$fuzz_seconds" != 0 ]; then
  echo "test.sh: every fuzz target, built by clang with libFuzzer, fuzzed for ${fuzz_seconds} s"
  SH_FUZZ_BUILD_TYPE=Debug SH_FUZZ_SEED=1 SH_FUZZ_JOBS=$jobs SH_FUZZ_FORKS=$jobs bash scripts/fuzz.sh --all "$fuzz_seconds" ||
    failed+=("fuzzing")
fi

# The whole suite sanitized takes several times as long as the plain one:
# these programs cover the libraries every plug-in runs on. The fuzz targets'
# replays are left to the fuzzing above.
sanitized=(platform_tests exception_tests security_tests utility_tests common_tests hostcommon_tests
           device_tests plugincore_tests gmail_tests)
if [ "${SH_TEST_SANITIZE:-1}" != 0 ]; then
  echo "test.sh: the unit tests of ${sanitized[*]} under AddressSanitizer and UBSan"
  # Its ctest output is shown when something failed: the suite's summary
  # line above stays the only one otherwise.
  if CC=clang CXX=clang++ SH_SANITIZER_BUILD_TYPE=Debug SH_SANITIZER_JOBS=$jobs SH_SANITIZER_TARGETS="${sanitized[*]}" \
      bash scripts/test-sanitizers.sh asan -L unit -E '^fuzz_' >"$sanitized_log" 2>&1; then
    echo "test.sh: sanitized unit tests: $(grep -E '^[0-9]+% tests passed' "$sanitized_log" | sed -E 's/^[0-9]+% tests //')"
  else
    cat "$sanitized_log"
    failed+=("the sanitized unit tests")
    # The suite's summary again, last.
    grep -E '^[0-9]+% tests passed' "$main_log" || true
  fi
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi
