#!/usr/bin/env bash
# Configures and builds into ./build (the application folder is build/Stratoharbor).
#   bash scripts/build.sh                the application only: what running it needs
#   bash scripts/build.sh --with-tests   the application, the test suite and the benchmarks
#                                        (needs the packages of install-deps.sh --test)
# Any further arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=(-DSH_BUILD_TESTS=OFF -DSH_BUILD_BENCH=OFF)
if [ "${1:-}" = "--with-tests" ]; then
  parts=(-DSH_BUILD_TESTS=ON -DSH_BUILD_BENCH=ON)
  shift
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${parts[@]}" "$@"
cmake --build build --parallel "$(nproc)"
