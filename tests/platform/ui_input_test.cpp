// Mouse and keyboard input on the headless backend: message order of a click,
// double clicks, capture while dragging, hover, focus and dialog keys, modal forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdctrls.h"
#include "ui_testutil.h"

namespace {

using Log = std::vector<std::string>;

std::string Name(UINT m) {
  switch (m) {
    case WM_LBUTTONDOWN: return "down";
    case WM_LBUTTONUP: return "up";
    case WM_LBUTTONDBLCLK: return "dblclk";
    case WM_MOUSEMOVE: return "move";
    case CM_MOUSEENTER: return "enter";
    case CM_MOUSELEAVE: return "leave";
    default: return std::to_string(m);
  }
}

// A windowed control that records its mouse messages and events.
class TProbe : public TCustomControl {
 public:
  TProbe(TComponent* Owner, Log* L, std::string Id) : TCustomControl(Owner), FLog(L), FId(std::move(Id)) {
    OnMouseDown = [this](TObject*, TMouseButton, TShiftState s, int32_t, int32_t) {
      FLog->push_back(FId + ":OnMouseDown" + (s.Contains(ssDouble) ? "(double)" : ""));
    };
    OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { FLog->push_back(FId + ":OnMouseUp"); };
    OnClick = [this](TObject*) { FLog->push_back(FId + ":OnClick"); };
    OnMouseMove = [this](TObject*, TShiftState, int32_t X, int32_t Y) { LastMove = Point(X, Y); };
  }
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_LBUTTONDOWN || M.Msg == WM_LBUTTONUP || M.Msg == WM_LBUTTONDBLCLK ||
        ((M.Msg == CM_MOUSEENTER || M.Msg == CM_MOUSELEAVE) && M.LParam == 0))
      FLog->push_back(FId + ":" + Name(M.Msg));
    TCustomControl::WndProc(M);
  }
  TPoint LastMove{-999, -999};

 private:
  Log* FLog;
  std::string FId;
};

// The same for a window-less control, which its parent feeds.
class TGraphicProbe : public TGraphicControl {
 public:
  TGraphicProbe(TComponent* Owner, Log* L, std::string Id) : TGraphicControl(Owner), FLog(L), FId(std::move(Id)) {
    OnClick = [this](TObject*) { FLog->push_back(FId + ":OnClick"); };
    OnMouseMove = [this](TObject*, TShiftState, int32_t X, int32_t Y) { LastMove = Point(X, Y); };
  }
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_LBUTTONDOWN || M.Msg == WM_LBUTTONUP || ((M.Msg == CM_MOUSEENTER || M.Msg == CM_MOUSELEAVE) && M.LParam == 0))
      FLog->push_back(FId + ":" + Name(M.Msg));
    TGraphicControl::WndProc(M);
  }
  TPoint LastMove{-999, -999};

 private:
  Log* FLog;
  std::string FId;
};

template <typename T>
T* Place(TWinControl* Parent, T* C, int32_t L, int32_t Tp, int32_t W, int32_t H) {
  C->SetParent(Parent);
  C->SetBounds(L, Tp, W, H);
  return C;
}

}  // namespace

TEST(UiInput, ClickGivesDownThenUpAndTheClickBetweenTheEvents) {
  auto f = MakeShownForm();
  Log log;
  auto* p = Place(f.get(), new TProbe(f.get(), &log, "p"), 10, 10, 50, 30);
  Pump();
  Headless().Click(f->GetHandle(), 20, 20);
  Pump();
  // Messages are logged as they arrive; the click fires while the button-up is handled.
  EXPECT_EQ(log, (Log{"p:enter", "p:down", "p:OnMouseDown", "p:up", "p:OnClick", "p:OnMouseUp"}));
  (void)p;
}

TEST(UiInput, DoubleClickIsSynthesisedWithinTheTimeAndDistance) {
  auto f = MakeShownForm();
  Log log;
  Place(f.get(), new TProbe(f.get(), &log, "p"), 10, 10, 50, 30);
  THeadlessBackend& h = Headless();
  h.AdvanceClock(1000);  // far from any earlier click
  HWND top = f->GetHandle();
  h.Click(top, 20, 20);
  h.AdvanceClock(200);
  h.Click(top, 21, 21);
  h.AdvanceClock(600);
  h.Click(top, 21, 21);
  Pump();
  Log downs;
  for (auto& s : log)
    if (s == "p:down" || s == "p:dblclk" || s == "p:OnMouseDown(double)") downs.push_back(s);
  EXPECT_EQ(downs, (Log{"p:down", "p:dblclk", "p:OnMouseDown(double)", "p:down"}));
}

