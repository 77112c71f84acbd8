// The TIFF reader against libtiff: files that tiffcp wrote in every compression,
// tiled and planar, in every sample layout, decode to the pixels Pillow (libtiff)
// decodes; tags, pages and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "../formats_testutil.h"
#include "testtools.h"
#include "tiff_oracle.h"
#include "tiflzw.h"

using namespace tiff_oracle;
using codec_oracle::MaxDifference;
using codec_oracle::TTempPath;

namespace {

struct TCase {
  const char* Mode;
  const char* Options;
  int Tolerance;
};

}  // namespace

TEST(TiffRead, EveryCompressionAndLayoutMatchesLibtiff) {
  const TCase cases[] = {
      {"RGB", "-c none", 0},          {"RGB", "-c lzw:2", 0},         {"RGB", "-c zip", 0},
      {"RGB", "-c packbits", 0},      {"RGB", "-c jpeg:r", 6},          {"RGB", "-c jpeg", 12},        {"RGB", "-c lzw -t -w 16 -l 16", 0},
      {"RGB", "-c zip:2 -p separate", 0}, {"RGB", "-c none -p separate -r 7", 0}, {"RGB", "-c jpeg:r -t -w 32 -l 16", 6},
      {"L", "-c none", 0},            {"L", "-c lzw:2 -r 5", 0},      {"L", "-c packbits -t -w 16 -l 32", 0},
      {"1", "-c none", 0},            {"1", "-c g3:1d", 0},           {"1", "-c g3:2d", 0},
      {"1", "-c g4", 0},              {"1", "-c g4 -r 9", 0},         {"1", "-c packbits", 0},
      {"1", "-c none -t -w 16 -l 16", 0}, {"P", "-c none", 0},        {"P", "-c lzw", 0},
      {"RGBA", "-c none", 0},         {"RGBA", "-c lzw:2", 0},        {"RGBA", "-c zip -t -w 16 -l 16", 0},
  };
  TTempPath src(".tif"), out(".tif");
  std::string lastMode;
  for (const TCase& c : cases) {
    if (lastMode != c.Mode) {
      MakeSource(src.Get(), c.Mode, 45, 37);
      lastMode = c.Mode;
    }
    TiffCp(c.Options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get());
    ASSERT_FALSE(r.Aborted) << c.Mode << " " << c.Options;
    EXPECT_EQ(r.Pages, 1);
    const auto expected = codec_oracle::PillowRgb(out.Get());
    EXPECT_LE(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), expected), c.Tolerance)
        << c.Mode << " " << c.Options;
    if (std::string(c.Mode) == "1") {
      EXPECT_EQ(r.Bitmap->GetPixelFormat(), vx1g) << c.Options;
    }
    if (std::string(c.Mode) == "RGBA") {
      ASSERT_NE(r.Mask, nullptr) << c.Options;
      const auto alpha = codec_oracle::PillowBand(out.Get(), "RGBA", "A");
      std::vector<uint8_t> ours;
      for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 45; ++x) ours.push_back(r.Mask->Scanline(y)[x]);
      EXPECT_EQ(ours, alpha) << c.Options;
    }
  }
}

// Strips of more than a megabyte are read a band or a piece at a time: noise that
// deflate cannot shrink, in one strip, plain and deflated (with the predictor too).
TEST(TiffRead, OneStripLargerThanAReadPieceMatchesLibtiff) {
  TTempPath src(".tif"), out(".tif");
  codec_oracle::Python("import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(5)\n"
                       "a=r.integers(0,256,(700,800,4),dtype=np.uint8)\n"
                       "Image.fromarray(a[:,:,:3] if sys.argv[2]=='RGB' else a).save(sys.argv[1],compression='raw')\n",
                       {src.Get(), "RGB"});
  for (const char* options : {"-c none -r 700", "-c zip -r 700", "-c zip:2 -r 700"}) {
    TiffCp(options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get());
    ASSERT_FALSE(r.Aborted) << options;
    EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), codec_oracle::PillowRgb(out.Get())), 0) << options;
  }
}

// A white fax page codes each row in one bit: a banner of 262144 x 1024 takes half a KB,
// far less than its 32 MB of pixels could be judged by a ratio to the file's bytes.
// libtiff and libvips open it; so must we, within the load's memory budget.
TEST(TiffRead, AWhiteFaxBannerOfOneBitARowOpensAsLibtiffReadsIt) {
  TTempPath src(".tif"), out(".tif");
  constexpr int kWidth = 262144, kHeight = 1024;
  codec_oracle::Python("import sys\nfrom PIL import Image\n"
                       "Image.new('1',(int(sys.argv[2]),int(sys.argv[3])),1).save(sys.argv[1],compression='raw')\n",
                       {src.Get(), std::to_string(kWidth), std::to_string(kHeight)});
  TiffCp("-c g4 -r " + std::to_string(kHeight), src.Get(), out.Get());
  // The case is the one meant: one G4 strip in under a KB, all white as libvips decodes it.
  const std::string info = codec_oracle::Shell("/usr/bin/tiffinfo '" + out.Get() + "' 2>&1");
  ASSERT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
  ASSERT_NE(info.find("Rows/Strip: 1024"), std::string::npos) << info;
  ASSERT_EQ(codec_oracle::Shell("/usr/bin/vips avg '" + out.Get() + "'"), "255.000000\n");
  ASSERT_LT(std::stoll(codec_oracle::Shell("stat -c %s '" + out.Get() + "'")), 1024);
  TRead r = ReadFile(out.Get());
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap->GetWidth(), kWidth);
  ASSERT_EQ(r.Bitmap->GetHeight(), kHeight);
  for (int y = 0; y < kHeight; y += 97)
    for (int x = 0; x < kWidth; x += 4099) {
      const TVXRGB p = r.Bitmap->GetPixelRGB(x, y);
      ASSERT_EQ(p.r + p.g + p.b, 3 * 255) << x << "," << y;
    }
}

