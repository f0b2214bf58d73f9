#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (the "fuzz" preset of
# CMakePresets.json: clang, every folder library instrumented) and runs each
# for a while, several at a time.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
#
# Seconds 0 runs every target once over its seed corpus only (what CI and
# scripts/test.sh do). Every target starts from a fresh work corpus (a copy
# of tests/fuzz/corpus/<target>) in the build folder; a crash, a sanitizer
# report, a leak, a broken invariant, a slow input or an out-of-memory
# leaves its input in <work>/<target>/ and fails the run. One summary line
# per target, then "N passed, N failed"; the exit status is non-zero when
# any target failed. The targets are the tests/fuzz/fuzz_*.cpp files.
#
# Environment:
#   DV_FUZZ_BUILD  build folder (default: build-fuzz in the source tree)
#   DV_FUZZ_JOBS   targets run at the same time (default: 4, at most nproc)
#   DV_FUZZ_KEEP   1: keep the work corpus of the last run and go on from it
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzzdir="$here/tests/fuzz"
build="${DV_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift

case "$seconds" in
  '' | *[!0-9]*) echo "fuzz.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

jobs="${DV_FUZZ_JOBS:-4}"
cpus=$(nproc)
[ "$jobs" -gt "$cpus" ] && jobs=$cpus
[ "$jobs" -lt 1 ] && jobs=1

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ not found (scripts/setup.sh installs it)" >&2; exit 2; }

# A build folder of the time when tests/fuzz was a project of its own
# cannot be reconfigured from the top: start it afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
mkdir -p "$build"
(cd "$here" && cmake --preset fuzz -B "$build") >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "fuzz: configure failed" >&2
  exit 1
}
mapfile -t all <"$build/fuzz_targets.txt"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  printf '%s\n' "${all[@]}" | grep -qxF -- "$t" || { echo "fuzz.sh: unknown target '$t' (known: ${all[*]})" >&2; exit 2; }
done

echo "fuzz: building into $build"
cmake --build "$build" -j "$cpus" --target "${targets[@]}" >"$build/build.log" 2>&1 || {
  cat "$build/build.log" >&2
  echo "fuzz: build failed" >&2
  exit 1
}

work="$build/work"
mkdir -p "$work"

# One target: a fresh work corpus seeded from the source tree, a log, and
# a result file with its summary line.
run_one() {
  local t=$1 dir="$work/$1"
  if [ "${DV_FUZZ_KEEP:-0}" != 1 ]; then rm -rf "$dir"; fi
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir/result"
  cp -f "$fuzzdir/corpus/$t"/* "$dir/corpus/"
  local args=(-rss_limit_mb=2048 -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/")
  [ -f "$fuzzdir/dict/$t.dict" ] && args+=(-dict="$fuzzdir/dict/$t.dict")
  if [ "$seconds" -eq 0 ]; then args+=(-runs=0); else args+=(-max_total_time="$seconds"); fi
  local start=$SECONDS rc=0
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
    "$build/$t" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  local took=$((SECONDS - start))
  local runs cov ft corp artifact
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -1 || true)
  corp=$(ls "$dir/corpus" | wc -l)
  artifact=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' | head -1 || true)
  if [ "$rc" -eq 0 ] && [ -z "$artifact" ]; then
    printf 'PASS %-16s %8s runs in %3ss  %s  corpus %s\n' "$t" "${runs:-?}" "$took" "${cov:-cov: ?}" "$corp" >"$dir/result"
  else
    printf 'FAIL %-16s exit %s after %ss  %s  (log: %s)\n' "$t" "$rc" "$took" \
      "${artifact:+input: $dir/$artifact}" "$dir/log" >"$dir/result"
  fi
}

if [ "$seconds" -eq 0 ]; then
  echo "fuzz: ${#targets[@]} targets over their seed corpora"
else
  echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
fi
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait || true

passed=0
failed=0
for t in "${targets[@]}"; do
  if [ -f "$work/$t/result" ]; then
    line=$(cat "$work/$t/result")
  else
    line="FAIL $t (no result; see $work/$t/log)"
  fi
  echo "$line"
  case "$line" in
    PASS*) passed=$((passed + 1)) ;;
    *)
      failed=$((failed + 1))
      # The sanitizer's or the invariant's own words.
      grep -E 'invariant failed|ERROR: |SUMMARY: ' "$work/$t/log" 2>/dev/null | head -3 | sed 's/^/     /' || true
      ;;
  esac
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
