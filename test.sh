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
# Each run lists its own failures only (CTest leaves the last failing run's list).
rm -f build/release/Testing/Temporary/LastTestsFailed.log build/test/Testing/Temporary/LastTestsFailed.log
# Only the real-limit tests of the optimised tree: its other programs are built on request.
ctest --test-dir build/release --output-on-failure -j "$jobs" -L '^reallimit_tests$' "$@" || status=$?
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@" || status=$?
# A log is often read from its end only: name each failure there again, with the
# lines of its output that say what failed.
for tree in build/release build/test; do
  failed=$tree/Testing/Temporary/LastTestsFailed.log
  [ "$status" -ne 0 ] && [ -s "$failed" ] || continue
  while IFS=: read -r _ name; do
    echo "FAILED in $tree: $name"
    awk -v t="$name" '$0 ~ "^[0-9]+/[0-9]+ Testing: " && $NF == t {keep = 1; next}
      keep && /^<end of output>$/ {keep = 0} keep {print}' "$tree/Testing/Temporary/LastTest.log" |
      grep -E -A4 'Failure$|runtime error|ERROR: |Timeout|headroom' | head -n 16 || true
  done <"$failed"
done
exit "$status"
