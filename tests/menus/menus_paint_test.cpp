// The menus' painting primitives: gradient arithmetic against a numpy model of
// the rule (start + offset * (end - start) div n per channel, whole and in part),
// boxes, mirror boxes, gradient lines and background picture placement.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "StyledMenus.h"
#include "testtools.h"

namespace {

// A numpy model: for each case "dir n start end from to" it prints the colours
// (r g b) of offsets from..to-1 of a part of a full gradient of length n: the part
// takes its two edge colours from the full gradient and ramps between them.
const char* kModel = R"PY(
import sys, numpy as np
def ch(c): return np.array([c & 255, (c >> 8) & 255, (c >> 16) & 255], dtype=np.int64)
def at(s, e, off, n): return s + np.fix(off * (e - s) / n).astype(np.int64)
for case in sys.argv[1:]:
    n, s, e, a, b = (int(v) for v in case.split(','))
    s, e = ch(s), ch(e)
    if e.tolist() == s.tolist(): e = s
    near, far = at(s, e, a, n), at(s, e, b, n)
    m = b - a
    offs = np.arange(m).reshape(-1, 1)
    cols = near + np.fix(offs * (far - near) / m).astype(np.int64) if (far != near).any() else np.tile(near, (m, 1))
    print(' '.join(str(int(v)) for v in cols.flatten()))
)PY";

struct TRamp {
  StyledMenus::TGradientDirection Dir;
  int32_t Length;  // along the gradient
  TColor Start, End;
  int32_t From, To;  // the painted part (the whole when 0..Length)
};

std::vector<std::vector<int>> ModelRamps(const std::vector<TRamp>& Cases) {
  std::string cmd = "/usr/bin/python3 -c \"$MODEL\"";
  for (const TRamp& c : Cases)
    cmd += Format(" %d,%d,%d,%d,%d", c.Length, c.Start, c.End, c.From, c.To);
  setenv("MODEL", kModel, 1);
  std::istringstream out(CaptureCommand(cmd));
  std::vector<std::vector<int>> r;
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream l(line);
    std::vector<int> v;
    int x;
    while (l >> x) v.push_back(x);
    r.push_back(v);
  }
  return r;
}

// Pixel (r, g, b) of a 32-bit bitmap.
std::array<int, 3> Pixel(TBitmap& B, int32_t X, int32_t Y) {
  const uint8_t* p = B.ScanLine(Y) + X * 4;
  return {p[2], p[1], p[0]};
}

constexpr int32_t kAcross = 5;  // the other side of every painted ramp

void ExpectRamp(TBitmap& B, const TRamp& C, const std::vector<int>& Model, const char* How) {
  ASSERT_EQ(Model.size(), size_t(3 * (C.To - C.From))) << How;
  for (int32_t i = 0; i < C.To - C.From; ++i)
    for (int32_t k : {0, kAcross - 1}) {
      const int32_t off = C.From + i;
      auto px = C.Dir == gdVertical ? Pixel(B, k, off) : Pixel(B, off, k);
      std::array<int, 3> want = {Model[3 * i], Model[3 * i + 1], Model[3 * i + 2]};
      ASSERT_EQ(px, want) << How << " offset " << off << " of " << C.Length;
    }
}

TRect Whole(const TRamp& C) {
  return C.Dir == gdVertical ? Rect(0, 0, kAcross, C.Length) : Rect(0, 0, C.Length, kAcross);
}

TRect PartOf(const TRamp& C) {
  return C.Dir == gdVertical ? Rect(0, C.From, kAcross, C.To) : Rect(C.From, 0, C.To, kAcross);
}

}  // namespace

