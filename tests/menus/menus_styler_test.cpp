// The menu stylers and their style elements: defaults, indexed colours, the
// Assign tables, the refresh each setter asks for, and the fantasy presets.
#include <gtest/gtest.h>

#include "StyledMenuStylers.h"
#include "StyledMenus.h"

namespace {

// A menu that counts the item updates its styler asks for.
struct TCountingMenu {
  TStyledMainMenu Menu{nullptr};
  int32_t Updates = 0;
  TCountingMenu() {
    // The handler keeps the address of this object, so a TCountingMenu must stay where it was
    // built. Only changes reported without a source item count as updates; a change that names one
    // item is passed over.
    Menu.OnChange = [this](TObject*, TMenuItem* Source, bool) {
      if (!Source) ++Updates;
    };
  }
};

}  // namespace

// Colours are written as blue, green, red from the high byte down: the check colour 0x6FC0FF is
// red 0xFF, green 0xC0, blue 0x6F, an orange. clNone stands for a colour that is not set. Other
// tests here lean on these values, for instance to show that Assign left a colour alone.
TEST(StyledMenuStyler, DefaultsOfANewStyler) {
  TStyledMenuStyler s(nullptr);
  EXPECT_TRUE(s.GetUseSystemFont());
  EXPECT_EQ(s.GetMenuBorderColor(), 0x7C7C94);
  EXPECT_EQ(s.GetBackground()->GetColor(), 0xFFFAFD);
  EXPECT_EQ(s.GetBackground()->GetColorTo(), clNone);
  EXPECT_EQ(s.GetBackground()->GetPosition(), bpCenter);
  EXPECT_EQ(s.GetIconBar()->GetColor(), 0xFFF9F9);
  EXPECT_EQ(s.GetIconBar()->GetColorTo(), 0xBBA0A1);
  EXPECT_EQ(s.GetIconBar()->GetGradientDirection(), gdHorizontal);
  EXPECT_EQ(s.GetIconBar()->GetCheckColor(), 0x6FC0FF);
  EXPECT_EQ(s.GetIconBar()->GetSize(), 24);
  EXPECT_EQ(s.GetIconBar()->GetSeparatorColor(), clNone);
  EXPECT_EQ(s.GetSelectedItem()->GetColor(), 0xC2EEFF);
  EXPECT_EQ(s.GetSelectedItem()->GetBorderColor(), 0x6F4B4B);
  EXPECT_EQ(s.GetSelectedItem()->GetCheckColor(), 0x3E80FE);
  EXPECT_EQ(s.GetSelectedItem()->GetFont()->GetColor(), clWindowText);
  EXPECT_EQ(s.GetRootItem()->GetColor(), 0xE5D7D7);
  EXPECT_EQ(s.GetRootItem()->GetColorTo(), 0xF7F2F2);
  EXPECT_EQ(s.GetRootItem()->GetSelectedColorTo(), 0xCDB8B9);
  EXPECT_EQ(s.GetRootItem()->GetSelectedBorderColor(), 0x947C7C);
  EXPECT_EQ(s.GetRootItem()->GetHoverColor(), 0xCFF6FF);
  EXPECT_EQ(s.GetRootItem()->GetHoverColorMirror(), clNone);
  EXPECT_EQ(s.GetRootItem()->GetHoverTextColor(), clWindowText);
  EXPECT_EQ(s.GetSideBar()->GetFont()->GetName(), "Tahoma");
  EXPECT_EQ(s.GetSideBar()->GetFont()->GetSize(), 14);
  EXPECT_EQ(s.GetSideBar()->GetFont()->GetColor(), clWhite);
  EXPECT_FALSE(s.GetSideBar()->GetVisible());
  EXPECT_EQ(s.GetSideBar()->GetSplitterColor(), 0x808080);
  EXPECT_EQ(s.GetSideBar()->GetBorderColor(), 0xA19D9D);
  EXPECT_EQ(s.GetSideBar()->GetVerticalOffset(), 6);
  EXPECT_EQ(s.GetSideBar()->GetDirection(), dDownToUp);
  EXPECT_EQ(s.GetSeparator()->GetColor(), 0x8F6D6E);
  EXPECT_EQ(s.GetSeparator()->GetWidth(), 1);
  EXPECT_EQ(s.GetSeparator()->GetMargin(), 2);
  EXPECT_EQ(s.GetSeparator()->GetGradientType(), gtBoth);
  // The three glyphs come from our resources, transparent.
  for (TBitmap* g : {s.GetGlyphs()->GetSubMenu(), s.GetGlyphs()->GetCheck(), s.GetGlyphs()->GetRadio()}) {
    // An empty bitmap here would mean that the glyph's resource did not load.
    EXPECT_FALSE(g->GetEmpty());
    EXPECT_TRUE(g->GetTransparent());
  }
  EXPECT_EQ(s.GetGlyphs()->GetCheck()->GetWidth(), 16);
}

