// Push buttons, the control button and the check box on the headless backend:
// default and cancel keys with the modal result, the pressed look while dragging,
// toggle groups, auto-repeat on the virtual clock, the toggle cycle and read-only.
#include "QnRadChk.h"
#include "platform/ui_testutil.h"

namespace {

template <class T>
T* Place(TForm* Form, int32_t X, int32_t Y, int32_t W, int32_t H) {
  auto* c = new T(Form);
  c->SetParent(Form);
  c->SetBounds(X, Y, W, H);
  return c;
}

}  // namespace

TEST(QnButton, ReturnAndEscapeClickDefaultAndCancel) {
  auto f = MakeShownForm(240, 120);
  auto* ok = Place<TQnButton>(f.get(), 10, 10, 75, 25);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = Place<TQnButton>(f.get(), 100, 10, 75, 25);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  auto* edit = Place<TEdit>(f.get(), 10, 60, 80, 21);
  int okClicks = 0;
  ok->OnClick = [&](TObject*) { ++okClicks; };
  Pump();
  edit->SetFocus();
  Pump();
  EXPECT_TRUE(ok->GetActive());
  Headless().KeyPress(f->GetHandle(), VK_RETURN);
  Pump();
  EXPECT_EQ(okClicks, 1);
  EXPECT_EQ(f->GetModalResult(), mrOk);
  Headless().KeyPress(f->GetHandle(), VK_ESCAPE);
  Pump();
  EXPECT_EQ(f->GetModalResult(), mrCancel);
  // Focusing another button makes it the active one; an edit gives it back.
  cancel->SetFocus();
  Pump();
  EXPECT_FALSE(ok->GetActive());
  EXPECT_TRUE(cancel->GetActive());
  edit->SetFocus();
  Pump();
  EXPECT_TRUE(ok->GetActive());
  EXPECT_FALSE(cancel->GetActive());
}

TEST(QnButton, ReleasingOutsideGivesNoClick) {
  auto f = MakeShownForm(200, 100);
  auto* b = Place<TQnButton>(f.get(), 10, 10, 75, 25);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  Pump();
  HWND top = f->GetHandle();
  Headless().MouseMove(top, 20, 20);
  Headless().MouseDown(top, 20, 20);
  Pump();
  EXPECT_TRUE(b->GetPressedLook());
  Headless().MouseMove(top, 150, 80);
  Pump();
  EXPECT_FALSE(b->GetPressedLook());
  Headless().MouseMove(top, 30, 20);
  Pump();
  EXPECT_TRUE(b->GetPressedLook());
  Headless().MouseMove(top, 150, 80);
  Headless().MouseUp(top, 150, 80);
  Pump();
  EXPECT_EQ(clicks, 0);
  Headless().Click(top, 30, 20);
  Pump();
  EXPECT_EQ(clicks, 1);
}

TEST(QnButton, GroupButtonsStayDownOneAtATime) {
  auto f = MakeShownForm(240, 100);
  auto* a = Place<TQnButton>(f.get(), 10, 10, 60, 25);
  auto* b = Place<TQnButton>(f.get(), 80, 10, 60, 25);
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  int bClicks = 0;
  b->OnClick = [&](TObject*) { ++bClicks; };
  Pump();
  Headless().Click(f->GetHandle(), 20, 20);
  Pump();
  EXPECT_TRUE(a->GetDown());
  Headless().Click(f->GetHandle(), 90, 20);
  Pump();
  EXPECT_TRUE(b->GetDown());
  EXPECT_FALSE(a->GetDown());
  Headless().Click(f->GetHandle(), 90, 20);  // down, AllowAllUp off: stays down
  Pump();
  EXPECT_TRUE(b->GetDown());
  EXPECT_EQ(bClicks, 2);
  b->SetAllowAllUp(true);
  EXPECT_TRUE(a->GetAllowAllUp());  // copied through the group notice
  b->SetDown(false);
  EXPECT_FALSE(b->GetDown());
  // Outside a group Down cannot be set.
  auto* c = Place<TQnButton>(f.get(), 150, 10, 60, 25);
  c->SetDown(true);
  EXPECT_FALSE(c->GetDown());
}

TEST(QnButton, HotTrackMakesTheButtonTransparentAndOldFormsMapFlat) {
  TQnButton b(nullptr);
  EXPECT_EQ(b.GetWidth(), 75);
  EXPECT_EQ(b.GetHeight(), 25);
  EXPECT_EQ(b.GetColor(), clBtnFace);
  b.SetHotTrack(true);
  EXPECT_TRUE(b.GetTransparent());
  using V = TReader::TValue;
  TReader r({V{V::vaBoolean, 0, "", {}}});
  EXPECT_TRUE(b.ReadLegacyProperty("FrameFlat", r));
  EXPECT_FALSE(b.GetHotTrack());
  EXPECT_FALSE(b.GetTransparent());
}

