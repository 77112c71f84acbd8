// Drawing of vector objects: shapes compared by area with Pillow's ImageDraw, the
// edge cases of the drawing rules, drawing that stays bounded for hostile values,
// both compositing paths, and a gallery of every kind against a reviewed picture.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>

#include "pngfilt.h"
#include "pngfiltw.h"
#include "vect_testutil.h"
#include "vxgdiplus.h"

namespace {

// A white 24-bit target.
std::unique_ptr<TBitmap> WhiteTarget(int32_t W, int32_t H) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(W, H);
  b->GetCanvas()->GetBrush()->SetColor(clWhite);
  b->GetCanvas()->FillRect(Rect(0, 0, W, H));
  return b;
}

int Luma(TBitmap* B, int32_t X, int32_t Y) {
  const uint8_t* p = B->ScanLine(Y) + X * 3;
  return (p[0] + p[1] + p[2]) / 3;
}

int64_t DarkPixels(TBitmap* B) {
  int64_t n = 0;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) n += Luma(B, x, y) < 128;
  return n;
}

// Dark pixel counts of Pillow's drawings, one per line of the program's output.
std::vector<int64_t> PillowCounts(const std::string& Shapes) {
  const std::string dir = TempDirForTest();
  const std::string program = R"PY(
from PIL import Image, ImageDraw
def count(draw_fn):
    im = Image.new('L', (200, 150), 255)
    draw_fn(ImageDraw.Draw(im))
    return sum(1 for v in im.getdata() if v < 128)
out = []
)PY" + Shapes + R"PY(
open('counts.txt', 'w').write('\n'.join(str(v) for v in out))
)PY";
  std::vector<int64_t> counts;
  if (RunOracle(dir, program)) {
    std::ifstream f(dir + "/counts.txt");
    int64_t v;
    while (f >> v) counts.push_back(v);
  }
  RemoveDir(dir);
  return counts;
}

bool DrawAlone(TVistrelVect* V, TVXVObject& R, TBitmap* Target) {
  return V->DrawObject(R, -1, false, 1, nullptr, false, false, Target);
}

// While it lives the antialiased canvas is not usable: objects draw on the plain one.
class TWithoutGdiPlus {
 public:
  TWithoutGdiPlus() : FPresent(VXGDIPlusLibraryPresent) {
    VXUnloadGDIPlus();
    FLoads = VXGDIPlusLoadCount();
    for (int32_t i = 0; i < FLoads; ++i) VXUnloadGDIPlus();
  }
  ~TWithoutGdiPlus() {
    for (int32_t i = 0; i <= FLoads; ++i) VXLoadGDIPlus();
    VXGDIPlusLibraryPresent = FPresent;
  }
  TWithoutGdiPlus(const TWithoutGdiPlus&) = delete;
  TWithoutGdiPlus& operator=(const TWithoutGdiPlus&) = delete;

 private:
  std::function<bool()> FPresent;
  int32_t FLoads = 0;
};

}  // namespace

TEST(VistrelVectDraw, ShapesCoverTheAreaPillowDraws) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  struct Shape {
    const char* Name;
    TVXVObject Object;
  };
  auto filled = [](TVXObjectKind K, int32_t L, int32_t T, int32_t R, int32_t B) {
    TVXVObject o = MakeObject(K, L, T, R, B);
    o.PenColor = clBlack;
    o.BrushColor = clBlack;
    o.BrushStyle = TBrushStyle::bsSolid;
    return o;
  };
  TVXVObject line = MakeObject(vxokLine, 10, 70, 190, 70);
  line.PenWidth = 9;
  TVXVObject outline = MakeObject(vxokRectangle, 20, 20, 150, 120);
  outline.PenWidth = 3;
  TVXVObject poly = filled(vxokPolyline, 20, 10, 180, 140);
  poly.Points = {{0, 0}, {16, 0}, {8, 13}};
  poly.PointsBounds = Rect(0, 0, 16, 13);
  poly.Closed = true;
  Shape shapes[] = {
      {"filled rectangle", filled(vxokRectangle, 20, 20, 120, 80)},
      {"filled ellipse", filled(vxokEllipse, 10, 10, 190, 140)},
      {"wide line", line},
      {"rectangle outline", outline},
      {"filled triangle", poly},
  };
  const std::vector<int64_t> expected = PillowCounts(R"PY(
out.append(count(lambda d: d.rectangle([20, 20, 120, 80], fill=0)))
out.append(count(lambda d: d.ellipse([10, 10, 190, 140], fill=0)))
out.append(count(lambda d: d.line([10, 70, 190, 70], fill=0, width=9)))
out.append(count(lambda d: d.rectangle([20, 20, 150, 120], outline=0, width=3)))
out.append(count(lambda d: d.polygon([(20, 10), (180, 10), (100, 140)], fill=0)))
)PY");
  ASSERT_EQ(expected.size(), std::size(shapes));
  for (size_t i = 0; i < std::size(shapes); ++i) {
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, shapes[i].Object, target.get())) << shapes[i].Name;
    const double got = static_cast<double>(DarkPixels(target.get())), want = static_cast<double>(expected[i]);
    // Edges may differ by about a pixel all round.
    EXPECT_NEAR(got, want, want * 0.04 + 60) << shapes[i].Name;
  }
}

