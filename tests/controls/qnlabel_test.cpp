// Labels and the separator: automatic size grown by the borders, angle and rotation
// rules, 3-D text layers, blinking in step, the link label's shell call, and the
// separator's gradient, orientation swap and flat bar.
#include "QnBckgnd.h"
#include "QnLabel.h"
#include "platform/ui_testutil.h"
#include "shellapi.h"

namespace {

template <class T>
T* Place(TForm* Form, int32_t X, int32_t Y, int32_t W, int32_t H) {
  auto* c = new T(Form);
  c->SetParent(Form);
  c->SetBounds(X, Y, W, H);
  return c;
}

// How many pixels of a window rectangle have the colour.
int CountColour(HWND Wnd, const TRect& R, COLORREF C) {
  int n = 0;
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) n += GetWindowPixel(Wnd, x, y) == C;
  return n;
}

}  // namespace

TEST(QnLabel, AutoSizeGrowsByTheBorders) {
  auto f = MakeShownForm(300, 100);
  auto* plain = Place<TQnLabel>(f.get(), 10, 10, 10, 10);
  auto* framed = Place<TQnLabel>(f.get(), 10, 40, 10, 10);
  framed->SetBorderOuter(fsFlatBold);
  plain->SetCaption("Spacing");
  framed->SetCaption("Spacing");
  EXPECT_GT(plain->GetWidth(), 20);
  EXPECT_EQ(framed->GetWidth(), plain->GetWidth() + 4);
  EXPECT_EQ(framed->GetHeight(), plain->GetHeight() + 4);
  // Condensing switches automatic size off.
  framed->SetCondenseCaption(ccAtEnd);
  EXPECT_FALSE(framed->GetAutoSize());
}

TEST(QnLabel, AngleAndRotationRules) {
  TQnLabel l(nullptr);
  l.SetAngle(-90);
  EXPECT_EQ(l.GetAngle(), 270);
  EXPECT_EQ(l.GetRotation(), roFlat);
  l.SetAngle(450);
  EXPECT_EQ(l.GetAngle(), 90);
  l.SetRotation(roNone);
  EXPECT_EQ(l.GetAngle(), 0);
  l.SetAngle(45);
  l.SetCenterPoint(cpUpperLeft);
  l.SetRotation(roCurve);
  EXPECT_EQ(l.GetAngle(), 45);
  l.SetRotation(roFlat);
  EXPECT_EQ(l.GetAngle(), 0);
  EXPECT_EQ(l.GetCenterPoint(), cpCenter);
  using V = TReader::TValue;
  TReader r({V{V::vaSet, 0, "", {"sdLeft"}}});
  EXPECT_TRUE(l.ReadLegacyProperty("FrameSides", r));
  EXPECT_TRUE(r.EndOfValues());
}

TEST(QnLabel, RaisedTextDrawsHighlightAndShadowLayers) {
  auto f = MakeShownForm(200, 60);
  auto* l = Place<TQnLabel>(f.get(), 10, 10, 120, 30);
  l->SetAutoSize(false);
  l->GetFont()->SetHeight(-20);
  l->SetCaption("Wave");
  l->SetColor(clGray);
  l->SetHighlightColor(clWhite);
  l->SetShadowColor(clBlack);
  l->GetFont()->SetColor(clRed);
  Pump();
  UpdateAllWindows();
  const TRect area{10, 10, 130, 40};
  EXPECT_EQ(CountColour(f->GetHandle(), area, RGB(255, 255, 255)), 0);
  l->SetTextStyle(tsRaised);
  Pump();
  UpdateAllWindows();
  EXPECT_GT(CountColour(f->GetHandle(), area, RGB(255, 255, 255)), 10);
  EXPECT_GT(CountColour(f->GetHandle(), area, RGB(0, 0, 0)), 10);
  EXPECT_GT(CountColour(f->GetHandle(), area, RGB(255, 0, 0)), 10);
  // Light style keeps only the front layer of raised text.
  l->SetLightTextStyle(true);
  Pump();
  UpdateAllWindows();
  EXPECT_EQ(CountColour(f->GetHandle(), area, RGB(0, 0, 0)), 0);
}

TEST(QnLabel, BlinkingLabelsShareTheirRhythm) {
  auto f = MakeShownForm(200, 60);
  auto* a = Place<TQnLabel>(f.get(), 10, 10, 50, 20);
  auto* b = Place<TQnLabel>(f.get(), 10, 30, 50, 20);
  a->SetBlinking(true);
  b->SetBlinking(true);
  a->SetBlinkColor(clRed);
  b->SetBlinkColor(clRed);
  a->SetBlinkIntervalOn(300);
  EXPECT_EQ(b->GetBlinkIntervalOn(), 300);
  Headless().AdvanceClock(500);
  EXPECT_EQ(a->GetBlinkState(), b->GetBlinkState());
  Headless().AdvanceClock(500);
  EXPECT_EQ(a->GetCurrentColor(), clRed);
  EXPECT_EQ(b->GetCurrentColor(), clRed);
  b->SetBlinking(false);
  EXPECT_EQ(b->GetCurrentColor(), b->GetFont()->GetColor());
  Headless().AdvanceClock(300);
  EXPECT_NE(a->GetCurrentColor(), clRed);
}

