// Menus: the menu bar of a form, drop-down windows opened by clicks, owner-drawn
// items through their measure and draw events, shortcuts and the keyboard.
#include <gtest/gtest.h>

#include "menus.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

struct TMenuFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(200, 150);
  TMainMenu* Menu = new TMainMenu(Form.get());
  TMenuItem* File = new TMenuItem(Form.get());
  TMenuItem* Open = new TMenuItem(Form.get());
  TMenuItem* Line = new TMenuItem(Form.get());
  TMenuItem* Exit = new TMenuItem(Form.get());
  TMenuItem* Help = new TMenuItem(Form.get());
  std::vector<std::string> Log;
  TMenuFixture() {
    File->SetCaption("&File");
    Open->SetCaption("&Open...");
    Open->SetShortCut(ShortCut('O', TShiftState{ssCtrl}));
    Line->SetCaption("-");
    Exit->SetCaption("E&xit");
    Help->SetCaption("&Help");
    File->Add(Open);
    File->Add(Line);
    File->Add(Exit);
    Menu->GetItems()->Add(File);
    Menu->GetItems()->Add(Help);
    File->OnClick = [this](TObject*) { Log.push_back("file"); };
    Open->OnClick = [this](TObject*) { Log.push_back("open"); };
    Help->OnClick = [this](TObject*) { Log.push_back("help"); };
    Form->SetMenu(Menu);
    Pump();
  }
  ~TMenuFixture() { EndMenu(); }
  TPoint CenterOn(HMENU Parent, int32_t Index) {
    TRect r;
    EXPECT_TRUE(GetMenuItemRect(Form->GetHandle(), Parent, Index, r));
    TRect wr;
    GetWindowRect(Form->GetHandle(), wr);
    return Point((r.Left + r.Right) / 2 - wr.Left, (r.Top + r.Bottom) / 2 - wr.Top);
  }
};

}  // namespace

TEST(UiMenus, TheMenuBarTakesTheTopOfTheForm) {
  TMenuFixture m;
  int32_t bar = MenuBarHeight(m.Menu);
  EXPECT_EQ(bar, GetSystemMetrics(SM_CYMENU) + 1);
  EXPECT_EQ(m.Form->GetClientHeight(), 150 - bar);
  EXPECT_EQ(m.Form->GetHeight(), 150);
  // Without items the bar goes away.
  m.Form->SetMenu(nullptr);
  EXPECT_EQ(m.Form->GetClientHeight(), 150);
}