TEST(VistrelVectDraw, PenWidthFollowsTheZoomWhenAsked) {
  TVectHost h(200, 150, 100, 75);
  TVistrelVect* v = h.View;
  v->SetZoom(200);
  for (bool zoomWidth : {true, false}) {
    v->SetZoomObjectsWidth(zoomWidth);
    TVXVObject line = MakeObject(vxokLine, 10, 30, 90, 30);
    line.PenWidth = 3;
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(v->DrawObject(line, -1, false, 1, nullptr, true, false, target.get()));
    int dark = 0;
    for (int32_t y = 0; y < 150; ++y) dark += Luma(target.get(), 100, y) < 128;
    EXPECT_NEAR(dark, zoomWidth ? 6 : 3, 1) << zoomWidth;
  }
}

TEST(VistrelVectDraw, EdgeCasesOfTheDrawingRules) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  // A picture object without a picture shows a crossed rectangle.
  {
    TVXVObject p = MakeObject(vxokPicture, 20, 20, 120, 120);
    p.PenColor = clBlack;
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, p, target.get()));
    EXPECT_LT(Luma(target.get(), 70, 70), 128);   // where the diagonals cross
    EXPECT_LT(Luma(target.get(), 20, 60), 128);   // the left edge
    EXPECT_GT(Luma(target.get(), 70, 40), 200);   // off the diagonals
  }
  // A yellow highlighter leaves white pixels yellow and black pixels black.
  {
    auto target = WhiteTarget(200, 150);
    target->GetCanvas()->GetBrush()->SetColor(clBlack);
    target->GetCanvas()->FillRect(Rect(100, 0, 200, 150));
    TVXVObject r = MakeObject(vxokRectangle, 50, 50, 150, 100);
    r.Highlight = true;
    r.BrushColor = clYellow;
    ASSERT_TRUE(DrawAlone(v, r, target.get()));
    const uint8_t* white = target->ScanLine(75) + 75 * 3;
    const uint8_t* black = target->ScanLine(75) + 125 * 3;
    EXPECT_EQ((std::array<uint8_t, 3>{white[0], white[1], white[2]}), (std::array<uint8_t, 3>{0, 255, 255}));
    EXPECT_EQ((std::array<uint8_t, 3>{black[0], black[1], black[2]}), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(r.PenWidth, 1);
  }
  // A handler that draws the object itself: nothing of it is drawn, the after
  // event still fires.
  {
    int after = 0;
    v->OnBeforeDrawObject = [](TObject*, int32_t, TBitmap*, const TRect&, bool, bool& handled) { handled = true; };
    v->OnAfterDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) { ++after; };
    TVXVObject r = MakeObject(vxokRectangle, 10, 10, 50, 50);
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, r, target.get()));
    EXPECT_EQ(DarkPixels(target.get()), 0);
    EXPECT_EQ(after, 1);
    v->OnBeforeDrawObject = nullptr;
    v->OnAfterDrawObject = nullptr;
  }
  // A graduated ruler one inch long at 100 dpi: ticks every 10 pixels from 0 to 90,
  // 12 pixels long at 0, 8 at 50, 6 elsewhere; none at the far end.
  {
    v->SetDpiX(100);
    v->SetDpiY(100);
    TVXVObject m = MakeObject(vxokMeasure, 20, 40, 120, 40);
    m.MeasureUnit = vxuINCHES;
    m.MeasureStyle = vxmsGraduated;
    m.Font = LOGFONT{};
    m.Font->lfHeight = 10;
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, m, target.get()));
    auto tickLength = [&](int32_t X) {
      int32_t n = 0;
      for (int32_t y = 41; y < 60; ++y) {
        bool dark = false;
        for (int32_t dx = -1; dx <= 1; ++dx) dark |= Luma(target.get(), X + dx, y) < 160;
        if (!dark) break;
        ++n;
      }
      return n;
    };
    EXPECT_NEAR(tickLength(20), 12, 1);
    EXPECT_NEAR(tickLength(70), 8, 1);
    EXPECT_NEAR(tickLength(40), 6, 1);
    EXPECT_EQ(tickLength(45), 0);
    EXPECT_EQ(tickLength(121), 0);
  }
}

