#!/usr/bin/env bash
# Builds the optimised linux-x64 target and runs every benchmark, printing the ratios against the
# plain loops. Extra arguments go to each benchmark (for example --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux-x64-release >/dev/null
cmake --build --preset linux-x64-release -j "$(nproc)"
shopt -s nullglob
for bench in build/linux-x64-release/bench/bench_*; do
  [[ -x "$bench" ]] || continue
  echo "=== $(basename "$bench")"
  "$bench" "$@"
done
