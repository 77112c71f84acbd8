// Metafile import: a WMF of filled shapes rendered by us and by libwmf (wmf2gd)
// compared by the area of each colour; an EMF of the same shapes against their
// geometric areas; an EMF of paths against emf2svg's rendering (drawn by librsvg);
// sizes kept, proportions, the 8000-pixel limit and transparency; files that are no
// metafile refused through the abort flag.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

#include "io_testutil.h"

using namespace iotest;

namespace {

class MetafileTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

// A placeable WMF of 200 x 100 units at 96 per inch: a red rectangle (10,10)-(60,40),
// a blue ellipse (70,10)-(190,90) and a green triangle, without outlines.
constexpr const char* kMakeWmf =
    "import sys, struct\n"
    "def rec(fn, *a):\n"
    "  return struct.pack('<IH', 3+len(a), fn)+b''.join(struct.pack('<h', v) for v in a)\n"
    "def brush(r,g,b):\n"
    "  return struct.pack('<IHHIH', 7, 0x02FC, 0, r|g<<8|b<<16, 0)\n"
    "body = rec(0x020B,0,0)+rec(0x020C,int(sys.argv[3]),int(sys.argv[2]))\n"
    "body += struct.pack('<IHHhhI', 8, 0x02FA, 5, 0, 0, 0)+rec(0x012D,0)\n"
    "body += brush(255,0,0)+rec(0x012D,1)+rec(0x041B,40,60,10,10)\n"
    "body += brush(0,0,255)+rec(0x012D,2)+rec(0x0418,90,190,10,70)\n"
    "body += brush(0,160,0)+rec(0x012D,3)+rec(0x0324,3,10,95,60,95,35,55)\n"
    "body += struct.pack('<IH',3,0)\n"
    "words = (18+len(body))//2\n"
    "hdr = struct.pack('<HHHIHIH',1,9,0x300,words,4,12,0)\n"
    "pl = struct.pack('<IHhhhhHI',0x9AC6CDD7,0,0,0,int(sys.argv[2]),int(sys.argv[3]),96,0)\n"
    "x=0\n"
    "for i in range(0,20,2): x ^= struct.unpack('<H', pl[i:i+2])[0]\n"
    "open(sys.argv[1],'wb').write(pl+struct.pack('<H',x)+hdr+body)\n";

// The same shapes as an EMF whose bounds are 200 x 100 pixels.
constexpr const char* kMakeEmf =
    "import sys, struct\n"
    "def rec(t, *a):\n"
    "  return struct.pack('<II', t, 8+4*len(a))+b''.join(struct.pack('<i', v) for v in a)\n"
    "body = rec(38,1,5,0,0,0)+rec(37,1)\n"
    "body += rec(39,2,0,0x0000FF,0)+rec(37,2)+rec(43,10,10,60,40)\n"
    "body += rec(39,3,0,0xFF0000,0)+rec(37,3)+rec(42,70,10,190,90)\n"
    "body += rec(39,4,0,0x00A000,0)+rec(37,4)\n"
    "body += struct.pack('<IIiiiiI', 86, 8+16+4+12, 0,0,0,0, 3)+struct.pack('<hhhhhh',10,95,60,95,35,55)\n"
    "body += rec(14,0,0,20)\n"
    "hdr = struct.pack('<II4i4iIIIIHHIII2i2i', 1, 88, 0,0,199,99, 0,0,5292,2646, 0x464D4520, 0x10000, 88+len(body), 10, 5, 0, 0, 0, 0, 1024,768, 270,203)\n"
    "open(sys.argv[1],'wb').write(hdr+body)\n";

// Pixels per colour class of the picture: red, blue, green, other.
std::map<char, int> Areas(TVXBitmap* B) {
  std::map<char, int> a;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) {
      const TVXRGB c = B->GetPixelRGB(x, y);
      if (B->HasAlphaChannel() && B->GetAlpha(x, y) == 0) {
        ++a['t'];
        continue;
      }
      const char k = c.r > 200 && c.g < 60 && c.b < 60 ? 'r' : c.b > 200 && c.r < 60 ? 'b' : c.g > 120 && c.r < 60 ? 'g' : 'o';
      ++a[k];
    }
  return a;
}

