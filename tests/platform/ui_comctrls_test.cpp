// The common controls of the dialogs: track bar, up-down, combo box, page control
// and progress bar, driven through the headless backend.
#include <gtest/gtest.h>

#include "comctrls.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

template <typename T>
T* Put(TWinControl* Parent, T* C, int32_t L, int32_t Tp, int32_t W, int32_t H) {
  C->SetParent(Parent);
  C->SetBounds(L, Tp, W, H);
  return C;
}

TPoint OnForm(TControl* C, TPoint P, TForm* F) {
  TPoint s = C->ClientToScreen(P);
  TRect wr;
  GetWindowRect(F->GetHandle(), wr);
  return Point(s.X - wr.Left, s.Y - wr.Top);
}

}  // namespace

TEST(UiComCtrls, TrackBarPagesDragsAndTakesKeys) {
  auto f = MakeShownForm(300, 100);
  auto* t = Put(f.get(), new TTrackBar(f.get()), 10, 10, 200, 45);
  t->SetMax(100);
  t->SetPageSize(10);
  int changes = 0;
  t->OnChange = [&](TObject*) { ++changes; };
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  TRect ch = t->ChannelRect();
  TPoint right = OnForm(t, Point(ch.Right - 5, (ch.Top + ch.Bottom) / 2), f.get());
  h.Click(top, right.X, right.Y);
  Pump();
  EXPECT_EQ(t->GetPosition(), 10);
  // Drag the thumb to the end of the channel.
  TRect th = t->ThumbRect();
  TPoint grab = OnForm(t, Point((th.Left + th.Right) / 2, (th.Top + th.Bottom) / 2), f.get());
  h.MouseMove(top, grab.X, grab.Y);
  h.MouseDown(top, grab.X, grab.Y);
  h.MouseMove(top, grab.X + 400, grab.Y);
  h.MouseUp(top, grab.X + 400, grab.Y);
  Pump();
  EXPECT_EQ(t->GetPosition(), 100);
  h.KeyPress(top, VK_LEFT);
  h.KeyPress(top, VK_PRIOR);
  h.KeyPress(top, VK_HOME);
  Pump();
  EXPECT_EQ(t->GetPosition(), 0);
  EXPECT_EQ(changes, 5);
}

TEST(UiComCtrls, UpDownStepsItsAssociatedEdit) {
  auto f = MakeShownForm(200, 60);
  auto* e = Put(f.get(), new TEdit(f.get()), 10, 10, 80, 21);
  auto* u = Put(f.get(), new TUpDown(f.get()), 0, 0, 17, 21);
  u->SetMin(0);
  u->SetMax(2);
  u->SetAssociate(e);
  EXPECT_EQ(e->GetWidth(), 80 - 17);
  EXPECT_EQ(u->GetLeft(), 10 + 80 - 17);
  EXPECT_EQ(e->GetText(), "0");
  std::vector<TUDBtnType> clicks;
  u->OnClick = [&](TObject*, TUDBtnType b) { clicks.push_back(b); };
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  TPoint up = OnForm(u, Point(8, 3), f.get());
  h.Click(top, up.X, up.Y);
  h.Click(top, up.X, up.Y);  // a double click counts as a second press
  Pump();
  EXPECT_EQ(e->GetText(), "2");
  h.KeyPress(top, VK_UP);  // stays at the maximum without wrapping
  h.KeyPress(top, VK_DOWN);
  Pump();
  EXPECT_EQ(e->GetText(), "1");
  EXPECT_EQ(clicks.size(), 4u);
  u->SetWrap(true);
  u->SetPosition(2);
  u->Step(btNext);
  EXPECT_EQ(u->GetPosition(), 0);
  e->SetText("7");  // typed text outside the range is limited when read back
  EXPECT_EQ(u->GetPosition(), 2);
}

TEST(UiComCtrls, ComboBoxDropsDownAndSelects) {
  auto f = MakeShownForm(200, 200);
  auto* c = Put(f.get(), new TComboBox(f.get()), 10, 10, 120, 21);
  c->SetStyle(csDropDownList);
  for (const char* s : {"B/W", "256", "16M"}) c->GetItems()->Add(s);
  c->SetItemIndex(0);
  std::vector<String> changes;
  c->OnChange = [&](TObject*) { changes.push_back(c->GetText()); };
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  TPoint p = OnForm(c, Point(50, 8), f.get());
  h.Click(top, p.X, p.Y);
  Pump();
  ASSERT_TRUE(c->GetDroppedDown());
  // The list opens under the field, one row per item.
  int32_t ih = c->GetItemHeight();
  h.Click(top, p.X, c->GetTop() + c->GetHeight() + 1 + ih * 2 + ih / 2);
  Pump();
  EXPECT_FALSE(c->GetDroppedDown());
  EXPECT_EQ(c->GetItemIndex(), 2);
  h.KeyPress(top, VK_UP);
  h.Text(top, "b");
  Pump();
  EXPECT_EQ(changes, (std::vector<String>{"16M", "256", "B/W"}));
}

