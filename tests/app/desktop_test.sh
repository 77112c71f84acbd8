#!/usr/bin/env bash
# The program on a real desktop: one case per run, on a virtual X server of its own,
# with the openbox window manager ("wm"), without any ("bare"), or with a window
# manager of our own that maps windows late or never ("lazywm").
#
# Usage: desktop_test.sh CASE wm|bare|lazywm PROGRAM PICTURE [KEEP_DIR [DESTROYER [LAZY_WM]]]
# (DESTROYER: the small X client that destroys a window, for the case destroyed;
# LAZY_WM: the window manager that maps late or never, tests/tools/x11_lazy_wm.cpp)
# Cases:
#   resize   the window resized to several sizes (and maximised and restored under a
#            window manager): the size settles, the layout follows, the display grows;
#            below the form's minimum the window stays at the minimum; the status
#            bar's size grip shows except on the maximised window
#   clicks   200 rapid clicks over the side buttons, the sliders and a spin button end
#            in the state the clicks asked for, with every click counted
#   hint     the pointer rests on a side button until its hint shows, then clicks and
#            Alt+F work at once
#   dialogs  50 open/close rounds of the about box (20 without a window manager) and
#            a few of the open and the save dialogs, without an X error
#   stacking a dialog is transient for the main window, stacked above it, offers no
#            minimise or maximise, and the main window takes no input meanwhile
#   focus    a click gives the window the keyboard; closing a menu or a dialog gives it back
#   bigopen  while a large picture loads, the window keeps painting itself
#   colours  the client area's 5-pixel border and the settings column show the
#            window's face colour on screen
#   modalclose  with the open dialog up the main window's close button ends nothing
#   menunest Alt tapped, then the Open button clicked: the menu is no longer armed
#            (its first item not highlighted behind the dialog); Return, Up, Return
#            in the open dialog open no menu and no second dialog; the name typed
#            and Return then open the picture, and the program lives on; the about
#            box closed four times by Alt+F4 leaves the menu unarmed
#   menukeys Alt+F, S opens Save As with the remembered name untouched; Alt+letter in
#            the file dialogs' name field, and over the main window while a dialog
#            is up, changes no text
#   errorbox an error box takes the keyboard (Return and Escape close it), lies
#            centred on its owner and looks like the program's dialogs
#   destroyed  20 times another client destroys the hint window; the program answers
#            the clicks that follow and ends by Alt+F4
#   idle     the program started with nothing to do sleeps
#   altgr    on a German keyboard (the layout read back in force), characters typed
#            with the right Alt key held as AltGr (@, {, }, ~, the euro sign) reach the
#            file dialog's name field
#   sigterm  SIGTERM (a desktop's logout) with a dialog up ends the program at once
#            with code 0, and the settings changed before are in the settings file
#   sigint   the same for SIGINT (Ctrl+C in the terminal that started the program)
#   sighup   the same for SIGHUP (that terminal closed)
#   savesignal  SIGTERM a second into a long JPEG 2000 save over a file that is there
#            ends the program within seconds, settings written, the old file as it was
#   savesignalgif  the same for a GIF save
#   savetcp  the program shown over TCP (as over ssh -X), the connection closed from
#            the other end a second into a long JPEG 2000 save: the same
#   pumplost  the program shown over TCP, the connection closed as the program asks
#            the X server for the keyboard's modifier map (when its main window takes
#            the keyboard back from the open dialog): it ends with code 0, its
#            settings written
#   xgone    the X server ends under the program: it ends too, with code 0, and the
#            settings changed before are in the settings file
#   closefail  with a settings folder that cannot be written, Alt+F4 shows the failure
#            in a box that waits; Return ends the program with code 0
#   dialogplace  the open dialog opens centred on the main window (drawable area on
#            drawable area) moved to the screen's corners, framed or not, and
#            (without a window manager) whole on the screen when the window hangs
#            over its edge; the main window stays where it was moved
#            (TARNWICK_PLACE_SHOTS=DIR keeps a screenshot of each place)
#   altgrab  Alt held while a mouse button is pressed arms no menu: under a window
#            manager Alt+drag (it moves the window) and Alt+click on the Open button
#            (it takes the click), without one Alt+click outside the program's window;
#            a tap of Alt alone still arms the bar
#   typeahead  Alt+F, O, Escape in one burst, 10 rounds (TYPEAHEAD_ROUNDS): the
#            Escape typed before the open dialog shows closes it; none is left up
#   ownerlost  another client destroys the main window while the open dialog is up:
#            the new main window comes with the dialog transient for it and above it
#   ownerchain  the same with the save dialog and the question over it (a file to be
#            replaced): both stay above the new main window in their order, and once
#            Escape closed the question the save dialog is on top and has the keyboard
#   smallscreen  on a 640 x 480 screen (SMALL_SCREEN sets another, as WxHxDEPTH) the
#            main window, the open and save dialogs and the about box lie whole on the
#            screen, frames included, and the menu bar answers
#            (TARNWICK_SMALL_SHOTS=DIR keeps a screenshot of each)
#   longbox  on an 800 x 600 screen, the error box for a file whose folder and name
#            are long and have no spaces lies whole on the screen, its text broken
#            (TARNWICK_BOX_SHOTS=DIR keeps a screenshot)
#   replace  with the main window at the screen's bottom right, the question before a
#            file is replaced opens centred over the save dialog that asks it, and
#            Escape there keeps the file (TARNWICK_BOX_SHOTS=DIR keeps a screenshot)
#   bigpreview  Save As, then Advanced, over a 6000 x 4000 picture: the Parameters
#            Preview is drawn (outside its two previews as it looks once idle) within
#            3 s of showing (screenshots included); Escape closes it at once (within two seconds, the
#            tools' time included), and so does a click on its Cancel button as soon
#            as it shows (PREVIEW_TIMES=FILE appends the times)
#   busystart  started 8 times (BUSY_STARTS) on a 640 x 480 screen with one core kept
#            busy and the window manager, if any, slowed on it: each time the main
#            window, frame included, comes to lie whole on the screen and stays there
#   nevermap  (lazywm) the window manager never maps the main window: the program
#            runs on meanwhile, and SIGTERM ends it at once with code 0, its
#            settings file written
#   latemap  (lazywm) the window manager maps windows 4 s after they are asked for:
#            the main window then shows, drawn as at the start, has the keyboard
#            (File > Exit from the keyboard ends the program)
#   lateframe  (wm) the window manager stopped while the program starts, so that it
#            tells the frame late, and the main window moved meanwhile (the user's
#            move, asked of the window manager while it is stopped) and again as the
#            window manager runs on: then, on the 640 x 480 screen the main window lies
#            whole on the screen with the width a start with the frame known gives
#            (the screen's less the frame's sides), and stays so
#   wmlate   (mode: the window manager, openbox, metacity or icewm) the program alone
#            on a 640 x 480 screen, the window manager started 0.15-1.5 s after the
#            main window shows, 3 times (LATE_STARTS): its frame ends fitted to the
#            window manager's work area as with the window manager there from the
#            start, and stays so; the window manager ended, the window stays where its
#            frame was, with no frame extents left on it
#   wmchange (mode: the stage) the window manager replaced (--replace) or restarted
#            (ended, and started again 0.1 s, 1.0 s, then 0.1 s later) while the program
#            runs: metacity-replace (640 x 480), metacity-restart (800 x 600),
#            openbox-restart (1024 x 768), openbox-icewm (openbox replaced by icewm,
#            640 x 480), icewm-kill (icewm killed and started again 0.3 s later, three
#            times in a row, 1024 x 768), openbox-moved (the main window moved as by the
#            user, then openbox restarted twice, 1024 x 768), mixed (openbox replaced by
#            icewm, icewm killed and metacity started, metacity ended and openbox
#            started: frames of other edges one after another, 1024 x 768); after each
#            change the main
#            window is fitted as a start under
#            the new window manager fits it (framed, not fullscreen, whole within its
#            work area), its frame where it was, and no X error is met
#   wmmax    (mode: the window manager, metacity) the main window maximised, the window
#            manager ended (SIGTERM): the window stays where its frame was, at its
#            size, whole on the screen, with no frame extents left on it
#   wmkill   (mode: the window manager, icewm) the window manager killed (SIGKILL) with
#            the main window in its frame: the window goes where its frame was, at its
#            size, with the keyboard, and no frame extents left on it
#   wmkeys   (mode: the window manager, openbox) the open dialog up on a screen without
#            a window manager, the window manager started, then ended: each time the
#            dialog keeps the keyboard (Escape, typed to whatever has the keyboard,
#            closes it at the end), and the main window has it after
#   away     (wm) the about box closed hands the activation to the main window, whose
#            frame is unmapped (as on another desktop): the program sleeps meanwhile
#            (no more than 30 wake-ups in 3 s), and the main window has the keyboard
#            once its frame is mapped again
#   wmfocus  (mode: the window manager, fluxbox) started 10 times (FOCUS_STARTS):
#            the main window gets the keyboard, and no X error is met
#   wmstart  (bare: the case starts the window manager) started 20 times (WM_STARTS)
#            on a 1024 x 768 screen at the same moment as openbox, as a desktop
#            session starts both: each time the main window is framed and its frame
#            comes to lie whole on the screen and stays there (WM_START_TIMES=FILE
#            appends the time of each start)
#   framelate  (lazywm, framing late) a window manager that takes the main window into
#            a frame made at the screen's corner, reports it there, and only after a
#            second places the frame where the window asked (and tells the frame
#            extents asked ahead as late): the main window ends centred on the
#            screen as a start with the frame known puts it, frame and all on the
#            screen, and stays there
#   dropmap  (lazywm, dropping the first map request of each window) the main window
#            shows all the same within 10 s, its map asked again
#   seam     a fitted picture of one dark colour meets its reflection below it and
#            beside it without the chessboard showing between them, at the zooms
#            of three picture sizes (TARNWICK_SEAM_SHOTS=DIR keeps the screenshots)
# Exit 77 (skipped) when Xvfb or xdotool is missing, unless TARNWICK_REQUIRE_XVFB=1.
set -uo pipefail

case_name=$1
mode=$2
program=$3
picture=$4
keep_dir=${5:-}
destroyer=${6:-}
lazy_wm=${7:-}
case_name="$case_name-$mode"

[[ $case_name == longbox-* ]] && xvfb_screen=800x600x24
[[ $case_name == smallscreen-* ]] && xvfb_screen=${SMALL_SCREEN:-640x480x24}
[[ $case_name == lateframe-* ]] && xvfb_screen=640x480x24
[[ $case_name == latemap-* ]] && lazy_delay=4
[[ $case_name == dropmap-* ]] && lazy_delay=--drop-first
[[ $case_name == framelate-* ]] && lazy_delay="--frame 1"
[[ $case_name == wmstart-* ]] && xvfb_screen=1024x768x24
[[ $case_name == wmlate-* ]] && xvfb_screen=640x480x24
case $case_name in
  wmchange-metacity-replace | wmchange-openbox-icewm) xvfb_screen=640x480x24 ;;
  wmchange-metacity-restart) xvfb_screen=800x600x24 ;;
  wmchange-openbox-restart | wmchange-icewm-kill | wmchange-openbox-moved | wmchange-mixed) xvfb_screen=1024x768x24 ;;
esac
if [[ $case_name == busystart-* ]]; then
  xvfb_screen=640x480x24
  busy_core=$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
fi
source "$(dirname "$0")/desktop_lib.sh"

start_x "$([[ $mode == wm || $mode == lazywm ]] && echo "$mode")"
cp "$picture" "$work/in.png"

# Window coordinates of the form's controls at its designed size (700 x 540); those
# of the settings column move with the right edge.
side_top=(514 137)
side_left=(481 161)
side_right=(545 161)
side_bottom=(514 186)
spin_up=(653 156)          # the spacing spin edit's up button
track_size=(472 630 253)   # the size slider: left end, right end, row
track_begin=(472 630 322)  # the begin transparency slider
track_end=(472 630 348)    # the end transparency slider

# The window's pixels through ImageMagick (the X server's own copy of them).
shot() { import -window "$main" "$1" 2>/dev/null; }

# Whether a screenshot of the window shows the status bar's size grip: its dots make
# the bottom-right corner differ from the stretch of the bar beside it.
grip_shown() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
import numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
h, w, _ = a.shape
sys.exit(0 if (a[h - 18:h, w - 14:w] != a[h - 18:h, w - 34:w - 20]).any() else 1)
EOF
}

case_resize() {
  start_app
  # Near the screen's top left, so that every size asked for fits on the screen.
  xdotool windowmove "$main" 2 2
  open_picture "$work/in.png"
  sleep 1
  shot "$work/start.png"
  local sizes=("1000 700" "820 620" "640 480")
  local s g
  for s in "${sizes[@]}"; do
    read -r -a want <<<"$s"
    xdotool windowsize "$main" "${want[0]}" "${want[1]}"
    settled() {
      read -r -a g <<<"$(geometry "$main")"
      ((g[0] == want[0] && g[1] == want[1]))
    }
    WAIT_LIMIT=15 wait_for settled || fail "asked for ${want[*]}, the window is $(geometry "$main")"
    # No feedback: the size stays and the program goes idle.
    sleep 1.5
    read -r -a g <<<"$(geometry "$main")"
    ((g[0] == want[0] && g[1] == want[1])) || fail "the size moved on to ${g[*]} after ${want[*]}"
    shot "$work/at-${want[0]}.png"
    /usr/bin/python3 "$(dirname "$0")/desktop_layout.py" "$work/start.png" "$work/at-${want[0]}.png" ||
      fail "the layout does not follow the size ${want[*]}"
  done
  # Below the minimum the window keeps the form's minimum size.
  xdotool windowsize "$main" 400 300
  sleep 2
  read -r -a g <<<"$(geometry "$main")"
  ((g[0] == 600 && g[1] == 460)) || fail "asked for 400 x 300, the window is ${g[*]} (minimum 600 x 460)"
  if [[ $mode == wm ]]; then
    # The window manager knows the minimum size.
    xprop -id "$main" WM_NORMAL_HINTS | grep -q "minimum size: 600 by 460" ||
      fail "the window manager was not told the minimum size: $(xprop -id "$main" WM_NORMAL_HINTS)"
    xdotool windowsize "$main" 700 540
    sleep 1
    shot "$work/start.png"
    wmctrl -i -r "$main" -b add,maximized_vert,maximized_horz
    sleep 2
    read -r -a g <<<"$(geometry "$main")"
    ((g[0] > 1000 && g[1] > 700)) || fail "maximised, the window is ${g[*]}"
    shot "$work/max.png"
    /usr/bin/python3 "$(dirname "$0")/desktop_layout.py" "$work/start.png" "$work/max.png" ||
      fail "the layout does not follow the maximised window"
    grip_shown "$work/start.png" || fail "the status bar shows no size grip on the window at its designed size"
    ! grip_shown "$work/max.png" || fail "the status bar shows its size grip on the maximised window"
    wmctrl -i -r "$main" -b remove,maximized_vert,maximized_horz
    back() {
      read -r -a g <<<"$(geometry "$main")"
      ((g[0] == 700 && g[1] == 540))
    }
    WAIT_LIMIT=15 wait_for back || fail "restored, the window is $(geometry "$main")"
    sleep 1
    shot "$work/restored.png"
    /usr/bin/python3 "$(dirname "$0")/desktop_layout.py" "$work/start.png" "$work/restored.png" ||
      fail "the layout does not follow the restored window"
    grip_shown "$work/restored.png" || fail "the status bar shows no size grip on the restored window"
  fi
  no_x_errors
  exit_program
}

