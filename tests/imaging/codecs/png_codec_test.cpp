// PNG codec: every colour type and depth of the fixtures read against Pillow; the
// writer's palette, grey, 16-bit, alpha, text and resolution read back by Pillow;
// damaged files and files cut before their last row end in the abort flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "bmp_png_jpeg_oracle.h"
#include "bmpfilt.h"
#include "pngfilt.h"
#include "pngfiltw.h"
#include "testtools.h"
#include "vxcodecbytes.h"

using namespace codec_oracle;

namespace {

struct TPngRead {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TPngRead() { Progress.Aborting = &Aborting; }
  void Read(TStream* Stream, bool Native = false, bool Preview = false) {
    Params.NativePixelFormat = Native;
    ReadPngStream(Stream, Bitmap.get(), Params, Progress, Preview);
  }
  void ReadFile(const std::string& Path, bool Native = false) {
    TFileStream f(Path, fmOpenRead);
    Read(&f, Native);
  }
};

struct TPngCase {
  const char* Name;
  bool Native;
  TVXPixelFormat Format;
  bool Alpha;
  int BitsPerSample, SamplesPerPixel;
};

class PngFixture : public testing::TestWithParam<TPngCase> {};

TEST_P(PngFixture, ReadsAsPillowDoes) {
  const TPngCase& c = GetParam();
  const std::string path = Fixture(std::string("png/") + c.Name);
  TPngRead r;
  r.ReadFile(path, c.Native);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(r.Bitmap->HasAlphaChannel(), c.Alpha);
  EXPECT_EQ(r.Params.BitsPerSample, c.BitsPerSample);
  EXPECT_EQ(r.Params.SamplesPerPixel, c.SamplesPerPixel);
  if (c.Format == vx16g || (c.BitsPerSample == 16 && c.SamplesPerPixel == 1)) {
    // Pillow's 16-bit grey values; the reader keeps them whole (native) or their high byte.
    const std::string raw = Python(
        "import sys\nfrom PIL import Image\nimport numpy as np\n"
        "a=np.asarray(Image.open(sys.argv[1])).astype('<u2')\nsys.stdout.buffer.write(a.tobytes())",
        {path});
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const size_t i = static_cast<size_t>(y * 11 + x) * 2;
        const uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
        if (c.Format == vx16g) {
          EXPECT_EQ(r.Bitmap->GetPixel16(x, y), v);
        } else {
          EXPECT_EQ(r.Bitmap->GetPixelRGB(x, y).g, v >> 8);
        }
      }
  } else {
    EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(path)), 0);
  }
  if (c.Alpha) {
    // ImageMagick applies transparency keys of every depth (Pillow misses low-depth grey keys).
    const std::vector<uint8_t> alpha = MagickAlpha(path);
    ASSERT_EQ(alpha.size(), 66u);
    TVXBitmap* a = r.Bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(a->GetPixel8(x, y), alpha[static_cast<size_t>(y * 11 + x)]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngFixture,
    testing::Values(TPngCase{"pal8.png", false, vx24RGB, false, 8, 1}, TPngCase{"pal8.png", true, vx8p, false, 8, 1},
                    TPngCase{"pal8_trns.png", false, vx24RGB, true, 8, 1},
                    TPngCase{"pal8_trns.png", true, vx8p, true, 8, 1},
                    TPngCase{"pal4.png", false, vx24RGB, false, 4, 1},
                    TPngCase{"pal1.png", false, vx24RGB, false, 1, 1},
                    TPngCase{"grey1.png", false, vx1g, false, 1, 1},
                    TPngCase{"grey2.png", false, vx24RGB, false, 2, 1},
                    TPngCase{"grey8.png", false, vx24RGB, true, 8, 1},
                    TPngCase{"grey8.png", true, vx8g, true, 8, 1},
                    TPngCase{"grey16.png", false, vx24RGB, false, 16, 1},
                    TPngCase{"grey16.png", true, vx16g, false, 16, 1},
                    TPngCase{"greya8.png", false, vx24RGB, true, 8, 2},
                    TPngCase{"rgb8.png", false, vx24RGB, false, 8, 3},
                    TPngCase{"rgb16.png", false, vx24RGB, false, 16, 3},
                    TPngCase{"rgba8.png", false, vx24RGB, true, 8, 4},
                    TPngCase{"rgba8_interlaced.png", false, vx24RGB, true, 8, 4},
                    // A transparency key becomes the alpha channel whatever the colour type.
                    TPngCase{"pal4_trns.png", false, vx24RGB, true, 4, 1},
                    TPngCase{"pal1_trns.png", false, vx24RGB, true, 1, 1},
                    TPngCase{"grey1_trns.png", false, vx24RGB, true, 1, 1},
                    TPngCase{"grey2_trns.png", false, vx24RGB, true, 2, 1},
                    TPngCase{"grey16_trns.png", false, vx24RGB, true, 16, 1},
                    TPngCase{"grey16_trns.png", true, vx16g, true, 16, 1},
                    TPngCase{"rgb8_trns.png", false, vx24RGB, true, 8, 3},
                    TPngCase{"rgb16_trns.png", false, vx24RGB, true, 16, 3}),
    [](const testing::TestParamInfo<TPngCase>& info) {
      std::string n = info.param.Name;
      n = n.substr(0, n.find('.'));
      return n + (info.param.Native ? "_native" : "");
    });

TEST(PngRead, ChunksFillTheParameters) {
  TPngRead rgb8;
  rgb8.ReadFile(Fixture("png/rgb8.png"));
  EXPECT_EQ(rgb8.Params.GetDpiX(), 72);
  EXPECT_EQ(rgb8.Params.GetDpiY(), 150);
  // The high bytes of libpng's 16-bit background values: an 8-bit file's reads black.
  EXPECT_EQ(rgb8.Params.PNGBackground, (TVXRGB{0, 0, 0}));

  TPngRead rgb16;
  rgb16.ReadFile(Fixture("png/rgb16.png"));
  EXPECT_EQ(rgb16.Params.PNGBackground, (TVXRGB{0x00, 0xAB, 0x12}));
  EXPECT_EQ(rgb16.Params.GetDpiX(), VXDefaultDpiX);

  TPngRead text;
  text.ReadFile(Fixture("png/rgba8.png"));
  ASSERT_EQ(text.Params.PNGTextKeys.GetCount(), 3);
  EXPECT_EQ(text.Params.PNGTextKeys.Get(0), "Title");
  EXPECT_EQ(text.Params.PNGTextValues.Get(0), "Reflection");
  EXPECT_EQ(text.Params.PNGTextKeys.Get(2), "Comment");
  EXPECT_EQ(text.Params.PNGTextValues.Get(2), "compressed text");

  TPngRead pal;
  pal.ReadFile(Fixture("png/pal8.png"));
  ASSERT_EQ(pal.Params.ColorMapCount, 7);
  EXPECT_EQ(pal.Params.ColorMap[1], (TVXRGB{90, 225, 40}));

  TPngRead interlaced;
  interlaced.ReadFile(Fixture("png/rgba8_interlaced.png"));
  EXPECT_TRUE(interlaced.Params.PNGInterlaced);
}

TEST(PngRead, IntoTemporaryFileStorage) {
  for (const char* name : {"rgba8_interlaced.png", "pal1.png", "grey16.png"}) {
    const std::string path = Fixture(std::string("png/") + name);
    TPngRead r;
    r.Bitmap->SetFileStorageThreshold(1);
    r.ReadFile(path);
    ASSERT_FALSE(r.Aborting) << name;
    EXPECT_EQ(r.Bitmap->GetLocation(), vxFile) << name;
    TPngRead memory;
    memory.ReadFile(path);
    EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), BitmapRgb(memory.Bitmap.get())), 0) << name;
    if (r.Bitmap->HasAlphaChannel()) {
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(r.Bitmap->GetAlpha(x, y), memory.Bitmap->GetAlpha(x, y));
    }
  }
}

