#!/usr/bin/env bash
# Builds the application with the test suite and runs the whole suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --with-tests
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