case_clicks() {
  start_app
  open_picture "$work/in.png"
  sleep 1
  local dx
  dx=$(right_shift)
  # Rapid clicks: the side buttons in turn, the right ends of the size and the begin
  # sliders (a step of one each) and the spacing spin's up button, 200 in all; the
  # last side clicked is the right one (a left one left down by mistake would win).
  local sides=(side_top side_right side_bottom side_left)
  local n=0 spins=0 i args=()
  for ((i = 0; n < 200; i++)); do
    local -n s=${sides[$((i % 4))]}
    args+=(mousemove --window "$main" $((s[0] + dx)) "${s[1]}" click 1)
    args+=(mousemove --window "$main" $((track_size[1] + dx)) "${track_size[2]}" click 1)
    args+=(mousemove --window "$main" $((track_begin[1] + dx)) "${track_begin[2]}" click 1)
    args+=(mousemove --window "$main" $((spin_up[0] + dx)) "${spin_up[1]}" click 1)
    spins=$((spins + 1))
    n=$((n + 4))
  done
  # One xdotool for all of them: the clicks follow each other as fast as it sends.
  xdotool "${args[@]}"
  still_running
  # Let the program catch up, then end it: the settings file holds the state.
  sleep 3
  no_x_errors
  exit_program
  [[ "$(setting Pos)" == 3 ]] || fail "the last side clicked was the right one, the program kept side $(setting Pos)"
  [[ "$(setting Dis)" == "$spins" ]] || fail "$spins clicks on the spacing's up button gave $(setting Dis)"
  [[ "$(setting Size)" == $((100 - spins)) ]] || fail "$spins steps of the size slider gave $(setting Size)%"
  [[ "$(setting TranB)" == "$spins" ]] || fail "$spins steps of the begin slider gave $(setting TranB)%"
}

case_hint() {
  start_app
  open_picture "$work/in.png"
  sleep 1
  local dx round
  dx=$(right_shift)
  for round in 1 2 3; do
    # Rest on the top side button until its hint window shows.
    xdotool mousemove --window "$main" $((side_top[0] + dx)) "${side_top[1]}"
    sleep 0.2
    xdotool mousemove --window "$main" $((side_top[0] + dx + 1)) "${side_top[1]}"
    sleep 2.5
    # Then a click on another side button and the spin's up button, at once.
    xdotool mousemove --window "$main" $((side_right[0] + dx)) "${side_right[1]}" click 1
    xdotool mousemove --window "$main" $((spin_up[0] + dx)) "${spin_up[1]}" click 1
    sleep 0.5
  done
  still_running
  no_x_errors
  # Alt+F right after a hint: the menu opens and its Exit item ends the program.
  xdotool mousemove --window "$main" $((side_top[0] + dx)) "${side_top[1]}"
  sleep 2.5
  xdotool key alt+f
  sleep 0.5
  xdotool key x
  WAIT_LIMIT=20 wait_for program_ended || fail "Alt+F, X after a hint did not end the program"
  wait "$app_pid"
  local status=$?
  app_pid=
  [[ "$status" == 0 ]] || fail "the program ended with code $status"
  [[ "$(setting Pos)" == 3 ]] || fail "the right side was clicked after the hint, the program kept side $(setting Pos)"
  [[ "$(setting Dis)" == 3 ]] || fail "three clicks on the spacing's up button gave $(setting Dis)"
}

# Opens a dialog by the keys given and closes it with the key CLOSE (Escape cancels
# the file dialogs; the about box has only its default button, Enter); fails when it
# does not come or does not go.
dialog_round() {
  local what=$1 close=$2
  shift 2
  local k
  for k in "$@"; do
    xdotool key "$k"
    sleep 0.15
  done
  WAIT_LIMIT=20 wait_for find_dialog || fail "round $round: the $what did not appear"
  xdotool key "$close"
  WAIT_LIMIT=20 wait_for no_dialog || fail "round $round: the $what did not close"
}

case_dialogs() {
  start_app
  open_picture "$work/in.png"
  sleep 1
  # The about box 50 times; the file dialogs, slow to build in the sanitised
  # build, fewer times (more under the window manager, where they crashed).
  local about_rounds=${ABOUT_ROUNDS:-$([[ $mode == wm ]] && echo 50 || echo 20)}
  local file_rounds=${FILE_ROUNDS:-$([[ $mode == wm ]] && echo 6 || echo 3)} round
  for ((round = 1; round <= about_rounds; round++)); do
    dialog_round "about box" Return alt+h a
  done
  for ((round = 1; round <= file_rounds; round++)); do
    dialog_round "open dialog" Escape alt+f o
    dialog_round "save dialog" Escape alt+f s
  done
  still_running
  no_x_errors
  exit_program
  no_x_errors
}

case_stacking() {
  start_app
  # The about box: transient for the main window, above it, a dialog.
  xdotool key alt+h
  sleep 0.3
  xdotool key a
  wait_for find_dialog || fail "the about box did not appear"
  local dialog
  dialog=$(find_dialog)
  sleep 1
  local owner
  owner=$(transient_owner "$dialog")
  [[ -n "$owner" ]] || fail "the about box is not transient for any window"
  ((owner == main)) || fail "the about box is transient for $owner, not for the main window $main"
  if [[ $mode == wm ]]; then
    xprop -id "$dialog" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG ||
      fail "the about box is not a dialog: $(xprop -id "$dialog" _NET_WM_WINDOW_TYPE)"
    # It asks for moving and closing only (no minimise, no maximise, no resize);
    # openbox keeps minimising to itself, but takes maximising away.
    xprop -id "$dialog" _MOTIF_WM_HINTS | grep -q "= 0x3, 0x24," ||
      fail "the about box asks for more than moving and closing: $(xprop -id "$dialog" _MOTIF_WM_HINTS)"
    local actions
    actions=$(xprop -id "$dialog" _NET_WM_ALLOWED_ACTIONS)
    if grep -q "MAXIMIZE" <<<"$actions"; then fail "the about box may be maximised: $actions"; fi
  fi
  # A click on the main window (on a side button) while the box is up: the main
  # window takes nothing, the box stays above it.
  local dx
  dx=$(right_shift)
  click_main $((side_left[0] + dx)) "${side_left[1]}"
  sleep 1
  click_main $((spin_up[0] + dx)) "${spin_up[1]}"
  sleep 1
  stacked_above_main "$dialog" || fail "the about box is not stacked above the main window"
  find_dialog >/dev/null || fail "the about box went away"
  xdotool key Return
  wait_for no_dialog || fail "the about box did not close with Enter"
  sleep 0.5
  no_x_errors
  exit_program
  [[ "$(setting Pos)" == 4 ]] || fail "a click on the blocked main window chose side $(setting Pos)"
  [[ "$(setting Dis)" == 0 ]] || fail "a click on the blocked main window changed the spacing to $(setting Dis)"
}

# The window WINDOW is transient for (nothing when none).
transient_owner() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p'; }

# Fails unless WINDOW (the WHAT) is transient for OWNER (the OWNER_WHAT).
# Usage: expect_transient WINDOW WHAT OWNER OWNER_WHAT
expect_transient() {
  local owner
  owner=$(transient_owner "$1")
  [[ -n "$owner" ]] && ((owner == $3)) || fail "the $2 is transient for '$owner', not for the $4 $3"
}

# True when WINDOW is stacked above the main window.
stacked_above_main() { stacked_above "$1" "$main"; }

# True when WINDOW is stacked above BELOW.  Usage: stacked_above WINDOW BELOW
stacked_above() {
  local order window=$1 main=$2
  if [[ $mode == wm ]]; then
    order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  else
    # Children of the root window, which xwininfo lists top first: reversed.
    order=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tac | while read -r w; do printf '%d ' "$w"; done)
  fi
  local pos=0 mpos=-1 wpos=-1 w
  for w in $order; do
    ((w == main)) && mpos=$pos
    ((w == window)) && wpos=$pos
    pos=$((pos + 1))
  done
  ((mpos >= 0 && wpos > mpos))
}

case_modalclose() {
  start_app
  xdotool key alt+f
  sleep 0.3
  xdotool key o
  wait_for find_dialog || fail "the open dialog did not appear"
  sleep 1
  wmctrl -i -c "$main"
  sleep 2
  still_running
  find_dialog >/dev/null || fail "the open dialog went away after a close request to the main window"
  local dialog
  dialog=$(find_dialog)
  stacked_above_main "$dialog" || fail "the open dialog is not above the main window"
  xdotool key Escape
  wait_for no_dialog || fail "the open dialog did not close with Escape"
  sleep 0.5
  still_running
  no_x_errors
  exit_program
}

focus_is_main() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]; }

case_focus() {
  start_app
  # A click into the window gives it the keyboard.
  click_main 300 300
  WAIT_LIMIT=5 wait_for focus_is_main || fail "a click left the keyboard with window $(xdotool getwindowfocus)"
  # A menu opened and closed from the keyboard, then by the mouse: the keyboard stays.
  xdotool key alt+f
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool key Escape
  sleep 0.5
  focus_is_main || fail "after the menu closed the keyboard is with window $(xdotool getwindowfocus)"
  click_main 74 9
  sleep 0.5
  click_main 300 300
  sleep 0.5
  focus_is_main || fail "after the menu closed by a click the keyboard is with window $(xdotool getwindowfocus)"
  # A dialog takes the keyboard and gives it back when it closes.
  xdotool key alt+h
  sleep 0.3
  xdotool key a
  wait_for find_dialog || fail "the about box did not appear (the keyboard did not reach the menu)"
  local dialog
  dialog=$(find_dialog)
  dialog_has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$dialog" ]]; }
  WAIT_LIMIT=5 wait_for dialog_has_keys || fail "the about box did not get the keyboard"
  xdotool key Return
  wait_for no_dialog || fail "the about box did not close with Enter"
  WAIT_LIMIT=5 wait_for focus_is_main || fail "after the about box the keyboard is with window $(xdotool getwindowfocus)"
  no_x_errors
  exit_program
}