TEST(VistrelVectDraw, DrawingStaysBoundedForAnyStoredValue) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  auto target = WhiteTarget(200, 150);
  // Rulers whose step is far below a pixel or not a number.
  for (double scale : {1e300, 1e-300, 0.0}) {
    v->SetMeasureScale(scale);
    TVXVObject m = MakeObject(vxokMeasure, -900000, 40, 900000, 40);
    m.MeasureUnit = vxuMILLIMETERS;
    m.MeasureStyle = vxmsGraduated;
    EXPECT_TRUE(DrawAlone(v, m, target.get()));
  }
  v->SetMeasureScale(1.0);
  // A long text on a tiny path, huge pens and arrows, a huge polyline.
  TVXVObject cap = MakeObject(vxokCaption, 10, 10, 12, 12);
  cap.Text = std::string(5000, 'x');
  cap.CurvePoints = {{0, 0}, {1, 1}};
  EXPECT_TRUE(DrawAlone(v, cap, target.get()));
  TVXVObject line = MakeObject(vxokLine, -1000000, -1000000, 1000000, 1000000);
  line.PenWidth = INT32_MAX;
  line.ArrowLength = INT32_MAX, line.ArrowWidth = INT32_MIN;
  line.StartArrow = vxasArrow, line.EndArrow = vxasReversed;
  EXPECT_TRUE(DrawAlone(v, line, target.get()));
  TVXVObject poly = MakeObject(vxokPolyline, -1000000, -1000000, 1000000, 1000000);
  poly.Points = {{0, 0}, {INT32_MAX, 0}, {0, INT32_MIN}};
  poly.PointsBounds = Rect(0, INT32_MIN, INT32_MAX, 0);
  EXPECT_TRUE(DrawAlone(v, poly, target.get()));
  TVXVObject angle = MakeObject(vxokAngle, 0, 0, 9, 9);
  angle.AnglePoints = {TPoint{-1000000, 5}, TPoint{5, 5}, TPoint{5, 1000000}};
  EXPECT_TRUE(DrawAlone(v, angle, target.get()));
}

TEST(VistrelVectDraw, TransparentCaptionsAreComposedThroughTheMask) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  TVXVObject cap = MakeObject(vxokCaption, 10, 10, 190, 60);
  cap.Text = std::string("WWWW");
  cap.PenColor = clBlack;
  cap.PenStyle = TPenStyle::psClear;
  cap.Font = LOGFONT{};
  cap.Font->lfHeight = -40;
  cap.Font->lfFaceName = "DejaVu Sans";
  cap.Transparency = 128;
  v->AddObject(cap);
  auto target = WhiteTarget(200, 150);
  v->DrawObjectOverlay(target.get());
  int darkest = 255;
  for (int32_t y = 10; y < 60; ++y)
    for (int32_t x = 10; x < 190; ++x) darkest = std::min(darkest, Luma(target.get(), x, y));
  EXPECT_GT(darkest, 100);
  EXPECT_LT(darkest, 160);
  EXPECT_GE(v->GetDrawnObjectCount(), 1);
}

TEST(VistrelVectDraw, SupersampledObjectsCoverTheSameArea) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  TVXVObject e = MakeObject(vxokEllipse, 10, 10, 190, 140);
  e.PenColor = clBlack, e.BrushColor = clBlack, e.BrushStyle = TBrushStyle::bsSolid;
  v->AddObject(e);
  auto direct = WhiteTarget(200, 150);
  v->DrawObjectOverlay(direct.get());
  // Without the antialiased canvas the objects are drawn at twice the size.
  auto super = WhiteTarget(200, 150);
  {
    TWithoutGdiPlus plain;
    ASSERT_FALSE(VXGDIPlusUsable());
    v->SetObjectDrawOption(true);
    v->DrawObjectOverlay(super.get());
  }
  const double a = static_cast<double>(DarkPixels(direct.get())), b = static_cast<double>(DarkPixels(super.get()));
  EXPECT_NEAR(a, b, a * 0.02);
  // The edge is smooth: grey pixels all round the rim.
  int greys = 0;
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const int l = Luma(super.get(), x, y);
      greys += l > 20 && l < 235;
    }
  EXPECT_GE(greys, 100);
}

// ---------------------------------------------------------------------------
// Gallery: one object of every kind, drawn through the view, against a picture
// that was looked at and found right. TARNWICK_UPDATE_GOLDEN=1 writes it anew.