TEST(PngRead, PreviewLeavesTheBitmapAlone) {
  TPngRead r;
  TFileStream f(Fixture("png/rgb8.png"), fmOpenRead);
  r.Read(&f, false, true);
  EXPECT_FALSE(r.Aborting);
  EXPECT_TRUE(r.Bitmap->IsEmpty());
  EXPECT_EQ(r.Params.Width, 11);
  EXPECT_EQ(r.Params.Height, 6);
  EXPECT_EQ(r.Params.SamplesPerPixel, 3);
}

std::vector<uint8_t> FileBytes(const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  std::vector<uint8_t> data(static_cast<size_t>(f.GetSize()));
  f.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

TEST(PngRead, ProbeAndBadData) {
  const std::vector<uint8_t> good = FileBytes(Fixture("png/rgb8.png"));
  std::vector<uint8_t> damaged = good;
  damaged[5] = 'x';
  damaged[6] = 'y';
  TFixedMemoryStream d(damaged.data(), static_cast<int64_t>(damaged.size()));
  EXPECT_TRUE(IsPngStream(&d));
  EXPECT_EQ(d.GetPosition(), 0);
  TPngRead r1;
  r1.Read(&d);
  EXPECT_TRUE(r1.Aborting);

  uint8_t three[3] = {0x89, 'P', 'N'};
  TFixedMemoryStream s3(three, 3);
  EXPECT_FALSE(IsPngStream(&s3));

  std::vector<uint8_t> cut(good.begin(), good.end() - 40);
  TFixedMemoryStream c(cut.data(), static_cast<int64_t>(cut.size()));
  TPngRead r2;
  r2.Read(&c);
  EXPECT_TRUE(r2.Aborting);

  // Found by fuzzing: a text chunk claiming 2 GB in a file of a few hundred bytes.
  std::vector<uint8_t> claim = FileBytes(Fixture("png/rgba8.png"));
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&claim[98]), 4), "zTXt");
  claim[94] = 0x7E, claim[95] = 0x00, claim[96] = 0x00, claim[97] = 0x20;
  TFixedMemoryStream cl(claim.data(), static_cast<int64_t>(claim.size()));
  TPngRead r4;
  EXPECT_LT(LargestAllocationOf([&] { r4.Read(&cl); }), size_t{1} << 20);
  EXPECT_TRUE(r4.Aborting);
  EXPECT_TRUE(r4.Bitmap->IsEmpty());

  std::vector<uint8_t> corrupt = good;
  corrupt[corrupt.size() - 30] ^= 0x55;  // inside the image data: the CRC no longer matches
  TFixedMemoryStream k(corrupt.data(), static_cast<int64_t>(corrupt.size()));
  TPngRead r3;
  r3.Read(&k);
  EXPECT_TRUE(r3.Aborting);
}

