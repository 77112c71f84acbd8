# Shared steps of the real-window tests (sourced): a virtual X server of their own,
# optionally a window manager on it, the program started on the SDL backend, and
# ways to find its windows, click into them, read what the window system knows of
# them and keep a screenshot when a case fails.
#
# The caller sets: program (the program's path). It may set: keep_dir (where a
# failure's screenshot and log go), case_name, xvfb_screen (the screen's size and
# depth, 1280x800x24 by default), busy_core (a core kept busy by a loop for the whole
# case; the window manager, if any, shares it with the loop and, once it has started,
# runs at a low priority: a window manager slowed as on a loaded machine), lazy_wm
# (the path of x11_lazy_wm, for start_x lazywm) and lazy_delay (its arguments: a
# delay, --drop-first or --frame DELAY; none: it never maps a window).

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
wm_pid=
app_pid=
busy_pid=
tcp_pid=
wm_runner=()
main=
cleanup() {
  if [[ -n "$app_pid" ]]; then
    kill "$app_pid" 2>/dev/null
    # A program that SIGTERM does not end (a fault a case found) is ended for good,
    # so that the case ends rather than wait for it.
    local tick
    for tick in $(seq 50); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$app_pid" 2>/dev/null
  fi
  [[ -n "$busy_pid" ]] && kill "$busy_pid" 2>/dev/null
  [[ -n "$tcp_pid" ]] && kill "$tcp_pid" 2>/dev/null
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Keeps a screenshot of the whole screen and the program's output for a failed case.
keep_evidence() {
  [[ -n "${keep_dir:-}" ]] || return 0
  mkdir -p "$keep_dir"
  local base="$keep_dir/${case_name:-case}"
  [[ -n "${DISPLAY:-}" ]] && import -window root "$base.png" 2>/dev/null
  [[ -f "$work/app.log" ]] && cp "$work/app.log" "$base.log"
  echo "  screenshot and log kept as $base.png, $base.log" >&2
}

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/app.log" ]] && sed 's/^/  program: /' "$work/app.log" >&2
  keep_evidence
  exit 1
}

# Waits for a command to succeed, at most $WAIT_LIMIT seconds (default a minute:
# generous, since the sanitised build is slow on a loaded machine).
wait_for() {
  local until=$((SECONDS + ${WAIT_LIMIT:-60}))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}

# The server picks a free display number itself and writes it to the pipe, so that
# servers of parallel runs never collide. With "wm" a window manager runs on it, with
# "lazywm" our own that maps windows late or never (see tests/tools/x11_lazy_wm.cpp).
# -noreset: by default the server resets whenever its last client leaves, closing
# every connection still in its handshake; the xdotool polling for the main window
# can be that last client while the program is opening its display, which then
# fails with "x11 not available" (seen once in a loaded full run).
start_x() {
  wm_runner=()
  if [[ -n "${busy_core:-}" ]]; then
    command -v taskset >/dev/null || fail "taskset is required for a busy core but missing"
    # It ends with the case's shell, however that ends.
    taskset -c "$busy_core" bash -c 'while kill -0 $PPID 2>/dev/null; do :; done' &
    busy_pid=$!
    wm_runner=(taskset -c "$busy_core")
  fi
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-1280x800x24}" -nolisten tcp -noreset 3>"$work/displayfd" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  local display_number
  read -r -t 15 display_number <"$work/displayfd" || fail "Xvfb did not start"
  export DISPLAY=":$display_number"
  display_answers() { xdotool getdisplaygeometry; }
  wait_for display_answers || fail "Xvfb announced display $DISPLAY but does not answer on it"
  if [[ "${1:-}" == lazywm ]]; then
    [[ -x "${lazy_wm:-}" ]] || fail "the lazy window manager (x11_lazy_wm) was not given"
    "$lazy_wm" ${lazy_delay:-} >"$work/lazywm.log" 2>&1 &
    wm_pid=$!
    lazy_ready() { grep -qx ready "$work/lazywm.log"; }
    wait_for lazy_ready || fail "the lazy window manager did not start: $(cat "$work/lazywm.log")"
    return 0
  fi
  if [[ "${1:-}" == wm ]]; then
    start_wm openbox
    [[ -n "$busy_pid" ]] && renice -n 10 -p "$wm_pid" >/dev/null
  fi
}

# Whether a window manager holds the display: its check window is named on the root
# and is there (fluxbox leaves the name behind when it ends).
wm_running() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
  [[ -n "$check" ]] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

