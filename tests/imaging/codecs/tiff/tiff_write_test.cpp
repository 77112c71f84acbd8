// The TIFF writer judged by libtiff: every compression and sample layout written by
// the codec is read by tiffinfo without complaint and by Pillow (libtiff) with the
// pixels written; pages inserted into a file; metadata tags.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff_oracle.h"
#include "tiflzw.h"
#include "vxparallel.h"

using namespace tiff_oracle;
using codec_oracle::BitmapRgb;
using codec_oracle::MaxDifference;
using codec_oracle::TTempPath;

namespace {

void WriterDefaults(TIOParamsVals& P) {
  P.SetDefaultParams();
  P.TIFFLZWDecompress = &TiffLzwDecode;
  P.TIFFLZWCompress = &TiffLzwEncode;
}

// Writes Bitmap as a new file; false when the writer raised the abort flag.
bool WriteFile(const std::string& Path, TVXBitmap* Bitmap, TIOParamsVals& Params) {
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  EXPECT_EQ(WriteTiffStream(&m, 0, Bitmap, Params, progress), 1);
  m.SaveToFile(Path);
  return !aborting;
}

// tiffinfo's report; the test fails when libtiff reports an error.
std::string TiffInfo(const std::string& Path) {
  const std::string out = codec_oracle::Shell("/usr/bin/tiffinfo '" + Path + "' 2>&1");
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  return out;
}

std::unique_ptr<TVXBitmap> Bilevel(int W, int H) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx1g);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (((x / 3 + y / 5) % 3 == 0) || (x * x + y * y) % 17 == 0) b->Scanline(y)[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
      else b->Scanline(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return b;
}

}  // namespace

// A smooth picture, on which JPEG's losses stay small.
std::unique_ptr<TVXBitmap> Smooth(int W, int H) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b->SetPixel24(x, y, TVXRGB{uint8_t(x * 3), uint8_t(100 + y * 2), uint8_t(200 - x - y)});
  return b;
}

TEST(TiffWrite, RgbInEveryCompressionReadsBackInLibtiff) {
  auto pic = Smooth(61, 35);
  TTempPath path(".tif");
  struct TCase {
    uint8_t Compression;
    const char* Word;
    int Tolerance;
  } cases[] = {{0, "None", 0}, {5, "LZW", 0}, {8, "PackBits", 0}, {9, "Deflate", 0}, {10, "Deflate", 0},
               {7, "JPEG", 12}};
  for (const auto& c : cases) {
    TIOParamsVals p;
    WriterDefaults(p);
    p.TIFFCompression = c.Compression;
    ASSERT_TRUE(WriteFile(path.Get(), pic.get(), p)) << c.Word;
    const std::string info = TiffInfo(path.Get());
    EXPECT_NE(info.find(c.Word), std::string::npos) << info;
    EXPECT_LE(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(pic.get())), c.Tolerance) << c.Word;
    TRead back = ReadFile(path.Get());
    ASSERT_FALSE(back.Aborted) << c.Word;
    EXPECT_LE(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), c.Tolerance) << c.Word;
  }
  // Old-style JPEG: libtiff's tiff2rgba decodes what we wrote.
  TIOParamsVals p;
    WriterDefaults(p);
  p.TIFFCompression = 6;
  ASSERT_TRUE(WriteFile(path.Get(), pic.get(), p));
  TTempPath rgba(".tif");
  codec_oracle::Shell("/usr/bin/tiff2rgba -c none '" + path.Get() + "' '" + rgba.Get() + "' 2>&1");
  EXPECT_LE(MaxDifference(codec_oracle::PillowRgb(rgba.Get()), BitmapRgb(pic.get())), 12);
  EXPECT_LE(MaxDifference(BitmapRgb(ReadFile(path.Get()).Bitmap.get()), BitmapRgb(pic.get())), 12);
}

