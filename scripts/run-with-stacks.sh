#!/usr/bin/env bash
# Runs a test program with a time limit. When the limit passes with the program
# still running, the stacks of all its threads are printed (gdb attaches to it) and
# the program is ended: a hang fails with where it hung, instead of only a timeout.
# The check builds run every test through it (see scripts/check-tsan.sh).
#
#   scripts/run-with-stacks.sh PROGRAM [ARGUMENTS...]
#
# The limit is TARNWICK_HANG_SECONDS (default 600). The program's exit status is
# passed on; a program ended at the limit gives 124, as timeout(1) does.
set -uo pipefail
limit=${TARNWICK_HANG_SECONDS:-600}
"$@" &
child=$!
sleep "$limit" &
sleeper=$!
# Ended from outside (ctest's own limit, a key press): the program goes too.
trap 'kill -KILL "$child" "$sleeper" 2>/dev/null; exit 143' TERM INT HUP
finished=
wait -n -p finished "$child" "$sleeper"
status=$?
if [[ $finished == "$child" ]]; then
  kill "$sleeper" 2>/dev/null
  wait "$sleeper" 2>/dev/null
  exit "$status"
fi
{
  echo "*** $1 still running after $limit s; the stacks of its threads:"
  gdb -p "$child" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 | grep -v '^\[New LWP'
} >&2
kill -KILL "$child" 2>/dev/null
wait "$child" 2>/dev/null
exit 124
