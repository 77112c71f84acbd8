#!/usr/bin/python3
"""Times each engine of the library in its default mode next to the same pass on
every core (VXSetParallelMode(vxpmParallel)) and on one thread, on the 6000 x 4000
photograph of codec_compare.py, and prints the medians of wall and CPU time (of
all threads) with the ratios the default mode is held to:
  wall, default / every core   (on a quiet machine at most 1.1; busy at most 1.2)
  CPU,  default / one thread   (on a busy machine at most 1.35)

Every run is a process of its own (tarnwick_codec_run, which times the operation
alone), and the rounds interleave the rows and the modes, so a change of the
machine's load falls on every mode alike. The load (`uptime`) is printed before
and after, and the running count of /proc/loadavg is sampled before every run.

Usage (a Release build with the driver):
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
  cmake --build build/release --target tarnwick_codec_run
  /usr/bin/python3 bench/imaging/proc/engine_compare.py [BUILD_DIR] [--yes N] [--size WxH]
                   [--threads 1,2,4,8] [ROW-SUBSTRING...]
--yes N     keeps N `yes > /dev/null` processes running throughout (a busy machine);
--size WxH  scales the photograph to W x H first (the rule's measurements on
            smaller pictures);
--threads   times the rows on exactly these numbers of threads instead of the
            three modes (how much a pass gains from each thread).
ENGINE_COMPARE_ROUNDS sets the number of rounds (default 5).
"""
import os, shutil, statistics, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "codecs"))
import codec_compare  # noqa: E402  (the photograph)

ROUNDS = int(os.environ.get("ENGINE_COMPARE_ROUNDS", "5"))

# (name, tarnwick_codec_run arguments; IN is the picture)
ROWS = [
    ("rotation 30, antialiased", ["rotate", "IN", "30"]),
    ("canvas, 2 x width with alpha", ["canvas", "IN"]),
    ("24 -> 32 bits", ["convert", "IN", "32"]),
    ("24 -> 48 bits", ["convert", "IN", "48"]),
    ("24 -> CMYK through the profile", ["convert", "IN", "cmyk"]),
    ("flip, left to right", ["flip", "IN", "h"]),
    ("flip, upside down", ["flip", "IN", "v"]),
    ("resample to half, fast linear", ["resample", "IN", "fastlinear"]),
    ("resample to half, Lanczos 3", ["resample", "IN", "lanczos3"]),
    ("wave (amplitude 10, length 30)", ["wave", "IN"]),
    ("Gaussian blur, sigma 3", ["blur", "IN", "3"]),
    ("layer merge (reflection below)", ["merge", "IN"]),
    ("view render, fitted (10 frames)", ["render", "IN", "fit"]),
    ("view render, 100 % (10 frames)", ["render", "IN", "100"]),
]

MODES = {
    "default": {},
    "all cores": {"TARNWICK_BENCH_ALL_CORES": "1"},
    "one thread": {"TARNWICK_BENCH_ONE_CORE": "1"},
}


def running():
    """The running count of /proc/loadavg (this reader included)."""
    with open("/proc/loadavg") as f:
        return int(f.read().split()[3].split("/")[0])


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def measure(exe, args, pic, env):
    """(wall, CPU) ms of the operation alone, as the process prints them."""
    cmd = [exe] + [pic if a == "IN" else a for a in args]
    p = subprocess.run(cmd, env=dict(os.environ, **env), capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("failed (%d): %s" % (p.returncode, " ".join(cmd)))
    return tuple(float(v) for v in p.stdout.split()[-3:-1])


def main():
    build, picks, yes, size, threads = "build/release", [], 0, None, None
    args = sys.argv[1:]
    while args:
        a = args.pop(0)
        if a == "--yes":
            yes = int(args.pop(0))
        elif a == "--size":
            size = tuple(int(v) for v in args.pop(0).split("x"))
        elif a == "--threads":
            threads = [int(v) for v in args.pop(0).split(",")]
        elif os.path.isdir(a):
            build = a
        else:
            picks.append(a.lower())
    exe = codec_compare.driver(build)
    rows = [r for r in ROWS if not picks or any(p in r[0].lower() for p in picks)]
    modes = MODES if threads is None else {"%d threads" % n: {"TARNWICK_BENCH_THREADS": str(n)} for n in threads}
    src = codec_compare.photo()
    tmp = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    hogs = []
    try:
        pic = os.path.join(tmp, "PIC.ppm")
        if size:
            from PIL import Image
            Image.MAX_IMAGE_PIXELS = None
            Image.open(src).resize(size, Image.BILINEAR).save(pic)
        else:
            shutil.copy(src, pic)
        hogs = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(yes)]
        print("before: %s" % uptime())
        print("picture: %s; %d `yes` running; rounds: %d" % ("%dx%d" % size if size else "6000x4000", yes, ROUNDS))
        times, counts = {}, []
        names = list(modes)
        for k in range(ROUNDS):
            for row in rows:
                # Each round starts the modes at another one, so none always runs first.
                for m in names[k % len(names):] + names[:k % len(names)]:
                    counts.append(running())
                    times.setdefault((row[0], m), []).append(measure(exe, row[1], pic, modes[m]))
        print("after: %s" % uptime())
        print("running count before the runs (this driver included): median %.0f, mean %.1f, max %d" %
              (statistics.median(counts), statistics.mean(counts), max(counts)))
        report(rows, names, times, threads is None)
    finally:
        for h in hogs:
            h.kill()
            h.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def report(rows, names, times, ratios):
    print("ms, wall / CPU of all threads, median")
    head = "%-34s" % "engine" + "".join(" %16s" % n for n in names)
    if ratios:
        head += " %14s %14s" % ("wall def/all", "CPU def/one")
    print(head)
    for name, _ in rows:
        med = {m: tuple(statistics.median(r[i] for r in times[(name, m)]) for i in range(2)) for m in names}
        line = "%-34s" % name[:34] + "".join(" %7.1f/%-8.1f" % med[m] for m in names)
        if ratios:
            line += " %14.2f %14.2f" % (med["default"][0] / med["all cores"][0], med["default"][1] / med["one thread"][1])
        print(line)


if __name__ == "__main__":
    main()
