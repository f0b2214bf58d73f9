#!/usr/bin/env bash
# Builds the program for this machine into build/ (optimised, no sanitizers):
# the "release" preset of CMakePresets.json.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake --preset release >/dev/null
cmake --build --preset release
