// The library's explicit start-up: order, once-guards and reverse shut-down.
#include <gtest/gtest.h>

#include <memory>

#include "vxdefs.h"
#include "vxinit.h"
#include "vxsettings.h"

TEST(VXLibrary, StartsOnceInOrderAndStopsInReverse) {
  // The library outlives the test: its steps hold the log by shared ownership.
  auto logp = std::make_shared<std::vector<String>>();
  auto& log = *logp;
  auto& lib = TVXLibrary::Instance();
  VXUtilsUnitHooks().FillMessageTable = [logp] { logp->push_back("fill words"); };
  VXUtilsUnitHooks().ReleaseMessageTable = [logp] { logp->push_back("free words"); };
  lib.AddUnit({"viewer", [logp] { logp->push_back("viewer up"); }, [logp] { logp->push_back("viewer down"); }});
  lib.AddUnit({"viewer", [logp] { logp->push_back("twice"); }, nullptr});  // a name is known once
  VXGrayRedWeight = 30;
  VXFileStorageOverride = 5;
  {
    TVXLibraryScope outer;
    EXPECT_EQ(VXGrayRedWeight, 21);
    EXPECT_EQ(VXFileStorageOverride, -1);
    TVXLibraryScope inner;  // counted: nothing runs again
    EXPECT_EQ(lib.StartedUnits(), (std::vector<String>{"vxdefs", "vxutils", "viewer"}));
    lib.AddUnit({"late", [logp] { logp->push_back("late up"); }, [logp] { logp->push_back("late down"); }});
    EXPECT_TRUE(lib.UnitStarted("late"));
  }
  EXPECT_FALSE(lib.GetStarted());
  EXPECT_FALSE(lib.UnitStarted("vxutils"));
  lib.Shutdown();  // unbalanced: nothing happens
  EXPECT_EQ(log, (std::vector<String>{"fill words", "viewer up", "late up", "late down", "viewer down", "free words"}));
  VXUtilsUnitHooks() = TVXUtilsUnitHooks{};
}