// Deflated RGB strips read alike from memory and from a file, whether their rows
// fit the picture's rows byte for byte (width 800) or not (width 45), in one strip or
// several, with and without the predictor.
TEST(TiffRead, DeflatedRgbStripsMatchLibtiffFromMemoryAndFile) {
  TTempPath src(".tif"), out(".tif");
  for (int w : {800, 45}) {
    MakeSource(src.Get(), "RGB", w, 70);
    for (const char* options : {"-c zip -r 70", "-c zip:2 -r 70", "-c zip:2 -r 9"}) {
      TiffCp(options, src.Get(), out.Get());
      const auto expected = codec_oracle::PillowRgb(out.Get());
      TFileStream file(out.Get(), fmOpenRead);
      for (bool fromFile : {false, true}) {
        const TRead r = fromFile ? ReadStream(&file) : ReadFile(out.Get());
        ASSERT_FALSE(r.Aborted) << w << " " << options << " " << fromFile;
        EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), expected), 0)
            << w << " " << options << " " << fromFile;
      }
    }
  }
}

// A strip whose deflated data stop short keeps the rows they hold and reads black
// after them; one whose data hold more rows than the strip keeps the strip's rows.
// The expected pixels are what zlib makes of the same bytes.
TEST(TiffRead, DeflatedRgbStripCutShortOrTooLongKeepsWhatZlibGives) {
  const char* program = R"(import struct, sys, zlib
import numpy as np
w, h, rows, keep = 400, 30, int(sys.argv[2]), float(sys.argv[3])
r = np.random.default_rng(3)
pix = (r.integers(0, 40, (rows, w, 3)) + np.arange(w)[None, :, None] % 200).astype(np.uint8).tobytes()
data = zlib.compress(pix, 6)
data = data[:int(len(data) * keep)]
tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, 8 + 2 + 9 * 12 + 4), (259, 3, 1, 8), (262, 3, 1, 2),
        (273, 4, 1, 8 + 2 + 9 * 12 + 4 + 6), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data))]
ifd = struct.pack('<H', len(tags)) + b''.join(struct.pack('<HHII', *t) if t[1] == 4 or t[2] > 1 else
                                               struct.pack('<HHIHH', t[0], t[1], t[2], t[3], 0) for t in tags)
open(sys.argv[1], 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + b'\0\0\0\0' + struct.pack('<3H', 8, 8, 8) + data)
d = zlib.decompressobj()
got = d.decompress(data)[:w * h * 3]
sys.stdout.buffer.write(got + bytes(w * h * 3 - len(got)))
)";
  struct TCase {
    const char* Rows;
    const char* Keep;
  } cases[] = {{"30", "1"}, {"30", "0.5"}, {"30", "0.02"}, {"33", "1"}};
  TTempPath path(".tif");
  for (const TCase& c : cases) {
    const std::string rgb = codec_oracle::Python(program, {path.Get(), c.Rows, c.Keep});
    TFileStream file(path.Get(), fmOpenRead);
    for (bool fromFile : {false, true}) {
      const TRead r = fromFile ? ReadStream(&file) : ReadFile(path.Get());
      ASSERT_FALSE(r.Aborted) << c.Rows << " " << c.Keep << " " << fromFile;
      const auto ours = codec_oracle::BitmapRgb(r.Bitmap.get());
      EXPECT_EQ(std::string(ours.Rgb.begin(), ours.Rgb.end()), rgb) << c.Rows << " " << c.Keep << " " << fromFile;
    }
  }
}

// Uncompressed strips of a file cut anywhere (inside a row, at a row's or a strip's
// end, one byte short) keep every byte the file holds; the rest reads black.
TEST(TiffRead, UncompressedStripsCutShortKeepEveryByteTheFileHolds) {
  const char* program = R"(import struct, sys
w, h, rps, cut = 400, 30, 4, int(sys.argv[2])
pix = bytes((i * 7 + 3) & 255 for i in range(w * h * 3))
strips = (h + rps - 1) // rps
start = 8 + 2 + 10 * 12 + 4 + 6 + 8 * strips
offsets = [start + k * rps * w * 3 for k in range(strips)]
counts = [min(rps, h - k * rps) * w * 3 for k in range(strips)]
tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, 8 + 2 + 10 * 12 + 4), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, strips, 8 + 2 + 10 * 12 + 4 + 6), (277, 3, 1, 3), (278, 4, 1, rps),
        (279, 4, strips, 8 + 2 + 10 * 12 + 4 + 6 + 4 * strips), (284, 3, 1, 1)]
ifd = struct.pack('<H', len(tags)) + b''.join(struct.pack('<HHII', *t) if t[1] == 4 or t[2] > 1 else
                                               struct.pack('<HHIHH', t[0], t[1], t[2], t[3], 0) for t in tags)
