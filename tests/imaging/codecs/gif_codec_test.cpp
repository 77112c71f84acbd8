// GIF LZW and GIF codec: files from Pillow and gifsicle (interlaced, local tables,
// transparency, re-encoded noisy pictures whose code table fills) read as Pillow
// reads them; what we write read back by Pillow and gifsicle; the LZW edge cases;
// image removal; hostile data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats_testutil.h"
#include "giffilter.h"
#include "giflzw.h"
#include "pyoracle.h"
#include "vxquantize.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

void ReadGif(TCall& Call, TStream* S, int32_t Index = 0, bool Native = false) {
  int32_t count = 0;
  Call.Params.GIFLZWDecompress = &GifLzwDecode;
  Call.Params.GIFImageIndex = Index;
  Call.Params.NativePixelFormat = Native;
  ReadGifStream(S, Call.Bitmap.get(), count, Call.Params, Call.Progress, false, Call.Mask, false);
  Call.Params.GIFImageCount = count;
}

// Pillow's frame Index of the file as RGB.
TRgbImage PillowFrame(const std::string& Path, int Index) {
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]);im.seek(int(sys.argv[2]))\n"
      "im=im.convert('RGB');sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
      {Path, std::to_string(Index)});
  TRgbImage img;
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return img;
  sscanf(out.c_str(), "%d %d", &img.Width, &img.Height);
  img.Rgb.assign(out.begin() + static_cast<ptrdiff_t>(nl) + 1, out.end());
  return img;
}

struct TGifCase {
  const char* Name;
  const char* Make;  // Python writing argv[1] from the arrays a (RGB) and g (grey)
  const char* After;  // shell command run on t.gif afterwards ("" for none)
  int Frame;
  bool Interlaced;
};

class GifFixture : public testing::TestWithParam<TGifCase> {};

TEST_P(GifFixture, ReadsAsPillowDoes) {
  const TGifCase& c = GetParam();
  TScratch dir;
  Python(std::string("import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(9)\n"
                     "a=r.integers(0,256,(37,41,3),dtype=np.uint8)\ng=r.integers(0,256,(160,170),dtype=np.uint8)\n"
                     "p=sys.argv[1]\n") +
             c.Make,
         {dir("t.gif")});
  if (*c.After) InDir(dir, c.After);
  TCall call;
  {
    TFileStream f(dir("t.gif"), fmOpenRead);
    ReadGif(call, &f, c.Frame);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.GIFInterlaced, c.Interlaced);
  const TRgbImage want = PillowFrame(dir("t.gif"), c.Frame);
  // Pillow composes later frames on the earlier ones; these fixtures cover the screen.
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), want), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GifFixture,
    testing::Values(
        TGifCase{"Plain", "Image.fromarray(a).quantize(200).save(p,interlace=0)", "", 0, false},
        TGifCase{"Interlaced", "Image.fromarray(a).quantize(100).save(p,interlace=1)", "", 0, true},
        TGifCase{"SmallTable", "Image.fromarray(a//128*255).quantize(5).save(p,interlace=0)", "", 0, false},
        TGifCase{"Grey", "Image.fromarray(g).save(p,interlace=0)", "", 0, false},
        // Flat runs: strings that repeat themselves (a code defined by its own use) and
        // grow long, copied from where the output already holds them.
        TGifCase{"LongRuns", "Image.fromarray(np.kron(g[:40,:50]//64*64,np.ones((4,16),np.uint8))).save(p,interlace=0)",
                 "", 0, false},
        TGifCase{"NoisyReencoded", "Image.fromarray(g).save(p,interlace=0)", "gifsicle -O3 t.gif -o t.gif", 0, false},
        TGifCase{"NoisyInterlaced", "Image.fromarray(g).save(p,interlace=0)", "gifsicle -i t.gif -o t.gif", 0, true},
        TGifCase{"LocalTables",
                 "f=[Image.fromarray(a).quantize(50),Image.fromarray(255-a).quantize(60)]\n"
                 "f[0].save(p,save_all=True,append_images=f[1:],interlace=0)",
                 "", 1, false}),
    [](const testing::TestParamInfo<TGifCase>& i) { return std::string(i.param.Name); });

