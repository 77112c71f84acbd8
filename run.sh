#!/usr/bin/env bash
# Installs what is missing, builds the program optimised and starts it. A run that
# finds nothing changed starts the program at once: the packages are checked again
# only after the dependency script changed, CMake configures only a new build tree
# (Ninja runs it again by itself when a CMakeLists.txt changes), and Ninja rebuilds
# only what changed.
set -euo pipefail
cd "$(dirname "$0")"
build=build/release
stamp=$build/.dependencies-installed
if [[ ! -f $stamp || scripts/install-deps.sh -nt $stamp ]]; then
  bash scripts/install-deps.sh
  mkdir -p "$build"
  touch "$stamp"
fi
if [[ ! -f $build/build.ninja ]]; then
  echo "Configuring the first build of Tarnwick; compiling it takes several minutes," \
    "later runs rebuild only what changed."
  # Only the program is built here: the tests and benchmarks are test.sh's.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target tarnwick
exec "$build/app/tarnwick" "$@"
