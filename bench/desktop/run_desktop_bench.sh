#!/usr/bin/env bash
# Runs the desktop benchmark on a virtual X server of its own (no window manager).
# Usage: run_desktop_bench.sh [BUILD_DIR] [benchmark options...]
# BUILD_DIR defaults to build/release (configure it with -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
bench="$build/bench/tarnwick_desktop_bench"
[[ -x "$bench" ]] || { echo "build $bench first (cmake --build $build --target tarnwick_desktop_bench)" >&2; exit 1; }
work=$(mktemp -d /tmp/tarnwick-desktop-bench-XXXXXX)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 15 display_number <"$work/displayfd"
DISPLAY=":$display_number" TARNWICK_BACKEND=sdl SDL_VIDEODRIVER=x11 "$bench" "$@"
