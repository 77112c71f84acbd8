// The measure rules of the styled main menu: bar items, drop-down items with and
// without glyphs, shortcuts and "Win+" keys, the side bar, separators, heights.
#include <gtest/gtest.h>

#include "menus_testutil.h"

namespace {

// A canvas on a memory context, with the system menu font as the window system hands it.
struct TMeasureCanvas {
  // A context made from nullptr matches the screen but belongs to no window, so text can be
  // measured without a form on show.
  HDC DC = CreateCompatibleDC(nullptr);
  TCanvas C;
  TMeasureCanvas() {
    C.SetHandle(DC);
    AssignSystemMenuFont(C.GetFont());
  }
  ~TMeasureCanvas() {
    // The canvas must let go of the handle first: C is destroyed only after this body has run and
    // would otherwise still hold a deleted context.
    C.SetHandle(nullptr);
    DeleteDC(DC);
  }
  // Measures S without its hotkey mark, in F or, when F is null, in the font the canvas already
  // has. The old font is put back from a copy because the same canvas later goes to
  // MeasureMenuItem, which should find the system menu font there.
  TSize Text(TFont* F, const String& S) {
    TFont keep;
    keep.Assign(C.GetFont());
    if (F) C.SetFont(F);
    TSize r = C.TextExtent(StripHotkey(S));
    C.SetFont(&keep);
    return r;
  }
};

constexpr int32_t kIncoming = 19;  // the height the window system hands a drop-down item

}  // namespace

// Expected widths are sums over text measured on the same canvas, so no font's pixel width is
// fixed here. The setups run in table order and are not undone: SetUseSystemFont(false) stands
// after the rows that measure with the selected item's font, and the rows behind it use plain,
// which has a styler of its own.
TEST(StyledMenuMeasure, RulesForEveryKindOfItem) {
  TStyledMenuForm f;
  TMeasureCanvas m;
  TCustomStyledMenuStyler* s = f.Menu->GetCurrentMenuStyler();
  TFont* selectedFont = s->GetSelectedItem()->GetFont();  // the styler's own font is off: the selected one measures
  // The bar rows expect iMenuHeight from these metrics as their height, not the incoming
  // kIncoming.
  TNonClientMetrics ncm;
  SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  const String altF4 = ShortCutToText(f.Close->GetShortCut());
  TBitmap bmp;
  bmp.SetSize(16, 16);
  TStyledMainMenu plain(nullptr);  // a menu without an image list
  auto* plainItem = new TMenuItem(nullptr);
  plainItem->SetCaption("Plain");
  auto* plainParent = new TMenuItem(nullptr);
  plainParent->SetCaption("Bar");
  plainParent->Add(plainItem);
  plain.GetItems()->Add(plainParent);
  auto* withBitmap = new TMenuItem(nullptr);
  withBitmap->SetCaption("Bitmap");
  withBitmap->SetBitmap(&bmp);
  plainParent->Add(withBitmap);

  struct Case {
    const char* What;
    TStyledMainMenu* Menu;
    TMenuItem* Item;
    bool SideBar;
    std::function<void()> Setup;
    int32_t Width, Height;
  };
  const int32_t iconBar = s->GetIconBar()->GetSize();
  // With an icon bar of 24 and a text 50 wide this gives 24 + 15 + 50 + 7 + 17 = 113. A shortcut
  // is measured as one string with its caption.
  auto dropWidth = [&](const String& text) { return iconBar + 15 + m.Text(selectedFont, text).cx + 7 + 17; };
  // Widths and heights are worked out while the table is built, before the first Setup runs, so
  // the Win+ row has to spell out its text. Drop-down heights start from 19: 19 + 5 = 24 with
  // images, 19 - 3 + 5 = 21 and so 22 without a glyph. A separator is its width + 2. In the own
  // font, a text height of 13 gives (13 + 6 + 1) / 2 * 2 = 20.
  const Case cases[] = {
      {"bar item without glyph: its text width", f.Menu, f.File, false, [] {},
       m.Text(nullptr, f.File->GetCaption()).cx, ncm.iMenuHeight},
      {"bar item with an image: image width + text width + 7", f.Menu, f.Help, false, [&] { f.Help->SetImageIndex(0); },
       16 + m.Text(nullptr, f.Help->GetCaption()).cx + 7, ncm.iMenuHeight},
      {"separator of width 1: 3 high", f.Menu, f.Line, false, [] {}, -2, 3},
      {"separator of width 4: 6 high", f.Menu, f.Line, false, [&] { s->GetSeparator()->SetWidth(4); }, -2, 6},
      {"item in a menu with images: at least the image height + 5", f.Menu, f.Grid, false, [] {},
       dropWidth(f.Grid->GetCaption()), 24},
      {"item with a shortcut: caption and shortcut text", f.Menu, f.Close, false, [] {},
       dropWidth(f.Close->GetCaption() + altF4), 24},
      {"Win+ shortcut: its text once more", f.Menu, f.Props, false,
       [&] { f.Props->SetShortCut(TShortCut('E' | 0x0200)); },
       dropWidth(f.Props->GetCaption() + "Win+E") + m.Text(selectedFont, "Win+").cx, 24},
      {"side bar beside the item: its size and splitter", f.Menu, f.Open, true, [] {},
       dropWidth(f.Open->GetCaption()) + 24 + 1, 24},
      {"own font: text height + 6, rounded up to even", f.Menu, f.Open, false,
       [&] { s->SetUseSystemFont(false); },
       iconBar + 15 + m.Text(s->GetFont(), f.Open->GetCaption()).cx + 7 + 17,
       (m.Text(s->GetFont(), "Wg").cy + 6 + 1) / 2 * 2},
      {"no glyph at all: 3 less + 5, even", &plain, plainItem, false, [] {},
       iconBar + 15 + m.Text(plain.GetCurrentMenuStyler()->GetSelectedItem()->GetFont(), "Plain").cx + 7 + 17, 22},
      {"bitmap item: at least 16 + 5", &plain, withBitmap, false, [] {},
       iconBar + 15 + m.Text(plain.GetCurrentMenuStyler()->GetSelectedItem()->GetFont(), "Bitmap").cx + 7 + 17, 24},
  };
  for (const Case& c : cases) {
    c.Setup();
    // Both are in-out values, so h is set back for each row; a height left by the row before would
    // shift the result.
    int32_t w = 0, h = kIncoming;
    c.Menu->MeasureMenuItem(c.Item, &m.C, w, h, c.SideBar);
    EXPECT_EQ(w, c.Width) << c.What;
    EXPECT_EQ(h, c.Height) << c.What;
    // A separator may be 3 high and a bar item follows the system's height, so evenness is asked
    // of the other items only.
    if (!IsBarItem(c.Item) && !c.Item->IsLine()) {
      EXPECT_EQ(h % 2, 0) << c.What;
    }
  }
  delete plainParent;
}

