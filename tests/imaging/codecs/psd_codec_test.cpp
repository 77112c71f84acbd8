// PSD codec: documents of several modes and depths and layered documents written by
// ImageMagick read as python3-psd-tools reads them (composite and layer pixels,
// positions, transparency); what we write read back by psd-tools; PackBits; hostile
// data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "formats_testutil.h"
#include "testtools.h"
#include "vxpsd.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

void ReadPsd(TCall& Call, TStream* S, bool Layers = false, TVXPsdLayers* List = nullptr, bool Native = false) {
  Call.Params.NativePixelFormat = Native;
  ReadPsdStream(S, Call.Bitmap.get(), Call.Params, Call.Progress, Layers, List);
}

// psd-tools' merged image (or layer Index's pixels) as RGB, and its alpha band.
struct TPsdPixels {
  TRgbImage Rgb;
  std::vector<uint8_t> Alpha;
  int32_t Left = 0, Top = 0;
};
TPsdPixels PsdTools(const std::string& Path, int Layer = -1) {
  const std::string out = Python(
      "import sys\nfrom psd_tools import PSDImage\np=PSDImage.open(sys.argv[1]);i=int(sys.argv[2])\n"
      "l=list(p)[i] if i>=0 else p\nim=l.topil() if i<0 else l.topil()\nx,y=(l.left,l.top) if i>=0 else (0,0)\n"
      "a=im.convert('RGBA').getchannel('A').tobytes()\nrgb=im.convert('RGB').tobytes()\n"
      "sys.stdout.buffer.write(b'%d %d %d %d\\n'%(im.size[0],im.size[1],x,y)+rgb+a)",
      {Path, std::to_string(Layer)});
  TPsdPixels p;
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return p;
  sscanf(out.c_str(), "%d %d %d %d", &p.Rgb.Width, &p.Rgb.Height, &p.Left, &p.Top);
  const size_t n = static_cast<size_t>(p.Rgb.Width) * p.Rgb.Height;
  p.Rgb.Rgb.assign(out.begin() + static_cast<ptrdiff_t>(nl) + 1, out.begin() + static_cast<ptrdiff_t>(nl + 1 + 3 * n));
  p.Alpha.assign(out.begin() + static_cast<ptrdiff_t>(nl + 1 + 3 * n), out.end());
  return p;
}

std::vector<uint8_t> AlphaOf(TVXBitmap* B) {
  std::vector<uint8_t> a;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) a.push_back(B->HasAlphaChannel() ? B->GetAlpha(x, y) : 255);
  return a;
}

void MakePngs(const TScratch& Dir) {
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\nr=np.random.default_rng(8)\n"
      "a=np.zeros((10,12,4),np.uint8);a[:,:,0]=200;a[:,:,1]=np.arange(12)*9;a[:,:,3]=255;a[2:5,2:5,3]=0\n"
      "Image.fromarray(a,'RGBA').save(d+'/l1.png')\n"
      "b=np.zeros((8,9,3),np.uint8);b[:,:,1]=180;b[:,:,2]=np.arange(9)*20\nImage.fromarray(b).save(d+'/l2.png')\n"
      "Image.fromarray(r.integers(0,256,(30,40,3),dtype=np.uint8)).save(d+'/bg.png')\n",
      {Dir.Dir()});
}

struct TPsdCase {
  const char* Name;
  const char* Convert;  // ImageMagick arguments between bg.png and t.psd
  int Bits, Samples;
};

class PsdFixture : public testing::TestWithParam<TPsdCase> {};

