// What the window system is told and what it tells back: sizes it reports are whole
// window sizes (a menu bar never adds to them again), size limits and owners of
// dialogs and drop-downs reach the backend, and the SDL backend hands its events
// out in arrival order, wakes from other threads and drops what names a gone window.
// Dialogs open over the window they interrupt; the end of the session closes the
// main window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "dialogs.h"
#include "displaywatch.h"
#include "extctrls.h"
#include "menus.h"
#include "sessionend.h"
#include "stdctrls.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

// A shown form with a menu bar, as the main window has.
struct TMenuForm {
  std::unique_ptr<TForm> Form = MakeShownForm(700, 540);
  TMainMenu* Menu = new TMainMenu(Form.get());
  TMenuItem* File = new TMenuItem(Form.get());
  TMenuItem* Open = new TMenuItem(Form.get());
  TMenuForm() {
    File->SetCaption("&File");
    Open->SetCaption("&Open");
    File->Add(Open);
    Menu->GetItems()->Add(File);
    Form->SetMenu(Menu);
    Pump();
  }
};

// A cancel button, so that Escape ends the dialog's modal run (by a click of it).
TButton* AddCancel(TForm& Dialog) {
  auto* b = new TButton(&Dialog);
  b->SetParent(&Dialog);
  b->SetBounds(10, 10, 75, 25);
  b->SetCancel(true);
  b->SetModalResult(mrCancel);
  return b;
}

}  // namespace

TEST(UiDesktop, ASizeFromTheWindowSystemIsTheWholeWindowAndNeverGrows) {
  TMenuForm m;
  HWND h = m.Form->GetHandle();
  const int32_t bar = m.Form->GetHeight() - m.Form->GetClientHeight();
  ASSERT_GT(bar, 0);
  // The same size reported again and again (as a window system echoes the size it
  // was given) leaves the window as it is.
  for (int i = 0; i < 5; ++i) {
    Headless().Resize(h, 1000, 700);
    Pump();
  }
  EXPECT_EQ(m.Form->GetWidth(), 1000);
  EXPECT_EQ(m.Form->GetHeight(), 700);
  EXPECT_EQ(m.Form->GetClientHeight(), 700 - bar);
}

TEST(UiDesktop, SizeLimitsGoToTheWindowSystemAndHoldWithoutIt) {
  auto f = MakeShownForm(700, 540);
  HWND h = f->GetHandle();
  f->GetConstraints()->SetMinWidth(600);
  f->GetConstraints()->SetMinHeight(460);
  Pump();
  ASSERT_TRUE(Headless().SizeLimits.count(h));
  EXPECT_EQ(Headless().SizeLimits[h].first, (TSize{600, 460}));
  EXPECT_EQ(Headless().SizeLimits[h].second, (TSize{0, 0}));
  // A size below them (no window manager kept to the limits) stops at them.
  Headless().Resize(h, 400, 300);
  Pump();
  EXPECT_EQ(f->GetWidth(), 600);
  EXPECT_EQ(f->GetHeight(), 460);
  f->GetConstraints()->SetMaxWidth(800);
  Pump();
  EXPECT_EQ(Headless().SizeLimits[h].second, (TSize{800, 0}));
  Headless().Resize(h, 1200, 900);
  Pump();
  EXPECT_EQ(f->GetWidth(), 800);
  EXPECT_EQ(f->GetHeight(), 900);
}

TEST(UiDesktop, AModalDialogAndADropDownBelongToTheirWindow) {
  TMenuForm m;
  HWND main = m.Form->GetHandle();
  TForm dlg(nullptr);
  dlg.SetBorderStyle(bsSizeable);  // not a pop-up: the owner comes from the modal run
  dlg.SetBounds(0, 0, 200, 100);
  AddCancel(dlg);
  HWND owner = nullptr, activated = nullptr;
  dlg.OnShow = [&](TObject*) { Headless().KeyPress(dlg.GetHandle(), VK_ESCAPE); };
  dlg.OnActivate = [&](TObject*) {
    owner = Headless().Owners[dlg.GetHandle()];
    activated = Headless().LastActivated;
  };
  dlg.ShowModal();
  EXPECT_EQ(owner, main);
  EXPECT_EQ(activated, dlg.GetHandle());
  // The activation goes back to the main window, and the window system hears of it.
  EXPECT_EQ(Headless().LastActivated, main);
  // A drop-down of the menu bar belongs to the form.
  MenuBarKey(main, m.Menu, 'F');
  Pump();
  HWND drop = GetMenuWindow(m.File);
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(Headless().Owners[drop], main);
  EndMenu();
}

TEST(UiDesktop, AClickOnAWindowBlockedByADialogBringsTheDialogForward) {
  auto main = MakeShownForm(300, 200);
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 200, 100);
  AddCancel(dlg);
  // Queued now, taken once the dialog runs: the click, then Escape.
  dlg.OnShow = [&](TObject*) {
    Headless().Click(main->GetHandle(), 20, 20);
    Headless().KeyPress(dlg.GetHandle(), VK_ESCAPE);
  };
  Headless().LastRaised = nullptr;
  dlg.ShowModal();
  EXPECT_EQ(Headless().LastRaised, dlg.GetHandle());
}