// ---------------------------------------------------------------------------
// Writer

struct TWritten {
  TTempPath Path{".png"};
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
};

void WriteTo(TWritten& W, TVXBitmap* Bitmap, TVXMask* Mask = nullptr) {
  TFileStream f(W.Path.Get(), fmCreate);
  TVXCodecProgress pr;
  pr.Aborting = &W.Aborting;
  WritePngStream(&f, Bitmap, W.Params, pr, Mask);
}

std::string PillowInfo(const std::string& Path) {
  return Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "print(im.mode, im.info.get('interlace',0), repr(im.info.get('transparency')),"
      " tuple(round(v) for v in im.info.get('dpi',(0,0))), im.info.get('Author',''),"
      " len(im.getpalette() or [])//3)",
      {Path});
}

std::unique_ptr<TVXMask> PartialMask(int32_t W, int32_t H) {
  auto m = std::make_unique<TVXMask>();
  m->AllocateBits(W, H, 8);
  m->Fill(255);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if ((x + y) % 3 == 0) m->SetPixel(x, y, (x * 20) & 255);
  return m;
}

TEST(PngWrite, RgbWithTextResolutionAndInterlacing) {
  auto src = MakePicture(17, 9);
  TWritten w;
  w.Params.SetDpiX(200);
  w.Params.SetDpiY(100);
  w.Params.PNGInterlaced = true;
  w.Params.PNGTextKeys.Add("Author");
  w.Params.PNGTextValues.Add("Tarnwick");
  WriteTo(w, src.get());
  ASSERT_FALSE(w.Aborting);
  EXPECT_EQ(PillowInfo(w.Path.Get()), "RGB 1 None (200, 100) Tarnwick 0\n");
  EXPECT_EQ(MaxDifference(PillowRgb(w.Path.Get()), BitmapRgb(src.get())), 0);
}