head = b'II*\0' + struct.pack('<I', 8) + ifd + b'\0\0\0\0' + struct.pack('<3H', 8, 8, 8)
head += struct.pack('<%dI' % strips, *offsets) + struct.pack('<%dI' % strips, *counts)
assert len(head) == start
open(sys.argv[1], 'wb').write(head + pix[:cut])
sys.stdout.buffer.write(pix[:cut] + bytes(len(pix) - cut))
)";
  TTempPath path(".tif");
  constexpr int kRow = 400 * 3, kStrip = 4 * kRow;
  for (const int cut : {kRow * 15, 4 * kStrip, 5 * kStrip + 100, 7 * kStrip + kRow + 1, 30 * kRow - 1, 30 * kRow}) {
    const std::string rgb = codec_oracle::Python(program, {path.Get(), std::to_string(cut)});
    const TRead r = ReadFile(path.Get());
    ASSERT_FALSE(r.Aborted) << cut;
    EXPECT_EQ(r.Params->DataEndedEarly, cut < 30 * kRow) << cut;
    const auto ours = codec_oracle::BitmapRgb(r.Bitmap.get());
    EXPECT_EQ(std::string(ours.Rgb.begin(), ours.Rgb.end()), rgb) << cut;
  }
}

// Whether a page's data ended early is judged by its pixels, as Pillow (libtiff)
// judges a file truncated (a page whose data cannot fill it is refused instead). Files with the directory and its values first: cut inside
// their strips (uncompressed, LZW, PackBits, fax), the data ended early; whole, or a
// whole file one of whose tags has its values past the end (the tag is lost; the
// pixels are the intact file's), it did not. A fax page whose resolution follows its
// strips, cut inside that value, is whole too. A palette page whose colour map lies
// past the end has indexes but no colours: its data ended early (Pillow refuses it).
TEST(TiffRead, DataEndedEarlyOnlyWhenPixelsAreMissingAsPillowJudges) {
  TTestFolder dir("tiffcuts");
  std::map<std::string, int64_t> firstStrip;
  {
    std::istringstream made(codec_oracle::Shell("/usr/bin/python3 " TARNWICK_TEST_DATA "/../tools/tiff_layouts.py make " +
                                                 dir.Path));
    std::string name;
    int64_t at = 0;
    while (made >> name >> at) firstStrip[name] = at;
  }
  ASSERT_EQ(firstStrip.size(), 17u);
  const TRead intact = ReadFile(dir.Path + "intact.tif");
  ASSERT_FALSE(intact.Aborted);
  const auto intactRgb = codec_oracle::BitmapRgb(intact.Bitmap.get());
  int cutsSeen = 0, wholeSeen = 0;
  for (const auto& [name, first] : firstStrip) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = formats_test::FileBytes(dir.Path + name);
    const int64_t size = static_cast<int64_t>(file.size());
    std::vector<int64_t> cuts;
    // Files with the directory first: cut inside their strips, one byte short, whole;
    // the fax page: cut up to 12 bytes short (inside its resolution); the rest whole.
    if (name.starts_with("first_"))
      for (int k = 1; k < 8; ++k) cuts.push_back(first + (size - first) * k / 8);
    if (name.starts_with("first_")) cuts.push_back(size - 1);
    if (name == "g4_values_last.tif")
      for (int64_t k = 12; k >= 1; --k) cuts.push_back(size - k);
    cuts.push_back(size);
    std::string list;
    for (const int64_t c : cuts) list += (list.empty() ? "" : ",") + std::to_string(c);
    const std::string pillow = codec_oracle::Shell("/usr/bin/python3 " TARNWICK_TEST_DATA
                                                   "/../tools/tiff_layouts.py judge " + dir.Path + name + " " + list +
                                                   " 2>/dev/null");
    ASSERT_EQ(pillow.size(), cuts.size() + 1);
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE("cut at " + std::to_string(cuts[i]) + " of " + std::to_string(size));
      TMemoryStream s;
      s.WriteBuffer(file.data(), cuts[i]);
      s.SetPosition(0);
      const TRead r = ReadStream(&s);
      const bool whole = pillow[i] == '1';
      // A cut the data cannot fill at all is refused outright, which is stronger.
      EXPECT_EQ(r.Aborted ? true : r.Params->DataEndedEarly, !whole);
      ++(whole ? wholeSeen : cutsSeen);
      if (name.starts_with("late_")) {
        EXPECT_TRUE(whole);
        EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), intactRgb), 0);
      }
    }
  }
  // Both verdicts happened: 4 files cut at 8 points, and the palette page; the whole
  // files, and the fax page 12 times.
  EXPECT_EQ(cutsSeen, 4 * 8 + 1);
  EXPECT_EQ(wholeSeen, 4 + 13 + 1 + 9 + 1);
}

// Every byte of the picture's rows, in the format the reader chose.
std::vector<uint8_t> PixelBytes(TVXBitmap* Bitmap) {
  std::vector<uint8_t> out;
  const size_t row = (size_t(Bitmap->GetWidth()) * size_t(Bitmap->GetBitCount()) + 7) / 8;
  for (int32_t y = 0; y < Bitmap->GetHeight(); ++y)
    out.insert(out.end(), Bitmap->Scanline(y), Bitmap->Scanline(y) + row);
  return out;
}

