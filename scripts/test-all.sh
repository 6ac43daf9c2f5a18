#!/usr/bin/env bash
# Builds every target and runs every test: linux-x64 (ASan and UBSan), release (the library as it
# is installed, and the package check), linux-x86 (under qemu-i386), win-x86 (the shipped DLL
# driven under 32-bit wine, with the export, import and resource checks) and win-x64 (every suite
# and Iconres's loader under wine64); then a short run of each fuzz target and of the peers
# benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in linux-x64 release linux-x86 win-x86 win-x64; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
done
bash scripts/fuzz-smoke.sh
echo "=== peers benchmark (10,000 objects)"
bash scripts/bench-peers.sh --quick
echo "=== all targets passed"