TEST(PngWrite, AlphaFromTheMask) {
  auto src = MakePicture(17, 9);
  auto mask = PartialMask(17, 9);
  TWritten w;
  WriteTo(w, src.get(), mask.get());
  EXPECT_EQ(PillowInfo(w.Path.Get()), "RGBA 0 None (300, 300)  0\n");
  EXPECT_EQ(MaxDifference(PillowRgb(w.Path.Get()), BitmapRgb(src.get())), 0);
  const std::vector<uint8_t> alpha = PillowBand(w.Path.Get(), "RGBA", "A");
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 17; ++x) EXPECT_EQ(alpha[static_cast<size_t>(y * 17 + x)], mask->GetPixel(x, y));
  TPngRead back;
  back.ReadFile(w.Path.Get());
  EXPECT_EQ(back.Bitmap->GetAlphaChannel()->GetPixel8(3, 0), 60);
}

TEST(PngWrite, PaletteGreyAndSixteenBit) {
  struct TCase {
    const char* Name;
    TVXPixelFormat Format;
    int32_t Colours;
    int Bits;
    const char* Mode;
    int StoredBits;
  };
  const TCase cases[] = {
      {"palette", vx24RGB, 100, 8, "P", 8},
      {"depth 4 becomes 8", vx24RGB, 12, 4, "P", 8},
      {"grey", vx8g, 0, 8, "L", 8},
      {"palette image", vx8p, 0, 8, "P", 8},
      {"16-bit grey", vx16g, 0, 16, "I", 16},
  };
  for (const TCase& c : cases) {
    auto src = MakePicture(15, 7, c.Colours);
    if (c.Format != vx24RGB) src->ConvertToPixelFormat(c.Format);
    if (c.Format == vx16g)
      for (int32_t x = 0; x < 15; ++x) src->SetPixel16(x, 3, static_cast<uint16_t>(x * 4321 + 7));
    TWritten w;
    w.Params.SamplesPerPixel = 1;
    w.Params.BitsPerSample = c.Bits;
    WriteTo(w, src.get());
    ASSERT_FALSE(w.Aborting) << c.Name;
    EXPECT_EQ(w.Params.BitsPerSample, c.StoredBits) << c.Name;
    const std::string info = PillowInfo(w.Path.Get());
    EXPECT_EQ(info.substr(0, info.find(' ')), c.Mode) << c.Name;
    if (c.Format == vx16g) {
      const std::string raw = Python(
          "import sys\nfrom PIL import Image\nimport numpy as np\n"
          "sys.stdout.buffer.write(np.asarray(Image.open(sys.argv[1])).astype('<u2').tobytes())",
          {w.Path.Get()});
      for (int32_t x = 0; x < 15; ++x) {
        const size_t i = static_cast<size_t>(3 * 15 + x) * 2;
        EXPECT_EQ(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8), x * 4321 + 7);
      }
    } else {
      EXPECT_EQ(MaxDifference(PillowRgb(w.Path.Get()), BitmapRgb(src.get())), 0) << c.Name;
    }
  }
}

