// The styled edit's drop-down button (non-client strip, hit test, press and
// Alt+Down, painting in each look) and its validation against an edit mask.
#include "QnEdit.h"
#include "qn_testutil.h"
#include "platform/ui_testutil.h"
#include "themes.h"
#include "winpaint.h"

namespace {

struct TEditForm {
  std::unique_ptr<TForm> Form = MakeShownForm(200, 80);
  TQnCustomEdit* Edit;
  TEdit* Other;
  std::vector<std::string> Log;
  TEditForm() {
    Edit = new TQnCustomEdit(Form.get());
    Edit->SetParent(Form.get());
    Edit->SetBounds(10, 10, 100, 21);
    Other = new TEdit(Form.get());
    Other->SetParent(Form.get());
    Other->SetBounds(10, 40, 100, 21);
    Edit->OnDropDown = [this](TObject*) {
      Log.push_back("down " + std::to_string(Edit->GetButtonState()) + (Edit->GetDroppedDown() ? " dropped" : "") +
                    (Edit->Focused() ? " focused" : ""));
    };
    Edit->OnCloseUp = [this](TObject*) { Log.push_back("up"); };
    Pump();
  }
  // Form client coordinates of a point in the edit's window.
  TPoint AtWindow(int32_t X, int32_t Y) { return TPoint{Edit->GetLeft() + X, Edit->GetTop() + Y}; }
  void Click(TPoint P, int32_t Button = 0) {
    Headless().Click(Form->GetHandle(), P.X, P.Y, Button);
    Pump();
  }
  // The edit's window pixels (frame and client) once everything is painted.
  std::unique_ptr<TBitmap> Snapshot() {
    Pump();
    UpdateAllWindows();
    auto b = FilledBitmap(Edit->GetWidth(), Edit->GetHeight(), clBlack);
    HDC dc = GetWindowDC(Edit->GetHandle());
    for (int32_t y = 0; y < Edit->GetHeight(); ++y)
      for (int32_t x = 0; x < Edit->GetWidth(); ++x) b->GetCanvas()->SetPixel(x, y, TColor(GetPixel(dc, x, y)));
    ReleaseDC(Edit->GetHandle(), dc);
    return b;
  }
};

}  // namespace

TEST(QnEditDropButton, TheStripIsReservedAndAPressDropsDownAndClosesUp) {
  TEditForm f;
  const int32_t plainWidth = f.Edit->GetClientWidth();
  f.Edit->SetDropButtonVisible(true);
  Pump();
  const int32_t sb = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(f.Edit->GetClientWidth(), plainWidth - sb);
  const TRect strip = f.Edit->DropButtonRect();
  EXPECT_EQ(strip.Width(), sb);
  EXPECT_EQ(strip.Right, 100 - 2);  // inside the sunken border

  // A press in the strip focuses the edit and runs the drop-down with the button down.
  EXPECT_FALSE(f.Edit->Focused());
  f.Click(f.AtWindow(strip.Left + 3, strip.Top + 3));
  EXPECT_EQ(f.Log, (std::vector<std::string>{"down 2 dropped focused", "up"}));
  EXPECT_EQ(f.Edit->GetButtonState(), 0);
  EXPECT_FALSE(f.Edit->GetDroppedDown());
  EXPECT_EQ(GetCapture(), nullptr);  // the button up ended the capture

  // Presses in the text, right presses on the button and Down alone drop nothing.
  f.Log.clear();
  f.Click(f.AtWindow(10, 8));
  EXPECT_FALSE(f.Edit->GetMouseOverButton());
  f.Click(f.AtWindow(strip.Left + 3, strip.Top + 3), 1);
  Headless().KeyPress(f.Form->GetHandle(), VK_DOWN);
  Pump();
  EXPECT_TRUE(f.Log.empty());

  // Alt+Down does what the press does.
  Headless().KeyDown(f.Form->GetHandle(), VK_MENU);
  Headless().KeyPress(f.Form->GetHandle(), VK_DOWN);
  Headless().KeyUp(f.Form->GetHandle(), VK_MENU);
  Pump();
  EXPECT_EQ(f.Log, (std::vector<std::string>{"down 2 dropped focused", "up"}));

  // Switched off, the client area gets its width back.
  f.Edit->SetDropButtonVisible(false);
  Pump();
  EXPECT_EQ(f.Edit->GetClientWidth(), plainWidth);
  EXPECT_TRUE(f.Edit->DropButtonRect().IsEmpty());
}

