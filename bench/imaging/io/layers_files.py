#!/usr/bin/python3
"""Writes layers files (version 6, pictures as compressed raw bitmap streams) for
measuring the layers-file reader with tarnwick_codec_run:

  layers_files.py OUT_DIR

  one_entry.lyr     one 16384 x 16384 picture (the picture bound): loads, and its
                    peak should be about the picture once (768 MB)
  three_entries.lyr three 16000 x 16000 pictures: together past the bound, refused
                    before any is decoded
  far_layer.lyr     a small picture shown at 200000 x 200000: refused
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


def layers_file(entries):
    """entries: (packed picture, PosX, PosY, display width, display height)."""
    head = b"VISTRELLAYERS" + struct.pack("<iii", 6, -1, len(entries))
    records = []
    for _, x, y, w, h in entries:
        records.append(
            struct.pack("<BBiiiBBBdBBBiiBBiiBBB", 1, 1, 255, x, y, 0, 0, 0, 2.0, 0, 1, 0, w, h, 0, 0, 0, 0, 0, 1, 0))
    at = len(head) + sum(len(r) + 8 for r in records)
    body, positions = b"", []
    for packed, *_ in entries:
        positions.append(at + len(body))
        body += struct.pack("<i", len(packed)) + packed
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


if __name__ == "__main__":
    main()