TEST_P(PsdFixture, CompositeReadsAsPsdToolsDoes) {
  const TPsdCase& c = GetParam();
  TScratch dir;
  MakePngs(dir);
  InDir(dir, std::string("/usr/bin/convert bg.png ") + c.Convert + " -compress RLE t.psd");
  TCall call;
  {
    TFileStream f(dir("t.psd"), fmOpenRead);
    EXPECT_TRUE(IsPsdStream(&f));
    ReadPsd(call, &f);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Samples);
  const TPsdPixels want = PsdTools(dir("t.psd"));
  if (c.Samples == 4) {
    // The colour of fully transparent pixels is not defined: alpha and opaque pixels.
    const std::vector<uint8_t> alpha = AlphaOf(call.Bitmap.get());
    EXPECT_EQ(alpha, want.Alpha);
    const TRgbImage got = BitmapRgb(call.Bitmap.get());
    for (size_t i = 0; i < alpha.size(); ++i) {
      if (alpha[i] == 255) {
        EXPECT_EQ(got.Rgb[3 * i], want.Rgb.Rgb[3 * i]) << i;
      }
    }
    return;
  }
  EXPECT_LE(MaxDifference(BitmapRgb(call.Bitmap.get()), want.Rgb), c.Bits == 16 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PsdFixture,
                         testing::Values(TPsdCase{"Rgb", "", 8, 3}, TPsdCase{"Grey", "-colorspace gray", 8, 1},
                                         TPsdCase{"Rgb16", "-depth 16", 16, 3},
                                         TPsdCase{"RgbAlpha", "-alpha set -channel A -fx 'i/w' +channel", 8, 4}),
                         [](const testing::TestParamInfo<TPsdCase>& i) { return std::string(i.param.Name); });

// Whole 16-bit RGB documents as ImageMagick writes them (one layer and the
// composite), raw and PackBits, with and without transparency, read as the I/O
// component reads them: into 48-bit RGB with the native flag, else 24-bit, with the
// picture's pixels as ImageMagick reads them from the PNG they were made of.
TEST(PsdRead, SixteenBitRgbDocumentsAsImageMagick) {
  TScratch dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\nr=np.random.default_rng(3)\n"
      "a=np.zeros((200,150,4),np.uint8);a[:,:,0]=np.arange(150)[None,:];a[:,:,1]=np.arange(200)[:,None]\n"
      "a[50:150,30:120,2]=r.integers(0,256,(100,90));a[:,:,3]=np.arange(150)*255//149\n"
      "Image.fromarray(a,'RGBA').save(d+'/rgba.png');Image.fromarray(a[:,:,:3]).save(d+'/rgb.png')\n",
      {dir.Dir()});
  for (const char* source : {"rgb", "rgba"}) {
    const bool alpha = std::string(source) == "rgba";
    // ImageMagick's 16-bit samples of the PNG, big-endian, with alpha when it has one.
    InDir(dir, std::string("/usr/bin/convert ") + source + ".png -depth 16 " + (alpha ? "rgba" : "rgb") + ":" +
                   source + ".raw");
    const std::vector<uint8_t> want = FileBytes(dir(std::string(source) + ".raw"));
    const size_t step = alpha ? 8 : 6;
    ASSERT_EQ(want.size(), 150u * 200 * step);
    for (const char* compression : {"+compress", "-compress RLE"}) {
      const std::string name = std::string(source) + (compression[0] == '+' ? "_raw" : "_rle") + ".psd";
      InDir(dir, std::string("/usr/bin/convert ") + source + ".png -depth 16 " + compression + " " + name);
      for (bool native : {true, false}) {
        SCOPED_TRACE(name + (native ? " native" : ""));
        TVXPsdLayers layers;
        TCall call;
        {
          TFileStream f(dir(name), fmOpenRead);
          ReadPsd(call, &f, false, &layers, native);
        }
        ASSERT_FALSE(call.Failed());
        TVXBitmap* b = call.Bitmap.get();
        ASSERT_EQ(b->GetPixelFormat(), native ? vxRGB48 : vx24RGB);
        ASSERT_EQ(b->GetWidth(), 150);
        ASSERT_EQ(b->GetHeight(), 200);
        ASSERT_EQ(b->HasAlphaChannel(), alpha);
        int wrong = 0;
        for (int32_t y = 0; y < 200; ++y)
          for (int32_t x = 0; x < 150; ++x) {
            const uint8_t* w = &want[(static_cast<size_t>(y) * 150 + static_cast<size_t>(x)) * step];
            for (int c = 0; c < 3; ++c) {
              const uint16_t sample = static_cast<uint16_t>(w[2 * c] << 8 | w[2 * c + 1]);
              if (native) {
                wrong += reinterpret_cast<const uint16_t*>(b->Scanline(y))[3 * x + c] != sample;
              } else {
                const TVXRGB p = b->GetPixelRGB(x, y);
                wrong += (c == 0 ? p.r : c == 1 ? p.g : p.b) != sample >> 8;
              }
            }
            if (alpha) wrong += b->GetAlpha(x, y) != w[6];
          }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

TEST(PsdRead, LayersWithOffsetsAndTransparencyAsPsdTools) {
  TScratch dir;
  MakePngs(dir);
  InDir(dir, "/usr/bin/convert bg.png \\( l1.png -repage +10+20 \\) \\( l2.png -repage +3+4 \\) -compress RLE lay.psd");
  TVXPsdLayers layers;
  TCall call;
  {
    TFileStream f(dir("lay.psd"), fmOpenRead);
    ReadPsd(call, &f, true, &layers);
  }
  ASSERT_FALSE(call.Failed());
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_TRUE(call.Bitmap->IsEmpty());  // layers read: no composite
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TPsdPixels want = PsdTools(dir("lay.psd"), i);
    TVXPsdLayer& l = *layers[static_cast<size_t>(i)];
    EXPECT_EQ(l.PosX, want.Left);
    EXPECT_EQ(l.PosY, want.Top);
    EXPECT_EQ(MaxDifference(BitmapRgb(l.Bitmap.get()), want.Rgb), 0);
    EXPECT_EQ(AlphaOf(l.Bitmap.get()), want.Alpha);
  }
  // Without LoadLayers only the composite is read.
  TCall composite;
  TFileStream f(dir("lay.psd"), fmOpenRead);
  ReadPsd(composite, &f);
  ASSERT_FALSE(composite.Failed());
  EXPECT_EQ(composite.Bitmap->GetWidth(), 40);
}

TEST(PsdWrite, LayersMaskAndCompositeReadByPsdTools) {
  auto pic = MakePicture(40, 30);
  TVXPsdLayers layers;
  for (int i = 0; i < 2; ++i) {
    auto l = std::make_unique<TVXPsdLayer>();
    l->Bitmap = MakePicture(12 + i * 5, 9 + i);
    l->PosX = 10 - 7 * i;
    l->PosY = 20 - 16 * i;
    l->Name = i == 0 ? "Ground" : "Top layer";
    l->Transparency = i == 0 ? 255 : 128;
    if (i == 1)
      for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 17; ++x) l->Bitmap->SetAlpha(x, y, x < 4 ? 0 : 255);
    layers.push_back(std::move(l));
  }
  auto mask = std::make_unique<TVXPsdLayer>();
  mask->IsMask = true;
  mask->Bitmap->Allocate(6, 5, vx8g);
  mask->Bitmap->Fill(200);
  mask->PosX = 11;
  mask->PosY = 21;
  layers.insert(layers.begin() + 1, std::move(mask));
  TCall call;
  TScratch dir;
  {
    TFileStream f(dir("w.psd"), fmCreate);
    WritePsdStream(&f, call.Params, call.Progress, pic.get(), layers);
  }
  ASSERT_FALSE(call.Failed());
  const std::string names = Python(
      "import sys\nfrom psd_tools import PSDImage\np=PSDImage.open(sys.argv[1])\n"
      "print(';'.join('%s %s %d %d'%(l.name,l.bbox,l.opacity,l.has_mask()) for l in p))",
      {dir("w.psd")});
  EXPECT_EQ(names, "Ground (10, 20, 22, 29) 255 1;Top layer (3, 4, 20, 14) 128 0\n");
  EXPECT_EQ(MaxDifference(PsdTools(dir("w.psd")).Rgb, BitmapRgb(pic.get())), 0);
  const TPsdPixels top = PsdTools(dir("w.psd"), 1);
  EXPECT_EQ(MaxDifference(top.Rgb, BitmapRgb(layers[2]->Bitmap.get())), 0);
  EXPECT_EQ(top.Alpha, AlphaOf(layers[2]->Bitmap.get()));
  // And we read our own file back with the same layers, mask included.
  TVXPsdLayers back;
  TCall again;
  TFileStream f(dir("w.psd"), fmOpenRead);
  ReadPsd(again, &f, true, &back);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[1]->IsMask);
  EXPECT_EQ(back[1]->Bitmap->GetPixel8(2, 2), 200);
  EXPECT_EQ(back[2]->Name, "Top layer");
  EXPECT_EQ(back[2]->Transparency, 128);
}

// ImageMagick's alpha of layer Index (the layer's user mask applied to it), 8 bits a pixel.
std::vector<uint8_t> MagickLayerAlpha(const TScratch& Dir, const std::string& File, int Index) {
  const std::string a =
      InDir(Dir, "/usr/bin/convert '" + File + "[" + std::to_string(Index) + "]' -alpha extract -depth 8 gray:-");
  return std::vector<uint8_t>(a.begin(), a.end());
}

// The user mask of a 16-bit document: read by its high bytes as a mask layer, and
// written with 16-bit samples. ImageMagick applies the mask to the layer's alpha, so
// its alpha inside the mask's rectangle is the mask (to its 8-bit rounding).
TEST(PsdRead, SixteenBitLayerMasksAsImageMagick) {
  TScratch dir;
  // A 16-bit RGB document of 8 x 6; one opaque layer at (1, 1) of 5 x 4 with a user
  // mask at (2, 1) of 4 x 3, all channels raw.
  Python(
      "import struct, sys\nW,H=8,6\nbe16=lambda v: struct.pack('>H',v)\nbe32=lambda v: struct.pack('>I',v)\n"
      "raw=lambda rows: be16(0)+b''.join(be16(v) for row in rows for v in row)\n"
      "lw,lh,mw,mh=5,4,4,3\n"
      "colour=[[[(c*20000+x*3000+y*1000)%65536 for x in range(lw)] for y in range(lh)] for c in range(3)]\n"
      "mask=[[(x*16000+y*5000+300)%65536 for x in range(mw)] for y in range(mh)]\n"
      "chans=[(-1,raw([[65535]*lw]*lh))]+[(c,raw(colour[c])) for c in range(3)]+[(-2,raw(mask))]\n"
      "rec=be32(1)+be32(1)+be32(1+lh)+be32(1+lw)+be16(len(chans))\n"
      "for cid,data in chans: rec+=struct.pack('>h',cid)+be32(len(data))\n"
      "extra=be32(20)+be32(1)+be32(2)+be32(1+mh)+be32(2+mw)+bytes(4)+be32(0)+b'\\x04mask\\0\\0\\0'\n"
      "rec+=b'8BIMnorm'+bytes([255,0,0,0])+be32(len(extra))+extra\n"
      "info=be16(1)+rec+b''.join(d for _,d in chans)\ninfo+=b'\\0'*(len(info)%2)\n"
      "layers=be32(len(info))+info+be32(0)\ncomp=be16(0)+be16(0x8000)*(3*W*H)\n"
      "open(sys.argv[1],'wb').write(b'8BPS'+be16(1)+bytes(6)+be16(3)+be32(H)+be32(W)+be16(16)+be16(3)"
      "+be32(0)+be32(0)+be32(len(layers))+layers+comp)\n",
      {dir("m16.psd")});
  const std::vector<uint8_t> magick = MagickLayerAlpha(dir, "m16.psd", 1);
  ASSERT_EQ(magick.size(), 5u * 4u);
  // The mask as a layer, compared inside its rectangle.
  auto expectMask = [&](TVXPsdLayer& Mask, int32_t LayerX, int32_t LayerY, const std::vector<uint8_t>& Alpha,
                        int32_t LayerWidth) {
    EXPECT_TRUE(Mask.IsMask);
    ASSERT_EQ(Mask.Bitmap->GetWidth(), 4);
    ASSERT_EQ(Mask.Bitmap->GetHeight(), 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const int want = Alpha[static_cast<size_t>((Mask.PosY - LayerY + y) * LayerWidth + Mask.PosX - LayerX + x)];
        EXPECT_LE(std::abs(Mask.Bitmap->GetPixel8(x, y) - want), 1) << x << "," << y;
      }
  };
  TVXPsdLayers layers;
  TCall call;
  {
    TFileStream f(dir("m16.psd"), fmOpenRead);
    ReadPsd(call, &f, true, &layers, true);
  }
  ASSERT_FALSE(call.Failed());
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->Bitmap->GetPixelFormat(), vxRGB48);
  EXPECT_EQ(layers[1]->PosX, 2);
  EXPECT_EQ(layers[1]->PosY, 1);
  expectMask(*layers[1], 1, 1, magick, 5);

  // Written back, the mask keeps 16-bit samples that ImageMagick reads the same way.
  {
    TFileStream f(dir("w16.psd"), fmCreate);
    TCall w;
    TVXBitmap composite(8, 6, vxRGB48);
    WritePsdStream(&f, w.Params, w.Progress, &composite, layers);
    ASSERT_FALSE(w.Failed());
  }
  const std::vector<uint8_t> again = MagickLayerAlpha(dir, "w16.psd", 1);
  ASSERT_EQ(again.size(), 5u * 4u);
  expectMask(*layers[1], 1, 1, again, 5);
  TVXPsdLayers back;
  TCall r;
  TFileStream f(dir("w16.psd"), fmOpenRead);
  ReadPsd(r, &f, true, &back, true);
  ASSERT_EQ(back.size(), 2u);
  expectMask(*back[1], 1, 1, magick, 5);
}

