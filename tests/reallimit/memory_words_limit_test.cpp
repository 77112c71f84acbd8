// Memory that really runs out (the address space limited in a child): the program's
// open of a picture it has no room for says "not enough memory", in its own words,
// and the program goes on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mainwin_testutil.h"
#include "memlimit.h"

TEST(MemoryWords, AnOpenWithoutRoomForThePictureSaysNotEnoughMemory) {
  const String kLoadRefused = "内存不足，无法打开这张图片。";
  const memlimit::TOneThreadBeforeFork oneThread;
  TMainWindowHost h;
  const String big = h.Tmp / "big.png";
  const std::string make = "/usr/bin/convert -size 5000x4000 gradient:red-blue '" + big + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const memlimit::TLimitRun run = memlimit::RunUnderAddressLimit(24 << 20, [&] {
    oneThread.InChild();
    AppHeadless().LastMessageText.clear();
    h.Open(big);
    return AppHeadless().LastMessageText == "无法打开图片：" + big + "\n" + kLoadRefused && !h.Form->GetLoaded() ? 0 : 1;
  });
  EXPECT_EQ(run.End, memlimit::TLimitEnd::Returned) << run.Describe();
  EXPECT_EQ(run.Status, 0);
}
