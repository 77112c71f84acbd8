#!/usr/bin/env bash
# Builds the tests with clang, with AddressSanitizer and UndefinedBehaviorSanitizer
# as test.sh builds them with GCC, and runs them. Another compiler evaluates in
# another order what the language leaves unsequenced, warns of other things and
# instruments other spots: code that works by chance under GCC shows here. Run by
# hand before a change that touches threads, evaluation order or low-level code;
# it is a full build of its own (about 500 objects), too long for every commit.
#
#   scripts/check-clang.sh [-j JOBS] [-R|-E|-L|-LE VALUE]... [-- CTEST_ARGUMENTS...]
#
# The build tree is build/clang. Clang's warnings are errors here: each points at
# something to fix, not to silence. JOBS (also -jJOBS or --jobs JOBS, anywhere)
# bounds the build and the tests, every core by default. -R, -E, -L and -LE narrow
# the run as ctest's own options do; other ctest options go after "--". By default
# every test runs, the desktop cases included.
source "$(dirname "$0")/check-common.sh"
take_check_options ctest "$@"
tree=build/clang

configure_with_clang "$tree" -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
  -DTARNWICK_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -Werror"
cmake --build "$tree" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TARNWICK_BACKEND=headless
export TARNWICK_REQUIRE_XVFB=1
ctest --test-dir "$tree" --output-on-failure -j "$jobs" "${check_args[@]}"