// The keyboard that the window system gives to a window a modal dialog blocks (a
// window manager's choice once a window over the dialog closed) goes on to the
// dialog; a window that nothing blocks keeps it.
TEST(UiDesktop, TheKeyboardGivenToAWindowBlockedByADialogGoesOnToTheDialog) {
  auto main = MakeShownForm(300, 200);
  THeadlessBackend& b = Headless();
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 200, 100);
  TButton* cancel = AddCancel(dlg);
  bool given = false;
  HWND handedTo = nullptr;
  // Once the dialog runs with the keyboard: the keyboard given to the main window,
  // then Escape, whose click of the cancel button sees where it went.
  dlg.OnActivate = [&](TObject*) {
    if (given) return;
    given = true;
    b.LastActivated = nullptr;
    b.FocusArrives(main->GetHandle());
    b.KeyPress(dlg.GetHandle(), VK_ESCAPE);
  };
  cancel->OnClick = [&](TObject*) { handedTo = b.LastActivated; };
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  EXPECT_TRUE(given);
  EXPECT_EQ(handedTo, dlg.GetHandle());
  // The dialog gone, the main window keeps the keyboard it is given.
  Pump();
  b.LastActivated = nullptr;
  b.FocusArrives(main->GetHandle());
  Pump();
  EXPECT_EQ(b.LastActivated, nullptr);
}

TEST(UiDesktop, ASizeGripsDragSizesTheWindowWithinItsLimits) {
  auto f = MakeShownForm(300, 200);
  HWND h = f->GetHandle();
  f->GetConstraints()->SetMinWidth(250);
  f->GetConstraints()->SetMinHeight(150);
  // A press where the grip is asks the window to be sized from its bottom-right corner.
  f->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    ReleaseCapture();
    SendMessage(h, WM_SYSCOMMAND, SC_SIZE + 8, 0);
  };
  const int32_t w = f->GetWidth(), ht = f->GetHeight();
  Headless().MouseMove(h, 290, 190);
  Headless().MouseDown(h, 290, 190);
  Headless().MouseMove(h, 340, 220);
  Pump();
  EXPECT_EQ(f->GetWidth(), w + 50);
  EXPECT_EQ(f->GetHeight(), ht + 30);
  // Not below the smallest size.
  Headless().MouseMove(h, 100, 50);
  Headless().MouseUp(h, 100, 50);
  Pump();
  EXPECT_EQ(f->GetWidth(), 250);
  EXPECT_EQ(f->GetHeight(), 150);
  // Let go, the pointer moves on alone.
  Headless().MouseMove(h, 200, 120);
  Pump();
  EXPECT_EQ(f->GetWidth(), 250);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(UiDesktop, AWindowBlockedByADialogTakesNoCloseRequest) {
  auto main = MakeShownForm(300, 200);
  int32_t asked = 0;
  main->OnCloseQuery = [&](TObject*, bool&) { ++asked; };
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 200, 100);
  AddCancel(dlg);
  // The window manager's close button on the main window while the dialog runs.
  dlg.OnShow = [&](TObject*) {
    Headless().CloseRequest(main->GetHandle());
    Headless().KeyPress(dlg.GetHandle(), VK_ESCAPE);
  };
  Headless().LastRaised = nullptr;
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(main->GetVisible());
  EXPECT_FALSE(Application->GetTerminated());
  EXPECT_EQ(Headless().LastRaised, dlg.GetHandle());
  // Enabled again, it closes as asked.
  Headless().CloseRequest(main->GetHandle());
  Pump();
  EXPECT_EQ(asked, 1);
}

TEST(UiDesktop, AMessageBoxBelongsToItsWindowWhichIsPaintedMeanwhile) {
  TMenuForm m;
  HWND main = m.Form->GetHandle();
  // A drop-down open when the box comes: closed, and the main window painted while
  // the box is up; the main window takes no input meanwhile.
  MenuBarKey(main, m.Menu, 'F');
  Pump();
  ASSERT_NE(GetMenuWindow(m.File), nullptr);
  bool dropDown = true, painted = false, mainEnabled = true;
  HWND box = nullptr, owner = nullptr;
  Headless().ShowMessageBoxes = true;
  TWhileUp check([&] {
    box = GetActiveWindow();
    owner = Headless().Owners[box];
    dropDown = GetMenuWindow(m.File) != nullptr;
    painted = !GetUpdateRect(main, nullptr, false);
    mainEnabled = IsWindowEnabled(main);
    Headless().KeyPress(box, VK_RETURN);
  });
  EXPECT_EQ(Application->MessageBox("Something went wrong.", "", MB_OK | MB_ICONHAND), mrOk);
  Headless().ShowMessageBoxes = false;
  EXPECT_EQ(Headless().LastMessageOwner, main);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box, main);
  EXPECT_EQ(owner, main);
  EXPECT_FALSE(dropDown);
  EXPECT_TRUE(painted);
  EXPECT_FALSE(mainEnabled);
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindowVisible(box));
}

