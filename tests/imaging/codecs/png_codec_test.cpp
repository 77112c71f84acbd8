// PNG codec: every colour type and depth of the fixtures read against Pillow; the
// writer's palette, grey, 16-bit, alpha, text and resolution read back by Pillow;
// damaged files and files cut before their last row end in the abort flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bmp_png_jpeg_oracle.h"
#include "bmpfilt.h"
#include "formats_testutil.h"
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
// whole picture read. A file cut inside the image data's checksum or right where
// its data ends holds every row: it reads whole, without complaint. Data that ends inside a chunk after the image data, or a chunk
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
  // Where the (one) image data chunk's data ends and its checksum begins.
  const size_t imageData = std::string(good.begin(), good.end()).rfind("IDAT");
  const size_t dataEnd = imageData + 4 + VXGetBE32(&good[imageData - 4]);
  const TCase cases[] = {
      {"late text", good, false, 1},
      {"damaged late text", badText, false, 0},
      {"damaged end chunk", badEnd, true, 1},
      {"no end chunk", std::vector<uint8_t>(good.begin(), good.end() - 12), false, 1},
      {"late text claiming 1.9 GB", hugeText, false, 0},
      {"late text cut inside", cutText, false, 0},
      {"cut inside the image data's checksum", std::vector<uint8_t>(good.begin(), good.begin() + dataEnd + 2), false, 0},
      {"cut right at the end of the image data", std::vector<uint8_t>(good.begin(), good.begin() + dataEnd), false, 0},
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

// ---------------------------------------------------------------------------
// Cut files and texts

// PNG files made by hand, so that the image data can be split into several chunks and
// interlaced: RGB in chunks of 1000 bytes; RGBA interlaced; 1-bit palette interlaced
// in chunks of 100 bytes; 1-bit grey with a transparency key, interlaced. Every
// sample but the key's and palette entry 0 is above 0, so that a pixel Pillow did
// not decode shows as 0.
const char* const kMakeCutFiles = R"PY(
import sys, struct, zlib, numpy as np
d = sys.argv[1]
r = np.random.default_rng(11)
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
PASSES = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
def rows(a, depth):
    return b''.join(b'\0' + (np.packbits(row[:, 0]).tobytes() if depth == 1 else row.tobytes()) for row in a)
def write(name, a, depth, ctype, interlace, extra=b'', split=1 << 30):
    h, w = a.shape[:2]
    if interlace:
        raw = b''.join(rows(a[y0::dy, x0::dx], depth) for y0, x0, dy, dx in PASSES if y0 < h and x0 < w)
    else:
        raw = rows(a, depth)
    z = zlib.compress(raw, 9)
    idat = b''.join(chunk(b'IDAT', z[i:i + split]) for i in range(0, len(z), split))
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, interlace)
    open(d + '/' + name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + idat + chunk(b'IEND', b''))
write('rgb.png', r.integers(1, 256, (37, 61, 3), dtype=np.uint8), 8, 2, 0, split=1000)
write('rgba_interlaced.png', r.integers(1, 256, (29, 45, 4), dtype=np.uint8), 8, 6, 1)
write('pal1_interlaced.png', r.integers(0, 2, (33, 70, 1), dtype=np.uint8), 1, 3, 1,
      chunk(b'PLTE', bytes([0, 0, 0, 200, 100, 50])), split=100)
write('grey1_key_interlaced.png', r.integers(0, 2, (30, 50, 1), dtype=np.uint8), 1, 0, 1,
      chunk(b'tRNS', struct.pack('>H', 0)))
)PY";

// What the file cut at each of the points holds: the image data of every chunk whose
// header is there, inflated row by row as a reader does that asks zlib for a row
// while it has input for it, gives the rows of each pass that it holds whole (zlib
// may keep back the end of a match for want of input it does not need: those rows
// are not counted). For each cut: 1 when every row is there, then the picture (RGBA,
// as Pillow decodes the whole file) with 0 in the pixels of missing rows, then 1 for
// each pixel that is there and 0 for the others. For files without interlacing,
// Pillow told to load cut files must give the same picture wherever it gives one;
// the number of cuts where it does not is printed.
const char* const kCutModel = R"PY(
import sys, io, struct, zlib, numpy as np
from PIL import Image, ImageFile
ImageFile.LOAD_TRUNCATED_IMAGES = True
PASSES = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
data = open(sys.argv[1], 'rb').read()
full = np.asarray(Image.open(io.BytesIO(data)).convert('RGBA'))
h, w = full.shape[:2]
bits = data[24] * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[data[25]]
interlaced = data[28] == 1
passes = PASSES if interlaced else [(0, 0, 1, 1)]
chunks, at = [], 8
while at + 8 <= len(data):
    n = struct.unpack('>I', data[at:at + 4])[0]
    chunks.append((data[at + 4:at + 8], at, n))
    at += 12 + n