TEST(UiInput, CaptureKeepsTheDragOnThePressedControl) {
  auto f = MakeShownForm(300, 100);
  Log log;
  auto* a = Place(f.get(), new TProbe(f.get(), &log, "a"), 10, 10, 50, 50);
  auto* b = Place(f.get(), new TProbe(f.get(), &log, "b"), 100, 10, 50, 50);
  auto* g = Place(f.get(), new TGraphicProbe(f.get(), &log, "g"), 200, 10, 50, 50);
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.MouseMove(top, 20, 20);
  h.MouseDown(top, 20, 20);
  h.MouseMove(top, 120, 30);  // over b, but a has the mouse
  Pump();
  EXPECT_EQ(a->LastMove, Point(110, 20));
  EXPECT_EQ(b->LastMove, Point(-999, -999));
  EXPECT_EQ(GetCapture(), a->GetHandle());
  h.MouseUp(top, 120, 30);
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  // Released outside: no click, and b only now learns the mouse is over it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "a:OnClick"), 0);
  EXPECT_EQ(log.back(), "b:enter");
  // A window-less control is captured through its parent.
  log.clear();
  h.MouseMove(top, 210, 20);
  h.MouseDown(top, 210, 20);
  h.MouseMove(top, 20, 90);
  Pump();
  EXPECT_EQ(g->LastMove, Point(-180, 80));
  EXPECT_EQ(GetCapture(), f->GetHandle());
  h.MouseMove(top, 215, 25);
  h.MouseUp(top, 215, 25);
  Pump();
  EXPECT_EQ(std::count(log.begin(), log.end(), "g:OnClick"), 1);
}

TEST(UiInput, HoverEntersAndLeavesWindowedAndWindowlessControls) {
  auto f = MakeShownForm(300, 100);
  Log log;
  Place(f.get(), new TGraphicProbe(f.get(), &log, "g"), 10, 10, 50, 50);
  Place(f.get(), new TProbe(f.get(), &log, "w"), 100, 10, 50, 50);
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.MouseMove(top, 5, 5);
  h.MouseMove(top, 20, 20);
  h.MouseMove(top, 30, 30);
  h.MouseMove(top, 110, 20);
  h.MouseLeave(top);
  Pump();
  EXPECT_EQ(log, (Log{"g:enter", "g:leave", "w:enter", "w:leave"}));
}

TEST(UiInput, TabMovesTheFocusAndDialogKeysPressDefaultAndCancel) {
  auto f = MakeShownForm(300, 200);
  auto* e1 = Place(f.get(), new TEdit(f.get()), 10, 10, 100, 21);
  auto* e2 = Place(f.get(), new TEdit(f.get()), 10, 40, 100, 21);
  auto* ok = Place(f.get(), new TButton(f.get()), 10, 80, 75, 25);
  auto* cancel = Place(f.get(), new TButton(f.get()), 100, 80, 75, 25);
  ok->SetDefault(true);
  cancel->SetCancel(true);
  int oks = 0, cancels = 0;
  ok->OnClick = [&](TObject*) { ++oks; };
  cancel->OnClick = [&](TObject*) { ++cancels; };
  e1->SetFocus();
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  EXPECT_TRUE(e1->Focused());
  h.KeyPress(top, VK_TAB);
  Pump();
  EXPECT_TRUE(e2->Focused());
  EXPECT_EQ(f->GetActiveControl(), e2);
  h.KeyDown(top, VK_SHIFT);
  h.KeyPress(top, VK_TAB);
  h.KeyUp(top, VK_SHIFT);
  Pump();
  EXPECT_TRUE(e1->Focused());
  // Enter in an edit presses the default button; Escape the cancel button.
  h.Text(top, "ab");
  h.KeyPress(top, VK_RETURN);
  h.KeyPress(top, VK_ESCAPE);
  Pump();
  EXPECT_EQ(e1->GetText(), "ab");
  EXPECT_EQ(oks, 1);
  EXPECT_EQ(cancels, 1);
  // With the focus on the cancel button, Enter presses that one instead.
  cancel->SetFocus();
  h.KeyPress(top, VK_RETURN);
  Pump();
  EXPECT_EQ(oks, 1);
  EXPECT_EQ(cancels, 2);
  EXPECT_FALSE(ok->GetActive());
}