# Starts the window manager NAME (openbox, metacity, fluxbox or icewm) on the
# display, with a configuration of its own (so that a user's setup cannot change the
# case) and the ARGS given, and waits until it holds the display; sets wm_pid. A
# window manager that died at start-up (seen once of openbox in a loaded full run) is
# started again rather than waited for in vain: it is the stage of the case, not what
# the case checks.  Usage: start_wm NAME [ARGS...]
start_wm() {
  local name=$1 attempt command
  shift
  case $name in
    openbox) command=(openbox --sm-disable "$@") ;;
    *) command=("$name" "$@") ;;
  esac
  command -v "$name" >/dev/null || fail "$name is required for the window-manager cases but missing"
  mkdir -p "$work/home/.config/openbox"
  # Started or ended.
  wm_settled() { wm_running || ! kill -0 "$wm_pid" 2>/dev/null; }
  for attempt in 1 2 3; do
    HOME="$work/home" "${wm_runner[@]}" "${command[@]}" >>"$work/wm.log" 2>&1 &
    wm_pid=$!
    wait_for wm_settled
    wm_running && return 0
    echo "the window manager did not come up (attempt $attempt)" >>"$work/wm.log"
    kill "$wm_pid" 2>/dev/null || true
  done
  sed "s/^/  $name: /" "$work/wm.log" >&2
  sed 's/^/  Xvfb: /' "$work/xvfb.log" >&2
  fail "the window manager $name did not start"
}

# Ends the window manager started by start_wm (SIGTERM: it gives its windows back to
# the screen; or by the signal named in $1) and waits until it is gone.
end_wm() {
  kill -"${1:-TERM}" "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  wm_pid=
  WAIT_LIMIT=20 wait_for eval '! wm_running' || fail "the window manager's check window stayed after it ended"
}

# Starts the program with an empty settings folder (or the one prepared in
# $work/config), on the display $app_display if set (else the case's), and does not
# wait for anything.
launch_app() {
  mkdir -p "$work/config"
  # The system's own libraries (D-Bus, X) keep a few allocations to the end; only
  # leaks of the program itself count here.
  printf 'leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2\n' >"$work/lsan.supp"
  # Its signals at their defaults, as a program started from a terminal has them (a
  # background job of a script has SIGINT and SIGQUIT ignored).
  LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    DISPLAY="${app_display:-$DISPLAY}" XDG_CONFIG_HOME="$work/config" TARNWICK_BACKEND=sdl SDL_VIDEODRIVER=x11 \
    env --default-signal=INT,QUIT,HUP "$program" >"$work/app.log" 2>&1 &
  app_pid=$!
}

# Starts the program (as launch_app) and waits for its main window.
start_app() {
  launch_app
  wait_for find_main || fail "the main window did not appear"
  # A window of the title can show briefly while the program starts: the main
  # window is the one still there a moment later (the first paint of the sanitised
  # build takes that moment too).
  sleep 1.5
  wait_for find_main || fail "the main window did not stay"
  main=$(find_main)
}

# The id of the window manager's check window, empty without one.
wm_check() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p'; }

# Starts the window manager NAME with --replace in place of the one started by
# start_wm, and waits until the one before has ended and the new one holds the
# display; sets wm_pid.
replace_wm() {
  local name=$1 old_pid=$wm_pid old_check
  old_check=$(wm_check)
  command -v "$name" >/dev/null || fail "$name is required for the window-manager cases but missing"
  if [[ $name == openbox ]]; then
    HOME="$work/home" "${wm_runner[@]}" openbox --sm-disable --replace >>"$work/wm.log" 2>&1 &
  else
    HOME="$work/home" "${wm_runner[@]}" "$name" --replace >>"$work/wm.log" 2>&1 &
  fi
  wm_pid=$!
  old_gone() { ! kill -0 "$old_pid" 2>/dev/null; }
  WAIT_LIMIT=20 wait_for old_gone || fail "$name --replace did not end the window manager before it"
  wait "$old_pid" 2>/dev/null
  new_holds() { wm_running && [[ "$(wm_check)" != "$old_check" ]]; }
  WAIT_LIMIT=20 wait_for new_holds || fail "$name --replace did not take the display over"
}

# The work area the window manager announces, as X Y W H (that of the first desktop);
# the whole screen where none is announced.
work_area() {
  local a s
  a=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *//p' | tr -d , | awk 'NF >= 4 {print $1, $2, $3, $4}')
  if [[ -z "$a" ]]; then
    read -r -a s <<<"$(xdotool getdisplaygeometry)"
    a="0 0 ${s[0]} ${s[1]}"
  fi
  echo "$a"
}

