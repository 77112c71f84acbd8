// PCX and DCX codecs: files of every plane layout written by Pillow, netpbm and
// ImageMagick read as ImageMagick reads them; what we write read back by Pillow and
// netpbm; DCX page tables, insertion and hostile data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats_testutil.h"
#include "pcxfilter.h"
#include "vxcodecbytes.h"
#include "vxtgafil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

void ReadPcxFile(TCall& Call, const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  ReadPcxStream(&f, Call.Bitmap.get(), Call.Params, 0, Call.Progress, false);
}

// Writes base.ppm (13 x 7, colourful), few.ppm (at most 16 colours) and bw.pbm.
void MakeBases(const TScratch& Dir) {
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(11)\nd=sys.argv[1]\n"
      "a=r.integers(0,256,(7,13,3),dtype=np.uint8)\na[3,2:12]=a[3,2]\nImage.fromarray(a).save(d+'/base.ppm')\n"
      "Image.fromarray(r.integers(0,2,(7,13,3),dtype=np.uint8)*200).save(d+'/few.ppm')\n"
      "Image.fromarray(a[:,:,0]>120).save(d+'/bw.pbm')\n",
      {Dir.Dir()});
}

struct TPcxCase {
  const char* Name;
  std::string Make;  // shell command in the scratch folder that writes t.pcx
  TVXPixelFormat Format;
  int Bits, Samples;
  bool Magick;  // ImageMagick is the oracle (Pillow does not read packed 4-bit files)
};

class PcxFixture : public testing::TestWithParam<TPcxCase> {};

TEST_P(PcxFixture, ReadsAsTheOracleDoes) {
  const TPcxCase& c = GetParam();
  TScratch dir;
  MakeBases(dir);
  InDir(dir, c.Make);
  TCall call;
  ReadPcxFile(call, dir("t.pcx"));
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Samples);
  const TRgbImage want = c.Magick ? MagickRgb(dir("t.pcx")) : PillowRgb(dir("t.pcx"));
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), want), 0);
}

constexpr const char* kPillowSave =
    "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
    "im=im.convert(sys.argv[2]) if sys.argv[2]!='P' else im.quantize(200)\nim.save('t.pcx')\" ";

INSTANTIATE_TEST_SUITE_P(
    Layouts, PcxFixture,
    testing::Values(TPcxCase{"Rgb24", "ppmtopcx -24bit base.ppm > t.pcx 2>/dev/null", vx24RGB, 8, 3, false},
                    TPcxCase{"Palette256", "ppmtopcx -8bit base.ppm > t.pcx 2>/dev/null", vx24RGB, 8, 1, false},
                    TPcxCase{"Planar16", "ppmtopcx -planes 4 few.ppm > t.pcx 2>/dev/null", vx24RGB, 4, 1, false},
                    TPcxCase{"Packed16", "ppmtopcx -packed few.ppm > t.pcx 2>/dev/null", vx24RGB, 4, 1, true},
                    TPcxCase{"Bilevel", "pnmtopnm bw.pbm | ppmtopcx > t.pcx 2>/dev/null", vx1g, 1, 1, false},
                    TPcxCase{"PillowRgb", std::string(kPillowSave) + "base.ppm RGB", vx24RGB, 8, 3, false},
                    TPcxCase{"PillowP", std::string(kPillowSave) + "base.ppm P", vx24RGB, 8, 1, false},
                    TPcxCase{"PillowL", std::string(kPillowSave) + "base.ppm L", vx24RGB, 8, 1, false},
                    TPcxCase{"Pillow1", std::string(kPillowSave) + "bw.pbm 1", vx1g, 1, 1, false}),
    [](const testing::TestParamInfo<TPcxCase>& i) { return std::string(i.param.Name); });

std::vector<uint8_t> Header(int W, int H, int Bits, int Planes, int Bpl, int Encoding) {
  std::vector<uint8_t> h(128, 0);
  h[0] = 10;
  h[1] = 5;
  h[2] = static_cast<uint8_t>(Encoding);
  h[3] = static_cast<uint8_t>(Bits);
  h[8] = static_cast<uint8_t>(W - 1);
  h[10] = static_cast<uint8_t>(H - 1);
  h[65] = static_cast<uint8_t>(Planes);
  h[66] = static_cast<uint8_t>(Bpl);
  return h;
}

