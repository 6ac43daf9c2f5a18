#!/usr/bin/env bash
# Builds the stasis tool and runs its demo: a narrated session of a host that stores, saves,
# changes, reopens, compresses and shares values through the library. The files it makes, and a
# map of each (SVG), stay in build/stasis-demo (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 -j "$(nproc)" --target stasis
./build/linux-x64/tools/stasis demo "${1:-build/stasis-demo}"