# Geometry of a window as W H X Y of its drawable area (the window manager's frame
# not included), X Y on the screen. (xdotool's own report of the place adds the
# frame's offset twice under a window manager.)
geometry() {
  xwininfo -id "$1" 2>/dev/null | awk -F: '
    /Absolute upper-left X/ { x = $2 + 0 }
    /Absolute upper-left Y/ { y = $2 + 0 }
    /^ *Width/ { w = $2 + 0 }
    /^ *Height/ { h = $2 + 0 }
    END { print w + 0, h + 0, x + 0, y + 0 }'
}

# The frame extents the window manager gives a window: LEFT RIGHT TOP BOTTOM (all 0
# without a window manager).
frame_extents() {
  local e
  e=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ,)
  echo "${e:-0 0 0 0}"
}

# Prints the first of the windows given, other than SKIP, that is at least MIN_W x
# MIN_H; fails when there is none.  Usage: first_at_least MIN_W MIN_H SKIP WINDOW...
first_at_least() {
  local min_w=$1 min_h=$2 skip=$3 w g
  shift 3
  for w in "$@"; do
    [[ "$w" == "$skip" ]] && continue
    read -r -a g <<<"$(geometry "$w")"
    if ((g[0] >= min_w && g[1] >= min_h)); then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# The main window: the shown window of the program's title as large as the form.
find_main() {
  first_at_least 600 400 "" $(xdotool search --onlyvisible --name "Tarnwick V1.2" 2>/dev/null)
}

# A shown window of the program other than the main one that is large enough to be
# a dialog (hints and drop-downs are small; titles are matched by elimination, since
# searching Chinese titles depends on the locale).
find_dialog() {
  first_at_least 300 200 "$main" $(
    xdotool search --onlyvisible --pid "$app_pid" --name . 2>/dev/null
    xdotool search --onlyvisible --name . 2>/dev/null
  )
}
no_dialog() { ! find_dialog >/dev/null; }

program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
still_running() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended unexpectedly"; }

# Clicks at a place of the main window (window coordinates).
click_main() {
  xdotool mousemove --window "$main" "$1" "$2" click 1
}

# The main window's width less the form's 700: the settings column sits on the right.
right_shift() {
  local g
  read -r -a g <<<"$(geometry "$main")"
  echo $((g[0] - 700))
}

# Opens a picture through File > Open: the dialog, the full name typed, Enter; waits
# until the dialog is gone.
open_picture() {
  local tries
  for tries in 1 2 3; do
    xdotool key alt+f
    sleep 0.3
    xdotool key o
    wait_for find_dialog && break
  done
  find_dialog >/dev/null || fail "the open dialog did not appear"
  sleep 0.5
  xdotool type --delay 5 "$1"
  xdotool key Return
  wait_for no_dialog || fail "the open dialog did not close"
}

# Opens the Save dialog through the Save As button (window coordinates of the form's
# designed size) and waits until it shows.
open_save_dialog_by_button() {
  local tries
  for tries in 1 2 3; do
    click_main 156 61
    WAIT_LIMIT=20 wait_for find_dialog && break
  done
  find_dialog >/dev/null || fail "the save dialog did not appear from its button"
  sleep 0.5
}

# Ends the program through File > Exit from the keyboard and expects exit code 0.
exit_program() {
  local tries
  for tries in 1 2 3 4 5; do
    program_ended && break
    xdotool key alt+f
    sleep 0.4
    xdotool key x
    WAIT_LIMIT=8 wait_for program_ended && break
  done
  expect_clean_end "File > Exit"
}

# Expects the program to end by itself within LIMIT seconds (default 30) after WHAT,
# with exit code 0.  Usage: expect_clean_end WHAT [LIMIT]
expect_clean_end() {
  WAIT_LIMIT=${2:-30} wait_for program_ended || fail "the program did not end after $1"
  wait "$app_pid"
  local status=$?
  app_pid=
  [[ "$status" == 0 ]] || fail "the program ended with code $status after $1"
}

# The program's stderr must carry no X error (they are recorded, never fatal).
no_x_errors() {
  if grep -q "X error" "$work/app.log"; then fail "the program met X errors"; fi
}

# A value of the settings file the program wrote at exit.
setting() {
  sed -n "s/^$1=//p" "$work/config/tarnwick/Options.ini" | tr -d '\r'
}
