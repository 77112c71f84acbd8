# Sourced by the check scripts, before anything else: strict mode, the project's
# folder as the working folder, and the option parsing they share.
set -euo pipefail
cd "$(dirname "$0")/.."

# The script's usage line, from its head comment.
check_usage() {
  grep -m1 '^#   scripts/' "$0" | sed 's/^#   /usage: /' >&2
}

check_refuse() {
  echo "$(basename "$0"): $1" >&2
  check_usage
  exit 2
}

# Takes the script's options off its arguments, wherever they stand: the number of
# build and test jobs as "-j N", "-jN", "--jobs N" or "--jobs=N" into $jobs (every
# core by default); the rest into the array check_args. Mode "ctest": the narrowing
# options -R, -E, -L and -LE (each with its value) and everything after "--" go to
# ctest, which would silently ignore what it does not know, so any other option or
# argument is refused. Mode "positional": arguments that are not options are kept in
# order, and any other option is refused.
take_check_options() {
  local mode=$1
  shift
  jobs=$(nproc)
  check_args=()
  while (($# > 0)); do
    case $1 in
      -j | --jobs)
        (($# >= 2)) || check_refuse "$1 needs a number of jobs"
        jobs=$2
        shift 2
        ;;
      -j*) jobs=${1#-j}; shift ;;
      --jobs=*) jobs=${1#--jobs=}; shift ;;
      -R | -E | -L | -LE)
        [[ $mode == ctest ]] || check_refuse "unknown option $1"
        (($# >= 2)) || check_refuse "$1 needs a value"
        check_args+=("$1" "$2")
        shift 2
        ;;
      --)
        [[ $mode == ctest ]] || check_refuse "unknown option --"
        shift
        check_args+=("$@")
        break
        ;;
      -*)
        [[ $mode == ctest ]] && check_refuse "unknown option $1 (other ctest options go after --)"
        check_refuse "unknown option $1"
        ;;
      *)
        [[ $mode == positional ]] || check_refuse "unexpected argument $1 (ctest options go after --)"
        check_args+=("$1")
        shift
        ;;
    esac
  done
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || check_refuse "the number of jobs must be a whole number above 0, not '$jobs'"
}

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
