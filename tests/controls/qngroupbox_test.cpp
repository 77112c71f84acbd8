// The group box: its client area starts below the caption by style, the underline
// style draws its line across the whole width two pixels below the caption (also
// for a caption of one space), the flat style's frame has cut corners, and an empty
// caption draws nothing but the face; the caption sits at the top of its rectangle,
// and with themes on the framed styles take the theme's frame and caption colour.
#include <gtest/gtest.h>

#include "QnPanel.h"
#include "gdi.h"
#include "platform/ui_testutil.h"
#include "themes.h"
#include "winpaint.h"

namespace {

struct TGroupHost {
  std::unique_ptr<TForm> Form = MakeShownForm(300, 200);
  TQnGroupBox* Box = nullptr;
  TPanel* Child = nullptr;
  TGroupHost(TQnGroupBoxStyle Style, const String& Caption) {
    Box = new TQnGroupBox(Form.get());
    Box->SetParent(Form.get());
    Box->SetBounds(10, 10, 200, 100);
    Box->SetColor(clWhite);
    Box->SetFlatColor(clBlue);
    Box->SetFlatColorAdjustment(0);
    Box->SetGroupStyle(Style);
    Box->SetCaption(Caption);
    Child = new TPanel(Form.get());
    Child->SetParent(Box);
    Child->SetAlign(alClient);
    Child->SetVisible(false);
    Pump();
    UpdateAllWindows();
  }
  COLORREF At(int32_t X, int32_t Y) { return GetWindowPixel(Box->GetHandle(), X, Y); }
  int32_t TextHeight() {
    TCanvas* c = Box->GetCanvas();
    c->GetFont()->Assign(Box->GetFont());
    return c->TextHeight("Yy");
  }
};

const COLORREF kBlue = 0xFF0000, kWhite = 0xFFFFFF;

}  // namespace

TEST(QnGroupBox, ClientAreaStartsBelowTheCaptionByStyle) {
  struct TCase {
    TQnGroupBoxStyle Style;
    int32_t Extra;  // below the text height
    int32_t Inset;
  };
  for (TCase c : {TCase{gsUnderline, 4, 0}, TCase{gsTopLine, 0, 0}, TCase{gsBanner, 8, 0}}) {
    TGroupHost h(c.Style, "Group");
    const int32_t th = h.TextHeight();
    EXPECT_EQ(h.Child->GetTop(), th + c.Extra) << int(c.Style);
    EXPECT_EQ(h.Child->GetLeft(), c.Inset) << int(c.Style);
  }
  TGroupHost flat(gsFlat, "Group");
  EXPECT_EQ(flat.Child->GetTop(), flat.TextHeight() + 1);  // h - BorderWidth, then 1 all round
  EXPECT_EQ(flat.Child->GetLeft(), 1);
}

TEST(QnGroupBox, UnderlineRunsAcrossTheWholeWidthEvenUnderASpace) {
  for (const char* caption : {"Group", " "}) {
    TGroupHost h(gsUnderline, caption);
    TCanvas* c = h.Box->GetCanvas();
    c->GetFont()->Assign(h.Box->GetFont());
    const int32_t y = c->TextExtent(caption).cy + 2;
    for (int32_t x : {0, 100, 199}) EXPECT_EQ(h.At(x, y), kBlue) << caption << " x " << x;
    EXPECT_EQ(h.At(100, y + 3), kWhite);
  }
  TGroupHost empty(gsUnderline, "");
  for (int32_t y = 0; y < 30; ++y) EXPECT_EQ(empty.At(100, y), kWhite) << y;
}

TEST(QnGroupBox, FlatFrameHasCutCorners) {
  TGroupHost h(gsFlat, "");
  const int32_t t = h.TextHeight() / 2 - 1;
  EXPECT_EQ(h.At(0, t), kWhite);         // the corner itself is cut
  EXPECT_EQ(h.At(1, t + 1), kBlue);      // the diagonal pixel
  EXPECT_EQ(h.At(0, t + 2), kBlue);      // the left line
  EXPECT_EQ(h.At(2, t), kBlue);          // the top line
  EXPECT_EQ(h.At(199, 50), kBlue);       // the right line
  EXPECT_EQ(h.At(100, 99), kBlue);       // the bottom line
  EXPECT_EQ(h.At(100, 50), kWhite);
}

