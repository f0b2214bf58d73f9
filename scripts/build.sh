#!/usr/bin/env bash
# Builds the program for this machine into build/ (optimised, no sanitizers).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_TESTS=OFF >/dev/null
cmake --build build --target dorvala