namespace {

void FillGallery(TVistrelVect* V) {
  TVXBitmap pic(16, 12, vx24RGB);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) pic.SetPixel24(x, y, TVXRGB{uint8_t(x * 16), uint8_t(y * 20), 200});
  LOGFONT font;
  font.lfHeight = -14;
  font.lfFaceName = "DejaVu Sans";
  auto add = [&](TVXVObject o) { return V->AddObject(o); };
  TVXVObject line = MakeObject(vxokLine, 20, 20, 140, 60);
  line.PenWidth = 3, line.PenColor = clNavy, line.EndArrow = vxasArrow, line.StartArrow = vxasReversed;
  add(line);
  TVXVObject box = MakeObject(vxokRectangle, 160, 20, 300, 80);
  box.PenColor = clMaroon, box.PenWidth = 2, box.BrushColor = 0xC0E0FF, box.BrushStyle = TBrushStyle::bsSolid;
  add(box);
  TVXVObject ellipse = MakeObject(vxokEllipse, 320, 20, 460, 80);
  ellipse.PenColor = clGreen, ellipse.BrushColor = 0xC0FFC0, ellipse.BrushStyle = TBrushStyle::bsSolid;
  ellipse.Transparency = 160;
  add(ellipse);
  TVXVObject arc = MakeObject(vxokArc, 20, 90, 140, 170);
  arc.PenColor = clPurple, arc.PenWidth = 2, arc.ArcStart = 0, arc.ArcEnd = 3.5;
  add(arc);
  TVXVObject picture = MakeObject(vxokPicture, 160, 95, 240, 155);
  picture.PictureFrame = true, picture.PenColor = clBlack;
  V->SetObjectPicture(add(picture), &pic);
  TVXVObject caption = MakeObject(vxokCaption, 260, 100, 460, 130);
  caption.Text = std::string("Caption");
  caption.Font = font;
  caption.PenColor = clBlack, caption.TextAlign = 2;
  add(caption);
  TVXVObject measure = MakeObject(vxokMeasure, 20, 200, 220, 200);
  measure.MeasureStyle = vxmsLabelCentered, measure.PenColor = clBlack, measure.Font = font;
  add(measure);
  TVXVObject ruler = MakeObject(vxokMeasure, 20, 230, 220, 230);
  ruler.MeasureStyle = vxmsGraduated, ruler.MeasureUnit = vxuINCHES, ruler.PenColor = clBlack, ruler.Font = font;
  ruler.Font->lfHeight = -9;
  add(ruler);
  TVXVObject poly = MakeObject(vxokPolyline, 250, 150, 330, 230);
  poly.Points = {{0, 10}, {10, 0}, {20, 10}, {15, 20}, {5, 20}};
  poly.PointsBounds = Rect(0, 0, 20, 20);
  poly.Closed = true, poly.BrushColor = 0x80FFFF, poly.BrushStyle = TBrushStyle::bsSolid, poly.PenColor = clOlive;
  add(poly);
  TVXVObject angle = MakeObject(vxokAngle, 350, 150, 460, 230);
  angle.AnglePoints = {TPoint{460, 230}, TPoint{360, 230}, TPoint{420, 160}};
  angle.PenColor = clBlue, angle.Font = font;
  add(angle);
  TVXVObject memo = MakeObject(vxokMemo, 20, 260, 200, 340);
  memo.Text = std::string("Memo text\nsecond line");
  memo.Font = font;
  memo.PenColor = clBlack, memo.BrushColor = 0xF0F0F0, memo.BrushStyle = TBrushStyle::bsSolid;
  memo.MemoBorderColor = clGray;
  add(memo);
  TVXVObject labelled = MakeObject(vxokLabeledLine, 230, 330, 330, 270);
  labelled.Text = std::string("Label");
  labelled.Font = font;
  labelled.PenColor = clRed, labelled.EndArrow = vxasArrow, labelled.LabelBrushColor = 0xE0FFFF;
  add(labelled);
  TVXVObject shadowed = MakeObject(vxokRectangle, 360, 260, 450, 330);
  shadowed.BrushColor = 0xFFC0C0, shadowed.BrushStyle = TBrushStyle::bsSolid, shadowed.PenColor = clNavy;
  shadowed.SoftShadow.Enabled = true, shadowed.SoftShadow.OffsetX = 5, shadowed.SoftShadow.OffsetY = 5;
  add(shadowed);
  TVXVObject high = MakeObject(vxokRectangle, 100, 180, 190, 215);
  high.Highlight = true, high.BrushColor = clYellow;
  add(high);
  V->AddToSelection(1);
}

