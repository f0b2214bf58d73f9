#!/usr/bin/env bash
# The project's naming style (.clang-tidy: PascalCase types, camelCase
# functions, fields and variables), checked with clang-tidy's
# readability-identifier-naming over every C++ source: the Linux build's
# (build-test/compile_commands.json), the fuzz targets, the benchmark's
# server, and the Windows-only sources parsed for the MinGW target.
#
#   scripts/naming.sh --check [BUILD_DIR]   report every name out of style; status 1 if any
#   scripts/naming.sh [BUILD_DIR]           rename every name out of style, in the whole tree
#
# The rename is clang-tidy's own: each name and every use of it, across
# sources and headers, over every source of both builds (the Windows
# build's parsed for the MinGW target, so that the #ifdef _WIN32 parts of
# shared files are renamed too). Its renames are checked against the text
# they replace, deduplicated and applied once (clang-apply-replacements-14).
# Then scripts/naming_map.py:
# - gives a field whose new name would be a keyword (Auto -> auto) the name
#   its KEYWORDS table holds (automatic), everywhere;
# - carries the old -> new names of types and enum constants to the uses
#   clang-tidy 14 misses (a type alias as a qualifier: tcp::socket), and of
#   types, fields, enum constants and functions to the C++ files no parsed
#   source covered, by context, never as a bare word;
# - and the check runs again and reports what is left (status 1 if anything).
# String literals and comments are never touched (JSON keys stay); a second
# run finds nothing to do.
#
# BUILD_DIR is the test preset's folder (default build-test/; configured here
# when it has no compile database). NAMING_JOBS (default 4) clang-tidy runs
# at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

mode=fix
case "${1:-}" in
  --check) mode=check; shift ;;
  -*) echo "usage: scripts/naming.sh [--check] [BUILD_DIR]" >&2; exit 2 ;;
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
windows_all= export_fixes=
if [ "$mode" = fix ]; then
  windows_all=1 export_fixes=$db/fixes.yaml
  mkdir -p "$db"
  rm -f "$export_fixes"
fi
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

if [ "$mode" = fix ]; then
  if [ -f "$export_fixes" ]; then
    rm -rf "$db/renames"
    python3 scripts/naming_map.py clean "$export_fixes" "$db/renames"
    python3 scripts/naming_map.py map "$export_fixes" "$db/map.json"
    python3 scripts/naming_map.py keywords "$export_fixes" "$db/keywords.json"
    python3 scripts/naming_map.py unseen "$here" "$db" "$log" >"$db/unseen.txt"
    clang-apply-replacements-14 "$db/renames"
    mapfile -t all < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c' | grep -v '^build')
    python3 scripts/naming_map.py apply "$db/keywords.json" "${all[@]}"
    python3 scripts/naming_map.py apply-types "$db/map.json" "${all[@]}"
    if [ -s "$db/unseen.txt" ]; then
      echo "naming: files clang-tidy did not parse, renamed by the map:"
      sed 's/^/  /' "$db/unseen.txt"
      mapfile -t unseen <"$db/unseen.txt"
      python3 scripts/naming_map.py apply "$db/map.json" "${unseen[@]}"
    fi
  fi
  grep -F '[clang-diagnostic-error]' "$db/findings.txt" && echo "naming: these sources did not parse (renamed by the map only)" >&2
  echo "naming: renamed; checking again"
  exec "$0" --check "$build"
fi