TEST(StyledMenuPaint, GradientsMatchTheModelOnBitmapsAndCanvases) {
  const std::vector<TRamp> cases = {
      {gdVertical, 256, clBlack, clWhite, 0, 256},
      {gdHorizontal, 200, 0x20F010, 0x0010F0, 0, 200},  // channels rising and falling
      {gdVertical, 1, 0x336699, clWhite, 0, 1},         // one row: the start colour
      {gdHorizontal, 7, 0x445566, 0x445566, 0, 7},      // equal colours: a plain fill
      {gdHorizontal, 30, clBlack, clWhite, 0, 30},
      // Parts of larger gradients.
      {gdHorizontal, 200, clBlack, clWhite, 100, 200},
      {gdVertical, 97, 0xF08010, 0x1080F0, 30, 70},
      {gdHorizontal, 50, 0x000000, 0xFFFFFF, 0, 17},
  };
  const auto model = ModelRamps(cases);
  ASSERT_EQ(model.size(), cases.size()) << "numpy model did not run";
  EXPECT_EQ(model[0][3 * 255], 254);  // row 255 of black to white over 256 rows
  EXPECT_EQ(model[5][0], 127);        // the right half of a 200-wide ramp starts at 127
  for (size_t i = 0; i < cases.size(); ++i) {
    const TRamp& c = cases[i];
    const TRect whole = Whole(c), part = PartOf(c);
    const bool isPart = c.From != 0 || c.To != c.Length;
    TBitmap direct;
    direct.SetPixelFormat(TPixelFormat::pf32bit);
    direct.SetSize(whole.Right, whole.Bottom);
    TBitmap drawn;
    drawn.SetPixelFormat(TPixelFormat::pf32bit);
    drawn.SetSize(whole.Right, whole.Bottom);
    if (isPart) {
      GradientFillPart(&direct, nullptr, whole, c.Dir, c.End, c.Start, part);
      GradientFillPart(nullptr, drawn.GetCanvas(), whole, c.Dir, c.End, c.Start, part);
    } else {
      GradientFill(&direct, nullptr, whole, c.Dir, c.End, c.Start);
      GradientFill(nullptr, drawn.GetCanvas(), whole, c.Dir, c.End, c.Start);
    }
    SCOPED_TRACE(i);
    ExpectRamp(direct, c, model[i], "bitmap rows");
    ExpectRamp(drawn, c, model[i], "canvas lines");
    EXPECT_EQ(direct.ScanLine(0)[3], 0) << "the fourth byte is 0";
  }
}

TEST(StyledMenuPaint, EndColourNoneFillsWithTheStartColour) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf32bit);
  b.SetSize(4, 20);
  GradientFill(&b, nullptr, Rect(0, 0, 4, 20), gdVertical, clNone, 0x102030);
  EXPECT_EQ(Pixel(b, 0, 0), (std::array<int, 3>{0x30, 0x20, 0x10}));
  EXPECT_EQ(Pixel(b, 3, 19), (std::array<int, 3>{0x30, 0x20, 0x10}));
  // A clip outside the rectangle paints nothing.
  GradientFillPart(&b, nullptr, Rect(0, 0, 4, 10), gdVertical, clWhite, clBlack, Rect(0, 12, 4, 20));
  EXPECT_EQ(Pixel(b, 0, 15), (std::array<int, 3>{0x30, 0x20, 0x10}));
}

