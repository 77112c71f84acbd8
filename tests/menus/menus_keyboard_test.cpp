// Keyboard use of the styled menu bar on the headless backend: Alt or F10 to the
// bar, the underlined letters, arrows across and down, Enter, Escape, and the
// shortcuts the items show.
#include <gtest/gtest.h>

#include "menus_testutil.h"

namespace {

void AltWith(HWND Top, uint16_t Key) {
  THeadlessBackend& h = Headless();
  h.KeyDown(Top, VK_MENU);
  h.KeyPress(Top, Key);
  h.KeyUp(Top, VK_MENU);
  Pump();
}

void Press(HWND Top, std::initializer_list<uint16_t> Keys) {
  for (uint16_t k : Keys) Headless().KeyPress(Top, k);
  Pump();
}

}  // namespace

TEST(StyledMenuKeyboard, AltLetterOpensTheMenuArrowsMoveEnterPicks) {
  TStyledMenuForm f;
  AltWith(f.Top(), 'F');
  ASSERT_TRUE(IsMenuActive());
  ASSERT_NE(GetMenuWindow(f.File), nullptr);
  Press(f.Top(), {VK_DOWN, VK_DOWN});  // past the disabled item and the separator to "Show grid"
  EXPECT_TRUE(f.Log.empty());
  Press(f.Top(), {VK_RETURN});
  EXPECT_EQ(f.Log, (std::vector<std::string>{"grid"}));
  EXPECT_FALSE(IsMenuActive());
}

TEST(StyledMenuKeyboard, EscapeClosesTheDropDown) {
  TStyledMenuForm f;
  AltWith(f.Top(), 'F');
  ASSERT_NE(GetMenuWindow(f.File), nullptr);
  Press(f.Top(), {VK_ESCAPE});
  EXPECT_FALSE(IsMenuActive());
  EXPECT_EQ(GetMenuWindow(f.File), nullptr);
  EXPECT_TRUE(f.Log.empty());
}

TEST(StyledMenuKeyboard, AltOrF10SelectsTheBarAndArrowsWalkIt) {
  for (bool f10 : {false, true}) {
    TStyledMenuForm f;
    if (f10) Press(f.Top(), {VK_F10});
    else Press(f.Top(), {VK_MENU});
    ASSERT_TRUE(IsMenuActive()) << f10;
    EXPECT_EQ(GetMenuWindow(f.File), nullptr) << "the bar is selected, nothing drops down yet";
    Press(f.Top(), {VK_RIGHT, VK_DOWN});
    ASSERT_NE(GetMenuWindow(f.Help), nullptr);
    Press(f.Top(), {VK_RETURN});
    EXPECT_EQ(f.Log, (std::vector<std::string>{"about"}));
    EXPECT_FALSE(IsMenuActive());
  }
}

TEST(StyledMenuKeyboard, UnderlinedLettersPickItemsAndEscapeLeavesTheBar) {
  TStyledMenuForm f;
  AltWith(f.Top(), 'F');
  Press(f.Top(), {'G'});
  EXPECT_EQ(f.Log, (std::vector<std::string>{"grid"}));
  EXPECT_FALSE(IsMenuActive());
  // Alt alone, then Escape: out of the bar again; a letter on the bar opens its item.
  Press(f.Top(), {VK_MENU});
  ASSERT_TRUE(IsMenuActive());
  Press(f.Top(), {VK_ESCAPE});
  EXPECT_FALSE(IsMenuActive());
  Press(f.Top(), {VK_MENU, 'H'});
  EXPECT_NE(GetMenuWindow(f.Help), nullptr);
  Press(f.Top(), {'A'});
  EXPECT_EQ(f.Log, (std::vector<std::string>{"grid", "about"}));
}

TEST(StyledMenuKeyboard, AltF4RunsTheShownShortcutOrClosesTheWindow) {
  TStyledMenuForm f;
  AltWith(f.Top(), VK_F4);
  EXPECT_EQ(f.Log, (std::vector<std::string>{"close"}));
  EXPECT_TRUE(IsWindow(f.Top()));
  // Without such an item the window system closes the window.
  f.Close->SetShortCut(0);
  bool closed = false;
  f.Form->OnClose = [&](TObject*, TCloseAction& Action) {
    closed = true;
    Action = caHide;
  };
  AltWith(f.Top(), VK_F4);
  EXPECT_TRUE(closed);
}