out, disagree = open(sys.argv[2], 'wb'), 0
for cut in map(int, sys.argv[3].split(',')):
    z = b''.join(data[a + 8:min(a + 8 + n, cut)] for t, a, n in chunks if t == b'IDAT' and a + 8 <= cut)
    inflate, tail, short = zlib.decompressobj(), z, False
    there = np.zeros((h, w), bool)
    for y0, x0, dy, dx in passes:
        pw, ph = len(range(x0, w, dx)), len(range(y0, h, dy))
        if pw == 0 or ph == 0: continue
        size = (pw * bits + 7) // 8 + 1
        for k in range(ph):
            got = 0
            while got < size and tail and not short:
                part = inflate.decompress(tail, size - got)
                tail, got = inflate.unconsumed_tail, got + len(part)
                short = not part
            short = short or got < size
            if not short: there[y0 + k * dy, x0::dx] = True
    want = np.where(there[:, :, None], full, 0).astype(np.uint8)
    out.write(bytes([int(there.all())]) + want.tobytes() + there.astype(np.uint8).tobytes())
    if not interlaced:
        try:
            im = Image.open(io.BytesIO(data[:cut]))
            im.load()
            if not np.array_equal(np.asarray(im.convert('RGBA'))[:, :, :3], want[:, :, :3]): disagree += 1
        except Exception:
            pass
print(disagree)
)PY";

// Files cut at many points through and after their image data read every row the
// data holds and nothing else; the abort flag is set exactly when rows are missing.
// The rows the data holds are found by inflating what is there (and, for files
// without interlacing, agree with what Pillow reads when told to load cut files).
TEST(PngRead, CutFilesGiveTheRowsTheirDataHolds) {
  TTestFolder dir("pngcuts");
  Python(kMakeCutFiles, {dir.Path});
  for (const char* name : {"rgb.png", "rgba_interlaced.png", "pal1_interlaced.png", "grey1_key_interlaced.png"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path + name;
    const std::vector<uint8_t> file = FileBytes(path);
    const std::string text(file.begin(), file.end());
    const size_t firstData = text.find("IDAT") - 4, lastData = text.rfind("IDAT") - 4;
    const size_t dataEnd = lastData + 8 + VXGetBE32(&file[lastData]);
    ASSERT_NE(text.find("IDAT"), std::string::npos);
    // Every point around each data chunk's header and from a little before the end
    // of the last data chunk to the end of the file; points spread over the rest.
    std::vector<size_t> cuts;
    const size_t dense = std::max(lastData + 8 + VXGetBE32(&file[lastData]) - 24, firstData);
    for (size_t c = firstData; c < dense; c += std::max<size_t>(1, (dense - firstData) / 150)) cuts.push_back(c);
    for (size_t at = text.find("IDAT"); at < dense; at = text.find("IDAT", at + 1))
      for (size_t c = at - 12; c < at + 8; ++c) cuts.push_back(c);
    for (size_t c = dense; c <= file.size(); ++c) cuts.push_back(c);
    std::string list;
    for (size_t c : cuts) {
      if (!list.empty()) list += ',';
      list += std::to_string(c);
    }
    EXPECT_EQ(Python(kCutModel, {path, dir.Path + "model", list}), "0\n");
    const std::vector<uint8_t> model = FileBytes(dir.Path + "model");
    TPngRead whole;
    whole.ReadFile(path);
    ASSERT_FALSE(whole.Aborting);
    const int32_t w = whole.Bitmap->GetWidth(), h = whole.Bitmap->GetHeight();
    const size_t pixels = static_cast<size_t>(w) * h, record = 1 + pixels * 5;
    ASSERT_EQ(model.size(), record * cuts.size());
    int partial = 0, complete = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE("cut at " + std::to_string(cuts[i]) + " of " + std::to_string(file.size()));
      const uint8_t* m = model.data() + i * record;
      const bool all = m[0] != 0;
      const uint8_t *want = m + 1, *there = want + pixels * 4;
      TFixedMemoryStream s(const_cast<uint8_t*>(file.data()), static_cast<int64_t>(cuts[i]));
      TPngRead r;
      r.Read(&s);
      EXPECT_EQ(r.Aborting.load(), !all);
      if (cuts[i] >= dataEnd) {
        EXPECT_TRUE(all) << "the data is there";
      }
      if (r.Bitmap->IsEmpty()) {
        EXPECT_TRUE(std::none_of(there, there + pixels, [](uint8_t v) { return v != 0; }));
        continue;
      }
      const TRgbImage ours = BitmapRgb(r.Bitmap.get());
      TVXBitmap* alpha = r.Bitmap->HasAlphaChannel() ? r.Bitmap->GetAlphaChannel() : nullptr;
      int differ = 0;
      for (size_t p = 0; p < pixels; ++p) {
        if (std::memcmp(&ours.Rgb[p * 3], want + p * 4, 3) != 0) ++differ;
        if (alpha != nullptr && there[p] &&
            alpha->GetPixel8(static_cast<int32_t>(p % w), static_cast<int32_t>(p / w)) != want[p * 4 + 3])
          ++differ;
      }
      EXPECT_EQ(differ, 0);
      if (all) ++complete;
      if (!all && std::any_of(there, there + pixels, [](uint8_t v) { return v != 0; })) ++partial;
    }
    // Both kinds of cut happened: with rows missing, and with every row there short
    // of the end of the image data (the last chunk's checksum at least). The cut
    // points are those of the model.
    EXPECT_GT(partial, 10);
    EXPECT_GT(complete, 12 + 4);
  }
}