# A 6000 x 4000 JPEG made by Pillow as $work/big.jpg.
make_big_jpeg() {
  /usr/bin/python3 - "$work/big.jpg" <<'EOF'
import sys
import numpy as np
from PIL import Image
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([(x * 255 // w), (y * 255 // h), ((x ^ y) & 255)], axis=-1).astype(np.uint8)
Image.fromarray(rgb).save(sys.argv[1], quality=90)
EOF
}

# Waits until a picture opened has arrived: the status bar shows its file name, which
# it did not in the screenshot BEFORE.  Usage: wait_loaded BEFORE
wait_loaded() {
  loaded() {
    shot "$work/now.png"
    /usr/bin/python3 -c '
import sys
import numpy as np
from PIL import Image
before = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
now = np.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(int)
h = now.shape[0]
sys.exit(0 if np.abs(now[h - 19:h, 0:300] - before[h - 19:h, 0:300]).mean() > 2 else 1)
' "$1" "$work/now.png"
  }
  WAIT_LIMIT=240 wait_for loaded "$1"
}

case_bigopen() {
  make_big_jpeg
  start_app
  shot "$work/before.png"
  xdotool key alt+f
  sleep 0.3
  xdotool key o
  wait_for find_dialog || fail "the open dialog did not appear"
  sleep 0.5
  xdotool type --delay 5 "$work/big.jpg"
  xdotool key Return
  wait_for no_dialog || fail "the open dialog did not close"
  # While it loads the window is hidden and shown again: the X server forgets its
  # pixels, and they must be on screen again at once, though the program is busy.
  sleep 0.3
  xdotool windowunmap --sync "$main"
  xdotool windowmap --sync "$main"
  sleep 0.7
  shot "$work/loading.png"
  /usr/bin/python3 - "$work/before.png" "$work/loading.png" <<'EOF' || fail "the window was not painted while the picture loaded"
import sys
import numpy as np
from PIL import Image
before = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
now = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)
# The settings column and the top band look as before the load; a window that did
# not paint is black there.
h, w, _ = now.shape
col = (slice(100, 500), slice(w - 245, w - 5))
band = (slice(20, 90), slice(0, 300))
for r in (col, band):
    assert np.abs(now[r] - before[r]).mean() < 8, np.abs(now[r] - before[r]).mean()
print('ok')
EOF
  still_running
  # The picture arrives in the end: the status bar shows its file name then.
  wait_loaded "$work/before.png" || fail "the large picture never finished loading"
  still_running
  # Hidden, the window lost the keyboard (without a window manager it goes nowhere):
  # a click on the status bar gives it back.
  click_main 200 532
  sleep 0.5
  no_x_errors
  exit_program
}

case_colours() {
  start_app
  sleep 1
  shot "$work/colours.png"
  /usr/bin/python3 - "$work/colours.png" <<'EOF' || fail "the window's face colour is not where the form puts it"
import sys
import numpy as np
from PIL import Image
im = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
h, w, _ = im.shape
face = np.array([0xE2, 0xF0, 0xF6])  # the form's colour $F6F0E2
# Between the top band (under the menu bar) and the status bar (19 high).
regions = {
    'left border': im[130:h - 30, 0:5],
    'right border': im[130:h - 30, w - 5:w],
    'bottom border': im[h - 24:h - 19, 10:w - 10],
    'settings column below the groups': im[h - 40:h - 26, w - 200:w - 20],
}
bad = {}
for name, r in regions.items():
    d = np.abs(r - face).sum(axis=2)
    if d.max() > 0:
        bad[name] = r.reshape(-1, 3)[d.reshape(-1).argmax()].tolist()
print(bad if bad else 'ok')
sys.exit(1 if bad else 0)
EOF
  still_running
  exit_program
}

# The save dialog's remembered name is used by Alt+F, S as it stands: the key that
# chose the menu item types nothing into the dialog, nor does Alt with a letter, in
# the dialog or over the main window behind it.
case_menukeys() {
  start_app
  open_picture "$work/in.png"
  sleep 1
  # The first save by the button gives the dialog the name it remembers.
  open_save_dialog_by_button
  xdotool type --delay 5 "$work/first.png"
  xdotool key Return
  WAIT_LIMIT=30 wait_for test -s "$work/first.png" || fail "the first save wrote nothing"
  wait_for no_dialog || fail "the save dialog did not close"
  rm -f "$work/first.png"
  # Alt+F, S: the dialog shows the remembered name; Alt+X and Alt+Q in it type
  # nothing; Enter saves under that name again.
  xdotool key alt+f
  sleep 0.4
  xdotool key s
  WAIT_LIMIT=20 wait_for find_dialog || fail "Alt+F, S did not open the save dialog"
  sleep 1
  xdotool key alt+x
  sleep 0.2
  xdotool key alt+q
  sleep 0.2
  xdotool key Return
  WAIT_LIMIT=30 wait_for test -s "$work/first.png" ||
    fail "Alt+F, S then Enter did not save under the remembered name: $(ls "$work" | tr '\n' ' ')"
  wait_for no_dialog || fail "the save dialog did not close"
  # The open dialog: the name typed, Alt+A in the field, then Alt+F with the pointer
  # over the main window; Enter opens the name as typed.
  xdotool key alt+f
  sleep 0.4
  xdotool key o
  WAIT_LIMIT=20 wait_for find_dialog || fail "the open dialog did not appear"
  sleep 0.5
  xdotool type --delay 5 "$work/first.png"
  xdotool key alt+a
  sleep 0.2
  xdotool mousemove --window "$main" 300 300
  sleep 0.2
  xdotool key alt+f
  sleep 0.2
  xdotool key Return
  wait_for no_dialog || fail "the open dialog did not close after Enter"
  sleep 1
  still_running
  if grep -E "not found|Cannot open" "$work/app.log" >&2; then fail "a key pressed with Alt changed the typed name"; fi
  local extra
  extra=$(ls "$work" | grep -vxE 'in.png|first.png|config|home|lsan.supp|app.log|xvfb.log|wm.log|displayfd')
  [[ -z "$extra" ]] || fail "files saved under names the user did not type: $extra"
  no_x_errors
  exit_program
}

# How many dialogs of the program are shown now.
count_dialogs() {
  local w g n=0
  for w in $({
    xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null
    xdotool search --onlyvisible --name . 2>/dev/null
  } | sort -u); do
    [[ "$w" == "$main" ]] && continue
    read -r -a g <<<"$(geometry "$w")"
    ((g[0] >= 300 && g[1] >= 200)) && n=$((n + 1))
  done
  echo "$n"
}

# Alt tapped arms the menu bar; a click elsewhere ends that, and a modal dialog
# takes its keys for itself: Return in the open dialog neither drops the File menu
# down nor runs one of its items (a second open dialog over the first).
case_menunest() {
  start_app
  click_main 300 300
  sleep 0.5
  # The menu bar as it looks unarmed.
  shot "$work/bar-before.png"
  xdotool key alt
  sleep 0.5
  click_main 54 61  # the Open button
  WAIT_LIMIT=20 wait_for find_dialog || fail "the Open button did not open the open dialog"
  sleep 1
  shot "$work/bar-dialog.png"
  # Judged at the end: the keys that follow are the ones that did harm.
  local armed=
  /usr/bin/python3 - "$work/bar-before.png" "$work/bar-dialog.png" <<'EOF' || armed=1
import sys
import numpy as np
from PIL import Image
before = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
now = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)
# The bar's first item, 文件, and the bar beside it.
d = np.abs(now[0:18, 0:150] - before[0:18, 0:150]).mean()
print('bar difference', d)
sys.exit(0 if d < 2 else 1)
EOF
  local most=1 n k
  for k in Return Up Return; do
    xdotool key "$k"
    sleep 1.5
    n=$(count_dialogs)
    ((n > most)) && most=$n
  done
  # The name typed into the dialog that is up, and Return; again while one is up.
  for k in 1 2; do
    find_dialog >/dev/null || break
    xdotool type --delay 5 "$work/in.png"
    xdotool key Return
    sleep 2
    still_running
  done
  WAIT_LIMIT=20 wait_for no_dialog || fail "a dialog is still up after the names were typed"
  still_running
  ((most <= 1)) || fail "$most dialogs were up at once"
  [[ -z "$armed" ]] || fail "the menu bar stayed armed behind the open dialog"
  # Alt+F4 closes the about box (under a window manager, the manager does, and Alt's
  # release, with the press the window system reports held as the keyboard comes
  # back, reaches the main window): no tap of Alt there, so Return drops no menu down.
  local round
  for round in 1 2 3 4; do
    xdotool key alt+h
    sleep 0.4
    xdotool key a
    WAIT_LIMIT=20 wait_for find_dialog || fail "round $round: the about box did not appear"
    sleep 0.5
    xdotool key alt+F4
    WAIT_LIMIT=20 wait_for no_dialog || fail "round $round: Alt+F4 did not close the about box"
    sleep 0.5
    xdotool key Return
    sleep 0.7
    if other_window >/dev/null; then fail "round $round: Return after Alt+F4 closed the about box dropped a menu down"; fi
  done
  no_x_errors
  exit_program
}

# A shown window of the program other than the main one, of any size (a drop-down).
other_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [[ "$w" == "$main" ]] && continue
    echo "$w"
    return 0
  done
  return 1
}

# A window of the program other than the main one, large enough for a message box
# (hints are lower, drop-downs narrower).
find_box() {
  first_at_least 250 60 "$main" $(
    xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null
    xdotool search --onlyvisible --name . 2>/dev/null
  )
}
no_box() { ! find_box >/dev/null; }

# An error box (a file that is not a picture opened): it has the keyboard, so that
# Return and then Escape close it, it lies centred on the main window, and it looks
# as kept in errorbox.png (the program's dialog colours and font, an error sign, its
# Chinese text).
case_errorbox() {
  printf 'not a picture at all\n' >"$work/bad.png"
  start_app
  local key box b m cx cy
  for key in Return Escape; do
    open_picture "$work/bad.png"
    WAIT_LIMIT=20 wait_for find_box || fail "no error box came for a file that is not a picture"
    # The program's own words, in its language, with the file's name.
    grep -qF "无法打开图片：$work/bad.png" "$work/app.log" || fail "the error box does not name the file in the program's words"
    box=$(find_box)
    box_has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$box" ]]; }
    WAIT_LIMIT=5 wait_for box_has_keys || fail "the error box did not get the keyboard (window $(xdotool getwindowfocus) has it)"
    read -r -a b <<<"$(geometry "$box")"
    read -r -a m <<<"$(geometry "$main")"
    ((b[2] >= m[2] && b[3] >= m[3] && b[2] + b[0] <= m[2] + m[0] && b[3] + b[1] <= m[3] + m[1])) ||
      fail "the error box (${b[*]}) is not within the main window (${m[*]})"
    # Centred on it, give or take rounding (a window manager puts its title bar above
    # the place asked for: only across there).
    cx=$((2 * b[2] + b[0] - 2 * m[2] - m[0]))
    cy=$((2 * b[3] + b[1] - 2 * m[3] - m[1]))
    [[ $mode == wm ]] && cy=0
    ((cx >= -2 && cx <= 2 && cy >= -2 && cy <= 2)) || fail "the error box (${b[*]}) is not centred on the main window (${m[*]})"
    if [[ $key == Return ]]; then
      # A busy machine may show the box before it has painted all of it: it is
      # looked at again for a few seconds, until it looks as kept.
      looks_kept() {
        import -window "$box" "$work/box.png" 2>/dev/null &&
          /usr/bin/python3 "$(dirname "$0")/desktop_errorbox.py" "$work/box.png" "$(dirname "$picture")/errorbox.png" \
            >"$work/look.txt" 2>&1
      }
      sleep 0.5
      WAIT_LIMIT=5 wait_for looks_kept
      local looked=$?
      if [[ -n "$keep_dir" ]]; then mkdir -p "$keep_dir" && cp "$work/box.png" "$keep_dir/errorbox-$mode-box.png"; fi
      ((looked == 0)) || fail "the error box does not look like the program's dialogs: $(tail -n 1 "$work/look.txt")"
    fi
    xdotool key "$key"
    WAIT_LIMIT=10 wait_for no_box || fail "the error box did not close with $key"
    sleep 0.5
  done
  still_running
  exit_program
}

# Keeps a screenshot of the whole screen under NAME where TARNWICK_BOX_SHOTS asks.
box_shot() {
  [[ -n "${TARNWICK_BOX_SHOTS:-}" ]] || return 0
  mkdir -p "$TARNWICK_BOX_SHOTS"
  import -window root "$TARNWICK_BOX_SHOTS/$1-$mode.png" 2>/dev/null
}

# Whether a window lies whole on the screen, its frame included.  Usage: on_screen WINDOW
on_screen() {
  local g e s
  read -r -a g <<<"$(geometry "$1")"
  read -r -a e <<<"$(frame_extents "$1")"
  read -r -a s <<<"$(xdotool getdisplaygeometry)"
  ((g[2] - e[0] >= 0 && g[3] - e[2] >= 0 && g[2] + g[0] + e[1] <= s[0] && g[3] + g[1] + e[3] <= s[1]))
}

# Types MENU_KEY, then ITEM_KEY, again while FINDER finds no window (three times at
# most: the first keys can meet the program still busy), and sets opened to the
# window FINDER finds.  Usage: open_by_keys FINDER MENU_KEY ITEM_KEY FAILURE
open_by_keys() {
  local tries
  for tries in 1 2 3; do
    xdotool key "$2"
    sleep 0.3
    xdotool key "$3"
    # Keys the program takes while busy open the window late: pressed again, they
    # would go to it.
    WAIT_LIMIT=60 wait_for "$1" && break
  done
  opened=$("$1") || fail "$4"
}

# The question before a file is replaced: a window of the program other than the main
# window and the save dialog ($dialog), large enough for a message box.
find_question() {
  first_at_least 250 60 "$dialog" $(xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null | grep -vx "$main")
}
no_question() { ! find_question >/dev/null; }

# With a picture open, saves it as FILE, a file that is there, by Alt+F, S, the name
# typed and Return, and waits for the question before the file is replaced; sets
# dialog (the save dialog) and question.  Usage: ask_to_replace FILE
ask_to_replace() {
  local opened
  open_by_keys find_dialog alt+f s "Alt+F, S did not open the save dialog"
  dialog=$opened
  sleep 0.5
  xdotool type --delay 5 "$1"
  xdotool key Return
  WAIT_LIMIT=20 wait_for find_question || fail "no question came before the file was replaced"
  question=$(find_question)
}

case_longbox() {
  local dir="$work/2026_summer_family_trip_Bodensee_and_Alps_with_the_children_and_their_grandparents"
  local name="IMG_20260714_183355_HDR_panorama_final_version_2_edited_$(printf 'x%.0s' {1..120}).png"
  mkdir -p "$dir"
  printf 'not a picture at all\n' >"$dir/$name"
  start_app
  open_picture "$dir/$name"
  WAIT_LIMIT=20 wait_for find_box || fail "no error box came for a file that is not a picture"
  local box b
  box=$(find_box)
  sleep 0.5
  read -r -a b <<<"$(geometry "$box")"
  box_shot longbox
  on_screen "$box" || fail "the error box (${b[*]}, frame $(frame_extents "$box")) is not whole on the 800 x 600 screen"
  ((b[0] < 800)) || fail "the error box is ${b[0]} wide"
  xdotool key Return
  WAIT_LIMIT=10 wait_for no_box || fail "the error box did not close with Return"
  still_running
  exit_program
}

case_replace() {
  start_app
  local m e d q cx cy
  read -r -a e <<<"$(frame_extents "$main")"
  xdotool windowmove "$main" $((1280 - 700 - e[0] - e[1] - 10)) $((800 - 540 - e[2] - e[3] - 10))
  sleep 1
  open_picture "$work/in.png"
  printf 'old' >"$work/old.png"
  local dialog question
  ask_to_replace "$work/old.png"
  sleep 0.5
  read -r -a m <<<"$(geometry "$main")"
  read -r -a d <<<"$(geometry "$dialog")"
  read -r -a q <<<"$(geometry "$question")"
  box_shot replace
  # Centred on the save dialog, give or take rounding (a window manager puts its title
  # bar above the place asked for: down there by at most its height).
  cx=$((2 * q[2] + q[0] - 2 * d[2] - d[0]))
  cy=$((2 * q[3] + q[1] - 2 * d[3] - d[1]))
  read -r -a e <<<"$(frame_extents "$question")"
  ((cx >= -2 && cx <= 2 && cy >= -2 && cy <= 2 + 2 * e[2])) ||
    fail "the question (${q[*]}) is not centred on the save dialog (${d[*]}; main window ${m[*]})"
  xdotool key Escape
  WAIT_LIMIT=10 wait_for no_question || fail "the question did not close with Escape"
  [[ "$(cat "$work/old.png")" == old ]] || fail "Escape in the question replaced the file"
  xdotool key Escape
  wait_for no_dialog || fail "the save dialog did not close with Escape"
  still_running
  exit_program
}

