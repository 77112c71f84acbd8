// BMP codec: fixtures of every header, depth and compression read against Pillow or
// ImageMagick; what the writer produces read back by both; bad data ends in the
// abort flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "bmp_png_jpeg_oracle.h"
#include "bmpfilt.h"

using namespace codec_oracle;

namespace {

// Holds everything one ReadBmpStream call needs and fills: the picture, the parameters, the abort
// flag and the mask. The mask comes back through the raw pointer and belongs to this object, which
// deletes it. It stays null when the reader made none, so tests compare it with nullptr to tell
// the two cases apart.
struct TBmpRead {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TVXMask* Mask = nullptr;
  // The reader sees the flag through this pointer, so a progress callback that sets Aborting on
  // this object stops the read that is running.
  TBmpRead() { Progress.Aborting = &Aborting; }
  ~TBmpRead() { delete Mask; }
  void Read(TStream* Stream, bool Native = false, bool IgnoreAlpha = false, bool Preview = false,
            bool NoFileHeader = false) {
    // Decides what palette files become: vx8p with the indexes kept when set, expanded to vx24RGB
    // when not. Tests that look at raw indexes through Scanline need it set.
    Params.NativePixelFormat = Native;
    ReadBmpStream(Stream, Bitmap.get(), 0, Params, Progress, Preview, NoFileHeader, Mask, IgnoreAlpha);
  }
  void ReadFile(const std::string& Name, bool Native = false, bool IgnoreAlpha = false) {
    TFileStream f(Fixture("bmp/" + Name), fmOpenRead);
    Read(&f, Native, IgnoreAlpha);
  }
};

std::vector<uint8_t> FileBytes(const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  std::vector<uint8_t> data(static_cast<size_t>(f.GetSize()));
  f.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

// Masks each sample to the bits a 5-6-5 or 5-5-5 pixel keeps: the reader leaves the
// low bits zero where the oracles repeat the high bits there.
TRgbImage KeepTopBits(TRgbImage img, int GreenBits) {
  // Index 1 of every three samples is green. 0xFC keeps six bits and 0xF8 five, so a 255 from the
  // oracle becomes 252 in the green of a 5-6-5 pixel and 248 elsewhere.
  for (size_t i = 0; i < img.Rgb.size(); ++i) img.Rgb[i] &= (i % 3 == 1 && GreenBits == 6) ? 0xFC : 0xF8;
  return img;
}

// One file with the parameters the reader must report for it. A BitsPerSample of 5 marks the
// 16-bit files, 5-6-5 ones included, and makes the test mask the oracle's samples before it
// compares.
struct TFixtureCase {
  const char* Name;
  bool Native;
  TVXPixelFormat Format;
  bool Magick;  // ImageMagick is the oracle (Pillow does not apply RLE deltas)
  int BitsPerSample, SamplesPerPixel, Version, Compression;
};

class BmpFixture : public testing::TestWithParam<TFixtureCase> {};

// Checks the reported format and parameters first, then every pixel against the oracle with no
// tolerance. The oracle's picture is adjusted beforehand in the two places where a correct read
// differs from it: pixels no run wrote, and the low bits of 16-bit pixels.
TEST_P(BmpFixture, ReadsAsTheOracleDoes) {
  const TFixtureCase& c = GetParam();
  TBmpRead r;
  r.ReadFile(c.Name, c.Native);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(r.Params.Width, 13);
  EXPECT_EQ(r.Params.Height, 7);
  EXPECT_EQ(r.Params.BitsPerSample, c.BitsPerSample);
  EXPECT_EQ(r.Params.SamplesPerPixel, c.SamplesPerPixel);
  EXPECT_EQ(r.Params.BMPVersion, c.Version);
  EXPECT_EQ(r.Params.BMPCompression, c.Compression);
  const std::string path = Fixture(std::string("bmp/") + c.Name);
  TRgbImage expected = c.Magick ? MagickRgb(path) : PillowRgb(path);
  TRgbImage actual = BitmapRgb(r.Bitmap.get());
  // Native reads need no adjustment: an unwritten pixel holds index 0 there, which the palette
  // turns into the same entry 0 that ImageMagick paints.
  if (c.Magick && !c.Native) {
    // Pixels that no RLE command wrote stay black here; ImageMagick paints them with
    // palette entry 0.
    const TVXRGB e0 = r.Params.ColorMap[0];
    // Goes by colour, not by position, so a pixel the file really wrote in the colour of entry 0
    // would be blackened too and then differ. An RLE fixture read this way must not write that
    // colour unless it is black.
    for (size_t i = 0; i < expected.Rgb.size(); i += 3)
      if (expected.Rgb[i] == e0.r && expected.Rgb[i + 1] == e0.g && expected.Rgb[i + 2] == e0.b)
        expected.Rgb[i] = expected.Rgb[i + 1] = expected.Rgb[i + 2] = 0;
  }
  if (c.BitsPerSample == 5) {
    // Both 16-bit layouts report 5 bits per sample, so the file name has to tell them apart.
    // Comparing six characters lets rgb565_table.bmp match as well.
    const int green = std::strncmp(c.Name, "rgb565", 6) == 0 ? 6 : 5;
    expected = KeepTopBits(expected, green);
  }
  EXPECT_EQ(MaxDifference(actual, expected), 0);
  // None of these files may yield a mask, not even rgb32_opaque.bmp with its four samples per
  // pixel.
  EXPECT_EQ(r.Mask, nullptr);
}

// Some palette files are listed twice, once expanded and once native, to cover both output formats
// from the same bytes. The 1-bit files bw1 and wb1 give vx1g without Native, while col1, also
// 1-bit, is expanded to colour.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BmpFixture,
    testing::Values(TFixtureCase{"bw1.bmp", false, vx1g, false, 1, 1, 1, 0},
                    TFixtureCase{"wb1.bmp", false, vx1g, false, 1, 1, 1, 0},
                    TFixtureCase{"col1.bmp", false, vx24RGB, false, 1, 1, 1, 0},
                    TFixtureCase{"col1.bmp", true, vx8p, false, 1, 1, 1, 0},
                    TFixtureCase{"os2_col1.bmp", false, vx24RGB, false, 1, 1, 2, 0},
                    TFixtureCase{"pal4.bmp", false, vx24RGB, false, 4, 1, 1, 0},
                    TFixtureCase{"pal4.bmp", true, vx8p, false, 4, 1, 1, 0},
                    TFixtureCase{"pal8.bmp", false, vx24RGB, false, 8, 1, 1, 0},
                    TFixtureCase{"pal8.bmp", true, vx8p, false, 8, 1, 1, 0},
                    TFixtureCase{"pal8_v4.bmp", false, vx24RGB, false, 8, 1, 0, 0},
                    TFixtureCase{"pal8_v5.bmp", false, vx24RGB, false, 8, 1, 0, 0},
                    TFixtureCase{"os2_pal8.bmp", false, vx24RGB, false, 8, 1, 2, 0},
                    TFixtureCase{"os2_rgb24.bmp", false, vx24RGB, false, 8, 3, 2, 0},
                    TFixtureCase{"rle8.bmp", false, vx24RGB, true, 8, 1, 1, 1},
                    TFixtureCase{"rle8.bmp", true, vx8p, true, 8, 1, 1, 1},
                    TFixtureCase{"rle4.bmp", false, vx24RGB, true, 4, 1, 1, 1},
                    TFixtureCase{"rgb555.bmp", false, vx24RGB, false, 5, 3, 1, 0},
                    TFixtureCase{"rgb565.bmp", false, vx24RGB, false, 5, 3, 1, 0},
                    TFixtureCase{"rgb565_table.bmp", false, vx24RGB, false, 5, 3, 1, 0},
                    TFixtureCase{"rgb24.bmp", false, vx24RGB, false, 8, 3, 1, 0},
                    TFixtureCase{"rgb32_opaque.bmp", false, vx24RGB, false, 8, 4, 1, 0}),
    [](const testing::TestParamInfo<TFixtureCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name and wants it
      // unique, so the extension is cut off and the native variant gets a suffix: pal8.bmp gives
      // pal8 and pal8_native.
      std::string n = info.param.Name;
      n = n.substr(0, n.find('.'));
      return n + (info.param.Native ? "_native" : "");
    });

// A picture kept in a temporary file hands out one row at a time; every decoder must
// read the same picture into it.
TEST(BmpRead, IntoTemporaryFileStorage) {
  for (const char* name : {"rgb24.bmp", "rle8.bmp", "wb1.bmp", "rgba32_topdown.bmp"}) {
    TBmpRead memory, file;
    // Has to be set before the read, which is when the picture gets its storage. The check of
    // GetLocation below proves that the threshold took effect; without it the test could compare
    // two pictures in memory.
    file.Bitmap->SetFileStorageThreshold(1);
    memory.ReadFile(name);
    file.ReadFile(name);
    ASSERT_FALSE(file.Aborting) << name;
    EXPECT_EQ(file.Bitmap->GetLocation(), vxFile) << name;
    EXPECT_EQ(MaxDifference(BitmapRgb(file.Bitmap.get()), BitmapRgb(memory.Bitmap.get())), 0) << name;
  }
}

TEST(BmpRead, FiveSixFiveWhiteKeepsLowBitsZero) {
  TBmpRead r;
  r.ReadFile("rgb565.bmp");
  // Full five bits are 31 x 8 = 248 and full six bits are 63 x 4 = 252; repeating the high bits
  // would give 255 in each.
  EXPECT_EQ(r.Bitmap->GetPixelRGB(0, 0), (TVXRGB{248, 252, 248}));
}

// A 40-byte header with bit fields is followed by the masks and only then by a colour table.
TEST(BmpRead, BitFieldMasksComeBeforeTheColourTable) {
  TBmpRead r;
  r.ReadFile("rgb565_table.bmp");
  EXPECT_EQ(r.Bitmap->GetPixelRGB(0, 0), (TVXRGB{248, 252, 248}));
  ASSERT_EQ(r.Params.ColorMapCount, 16);
  // The three masks take 12 bytes, as much as three palette entries, so a reader that took the
  // table to start right after the header would be three entries off here.
  EXPECT_EQ(r.Params.ColorMap[1], (TVXRGB{8, 239, 16}));
}

// The file has four palette entries but its pixels use indexes 0 to 5. Pillow is the oracle just
// for the indexes that have an entry; the others must come out black.
TEST(BmpRead, ShortPaletteIsPaddedWithBlack) {
  TBmpRead r;
  r.ReadFile("pal8_short.bmp");
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Params.ColorMapCount, 4);
  const TRgbImage pillow = PillowRgb(Fixture("bmp/pal8_short.bmp"));
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      // The index the fixture stores at this place: (3, 0) has 3, the last one with an entry, and
      // (4, 0) has 4, which lies past the table.
      const int index = (x + y) % 6;
      const TVXRGB c = r.Bitmap->GetPixelRGB(x, y);
      const uint8_t* p = &pillow.Rgb[static_cast<size_t>((y * 13 + x) * 3)];
      if (index < 4) {
        // TVXRGB lists blue first while the oracle's samples run red, green, blue, hence the
        // reversed order.
        EXPECT_EQ(c, (TVXRGB{p[2], p[1], p[0]}));
      } else {
        EXPECT_EQ(c, (TVXRGB{0, 0, 0}));
      }
    }
}

