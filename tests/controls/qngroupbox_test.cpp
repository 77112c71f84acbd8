// The group box: the underline style's line under the caption across the whole
// width, the client area of each style, the flat frame's cut corners and the
// caption cleared out of the standard frame.
#include "QnGroupBox.h"
#include "platform/ui_testutil.h"

namespace {

// The area the box leaves its children.
class TProbeBox : public TQnGroupBox {
 public:
  using TQnGroupBox::TQnGroupBox;
  TRect Adjusted() {
    TRect r = GetClientRect();
    AdjustClientRect(r);
    return r;
  }
};

TQnGroupBox* PlaceBox(TForm* Form, int32_t X, int32_t Y, int32_t W, int32_t H, TQnGroupBoxStyle Style,
                      const String& Caption) {
  auto* g = new TQnGroupBox(Form);
  g->SetParent(Form);
  g->SetBounds(X, Y, W, H);
  g->SetGroupStyle(Style);
  g->SetCaption(Caption);
  g->SetFlatColor(clBlack);
  g->SetFlatColorAdjustment(0);
  return g;
}

int TextHeightOf(TQnGroupBox* G, const char* Text) {
  TBitmap b;
  b.SetSize(1, 1);
  b.GetCanvas()->SetFont(G->GetFont());
  return b.GetCanvas()->TextHeight(Text);
}

}  // namespace

TEST(QnGroupBox, UnderlineRunsAcrossTheWidthBelowTheCaption) {
  auto f = MakeShownForm(300, 200);
  auto* g = PlaceBox(f.get(), 10, 10, 200, 80, gsUnderline, " ");
  auto* empty = PlaceBox(f.get(), 10, 100, 200, 80, gsUnderline, "");
  Pump();
  UpdateAllWindows();
  const int32_t lineY = TextHeightOf(g, " ") + 2;
  HWND top = f->GetHandle();
  for (int32_t x : {0, 1, 100, 199}) EXPECT_EQ(GetWindowPixel(top, 10 + x, 10 + lineY), RGB(0, 0, 0)) << x;
  EXPECT_NE(GetWindowPixel(top, 10 + 100, 10 + lineY - 1), RGB(0, 0, 0));
  EXPECT_NE(GetWindowPixel(top, 10 + 100, 10 + lineY + 1), RGB(0, 0, 0));
  // No caption: only the face.
  for (int32_t y = 0; y < 80; y += 3)
    EXPECT_EQ(GetWindowPixel(top, 10 + 50, 100 + y), ColorToColorRef(clBtnFace)) << y;
  (void)empty;
}

TEST(QnGroupBox, ClientAreaByStyle) {
  auto f = MakeShownForm(300, 200);
  auto* g = new TProbeBox(f.get());
  g->SetParent(f.get());
  g->SetBounds(10, 10, 200, 100);
  g->SetCaption("Wave");
  const int32_t h = TextHeightOf(g, "Yy");
  g->SetGroupStyle(gsUnderline);
  EXPECT_EQ(g->Adjusted().Top, h + 4);
  g->SetGroupStyle(gsBanner);
  EXPECT_EQ(g->Adjusted().Top, h + 8);
  g->SetGroupStyle(gsTopLine);
  EXPECT_EQ(g->Adjusted().Top, h);
  g->SetGroupStyle(gsFlat);  // a = h div 2 - 1 is not below the border width 0: h down
  EXPECT_EQ(g->Adjusted(), (TRect{1, h + 1, 199, 99}));
  g->SetGroupStyle(gsStandard);
  EXPECT_EQ(g->Adjusted(), (TRect{2, h + 2, 198, 98}));
  EXPECT_EQ(g->GetHeight(), 100);
  TQnGroupBox fresh(nullptr);
  EXPECT_EQ(fresh.GetHeight(), 105);
  EXPECT_EQ(fresh.GetGroupStyle(), gsFlat);
  EXPECT_EQ(fresh.GetBorderOuter(), fsNone);
}

TEST(QnGroupBox, FlatFrameHasCutCornersAndTheCaptionClearsTheLine) {
  auto f = MakeShownForm(300, 200);
  auto* g = PlaceBox(f.get(), 10, 10, 200, 100, gsFlat, "&Options");
  Pump();
  UpdateAllWindows();
  HWND top = f->GetHandle();
  const int32_t t = TextHeightOf(g, "Pp") / 2 - 1;
  const TRect cap = g->CaptionRect();
  EXPECT_EQ(cap.Left, 8);
  EXPECT_GT(cap.Right, 8 + 20);
  const COLORREF face = ColorToColorRef(clBtnFace);
  EXPECT_EQ(GetWindowPixel(top, 10 + 0, 10 + t), face);          // cut corner
  EXPECT_EQ(GetWindowPixel(top, 10 + 1, 10 + t + 1), RGB(0, 0, 0));  // corner pixel
  EXPECT_EQ(GetWindowPixel(top, 10 + 0, 10 + t + 2), RGB(0, 0, 0));  // left line
  EXPECT_EQ(GetWindowPixel(top, 10 + 4, 10 + t), RGB(0, 0, 0));      // top line before the caption
  EXPECT_EQ(GetWindowPixel(top, 10 + cap.Right + 2, 10 + t), RGB(0, 0, 0));
  // Under the caption the line is cleared (only the caption's own pixels differ).
  int black = 0;
  for (int32_t x = cap.Left; x < cap.Right; ++x) black += GetWindowPixel(top, 10 + x, 10 + t) == RGB(0, 0, 0);
  EXPECT_LT(black, cap.Width() / 2);
}
