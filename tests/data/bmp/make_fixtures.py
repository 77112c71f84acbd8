#!/usr/bin/python3
"""Writes the BMP fixtures of the codec tests byte by byte, so that every header
layout, palette order and compression variant is exactly what the test names.
Run with /usr/bin/python3 from this folder; the files are committed."""
import struct

W, H = 13, 7


def pattern(x, y):
    return ((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 71 + y * 3) & 255)


def file_header(total, offset):
    return b"BM" + struct.pack("<IHHI", total, 0, 0, offset)


def info_header(size, w, h, bits, comp=0, imgsize=0, ppm=(2835, 2835), used=0, extra=b""):
    body = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, comp, imgsize, ppm[0], ppm[1], used, 0)
    body += extra
    return body + b"\0" * (size - len(body))


def rowsize(w, bits):
    return ((w * bits + 31) // 32) * 4


def pack_rows(rows, bits, w, topdown=False):
    out = b""
    order = rows if topdown else list(reversed(rows))
    for r in order:
        if bits == 1:
            b = bytearray((w + 7) // 8)
            for x, v in enumerate(r):
                if v:
                    b[x >> 3] |= 0x80 >> (x & 7)
        elif bits == 4:
            b = bytearray((w + 1) // 2)
            for x, v in enumerate(r):
                b[x >> 1] |= (v << 4) if x % 2 == 0 else v
        else:
            b = bytes(r)
        b = bytes(b)
        out += b + b"\0" * (rowsize(w, bits) - len(b))
    return out


def write(name, header, palette, data):
    off = 14 + len(header) + len(palette)
    total = off + len(data)
    with open(name, "wb") as f:
        f.write(file_header(total, off) + header + palette + data)


def pal4(colors):
    return b"".join(bytes((b, g, r, 0)) for (r, g, b) in colors)


idx1 = [[(x + y) % 3 == 0 and 1 or 0 for x in range(W)] for y in range(H)]
write("bw1.bmp", info_header(40, W, H, 1, used=2), pal4([(0, 0, 0), (255, 255, 255)]), pack_rows(idx1, 1, W))
write("wb1.bmp", info_header(40, W, H, 1, used=2), pal4([(255, 255, 255), (0, 0, 0)]), pack_rows(idx1, 1, W))
# Two colours that are not black and white: the picture keeps them.
write("col1.bmp", info_header(40, W, H, 1, used=2), pal4([(200, 30, 60), (10, 220, 90)]), pack_rows(idx1, 1, W))
core1 = struct.pack("<IHHHH", 12, W, H, 1, 1)
write("os2_col1.bmp", core1, bytes((255, 255, 255, 120, 0, 40)), pack_rows(idx1, 1, W))

pal16 = [((i * 16) & 255, (255 - i * 16) & 255, (i * 97) & 255) for i in range(16)]
idx4 = [[(x * 3 + y) % 16 for x in range(W)] for y in range(H)]
write("pal4.bmp", info_header(40, W, H, 4, used=16), pal4(pal16), pack_rows(idx4, 4, W))

pal256 = [(i, (i * 7) & 255, 255 - i) for i in range(256)]
idx8 = [[(x * 19 + y * 23) & 255 for x in range(W)] for y in range(H)]
write("pal8.bmp", info_header(40, W, H, 8, used=0), pal4(pal256), pack_rows(idx8, 8, W))

# A palette shorter than the bit depth allows: indexes past it read as black.
idx8s = [[(x + y) % 6 for x in range(W)] for y in range(H)]
write("pal8_short.bmp", info_header(40, W, H, 8, used=4), pal4(pal256[:4]), pack_rows(idx8s, 8, W))

# RLE8 with encoded runs, absolute runs of odd and even length, a delta and end-of-line escapes.
rle8 = bytearray()
rle8 += bytes((4, 10, 0, 3, 20, 21, 22, 0, 2, 30, 0, 0))         # row 0: 4x10, abs 20 21 22 (+pad), 2x30
rle8 += bytes((0, 2, 3, 2))                                       # delta: 3 right, 2 rows on (file row 1 -> 3)
rle8 += bytes((5, 40, 0, 4, 50, 51, 52, 53, 0, 0))              # file row 3 from column 3: 5x40, abs 50..53
rle8 += bytes((13, 60, 0, 0))                                     # file row 4: full row of 60
rle8 += bytes((0, 1))                                             # end of bitmap (rows 4..6 stay 0)
write("rle8.bmp", info_header(40, W, H, 8, comp=1, imgsize=len(rle8), used=256), pal4(pal256), bytes(rle8))

rle4 = bytearray()
rle4 += bytes((5, 0x12, 0, 3, 0x34, 0x50, 0, 0))                # row 0: 1 2 1 2 1, abs 3 4 5 (2 bytes, even)
rle4 += bytes((0, 2, 2, 1))                                       # delta 2 right, 1 row on (file row 1 -> 2)
rle4 += bytes((0, 5, 0x67, 0x89, 0xA0, 0, 4, 0xBC, 0, 0))      # file row 2 from column 2: abs 6..10 (+pad), 4x B C
rle4 += bytes((13, 0xDE, 0, 0))                                   # file row 3: 13 pixels of D E
rle4 += bytes((0, 1))
write("rle4.bmp", info_header(40, W, H, 4, comp=2, imgsize=len(rle4), used=16), pal4(pal16), bytes(rle4))

# 16-bit 5-6-5 bit fields (masks after the 40-byte header) and plain 5-5-5.
def px565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def px555(r, g, b):
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)


def rows16(fn):
    rows = []
    for y in range(H):
        r = b""
        for x in range(W):
            c = (255, 255, 255) if x == 0 and y == 0 else pattern(x, y)
            r += struct.pack("<H", fn(*c))
        rows.append(r)
    return rows


masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
write("rgb565.bmp", info_header(40, W, H, 16, comp=3), masks,
      b"".join(r + b"\0" * (rowsize(W, 16) - len(r)) for r in reversed(rows16(px565))))
# The same 5-6-5 picture with a colour table of 16 entries as some writers add: the
# masks come first, then the table.
table565 = pal4([(i * 16, 255 - i * 16, i * 8) for i in range(16)])
write("rgb565_table.bmp", info_header(40, W, H, 16, comp=3, used=16), masks + table565,
      b"".join(r + b"\0" * (rowsize(W, 16) - len(r)) for r in reversed(rows16(px565))))
write("rgb555.bmp", info_header(40, W, H, 16), b"", b"".join(r + b"\0" * (rowsize(W, 16) - len(r)) for r in reversed(rows16(px555))))


def rows24():
    return [b"".join(bytes(reversed(pattern(x, y))) for x in range(W)) for y in range(H)]


write("rgb24.bmp", info_header(40, W, H, 24), b"", b"".join(r + b"\0" * (rowsize(W, 24) - len(r)) for r in reversed(rows24())))


def alpha(x, y):
    return (x * 19 + y * 41) & 255


rows32 = [b"".join(bytes(reversed(pattern(x, y))) + bytes((alpha(x, y),)) for x in range(W)) for y in range(H)]
write("rgba32_topdown.bmp", info_header(40, W, -H, 32), b"", b"".join(rows32))
rows32o = [b"".join(bytes(reversed(pattern(x, y))) + b"\xff" for x in range(W)) for y in range(H)]
write("rgb32_opaque.bmp", info_header(40, W, H, 32), b"", b"".join(reversed(rows32o)))

# Version 4 and 5 headers: the colour table follows the long header.
v4extra = struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0) + b"sRGB"
write("pal8_v4.bmp", info_header(108, W, H, 8, used=256, extra=v4extra), pal4(pal256), pack_rows(idx8, 8, W))
write("pal8_v5.bmp", info_header(124, W, H, 8, used=256, extra=v4extra), pal4(pal256), pack_rows(idx8, 8, W))

# OS/2 1.x: 12-byte core header, three-byte palette entries.
core8 = struct.pack("<IHHHH", 12, W, H, 1, 8)
write("os2_pal8.bmp", core8, b"".join(bytes((b, g, r)) for (r, g, b) in pal256), pack_rows(idx8, 8, W))
core24 = struct.pack("<IHHHH", 12, W, H, 1, 24)
write("os2_rgb24.bmp", core24, b"", b"".join(r + b"\0" * (rowsize(W, 24) - len(r)) for r in reversed(rows24())))
