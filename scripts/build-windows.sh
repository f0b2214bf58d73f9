#!/usr/bin/env bash
# Builds the Windows program and its Windows-only test program with MinGW-w64
# into build-win/ (dorvala.exe; for the Wine tests dv_windows_tests.exe and
# dv_recorder.exe): the "windows" preset of CMakePresets.json.
#
#   scripts/build-windows.sh                  test build, with a stand-in yt-dlp.exe
#   scripts/build-windows.sh PATH/yt-dlp.exe  release build, embedding that yt-dlp.exe
#   scripts/build-windows.sh PATH/yt-dlp.exe --cert CERT [--key KEY] [--pass-file FILE] [--timestamp URL]
#                                             ... and signs dorvala.exe (scripts/sign-windows.sh)
#
# The stand-in (tests/windows/ytdlp_standin.cpp) is a small Windows program
# that hands every run to the Linux yt-dlp through a bridge that the Wine
# tests start on 127.0.0.1; without that bridge it only prints an error. A
# test build is for the Wine tests and must never be shipped.
#
# BUILD_TYPE (default Release) picks the CMake build type.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=build-win
mkdir -p "$out"

ytdlp_arg=
if [ $# -ge 1 ] && [ "${1#--}" = "$1" ]; then
  ytdlp_arg=$1
  shift
fi
# Whatever follows says how to sign (sign-windows.sh's options).
sign=("$@")

if [ -n "$ytdlp_arg" ]; then
  ytdlp=$(realpath "$ytdlp_arg")
  if [ "$(head -c 2 "$ytdlp")" != "MZ" ]; then
    echo "build-windows: $ytdlp_arg is not a Windows executable" >&2
    exit 1
  fi
else
  mkdir -p "$out/standin"
  ytdlp=$here/$out/standin/yt-dlp.exe
  src=tests/windows/ytdlp_standin.cpp
  # Remade only when its source changes, so that the engine archive and the
  # program are not rebuilt on every run.
  if [ ! -f "$ytdlp" ] || [ "$src" -nt "$ytdlp" ]; then
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -municode -static \
      -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN "$src" -lws2_32 -o "$ytdlp"
  fi
fi

# The "windows" preset (toolchain, Release, no tests) with the yt-dlp.exe to embed.
cmake --preset windows -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DDV_YTDLP_EXE="$ytdlp" >/dev/null
cmake --build --preset windows

if [ ${#sign[@]} -gt 0 ]; then
  scripts/sign-windows.sh "$out/dorvala.exe" "${sign[@]}"
fi
