#!/usr/bin/env bash
# Once the program has begun to end, a second request to end (SIGTERM again, a
# second Ctrl+C) is ignored: the program still closes its window and its library
# and ends with code 0, its settings written. The program runs on the headless
# backend; after the first signal, as soon as the settings file is written, the
# signal comes again and again until the program has ended.
#
# Usage: end_signals_test.sh PROGRAM
set -uo pipefail

program=$1
work=$(mktemp -d /tmp/tarnwick-end-XXXXXX)
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  sed 's/^/  program: /' "$work/app.log" >&2
  echo "FAIL: $*" >&2
  exit 1
}

# Whether the process has a handler of its own for the signal (its loop is about to run).
catches() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n "$mask" ]] && ((0x$mask >> ($2 - 1) & 1))
}

for sig in TERM INT; do
  number=$(kill -l "$sig")
  for round in 1 2; do
    rm -rf "$work/config"
    mkdir -p "$work/config"
    # Its signals at their defaults, as a program started from a terminal has them (a
    # background job of a script has SIGINT ignored, which the program keeps).
    XDG_CONFIG_HOME="$work/config" TARNWICK_BACKEND=headless env --default-signal=INT,HUP "$program" \
      >"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 1 600); do
      catches "$app_pid" "$number" && break
      kill -0 "$app_pid" 2>/dev/null || fail "SIG$sig round $round: the program ended by itself"
      sleep 0.1
    done
    catches "$app_pid" "$number" || fail "SIG$sig round $round: the program did not take the signal over within a minute"
    kill -"$sig" "$app_pid"
    for _ in $(seq 1 3000); do
      [[ -s "$work/config/tarnwick/Options.ini" ]] && break
      sleep 0.01
    done
    # The end has begun: the signal again, as fast as it can be sent, until the
    # process has ended (a process that has ended but is not yet waited for still
    # takes signals: its state is then Z).
    while kill -"$sig" "$app_pid" 2>/dev/null; do
      { read -r stat <"/proc/$app_pid/stat"; } 2>/dev/null || break
      state=${stat##*) }
      [[ ${state%% *} == Z ]] && break
    done
    wait "$app_pid"
    code=$?
    app_pid=
    ((code == 0)) || fail "SIG$sig round $round: a second SIG$sig during the end ended the program with code $code"
    grep -q '^Pos=' "$work/config/tarnwick/Options.ini" || fail "SIG$sig round $round: the settings file was not written"
  done
done
echo "end signals: 4 rounds, each ended with code 0"