// Compressed texts together may not inflate to more than a few megabytes (4 MiB):
// of forty texts of a million bytes each (a few kilobytes in the file) the first four
// are kept, as many as that total holds whole; the others are skipped without
// complaint, and a plain text and an international one after them are kept.
TEST(PngRead, CompressedTextsHaveATotalBudget) {
  TTempPath path(".png");
  Python("import sys, struct, zlib\nfrom PIL import Image\n"
         "def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
         "Image.new('RGB', (5, 4), (9, 80, 200)).save(sys.argv[1])\nd = open(sys.argv[1], 'rb').read()\n"
         "texts = b''.join(chunk(b'zTXt', b'Big%d\\0\\0' % i + zlib.compress(b'%02d' % i * 500000, 9)) for i in range(40))\n"
         "texts += chunk(b'tEXt', b'Plain\\0after') + chunk(b'iTXt', b'Intl\\0\\1\\0en\\0\\0' + zlib.compress('h\\u00e9'.encode()))\n"
         "open(sys.argv[1], 'wb').write(d[:33] + texts + d[33:])",
         {path.Get()});
  ASSERT_LT(FileBytes(path.Get()).size(), 100000u);
  TPngRead r;
  r.ReadFile(path.Get());
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Bitmap->GetPixelRGB(2, 2), (TVXRGB{200, 80, 9}));
  const int32_t count = r.Params.PNGTextKeys.GetCount();
  ASSERT_GE(count, 2);
  size_t total = 0;
  for (int32_t i = 0; i < count - 2; ++i) {
    EXPECT_EQ(r.Params.PNGTextKeys.Get(i), "Big" + std::to_string(i));
    ASSERT_EQ(r.Params.PNGTextValues.Get(i).size(), 1000000u);
    total += r.Params.PNGTextValues.Get(i).size();
  }
  EXPECT_EQ(count - 2, 4);
  EXPECT_LE(total, size_t{4} << 20);
  EXPECT_EQ(r.Params.PNGTextKeys.Get(count - 2), "Plain");
  EXPECT_EQ(r.Params.PNGTextValues.Get(count - 2), "after");
  EXPECT_EQ(r.Params.PNGTextKeys.Get(count - 1), "Intl");
  EXPECT_EQ(r.Params.PNGTextValues.Get(count - 1), "h\xc3\xa9");
}

