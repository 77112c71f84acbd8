#!/usr/bin/python3
"""A numpy model of the camera-RAW development of a three-colour filter-array raster:
black subtraction and white balance, bilinear interpolation, luminance histogram,
gamma table and output. Used by the RAW tests as the reference.

model.py RAW H W FILTERS MAXIMUM RED BLUE GAMMA BRIGHT SIXTEEN HALF [AUTO]
RAW holds H x W little-endian 16-bit samples (already shifted as the loader stores
them). Prints the developed picture's width, height and its R, G, B samples.
"""
import sys

import numpy as np


def fc(filters, row, col):
    return (filters >> ((((row << 1) & 14) + (col & 1)) << 1)) & 3


def main():
    path, h, w, filters, maximum = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    red, blue, gamma, bright = (float(np.float32(x)) for x in sys.argv[6:10])
    sixteen, half = sys.argv[10] == "1", sys.argv[11] == "1"
    auto = len(sys.argv) > 12 and sys.argv[12] == "1"
    raw = np.fromfile(path, dtype="<u2").reshape(h, w).astype(np.int64)
    shrink = 1 if half and filters else 0
    ih, iw = (h + shrink) >> shrink, (w + shrink) >> shrink
    img = np.zeros((ih, iw, 4), dtype=np.int64)
    for r in range(h):
        for c in range(w):
            img[r >> shrink, c >> shrink, fc(filters, r, c)] = raw[r, c]
    # White balance: automatic multipliers (the largest mean over each channel's mean,
    # of the non-zero samples at most 100 below the maximum), then the red and blue
    # scales, all in float32 as the reader keeps them.
    mul = [np.float32(1)] * 4
    if auto:
        means = []
        for ch in range(3):
            v = img[:, :, ch]
            sel = v[(v != 0) & (v <= maximum - 100)]
            means.append(sel.astype(np.float64).mean() if sel.size else 0.0)
        dmax = max(means)
        mul = [np.float32(dmax / m) if m > 0 else np.float32(1) for m in means] + [np.float32(1)]
    premul = [np.float32(mul[0] * np.float32(red)), mul[1], np.float32(mul[2] * np.float32(blue)), mul[3]]
    for ch in range(3):
        v = img[:, :, ch]
        scaled = np.trunc(v.astype(np.float64) * float(premul[ch])).astype(np.int64)
        img[:, :, ch] = np.where(v != 0, np.clip(scaled, 0, maximum), 0)
    if shrink:
        filters = 0
    trim = 0
    if filters:
        trim = 1
        out = img.copy()
        for r in range(1, ih - 1):
            for c in range(1, iw - 1):
                own = fc(filters, r, c)
                sums, weights = [0] * 4, [0] * 4
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        if dy == 0 and dx == 0:
                            continue
                        s = 1 if dy == 0 or dx == 0 else 0
                        k = fc(filters, r + dy, c + dx)
                        sums[k] += int(img[r + dy, c + dx, k]) << s
                        weights[k] += 1 << s
                for k in range(3):
                    if k != own and weights[k]:
                        out[r, c, k] = sums[k] // weights[k]
        img = out
    hist = np.zeros(8192, dtype=np.int64)
    sub = img[trim:ih - trim, trim:iw - trim]
    lum = np.trunc(np.minimum(np.sqrt((sub[:, :, :3].astype(np.float64) ** 2).sum(axis=2)) / 2, 65535)).astype(np.int64)
    np.add.at(hist, lum >> 3, 1)
    oh, ow = ih - 2 * trim, iw - 2 * trim
    p = int(np.trunc(iw * ih * 0.01))
    total, b = 0, 8191
    while b > 0:
        total += hist[b]
        if total > p:
            break
        b -= 1
    white = b * 16.0 or 1.0
    r = bright * 442.0 / white
    table = np.zeros(65536)
    i = np.arange(1, 65536, dtype=np.float64)
    table[1:] = np.power(2.0 * i / white, gamma - 1.0) * r * (65535.0 / 255.0 if sixteen else 1.0)
    top = 65535.0 if sixteen else 255.0
    f = table[lum]
    rgb = np.minimum(np.trunc(sub[:, :, :3] * f[:, :, None]), top).astype(np.int64)
    print(ow, oh)
    print(" ".join(str(v) for v in rgb.reshape(-1)))


if __name__ == "__main__":
    main()
