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

source "$(dirname "$0")/desktop_lib.sh"

start_x
cp "$picture" "$work/in.png"
start_app
xdotool windowfocus --sync "$main" 2>/dev/null

# The original helper names of this test.
find_window() { find_main; }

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
