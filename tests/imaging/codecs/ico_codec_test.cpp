// Icon and cursor codecs: icons of every depth and PNG entries made by icoutils read
// as Pillow reads them (opaque pixels and transparency); cursors' hot spots; what we
// write listed by icotool and read back by Pillow; hostile data.
#include <gtest/gtest.h>

#include <cstring>

#include "bmpfilt.h"
#include "formats_testutil.h"
#include "gdi.h"
#include "graphics.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

// Writes a.png: a 20 x 12 RGBA picture with Colours colours and a transparent
// rectangle (alpha 0) or, with Soft, graded alpha.
void MakePng(const TScratch& Dir, int Colours, bool Soft, int Size = 20) {
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(2)\nn=int(sys.argv[2]);s=int(sys.argv[4])\n"
      "pal=r.integers(0,256,(n,3),dtype=np.uint8)\nidx=r.integers(0,n,(s*3//5,s))\na=np.zeros((s*3//5,s,4),np.uint8)\n"
      "a[:,:,:3]=pal[idx]\na[:,:,3]=255\na[2:6,3:9,3]=0\n"
      "if sys.argv[3]=='1': a[:,:,3]=np.arange(s,dtype=np.uint8)[None,:]*12\n"
      "Image.fromarray(a,'RGBA').save(sys.argv[1])",
      {Dir("a.png"), std::to_string(Colours), Soft ? "1" : "0", std::to_string(Size)});
}

void ReadIco(TCall& Call, TStream* S, bool Cursor = false) {
  if (Cursor)
    ReadCurStream(S, Call.Bitmap.get(), Call.Params, false, Call.Progress, Call.Mask, false);
  else
    ReadIcoStream(S, Call.Bitmap.get(), Call.Params, false, Call.Progress, Call.Mask, false);
}

// Pillow's RGBA of the icon: the RGB of opaque pixels and the alpha band.
struct TPillowIcon {
  TRgbImage Rgb;
  std::vector<uint8_t> Alpha;
};
TPillowIcon PillowIcon(const std::string& Path) {
  return {PillowRgb(Path), PillowBand(Path, "RGBA", "A")};
}

void ExpectLikePillow(TCall& Call, const std::string& Path, bool ExactAlpha) {
  const TPillowIcon want = PillowIcon(Path);
  const TRgbImage got = BitmapRgb(Call.Bitmap.get());
  ASSERT_EQ(got.Width, want.Rgb.Width);
  ASSERT_EQ(got.Height, want.Rgb.Height);
  for (size_t i = 0; i < want.Alpha.size(); ++i) {
    const uint8_t a = Call.Mask ? Call.Mask->Scanline(static_cast<int32_t>(i) / got.Width)[i % got.Width] : 255;
    if (ExactAlpha) {
      EXPECT_EQ(a, want.Alpha[i]) << i;
    } else {
      EXPECT_EQ(a == 0, want.Alpha[i] == 0) << i;
    }
    if (want.Alpha[i] == 255) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got.Rgb[3 * i + k], want.Rgb.Rgb[3 * i + k]) << i;
    }
  }
}

struct TIcoCase {
  const char* Name;
  int Colours;
  const char* Create;  // icotool arguments
  int Bits;
  bool Soft;
};

class IcoFixture : public testing::TestWithParam<TIcoCase> {};

TEST_P(IcoFixture, ReadsAsPillowDoes) {
  const TIcoCase& c = GetParam();
  TScratch dir;
  MakePng(dir, c.Colours, c.Soft);
  InDir(dir, std::string("icotool -c ") + c.Create + " -o t.ico a.png");
  TCall call;
  {
    TFileStream f(dir("t.ico"), fmOpenRead);
    ReadIco(call, &f);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.ICOBitCounts[0], c.Bits);
  EXPECT_EQ(call.Params.ICOSizes[0], (TVXIconSize{20, 12}));
  ASSERT_NE(call.Mask, nullptr);
  ExpectLikePillow(call, dir("t.ico"), c.Soft);
}

