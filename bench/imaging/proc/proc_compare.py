#!/usr/bin/python3
"""Runs the processing benchmarks (bench/proc_bench.cpp) next to Pillow,
ImageMagick and libvips doing the same operations on the same 6000 x 4000 24-bit
picture, in one run, and prints the times and the ratios. Ours is timed on every
core and on the one-core path (TARNWICK_BENCH_ONE_CORE=1). Pillow is timed
in-process; ImageMagick is timed as the operation alone: the run of
`convert pic.mpc OP null:` minus the run of `convert pic.mpc null:` (MPC is
ImageMagick's memory-mapped pixel cache, so decoding and encoding are nearly free
and subtracted besides). libvips (the `vips` tool, all threads) likewise: the run
of `vips OP pic.v out.v` minus the run of `vips copy pic.v out.v`, both in vips'
own memory-mapped format on a memory file system where there is one.

Usage: bench/imaging/proc/proc_compare.py BUILD_DIR, a Release build with tarnwick_bench:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
  cmake --build build/release --target tarnwick_bench
  /usr/bin/python3 bench/imaging/proc/proc_compare.py build/release
"""
import json, os, shutil, subprocess, sys, tempfile, time
import numpy as np
from PIL import Image

W, H = 6000, 4000
REPEAT = 3