// The alpha formula differs from row to row, so a mask stored upside down fails: at x = 0 the top
// row has 0 and the bottom row 246. At (12, 6) the sum 228 + 246 = 474 wraps to 218.
TEST(BmpRead, TopDownAlphaStaysUnderItsPixel) {
  TBmpRead r;
  r.ReadFile("rgba32_topdown.bmp");
  ASSERT_FALSE(r.Aborting);
  ASSERT_NE(r.Mask, nullptr);
  EXPECT_EQ(r.Mask->BitsPerPixel, 8);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) EXPECT_EQ(r.Mask->GetPixel(x, y), (x * 19 + y * 41) & 255) << x << "," << y;
  EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(Fixture("bmp/rgba32_topdown.bmp"))), 0);

  TBmpRead ignored;
  ignored.ReadFile("rgba32_topdown.bmp", false, true);
  EXPECT_EQ(ignored.Mask, nullptr);
}

TEST(BmpRead, BareDibWithoutFileHeader) {
  const std::vector<uint8_t> file = FileBytes(Fixture("bmp/rgb24.bmp"));
  TMemoryStream dib;
  // The first 14 bytes are the file header. The offset of the pixels goes with it, so the reader
  // has to work out from the info header where they start.
  dib.WriteBuffer(file.data() + 14, static_cast<int64_t>(file.size()) - 14);
  dib.SetPosition(0);
  TBmpRead r;
  r.Read(&dib, false, false, false, true);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(Fixture("bmp/rgb24.bmp"))), 0);
}

