// The program's own pictures: every thumb and cursor the controls load is registered
// with the size and colour depth they expect, masks open where the track shows, and
// Pillow reads the files as ordinary BMPs.
#include <gtest/gtest.h>

#include <memory>

#include "graphics.h"
#include "pyoracle.h"
#include "tarnwickres.h"

namespace {

// Checks the registered pictures and cursors by loading them by name and comparing size, depth and
// chosen pixels with fixed values. The table of stems drives the thumb test, while the other tests
// name their resources directly. Each test calls TarnwickRegisterResources before its first
// lookup, so one can run alone, and in a full run the call repeats within the process. The Pillow
// test passes the raw resource bytes to Python, which checks the files apart from the program's
// own bitmap reader.
struct TStemCase {
  const char* Stem;
  int32_t Width, Height;
  TPixelFormat Format;
};

// An _H_ stem and its _V_ partner have transposed sizes, such as 21 by 16 and 16 by 21 for the
// mixer. Format holds for every variant but the mask, which is one bit deep.
const TStemCase kStems[] = {
    {"QNTRKBAR_H_BOX", 11, 21, TPixelFormat::pf4bit},   {"QNTRKBAR_V_BOX", 21, 11, TPixelFormat::pf4bit},
    {"QNTRKBAR_H_MIXER", 21, 16, TPixelFormat::pf4bit}, {"QNTRKBAR_V_MIXER", 16, 21, TPixelFormat::pf4bit},
    {"QNTRKBAR_H_PTR", 11, 21, TPixelFormat::pf4bit},   {"QNTRKBAR_V_PTR", 21, 11, TPixelFormat::pf4bit},
    {"QNTRKBAR_WIN95", 11, 21, TPixelFormat::pf4bit},   {"QNTRKBAR_H_FLAT", 10, 20, TPixelFormat::pf4bit},
    {"QNTRKBAR_V_FLAT", 20, 10, TPixelFormat::pf4bit},  {"QNTRKBAR_H_XPPTR", 11, 21, TPixelFormat::pf24bit},
    {"QNTRKBAR_V_XPPTR", 21, 11, TPixelFormat::pf24bit}, {"QNTRKBAR_H_XPBOX", 11, 21, TPixelFormat::pf24bit},
    {"QNTRKBAR_V_XPBOX", 21, 11, TPixelFormat::pf24bit},
};

TEST(TarnwickResources, EveryThumbPictureHasItsSizeDepthAndMask) {
  TarnwickRegisterResources();
  int32_t count = 0;
  for (const TStemCase& c : kStems) {
    SCOPED_TRACE(c.Stem);
    for (const char* suffix : {"", "_HOT", "_DISABLED", "_MASK"}) {
      TBitmap b;
      b.LoadFromResourceName(String(c.Stem) + suffix);
      EXPECT_EQ(b.GetWidth(), c.Width);
      EXPECT_EQ(b.GetHeight(), c.Height);
      // Wrapping suffix in String makes this a comparison of text; two bare char pointers would
      // compare addresses.
      EXPECT_EQ(b.GetPixelFormat(), String(suffix) == "_MASK" ? TPixelFormat::pf1bit : c.Format);
      ++count;
    }
    // Where the mask lets the track through, the picture is black, so that the AND
    // of the mask and the OR of the picture leave the background untouched.
    TBitmap pic, mask;
    // Only the plain picture is held against the mask; the _HOT and _DISABLED variants are checked
    // for size and depth alone.
    pic.LoadFromResourceName(c.Stem);
    mask.LoadFromResourceName(String(c.Stem) + "_MASK");
    int32_t open = 0;
    for (int32_t y = 0; y < c.Height; ++y)
      for (int32_t x = 0; x < c.Width; ++x)
        if (mask.GetCanvas()->GetPixel(x, y) == clWhite) {
          ++open;
          EXPECT_EQ(pic.GetCanvas()->GetPixel(x, y), clBlack);
        }
    // For an 11 by 21 thumb the limit is 231 / 2 = 115, so at most 114 pixels may be open. A mask
    // with none open passes too.
    EXPECT_LT(open, c.Width * c.Height / 2);
  }
  // 13 stems times 4 variants; a new row in kStems raises this by 4.
  EXPECT_EQ(count, 52);
}

TEST(TarnwickResources, MappedLoadSwapsKeyColoursOfTheColourTable) {
  TarnwickRegisterResources();
  const std::vector<TColorMap> map = {{RGB(192, 192, 192), RGB(1, 2, 3)}, {RGB(255, 255, 255), RGB(9, 9, 9)}};
  TBitmap b;
  b.SetHandle(CreateMappedBitmap("QNTRKBAR_H_BOX", map));
  EXPECT_EQ(b.GetCanvas()->GetPixel(5, 10), TColor(RGB(1, 2, 3)));  // the face
  EXPECT_EQ(b.GetCanvas()->GetPixel(0, 0), TColor(RGB(9, 9, 9)));   // the lit corner
  EXPECT_EQ(b.GetCanvas()->GetPixel(10, 20), TColor(RGB(128, 128, 0)));  // olive, not in the map
  // An unknown name gives a null handle, not an exception.
  EXPECT_EQ(CreateMappedBitmap("NO_SUCH_PICTURE", map), nullptr);
}

TEST(TarnwickResources, CursorsLoadWithTheirHotSpots) {
  TarnwickRegisterResources();
  struct {
    const char* Name;
    TPoint Hot;
  } cases[] = {{"QNTRKBAR_H_CURSOR", {7, 5}}, {"QNTRKBAR_V_CURSOR", {5, 7}}, {"QNCOMMON_HANDCURSOR", {5, 0}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HCURSOR h = LoadCursorFromResource(c.Name);
    // The lines below dereference h, so a failed load must end the test here; the cursors after it
    // then go unchecked.
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->IsIcon);
    EXPECT_EQ(h->HotSpot.X, c.Hot.X);
    EXPECT_EQ(h->HotSpot.Y, c.Hot.Y);
    EXPECT_EQ(h->Color->Width(), 32);
    // The hot spot lies on the drawn shape, not in the transparent part.
    EXPECT_EQ(h->Mask->GetRaw(c.Hot.X, c.Hot.Y) & 1, 0u);
    DestroyIcon(h);
  }
}

TEST(TarnwickResources, PillowReadsTheSixteenColourAndMaskFiles) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no system Python";
  TarnwickRegisterResources();
  // Prints 12 integers: width, height and palette entries (0 if not a palette image), then RGB at
  // (5,10), (0,0) and (0,20), which land in v[3..5], v[6..8] and v[9..11].
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "print(im.size[0], im.size[1], len(im.getpalette() or []) // 3 if im.mode == 'P' else 0)\n"
      "px = im.convert('RGB').load()\nprint(*px[5, 10], *px[0, 0], *px[0, 20])\n";
  // Built from a range, the string keeps zero bytes, where a C string would stop at the first.
  auto bytes = [](const char* Name) {
    const std::vector<uint8_t>* d = FindResource(Name);
    return std::string(d->begin(), d->end());
  };
  auto v = ParseInts(RunPyOracle(script, bytes("QNTRKBAR_H_PTR")));
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0], 11);
  EXPECT_EQ(v[1], 21);
  EXPECT_EQ(v[2], 16);
  EXPECT_EQ((std::vector<long>{v[3], v[4], v[5]}), (std::vector<long>{192, 192, 192}));  // silver face
  EXPECT_EQ((std::vector<long>{v[6], v[7], v[8]}), (std::vector<long>{0, 0, 0}));        // outside the tip
  EXPECT_EQ((std::vector<long>{v[9], v[10], v[11]}), (std::vector<long>{128, 128, 0}));  // olive edge
  auto m = ParseInts(RunPyOracle(script, bytes("QNTRKBAR_H_PTR_MASK")));
  ASSERT_EQ(m.size(), 12u);
  // The red values alone tell black from white here: the mask is open only at (0,0), the same
  // pixel where the picture is black.
  EXPECT_EQ((std::vector<long>{m[3], m[6], m[9]}), (std::vector<long>{0, 255, 0}));
}

}  // namespace

TEST(TarnwickResources, EveryViewCursorIsADrawnThirtyTwoPixelCursor) {
  TarnwickRegisterResources();
  for (const char* name : {"ZOOMMENO", "ZOOMPIU", "CROCE", "GOMMA", "MANO", "PENNA", "CROCE1", "CROCE3", "MOVE2",
                           "MOVEY", "MOVE1", "MOVEX", "MOVE", "CROCE3+", "CROCE3-", "CROCE2", "CROCE2+", "CROCE2-",
                           "1795", "1800", "1808", "ROT1", "ROT2", "ROT3", "ROT4"}) {
    SCOPED_TRACE(name);
    HCURSOR h = LoadCursorFromResource(name);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->IsIcon);
    EXPECT_EQ(h->Color->Width(), 32);
    // Counts pixels whose mask bit is 0, the opaque ones. The bounds below accept 21 to 511 of
    // 1024, so a blank cursor or a solid block fails.
    int32_t drawn = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) drawn += (h->Mask->GetRaw(x, y) & 1) == 0;
    EXPECT_GT(drawn, 20);
    EXPECT_LT(drawn, 32 * 32 / 2);
    DestroyIcon(h);
  }
}