TEST(PcxRead, RunsCrossingLineBoundariesAndShortData) {
  // Two rows of three 24-bit pixels: one run of 9 bytes covers three plane lines.
  std::vector<uint8_t> f = Header(2, 2, 8, 3, 2, 1);
  f.insert(f.end(), {0xC6, 50, 0xC2, 60, 0xC4, 70});
  TCall c;
  ReadPcxStream(MemStream(f).get(), c.Bitmap.get(), c.Params, 0, c.Progress, false);
  ASSERT_FALSE(c.Failed());
  EXPECT_EQ(c.Bitmap->GetPixelRGB(1, 0), (TVXRGB{50, 50, 50}));
  EXPECT_EQ(c.Bitmap->GetPixelRGB(0, 1), (TVXRGB{70, 70, 60}));
  // Data that ends early leaves zero rows, not leftovers.
  std::vector<uint8_t> shortData = Header(2, 3, 8, 3, 2, 0);
  shortData.insert(shortData.end(), {9, 9, 9, 9, 9, 9});
  TCall d;
  ReadPcxStream(MemStream(shortData).get(), d.Bitmap.get(), d.Params, 0, d.Progress, false);
  EXPECT_EQ(d.Bitmap->GetPixelRGB(1, 2), (TVXRGB{0, 0, 0}));
}

// A 256-colour page keeps its palette after its pixels, behind the byte 12. Cut
// inside the palette, at its marker or where the pixels end, the page was cut: the
// colours the file holds are kept (64 bytes short loses entries from 234 on, which
// this picture of 200 colours does not use). Bytes after a whole palette are no cut.
TEST(PcxRead, PaletteCutIsACut) {
  TScratch dir;
  Python("import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(5)\n"
         "a=r.integers(0,256,(61,101,3),dtype=np.uint8)\n"
         "Image.fromarray(a).quantize(200).save(sys.argv[1])\n",
         {dir("p.pcx")});
  const std::vector<uint8_t> whole = FileBytes(dir("p.pcx"));
  ASSERT_GT(whole.size(), 128u + 769u);
  ASSERT_EQ(whole[whole.size() - 769], 12);
  const TRgbImage pillow = PillowRgb(dir("p.pcx"));
  struct TCut {
    const char* What;
    std::vector<uint8_t> Data;
    bool Cut, Exact;
  };
  auto head = [&](size_t Short) { return std::vector<uint8_t>(whole.begin(), whole.end() - ptrdiff_t(Short)); };
  std::vector<uint8_t> padded = whole;
  padded.insert(padded.end(), 16, 0x33);
  const TCut cuts[] = {{"whole", whole, false, true},
                       {"16 bytes after the palette", padded, false, true},
                       {"palette one byte short", head(1), true, true},
                       {"palette 64 bytes short", head(64), true, true},
                       {"half the palette", head(384), true, false},
                       {"only the palette's marker", head(768), true, false},
                       {"cut where the pixels end", head(769), true, false},
                       {"cut inside the pixels", head((whole.size() - 128) / 2), true, false}};
  for (const TCut& c : cuts) {
    SCOPED_TRACE(c.What);
    TCall call;
    ReadPcxStream(MemStream(c.Data).get(), call.Bitmap.get(), call.Params, 0, call.Progress, false);
    ASSERT_FALSE(call.Failed());
    EXPECT_EQ(call.Params.DataEndedEarly, c.Cut);
    const int diff = MaxDifference(BitmapRgb(call.Bitmap.get()), pillow);
    EXPECT_EQ(diff == 0, c.Exact) << diff;
  }
}

// Found by fuzzing: a raw page whose data is empty copied from a null buffer.
TEST(PcxRead, RawPageWithoutDataLeavesEmptyRows) {
  TCall c;
  ReadPcxStream(MemStream(Header(5, 3, 8, 3, 6, 0)).get(), c.Bitmap.get(), c.Params, 0, c.Progress, false);
  ASSERT_FALSE(c.Failed());
  EXPECT_EQ(c.Bitmap->GetPixelRGB(4, 2), (TVXRGB{0, 0, 0}));
}