// Files as libtiff lays them out, the directory and its values after the strips, cut
// at every byte from the directory's start to the end: each cut is refused, or says
// that its data ended early, or gives the whole file's pixels (a tag whose values
// are lost is no loss of pixels). Entries lost to the end of the file are a cut: a
// byte count that lost its high byte used to leave rows of a fax page wrong.
TEST(TiffRead, DirectoryAtTheEndCutAnywhereIsRefusedFlaggedOrWhole) {
  TTestFolder dir("tiffdirlast");
  std::map<std::string, int64_t> directory;
  {
    std::istringstream made(codec_oracle::Shell("/usr/bin/python3 " TARNWICK_TEST_DATA
                                                 "/../tools/tiff_layouts.py dirlast " + dir.Path));
    std::string name;
    int64_t at = 0;
    while (made >> name >> at) directory[name] = at;
  }
  ASSERT_EQ(directory.size(), 5u);
  int positions = 0, refused = 0, flagged = 0, exact = 0;
  for (const auto& [name, at] : directory) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = formats_test::FileBytes(dir.Path + name);
    const TRead whole = ReadFile(dir.Path + name);
    ASSERT_FALSE(whole.Aborted);
    ASSERT_FALSE(whole.Params->DataEndedEarly);
    const std::vector<uint8_t> wholePixels = PixelBytes(whole.Bitmap.get());
    ASSERT_FALSE(wholePixels.empty());
    for (int64_t cut = at; cut < static_cast<int64_t>(file.size()); ++cut) {
      TMemoryStream s;
      s.WriteBuffer(file.data(), cut);
      s.SetPosition(0);
      const TRead r = ReadStream(&s);
      ++positions;
      if (r.Aborted) {
        ++refused;
      } else if (r.Params->DataEndedEarly) {
        ++flagged;
      } else {
        EXPECT_EQ(r.Bitmap->GetPixelFormat(), whole.Bitmap->GetPixelFormat()) << "cut at " << cut;
        EXPECT_TRUE(PixelBytes(r.Bitmap.get()) == wholePixels) << "cut at " << cut << " of " << file.size();
        ++exact;
      }
    }
  }
  std::printf("directory-at-end sweep: %d positions, %d refused, %d flagged cut, %d whole\n", positions, refused,
              flagged, exact);
  // Each verdict happened: the sweep reached every part of the directory.
  EXPECT_GT(refused, 0);
  EXPECT_GT(flagged, 0);
  EXPECT_GT(exact, 0);
}

TEST(TiffRead, TwoAndFourBitGreyMatchImageMagick) {
  TTempPath png(".png"), out(".tif");
  codec_oracle::Python(
      "import sys\nfrom PIL import Image\nim=Image.new('L',(37,11))\n"
      "im.putdata([(x*7+y*23)%256 for y in range(11) for x in range(37)])\nim.save(sys.argv[1])",
      {png.Get()});
  for (const char* depth : {"2", "4"}) {
    codec_oracle::Shell("/usr/bin/convert '" + png.Get() + "' -depth " + depth + " -type grayscale -compress lzw '" +
                        out.Get() + "'");
    TRead r = ReadFile(out.Get());
    ASSERT_FALSE(r.Aborted) << depth;
    EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), codec_oracle::MagickRgb(out.Get())), 0) << depth;
  }
}

TEST(TiffRead, NativeFormatsKeepTheSamples) {
  TTempPath src(".tif"), out(".tif");
  struct TNative {
    const char* Mode;
    TVXPixelFormat Format;
    const char* Options;
  } cases[] = {{"L", vx8g, "-c lzw"},     {"P", vx8p, "-c lzw"},
               {"CMYK", vxCMYK, "-c lzw"}, {"I;16", vx16g, "-c lzw"},
               // Tiles of every native format, edge tiles included.
               {"CMYK", vxCMYK, "-c lzw -t -w 16 -l 16"}, {"I;16", vx16g, "-c zip -t -w 16 -l 16"}};
  for (const auto& c : cases) {
    MakeSource(src.Get(), c.Mode, 21, 13);
    TiffCp(c.Options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get(), 0, true);
    ASSERT_FALSE(r.Aborted) << c.Mode;
    ASSERT_EQ(r.Bitmap->GetPixelFormat(), c.Format) << c.Mode;
    const std::string raw = codec_oracle::Python(
        "import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())", {out.Get()});
    std::string ours;
    const int bytes = VXBitsOf(c.Format) / 8;
    for (int y = 0; y < 13; ++y) {
      const auto* row = reinterpret_cast<const char*>(r.Bitmap->Scanline(y));
      std::string line(row, row + 21 * bytes);
      // The buffer stores CMYK as 255 minus the ink.
      if (c.Format == vxCMYK)
        for (auto& ch : line) ch = static_cast<char>(255 - static_cast<uint8_t>(ch));
      ours += line;
    }
    EXPECT_EQ(ours, raw) << c.Mode;
  }
}

TEST(TiffRead, PagesTagsAndResolution) {
  TTempPath a(".tif"), b(".tif"), both(".tif");
  MakeSource(a.Get(), "RGB", 20, 10);
  MakeSource(b.Get(), "L", 7, 9);
  codec_oracle::Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "im.save(sys.argv[1],compression='raw',description='a page',tiffinfo={269:'doc',285:'first',296:3,282:100,283:100})",
      {a.Get()});
  TiffCp("-c lzw", a.Get() + "' '" + b.Get(), both.Get());
  EXPECT_EQ(TiffImageCount([&] {
              static TMemoryStream m;
              m.LoadFromFile(both.Get());
              return &m;
            }()),
            2);
  TRead first = ReadFile(both.Get(), 0);
  EXPECT_EQ(first.Pages, 2);
  EXPECT_EQ(first.Params->TIFFDocumentName, "doc");
  EXPECT_EQ(first.Params->TIFFPageName, "first");
  EXPECT_EQ(first.Params->TIFFImageDescription, "a page");
  EXPECT_EQ(first.Params->GetDpiX(), 254);  // 100 per centimetre
  EXPECT_EQ(first.Params->TIFFCompression, 5);
  TRead second = ReadFile(both.Get(), 1);
  ASSERT_FALSE(second.Aborted);
  EXPECT_EQ(second.Bitmap->GetWidth(), 7);
  EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(second.Bitmap.get()), codec_oracle::PillowRgb(b.Get())), 0);
  EXPECT_TRUE(ReadFile(both.Get(), 2).Aborted);
}