TEST(PsdWrite, NoTransparentIndexAndBilevelBytes) {
  TVXBitmap indexed(4, 2, vx8p);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteColor(i, TVXRGB{uint8_t(i), 0, uint8_t(255 - i)});
  indexed.SetPixel8(1, 1, 255);
  auto written = [](TVXBitmap* B) {
    TCall c;
    TMemoryStream out;
    WritePsdStream(&out, c.Params, c.Progress, B, {});
    EXPECT_FALSE(c.Failed());
    return StreamBytes(out);
  };
  auto has1047 = [](const std::vector<uint8_t>& b) {
    const uint8_t tag[] = {'8', 'B', 'I', 'M', 0x04, 0x17};
    return std::search(b.begin(), b.end(), tag, tag + 6) != b.end();
  };
  EXPECT_FALSE(has1047(written(&indexed)));
  indexed.SetAlpha(0, 0, 0);
  EXPECT_FALSE(has1047(written(&indexed)));  // written as RGB with alpha (below)
  // A 1-bit picture ten pixels wide reads back with every pixel.
  TVXBitmap bits(10, 3, vx1g);
  bits.Scanline(1)[1] = 0x40;  // pixel 9 of row 1
  const std::vector<uint8_t> b = written(&bits);
  TCall back;
  ReadPsd(back, MemStream(b).get());
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(back.Bitmap->GetPixelFormat(), vx1g);
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(&bits)), 0);
}