# Fails unless the X client that destroys windows was given.
need_destroyer() {
  [[ -n "${destroyer:-}" && -x "$destroyer" ]] || fail "the X client that destroys windows is missing"
}

# Another client destroys the main window; waits for the new one the program makes
# and sets main to it.
destroy_main() {
  local old=$main
  "$destroyer" "$main" || fail "the main window could not be destroyed"
  new_main() { local m; m=$(find_main) && [[ "$m" != "$old" ]]; }
  WAIT_LIMIT=20 wait_for new_main || fail "no new main window came"
  main=$(find_main)
  sleep 1
  still_running
}

# Another X client destroys the hint window 20 times, each time right after it
# shows; every time the program still answers the clicks on a side button and on
# the spacing's up button that follow, and at the end Alt+F4 ends it.
case_destroyed() {
  need_destroyer
  start_app
  open_picture "$work/in.png"
  sleep 1
  local dx round hint tries
  dx=$(right_shift)
  # The hint: a shown window of the program, low and not the main window.
  find_hint() {
    local w g
    for w in $(xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null); do
      [[ "$w" == "$main" ]] && continue
      read -r -a g <<<"$(geometry "$w")"
      if ((g[0] > 10 && g[1] > 5 && g[1] < 60)); then
        echo "$w"
        return 0
      fi
    done
    return 1
  }
  local sides=(side_top side_left side_bottom side_right)
  for ((round = 1; round <= 20; round++)); do
    local -n rest=${sides[$((round % 4))]}
    local -n next=${sides[$(((round + 1) % 4))]}
    hint=
    for tries in 1 2 3 4 5; do
      xdotool mousemove --window "$main" $((rest[0] + dx)) "${rest[1]}"
      sleep 0.1
      xdotool mousemove --window "$main" $((rest[0] + dx + 1)) "${rest[1]}"
      WAIT_LIMIT=6 wait_for find_hint || continue
      hint=$(find_hint)
      # The hint may have gone by itself in the meantime (on a loaded machine): then
      # it is shown again and destroyed anew.
      "$destroyer" "$hint" && break
      hint=
      xdotool mousemove --window "$main" 300 300
      sleep 0.3
    done
    [[ -n "$hint" ]] || fail "round $round: no hint showed, or none stayed long enough to be destroyed"
    xdotool mousemove --window "$main" $((next[0] + dx)) "${next[1]}" click 1
    xdotool mousemove --window "$main" $((spin_up[0] + dx)) "${spin_up[1]}" click 1
    sleep 0.3
    still_running
    unset -n rest next
  done
  xdotool mousemove --window "$main" 300 300
  sleep 0.5
  local ended=
  for tries in 1 2 3; do
    xdotool key alt+F4
    if WAIT_LIMIT=15 wait_for program_ended; then
      ended=1
      break
    fi
  done
  [[ -n "$ended" ]] || fail "Alt+F4 did not end the program"
  wait "$app_pid"
  local status=$?
  app_pid=
  [[ "$status" == 0 ]] || fail "the program ended with code $status"
  [[ "$(setting Dis)" == 20 ]] || fail "20 clicks on the spacing's up button gave $(setting Dis)"
  # The last click of a side went to sides[(20 + 1) % 4], the left one (setting 1).
  [[ "$(setting Pos)" == 1 ]] || fail "the last side clicked was the left one, the program kept side $(setting Pos)"
}

# CPU time of a process in clock ticks (user and system).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Started with nothing to do, the program sleeps: over 3 seconds, once it has
# settled, it takes no more than a few ticks of CPU (a loop that never waits takes
# about 300; a check that it sleeps, not a speed target).
case_idle() {
  start_app
  local before after tries
  for tries in $(seq 1 10); do
    before=$(cpu_ticks "$app_pid")
    sleep 3
    after=$(cpu_ticks "$app_pid")
    (((after - before) <= 15)) && break
  done
  (((after - before) <= 15)) || fail "idle, the program took $((after - before)) ticks of CPU in 3 s"
  exit_program
}