// The fuzz seed whose forty compressed texts inflate to 40 MB from 40 KB costs what
// the text budget allows, measured in a process of its own: the picture loads, the
// texts kept stay within the budget, and the read's memory and processor time stay
// bounded (keeping 32 MB of its text took seconds and stopped the fuzzer's run over
// its seeds at its time limit).
TEST(PngRead, TextsInflatingAThousandfoldCostNoMoreThanTheirBudget) {
  const std::string seed = TARNWICK_SOURCE_DIR "/fuzz/corpus/png/ztxt_budget.png";
  ASSERT_LT(FileBytes(seed).size(), 50000u);
  size_t inflated = 0;  // what the file's texts would take whole
  {
    const std::string out = Python(R"PY(
import sys, zlib, struct
d = open(sys.argv[1], 'rb').read()
p, n = 8, 0
while p < len(d):
    l, t = struct.unpack('>I', d[p:p + 4])[0], d[p + 4:p + 8]
    if t == b'zTXt':
        b = d[p + 8:p + 8 + l]
        n += len(zlib.decompress(b[b.index(b'\0') + 2:]))
    p += 12 + l
print(n)
)PY",
        {seed});
    inflated = static_cast<size_t>(std::atoll(out.c_str()));
  }
  ASSERT_GE(inflated, size_t{32} << 20);
  const formats_test::TChildCost cost = formats_test::ChildCostOf(
      [&] {
        TPngRead r;
        r.ReadFile(seed);
        size_t kept = 0;
        for (int32_t i = 0; i < r.Params.PNGTextValues.GetCount(); ++i) kept += r.Params.PNGTextValues.Get(i).size();
        return !r.Aborting && r.Bitmap->GetWidth() == 4 && kept > 0 && kept <= (size_t{4} << 20);
      },
      60);
  EXPECT_TRUE(cost.Result);
  ASSERT_GE(cost.PeakGrowth, 0) << "the peak could not be measured";
  ASSERT_GE(cost.CpuSeconds, 0) << "the processor time could not be measured";
  // The texts kept, their copy in the parameters and libpng's buffers for them
  // (which a sanitizer holds on to once freed): some tens of megabytes at most, where
  // keeping 32 MB of text took 180. The processor time leaves room for a sanitizer on
  // a busy machine, whose host's pauses are charged as processor time too.
  EXPECT_LE(cost.PeakGrowth, ResidentWithShadow(int64_t{48} << 20)) << cost.PeakGrowth / (1 << 20) << " MB";
  EXPECT_LT(cost.CpuSeconds, 2.5);
}

// An interlaced picture whose rows go through a work buffer (a 1-bit grey picture
// with a transparency key becomes colour and alpha) needs no buffer larger than the
// picture's own colour plane: each pass copies out its own pixels row by row. The
// pixels and the alpha are those ImageMagick reads.
TEST(PngRead, InterlacedRowsNeedNoPictureSizedBuffer) {
  TTestFolder dir("pnginterlaced");
  const int32_t w = 700, h = 600;
  Python(R"PY(
import sys, struct, zlib, numpy as np
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
PASSES = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
w, h = int(sys.argv[2]), int(sys.argv[3])
y, x = np.mgrid[0:h, 0:w]
a = (((x // 7) + (y // 5)) % 3 != 0).astype(np.uint8)
raw = b''.join(b'\0' + np.packbits(row).tobytes() for y0, x0, dy, dx in PASSES for row in a[y0::dy, x0::dx])
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 1)) +
    chunk(b'tRNS', struct.pack('>H', 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
)PY",
         {dir.Path + "key.png", std::to_string(w), std::to_string(h)});
  TPngRead r;
  const size_t largest = LargestAllocationOf([&] { r.ReadFile(dir.Path + "key.png"); });
  ASSERT_FALSE(r.Aborting);
  ASSERT_TRUE(r.Bitmap->HasAlphaChannel());
  const auto stride = static_cast<size_t>(std::abs(r.Bitmap->Scanline(1) - r.Bitmap->Scanline(0)));
  EXPECT_LE(largest, stride * h + 4096);  // the colour plane as the bitmap stores it
  EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), MagickRgb(dir.Path + "key.png")), 0);
  const std::vector<uint8_t> alpha = MagickAlpha(dir.Path + "key.png");
  ASSERT_EQ(alpha.size(), static_cast<size_t>(w) * h);
  int differ = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      differ += r.Bitmap->GetAlphaChannel()->GetPixel8(x, y) != alpha[static_cast<size_t>(y) * w + x];
  EXPECT_EQ(differ, 0);
}