namespace {

// A little-endian TIFF built entry by entry, for files no tool would write.
class TTiffBuilder {
 public:
  TTiffBuilder() { Bytes = {'I', 'I', 42, 0, 0, 0, 0, 0}; }
  // Appends raw data; returns its offset.
  uint32_t Data(const std::vector<uint8_t>& D) {
    const auto at = static_cast<uint32_t>(Bytes.size());
    Bytes.insert(Bytes.end(), D.begin(), D.end());
    return at;
  }
  // Appends a directory of (tag, type, count, value) entries; returns its offset.
  uint32_t Directory(const std::vector<std::array<uint32_t, 4>>& Entries, uint32_t Next = 0) {
    const auto at = static_cast<uint32_t>(Bytes.size());
    Put16(static_cast<uint16_t>(Entries.size()));
    for (const auto& e : Entries) {
      Put16(static_cast<uint16_t>(e[0]));
      Put16(static_cast<uint16_t>(e[1]));
      Put32(e[2]);
      Put32(e[3]);
    }
    Put32(Next);
    return at;
  }
  void SetFirst(uint32_t Offset) { Set32(4, Offset); }
  void Set32(size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) Bytes[At + static_cast<size_t>(i)] = static_cast<uint8_t>(V >> (8 * i));
  }
  TRead Read(int32_t Index = 0) {
    TMemoryStream m;
    m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    m.SetPosition(0);
    return ReadStream(&m, Index);
  }
  std::vector<uint8_t> Bytes;

 private:
  void Put16(uint16_t V) { Bytes.insert(Bytes.end(), {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8)}); }
  void Put32(uint32_t V) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(V >> (8 * i)));
  }
};

// A 4 x 2 grey page whose strip is at StripAt with ByteCount bytes.
std::vector<std::array<uint32_t, 4>> GreyPage(uint32_t W, uint32_t H, uint32_t StripAt, uint32_t ByteCount) {
  return {{256, 4, 1, W}, {257, 4, 1, H}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, StripAt},
          {277, 3, 1, 1}, {278, 4, 1, H}, {279, 4, 1, ByteCount}};
}

}  // namespace

TEST(TiffRead, HostileDirectoryChainsEnd) {
  TTiffBuilder self;
  const uint32_t strip = self.Data({10, 20, 30, 40, 50, 60, 70, 80});
  const uint32_t dir = self.Directory(GreyPage(4, 2, strip, 8));
  self.SetFirst(dir);
  self.Set32(self.Bytes.size() - 4, dir);  // the directory names itself as the next one
  TRead r = self.Read();
  EXPECT_FALSE(r.Aborted);
  EXPECT_EQ(r.Pages, 1);
  EXPECT_EQ(r.Bitmap->GetPixelRGB(1, 0).r, 20);

  TTiffBuilder loop;
  const uint32_t s2 = loop.Data({1, 2, 3, 4, 5, 6, 7, 8});
  const uint32_t a = loop.Directory(GreyPage(4, 2, s2, 8));
  const uint32_t b = loop.Directory(GreyPage(4, 2, s2, 8), a);
  loop.Set32(a + 2 + 9 * 12, b);  // a -> b -> a
  loop.SetFirst(a);
  EXPECT_EQ(loop.Read().Pages, 2);
  EXPECT_TRUE(loop.Read(5).Aborted);

  TTiffBuilder none;
  none.Directory(GreyPage(4, 2, 8, 8));
  EXPECT_TRUE(none.Read().Aborted);  // first-directory offset 0
}

TEST(TiffRead, HostileSizesAndDataStayInBounds) {
  struct TCase {
    const char* Name;
    std::vector<std::array<uint32_t, 4>> Extra;
    uint32_t W, H, ByteCount;
    bool Aborts;
  } cases[] = {
      {"huge claimed size", {}, 200000, 200000, 8, true},
      {"strip count past the file", {}, 4, 2, 100000, false},
      {"palette without colour map", {{262, 3, 1, 3}}, 4, 2, 8, true},
      {"tile width zero", {{322, 4, 1, 0}, {323, 4, 1, 16}, {324, 4, 1, 8}}, 4, 2, 8, true},
      {"tile offsets past the file", {{322, 4, 1, 16}, {323, 4, 1, 16}, {324, 4, 1, 999999}}, 40, 40, 8, false},
      {"bits per sample 8, 8, 16", {{258, 3, 3, 0}}, 4, 2, 8, true},
      {"LZW strip of noise", {{259, 3, 1, 5}}, 4, 2, 8, true},
      {"deflate strip of noise", {{259, 3, 1, 8}}, 4, 2, 8, false},
      // Sizes the data cannot fill are refused before anything is allocated.
      {"deflate data for 4000 x 4000", {{259, 3, 1, 8}}, 4000, 4000, 8, true},
      {"1 x 1 in a tile 2^31 - 1 wide",
       {{322, 4, 1, 0x7FFFFFFF}, {323, 4, 1, 16}, {324, 4, 1, 8}, {325, 4, 1, 8}}, 1, 1, 8, true},
      {"old-style JPEG strips of 46000 x 46000", {{259, 3, 1, 6}}, 46000, 46000, 8, true},
  };
  for (const auto& c : cases) {
    TTiffBuilder t;
    const uint32_t strip = t.Data({0x80, 0x01, 0xFF, 0x13, 0x37, 0x00, 0x42, 0x99});
    auto entries = GreyPage(c.W, c.H, strip, c.ByteCount);
    for (const auto& e : c.Extra) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x[0] == e[0]; });
      if (it != entries.end()) *it = e;
      else entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end());
    if (std::string(c.Name) == "bits per sample 8, 8, 16") {
      const uint32_t bits = t.Data({8, 0, 8, 0, 16, 0});
      for (auto& e : entries)
        if (e[0] == 258) e = {258, 3, 3, bits};
    }
    t.SetFirst(t.Directory(entries));
    TRead r = t.Read();
    EXPECT_EQ(r.Aborted, c.Aborts) << c.Name;
  }
  // A row of 65535 samples a pixel: 4 MB of LZW data could code it, but one row of
  // the million-pixel width would take 65 GB.
  TTiffBuilder wide;
  const uint32_t strip = wide.Data(std::vector<uint8_t>(4 << 20, 0));
  auto entries = GreyPage(1000000, 1, strip, 4 << 20);
  for (auto& e : entries) {
    if (e[0] == 259) e[3] = 5;
    if (e[0] == 262) e[3] = 2;
    if (e[0] == 277) e[3] = 65535;
  }
  wide.SetFirst(wide.Directory(entries));
  EXPECT_TRUE(wide.Read().Aborted);
}