TEST(QnControlButton, HeldWithRepeatClicksOnTheVirtualClock) {
  auto f = MakeShownForm(100, 60);
  auto* b = Place<TQnControlButton>(f.get(), 10, 10, 17, 21);
  b->SetRepeatClicks(true);
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  Pump();
  HWND top = f->GetHandle();
  Headless().MouseMove(top, 15, 15);
  Headless().MouseDown(top, 15, 15);
  Pump();
  EXPECT_TRUE(b->GetDown());
  Headless().AdvanceClock(1050);
  EXPECT_EQ(clicks, 7);  // at 400, 500, ..., 1000 ms
  Headless().MouseUp(top, 15, 15);
  Pump();
  EXPECT_EQ(clicks, 8);  // and once more at the release
  Headless().AdvanceClock(500);
  EXPECT_EQ(clicks, 8);
  // Released outside: no click from the release; repeats went on while held.
  Headless().MouseDown(top, 15, 15);
  Pump();
  Headless().AdvanceClock(450);
  Headless().MouseMove(top, 80, 50);
  Headless().MouseUp(top, 80, 50);
  Pump();
  EXPECT_EQ(clicks, 9);
  EXPECT_FALSE(b->GetDown());
}

TEST(QnControlButton, GlyphCellsAndEmptyGlyphs) {
  TQnControlButton b(nullptr);
  TBitmap g;
  g.SetSize(32, 16);
  b.SetGlyph(&g);
  EXPECT_EQ(b.GetNumGlyphs(), 2);
  g.SetSize(80, 16);
  b.SetGlyph(&g);
  EXPECT_EQ(b.GetNumGlyphs(), 1);
  b.SetNumGlyphs(3);
  g.SetSize(30, 16);
  b.SetGlyph(&g);
  EXPECT_EQ(b.GetNumGlyphs(), 3);  // not a multiple: unchanged
  // Zero width: no cells; the count stays usable and nothing divides by zero.
  g.SetSize(0, 16);
  b.SetGlyph(&g);
  EXPECT_GE(b.GetNumGlyphs(), 1);
  EXPECT_EQ(b.GetGlyphSize().X, 0);
}

TEST(QnControlButton, DisabledButtonDrawsTheSecondCell) {
  auto f = MakeShownForm(100, 60);
  auto* b = Place<TQnControlButton>(f.get(), 10, 10, 17, 21);
  b->SetFlat(true);
  b->SetColor(clWhite);
  // Two 5 x 5 cells: red, then blue; olive (the bottom-left pixel) is transparent.
  TBitmap g;
  g.SetSize(10, 5);
  g.GetCanvas()->GetBrush()->SetColor(clRed);
  g.GetCanvas()->FillRect(TRect{0, 0, 5, 5});
  g.GetCanvas()->GetBrush()->SetColor(clBlue);
  g.GetCanvas()->FillRect(TRect{5, 0, 10, 5});
  g.GetCanvas()->SetPixel(0, 4, clOlive);
  b->SetGlyph(&g);
  Pump();
  UpdateAllWindows();
  // Centred: the 5 x 5 cell lands at (6, 8) inside the 17 x 21 button.
  EXPECT_EQ(GetWindowPixel(f->GetHandle(), 10 + 8, 10 + 9), RGB(255, 0, 0));
  b->SetEnabled(false);
  Pump();
  UpdateAllWindows();
  EXPECT_EQ(GetWindowPixel(f->GetHandle(), 10 + 8, 10 + 9), RGB(0, 0, 255));
}

TEST(QnCheckBox, ToggleCycleWithAndWithoutGrayed) {
  auto f = MakeShownForm(200, 80);
  auto* c = Place<TQnCheckBox>(f.get(), 10, 10, 120, 17);
  c->SetCaption("&Wave");
  int clicks = 0;
  c->OnClick = [&](TObject*) { ++clicks; };
  Pump();
  Headless().Click(f->GetHandle(), 15, 15);
  Pump();
  EXPECT_EQ(c->GetState(), cbChecked);
  Headless().Click(f->GetHandle(), 15, 15);
  Pump();
  EXPECT_EQ(c->GetState(), cbUnchecked);
  c->SetAllowGrayed(true);
  std::vector<TCheckBoxState> seen;
  for (int i = 0; i < 3; ++i) {
    Headless().Click(f->GetHandle(), 15, 15);
    Pump();
    seen.push_back(c->GetState());
  }
  EXPECT_EQ(seen, (std::vector<TCheckBoxState>{cbGrayed, cbChecked, cbUnchecked}));
  EXPECT_EQ(clicks, 5);
  c->SetChecked(false);  // unchanged: no click
  EXPECT_EQ(clicks, 5);
  c->SetState(cbChecked);
  EXPECT_EQ(clicks, 6);
  // The space key toggles the focused box.
  c->SetFocus();
  Headless().KeyPress(f->GetHandle(), VK_SPACE);
  Pump();
  EXPECT_EQ(c->GetState(), cbUnchecked);
}

