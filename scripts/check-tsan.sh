#!/usr/bin/env bash
# Builds the tests of every library that starts threads with ThreadSanitizer
# (clang) and runs them: a data race, a lock taken in both orders or memory used
# after another thread freed it makes the test fail, with the sanitizer's report in
# its output. Reports wholly inside a system library are suppressed by
# scripts/tsan.supp, each entry with its reason; nothing of the project's own code
# may be suppressed. Run by hand before a change that touches threads or what they
# share; it is a full build of its own, too long for every commit.
#
#   scripts/check-tsan.sh [-j JOBS] [-R|-E|-L|-LE VALUE]... [-- CTEST_ARGUMENTS...]
#
# The build tree is build/tsan (clang; a tree another compiler configured is
# refused). The thread tests are those of the libraries whose code starts threads
# or runs on them: the runtime's threads and events, the parallel row passes every
# imaging library runs on all cores, the codecs' worker bands and FFmpeg's decoding
# threads, the views' layer merging, the I/O worker and thumbnail-loading threads,
# and the program's own windows and dialogs that drive them. JOBS (also -jJOBS or
# --jobs JOBS, anywhere) bounds the build and the tests, every core by default. -R,
# -E, -L and -LE narrow the run as ctest's own options do; other ctest options go
# after "--". Each test runs through scripts/run-with-stacks.sh: one still running
# after TARNWICK_HANG_SECONDS (default 1800: the table that reads every frame of
# every test film takes over 700 s under this sanitizer) fails with the stacks of
# its threads.
source "$(dirname "$0")/check-common.sh"
take_check_options ctest "$@"
tree=build/tsan
targets=(platform_tests vxcore_tests vxproc_tests vxrender_tests vxcodecs_tests vxviews_tests vxio_tests
         qncontrols_tests tarnwickapp_tests)

configure_with_clang "$tree" -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=thread \
  -DTARNWICK_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTARNWICK_TEST_WRAPPER="$PWD/scripts/run-with-stacks.sh"
cmake --build "$tree" -j "$jobs" --target "${targets[@]}"

# halt_on_error: the first report ends the test, so a failure shows one report
# with both stacks rather than its echoes. A process that forks while it has
# threads (the tests that drop root in a child) is supported by the runtime only
# as far as the child does not need the parent's threads, which holds here.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ${TSAN_OPTIONS:-}"
export TARNWICK_BACKEND=headless
labels=$(IFS='|'; echo "^(${targets[*]})\$")
# ctest's own limit stands behind the wrapper's, for a wrapper that could not end
# its program.
hang=${TARNWICK_HANG_SECONDS:-1800}
export TARNWICK_HANG_SECONDS=$hang
ctest --test-dir "$tree" --output-on-failure -j "$jobs" -L "$labels" --timeout $((hang + 300)) "${check_args[@]}"
