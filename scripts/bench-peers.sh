#!/usr/bin/env bash
# Builds the peers benchmark (bench/peers) and runs it: this library against SQLite and LMDB and
# the disk limit, create, update, read and compact at 10,000, 100,000 and 1,000,000 objects of
# 100 bytes and 20,000 of 4 KiB. The table goes to docs/bench-peers.md (and the terminal).
#
#   scripts/bench-peers.sh            the full run (a few minutes), written to docs/bench-peers.md
#   scripts/bench-peers.sh --quick    10,000 objects once, printed only (CI)
# Other arguments go to the program (--rounds N, --dir FOLDER).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null

cmake --preset linux-x64-release >/dev/null
cmake --build --preset linux-x64-release -j 4 --target peers >/dev/null
program=build/linux-x64-release/bench/peers/peers

if [[ " $* " == *" --quick "* ]]; then
  "$program" "$@"
  exit 0
fi
out=docs/bench-peers.md
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$program" "$@" | tee "$table"
{
  echo "# This library against SQLite and LMDB"
  echo
  echo "Written by \`scripts/bench-peers.sh\` (program: bench/peers) on $(date -u +%Y-%m-%d)."
  echo
  cat "$table"
} >"$out"
echo "bench-peers: table written to $out"