// A message dialog looks like the program's other dialogs (their face colour and
// font), is centred on the window it interrupts and kept on the screen, and answers
// Return with its default button and Escape with its cancel button.
TEST(UiDesktop, AMessageDialogIsADialogOfOursWithTheKeysAUserExpects) {
  struct TCase {
    TMsgDlgButtons Buttons;
    uint16_t Key;
    int32_t Result;
  };
  const TCase cases[] = {
      {{mbOK}, VK_RETURN, mrOk},           {{mbOK}, VK_ESCAPE, mrOk},
      {{mbOK, mbCancel}, VK_RETURN, mrOk}, {{mbOK, mbCancel}, VK_ESCAPE, mrCancel},
      {{mbYes, mbNo}, VK_RETURN, mrYes},   {{mbYes, mbNo}, VK_ESCAPE, mrNo},
      {{mbYes, mbNo, mbCancel}, VK_ESCAPE, mrCancel}, {{mbRetry, mbCancel}, VK_RETURN, mrRetry},
  };
  auto main = MakeShownForm(600, 400);
  TForm plain(nullptr);  // what any dialog of ours looks like
  Headless().ShowMessageBoxes = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key == VK_RETURN ? "Return" : "Escape");
    TRect boxRect, mainRect;
    TColor face = clNone;
    String font;
    int32_t buttons = 0;
    TWhileUp check([&] {
      HWND box = GetActiveWindow();
      GetWindowRect(box, boxRect);
      GetWindowRect(main->GetHandle(), mainRect);
      if (auto* f = dynamic_cast<TForm*>(FindControl(box))) {
        face = f->GetColor();
        font = f->GetFont()->GetName();
        for (int32_t i = 0; i < f->GetControlCount(); ++i) buttons += dynamic_cast<TButton*>(f->GetControl(i)) != nullptr;
      }
      Headless().KeyPress(box, c.Key);
    });
    EXPECT_EQ(MessageDlg("The file could not be read.", mtError, c.Buttons), c.Result);
    EXPECT_EQ(face, plain.GetColor());
    EXPECT_EQ(font, plain.GetFont()->GetName());
    int32_t wanted = 0;
    for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore}) wanted += c.Buttons.Contains(b);
    EXPECT_EQ(buttons, wanted);
    EXPECT_NEAR(boxRect.Left + boxRect.Width() / 2, mainRect.Left + mainRect.Width() / 2, 1);
    EXPECT_NEAR(boxRect.Top + boxRect.Height() / 2, mainRect.Top + mainRect.Height() / 2, 1);
  }
  // An owner near the screen's edge: the box stays on the screen.
  main->SetBounds(900, 700, 300, 200);
  Pump();
  TRect boxRect;
  TWhileUp check([&] {
    GetWindowRect(GetActiveWindow(), boxRect);
    Headless().KeyPress(GetActiveWindow(), VK_RETURN);
  });
  ShowMessage("A long message that makes the box wider than the little window it belongs to.");
  Headless().ShowMessageBoxes = false;
  const TSize screen = Headless().GetScreenSize();
  EXPECT_GE(boxRect.Left, 0);
  EXPECT_GE(boxRect.Top, 0);
  EXPECT_LE(boxRect.Right, screen.cx);
  EXPECT_LE(boxRect.Bottom, screen.cy);
}

// The file dialogs open where message boxes do: centred on the window they
// interrupt, and on the screen whole when that window stands at its edge.
TEST(UiDesktop, AFileDialogOpensOverItsWindowAndStaysOnTheScreen) {
  const TSize screen = Headless().GetScreenSize();
  struct TCase {
    const char* Where;
    TRect Owner;
  };
  const TCase cases[] = {{"in the middle", Bounds(150, 100, 700, 540)},
                         {"at the top left corner", Bounds(0, 0, 300, 200)},
                         {"at the bottom right corner", Bounds(screen.cx - 300, screen.cy - 200, 300, 200)}};
  for (const TCase& c : cases)
    for (bool saving : {false, true}) {
      SCOPED_TRACE(std::string(saving ? "save" : "open") + " dialog, its window " + c.Where);
      auto main = MakeShownForm();
      main->SetBounds(c.Owner.Left, c.Owner.Top, c.Owner.Width(), c.Owner.Height());
      Pump();
      std::unique_ptr<TOpenDialog> d(saving ? new TSaveDialog(nullptr) : new TOpenDialog(nullptr));
      d->SetExtensionSize(200, 60);  // as the picture dialogs have it
      TRect shown;
      d->OnShow = [&](TObject*) {
        GetWindowRect(d->GetForm()->GetHandle(), shown);
        Headless().KeyPress(d->GetForm()->GetHandle(), VK_ESCAPE);
      };
      EXPECT_FALSE(d->Execute());
      ASSERT_FALSE(shown.IsEmpty());
      EXPECT_GE(shown.Left, 0);
      EXPECT_GE(shown.Top, 0);
      EXPECT_LE(shown.Right, screen.cx);
      EXPECT_LE(shown.Bottom, screen.cy);
      // It covers the middle of its window; where nothing pushes it, it is centred there.
      const TPoint middle{(c.Owner.Left + c.Owner.Right) / 2, (c.Owner.Top + c.Owner.Bottom) / 2};
      EXPECT_TRUE(PtInRect(shown, middle));
      if (c.Owner.Left > 0 && c.Owner.Right < screen.cx) {
        EXPECT_NEAR((shown.Left + shown.Right) / 2, middle.X, 1);
        EXPECT_NEAR((shown.Top + shown.Bottom) / 2, middle.Y, 1);
      }
    }
}

