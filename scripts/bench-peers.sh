#!/usr/bin/env bash
# Builds the peers benchmark (bench/peers) and runs it: this library against SQLite and LMDB and
# the disk limit, create, update, read and compact at 10,000, 100,000 and 1,000,000 objects of
# 100 bytes and 20,000 of 4 KiB; then bench/peers/rewrites, this library's memory over 4,000,000
# puts to 100 keys. The tables go to docs/bench-peers.md (and the terminal), the machine line and
# summary to README.md.
#
#   scripts/bench-peers.sh            the full run (a few minutes), written to docs/bench-peers.md
#   scripts/bench-peers.sh --quick    10,000 objects once, printed only (CI)
# Other arguments go to the program (--rounds N, --dir FOLDER).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null

cmake --preset linux-x64-release >/dev/null
cmake --build --preset linux-x64-release -j 4 --target peers rewrites >/dev/null
program=build/linux-x64-release/bench/peers/peers
rewrites=build/linux-x64-release/bench/peers/rewrites

if [[ " $* " == *" --quick "* ]]; then
  "$program" "$@"
  "$rewrites" --puts 200000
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
  echo
  echo "### Memory over rewrites"
  echo
  echo "bench/peers/rewrites: this library's host heap and resident set while one process puts"
  echo "100-byte values to the same keys, with a commit every 100,000 puts."
  echo
  "$rewrites" | tee /dev/stderr
} >"$out"
# The machine line and the summary go to the README, between its bench-peers markers.
python3 - "$table" <<'PY'
import re, sys
table = open(sys.argv[1]).read()
machine = table.splitlines()[0]
summary = table.split("### Summary", 1)[1].split("\n###", 1)[0].strip()
block = f"<!-- bench-peers:begin -->\n{machine}\n\n{summary}\n<!-- bench-peers:end -->"
readme = open("README.md").read()
readme = re.sub(r"<!-- bench-peers:begin -->.*?<!-- bench-peers:end -->", lambda _: block, readme, flags=re.S)
open("README.md", "w").write(readme)
PY
echo "bench-peers: table written to $out, summary to README.md"
