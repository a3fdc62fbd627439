#!/usr/bin/env bash
# Checks the format, builds the application with the test suite and runs the
# whole suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree keeps the house format (.clang-format): a file that drifts from it
# fails the suite before anything is built.
find src tests bench scripts \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror ||
  { echo "test.sh: the files above differ from .clang-format (clang-format -i fixes them)" >&2; exit 1; }
scripts/build.sh --with-tests
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