TEST(UiComCtrls, AComboBoxListLongerThanItsRowsScrolls) {
  auto f = MakeShownForm(300, 300);
  auto* c = Put(f.get(), new TComboBox(f.get()), 10, 10, 160, 21);
  c->SetStyle(csDropDownList);
  for (int i = 0; i < 27; ++i) c->GetItems()->Add("Type " + std::to_string(i));
  c->SetItemIndex(0);
  c->SetFocus();
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.KeyPress(top, VK_F4);
  Pump();
  ASSERT_TRUE(c->GetDroppedDown());
  HWND list = GetCapture();
  ASSERT_NE(list, nullptr);
  // Eight rows and a bar for the rest.
  ASSERT_TRUE(GetWindowLongPtr(list, GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 0);
  // The keys move the highlight past the last row: the list follows it.
  for (int i = 0; i < 12; ++i) h.KeyPress(top, VK_DOWN);
  Pump();
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 12 - 8 + 1);
  // The wheel over the list scrolls it by three rows.
  const int32_t ih = c->GetItemHeight();
  TRect lr;
  GetWindowRect(list, lr);
  TRect fr;
  GetWindowRect(top, fr);
  const TPoint row0 = Point(lr.Left - fr.Left + 20, lr.Top - fr.Top + 1 + ih / 2);
  h.Wheel(top, row0.X, row0.Y, -WHEEL_DELTA);
  Pump();
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 8);
  // The bar's lower arrow scrolls one more row, and the list stays open.
  h.Click(top, lr.Right - fr.Left - 9, lr.Bottom - fr.Top - 6);
  Pump();
  ASSERT_TRUE(c->GetDroppedDown());
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 9);
  // A click on the first row shown picks the item there.
  h.Click(top, row0.X, row0.Y);
  Pump();
  EXPECT_FALSE(c->GetDroppedDown());
  EXPECT_EQ(c->GetItemIndex(), 9);
}

TEST(UiComCtrls, PageControlSwitchesPagesAndHidesTabs) {
  auto f = MakeShownForm(300, 200);
  auto* pc = Put(f.get(), new TPageControl(f.get()), 0, 0, 300, 200);
  TTabSheet* pages[3];
  const char* names[3] = {"JPEG", "TIFF", "GIF"};
  for (int i = 0; i < 3; ++i) {
    pages[i] = new TTabSheet(f.get());
    pages[i]->SetCaption(names[i]);
    pages[i]->SetPageControl(pc);
  }
  EXPECT_EQ(pc->GetActivePage(), pages[0]);
  EXPECT_TRUE(pages[0]->GetVisible());
  EXPECT_FALSE(pages[1]->GetVisible());
  bool allow = true;
  int changes = 0;
  pc->OnChanging = [&](TObject*, bool& a) { a = allow; };
  pc->OnChange = [&](TObject*) { ++changes; };
  Pump();
  THeadlessBackend& h = Headless();
  TRect tab = pc->TabRect(1);
  h.Click(f->GetHandle(), (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  Pump();
  EXPECT_EQ(pc->GetActivePage(), pages[1]);
  EXPECT_EQ(changes, 1);
  allow = false;
  tab = pc->TabRect(2);
  h.Click(f->GetHandle(), (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  Pump();
  EXPECT_EQ(pc->GetActivePage(), pages[1]);
  // Hiding the active tab moves to the next visible page; tab indexes skip hidden ones.
  pages[1]->SetTabVisible(false);
  EXPECT_EQ(pc->GetActivePage(), pages[2]);
  EXPECT_EQ(pages[2]->GetTabIndex(), 1);
  EXPECT_TRUE(pc->TabRect(2).IsEmpty());
  // The page fills the control below the tabs.
  EXPECT_GT(pages[2]->GetTop(), tab.Bottom - 4);
  EXPECT_LT(pages[2]->GetWidth(), 300);
}

TEST(UiComCtrls, ProgressBarFillsInProportion) {
  auto f = MakeShownForm(200, 60);
  auto* p = Put(f.get(), new TProgressBar(f.get()), 10, 10, 102, 12);
  p->SetSmooth(true);
  p->SetPosition(50);
  Pump();
  HWND w = p->GetHandle();
  COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_EQ(GetWindowPixel(w, 45, 4), hi);
  EXPECT_NE(GetWindowPixel(w, 55, 4), hi);
  p->SetPosition(500);
  EXPECT_EQ(p->GetPosition(), 100);
}

#include "buttons.h"

TEST(UiComCtrls, SpeedButtonsOfAGroupStayDownOneAtATime) {
  auto f = MakeShownForm(200, 60);
  auto* a = Put(f.get(), new TSpeedButton(f.get()), 10, 10, 23, 22);
  auto* b = Put(f.get(), new TSpeedButton(f.get()), 40, 10, 23, 22);
  auto* plain = Put(f.get(), new TSpeedButton(f.get()), 70, 10, 23, 22);
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  int clicks = 0;
  plain->OnClick = [&](TObject*) { ++clicks; };
  Pump();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.Click(top, 20, 20);
  Pump();
  EXPECT_TRUE(a->GetDown());
  h.AdvanceClock(1000);
  h.Click(top, 50, 20);
  Pump();
  EXPECT_FALSE(a->GetDown());
  EXPECT_TRUE(b->GetDown());
  h.AdvanceClock(1000);
  h.Click(top, 50, 20);  // without AllowAllUp the last one stays down
  Pump();
  EXPECT_TRUE(b->GetDown());
  h.Click(top, 80, 20);
  Pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(plain->GetDown());
  // Pressed and released outside: no click.
  h.MouseMove(top, 80, 20);
  h.MouseDown(top, 80, 20);
  h.MouseMove(top, 150, 50);
  h.MouseUp(top, 150, 50);
  Pump();
  EXPECT_EQ(clicks, 1);
}