TEST_F(MetafileTest, WmfRendersAsLibwmfDoesByArea) {
  TTempDir dir;
  Python(kMakeWmf, {dir / "s.wmf", "200", "100"});
  TVistrelIO io(nullptr);
  io.SetBackground(0xFFFFFF);
  io.LoadFromFile(dir / "s.wmf");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->FileType, vxftWMF);
  TVXBitmap* b = io.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 200);
  ASSERT_EQ(b->GetHeight(), 100);
  const std::string cmd = "wmf2gd -o '" + (dir / "o.png") + "' '" + (dir / "s.wmf") + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const TRgb oracle = PillowRgb(dir / "o.png");
  TVXBitmap theirs(oracle.Width, oracle.Height, vx24RGB);
  for (int32_t y = 0; y < oracle.Height; ++y)
    for (int32_t x = 0; x < oracle.Width; ++x) {
      const uint8_t* p = &oracle.Rgb[3 * static_cast<size_t>(y * oracle.Width + x)];
      theirs.SetPixel24(x, y, TVXRGB{p[2], p[1], p[0]});
    }
  // libwmf renders at its own scale, cropped to what is drawn, and leaves this
  // ellipse unfilled: the rectangle and the triangle keep the same proportion.
  std::map<char, int> ours = Areas(b), want = Areas(&theirs);
  ASSERT_GT(want['g'], 0);
  EXPECT_NEAR(static_cast<double>(ours['r']) / ours['g'], static_cast<double>(want['r']) / want['g'], 0.12);
  EXPECT_NEAR(ours['r'], 50 * 30, 120);
  EXPECT_NEAR(ours['b'], M_PI * 60 * 40, 300);
  // Nothing was drawn in the corners: transparent there.
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetAlpha(195, 2), 0);
  EXPECT_EQ(b->GetAlpha(30, 20), 255);
}

TEST_F(MetafileTest, EmfShapesCoverTheirGeometricAreas) {
  TTempDir dir;
  Python(kMakeEmf, {dir / "s.emf"});
  TVistrelIO io(nullptr);
  io.LoadFromFile(dir / "s.emf");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->FileType, vxftEMF);
  ASSERT_EQ(io.GetBitmap()->GetWidth(), 200);
  std::map<char, int> a = Areas(io.GetBitmap());
  EXPECT_NEAR(a['r'], 50 * 30, 120);
  EXPECT_NEAR(a['b'], M_PI * 60 * 40, 300);
  EXPECT_NEAR(a['g'], 50 * 40 / 2.0, 120);
}

// A placeable WMF of 200 x 100 units framed by a black outline (so that libwmf, which
// crops to what is drawn, keeps the whole frame): "HI" in a bold 40-pixel font, blue,
// transparent, at (100, 50) with the text alignment argv[2], by TEXTOUT or EXTTEXTOUT
// (argv[3] = "ext", with an opaque yellow rectangle behind).
constexpr const char* kMakeWmfText =
    "import sys, struct\n"
    "def rec(fn, *a):\n"
    "  return struct.pack('<IH', 3+len(a), fn)+b''.join(struct.pack('<h', v) for v in a)\n"
    "body = rec(0x020B,0,0)+rec(0x020C,100,200)\n"
    "body += struct.pack('<IHHIH', 7, 0x02FC, 1, 0, 0)+rec(0x012D,0)+rec(0x041B,100,200,0,0)\n"
    "lf = struct.pack('<hhhhh8B',-40,0,0,0,700,0,0,0,0,0,0,0,0)+b'Arial'.ljust(32,b'\\0')\n"
    "body += struct.pack('<IH',3+len(lf)//2,0x02FB)+lf+rec(0x012D,1)\n"
    "body += struct.pack('<IHI',5,0x0209,0xFF0000)+rec(0x0102,1)+rec(0x012E,int(sys.argv[2]))\n"
    "if sys.argv[3] == 'ext':\n"
    "  body += struct.pack('<IHI',5,0x0201,0x00FFFF)\n"
    "  body += struct.pack('<IHhhhh4h',3+4+4+1,0x0A32,50,100,2,2,120,10,180,40)+b'HI'\n"
    "else:\n"
    "  body += struct.pack('<IHh',3+1+1+2,0x0521,2)+b'HI'+struct.pack('<hh',50,100)\n"
    "body += struct.pack('<IH',3,0)\n"
    "hdr = struct.pack('<HHHIHIH',1,9,0x300,(18+len(body))//2,4,40,0)\n"
    "pl = struct.pack('<IHhhhhHI',0x9AC6CDD7,0,0,0,200,100,96,0)\n"
    "x=0\n"
    "for i in range(0,20,2): x ^= struct.unpack('<H', pl[i:i+2])[0]\n"
    "open(sys.argv[1],'wb').write(pl+struct.pack('<H',x)+hdr+body)\n";

