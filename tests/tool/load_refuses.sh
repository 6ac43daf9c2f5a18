#!/bin/sh
# load_refuses.sh FILE COMMAND...: COMMAND (stasis, with its emulator if any) run as
# `COMMAND load FILE` on a dump whose second line names key 0 exits with 1, says so in one line on
# stderr that names line 2, and leaves neither FILE nor FILE.tmp.
file=$1
shift
rm -f "$file" "$file.tmp"
err=$(printf '%s\n%s\n' '{"key":1,"kind":"nil"}' '{"key":0,"kind":"nil"}' | "$@" load "$file" 2>&1 >/dev/null)
got=$?
printf '%s\n' "$err"
if [ "$got" -ne 1 ]; then
    echo "exit code $got, expected 1"
    exit 1
fi
if [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || ! printf '%s\n' "$err" | grep -Eq '^stasis: loading .*, line 2: key 0 is outside'; then
    echo "stderr is not one line naming line 2"
    exit 1
fi
if [ -e "$file" ] || [ -e "$file.tmp" ]; then
    echo "the refused load left a file behind"
    exit 1
fi
