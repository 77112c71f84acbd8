// The spin edit on the headless backend: keys, wheel, pages, decimals, range rules,
// blank and typed values, and the auto-repeating spin buttons.
#include <functional>
#include <vector>

#include "QnSpnEdt.h"
#include "platform/ui_testutil.h"

namespace {

struct TSpinForm {
  std::unique_ptr<TForm> Form = MakeShownForm(200, 120);
  TQnSpinEdit* Spin;
  int Changes = 0;
  TSpinForm() {
    Spin = new TQnSpinEdit(Form.get());
    Spin->SetParent(Form.get());
    Spin->SetBounds(10, 10, 60, 21);
    Spin->OnChange = [this](TObject*) { ++Changes; };
    Pump();
    Spin->SetFocus();
    Pump();
  }
  void Key(uint16_t K) {
    Headless().KeyPress(Form->GetHandle(), K);
    Pump();
  }
  void Type(const String& S) {
    Headless().Text(Form->GetHandle(), S);
    Pump();
  }
  // Moves the focus from the spin edit to a second one, made on first use.
  void Leave() {
    if (!Other) {
      Other = new TQnSpinEdit(Form.get());
      Other->SetParent(Form.get());
      Other->SetBounds(10, 50, 60, 21);
      Pump();
    }
    Other->SetFocus();
    Pump();
  }

 private:
  TQnSpinEdit* Other = nullptr;
};

}  // namespace

TEST(QnSpinEdit, DefaultsAndArrowKeys) {
  TSpinForm f;
  EXPECT_EQ(f.Spin->GetText(), "0");
  EXPECT_EQ(f.Spin->GetWidth(), 60);
  EXPECT_EQ(f.Spin->GetButtons()->GetWidth(), 17);
  f.Key(VK_UP);
  f.Key(VK_UP);
  EXPECT_EQ(f.Spin->GetText(), "2");
  f.Key(VK_DOWN);
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
  f.Key(VK_PRIOR);
  EXPECT_EQ(f.Spin->GetIntValue(), 11);
  for (int i = 0; i < 12; ++i) f.Key(VK_PRIOR);
  EXPECT_EQ(f.Spin->GetIntValue(), 100);  // held at Max
  f.Key(VK_NEXT);
  EXPECT_EQ(f.Spin->GetIntValue(), 90);
  // Typing is refused with a beep while key editing is off.
  const uint32_t beeps = MessageBeepCount();
  f.Type("7");
  EXPECT_EQ(f.Spin->GetText(), "90");
  EXPECT_GT(MessageBeepCount(), beeps);
}

TEST(QnSpinEdit, WheelStepsByIncrementAndButtonsClick) {
  TSpinForm f;
  Headless().Wheel(f.Form->GetHandle(), 20, 15, 120);
  Pump();
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
  Headless().Wheel(f.Form->GetHandle(), 20, 15, -240);
  Pump();
  EXPECT_EQ(f.Spin->GetIntValue(), 0);
  // The up button sits in the upper half at the right end.
  TQnControlButton* up = f.Spin->GetButton(sbUp);
  TPoint p = up->ClientToScreen(TPoint{up->GetWidth() / 2, up->GetHeight() / 2});
  p = f.Form->ScreenToClient(p);
  Headless().Click(f.Form->GetHandle(), p.X, p.Y);
  Pump();
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
}

TEST(QnSpinEdit, RangeDecimalsAndRounding) {
  TSpinForm f;
  f.Spin->SetIntegersOnly(false);
  f.Spin->SetDecimals(2);
  f.Spin->SetValue(1);
  EXPECT_EQ(f.Spin->GetText(), "1.00");
  f.Spin->SetValue(2.5);
  EXPECT_EQ(f.Spin->GetIntValue(), 2);
  f.Spin->SetValue(3.5);
  EXPECT_EQ(f.Spin->GetIntValue(), 4);
  f.Spin->SetIntegersOnly(true);
  EXPECT_EQ(f.Spin->GetDecimals(), 0);
  EXPECT_EQ(f.Spin->GetText(), "4");
  f.Spin->SetMin(200);
  EXPECT_EQ(f.Spin->GetMax(), 200);
  EXPECT_EQ(f.Spin->GetIntValue(), 4);  // Min = Max: no limit without CheckRange
  f.Spin->SetMax(-5);
  EXPECT_EQ(f.Spin->GetMin(), -5);
  // Min = Max = 0: no limit unless CheckRange.
  f.Spin->SetMax(0);
  f.Spin->SetMin(0);
  f.Spin->SetValue(42);
  EXPECT_EQ(f.Spin->GetIntValue(), 42);
  f.Spin->SetCheckRange(true);
  EXPECT_EQ(f.Spin->GetIntValue(), 0);
}