TEST(StyledMenuMeasure, ItemsKeepTheirOwnHandlers) {
  TStyledMenuForm f;
  TMenuItem* own = f.Item("Own");
  bool measured = false, drawn = false;
  // The handlers are set before the items are added to File, because by the time Add returns the
  // free handler slots are expected to be filled.
  own->OnMeasureItem = [&](TObject*, TCanvas*, int32_t& W, int32_t& H) {
    measured = true;
    W = 90;
    H = 20;
  };
  TMenuItem* ownDraw = f.Item("Own draw");
  ownDraw->OnDrawItem = [&](TObject*, TCanvas*, TRect, bool) { drawn = true; };
  f.File->Add(own);
  f.File->Add(ownDraw);
  // target gives null when the slot holds another kind of handler. The two slots are judged apart:
  // own keeps its measuring but gets the styled drawing, while ownDraw gets the styled measuring
  // and its advanced slot stays empty.
  EXPECT_FALSE(own->OnMeasureItem.target<TStyledMeasureHandler>());
  EXPECT_TRUE(own->OnAdvancedDrawItem.target<TStyledDrawHandler>());
  EXPECT_TRUE(ownDraw->OnMeasureItem.target<TStyledMeasureHandler>());
  EXPECT_FALSE(ownDraw->OnAdvancedDrawItem);
  // Every other item carries the menu's handlers, once.
  EXPECT_TRUE(f.Grid->OnAdvancedDrawItem.target<TStyledDrawHandler>());
  // Opening the drop-down and painting its window is what makes the items' own handlers run and
  // set the two flags.
  HWND drop = f.OpenFile();
  ASSERT_NE(drop, nullptr);
  UpdateAllWindows();
  EXPECT_TRUE(measured);
  EXPECT_TRUE(drawn);
}