// A window with a frame is shown within the work area, frame and all: shrunk where
// it is larger (where even its smallest size does not fit, it may be smaller, and the
// window manager is told so), moved in where it would cross an edge, left where it
// fits.
TEST(UiDesktop, AFramedWindowIsShownWithinTheWorkAreaFrameAndAll) {
  THeadlessBackend& b = Headless();
  struct TCase {
    const char* Name;
    TRect Work, Frame, Asked;
    TSize Min;
    TRect Shown;
    TSize MinTold;
  };
  const TRect frame = Rect(1, 25, 1, 5), none{};
  const TCase cases[] = {
      {"larger than a small screen, framed", Rect(0, 0, 640, 480), frame, Bounds(-30, -30, 700, 540), {600, 460},
       Bounds(1, 25, 638, 450), {600, 450}},
      {"larger than a small screen, no frame", Rect(0, 0, 640, 480), none, Bounds(-30, -30, 700, 540), {600, 460},
       Bounds(0, 0, 640, 480), {600, 460}},
      {"fits where it was put", Rect(0, 0, 1024, 768), frame, Bounds(162, 114, 700, 540), {600, 460},
       Bounds(162, 114, 700, 540), {600, 460}},
      {"over the right and bottom edges", Rect(0, 0, 800, 600), frame, Bounds(700, 500, 300, 200), {},
       Bounds(499, 395, 300, 200), {}},
      {"under a panel at the top", Rect(0, 30, 800, 600), none, Bounds(50, 0, 300, 200), {}, Bounds(50, 30, 300, 200),
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    b.WorkArea = c.Work;
    b.Frame = c.Frame;
    TForm f(nullptr);
    f.SetBounds(c.Asked.Left, c.Asked.Top, c.Asked.Width(), c.Asked.Height());
    f.GetConstraints()->SetMinWidth(c.Min.cx);
    f.GetConstraints()->SetMinHeight(c.Min.cy);
    f.Show();
    Pump();
    const HWND h = f.GetHandle();
    TRect r;
    GetWindowRect(h, r);
    EXPECT_EQ(r, c.Shown);
    EXPECT_EQ(f.GetBoundsRect(), c.Shown);
    EXPECT_EQ(b.SizeLimits[h].first, c.MinTold);
    // The window manager's resize to the size given holds.
    b.Resize(h, c.Shown.Width(), c.Shown.Height());
    Pump();
    GetWindowRect(h, r);
    EXPECT_EQ(r, c.Shown);
  }
  b.WorkArea = TRect{};
  b.Frame = TRect{};
}

// A window manager slow to tell a window's frame: the window was fitted with the
// frame it was expected to have, and is fitted again with the real one once that is
// known. It gets what a start with the real frame known gives: on a small screen the
// whole width and height the real frame leaves (a thinner frame than expected widens
// it), in the place such a start gives, where the window manager placed the frame
// where it was asked to go. A window the user moved meanwhile is fitted from the
// user's place, and ends whole on the screen, its frame's bottom included.
TEST(UiDesktop, AWindowFittedWithAnExpectedFrameIsFittedAgainAsWithTheRealFrameKnown) {
  THeadlessBackend& b = Headless();
  struct TCase {
    const char* Name;
    TRect Work, Expected, Real;
    TPoint PutAt;  // where the window's client area went before the frame was told (-1: left alone)
    TRect Fitted;
    bool AsKnown;  // the same as a start with the real frame known
  };
  const TRect small = Rect(0, 0, 640, 480), large = Rect(0, 0, 1024, 768);
  const TRect openbox = Rect(1, 22, 1, 6), expected = Rect(4, 24, 4, 4), none{};
  const TCase cases[] = {
      {"no frame expected, framed", small, none, Rect(1, 20, 1, 5), Point(0, 0), Bounds(1, 20, 638, 455), true},
      {"a smaller frame expected", small, Rect(1, 10, 1, 1), Rect(1, 20, 1, 5), Point(-1, -1), Bounds(1, 20, 638, 455),
       true},
      {"the frame expected", small, Rect(1, 20, 1, 5), Rect(1, 20, 1, 5), Point(-1, -1), Bounds(1, 20, 638, 455), true},
      {"a larger frame expected, the frame placed where asked", small, expected, Rect(1, 20, 1, 5), Point(1, 20),
       Bounds(1, 20, 638, 455), true},
      {"a larger frame expected, left alone", small, expected, openbox, Point(-1, -1), Bounds(1, 22, 638, 452), true},
      {"a larger frame expected, moved by the user", small, expected, openbox, Point(40, 60), Bounds(1, 22, 638, 452),
       true},
      {"a larger frame expected, moved down by the user", small, expected, openbox, Point(4, 26),
       Bounds(1, 22, 638, 452), true},
      {"a large screen, the frame placed where asked", large, expected, openbox, Point(1, 22), Bounds(1, 22, 700, 540),
       true},
      {"a large screen, moved by the user", large, expected, openbox, Point(300, 100), Bounds(300, 100, 700, 540),
       false},
      {"a large screen, moved by the user over the bottom", large, expected, openbox, Point(300, 250),
       Bounds(300, 222, 700, 540), false},
  };
  // The same window each time, asked for more than either screen holds.
  const auto showWindow = [](TForm& f) {
    f.SetBounds(-30, -30, 700, 540);
    f.GetConstraints()->SetMinWidth(600);
    f.GetConstraints()->SetMinHeight(460);
    f.Show();
    Pump();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    b.WorkArea = c.Work;
    // What a start with the real frame known gives.
    b.Frame = c.Real;
    TRect known;
    {
      TForm f(nullptr);
      showWindow(f);
      GetWindowRect(f.GetHandle(), known);
    }
    b.Frame = c.Expected;
    TForm f(nullptr);
    showWindow(f);
    const HWND h = f.GetHandle();
    if (c.PutAt.X >= 0) b.Move(h, c.PutAt.X, c.PutAt.Y);
    b.TellFrame(h, c.Real);
    Pump();
    TRect r;
    GetWindowRect(h, r);
    EXPECT_EQ(r, c.Fitted);
    if (c.AsKnown) {
      EXPECT_EQ(r, known);
    }
    // Whole on the screen, frame and all.
    EXPECT_GE(r.Left - c.Real.Left, c.Work.Left);
    EXPECT_GE(r.Top - c.Real.Top, c.Work.Top);
    EXPECT_LE(r.Right + c.Real.Right, c.Work.Right);
    EXPECT_LE(r.Bottom + c.Real.Bottom, c.Work.Bottom);
    // The window manager learns the smallest size that fits with the real frame.
    EXPECT_LE(b.SizeLimits[h].first.cy, c.Work.Height() - c.Real.Top - c.Real.Bottom);
    // Reports the window manager sent before it heard of the refit (the place it had
    // the window at, the size it held it to) leave the window where the refit put it.
    b.Move(h, c.PutAt.X >= 0 ? c.PutAt.X : 0, c.PutAt.Y >= 0 ? c.PutAt.Y : 0);
    b.Resize(h, 632, 460);
    Pump();
    GetWindowRect(h, r);
    EXPECT_EQ(r, c.Fitted);
    // A while later, a move is the user's, and left as it is.
    b.AdvanceClock(2000);
    b.Move(h, c.Fitted.Left + 5, c.Fitted.Top + 5);
    Pump();
    GetWindowRect(h, r);
    EXPECT_EQ(r, Bounds(c.Fitted.Left + 5, c.Fitted.Top + 5, c.Fitted.Width(), c.Fitted.Height()));
  }
  b.WorkArea = TRect{};
  b.Frame = TRect{};
}

// Window managers that take a window over one after another, with frames of other
// edges and work areas of other sizes: the window holds the place it had at each
// change, its frame where the frame was (with no frame before, where the window
// was), at the size asked for as far as the work area lets it, and the frame never
// drifts from change to change. Whether the program was told that place before
// (the new frame put there) or not (the new window manager put it elsewhere), and
// the new window manager's reports of the place held that follow, change nothing.
TEST(UiDesktop, AWindowTakenOverByOneWindowManagerAfterAnotherKeepsItsFramesPlace) {
  THeadlessBackend& b = Headless();
  struct TStep {
    const char* Name;
    TRect Work, Frame;
    bool Told;      // the program was told the place held before the refit
    TRect Fitted;   // the client area after the refit
  };
  const TRect openbox = Rect(1, 20, 1, 5), icewm = Rect(5, 24, 5, 5), metacity = Rect(0, 37, 0, 0);
  const TRect fluxbox = Rect(1, 20, 1, 4), screen = Rect(0, 0, 1024, 768);
  const TStep steps[] = {
      {"icewm takes over, told", Rect(0, 0, 1024, 742), icewm, true, Bounds(204, 154, 700, 540)},
      {"metacity takes over, not told", screen, metacity, false, Bounds(199, 167, 700, 540)},
      {"openbox takes over, told", screen, openbox, true, Bounds(200, 150, 700, 540)},
      {"icewm over a work area that ends above the place held", Rect(0, 0, 1024, 600), icewm, true,
       Bounds(204, 55, 700, 540)},
      {"fluxbox over a work area smaller than the window", Rect(0, 0, 640, 480), fluxbox, false,
       Bounds(1, 20, 638, 456)},
      {"openbox over the whole screen: the size asked again", screen, openbox, true, Bounds(1, 20, 700, 540)},
  };
  b.WorkArea = screen;
  b.Frame = openbox;
  TForm f(nullptr);
  f.SetBounds(200, 150, 700, 540);
  f.Show();
  Pump();
  const HWND h = f.GetHandle();
  TRect r;
  GetWindowRect(h, r);
  ASSERT_EQ(r, Bounds(200, 150, 700, 540));
  TPoint frameAt = Point(r.Left - openbox.Left, r.Top - openbox.Top);
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    b.AdvanceClock(2000);
    b.WorkArea = s.Work;
    const TPoint held = Point(frameAt.X + s.Frame.Left, frameAt.Y + s.Frame.Top);
    if (s.Told) b.Move(h, held.X, held.Y);
    b.TakeOver(h, s.Frame, held.X, held.Y);
    Pump();
    GetWindowRect(h, r);
    EXPECT_EQ(r, s.Fitted);
    // The new window manager's report of the place held leaves the window where it is.
    b.Move(h, held.X, held.Y);
    Pump();
    GetWindowRect(h, r);
    EXPECT_EQ(r, s.Fitted);
    // Whole in the work area, frame and all.
    EXPECT_GE(r.Left - s.Frame.Left, s.Work.Left);
    EXPECT_GE(r.Top - s.Frame.Top, s.Work.Top);
    EXPECT_LE(r.Right + s.Frame.Right, s.Work.Right);
    EXPECT_LE(r.Bottom + s.Frame.Bottom, s.Work.Bottom);
    frameAt = Point(r.Left - s.Frame.Left, r.Top - s.Frame.Top);
  }
  b.WorkArea = TRect{};
  b.Frame = TRect{};
}

