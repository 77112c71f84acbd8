// A chosen styler and the menu it styles may part in any order, also when the
// styler only leaves an owner it shared with the menu: the styler never reaches a
// freed menu. A fault shows as an AddressSanitizer report.
#include <gtest/gtest.h>

#include "StyledMenus.h"
#include "menus_testutil.h"

TEST(StyledMenuLifetime, AStylerTakenFromTheMenusOwnerLetsGoOfTheMenu) {
  TComponent owner(nullptr), other(nullptr);
  auto* menu = new TStyledMainMenu(&owner);
  auto* styler = new TStyledMenuStyler(&owner);
  menu->SetMenuStyler(styler);
  ASSERT_EQ(styler->GetMenu(), static_cast<IStyledMenu*>(menu));
  // Handing the styler to another owner tells the menu it is gone.
  other.InsertComponent(styler);
  EXPECT_EQ(menu->GetMenuStyler(), nullptr);
  EXPECT_NE(menu->GetInternalStyler(), nullptr);
  EXPECT_EQ(styler->GetMenu(), nullptr);
  delete menu;
  // Neither a setter nor a font change reaches the freed menu.
  styler->GetIconBar()->SetSize(30);
  styler->GetFont()->SetSize(12);
}
