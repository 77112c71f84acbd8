// The bitmap button on the headless backend: a radio group of four, clicks that
// stay down or come up, a press dragged off, sizing to the up picture, the
// embossed disabled picture and the parent showing through the transparent colour.
#include <gtest/gtest.h>

#include "QnBmpBtn.h"
#include "platform/ui_testutil.h"
#include "winpaint.h"

namespace {

// 33 x 23: olive (transparent) with a red block and a black bar.
std::unique_ptr<TBitmap> SidePicture(TColor Block = clRed) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(33, 23);
  TCanvas* c = b->GetCanvas();
  c->GetBrush()->SetColor(clOlive);
  c->FillRect(Rect(0, 0, 33, 23));
  c->GetBrush()->SetColor(Block);
  c->FillRect(Rect(4, 4, 14, 14));
  c->GetBrush()->SetColor(clBlack);
  c->FillRect(Rect(20, 8, 30, 10));
  return b;
}

struct TGroupFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(300, 200);
  std::vector<TQnBmpButton*> Buttons;
  std::vector<int> Clicks = std::vector<int>(4, 0);
  TGroupFixture() {
    auto up = SidePicture(clRed), down = SidePicture(clBlue), hot = SidePicture(clLime);
    for (int i = 0; i < 4; ++i) {
      auto* b = new TQnBmpButton(Form.get());
      b->SetParent(Form.get());
      b->SetBounds(10 + 40 * i, 10, 80, 30);
      b->SetGroupIndex(2);
      b->GetBitmaps()->SetUp(up.get());
      b->GetBitmaps()->SetDown(down.get());
      b->GetBitmaps()->SetHot(hot.get());
      b->OnClick = [this, i](TObject*) { ++Clicks[size_t(i)]; };
      Buttons.push_back(b);
    }
    Buttons[3]->SetDown(true);
    Pump();
  }
  void Click(int I) {
    Headless().Click(Form->GetHandle(), 10 + 40 * I + 16, 20);
    Pump();
  }
  std::vector<bool> DownStates() {
    std::vector<bool> v;
    for (auto* b : Buttons) v.push_back(b->GetDown());
    return v;
  }
};