// The bounding box of the blue ink of an RGB picture, scaled to a 200-pixel width.
TRect BlueBox(const TRgb& P, int* Area = nullptr) {
  TRect box{1 << 20, 1 << 20, -1, -1};
  int area = 0;
  const double s = 200.0 / P.Width;
  for (int32_t y = 0; y < P.Height; ++y)
    for (int32_t x = 0; x < P.Width; ++x) {
      const uint8_t* p = &P.Rgb[3 * static_cast<size_t>(y * P.Width + x)];
      if (p[2] < 150 || p[0] > 100 || p[1] > 100) continue;
      ++area;
      box = TRect{std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1), std::max(box.Bottom, y + 1)};
    }
  if (Area) *Area = static_cast<int>(area * s * s);
  return TRect{static_cast<int32_t>(box.Left * s), static_cast<int32_t>(box.Top * s),
               static_cast<int32_t>(box.Right * s), static_cast<int32_t>(box.Bottom * s)};
}

TEST_F(MetafileTest, WmfTextIsPlacedAsLibwmfPlacesIt) {
  TTempDir dir;
  struct Case {
    // TA_TOP|TA_LEFT, TA_BASELINE|TA_LEFT, TA_BASELINE|TA_CENTER (libwmf places right
    // alignment as centred and bottom as baseline, so those are left to the geometric tests).
    const char* Align;
    const char* Kind;
  };
  for (const Case& c : {Case{"0", "plain"}, Case{"24", "plain"}, Case{"30", "plain"}, Case{"0", "ext"}}) {
    SCOPED_TRACE(std::string(c.Align) + " " + c.Kind);
    Python(kMakeWmfText, {dir / "t.wmf", c.Align, c.Kind});
    TVistrelIO io(nullptr);
    io.SetBackground(0xFFFFFF);
    io.ImportMetafile(dir / "t.wmf", 200, 100, false);
    ASSERT_FALSE(io.GetAborting());
    const std::string cmd = "wmf2gd -o '" + (dir / "o.png") + "' '" + (dir / "t.wmf") + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int ourArea = 0, theirArea = 0;
    const TRect ours = BlueBox(BitmapRgb(io.GetBitmap()), &ourArea), theirs = BlueBox(PillowRgb(dir / "o.png"), &theirArea);
    ASSERT_GT(theirArea, 100);
    // Fonts differ a little (their Arial stand-in, our DejaVu Sans): a few pixels.
    EXPECT_NEAR(ours.Left, theirs.Left, 6);
    EXPECT_NEAR(ours.Right, theirs.Right, 8);
    EXPECT_NEAR(ours.Top, theirs.Top, 5);
    EXPECT_NEAR(ours.Bottom, theirs.Bottom, 5);
    EXPECT_NEAR(ourArea, theirArea, theirArea / 3);
    if (std::string(c.Kind) == "ext") {
      // The opaque rectangle (120,10)-(180,40) is filled with the background colour.
      const TVXRGB y = io.GetBitmap()->GetPixelRGB(150, 25);
      EXPECT_TRUE(y.r > 200 && y.g > 200 && y.b < 60);
    }
  }
}