case_seam() {
  local h side
  for h in 333 257 1000; do
    /usr/bin/python3 -c "from PIL import Image; Image.new('RGB', (640, $h), (40, 60, 90)).save('$work/dark$h.png')"
  done
  start_app
  xdotool windowmove "$main" 2 2
  # The reflection as opaque as the picture from end to end: every line from the
  # picture into its reflection has the picture's colour: the slider's thumb is
  # dragged from its left end past its right one.
  xdotool mousemove --window "$main" "${track_end[0]}" "${track_end[2]}" mousedown 1 \
    mousemove --window "$main" $((track_end[0] + 60)) "${track_end[2]}" \
    mousemove --window "$main" $((track_end[1] + 20)) "${track_end[2]}" mouseup 1
  sleep 0.5
  # The side is chosen before each picture opens; opening fits the picture.
  for side in bottom right; do
    if [[ $side == right ]]; then click_main "${side_right[@]}"; else click_main "${side_bottom[@]}"; fi
    sleep 0.3
    for h in 333 257 1000; do
      open_picture "$work/dark$h.png"
      sleep 1.5
      shot "$work/seam-$side-$h.png"
      if [[ -n "${TARNWICK_SEAM_SHOTS:-}" ]]; then
        mkdir -p "$TARNWICK_SEAM_SHOTS" && cp "$work/seam-$side-$h.png" "$TARNWICK_SEAM_SHOTS/"
      fi
      /usr/bin/python3 - "$work/seam-$side-$h.png" "$side" "$h" <<'EOF' ||
import sys
import numpy as np
from PIL import Image
im = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
side, h = sys.argv[2], int(sys.argv[3])
colour = np.array([40, 60, 90])
# The picture and its reflection: the box of the pixels of their colour. Every pixel
# inside it has that colour, the line where they meet too.
near = np.abs(im - colour).sum(axis=2) <= 6
ys, xs = np.nonzero(near)
if len(ys) == 0:
    print('no pixel of the picture on screen'); sys.exit(1)
box = im[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
bw, bh = box.shape[1], box.shape[0]
want = (640 / (2 * h)) if side == 'bottom' else (1280 / h)
if abs(bw / bh - want) > 0.05 * want:
    print('the box', bw, 'x', bh, 'is not the shape of the picture and its reflection'); sys.exit(1)
off = np.abs(box - colour).sum(axis=2)
bad = np.argwhere(off > 6)
if len(bad):
    y, x = bad[0]
    print(len(bad), 'pixels off the colour in the', bw, 'x', bh, 'box, first at', x, y, box[y, x].tolist()); sys.exit(1)
print('ok', bw, 'x', bh)
EOF
        fail "the chessboard shows where the picture meets its reflection ($side, height $h)"
    done
  done
  still_running
  exit_program
}

case_altgr() {
  # AltGr is the third-level shift of the German layout (the right Alt key): what it
  # types is text, never the menu's as Alt+letter is. setxkbmap may answer 0 and leave
  # the layout as it was: the layout in force is read back, and so is the right Alt
  # key's role in it (keycode 108 on a pc105 keyboard).
  setxkbmap -layout de || fail "setxkbmap could not set the German layout"
  setxkbmap -query | grep -qE '^layout: +de$' ||
    fail "the German layout did not take effect: $(setxkbmap -query | tr -s ' \n' ' ')"
  xkbcomp -w 0 "$DISPLAY" - 2>/dev/null | grep -A3 'key <RALT>' | grep -q ISO_Level3_Shift ||
    fail "in the layout in force the right Alt key is not AltGr"
  start_app
  open_picture "$work/in.png"
  sleep 1
  open_save_dialog_by_button
  # The plain parts are typed as they are; each AltGr character by holding the right
  # Alt key itself and pressing the key that gives the character on the third level
  # (Q @, 7 {, 0 }, + ~, E the euro sign), so that it is no text sent without a key.
  altgr() { xdotool keydown 108 key "$1" keyup 108; }
  local name="$work/a@b{c}~d€.png"
  xdotool type --delay 5 "$work/a"
  altgr q
  xdotool type b
  altgr 7
  xdotool type c
  altgr 0
  altgr plus
  xdotool type d
  altgr e
  xdotool type .png
  xdotool key Return
  WAIT_LIMIT=30 wait_for test -s "$name" ||
    fail "the save did not write the typed name: $(ls "$work" | tr '\n' ' ')"
  wait_for no_dialog || fail "the save dialog did not close"
  no_x_errors
  exit_program
}

# Clicks that change settings (the right side, the spacing's up button three
# times) on a window that has just appeared.
change_settings() {
  local dx i
  dx=$(right_shift)
  click_main 300 300
  sleep 0.5
  click_main $((side_right[0] + dx)) "${side_right[1]}"
  for i in 1 2 3; do
    click_main $((spin_up[0] + dx)) "${spin_up[1]}"
    sleep 0.2
  done
  sleep 0.5
}

# The settings file holds what change_settings set.
settings_kept() {
  [[ -f "$work/config/tarnwick/Options.ini" ]] || fail "$1: no settings file was written"
  [[ "$(setting Pos)" == 3 ]] || fail "$1: the right side was chosen, the file holds side $(setting Pos)"
  [[ "$(setting Dis)" == 3 ]] || fail "$1: three clicks on the spacing's up button, the file holds $(setting Dis)"
}

# SIGTERM, SIGINT or SIGHUP (by the case's name) with the about box up.
case_signal() {
  local sig=$1
  start_app
  change_settings
  # The about box is up when the signal comes: it asks nothing either.
  xdotool key alt+h
  sleep 0.3
  xdotool key a
  wait_for find_dialog || fail "the about box did not appear"
  kill -"$sig" "$app_pid"
  expect_clean_end "SIG$sig" 20
  settings_kept "SIG$sig"
}

case_xgone() {
  start_app
  change_settings
  no_x_errors
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  [[ -n "$wm_pid" ]] && wait "$wm_pid" 2>/dev/null
  wm_pid=
  expect_clean_end "the X server ended" 30
  settings_kept "the X server gone"
}

case_closefail() {
  # The settings folder is a plain file: nothing can be written below it.
  mkdir -p "$work/config"
  printf 'x' >"$work/config/tarnwick"
  start_app
  click_main 300 300
  sleep 0.5
  local tries box
  for tries in 1 2 3; do
    xdotool key alt+F4
    WAIT_LIMIT=15 wait_for find_box && break
  done
  box=$(find_box) || fail "Alt+F4 showed no box about the settings that could not be saved"
  # It waits for an answer: the program runs on, the box stays and has the keyboard.
  sleep 2
  still_running
  [[ "$(find_box)" == "$box" ]] || fail "the box did not stay up"
  box_has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$box" ]]; }
  WAIT_LIMIT=5 wait_for box_has_keys || fail "the box did not get the keyboard (window $(xdotool getwindowfocus) has it)"
  # The program's words with the file's name and why; the settings file's own English
  # text goes to the error stream only.
  grep -qF "无法保存设置：$work/config/tarnwick/Options.ini" "$work/app.log" ||
    fail "the box does not say in the program's words that the settings could not be saved"
  grep -qF "无法创建保存设置的文件夹。" "$work/app.log" || fail "the box does not say why the settings could not be saved"
  grep -qF "Unable to write to $work/config/tarnwick/Options.ini" "$work/app.log" ||
    fail "the error stream does not say that the settings file could not be written"
  xdotool key Return
  expect_clean_end "Return in the box" 20
}

case_dialogplace() {
  start_app
  local spot at m b e f x y spots=("0 0" "580 260")
  # The screen's top left corner, first: SDL hears of no move there without a window
  # manager (the X server's report of it reads as the one before, which never came);
  # then the bottom right corner, and (without a window manager, which places a
  # dialog of a window that hangs over the screen's edge by its own rules) hanging
  # over the right and bottom edges.
  [[ $mode == bare ]] && spots+=("980 560")
  for spot in "${spots[@]}"; do
    read -r -a at <<<"$spot"
    xdotool windowmove "$main" "${at[0]}" "${at[1]}"
    # The window stands where it was moved (its frame there, under a window manager).
    placed() {
      read -r -a m <<<"$(geometry "$main")"
      read -r -a e <<<"$(frame_extents "$main")"
      ((m[2] - e[0] == at[0] && m[3] - e[2] == at[1]))
    }
    WAIT_LIMIT=15 wait_for placed || fail "moved to ${at[*]}, the main window is at ${m[*]} (frame ${e[*]})"
    sleep 1
    if [[ $spot == "980 560" ]] && ((m[2] + m[0] <= 1280 || m[3] + m[1] <= 800)); then
      fail "the main window (${m[*]}) was to hang over the screen's edge"
    fi
    xdotool key alt+f
    sleep 0.3
    xdotool key o
    wait_for find_dialog || fail "the open dialog did not appear (main window ${m[*]})"
    sleep 0.5
    read -r -a b <<<"$(geometry "$(find_dialog)")"
    read -r -a f <<<"$(frame_extents "$(find_dialog)")"
    # Under a window manager both windows are framed, or the case did not happen.
    if [[ $mode == wm ]] && ((e[2] == 0 || f[2] == 0)); then
      fail "the window manager framed neither the main window (${e[*]}) nor the dialog (${f[*]})"
    fi
    ((b[2] >= 0 && b[3] >= 0 && b[2] + b[0] <= 1280 && b[3] + b[1] <= 800)) ||
      fail "the open dialog (${b[*]}) is not whole on the screen (main window ${m[*]})"
    # The dialog's drawable area centred on the main window's as far as the screen
    # allows, give or take rounding: the frames, the same at the top and the sides,
    # then differ only by half the difference of their bottom edges.
    x=$((m[2] + (m[0] - b[0]) / 2))
    ((x > 1280 - b[0])) && x=$((1280 - b[0]))
    ((x < 0)) && x=0
    y=$((m[3] + (m[1] - b[1]) / 2))
    ((y > 800 - b[1])) && y=$((800 - b[1]))
    ((y < 0)) && y=0
    ((b[2] - x >= -2 && b[2] - x <= 2 && b[3] - y >= -2 && b[3] - y <= 2)) ||
      fail "the open dialog (${b[*]}, frame ${f[*]}) is not centred on the main window (${m[*]}, frame ${e[*]}) within the screen"
    [[ -n "${TARNWICK_PLACE_SHOTS:-}" ]] && import -window root "$TARNWICK_PLACE_SHOTS/place-$mode-${at[0]}-${at[1]}.png"
    xdotool key Escape
    wait_for no_dialog || fail "the open dialog did not close"
    # The main window stayed where it was moved.
    read -r -a b <<<"$(geometry "$main")"
    ((b[2] == m[2] && b[3] == m[3])) || fail "the main window went from ${m[*]} to ${b[*]} with the open dialog"
  done
  no_x_errors
  exit_program
}

# True while no window of the program other than the main one is shown.
no_other_window() { ! other_window >/dev/null; }

# The look of the Open button (a digest of its pixels in a screenshot of the main
# window): it lights up under the pointer.
open_button_look() {
  import -window "$main" "$work/look.png" 2>/dev/null || return 1
  /usr/bin/python3 - "$work/look.png" <<'EOF'
import hashlib, sys
from PIL import Image
print(hashlib.md5(Image.open(sys.argv[1]).convert('RGB').crop((15, 40, 95, 75)).tobytes()).hexdigest())
EOF
}
# Sets plain_look: the Open button's look with the pointer away from it.
take_plain_look() {
  local a b
  xdotool mousemove --window "$main" 300 300
  sleep 0.5
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    a=$(open_button_look)
    sleep 0.3
    b=$(open_button_look)
    [[ -n "$a" && "$a" == "$b" ]] && break
  done
  [[ -n "$a" && "$a" == "$b" ]] || fail "the Open button's look did not settle"
  plain_look=$a
}
button_plain() { [[ "$(open_button_look)" == "$plain_look" ]]; }

# Whether the menu bar is armed: Return drops the File menu down then (closed again
# by two Escapes). The pointer then moves onto the Open button: the button lit is the
# sign that the program has dealt with the Return (input is handled in order) and no
# drop-down came of it; a drop-down is the sign of the contrary. Prints nothing; true
# when a drop-down came. (take_plain_look first.)
menu_armed() {
  xdotool mousemove --window "$main" 300 300
  WAIT_LIMIT=20 wait_for button_plain || fail "the Open button stays lit with the pointer away from it"
  xdotool key Return
  xdotool mousemove --window "$main" 54 61
  decided() { other_window || ! button_plain; }
  WAIT_LIMIT=20 wait_for decided || fail "after Return neither a drop-down came nor did the Open button light up"
  if other_window >/dev/null; then
    xdotool key Escape
    sleep 0.2
    xdotool key Escape
    WAIT_LIMIT=10 wait_for no_other_window || fail "the File menu did not close with Escape"
    xdotool mousemove --window "$main" 300 300
    return 0
  fi
  xdotool mousemove --window "$main" 300 300
  return 1
}

# Alt held while a mouse button was pressed is no tap of Alt, wherever the press
# went: under a window manager, Alt+drag over the picture (the window manager moves
# the window) and Alt held through a click on the Open button (the window manager
# takes the click); without one, Alt held through a click outside the program's
# window. Return afterwards drops no menu down, while a tap of Alt alone still arms
# the bar.
case_altgrab() {
  start_app
  click_main 300 300
  sleep 0.5
  local round g0 g1 moved=0 plain_look
  take_plain_look
  xdotool key alt
  sleep 0.5
  menu_armed || fail "a tap of Alt did not arm the menu bar"
  for round in 1 2 3; do
    read -r -a g0 <<<"$(geometry "$main")"
    xdotool mousemove --window "$main" 300 300 keydown alt
    sleep 0.2
    xdotool mousedown 1
    sleep 0.2
    # (The window manager starts its move past a threshold, the second step moves.)
    xdotool mousemove_relative -- 10 10
    sleep 0.2
    xdotool mousemove_relative -- 20 20
    sleep 0.2
    xdotool mouseup 1
    sleep 0.2
    xdotool keyup alt
    sleep 0.5
    read -r -a g1 <<<"$(geometry "$main")"
    ((g1[2] != g0[2] || g1[3] != g0[3])) && moved=$((moved + 1))
    if menu_armed; then fail "round $round: Return after Alt+drag dropped the File menu down"; fi
    if [[ $mode == wm ]]; then
      xdotool mousemove --window "$main" 54 61 keydown alt
      sleep 0.2
      xdotool click 1
      sleep 0.2
      xdotool keyup alt
      sleep 0.5
      no_dialog || fail "round $round: the click with Alt held reached the Open button (the window manager was to take it)"
    else
      read -r -a g1 <<<"$(geometry "$main")"
      ((g1[2] + g1[0] < 1270 || g1[3] + g1[1] < 790)) || fail "the main window (${g1[*]}) covers the spot outside it"
      xdotool mousemove 1275 795 keydown alt
      sleep 0.2
      xdotool click 1
      sleep 0.2
      xdotool keyup alt
      sleep 0.5
    fi
    if menu_armed; then fail "round $round: Return after Alt held through a click dropped the File menu down"; fi
  done
  # Under the window manager its gesture happened: the window moved with the drags.
  [[ $mode == bare ]] || ((moved > 0)) || fail "Alt+drag never moved the window (the window manager's gesture did not happen)"
  xdotool key alt
  sleep 0.5
  menu_armed || fail "after the rounds a tap of Alt did not arm the menu bar"
  still_running
  no_x_errors
  exit_program
}

# Alt+F, O and Escape in one burst, round after round: the Escape, typed before the
# open dialog shows, is the dialog's and closes it; no dialog is left over. After
# each burst Alt+H is typed until the Help menu drops down, which it does only once
# the keys before it are dealt with and no dialog holds the program: the sign that
# the round is over (a dialog left up takes each Alt+H itself, and one typed while
# the dialog is going may meet no window). TYPEAHEAD_ROUNDS sets the number of rounds.
case_typeahead() {
  start_app
  click_main 300 300
  sleep 0.5
  local rounds=${TYPEAHEAD_ROUNDS:-10} round left=0 shown=0 until
  # The Help menu: a drop-down of the program that starts right of the File menu.
  help_menu_up() {
    local w g m
    read -r -a m <<<"$(geometry "$main")"
    for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
      [[ "$w" == "$main" ]] && continue
      read -r -a g <<<"$(geometry "$w")"
      ((g[0] < 300 && g[1] < 200 && g[2] >= m[2] + 30)) && return 0
    done
    return 1
  }
  for ((round = 1; round <= rounds; round++)); do
    xdotool key alt+f o Escape
    until=$((SECONDS + 30))
    while ((SECONDS < until)); do
      xdotool key alt+h
      WAIT_LIMIT=3 wait_for help_menu_up && break
    done
    if help_menu_up; then
      find_dialog >/dev/null && fail "round $round: the Help menu dropped down with a dialog up"
      xdotool key Escape
      WAIT_LIMIT=10 wait_for no_other_window || fail "round $round: the Help menu did not close with Escape"
    elif find_dialog >/dev/null; then
      left=$((left + 1))
      echo "round $round: the open dialog was left up" >&2
      xdotool key Escape
      WAIT_LIMIT=20 wait_for no_dialog || fail "round $round: the dialog left up did not close with Escape"
    else
      fail "round $round: neither the Help menu dropped down nor a dialog was left up"
    fi
    still_running
  done
  # The dialog did open each time: without the Escape it stays.
  xdotool key alt+f o
  WAIT_LIMIT=20 wait_for find_dialog && shown=1
  xdotool key Escape
  WAIT_LIMIT=20 wait_for no_dialog || fail "the last open dialog did not close with Escape"
  echo "open dialogs left up: $left of $rounds rounds"
  ((shown)) || fail "Alt+F, O opened no dialog"
  ((left == 0)) || fail "$left of $rounds rounds left the open dialog up"
  no_x_errors
  exit_program
}

# Another client destroys the main window while the open dialog is up: the program
# makes the window anew, and the dialog belongs to the new window and stays above
# it, with the keyboard (Escape closes it).
case_ownerlost() {
  need_destroyer
  start_app
  local dialog
  xdotool key alt+f
  sleep 0.3
  xdotool key o
  WAIT_LIMIT=20 wait_for find_dialog || fail "the open dialog did not appear"
  dialog=$(find_dialog)
  sleep 1
  destroy_main
  [[ "$(find_dialog)" == "$dialog" ]] || fail "the open dialog is not the one that was up"
  expect_transient "$dialog" "open dialog" "$main" "new main window"
  stacked_above_main "$dialog" || fail "the open dialog is not stacked above the new main window"
  xdotool key Escape
  WAIT_LIMIT=20 wait_for no_dialog || fail "the open dialog did not close with Escape"
  sleep 0.5
  still_running
  # (The X server's errors about the window that is gone are recorded; they are no
  # fault here.)
  exit_program
}

# Another client destroys the main window while the save dialog and, over it, the
# question before a file is replaced are up: the program makes the window anew, and
# the whole chain stays above it in its order (the save dialog transient for the new
# window, the question for the save dialog). Escape in the question leaves the save
# dialog on top with the keyboard: the next Escape closes it, and the file is kept.
case_ownerchain() {
  need_destroyer
  start_app
  open_picture "$work/in.png"
  printf 'old' >"$work/old.png"
  local dialog question
  ask_to_replace "$work/old.png"
  sleep 1
  destroy_main
  expect_transient "$dialog" "save dialog" "$main" "new main window"
  expect_transient "$question" question "$dialog" "save dialog"
  stacked_above "$dialog" "$main" || fail "the save dialog is below the new main window"
  stacked_above "$question" "$dialog" || fail "the question is below the save dialog"
  xdotool key Escape
  WAIT_LIMIT=10 wait_for no_question || fail "the question did not close with Escape"
  sleep 0.5
  stacked_above "$dialog" "$main" || fail "with the question closed, the save dialog is below the new main window"
  # The keyboard is the save dialog's: without a window manager the program alone
  # gives it back; a window manager may hand it on by its own order of windows, to
  # the new main window, which the save dialog blocks and which passes it on.
  dialog_focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$dialog" ]]; }
  WAIT_LIMIT=10 wait_for dialog_focused ||
    fail "with the question closed, the keyboard is on $(xdotool getwindowfocus 2>/dev/null), not on the save dialog $dialog"
  xdotool key Escape
  WAIT_LIMIT=20 wait_for no_dialog || fail "the save dialog did not close with Escape"
  [[ "$(cat "$work/old.png")" == old ]] || fail "the file to be replaced was written"
  sleep 0.5
  still_running
  exit_program
}

# Whether WINDOW lies whole on the screen, frame included; prints its place
# (W x H at X,Y, frame LEFT RIGHT TOP BOTTOM) on the standard output as well, and
# with TARNWICK_SMALL_SHOTS set keeps a screenshot of the screen as NAME-MODE.png.
# Usage: small_check NAME WINDOW
small_check() {
  local g e s
  read -r -a g <<<"$(geometry "$2")"
  read -r -a e <<<"$(frame_extents "$2")"
  read -r -a s <<<"$(xdotool getdisplaygeometry)"
  echo "${s[0]}x${s[1]} $mode: $1 ${g[0]}x${g[1]} at ${g[2]},${g[3]} (frame ${e[*]})"
  if [[ -n "${TARNWICK_SMALL_SHOTS:-}" ]]; then
    mkdir -p "$TARNWICK_SMALL_SHOTS"
    import -window root "$TARNWICK_SMALL_SHOTS/${1// /-}-${s[0]}x${s[1]}-$mode.png" 2>/dev/null
  fi
  on_screen "$2" || fail "the $1 (${g[*]}, frame ${e[*]}) is not whole on the ${s[0]} x ${s[1]} screen"
}

case_smallscreen() {
  start_app
  local g e opened
  read -r -a e <<<"$(frame_extents "$main")"
  [[ $mode == bare ]] || ((e[2] > 0)) || fail "the window manager did not frame the main window"
  small_check "main window" "$main"
  # The menu bar is there to be used: Alt+F, O opens the open dialog.
  xdotool key alt+f
  sleep 0.3
  xdotool key o
  WAIT_LIMIT=20 wait_for find_dialog || fail "Alt+F, O opened no dialog"
  sleep 1
  small_check "open dialog" "$(find_dialog)"
  xdotool key Escape
  wait_for no_dialog || fail "the open dialog did not close with Escape"
  open_picture "$work/in.png"
  open_by_keys find_dialog alt+f s "Alt+F, S did not open the save dialog"
  sleep 1
  small_check "save dialog" "$opened"
  xdotool key Escape
  wait_for no_dialog || fail "the save dialog did not close with Escape"
  open_by_keys find_box alt+h a "Alt+H, A did not open the about box"
  sleep 1
  small_check "about box" "$opened"
  xdotool key Return
  WAIT_LIMIT=10 wait_for no_box || fail "the about box did not close with Return"
  # The main window, shown again, is where it was.
  small_check "main window" "$main"
  still_running
  no_x_errors
  exit_program
}

# The Parameters Preview over a large picture, opened by the Advanced button of the
# save dialog (window coordinates of the button in the save dialog).
advanced_button=(370 284)
find_preview() {
  first_at_least 500 300 "$main" $(xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null | grep -vx "$dialog")
}
no_preview() { ! find_preview >/dev/null; }
# Does ACTION (a command) and expects the parameters dialog $preview gone at once:
# within two seconds, polling closely (at most 20 s), which on a busy machine is
# mostly the time of starting xdotool and xwininfo; WHAT names the action in the
# report.
# Usage: expect_closed_at_once WHAT ACTION...
expect_closed_at_once() {
  local what=$1 t0 closed until=$((SECONDS + 20))
  shift
  t0=$(date +%s.%N)
  "$@"
  while xwininfo -id "$preview" 2>/dev/null | grep -q IsViewable; do
    ((SECONDS < until)) || break
  done
  closed=$(since "$t0")
  no_preview || fail "$what did not close the parameters dialog"
  echo "$what closed it after $closed s"
  [[ -n "${PREVIEW_TIMES:-}" ]] && echo "$mode $what $closed" >>"$PREVIEW_TIMES"
  awk -v t="$closed" 'BEGIN { exit !(t <= 2.0) }' || fail "$what took $closed s to close the parameters dialog"
}
open_preview() {
  xdotool mousemove --window "$dialog" "${advanced_button[@]}" click 1
  WAIT_LIMIT=60 wait_for find_preview || fail "Advanced opened no parameters dialog"
  preview=$(find_preview)
}
# Seconds since the time T (date +%s.%N) as 0.00.
since() { awk -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.2f", now - t }'; }

case_bigpreview() {
  make_big_jpeg
  start_app
  shot "$work/before.png"
  open_picture "$work/big.jpg"
  wait_loaded "$work/before.png" || fail "the large picture never finished loading"
  local opened dialog preview t0 shown
  open_by_keys find_dialog alt+f s "Alt+F, S did not open the save dialog"
  dialog=$opened
  sleep 1
  # Screenshots of its place on the screen from the moment the case has found it
  # shown and where, 20 a second for two seconds, each with the time it was in hand
  # by (an upper bound of when it was taken); then its idle look. The taker starts ahead (starting Python is slow on a
  # busy machine) and hears the time and place through a pipe.
  mkfifo "$work/grab"
  /usr/bin/python3 - "$work" <<'EOF' &
import signal
import sys
import time
from PIL import ImageGrab
signal.alarm(120)  # never outlives a case that failed before it was told
work = sys.argv[1]
ImageGrab.grab(bbox=(0, 0, 1, 1))  # the first grab connects: not while timed
with open(work + '/grab') as f:
    t0, w, h, x, y = f.read().split()
t0 = float(t0)
w, h, x, y = map(int, (w, h, x, y))
shots = []
while len(shots) < 40:
    shots.append((ImageGrab.grab(bbox=(x, y, x + w, y + h)), time.time() - t0))
    time.sleep(0.05)
with open(work + '/shots.txt', 'w') as f:
    for i, (im, t) in enumerate(shots):
        name = '%s/p%d.png' % (work, i)
        im.save(name)
        f.write('%.2f %s\n' % (t, name))
EOF
  local grabber=$! g
  open_preview
  read -r -a g <<<"$(geometry "$preview")"
  t0=$(date +%s.%N)
  echo "$t0 ${g[*]}" >"$work/grab"
  wait "$grabber" || fail "the screenshots of the parameters dialog could not be taken"
  # At rest: the source preview shows the picture, and nothing changes for a second.
  idle() {
    import -window "$preview" "$work/idle.png" 2>/dev/null
    sleep 1
    import -window "$preview" "$work/idle2.png" 2>/dev/null
    cmp -s "$work/idle.png" "$work/idle2.png" && /usr/bin/python3 -c '
import sys
import numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
sys.exit(0 if (a[30:145, 15:190] < 200).any(axis=2).mean() > 0.2 else 1)
' "$work/idle.png"
  }
  WAIT_LIMIT=240 wait_for idle || fail "the parameters dialog never showed its previews and came to rest"
  shown=$(/usr/bin/python3 - "$work/idle.png" "$work/shots.txt" <<'EOF'
import sys
import numpy as np
from PIL import Image
idle = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
# Outside the two previews, the progress bar and the size labels (which change as the
# work goes on), the dialog looks as it does at rest once it is drawn.
mask = np.ones(idle.shape[:2], bool)
for x0, y0, x1, y1 in ((8, 23, 199, 152), (227, 23, 418, 152), (8, 155, 418, 169), (296, 172, 425, 389)):
    mask[y0:y1, x0:x1] = False
first = None
for n, line in enumerate(open(sys.argv[2])):
    t, name = line.split()
    try:
        now = np.asarray(Image.open(name).convert('RGB')).astype(int)
    except OSError:
        continue
    if now.shape != idle.shape:
        continue
    off = (np.abs(now - idle).max(axis=2) > 40)[mask].mean()
    if off < 0.01:
        # The first screenshot drawn: it was drawn as soon as it could be looked at,
        # however long the screenshot took on a busy machine.
        first = '0.00' if n == 0 else t
        if n == 0:
            print('the first screenshot (in hand after %s s) shows it drawn' % t, file=sys.stderr)
        break
print(first if first else 'never')
EOF
)
  echo "parameters dialog drawn after ${shown} s"
  [[ -n "${PREVIEW_TIMES:-}" ]] && echo "$mode drawn $shown" >>"$PREVIEW_TIMES"
  # Drawn late, the dialog showed its ghost for 8 to 12 s; drawn first, it shows in
  # about half a second. The bound leaves room for screenshots that lag on a busy
  # two-core machine, where one grab alone can take a second.
  if [[ $shown == never ]] || ! awk -v t="$shown" 'BEGIN { exit !(t <= 3.0) }'; then
    [[ -n "${keep_dir:-}" ]] && mkdir -p "$keep_dir/$case_name" && cp "$work"/p*.png "$work/idle.png" "$work/shots.txt" "$keep_dir/$case_name/"
    fail "the parameters dialog was not drawn within 3 s of showing (drawn after: $shown)"
  fi
  expect_closed_at_once Escape xdotool key Escape
  # Its Cancel button, clicked as soon as it shows, is the button drawn there.
  open_preview
  expect_closed_at_once Cancel xdotool mousemove --window "$preview" 475 62 click 1
  find_dialog >/dev/null || fail "the save dialog went with the parameters dialog"
  xdotool key Escape
  wait_for no_dialog || fail "the save dialog did not close with Escape"
  still_running
  no_x_errors
  exit_program
}

# A window manager slowed by a busy machine may tell a new window's frame late: the
# window is fitted with the frame it is expected to have, and again when the real one
# is known. The program is ended by SIGTERM (the window manager's keyboard focus may
# lag behind as well).
case_busystart() {
  local round starts=${BUSY_STARTS:-8} g e
  for ((round = 1; round <= starts; round++)); do
    start_app
    WAIT_LIMIT=15 wait_for on_screen "$main" || {
      read -r -a g <<<"$(geometry "$main")"
      read -r -a e <<<"$(frame_extents "$main")"
      fail "start $round: the main window (${g[*]}, frame ${e[*]}) is not whole on the 640 x 480 screen"
    }
    sleep 1
    on_screen "$main" || fail "start $round: the main window left the screen after it was fitted"
    no_x_errors
    kill -TERM "$app_pid"
    expect_clean_end "SIGTERM (start $round)" 30
  done
  echo "$starts starts, the main window whole on the screen each time"
}

# The main window as made, shown or not: the window of the program's title as large
# as the form.
find_made_main() {
  first_at_least 600 400 "" $(xdotool search --name "Tarnwick V1.2" 2>/dev/null)
}

# Waits until the program has made its main window and asked the lazy window manager
# to map it; sets main.
wait_map_asked() {
  wait_for find_made_main || fail "the program made no main window"
  main=$(find_made_main)
  map_asked() { grep -qix "map request $(printf '0x%x' "$main")" "$work/lazywm.log"; }
  wait_for map_asked || fail "the program asked no map of its main window"
}

# A window manager that takes every map request and answers none: the program's loop
# runs on, and the end of the session ends it.
case_nevermap() {
  [[ $mode == lazywm ]] || fail "the case runs with the lazy window manager only"
  launch_app
  wait_map_asked
  # Time for the program to go on with its start (or to hang in it).
  sleep 3
  xwininfo -id "$main" | grep -q IsUnMapped || fail "the main window was mapped, which the case needs it not to be"
  still_running
  local t0
  t0=$(date +%s.%N)
  kill -TERM "$app_pid"
  expect_clean_end "SIGTERM with the main window never mapped" 20
  echo "the program ended $(since "$t0") s after SIGTERM"
  [[ -f "$work/config/tarnwick/Options.ini" ]] || fail "no settings file was written"
  [[ -n "$(setting Pos)" && -n "$(setting Dis)" ]] ||
    fail "the settings file lacks the settings: $(tr '\n' ' ' <"$work/config/tarnwick/Options.ini")"
}

# A window manager that maps the main window 4 s after it was asked to: the window
# then shows what the program drew, and gets the keyboard.
case_latemap() {
  [[ $mode == lazywm ]] || fail "the case runs with the lazy window manager only"
  launch_app
  wait_map_asked
  local t0
  t0=$(date +%s.%N)
  wait_for find_main || fail "the main window did not show once the window manager mapped it"
  echo "the main window shows $(since "$t0") s after its map was asked for"
  sleep 1.5
  shot "$work/late.png"
  /usr/bin/python3 "$(dirname "$0")/desktop_layout.py" "$picture" "$work/late.png" ||
    fail "the main window, mapped late, does not show the program's window as at the start"
  has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]; }
  WAIT_LIMIT=10 wait_for has_keys || fail "the main window, mapped late, did not get the keyboard"
  no_x_errors
  exit_program
}