TEST(GifRead, TransparencyMaskAndNativePalette) {
  TScratch dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\na=np.zeros((6,9),np.uint8)\na[:,4:]=3\na[2,2]=7\n"
      "im=Image.fromarray(a,'P');im.putpalette([i*10 for i in range(24)])\nim.save(sys.argv[1],transparency=3)",
      {dir("t.gif")});
  TCall call;
  {
    TFileStream f(dir("t.gif"), fmOpenRead);
    ReadGif(call, &f, 0, true);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetPixelFormat(), vx8p);
  EXPECT_TRUE(call.Params.GIFHasTransparency);
  ASSERT_NE(call.Mask, nullptr);
  EXPECT_EQ(call.Mask->Scanline(0)[5], 0);
  EXPECT_EQ(call.Mask->Scanline(0)[1], 255);
  EXPECT_EQ(call.Bitmap->GetPixelRGB(2, 2), (TVXRGB{230, 220, 210}));
  EXPECT_EQ(call.Params.GIFTransparentColor, (TVXRGB{110, 100, 90}));
}

TEST(GifRead, BilevelNinePixelsWideAndImageCounts) {
  TScratch dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\na=(np.arange(27).reshape(3,9)%2==0)\n"
      "Image.fromarray(a).save(sys.argv[1]+'/a.pbm');Image.fromarray(~a).save(sys.argv[1]+'/b.pbm')",
      {dir.Dir()});
  InDir(dir, "pamtogif a.pbm > a.gif && pamtogif b.pbm > b.gif && gifsicle a.gif b.gif a.gif > t.gif");
  TCall call;
  {
    TFileStream f(dir("t.gif"), fmOpenRead);
    ReadGif(call, &f, 1);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.GIFImageCount, 3);
  EXPECT_EQ(call.Bitmap->GetPixelFormat(), vx1g);
  EXPECT_EQ(call.Bitmap->GetPixelRGB(8, 0).r, 0);  // the ninth pixel is kept
  EXPECT_EQ(call.Bitmap->GetPixelRGB(8, 1).r, 255);
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), PillowFrame(dir("t.gif"), 1)), 0);
  EXPECT_EQ(DeleteGifImage(dir("t.gif"), -1, false), 3);
  EXPECT_EQ(DeleteGifImage(dir("t.gif"), 1, true), 2);
  EXPECT_EQ(Shell("gifsicle --info " + dir("t.gif") + " | grep -c '^  + image'"), "2\n");
  TCall missing;
  TFileStream f(dir("t.gif"), fmOpenRead);
  ReadGif(missing, &f, 5);
  EXPECT_TRUE(missing.Failed());
}

// Two frames, each after its graphic control extension; a comment stands between
// the first extension and the first image. Removing either image keeps the comment.
TEST(GifDelete, OtherExtensionsBeforeTheImageStay) {
  auto frame = [](uint8_t Colour) {
    std::vector<uint8_t> pixels(12, Colour);
    TMemoryStream lzw;
    GifLzwEncode(&lzw, 3, 4, false, pixels.data(), 2);
    std::vector<uint8_t> f = {0x21, 0xF9, 4, 0, 5, 0, 0, 0, 0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0};
    f.insert(f.end(), lzw.Memory(), lzw.Memory() + lzw.GetSize());
    return f;
  };
  for (const int32_t removed : {0, 1}) {
    SCOPED_TRACE(removed);
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0x81, 0, 0};
    for (int i = 0; i < 4; ++i) gif.insert(gif.end(), {uint8_t(i * 60), uint8_t(i * 60), uint8_t(i * 60)});
    std::vector<uint8_t> first = frame(1);
    const std::vector<uint8_t> comment = {0x21, 0xFE, 4, 'n', 'o', 't', 'e', 0};
    first.insert(first.begin() + 8, comment.begin(), comment.end());
    gif.insert(gif.end(), first.begin(), first.end());
    const std::vector<uint8_t> second = frame(2);
    gif.insert(gif.end(), second.begin(), second.end());
    gif.push_back(';');
    TScratch dir;
    WriteBytes(dir("t.gif"), gif);
    ASSERT_EQ(DeleteGifImage(dir("t.gif"), removed, true), 1);
    const std::string out = Shell("gifsicle --info " + dir("t.gif"));
    EXPECT_NE(out.find("note"), std::string::npos) << out;
    TCall call;
    ReadGif(call, MemStream(FileBytes(dir("t.gif"))).get());
    ASSERT_FALSE(call.Failed());
    EXPECT_EQ(call.Params.GIFImageCount, 1);
    EXPECT_EQ(call.Params.GIFComments.GetCount(), 1);
    EXPECT_EQ(call.Bitmap->GetPixelRGB(1, 1).r, removed == 0 ? 120 : 60);
  }
}