TEST(PcxRead, RefusesBadHeaders) {
  std::vector<std::vector<uint8_t>> bad = {Header(4, 4, 8, 1, 4, 2), Header(4, 4, 16, 1, 8, 1),
                                           Header(8, 4, 8, 1, 4, 1), Header(4, 4, 8, 1, 4, 1)};
  bad[3][8] = 0;  // x max below x min
  bad[3][4] = 5;
  bad.push_back(std::vector<uint8_t>(40, 10));
  for (const auto& h : bad) {
    TCall c;
    ReadPcxStream(MemStream(h).get(), c.Bitmap.get(), c.Params, 0, c.Progress, false);
    EXPECT_TRUE(c.Failed());
  }
}

// A header the data cannot fill is refused before the picture is allocated: a run
// pair gives at most 63 bytes (a 1 KB file used to take 805 MB as a black picture).
TEST(PcxRead, SizesTheDataCannotFillAreRefused) {
  auto claim = [](int Bits, int Planes, int Encoding, std::vector<uint8_t> Data) {
    std::vector<uint8_t> f = Header(1, 1, Bits, Planes, 0, Encoding);
    VXPutLE16(&f[8], 16383);  // 16384 x 16384
    VXPutLE16(&f[10], 16383);
    VXPutLE16(&f[66], 16384);
    f.insert(f.end(), Data.begin(), Data.end());
    return f;
  };
  std::vector<uint8_t> runs;
  for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0xFF, static_cast<uint8_t>(i)});
  std::vector<uint8_t> withPalette = runs;
  withPalette.push_back(12);
  withPalette.insert(withPalette.end(), 768, 200);
  const std::vector<uint8_t> eight = claim(8, 1, 1, withPalette);  // 1,097 bytes
  ASSERT_EQ(eight.size(), 1097u);
  const std::vector<uint8_t> files[] = {eight, claim(8, 3, 1, runs), claim(1, 4, 0, std::vector<uint8_t>(5000, 3))};
  for (const auto& f : files) {
    TCall c;
    ReadPcxStream(MemStream(f).get(), c.Bitmap.get(), c.Params, 0, c.Progress, false);
    EXPECT_TRUE(c.Failed()) << f.size();
    EXPECT_TRUE(c.Bitmap->IsEmpty());
  }
  // The same header as a DCX page.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0};
  dcx.insert(dcx.end(), eight.begin(), eight.end());
  TCall d;
  ReadDcxStream(MemStream(dcx).get(), d.Bitmap.get(), d.Params, d.Progress, false);
  EXPECT_TRUE(d.Failed());
  EXPECT_TRUE(d.Bitmap->IsEmpty());
  // A page that its runs do fill still reads: 16384 x 4 of one colour in pairs of 63.
  std::vector<uint8_t> full = claim(8, 1, 1, {});
  VXPutLE16(&full[10], 3);
  for (int64_t left = 16384 * 4; left > 0; left -= 63) full.insert(full.end(), {static_cast<uint8_t>(0xC0 | std::min<int64_t>(left, 63)), 1});
  full.push_back(12);
  for (int i = 0; i < 256; ++i) full.insert(full.end(), {static_cast<uint8_t>(i), 9, 9});
  TCall ok;
  ReadPcxStream(MemStream(full).get(), ok.Bitmap.get(), ok.Params, 0, ok.Progress, false);
  ASSERT_FALSE(ok.Failed());
  EXPECT_EQ(ok.Bitmap->GetPixelRGB(16383, 3), (TVXRGB{9, 9, 1}));
}

TEST(PcxEncode, RunsAndOddCounts) {
  std::vector<uint8_t> same(100, 7), out(300);
  EXPECT_EQ(EncodePcxRun(out.data(), same.data(), 100, 1, 0), 4);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{255, 7, 229, 7}));
  const uint8_t odd[] = {1, 200, 2};
  EXPECT_EQ(EncodePcxRun(out.data(), odd, 3, 1, 0), 5);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{1, 0xC1, 200, 2, 0}));
}