// A file dialog with a preview, narrowed to a small screen, keeps the extension and
// the buttons whole: the list and the fields give way.
TEST(UiDesktop, AFileDialogNarrowedToASmallScreenKeepsItsExtensionWhole) {
  THeadlessBackend& b = Headless();
  b.WorkArea = Rect(0, 0, 640, 480);
  b.Frame = Rect(1, 25, 1, 5);
  auto main = MakeShownForm();
  TOpenDialog d(nullptr);
  d.SetExtensionSize(252, 60);
  TRect form, ext;
  int32_t buttonsRight = 0, listRight = 0, editRight = 0;
  TWhileUp check([&] {
    TForm* f = d.GetForm();
    GetWindowRect(f->GetHandle(), form);
    ext = d.GetExtensionPanel()->GetBoundsRect();
    for (int32_t i = 0; i < f->GetControlCount(); ++i) {
      TControl* c = f->GetControl(i);
      if (dynamic_cast<TButton*>(c)) buttonsRight = std::max(buttonsRight, c->GetLeft() + c->GetWidth());
      if (dynamic_cast<TEdit*>(c)) editRight = std::max(editRight, c->GetLeft() + c->GetWidth());
      if (c != d.GetExtensionPanel() && c->GetHeight() >= 150) listRight = std::max(listRight, c->GetLeft() + c->GetWidth());
    }
    b.KeyPress(f->GetHandle(), VK_ESCAPE);
  });
  EXPECT_FALSE(d.Execute());
  b.WorkArea = TRect{};
  b.Frame = TRect{};
  ASSERT_FALSE(form.IsEmpty());
  EXPECT_EQ(form.Width(), 638);
  EXPECT_GE(form.Left, 1);
  EXPECT_LE(form.Right, 639);
  EXPECT_EQ(ext.Width(), 252);
  EXPECT_EQ(ext.Right, form.Width());
  EXPECT_GT(buttonsRight, 0);
  EXPECT_LE(buttonsRight, ext.Left);
  EXPECT_LE(listRight, ext.Left);
  EXPECT_GT(listRight, 300);
  EXPECT_LE(editRight, buttonsRight);
}