// A palette picture is written with its own indexes and palette: Pillow reads the
// same indexes back, and the reader's palette picture declares the table's length.
TEST(GifWrite, PalettePictureKeepsItsIndexes) {
  TVXBitmap pic;
  ASSERT_TRUE(pic.Allocate(23, 9, vx8p));
  for (int i = 0; i < 256; ++i)
    pic.SetPaletteColor(i, TVXRGB{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13)});
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) pic.Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y * 101) % 256);
  TCall call;
  call.Params.BitsPerSample = 8;
  call.Params.GIFLZWCompress = &GifLzwEncode;
  TScratch dir;
  {
    TFileStream f(dir("w.gif"), fmCreate);
    WriteGifStream(&f, &pic, call.Params, call.Progress);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<long> indexes = ParseInts(Python(
      "import sys, numpy as np\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "print(im.mode, *np.array(im).ravel())", {dir("w.gif")}).substr(2));
  ASSERT_EQ(indexes.size(), 23u * 9u);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) EXPECT_EQ(indexes[static_cast<size_t>(y * 23 + x)], pic.Scanline(y)[x]);
  TCall back;
  ReadGif(back, MemStream(FileBytes(dir("w.gif"))).get(), 0, true);
  ASSERT_FALSE(back.Failed());
  ASSERT_EQ(back.Bitmap->GetPixelFormat(), vx8p);
  EXPECT_EQ(back.Bitmap->GetQuantizeColorCount(), 256);
  EXPECT_EQ(back.Bitmap->GetPaletteColor(200), pic.GetPaletteColor(200));
  EXPECT_EQ(std::memcmp(back.Bitmap->Scanline(4), pic.Scanline(4), 23), 0);
}

TEST(GifLzw, EncodesOnePixelAsTheStandardSays) {
  TMemoryStream out;
  const uint8_t pixel = 0;
  GifLzwEncode(&out, 1, 1, false, &pixel, 1);
  EXPECT_EQ(StreamBytes(out), (std::vector<uint8_t>{2, 2, 0x44, 0x01, 0}));
}

TEST(GifLzw, FullTableWithoutClearKeepsDecodingFrozen) {
  // Codes of 2-bit data: after clear, literals fill the table to 4096 entries, then
  // more codes follow without a clear code; they must still decode.
  std::vector<uint16_t> codes = {4};
  int next = 6;
  std::vector<uint8_t> want;
  while (next < 4096) {
    const uint16_t v = static_cast<uint16_t>(codes.size() % 4);
    codes.push_back(v);
    want.push_back(static_cast<uint8_t>(v));
    if (codes.size() > 2) ++next;
  }
  for (int k = 0; k < 50; ++k) {
    codes.push_back(static_cast<uint16_t>(k % 4));
    want.push_back(static_cast<uint8_t>(k % 4));
  }
  codes.push_back(5);
  // Pack with the widths a decoder uses.
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0, width = 3, n = 6;
  for (size_t i = 0; i < codes.size(); ++i) {
    acc |= uint32_t{codes[i]} << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
    if (i >= 2 && n < 4096) ++n;
    if (n >= (1 << width) && width < 12) ++width;
  }
  if (bits) bytes.push_back(static_cast<uint8_t>(acc));
  TMemoryStream s;
  const uint8_t size = 2;
  s.WriteBuffer(&size, 1);
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const uint8_t len = static_cast<uint8_t>(std::min<size_t>(255, bytes.size() - at));
    s.WriteBuffer(&len, 1);
    s.WriteBuffer(bytes.data() + at, len);
  }
  const uint8_t zero = 0;
  s.WriteBuffer(&zero, 1);
  s.SetPosition(0);
  std::vector<uint8_t> data(want.size(), 9);
  GifLzwDecode(&s, 1, static_cast<int32_t>(want.size()), false, data.data());
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  EXPECT_EQ(data, want);
}