TEST(QnCheckBox, ReadOnlyIgnoresMouseAndSpaceAndTheAcceleratorAfterAPress) {
  auto f = MakeShownForm(200, 80);
  auto* c = Place<TQnCheckBox>(f.get(), 10, 10, 120, 17);
  auto* e = Place<TEdit>(f.get(), 10, 40, 80, 21);
  c->SetCaption("&Wave");
  c->SetReadOnly(true);
  Pump();
  e->SetFocus();
  Pump();
  // The accelerator works until the first mouse press.
  Headless().KeyDown(f->GetHandle(), VK_MENU);
  Headless().KeyPress(f->GetHandle(), 'W');
  Headless().KeyUp(f->GetHandle(), VK_MENU);
  Pump();
  EXPECT_EQ(c->GetState(), cbChecked);
  Headless().KeyPress(f->GetHandle(), VK_SPACE);
  Pump();
  EXPECT_EQ(c->GetState(), cbChecked);
  Headless().Click(f->GetHandle(), 15, 15);
  Pump();
  EXPECT_EQ(c->GetState(), cbChecked);
  EXPECT_TRUE(c->GetUsingMouse());
  e->SetFocus();
  Pump();
  Headless().KeyDown(f->GetHandle(), VK_MENU);
  Headless().KeyPress(f->GetHandle(), 'W');
  Headless().KeyUp(f->GetHandle(), VK_MENU);
  Pump();
  EXPECT_EQ(c->GetState(), cbChecked);
}

TEST(QnCheckBox, CustomStripSetsTheGlyphSize) {
  TQnCheckBox c(nullptr);
  TBitmap strip;
  strip.SetSize(117, 12);
  c.SetCustomGlyphs(&strip);
  EXPECT_EQ(c.GetGlyphWidth(), 13);
  EXPECT_EQ(c.GetGlyphHeight(), 12);
  c.SetCustomGlyphs(nullptr);
  EXPECT_EQ(c.GetGlyphWidth(), 13);
  EXPECT_EQ(c.GetGlyphHeight(), 13);
  using V = TReader::TValue;
  TReader r({V{V::vaBoolean, 1, "", {}}});
  EXPECT_TRUE(c.ReadLegacyProperty("Flat", r));
  EXPECT_TRUE(c.GetHotTrack());
}

TEST(QnCheckBox, FrameControllerReachesItThroughTheFramingHook) {
  TQnFrameController fc(nullptr);
  TQnCheckBox c(nullptr);
  fc.SetFrameColor(clRed);
  fc.SetColor(clYellow);
  c.SetFrameController(&fc);
  EXPECT_EQ(c.GetFrameColor(), clBtnShadow);  // the controller's frame is not visible yet
  fc.SetFrameVisible(true);
  EXPECT_TRUE(c.GetHotTrack());
  EXPECT_EQ(c.GetFrameColor(), clRed);
  EXPECT_EQ(c.GetFillColor(), clYellow);
  fc.SetFrameHotTrack(true);
  EXPECT_EQ(c.GetHotTrackStyle(), htsFrame);
  c.SetFrameController(nullptr);
  EXPECT_EQ(fc.ControlCount(), 0);
}

// An action keeps the check box's Checked in step while the two agree.
TEST(QnCheckBox, AnActionKeepsCheckedInStep) {
  auto f = MakeShownForm(200, 80);
  auto* c = Place<TQnCheckBox>(f.get(), 10, 10, 120, 17);
  TCustomAction action(nullptr);
  action.SetCaption("Wave");
  action.SetChecked(true);
  c->SetAction(&action);
  EXPECT_EQ(c->GetCaption(), "Wave");
  EXPECT_TRUE(c->GetChecked());
  action.SetChecked(false);
  EXPECT_FALSE(c->GetChecked());
  action.SetChecked(true);
  EXPECT_TRUE(c->GetChecked());
  // Checked apart from its action, the box keeps its state until the action's
  // value comes back to the box's.
  c->SetChecked(false);
  action.SetCaption("Ripple");
  EXPECT_EQ(c->GetCaption(), "Ripple");
  EXPECT_FALSE(c->GetChecked());
  c->SetAction(nullptr);
}

// The action's own change of Checked reaches the box without a click, so the action
// does not run; a click on the box still runs it.
TEST(QnCheckBox, TheActionsCheckedChangeRunsNoClick) {
  auto f = MakeShownForm(200, 80);
  auto* c = Place<TQnCheckBox>(f.get(), 10, 10, 120, 17);
  TCustomAction action(nullptr);
  int32_t runs = 0;
  action.OnExecute = [&](TObject*) { ++runs; };
  action.SetChecked(true);
  c->SetAction(&action);
  runs = 0;
  action.SetChecked(false);
  EXPECT_FALSE(c->GetChecked());
  action.SetChecked(true);
  EXPECT_TRUE(c->GetChecked());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(c->GetClicksDisabled());
  c->SetState(cbUnchecked);
  EXPECT_EQ(runs, 1);
  c->SetAction(nullptr);
}