TEST(PngWrite, TwoColoursAsOneBitGrey) {
  auto src = MakePicture(13, 5, 2);
  TWritten w;
  w.Params.SamplesPerPixel = 1;
  w.Params.BitsPerSample = 1;
  WriteTo(w, src.get());
  const std::string info = PillowInfo(w.Path.Get());
  EXPECT_EQ(info.substr(0, 2), "1 ");
  // The darker colour is black.
  const TVXRGB c0 = src->GetPixelRGB(0, 0), c1 = src->GetPixelRGB(2, 0);
  const bool firstDarker = c0.r * 21 + c0.g * 71 + c0.b * 8 < c1.r * 21 + c1.g * 71 + c1.b * 8;
  const TRgbImage pillow = PillowRgb(w.Path.Get());
  EXPECT_EQ(pillow.Rgb[0], firstDarker ? 0 : 255);
}

TEST(PngWrite, PaletteWithTransparentBackgroundEntry) {
  auto src = MakePicture(17, 9, 40);
  auto mask = PartialMask(17, 9);
  TWritten w;
  w.Params.SamplesPerPixel = 1;
  w.Params.PNGBackground = TVXRGB{10, 20, 30};
  WriteTo(w, src.get(), mask.get());
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "t=im.info['transparency']\n"
      "print(im.mode, len(im.getpalette())//3, im.getpalette()[:3], t if isinstance(t, int) else t[0])",
      {w.Path.Get()});
  EXPECT_EQ(out, "P 256 [30, 20, 10] 0\n");
  const TRgbImage pillow = PillowRgb(w.Path.Get());
  const std::vector<uint8_t> alpha = PillowBand(w.Path.Get(), "RGBA", "A");
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 17; ++x) {
      const size_t i = static_cast<size_t>(y * 17 + x);
      if (mask->GetPixel(x, y) < 255) {
        EXPECT_EQ(alpha[i], 0);
      } else {
        const TVXRGB c = src->GetPixelRGB(x, y);
        EXPECT_EQ(alpha[i], 255);
        EXPECT_EQ(pillow.Rgb[3 * i], c.r);
      }
    }
}

TEST(PngWrite, ShortWriteSetsTheAbortFlag) {
  auto src = MakePicture(64, 64);
  TShortStream s(200);
  TIOParamsVals p;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  EXPECT_NO_THROW(WritePngStream(&s, src.get(), p, pr, nullptr));
  EXPECT_TRUE(a);
}

}  // namespace

// An animated PNG: the caller's stream is read in blocks, and the frames after the
// image data are not read at all.
TEST(PngRead, ReadsInBlocksToTheEndChunk) {
  TTempPath path(".png");
  Python("import sys\nfrom PIL import Image\n"
         "frames=[Image.new('RGB',(24,16),(i*8,255-i*8,100)) for i in range(30)]\n"
         "frames[0].save(sys.argv[1],save_all=True,append_images=frames[1:],duration=40)",
         {path.Get()});
  TCountingStream s;
  s.LoadFromFile(path.Get());
  TPngRead r;
  r.Read(&s);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Bitmap->GetPixelRGB(3, 3), (TVXRGB{100, 255, 0}));
  EXPECT_LE(s.Reads, 12);
  // The chunks after the image data are read and checked to the end chunk.
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

// An icon whose one entry is the PNG Data, its directory giving Size bytes for it.
std::vector<uint8_t> IconOfPng(const std::vector<uint8_t>& Data, uint32_t Size) {
  std::vector<uint8_t> ico(6 + 16);
  VXPutLE16(&ico[2], 1);  // icon
  VXPutLE16(&ico[4], 1);  // one entry
  VXPutLE16(&ico[6 + 4], 1);
  VXPutLE16(&ico[6 + 6], 32);
  VXPutLE32(&ico[6 + 8], Size);
  VXPutLE32(&ico[6 + 12], 6 + 16);
  ico.insert(ico.end(), Data.begin(), Data.end());
  return ico;
}

