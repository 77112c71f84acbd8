// Menu items with actions and the unit's menu animation setting: an item shows the
// image of its action (from the action list's images) when the menu's own images do
// not hold its index, runs its action when clicked without a handler of its own, and
// the system's menu animation is off while the styled menus run.
#include <gtest/gtest.h>

#include "menus_testutil.h"

namespace {

int32_t MenuAnimation() {
  int32_t on = -1;
  EXPECT_TRUE(SystemParametersInfo(SPI_GETMENUANIMATION, 0, &on, 0));
  return on;
}

void SetMenuAnimation(bool On) {
  SystemParametersInfo(SPI_SETMENUANIMATION, 0, On ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr, 0);
}

// Pixels of exactly Colour inside R of the picture.
int32_t CountColour(TBitmap& B, const TRect& R, COLORREF Colour) {
  int32_t n = 0;
  for (int32_t y = std::max(R.Top, 0); y < std::min(R.Bottom, B.GetHeight()); ++y)
    for (int32_t x = std::max(R.Left, 0); x < std::min(R.Right, B.GetWidth()); ++x) {
      const uint8_t* p = B.ScanLine(y) + x * 4;
      if (RGB(p[2], p[1], p[0]) == Colour) ++n;
    }
  return n;
}

}  // namespace

TEST(StyledMenuActions, AnItemShowsItsActionsImageWhereTheMenuHasNone) {
  const TColor menuGlyph = 0x30C0F0, actionGlyph = 0x20A020;
  struct TCase {
    int32_t ActionImage;
    bool InList;     // the action belongs to the action list
    bool ListImages; // the action list has images
    TColor Shown;    // clNone: no image
  };
  // The menu's images hold indexes 0 and 1; the action list's 0 to 2.
  const TCase cases[] = {
      {2, true, true, actionGlyph}, {0, true, true, menuGlyph}, {2, false, true, clNone},
      {2, true, false, clNone},     {3, true, true, clNone},
  };
  for (const TCase& c : cases) {
    TStyledMenuForm f;
    auto* actionImages = new TImageList(f.Form.get());
    for (TColor col : {TColor(clRed), TColor(clBlue), actionGlyph}) AddGlyph(actionImages, col, false);
    auto* list = new TActionList(f.Form.get());
    if (c.ListImages) list->SetImages(actionImages);
    auto* action = new TCustomAction(f.Form.get());
    if (c.InList) action->SetActionList(list);
    action->SetCaption("&Properties");
    action->SetImageIndex(c.ActionImage);
    f.Props->SetAction(action);
    EXPECT_EQ(f.Props->GetImageIndex(), c.ActionImage);
    HWND drop = f.OpenFile();
    ASSERT_NE(drop, nullptr);
    UpdateAllWindows();
    TRect wr;
    GetWindowRect(f.Top(), wr);
    TRect item = f.ItemRect(f.File, f.File->IndexOf(f.Props));
    OffsetRect(item, wr.Left, wr.Top);
    const TRect area = Rect(item.Left - 40, item.Top - 40, item.Right + 40, item.Bottom + 40);
    auto shot = ScreenPicture(f.Top(), area);
    // The glyph sits in the icon bar at the item's left.
    TRect glyph = Rect(item.Left - area.Left, item.Top - area.Top, item.Left - area.Left + 30, item.Bottom - area.Top);
    for (TColor col : {menuGlyph, actionGlyph}) {
      const int32_t n = CountColour(*shot, glyph, ColorToColorRef(col));
      if (col == c.Shown) EXPECT_GT(n, 50) << c.ActionImage << c.InList << c.ListImages;
      else EXPECT_EQ(n, 0) << c.ActionImage << c.InList << c.ListImages;
    }
  }
}

// Clicked, an item without a handler of its own runs its action; the action's
// changes reach the item.
TEST(StyledMenuActions, AnItemRunsItsActionAndFollowsIt) {
  TStyledMenuForm f;
  TCustomAction action(nullptr);
  int32_t runs = 0;
  action.OnExecute = [&](TObject*) { ++runs; };
  action.SetCaption("&Settings");
  f.Props->SetAction(&action);
  EXPECT_EQ(f.Props->GetCaption(), "&Settings");
  f.Props->Click();
  EXPECT_EQ(runs, 1);
  action.SetEnabled(false);
  EXPECT_FALSE(f.Props->GetEnabled());
  action.SetChecked(true);
  EXPECT_TRUE(f.Props->GetChecked());
  f.Props->OnClick = [](TObject*) {};
  f.Props->Click();
  EXPECT_EQ(runs, 1);
  f.Props->SetAction(nullptr);
}

// The unit's start reads the system's menu animation and switches it off; its end
// puts back what it read.
TEST(StyledMenuActions, MenuAnimationIsOffWhileTheUnitRuns) {
  for (bool before : {true, false}) {
    SetMenuAnimation(before);
    StyledMenusInitialize();
    EXPECT_EQ(MenuAnimation(), 0) << before;
    StyledMenusInitialize();  // a second start keeps the setting first read
    StyledMenusFinalize();
    EXPECT_EQ(MenuAnimation(), before ? 1 : 0);
  }
}
