// The group box: its client area starts below the caption by style, the underline
// style draws its line across the whole width two pixels below the caption (also
// for a caption of one space), the flat style's frame has cut corners, and an empty
// caption draws nothing but the face.
#include <gtest/gtest.h>

#include "QnPanel.h"
#include "gdi.h"
#include "platform/ui_testutil.h"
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
