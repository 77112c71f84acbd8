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
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Only the program: the tests and benchmarks of the same tree are built on request.
cmake --build "$build" -j "$(nproc)" --target tarnwick
exec "$build/app/tarnwick" "$@"
