#!/usr/bin/python3
"""Makes the JPEG fixtures of the codec tests with Pillow (and LittleCMS through it),
then edits marker segments byte by byte where a test needs a layout an encoder does
not write. Run with /usr/bin/python3 from this folder; the files are committed."""
import os
import struct

from PIL import Image, ImageCms

W, H = 48, 32


def picture(mode="RGB"):
    im = Image.new("RGB", (W, H))
    im.putdata([((x * 5) & 255, (y * 8) & 255, ((x + y) * 3) & 255) for y in range(H) for x in range(W)])
    return im.convert(mode)


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def insert_after_soi(data, *segments):
    return data[:2] + b"".join(segments) + data[2:]


def insert_after_first(data, marker, *segments):
    pos = 2
    while data[pos + 1] != marker:
        pos += 2 + struct.unpack(">H", data[pos + 2:pos + 4])[0]
    end = pos + 2 + struct.unpack(">H", data[pos + 2:pos + 4])[0]
    return data[:end] + b"".join(segments) + data[end:]


def save(im, name, **kw):
    im.save(name, "JPEG", quality=90, **kw)
    return open(name, "rb").read()


save(picture("L"), "grey.jpg")
rgb = save(picture(), "rgb.jpg", dpi=(300, 300))
save(picture(), "progressive.jpg", progressive=True)
save(picture("CMYK"), "cmyk.jpg")

# JFIF density in dots per centimetre: 118 dots/cm reads as 299 dpi.
data = bytearray(rgb)
assert data[6:11] == b"JFIF\0"
data[13] = 2
data[14:18] = struct.pack(">HH", 118, 118)
open("dpcm.jpg", "wb").write(bytes(data))

# JFIF aspect only (unit 0, 1:1) with an EXIF block of 72 dpi, a second APP0 and a COM.
exif = Image.Exif()
exif[0x011A] = 72.0
exif[0x011B] = 72.0
exif[0x0128] = 2
exif[0x0112] = 1
plain = save(picture(), "exif.jpg", exif=exif.tobytes())
data = insert_after_first(plain, 0xE0, segment(0xE0, b"TWK0\0second app0"), segment(0xFE, b"a comment"))
open("exif.jpg", "wb").write(data)

# An ICC profile split over three APP2 chunks stored in the order 3, 1, 2. LittleCMS
# stamps its profiles with the time, so these two files are made only once.
if not os.path.exists("icc.bin"):
  icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
  parts = [icc[: len(icc) // 3], icc[len(icc) // 3: 2 * len(icc) // 3], icc[2 * len(icc) // 3:]]
  chunks = [segment(0xE2, b"ICC_PROFILE\0" + bytes((i + 1, 3)) + p) for i, p in enumerate(parts)]
  base = save(picture(), "icc.jpg")
  open("icc.jpg", "wb").write(insert_after_first(base, 0xE0, chunks[2], chunks[0], chunks[1]))
  open("icc.bin", "wb").write(icc)

# EXIF orientation 6 (the picture must be turned a quarter clockwise to stand upright).
exif = Image.Exif()
exif[0x0112] = 6
save(picture(), "orient6.jpg", exif=exif.tobytes())

# An EXIF block whose second directory holds a 16 x 8 JPEG thumbnail.
thumb = picture().resize((16, 8))
thumb.save("thumb_tmp.jpg", "JPEG", quality=90)
tj = open("thumb_tmp.jpg", "rb").read()
os.remove("thumb_tmp.jpg")
ifd0 = struct.pack(">H", 1) + struct.pack(">HHII", 0x0112, 3, 1, 1 << 16) + struct.pack(">I", 26)
ifd1 = struct.pack(">H", 2) + struct.pack(">HHII", 0x0201, 4, 1, 56) + struct.pack(">HHII", 0x0202, 4, 1, len(tj))
tiff = b"MM\0*" + struct.pack(">I", 8) + ifd0 + ifd1 + struct.pack(">I", 0)
assert len(tiff) == 56
base = save(picture(), "thumb.jpg")
open("thumb.jpg", "wb").write(insert_after_first(base, 0xE0, segment(0xE1, b"Exif\0\0" + tiff + tj)))

# Data cut short in the middle of the entropy-coded segment.
open("truncated.jpg", "wb").write(rgb[: len(rgb) - 120])

# JFIF aspect only with an EXIF resolution of 28.35 dots per centimetre (72 dpi).
exif = Image.Exif()
exif[0x011A] = 28.35
exif[0x011B] = 28.35
exif[0x0128] = 3
save(picture(), "exif_cm.jpg", exif=exif.tobytes())
