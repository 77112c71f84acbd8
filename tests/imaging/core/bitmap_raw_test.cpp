// Raw bitmap record "TVXBITMAPRAW": byte layout (checked independently with Python's
// struct module), round trips, and refusal of bad or truncated records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vxbitmap.h"
#include "testtools.h"

namespace {

// Runs a script from a temporary file and returns what the command printed. The argument is put on
// the command line unquoted, so it must be a single plain word such as a mkstemp path.
std::string RunPython(const std::string& script, const std::string& arg) {
  char name[] = "/tmp/vxraw-py-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(script.c_str(), f);
  // Closing flushes the script to disk, which has to happen before Python opens it; it closes fd
  // too.
  fclose(f);
  std::string cmd = std::string("/usr/bin/python3 ") + name + " " + arg;
  const std::string out = CaptureCommand(cmd);
  unlink(name);
  return out;
}

// Returns the path of a new file holding the record; the caller has to unlink it. The descriptor
// is closed at once because mkstemp is needed only to reserve the name, and SaveToFile writes by
// name.
std::string SaveToTempFile(TMemoryStream& m) {
  char name[] = "/tmp/vxraw-rec-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  m.SaveToFile(name);
  return name;
}

// Parses the record with struct and prints the fields it finds.
const char* kParser = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:12] == b'TVXBITMAPRAW'
ver, n = struct.unpack_from('<ii', d, 12)
pal = [tuple(d[20 + 3*i: 23 + 3*i]) for i in range(n)]
o = 20 + 3*n
w, h, fmt, allmax, q, lo, hi, r0, r1, r2, r3, adj, con, align = struct.unpack_from('<iiBBiddiiiiBii', d, o)
o += 55
bits = [0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32][fmt]
rowsize = ((w * bits + 31) >> 5) << 2 if align == 32 else ((w * bits + align - 1) // align) * (align // 8)
rows = [d[o + y*rowsize: o + (y+1)*rowsize] for y in range(h)]
o += h * rowsize
hasalpha = d[o]; o += 1
arow = ((w * 8 + 31) >> 5) << 2
alpha = []
if hasalpha:
    alpha = [d[o + y*arow: o + (y+1)*arow] for y in range(h)]
    o += h * arow
    aallmax = d[o]; o += 1
else:
    aallmax = -1
print(ver, n, w, h, fmt, allmax, q, lo, hi, r0, r1, r2, r3, adj, con, align, hasalpha, aallmax, len(d), o)
print(pal[5] if n > 5 else None)
print(' '.join(r.hex() for r in rows))
print(' '.join(r.hex() for r in alpha))
)PY";

TEST(BitmapRaw, LayoutMatchesAnIndependentParser) {
  TVXBitmap b(3, 2, vx8p);
  b.SetPaletteColor(5, VXCreateRGB(1, 2, 3));  // stored blue, green, red
  b.SetPixel8(0, 0, 5);
  b.SetPixel8(2, 1, 9);
  b.SetQuantizeColorCount(17);
  b.SetDisplayLow(-1.5);
  b.SetDisplayHigh(2.25);
  b.SetRenderOffsets({1, -2, 3, 4});
  b.SetAdjustRendering(true);
  b.SetRenderContrast(-7);
  b.SetAlpha(1, 0, 128);
  TMemoryStream m;
  ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
  // The 77 fixed bytes are 20 up to the palette, 55 of fields, the alpha flag and the alpha
  // channel's own all-max byte. With 768 palette bytes and two rows of 4 pixel and 4 alpha bytes
  // the record has 861.
  EXPECT_EQ(m.GetSize(), 77 + 3 * 256 + 2 * (4 + 4));
  EXPECT_EQ(m.GetSize(), b.GetRawStreamSize());
  std::string file = SaveToTempFile(m);
  std::string out = RunPython(kParser, file);
  unlink(file.c_str());
  // Rows are written with their padding: three pixels take 4 bytes. The padding is 00 in the pixel
  // rows but ff in the alpha rows, since the channel was created filled with 255 and only one
  // value was changed.
  EXPECT_EQ(out,
            "0 256 3 2 2 0 17 -1.5 2.25 1 -2 3 4 1 -7 32 1 0 861 861\n"
            "(3, 2, 1)\n"
            "05000000 00000900\n"
            "ff80ffff ffffffff\n");
}