TEST(UiInput, ModalFormReturnsItsModalResult) {
  auto main = MakeShownForm(300, 200);
  int mainClicks = 0;
  auto* mainButton = Place(main.get(), new TButton(main.get()), 10, 10, 75, 25);
  mainButton->OnClick = [&](TObject*) { ++mainClicks; };
  Pump();
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 200, 100);
  dlg.SetPosition(poScreenCenter);
  auto* yes = Place(&dlg, new TButton(&dlg), 20, 20, 75, 25);
  yes->SetModalResult(mrYes);
  THeadlessBackend& h = Headless();
  int shows = 0;
  dlg.OnShow = [&](TObject*) {
    ++shows;
    // The main form is disabled while the dialog runs: this click goes nowhere.
    h.Click(main->GetHandle(), 20, 20);
    HWND d = dlg.GetHandle();
    h.Click(d, 30, 30);
  };
  EXPECT_EQ(dlg.ShowModal(), mrYes);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(mainClicks, 0);
  EXPECT_FALSE(dlg.GetVisible());
  EXPECT_EQ(dlg.GetLeft(), (1024 - 200) / 2);
  EXPECT_TRUE(IsWindowEnabled(main->GetHandle()));
  // Closing the dialog (Escape with a cancel button) gives mrCancel.
  auto* cancel = Place(&dlg, new TButton(&dlg), 100, 20, 75, 25);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  dlg.OnShow = [&](TObject*) { h.KeyPress(dlg.GetHandle(), VK_ESCAPE); };
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
}

TEST(UiInput, KeyPreviewLetsTheFormSeeKeysFirst) {
  auto f = MakeShownForm();
  auto* e = Place(f.get(), new TEdit(f.get()), 10, 10, 100, 21);
  f->SetKeyPreview(true);
  std::vector<uint16_t> seen;
  f->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) {
    seen.push_back(Key);
    if (Key == VK_F2) Key = 0;  // the form eats F2
  };
  std::vector<uint16_t> editSeen;
  e->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { editSeen.push_back(Key); };
  e->SetFocus();
  Headless().KeyPress(f->GetHandle(), VK_F2);
  Headless().KeyPress(f->GetHandle(), VK_F3);
  Pump();
  EXPECT_EQ(seen, (std::vector<uint16_t>{VK_F2, VK_F3}));
  EXPECT_EQ(editSeen, (std::vector<uint16_t>{VK_F3}));
}

namespace {

// A control that records the scroll requests of its own scroll bar.
class TScroller : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::vector<std::pair<int, int>> Requests;  // (code, position)
  int Wheel = 0;

 protected:
  void WMVScroll(TMessage& M) override { Requests.emplace_back(LOWORD(M.WParam), static_cast<int16_t>(HIWORD(M.WParam))); }
  bool DoMouseWheel(TShiftState, int32_t Delta, TPoint) override {
    Wheel += Delta;
    return true;
  }
};

}  // namespace

TEST(UiInput, ScrollBarArrowsAndThumbSendScrollRequests) {
  auto f = MakeShownForm(200, 200);
  auto* s = Place(f.get(), new TScroller(f.get()), 0, 0, 100, 120);
  Pump();
  HWND w = s->GetHandle();
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  si.nMax = 99;
  si.nPage = 20;
  SetScrollInfo(w, SB_VERT, si, true);
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.Click(top, 90, 5);     // the top arrow
  h.Click(top, 90, 114);   // the bottom arrow
  h.Click(top, 90, 100);   // the track below the thumb
  Pump();
  using R = std::vector<std::pair<int, int>>;
  EXPECT_EQ(s->Requests, (R{{SB_LINEUP, 0}, {SB_ENDSCROLL, 0}, {SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}, {SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));
  s->Requests.clear();
  // Drag the thumb (at the top of the track: position 0) down to the end of the free track.
  int32_t track = 120 - 2 * 17, thumb = track * 20 / 100;
  h.MouseMove(top, 90, 17 + thumb / 2);
  h.MouseDown(top, 90, 17 + thumb / 2);
  h.MouseMove(top, 90, 17 + thumb / 2 + (track - thumb));
  h.MouseUp(top, 90, 17 + thumb / 2 + (track - thumb));
  Pump();
  ASSERT_EQ(s->Requests.size(), 3u);
  EXPECT_EQ(s->Requests[0].first, SB_THUMBTRACK);
  EXPECT_EQ(s->Requests[0].second, 80);  // the last position the page allows: 99 - 20 + 1
  EXPECT_EQ(s->Requests[1], (std::pair<int, int>{SB_THUMBPOSITION, 80}));
  EXPECT_EQ(s->Requests[2].first, SB_ENDSCROLL);
  // The wheel goes to the focused control.
  s->SetFocus();
  h.Wheel(top, 10, 10, -WHEEL_DELTA);
  Pump();
  EXPECT_EQ(s->Wheel, -WHEEL_DELTA);
}

TEST(UiInput, AHeadlessLoopWithNothingToWaitForFailsInsteadOfHanging) {
  auto main = MakeShownForm();
  THeadlessBackend& h = Headless();
  h.IdleLimitMs = 50;
  TForm dlg(nullptr);
  dlg.SetBounds(0, 0, 100, 50);
  EXPECT_THROW(dlg.ShowModal(), EUIBackendError);
  h.IdleLimitMs = 10000;
  EXPECT_FALSE(dlg.GetVisible());
  EXPECT_TRUE(IsWindowEnabled(main->GetHandle()));
  EXPECT_FALSE(dlg.GetFormState().Contains(fsModal));
}