// A plain LZW decoder, one string at a time, as the judge of a cut stream: the code
// stream (code size byte, then sub-blocks) into Out, which keeps what it held past
// the last string; a last code with bits missing is none. Returns the pixels written.
size_t ReferenceLzwDecode(const std::vector<uint8_t>& Stream, std::vector<uint8_t>& Out) {
  std::vector<uint8_t> data;
  for (size_t at = 1; at < Stream.size() && Stream[at] != 0; at += 1 + Stream[at])
    data.insert(data.end(), Stream.begin() + static_cast<ptrdiff_t>(at + 1),
                Stream.begin() + static_cast<ptrdiff_t>(std::min(Stream.size(), at + 1 + Stream[at])));
  const int min = Stream[0], clear = 1 << min, end = clear + 1;
  std::vector<std::vector<uint8_t>> table;
  size_t bit = 0, done = 0;
  int width = min + 1, prev = -1;
  auto reset = [&] {
    table.assign(static_cast<size_t>(end + 1), {});
    for (int c = 0; c < clear; ++c) table[static_cast<size_t>(c)] = {static_cast<uint8_t>(c)};
    width = min + 1;
    prev = -1;
  };
  auto put = [&](const std::vector<uint8_t>& str) {
    for (uint8_t v : str)
      if (done < Out.size()) Out[done++] = v;
  };
  reset();
  while (bit + static_cast<size_t>(width) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit)
      if (data[bit / 8] >> (bit % 8) & 1) code |= 1 << i;
    const int next = static_cast<int>(table.size());
    if (code == clear) {
      reset();
      continue;
    }
    if (code == end || code > next || (code == next && next >= 4096)) return done;
    if (prev < 0) {
      put(table[static_cast<size_t>(code < clear ? code : 0)]);
      prev = code < clear ? code : 0;
      continue;
    }
    std::vector<uint8_t> str = code < next ? table[static_cast<size_t>(code)] : table[static_cast<size_t>(prev)];
    if (code == next) str.push_back(str[0]);
    if (next < 4096) {
      table.push_back(table[static_cast<size_t>(prev)]);
      table.back().push_back(str[0]);
    }
    put(str);
    if (static_cast<int>(table.size()) >= (1 << width) && width < 12) ++width;
    prev = code;
  }
  return done;
}

// Data cut at any point decodes as the plain decoder does: every pixel past the last
// string keeps what the caller's buffer held (zeros or not), also where strings of
// every length, short and far past 16 bytes, were being copied when the data ended.
TEST(GifLzw, DataCutShortLeavesThePixelsItDoesNotReach) {
  const int32_t w = 397, h = 161;
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h));
  uint32_t r = 12345;
  for (size_t i = 0; i < pixels.size();) {
    r = r * 1664525u + 1013904223u;
    const size_t run = 1 + (r >> 8) % 40;
    for (size_t k = 0; k < run && i < pixels.size(); ++k, ++i) pixels[i] = static_cast<uint8_t>((r >> 20) % 6 + (k % 3 == 2));
  }
  TMemoryStream whole;
  GifLzwEncode(&whole, h, w, false, pixels.data(), 3);
  const std::vector<uint8_t> bytes = StreamBytes(whole);
  int cutsInside = 0;
  for (size_t cut = 8; cut < bytes.size(); cut += bytes.size() / 60) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    for (const uint8_t fill : {0, 0xFF}) {
      std::vector<uint8_t> got(pixels.size(), fill), want(pixels.size(), fill);
      TMemoryStream s;
      s.WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
      s.SetPosition(0);
      const int64_t filled = GifLzwDecode(&s, h, w, false, got.data());
      EXPECT_EQ(filled, static_cast<int64_t>(ReferenceLzwDecode(part, want)));
      EXPECT_EQ(got, want) << int(fill);
      cutsInside += fill == 0 && want.back() == fill && want[0] != fill;
    }
  }
  EXPECT_GT(cutsInside, 20);
  std::vector<uint8_t> back(pixels.size());
  whole.SetPosition(0);
  GifLzwDecode(&whole, h, w, false, back.data());
  EXPECT_EQ(back, pixels);
  std::vector<uint8_t> judged(pixels.size());
  ReferenceLzwDecode(bytes, judged);
  EXPECT_EQ(judged, pixels);
}

TEST(GifLzw, ShortInterlacedImagesAndBadCodeSizes) {
  for (int32_t h = 1; h <= 5; ++h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(3 * h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 16);
    TMemoryStream s;
    GifLzwEncode(&s, h, 3, true, pixels.data(), 4);
    s.SetPosition(0);
    std::vector<uint8_t> back(pixels.size(), 0);
    GifLzwDecode(&s, h, 3, true, back.data());
    EXPECT_EQ(back, pixels) << h;
  }
  auto bad = MemStream({12, 1, 0, 0});
  std::vector<uint8_t> d(4);
  GifLzwDecode(bad.get(), 2, 2, false, d.data());
  EXPECT_EQ(bad->GetPosition(), 0);
}

struct TGifWriteCase {
  const char* Name;
  int Bits;
  bool Alpha, Interlaced;
  int Colours;  // of the picture; 0 = many
};

class GifWrite : public testing::TestWithParam<TGifWriteCase> {};

