#!/usr/bin/env bash
# Builds the test configuration (warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_TESTS=ON >/dev/null
cmake --build build-test -j "$jobs"
# The Windows program and its checks, for the Wine tests of the same run.
scripts/build-windows.sh
cd build-test
ctest --output-on-failure -j "$jobs" "$@"