struct TPcxWriteCase {
  const char* Name;
  int Bits, Samples;
  bool Rle;
  int HeaderBits, Planes;
};

class PcxWrite : public testing::TestWithParam<TPcxWriteCase> {};

TEST_P(PcxWrite, NetpbmAndPillowReadWhatWeWrite) {
  const TPcxWriteCase& c = GetParam();
  std::unique_ptr<TVXBitmap> pic = MakePicture(21, 11, c.Bits * c.Samples <= 8 ? 12 : 0);
  TCall call;
  call.Params.BitsPerSample = c.Bits;
  call.Params.SamplesPerPixel = c.Samples;
  call.Params.PCXCompression = c.Rle;
  TScratch dir;
  {
    TFileStream f(dir("w.pcx"), fmCreate);
    WritePcxStream(&f, pic.get(), call.Params, call.Progress);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = FileBytes(dir("w.pcx"));
  EXPECT_EQ(bytes[3], c.HeaderBits);
  EXPECT_EQ(bytes[65], c.Planes);
  EXPECT_EQ((bytes[66] | bytes[67] << 8) % 2, 0);
  TCall back;
  ReadPcxStream(MemStream(bytes).get(), back.Bitmap.get(), back.Params, 0, back.Progress, false);
  ASSERT_FALSE(back.Failed());
  if (c.Rle) {
    // netpbm and Pillow read run-length files only.
    InDir(dir, "pcxtoppm w.pcx > w.ppm 2>/dev/null");
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), MagickRgb(dir("w.ppm"))), 0);
  } else {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), MagickRgb(dir("w.pcx"))), 0);
  }
  if (c.Rle && c.HeaderBits != 4) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowRgb(dir("w.pcx"))), 0);
  }
  if (c.Planes == 3) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PcxWrite,
                         testing::Values(TPcxWriteCase{"Rgb", 8, 3, true, 8, 3},
                                         TPcxWriteCase{"RgbRaw", 8, 3, false, 8, 3},
                                         TPcxWriteCase{"Palette", 8, 1, true, 8, 1},
                                         TPcxWriteCase{"Sixteen", 4, 1, true, 4, 1},
                                         TPcxWriteCase{"Bilevel", 1, 1, true, 1, 1},
                                         TPcxWriteCase{"OtherDepthFromPicture", 16, 3, true, 8, 3}),
                         [](const testing::TestParamInfo<TPcxWriteCase>& i) { return std::string(i.param.Name); });

TEST(PcxRead, HostileDataNeverCrashes) {
  std::vector<uint8_t> f = Header(9, 5, 1, 4, 2, 1);
  for (int i = 0; i < 30; ++i) f.insert(f.end(), {0xC5, static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i)});
  Hammer(f, [](TStream* s) {
    TCall c;
    ReadPcxStream(s, c.Bitmap.get(), c.Params, 0, c.Progress, false);
  });
}

// ---- DCX -----------------------------------------------------------------------

void WritePage(TMemoryStream& Dcx, TVXBitmap* Pic, int32_t Index, bool ExpectOk = true) {
  TCall call;
  call.Params.DCXImageIndex = Index;
  WriteDcxStream(&Dcx, Pic, call.Params, call.Progress);
  EXPECT_EQ(call.Failed(), !ExpectOk);
}

int32_t PageWidth(TMemoryStream& Dcx, int32_t Index) {
  TCall call;
  call.Params.DCXImageIndex = Index;
  Dcx.SetPosition(0);
  ReadDcxStream(&Dcx, call.Bitmap.get(), call.Params, call.Progress, false);
  return call.Failed() ? -1 : call.Bitmap->GetWidth();
}

