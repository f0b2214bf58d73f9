#!/usr/bin/env bash
# Builds the release copy of the program that the benchmarks measure, apart
# from the development build: BENCH_BUILD (default /tmp/bench-build) gets
# the executable "dorvala" and the engine archive "engine.zip".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-/tmp/bench-build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_TESTS=OFF
ninja -C "$build" dorvala
