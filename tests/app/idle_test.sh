#!/usr/bin/env bash
# The program started on the headless backend with nothing to do sleeps until input
# or a timer: over 3 seconds, once it has settled, it takes no more than a few ticks
# of CPU (a loop that never waits takes about 300). A check that it sleeps, not a
# speed target.
#
# Usage: idle_test.sh PROGRAM
set -uo pipefail

program=$1
work=$(mktemp -d /tmp/tarnwick-idle-XXXXXX)
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" TARNWICK_BACKEND=headless "$program" >"$work/app.log" 2>&1 &
app_pid=$!

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Sanitised and on a loaded machine the start takes a while: the first quiet stretch
# of 3 seconds within a minute counts.
for _ in $(seq 1 20); do
  kill -0 "$app_pid" 2>/dev/null || {
    sed 's/^/  program: /' "$work/app.log" >&2
    echo "FAIL: the program ended by itself" >&2
    exit 1
  }
  before=$(cpu_ticks "$app_pid")
  sleep 3
  after=$(cpu_ticks "$app_pid")
  if (((after - before) <= 15)); then
    echo "idle: $((after - before)) ticks in 3 s: ok"
    exit 0
  fi
done
echo "FAIL: idle, the program took $((after - before)) ticks of CPU in 3 s" >&2
exit 1