TEST(StyledMenuPaint, BoxesFillAndFrame) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf32bit);
  b.SetSize(10, 10);
  DrawGradientBox(&b, nullptr, Rect(0, 0, 10, 10), true, clRed, gdVertical, clNone, clBlue);
  EXPECT_EQ(Pixel(b, 0, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(Pixel(b, 9, 9), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(Pixel(b, 5, 5), (std::array<int, 3>{0, 0, 255}));
  // Mirror: the top half start to end, the bottom half mirror colours; no frame.
  DrawMirrorBox(&b, nullptr, Rect(0, 0, 10, 10), true, clNone, gdVertical, clNone, clLime, clNone, clWhite);
  EXPECT_EQ(Pixel(b, 0, 4), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(Pixel(b, 0, 5), (std::array<int, 3>{0, 255, 0}));
  // A mirror colour of clNone gives one gradient; a start of clNone no fill at all.
  DrawMirrorBox(&b, nullptr, Rect(0, 0, 10, 10), true, clNone, gdVertical, clNone, clNone, clNone, clBlack);
  EXPECT_EQ(Pixel(b, 0, 9), (std::array<int, 3>{0, 0, 0}));
  DrawGradientBox(&b, nullptr, Rect(0, 0, 10, 10), true, clNone, gdVertical, clNone, clNone);
  EXPECT_EQ(Pixel(b, 0, 9), (std::array<int, 3>{0, 0, 0}));
}

TEST(StyledMenuPaint, GradientLinesByTypeAndDirection) {
  // Start white, end black; gradient width 4, margin 1, horizontal, line 20 long.
  struct Case {
    TGradientType Type;
    StyledMenus::TGradientDirection Dir;
    int32_t Width;
    int32_t SolidAt;  // an offset inside the solid part
    int32_t Solid;    // its grey
    int32_t EdgeAt;   // an offset at the gradient's outer end
    int32_t Edge;
  };
  const Case cases[] = {
      {gtLeft, gdHorizontal, 4, 10, 0, 1, 255},    // gradient at the left: white to black
      {gtRight, gdHorizontal, 4, 10, 0, 20, 255 * 3 / 4},
      {gtBoth, gdHorizontal, 4, 10, 255, 1, 0},    // bands of half the width, solid start colour
      {gtBoth, gdHorizontal, 0, 1, 255, 20, 255},  // width 0: one solid line of the start colour
      {gtLeft, gdHorizontal, 0, 1, 0, 20, 0},      // width 0 of the other types: the end colour
      {gtLeft, gdVertical, 4, 5, 0, 17, 0},        // vertical gtLeft: the gradient at the bottom
      {gtRight, gdVertical, 4, 10, 0, 1, 255},     // vertical gtRight: at the top
      {gtBoth, gdVertical, 2, 10, 255, 1, 0},
  };
  for (const Case& c : cases) {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(22, 22);
    GradientFill(&b, nullptr, Rect(0, 0, 22, 22), gdVertical, clNone, clRed);
    DrawGradientLine(&b, nullptr, Rect(0, 0, 22, 22), 1, c.Width, c.Type, c.Dir, clBlack, clWhite);
    auto grey = [&](int32_t off) { return c.Dir == gdHorizontal ? Pixel(b, off, 5)[1] : Pixel(b, 5, off)[1]; };
    SCOPED_TRACE(int(c.Type) * 10 + int(c.Dir));
    EXPECT_EQ(grey(c.SolidAt), c.Solid);
    EXPECT_EQ(grey(c.EdgeAt), c.Edge);
    // The margin stays untouched at both ends.
    EXPECT_EQ(grey(0), 0);
    EXPECT_EQ(c.Dir == gdHorizontal ? Pixel(b, 0, 5)[0] : Pixel(b, 5, 0)[0], 255);
    EXPECT_EQ(c.Dir == gdHorizontal ? Pixel(b, 21, 5)[0] : Pixel(b, 5, 21)[0], 255);
  }
}

TEST(StyledMenuPaint, PicturePositions) {
  TBackground bg;
  TBitmap pic;
  pic.SetSize(20, 10);
  TPicture p;
  p.SetGraphic(&pic);
  bg.SetImage(&p);
  bg.SetOffsetX(3);
  bg.SetOffsetY(-2);
  struct Case {
    TBackgroundPosition Pos;
    int32_t X, Y;
  };
  const Case cases[] = {
      {bpCenter, 40 + 3, 20 - 2}, {bpTopLeft, 3, -2},          {bpTopRight, 80 + 3, -2},
      {bpBottomLeft, 3, 40 - 2},  {bpBottomRight, 83, 38},     {bpTopCenter, 43, -2},
      {bpBottomCenter, 43, 38},   {bpTiled, 0, 0},
  };
  for (const Case& c : cases) {
    bg.SetPosition(c.Pos);
    const TPoint at = bg.GetPicturePosition(Rect(10, 20, 110, 70));
    EXPECT_EQ(at.X, 10 + c.X) << int(c.Pos);
    EXPECT_EQ(at.Y, 20 + c.Y) << int(c.Pos);
  }
  bg.SetImage(nullptr);
  EXPECT_FALSE(bg.HasPicture());
  EXPECT_EQ(bg.GetPicturePosition(Rect(10, 20, 110, 70)).X, 10);
}

TEST(StyledMenuPaint, BackgroundTilesItsPictureOverTheGradient) {
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(30, 20);
  TBackground bg;
  bg.SetColor(clBlue);
  bg.SetMarginX(2);
  TBitmap tile;
  tile.SetPixelFormat(TPixelFormat::pf24bit);
  tile.SetSize(4, 4);
  tile.GetCanvas()->GetBrush()->SetColor(clYellow);
  tile.GetCanvas()->FillRect(Rect(0, 0, 4, 4));
  tile.GetCanvas()->SetPixel(0, 3, clWhite);  // the automatic transparent colour
  tile.GetCanvas()->SetPixel(1, 1, clWhite);
  TPicture p;
  p.SetGraphic(&tile);
  bg.SetImage(&p);
  bg.SetPosition(bpTiled);
  DrawBackground(target.GetCanvas(), Rect(0, 0, 30, 20), &bg, true);
  EXPECT_EQ(Pixel(target, 0, 0), (std::array<int, 3>{0, 0, 0})) << "the margin is left alone";
  EXPECT_EQ(Pixel(target, 2 + 2, 2), (std::array<int, 3>{255, 255, 0}));
  // Transparent picture pixels show the gradient below them, in every tile.
  EXPECT_EQ(Pixel(target, 2 + 1, 1), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(Pixel(target, 2 + 4 + 1, 4 + 1), (std::array<int, 3>{0, 0, 255}));
}

TEST(StyledMenuPaint, SideBarCaptionSitsByItsAlignmentAndDirection) {
  TStyledMainMenu menu(nullptr);
  TSideBar* bar = menu.GetCurrentMenuStyler()->GetSideBar();
  bar->SetCaption("Menu");
  bar->SetSplitterColor(clNone);
  bar->SetBorderColor(clNone);
  struct Case {
    TAlignment Align;
    TSideBarDirection Dir;
    int32_t Top, Bottom;  // where the caption's ink should lie, within a few pixels; -1: centred
  };
  const int32_t height = 200;
  TBitmap probe;
  probe.GetCanvas()->SetFont(bar->GetFont());
  const int32_t length = probe.GetCanvas()->TextWidth("Menu");
  const Case cases[] = {
      {taLeftJustify, dDownToUp, height - 6 - length, height - 6},
      {taRightJustify, dUpToDown, height - 6 - length, height - 6},
      {taLeftJustify, dUpToDown, 6, 6 + length},
      {taRightJustify, dDownToUp, 6, 6 + length},
      {taCenter, dDownToUp, (height - length) / 2, (height + length) / 2},
  };
  for (const Case& c : cases) {
    bar->SetAlignment(c.Align);
    bar->SetDirection(c.Dir);
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(25, height);
    DrawSideBarCaption(&menu, b.GetCanvas(), Rect(0, 0, 25, height));
    int32_t top = height, bottom = -1, left = 25, right = -1;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < 25; ++x)
        if (Pixel(b, x, y)[0] > 128) {
          top = std::min(top, y);
          bottom = std::max(bottom, y + 1);
          left = std::min(left, x);
          right = std::max(right, x + 1);
        }
    SCOPED_TRACE(int(c.Align) * 10 + int(c.Dir));
    ASSERT_LT(top, bottom) << "nothing drawn";
    EXPECT_NEAR(top, c.Top, 4);
    EXPECT_NEAR(bottom, c.Bottom, 4);
    EXPECT_GE(left, 0);
    EXPECT_LE(right, 25);
    EXPECT_LT(right - left, 25) << "the caption runs along the bar, not across it";
  }
}
