#!/usr/bin/python3
"""Writes the PNG fixtures of the codec tests chunk by chunk (so that each colour
type, depth and ancillary chunk is exactly the one named), plus an interlaced copy
made by ImageMagick. Run with /usr/bin/python3 from this folder; the files are committed."""
import struct
import subprocess
import zlib

W, H = 11, 6


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth >= 8:
        fmt = ">B" if depth == 8 else ">H"
        return b"".join(struct.pack(fmt, s) for s in samples)
    out = bytearray()
    acc, n = 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def png(name, depth, ctype, rows, extra=b"", before_plte=b"", plte=None, after_plte=b""):
    ihdr = struct.pack(">IIBBBBB", W, H, depth, ctype, 0, 0, 0)
    raw = b"".join(b"\0" + pack_row(r, depth) for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before_plte
    if plte is not None:
        data += chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    data += after_plte + extra + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(data)


def grid(fn, channels=1):
    rows = []
    for y in range(H):
        r = []
        for x in range(W):
            v = fn(x, y)
            r.extend(v if channels > 1 else [v])
        rows.append(r)
    return rows


def rgb(x, y):
    return [(x * 23 + y * 7) & 255, (x * 3 + y * 41) & 255, (x * 59 + y * 13) & 255]


pal = [((i * 40) & 255, (255 - i * 30) & 255, (i * 90) & 255) for i in range(7)]
png("pal8.png", 8, 3, grid(lambda x, y: (x + 2 * y) % 7), plte=pal)
png("pal8_trns.png", 8, 3, grid(lambda x, y: (x + 2 * y) % 7), plte=pal,
    after_plte=chunk(b"tRNS", bytes((0, 128, 255))))
png("pal4.png", 4, 3, grid(lambda x, y: (x + y) % 7), plte=pal)
png("pal1.png", 1, 3, grid(lambda x, y: (x ^ y) & 1), plte=[(200, 30, 10), (10, 90, 250)])
png("grey1.png", 1, 0, grid(lambda x, y: (x + y) % 3 == 0 and 1 or 0))
png("grey2.png", 2, 0, grid(lambda x, y: (x + y) % 4))
png("grey8.png", 8, 0, grid(lambda x, y: (x * 21 + y * 37) & 255),
    extra=chunk(b"tRNS", struct.pack(">H", 0)))
png("grey16.png", 16, 0, grid(lambda x, y: (x * 5003 + y * 7919) & 0xFFFF))
png("greya8.png", 8, 4, grid(lambda x, y: [(x * 21) & 255, (y * 40 + x) & 255], 2))
png("rgb8.png", 8, 2, grid(rgb, 3),
    extra=chunk(b"pHYs", struct.pack(">IIB", 2835, 5906, 1)) + chunk(b"bKGD", struct.pack(">HHH", 10, 200, 255)))
png("rgb16.png", 16, 2, grid(lambda x, y: [(x * 6007) & 0xFFFF, (y * 9001) & 0xFFFF, ((x + y) * 4099) & 0xFFFF], 3),
    extra=chunk(b"bKGD", struct.pack(">HHH", 0x1234, 0xABCD, 0x00FF)))
png("rgba8.png", 8, 6, grid(lambda x, y: rgb(x, y) + [(x * 25 + y * 9) & 255], 4),
    extra=chunk(b"tEXt", b"Title\0Reflection") + chunk(b"tEXt", b"Author\0Tarnwick tests")
    + chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"compressed text")))
# Transparency keys of every colour type without an alpha channel of its own.
png("pal4_trns.png", 4, 3, grid(lambda x, y: (x + y) % 7), plte=pal, after_plte=chunk(b"tRNS", bytes((255, 0, 77))))
png("pal1_trns.png", 1, 3, grid(lambda x, y: (x ^ y) & 1), plte=[(200, 30, 10), (10, 90, 250)],
    after_plte=chunk(b"tRNS", bytes((0,))))
png("grey1_trns.png", 1, 0, grid(lambda x, y: (x + y) % 3 == 0 and 1 or 0), extra=chunk(b"tRNS", struct.pack(">H", 1)))
png("grey2_trns.png", 2, 0, grid(lambda x, y: (x + y) % 4), extra=chunk(b"tRNS", struct.pack(">H", 2)))
png("grey16_trns.png", 16, 0, grid(lambda x, y: ((x + y) % 3) * 0x4321), extra=chunk(b"tRNS", struct.pack(">H", 0x4321)))
png("rgb8_trns.png", 8, 2, grid(lambda x, y: [((x + y) % 3) * 60, 20, 200], 3),
    extra=chunk(b"tRNS", struct.pack(">HHH", 60, 20, 200)))
png("rgb16_trns.png", 16, 2, grid(lambda x, y: [((x + y) % 3) * 0x1111, 0x2020, 0xC8C8], 3),
    extra=chunk(b"tRNS", struct.pack(">HHH", 0x1111, 0x2020, 0xC8C8)))
subprocess.run(["/usr/bin/convert", "rgba8.png", "-interlace", "PNG", "PNG32:rgba8_interlaced.png"], check=True)