std::unique_ptr<TVXBitmap> LoadPng(const std::string& Path) {
  auto b = std::make_unique<TVXBitmap>();
  TFileStream f(Path, fmOpenRead);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  ReadPngStream(&f, b.get(), params, progress, false);
  if (aborting) b.reset();
  return b;
}

void SavePng(TVXBitmap* B, const std::string& Path) {
  TFileStream f(Path, fmCreate);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  WritePngStream(&f, B, params, progress, nullptr);
}

}  // namespace

TEST(VistrelVectDraw, GalleryOfEveryKind) {
  TVectHost h(480, 360);
  TVistrelVect* v = h.View;
  v->SetDpiX(96);
  v->SetDpiY(96);
  FillGallery(v);
  auto target = WhiteTarget(480, 360);
  v->DrawObjectOverlay(target.get());
  TVXBitmap shot;
  shot.CopyFromTBitmap(target.get());
  const std::string golden = std::string(TARNWICK_TEST_DATA) + "/views/vector-gallery.png";
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) SavePng(&shot, golden);
  auto want = LoadPng(golden);
  ASSERT_TRUE(want) << golden;
  ASSERT_EQ(want->GetWidth(), 480);
  ASSERT_EQ(want->GetHeight(), 360);
  int64_t differing = 0;
  for (int32_t y = 0; y < 360; ++y)
    for (int32_t x = 0; x < 480; ++x) {
      const TVXRGB a = shot.GetPixel24(x, y), b = want->GetPixelRGB(x, y);
      differing += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 48;
    }
  // Font rendering may move a few edge pixels.
  EXPECT_LT(differing, 480 * 360 / 200);
}

// A highlighter whose corners lie at the ends of the integer range finishes at once
// and works on exactly the target pixels it covers, through both compositing paths.
TEST(VistrelVectDraw, HighlighterWithHostileCornersCoversTheWholeTarget) {
  const std::function<bool()> present = VXGDIPlusLibraryPresent;
  for (bool supersampled : {false, true}) {
    TVectHost h(200, 150);
    TVistrelVect* v = h.View;
    TVXVObject r = MakeObject(vxokRectangle, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    r.Highlight = true;
    r.BrushColor = clYellow;
    r.SoftShadow.Enabled = true;  // composed through the work bitmap
    v->AddObject(r);
    int32_t loads = 0;
    if (supersampled) {
      loads = VXGDIPlusLoadCount();
      for (int32_t i = 0; i < loads; ++i) VXUnloadGDIPlus();
      v->SetObjectDrawOption(true);
    }
    auto target = WhiteTarget(200, 150);
    target->GetCanvas()->GetBrush()->SetColor(clBlack);
    target->GetCanvas()->FillRect(Rect(0, 0, 100, 150));
    v->DrawObjectOverlay(target.get());
    for (int32_t i = 0; i < loads; ++i) VXLoadGDIPlus();
    VXGDIPlusLibraryPresent = present;
    const uint8_t* white = target->ScanLine(75) + 150 * 3;
    EXPECT_EQ((std::array<uint8_t, 3>{white[0], white[1], white[2]}), (std::array<uint8_t, 3>{0, 255, 255}))
        << supersampled;
    EXPECT_LT(Luma(target.get(), 50, 75), 10) << supersampled;
  }
}

// ---------------------------------------------------------------------------
// Where texts go: the length of a dimension line, the label of a line and the
// characters of a caption along a path, against the geometry they follow.

namespace {

LOGFONT TestFont(int32_t Height) {
  LOGFONT f;
  f.lfHeight = Height;
  f.lfFaceName = "DejaVu Sans";
  return f;
}

// The bounding box of the dark pixels for which Keep holds; empty when none.
TRect InkBox(TBitmap* B, const std::function<bool(int32_t, int32_t)>& Keep) {
  TRect r = Rect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x)
      if (Luma(B, x, y) < 128 && Keep(x, y)) {
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1), r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

// The centres of the runs of lines (columns, or rows when Rows) holding ink.
std::vector<double> InkRunCentres(TBitmap* B, bool Rows) {
  const int32_t n = Rows ? B->GetHeight() : B->GetWidth(), m = Rows ? B->GetWidth() : B->GetHeight();
  std::vector<double> centres;
  int32_t start = -1;
  for (int32_t i = 0; i <= n; ++i) {
    bool ink = false;
    for (int32_t j = 0; i < n && j < m && !ink; ++j) ink = Luma(B, Rows ? j : i, Rows ? i : j) < 128;
    if (ink && start < 0) start = i;
    if (!ink && start >= 0) {
      centres.push_back((start + i - 1) / 2.0);
      start = -1;
    }
  }
  return centres;
}

TSize TextSize(const LOGFONT& Font, const String& Text) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(8, 8);
  LOGFONT lf = Font;
  lf.lfQuality = ANTIALIASED_QUALITY;
  HFONT f = CreateFontIndirect(lf);
  b.GetCanvas()->GetFont()->SetHandle(f);
  DeleteObject(f);
  return b.GetCanvas()->TextExtent(Text);
}

}  // namespace

