#!/bin/sh
# Runs a Windows program under wine64: the win-x64 toolchain's CROSSCOMPILING_EMULATOR, with
# the prefix and the quiet settings in the environment.
#
# Usage: wine-run.sh <wineserver> <wine64> <program> [arguments...]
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
server=$1
wine=$2
shift 2
if "$server" --persistent=10 </dev/null >/dev/null 2>&1; then
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