// An indexed document with an alpha channel is one that Pillow and ImageMagick
// refuse: a palette picture with transparency is written as RGB with alpha, which
// both read with its colours and transparency.
TEST(PsdWrite, PalettePictureWithTransparencyIsReadByOtherReaders) {
  TScratch dir;
  TVXBitmap indexed(5, 3, vx8p);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteColor(i, TVXRGB{uint8_t(i), uint8_t(3 * i), uint8_t(255 - i)});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) indexed.SetPixel8(x, y, static_cast<uint8_t>(40 * y + 7 * x));
  indexed.SetAlpha(1, 1, 0);
  indexed.SetAlpha(4, 2, 128);
  for (bool layer : {false, true}) {
    SCOPED_TRACE(layer);
    TCall c;
    TMemoryStream out;
    TVXPsdLayers layers;
    if (layer) {
      layers.push_back(std::make_unique<TVXPsdLayer>());
      layers.back()->Bitmap->Assign(&indexed);
    }
    WritePsdStream(&out, c.Params, c.Progress, &indexed, layers);
    ASSERT_FALSE(c.Failed());
    WriteBytes(dir("p.psd"), StreamBytes(out));
    TRgbImage want = BitmapRgb(&indexed);
    std::vector<uint8_t> alpha;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) alpha.push_back(indexed.GetAlpha(x, y));
    EXPECT_EQ(MaxDifference(PillowRgb(dir("p.psd")), want), 0);
    EXPECT_EQ(PillowBand(dir("p.psd"), "RGBA", "A"), alpha);
    // ImageMagick takes a composite's colours as blended with white and unblends
    // them where alpha is partial: those pixels are compared by alpha alone.
    TRgbImage magick = MagickRgb(dir("p.psd") + "[0]");
    ASSERT_EQ(magick.Rgb.size(), want.Rgb.size());
    for (size_t i = 0; i < alpha.size(); ++i)
      if (alpha[i] != 0 && alpha[i] != 255) std::copy_n(&want.Rgb[3 * i], 3, &magick.Rgb[3 * i]);
    EXPECT_EQ(MaxDifference(magick, want), 0);
    EXPECT_EQ(MagickAlpha(dir("p.psd") + "[0]"), alpha);
    TCall back;
    ReadPsd(back, MemStream(StreamBytes(out)).get());
    ASSERT_FALSE(back.Failed());
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), want), 0);
    EXPECT_EQ(AlphaOf(back.Bitmap.get()), alpha);
  }
}