TEST(VistrelVectDraw, DimensionLineTextSitsAlongTheLine) {
  TVectHost h(240, 240);
  TVistrelVect* v = h.View;
  const LOGFONT font = TestFont(-14);
  const int32_t space = TextSize(font, " ").cx;
  struct Case {
    TVXMeasureStyle Style;
    TPoint A, B;
    // Expected: the text's extent along the line (from, to) and its side.
    double From, To;  // -1: only the centre is checked
    double Centre;
  } cases[] = {
      {vxmsLabelCentered, {20, 120}, {220, 120}, -1, -1, 120},
      {vxmsLabelAtStart, {20, 120}, {220, 120}, 20.0 + space, -1, -1},
      {vxmsLabelAtEnd, {20, 120}, {220, 120}, -1, 220, -1},
      {vxmsLabelCentered, {120, 20}, {120, 220}, -1, -1, 120},  // vertical: along y
  };
  for (const Case& c : cases) {
    TVXVObject m = MakeObject(vxokMeasure, c.A.X, c.A.Y, c.B.X, c.B.Y);
    m.MeasureStyle = c.Style;
    m.PenColor = clBlack;
    m.Font = font;
    auto target = WhiteTarget(240, 240);
    ASSERT_TRUE(DrawAlone(v, m, target.get()));
    const bool vertical = c.A.X == c.B.X;
    // The text's ink: off the line and off the end bars (9 pixels across it).
    const TRect ink = InkBox(target.get(), [&](int32_t x, int32_t y) {
      const int32_t across = vertical ? x - c.A.X : c.A.Y - y, along = vertical ? y : x;
      const int32_t end1 = vertical ? c.A.Y : c.A.X, end2 = vertical ? c.B.Y : c.B.X;
      const bool onBar = across <= 5 && (std::abs(along - end1) <= 1 || std::abs(along - end2) <= 1);
      return across > 1 && !onBar;
    });
    ASSERT_LT(ink.Left, ink.Right) << c.Style;
    const double lo = vertical ? ink.Top : ink.Left, hi = vertical ? ink.Bottom : ink.Right;
    if (c.Centre >= 0) {
      EXPECT_NEAR((lo + hi) / 2, c.Centre, 3) << c.Style << vertical;
    }
    if (c.From >= 0) {
      EXPECT_NEAR(lo, c.From, 3) << c.Style;
    }
    if (c.To >= 0) {
      EXPECT_NEAR(hi, c.To, 3) << c.Style;
    }
    // Beside the line, within one text height of it, on the side above the text.
    const int32_t th = TextSize(font, "0").cy;
    if (vertical) {
      EXPECT_GE(ink.Left, c.A.X) << c.Style;
      EXPECT_LE(ink.Right, c.A.X + th + 1) << c.Style;
    } else {
      EXPECT_LE(ink.Bottom, c.A.Y + 1) << c.Style;
      EXPECT_GE(ink.Top, c.A.Y - th - 1) << c.Style;
    }
  }
  // Drawn from right to left the text still reads upright: the very same pixels.
  for (TVXMeasureStyle style : {vxmsLabelCentered, vxmsLabelAtStart, vxmsLabelAtEnd}) {
    TVXVObject ltr = MakeObject(vxokMeasure, 20, 120, 220, 120), rtl = MakeObject(vxokMeasure, 220, 120, 20, 120);
    for (TVXVObject* m : {&ltr, &rtl}) m->MeasureStyle = style, m->PenColor = clBlack, m->Font = font;
    auto a = WhiteTarget(240, 240), b = WhiteTarget(240, 240);
    ASSERT_TRUE(DrawAlone(v, ltr, a.get()));
    ASSERT_TRUE(DrawAlone(v, rtl, b.get()));
    int64_t differing = 0;
    for (int32_t y = 0; y < 240; ++y)
      for (int32_t x = 0; x < 240; ++x) differing += std::abs(Luma(a.get(), x, y) - Luma(b.get(), x, y)) > 40;
    EXPECT_LE(differing, 4) << style;
  }
}

