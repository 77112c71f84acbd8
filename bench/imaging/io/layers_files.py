#!/usr/bin/python3
"""Writes layers files (version 6, pictures as compressed raw bitmap streams) for
measuring the layers-file reader with tarnwick_codec_run:

  layers_files.py OUT_DIR

  one_entry.lyr     one 16384 x 16384 picture (the picture bound): loads, and its
                    peak should be about the picture once (768 MB)
  three_entries.lyr three 16000 x 16000 pictures: together past the bound, refused
                    before any is decoded
  far_layer.lyr     a small picture shown at 200000 x 200000: refused
  two_png.lyr       two 1-bit PNG pictures of 16384 x 16384 (66 KB): refused
  nine_bmp.lyr      nine run-length BMP pictures of 8192 x 4032 (10 KB): refused
"""
import os
import struct
import sys
import zlib


def raw_picture(width, height):
    """The raw bitmap stream of a black 24-bit picture, compressed, in pieces."""
    row = (width * 24 + 31) // 32 * 4
    head = b"TVXBITMAPRAW" + struct.pack("<ii", 0, 0)
    head += struct.pack("<iiBBidd4iBii", width, height, 5, 0, 0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 32)
    z = zlib.compressobj(9)
    out = [z.compress(head)]
    block = bytes(row * 256)
    left = height
    while left > 0:
        n = min(left, 256)
        out.append(z.compress(block[: row * n]))
        left -= n
    out.append(z.compress(b"\0"))  # no alpha channel
    out.append(z.flush())
    return b"".join(out)


def png_1bit(side):
    """A black 1-bit PNG picture of side x side."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = bytes(1 + side // 8)
    data = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))


def bmp_rle8(width, height):
    """A run-length BMP whose data ends the picture at once."""
    data = b"\0\1" + bytes(1008)
    at = 14 + 40 + 8
    head = b"BM" + struct.pack("<iii", at + len(data), 0, at)
    head += struct.pack("<iiiHHiiiiii", 40, width, height, 1, 8, 1, len(data), 0, 0, 2, 0)
    return head + struct.pack("<ii", 0, 0xFFFFFF) + data


def layers_file(entries, image_format=-1):
    """entries: (packed picture, PosX, PosY, display width, display height); with an
    image format other than -1 the pictures are files of that format."""
    head = b"VISTRELLAYERS" + struct.pack("<iii", 6, image_format, len(entries))
    records = []
    for _, x, y, w, h in entries:
        records.append(
            struct.pack("<BBiiiBBBdBBBiiBBiiBBB", 1, 1, 255, x, y, 0, 0, 0, 2.0, 0, 1, 0, w, h, 0, 0, 0, 0, 0, 1, 0))
    at = len(head) + sum(len(r) + 8 for r in records)
    body, positions = b"", []
    for packed, *_ in entries:
        positions.append(at + len(body))
        body += (struct.pack("<i", len(packed)) if image_format == -1 else b"") + packed
    return head + b"".join(r + struct.pack("<Q", p) for r, p in zip(records, positions)) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    big = raw_picture(16384, 16384)
    with open(os.path.join(out, "one_entry.lyr"), "wb") as f:
        f.write(layers_file([(big, 0, 0, 0, 0)]))
    near = raw_picture(16000, 16000)
    with open(os.path.join(out, "three_entries.lyr"), "wb") as f:
        f.write(layers_file([(near, 0, 0, 0, 0)] * 1 + [(raw_picture(16000, 16000 - i), 0, 0, 0, 0) for i in (1, 2)]))
    small = raw_picture(8, 8)
    with open(os.path.join(out, "far_layer.lyr"), "wb") as f:
        f.write(layers_file([(small, 0, 0, 0, 0), (small, 0, 0, 200000, 200000)]))
    png = png_1bit(16384)
    with open(os.path.join(out, "two_png.lyr"), "wb") as f:
        f.write(layers_file([(png, 0, 0, 0, 0)] * 2, image_format=8))
    bmp = bmp_rle8(8192, 4032)
    with open(os.path.join(out, "nine_bmp.lyr"), "wb") as f:
        f.write(layers_file([(bmp, 0, 0, 0, 0)] * 9, image_format=5))


if __name__ == "__main__":
    main()
