// Metafile probes and headerless raw pixels: interleaved rows of every alignment
// against Pillow's raw decoder, planar samples, header skips, refused alignments.
#include <gtest/gtest.h>

#include "bmpfilt.h"
#include "formats_testutil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

// Drives ReadRawStream and the metafile probes from bytes held in memory. Raw samples carry no
// size or format, so a test first allocates the bitmap, then sets row alignment, header size,
// sample order or planar layout in the call's parameters, and reads. Interleaved results are
// compared with Pillow's decoding of the same bytes, planar ones with hand-computed pixels.
std::vector<uint8_t> Pattern(size_t N) {
  std::vector<uint8_t> d(N);
  for (size_t i = 0; i < N; ++i) d[i] = static_cast<uint8_t>(i * 37 + 11);
  return d;
}

struct TRawCase {
  int32_t Align, Header;
  bool Bgr;
};

class RawInterleaved : public testing::TestWithParam<TRawCase> {};

TEST_P(RawInterleaved, ReadsAsPillowsRawDecoder) {
  const TRawCase& c = GetParam();
  const int32_t w = 5, h = 3;
  // Bytes per row, rounded up to the alignment, which is given in bits. Five pixels take 120 bits:
  // alignment 8 gives 15 bytes, while 32 and 64 both give 16.
  const int64_t stride = (w * 24 + c.Align - 1) / c.Align * (c.Align / 8);
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.Header + stride * h));
  TScratch dir;
  WriteBytes(dir("r.raw"), data);
  TCall call;
  call.Bitmap->Allocate(w, h, vx24RGB);
  call.Params.RawPixelRowAlign = c.Align;
  call.Params.RawPixelHeaderSize = c.Header;
  call.Params.RawPixelBGR = c.Bgr;
  ReadRawStream(MemStream(data).get(), call.Bitmap.get(), call.Params, call.Progress);
  ASSERT_FALSE(call.Failed());
  // The script drops the header itself and takes the row length as an argument, but its size (5,3)
  // is fixed and must match w and h.
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nd=open(sys.argv[1],'rb').read()[int(sys.argv[2]):]\n"
      "im=Image.frombytes('RGB',(5,3),d,'raw',sys.argv[3],int(sys.argv[4]))\nsys.stdout.buffer.write(im.tobytes())",
      {dir("r.raw"), std::to_string(c.Header), c.Bgr ? "BGR" : "RGB", std::to_string(stride)});
  TRgbImage want{w, h, std::vector<uint8_t>(out.begin(), out.end())};
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), want), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawInterleaved,
                         testing::Values(TRawCase{8, 0, false}, TRawCase{32, 0, false}, TRawCase{8, 100, true},
                                         TRawCase{64, 7, false}));

TEST(RawPlanar, PlanesGoToTheSamplesOfEveryPixel) {
  // Three planes of 2 x 2: red 1..4, green 11..14, blue 21..24; red first in the file.
  std::vector<uint8_t> data = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
  TCall call;
  call.Bitmap->Allocate(2, 2, vx24RGB);
  call.Params.RawPixelPlanar = true;
  ReadRawStream(MemStream(data).get(), call.Bitmap.get(), call.Params, call.Progress);
  // Pixel (1, 0) is second in each plane, so red 2, green 12 and blue 22; TVXRGB lists blue first.
  EXPECT_EQ(call.Bitmap->GetPixel24(1, 0), (TVXRGB{22, 12, 2}));
  EXPECT_EQ(call.Bitmap->GetPixel24(0, 1), (TVXRGB{23, 13, 3}));
  TCall cmyk;
  cmyk.Bitmap->Allocate(1, 1, vxCMYK);
  cmyk.Params.RawPixelPlanar = true;
  ReadRawStream(MemStream({9, 8, 7, 6}).get(), cmyk.Bitmap.get(), cmyk.Params, cmyk.Progress);
  EXPECT_EQ(cmyk.Bitmap->Scanline(0)[3], 6);
}

TEST(RawRead, RefusesAlignmentsWithoutARowLength) {
  // The first two are not positive and 12 bits is no whole number of bytes.
  for (int32_t align : {0, -8, 12}) {
    TCall c;
    c.Bitmap->Allocate(2, 2, vx8g);
    c.Params.RawPixelRowAlign = align;
    ReadRawStream(MemStream(Pattern(16)).get(), c.Bitmap.get(), c.Params, c.Progress);
    EXPECT_TRUE(c.Failed()) << align;
  }
}

TEST(MetafileProbes, PlaceableAndPlainWmfAndEmf) {
  std::vector<uint8_t> wmf = {1, 0, 9, 0, 0, 3, 40, 0, 0, 0, 2, 0, 10, 0, 0, 0, 0, 0};
  std::vector<uint8_t> placeable = {0xD7, 0xCD, 0xC6, 0x9A};
  // The rest of the 22 bytes before the plain header stays zero, and the probe must still accept
  // it.
  placeable.resize(22, 0);
  placeable.insert(placeable.end(), wmf.begin(), wmf.end());
  std::vector<uint8_t> disk = wmf;
  disk[0] = 2;
  std::vector<uint8_t> emf(100, 0);
  emf[0] = 1;
  emf[40] = ' ';
  emf[41] = 'E';
  emf[42] = 'M';
  emf[43] = 'F';
  EXPECT_TRUE(IsWmfStream(MemStream(wmf).get()));
  EXPECT_TRUE(IsWmfStream(MemStream(placeable).get()));
  EXPECT_FALSE(IsWmfStream(MemStream(disk).get()));
  EXPECT_FALSE(IsWmfStream(MemStream({1, 0, 9}).get()));
  EXPECT_TRUE(IsEmfStream(MemStream(emf).get()));
  EXPECT_FALSE(IsEmfStream(MemStream(wmf).get()));
  // Four bytes end before the signature at offset 40, so a matching start is not enough.
  EXPECT_FALSE(IsEmfStream(MemStream({1, 0, 0, 0}).get()));
  // Kept in a variable because the temporary streams above die with their statement. A probe must
  // leave the position where it was, so that a reader can follow on the same stream.
  auto s = MemStream(placeable);
  IsWmfStream(s.get());
  EXPECT_EQ(s->GetPosition(), 0);
}

}  // namespace