// Pages past the picture bound are refused before anything is decoded, as Pillow
// refuses them: white fax pages of a few kilobytes declaring 1048576 x 8000, 90000 x
// 90000 and one row past the 262144 x 1024 banner that opens (above); and fax pages
// whose width entry is of a type the format does not define, whose four bytes once
// read as a width of 50 or 184 million. The bitmap stays empty: nothing was allocated.
TEST(TiffRead, PagesPastThePictureBoundAreRefusedBeforeDecoding) {
  TTempPath justPast(".tif");
  codec_oracle::Shell("/usr/bin/python3 " TARNWICK_TEST_DATA "/../tools/tiff_white_fax.py '" + justPast.Get() +
                      "' 262144 1025");
  struct TCase {
    std::string File;
    int32_t Width, Height;  // as the tags say; 0 for a width that is no value
    const char* PillowSays;
  } cases[] = {
      {codec_oracle::Fixture("tiff/g4-white-1048576x8000.tif"), 1048576, 8000, "DecompressionBombError"},
      {codec_oracle::Fixture("tiff/g4-white-90000x90000.tif"), 90000, 90000, "DecompressionBombError"},
      {justPast.Get(), 262144, 1025, "DecompressionBombError"},
      {codec_oracle::Fixture("tiff/tiff-g3-width-50m-rows-16.tif"), 0, 16, "UnidentifiedImageError"},
      {codec_oracle::Fixture("tiff/tiff-g3-width-184m-rows-16.tif"), 0, 16, "UnidentifiedImageError"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    // The case is the one meant: libtiff reads the declared size of the fax pages,
    // and Pillow refuses each file.
    if (c.Width > 0) {
      const std::string info = codec_oracle::Shell("/usr/bin/tiffinfo '" + c.File + "' 2>&1");
      ASSERT_NE(info.find("Image Width: " + std::to_string(c.Width) + " Image Length: " + std::to_string(c.Height)),
                std::string::npos) << info;
      ASSERT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    }
    ASSERT_EQ(codec_oracle::Python("import sys, warnings\nfrom PIL import Image\nwarnings.simplefilter('ignore')\n"
                                   "try:\n  Image.open(sys.argv[1]).load(); print('opened')\n"
                                   "except Exception as e: print(type(e).__name__)\n",
                                   {c.File}),
              std::string(c.PillowSays) + "\n");
    TRead r = ReadFile(c.File);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(r.Bitmap->IsEmpty());
    EXPECT_EQ(r.Mask, nullptr);
    EXPECT_EQ(r.Params->Width, c.Width);
    EXPECT_EQ(r.Params->Height, c.Height);
  }
}

// An entry of a data type the format does not define (0, or past the defined ones)
// holds no value: its tag reads as absent, so a page without a width or a length is
// refused and an orientation falls back to upright. The offset type of sub-directories
// (13) is a defined one: a length of that type is read.
TEST(TiffRead, EntriesOfAnUndefinedTypeReadAsAbsent) {
  struct TCase {
    const char* Name;
    std::array<uint32_t, 4> Entry;
    bool Aborts;
  } cases[] = {
      {"width of type 0", {256, 0, 1, 4}, true},
      {"length of type 14", {257, 14, 1, 2}, true},
      {"length of type 0xFFFF", {257, 0xFFFF, 1, 2}, true},
      {"orientation of type 0", {274, 0, 1, 3}, false},
      {"length of type 13", {257, 13, 1, 2}, false},
  };
  for (const auto& c : cases) {
    TTiffBuilder t;
    const uint32_t strip = t.Data({10, 20, 30, 40, 50, 60, 70, 80});
    auto entries = GreyPage(4, 2, strip, 8);
    entries.push_back({274, 3, 1, 1});
    for (auto& e : entries)
      if (e[0] == c.Entry[0]) e = c.Entry;
    std::sort(entries.begin(), entries.end());
    t.SetFirst(t.Directory(entries));
    TRead r = t.Read();
    EXPECT_EQ(r.Aborted, c.Aborts) << c.Name;
    if (c.Aborts) {
      EXPECT_TRUE(r.Bitmap->IsEmpty()) << c.Name;
      continue;
    }
    EXPECT_EQ(r.Params->GetTIFFOrientation(), 1) << c.Name;
    ASSERT_EQ(r.Bitmap->GetWidth(), 4) << c.Name;
    ASSERT_EQ(r.Bitmap->GetHeight(), 2) << c.Name;
    EXPECT_EQ(r.Bitmap->GetPixelRGB(1, 0).r, 20) << c.Name;
    EXPECT_EQ(r.Bitmap->GetPixelRGB(3, 1).r, 80) << c.Name;
  }
}

// A T.6 row whose vertical code goes backwards ends there, and the rows after it are
// read: 16 x 3, row 0 black at 4..7 (horizontal white 4 black 4, V0); row 1
// horizontal white 2 black 1, then VL3, which puts a1 at 1, before a0 at 3; row 2
// three V0 codes, a copy of row 1 as far as it was read; then the end of the strip.
TEST(TiffRead, ADamagedFaxRowEndsThereAndThePageIsRead) {
  const std::string bits = std::string("001" "1011" "011" "1") + "001" "0111" "010" "0000010" + "111" +
                           "000000000001" "000000000001";
  std::vector<uint8_t> strip((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') strip[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  TTiffBuilder t;
  const uint32_t at = t.Data(strip);
  t.SetFirst(t.Directory({{256, 4, 1, 16}, {257, 4, 1, 3}, {258, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, 0},
                          {273, 4, 1, at}, {277, 3, 1, 1}, {278, 4, 1, 3},
                          {279, 4, 1, static_cast<uint32_t>(strip.size())}}));
  TRead r = t.Read();
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap->GetPixelFormat(), vx1g);
  const uint8_t rows[3][2] = {{0xF0, 0xFF}, {0xDF, 0xFF}, {0xDF, 0xFF}};
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(r.Bitmap->Scanline(y)[0], rows[y][0]) << y;
    EXPECT_EQ(r.Bitmap->Scanline(y)[1], rows[y][1]) << y;
  }
}

TEST(TiffRead, DamagedFilesNeverCrash) {
  // Byte-flipped variants of real files in several codings, read under the sanitizers.
  TTempPath src(".tif"), out(".tif");
  MakeSource(src.Get(), "RGB", 24, 17);
  std::mt19937 rng(5);
  for (const char* options : {"-c lzw:2", "-c zip -t -w 16 -l 16", "-c packbits -r 3"}) {
    TiffCp(options, src.Get(), out.Get());
    TMemoryStream file;
    file.LoadFromFile(out.Get());
    const std::vector<uint8_t> good(file.Memory(), file.Memory() + file.GetSize());
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 1 + round % 6; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
      if (round % 7 == 0) bad.resize(rng() % bad.size());
      TMemoryStream m;
      m.WriteBuffer(bad.data(), static_cast<int64_t>(bad.size()));
      m.SetPosition(0);
      ReadStream(&m);
    }
  }
  // G4 data read as damaged bilevel pages.
  MakeSource(src.Get(), "1", 64, 40);
  TiffCp("-c g4", src.Get(), out.Get());
  TMemoryStream file;
  file.LoadFromFile(out.Get());
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bad(file.Memory(), file.Memory() + file.GetSize());
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    TMemoryStream m;
    m.WriteBuffer(bad.data(), static_cast<int64_t>(bad.size()));
    m.SetPosition(0);
    ReadStream(&m);
  }
}