TEST_P(GifWrite, PillowAndGifsicleReadWhatWeWrite) {
  const TGifWriteCase& c = GetParam();
  auto pic = MakePicture(47, 19, c.Colours);
  if (c.Alpha)
    for (int32_t y = 0; y < 19; ++y)
      for (int32_t x = 0; x < 47; ++x) pic->SetAlpha(x, y, x < 5 ? 0 : 255);
  TCall call;
  call.Params.BitsPerSample = c.Bits;
  call.Params.GIFInterlaced = c.Interlaced;
  call.Params.GIFLZWCompress = &GifLzwEncode;
  call.Params.GIFComments.Add(std::string(300, 'c'));
  TScratch dir;
  {
    TFileStream f(dir("w.gif"), fmCreate);
    WriteGifStream(&f, pic.get(), call.Params, call.Progress);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = FileBytes(dir("w.gif"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(Shell("gifsicle --info " + dir("w.gif") + " >/dev/null 2>&1 && echo ok"), "ok\n");
  TCall back;
  ReadGif(back, MemStream(bytes).get());
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(back.Params.GIFComments.GetCount(), 2);
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowFrame(dir("w.gif"), 0)), 0);
  if (c.Colours > 0 && c.Colours <= 255 && !c.Alpha) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0);
  }
  if (c.Alpha) {
    ASSERT_NE(back.Mask, nullptr);
    EXPECT_EQ(back.Mask->Scanline(4)[2], 0);
    EXPECT_EQ(back.Mask->Scanline(4)[20], 255);
    EXPECT_EQ(PillowBand(dir("w.gif"), "RGBA", "A")[2], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, GifWrite,
                         testing::Values(TGifWriteCase{"Full", 8, false, false, 0},
                                         TGifWriteCase{"Exact", 8, false, true, 40},
                                         TGifWriteCase{"Alpha", 8, true, false, 30},
                                         TGifWriteCase{"FourBits", 4, false, true, 12},
                                         TGifWriteCase{"Bilevel", 1, false, false, 2},
                                         TGifWriteCase{"BilevelAlpha", 1, true, false, 2},
                                         TGifWriteCase{"BitsClamped", 12, false, false, 40}),
                         [](const testing::TestParamInfo<TGifWriteCase>& i) { return std::string(i.param.Name); });

TEST(GifRead, HostileDataNeverCrashes) {
  auto pic = MakePicture(23, 11, 20);
  TCall call;
  call.Params.GIFLZWCompress = &GifLzwEncode;
  call.Params.GIFInterlaced = true;
  call.Params.GIFComments.Add("hello");
  TMemoryStream out;
  WriteGifStream(&out, pic.get(), call.Params, call.Progress);
  Hammer(StreamBytes(out), [](TStream* s) {
    TCall c;
    ReadGif(c, s);
  });
}

// GIF bytes: a screen without a table (or with a global table of 2^TableBits
// distinct colours), then frames of W x H whose LZW data is Lzw.
std::vector<uint8_t> GifOfFrames(int32_t W, int32_t H, int Frames, const std::vector<uint8_t>& Lzw,
                                 int TableBits = 0, bool Interlaced = false) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  auto le16 = [&g](int32_t v) {
    g.push_back(static_cast<uint8_t>(v));
    g.push_back(static_cast<uint8_t>(v >> 8));
  };
  le16(W);
  le16(H);
  g.insert(g.end(), {static_cast<uint8_t>(TableBits > 0 ? 0x80 | (TableBits - 1) : 0), 0, 0});
  for (int i = 0; TableBits > 0 && i < 1 << TableBits; ++i)
    g.insert(g.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 37 + 11)});
  for (int i = 0; i < Frames; ++i) {
    g.push_back(',');
    le16(0);
    le16(0);
    le16(W);
    le16(H);
    g.push_back(Interlaced ? 0x40 : 0);
    g.insert(g.end(), Lzw.begin(), Lzw.end());
  }
  g.push_back(';');
  return g;
}

// Codes of the given widths packed least significant bit first, the last byte
// padded with zeros.
std::vector<uint8_t> PackCodes(const std::vector<int>& Codes, const std::vector<int>& Widths) {
  std::vector<uint8_t> data;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < Codes.size(); ++i) {
    acc |= static_cast<uint32_t>(Codes[i]) << bits;
    bits += Widths[i];
    for (; bits >= 8; bits -= 8, acc >>= 8) data.push_back(static_cast<uint8_t>(acc));
  }
  if (bits) data.push_back(static_cast<uint8_t>(acc));
  return data;
}