TEST(BmpRead, PreviewFillsParametersOnly) {
  TBmpRead r;
  TFileStream f(Fixture("bmp/rgb24.bmp"), fmOpenRead);
  // The arguments after the stream are Native, IgnoreAlpha and Preview; the last one makes the
  // reader stop after the headers, with the bitmap left empty.
  r.Read(&f, false, true, true);
  EXPECT_FALSE(r.Aborting);
  EXPECT_TRUE(r.Bitmap->IsEmpty());
  EXPECT_EQ(r.Params.Width, 13);
  EXPECT_EQ(r.Params.SamplesPerPixel, 3);
  EXPECT_EQ(r.Params.GetDpiX(), 72);
}

TEST(BmpRead, AbortFromProgressStopsBeforeTheNextRow) {
  auto big = MakePicture(64, 200);
  TMemoryStream s;
  {
    // The writer gets a flag and a progress object of its own, so that nothing from writing
    // reaches the read under test.
    TIOParamsVals p;
    std::atomic<bool> a{false};
    TVXCodecProgress pr;
    pr.Aborting = &a;
    WriteBmpStream(&s, big.get(), p, pr, false);
  }
  s.SetPosition(0);
  TBmpRead r;
  int calls = 0;
  // Raises the flag from inside the third call. The count must still be 3 at the end, so the
  // reader has to look at the flag after the callback returns and before it reports again.
  r.Progress.OnProgress = [&](TObject*, int32_t) {
    if (++calls == 3) r.Aborting = true;
  };
  r.Read(&s);
  EXPECT_TRUE(r.Aborting);
  EXPECT_EQ(calls, 3);
  // The rows after the stop were never read: the bottom rows came first.
  EXPECT_EQ(r.Bitmap->GetPixelRGB(5, 0), (TVXRGB{0, 0, 0}));
}