// An indexed document's transparent index (resource 1047) gives its layers an alpha
// channel as it gives the composite one: 0 exactly at that index.
TEST(PsdRead, PaletteLayersTakeTheTransparentIndex) {
  TVXBitmap indexed(6, 4, vx8p);
  for (int i = 0; i < 256; ++i) indexed.SetPaletteColor(i, TVXRGB{uint8_t(i), uint8_t(255 - i), 9});
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) indexed.SetPixel8(x, y, static_cast<uint8_t>(x == y ? 7 : 30 + x));
  TVXPsdLayers layers;
  layers.push_back(std::make_unique<TVXPsdLayer>());
  layers.back()->Bitmap->Assign(&indexed);
  TCall c;
  TMemoryStream out;
  WritePsdStream(&out, c.Params, c.Progress, &indexed, layers);
  ASSERT_FALSE(c.Failed());
  std::vector<uint8_t> b = StreamBytes(out);
  // The resources follow the header and the 768-byte palette: one more, index 7.
  const size_t resources = 26 + 4 + 768;
  const std::vector<uint8_t> block = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 7};
  const uint32_t length = (uint32_t{b[resources]} << 24 | uint32_t{b[resources + 1]} << 16 |
                           uint32_t{b[resources + 2]} << 8 | b[resources + 3]) +
                          static_cast<uint32_t>(block.size());
  for (int i = 0; i < 4; ++i) b[resources + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  b.insert(b.begin() + static_cast<ptrdiff_t>(resources + 4), block.begin(), block.end());
  TVXPsdLayers back;
  TCall r;
  ReadPsd(r, MemStream(b).get(), true, &back, true);
  ASSERT_FALSE(r.Failed());
  ASSERT_EQ(back.size(), 1u);
  TVXBitmap* layer = back[0]->Bitmap.get();
  ASSERT_EQ(layer->GetPixelFormat(), vx8p);
  ASSERT_TRUE(layer->HasAlphaChannel());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(layer->GetAlpha(x, y), x == y ? 0 : 255) << x << "," << y;
}

// With layers, the composite reports each of its channels after the layers' steps.
TEST(PsdWrite, CompositeReportsEachChannelWithLayers) {
  auto pic = MakePicture(20, 10);
  TVXPsdLayers layers;
  for (int i = 0; i < 2; ++i) {
    layers.push_back(std::make_unique<TVXPsdLayer>());
    layers.back()->Bitmap = MakePicture(8, 5);
  }
  for (const bool withLayers : {true, false}) {
    SCOPED_TRACE(withLayers);
    TCall c;
    std::vector<int32_t> seen;
    c.Progress.OnProgress = [&](TObject*, int32_t Percent) { seen.push_back(Percent); };
    TMemoryStream out;
    const TVXPsdLayers none;
    WritePsdStream(&out, c.Params, c.Progress, pic.get(), withLayers ? layers : none);
    ASSERT_FALSE(c.Failed());
    const std::vector<int32_t> want =
        withLayers ? std::vector<int32_t>{0, 50, 0, 33, 66} : std::vector<int32_t>{0};
    EXPECT_EQ(seen, want);
  }
}