TEST(TiffRead, CmykJpegPagesMatchLibtiffInStripsAndTiles) {
  TTempPath src(".tif"), out(".tif"), plain(".tif");
  MakeSource(src.Get(), "CMYK", 45, 37);
  for (const char* options : {"-c jpeg", "-c jpeg -r 8", "-c jpeg -t -w 16 -l 16"}) {
    TiffCp(options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get());
    ASSERT_FALSE(r.Aborted) << options;
    const auto ours = codec_oracle::BitmapRgb(r.Bitmap.get());
    // libtiff's decoded ink, stored uncompressed, reads to the same picture (within
    // what libtiff's JPEG decoding settings change).
    TiffCp("-c none", out.Get(), plain.Get());
    EXPECT_LE(MaxDifference(ours, codec_oracle::BitmapRgb(ReadFile(plain.Get()).Bitmap.get())), 3) << options;
    // Pillow (through libtiff) turns the decoded ink into RGB by its own rule.
    const auto pillow = codec_oracle::PillowRgb(out.Get());
    double se = 0;
    for (size_t i = 0; i < ours.Rgb.size() && i < pillow.Rgb.size(); ++i)
      se += (ours.Rgb[i] - pillow.Rgb[i]) * (ours.Rgb[i] - pillow.Rgb[i]);
    const double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(ours.Rgb.size()) / std::max(se, 1.0));
    EXPECT_GT(psnr, 30.0) << options;
  }
}

TEST(TiffRead, PaletteAlphaIsTheExtraSampleItself) {
  TTempPath pa(".tif");
  codec_oracle::Python(
      "import sys\nfrom PIL import Image\nim=Image.new('RGB',(19,7))\n"
      "im.putdata([((x*30)%256,(y*50)%256,(x*y*7)%256) for y in range(7) for x in range(19)])\n"
      "pa=im.quantize(16).convert('PA'); pa.putalpha(Image.linear_gradient('L').resize((19,7)))\n"
      "pa.save(sys.argv[1],compression='raw')",
      {pa.Get()});
  TRead r = ReadFile(pa.Get());
  ASSERT_FALSE(r.Aborted);
  ASSERT_NE(r.Mask, nullptr);
  EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), codec_oracle::PillowRgb(pa.Get())), 0);
  std::vector<uint8_t> ours;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) ours.push_back(r.Mask->Scanline(y)[x]);
  EXPECT_EQ(ours, codec_oracle::MagickAlpha(pa.Get()));
}