// A placeable WMF of 200 x 100 units framed by a black outline: an 8 x 8 24-bit bitmap
// of four coloured quadrants stretched onto (20, 20, 80 x 60) by STRETCHDIB
// (argv[2] = "stretchdib") or DIBSTRETCHBLT.
constexpr const char* kMakeWmfDib =
    "import sys, struct\n"
    "def rec(fn, *a):\n"
    "  return struct.pack('<IH', 3+len(a), fn)+b''.join(struct.pack('<h', v) for v in a)\n"
    "cols = [(255,0,0),(0,160,0),(0,0,255),(255,255,0)]\n"
    "rows = ([[0]*4+[1]*4]*4+[[2]*4+[3]*4]*4)[::-1]\n"
    "bits = b''.join(b''.join(bytes([cols[i][2],cols[i][1],cols[i][0]]) for i in r) for r in rows)\n"
    "dib = struct.pack('<IiiHHIIiiII',40,8,8,1,24,0,len(bits),0,0,0,0)+bits\n"
    "body = rec(0x020B,0,0)+rec(0x020C,100,200)\n"
    "body += struct.pack('<IHHIH', 7, 0x02FC, 1, 0, 0)+rec(0x012D,0)+rec(0x041B,100,200,0,0)\n"
    "if sys.argv[2] == 'stretchdib':\n"
    "  p = struct.pack('<IHhhhhhhhh',0x00CC0020,0,8,8,0,0,60,80,20,20)+dib\n"
    "  body += struct.pack('<IH',3+len(p)//2,0x0F43)+p\n"
    "else:\n"
    "  p = struct.pack('<Ihhhhhhhh',0x00CC0020,8,8,0,0,60,80,20,20)+dib\n"
    "  body += struct.pack('<IH',3+len(p)//2,0x0B41)+p\n"
    "body += struct.pack('<IH',3,0)\n"
    "hdr = struct.pack('<HHHIHIH',1,9,0x300,(18+len(body))//2,4,len(body)//2,0)\n"
    "pl = struct.pack('<IHhhhhHI',0x9AC6CDD7,0,0,0,200,100,96,0)\n"
    "x=0\n"
    "for i in range(0,20,2): x ^= struct.unpack('<H', pl[i:i+2])[0]\n"
    "open(sys.argv[1],'wb').write(pl+struct.pack('<H',x)+hdr+body)\n";

TEST_F(MetafileTest, WmfBitmapsAreStretchedAsLibwmfStretchesThem) {
  TTempDir dir;
  for (const char* kind : {"stretchdib", "dibstretchblt"}) {
    SCOPED_TRACE(kind);
    Python(kMakeWmfDib, {dir / "b.wmf", kind});
    TVistrelIO io(nullptr);
    io.SetBackground(0xFFFFFF);
    io.ImportMetafile(dir / "b.wmf", 200, 100, false);
    ASSERT_FALSE(io.GetAborting());
    const std::string cmd = "wmf2gd -o '" + (dir / "o.png") + "' '" + (dir / "b.wmf") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const TRgb ours = BitmapRgb(io.GetBitmap()), theirs = PillowRgb(dir / "o.png");
    ASSERT_GT(theirs.Width, 0);
    // Inside each quadrant, away from the edges that libwmf smooths; and outside the bitmap.
    for (const TPoint at : {TPoint{30, 28}, TPoint{50, 42}, TPoint{70, 28}, TPoint{90, 42}, TPoint{30, 58}, TPoint{50, 72},
                            TPoint{70, 58}, TPoint{90, 72}, TPoint{10, 50}, TPoint{110, 50}, TPoint{60, 90}}) {
      const int tx = at.X * theirs.Width / 200, ty = at.Y * theirs.Height / 100;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(ours.Rgb[3 * static_cast<size_t>(at.Y * ours.Width + at.X) + c],
                    theirs.Rgb[3 * static_cast<size_t>(ty * theirs.Width + tx) + c], 24)
            << at.X << "," << at.Y << " channel " << c;
    }
  }
}