TEST(BitmapRaw, SmallRecordOffsets) {
  TVXBitmap b(1, 1, vx24RGB);
  TMemoryStream m;
  ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
  // 20 bytes of header, 55 of fields, one 3-byte pixel padded to 4, and the alpha flag; without
  // alpha its all-max byte is left out.
  ASSERT_EQ(m.GetSize(), 80);
  const uint8_t* d = m.Memory();
  // The fields start at 20 when there is no palette, so the format follows width and height at 20
  // + 8. The alignment is the last field, at 20 + 51, low byte first.
  EXPECT_EQ(d[28], 5);
  EXPECT_EQ(d[71], 32);
  EXPECT_EQ(d[79], 0);  // no alpha
}

TEST(BitmapRaw, RoundTripThroughMemoryAndStream) {
  for (TVXPixelFormat f : {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB}) {
    TVXBitmap b(13, 7, f);
    // The loop runs over the whole row size, so padding bytes get a pattern as well and the row
    // comparisons below cover them.
    for (int y = 0; y < 7; ++y)
      for (int i = 0; i < b.GetRowSize(); ++i) b.Scanline(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);
    if (f == vx8p) b.SetPaletteColor(200, VXCreateRGB(4, 5, 6));
    if (f == vx8g) {
      b.GetAlphaChannel()->Fill(255);
      b.GetAlphaChannel()->SetAllMax(true);
    }
    std::vector<uint8_t> block(static_cast<size_t>(b.GetRawStreamSize()));
    // A block one byte too small is refused; the exact size is enough.
    EXPECT_FALSE(b.SaveRawToStream(block.data(), static_cast<int64_t>(block.size()) - 1, nullptr));
    ASSERT_TRUE(b.SaveRawToStream(block.data(), static_cast<int64_t>(block.size()), nullptr));
    TVXBitmap c;
    ASSERT_TRUE(c.LoadRawFromStream(block.data(), static_cast<int64_t>(block.size()), nullptr)) << int(f);
    EXPECT_EQ(c.GetPixelFormat(), f);
    for (int y = 0; y < 7; ++y) EXPECT_EQ(0, std::memcmp(b.Scanline(y), c.Scanline(y), b.GetRowSize())) << int(f);
    EXPECT_EQ(c.GetPaletteColor(200), b.GetPaletteColor(200));
    EXPECT_EQ(c.HasAlphaChannel(), f == vx8g);
    if (f == vx8g) {
      EXPECT_TRUE(c.GetAlphaChannel()->GetAllMax());
    }

    TMemoryStream m;
    ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
    EXPECT_EQ(0, std::memcmp(m.Memory(), block.data(), block.size()));
    // Saving leaves the position behind the record, so it must be rewound before loading.
    m.SetPosition(0);
    TVXBitmap d;
    ASSERT_TRUE(d.LoadRawFromStream(nullptr, 0, &m));
    // Loading takes exactly the record's bytes, which lets other data follow it in the same
    // stream.
    EXPECT_EQ(m.GetPosition(), m.GetSize());
  }
}

TEST(BitmapRaw, AlignmentOfTheRecordIsKept) {
  TVXBitmap b(5, 2, vx24RGB);
  b.SetRowAlignBits(8);
  b.SetPixel24(4, 1, VXCreateRGB(7, 8, 9));
  TMemoryStream m;
  ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
  m.SetPosition(0);
  TVXBitmap c;  // starts in vxFile
  ASSERT_TRUE(c.LoadRawFromStream(nullptr, 0, &m));
  // With 8-bit alignment a row is 5 * 3 = 15 bytes; the usual 32 bits would make it 16. The loaded
  // buffer takes its alignment from the record.
  EXPECT_EQ(c.GetRowSize(), 15);
  EXPECT_EQ(c.GetPixel24(4, 1), VXCreateRGB(7, 8, 9));
}

