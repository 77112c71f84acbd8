#!/usr/bin/env bash
# The program in a real window: on a virtual X server of its own, the program is
# started on the SDL backend; keystrokes and clicks sent by xdotool open a picture,
# pick the side above it, save the result and close the window. The saved file is
# checked with Pillow and the program must exit with code 0.
#
# Usage: real_window_test.sh PROGRAM PICTURE
# Exit 77 (skipped) when Xvfb or xdotool is missing, unless TARNWICK_REQUIRE_XVFB=1
# (set where the dependency script has installed them), when their absence fails.
set -uo pipefail

program=$1
picture=$2

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [[ "${TARNWICK_REQUIRE_XVFB:-0}" == 1 ]]; then
    echo "Xvfb and xdotool are required here but missing" >&2
    exit 1
  fi
  echo "Xvfb or xdotool missing: skipped"
  exit 77
fi

work=$(mktemp -d /tmp/tarnwick-xvfb-XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/app.log" ]] && sed 's/^/  program: /' "$work/app.log" >&2
  exit 1
}

# Waits for a command to succeed, at most a minute: generous, since the sanitised
# build is slow on a loaded machine.
wait_for() {
  local until=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

# The server picks a free display number itself and writes it to the pipe.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 15 display_number <"$work/displayfd" || fail "Xvfb did not start"
export DISPLAY=":$display_number"

cp "$picture" "$work/in.png"
mkdir -p "$work/config"
# The system's own libraries (D-Bus, X) keep a few allocations to the end; only
# leaks of the program itself count here.
printf 'leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
XDG_CONFIG_HOME="$work/config" TARNWICK_BACKEND=sdl SDL_VIDEODRIVER=x11 "$program" >"$work/app.log" 2>&1 &
app_pid=$!

# The main window: the shown window of that title that is as large as the form (a
# window SDL maps briefly while it starts can carry the title too).
find_window() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    local WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
    if ((WIDTH >= 600 && HEIGHT >= 400)); then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# A shown window other than the main one that is large enough to be a dialog: hint
# windows and menus that happen to be open are small (searching by the Chinese title
# depends on the locale's regular expressions, so the dialog is found by elimination).
find_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "$main"); do
    local WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
    if ((WIDTH >= 300 && HEIGHT >= 200)); then
      echo "$w"
      return 0
    fi
  done
  return 1
}
no_dialog() { ! find_dialog >/dev/null; }
wait_for find_window "Tarnwick V1.2" || fail "the main window did not appear"
main=$(find_window "Tarnwick V1.2")
sleep 1.5
xdotool windowfocus --sync "$main" 2>/dev/null

# Clicks at places of the window's layout (window coordinates): the Open and Save As
# buttons in the top band below the menu bar, the File menu, the side button above
# the picture (settings column, first group).
click() {
  wait_for find_window "Tarnwick V1.2" || fail "the main window is gone"
  main=$(find_window "Tarnwick V1.2")
  xdotool mousemove --window "$main" "$1" "$2" click 1
  sleep 0.5
}

# Clicks a button until the dialog titled $3 appears (the first click into a window
# that has just appeared may only activate it).
click_for() {
  for _ in 1 2 3 4 5; do
    click "$1" "$2"
    for _ in $(seq 1 50); do
      [[ -n "$(find_dialog)" ]] && return 0
      sleep 0.2
    done
  done
  return 1
}

# Open: the button, then the picture's full name typed into the dialog and Enter.
click_for 53 61 "打开图片" || fail "the open dialog did not appear"
xdotool windowfocus --sync "$(find_dialog)" 2>/dev/null
xdotool type --delay 10 "$work/in.png"
xdotool key Return
wait_for no_dialog || fail "the open dialog did not close"
sleep 1
# The side button sets the side (choosing it again changes nothing), so it is clicked
# twice with a pause: a click that arrives while the program is still busy with the
# new picture cannot decide the test.
click 514 137
sleep 1
click 514 137
sleep 0.5

# Save As: the button, a new file name typed, Enter.
click_for 156 61 "另存为" || fail "the save dialog did not appear"
xdotool windowfocus --sync "$(find_dialog)" 2>/dev/null
xdotool type --delay 10 "$work/out.png"
xdotool key Return
wait_for test -s "$work/out.png" || fail "the result was not saved"
sleep 0.5

# File > Exit: the menu opened by a click, its item by its mnemonic (again while the
# program still runs: the first click may only bring the window forward).
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
for _ in 1 2 3 4 5; do
  program_ended && break
  # A window already closed by the previous try means the program is on its way out.
  main=$(find_window "Tarnwick V1.2") || break
  xdotool windowfocus --sync "$main" 2>/dev/null
  sleep 0.5
  xdotool mousemove --window "$main" 23 9 click 1
  sleep 1
  xdotool key x
  for _ in $(seq 1 40); do
    program_ended && break
    sleep 0.2
  done
done
status=
if wait_for program_ended; then
  wait "$app_pid"
  status=$?
fi
[[ -n "$status" ]] || fail "the program did not end after Exit"
app_pid=
[[ "$status" == 0 ]] || fail "the program ended with code $status"

/usr/bin/python3 - "$work/in.png" "$work/out.png" <<'EOF' || fail "the saved picture is not the reflection above the picture"
import sys
from PIL import Image
import numpy as np
src = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
out = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)
h, w, _ = src.shape
assert out.shape == (2 * h, w, 3), out.shape
# The picture sits below its reflection; the reflection's row next to it mirrors the
# picture's top row at full opacity.
assert np.abs(out[h:] - src).max() <= 1
assert np.abs(out[h - 1] - src[0]).max() <= 1
print('ok')
EOF
echo "real window: ok"