// The label opens its address, or its trimmed caption when the address is blank;
// the shell takes web and mail addresses only.
TEST(QnURLLabel, OpensItsAddressOrCaptionThroughTheShell) {
  std::vector<std::vector<String>> runs;
  TShellLauncher old = SetShellLauncher([&](const std::vector<String>& argv) {
    runs.push_back(argv);
    return true;
  });
  auto f = MakeShownForm(200, 60);
  struct TCase {
    const char* Caption;
    const char* URL;
    const char* Opened;  // nullptr: nothing runs
  };
  const TCase cases[] = {
      {" http://www.example.com/caption ", "", "http://www.example.com/caption"},
      {"mailto:ann@example.com", "  ", "mailto:ann@example.com"},
      {"http://www.example.com/caption", " http://www.example.com/ ", "http://www.example.com/"},
      {"  ", "", nullptr},
      {"calc.exe", "", nullptr},  // not a web or mail address: refused
      {"http://www.example.com/caption", "calc.exe", nullptr},
  };
  for (const TCase& c : cases) {
    auto* l = Place<TQnURLLabel>(f.get(), 10, 10, 100, 20);
    l->SetCaption(c.Caption);
    l->SetURL(c.URL);
    runs.clear();
    l->Click();
    if (c.Opened) {
      ASSERT_EQ(runs.size(), 1u) << c.Caption << " / " << c.URL;
      EXPECT_EQ(runs[0], (std::vector<String>{"xdg-open", c.Opened}));
      EXPECT_TRUE(l->GetVisited());
      EXPECT_EQ(l->GetFont()->GetColor(), TColor(0x800080));
    } else {
      EXPECT_TRUE(runs.empty()) << c.Caption << " / " << c.URL;
      EXPECT_FALSE(l->GetVisited());
    }
    EXPECT_EQ(l->GetCursor(), crQnHandPoint);
    delete l;
  }
  SetShellLauncher(old);
}

// Fly-by shows its colour while the mouse is over the label and puts back the colour
// saved at entry, on leaving or when switched off; a label the mouse never entered,
// or a colour set since entry (the link turned visited), keeps its colour.
TEST(QnURLLabel, FlyByPutsBackOnlyTheColourItSaved) {
  TShellLauncher old = SetShellLauncher([](const std::vector<String>&) { return true; });
  auto f = MakeShownForm(200, 60);
  enum TStep { Enter, Leave, Visit, Off };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    TColor Colour;  // the font colour at the end
    TColor Shown;   // the colour the text is drawn in
  };
  const TColor unvisited = clHighlight, visited = TColor(0x800080), flyBy = clRed;
  const TCase cases[] = {
      {"switched off, never entered", {Off}, unvisited, unvisited},
      {"entered, left", {Enter, Leave}, unvisited, unvisited},
      {"entered, switched off", {Enter, Off}, unvisited, unvisited},
      {"entered, switched off, left", {Enter, Off, Leave}, unvisited, unvisited},
      {"entered, visited, switched off", {Enter, Visit, Off}, visited, visited},
      {"entered, visited, left", {Enter, Visit, Leave}, visited, visited},
      {"entered only", {Enter}, flyBy, flyBy},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* l = Place<TQnURLLabel>(f.get(), 10, 10, 100, 20);
    l->SetCaption("http://www.example.com/");
    l->SetFlyByColor(flyBy);
    l->SetFlyByEnabled(true);
    for (TStep s : c.Steps) {
      switch (s) {
        case Enter: l->Perform(CM_MOUSEENTER, 0, 0); break;
        case Leave: l->Perform(CM_MOUSELEAVE, 0, 0); break;
        case Visit: l->Click(); break;
        case Off: l->SetFlyByEnabled(false); break;
      }
    }
    EXPECT_EQ(l->GetFont()->GetColor(), c.Colour);
    EXPECT_EQ(l->GetCurrentColor(), c.Shown);
    delete l;
  }
  SetShellLauncher(old);
}

TEST(QnSeparator, CentreHighlightAndOrientation) {
  auto f = MakeShownForm(400, 240);
  auto* s = Place<TQnSeparator>(f.get(), 10, 10, 359, 1);
  s->SetColor(clBlack);
  s->SetHighlightColor(clRed);
  Pump();
  UpdateAllWindows();
  HWND top = f->GetHandle();
  // The bands step toward the ends; the left one stops a step short of the colour.
  EXPECT_LE(GetRValue(GetWindowPixel(top, 10, 10)), 2);
  EXPECT_EQ(GetWindowPixel(top, 10 + 358, 10), RGB(0, 0, 0));
  EXPECT_EQ(GetWindowPixel(top, 10 + 179, 10), RGB(255, 0, 0));
  EXPECT_LT(GetRValue(GetWindowPixel(top, 10 + 90, 10)), 255);
  EXPECT_GT(GetRValue(GetWindowPixel(top, 10 + 90, 10)), 0);

  auto* v = Place<TQnSeparator>(f.get(), 10, 20, 200, 2);
  v->SetOrientation(orVertical);
  EXPECT_EQ(v->GetWidth(), 2);
  EXPECT_EQ(v->GetHeight(), 200);
  EXPECT_EQ(v->GetGradientDirection(), gdHorizontalCenter);
  v->SetHighlightLocation(hlUpperLeft);
  EXPECT_EQ(v->GetGradientDirection(), gdHorizontalEnd);
  EXPECT_EQ(v->GetGradientStart(), clHighlight);

  s->SetShowGradient(false);
  Pump();
  UpdateAllWindows();
  EXPECT_EQ(GetWindowPixel(top, 10 + 179, 10), RGB(0, 0, 0));
}
