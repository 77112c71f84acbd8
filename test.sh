#!/usr/bin/env bash
# Installs what is missing, builds every library, test and benchmark with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
jobs=$(nproc)
# Line tables only (-g1): the sanitizers' reports name every frame's file and line
# (inlined frames too) as with full debug information, and each file compiles in a
# quarter to a third less time, with objects half the size to link.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TARNWICK_BACKEND=headless
# The dependency script installed Xvfb and xdotool: the real-window test must run.
export TARNWICK_REQUIRE_XVFB=1
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
