# Independent numpy model of the pixel-format conversions of the image buffer.
# Reads the cases written by the conversion test and prints one line per case whose
# result differs from the model ("ok" and a count when all agree).
import struct
import sys

import numpy as np

BITS = [0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32]
G1, P8, G8, G16, RGB24, F32, CMYK, RGB48, LAB, RGB32 = range(1, 11)
WR, WG, WB = 21, 71, 8
BAYER = np.array([
    [0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26],
    [12, 44, 4, 36, 14, 46, 6, 38], [60, 28, 52, 20, 62, 30, 54, 22],
    [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
    [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]])


def tight_len(fmt, w):
    return (w + 7) // 8 if fmt == G1 else w * BITS[fmt] // 8


def decode(fmt, raw, w, h):
    """Rows (top first) of tight pixel bytes into an array of samples."""
    a = np.frombuffer(raw, dtype=np.uint8).reshape(h, tight_len(fmt, w))
    if fmt == G1:
        return np.unpackbits(a, axis=1)[:, :w].astype(np.int64)
    if fmt in (P8, G8):
        return a.astype(np.int64)
    if fmt == G16:
        return a.view('<u2').astype(np.int64)
    if fmt == F32:
        return a.view('<f4').astype(np.float64)
    if fmt in (RGB24, LAB):
        return a.reshape(h, w, 3).astype(np.int64)
    if fmt in (CMYK, RGB32):
        return a.reshape(h, w, 4).astype(np.int64)
    if fmt == RGB48:
        return a.view('<u2').reshape(h, w, 3).astype(np.int64)
    raise ValueError(fmt)


def grey8(r, g, b):
    return (r * WR + g * WG + b * WB) // 100


def grey16(r, g, b):
    return (212 * r + 713 * g + 75 * b) // 1000


def greyf(r, g, b):
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0


def fbyte(f, scale):
    v = np.trunc(np.clip(f, 0.0, 1.0) * scale)
    return v.astype(np.int64)


def lab_from_rgb(rgb):
    c = rgb[..., ::-1] / 255.0  # stored blue, green, red -> r, g, b
    lin = np.where(c <= 0.03928, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    R, G, B = lin[..., 0], lin[..., 1], lin[..., 2]
    X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047
    Y = (0.212671 * R + 0.71516 * G + 0.072169 * B) / 1.0
    Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883
    f = lambda t: np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 16.0 / 116.0)
    L = np.where(Y > 0.008856, 116 * f(Y) - 16, 903.3 * Y)
    a = 500 * (f(X) - f(Y))
    b = 200 * (f(Y) - f(Z))
    out = np.stack([np.trunc(2.5 * L), np.trunc(a), np.trunc(b)], axis=-1).astype(np.int64)
    return out & 0xFF


def rgb_from_lab(lab):
    L = lab[..., 0] * 0.39215686275
    a = np.where(lab[..., 1] > 127, lab[..., 1] - 256, lab[..., 1])
    b = np.where(lab[..., 2] > 127, lab[..., 2] - 256, lab[..., 2])
    fy = (L + 16) / 116
    fx = fy + a / 500.0
    fz = fy - b / 200.0
    inv = lambda t: np.where(t ** 3 > 0.008856, t ** 3, (t - 0.13793103448) / 7.787)
    X, Y, Z = inv(fx) * 0.95047, inv(fy), inv(fz) * 1.08883
    r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z
    g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z
    bb = 0.0557 * X - 0.204 * Y + 1.057 * Z
    def comp(c):
        with np.errstate(invalid='ignore'):
            v = np.where(c <= 0.0031308, 12.92 * c, 1.055 * np.abs(c) ** 0.41666666667 - 0.055)
        return np.clip(np.rint(v * 255), 0, 255).astype(np.int64)
    return np.stack([comp(bb), comp(g), comp(r)], axis=-1)


def to_rgb24(fmt, s, pal):
    """Source samples as blue, green, red bytes (the conversion into vx24RGB)."""
    if fmt == G1:
        v = s * 255
        return np.stack([v, v, v], axis=-1)
    if fmt == P8:
        return pal[s]
    if fmt == G8:
        return np.stack([s, s, s], axis=-1)
    if fmt == G16:
        v = s >> 8
        return np.stack([v, v, v], axis=-1)
    if fmt == F32:
        v = fbyte(s, 255.0)
        return np.stack([v, v, v], axis=-1)
    if fmt == CMYK:
        c, m, y, k = s[..., 0], s[..., 1], s[..., 2], s[..., 3]
        return np.stack([y * k // 255, m * k // 255, c * k // 255], axis=-1)
    if fmt == RGB48:
        return np.stack([s[..., 2] >> 8, s[..., 1] >> 8, s[..., 0] >> 8], axis=-1)
    if fmt == LAB:
        return rgb_from_lab(s)
    if fmt == RGB32:
        return s[..., :3]
    if fmt == RGB24:
        return s
    raise ValueError(fmt)


def direct(sf, df, method):
    if df in (CMYK, LAB):
        return sf == RGB24
    if sf in (CMYK, LAB):
        return df in (RGB24, RGB32)
    if sf == RGB32:
        return df == RGB24
    if sf == RGB48:
        return df != P8 and not (df == G1 and method != 0)
    return True


def convert(sf, df, s, pal, method):
    """Returns (samples of the destination, palette or None)."""
    if not direct(sf, df, method):
        return convert(RGB24, df, to_rgb24(sf, s, pal), None, method)
    h, w = s.shape[0], s.shape[1]
    if df == RGB24:
        return to_rgb24(sf, s, pal), None
    if df == RGB32:
        rgb = to_rgb24(sf, s, pal)
        return np.concatenate([rgb, np.full((h, w, 1), 255)], axis=-1), None
    if df == G1:
        if method == 0:
            if sf == P8:
                lvl = grey8(pal[s][..., 2], pal[s][..., 1], pal[s][..., 0]) >> 2
            elif sf == G8:
                lvl = s >> 2
            elif sf == G16:
                lvl = s >> 10
            elif sf == RGB24:
                lvl = grey8(s[..., 2], s[..., 1], s[..., 0]) >> 2
            elif sf == F32:
                lvl = fbyte(s, 255.0) >> 2
            elif sf == RGB48:
                lvl = grey8(s[..., 0] // 256, s[..., 1] // 256, s[..., 2] // 256) >> 2
            xs, ys = np.meshgrid(np.arange(w), np.arange(h))
            return (lvl > BAYER[xs & 7, ys & 7]).astype(np.int64), None
        rgb = to_rgb24(sf, s, pal)
        tr = (rgb[..., 2].sum(axis=1) // w).sum() // h
        tg = (rgb[..., 1].sum(axis=1) // w).sum() // h
        tb = (rgb[..., 0].sum(axis=1) // w).sum() // h
        level = grey8(tr, tg, tb)
        return (grey8(rgb[..., 2], rgb[..., 1], rgb[..., 0]) >= level).astype(np.int64), None
    if df == P8:
        ramp = np.stack([np.arange(256)] * 3, axis=-1)
        if sf == G1:
            p = np.zeros((256, 3), dtype=np.int64)
            p[1] = 255
            return s, p
        if sf == G8:
            return s, ramp
        if sf == G16:
            return s >> 8, ramp
        if sf == F32:
            return fbyte(s, 255.0), ramp
        raise ValueError('quantised palettes are checked elsewhere')
    if df == G8:
        if sf == G1:
            return s * 255, None
        if sf == G16:
            return s >> 8, None
        if sf == F32:
            return fbyte(s, 255.0), None
        if sf == RGB48:
            return grey8(s[..., 0] // 256, s[..., 1] // 256, s[..., 2] // 256), None
        rgb = to_rgb24(sf, s, pal)
        return grey8(rgb[..., 2], rgb[..., 1], rgb[..., 0]), None
    if df == G16:
        if sf == G1:
            return s * 65535, None
        if sf == G8:
            return s * 257, None
        if sf == F32:
            return fbyte(s, 65535.0), None
        if sf == RGB48:
            return grey16(s[..., 0], s[..., 1], s[..., 2]), None
        rgb = to_rgb24(sf, s, pal)
        return grey16(rgb[..., 2] * 257, rgb[..., 1] * 257, rgb[..., 0] * 257), None
    if df == F32:
        if sf == G1:
            v = s * 1.0
        elif sf == G8:
            v = s / 255.0
        elif sf == G16:
            v = s / 65535.0
        elif sf == RGB48:
            v = greyf(s[..., 0] / 256.0, s[..., 1] / 256.0, s[..., 2] / 256.0)
        else:
            rgb = to_rgb24(sf, s, pal)
            v = greyf(rgb[..., 2], rgb[..., 1], rgb[..., 0])
        return v.astype(np.float32).astype(np.float64), None
    if df == CMYK:
        r, g, b = s[..., 2], s[..., 1], s[..., 0]
        k = np.maximum(np.maximum(r, g), b)
        k = np.where(k == 0, 1, k)
        return np.stack([r * 255 // k, g * 255 // k, b * 255 // k, k], axis=-1), None
    if df == LAB:
        return lab_from_rgb(s), None
    if df == RGB48:
        if sf == G1:
            v = s * 65535
            return np.stack([v, v, v], axis=-1), None
        if sf == G16:
            return np.stack([s, s, s], axis=-1), None
        if sf == F32:
            v = fbyte(s, 65535.0)
            return np.stack([v, v, v], axis=-1), None
        rgb = to_rgb24(sf, s, pal)
        return np.stack([rgb[..., 2] * 257, rgb[..., 1] * 257, rgb[..., 0] * 257], axis=-1), None
    raise ValueError((sf, df))


def main():
    data = open(sys.argv[1], 'rb').read()
    pos = 0
    bad = []
    count = 0
    while pos < len(data):
        sf, df, method, w, h = struct.unpack_from('<BBBii', data, pos)
        pos += 11
        pal = np.frombuffer(data, np.uint8, 768, pos).reshape(256, 3).astype(np.int64)
        pos += 768
        n = tight_len(sf, w) * h
        src = decode(sf, data[pos:pos + n], w, h)
        pos += n
        dpal = np.frombuffer(data, np.uint8, 768, pos).reshape(256, 3).astype(np.int64)
        pos += 768
        n = tight_len(df, w) * h
        dst = decode(df, data[pos:pos + n], w, h)
        pos += n
        want, wpal = convert(sf, df, src, pal, method)
        count += 1
        if df == F32:
            same = np.array_equal(want, dst)
        else:
            same = np.array_equal(want.astype(np.int64), dst)
        if wpal is not None:
            same = same and np.array_equal(wpal, dpal)
        if not same:
            diff = np.argwhere(want != dst) if want.shape == dst.shape else 'shape'
            bad.append('%d->%d method %d: %s' % (sf, df, method, str(diff[:3]).replace('\n', ' ')))
    print('\n'.join(bad) if bad else 'ok %d' % count)


main()