TEST(StyledMenuMeasure, VersionAndUpdates) {
  TStyledMainMenu m(nullptr);
  EXPECT_EQ(m.GetVersion(), "2.0.0.0");
  m.SetVersion("9.9");
  EXPECT_EQ(m.GetVersion(), "2.0.0.0");
  EXPECT_EQ(m.GetMenuByte(), 255);
  EXPECT_TRUE(m.GetOwnerDraw());
  ASSERT_NE(m.GetInternalStyler(), nullptr);
  EXPECT_EQ(m.GetInternalStyler()->GetName(), "InternalMenuStyler");
  EXPECT_EQ(m.GetCurrentMenuStyler(), m.GetInternalStyler());
  EXPECT_EQ(GetMenuInterface(&m), static_cast<IStyledMenu*>(&m));
  TMainMenu other(nullptr);
  EXPECT_EQ(GetMenuInterface(&other), nullptr);
  // Updates nest as a counter: 1, 2, then 1 after the first EndUpdate, which still counts as
  // updating.
  m.BeginUpdate();
  m.BeginUpdate();
  m.EndUpdate();
  EXPECT_TRUE(m.GetUpdating());
  m.EndUpdate();
  m.EndUpdate();  // not below zero
  EXPECT_FALSE(m.GetUpdating());
  // A chosen styler replaces the internal one; removing it brings a new internal one.
  auto* s = new TStyledMenuStyler(nullptr);
  m.SetMenuStyler(s);
  EXPECT_EQ(m.GetInternalStyler(), nullptr);
  EXPECT_EQ(m.GetCurrentMenuStyler(), s);
  EXPECT_EQ(s->GetMenu(), static_cast<IStyledMenu*>(&m));
  // Deleting the styler has to clear the menu's pointer to it, or GetCurrentMenuStyler would
  // return freed memory.
  delete s;
  EXPECT_EQ(m.GetMenuStyler(), nullptr);
  ASSERT_NE(m.GetInternalStyler(), nullptr);
  EXPECT_EQ(m.GetCurrentMenuStyler(), m.GetInternalStyler());
  // A styler that outlives its menu forgets it.
  TStyledMenuStyler outliving(nullptr);
  {
    // The inner block ends the menu's life before that of the styler, the reverse of the delete
    // above.
    TStyledMainMenu shortLived(nullptr);
    shortLived.SetMenuStyler(&outliving);
  }
  EXPECT_EQ(outliving.GetMenu(), nullptr);
  outliving.GetIconBar()->SetSize(30);  // reaches no menu
}

TEST(StyledMenuMeasure, LoadingHooksEveryItemOnceLoaded) {
  TStyledMainMenu m(nullptr);
  TStyledMenuStyler chosen(nullptr);
  m.SetLoading(true);
  auto* bar = new TMenuItem(nullptr);
  bar->SetCaption("&File");
  auto* child = new TMenuItem(nullptr);
  child->SetCaption("&Open");
  bar->Add(child);
  m.GetItems()->Add(bar);
  EXPECT_FALSE(child->OnAdvancedDrawItem) << "nothing is hooked while the menu loads";
  // A styler chosen during loading must still be the current one when loading ends, with no
  // internal styler beside it.
  m.SetMenuStyler(&chosen);
  m.SetLoading(false);
  // One slot is checked on the bar item and the other on its child, so the hooking must reach
  // below the top level.
  EXPECT_TRUE(bar->OnAdvancedDrawItem.target<TStyledDrawHandler>());
  EXPECT_TRUE(child->OnMeasureItem.target<TStyledMeasureHandler>());
  EXPECT_EQ(m.GetInternalStyler(), nullptr);
  EXPECT_EQ(m.GetCurrentMenuStyler(), &chosen);
  EXPECT_TRUE(m.GetOwnerDraw());
  // Taking the styler away cuts the link on both sides: the menu makes an internal styler and
  // chosen forgets the menu.
  m.SetMenuStyler(nullptr);
  EXPECT_NE(m.GetInternalStyler(), nullptr);
  EXPECT_EQ(chosen.GetMenu(), nullptr);
}