namespace {

// The first row of Canvas (within the columns X0..X1) holding a pixel of exactly
// Colour; -1 when there is none.
int32_t FirstRowOf(HWND Wnd, int32_t X0, int32_t X1, int32_t Rows, COLORREF Colour) {
  for (int32_t y = 0; y < Rows; ++y)
    for (int32_t x = X0; x < X1; ++x)
      if (GetWindowPixel(Wnd, x, y) == Colour) return y;
  return -1;
}

struct TThemesOn {
  TThemesOn() { ThemeServices()->SetThemesEnabled(true); }
  ~TThemesOn() { ThemeServices()->SetThemesEnabled(false); }
};

}  // namespace

// The caption is drawn at the top of its rectangle: where the same text drawn at the
// rectangle's top puts its first row of ink.
TEST(QnGroupBox, CaptionSitsAtTheTopOfItsRectangle) {
  TBitmap ref;
  ref.SetSize(200, 40);
  TCanvas* rc = ref.GetCanvas();
  rc->GetBrush()->SetColor(clWhite);
  rc->FillRect(Rect(0, 0, 200, 40));
  int32_t inkTop = -1;
  struct TCase {
    TQnGroupBoxStyle Style;
    int32_t Top;  // of the caption's rectangle
  };
  for (TCase k : {TCase{gsUnderline, 0}, TCase{gsBanner, 1}, TCase{gsFlat, 0}, TCase{gsTopLine, 0}}) {
    TGroupHost h(k.Style, "Group");
    h.Box->GetFont()->SetColor(clRed);
    Pump();
    UpdateAllWindows();
    if (inkTop < 0) {
      rc->GetFont()->Assign(h.Box->GetFont());
      rc->GetBrush()->SetStyle(TBrushStyle::bsClear);
      rc->TextOut(10, 0, "Group");
      for (int32_t y = 0; y < 40 && inkTop < 0; ++y)
        for (int32_t x = 0; x < 200; ++x)
          if (rc->GetPixel(x, y) == clRed) {
            inkTop = y;
            break;
          }
      ASSERT_GE(inkTop, 0);
    }
    EXPECT_EQ(FirstRowOf(h.Box->GetHandle(), 0, 200, 40, RGB(255, 0, 0)), k.Top + inkTop) << int(k.Style);
  }
}

// With themes on, the framed styles take the theme's group-box frame (its disabled
// look on a disabled box) and caption; the other styles draw their own lines with
// the caption in the theme's group-box text colour.
TEST(QnGroupBox, ThemedBoxesTakeTheThemesFrameAndCaptionColour) {
  TThemesOn themes;
  const auto details = [](int32_t State) { return ThemeServices()->GetElementDetails("BUTTON", BP_GROUPBOX, State); };
  const COLORREF frame = ThemeServices()->GetColor(details(GBS_NORMAL), TMT_BORDERCOLOR);
  const COLORREF text = ThemeServices()->GetColor(details(GBS_NORMAL), TMT_TEXTCOLOR);
  EXPECT_EQ(COLORREF(ColorToRGB(QnThemedColor(6))), text);
  for (TQnGroupBoxStyle style : {gsStandard, gsFlat}) {
    TGroupHost h(style, "Group");
    EXPECT_EQ(h.At(0, 50), frame) << int(style);
    EXPECT_EQ(h.At(199, 50), frame) << int(style);
    EXPECT_EQ(h.At(100, 99), frame) << int(style);
    EXPECT_GE(FirstRowOf(h.Box->GetHandle(), 8, 60, 20, text), 0) << int(style);
    h.Box->SetEnabled(false);
    Pump();
    UpdateAllWindows();
    EXPECT_EQ(h.At(0, 50), ThemeServices()->GetColor(details(GBS_DISABLED), TMT_BORDERCOLOR)) << int(style);
  }
  TGroupHost underline(gsUnderline, "Group");
  EXPECT_EQ(underline.At(100, underline.TextHeight() + 2), kBlue);
  EXPECT_GE(FirstRowOf(underline.Box->GetHandle(), 0, 60, 20, text), 0);
}
