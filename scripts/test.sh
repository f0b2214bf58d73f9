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
# The Windows program and its checks, for the Wine tests of the same run:
# only when they can run, that is when no label is chosen or a chosen label
# (-L REGEX) selects "wine" and no excluded one (-LE REGEX) drops it.
labelled=no selects_wine=no drops_wine=no
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]} re=
  case $a in
    -L | --label-regex | -LE | --label-exclude) re=${args[i + 1]:-}; i=$((i + 1)) ;;
    -LE?* ) re=${a#-LE} ;;
    -L?* ) re=${a#-L} ;;
    --label-regex=* | --label-exclude=*) re=${a#*=} ;;
    *) continue ;;
  esac
  case $a in
    -LE* | --label-exclude*) [[ wine =~ $re ]] && drops_wine=yes ;;
    *) labelled=yes; [[ wine =~ $re ]] && selects_wine=yes ;;
  esac
done
if [ $drops_wine = no ] && { [ $labelled = no ] || [ $selects_wine = yes ]; }; then
  scripts/build-windows.sh
fi
ctest --preset test -j "$jobs" "$@"