// A deflate picture large enough for the compressor to restart several times within
// its single strip: libtiff (tiffcp), Pillow and our reader all get every pixel, and
// the strip holds the very bytes of one zlib compressor fed the rows with a full
// flush after the row that reaches 128 KB since the last, whether its pieces were
// compressed side by side or one after another.
TEST(TiffWrite, LargeDeflateStripReadsBackExactlyEverywhere) {
  auto pic = codec_oracle::MakePicture(389, 517);
  for (int y = 0; y < 517; y += 3)
    for (int x = y % 7; x < 389; x += 11) pic->SetPixel24(x, y, TVXRGB{uint8_t(x * y), uint8_t(x ^ y), uint8_t(y)});
  const char* oneCompressor = R"(import sys, zlib
from PIL import Image
im = Image.open(sys.argv[1])
f = open(sys.argv[1], 'rb')
f.seek(im.tag_v2[273][0])
strip = f.read(im.tag_v2[279][0])
data, row = im.tobytes(), im.width * 3
c = zlib.compressobj(int(sys.argv[2]))
out, since = [], 0
for y in range(im.height):
    out.append(c.compress(data[y * row:(y + 1) * row]))
    since += row
    if since >= 128 * 1024 and y + 1 < im.height:
        out.append(c.flush(zlib.Z_FULL_FLUSH))
        since = 0
out.append(c.flush())
print('same' if b''.join(out) == strip else 'differs')
)";
  TTempPath path(".tif"), plain(".tif");
  for (int run = 0; run < 6; ++run) {
    const TVXParallelMode mode = run < 3 ? vxpmSerial : vxpmParallel;
    const int32_t level = run % 3;
    TVXParallelModeScope scope(mode);
    TIOParamsVals p;
    WriterDefaults(p);
    p.TIFFCompression = 9;
    p.TIFFDeflateLevel = level;
    ASSERT_TRUE(WriteFile(path.Get(), pic.get(), p)) << level;
    const std::string info = TiffInfo(path.Get());
    EXPECT_NE(info.find("Rows/Strip: 517"), std::string::npos) << info;
    EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(pic.get())), 0) << level;
    codec_oracle::Shell("/usr/bin/tiffcp -c none '" + path.Get() + "' '" + plain.Get() + "' 2>&1");
    EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(plain.Get()), BitmapRgb(pic.get())), 0) << level;
    TRead back = ReadFile(path.Get());
    ASSERT_FALSE(back.Aborted) << level;
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0) << level;
    const char* zlibLevel = level == 0 ? "1" : level == 1 ? "6" : "9";
    EXPECT_EQ(codec_oracle::Python(oneCompressor, {path.Get(), zlibLevel}), "same\n") << mode << " " << level;
  }
}

TEST(TiffWrite, BilevelInEveryFaxCodingAndFillOrder) {
  auto page = Bilevel(203, 57);
  TTempPath path(".tif");
  for (uint8_t compression : {0, 1, 2, 3, 4, 8})
    for (int32_t fill : {1, 2}) {
      TIOParamsVals p;
    WriterDefaults(p);
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TIFFCompression = compression;
      p.TIFFFillOrder = fill;
      ASSERT_TRUE(WriteFile(path.Get(), page.get(), p)) << int(compression);
      TiffInfo(path.Get());
      EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(page.get())), 0)
          << "compression " << int(compression) << " fill " << fill;
      TRead back = ReadFile(path.Get());
      ASSERT_FALSE(back.Aborted);
      EXPECT_EQ(back.Bitmap->GetPixelFormat(), vx1g);
      EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(page.get())), 0) << int(compression);
    }
}