TEST(StyledMenuStyler, IndexedColoursRaiseOutsideTheirGroup) {
  TStyledMenuStyler s(nullptr);
  // The call is wrapped in a function so that it throws inside the try block below and not while
  // the table is built.
  struct Case {
    std::function<void()> Call;
    int32_t Index;
  };
  // The indices lie outside their groups at either end: -1 is below, and 4 comes right after 3,
  // which is still valid for the root item's hover colours, as the check after the loop shows.
  const Case cases[] = {
      {[&] { s.GetRootItem()->GetSelectedColorByIndex(4); }, 4},
      {[&] { s.GetRootItem()->SetHoverColorByIndex(-1, clRed); }, -1},
      {[&] { s.GetBackground()->GetColorByIndex(2); }, 2},
      {[&] { s.GetIconBar()->SetCheckColorByIndex(2, clRed); }, 2},
      {[&] { s.GetSelectedItem()->GetRadioColorByIndex(7); }, 7},
  };
  for (const Case& c : cases) {
    // Written out with try and catch because the message is compared too, including the index it
    // names. An exception of another type is not caught here and fails the test through the
    // framework.
    try {
      c.Call();
      ADD_FAILURE() << "no exception for index " << c.Index;
    } catch (const EInvalidPropertyIndex& e) {
      EXPECT_EQ(String(e.what()), Format("Invalid property index %d.", c.Index));
    }
  }
  // Index 3 reaches the same colour as the named getter for the mirror's end colour.
  s.GetRootItem()->SetHoverColorByIndex(3, clRed);
  EXPECT_EQ(s.GetRootItem()->GetHoverColorMirrorTo(), clRed);
  // Sizes below 16 are raised to 16 and not refused, so 10 reads back as 16.
  s.GetIconBar()->SetSize(10);
  EXPECT_EQ(s.GetIconBar()->GetSize(), 16);
}

// The values set on a differ from the defaults, so a match on b proves a copy and a default on b
// proves that the element left the value out. When an element's Assign changes, the checks after
// b.Assign tell which values are meant to travel.
TEST(StyledMenuStyler, AssignCopiesWhatEachElementCopies) {
  TStyledMenuStyler a(nullptr), b(nullptr);
  a.GetIconBar()->SetColor(clRed);  // the icon bar's own Assign leaves the gradient colours
  a.GetIconBar()->SetSize(30);
  a.GetIconBar()->SetCheckBorder(clLime);
  a.GetSelectedItem()->SetColorMirror(clAqua);
  a.GetSelectedItem()->SetCheckBorder(clLime);  // not in the selected item's copy
  a.GetSelectedItem()->SetRadioBorder(clGray);
  a.GetRootItem()->SetHoverColorMirror(clYellow);
  a.GetRootItem()->SetHoverTextColor(clNavy);
  a.GetSeparator()->SetColor(clTeal);  // the separator copies its gradient part too
  a.GetSeparator()->SetWidth(3);
  a.GetSideBar()->SetCaption("Side");
  a.GetSideBar()->SetSize(40);
  a.GetSideBar()->GetImage()->SetColor(clPurple);
  a.GetBackground()->SetOffsetX(9);
  // At 5 by 5 the bitmap can't be mistaken for the default check glyph, which is 16 wide.
  TBitmap check;
  check.SetSize(5, 5);
  a.GetGlyphs()->SetCheck(&check);
  a.GetFont()->SetName("Verdana");
  a.SetUseSystemFont(false);
  b.Assign(&a);
  EXPECT_EQ(b.GetIconBar()->GetSize(), 30);
  EXPECT_EQ(b.GetIconBar()->GetCheckBorder(), clLime);
  // Still the default, although a has clRed, while size and check border of the same element did
  // arrive.
  EXPECT_EQ(b.GetIconBar()->GetColor(), 0xFFF9F9);
  EXPECT_EQ(b.GetSelectedItem()->GetColorMirror(), clAqua);
  EXPECT_EQ(b.GetSelectedItem()->GetRadioBorder(), clGray);
  // The radio border was copied but the check border was not: b shows its default and not clLime.
  EXPECT_EQ(b.GetSelectedItem()->GetCheckBorder(), 0x6F4B4B);
  EXPECT_EQ(b.GetRootItem()->GetHoverColorMirror(), clYellow);
  EXPECT_EQ(b.GetRootItem()->GetHoverTextColor(), clNavy);
  EXPECT_EQ(b.GetSeparator()->GetColor(), clTeal);
  EXPECT_EQ(b.GetSeparator()->GetWidth(), 3);
  EXPECT_EQ(b.GetSideBar()->GetCaption(), "Side");
  EXPECT_EQ(b.GetSideBar()->GetSize(), 40);
  EXPECT_EQ(b.GetSideBar()->GetImage()->GetColor(), 0xFFFAFD) << "a background copies its picture, not its colours";
  EXPECT_EQ(b.GetBackground()->GetOffsetX(), 9);
  EXPECT_EQ(b.GetGlyphs()->GetCheck()->GetWidth(), 5);
  // The bitmap given to a was never made transparent here, so the glyph element has to see to that
  // itself.
  EXPECT_TRUE(b.GetGlyphs()->GetCheck()->GetTransparent());
  EXPECT_EQ(b.GetFont()->GetName(), "Verdana");
  EXPECT_FALSE(b.GetUseSystemFont());
  // Only a plain styler is a source; a fantasy styler is not.
  TStyledMenuFantasyStyler f(nullptr);
  EXPECT_THROW(b.Assign(&f), EConvertError);
}