TEST(VistrelVectDraw, LineLabelBoxHangsFromItsAnchorAwayFromTheLine) {
  TVectHost h(240, 240);
  TVistrelVect* v = h.View;
  const LOGFONT font = TestFont(-14);
  const String text = "Label";
  const TSize ts = TextSize(font, text);
  struct Case {
    TPoint A, B;
    uint8_t AtEnd;
  } cases[] = {
      {{100, 100}, {200, 180}, 0},  // anchor left of and above the other end
      {{100, 100}, {200, 180}, 1},  // anchor right of and below
      {{200, 100}, {100, 180}, 0},  // right and above
      {{200, 100}, {100, 180}, 1},  // left and below
  };
  for (const Case& c : cases) {
    TVXVObject l = MakeObject(vxokLabeledLine, c.A.X, c.A.Y, c.B.X, c.B.Y);
    l.Text = std::string("Label");
    l.Font = font;
    l.LabelAtEnd = c.AtEnd;
    l.PenColor = clBlack;
    l.LabelBrushColor = clYellow;
    auto target = WhiteTarget(240, 240);
    ASSERT_TRUE(v->DrawObject(l, -1, false, 1, nullptr, true, false, target.get()));
    const TPoint anchor = c.AtEnd == 1 ? c.B : c.A, other = c.AtEnd == 1 ? c.A : c.B;
    const int32_t left = anchor.X - (anchor.X < other.X ? ts.cx : 0);
    const int32_t top = anchor.Y - (anchor.Y < other.Y ? ts.cy : 0);
    EXPECT_EQ(l.LabelRect, Rect(left, top, left + ts.cx, top + ts.cy)) << int(c.AtEnd) << " " << c.A.X;
    // Filled inside its border, nothing of it beyond.
    const uint8_t* inside = target->ScanLine(top + 1) + (left + 1) * 3;
    EXPECT_EQ((std::array<uint8_t, 3>{inside[0], inside[1], inside[2]}), (std::array<uint8_t, 3>{0, 255, 255}));
    const int32_t outsideX = anchor.X < other.X ? left - 3 : left + ts.cx + 4;
    EXPECT_GT(Luma(target.get(), outsideX, top + ts.cy / 2), 200);
  }
}

TEST(VistrelVectDraw, CaptionCharactersStepAlongTheirPath) {
  TVectHost h(240, 240);
  TVistrelVect* v = h.View;
  struct Case {
    TRect Box;
    std::vector<TVXDoublePoint> Path;
    bool Vertical;
  } cases[] = {
      {Rect(20, 20, 220, 60), {{0, 0.5}, {1, 0.5}}, false},    // along y = 40, x from 20
      {Rect(100, 20, 140, 220), {{0.5, 0}, {0.5, 1}}, true},   // along x = 120, y from 20
  };
  for (const Case& c : cases) {
    TVXVObject cap = MakeObject(vxokCaption, c.Box.Left, c.Box.Top, c.Box.Right, c.Box.Bottom);
    cap.Text = std::string("IIIII");
    cap.Font = TestFont(-20);
    cap.PenColor = clBlack;
    cap.CurvePoints = c.Path;
    cap.CurveAngle = -10;  // each character turned along its segment
    auto target = WhiteTarget(240, 240);
    ASSERT_TRUE(DrawAlone(v, cap, target.get()));
    // Five characters, one every trunc(200 / 5) = 40 pixels from the path's start,
    // each centred on its point and standing on the path.
    const std::vector<double> centres = InkRunCentres(target.get(), c.Vertical);
    ASSERT_EQ(centres.size(), 5u) << c.Vertical;
    for (size_t i = 0; i < centres.size(); ++i) EXPECT_NEAR(centres[i], 20 + 40.0 * i, 2) << c.Vertical << i;
    const TRect ink = InkBox(target.get(), [](int32_t, int32_t) { return true; });
    if (c.Vertical)
      EXPECT_GE(ink.Left, 119);  // read downwards, the letters stand to the right
    else
      EXPECT_LE(ink.Bottom, 41);  // on the baseline
  }
}

