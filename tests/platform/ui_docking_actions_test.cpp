// Docking and actions of the framework: a plain panel as a dock site stacks its
// clients under grabbers and undocks one from its close button; a control follows
// its action and a hint action finds the control that takes it.
#include <gtest/gtest.h>

#include "actnlist.h"
#include "docking.h"
#include "extctrls.h"
#include "ui_testutil.h"

namespace {

TEST(UiDocking, ASiteStacksItsClientsAndTheCloseButtonUndocks) {
  auto f = MakeShownForm(300, 200);
  auto* site = new TPanel(f.get());
  site->SetParent(f.get());
  site->SetBevelOuter(bvNone);
  site->SetBounds(0, 0, 100, 160);
  site->SetDockSite(true);
  EXPECT_EQ(site->GetDockManager(), nullptr);  // only with UseDockManager
  site->SetUseDockManager(true);
  TDockTree* tree = site->GetDockManager();
  ASSERT_NE(tree, nullptr);
  auto* a = new TPanel(f.get());
  auto* b = new TPanel(f.get());
  a->ManualDock(site);
  b->ManualDock(site);
  Pump();
  EXPECT_EQ(tree->GetClientCount(), 2);
  EXPECT_EQ(a->GetBoundsRect(), Rect(0, 12, 100, 80));
  EXPECT_EQ(b->GetBoundsRect(), Rect(0, 92, 100, 160));
  // A wider than tall site puts them side by side.
  site->SetBounds(0, 0, 200, 60);
  EXPECT_EQ(a->GetBoundsRect(), Rect(0, 12, 100, 60));
  EXPECT_EQ(b->GetBoundsRect(), Rect(100, 12, 200, 60));
  const TRect close = tree->CloseButtonRect(tree->ZoneRect(b));
  Headless().Click(f->GetHandle(), close.Left + 3, close.Top + 3);
  Pump();
  EXPECT_FALSE(b->GetVisible());
  EXPECT_EQ(b->GetHostDockSite(), nullptr);
  EXPECT_EQ(a->GetBoundsRect(), Rect(0, 12, 200, 60));
}

TEST(UiActions, AControlFollowsItsActionWhileTheyAgree) {
  auto f = MakeShownForm(200, 100);
  auto* c = new TPanel(f.get());
  c->SetParent(f.get());
  TCustomAction action(nullptr);
  int runs = 0;
  action.OnExecute = [&](TObject*) { ++runs; };
  action.SetCaption("Open");
  action.SetHint("Opens a picture");
  c->SetAction(&action);
  EXPECT_EQ(c->GetCaption(), "Open");
  EXPECT_EQ(c->GetHint(), "Opens a picture");
  action.SetEnabled(false);
  EXPECT_FALSE(c->GetEnabled());
  action.SetEnabled(true);
  c->SetCaption("Mine");
  action.SetCaption("Load");  // no longer linked: the control keeps its own
  EXPECT_EQ(c->GetCaption(), "Mine");
  c->Click();
  EXPECT_EQ(runs, 1);
  c->OnClick = [](TObject*) {};
  c->Click();
  EXPECT_EQ(runs, 1);  // an own OnClick takes precedence
  {
    TCustomAction gone(nullptr);
    c->SetAction(&gone);
  }
  EXPECT_EQ(c->GetAction(), nullptr);  // a freed action is let go
}

}  // namespace
