#!/usr/bin/env bash
# zefo-scope --loop on an input it cannot go back in (a FIFO, <(...)) refuses with one line and
# status 2, before any window or sound, instead of playing silence at full speed.
set -euo pipefail
scope=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/fifo"
unset DISPLAY
fail=0
check() {
    local what=$1
    shift
    local status=0
    # No writer ever opens the FIFO: a program that tried to play it would wait there.
    timeout 60 "$scope" --loop "$@" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
    if [ "$status" -ne 2 ] || [ "$(wc -l <"$dir/err")" -ne 1 ] || ! grep -q -- "--loop" "$dir/err" ||
        [ -s "$dir/out" ]; then
        echo "FAIL $what: status $status, stderr:" >&2
        cat "$dir/err" >&2
        fail=1
    fi
}
check "a FIFO" "$dir/fifo"
check "a process's output" <(printf "")
exit "$fail"