// Uses the menu's internal styler and counts the updates each setter causes. The rows share one
// styler and run in order, so a setting made by one row is still there for the next.
TEST(StyledMenuStyler, SettersAskTheMenuForTheirRefresh) {
  TCountingMenu m;
  TCustomStyledMenuStyler* s = m.Menu.GetCurrentMenuStyler();
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* What;
    std::function<void()> Set;
    int32_t Updates;
  };
  // A count of 0 covers two kinds of setter: those that only store their value and those that
  // refresh without an item update. Size 20 stays above the lower limit of 16, so it is a real
  // change from 24. Assigning the side bar to itself still counts as one update.
  const Case cases[] = {
      {"Color only stores", [&] { s->GetBackground()->SetColor(clRed); }, 0},
      {"icon size re-measures", [&] { s->GetIconBar()->SetSize(20); }, 1},
      {"check colour refreshes without update", [&] { s->GetIconBar()->SetCheckColor(clRed); }, 0},
      {"root colour group re-measures", [&] { s->GetRootItem()->SetSelectedColor(clRed); }, 1},
      {"selected font re-measures", [&] { s->GetSelectedItem()->SetUseSystemFont(false); }, 1},
      {"caption font updates", [&] { s->GetSideBar()->SetFont(s->GetFont()); }, 1},
      {"styler font re-measures", [&] { s->SetUseSystemFont(false); }, 1},
      {"side bar element updates", [&] { s->SetSideBar(s->GetSideBar()); }, 1},
      {"side bar visible without a window stores only", [&] { s->GetSideBar()->SetVisible(true); }, 0},
      {"glyphs refresh without update", [&] { s->GetGlyphs()->SetCheck(s->GetGlyphs()->GetRadio()); }, 0},
  };
  for (const Case& c : cases) {
    // Reset before each setter, so that the count belongs to this row alone.
    m.Updates = 0;
    c.Set();
    EXPECT_EQ(m.Updates, c.Updates) << c.What;
  }
  // The row for the visible side bar expects no update; this shows that the value was stored all
  // the same.
  EXPECT_TRUE(s->GetSideBar()->GetVisible());
}