# Whether WINDOW, larger than the screen's room, is framed and fitted to the screen as
# a start with its frame known fits it: whole on the screen, as wide and as high as
# the screen less the frame's edges. Sets g (its geometry), e (its frame) and s (the
# screen's size) for the caller's report.
fitted_to_screen() {
  read -r -a s <<<"$(xdotool getdisplaygeometry)"
  read -r -a g <<<"$(geometry "$1")"
  read -r -a e <<<"$(frame_extents "$1")"
  ((e[2] > 0)) && on_screen "$1" && ((g[0] == s[0] - e[0] - e[1] && g[1] == s[1] - e[2] - e[3]))
}

# Whether WINDOW is framed and fitted into the window manager's work area as a start
# under that window manager fits the main window (it asks for 700 x 540): framed, not
# taken for a fullscreen window, its frame whole within the work area, and as large
# as asked or as the room the work area leaves the frame. Sets g (its geometry), e
# (its frame) and a (the work area) for the caller's report.
fitted_to_work_area() {
  read -r -a a <<<"$(work_area)"
  read -r -a g <<<"$(geometry "$1")"
  read -r -a e <<<"$(frame_extents "$1")"
  local room_w=$((a[2] - e[0] - e[1])) room_h=$((a[3] - e[2] - e[3]))
  ((room_w > 700)) && room_w=700
  ((room_h > 540)) && room_h=540
  ((e[2] > 0)) && ! xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q FULLSCREEN &&
    ((g[2] - e[0] >= a[0] && g[3] - e[2] >= a[1] && g[2] + g[0] + e[1] <= a[0] + a[2] &&
      g[3] + g[1] + e[3] <= a[1] + a[3] && g[0] == room_w && g[1] == room_h))
}

# The frame told late, together with the user's moves: the window manager stopped
# while the program starts (it asks the frame ahead in vain, fits the main window
# with the frame expected and asks for the map), the main window moved (a request
# the stopped window manager holds), then the window manager running on, and the
# window moved again at once.
case_lateframe() {
  [[ $mode == wm ]] || fail "the case runs with the window manager only"
  local g e s
  kill -STOP "$wm_pid"
  launch_app
  wait_for find_made_main || fail "the program made no main window"
  main=$(find_made_main)
  # The frame asked ahead is waited for half a second at most.
  sleep 3
  still_running
  xdotool windowmove "$main" 0 40
  sleep 0.5
  kill -CONT "$wm_pid"
  # And again as it runs on, 2 pixels down from the top: with the height the screen
  # leaves, the frame's bottom would be 2 pixels below the screen.
  xdotool windowmove "$main" 0 2
  wait_for find_main || fail "the main window did not show"
  fitted() { fitted_to_screen "$main"; }
  WAIT_LIMIT=20 wait_for fitted ||
    fail "the main window (${g[*]}, frame ${e[*]}) is not fitted to the ${s[0]} x ${s[1]} screen as with its frame known"
  sleep 2
  fitted || fail "the main window (${g[*]}, frame ${e[*]}) did not stay fitted to the screen"
  echo "the main window ${g[*]}, frame ${e[*]}"
  no_x_errors
  kill -TERM "$app_pid"
  expect_clean_end "SIGTERM" 30
}

# A desktop session's start: the window manager and the program started at the same
# moment, WM_STARTS times. The window manager may take the main window over as it
# asks to be mapped, or after it was mapped without one, as each start's timing
# gives; each time the frame must end whole on the screen.
case_wmstart() {
  [[ $mode == bare ]] || fail "the case starts its window manager itself"
  command -v openbox >/dev/null || fail "openbox is required for the case but missing"
  mkdir -p "$work/home/.config/openbox"
  local round starts=${WM_STARTS:-20} g e t0 took
  framed() {
    read -r -a e <<<"$(frame_extents "$main")"
    ((e[2] > 0))
  }
  for ((round = 1; round <= starts; round++)); do
    t0=$(date +%s.%N)
    HOME="$work/home" openbox --sm-disable >>"$work/wm.log" 2>&1 &
    wm_pid=$!
    launch_app
    wait_for find_main || fail "start $round: the main window did not appear"
    main=$(find_main)
    WAIT_LIMIT=20 wait_for framed || fail "start $round: the window manager did not frame the main window"
    WAIT_LIMIT=15 wait_for on_screen "$main" || {
      read -r -a g <<<"$(geometry "$main")"
      fail "start $round: the main window (${g[*]}, frame ${e[*]}) is not whole on the screen"
    }
    sleep 1
    on_screen "$main" || {
      read -r -a g <<<"$(geometry "$main")"
      read -r -a e <<<"$(frame_extents "$main")"
      fail "start $round: the main window (${g[*]}, frame ${e[*]}) left the screen"
    }
    took=$(since "$t0")
    echo "start $round: the frame on the screen, $took s"
    [[ -n "${WM_START_TIMES:-}" ]] && echo "$round $took" >>"$WM_START_TIMES"
    no_x_errors
    kill -TERM "$app_pid"
    expect_clean_end "SIGTERM (start $round)" 30
    # Gone before the next start, so that the next openbox finds the display free.
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
    wm_pid=
  done
  echo "$starts starts with openbox, the frame whole on the screen each time"
}