TEST(QnEditDropButton, EachLookPaintsTheStrip) {
  // The arrow is dark in every look; a classic button has a light bevel and a face;
  // a flat button that is not hot lies on the edit's own colour.
  struct TCase {
    const char* Name;
    bool Themes, Flat, Hot;
    TColor Face;  // the colour expected at the strip's inner corner (clNone: the theme's)
  };
  const TCase cases[] = {
      {"classic", false, false, false, clBtnFace},
      {"flat, not hot", false, true, false, clWindow},
      {"flat, hot", false, true, true, clBtnFace},
      {"themed", true, false, false, clNone},
      {"themed, flat, not hot", true, true, false, clWindow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ThemeServices()->SetThemesEnabled(c.Themes);
    TEditForm f;
    f.Edit->SetFlatButtons(c.Flat);
    f.Edit->SetDropButtonVisible(true);
    Pump();
    if (c.Hot) f.Edit->SetFocus();
    Pump();
    auto shot = f.Snapshot();
    const TRect s = f.Edit->DropButtonRect();
    if (c.Face != clNone) {
      EXPECT_EQ(PixelOf(*shot, s.Left + 2, s.Top + 2), COLORREF(ColorToRGB(c.Face)));
    }
    // Somewhere in the middle of the strip lies the dark arrow.
    bool dark = false;
    for (int32_t y = s.Top; y < s.Bottom; ++y)
      for (int32_t x = s.Left; x < s.Right; ++x) dark |= PixelOf(*shot, x, y) == 0;
    EXPECT_TRUE(dark);
    // The client area beside the strip keeps the edit's colour.
    EXPECT_EQ(PixelOf(*shot, s.Left - 2, s.Top + 2), COLORREF(ColorToRGB(clWindow)));
  }
  ThemeServices()->SetThemesEnabled(false);
}

TEST(QnEditMask, TextsAgainstMasks) {
  struct TCase {
    const char* Mask;
    const char* Text;
    bool Fits;
  };
  const TCase cases[] = {
      {"", "anything", true},
      {"000", "123", true},
      {"000", "12", false},
      {"000", "12a", false},
      {"999", "1", true},
      {"999", "12345", false},
      {"LL-00", "ab-12", true},
      {"LL-00", "ab 12", false},
      {"LL-00;0;_", "ab12", true},
      {"LL-00;1;_", "ab-1_", false},
      {"!>LL\\-00", "AB-12", true},
      {"#99", "-12", true},
      {"AAa", "a1", true},
      {"C", " ", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskTextFits(c.Mask, c.Text), c.Fits) << c.Mask << " / " << c.Text;
}

TEST(QnEditMask, LeavingAnUnfitTextRaisesTheEventsMessageOrTheFrameworksOwn) {
  TEditForm f;
  f.Edit->SetEditMask("000");
  f.Edit->SetFocus();
  Pump();
  f.Edit->SetText("12");
  Application->SetTitle("Tarnwick");

  // Without the event: a beep, the framework's message, the focus stays.
  uint32_t beeps = MessageBeepCount();
  f.Other->SetFocus();
  Pump();
  EXPECT_EQ(Headless().LastMessageText, String(SMaskEditErr) + ".");
  EXPECT_GT(MessageBeepCount(), beeps);
  EXPECT_TRUE(f.Edit->Focused());

  // The event's message replaces it; an empty message leaves the framework's.
  int asked = 0;
  f.Edit->OnValidateError = [&](TObject*, String& Message) {
    ++asked;
    EXPECT_TRUE(Message.empty());
    Message = "Three digits, please";
  };
  f.Other->SetFocus();
  Pump();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Headless().LastMessageText, "Three digits, please.");
  EXPECT_TRUE(f.Edit->Focused());

  // A text that fits lets the focus go without asking.
  f.Edit->SetText("123");
  f.Other->SetFocus();
  Pump();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f.Other->Focused());
}