TEST(PsdPackBits, RunsAndLiterals) {
  std::vector<uint8_t> row(130, 7), out;
  EXPECT_EQ(VXPackBitsRow(row.data(), 130, out), 5);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 7, 1, 7, 7}));
  const uint8_t mixed[] = {1, 2, 3, 3, 3, 3, 3, 4};
  out.clear();
  VXPackBitsRow(mixed, 8, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 2, 0xFC, 3, 0, 4}));
  // Three equal bytes stay in the literal; four at the end repeat; a literal is cut
  // at 128 bytes.
  struct TCase {
    std::vector<uint8_t> Row, Packed;
  };
  std::vector<uint8_t> ramp(129), rampPacked{127};
  for (int i = 0; i < 129; ++i) ramp[i] = static_cast<uint8_t>(i);
  rampPacked.insert(rampPacked.end(), ramp.begin(), ramp.begin() + 128);
  rampPacked.insert(rampPacked.end(), {0, 128});
  for (const TCase& c : {TCase{{5, 5, 5, 6}, {3, 5, 5, 5, 6}}, TCase{{1, 2, 2, 2, 2}, {0, 1, 0xFD, 2}},
                         TCase{ramp, rampPacked}}) {
    out.assign(3, 9);  // rows are appended to what the buffer holds
    EXPECT_EQ(VXPackBitsRow(c.Row.data(), static_cast<int32_t>(c.Row.size()), out),
              static_cast<int32_t>(c.Packed.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.end()), c.Packed);
  }
}

// Big-endian document bytes.
struct TPsdBytes {
  std::vector<uint8_t> B;
  TPsdBytes& U8(uint32_t v) {
    B.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  TPsdBytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
  TPsdBytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
  TPsdBytes& Text(const char* t) {
    while (*t) U8(static_cast<uint8_t>(*t++));
    return *this;
  }
  TPsdBytes& Header(int Channels, uint32_t H, uint32_t W, int Mode, int Depth = 8) {
    Text("8BPS").U16(1).U32(0).U16(0).U16(static_cast<uint32_t>(Channels)).U32(H).U32(W).U16(static_cast<uint32_t>(Depth));
    return U16(static_cast<uint32_t>(Mode));
  }
};

// A 56-byte document declaring 24 channels of 16384 x 16384 raw samples: its data
// cannot fill them, so it is refused at once (it used to zero-fill and store every
// channel, taking 41 s and a gigabyte).
TEST(PsdRead, CompositeTheDataCannotFillIsRefused) {
  TPsdBytes f;
  f.Header(24, 16384, 16384, 3).U32(0).U32(0).U32(0).U16(0);
  while (f.B.size() < 56) f.U8(7);
  for (bool layers : {false, true}) {
    TVXPsdLayers list;
    TCall c;
    ReadPsd(c, MemStream(f.B).get(), layers, &list);
    EXPECT_TRUE(c.Failed());
    EXPECT_TRUE(c.Bitmap->IsEmpty());
  }
  // PackBits data can fill at most 64 times its size.
  TPsdBytes p;
  p.Header(1, 2000, 2000, 1).U32(0).U32(0).U32(0).U16(1);
  for (int y = 0; y < 2000; ++y) p.U16(32);
  TCall c;
  ReadPsd(c, MemStream(p.B).get());
  EXPECT_TRUE(c.Failed());
  for (int y = 0; y < 2000 * 16; ++y) p.U8(0x81).U8(9);  // 16 runs of 128 bytes a row
  TCall d;
  ReadPsd(d, MemStream(p.B).get());
  ASSERT_FALSE(d.Failed());
  EXPECT_EQ(d.Bitmap->GetPixelRGB(1999, 1999), (TVXRGB{9, 9, 9}));
}

// A layer of 16384 x 16384 whose channels hold nothing but their compression: no
// pixels are allocated for it, the layer is left out, and the composite is read.
TEST(PsdRead, LayerTheDataCannotFillIsLeftOut) {
  TPsdBytes r;  // the layer record
  r.U32(0).U32(0).U32(16384).U32(16384).U16(4);
  for (int id : {-1, 0, 1, 2}) r.U16(static_cast<uint16_t>(id)).U32(2);
  r.Text("8BIMnorm").U8(255).U8(0).U8(0).U8(0).U32(12).U32(0).U32(0).U32(0);
  TPsdBytes info;
  info.U16(1);
  info.B.insert(info.B.end(), r.B.begin(), r.B.end());
  for (int k = 0; k < 4; ++k) info.U16(0);
  TPsdBytes f;
  f.Header(3, 1, 1, 3).U32(0).U32(0).U32(static_cast<uint32_t>(info.B.size() + 8)).U32(static_cast<uint32_t>(info.B.size()));
  f.B.insert(f.B.end(), info.B.begin(), info.B.end());
  f.U32(0).U16(0).U8(10).U8(20).U8(30);
  TVXPsdLayers layers;
  TCall c;
  ReadPsd(c, MemStream(f.B).get(), true, &layers);
  ASSERT_FALSE(c.Failed());
  EXPECT_TRUE(layers.empty());
  EXPECT_EQ(c.Bitmap->GetPixelRGB(0, 0), (TVXRGB{30, 20, 10}));
}

// Five layers of 8192 x 8192, each within the picture bound and its deflated channels
// able to fill it (1.3 MB in all), pass the bound together: none of them is
// allocated (they took 1.3 GB), and the composite stands for the document.
TEST(PsdRead, LayersTogetherPastThePictureBoundAreLeftOut) {
  constexpr uint32_t kSide = 8192;
  std::vector<uint8_t> zeros(size_t{kSide} * kSide);
  uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<uint8_t> packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
  packed.resize(packedSize);
  zeros = {};
  auto document = [&](int Count) {
    TPsdBytes info;
    info.U16(static_cast<uint32_t>(Count));
    const uint32_t channelBytes = static_cast<uint32_t>(2 + packed.size());
    for (int l = 0; l < Count; ++l) {
      info.U32(0).U32(0).U32(kSide).U32(kSide).U16(3);
      for (int id : {0, 1, 2}) info.U16(static_cast<uint32_t>(id)).U32(channelBytes);
      info.Text("8BIMnorm").U8(255).U8(0).U8(0).U8(0).U32(12).U32(0).U32(0).U32(0);
    }
    for (int l = 0; l < Count * 3; ++l) {
      info.U16(2);
      info.B.insert(info.B.end(), packed.begin(), packed.end());
    }
    TPsdBytes f;
    f.Header(3, 1, 1, 3).U32(0).U32(0).U32(static_cast<uint32_t>(info.B.size() + 8));
    f.U32(static_cast<uint32_t>(info.B.size()));
    f.B.insert(f.B.end(), info.B.begin(), info.B.end());
    f.U32(0).U16(0).U8(10).U8(20).U8(30);
    return f.B;
  };
  const std::vector<uint8_t> five = document(5);
  EXPECT_LT(five.size(), size_t{1400} << 10);
  TVXPsdLayers layers;
  TCall c;
  EXPECT_LT(LargestAllocationOf([&] { ReadPsd(c, MemStream(five).get(), true, &layers); }), size_t{16} << 20);
  ASSERT_FALSE(c.Failed());
  EXPECT_TRUE(layers.empty());
  EXPECT_EQ(c.Bitmap->GetPixelRGB(0, 0), (TVXRGB{30, 20, 10}));
}

// A 1-bit document's extra channel has one bit a pixel like its colour rows, a set
// bit being transparent: it is the alpha (it was read as bytes, past the end of the
// rows), and a 1-bit picture with transparency is written so (it was written as
// bytes, past the end of its rows), read by ImageMagick as we read it.
TEST(PsdRead, BilevelAlphaChannelIsOneBitAPixel) {
  TPsdBytes f;
  f.Header(2, 2, 11, 0, 1).U32(0).U32(0).U32(0).U16(0);
  for (uint32_t b : {0xFFu, 0xE0u, 0x0Fu, 0x00u}) f.U8(b);  // colour rows (1 is black)
  for (uint32_t b : {0xA5u, 0x40u, 0xFFu, 0xE0u}) f.U8(b);  // alpha rows
  TCall c;
  ReadPsd(c, MemStream(f.B).get(), false, nullptr, true);
  ASSERT_FALSE(c.Failed());
  ASSERT_EQ(c.Bitmap->GetPixelFormat(), vx1g);
  std::vector<uint8_t> alpha;
  for (const char* row : {"10100101010", "11111111111"})
    for (const char* p = row; *p; ++p) alpha.push_back(*p == '1' ? 0 : 255);
  EXPECT_EQ(AlphaOf(c.Bitmap.get()), alpha);
  EXPECT_EQ(c.Bitmap->GetPixelRGB(0, 0), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(c.Bitmap->GetPixelRGB(10, 1), (TVXRGB{255, 255, 255}));

  TScratch dir;
  TVXBitmap bits(13, 3, vx1g);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      if ((x + y) % 3 == 0) bits.Scanline(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      bits.SetAlpha(x, y, static_cast<uint8_t>(x * 20));
    }
  TCall w;
  TMemoryStream out;
  WritePsdStream(&out, w.Params, w.Progress, &bits, {});
  ASSERT_FALSE(w.Failed());
  WriteBytes(dir("b.psd"), StreamBytes(out));
  std::vector<uint8_t> binary;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 13; ++x) binary.push_back(x * 20 >= 128 ? 255 : 0);
  EXPECT_EQ(MagickAlpha(dir("b.psd") + "[0]"), binary);
  TCall back;
  ReadPsd(back, MemStream(StreamBytes(out)).get(), false, nullptr, true);
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(&bits)), 0);
  EXPECT_EQ(AlphaOf(back.Bitmap.get()), binary);
}