// 8-bit colour pictures (RGB and RGBA) whose rows use every filter in turn, or every
// filter among runs of Paeth rows (the first rows, runs of two, three and four, a
// last row alone and a run that ends the picture), on random pixels and on smooth
// ones (where the filters' predictions tie), with the image data split into small
// chunks and an empty chunk among them: the colours read as Pillow reads them and
// the alpha as ImageMagick reads it, in pictures one pixel wide, a few pixels wide
// and some hundred pixels wide.
TEST(PngRead, EveryRowFilterOfColourPictures) {
  TTestFolder dir("pngfilters");
  Python(R"PY(
import sys, struct, zlib, numpy as np
d = sys.argv[1]
rng = np.random.default_rng(5)
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
def filtered(img, order):
    h, w, n = img.shape
    out, prior = b'', np.zeros(w * n, int)
    for y in range(h):
        row = img[y].reshape(-1).astype(int)
        a = np.concatenate([np.zeros(n, int), row[:-n]])
        c = np.concatenate([np.zeros(n, int), prior[:-n]])
        f = order[y % len(order)]
        pred = [0 * row, a, prior, (a + prior) // 2, paeth(a, prior, c)][f]
        out += bytes([f]) + ((row - pred) % 256).astype(np.uint8).tobytes()
        prior = row
    return out
def write(name, img, order):
    h, w, n = img.shape
    z = zlib.compress(filtered(img, order), 6)
    parts = [z[i:i + 97] for i in range(0, len(z), 97)]
    parts.insert(len(parts) // 2, b'')
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 2 if n == 3 else 6, 0, 0, 0)
    open(d + '/' + name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
        b''.join(chunk(b'IDAT', p) for p in parts) + chunk(b'IEND', b''))
for w, h in ((1, 11), (5, 13), (301, 40)):
    for n in (3, 4):
        noise = rng.integers(0, 256, (h, w, n), dtype=np.uint8)
        y, x = np.mgrid[0:h, 0:w]
        smooth = np.stack([(x * 3 + y * k) % 256 for k in range(1, n + 1)], axis=2).astype(np.uint8)
        for order, name in (((0, 1, 2, 3, 4), 'cycle'), ((4, 4, 0, 1, 2, 3, 4, 4, 4, 1, 4, 2, 4, 4, 4, 4, 3), 'runs')):
            write('noise_%s_%d_%d.png' % (name, w, n), noise, order)
            write('smooth_%s_%d_%d.png' % (name, w, n), smooth, order)
)PY",
         {dir.Path});
  int read = 0;
  for (const char* kind : {"noise_cycle", "smooth_cycle", "noise_runs", "smooth_runs"})
    for (int w : {1, 5, 301})
      for (int n : {3, 4}) {
        const std::string path = dir.Path + kind + "_" + std::to_string(w) + "_" + std::to_string(n) + ".png";
        SCOPED_TRACE(path);
        TPngRead r;
        r.ReadFile(path);
        ASSERT_FALSE(r.Aborting);
        ASSERT_EQ(r.Bitmap->GetWidth(), w);
        EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(path)), 0);
        ASSERT_EQ(r.Bitmap->HasAlphaChannel(), n == 4);
        if (n == 4) {
          const std::vector<uint8_t> alpha = MagickAlpha(path);
          const int32_t h = r.Bitmap->GetHeight();
          ASSERT_EQ(alpha.size(), static_cast<size_t>(w) * h);
          int differ = 0;
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
              differ += r.Bitmap->GetAlphaChannel()->GetPixel8(x, y) != alpha[static_cast<size_t>(y) * w + x];
          EXPECT_EQ(differ, 0);
        }
        ++read;
      }
  EXPECT_EQ(read, 24);
}

// A progress handler that sets the abort flag stops a colour picture's read at the
// row it was told of: the flag stays set, the rows above are read and those below
// are as the allocation left them.
TEST(PngRead, AbortFromTheProgressHandlerStopsAtItsRow) {
  TTempPath path(".png");
  Python("import sys, numpy as np\nfrom PIL import Image\n"
         "Image.fromarray(np.random.default_rng(2).integers(1, 256, (50, 40, 3), dtype=np.uint8)).save(sys.argv[1])",
         {path.Get()});
  TPngRead r;
  int calls = 0;
  r.Progress.OnProgress = [&](TObject*, int32_t) {
    if (++calls == 20) r.Aborting = true;
  };
  r.ReadFile(path.Get());
  EXPECT_TRUE(r.Aborting);
  EXPECT_EQ(calls, 20);
  ASSERT_EQ(r.Bitmap->GetHeight(), 50);
  const TRgbImage want = PillowRgb(path.Get()), ours = BitmapRgb(r.Bitmap.get());
  const size_t rowBytes = 40 * 3;
  EXPECT_TRUE(std::equal(ours.Rgb.begin(), ours.Rgb.begin() + 20 * rowBytes, want.Rgb.begin()));
  EXPECT_TRUE(std::all_of(ours.Rgb.begin() + 20 * rowBytes, ours.Rgb.end(), [](uint8_t v) { return v == 0; }));
}