// What a typed text reads as, what reading leaves in the edit, how many OnChange
// events the typing and the reading fired, and what the edit shows once it is left.
TEST(QnSpinEdit, TypedTextTable) {
  struct TCase {
    const char* Text;
    bool AllowBlank;
    double Min;
    double Want;
    const char* TextAfterReading;
    int Events;
    const char* TextAfterLeaving;
  };
  // The spin edit starts at 7 in Min..100.
  const TCase cases[] = {
      {"50", false, 0, 50, "50", 1, "50"},
      {"500", false, 0, 500, "500", 1, "100"},
      {"-5", false, 0, -5, "-5", 1, "0"},
      {"  12 ", false, 0, 12, "  12 ", 1, "12"},
      {"", false, 0, 0, "0", 2, "0"},  // reading fills the minimum in
      {"", false, 2, 2, "2", 2, "2"},
      {"", true, 0, 3, "", 1, ""},
      {"-", false, 0, 0, "-", 1, "0"},  // not a number: the minimum
      {"1e", false, 0, 0, "1e", 1, "0"},
      {"-", false, -4, -4, "-", 1, "-4"},
      {"-", true, -4, -4, "-", 1, "-4"},
  };
  for (const TCase& c : cases) {
    TSpinForm f;
    f.Spin->SetAllowKeyEdit(true);
    f.Spin->SetAllowBlank(c.AllowBlank);
    f.Spin->SetBlankValue(3);
    f.Spin->SetMin(c.Min);
    f.Spin->SetValue(7);
    f.Changes = 0;
    f.Spin->SetText(c.Text);
    EXPECT_EQ(f.Spin->GetValue(), c.Want) << '"' << c.Text << '"';
    EXPECT_EQ(f.Spin->GetText(), c.TextAfterReading) << '"' << c.Text << '"';
    EXPECT_EQ(f.Changes, c.Events) << '"' << c.Text << '"';
    f.Leave();
    EXPECT_EQ(f.Spin->GetText(), c.TextAfterLeaving) << '"' << c.Text << '"';
  }
}

// Every change of the text is an OnChange, a number or not.
TEST(QnSpinEdit, EveryKeyTypedIsAChange) {
  TSpinForm f;
  f.Spin->SetAllowKeyEdit(true);
  f.Spin->SelectAll();
  f.Type("-");
  f.Type("4");
  f.Key(VK_BACK);
  f.Key(VK_BACK);
  EXPECT_EQ(f.Spin->GetText(), "");
  EXPECT_EQ(f.Changes, 4);
}

TEST(QnSpinEdit, IntValueClampsInsteadOfOverflowing) {
  TSpinForm f;
  f.Spin->SetMax(0);
  f.Spin->SetText("99999999999");
  EXPECT_EQ(f.Spin->GetIntValue(), INT32_MAX);
  f.Spin->SetText("-99999999999");
  EXPECT_EQ(f.Spin->GetIntValue(), INT32_MIN);
}

TEST(QnSpinEdit, LeavingReformatsAndLimits) {
  TSpinForm f;
  f.Spin->SetAllowKeyEdit(true);
  f.Spin->SetText("250");
  f.Leave();
  EXPECT_EQ(f.Spin->GetText(), "100");
  // A blank spin edit that allows it stays blank.
  f.Spin->SetAllowBlank(true);
  f.Spin->SetText("");
  f.Spin->SetFocus();
  f.Leave();
  EXPECT_EQ(f.Spin->GetText(), "");
}

TEST(QnSpinEdit, ChangingCanRefuseAStep) {
  TSpinForm f;
  int clicks = 0;
  f.Spin->OnButtonClick = [&](TObject*, TSpinButtonType) { ++clicks; };
  f.Spin->OnChanging = [](TObject*, double NewValue, bool& Allow) { Allow = NewValue < 2; };
  f.Key(VK_UP);
  f.Key(VK_UP);
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
  EXPECT_EQ(clicks, 1);
  // Read-only: a beep and no step.
  f.Spin->SetReadOnly(true);
  f.Spin->OnChanging = nullptr;
  f.Key(VK_DOWN);
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
  EXPECT_FALSE(f.Spin->GetButtons()->GetVisible());
}

TEST(QnSpinEdit, SignKeysOnlyAtTheStart) {
  TSpinForm f;
  f.Spin->SetAllowKeyEdit(true);
  f.Spin->SetMin(-100);
  f.Spin->SetValue(5);
  f.Spin->SetSelStart(0);
  f.Spin->SetSelLength(0);
  f.Type("-");
  EXPECT_EQ(f.Spin->GetText(), "-5");
  f.Spin->SetSelStart(0);
  f.Spin->SetSelLength(0);
  const uint32_t beeps = MessageBeepCount();
  f.Type("-");
  EXPECT_EQ(f.Spin->GetText(), "-5");
  EXPECT_GT(MessageBeepCount(), beeps);
  f.Spin->SelectAll();
  f.Type("-");
  EXPECT_EQ(f.Spin->GetText(), "-");
  f.Type("3");
  EXPECT_EQ(f.Spin->GetIntValue(), -3);
}

