# A white fax page (CCITT group 4, one sample of one bit) of any size, written byte by
# byte: every row of a white page under a white reference row is one vertical code of
# one bit, so a page of billions of pixels takes a few kilobytes.
#   tiff_white_fax.py OUT WIDTH HEIGHT
import struct
import sys


def white_fax(width, height):
    rows = b'\xff' * (height // 8)
    if height % 8:
        rows += bytes([(0xff << (8 - height % 8)) & 0xff])
    # The end of the facsimile block: two end-of-line codes, then byte padding.
    bits = ''.join(format(b, '08b') for b in rows)[:height] + '000000000001' * 2
    bits += '0' * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 1), (259, 3, 1, 4),
               (262, 3, 1, 0), (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height),
               (279, 4, 1, len(data))]
    ifd = 8 + len(data) + len(data) % 2
    out = b'II' + struct.pack('<HI', 42, ifd) + data + b'\0' * (len(data) % 2)
    out += struct.pack('<H', len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack('<HHII', tag, kind, count, value)
    return out + struct.pack('<I', 0)


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(white_fax(int(sys.argv[2]), int(sys.argv[3])))
