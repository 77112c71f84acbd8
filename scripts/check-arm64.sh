#!/usr/bin/env bash
# Checks that every source of the project compiles for arm64, Debian's second
# architecture: clang's syntax check for aarch64-linux-gnu on each file, with the
# flags and include folders the build gives it, against the arm64 C and C++
# headers of the cross packages. x86 intrinsics and run-time CPU checks must be
# guarded there; the portable paths serve. The libraries' own configuration
# headers that only the host architecture has installed (SDL's, glib's, FFmpeg's,
# under /usr/include/<host triplet>) are searched last, after every arm64 header;
# SDL's x86 configuration would pull in the x86 intrinsics, which SDL's own switch
# turns off.
#
#   scripts/check-arm64.sh [-j JOBS] [BUILD_TREE [PATTERN]]
#
# BUILD_TREE (default build/arm64-check) is configured here if it has no compile
# database yet; nothing is built. PATTERN (a Python regular expression) checks
# only the sources whose paths it matches. Every source takes about 25 minutes of
# processor time.
source "$(dirname "$0")/check-common.sh"
take_check_options positional "$@"
set -- "${check_args[@]}"
(($# <= 2)) || check_refuse "at most a build tree and a pattern, not $#"
tree=${1:-build/arm64-check}
pattern=${2:-}

if [[ ! -d /usr/aarch64-linux-gnu/include/c++ ]]; then
  echo "arm64 headers missing: install libc6-dev-arm64-cross and libstdc++-12-dev-arm64-cross" >&2
  exit 1
fi
if [[ ! -f "$tree/compile_commands.json" ]]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi

host=/usr/include/$(gcc -print-multiarch)

exec python3 - "$tree/compile_commands.json" "$jobs" "$host" "$pattern" <<'EOF'
import concurrent.futures, json, re, shlex, subprocess, sys

database, jobs, host, pattern = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
entries = [e for e in json.load(open(database)) if re.search(pattern, e["file"])]

def check(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    source = entry["file"]
    flags, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", source) or a.startswith("-fsanitize") or a.startswith("-march") or a == "-MD":
            pass
        else:
            flags.append(a)
    compiler = "clang" if source.endswith(".c") else "clang++"
    cmd = [compiler, "--target=aarch64-linux-gnu", "-fsyntax-only", *flags, "-idirafter", host,
           "-DSDL_DISABLE_IMMINTRIN_H", source]
    done = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
    return source, done.returncode, done.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for source, code, errors in pool.map(check, entries):
        if code != 0:
            failed += 1
            print(f"FAILED {source}\n{errors}", flush=True)
print(f"arm64 syntax check: {len(entries) - failed} of {len(entries)} sources pass")
sys.exit(1 if failed else 0)
EOF