TEST_F(MetafileTest, SizesProportionsAndTheLimit) {
  TTempDir dir;
  Python(kMakeWmf, {dir / "s.wmf", "200", "100"});
  Python(kMakeWmf, {dir / "big.wmf", "24000", "3000"});
  struct Case {
    const char* File;
    int32_t W, H, WantW, WantH;
  };
  for (const Case& c : {Case{"s.wmf", 400, -1, 400, 200}, Case{"s.wmf", -1, 50, 100, 50},
                        Case{"s.wmf", 30, 60, 30, 60}, Case{"big.wmf", -1, -1, 8000, 1000}}) {
    TVistrelIO io(nullptr);
    io.ImportMetafile(dir / c.File, c.W, c.H, false);
    ASSERT_FALSE(io.GetAborting()) << c.File;
    EXPECT_EQ(io.GetBitmap()->GetWidth(), c.WantW);
    EXPECT_EQ(io.GetBitmap()->GetHeight(), c.WantH);
  }
  TVistrelIO bad(nullptr);
  WriteFileBytes(dir / "x.wmf", {1, 2, 3, 4});
  int finished = 0;
  bad.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_ANY_THROW(bad.ImportMetafile(dir / "x.wmf", -1, -1, true));
  EXPECT_EQ(finished, 1);
}

// An EMF of 200 x 100 pixels drawn as office programs draw: a closed figure of Béziers
// filled red by FILLPATH, a frame of two figures of another path (the inner one
// turned the other way, so that every fill rule leaves the hole) filled blue, and a
// closed triangle stroked green by STROKEPATH with an extended geometric
// pen 6 wide with mitred joins (all well within a mitre limit of 4).
constexpr const char* kMakeEmfPaths =
    "import sys, struct\n"
    "def rec(t, *a):\n"
    "  return struct.pack('<II', t, 8+4*len(a))+b''.join(struct.pack('<I', v & 0xFFFFFFFF) for v in a)\n"
    "def pts16(t, pts):\n"
    "  return struct.pack('<II4iI', t, 28+4*len(pts), 0,0,0,0, len(pts))+b''.join(struct.pack('<hh', x, y) for x, y in pts)\n"
    "body = rec(37, 0x80000008)\n"
    "body += rec(39,1,0,0x0000FF,0)+rec(37,1)\n"
    "body += rec(59)+rec(27,20,50)+pts16(88,[(20,10),(80,10),(80,50),(80,90),(20,90),(20,50)])+rec(61)+rec(60)+rec(62,0,0,0,0)\n"
    "body += rec(39,2,0,0xFF0000,0)+rec(37,2)\n"
    "body += rec(59)+rec(27,100,5)+pts16(89,[(190,5),(190,45),(100,45)])+rec(61)\n"
    "body += rec(27,120,15)+pts16(89,[(120,35),(170,35),(170,15)])+rec(61)+rec(60)+rec(62,0,0,0,0)\n"
    "body += rec(95,3,0,0,0,0,0x10000|0x200|0x2000,6,0,0x00A000,0,0)+rec(37,3)\n"
    "body += rec(59)+rec(27,110,85)+pts16(89,[(150,55),(190,85)])+rec(61)+rec(60)+rec(64,0,0,0,0)\n"
    "body += rec(14,0,0,20)\n"
    "hdr = struct.pack('<II4i4iIIIIHHIII2i2i', 1, 88, 0,0,199,99, 0,0,5292,2646, 0x464D4520, 0x10000, 88+len(body), 20, 4, 0, 0, 0, 0, 1024,768, 270,203)\n"
    "open(sys.argv[1],'wb').write(hdr+body)\n";