// Each row loads a preset and reads back one value that marks it. The reads are functions because
// the value exists only after SetStyle. Rows with the same style follow each other, so loading a
// preset twice in a row must give the same look.
TEST(StyledMenuStyler, FantasyPresetsLoadTheirLooks) {
  TStyledMenuFantasyStyler f(nullptr);
  struct Case {
    TFantasyStyle Style;
    std::function<TColor()> Read;
    TColor Want;
  };
  // These colours also have red in the low byte: 0x00FF00 is pure green, and 0x0000B0 is a dark
  // red.
  const Case cases[] = {
      {fsArctic, [&] { return f.GetMenuBorderColor(); }, 0xC0C0C0},
      {fsArctic, [&] { return f.GetRootItem()->GetColorTo(); }, clInactiveCaptionText},
      {fsArctic, [&] { return f.GetIconBar()->GetColor(); }, 0xEFEFEF},
      {fsAquaBlue, [&] { return f.GetSelectedItem()->GetBorderColor(); }, 0xB07830},
      {fsChocolate, [&] { return f.GetRootItem()->GetColor(); }, 0x305070},
      {fsMacOS, [&] { return f.GetSelectedItem()->GetFont()->GetColor(); }, clWhite},
      {fsSilverFox, [&] { return f.GetSeparator()->GetColor(); }, 0xB4ACA4},
      {fsSoftSand, [&] { return f.GetBackground()->GetColor(); }, 0xE8F4FA},
      {fsTerminalGreen, [&] { return f.GetFont()->GetColor(); }, 0x00FF00},
      {fsTextured, [&] { return f.GetMenuBorderColor(); }, 0x0000B0},
      {fsTextured, [&] { return f.GetRootItem()->GetFont()->GetSize(); }, 10},
      {fsWindowsClassic, [&] { return f.GetSelectedItem()->GetColor(); }, 0xA1684A},
      {fsWindowsClassic, [&] { return f.GetSideBar()->GetImage()->GetColorTo(); }, 0x6A240A},
      {fsWhidbey, [&] { return f.GetRootItem()->GetHoverColor(); }, 0xC2EEFF},
  };
  for (const Case& c : cases) {
    f.SetStyle(c.Style);
    EXPECT_EQ(f.GetStyle(), c.Style);
    EXPECT_EQ(c.Read(), c.Want) << "style " << int(c.Style);
    // These two hold for every preset in the table: the icon bar is 24 wide, and the selected item
    // uses its own font, whose colour the fsMacOS row reads as white.
    EXPECT_EQ(f.GetIconBar()->GetSize(), 24);
    EXPECT_FALSE(f.GetSelectedItem()->GetUseSystemFont());
  }
}

TEST(StyledMenuStyler, TexturedTilesItsPictureAndCustomKeepsThePreset) {
  TStyledMenuFantasyStyler f(nullptr);
  f.SetStyle(fsTextured);
  ASSERT_TRUE(f.GetBackground()->HasPicture());
  EXPECT_EQ(f.GetBackground()->GetPosition(), bpTiled);
  EXPECT_TRUE(f.GetBackground()->GetImage()->GetGraphic()->GetTransparent());
  EXPECT_TRUE(f.GetRootItem()->GetFont()->GetStyle().Contains(TFontStyle::fsItalic));
  // Leaving the textured preset must take its picture away, or the next look would be drawn with
  // the old tiles.
  f.SetStyle(fsArctic);
  EXPECT_FALSE(f.GetBackground()->HasPicture());
  // fsCustom keeps the preset but clears the mirror colours.
  f.GetRootItem()->SetSelectedColorMirror(clRed);
  // The mirror colours are set to red first, so that clNone afterwards shows they were cleared and
  // not merely never set.
  f.GetRootItem()->SetHoverColorMirrorTo(clRed);
  f.GetSelectedItem()->SetColorMirror(clRed);
  f.SetStyle(fsCustom);
  // This is the border colour of fsArctic, the preset loaded last, so fsCustom built on it and did
  // not load defaults.
  EXPECT_EQ(f.GetMenuBorderColor(), 0xC0C0C0);
  EXPECT_EQ(f.GetRootItem()->GetSelectedColorMirror(), clNone);
  EXPECT_EQ(f.GetRootItem()->GetHoverColorMirrorTo(), clNone);
  EXPECT_EQ(f.GetSelectedItem()->GetColorMirror(), clNone);
}

TEST(StyledMenuStyler, ClassicSideBarHidesAgainExceptUnderWhidbeyAndCustom) {
  TStyledMenuFantasyStyler f(nullptr);
  const struct {
    TFantasyStyle Next;
    bool Shown;
  } cases[] = {{fsArctic, false}, {fsWhidbey, true}, {fsCustom, true}, {fsTextured, false}};
  // Each round goes back to fsWindowsClassic first, so every change starts with the side bar on
  // show. Without that, the row after fsArctic would start from a hidden bar and could not tell a
  // style that leaves the bar alone from one that hides it.
  for (const auto& c : cases) {
    f.SetStyle(fsWindowsClassic);
    EXPECT_TRUE(f.GetSideBar()->GetVisible());
    EXPECT_EQ(f.GetSideBar()->GetCaption(), "Orvix Menu");
    f.SetStyle(c.Next);
    EXPECT_EQ(f.GetSideBar()->GetVisible(), c.Shown) << int(c.Next);
  }
}
