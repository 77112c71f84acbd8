#!/usr/bin/env bash
# Installs what is missing, builds every library, test and benchmark with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests under a real
# address-space limit, which a sanitizer's shadow makes meaningless, optimised (their
# program alone, in the tree ./run.sh uses); runs the real-limit tests, then every
# other test, through CTest. Arguments go to both runs of CTest.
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
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target reallimit_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TARNWICK_BACKEND=headless
# The dependency script installed Xvfb and xdotool: the real-window test must run.
export TARNWICK_REQUIRE_XVFB=1
status=0
# Only the real-limit tests of the optimised tree: its other programs are built on request.
ctest --test-dir build/release --output-on-failure -j "$jobs" -L '^reallimit_tests$' "$@" || status=$?
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@" || status=$?
exit "$status"