// Bad data of every kind ends with the abort flag, no crash and no huge allocation.
TEST(BmpRead, BadDataSetsTheAbortFlag) {
  const std::vector<uint8_t> good = FileBytes(Fixture("bmp/rgb24.bmp"));
  // Returns a copy of the good file with some bytes overwritten in place; the length stays the
  // same, so offset plus bytes must fit in the file. The offsets used are 0 for the signature, 10
  // for the pixel offset, 14 for the header size, 18 for width and then height, and 28 for the bit
  // count. Numbers are little-endian: F0 FF FF FF is -16, and the huge size asks for 65535 x 65535
  // pixels, nearly 13 GB at 24 bits.
  auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> d = good;
    std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<ptrdiff_t>(offset));
    return d;
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"not BM", patched(0, {'B', 'N'})},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"pixels cut", std::vector<uint8_t>(good.begin(), good.end() - 60)},
      {"huge size", patched(18, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00})},
      {"zero width", patched(18, {0, 0, 0, 0})},
      {"negative width", patched(18, {0xF0, 0xFF, 0xFF, 0xFF})},
      {"bit count 7", patched(28, {7})},
      {"header size 13", patched(14, {13})},
      {"header past the data", patched(14, {0xFF, 0xFF, 0xFF, 0x00})},
      {"pixel offset past the data", patched(10, {0xFF, 0xFF, 0xFF, 0x00})},
  };
  for (const auto& [name, data] : cases) {
    TFixedMemoryStream s(const_cast<uint8_t*>(data.data()), static_cast<int64_t>(data.size()));
    TBmpRead r;
    // An exception that left this call would fail the test too: bad data has to be reported
    // through the flag alone.
    r.Read(&s);
    EXPECT_TRUE(r.Aborting) << name;
  }
}

