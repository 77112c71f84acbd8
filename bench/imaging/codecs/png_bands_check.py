#!/usr/bin/python3
"""Checks the PNG files the banded writer makes at full size with an independent
decoder: runs the PNG banding benchmark with its files kept, then has Pillow read
the banded and the one-stream file of each setting and compares their pixels and
sizes (the banded file must stay within 2 % of the one-stream file).

Usage: png_bands_check.py path/to/tarnwick_bench
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def main():
    bench = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TARNWICK_BENCH_PNG_DIR=tmp)
        subprocess.run([bench, "--benchmark_filter=BM_PngWriteBands"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        ok = True
        for adaptive in (0, 1):
            one = os.path.join(tmp, f"banded0_adaptive{adaptive}.png")
            banded = os.path.join(tmp, f"banded1_adaptive{adaptive}.png")
            a = np.asarray(Image.open(one))
            b = np.asarray(Image.open(banded))
            equal = a.shape == b.shape and np.array_equal(a, b)
            growth = os.path.getsize(banded) / os.path.getsize(one) - 1
            print(f"adaptive={adaptive}: {b.shape[1]} x {b.shape[0]} {Image.open(banded).mode}, "
                  f"pixels equal: {equal}, size {os.path.getsize(banded)} vs {os.path.getsize(one)} "
                  f"({growth * 100:+.2f} %)")
            ok = ok and equal and abs(growth) <= 0.02
        sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