// ---------------------------------------------------------------------------
// The end of the session: SIGTERM, which a desktop sends its programs at logout,
// and a display that is gone close the main form as its close button would, ask
// nothing, and end the program's loop, also from within a dialog.

namespace {

// The main form; closing, it asks a question, as the program does when its
// settings cannot be written.
struct TClosingMain {
  std::unique_ptr<TForm> Form = MakeShownForm(400, 300);
  int32_t Closes = 0, Answer = 0, BoxesBefore = Headless().MessageCount;
  TClosingMain() {
    Application->SetMainForm(Form.get());
    Form->OnClose = [this](TObject*, TCloseAction&) {
      ++Closes;
      Answer = Application->MessageBox("The settings could not be saved.", "", MB_OK | MB_ICONHAND);
    };
  }
  ~TClosingMain() {
    Application->SetMainForm(nullptr);
    Application->ResetTerminated();
  }
  int32_t BoxesAsked() const { return Headless().MessageCount - BoxesBefore; }
};

void LoseDisplay() {
  TRawInput ev;
  ev.Kind = TRawInputKind::DisplayLost;
  Headless().Queue(ev);
}

// Runs the loop until it ends; false when it has not after Seconds of real time.
bool LoopEnds(int Seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Application->GetTerminated()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(UiSession, ASignalToEndOrALostDisplayClosesTheMainFormAndAsksNothing) {
  // 0: the display lost; else the signal raised.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, 0}) {
    SCOPED_TRACE(sig ? strsignal(sig) : "display lost");
    TClosingMain m;
    // The signal at its default, as a program started from a terminal has it (the
    // test runner may have started the tests with it ignored).
    struct sigaction byDefault {}, runner {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    if (sig) {
      ASSERT_EQ(sigaction(sig, &byDefault, &runner), 0);
    }
    {
      TSessionEndSignal sessionEnd;
      if (sig) raise(sig);
      else LoseDisplay();
      EXPECT_TRUE(LoopEnds(20));
    }
    EXPECT_EQ(m.Closes, 1);
    EXPECT_EQ(m.Answer, mrOk);
    EXPECT_EQ(m.BoxesAsked(), 0);
    // The signal has its handling of before again.
    if (sig) {
      struct sigaction after {};
      sigaction(sig, &runner, &after);
      EXPECT_EQ(after.sa_handler, SIG_DFL);
    }
  }
}

// Ctrl+\ asks for the end with a core dump; SIGINT and SIGHUP that the program was
// started with ignored (nohup, a background job of a script) must not end it.
TEST(UiSession, SigquitAndSignalsIgnoredAtStartAreLeftAlone) {
  struct TCase {
    int Signal;
    void (*Start)(int);
  };
  for (const TCase& c : {TCase{SIGQUIT, SIG_DFL}, TCase{SIGINT, SIG_IGN}, TCase{SIGHUP, SIG_IGN}}) {
    SCOPED_TRACE(strsignal(c.Signal));
    struct sigaction start {}, before {};
    start.sa_handler = c.Start;
    sigemptyset(&start.sa_mask);
    ASSERT_EQ(sigaction(c.Signal, &start, &before), 0);
    {
      TSessionEndSignal sessionEnd;
      struct sigaction during {};
      sigaction(c.Signal, nullptr, &during);
      EXPECT_EQ(during.sa_handler, c.Start);
    }
    sigaction(c.Signal, &before, nullptr);
  }
}

TEST(UiSession, TheEndOfTheSessionEndsADialogThatIsUp) {
  TClosingMain m;
  TForm dialog(nullptr);
  dialog.SetBounds(0, 0, 200, 100);
  AddCancel(dialog);
  TWhileUp end([] { LoseDisplay(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(m.Closes, 1);
  EXPECT_EQ(m.BoxesAsked(), 0);
  EXPECT_TRUE(Application->GetTerminated());
}

// The thread that watches the display's connection during long work hears the
// other end close it, over a local socket (the X server ended) and over TCP (a
// display shown over ssh -X whose connection dropped), and takes data the server
// sends meanwhile for no end.
TEST(UiSession, TheDisplayWatchHearsTheConnectionClosedByTheOtherEnd) {
  struct TConnection {
    const char* Name;
    bool Tcp;
  };
  for (const TConnection& c : {TConnection{"local socket", false}, TConnection{"TCP", true}}) {
    SCOPED_TRACE(c.Name);
    int ours = -1, theirs = -1;
    if (c.Tcp) {
      const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(listener, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof at;
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
      ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      close(listener);
    } else {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ours = pair[0];
      theirs = pair[1];
    }
    ASSERT_GE(theirs, 0);
    TSessionEndSignal sessionEnd;
    TAbortRequest* request = SessionEndRequest();
    ASSERT_NE(request, nullptr);
    {
      TDisplayWatch watch;
      watch.Start(ours);
      // The server's events arrive, unread, while the work holds the loop.
      const char event[32] = {};
      ASSERT_EQ(write(theirs, event, sizeof event), static_cast<ssize_t>(sizeof event));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(request->Raised()) << "data from the server was taken for the display's end";
      close(theirs);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!request->Raised() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(request->Raised()) << "the connection closed by the other end went unnoticed";
    }
    close(ours);
  }
}

// A native window destroyed by another program is forgotten by the backend; the
// window manager makes it afresh at once while it is shown, else when it is shown.
TEST(UiDesktop, AWindowLostToAnotherProgramIsMadeAfreshWhenItIsNeeded) {
  auto f = MakeShownForm(300, 200);
  HWND h = f->GetHandle();
  THeadlessBackend& b = Headless();
  const int32_t shows = b.Shows[h];
  b.Lose(h);
  Pump();
  EXPECT_EQ(b.Shows[h], shows + 1);
  f->Hide();
  Pump();
  b.Lose(h);
  Pump();
  EXPECT_EQ(b.Shows[h], shows + 1);
  f->Show();
  Pump();
  EXPECT_EQ(b.Shows[h], shows + 2);
}

// The window a modal dialog belongs to, destroyed by another program while the
// dialog runs, is made afresh on top of all: the dialog belongs to the new one and
// goes back above it.
TEST(UiDesktop, AModalDialogStaysAboveItsWindowMadeAfresh) {
  auto f = MakeShownForm(300, 200);
  HWND main = f->GetHandle();
  THeadlessBackend& b = Headless();
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 200, 100);
  TButton* cancel = AddCancel(dlg);
  const int32_t shows = b.Shows[main];
  HWND owner = nullptr;
  std::vector<HWND> stacking;
  // The window lost, then Escape, whose click of the cancel button sees how things stand.
  dlg.OnShow = [&](TObject*) {
    b.Lose(main);
    b.KeyPress(dlg.GetHandle(), VK_ESCAPE);
  };
  cancel->OnClick = [&](TObject*) {
    owner = b.Owners[dlg.GetHandle()];
    stacking = b.Stacking;
  };
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  EXPECT_EQ(b.Shows[main], shows + 1);
  EXPECT_EQ(owner, main);
  auto at = [&](HWND w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
  ASSERT_LT(at(main), static_cast<ptrdiff_t>(stacking.size()));
  EXPECT_GT(at(dlg.GetHandle()), at(main));
  EXPECT_EQ(b.LastActivated, main);  // back to the window once the dialog ends
}

// Run by the program itself, the headless backend follows real time: a wait takes
// the time it names (an idle program sleeps), a wake from another thread ends an
// endless one, and the clock goes on from where it stood.
TEST(UiDesktop, OnRealTimeTheHeadlessBackendSleepsUntilInputOrATimer) {
  TRtlClockScope keep(GetRtlClock());
  THeadlessBackend b;
  b.SetNow(5000);
  b.SetRealTime();
  const auto start = std::chrono::steady_clock::now();
  b.WaitInput(80);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(75));
  EXPECT_GE(b.Now(), 5075u);
  EXPECT_LT(b.Now(), 5000u + 60000u);
  std::thread waker([&b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.Wake();
  });
  b.WaitInput(-1);  // no limit on real time: the wake ends it
  waker.join();
}

// ---------------------------------------------------------------------------
// The SDL backend itself, on SDL's off-screen video driver (no display needed).

namespace {

class TSDLOffscreen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    try {
      Backend = CreateSDLBackend();
    } catch (const EUIBackendError& e) {
      GTEST_SKIP() << "SDL's off-screen driver is not available: " << e.Message;
    }
    Backend->WindowShown(Window, Bounds(10, 10, 200, 100), WS_CAPTION | WS_THICKFRAME, 0, "test", nullptr);
    Id = SDL_GetWindowID(LastWindow());
  }
  void TearDown() override {
    Backend.reset();
    unsetenv("SDL_VIDEODRIVER");
  }
  static SDL_Window* LastWindow() {
    // The one window this test made (numbering may go on from earlier tests).
    SDL_Window* found = nullptr;
    for (Uint32 id = 1; id < 4096; ++id)
      if (SDL_Window* w = SDL_GetWindowFromID(id)) found = w;
    return found;
  }
  void PushButton(Uint32 Type, int X) {
    SDL_Event e;
    SDL_zero(e);
    e.type = Type;
    e.button.windowID = Id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = X;
    e.button.y = 5;
    SDL_PushEvent(&e);
  }
  std::vector<TRawInput> Drain() {
    std::vector<TRawInput> out;
    TRawInput ev;
    while (Backend->PollInput(ev)) out.push_back(ev);
    return out;
  }
  std::unique_ptr<TUIBackend> Backend;
  HWND Window = reinterpret_cast<HWND>(uintptr_t{0x51D0});
  Uint32 Id = 0;
};

}  // namespace

TEST_F(TSDLOffscreen, EventsLeaveInTheOrderTheyCameAfterAWait) {
  ASSERT_NE(Id, 0u);
  Drain();
  PushButton(SDL_MOUSEBUTTONDOWN, 1);
  PushButton(SDL_MOUSEBUTTONUP, 2);
  PushButton(SDL_MOUSEBUTTONDOWN, 3);
  PushButton(SDL_MOUSEBUTTONUP, 4);
  Backend->WaitInput(0);
  std::vector<TRawInput> got = Drain();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Pos.X, int32_t(i + 1));
    EXPECT_EQ(got[i].Kind, i % 2 == 0 ? TRawInputKind::MouseDown : TRawInputKind::MouseUp);
    EXPECT_EQ(got[i].Window, Window);
  }
}

TEST_F(TSDLOffscreen, AnotherThreadWakesTheWait) {
  Drain();
  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 20; ++i) Backend->Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  Backend->WaitInput(10000);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The wakes leave no input behind, and a later wake wakes again.
  EXPECT_TRUE(Drain().empty());
  std::thread again([this] { Backend->Wake(); });
  again.join();
  Backend->WaitInput(10000);
  EXPECT_TRUE(Drain().empty());
}