// 24-bit rows are read whatever the compression field says. With bit fields (the
// masks after the header) Pillow reads the file as well; every variant shows the
// picture of the plain file, and only the known values change BMPCompression.
TEST(BmpRead, TwentyFourBitRowsAreReadWhateverTheCompressionField) {
  const std::string plain = Fixture("bmp/rgb24.bmp");
  const TRgbImage want = PillowRgb(plain);
  const std::vector<uint8_t> good = FileBytes(plain);
  // Red, green and blue masks as little-endian 32-bit values: 0xFF0000, 0xFF00 and 0xFF, the plain
  // order of 24-bit pixels.
  const std::vector<uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  for (const uint8_t compression : {3, 1, 4, 9}) {
    SCOPED_TRACE(int(compression));
    std::vector<uint8_t> d(good.begin(), good.begin() + 54);
    if (compression == 3) d.insert(d.end(), masks.begin(), masks.end());
    d.insert(d.end(), good.begin() + 54, good.end());
    // The pixels start after 14 + 40 = 54 header bytes, or at 66 when the 12 bytes of masks come
    // in between.
    d[10] = static_cast<uint8_t>(compression == 3 ? 66 : 54);
    d[30] = compression;
    if (compression == 3) {
      TTempPath path(".bmp");
      {
        // The inner block closes the file before Pillow opens it by its path.
        TFileStream f(path.Get(), fmCreate);
        f.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
      }
      EXPECT_EQ(MaxDifference(PillowRgb(path.Get()), want), 0);
    }
    TFixedMemoryStream s(d.data(), static_cast<int64_t>(d.size()));
    TBmpRead r;
    // A marker value: it is still there after the read for compressions 4 and 9, which shows that
    // the reader left the field alone, while 3 stores 0 and 1 stores 1.
    r.Params.BMPCompression = 7;
    r.Read(&s);
    ASSERT_FALSE(r.Aborting);
    EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), want), 0);
    EXPECT_EQ(r.Params.BMPCompression, compression == 3 ? 0 : compression == 1 ? 1 : 7);
  }
}

// A delta past the last row, runs past the width and data that stops inside an
// absolute run never write outside the image.
TEST(BmpRead, HostileRunLengthDataStaysInsideTheImage) {
  std::vector<uint8_t> file = FileBytes(Fixture("bmp/rle8.bmp"));
  const size_t data = file[10] | (file[11] << 8);
  // Keeps the headers and the palette and drops the pixel data, so that the bytes below take its
  // place.
  file.resize(data);
  // In order: a run of 200 pixels of index 7, a delta of 255 right and 3 down, a delta of 255
  // down, and an absolute run that announces 200 pixels but has one byte. The test makes no demand
  // on the abort flag, just on what was written.
  for (uint8_t b : {200, 7, 0, 2, 255, 3, 0, 2, 0, 255, 0, 200, 1}) file.push_back(b);
  TFixedMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  TBmpRead r;
  r.Read(&s);
  EXPECT_EQ(r.Bitmap->GetWidth(), 13);
  // The run of 200 pixels lands on the row's last pixel; nothing else is written.
  EXPECT_EQ(r.Bitmap->GetPixelRGB(12, 6), (TVXRGB{255 - 7, 49, 7}));
}