TEST(UiMenus, ClickingTheBarOpensTheDropDownAndAnItemRunsIt) {
  TMenuFixture m;
  THeadlessBackend& h = Headless();
  HWND top = m.Form->GetHandle();
  TPoint file = m.CenterOn(m.Menu->GetItems(), 0);
  h.Click(top, file.X, file.Y);
  Pump();
  EXPECT_TRUE(IsMenuActive());
  HWND drop = GetMenuWindow(m.File);
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(IsWindowVisible(drop));
  EXPECT_EQ(m.Log, (std::vector<std::string>{"file"}));
  // The drop-down sits under its bar item.
  TRect fr, dr, wr;
  GetMenuItemRect(top, m.Menu->GetItems(), 0, fr);
  GetWindowRect(drop, dr);
  EXPECT_EQ(dr.Left, fr.Left);
  EXPECT_EQ(dr.Top, fr.Bottom);
  // Clicking an item runs it and closes the menu; the separator does nothing.
  TRect open;
  ASSERT_TRUE(GetMenuItemRect(top, m.File, 0, open));
  GetWindowRect(top, wr);
  h.MouseMove(drop, 10, 2 + open.Height());  // over the separator
  h.Click(drop, 10, (open.Bottom - open.Top) / 2 + 1);
  Pump();
  EXPECT_FALSE(IsMenuActive());
  EXPECT_EQ(GetMenuWindow(m.File), nullptr);
  EXPECT_EQ(m.Log, (std::vector<std::string>{"file", "open"}));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(UiMenus, KeyboardShortcutsAndMenuKeys) {
  TMenuFixture m;
  THeadlessBackend& h = Headless();
  HWND top = m.Form->GetHandle();
  h.KeyDown(top, VK_CONTROL);
  h.KeyPress(top, 'O');
  h.KeyUp(top, VK_CONTROL);
  Pump();
  EXPECT_EQ(m.Log, (std::vector<std::string>{"file", "open"}));
  m.Log.clear();
  TPoint file = m.CenterOn(m.Menu->GetItems(), 0);
  h.Click(top, file.X, file.Y);
  h.KeyPress(top, VK_DOWN);  // Open
  h.KeyPress(top, VK_DOWN);  // past the separator to Exit
  h.KeyPress(top, VK_UP);    // back to Open
  h.KeyPress(top, VK_RETURN);
  Pump();
  EXPECT_EQ(m.Log, (std::vector<std::string>{"file", "open"}));
  h.Click(top, file.X, file.Y);
  h.KeyPress(top, VK_ESCAPE);
  Pump();
  EXPECT_FALSE(IsMenuActive());
  EXPECT_EQ(ShortCutToText(m.Open->GetShortCut()), "Ctrl+O");
}

TEST(UiMenus, OwnerDrawnItemsAreMeasuredAndDrawnByTheirEvents) {
  TMenuFixture m;
  HWND seenWindow = nullptr;
  for (TMenuItem* it : {m.Open, m.Line, m.Exit}) {
    it->OnMeasureItem = [](TObject*, TCanvas*, int32_t& W, int32_t& H) {
      W = 100;
      H = 30;
    };
    it->OnAdvancedDrawItem = [&](TObject* Sender, TCanvas* C, TRect R, TOwnerDrawState S) {
      seenWindow = WindowFromDC(C->GetHandle());
      C->GetBrush()->SetColor(Sender == m.Open && S.Contains(odSelected) ? clRed : clBlue);
      C->FillRect(R);
    };
  }
  m.Menu->SetOwnerDraw(true);
  THeadlessBackend& h = Headless();
  HWND top = m.Form->GetHandle();
  TPoint file = m.CenterOn(m.Menu->GetItems(), 0);
  h.Click(top, file.X, file.Y);
  Pump();
  HWND drop = GetMenuWindow(m.File);
  ASSERT_NE(drop, nullptr);
  TRect dr;
  GetWindowRect(drop, dr);
  EXPECT_EQ(dr.Width(), 100 + MenuArrowColumnWidth + 2);  // the arrow column stays on the right
  EXPECT_EQ(dr.Height(), 3 * 30 + 2);
  EXPECT_EQ(seenWindow, drop);
  EXPECT_EQ(GetWindowPixel(drop, 50, 15), 0xFF0000u);  // Open, not selected yet
  h.MouseMove(drop, 50, 15);
  Pump();
  EXPECT_EQ(GetWindowPixel(drop, 50, 15), 0x0000FFu);  // selected: red
  EXPECT_EQ(GetWindowPixel(drop, 50, 75), 0xFF0000u);
}

TEST(UiMenus, APopupMenuOpensOnTheRightButtonAndRunsAnItem) {
  auto f = MakeShownForm(200, 150);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetBounds(10, 10, 100, 80);
  auto* pm = new TPopupMenu(f.get());
  auto* zoom = new TMenuItem(f.get());
  zoom->SetCaption("Zoom");
  int zooms = 0;
  zoom->OnClick = [&](TObject*) { ++zooms; };
  pm->GetItems()->Add(zoom);
  f->SetPopupMenu(pm);  // the control has none: its parent's opens
  Pump();
  THeadlessBackend& h = Headless();
  h.Click(f->GetHandle(), 30, 30, 1);
  Pump();
  HWND drop = GetMenuWindow(pm->GetItems());
  ASSERT_NE(drop, nullptr);
  TRect dr;
  GetWindowRect(drop, dr);
  EXPECT_EQ(dr.TopLeft(), Point(100 + 30, 100 + 30));
  EXPECT_EQ(pm->GetPopupComponent(), f.get());
  h.Click(drop, 10, 5);
  Pump();
  EXPECT_EQ(zooms, 1);
  EXPECT_FALSE(IsMenuActive());
}