INSTANTIATE_TEST_SUITE_P(Depths, IcoFixture,
                         testing::Values(TIcoCase{"Bits1", 1, "-b 1", 1, false},
                                         TIcoCase{"Bits4", 12, "-b 4", 4, false},
                                         TIcoCase{"Bits8", 200, "-b 8", 8, false},
                                         TIcoCase{"Bits24", 200, "-b 24", 24, false},
                                         TIcoCase{"Bits32", 200, "-b 32", 32, true}),
                         [](const testing::TestParamInfo<TIcoCase>& i) { return std::string(i.param.Name); });

TEST(IcoRead, PngEntryDecodesThroughThePngCodec) {
  TScratch dir;
  MakePng(dir, 200, true, 256);
  InDir(dir, "icotool -c -r a.png -o t.ico");
  TCall call;
  {
    TFileStream f(dir("t.ico"), fmOpenRead);
    ReadIco(call, &f);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetWidth(), 256);
  ASSERT_NE(call.Mask, nullptr);
  ExpectLikePillow(call, dir("t.ico"), true);
}

TEST(IcoRead, PicksTheEntryByIndexAndRefusesOthers) {
  TScratch dir;
  MakePng(dir, 200, false, 20);
  InDir(dir, "cp a.png b.png");
  MakePng(dir, 200, false, 35);
  InDir(dir, "icotool -c -b 32 -o t.ico b.png a.png");
  for (int32_t index : {0, 1, 2, -1}) {
    TCall call;
    call.Params.ICOImageIndex = index;
    TFileStream f(dir("t.ico"), fmOpenRead);
    EXPECT_EQ(IcoImageCount(&f), 2);
    EXPECT_TRUE(IsIcoStream(&f));
    EXPECT_FALSE(IsCurStream(&f));
    ReadIco(call, &f);
    EXPECT_EQ(call.Failed(), index < 0 || index > 1);
    if (!call.Failed()) {
      EXPECT_EQ(call.Bitmap->GetWidth(), index == 0 ? 20 : 35);
      EXPECT_EQ(call.Params.ICOSizes[1], (TVXIconSize{35, 21}));
    }
  }
}

TEST(CurRead, HotSpotAndAlwaysAMask) {
  TScratch dir;
  MakePng(dir, 1, false);
  InDir(dir, "icotool -c --cursor -X 3 -Y 5 -b 1 -o t.cur a.png");
  TCall call;
  TFileStream f(dir("t.cur"), fmOpenRead);
  EXPECT_TRUE(IsCurStream(&f));
  ReadIco(call, &f, true);
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.CURXHotSpot, 3);
  EXPECT_EQ(call.Params.CURYHotSpot, 5);
  EXPECT_NE(call.Mask, nullptr);
}

TEST(IcoRead, BmpStreamIsReadAsBmp) {
  TScratch dir;
  MakePng(dir, 200, false);
  InDir(dir, "/usr/bin/convert a.png -alpha off t.bmp");
  TCall call;
  TFileStream f(dir("t.bmp"), fmOpenRead);
  ReadIco(call, &f);
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir("t.bmp"))), 0);
}

