#!/usr/bin/python3
"""Runs the processing benchmarks (bench/proc_bench.cpp) next to Pillow and
ImageMagick doing the same operations on the same 6000 x 4000 24-bit picture, and
prints the times and the ratios. Pillow is timed in-process; ImageMagick is timed
as the operation alone: the run of `convert pic.mpc OP null:` minus the run of
`convert pic.mpc null:` (MPC is ImageMagick's memory-mapped pixel cache, so
decoding and encoding are nearly free and subtracted besides).

Usage: bench/imaging/proc/proc_compare.py BUILD_DIR, a Release build with tarnwick_bench:
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
  cmake --build build/release --target tarnwick_bench
  /usr/bin/python3 bench/imaging/proc/proc_compare.py build/release
"""
import json, os, subprocess, sys, tempfile, time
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


def ours(build):
    exe = os.path.join(build, "bench", "tarnwick_bench")
    out = subprocess.run([exe, "--benchmark_filter=BM_Proc", "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % REPEAT, "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    img = picture()
    tmp = tempfile.mkdtemp()
    mpc = os.path.join(tmp, "pic.mpc")
    img.save(os.path.join(tmp, "pic.ppm"))
    subprocess.run(["/usr/bin/convert", os.path.join(tmp, "pic.ppm"), mpc], check=True)

    def extent():
        c = Image.new("RGBA", (2 * W, H), (0, 0, 0, 0))
        c.paste(img, (W, 0))
    rows = [
        ("ImageResize to 2W", "BM_ProcImageResizeTo2W", extent,
         ["-alpha", "set", "-background", "none", "-gravity", "east", "-extent", "%dx%d" % (2 * W, H)]),
        ("Flip horizontal", "BM_ProcFlip/0", lambda: img.transpose(Image.FLIP_LEFT_RIGHT), ["-flop"]),
        ("Flip vertical", "BM_ProcFlip/1", lambda: img.transpose(Image.FLIP_TOP_BOTTOM), ["-flip"]),
        ("Wave (IM: -wave, a different ripple)", "BM_ProcWave", None, ["-wave", "10x60"]),
        ("Half size rfFastLinear (Pillow BILINEAR, IM Triangle)", "BM_ProcResampleHalf/9",
         lambda: img.resize((W // 2, H // 2), Image.BILINEAR), ["-filter", "Triangle", "-resize", "50%"]),
        ("Half size rfBilinear (Pillow BOX, IM Box)", "BM_ProcResampleHalf/10",
         lambda: img.resize((W // 2, H // 2), Image.BOX), ["-filter", "Box", "-resize", "50%"]),
        ("Half size rfLanczos3 (Pillow LANCZOS, IM Lanczos)", "BM_ProcResampleHalf/5",
         lambda: img.resize((W // 2, H // 2), Image.LANCZOS), ["-filter", "Lanczos", "-resize", "50%"]),
        ("Rotate 30 shear antialiased (IM -rotate)", "BM_ProcRotate30/0",
         None, ["-background", "white", "-rotate", "-30"]),
        ("Rotate 30 bilinear (Pillow rotate BILINEAR expand)", "BM_ProcRotate30/1",
         lambda: img.rotate(30, Image.BILINEAR, expand=True, fillcolor=(255, 255, 255)),
         ["-background", "white", "-virtual-pixel", "background", "-interpolate", "bilinear", "-filter", "point",
          "+distort", "SRT", "30"]),
    ]
    mine = ours(build)
    print("%-55s %9s %9s %9s %9s  %s" % ("operation (ms)", "ours", "Pillow", "IM 1 thr", "IM all", "ratios ours/Pillow, ours/IM1"))
    for name, key, pil, im in rows:
        o = mine.get(key, float("nan"))
        p = best(pil) if pil else float("nan")
        m1 = imagemagick(mpc, im, 1)
        ma = imagemagick(mpc, im, os.cpu_count())
        print("%-55s %9.1f %9.1f %9.1f %9.1f  %.2f, %.2f" % (name, o, p, m1, ma, o / p if pil else float("nan"), o / m1))


if __name__ == "__main__":
    main()
