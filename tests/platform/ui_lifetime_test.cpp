// Freeing controls and screen resources while others still know them: a child
// freed without leaving its parent first, the screen's cursor table. Run under
// AddressSanitizer and LeakSanitizer, a fault shows as a report.
#include <gtest/gtest.h>

#include <functional>

#include "comctrls.h"
#include "extctrls.h"
#include "stdctrls.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

// One kind of child and what is done to it before it is freed.
struct TChildCase {
  const char* Name;
  std::function<TControl*(TForm* Form)> Make;
};

}  // namespace

TEST(UiLifetime, AChildFreedWithoutLeavingItsParentLeavesIt) {
  const TChildCase cases[] = {
      {"panel with a label of its own",
       [](TForm* f) {
         auto* p = new TPanel(nullptr);
         p->SetParent(f);
         p->SetBounds(10, 10, 80, 40);
         auto* l = new TLabel(nullptr);
         l->SetParent(p);
         l->SetCaption("inner");
         return p;
       }},
      {"focused edit",
       [](TForm* f) {
         auto* e = new TEdit(nullptr);
         e->SetParent(f);
         e->SetBounds(10, 10, 80, 20);
         e->SetFocus();
         return e;
       }},
      {"label under the mouse",
       [](TForm* f) {
         auto* l = new TLabel(nullptr);
         l->SetParent(f);
         l->SetBounds(10, 10, 80, 20);
         l->SetCaption("hovered");
         Headless().MouseMove(f->GetHandle(), 20, 15);
         return l;
       }},
      {"button owned by the form and pressed",
       [](TForm* f) {
         auto* b = new TButton(f);
         b->SetParent(f);
         b->SetBounds(10, 10, 80, 25);
         Headless().MouseDown(f->GetHandle(), 20, 15);
         return b;
       }},
  };
  for (const TChildCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = MakeShownForm(200, 100);
    const int32_t before = form->GetControlCount();
    TControl* child = c.Make(form.get());
    Pump();
    ASSERT_EQ(form->GetControlCount(), before + 1);
    delete child;
    EXPECT_EQ(form->GetControlCount(), before);
    // The form goes on living without the child: painting, the mouse, keys, and its end.
    form->Invalidate();
    Headless().MouseMove(form->GetHandle(), 25, 20);
    Headless().MouseUp(form->GetHandle(), 25, 20);
    Headless().KeyPress(form->GetHandle(), VK_TAB);
    Pump();
    UpdateAllWindows();
  }
}

// An up-down whose edit only leaves the owner they shared gives the edit its key
// handler back: keys typed after the up-down is freed do not reach it.
TEST(UiLifetime, AnUpDownLetsGoOfAnAssociateTakenFromTheirOwner) {
  auto form = MakeShownForm(200, 100);
  TComponent other(nullptr);
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(10, 10, 60, 20);
  int keys = 0;
  edit->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { ++keys; };
  auto* updown = new TUpDown(form.get());
  updown->SetParent(form.get());
  updown->SetAssociate(edit);
  other.InsertComponent(edit);
  EXPECT_EQ(updown->GetAssociate(), nullptr);
  delete updown;
  edit->SetFocus();
  Headless().KeyPress(form->GetHandle(), VK_UP);
  Pump();
  EXPECT_EQ(keys, 1);
  edit->SetParent(nullptr);
}

namespace {

HCURSOR MakeCursor() {
  HBITMAP color = CreateBitmap(4, 4, 1, 32, nullptr), mask = CreateBitmap(4, 4, 1, 1, nullptr);
  HCURSOR c = CreateIconFromBitmaps(color, mask, false, TPoint{1, 1});
  DeleteObject(color);
  DeleteObject(mask);
  return c;
}

}  // namespace

// The screen owns the cursors it is given: a replaced one is freed (LeakSanitizer
// reports it otherwise), one still registered under another number stays usable,
// and the screen frees the rest when it goes.
TEST(UiLifetime, TheScreenFreesTheCursorsItReplaces) {
  Headless();
  constexpr TCursor first = 20001, second = 20002;
  TScreen screen(nullptr);
  screen.SetCursors(first, MakeCursor());
  screen.SetCursors(first, MakeCursor());
  screen.SetCursors(first, screen.GetCursors(crHandPoint));  // a standard one is shared, never freed
  EXPECT_EQ(screen.GetCursors(first), screen.GetCursors(crHandPoint));

  HCURSOR shared = MakeCursor();
  screen.SetCursors(first, shared);
  screen.SetCursors(second, shared);
  screen.SetCursors(first, nullptr);
  ASSERT_EQ(screen.GetCursors(second), shared);
  SetCursor(shared);  // reads the image: still there
  EXPECT_EQ(GetCursor(), shared);
  screen.SetCursors(second, MakeCursor());  // the last number of `shared` goes: freed
  EXPECT_NE(GetCursor(), shared);           // and no longer taken for the cursor shown
  SetCursor(screen.GetCursors(crDefault));
}
