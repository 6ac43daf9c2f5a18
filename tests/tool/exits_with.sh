#!/bin/sh
# exits_with.sh CODE PATTERN COMMAND...: runs COMMAND and passes when it exits with CODE and writes
# exactly one line to stderr, which matches the extended regular expression PATTERN.
code=$1
pattern=$2
shift 2
err=$("$@" 2>&1 >/dev/null)
got=$?
printf '%s\n' "$err"
if [ "$got" -ne "$code" ]; then
    echo "exit code $got, expected $code"
    exit 1
fi
if [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || ! printf '%s\n' "$err" | grep -Eq "$pattern"; then
    echo "stderr is not one line matching: $pattern"
    exit 1
fi
