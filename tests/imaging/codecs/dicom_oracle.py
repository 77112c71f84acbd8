#!/usr/bin/python3
"""Fixtures and references for the DICOM reader's tests, made with pydicom and numpy.

make PATH KEY=VALUE...   writes a small uncompressed DICOM file (explicit VR little
                         endian) with deterministic pixels; keys: rows, cols, bits
                         (allocated), stored, signed, frames, spp, planar, photo,
                         slope, intercept, center, width, noise (garbage above the
                         stored bits), seed, gradient (a ramp instead of noise)
expect PATH FRAME [KIND] prints the developed samples the reader must deliver: the
                         values pydicom decodes, rescaled, windowed, stretched
                         linearly between their true extremes and complemented for
                         MONOCHROME1 (colour data: the samples as stored); KIND
                         "plain" for grey data read as stored (each sample moved to
                         the top of its byte, complemented for MONOCHROME1 only),
                         "stretch" for colour data stretched like grey data
batch                    runs the commands of standard input, one a line, in one
                         process ("expect" lines name a file to write instead of
                         printing: expect PATH FRAME OUT)
encaps SRC DST N BOT     copies SRC's encapsulated frames into DST, each frame split
                         into N fragments, with (BOT=1) or without a basic offset table
stripadobe SRC DST       copies SRC's baseline JPEG frames into DST without the Adobe
                         marker and with components numbered 1, 2, 3
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def make(path, opts):
    o = dict(rows=6, cols=7, bits=16, stored=None, signed=0, frames=1, spp=1, planar=0,
             photo=None, slope=None, intercept=None, center=None, width=None, noise=0, seed=1,
             gradient=0)
    for kv in opts:
        k, v = kv.split("=", 1)
        o[k] = v
    rows, cols, bits, frames, spp = int(o["rows"]), int(o["cols"]), int(o["bits"]), int(o["frames"]), int(o["spp"])
    stored = int(o["stored"] or bits)
    signed = int(o["signed"])
    rng = np.random.default_rng(int(o["seed"]))
    lo, hi = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
    shape = (frames, rows, cols, spp)
    if int(o["gradient"]):
        vals = np.linspace(lo, hi, num=rows * cols * spp * frames).round().astype(np.int64).reshape(shape)
    else:
        vals = rng.integers(lo, hi + 1, size=shape, dtype=np.int64)
    raw = vals & ((1 << stored) - 1)
    if int(o["noise"]):
        raw |= rng.integers(0, 1 << (bits - stored), size=shape, dtype=np.int64) << stored
    dtype = np.uint8 if bits == 8 else np.uint16
    arr = raw.astype(dtype)
    if spp == 3 and int(o["planar"]):
        arr = arr.transpose(0, 3, 1, 2)
    ds = Dataset()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Test^Fixture"
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = o["photo"] or ("RGB" if spp == 3 else "MONOCHROME2")
    if spp == 3:
        ds.PlanarConfiguration = int(o["planar"])
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
    ds.PixelRepresentation = signed
    if frames > 1:
        ds.NumberOfFrames = frames
    for key, tag in (("slope", "RescaleSlope"), ("intercept", "RescaleIntercept"),
                     ("center", "WindowCenter"), ("width", "WindowWidth")):
        if o[key] is not None:
            setattr(ds, tag, o[key])
    ds.PixelData = arr.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def expect(path, frame, out=sys.stdout, kind=""):
    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1)) > 1:
        arr = arr[frame]
    stored = ds.BitsStored
    if ds.SamplesPerPixel == 3 and kind != "stretch":
        print(" ".join(str(int(v)) for v in arr.reshape(-1)), file=out)
        return
    if kind == "plain":
        v = ((arr.astype(np.int64) & ((1 << stored) - 1)) << (8 - stored)) & 0xFF
        if ds.PhotometricInterpretation.strip().upper() == "MONOCHROME1":
            v = 255 - v
        print(" ".join(str(int(x)) for x in v.reshape(-1)), file=out)
        return
    # pydicom reinterprets the allocated bits; the bits above those stored are not
    # part of the value and the highest stored bit is the sign.
    raw = arr.astype(np.int64) & ((1 << stored) - 1)
    if ds.PixelRepresentation == 1:
        raw = np.where(raw >= 1 << (stored - 1), raw - (1 << stored), raw)
    arr = raw
    top = 65535.0 if stored > 8 else 255.0
    x = arr.astype(np.float64) * float(getattr(ds, "RescaleSlope", 1)) + float(getattr(ds, "RescaleIntercept", 0))
    if "WindowCenter" in ds and "WindowWidth" in ds:
        c, w = float(ds.WindowCenter), float(ds.WindowWidth)
        lo, hi = np.trunc(c - 0.5 - (w - 1) / 2), np.trunc(c - 0.5 + (w - 1) / 2)
        if w <= 1:
            x = np.where(x > c - 0.5, top, 0.0)
        else:
            mid = ((x - (c - 0.5)) / (w - 1) + 0.5) * top
            x = np.where(x <= lo, 0.0, np.where(x >= hi, top, mid))
    mn, mx = x.min(), x.max()
    stream = out
    out = np.trunc((x - mn) / (mx - mn) * top) if mx > mn else np.trunc(x)
    out = np.clip(out, 0, top).astype(np.int64)
    if ds.PhotometricInterpretation.strip().upper() == "MONOCHROME1":
        out = int(top) - out
    print(" ".join(str(int(v)) for v in out.reshape(-1)), file=stream)


def encaps(src, dst, n, bot):
    ds = pydicom.dcmread(src)
    frames = int(getattr(ds, "NumberOfFrames", 1))
    data = list(generate_pixel_data_frame(ds.PixelData, frames))
    ds.PixelData = encapsulate(data, fragments_per_frame=n, has_bot=bool(bot))
    ds.save_as(dst)


def plain_jpeg(frame):
    """The JPEG data without its Adobe marker and with components numbered 1, 2, 3:
    nothing in it says RGB any more, so only the photometric interpretation does."""
    out, i = bytearray(frame[:2]), 2
    while i < len(frame):
        marker, length = frame[i + 1], frame[i + 2] << 8 | frame[i + 3]
        seg = bytearray(frame[i:i + 2 + length])
        if marker in (0xC0, 0xC1, 0xC2):
            for k in range(seg[9]):
                seg[10 + 3 * k] = k + 1
        elif marker == 0xDA:
            for k in range(seg[4]):
                seg[5 + 2 * k] = k + 1
            out += seg + frame[i + 2 + length:]
            break
        if marker != 0xEE:
            out += seg
        i += 2 + length
    return bytes(out)


def strip_adobe(src, dst):
    ds = pydicom.dcmread(src)
    frames = int(getattr(ds, "NumberOfFrames", 1))
    data = [plain_jpeg(f) for f in generate_pixel_data_frame(ds.PixelData, frames)]
    ds.PixelData = encapsulate(data)
    ds.save_as(dst)


def batch():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "make":
            make(words[1], words[2:])
        elif words[0] == "expect":
            with open(words[3], "w") as f:
                expect(words[1], int(words[2]), f, words[4] if len(words) > 4 else "")
        elif words[0] == "encaps":
            encaps(words[1], words[2], int(words[3]), int(words[4]))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "batch":
        batch()
    elif cmd == "make":
        make(sys.argv[2], sys.argv[3:])
    elif cmd == "expect":
        expect(sys.argv[2], int(sys.argv[3]))
    elif cmd == "encaps":
        encaps(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "stripadobe":
        strip_adobe(sys.argv[2], sys.argv[3])
