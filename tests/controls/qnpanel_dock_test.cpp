// A panel as a dock site: its dock manager lays docked clients out under caption
// bars (on top, or at the left of a top-aligned panel), paints them in the caption
// colours, and the close glyph takes a client out of the site.
#include <gtest/gtest.h>

#include "QnPanel.h"
#include "platform/ui_testutil.h"
#include "winpaint.h"

namespace {

struct TDockFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(400, 300);
  TQnPanel* Site = nullptr;
  TDockFixture(TAlign Align = alNone) {
    Site = new TQnPanel(Form.get());
    Site->SetParent(Form.get());
    Site->SetBounds(10, 10, 200, 240);
    Site->SetAlign(Align);
    Site->SetBorderOuter(fsFlat);
    Site->SetDockSite(true);
    Site->SetUseDockManager(true);
    Pump();
  }
  TQnPanel* Dock(const char* Caption) {
    auto* p = new TQnPanel(Form.get());
    p->SetCaption(Caption);
    p->SetColor(clWhite);
    p->ManualDock(Site);
    Pump();
    return p;
  }
  COLORREF Pixel(int32_t X, int32_t Y) { return GetWindowPixel(Site->GetHandle(), X, Y); }
};

TEST(QnPanelDock, ADockSiteGetsThePanelsDockManagerAndStacksItsClients) {
  TDockFixture f;
  auto* manager = dynamic_cast<TQnPanelDockManager*>(f.Site->GetDockManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetGrabberSize(), 14);
  EXPECT_TRUE(f.Site->GetDoubleBuffered());
  auto* a = f.Dock("First");
  auto* b = f.Dock("Second");
  EXPECT_EQ(a->GetHostDockSite(), f.Site);
  // Inside the flat border (1 pixel, counted once by the client area of a dock site
  // and once more by the alignment rectangle), each zone half the height, the
  // client below a 14-pixel caption bar.
  const TRect za = manager->ZoneRect(a), zb = manager->ZoneRect(b);
  EXPECT_EQ(za, Rect(1, 1, 199, 120));
  EXPECT_EQ(zb, Rect(1, 120, 199, 239));
  EXPECT_EQ(a->GetBoundsRect(), Rect(1, 15, 199, 120));
  EXPECT_EQ(b->GetBoundsRect(), Rect(1, 134, 199, 239));
  // Neither client has the focus: inactive caption colours; the close glyph in its corner.
  EXPECT_EQ(f.Pixel(60, 2), ColorToRGB(clInactiveCaption));
  const TRect close = manager->CloseButtonRect(za);
  EXPECT_EQ(close, Rect(199 - 15, 2, 199 - 2, 13));
  bool ink = false;
  for (int32_t y = close.Top; y < close.Bottom; ++y)
    for (int32_t x = close.Left; x < close.Right; ++x) ink = ink || f.Pixel(x, y) == COLORREF(ColorToRGB(clInactiveCaptionText));
  EXPECT_TRUE(ink);
}

TEST(QnPanelDock, TheCloseGlyphUndocksAndHidesTheClientUnlessRefused) {
  TDockFixture f;
  auto* a = f.Dock("First");
  auto* b = f.Dock("Second");
  auto* manager = f.Site->GetDockManager();
  std::vector<TControl*> undocked;
  bool allow = false;
  f.Site->OnUnDock = [&](TObject*, TControl* Client, TWinControl* Target, bool& Allow) {
    EXPECT_EQ(Target, nullptr);
    undocked.push_back(Client);
    Allow = allow;
  };
  const TRect close = manager->CloseButtonRect(manager->ZoneRect(a));
  const TPoint at = f.Site->ClientToScreen(Point(close.Left + 4, close.Top + 4));
  const TPoint form = f.Form->ScreenToClient(at);
  Headless().Click(f.Form->GetHandle(), form.X, form.Y);
  Pump();
  EXPECT_EQ(undocked, (std::vector<TControl*>{a}));
  EXPECT_TRUE(a->GetVisible());
  allow = true;
  Headless().Click(f.Form->GetHandle(), form.X, form.Y);
  Pump();
  EXPECT_FALSE(a->GetVisible());
  EXPECT_EQ(a->GetHostDockSite(), nullptr);
  EXPECT_EQ(manager->GetClientCount(), 1);
  EXPECT_EQ(b->GetBoundsRect(), Rect(1, 15, 199, 239));  // the other one takes the whole site
}

TEST(QnPanelDock, ATopAlignedSiteHasItsGrabbersAtTheLeftWithTheCaptionOnItsSide) {
  TDockFixture f(alTop);
  auto* manager = f.Site->GetDockManager();
  f.Site->SetHeight(60);
  auto* a = f.Dock("Side");
  const TRect z = manager->ZoneRect(a);
  EXPECT_EQ(a->GetBoundsRect().Left, z.Left + 14);
  EXPECT_EQ(manager->CloseButtonRect(z), Rect(z.Left + 1, z.Top + 1, z.Left + 12, z.Top + 12));
  // The strip is a caption bar: its colour below the close glyph, with the turned text in it.
  EXPECT_EQ(f.Pixel(z.Left + 1, z.Bottom - 1), ColorToRGB(clInactiveCaption));
  int32_t textPixels = 0;
  for (int32_t y = z.Top + 14; y < z.Bottom; ++y)
    for (int32_t x = z.Left; x < z.Left + 14; ++x) textPixels += f.Pixel(x, y) != COLORREF(ColorToRGB(clInactiveCaption));
  EXPECT_GT(textPixels, 10);
  // Without client captions the framework's plain grabber is drawn instead.
  f.Site->SetShowDockClientCaptions(false);
  f.Site->Invalidate();
  Pump();
  EXPECT_NE(f.Pixel(z.Left + 1, z.Bottom - 1), ColorToRGB(clInactiveCaption));
}

}  // namespace