TEST(BmpRead, RleFourDropsPixelsPastTheWidth) {
  std::vector<uint8_t> file = FileBytes(Fixture("bmp/rle4.bmp"));
  const size_t data = file[10] | (file[11] << 8);
  file.resize(data);
  // A run of 16 pixels alternating between 13 and 14, then end of line and end of bitmap. The row
  // holds 13 pixels, so the last three of the run have no place.
  for (uint8_t b : {16, 0xDE, 0, 0, 0, 1}) file.push_back(b);
  file[34] = 6;  // the pixel data size field
  file[35] = 0;
  file[2] = static_cast<uint8_t>(file.size());
  file[3] = static_cast<uint8_t>(file.size() >> 8);
  TFixedMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  TBmpRead r;
  // Read as native so that Scanline shows the palette indexes themselves.
  r.Read(&s, true);
  ASSERT_FALSE(r.Aborting);
  for (int32_t x = 0; x < 13; ++x) {
    EXPECT_EQ(r.Bitmap->Scanline(6)[x], (x & 1) ? 0x0E : 0x0D);
    // Row 5 follows row 6 in the file, so pixels that wrapped past the width instead of being
    // dropped would show up here.
    EXPECT_EQ(r.Bitmap->Scanline(5)[x], 0);
  }
}

// Run-length data that ends after the last pixel of the last row lacks only its
// end-of-line and end-of-bitmap markers: every pixel is there, and the picture reads
// as the whole file does (Pillow reads both alike). Data that ends before the last
// row is written is refused.
TEST(BmpRead, RunLengthDataWithoutItsEndMarkersIsWhole) {
  // 4 x 2 pixels of 8-bit run-length data: a run of 5s, end of line, a run of 7s,
  // end of line, end of bitmap; the header's sizes count every byte.
  const std::vector<uint8_t> data = {4, 5, 0, 0, 4, 7, 0, 0, 0, 1};
  std::vector<uint8_t> whole = {'B', 'M'};
  auto put32 = [&whole](uint32_t v) {
    for (int i = 0; i < 4; ++i) whole.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The file header, the info header and eight palette entries of four bytes: the run-length data
  // starts at 86.
  const uint32_t dataAt = 14 + 40 + 8 * 4;
  // The rest of both headers as 32-bit values: file size 96, reserved, data offset 86; then header
  // size 40, width 4, height 2, one plane with 8 bits in the upper half, compression 1, data size
  // 10, no resolution, 8 colours used.
  for (const uint32_t v : {dataAt + static_cast<uint32_t>(data.size()), 0u, dataAt, 40u, 4u, 2u, 1u | 8u << 16, 1u,
                           static_cast<uint32_t>(data.size()), 0u, 0u, 8u, 0u})
    put32(v);
  for (uint32_t c = 0; c < 8; ++c) put32(c * 0x101010u);  // greys
  whole.insert(whole.end(), data.begin(), data.end());
  TFixedMemoryStream ws(whole.data(), static_cast<int64_t>(whole.size()));
  TBmpRead w;
  w.Read(&ws);
  ASSERT_FALSE(w.Aborting);
  // Rows are stored bottom up: the run of 5s fills row 1 with grey 0x50, and the run of 7s fills
  // row 0 with 0x70.
  EXPECT_EQ(w.Bitmap->GetPixelRGB(3, 1), (TVXRGB{0x50, 0x50, 0x50}));
  EXPECT_EQ(w.Bitmap->GetPixelRGB(0, 0), (TVXRGB{0x70, 0x70, 0x70}));
  // Cutting 2 bytes takes the end of bitmap and 4 the end of line before it, both harmless;
  // cutting 6 also takes the run of 7s, so row 0 is never written and the read must abort.
  for (const size_t missing : {2, 4, 6}) {
    std::vector<uint8_t> file(whole.begin(), whole.end() - static_cast<ptrdiff_t>(missing));
    TFixedMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    TBmpRead r;
    r.Read(&s);
    EXPECT_EQ(r.Aborting.load(), missing == 6) << missing;
    if (!r.Aborting) {
      EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), BitmapRgb(w.Bitmap.get())), 0) << missing;
    }
  }
}

// ---------------------------------------------------------------------------
// Writer

struct TWriteCase {
  const char* Name;
  TVXPixelFormat Source;
  int32_t Colours;  // 0: many
  int BitsPerSample, SamplesPerPixel, Version, Compression;
  // The bit count the header must show, bits per sample times samples per pixel: 8 x 3 gives 24.
  int ExpectedBits;
};

std::unique_ptr<TVXBitmap> SourceImage(const TWriteCase& c) {
  auto bmp = MakePicture(23, 9, c.Colours);
  if (c.Source != vx24RGB) bmp->ConvertToPixelFormat(c.Source);
  return bmp;
}