// Image data: the minimum code size, Data in sub-blocks of 255 and the empty block.
std::vector<uint8_t> LzwBlocks(int MinCodeSize, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> lzw = {static_cast<uint8_t>(MinCodeSize)};
  for (size_t at = 0; at < Data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, Data.size() - at);
    lzw.push_back(static_cast<uint8_t>(n));
    lzw.insert(lzw.end(), Data.begin() + static_cast<ptrdiff_t>(at), Data.begin() + static_cast<ptrdiff_t>(at + n));
  }
  lzw.push_back(0);
  return lzw;
}

// A 35-byte file declaring a 16384 x 16384 frame (and one of three such frames)
// cannot fill it even at LZW's largest expansion: refused before anything is
// allocated, where it used to take seconds and gigabytes.
TEST(GifRead, FramesTheDataCannotFillAreRefused) {
  const std::vector<uint8_t> lzw = {2, 4, 0x44, 0x01, 0x8C, 0x2D, 0};
  for (int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    const std::vector<uint8_t> gif = GifOfFrames(16384, 16384, frames, lzw);
    for (int32_t index = 0; index < frames; ++index) {
      TCall c;
      ReadGif(c, MemStream(gif).get(), index);
      EXPECT_TRUE(c.Failed());
      EXPECT_TRUE(c.Bitmap->IsEmpty());
    }
  }
  EXPECT_LE(GifOfFrames(16384, 16384, 1, lzw).size(), 35u);
}

// Whether the data ended early is judged by the pixels: a file whose last image data
// lacks its closing empty sub-block (and the trailer), as many files in the wild do,
// is whole, as Pillow reads it; cut inside the image data it ended early. Interlaced
// or not.
TEST(GifRead, DataEndedEarlyOnlyWhenPixelsAreMissing) {
  for (const char* interlaced : {"1", "0"}) {
    SCOPED_TRACE(std::string("interlaced ") + interlaced);
    TTempPath whole(".gif"), unclosed(".gif"), cut(".gif");
    Python("import sys, numpy as np\nfrom PIL import Image\n"
           "r = np.random.default_rng(5)\n"
           "a = (r.integers(0, 60, (40, 60, 3)) + np.arange(60)[None, :, None] * 3).astype(np.uint8)\n"
           "Image.fromarray(a).save(sys.argv[1], interlace=sys.argv[4] == '1')\n"
           "d = open(sys.argv[1], 'rb').read()\n"
           "assert d[-2:] == b'\\0;'\n"
           "open(sys.argv[2], 'wb').write(d[:-2])\n"
           "open(sys.argv[3], 'wb').write(d[:len(d) - 200])\n",
           {whole.Get(), unclosed.Get(), cut.Get(), interlaced});
    const TRgbImage pillow = PillowFrame(whole.Get(), 0);
    ASSERT_EQ(PillowFrame(unclosed.Get(), 0).Rgb, pillow.Rgb);
    struct TCase {
      const char* What;
      std::string Path;
      bool Cut;
    } cases[] = {{"whole", whole.Get(), false}, {"without its closing block", unclosed.Get(), false},
                 {"cut inside the image data", cut.Get(), true}};
    for (const TCase& k : cases) {
      TCall c;
      TMemoryStream m;
      m.LoadFromFile(k.Path);
      ReadGif(c, &m);
      ASSERT_FALSE(c.Failed()) << k.What;
      EXPECT_EQ(c.Params.GIFInterlaced, std::string(interlaced) == "1") << k.What;
      EXPECT_EQ(c.Params.DataEndedEarly, k.Cut) << k.What;
      EXPECT_EQ(MaxDifference(BitmapRgb(c.Bitmap.get()), pillow) == 0, !k.Cut) << k.What;
    }
  }
}

