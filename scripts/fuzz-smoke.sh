#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each briefly from its seed corpus:
# a smoke run for the test command. Longer runs: see README.md ("Fuzzing").
#   FUZZ_SECONDS  seconds per target (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# The stasis tool's file reader gets a shorter run: it is fast and its seeds are small.
declare -A target_seconds=([stasis_file]=${FUZZ_SECONDS:-10})
for target in thaw table_thaw blob pool database records commands stasis_file; do
  # New inputs go to a scratch corpus inside the build folder; the repository keeps the seeds.
  work=build/fuzz/corpus/${target}
  mkdir -p "${work}" build/fuzz/artifacts
  run_seconds=${target_seconds[${target}]:-${seconds}}
  echo "=== fuzz ${target}: ${run_seconds} s"
  "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="${run_seconds}" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/artifacts/ "${work}" "fuzz/corpus/${target}" 2>&1 | tail -n 5
done
echo "=== fuzz smoke runs passed"