TEST(IcoWrite, EntriesOfEveryDepthListedByIcotoolAndReadByPillow) {
  auto pic = MakePicture(40, 40, 30);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) pic->SetAlpha(x, y, x < 10 ? 0 : 255);
  TCall call;
  const std::vector<TVXIconSize> sizes = {{32, 32}, {16, 16}, {24, 24}, {20, 20}, {48, 48}};
  const std::vector<int32_t> depths = {8, 4, 24, 32, 1};
  TScratch dir;
  {
    TFileStream f(dir("w.ico"), fmCreate);
    WriteIcoStream(&f, pic.get(), call.Params, call.Progress, sizes, depths);
  }
  ASSERT_FALSE(call.Failed());
  const std::string listing = Shell("icotool -l " + dir("w.ico"));
  for (const char* line : {"--width=32 --height=32 --bit-depth=8 --palette-size=256",
                           "--width=16 --height=16 --bit-depth=4 --palette-size=16",
                           "--width=24 --height=24 --bit-depth=24", "--width=20 --height=20 --bit-depth=32",
                           "--width=48 --height=48 --bit-depth=1 --palette-size=2"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  const std::vector<uint8_t> bytes = FileBytes(dir("w.ico"));
  EXPECT_EQ(bytes[6 + 2], 255);  // the 256-colour entry's colour count
  EXPECT_EQ(bytes[16 + 6 + 2], 16);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    TCall back;
    back.Params.ICOImageIndex = static_cast<int32_t>(i);
    ReadIco(back, MemStream(bytes).get());
    ASSERT_FALSE(back.Failed());
    EXPECT_EQ(back.Bitmap->GetWidth(), sizes[i].Width);
    InDir(dir, "icotool -x -i " + std::to_string(i + 1) + " -o e.png w.ico");
    ExpectLikePillow(back, dir("e.png"), depths[i] == 32);
    if (depths[i] != 1) {
      ASSERT_NE(back.Mask, nullptr);
      EXPECT_EQ(back.Mask->Scanline(3)[0], 0);  // transparent pixels
      EXPECT_EQ(back.Mask->Scanline(3)[sizes[i].Width - 1], 255);
    }
  }
}