// The modifier keys SDL reports held as a window gets the keyboard come right behind
// its focus event: they are handed out as held, not as presses in the window.
TEST_F(TSDLOffscreen, ModifiersHeldAsTheWindowGetsTheKeyboardAreHandedOutAsHeld) {
  struct TCase {
    const char* Events;
    std::vector<std::pair<Uint32, SDL_Keycode>> Push;  // SDL_KEYDOWN with its key, or another event
    std::vector<bool> Held;                            // of each key press handed out
  };
  const TCase cases[] = {
      {"focus, Alt", {{SDL_WINDOWEVENT, 0}, {SDL_KEYDOWN, SDLK_LALT}}, {true}},
      {"focus, Control, Alt", {{SDL_WINDOWEVENT, 0}, {SDL_KEYDOWN, SDLK_LCTRL}, {SDL_KEYDOWN, SDLK_LALT}}, {true, true}},
      {"focus, a move, Alt", {{SDL_WINDOWEVENT, 0}, {SDL_MOUSEMOTION, 0}, {SDL_KEYDOWN, SDLK_LALT}}, {false}},
      {"focus, a letter", {{SDL_WINDOWEVENT, 0}, {SDL_KEYDOWN, SDLK_a}}, {false}},
      {"Alt alone", {{SDL_KEYDOWN, SDLK_LALT}}, {false}},
  };
  ASSERT_NE(Id, 0u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Events);
    Drain();
    for (auto [type, key] : c.Push) {
      SDL_Event e;
      SDL_zero(e);
      e.type = type;
      if (type == SDL_WINDOWEVENT) {
        e.window.windowID = Id;
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
      } else if (type == SDL_KEYDOWN) {
        e.key.windowID = Id;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = key;
      } else {
        e.motion.windowID = Id;
      }
      SDL_PushEvent(&e);
    }
    std::vector<bool> held;
    for (const TRawInput& ev : Drain())
      if (ev.Kind == TRawInputKind::KeyDown) held.push_back(ev.Held);
    EXPECT_EQ(held, c.Held);
  }
}