// The chunks after the image data: a text there joins the record's texts; a damaged
// text there is dropped; a damaged end chunk is reported by the abort flag with the
// whole picture read. Data that ends inside a chunk after the image data, or a chunk
// there that claims more than the data holds (which cannot be told apart), ends the
// read with the whole picture and no complaint, and nothing allocated for the chunk:
// in a PNG file, in an animated one cut inside a later frame's data, and in an icon
// whose directory gives its PNG entry too few bytes.
TEST(PngRead, ChunksAfterTheImageData) {
  TTempPath path(".png"), animated(".png");
  Python("import sys, struct, zlib, numpy as np\nfrom PIL import Image\n"
         "a=np.random.default_rng(3).integers(0,256,(9,13,3),dtype=np.uint8)\n"
         "Image.fromarray(a).save(sys.argv[1])\n"
         "Image.fromarray(a).save(sys.argv[2],save_all=True,append_images=[Image.fromarray(255-a)])\n"
         "d=open(sys.argv[1],'rb').read()\nbody=b'Comment\\0late'\n"
         "c=struct.pack('>I',len(body))+b'tEXt'+body+struct.pack('>I',zlib.crc32(b'tEXt'+body))\n"
         "open(sys.argv[1],'wb').write(d[:-12]+c+d[-12:])",
         {path.Get(), animated.Get()});
  const TRgbImage want = PillowRgb(path.Get());
  ASSERT_EQ(PillowRgb(animated.Get()), want);
  const std::vector<uint8_t> good = FileBytes(path.Get());
  const size_t text = good.size() - 12 - 12 - 12;  // the text chunk's length field
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&good[text + 4]), 4), "tEXt");
  // The animated file cut in the middle of the second frame's data chunk.
  std::vector<uint8_t> cutAnimation = FileBytes(animated.Get());
  const std::string chunks(cutAnimation.begin(), cutAnimation.end());
  const size_t lastIdat = chunks.rfind("IDAT"), frameData = chunks.find("fdAT");
  ASSERT_NE(frameData, std::string::npos);
  ASSERT_LT(lastIdat, frameData);
  cutAnimation.resize(frameData + 4 + VXGetBE32(&cutAnimation[frameData - 4]) / 2);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> File;
    bool Aborted;
    int Texts;
    bool Icon = false;  // the file is an icon's entry
  };
  std::vector<uint8_t> badText = good, badEnd = good, hugeText = good, cutText = good;
  badText[text + 8] ^= 1;
  badEnd[badEnd.size() - 1] ^= 1;
  // Found by fuzzing: a late text claiming 1.9 GB made libpng allocate it before it
  // found the data missing.
  VXPutBE32(&hugeText[text], 0x71000000u);
  cutText.resize(text + 8 + 6);
  const TCase cases[] = {
      {"late text", good, false, 1},
      {"damaged late text", badText, false, 0},
      {"damaged end chunk", badEnd, true, 1},
      {"no end chunk", std::vector<uint8_t>(good.begin(), good.end() - 12), false, 1},
      {"late text claiming 1.9 GB", hugeText, false, 0},
      {"late text cut inside", cutText, false, 0},
      {"animation cut inside a later frame", cutAnimation, false, 0},
      {"icon entry ending inside the late text", IconOfPng(good, static_cast<uint32_t>(text + 8 + 6)), false, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixedMemoryStream s(const_cast<uint8_t*>(c.File.data()), static_cast<int64_t>(c.File.size()));
    TPngRead r;
    EXPECT_LT(LargestAllocationOf([&] {
                if (c.Icon) {
                  TVXMask* mask = nullptr;
                  ReadIcoStream(&s, r.Bitmap.get(), r.Params, false, r.Progress, mask, false);
                  delete mask;
                } else {
                  r.Read(&s);
                }
              }),
              size_t{1} << 20);
    EXPECT_EQ(r.Aborting.load(), c.Aborted);
    EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), want), 0);
    if (!c.Aborted) {
      ASSERT_EQ(r.Params.PNGTextKeys.GetCount(), c.Texts);
      if (c.Texts == 1) {
        EXPECT_EQ(r.Params.PNGTextValues.Get(0), "late");
      }
    }
  }
}