// Layer channels compressed with deflate, without prediction (ImageMagick writes
// them so) and with it, at 8 and 16 bits, read as psd-tools reads them.
TEST(PsdRead, DeflatedLayerChannelsAsPsdTools) {
  TScratch dir;
  MakePngs(dir);
  InDir(dir, "/usr/bin/convert l1.png -compress Zip z.psd && /usr/bin/convert l1.png -depth 16 -compress Zip z16.psd");
  // Prediction: the same channels stored again by psd-tools.
  Python(
      "import sys\nfrom psd_tools import PSDImage\nfrom psd_tools.constants import Compression\n"
      "for s,depth in (('z',8),('z16',16)):\n"
      "  p=PSDImage.open(sys.argv[1]+'/'+s+'.psd');li=p._record.layer_and_mask_information.layer_info\n"
      "  rec=li.layer_records[0]\n"
      "  for info,ch in zip(rec.channel_info,li.channel_image_data[0]):\n"
      "    assert ch.compression==Compression.ZIP\n"
      "    d=ch.get_data(rec.width,rec.height,depth);ch.compression=Compression.ZIP_WITH_PREDICTION\n"
      "    ch.set_data(d,rec.width,rec.height,depth);info.length=len(ch.data)+2\n"
      "  p.save(sys.argv[1]+'/'+s.replace('z','zp',1)+'.psd')\n",
      {dir.Dir()});
  for (const char* name : {"z.psd", "zp.psd", "z16.psd", "zp16.psd"}) {
    SCOPED_TRACE(name);
    TVXPsdLayers layers;
    TCall call;
    {
      TFileStream f(dir(name), fmOpenRead);
      ReadPsd(call, &f, true, &layers);
    }
    ASSERT_FALSE(call.Failed());
    ASSERT_EQ(layers.size(), 1u);
    const TPsdPixels want = PsdTools(dir(name), 0);
    EXPECT_EQ(MaxDifference(BitmapRgb(layers[0]->Bitmap.get()), want.Rgb), 0);
    EXPECT_EQ(AlphaOf(layers[0]->Bitmap.get()), want.Alpha);
    EXPECT_EQ(want.Alpha[2 * 12 + 3], 0);
  }
}