// Thick lines end round, arrowheads take the object's brush, and a memo whose picture
// is missing shows the crossed placeholder; each through the antialiased canvas and
// through the plain one.
TEST(VistrelVectDraw, LineEndsArrowheadsAndMissingPictures) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  for (bool gdiPlus : {true, false}) {
    std::optional<TWithoutGdiPlus> plain;
    if (!gdiPlus) plain.emplace();
    ASSERT_EQ(VXGDIPlusUsable(), gdiPlus);
    for (TVXObjectKind kind : {vxokLine, vxokLabeledLine}) {
      TVXVObject line = MakeObject(kind, 50, 50, 150, 50);
      line.PenWidth = 9;
      line.PenColor = clBlack;
      auto target = WhiteTarget(200, 150);
      ASSERT_TRUE(DrawAlone(v, line, target.get()));
      // A round cap reaches half the pen width beyond each end, narrowing.
      EXPECT_LT(Luma(target.get(), 153, 50), 128) << gdiPlus << " kind " << int(kind);
      EXPECT_LT(Luma(target.get(), 47, 50), 128) << gdiPlus << " kind " << int(kind);
      EXPECT_GT(Luma(target.get(), 153, 46), 128) << gdiPlus << " kind " << int(kind);
    }
    TVXVObject arrow = MakeObject(vxokLine, 20, 100, 180, 100);
    arrow.PenColor = clBlack;
    arrow.EndArrow = vxasArrow;
    arrow.ArrowLength = 40, arrow.ArrowWidth = 30;
    arrow.BrushColor = clRed;
    arrow.BrushStyle = TBrushStyle::bsSolid;
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, arrow, target.get()));
    const uint8_t* inside = target->ScanLine(95) + 160 * 3;
    EXPECT_EQ((std::array<uint8_t, 3>{inside[0], inside[1], inside[2]}), (std::array<uint8_t, 3>{0, 0, 255})) << gdiPlus;
    TVXVObject memo = MakeObject(vxokMemo, 20, 20, 120, 120);
    memo.PenColor = clBlack;
    memo.MemoHasPicture = true;
    memo.MemoBackStyle = TBrushStyle::bsClear;
    memo.Text = std::string();
    target = WhiteTarget(200, 150);
    ASSERT_TRUE(DrawAlone(v, memo, target.get()));
    EXPECT_LT(Luma(target.get(), 70, 70), 128) << gdiPlus;  // where the diagonals cross
    EXPECT_GT(Luma(target.get(), 70, 40), 200) << gdiPlus;  // off the diagonals
  }
}

// A picture is stretched with the view's filter: a black and a white pixel stretched
// over 100 x 50 give a grey ramp between them, and a hard edge without the filter.
TEST(VistrelVectDraw, PicturesAreStretchedWithTheViewsFilter) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  TVXBitmap pic(2, 1, vx24RGB);
  pic.SetPixel24(0, 0, TVXRGB{0, 0, 0});
  pic.SetPixel24(1, 0, TVXRGB{255, 255, 255});
  const int32_t hobj = v->AddObject(MakeObject(vxokPicture, 0, 0, 99, 49));
  v->SetObjectPicture(hobj, &pic);
  for (TResampleFilter filter : {rfNone, rfTriangle}) {
    v->SetBitmapResampleFilter(filter);
    auto target = WhiteTarget(200, 150);
    ASSERT_TRUE(v->DrawObject(*v->GetObjectRecord(hobj), hobj, false, 1, nullptr, false, false, target.get()));
    int greys = 0;
    for (int32_t x = 0; x < 100; ++x) greys += Luma(target.get(), x, 25) > 30 && Luma(target.get(), x, 25) < 225;
    if (filter == rfNone)
      EXPECT_EQ(greys, 0);
    else
      EXPECT_GE(greys, 20);
  }
}

// Supersampled objects are reduced with the triangle filter: the left and top edge
// pixels of a black square, which begin on whole pixels, take a little of the white
// beside them, where a box mean of each 2 x 2 block would leave them black.
TEST(VistrelVectDraw, SupersampledEdgesAreReducedWithTheTriangleFilter) {
  TVectHost h(200, 150);
  TVistrelVect* v = h.View;
  TVXVObject r = MakeObject(vxokRectangle, 20, 20, 59, 59);
  r.PenStyle = TPenStyle::psClear, r.BrushColor = clBlack, r.BrushStyle = TBrushStyle::bsSolid;
  v->AddObject(r);
  auto target = WhiteTarget(200, 150);
  {
    TWithoutGdiPlus plain;
    v->SetObjectDrawOption(true);
    v->DrawObjectOverlay(target.get());
  }
  v->SetObjectDrawOption(false);
  EXPECT_LT(Luma(target.get(), 40, 40), 8);  // inside
  for (const TPoint& edge : {TPoint{20, 40}, TPoint{40, 20}}) {
    EXPECT_GT(Luma(target.get(), edge.X, edge.Y), 10) << edge.X << "," << edge.Y;
    EXPECT_LT(Luma(target.get(), edge.X, edge.Y), 128) << edge.X << "," << edge.Y;
  }
}