// A bilevel picture saved with the depth code 0 is a 1-bit entry, and the record
// says so; a palette entry leaves its colours in the record's colour map, the
// quantiser's colours as the entry's table lists them after the black of index 0.
TEST(IcoWrite, RecordFollowsTheEntriesWritten) {
  TVXBitmap bilevel;
  ASSERT_TRUE(bilevel.Allocate(16, 16, vx1g));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      if ((x + y) % 3 == 0) bilevel.Scanline(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  TScratch dir;
  {
    TCall call;
    {
      TFileStream f(dir("b.ico"), fmCreate);
      WriteIcoStream(&f, &bilevel, call.Params, call.Progress, {{16, 16}}, {0});
    }
    ASSERT_FALSE(call.Failed());
    EXPECT_EQ(call.Params.BitsPerSample, 1);
    EXPECT_EQ(call.Params.SamplesPerPixel, 1);
    const std::string listing = Shell("icotool -l " + dir("b.ico"));
    EXPECT_NE(listing.find("--bit-depth=1 "), std::string::npos) << listing;
  }
  for (const int depth : {8, 4}) {
    SCOPED_TRACE(depth);
    auto pic = MakePicture(24, 24, 40);
    TCall call;
    TMemoryStream out;
    WriteIcoStream(&out, pic.get(), call.Params, call.Progress, {{24, 24}}, {depth});
    ASSERT_FALSE(call.Failed());
    const int entries = 1 << depth;
    ASSERT_EQ(call.Params.ColorMapCount, entries);
    const std::vector<uint8_t> bytes = StreamBytes(out);
    const size_t table = 6 + 16 + 40;
    for (int i = 1; i < entries; ++i) {
      const TVXRGB& c = call.Params.ColorMap[static_cast<size_t>(i - 1)];
      EXPECT_EQ((TVXRGB{bytes[table + 4 * i], bytes[table + 4 * i + 1], bytes[table + 4 * i + 2]}), c) << i;
    }
  }
}

// Entries of 16, 256, 256 and 32 pixels: the 256-pixel entries have no usable size,
// so index 2 reaches no usable entry and the last entry of the directory is read.
TEST(IcoRead, IndexPastTheUsableEntriesTakesTheLastEntry) {
  TScratch dir;
  for (const int size : {16, 256, 32}) {
    MakePng(dir, 30, false, size);
    InDir(dir, "mv a.png a" + std::to_string(size) + ".png");
  }
  InDir(dir, "icotool -c -b 8 -o t.ico a16.png a256.png a256.png a32.png");
  TCall call;
  call.Params.ICOImageIndex = 2;
  {
    TFileStream f(dir("t.ico"), fmOpenRead);
    ASSERT_EQ(IcoImageCount(&f), 4);
    ReadIco(call, &f);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetWidth(), 32);
  InDir(dir, "icotool -x -i 4 -o e.png t.ico");
  ExpectLikePillow(call, dir("e.png"), false);
}

TEST(IcoWrite, SizesOf256AreWrittenAsZero) {
  auto pic = MakePicture(8, 8);
  TCall call;
  TMemoryStream out;
  WriteIcoStream(&out, pic.get(), call.Params, call.Progress, {{256, 256}}, {24});
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = StreamBytes(out);
  EXPECT_EQ(bytes[6], 0);
  EXPECT_EQ(bytes[7], 0);
  TCall back;
  ReadIco(back, MemStream(bytes).get());
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(back.Bitmap->GetWidth(), 256);
  EXPECT_EQ(back.Bitmap->GetHeight(), 256);
}

TEST(IconHandle, BecomesAPictureWithItsTransparency) {
  std::unique_ptr<TBitmap> colour = std::make_unique<TBitmap>(), mask = std::make_unique<TBitmap>();
  colour->SetPixelFormat(TPixelFormat::pf32bit);
  colour->SetSize(6, 4);
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  mask->SetSize(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      colour->GetCanvas()->SetPixel(x, y, x < 3 ? 0x0000FF : 0x00FF00);
      mask->GetCanvas()->SetPixel(x, y, y == 0 ? 0xFFFFFF : 0);
    }
  HICON icon = CreateIconFromBitmaps(colour->GetHandle(), mask->GetHandle(), true, TPoint{0, 0});
  ASSERT_NE(icon, nullptr);
  TVXBitmap b;
  IconHandleToBitmap(icon, &b);
  DestroyIcon(icon);
  ASSERT_EQ(b.GetWidth(), 6);
  EXPECT_EQ(b.GetPixelRGB(1, 2), (TVXRGB{0, 0, 255}));
  EXPECT_EQ(b.GetPixelRGB(4, 2), (TVXRGB{0, 255, 0}));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 0), 0);
  EXPECT_EQ(b.GetAlpha(1, 2), 255);
  TVXBitmap none;
  IconHandleToBitmap(nullptr, &none);
  EXPECT_TRUE(none.IsEmpty());
}

