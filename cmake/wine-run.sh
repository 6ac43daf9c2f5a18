#!/bin/sh
# Runs a Windows program under wine: the Windows toolchains' CROSSCOMPILING_EMULATOR, with the
# prefix and the quiet settings in the environment.
#
# Usage: wine-run.sh <wineserver> <wine> <program> [arguments...]
#
# Wine starts a prefix's server with the first program and, once the last program has ended,
# shuts the server and the prefix's system processes down; a program that starts during that
# shutdown fails with "a wine server seems to be running, but I cannot connect to it". ctest
# starts one program after another, so each run first asks for a server that waits 10 s after the
# last program before it shuts down (the request fails harmlessly while one runs).
#
# The prefix's system processes start with the first program of a server and live as long as
# the server; they keep whatever output that program had, and a caller that reads the program's
# output (ctest, the listing of test cases) would wait for them. So a new server's system
# processes are started here, by wineboot, with no output.
#
# On a busy machine wine now and then fails to start a program at all: the program never ran,
# and a test would be reported failed with no output of its own. A test program (a .exe built
# with GoogleTest's main) prints "Running main()" before anything else, so a run that failed
# without that line never started: it is started again, up to three times, and the attempts are
# reported. A run that printed the line is reported exactly as it ended.
server=$1
wine=$2
shift 2
if "$server" --persistent=10 </dev/null >/dev/null 2>&1; then
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
fi
case "$1" in
  *.exe) ;;
  *) exec "$wine" "$@" ;;
esac

output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$output"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$output" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || grep -q "^Running main()" "$output" || [ "$attempt" -ge 3 ]; then
    break
  fi
  echo "wine-run: $1 did not start (exit status $status), starting it again" >&2
  cat "$output" >&2
  attempt=$((attempt + 1))
  "$server" --persistent=10 </dev/null >/dev/null 2>&1
  sleep 1
done
cat "$output"
exit "$status"
