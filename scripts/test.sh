#!/usr/bin/env bash
# Builds the test configuration (the "test" preset: warnings as errors,
# AddressSanitizer and UndefinedBehaviorSanitizer) and the Windows program,
# then runs every test through CTest: unit, system, browser, Wine and the
# fuzz targets over their seed corpora. Arguments go to ctest, e.g.
#
#   scripts/test.sh -L unit        only the unit tests
#   scripts/test.sh -LE slow       all but the slow ones
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
# The Windows program and its checks, for the Wine tests of the same run.
scripts/build-windows.sh
ctest --preset test -j "$jobs" "$@"