TEST(TiffWrite, GreyPaletteAlphaAndNativeLayouts) {
  TTempPath path(".tif");
  // A 16-colour picture as a 4-bit palette page (ColorMap of 48 values).
  auto few = codec_oracle::MakePicture(40, 20, 16);
  TIOParamsVals p;
    WriterDefaults(p);
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  ASSERT_TRUE(WriteFile(path.Get(), few.get(), p));
  EXPECT_NE(TiffInfo(path.Get()).find("Color Map"), std::string::npos);
  EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(few.get())), 0);
  // The record takes the layout written: 4-bit palette.
  EXPECT_EQ(p.BitsPerSample, 4);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.TIFFPhotometric, 3);
  EXPECT_EQ(p.TIFFCompression, 0);

  // A grey picture as 8-bit grey with LZW.
  auto grey = std::make_unique<TVXBitmap>(33, 17, vx8g);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) grey->Scanline(y)[x] = static_cast<uint8_t>(x * 7 + y * 3);
  WriterDefaults(p);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.TIFFCompression = 5;
  ASSERT_TRUE(WriteFile(path.Get(), grey.get(), p));
  EXPECT_NE(TiffInfo(path.Get()).find("min-is-black"), std::string::npos);
  EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(grey.get())), 0);

  // RGB with straight alpha, LZW: four samples, ExtraSamples unassociated.
  auto rgba = codec_oracle::MakePicture(30, 14);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 30; ++x) rgba->SetAlpha(x, y, static_cast<uint8_t>(x * 8 + y));
  WriterDefaults(p);
  p.TIFFCompression = 5;
  ASSERT_TRUE(WriteFile(path.Get(), rgba.get(), p));
  EXPECT_NE(TiffInfo(path.Get()).find("Extra Samples: 1<unassoc-alpha>"), std::string::npos);
  EXPECT_EQ(MaxDifference(codec_oracle::PillowRgb(path.Get()), BitmapRgb(rgba.get())), 0);
  const auto alpha = codec_oracle::PillowBand(path.Get(), "RGBA", "A");
  ASSERT_EQ(alpha.size(), 30u * 14);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(alpha[static_cast<size_t>(y * 30 + x)], uint8_t(x * 8 + y));

  // CMYK and 16-bit grey keep their samples.
  for (TVXPixelFormat f : {vxCMYK, vx16g, vxRGB48}) {
    TVXBitmap b(19, 11, f);
    for (int y = 0; y < 11; ++y)
      for (int i = 0; i < b.GetRowSize(); ++i) b.Scanline(y)[i] = static_cast<uint8_t>(i * 13 + y);
    WriterDefaults(p);
    if (f == vx16g) p.BitsPerSample = 16, p.SamplesPerPixel = 1;
    p.TIFFCompression = 9;
    ASSERT_TRUE(WriteFile(path.Get(), &b, p)) << int(f);
    const bool cmyk = f == vxCMYK;
    EXPECT_EQ(p.SamplesPerPixel, f == vx16g ? 1 : cmyk ? 4 : 3) << int(f);
    EXPECT_EQ(p.BitsPerSample, cmyk ? 8 : 16) << int(f);
    EXPECT_EQ(p.TIFFPhotometric, f == vx16g ? 1 : cmyk ? 5 : 2) << int(f);
    TiffInfo(path.Get());
    TRead back = ReadFile(path.Get(), 0, true);
    ASSERT_EQ(back.Bitmap->GetPixelFormat(), f);
    for (int y = 0; y < 11; ++y)
      ASSERT_EQ(std::memcmp(back.Bitmap->Scanline(y), b.Scanline(y), static_cast<size_t>(VXBitsOf(f) / 8 * 19)), 0)
          << int(f);
  }
}

TEST(TiffWrite, PagesAreInsertedWhereAsked) {
  TTempPath path(".tif");
  auto a = codec_oracle::MakePicture(10, 10, 3), b = codec_oracle::MakePicture(20, 5), c = Bilevel(30, 8);
  TMemoryStream file;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TIOParamsVals p;
    WriterDefaults(p);
  EXPECT_EQ(WriteTiffStream(&file, 0, a.get(), p, progress), 1);
  p.TIFFImageIndex = 5;  // past the end: appended
  file.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(&file, 1, b.get(), p, progress), 2);
  p.TIFFImageIndex = 0;  // first
  p.BitsPerSample = p.SamplesPerPixel = 1;
  p.TIFFCompression = 4;
  file.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(&file, 1, c.get(), p, progress), 3);
  ASSERT_FALSE(aborting);
  file.SaveToFile(path.Get());
  const std::string info = TiffInfo(path.Get());
  size_t dirs = 0;
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1)) ++dirs;
  EXPECT_EQ(dirs, 3u);
  const int widths[] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    TRead r = ReadFile(path.Get(), i);
    EXPECT_EQ(r.Bitmap->GetWidth(), widths[i]) << i;
    EXPECT_EQ(r.Pages, 3);
  }
  // Only little-endian files take pages.
  TMemoryStream mm;
  mm.WriteBuffer("MM\0*\0\0\0\0", 8);
  mm.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(&mm, 1, a.get(), p, progress), 0);
  EXPECT_TRUE(aborting);
}

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& S) { return std::vector<uint8_t>(S.Memory(), S.Memory() + S.GetSize()); }

size_t Directories(const std::string& Info) {
  size_t n = 0;
  for (size_t at = Info.find("TIFF Directory"); at != std::string::npos; at = Info.find("TIFF Directory", at + 1)) ++n;
  return n;
}

}  // namespace