TEST(TiffRead, LeastSignificantBitFirstDataAtEveryDepth) {
  TTempPath src(".tif"), out(".tif");
  const TCase cases[] = {{"L", "-c none", 0},  {"L", "-c lzw:2", 0}, {"RGB", "-c zip", 0},
                         {"RGB", "-c packbits -t -w 16 -l 16", 0}, {"1", "-c none", 0}, {"1", "-c g4", 0}};
  for (const TCase& c : cases) {
    MakeSource(src.Get(), c.Mode, 45, 37);
    TiffCp(std::string("-f lsb2msb ") + c.Options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get());
    ASSERT_FALSE(r.Aborted) << c.Mode << " " << c.Options;
    EXPECT_EQ(r.Params->TIFFFillOrder, 2) << c.Options;
    EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), codec_oracle::MagickRgb(out.Get())), 0)
        << c.Mode << " " << c.Options;
  }
}

TEST(TiffRead, OneSamplePlanarPagesReadAsContiguous) {
  TTempPath src(".tif"), out(".tif");
  MakeSource(src.Get(), "L", 45, 37);
  TiffCp("-p separate -c lzw", src.Get(), out.Get());
  TRead r = ReadFile(out.Get());
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Params->TIFFPlanarConfig, 2);
  EXPECT_EQ(MaxDifference(codec_oracle::BitmapRgb(r.Bitmap.get()), codec_oracle::PillowRgb(out.Get())), 0);
}

TEST(TiffRead, PagesItCannotDecodeAreRefusedWithNothingDecoded) {
  TTempPath src(".tif"), rgb16(".tif"), out(".tif");
  MakeSource(src.Get(), "RGB", 45, 37);
  // Codings libtiff writes that the reader does not decode.
  for (const char* options : {"-c lzma", "-c zstd", "-c webp"}) {
    TiffCp(options, src.Get(), out.Get());
    TRead r = ReadFile(out.Get());
    EXPECT_TRUE(r.Aborted) << options;
    EXPECT_TRUE(r.Bitmap->IsEmpty()) << options;
    EXPECT_EQ(r.Params->Width, 45) << options;  // what the tags say is kept
  }
  // 16-bit RGB in separate planes (ImageMagick writes it).
  codec_oracle::Shell("/usr/bin/convert '" + src.Get() + "' -depth 16 -interlace plane -compress none '" +
                      rgb16.Get() + "'");
  TRead planar = ReadFile(rgb16.Get());
  EXPECT_EQ(planar.Params->TIFFPlanarConfig, 2);
  EXPECT_EQ(planar.Params->BitsPerSample, 16);
  EXPECT_TRUE(planar.Aborted);
  EXPECT_TRUE(planar.Bitmap->IsEmpty());
  // Pages no tool here writes: 32-bit grey, JPEG XL, grey of 5 bits, 8-bit fax.
  struct TOdd {
    const char* Name;
    std::vector<std::array<uint32_t, 4>> Extra;
  } odd[] = {{"32-bit grey", {{258, 3, 1, 32}}},
             {"JPEG XL", {{259, 3, 1, 50002}}},
             {"5-bit grey", {{258, 3, 1, 5}}},
             {"8-bit page coded G4", {{259, 3, 1, 4}}}};
  for (const auto& c : odd) {
    TTiffBuilder t;
    const uint32_t strip = t.Data(std::vector<uint8_t>(64, 0x5A));
    auto entries = GreyPage(4, 2, strip, 64);
    for (const auto& e : c.Extra)
      for (auto& x : entries)
        if (x[0] == e[0]) x = e;
    t.SetFirst(t.Directory(entries));
    TRead r = t.Read();
    EXPECT_TRUE(r.Aborted) << c.Name;
    EXPECT_TRUE(r.Bitmap->IsEmpty()) << c.Name;
  }
}

// JPEG pages of several strips or tiles report each piece's share as it is read;
// planar pages report after every row, the same percentage again included.
TEST(TiffRead, JpegPiecesAndPlanarRowsReportProgress) {
  TTempPath src(".tif"), out(".tif");
  struct TCase {
    const char* Options;
    int H;
    std::vector<int32_t> Steps;  // empty: one report a row
  } cases[] = {{"-c jpeg -r 16", 64, {25, 50, 75, 100}},
               {"-c jpeg -t -w 16 -l 16", 32, {25, 50, 75, 100}},
               {"-p separate -c lzw -r 50", 200, {}}};
  for (const TCase& c : cases) {
    MakeSource(src.Get(), "RGB", 32, c.H);
    TiffCp(c.Options, src.Get(), out.Get());
    TMemoryStream m;
    m.LoadFromFile(out.Get());
    TIOParamsVals p;
    p.SetDefaultParams();
    p.TIFFLZWDecompress = &TiffLzwDecode;
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    std::vector<int32_t> seen;
    progress.OnProgress = [&](TObject*, int32_t Percent) { seen.push_back(Percent); };
    TVXBitmap b;
    TVXMask* mask = nullptr;
    int32_t pages = 0;
    ReadTiffStream(&b, &m, pages, &p, progress, false, mask, false, false, false);
    delete mask;
    ASSERT_FALSE(aborting) << c.Options;
    if (!c.Steps.empty()) {
      EXPECT_EQ(seen, c.Steps) << c.Options;
      continue;
    }
    ASSERT_EQ(seen.size(), 200u) << c.Options;
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], Trunc((k + 1) * 100.0 / 200)) << k;
  }
}