TEST(QnBmpButton, AGroupKeepsExactlyOneButtonDown) {
  TGroupFixture f;
  EXPECT_EQ(f.Buttons[0]->GetWidth(), 33);  // sized to the up picture
  EXPECT_EQ(f.Buttons[0]->GetHeight(), 23);
  f.Click(1);
  EXPECT_EQ(f.DownStates(), (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(f.Clicks, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(f.Buttons[1]->GetVisualState(), 3);
  EXPECT_EQ(f.Buttons[3]->GetVisualState(), 0);
  // The one that is down shows its down picture; the others their up picture.
  EXPECT_EQ(GetWindowPixel(f.Buttons[1]->GetHandle(), 8, 8), ColorToRGB(clBlue));
  EXPECT_EQ(GetWindowPixel(f.Buttons[3]->GetHandle(), 8, 8), ColorToRGB(clRed));
  // Clicking the down button again clicks but leaves it down.
  f.Click(1);
  EXPECT_EQ(f.DownStates(), (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(f.Clicks, (std::vector<int>{0, 2, 0, 0}));
  // With AllowAllUp (copied to the whole group) it comes up.
  f.Buttons[0]->SetAllowAllUp(true);
  EXPECT_TRUE(f.Buttons[1]->GetAllowAllUp());
  f.Click(1);
  EXPECT_EQ(f.DownStates(), (std::vector<bool>{false, false, false, false}));
}

TEST(QnBmpButton, APressDraggedOffGivesNoClickAndDraggingBackShowsItPressed) {
  TGroupFixture f;
  HWND top = f.Form->GetHandle();
  Headless().MouseMove(top, 26, 20);
  Headless().MouseDown(top, 26, 20);
  Pump();
  EXPECT_EQ(f.Buttons[0]->GetVisualState(), 2);
  Headless().MouseMove(top, 200, 150);
  Pump();
  EXPECT_EQ(f.Buttons[0]->GetVisualState(), 0);
  Headless().MouseMove(top, 27, 21);
  Pump();
  EXPECT_EQ(f.Buttons[0]->GetVisualState(), 2);
  Headless().MouseMove(top, 200, 150);
  Headless().MouseUp(top, 200, 150);
  Pump();
  EXPECT_EQ(f.Clicks, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(f.DownStates(), (std::vector<bool>{false, false, false, true}));
}

TEST(QnBmpButton, DownWithoutAGroupIsIgnoredAndHotShowsTheHotPicture) {
  TGroupFixture f;
  f.Buttons[0]->SetGroupIndex(0);
  f.Buttons[0]->SetDown(true);
  EXPECT_FALSE(f.Buttons[0]->GetDown());
  Headless().MouseMove(f.Form->GetHandle(), 26, 20);
  Pump();
  EXPECT_TRUE(f.Buttons[0]->GetHot());
  EXPECT_EQ(GetWindowPixel(f.Buttons[0]->GetHandle(), 8, 8), ColorToRGB(clLime));
  // Space presses and releases like a click.
  f.Buttons[0]->SetFocus();
  Headless().KeyPress(f.Form->GetHandle(), VK_SPACE);
  Pump();
  EXPECT_EQ(f.Clicks[0], 1);
}

TEST(QnBmpButton, TheParentShowsThroughTheTransparentColour) {
  TGroupFixture f;
  f.Form->SetColor(clTeal);
  f.Buttons[0]->Invalidate();
  Pump();
  EXPECT_EQ(GetWindowPixel(f.Buttons[0]->GetHandle(), 1, 1), ColorToRGB(clTeal));
  EXPECT_EQ(GetWindowPixel(f.Buttons[0]->GetHandle(), 22, 9), 0u);  // the black bar
}

TEST(QnBmpButton, ADisabledButtonWithoutItsPictureShowsTheUpPictureEmbossed) {
  TGroupFixture f;
  TQnBmpButton* b = f.Buttons[0];
  b->SetCaption("Go");
  b->SetEnabled(false);
  Pump();
  EXPECT_EQ(b->GetVisualState(), 1);
  // Only the black of the picture makes the shape: grey at its place, white one
  // pixel down and right of it, button face elsewhere (the red block vanishes).
  auto e = TQnBmpButton::MakeEmbossed(b->GetBitmaps()->GetUp());
  auto px = [&](int32_t X, int32_t Y) { return e->GetCanvas()->GetPixel(X, Y); };
  EXPECT_EQ(px(20, 8), ColorToRGB(clBtnShadow));
  EXPECT_EQ(px(29, 9), ColorToRGB(clBtnShadow));
  EXPECT_EQ(px(30, 10), ColorToRGB(clWhite));
  EXPECT_EQ(px(25, 10), ColorToRGB(clWhite));
  EXPECT_EQ(px(8, 8), ColorToRGB(clBtnFace));
  EXPECT_EQ(px(0, 0), ColorToRGB(clBtnFace));
  // The caption is drawn twice, white and then grey one pixel up and left of it: left
  // of the bar, lighter pixels than the face and darker ones both appear.
  auto shot = CaptureWindow(b->GetHandle());
  int32_t darker = 0, lighter = 0;
  for (int32_t y = 0; y < shot->Height(); ++y)
    for (int32_t x = 0; x < 18; ++x) {
      const uint32_t v = shot->GetRaw(x, y) & 0xFFFFFF;
      const int32_t g = int32_t(v & 0xFF);  // blue channel: face 0xC8, white 0xFF, grey 0x80
      if (g > 0xE0) ++lighter;
      if (g < 0xA0) ++darker;
    }
  EXPECT_GT(darker, 5);
  EXPECT_GT(lighter, 5);
}

TEST(QnBmpButton, LayoutPlacesPictureAndCaptionAsTheMarginAndSpacingSay) {
  auto form = MakeShownForm(200, 100);
  auto* b = new TQnBmpButton(form.get());
  b->SetParent(form.get());
  b->SetButtonSize(bszNeither);
  b->SetBounds(0, 0, 100, 40);
  b->SetCaption("Text");
  auto pic = SidePicture();
  b->GetBitmaps()->SetUp(pic.get());
  Pump();
  TRect picture, caption;
  b->CalcLayout(b->GetClientRect(), pic.get(), picture, caption);
  const int32_t tw = caption.Width(), th = caption.Height();
  ASSERT_GT(tw, 0);
  // Centred as a block of picture, 4 pixels and text.
  const int32_t margin = 100 / 2 - (33 + 4 + tw) / 2;
  EXPECT_EQ(picture, Bounds(margin, 20 - 11, 33, 23));
  EXPECT_EQ(caption, Bounds(margin + 33 + 4, 20 - th / 2, tw, th));
  b->SetLayout(blGlyphBottom);
  b->SetMargin(2);
  b->CalcLayout(b->GetClientRect(), pic.get(), picture, caption);
  EXPECT_EQ(picture, Bounds(50 - 16, 40 - 2 - 23, 33, 23));
  EXPECT_EQ(caption.Top, picture.Top - 4 - th);
}

}  // namespace