// The colour class of a pixel: the nearest of white, red, blue and the green drawn.
char Nearest(const uint8_t* Rgb) {
  static const std::pair<char, std::array<int, 3>> kinds[] = {
      {'w', {255, 255, 255}}, {'r', {255, 0, 0}}, {'b', {0, 0, 255}}, {'g', {0, 160, 0}}};
  char best = 'w';
  int bestD = 1 << 30;
  for (const auto& [k, c] : kinds) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (Rgb[i] - c[static_cast<size_t>(i)]) * (Rgb[i] - c[static_cast<size_t>(i)]);
    if (d < bestD) bestD = d, best = k;
  }
  return best;
}

TEST_F(MetafileTest, EmfPathsDrawAsAnotherRendererDrawsThem) {
  TTempDir dir;
  Python(kMakeEmfPaths, {dir / "p.emf"});
  TVistrelIO io(nullptr);
  io.SetBackground(0xFFFFFF);
  io.LoadFromFile(dir / "p.emf");
  ASSERT_FALSE(io.GetAborting());
  ASSERT_EQ(io.GetBitmap()->GetWidth(), 200);
  ASSERT_EQ(io.GetBitmap()->GetHeight(), 100);
  const std::string cmd = "emf2svg-conv -i '" + (dir / "p.emf") + "' -o '" + (dir / "p.svg") + "' && rsvg-convert -b white '" +
                          (dir / "p.svg") + "' -o '" + (dir / "o.png") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const TRgb ours = BitmapRgb(io.GetBitmap()), theirs = PillowRgb(dir / "o.png");
  // emf2svg makes the picture one pixel smaller, at the same scale.
  ASSERT_GE(theirs.Width, 199);
  ASSERT_GE(theirs.Height, 99);
  std::map<char, int> ourArea, theirArea, differ;
  for (int32_t y = 0; y < 99; ++y)
    for (int32_t x = 0; x < 199; ++x) {
      const char a = Nearest(&ours.Rgb[3 * static_cast<size_t>(y * ours.Width + x)]);
      const char b = Nearest(&theirs.Rgb[3 * static_cast<size_t>(y * theirs.Width + x)]);
      ++ourArea[a];
      ++theirArea[b];
      if (a != b) ++differ[b];
    }
  // The blob of about 60 x 53, the frame of 90 x 40 less 50 x 20, the triangle's
  // outline about 200 long and 6 wide: equal areas, and differences at the edges only.
  for (const char k : {'r', 'b', 'g'}) {
    SCOPED_TRACE(k);
    ASSERT_GT(theirArea[k], 900);
    EXPECT_NEAR(ourArea[k], theirArea[k], theirArea[k] * 0.04);
    EXPECT_LT(differ[k], theirArea[k] * 0.06);
  }
}

TEST_F(MetafileTest, FilesThatAreNoMetafileAreRefusedThroughTheAbortFlag) {
  TTempDir dir;
  WriteFileBytes(dir / "x.wmf", {1, 2, 3, 4});
  WriteFileBytes(dir / "x.emf", std::vector<uint8_t>(200, 7));
  for (const char* name : {"x.wmf", "x.emf"}) {
    SCOPED_TRACE(name);
    for (bool byType : {false, true}) {
      TVistrelIO io(nullptr);
      int finished = 0;
      bool abortedAtFinish = false;
      io.OnFinishWork = [&](TObject*) {
        ++finished;
        abortedAtFinish = io.GetAborting();
      };
      if (byType)
        EXPECT_NO_THROW(io.LoadFromFileFormat(dir / name, std::string(name) == "x.wmf" ? vxftWMF : vxftEMF));
      else
        EXPECT_NO_THROW(io.LoadFromFile(dir / name));
      EXPECT_TRUE(io.GetAborting());
      EXPECT_EQ(finished, 1);
      EXPECT_TRUE(abortedAtFinish);
    }
  }
}

}  // namespace