TEST_F(TSDLOffscreen, NothingIsHandedOutForAGoneWindow) {
  Drain();
  PushButton(SDL_MOUSEBUTTONDOWN, 1);
  Backend->WaitInput(0);
  Backend->WindowDestroyed(Window);
  EXPECT_TRUE(Drain().empty());
}

TEST(UiDesktop, LongWorkAsksTheWindowSystemToKeepTheWindowsShownUntilItEnds) {
  auto f = MakeShownForm(300, 200);
  SetWindowsBusy(true);
  SetWindowsBusy(true);  // work within work
  EXPECT_TRUE(Headless().Busy);
  SetWindowsBusy(false);
  EXPECT_TRUE(Headless().Busy);
  SetWindowsBusy(false);
  EXPECT_FALSE(Headless().Busy);
}

TEST(UiDesktop, MenuKeysWorkAfterAMenuClosedByAClickOutside) {
  TMenuForm m;
  auto* help = new TMenuItem(m.Form.get());
  auto* about = new TMenuItem(m.Form.get());
  help->SetCaption("&Help");
  about->SetCaption("&About");
  help->Add(about);
  m.Menu->GetItems()->Add(help);
  int abouts = 0;
  about->OnClick = [&](TObject*) { ++abouts; };
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = m.Form->GetHandle();
  auto altKey = [&](uint16_t Key) {
    h.KeyDown(top, VK_MENU);
    h.KeyPress(top, Key);
    h.KeyUp(top, VK_MENU);
    Pump();
  };
  // Alt+F, Escape twice; the Help item opened by a click and closed by a click
  // outside; then Alt+H, A.
  altKey('F');
  h.KeyPress(top, VK_ESCAPE);
  h.KeyPress(top, VK_ESCAPE);
  Pump();
  EXPECT_FALSE(IsMenuActive());
  TRect r, wr;
  GetMenuItemRect(top, m.Menu->GetItems(), 1, r);
  GetWindowRect(top, wr);
  h.Click(top, (r.Left + r.Right) / 2 - wr.Left, (r.Top + r.Bottom) / 2 - wr.Top);
  Pump();
  EXPECT_TRUE(IsMenuActive());
  h.Click(top, 300, 300);
  Pump();
  EXPECT_FALSE(IsMenuActive());
  altKey('H');
  EXPECT_TRUE(IsMenuActive());
  h.KeyPress(top, 'A');
  Pump();
  EXPECT_EQ(abouts, 1);
}