TEST(BitmapRaw, BadOrTruncatedRecordsAreRefusedAndChangeNothing) {
  TVXBitmap b(6, 3, vx8p);
  b.SetPaletteColor(1, VXCreateRGB(1, 1, 1));
  b.SetAlpha(2, 2, 3);
  TMemoryStream m;
  ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
  const std::vector<uint8_t> good(m.Memory(), m.Memory() + m.GetSize());

  TVXBitmap target(2, 2, vx24RGB);
  target.SetPixel24(1, 1, VXCreateRGB(9, 9, 9));
  auto unchanged = [&] {
    return target.GetWidth() == 2 && target.GetPixelFormat() == vx24RGB &&
           target.GetPixel24(1, 1) == VXCreateRGB(9, 9, 9) && !target.HasAlphaChannel();
  };
  // Cuts the record at each possible length, so the refusal is tried inside every field, row and
  // flag, from a block and from a stream. The target is reused throughout, so a partial load would
  // show up in unchanged().
  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_FALSE(target.LoadRawFromStream(good.data(), static_cast<int64_t>(n), nullptr)) << n;
    TMemoryStream s;
    s.Write(good.data(), static_cast<int64_t>(n));
    s.SetPosition(0);
    ASSERT_FALSE(target.LoadRawFromStream(nullptr, 0, &s)) << n;
    ASSERT_TRUE(unchanged()) << n;
  }
  // Overwrites bytes in a copy of the good record and tries to load it. All calls share one
  // target, so a patch that loads changes it for the checks that follow.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> d = good;
    std::copy(bytes.begin(), bytes.end(), d.begin() + at);
    return target.LoadRawFromStream(d.data(), static_cast<int64_t>(d.size()), nullptr);
  };
  // Offset 788, where the fields behind the 256 palette entries begin: width at +0, height at +4,
  // format at +8, alignment at +51.
  const size_t after = 20 + 3 * 256;
  EXPECT_FALSE(patched(0, {'X'}));
  EXPECT_FALSE(patched(12, {0xFF, 0xFF, 0xFF, 0xFF}));        // negative version
  EXPECT_FALSE(patched(16, {0x01, 0x01, 0, 0}));              // 257 palette entries
  EXPECT_FALSE(patched(after + 4, {0xFF, 0xFF, 0xFF, 0x7F})); // absurd height
  EXPECT_FALSE(patched(after + 8, {11}));                     // unknown format
  EXPECT_FALSE(patched(after + 8, {0}));                      // no format for 6 x 3 pixels
  EXPECT_FALSE(patched(after, {0xFF, 0xFF, 0xFF, 0xFF}));     // negative width
  EXPECT_FALSE(patched(after + 51, {3, 0, 0, 0}));            // alignment of 3 bits
  // Has to come before the next load, which is meant to succeed and replace the target.
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(target.LoadRawFromStream(good.data(), static_cast<int64_t>(good.size()), nullptr));
  EXPECT_EQ(target.GetAlpha(2, 2), 3);
  // Width 0 is the record of an empty buffer, whose rows are empty: the bytes after
  // the header must then be an alpha flag (here the first pixel byte, 0).
  EXPECT_TRUE(patched(after, {0, 0, 0, 0}));
  EXPECT_TRUE(target.IsEmpty());
}

// An empty buffer (a layer with no picture yet) is written and read back empty,
// with its settings; the stream is left after its record.
TEST(BitmapRaw, EmptyBufferRoundTrip) {
  for (bool keptAlpha : {false, true}) {
    TVXBitmap b(3, 2, vx8g);
    b.GetAlphaChannel();
    b.SetRenderContrast(-7);
    b.SetQuantizeColorCount(16);
    // The argument decides whether the alpha channel is freed too. A channel that is kept has no
    // pixels to belong to, and the record is expected to leave it out.
    b.FreeImage(!keptAlpha);
    ASSERT_TRUE(b.IsEmpty());
    ASSERT_EQ(b.HasAlphaChannel(), keptAlpha);
    TMemoryStream m;
    ASSERT_TRUE(b.SaveRawToStream(nullptr, 0, &m));
    EXPECT_EQ(m.GetSize(), b.GetRawStreamSize());
    // One byte behind the record shows whether loading reads too far: the position must stop just
    // before it.
    const uint8_t tail = 0x5A;
    m.Write(&tail, 1);
    m.SetPosition(0);
    // The target starts with a picture and alpha, so loading an empty record has to remove both.
    TVXBitmap c(4, 4, vx24RGB);
    c.SetAlpha(0, 0, 1);
    ASSERT_TRUE(c.LoadRawFromStream(nullptr, 0, &m)) << keptAlpha;
    EXPECT_EQ(m.GetPosition(), m.GetSize() - 1);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_FALSE(c.HasAlphaChannel());
    EXPECT_EQ(c.GetPixelFormat(), vx8g);
    EXPECT_EQ(c.GetRenderContrast(), -7);
    EXPECT_EQ(c.GetQuantizeColorCount(), 16);
    // A buffer emptied by loading must still be usable for a new picture.
    EXPECT_TRUE(c.Allocate(2, 2, vx8g));
  }
  TVXBitmap fresh;
  std::vector<uint8_t> block(static_cast<size_t>(fresh.GetRawStreamSize()));
  ASSERT_TRUE(fresh.SaveRawToStream(block.data(), static_cast<int64_t>(block.size()), nullptr));
  TVXBitmap d(1, 1, vx1g);
  EXPECT_TRUE(d.LoadRawFromStream(block.data(), static_cast<int64_t>(block.size()), nullptr));
  EXPECT_TRUE(d.IsEmpty());
  // The length check holds for an empty record as well: one byte less is refused.
  EXPECT_FALSE(d.LoadRawFromStream(block.data(), static_cast<int64_t>(block.size()) - 1, nullptr));
}

}  // namespace