// A file cut inside its last codes: the code whose bits are not all there writes no
// pixel, so the file is never taken as whole with wrong pixels. A Pillow file of 255
// colours and files of code sizes 3 and 8 (plain and interlaced), each cut at each of
// its last 8 bytes: a cut that is read as whole has the whole file's pixels, and
// one that is not keeps the pixels decoded before it.
TEST(GifRead, CutInsideTheLastCodesIsNeverWholeWithWrongPixels) {
  struct TFile {
    std::string Name;
    std::vector<uint8_t> Bytes;
    TRgbImage Whole;  // the whole file's pixels as Pillow reads them
  };
  std::vector<TFile> files;
  {
    TTempPath pillow(".gif");
    Python("import sys, numpy as np\nfrom PIL import Image\nr = np.random.default_rng(7)\n"
           "y, x = np.mgrid[0:160, 0:240]\n"
           "a = np.stack([x * 255 // 239, y * 255 // 159, (x + y) * 255 // 398], -1) + r.integers(0, 40, (160, 240, 3))\n"
           "Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).quantize(255).save(sys.argv[1])\n",
           {pillow.Get()});
    files.push_back({"Pillow, 255 colours", FileBytes(pillow.Get()), PillowFrame(pillow.Get(), 0)});
  }
  for (const int bits : {3, 8})
    for (const bool interlaced : {false, true}) {
      const int32_t w = 97, h = 61;
      std::vector<uint8_t> pixels(static_cast<size_t>(w * h));
      uint32_t r = 777u + static_cast<uint32_t>(bits);
      for (size_t i = 0; i < pixels.size();) {
        r = r * 1664525u + 1013904223u;
        const size_t run = 1 + (r >> 8) % 5;
        for (size_t k = 0; k < run && i < pixels.size(); ++k, ++i)
          pixels[i] = static_cast<uint8_t>((r >> 16) % (1u << bits));
      }
      TMemoryStream lzw;
      GifLzwEncode(&lzw, h, w, interlaced, pixels.data(), bits);
      TTempPath made(".gif");
      WriteBytes(made.Get(), GifOfFrames(w, h, 1, StreamBytes(lzw), bits, interlaced));
      files.push_back({"code size " + std::to_string(bits) + (interlaced ? ", interlaced" : ""),
                       FileBytes(made.Get()), PillowFrame(made.Get(), 0)});
    }
  for (const TFile& f : files) {
    SCOPED_TRACE(f.Name);
    ASSERT_GT(f.Bytes.size(), 100u);
    ASSERT_EQ(std::vector<uint8_t>(f.Bytes.end() - 2, f.Bytes.end()), (std::vector<uint8_t>{0, ';'}));
    {
      TCall c;
      ReadGif(c, MemStream(f.Bytes).get());
      ASSERT_FALSE(c.Failed());
      ASSERT_FALSE(c.Params.DataEndedEarly);
      ASSERT_EQ(MaxDifference(BitmapRgb(c.Bitmap.get()), f.Whole), 0);
    }
    int flagged = 0;
    for (size_t cut = 1; cut <= 8; ++cut) {
      SCOPED_TRACE(cut);
      TCall c;
      ReadGif(c, MemStream(std::vector<uint8_t>(f.Bytes.begin(), f.Bytes.end() - static_cast<ptrdiff_t>(cut))).get());
      ASSERT_FALSE(c.Failed());
      const TRgbImage got = BitmapRgb(c.Bitmap.get());
      ASSERT_EQ(got.Rgb.size(), f.Whole.Rgb.size());
      if (!c.Params.DataEndedEarly) {
        EXPECT_EQ(MaxDifference(got, f.Whole), 0) << "read as whole with other pixels";
        continue;
      }
      ++flagged;
      // The first row (the first in file order, interlaced or not) was decoded.
      const size_t row = static_cast<size_t>(3 * f.Whole.Width);
      EXPECT_TRUE(std::equal(got.Rgb.begin(), got.Rgb.begin() + static_cast<ptrdiff_t>(row), f.Whole.Rgb.begin()));
    }
    // The trailer and the closing block hold no pixel; 6 bytes of data do.
    EXPECT_GE(flagged, 4);
  }
}

