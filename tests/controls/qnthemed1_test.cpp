// The themed paths of the first control set (buttons, check box, spin edit, control
// buttons) with the visual-style service switched on, the classic look otherwise,
// and the frame controller reaching a spin edit by published name.
#include "QnPanel.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "platform/ui_testutil.h"
#include "themes.h"

namespace {

// Switches themes on for one test and off again however it ends.
struct TThemesOn {
  TThemesOn() { ThemeServices()->SetThemesEnabled(true); }
  ~TThemesOn() { ThemeServices()->SetThemesEnabled(false); }
};

// The pixels of a window rectangle as one string, to compare two looks.
std::string Pixels(HWND Wnd, const TRect& R) {
  std::string s;
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) s += std::to_string(GetWindowPixel(Wnd, x, y)) + ",";
  return s;
}

struct TLooks {
  std::unique_ptr<TForm> Form = MakeShownForm(420, 200);
  TLooks() {
    TForm* f = Form.get();
    auto* b = new TQnButton(f);
    b->SetParent(f);
    b->SetBounds(10, 10, 75, 25);
    b->SetCaption("OK");
    auto* c = new TQnCheckBox(f);
    c->SetParent(f);
    c->SetBounds(100, 10, 100, 17);
    c->SetCaption("Wave");
    c->SetChecked(true);
    auto* s = new TQnSpinEdit(f);
    s->SetParent(f);
    s->SetBounds(10, 50, 80, 21);
    s->SetFlatButtons(true);
    auto* a = new TQnControlButton(f);
    a->SetParent(f);
    a->SetBounds(100, 50, 17, 21);
    a->SetStyle(cbsUp);
    auto* d = new TQnControlButton(f);
    d->SetParent(f);
    d->SetBounds(120, 50, 17, 21);
    d->SetStyle(cbsDropDown);
    auto* g = new TQnGroupBox(f);
    g->SetParent(f);
    g->SetBounds(10, 90, 200, 80);
    g->SetGroupStyle(gsStandard);
    g->SetCaption("Options");
    Pump();
    UpdateAllWindows();
  }
};

}  // namespace

TEST(QnThemed, ControlsTakeTheirThemedLookWhenThemesAreOn) {
  std::string classic, themed;
  {
    TLooks l;
    classic = Pixels(l.Form->GetHandle(), TRect{0, 0, 220, 175});
  }
  {
    TThemesOn on;
    TLooks l;
    themed = Pixels(l.Form->GetHandle(), TRect{0, 0, 220, 175});
    EXPECT_EQ(QnThemedColor(6), TColor(QnThemedColor(6)));
  }
  EXPECT_NE(classic, themed);
  // Back to the classic look afterwards.
  TLooks again;
  EXPECT_EQ(Pixels(again.Form->GetHandle(), TRect{0, 0, 220, 175}), classic);
}

TEST(QnThemed, ThemedEditsLeaveTheFrameToTheTheme) {
  TThemesOn on;
  TQnSpinEdit s(nullptr);
  s.SetFrameVisible(true);
  EXPECT_TRUE(s.UseThemeFrame());
  s.SetFramingPreference(fpCustomFraming);
  EXPECT_FALSE(s.UseThemeFrame());
}

TEST(QnFrameControllerOnControls, SpinEditTakesTheSettingsByName) {
  auto f = MakeShownForm(200, 100);
  TQnFrameController fc(nullptr);
  fc.SetFrameColor(clRed);
  fc.SetFocusColor(clYellow);
  auto* s = new TQnSpinEdit(f.get());
  s->SetParent(f.get());
  s->SetBounds(10, 10, 80, 21);
  s->SetFrameController(&fc);
  EXPECT_EQ(s->GetFrameColor(), clRed);
  EXPECT_EQ(s->GetFocusColor(), clYellow);
  fc.SetFrameVisible(true);
  EXPECT_TRUE(s->GetFrameVisible());
  fc.SetFrameSides(TSides{sdTop, sdBottom});
  EXPECT_EQ(s->GetFrameSides(), (TSides{sdTop, sdBottom}));
  // A control that leaves fcpFrameColor out of its notifications keeps its own.
  auto n = QnAllFrameNotifications;
  n.Exclude(fcpFrameColor);
  s->SetFrameControllerNotifications(n);
  fc.SetFrameColor(clBlue);
  EXPECT_EQ(s->GetFrameColor(), clRed);
  s->SetFrameController(nullptr);
  EXPECT_EQ(fc.ControlCount(), 0);
}