def picture():
    y, x = np.mgrid[0:H, 0:W]
    b = (x * 255 // W).astype(np.uint8)
    g = (y * 255 // H).astype(np.uint8)
    r = ((x ^ y) & 0xFF).astype(np.uint8)
    return Image.fromarray(np.dstack([r, g, b]), "RGB")


def best(f):
    times = []
    for _ in range(REPEAT):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


def ours(build, one_core=False):
    exe = os.path.join(build, "bench", "tarnwick_bench")
    env = dict(os.environ, TARNWICK_BENCH_ONE_CORE="1" if one_core else "0")
    out = subprocess.run([exe, "--benchmark_filter=BM_Proc", "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % REPEAT, "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True, env=env).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            res[b["run_name"].replace("/real_time", "")] = b["real_time"]
    return res


def imagemagick(mpc, op, threads):
    env = dict(os.environ, MAGICK_THREAD_LIMIT=str(threads))
    def run(args):
        return best(lambda: subprocess.run(["/usr/bin/convert", mpc] + args + ["null:"], env=env, check=True))
    return max(run(op) - run([]), 0.01)


def vips(pic, out, op):
    if op is None:
        return float("nan")
    def run(args):
        return best(lambda: subprocess.run(["vips"] + args, check=True, stdout=subprocess.DEVNULL))
    return max(run(op[:1] + [pic, out] + op[1:]) - run(["copy", pic, out]), 0.01)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    img = picture()
    tmp = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    mpc = os.path.join(tmp, "pic.mpc")
    img.save(os.path.join(tmp, "pic.ppm"))
    subprocess.run(["/usr/bin/convert", os.path.join(tmp, "pic.ppm"), mpc], check=True)
    vpic, vout = os.path.join(tmp, "pic.v"), os.path.join(tmp, "out.v")
    subprocess.run(["vips", "copy", os.path.join(tmp, "pic.ppm"), vpic], check=True)

    def extent():
        c = Image.new("RGBA", (2 * W, H), (0, 0, 0, 0))
        c.paste(img, (W, 0))
    white = ["--background", "255 255 255"]
    rows = [
        ("ImageResize to 2W", "BM_ProcImageResizeTo2W", extent,
         ["-alpha", "set", "-background", "none", "-gravity", "east", "-extent", "%dx%d" % (2 * W, H)],
         ["embed", str(W), "0", str(2 * W), str(H), "--extend", "background"]),
        ("Flip horizontal", "BM_ProcFlip/0", lambda: img.transpose(Image.FLIP_LEFT_RIGHT), ["-flop"],
         ["flip", "horizontal"]),
        ("Flip vertical", "BM_ProcFlip/1", lambda: img.transpose(Image.FLIP_TOP_BOTTOM), ["-flip"],
         ["flip", "vertical"]),
        ("memcpy of the picture's bytes (one call)", "BM_ProcMemcpy", None, None, None),
        ("Wave (IM: -wave, a different ripple)", "BM_ProcWave", None, ["-wave", "10x60"], None),
        ("Half size rfFastLinear (Pillow BILINEAR, IM Triangle, vips linear)", "BM_ProcResampleHalf/9",
         lambda: img.resize((W // 2, H // 2), Image.BILINEAR), ["-filter", "Triangle", "-resize", "50%"],
         ["resize", "0.5", "--kernel", "linear"]),
        ("Half size rfBilinear (Pillow BOX, IM Box, vips shrink)", "BM_ProcResampleHalf/10",
         lambda: img.resize((W // 2, H // 2), Image.BOX), ["-filter", "Box", "-resize", "50%"],
         ["shrink", "2", "2"]),
        ("Half size rfLanczos3 (Pillow LANCZOS, IM Lanczos, vips lanczos3)", "BM_ProcResampleHalf/5",
         lambda: img.resize((W // 2, H // 2), Image.LANCZOS), ["-filter", "Lanczos", "-resize", "50%"],
         ["resize", "0.5", "--kernel", "lanczos3"]),
        ("Rotate 30 shear antialiased (IM -rotate, vips rotate)", "BM_ProcRotate30/0",
         None, ["-background", "white", "-rotate", "-30"], ["rotate", "30"] + white),
        ("Rotate 30 bilinear (Pillow rotate BILINEAR expand, vips bilinear)", "BM_ProcRotate30/1",
         lambda: img.rotate(30, Image.BILINEAR, expand=True, fillcolor=(255, 255, 255)),
         ["-background", "white", "-virtual-pixel", "background", "-interpolate", "bilinear", "-filter", "point",
          "+distort", "SRT", "30"], ["rotate", "30", "--interpolate", "bilinear"] + white),
    ]
    mine = ours(build)
    one = ours(build, one_core=True)
    print("%-70s %8s %8s %8s %8s %8s %8s  %s" % ("operation (ms)", "ours", "ours 1c", "Pillow", "IM 1 thr",
                                                 "IM all", "vips all", "ours / fastest peer"))
    for name, key, pil, im, vop in rows:
        o = mine.get(key, float("nan"))
        o1 = one.get(key, float("nan"))
        p = best(pil) if pil else float("nan")
        m1 = imagemagick(mpc, im, 1) if im else float("nan")
        ma = imagemagick(mpc, im, os.cpu_count()) if im else float("nan")
        v = vips(vpic, vout, vop)
        peers = [t for t in (p, ma, v) if t == t]
        ratio = o / min(peers) if peers else float("nan")
        print("%-70s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f  %.2f" % (name, o, o1, p, m1, ma, v, ratio))
    conversions(mine, one)
    shutil.rmtree(tmp, ignore_errors=True)


# ConvertFrom pairs of the benchmark (format numbers of TVXPixelFormat) with the
# bytes a pixel of the larger picture; the floor is a memcpy of that many bytes.
FORMATS = {1: ("1-bit", 0), 2: ("8p", 1), 3: ("8g", 1), 4: ("16g", 2), 5: ("24", 3), 6: ("32f", 4),
           7: ("CMYK", 4), 8: ("48", 6), 10: ("32RGB", 4)}


def conversions(mine, one):
    print()
    print("%-30s %8s %8s %10s  %s" % ("conversion (ms)", "ours", "ours 1c", "memcpy", "ours / memcpy"))
    for key in sorted(k for k in mine if k.startswith("BM_ProcConvert/")):
        a, b = (int(v) for v in key.split("/")[1:3])
        n = max(FORMATS[a][1], FORMATS[b][1])
        floor = mine.get("BM_ProcMemcpyPixels/%d" % n, float("nan"))
        name = "%s -> %s" % (FORMATS[a][0], FORMATS[b][0])
        print("%-30s %8.1f %8.1f %10.1f  %.2f" % (name, mine[key], one.get(key, float("nan")), floor,
                                                 mine[key] / floor))


if __name__ == "__main__":
    main()