// A frame of 16384 x 16384 whose data (about 100 KB, enough to fill it at LZW's
// largest expansion) never fills it: nothing but clear codes is refused; one pixel
// and an end code is a frame whose data ended early, its one pixel kept. What either
// costs is bounded by the frame: its indexes and its picture, taken once, measured
// in a child process.
TEST(GifRead, FramesTheirDataNeverFillsAreFlaggedOrRefused) {
  const int32_t side = 16384;
  const int64_t pixels = int64_t{side} * side;
  // The indexes and the 24-bit picture, and under a sanitizer its shadow of them.
  const int64_t held = ResidentWithShadow(pixels * 4);
  std::vector<int> codes(266000, 4), widths(codes.size(), 3);
  const std::vector<uint8_t> clears = LzwBlocks(2, PackCodes(codes, widths));
  std::vector<uint8_t> early = PackCodes({4, 1, 5}, {3, 3, 3});
  early.resize(100000, 0);
  const std::vector<uint8_t> ended = LzwBlocks(2, early);
  struct TCase {
    const char* What;
    const std::vector<uint8_t>& Lzw;
    bool Interlaced;
    bool Refused;
    int64_t MostGrowth;
  } cases[] = {
      {"clear codes only", clears, false, true, int64_t{64} << 20},
      {"clear codes only, interlaced", clears, true, true, int64_t{64} << 20},
      {"one pixel and an end code", ended, false, false, held + (int64_t{64} << 20)},
      {"one pixel and an end code, interlaced", ended, true, false, held + (int64_t{64} << 20)},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    const std::vector<uint8_t> gif = GifOfFrames(side, side, 1, k.Lzw, 2, k.Interlaced);
    ASSERT_GE(GifLzwMaxPixels(static_cast<int64_t>(k.Lzw.size()), 2), pixels);
    bool asExpected = false;
    const int64_t grew = PeakMemoryGrowthOf(
        [&] {
          TCall c;
          ReadGif(c, MemStream(gif).get());
          if (k.Refused) return c.Failed() && c.Bitmap->IsEmpty();
          return !c.Failed() && c.Params.DataEndedEarly && c.Bitmap->GetWidth() == side &&
                 c.Bitmap->GetPixelFormat() == vx24RGB && c.Bitmap->GetPixel24(0, 0) == TVXRGB{48, 254, 1} &&
                 c.Bitmap->GetPixel24(1, 0) == TVXRGB{11, 255, 0} &&
                 c.Bitmap->GetPixel24(side - 1, side - 1) == TVXRGB{11, 255, 0};
        },
        asExpected);
    EXPECT_TRUE(asExpected);
    ASSERT_GE(grew, 0) << "the peak could not be measured";
    EXPECT_LE(grew, k.MostGrowth) << grew / (1 << 20) << " MB";
  }
}

// The bound is LZW's true largest expansion: a code stream in which every code is
// the one being defined (each standing for one pixel more than the one before) fills
// exactly the picture it describes, and such a picture is read.
TEST(GifRead, PictureAtTheLargestExpansionIsRead) {
  // Clear, then code n is always the next free code: strings of 1, 2, 3, ... zeros.
  std::vector<int> codes = {4, 0};
  int next = 6, width = 3;
  std::vector<int> widths = {3, 3};
  int64_t pixels = 1;
  for (int k = 0; next < 4095; ++k) {
    codes.push_back(next);
    widths.push_back(width);
    pixels += k + 2;
    ++next;
    if (next >= (1 << width) && width < 12) ++width;
  }
  codes.push_back(5);
  widths.push_back(width);
  const std::vector<uint8_t> data = PackCodes(codes, widths);
  const std::vector<uint8_t> lzw = LzwBlocks(2, data);
  EXPECT_GE(GifLzwMaxPixels(static_cast<int64_t>(data.size()), 2), pixels);
  // 4085 x 2048 pixels: all but the last 15 that the stream gives.
  ASSERT_EQ(pixels, 8366095);
  TCall c;
  ReadGif(c, MemStream(GifOfFrames(4085, 2048, 1, lzw)).get());
  ASSERT_FALSE(c.Failed());
  EXPECT_EQ(c.Bitmap->GetWidth(), 4085);
}

// A many-coloured picture goes through the network and the encoder; the file's
// bytes are pinned to those the writer gave before it was made faster, on the
// wide and the portable learning path, plain and interlaced.
TEST(GifWrite, NetworkPictureBytesStayTheSame) {
  auto pic = std::make_unique<TVXBitmap>(320, 240, vx24RGB);
  uint32_t seed = 4242;
  for (int32_t y = 0; y < 240; ++y) {
    uint8_t* row = pic->Scanline(y);
    for (int32_t x = 0; x < 320; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 15);
      row[3 * x] = static_cast<uint8_t>(x * 255 / 320 + noise);
      row[3 * x + 1] = static_cast<uint8_t>(y * 200 / 240 + noise);
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 100 / 560 + noise * 3);
    }
  }
  const bool was = VXNetSimd();
  for (const bool simd : {true, false})
    for (const auto& [interlaced, expected] : {std::pair{false, 0xaeadf12aa916bc75ull}, std::pair{true, 0xb6d8d837be8bf046ull}}) {
      VXSetNetSimd(simd);
      TCall call;
      call.Params.GIFLZWCompress = &GifLzwEncode;
      call.Params.GIFInterlaced = interlaced;
      TMemoryStream out;
      WriteGifStream(&out, pic.get(), call.Params, call.Progress);
      ASSERT_FALSE(call.Failed());
      uint64_t hash = 1469598103934665603ull;  // FNV-1a
      for (const uint8_t byte : StreamBytes(out)) hash = (hash ^ byte) * 1099511628211ull;
      EXPECT_EQ(hash, expected) << std::hex << hash << " simd " << simd << " interlaced " << interlaced;
    }
  VXSetNetSimd(was);
}

}  // namespace
