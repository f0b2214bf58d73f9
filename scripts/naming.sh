#!/usr/bin/env bash
# The project's naming style (.clang-tidy: PascalCase types, camelCase
# functions, fields and variables), checked with clang-tidy's
# readability-identifier-naming over every C++ source: the Linux build's
# (build-test/compile_commands.json), the fuzz targets, the benchmark's
# server, and the Windows-only sources parsed for the MinGW target.
#
#   scripts/naming.sh --check [BUILD_DIR]   report every name out of style; status 1 if any
#
# BUILD_DIR is the test preset's folder (default build-test/; configured here
# when it has no compile database). NAMING_JOBS (default 4) clang-tidy runs
# at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

mode=
case "${1:-}" in
  --check) mode=check; shift ;;
  *) echo "usage: scripts/naming.sh --check [BUILD_DIR]" >&2; exit 2 ;;
esac
build=$(realpath -m "${1:-build-test}")
jobs=${NAMING_JOBS:-4}

if [ ! -f "$build/compile_commands.json" ]; then
  if [ "$build" != "$here/build-test" ]; then
    echo "naming: $build has no compile_commands.json" >&2
    exit 2
  fi
  cmake --preset test >/dev/null
fi
db=$build/naming
python3 scripts/naming_db.py "$here" "$build" "$db" ${windows_all:+--windows-all}

log=$db/clang-tidy.log
status=0
run-clang-tidy-14 -p "$db" -quiet -j "$jobs" ${export_fixes:+-export-fixes "$export_fixes"} >"$log" 2>&1 || status=$?
# A header's findings come once per source that includes it: each once, and
# every compiler error too (a source that does not parse is not checked).
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: error: ' | sort -u >"$db/findings.txt" || true
if [ "$mode" = check ]; then
  if [ "$status" -ne 0 ]; then
    cat "$db/findings.txt"
    echo "naming: $(wc -l <"$db/findings.txt") findings (whole clang-tidy output: $log); scripts/naming.sh renames them" >&2
    exit 1
  fi
  echo "naming: every name in style"
fi