// Zlib data of Count zero bytes.
std::vector<uint8_t> DeflatedZeros(size_t Count) {
  std::vector<uint8_t> zeros(Count);
  uLongf size = compressBound(static_cast<uLong>(Count));
  std::vector<uint8_t> packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, zeros.data(), static_cast<uLong>(Count), 9), Z_OK);
  packed.resize(size);
  return packed;
}

// Documents that declare a large 16-bit RGB picture in a few hundred kilobytes and
// are refused, read as the I/O component reads them when layers are not asked for:
// what is refused is refused before anything is decoded. They used to decode the one
// layer (and throw it away) before the composite was refused, or to inflate the whole
// composite into memory before finding its data cut.
TEST(PsdRead, RefusedDocumentsCostNoMemory) {
  constexpr uint32_t kSide = 4096;
  const std::vector<uint8_t> channel = DeflatedZeros(size_t{kSide} * kSide * 2);
  // PackBits composite data that cannot fill the picture: every row counted 2 bytes.
  auto thinComposite = [](TPsdBytes& F) {
    F.U16(1);
    for (uint32_t r = 0; r < 3 * kSide; ++r) F.U16(2);
    for (int k = 0; k < 64; ++k) F.U8(0x81).U8(0);
  };
  TPsdBytes layered;  // one layer of the picture's size, with transparency
  {
    TPsdBytes info;
    info.U16(1).U32(0).U32(0).U32(kSide).U32(kSide).U16(4);
    for (int id : {-1, 0, 1, 2}) info.U16(static_cast<uint16_t>(id)).U32(static_cast<uint32_t>(channel.size() + 2));
    info.Text("8BIMnorm").U8(255).U8(0).U8(0).U8(0).U32(12).U32(0).U32(0).U32(0);
    for (int c = 0; c < 4; ++c) {
      info.U16(2);
      info.B.insert(info.B.end(), channel.begin(), channel.end());
    }
    if (info.B.size() & 1) info.U8(0);
    layered.Header(3, kSide, kSide, 3, 16).U32(0).U32(0).U32(static_cast<uint32_t>(info.B.size() + 8));
    layered.U32(static_cast<uint32_t>(info.B.size()));
    layered.B.insert(layered.B.end(), info.B.begin(), info.B.end());
    layered.U32(0);
    thinComposite(layered);
  }
  TPsdBytes cut;  // the composite deflated, its data cut short
  {
    const std::vector<uint8_t> all = DeflatedZeros(size_t{kSide} * kSide * 2 * 3);
    cut.Header(3, kSide, kSide, 3, 16).U32(0).U32(0).U32(0).U16(2);
    cut.B.insert(cut.B.end(), all.begin(), all.end() - 64);
  }
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Bytes;
  } cases[] = {{"layer and a composite its data cannot fill", layered.B}, {"deflated composite cut", cut.B}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_LT(c.Bytes.size(), size_t{1} << 20);
    bool refused = false;
    const int64_t grew = PeakMemoryGrowthOf(
        [&] {
          TVXPsdLayers layers;
          TCall call;
          ReadPsd(call, MemStream(c.Bytes).get(), false, &layers);
          return call.Failed() && layers.empty() && call.Bitmap->IsEmpty();
        },
        refused);
    EXPECT_TRUE(refused);
    ASSERT_GE(grew, 0);
    // The picture takes 100 MB.
    EXPECT_LT(grew, int64_t{24} << 20);
  }
}

TEST(PsdRead, HostileDataNeverCrashes) {
  TScratch dir;
  MakePngs(dir);
  InDir(dir, "/usr/bin/convert bg.png -resize 12x9 \\( l1.png -repage +1+2 \\) -compress RLE h.psd");
  Hammer(FileBytes(dir("h.psd")), [](TStream* s) {
    TVXPsdLayers layers;
    TCall c;
    ReadPsd(c, s, true, &layers);
    s->SetPosition(0);
    TCall d;
    ReadPsd(d, s);
  });
}

}  // namespace
