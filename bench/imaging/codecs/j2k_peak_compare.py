#!/usr/bin/python3
"""Peak memory and time of opening large JPEG 2000 pictures: ours (the reader as the
program loads, in tarnwick_codec_run), opj_decompress and Pillow, each a process of
its own, on the same files:
- ours: a plain 10000 x 8000 RGB picture saved by this program as .jp2 (tiles of
  512), and the same size from opj_compress in one tile (code-stream strips);
- a plain 8192 x 8192 RGB code stream in two tiles, the first all but one column of
  it (strips of a tile far larger than a window);
- a plain 9000 x 7000 RGB code stream in tiles of 1024 (runs of whole tiles).
Peak memory is the process's highest resident size (VmHWM; /usr/bin/time's maximum
resident size for opj_decompress, which writes its decode to a PPM on /dev/shm).
The line for each file gives our peak over opj_decompress's, which must stay within
1.25.

Needs: opj_compress and opj_decompress (libopenjp2-tools), python3-pil, and a
Release build of tarnwick_codec_run:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release --target tarnwick_codec_run
  /usr/bin/python3 bench/imaging/codecs/j2k_peak_compare.py build/release
Making the files takes about a minute (opj_compress codes on one thread).
"""
import os, re, subprocess, sys, tempfile, time

LIMIT = 1.25


def white_ppm(path, w, h):
    row = b"\xff" * (w * 3)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for _ in range(h):
            f.write(row)


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw).stdout


def ours(tool, path):
    # "wall_ms cpu_ms peak_MB"
    wall, _, peak = run(tool, "load", path).split()
    return float(wall) / 1000, float(peak)


def opj(path, out):
    t = time.monotonic()
    err = subprocess.run(["/usr/bin/time", "-f", "maxrss=%M", "opj_decompress", "-i", path, "-o", out],
                         check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    wall = time.monotonic() - t
    os.remove(out)
    return wall, int(re.search(r"maxrss=(\d+)", err).group(1)) / 1024


def pillow(path):
    code = ("import sys, time\nfrom PIL import Image\nImage.MAX_IMAGE_PIXELS = None\nt = time.monotonic()\n"
            "im = Image.open(sys.argv[1]); im.load()\nwall = time.monotonic() - t\n"
            "peak = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0].split()[1]\n"
            "print(wall, int(peak) / 1024)\n")
    wall, peak = run("/usr/bin/python3", "-c", code, path).split()
    return float(wall), float(peak)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.join(sys.argv[1], "bench", "tarnwick_codec_run")
    root = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=root) as d:
        p = lambda name: os.path.join(d, name)
        files = []
        white_ppm(p("w.ppm"), 10000, 8000)
        run(tool, "save", p("w.ppm"), p("ours.jp2"))
        files.append(("10000x8000 saved here (.jp2, tiles of 512)", p("ours.jp2")))
        run("opj_compress", "-i", p("w.ppm"), "-o", p("one.j2k"))
        files.append(("10000x8000 by opj_compress, one tile", p("one.j2k")))
        os.remove(p("w.ppm"))
        white_ppm(p("s.ppm"), 8192, 8192)
        run("opj_compress", "-i", p("s.ppm"), "-o", p("two.j2k"), "-t", "8191,8192")
        os.remove(p("s.ppm"))
        files.append(("8192x8192 in two tiles, the first 8191 wide", p("two.j2k")))
        white_ppm(p("t.ppm"), 9000, 7000)
        run("opj_compress", "-i", p("t.ppm"), "-o", p("tiles.j2k"), "-t", "1024,1024")
        os.remove(p("t.ppm"))
        files.append(("9000x7000 in tiles of 1024", p("tiles.j2k")))
        print("%-46s %9s %17s %17s %17s %9s" % ("file", "bytes", "ours s / MB", "opj s / MB", "Pillow s / MB",
                                                "ours/opj"))
        worst = 0.0
        for name, path in files:
            o, j, q = ours(tool, path), opj(path, p("o.ppm")), pillow(path)
            ratio = o[1] / j[1]
            worst = max(worst, ratio)
            print("%-46s %9d %7.2f / %7.1f %7.2f / %7.1f %7.2f / %7.1f %9.2f" %
                  (name, os.path.getsize(path), o[0], o[1], j[0], j[1], q[0], q[1], ratio))
        print("largest peak ratio ours / opj_decompress: %.2f (must stay within %.2f): %s" %
              (worst, LIMIT, "holds" if worst <= LIMIT else "FAILS"))
        sys.exit(0 if worst <= LIMIT else 1)


main()