// A press on a spin button whose edit cannot take the focus (the control that has
// it keeps it) is dropped: no step, and the press does not stay with the button.
TEST(QnSpinEdit, APressThatCannotMoveTheFocusIsDropped) {
  TSpinForm f;
  auto* keeper = new TEdit(f.Form.get());
  keeper->SetParent(f.Form.get());
  keeper->SetBounds(10, 60, 60, 21);
  Pump();
  keeper->SetFocus();
  keeper->OnExit = [keeper](TObject*) { keeper->SetFocus(); };
  Pump();
  TQnControlButton* up = f.Spin->GetButton(sbUp);
  const TPoint p = f.Form->ScreenToClient(up->ClientToScreen(TPoint{up->GetWidth() / 2, up->GetHeight() / 2}));
  Headless().Click(f.Form->GetHandle(), p.X, p.Y);
  Pump();
  EXPECT_TRUE(keeper->Focused());
  EXPECT_EQ(f.Spin->GetIntValue(), 0);
  EXPECT_FALSE(up->GetDown());
  keeper->OnExit = nullptr;
  Headless().Click(f.Form->GetHandle(), p.X, p.Y);
  Pump();
  EXPECT_TRUE(f.Spin->Focused());
  EXPECT_EQ(f.Spin->GetIntValue(), 1);
}

// Spin edits dressed as the main window's (flat buttons in a frame, typing allowed):
// each pair of buttons, with the frame's lines under it, looks the same in the same
// state (idle, or holding the focus) whatever happened before: clicks on other
// pairs, the focus moving on, the window resized. The frame's inner line under the
// buttons is the one it has under the text.
TEST(QnSpinEdit, EachPairOfFlatButtonsLooksTheSameInTheSameState) {
  std::unique_ptr<TForm> form = MakeShownForm(300, 120);
  std::vector<TQnSpinEdit*> spins;
  for (int32_t i = 0; i < 3; ++i) {
    auto* s = new TQnSpinEdit(form.get());
    s->SetParent(form.get());
    s->SetBounds(10 + 90 * i, 20, 53, 21);
    s->SetAllowKeyEdit(true);
    s->SetFlatButtons(true);
    s->SetFrameVisible(true);
    spins.push_back(s);
  }
  auto* keeper = new TEdit(form.get());
  keeper->SetParent(form.get());
  keeper->SetBounds(10, 70, 60, 21);
  Pump();
  const HWND top = form->GetHandle();
  // The pair's columns over every row of the edit's window.
  auto picture = [&](TQnSpinEdit* S) {
    UpdateAllWindows();
    auto shot = CaptureWindow(top);
    TRect wr, sr, br;
    GetWindowRect(top, wr);
    GetWindowRect(S->GetHandle(), sr);
    GetWindowRect(S->GetButtons()->GetHandle(), br);
    std::vector<uint32_t> px;
    for (int32_t y = sr.Top; y < sr.Bottom; ++y)
      for (int32_t x = br.Left; x < br.Right; ++x) px.push_back(shot->GetRaw(x - wr.Left, y - wr.Top) & 0xFFFFFF);
    // The frame's inner line: under the buttons as under the text.
    const int32_t y = sr.Bottom - 2;
    const uint32_t ring = shot->GetRaw(br.Left - 5 - wr.Left, y - wr.Top) & 0xFFFFFF;
    for (int32_t x = br.Left; x < br.Right; ++x) EXPECT_EQ(shot->GetRaw(x - wr.Left, y - wr.Top) & 0xFFFFFF, ring) << x;
    return px;
  };
  auto clickOn = [&](TControl* C, int32_t X, int32_t Y) {
    const TPoint p = form->ScreenToClient(C->ClientToScreen(TPoint{X, Y}));
    Headless().Click(top, p.X, p.Y);
    Pump();
  };
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    int32_t Focused;  // the spin edit holding the focus after it, -1: none
  };
  const TStep steps[] = {
      {"start", [] {}, -1},
      {"first up clicked", [&] { clickOn(spins[0]->GetButton(sbUp), 8, 4); }, 0},
      {"second down clicked", [&] { clickOn(spins[1]->GetButton(sbDown), 8, 4); }, 1},
      {"focus elsewhere", [&] { keeper->SetFocus(); }, -1},
      {"window resized",
       [&] {
         form->SetBounds(form->GetLeft(), form->GetTop(), 200, 90);
         Pump();
         UpdateAllWindows();
         form->SetBounds(form->GetLeft(), form->GetTop(), 300, 120);
       },
       -1},
      {"third text clicked", [&] { clickOn(spins[2], 10, 8); }, 2},
  };
  std::vector<uint32_t> idle, focused;
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    s.Do();
    Headless().MouseMove(top, 295, 115);  // the pointer over none of them
    Pump();
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "spin edit " << i);
      ASSERT_EQ(spins[static_cast<size_t>(i)]->Focused(), i == s.Focused);
      std::vector<uint32_t>& want = i == s.Focused ? focused : idle;
      const std::vector<uint32_t> got = picture(spins[static_cast<size_t>(i)]);
      if (want.empty()) want = got;
      EXPECT_TRUE(got == want);
    }
  }
  EXPECT_FALSE(focused.empty());
}
