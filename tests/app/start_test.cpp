// The program's start-up: one library scope starts every unit in dependency order,
// after which a view gets its I/O component, and stops them all again; the styled
// menus start last and keep the system's menu animation off until they stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "TarnwickStart.h"
#include "menus.h"
#include "vistrel.h"
#include "vxinit.h"

TEST(ProgramStart, OneScopeStartsEveryUnitInOrderAndStopsThem) {
  TarnwickRegisterLibraryUnits();
  TarnwickRegisterLibraryUnits();  // a second registration adds nothing
  TVXLibrary& lib = TVXLibrary::Instance();
  const auto animation = [] {
    int32_t on = -1;
    SystemParametersInfo(SPI_GETMENUANIMATION, 0, &on, 0);
    return on;
  };
  SystemParametersInfo(SPI_SETMENUANIMATION, 0, reinterpret_cast<void*>(uintptr_t{1}), 0);
  {
    TVXLibraryScope scope;
    std::vector<String> started = lib.StartedUnits();
    auto pos = [&](const String& n) { return std::find(started.begin(), started.end(), n) - started.begin(); };
    ASSERT_LT(pos("vistrelproc"), static_cast<long>(started.size()));
    EXPECT_LT(pos("vistrelproc"), pos("vxview"));
    EXPECT_LT(pos("vxview"), pos("vistrelio"));
    EXPECT_EQ(std::count(started.begin(), started.end(), "vistrelio"), 1);
    EXPECT_LT(pos("vistrelio"), pos("StyledMenus"));
    EXPECT_LT(pos("StyledMenus"), static_cast<long>(started.size()));
    EXPECT_EQ(animation(), 0);

    TVistrel view(nullptr);
    EXPECT_NE(view.GetIO(), nullptr);  // the I/O unit's start-up installed the factory
  }
  EXPECT_EQ(animation(), 1);
  EXPECT_FALSE(lib.GetStarted());
  EXPECT_TRUE(lib.StartedUnits().empty());
}
