#!/usr/bin/env bash
# Runs every benchmark against the release build, one after the other, and
# keeps the whole output in bench/results/last-run.txt (each benchmark also
# writes its rows to bench/results/NAME.json). Extra arguments, such as
# --runs=5, go to every benchmark. Takes about 20 minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/results"
{
  echo "### start";    node "$here/start.bench.mjs" "$@"
  echo "### overhead"; node "$here/overhead.bench.mjs" "$@"
  echo "### engine";   node "$here/engine.bench.mjs" "$@"
  echo "### engine --split"; node "$here/engine.bench.mjs" --split "$@"
  echo "### http";     node "$here/http.bench.mjs" "$@"
} 2>&1 | tee "$here/results/last-run.txt"