class BmpWrite : public testing::TestWithParam<TWriteCase> {};

// Writes the picture once and has three readers compare it with the source: Pillow, ImageMagick
// and this codec. The header's bit count is checked apart, since a file written at another depth
// could still show the right colours.
TEST_P(BmpWrite, PillowAndImageMagickReadWhatWasWritten) {
  const TWriteCase& c = GetParam();
  auto src = SourceImage(c);
  // Taken after the conversion in SourceImage, so what a grey or bilevel source lost there does
  // not count against the writer.
  const TRgbImage expected = BitmapRgb(src.get());
  TTempPath path(".bmp");
  {
    TFileStream f(path.Get(), fmCreate);
    TIOParamsVals p;
    p.BitsPerSample = c.BitsPerSample;
    p.SamplesPerPixel = c.SamplesPerPixel;
    p.BMPVersion = static_cast<uint8_t>(c.Version);
    p.BMPCompression = static_cast<uint8_t>(c.Compression);
    p.SetDpiX(150);
    std::atomic<bool> a{false};
    TVXCodecProgress pr;
    pr.Aborting = &a;
    WriteBmpStream(&f, src.get(), p, pr, false);
    ASSERT_FALSE(a);
  }
  const std::vector<uint8_t> file = FileBytes(path.Get());
  // The 12-byte header has 16-bit width and height, which puts the bit count 10 bytes into it;
  // with 32-bit fields it comes at 14.
  const size_t bitsAt = file[14] == 12 ? 14 + 10 : 14 + 14;
  EXPECT_EQ(file[bitsAt], c.ExpectedBits);
  EXPECT_EQ(MaxDifference(PillowRgb(path.Get()), expected), 0);
  EXPECT_EQ(MaxDifference(MagickRgb(path.Get()), expected), 0);
  TBmpRead back;
  TFileStream f(path.Get(), fmOpenRead);
  back.Read(&f);
  EXPECT_FALSE(back.Aborting);
  // A 1-bit file reads back as black and white whatever its two colours.
  if (c.ExpectedBits != 1 || c.Source == vx1g) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), expected), 0);
  }
  // The 12-byte header has no resolution fields, so the 150 dpi cannot come back from such a file.
  if (c.Version != 2) {
    EXPECT_EQ(back.Params.GetDpiX(), 150);
  }
}

// The number of colours stays within what the depth can index (200 for 8 bits, 16 for 4, 2 for 1),
// because the comparison allows no difference and a reduced palette would bring one. The
// pal8_os2_rle_ignored case asks for compression with version 2 and must still be readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, BmpWrite,
    testing::Values(TWriteCase{"rgb24_v3", vx24RGB, 0, 8, 3, 1, 0, 24},
                    TWriteCase{"rgb24_os2v2", vx24RGB, 0, 8, 3, 3, 0, 24},
                    TWriteCase{"rgb24_os2v1", vx24RGB, 0, 8, 3, 2, 0, 24},
                    TWriteCase{"pal8", vx24RGB, 200, 8, 1, 1, 0, 8},
                    TWriteCase{"pal8_rle", vx24RGB, 200, 8, 1, 1, 1, 8},
                    TWriteCase{"pal8_os2_rle_ignored", vx24RGB, 50, 8, 1, 2, 1, 8},
                    TWriteCase{"pal4", vx24RGB, 16, 4, 1, 1, 0, 4},
                    TWriteCase{"pal4_rle", vx24RGB, 16, 4, 1, 1, 1, 4},
                    TWriteCase{"two_colours_1bit", vx24RGB, 2, 1, 1, 1, 0, 1},
                    TWriteCase{"bilevel_1bit", vx1g, 0, 1, 1, 1, 0, 1},
                    TWriteCase{"grey_as_24", vx8g, 0, 8, 3, 1, 0, 24},
                    TWriteCase{"grey16_as_24", vx16g, 0, 8, 3, 1, 0, 24},
                    TWriteCase{"palette_image_8bit", vx8p, 0, 8, 1, 1, 0, 8},
                    TWriteCase{"bilevel_as_8bit", vx1g, 0, 8, 1, 1, 1, 8}),
    [](const testing::TestParamInfo<TWriteCase>& info) { return std::string(info.param.Name); });

