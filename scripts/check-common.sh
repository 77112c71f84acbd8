# Sourced by the check scripts, before anything else: strict mode, the project's
# folder as the working folder, and their leading "-j JOBS" option (every core by
# default) taken off the script's arguments into $jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
if [[ "${1:-}" == "-j" ]]; then
  jobs=$2
  shift 2
fi

# Configures the build tree $1 with clang and the CMake options that follow; a tree
# another compiler configured is refused, as CMake would silently keep its compiler.
configure_with_clang() {
  local tree=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja "$@" >/dev/null
  if ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$tree/CMakeCache.txt"; then
    echo "$tree was configured with another compiler: remove it and run again" >&2
    exit 1
  fi
}