# A window manager that comes up after the program, LATE_STARTS times (3 by default)
# on a 640 x 480 screen, each time with a new program that has shown its main window
# alone, fitted to the whole screen; the window manager named by the case's mode is
# started from 0.15 to 1.5 s later, as in a session whose window manager comes up
# late. Its frame must end fitted to the screen as a start with the window manager
# already there fits it, and stay so. Then the window manager ends, as when the user
# changes window managers: it hands the window back to the screen where its frame
# was, and there the window stays, whole on the screen. (TARNWICK_WM_SHOTS=DIR keeps
# a screenshot of each stage; LATE_TIMES=FILE appends each round's outcome.)
case_wmlate() {
  local round starts=${LATE_STARTS:-3} g e s a frame_x frame_y delay outcome
  local delays=(0.15 0.6 1.5 0.3 1.0)
  framed() {
    read -r -a e <<<"$(frame_extents "$main")"
    ((e[2] > 0))
  }
  fitted() { fitted_to_work_area "$main"; }
  # Back on the screen itself, its frame gone.
  unframed() { xwininfo -children -id "$main" 2>/dev/null | grep -q "Parent window id: .*(the root window)"; }
  where_frame_was() {
    read -r -a g <<<"$(geometry "$main")"
    ((g[2] == frame_x && g[3] == frame_y))
  }
  wm_shot() {
    [[ -n "${TARNWICK_WM_SHOTS:-}" ]] || return 0
    mkdir -p "$TARNWICK_WM_SHOTS"
    import -window root "$TARNWICK_WM_SHOTS/$mode-$round-$1.png" 2>/dev/null
  }
  note() {
    echo "start $round ($mode ${delay}s late): $1"
    [[ -n "${LATE_TIMES:-}" ]] && echo "$mode $round $delay $1" >>"$LATE_TIMES"
  }
  for ((round = 1; round <= starts; round++)); do
    delay=${delays[$(((round - 1) % ${#delays[@]}))]}
    start_app
    wm_running && fail "start $round: a window manager runs before the case starts one"
    sleep "$delay"
    start_wm "$mode"
    WAIT_LIMIT=30 wait_for framed || fail "start $round: $mode did not frame the main window"
    outcome=fitted
    WAIT_LIMIT=20 wait_for fitted || outcome="not fitted: ${g[*]}, frame ${e[*]}, work area ${a[*]}"
    if [[ $outcome == fitted ]]; then
      sleep 2
      fitted || outcome="did not stay fitted: ${g[*]}, frame ${e[*]}"
    fi
    wm_shot framed
    note "$outcome"
    [[ $outcome == fitted ]] || fail "start $round: the main window framed by $mode late is $outcome"
    frame_x=$((g[2] - e[0]))
    frame_y=$((g[3] - e[2]))
    end_wm
    WAIT_LIMIT=20 wait_for unframed || fail "start $round: the main window stayed in a frame after $mode ended"
    # Time for whatever the program does about it.
    sleep 2
    wm_shot ended
    where_frame_was || fail "start $round: after $mode ended, the main window (${g[*]}) is not where its frame was ($frame_x,$frame_y)"
    [[ "$(frame_extents "$main")" == "0 0 0 0" ]] ||
      fail "start $round: after $mode ended, the main window still has frame extents ($(frame_extents "$main"))"
    read -r -a s <<<"$(xdotool getdisplaygeometry)"
    ((g[2] >= 0 && g[3] >= 0 && g[2] + g[0] <= s[0] && g[3] + g[1] <= s[1])) ||
      fail "start $round: after $mode ended, the main window (${g[*]}) is not whole on the screen"
    no_x_errors
    still_running
    kill -TERM "$app_pid"
    expect_clean_end "SIGTERM (start $round)" 30
  done
  echo "$starts starts with $mode late, fitted each time, and left where the frame was when it ended"
}

# The window manager replaced or restarted while the program runs, the changes in a
# row (each as soon as the one before holds the display), the mode naming the stage
# (the screen's size is set above):
#   metacity-replace  640 x 480, metacity replaced by metacity --replace, twice
#   metacity-restart  800 x 600, metacity ended (SIGTERM) and started again 0.1 s later,
#                     then 1.0 s, then 0.1 s later (each gap after the other)
#   openbox-restart   1024 x 768, the same with openbox
#   openbox-icewm     640 x 480, openbox replaced by icewm --replace
#   icewm-kill        1024 x 768, icewm killed (SIGKILL: the X server, not icewm, gives
#                     the window back, where it was in the frame) and started again
#                     0.3 s after the window is on the screen itself, three times in a
#                     row: each icewm takes over a window without a frame, and the next
#                     kill comes before the one before has long held the display
#   openbox-moved     1024 x 768, the main window moved to (150, 100) (a request to
#                     openbox, as the user's drag), then openbox restarted 0.5 s, then
#                     0.5 s later: the frame where the move put it
# Then the main window is fitted as a start under the last window manager fits it
# (see fitted_to_work_area: framed, not fullscreen, whole within the work area, the
# room it leaves) and stays so, and its frame is where the first window manager's
# was, as far as the new work area lets it be there (never moved by the extents of a
# frame that went); no X error is met. (CHANGE_TIMES=FILE appends the outcome.)
case_wmchange() {
  local first steps step how name pause g e a frame_x frame_y want_x=- want_y=- outcome
  case $mode in
    metacity-replace) first=metacity steps=("replace metacity" "replace metacity") ;;
    metacity-restart) first=metacity steps=("restart metacity 0.1" "restart metacity 1.0" "restart metacity 0.1") ;;
    openbox-restart) first=openbox steps=("restart openbox 0.1" "restart openbox 1.0" "restart openbox 0.1") ;;
    openbox-icewm) first=openbox steps=("replace icewm") ;;
    icewm-kill) first=icewm steps=("kill icewm 0.3" "kill icewm 0.3" "kill icewm 0.3") ;;
    openbox-moved) first=openbox steps=("move 150 100" "restart openbox 0.5" "restart openbox 0.5") ;;
    mixed) first=openbox steps=("replace icewm" "kill metacity 0.3" "end openbox 0.3") ;;
    *) fail "no such stage: $mode" ;;
  esac
  fitted() { fitted_to_work_area "$main"; }
  # Fitted, with the frame where the first one was, brought within the work area.
  placed() {
    fitted || return 1
    want_x=$((frame_x < a[0] ? a[0] : frame_x))
    want_y=$((frame_y < a[1] ? a[1] : frame_y))
    local right=$((a[0] + a[2] - g[0] - e[0] - e[1])) bottom=$((a[1] + a[3] - g[1] - e[2] - e[3]))
    ((want_x > right)) && want_x=$right
    ((want_y > bottom)) && want_y=$bottom
    ((g[2] - e[0] == want_x && g[3] - e[2] == want_y))
  }
  start_wm "$first"
  start_app
  WAIT_LIMIT=30 wait_for fitted ||
    fail "under $first from the start, the main window (${g[*]}, frame ${e[*]}) is not fitted to the work area ${a[*]}"
  # Time for the window manager's last reports of the start.
  sleep 1
  fitted || fail "under $first from the start, the main window (${g[*]}, frame ${e[*]}) did not stay fitted"
  frame_x=$((g[2] - e[0]))
  frame_y=$((g[3] - e[2]))
  for step in "${steps[@]}"; do
    read -r how name pause <<<"$step"
    if [[ $how == replace ]]; then
      replace_wm "$name"
    elif [[ $how == move ]]; then
      # The window manager moves the window, and the program hears of it: the frame's
      # place from then on is the one to keep.
      xdotool windowmove "$main" "$name" "$pause"
      moved() { read -r -a g <<<"$(geometry "$main")"; read -r -a e <<<"$(frame_extents "$main")"; ((g[2] - e[0] != frame_x || g[3] - e[2] != frame_y)); }
      WAIT_LIMIT=20 wait_for moved || fail "the main window did not move (${g[*]}, frame ${e[*]})"
      sleep 1
      fitted || fail "the main window moved (${g[*]}, frame ${e[*]}) is not fitted to the work area ${a[*]}"
      frame_x=$((g[2] - e[0]))
      frame_y=$((g[3] - e[2]))
    elif [[ $how == kill ]]; then
      kill -KILL "$wm_pid"
      wait "$wm_pid" 2>/dev/null
      wm_pid=
      on_the_screen() { xwininfo -children -id "$main" 2>/dev/null | grep -q "Parent window id: .*(the root window)"; }
      WAIT_LIMIT=20 wait_for on_the_screen || fail "the main window stayed in a frame after $name was killed"
      sleep "$pause"
      start_wm "$name"
    else
      end_wm
      sleep "$pause"
      start_wm "$name"
    fi
  done
  outcome=fitted
  WAIT_LIMIT=30 wait_for placed ||
    outcome="not fitted: ${g[*]}, frame ${e[*]}, frame wanted at $want_x,$want_y, work area ${a[*]}, state $(xprop -id "$main" _NET_WM_STATE 2>/dev/null | sed 's/.*= //')"
  if [[ $outcome == fitted ]]; then
    sleep 2
    placed || outcome="did not stay fitted: ${g[*]}, frame ${e[*]}"
  fi
  [[ $outcome == fitted ]] && grep -q "X error" "$work/app.log" && outcome="fitted, but an X error: $(grep -m1 "X error" "$work/app.log")"
  echo "$mode: $outcome"
  [[ -n "${CHANGE_TIMES:-}" ]] && echo "$mode $outcome" >>"$CHANGE_TIMES"
  [[ $outcome == fitted ]] || fail "after ${steps[*]}, the main window is $outcome"
  still_running
  kill -TERM "$app_pid"
  expect_clean_end "SIGTERM" 30
  echo "$mode: the main window fitted after the changes, its frame where it was"
}

# The main window maximised under the window manager named by the case's mode, which
# then ends (SIGTERM): it hands the window back to the screen, and the window stays
# where its frame was, at the size it had, whole on the screen, without frame extents.
case_wmmax() {
  local g e s frame_x frame_y client_w client_h
  command -v wmctrl >/dev/null || fail "wmctrl is required for the case but missing"
  start_wm "$mode"
  start_app
  framed() {
    read -r -a e <<<"$(frame_extents "$main")"
    ((e[2] > 0))
  }
  WAIT_LIMIT=30 wait_for framed || fail "$mode did not frame the main window"
  wmctrl -i -r "$main" -b add,maximized_vert,maximized_horz
  # Maximised: its frame covers the screen's width.
  maximised() {
    read -r -a s <<<"$(xdotool getdisplaygeometry)"
    read -r -a g <<<"$(geometry "$main")"
    read -r -a e <<<"$(frame_extents "$main")"
    xprop -id "$main" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_HORZ && ((g[0] + e[0] + e[1] == s[0]))
  }
  WAIT_LIMIT=20 wait_for maximised || fail "the main window (${g[*]}, frame ${e[*]}) was not maximised"
  sleep 1
  maximised || fail "the main window (${g[*]}, frame ${e[*]}) did not stay maximised"
  ends_where_its_frame_was TERM maximised
}

# The window manager named by the case's mode killed (SIGKILL) with the main window in
# its frame: the X server, not the window manager, hands the window back to the
# screen, where it was inside the frame; it goes where its frame was, at its size,
# with the keyboard.
case_wmkill() {
  local g e
  start_wm "$mode"
  start_app
  framed() {
    read -r -a g <<<"$(geometry "$main")"
    read -r -a e <<<"$(frame_extents "$main")"
    ((e[0] > 0 && e[2] > 0))
  }
  WAIT_LIMIT=30 wait_for framed || fail "$mode did not frame the main window"
  # Time for the window manager's last reports of the start.
  sleep 1
  framed || fail "the main window lost its frame under $mode"
  ends_where_its_frame_was KILL plain
}

# The window manager ends by the signal $1 with the main window ($2: how it is) framed
# as g and e (geometry, frame extents) tell: the window stays where its frame was, at
# its size, whole on the screen, with no frame extents left on it, and the keyboard.
ends_where_its_frame_was() {
  local signal=$1 how=$2 frame_x frame_y client_w client_h
  frame_x=$((g[2] - e[0]))
  frame_y=$((g[3] - e[2]))
  client_w=${g[0]}
  client_h=${g[1]}
  end_wm "$signal"
  unframed() { xwininfo -children -id "$main" 2>/dev/null | grep -q "Parent window id: .*(the root window)"; }
  WAIT_LIMIT=20 wait_for unframed || fail "the main window stayed in a frame after $mode ended (SIG$signal)"
  settled() {
    read -r -a g <<<"$(geometry "$main")"
    read -r -a e <<<"$(frame_extents "$main")"
    ((g[2] == frame_x && g[3] == frame_y && g[0] == client_w && g[1] == client_h)) &&
      [[ "${e[*]}" == "0 0 0 0" ]] && on_screen "$main" && [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]
  }
  WAIT_LIMIT=20 wait_for settled ||
    fail "after $mode ended (SIG$signal), the main window (${g[*]}, frame ${e[*]}) is not where its frame was ($frame_x,$frame_y) at ${client_w}x$client_h, whole on the screen, with the keyboard ($(xdotool getwindowfocus 2>/dev/null))"
  sleep 2
  settled || fail "after $mode ended (SIG$signal), the main window (${g[*]}, frame ${e[*]}) did not stay where its frame was"
  echo "$mode ended (SIG$signal): the $how main window at ${g[*]}, where its frame was"
  no_x_errors
  still_running
  kill -TERM "$app_pid"
  expect_clean_end "SIGTERM" 30
}