TEST(BmpWriteDetail, AlphaGoesToTheFourthByteUnderItsPixel) {
  auto src = MakePicture(5, 3);
  // The largest value is 4 x 50 + 2 = 202, so none wraps and every pixel has an alpha of its own.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) src->SetAlpha(x, y, static_cast<uint8_t>(x * 50 + y));
  TMemoryStream s;
  TIOParamsVals p;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  WriteBmpStream(&s, src.get(), p, pr, true);
  const uint8_t* d = s.Memory();
  ASSERT_EQ(d[28], 32);
  const uint32_t off = d[10] | (d[11] << 8);
  // Bottom row first; 20 bytes per row.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(d[off + (2 - y) * 20 + x * 4 + 3], x * 50 + y);
  s.SetPosition(0);
  TBmpRead back;
  back.Read(&s);
  ASSERT_NE(back.Mask, nullptr);
  EXPECT_EQ(back.Mask->GetPixel(4, 2), 202);
}

TEST(BmpWriteDetail, RleFourOfThreeDifferentPixels) {
  auto src = std::make_unique<TVXBitmap>(3, 1, vx8p);
  // Sixteen different colours, so that the indexes 3, 9 and 12 can be told apart after a round
  // trip.
  for (int i = 0; i < 16; ++i) src->SetPaletteColor(i, TVXRGB{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  uint8_t* row = src->Scanline(0);
  row[0] = 3, row[1] = 9, row[2] = 12;
  TMemoryStream s;
  TIOParamsVals p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  p.BMPCompression = 1;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  WriteBmpStream(&s, src.get(), p, pr, false);
  const uint8_t* d = s.Memory();
  const uint32_t off = d[10] | (d[11] << 8);
  ASSERT_EQ(s.GetSize(), off + 8);
  // 00 03 opens an absolute run of three pixels; 39 C0 packs the indexes 3, 9 and 12 two to a byte
  // with a zero nibble to fill up. Two data bytes are already an even count and need no padding.
  // 00 00 ends the line and 00 01 the bitmap.
  const uint8_t expected[8] = {0x00, 0x03, 0x39, 0xC0, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(d + off, expected, 8), 0);
  s.SetPosition(0);
  TBmpRead back;
  back.Read(&s, true);
  EXPECT_EQ(back.Bitmap->Scanline(0)[0], 3);
  EXPECT_EQ(back.Bitmap->Scanline(0)[1], 9);
  EXPECT_EQ(back.Bitmap->Scanline(0)[2], 12);
}

TEST(BmpWriteDetail, ZeroDpiWritesTheDefaultResolution) {
  auto src = MakePicture(4, 4);
  TMemoryStream s;
  TIOParamsVals p;  // no owner: DPI 0
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  WriteBmpStream(&s, src.get(), p, pr, false);
  const uint8_t* d = s.Memory();
  // The horizontal resolution in pixels per metre, a little-endian 32-bit field at byte 38.
  const uint32_t ppm = d[38] | (d[39] << 8) | (d[40] << 16) | (d[41] << 24);
  // An inch is 2.54 cm, so dpi / 2.54 x 100 gives pixels per metre.
  EXPECT_EQ(ppm, static_cast<uint32_t>(Round(VXDefaultDpiX / 2.54 * 100)));
}

TEST(BmpWriteDetail, ShortWriteSetsTheAbortFlagWithoutRaising) {
  auto src = MakePicture(40, 40);
  // Far less than the picture needs: 40 rows of 120 bytes plus 54 bytes of headers make 4854 at 24
  // bits, so writing fails among the pixel rows, after the headers went out.
  TShortStream s(500);
  TIOParamsVals p;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  EXPECT_NO_THROW(WriteBmpStream(&s, src.get(), p, pr, false));
  EXPECT_TRUE(a);
  // The placeholder file header stays: no size was patched in.
  EXPECT_EQ(s.Memory()[2], 0);
}

}  // namespace
