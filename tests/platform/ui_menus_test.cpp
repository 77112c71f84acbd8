// Menus: the menu bar of a form, drop-down windows opened by clicks, owner-drawn
// items through their measure and draw events, shortcuts and the keyboard, and the
// bar armed by a tap of Alt, which a click elsewhere or a modal form ends.
#include <gtest/gtest.h>

#include "dialogs.h"
#include "menus.h"
#include "stdctrls.h"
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

// The bar of a fixture's menu as it is drawn: the states its first item was last
// drawn with; Alt tapped arms the bar (its first item selected, no drop-down).
struct TDrawnBar {
  TMenuFixture& M;
  TOwnerDrawState Last;
  explicit TDrawnBar(TMenuFixture& Fixture) : M(Fixture) {
    M.Menu->SetOwnerDraw(true);
    M.File->OnAdvancedDrawItem = [this](TObject*, TCanvas*, TRect, TOwnerDrawState State) { Last = State; };
  }
  bool FileSelected() {
    UpdateAllWindows();
    return Last.Contains(odSelected);
  }
  void TapAlt() {
    Headless().KeyPress(M.Form->GetHandle(), VK_MENU);
    Pump();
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

// The bar armed by a tap of Alt, then a modal form of each kind shown: the form ends
// the menu mode (the bar shows no selection), takes Return, and neither Return nor a
// click on the blocked window's bar opens a drop-down.
TEST(UiMenus, AModalFormEndsTheArmedMenuAndTakesItsKeys) {
  const String picture = String(TARNWICK_TEST_DATA) + "/app/mainwin-start.png";
  struct TCase {
    const char* Kind;
    std::function<bool()> Run;  // shows the form; true when it closed with Return's answer
  };
  const TCase cases[] = {
      {"file dialog",
       [&] {
         TOpenDialog d(nullptr);
         d.SetFileName(picture);
         return d.Execute() && d.GetFileName() == picture;
       }},
      {"message box",
       [] {
         Headless().ShowMessageBoxes = true;
         const int32_t r = Application->MessageBox("Done.", "", MB_OK);
         Headless().ShowMessageBoxes = false;
         return r == mrOk;
       }},
      {"form of our own",
       [] {
         TForm f(nullptr);
         f.SetBounds(0, 0, 200, 100);
         auto* ok = new TButton(&f);
         ok->SetParent(&f);
         ok->SetBounds(10, 10, 75, 25);
         ok->SetDefault(true);
         ok->SetModalResult(mrOk);
         return f.ShowModal() == mrOk;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TMenuFixture m;
    TDrawnBar bar(m);
    bar.TapAlt();
    ASSERT_TRUE(IsMenuActive());
    ASSERT_TRUE(bar.FileSelected());
    ASSERT_EQ(GetMenuWindow(m.File), nullptr);
    const TPoint file = m.CenterOn(m.Menu->GetItems(), 0);
    bool seen = false, menuUp = true, selectedUp = true;
    TWhileUp up([&] {
      seen = true;
      menuUp = IsMenuActive();
      selectedUp = bar.FileSelected();
      const HWND modal = GetActiveWindow();
      Headless().Click(m.Form->GetHandle(), file.X, file.Y);
      Headless().KeyPress(modal, VK_RETURN);
    });
    // A form that Return did not close is closed later, so that the case ends.
    TWhileUp rescue(
        [] {
          EndMenu();
          if (auto* f = dynamic_cast<TCustomForm*>(FindControl(GetActiveWindow()))) f->SetModalResult(mrAbort);
        },
        2000);
    EXPECT_TRUE(c.Run());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(menuUp);
    EXPECT_FALSE(selectedUp);
    EXPECT_EQ(m.Log, std::vector<std::string>{});  // no drop-down opened, no item ran
    Pump();
    EXPECT_FALSE(IsMenuActive());
    EXPECT_EQ(GetMenuWindow(m.File), nullptr);
  }
}

// The bar armed by a tap of Alt, then a press of a mouse button: in the window it
// ends the armed state (Return then goes to the focused control), on the bar item
// it drops that item's menu down.
TEST(UiMenus, APressOutsideTheBarEndsTheArmedMenu) {
  struct TCase {
    const char* Where;
    bool OnBar;
    int32_t Button;
  };
  const TCase cases[] = {{"left click in the window", false, 0},
                         {"right click in the window", false, 1},
                         {"middle click in the window", false, 2},
                         {"click on the bar item", true, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    TMenuFixture m;
    TDrawnBar bar(m);
    auto* edit = new TEdit(m.Form.get());
    edit->SetParent(m.Form.get());
    edit->SetBounds(10, 40, 120, 21);
    std::vector<uint16_t> keys;
    edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { keys.push_back(Key); };
    m.Form->SetActiveControl(edit);
    Pump();
    bar.TapAlt();
    ASSERT_TRUE(IsMenuActive());
    keys.clear();  // the edit saw Alt go down
    HWND top = m.Form->GetHandle();
    if (c.OnBar) {
      const TPoint file = m.CenterOn(m.Menu->GetItems(), 0);
      Headless().Click(top, file.X, file.Y, c.Button);
      Pump();
      EXPECT_TRUE(IsMenuActive());
      EXPECT_NE(GetMenuWindow(m.File), nullptr);
      continue;
    }
    const TPoint inEdit = edit->ClientToScreen(Point(20, 10));
    TRect wr;
    GetWindowRect(top, wr);
    Headless().Click(top, inEdit.X - wr.Left, inEdit.Y - wr.Top, c.Button);
    Pump();
    EXPECT_FALSE(IsMenuActive());
    EXPECT_FALSE(bar.FileSelected());
    EndMenu();  // a right click may have opened a popup menu of its own
    Headless().KeyPress(top, VK_RETURN);
    Pump();
    EXPECT_EQ(GetMenuWindow(m.File), nullptr);
    EXPECT_EQ(m.Log, std::vector<std::string>{});
    EXPECT_EQ(keys, std::vector<uint16_t>{VK_RETURN});
  }
}

// Only a tap of Alt in a window arms its bar: not the release of an Alt pressed in a
// dialog that the window manager closed meanwhile (its Alt+F4), nor of one already
// held as the window got the keyboard (reported as a press on arrival), nor Alt held
// through a click, in the window or where the window never got it.
TEST(UiMenus, OnlyATapOfAltInTheWindowArmsItsBar) {
  struct TCase {
    const char* Keys;
    bool Arms;
    std::function<void(HWND Top)> Send;
  };
  THeadlessBackend& h = Headless();
  // Alt pressed in a dialog that the window manager closes; true when it happened.
  auto pressInClosedDialog = [&] {
    TForm dlg(nullptr);
    dlg.SetBounds(0, 0, 200, 100);
    bool pressed = false;
    dlg.OnShow = [&](TObject*) {
      h.KeyDown(dlg.GetHandle(), VK_MENU);
      h.CloseRequest(dlg.GetHandle());
      pressed = true;
    };
    EXPECT_EQ(dlg.ShowModal(), mrCancel);
    return pressed;
  };
  const TCase cases[] = {
      {"Alt tapped", true, [&](HWND Top) { h.KeyPress(Top, VK_MENU); }},
      {"Alt pressed in a dialog closed meanwhile", false,
       [&](HWND Top) {
         ASSERT_TRUE(pressInClosedDialog());
         ASSERT_EQ(GetActiveWindow(), Top);
         h.KeyUp(Top, VK_MENU);
       }},
      {"the same, the window system reporting Alt held as the keyboard comes back", false,
       [&](HWND Top) {
         ASSERT_TRUE(pressInClosedDialog());
         h.KeyUp(Top, VK_MENU);  // the dialog's keyboard state let go
         h.HeldKeyDown(Top, VK_MENU);
         h.KeyUp(Top, VK_MENU);
       }},
      {"Alt held as the window gets the keyboard", false,
       [&](HWND Top) {
         h.HeldKeyDown(Top, VK_MENU);
         h.KeyUp(Top, VK_MENU);
       }},
      {"Alt held through a click", false,
       [&](HWND Top) {
         h.KeyDown(Top, VK_MENU);
         h.Click(Top, 100, 100);
         h.KeyUp(Top, VK_MENU);
       }},
      {"Alt held through a press the window never got (another program's, or the window manager's own)", false,
       [&](HWND Top) {
         h.KeyDown(Top, VK_MENU);
         h.PressElsewhere();
         h.KeyUp(Top, VK_MENU);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    TMenuFixture m;
    TDrawnBar bar(m);
    c.Send(m.Form->GetHandle());
    Pump();
    EXPECT_EQ(IsMenuActive(), c.Arms);
    EXPECT_EQ(bar.FileSelected(), c.Arms);
    EXPECT_GE(GetKeyState(VK_MENU), 0);  // the key's state follows every report
    EndMenu();
  }
}

// A bar armed on a window that another window then disables takes no more keys:
// the menu mode ends and the key goes to the window it was typed in.
TEST(UiMenus, AnArmedBarOfADisabledWindowTakesNoKeys) {
  TMenuFixture m;
  TDrawnBar bar(m);
  bar.TapAlt();
  ASSERT_TRUE(IsMenuActive());
  HWND top = m.Form->GetHandle();
  auto other = MakeShownForm(150, 80);
  auto* edit = new TEdit(other.get());
  edit->SetParent(other.get());
  edit->SetBounds(5, 5, 100, 21);
  std::vector<uint16_t> keys;
  edit->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { keys.push_back(Key); };
  other->SetActiveControl(edit);
  Pump();
  EnableWindow(top, false);
  Headless().KeyPress(other->GetHandle(), VK_RETURN);
  Pump();
  EXPECT_FALSE(IsMenuActive());
  EXPECT_EQ(GetMenuWindow(m.File), nullptr);
  EXPECT_EQ(m.Log, std::vector<std::string>{});
  EXPECT_EQ(keys, std::vector<uint16_t>{VK_RETURN});
  EnableWindow(top, true);
}