// A page is added only at a link of the chain the reader walks. A file whose last
// directory is cut short in the middle of its link (a copy broken off) takes no page:
// the appended bytes would become part of that directory. Every such save, and one
// with a negative index, is refused and leaves the file byte for byte as it was; the
// header that libtiff reads is never touched. A chain whose last link comes back to
// its first directory takes the page at that link.
TEST(TiffWrite, PagesGoOnlyAtLinksOfTheChain) {
  auto a = codec_oracle::MakePicture(10, 10, 3), b = codec_oracle::MakePicture(20, 5), c = Bilevel(30, 8);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TIOParamsVals p;
  WriterDefaults(p);
  TMemoryStream sound;
  ASSERT_EQ(WriteTiffStream(&sound, 0, a.get(), p, progress), 1);
  p.TIFFImageIndex = 1;
  ASSERT_EQ(WriteTiffStream(&sound, 1, b.get(), p, progress), 2);
  ASSERT_FALSE(aborting);
  // The second directory, added last, ends the file with its link.
  TMemoryStream cut;
  cut.WriteBuffer(sound.Memory(), sound.GetSize() - 2);
  TTempPath path(".tif");
  cut.SaveToFile(path.Get());
  const std::string before = codec_oracle::Shell("/usr/bin/tiffinfo '" + path.Get() + "' 2>&1");
  ASSERT_GE(Directories(before), 1u) << before;
  struct TCase {
    TMemoryStream* File;
    int32_t Index;
  } refused[] = {{&cut, 0}, {&cut, 1}, {&cut, 2}, {&cut, 5}, {&cut, -1}, {&sound, -1}};
  for (const TCase& r : refused) {
    const std::vector<uint8_t> was = Bytes(*r.File);
    aborting = false;
    p.TIFFImageIndex = r.Index;
    r.File->SetPosition(0);
    EXPECT_EQ(WriteTiffStream(r.File, 1, c.get(), p, progress), 0) << r.Index;
    EXPECT_TRUE(aborting) << r.Index;
    EXPECT_EQ(Bytes(*r.File), was) << r.Index;
  }
  // The last link of the sound file made to come back to the first directory.
  uint8_t first[4];
  std::memcpy(first, sound.Memory() + 4, 4);
  std::memcpy(sound.Memory() + sound.GetSize() - 4, first, 4);
  aborting = false;
  p.TIFFImageIndex = 7;
  sound.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(&sound, 1, c.get(), p, progress), 3);
  ASSERT_FALSE(aborting);
  sound.SaveToFile(path.Get());
  EXPECT_EQ(Directories(TiffInfo(path.Get())), 3u);
  const int widths[] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    TRead r = ReadFile(path.Get(), i);
    EXPECT_EQ(r.Pages, 3);
    EXPECT_EQ(r.Bitmap->GetWidth(), widths[i]) << i;
  }
}

TEST(TiffWrite, MetadataTagsRoundTrip) {
  TTempPath path(".tif");
  auto pic = codec_oracle::MakePicture(8, 6);
  TIOParamsVals p;
    WriterDefaults(p);
  p.TIFFDocumentName = "the document";
  p.TIFFPageName = "p1";
  p.TIFFImageDescription = "described";
  p.XMPPacket = "<x:xmpmeta>tarnwick</x:xmpmeta>";
  p.SetDpiX(150);
  p.SetDpiY(75);
  p.TIFFXPos = 3;
  const char iptc[] = "Caption ten";
  p.IPTCInfo.AddData(2, 120, iptc, 10);
  ASSERT_TRUE(WriteFile(path.Get(), pic.get(), p));
  // Whole dots per inch over 1, the position in inches over 10000, as libtiff stores them.
  EXPECT_EQ(codec_oracle::Python("import sys\nfrom PIL import Image\nt = Image.open(sys.argv[1]).tag\n"
                                 "print(t[282], t[283], t[286])\n", {path.Get()}),
            "((150, 1),) ((75, 1),) ((30000, 10000),)\n");
  const std::string tags = codec_oracle::Shell("/usr/bin/tiffdump '" + path.Get() + "'");
  EXPECT_NE(tags.find("33723 (0x83bb) LONG (4)"), std::string::npos) << tags;  // IPTC padded to whole LONGs
  TRead r = ReadFile(path.Get());
  EXPECT_EQ(r.Params->TIFFDocumentName, "the document");
  EXPECT_EQ(r.Params->TIFFPageName, "p1");
  EXPECT_EQ(r.Params->TIFFImageDescription, "described");
  EXPECT_EQ(r.Params->XMPPacket, p.XMPPacket);
  EXPECT_EQ(r.Params->GetDpiX(), 150);
  EXPECT_EQ(r.Params->GetDpiY(), 75);
  EXPECT_EQ(r.Params->TIFFXPos, 3);
  const auto& list = r.Params->IPTCInfo;
  ASSERT_GE(list.GetCount(), 1);
  EXPECT_EQ(list.DataSetNumber(list.GetCount() - 1), 120);
  EXPECT_EQ(list.DataLength(list.GetCount() - 1), 10);
}
