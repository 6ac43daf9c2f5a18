#!/usr/bin/env bash
# Builds the library and runs a short session of the reference host against it, printing each step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 -j "$(nproc)" --target stasis_demo
./build/linux-x64/tools/stasis_demo