# The open dialog up on a screen without a window manager; the window manager named by
# the case's mode arrives, and later ends: each time the keyboard stays with the
# dialog (a window manager that arrives gives it to a window of its own, one that
# ends to none). Escape, typed to whatever has the keyboard, then closes the dialog.
case_wmkeys() {
  local dialog focus
  start_app
  has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]]; }
  WAIT_LIMIT=20 wait_for has_keys "$main" || fail "the main window did not get the keyboard"
  open_by_keys find_dialog alt+f o "the open dialog did not appear"
  dialog=$opened
  WAIT_LIMIT=20 wait_for has_keys "$dialog" || fail "the open dialog did not get the keyboard"
  start_wm "$mode"
  dialog_framed() {
    local e
    read -r -a e <<<"$(frame_extents "$dialog")"
    ((e[2] > 0))
  }
  WAIT_LIMIT=30 wait_for dialog_framed || fail "$mode did not frame the open dialog"
  focus_report() { focus=$(xdotool getwindowfocus 2>/dev/null); echo "$focus"; }
  WAIT_LIMIT=10 wait_for has_keys "$dialog" ||
    fail "after $mode arrived, the keyboard is not on the open dialog ($dialog) but on $(focus_report)"
  sleep 1.5
  has_keys "$dialog" || fail "after $mode arrived, the open dialog lost the keyboard to $(focus_report)"
  end_wm
  WAIT_LIMIT=10 wait_for has_keys "$dialog" ||
    fail "after $mode ended, the keyboard is not on the open dialog ($dialog) but on $(focus_report)"
  xdotool key Escape
  WAIT_LIMIT=10 wait_for no_dialog || fail "Escape did not close the open dialog after $mode came and went"
  WAIT_LIMIT=10 wait_for has_keys "$main" || fail "the dialog closed, the main window did not get the keyboard"
  echo "$mode came and went: the open dialog kept the keyboard, and Escape closed it"
  no_x_errors
  exit_program
}

# The main window wishes to be activated while its frame is unmapped (as a window
# manager keeps the frame of a window shown on another desktop; the case unmaps the
# frame itself): the about box closed hands the activation back to it. Meanwhile the
# program sleeps (it waits for the X server's report that the window is viewable
# rather than asking whether it is); once the frame is mapped again, the main window
# has the keyboard.
case_away() {
  [[ $mode == wm ]] || fail "the case runs with the window manager only"
  local frame before after
  start_app
  has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]; }
  WAIT_LIMIT=20 wait_for has_keys || fail "the main window did not get the keyboard"
  xdotool key alt+h
  sleep 0.15
  xdotool key a
  WAIT_LIMIT=20 wait_for find_dialog || fail "the about box did not appear"
  frame=$(xwininfo -children -id "$main" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  [[ -n "$frame" ]] || fail "the main window has no frame"
  xdotool windowunmap "$frame"
  unviewable() { xwininfo -id "$main" | grep -q IsUnviewable; }
  WAIT_LIMIT=10 wait_for unviewable || fail "the main window stayed viewable with its frame unmapped"
  WAIT_LIMIT=20 wait_for find_dialog || fail "the about box went with the main window's frame"
  xdotool key --window "$(find_dialog)" Return
  WAIT_LIMIT=20 wait_for no_dialog || fail "the about box did not close"
  sleep 1
  wakes() { awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}' "/proc/$app_pid/status"; }
  before=$(wakes)
  sleep 3
  after=$(wakes)
  echo "the program woke $((after - before)) times in 3 s, its main window waiting to be viewable"
  (((after - before) <= 30)) || fail "the program woke $((after - before)) times in 3 s while its main window waited to be viewable"
  # The window manager shows the frame again as the user goes to another desktop and
  # back (a map of ours would be the window manager's to grant).
  command -v wmctrl >/dev/null || fail "wmctrl is required for the case but missing"
  wmctrl -s 1
  sleep 0.5
  wmctrl -s 0
  WAIT_LIMIT=10 wait_for has_keys || fail "its frame mapped again, the main window did not get the keyboard"
  no_x_errors
  exit_program
}

# Started FOCUS_STARTS times (10 by default) under the window manager named by the
# case's mode (fluxbox maps a window's frame after the window itself): each time the
# main window gets the keyboard, and the program asks for it only once its window is
# shown (asked before, the X server answers with an error, which the program
# records on its standard error).
case_wmfocus() {
  local round starts=${FOCUS_STARTS:-10}
  start_wm "$mode"
  has_keys() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]; }
  for ((round = 1; round <= starts; round++)); do
    start_app
    WAIT_LIMIT=20 wait_for has_keys || fail "start $round: the main window did not get the keyboard"
    no_x_errors
    kill -TERM "$app_pid"
    expect_clean_end "SIGTERM (start $round)" 30
  done
  echo "$starts starts under $mode, the keyboard on the main window and no X error each time"
}

# A window manager that frames the main window at the screen's corner and places the
# frame a second later: the place reported meanwhile is not the window's own, and
# the window ends where the program put it (centred: the form asks so and it fits).
case_framelate() {
  [[ $mode == lazywm ]] || fail "the case runs with the lazy window manager only"
  local g e s want_x want_y
  launch_app
  wait_for find_main || fail "the main window did not show"
  main=$(find_main)
  read -r -a s <<<"$(xdotool getdisplaygeometry)"
  placed() {
    read -r -a g <<<"$(geometry "$main")"
    read -r -a e <<<"$(frame_extents "$main")"
    want_x=$(((s[0] - g[0]) / 2))
    want_y=$(((s[1] - g[1]) / 2))
    ((e[2] > 0)) && on_screen "$main" && ((g[2] == want_x && g[3] == want_y))
  }
  WAIT_LIMIT=20 wait_for placed ||
    fail "the main window (${g[*]}, frame ${e[*]}) is not centred at $want_x $want_y on the ${s[0]} x ${s[1]} screen"
  sleep 2
  placed || fail "the main window (${g[*]}, frame ${e[*]}) did not stay centred"
  echo "the main window ${g[*]}, frame ${e[*]}"
  no_x_errors
  kill -TERM "$app_pid"
  expect_clean_end "SIGTERM" 30
}

# A window manager that sets the first map request aside: the program asks again, and
# the main window shows within 10 s.
case_dropmap() {
  [[ $mode == lazywm ]] || fail "the case runs with the lazy window manager only"
  local t0 requests
  launch_app
  wait_map_asked
  t0=$(date +%s.%N)
  WAIT_LIMIT=10 wait_for find_main || fail "the main window did not show within 10 s of its first map request"
  echo "the main window shows $(since "$t0") s after its first map request"
  requests=$(grep -cix "map request $(printf '0x%x' "$main")" "$work/lazywm.log")
  ((requests >= 2)) || fail "the main window showed on its first map request, which the case needs set aside"
  no_x_errors
  exit_program
}

# The display over TCP, as a program shown over ssh -X has it: a forwarder of ours
# listens on a free display's TCP port on the loopback address and passes each
# connection on to the X server's local socket; ended, it closes every connection
# from its side, as ssh does when the network connection drops. Once the file
# $work/cut names a request's major opcode, the forwarder closes the connection
# that sends that request, the request itself not passed on, and logs "cut". Sets
# app_display and tcp_pid (ended with the case).
start_tcp_display() {
  /usr/bin/python3 -u - "${DISPLAY#:}" "$work/cut" >"$work/tcp.log" 2>&1 <<'EOF' &
import os, socket, struct, sys, threading
server = "/tmp/.X11-unix/X" + sys.argv[1]
cut_file = sys.argv[2]
listener = socket.socket()
for number in range(100, 200):
    try:
        listener.bind(("127.0.0.1", 6000 + number))
        break
    except OSError:
        continue
else:
    sys.exit("no free display port")
listener.listen(8)
print("display", number)
class Requests:
    """The client's bytes cut into its connection setup and its requests."""
    def __init__(self):
        self.buf, self.setup, self.order = bytearray(), True, "<"
    def take(self, data):
        """The whole requests come so far, each with its major opcode; the rest is kept."""
        self.buf += data
        whole = []
        while True:
            opcode = None
            if self.setup:
                if len(self.buf) < 12:
                    break
                self.order = "<" if self.buf[0] == 0x6C else ">"
                name, auth = struct.unpack(self.order + "HH", self.buf[6:10])
                size = 12 + (name + 3) // 4 * 4 + (auth + 3) // 4 * 4
            else:
                if len(self.buf) < 4:
                    break
                opcode = self.buf[0]
                size = struct.unpack(self.order + "H", self.buf[2:4])[0] * 4
                if size == 0:  # a big request: its length follows
                    if len(self.buf) < 8:
                        break
                    size = struct.unpack(self.order + "I", self.buf[4:8])[0] * 4
            if len(self.buf) < size:
                break
            whole.append((opcode, bytes(self.buf[:size])))
            del self.buf[:size]
            self.setup = False
        return whole
def cut_opcode():
    try:
        with open(cut_file) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None
def pump(src, dst, requests=None):
    try:
        while data := src.recv(65536):
            if requests is None:
                dst.sendall(data)
                continue
            cut = cut_opcode()
            passed = []
            for opcode, request in requests.take(data):
                if cut is not None and opcode == cut:
                    dst.sendall(b"".join(passed))
                    print("cut", flush=True)
                    raise OSError("cut")
                passed.append(request)
            dst.sendall(b"".join(passed))
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listener.accept()
    x = socket.socket(socket.AF_UNIX)
    x.connect(server)
    threading.Thread(target=pump, args=(client, x, Requests()), daemon=True).start()
    threading.Thread(target=pump, args=(x, client), daemon=True).start()
EOF
  tcp_pid=$!
  tcp_ready() { grep -q '^display ' "$work/tcp.log"; }
  wait_for tcp_ready || fail "the TCP forwarder did not start: $(cat "$work/tcp.log")"
  app_display="127.0.0.1:$(sed -n 's/^display //p' "$work/tcp.log")"
}

# The display's connection lost inside SDL's event pump: closed as SDL asks the X
# server for the modifier map, which it does as a window of the program takes the
# keyboard, here the main window when the open dialog closes. SDL's handler takes
# the map from the reply that never came.
case_pumplost() {
  start_tcp_display
  start_app
  change_settings
  local opened
  open_by_keys find_dialog alt+f o "Alt+F, O did not open the open dialog"
  echo 119 >"$work/cut" # GetModifierMapping
  xdotool key Escape
  cut_made() { grep -q '^cut' "$work/tcp.log"; }
  WAIT_LIMIT=20 wait_for cut_made || fail "the program asked no modifier map as its main window took the keyboard back"
  expect_clean_end "the display's TCP connection closed as the program asked for the modifier map" 20
  settings_kept "the display lost in the event pump"
}

# SIGTERM while a large picture is written over a file that is there (JPEG 2000, whose
# encoder stops between tiles, and GIF), or the display lost over TCP (tcp: the
# program shown through the forwarder above, which then ends): the save stops through
# its abort flag and the program ends within a few seconds, its settings written, the
# file it would have replaced as it was and no temporary file left.
# Usage: case_savesignal EXT [tcp]
case_savesignal() {
  local ext=$1 how=${2:-TERM} t0 t1
  [[ $how == tcp ]] && start_tcp_display
  /usr/bin/python3 - "$work/grain.jpg" <<'EOF'
import sys
import numpy as np
from PIL import Image
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(1)
rgb = np.stack([(x * 255 // w), (y * 255 // h), ((x ^ y) & 255)], axis=-1) + rng.integers(-24, 24, (h, w, 3))
Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(sys.argv[1], quality=95)
EOF
  head -c 4096 /dev/urandom >"$work/old.$ext"
  cp "$work/old.$ext" "$work/kept"
  start_app
  change_settings
  shot "$work/before.png"
  open_picture "$work/grain.jpg"
  wait_loaded "$work/before.png" || fail "the picture never finished loading"
  local dialog question
  ask_to_replace "$work/old.$ext"
  xdotool key alt+y
  # The save has begun once the program holds its new file, still without a name,
  # beside the old one.
  saving() {
    local fd
    for fd in /proc/"$app_pid"/fd/*; do
      [[ "$(readlink "$fd" 2>/dev/null)" == "$work/"*" (deleted)" ]] && return 0
    done
    return 1
  }
  WAIT_LIMIT=60 wait_for saving || fail "the save over old.$ext did not begin"
  sleep 1
  saving || fail "the save over old.$ext ended within a second: too short to be stopped"
  t0=$(date +%s%N)
  if [[ $how == tcp ]]; then
    kill "$tcp_pid"
    wait "$tcp_pid" 2>/dev/null
    tcp_pid=
    expect_clean_end "the display's TCP connection closed during the save" 20
  else
    kill -TERM "$app_pid"
    expect_clean_end "SIGTERM during the save" 20
  fi
  t1=$(date +%s%N)
  echo "[ figures  ] $ext save: $how to the end $(((t1 - t0) / 1000000)) ms"
  cmp -s "$work/old.$ext" "$work/kept" || fail "the file the stopped save would have replaced changed"
  ! compgen -G "$work/.tarnwick-save-*" >/dev/null || fail "the stopped save left its temporary file"
  settings_kept "$how during a save"
}

case "${1}" in
  resize) case_resize ;;
  clicks) case_clicks ;;
  hint) case_hint ;;
  dialogs) case_dialogs ;;
  stacking) case_stacking ;;
  focus) case_focus ;;
  bigopen) case_bigopen ;;
  colours) case_colours ;;
  modalclose) case_modalclose ;;
  menukeys) case_menukeys ;;
  menunest) case_menunest ;;
  errorbox) case_errorbox ;;
  destroyed) case_destroyed ;;
  idle) case_idle ;;
  seam) case_seam ;;
  altgr) case_altgr ;;
  sigterm) case_signal TERM ;;
  sigint) case_signal INT ;;
  sighup) case_signal HUP ;;
  xgone) case_xgone ;;
  closefail) case_closefail ;;
  dialogplace) case_dialogplace ;;
  altgrab) case_altgrab ;;
  typeahead) case_typeahead ;;
  ownerlost) case_ownerlost ;;
  ownerchain) case_ownerchain ;;
  smallscreen) case_smallscreen ;;
  busystart) case_busystart ;;
  nevermap) case_nevermap ;;
  latemap) case_latemap ;;
  lateframe) case_lateframe ;;
  wmstart) case_wmstart ;;
  wmlate) case_wmlate ;;
  wmfocus) case_wmfocus ;;
  wmchange) case_wmchange ;;
  wmmax) case_wmmax ;;
  wmkill) case_wmkill ;;
  wmkeys) case_wmkeys ;;
  away) case_away ;;
  framelate) case_framelate ;;
  dropmap) case_dropmap ;;
  bigpreview) case_bigpreview ;;
  longbox) case_longbox ;;
  replace) case_replace ;;
  savesignal) case_savesignal jp2 ;;
  savesignalgif) case_savesignal gif ;;
  savetcp) case_savesignal jp2 tcp ;;
  pumplost) case_pumplost ;;
  *) echo "unknown case $1" >&2; exit 2 ;;
esac
echo "$case_name: ok"
