#!/usr/bin/env bash
# Builds and runs the owner-check benchmark (see peer_check.cpp): optimised,
# with the program's own platform sources. Arguments: connections per round,
# rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${BENCH_BUILD:-/tmp/bench-build}/peer_check
mkdir -p "$(dirname "$out")"
g++ -std=c++20 -O2 -I"$root" "$root/bench/peer/peer_check.cpp" "$root/platform/peer_owner_posix.cpp" \
    "$root/platform/files.cpp" "$root/platform/paths.cpp" "$root/platform/text.cpp" "$root/platform/random.cpp" \
    -o "$out"
"$out" "$@"