// A 126-byte icon whose entry takes its size, 16384 x 16384 at 32 bits, from its
// header: the file cannot hold the colour rows, so it is refused before anything is
// allocated (it used to take seconds and gigabytes); one that holds them is read,
// with or without its mask rows.
TEST(IcoRead, EntryTheFileCannotHoldIsRefused) {
  auto icon = [](int32_t W, int32_t H, size_t DataBytes) {
    std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
    const uint32_t size = static_cast<uint32_t>(40 + DataBytes);
    for (int i = 0; i < 4; ++i) f[14 + i] = static_cast<uint8_t>(size >> (8 * i));
    const uint32_t header[] = {40, static_cast<uint32_t>(W), static_cast<uint32_t>(2 * H), 32 << 16 | 1, 0, 0, 0, 0, 0, 0};
    for (uint32_t v : header)
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    for (size_t i = 0; i < DataBytes; ++i) f.push_back(static_cast<uint8_t>(i % 7 == 3 ? 255 : 40));
    return f;
  };
  const std::vector<uint8_t> hostile = icon(16384, 16384, 64);
  EXPECT_EQ(hostile.size(), 126u);
  TCall c;
  ReadIco(c, MemStream(hostile).get());
  EXPECT_TRUE(c.Failed());
  EXPECT_TRUE(c.Bitmap->IsEmpty());
  // Four pixels of 32 bits and their mask rows: read.
  TCall d;
  ReadIco(d, MemStream(icon(2, 2, 2 * 8 + 2 * 4)).get());
  ASSERT_FALSE(d.Failed());
  EXPECT_EQ(d.Bitmap->GetWidth(), 2);
  EXPECT_EQ(d.Bitmap->GetPixelRGB(0, 1), (TVXRGB{40, 40, 40}));
  EXPECT_FALSE(d.Params.DataEndedEarly);
  // Without its mask rows, as many 32-bit icons come (their alpha is in the colours),
  // the icon is whole: the same pixels and alpha.
  TCall e;
  ReadIco(e, MemStream(icon(2, 2, 2 * 8)).get());
  ASSERT_FALSE(e.Failed());
  EXPECT_FALSE(e.Params.DataEndedEarly);
  EXPECT_EQ(MaxDifference(BitmapRgb(e.Bitmap.get()), BitmapRgb(d.Bitmap.get())), 0);
  ASSERT_NE(e.Mask, nullptr);
  ASSERT_NE(d.Mask, nullptr);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(e.Mask->GetPixel(x, y), d.Mask->GetPixel(x, y)) << x << " " << y;
}

// A 32-bit icon whose alpha bytes are all 0 takes its transparency from its mask
// (here the left half of every row). Cut inside the mask, the rows the file holds
// keep their transparency, the rest stay opaque, and the picture was cut.
TEST(IcoRead, ZeroAlphaIconWithItsMaskCut) {
  constexpr int32_t kSide = 32, kMaskRow = 4, kMaskBytes = kSide * kMaskRow;
  std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, kSide, kSide, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  const uint32_t size = 40 + kSide * kSide * 4 + kMaskBytes;
  for (int i = 0; i < 4; ++i) f[14 + i] = static_cast<uint8_t>(size >> (8 * i));
  for (const uint32_t v : {40u, uint32_t(kSide), uint32_t(2 * kSide), 32u << 16 | 1u, 0u, 0u, 0u, 0u, 0u, 0u})
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (int32_t i = 0; i < kSide * kSide; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), 0});
  for (int32_t k = 0; k < kSide; ++k) f.insert(f.end(), {0xFF, 0xFF, 0, 0});
  for (const int32_t cut : {0, 1, 64, 128}) {
    SCOPED_TRACE("mask cut by " + std::to_string(cut) + " bytes");
    TCall c;
    ReadIco(c, MemStream(std::vector<uint8_t>(f.begin(), f.end() - cut)).get());
    ASSERT_FALSE(c.Failed());
    EXPECT_EQ(c.Params.DataEndedEarly, cut > 0);
    if (cut == kMaskBytes) {
      EXPECT_EQ(c.Mask, nullptr) << "without any of its mask the icon is opaque";
      continue;
    }
    ASSERT_NE(c.Mask, nullptr);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        // Mask rows are stored from the bottom; the bytes the cut took read as opaque.
        const bool held = (kSide - 1 - y) * kMaskRow + x / 8 < kMaskBytes - cut;
        ASSERT_EQ(c.Mask->GetPixel(x, y), held && x < kSide / 2 ? 0 : 255) << x << " " << y;
      }
  }
}

TEST(IcoRead, HostileDataNeverCrashes) {
  TScratch dir;
  MakePng(dir, 12, false, 9);
  InDir(dir, "icotool -c -b 4 -o t.ico a.png && icotool -c -b 32 -o u.ico a.png");
  for (const char* name : {"t.ico", "u.ico"}) {
    Hammer(FileBytes(dir(name)), [](TStream* s) {
      TCall c;
      ReadIco(c, s);
      s->SetPosition(0);
      TCall d;
      ReadIco(d, s, true);
    });
  }
}

}  // namespace
