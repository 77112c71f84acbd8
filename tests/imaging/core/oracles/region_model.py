"""Independent model of the region selection tools for the tests.

usage: region_model.py RAWRGB W H X Y TOLERANCE MODE DILATE
MODE is "wand" (connected region as a 0/1 mask), "range" (every similar pixel)
or "contour" (outline points "x y" per line, traced on a literal 4x grid).
Prints the mask as W*H characters 0/1, row by row, or the points.
"""
import sys

import numpy as np
from scipy import ndimage


def similar(a, x, y, tol):
    return np.all(np.abs(a - a[y, x]) <= tol, axis=2)


def region(a, x, y, tol):
    lab, _ = ndimage.label(similar(a, x, y, tol))  # 4-connectivity in 2D
    return lab == lab[y, x]


def mark_border(g):
    gh, gw = g.shape
    for r in range(gh):
        for c in range(1, gw):
            if g[r, c] == 1 and g[r, c - 1] != 1:
                g[r, c - 1] = 3
        for c in range(gw - 2, -1, -1):
            if g[r, c] == 1 and g[r, c + 1] != 1:
                g[r, c + 1] = 3
    for c in range(gw):
        for r in range(1, gh):
            if g[r, c] == 1 and g[r - 1, c] != 1:
                g[r - 1, c] = 3
        for r in range(gh - 2, -1, -1):
            if g[r, c] == 1 and g[r + 1, c] != 1:
                g[r + 1, c] = 3


DIRS = [(1, 0, 0), (0, -1, 2), (-1, 0, 4), (0, 1, 6), (1, -1, 1), (-1, -1, 3), (-1, 1, 5), (1, 1, 7)]
MOVES = {0: (1, 0), 1: (1, -1), 2: (0, -1), 3: (-1, -1), 4: (-1, 0), 5: (-1, 1), 6: (0, 1), 7: (1, 1)}


def contour(m, dilate):
    ys, xs = np.nonzero(m)
    minx, maxx, miny, maxy = xs.min(), xs.max(), ys.min(), ys.max()
    reg = m[miny:maxy + 1, minx:maxx + 1]
    if dilate:
        reg = ndimage.binary_dilation(reg, np.ones((3, 3)))
    bh, bw = reg.shape
    g = np.zeros((4 * bh + 4, 4 * bw + 4), np.uint8)
    g[2:2 + 4 * bh, 2:2 + 4 * bw] = np.kron(reg.astype(np.uint8), np.ones((4, 4), np.uint8))
    mark_border(g)
    rs, cs = np.nonzero(g[:, 1:] == 3)
    cs = cs + 1
    top, left = rs.min(), cs.min()
    d = (cs - left) ** 2 + (rs - top) ** 2
    i = int(np.argmin(d))  # nonzero() lists cells in row order, argmin takes the first
    sr, sc = int(rs[i]), int(cs[i])
    g[sr, sc] = 2
    r, c, cur = sr, sc, 4
    codes = []
    while True:
        dx, dy, code = DIRS[cur]
        if g[r + dy, c + dx] == 3:
            r, c = r + dy, c + dx
            g[r, c] = 2
            codes.append(code)
        for k, (dx, dy, code) in enumerate(DIRS):
            if g[r + dy, c + dx] == 3:
                r, c = r + dy, c + dx
                g[r, c] = 2
                codes.append(code)
                cur = k
                break
        else:
            break
    for dx, dy, code in DIRS:
        if (dx, dy) == (sc - c, sr - r):
            codes.append(code)
            break
    px, py = sc + 4 * minx - 1, sr + 4 * miny - 1
    pts = [(px, py)]
    run = codes[0] if codes else None
    for code in codes:
        if code != run:
            pts.append((px, py))
            run = code
        px += MOVES[code][0]
        py += MOVES[code][1]
    return [(p[0] >> 2, p[1] >> 2) for p in pts]


def main():
    path = sys.argv[1]
    w, h, x, y, tol = map(int, sys.argv[2:7])
    mode, dilate = sys.argv[7], sys.argv[8] == "1"
    a = np.frombuffer(open(path, "rb").read(), np.uint8).reshape(h, w, 3).astype(np.int64)
    if mode == "range":
        m = similar(a, x, y, tol)
    else:
        m = region(a, x, y, tol)
    if mode == "contour":
        for px, py in contour(m, dilate):
            print(px, py)
        return
    if dilate:
        m = ndimage.binary_dilation(m, np.ones((3, 3)))
    print("".join("1" if v else "0" for v in m.flatten()))


main()