TEST(Dcx, CreatesAppendsAndInsertsPagesThatImageMagickReads) {
  auto a = MakePicture(10, 4), b = MakePicture(20, 4), c = MakePicture(30, 4);
  TMemoryStream dcx;
  WritePage(dcx, a.get(), 0);
  WritePage(dcx, b.get(), 1);
  WritePage(dcx, c.get(), 0);
  dcx.SetPosition(0);
  EXPECT_TRUE(IsDcxStream(&dcx));
  EXPECT_EQ(DcxImageCount(&dcx), 3);
  EXPECT_EQ(PageWidth(dcx, 0), 30);
  EXPECT_EQ(PageWidth(dcx, 1), 10);
  EXPECT_EQ(PageWidth(dcx, 2), 20);
  // A page the file does not have is refused, not replaced by the nearest one.
  EXPECT_EQ(PageWidth(dcx, 3), -1);
  EXPECT_EQ(PageWidth(dcx, 7), -1);
  EXPECT_EQ(PageWidth(dcx, -1), -1);
  TScratch dir;
  WriteBytes(dir("p.dcx"), StreamBytes(dcx));
  EXPECT_EQ(Shell("/usr/bin/identify -format '%w ' " + dir("p.dcx") + " 2>/dev/null"), "30 10 20 ");
  // A larger index appends; a failed page leaves the stream as it was.
  WritePage(dcx, a.get(), 9);
  EXPECT_EQ(PageWidth(dcx, 3), 10);
  const std::vector<uint8_t> before = StreamBytes(dcx);
  TVXBitmap empty;
  WritePage(dcx, &empty, 1, false);
  EXPECT_EQ(StreamBytes(dcx), before);
}

TEST(Dcx, ReadsImageMagickFilesAndRefusesBadTables) {
  TScratch dir;
  MakeBases(dir);
  InDir(dir, "/usr/bin/convert base.ppm few.ppm m.dcx");
  TCall call;
  call.Params.DCXImageIndex = 1;
  {
    TFileStream f(dir("m.dcx"), fmOpenRead);
    ReadDcxStream(&f, call.Bitmap.get(), call.Params, call.Progress, false);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir("few.ppm"))), 0);
  // An empty table, an offset past the end, another magic.
  for (const std::vector<uint8_t>& bad :
       std::vector<std::vector<uint8_t>>{{0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0},
                                         {0xB1, 0x68, 0xDE, 0x3A, 200, 0, 0, 0, 0, 0, 0, 0},
                                         {0xB2, 0x68, 0xDE, 0x3A, 8, 0, 0, 0, 0, 0, 0, 0}}) {
    TCall c;
    ReadDcxStream(MemStream(bad).get(), c.Bitmap.get(), c.Params, c.Progress, false);
    EXPECT_TRUE(c.Failed());
  }
  auto junk = MemStream({1, 2, 3, 4, 5});
  TCall w;
  auto pic = MakePicture(3, 3);
  WriteDcxStream(junk.get(), pic.get(), w.Params, w.Progress);
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(StreamBytes(*junk), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// The PCX and TGA writers write a 24-bit copy of a picture in another format; when
// any allocation of the copy or its conversion fails, the save is refused, never
// written from an empty picture: each run gives the abort flag or the bytes of a
// run with enough memory.
TEST(PcxWrite, ASaveThatCannotConvertIsRefused) {
  TVXBitmap grey(23, 9, vx8g);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) grey.SetPixel8(x, y, static_cast<uint8_t>(x * 11 + y));
  using TWriter = void (*)(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&);
  const TWriter tga = [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
    WriteTgaStream(S, B, P, Pr, nullptr);
  };
  for (const TWriter write : {TWriter(&WritePcxStream), tga}) {
    auto run = [&](std::vector<uint8_t>& Bytes) {
      TCall w;
      TMemoryStream out;
      write(&out, &grey, w.Params, w.Progress);
      Bytes = StreamBytes(out);
      return !w.Failed();
    };
    std::vector<uint8_t> clean, bytes;
    VXFailAllocationAt(0);
    ASSERT_TRUE(run(clean));
    const int64_t count = VXCountedAllocations();
    ASSERT_GT(count, 0);
    int refused = 0;
    for (int64_t k = 1; k <= count; ++k) {
      VXFailAllocationAt(k);
      const bool written = run(bytes);
      VXFailAllocationAt(0);
      if (written) {
        EXPECT_EQ(bytes, clean) << "allocation " << k;
      } else {
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(grey.GetPixelFormat(), vx8g);
  }
}

}  // namespace
