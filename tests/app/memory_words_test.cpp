// When memory refuses the program's work it says so in its own words: a picture
// whose load memory refused is "not enough memory", not a damaged file, and a
// reflection memory did not allow is told, not counted as made, and asked for again
// only when a setting or the picture changes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QnSpnEdt.h"
#include "mainwin_testutil.h"
#include "vistrel.h"
#include "vxbitmap.h"

namespace {

const String kLoadRefused = "内存不足，无法打开这张图片。";
const String kReflectionRefused = "内存不足，无法生成倒影。";

}  // namespace

// Every counted allocation of a load fails in turn: each refused load names memory.
TEST(MemoryWords, ALoadRefusedForMemoryIsCalledSo) {
  TMainWindowHost h(false);
  int64_t refusals = 0;
  for (const char* name : {"scene.png", "scene.jpg", "scene_alpha.png"}) {
    SCOPED_TRACE(name);
    int64_t counted = 0;
    for (int64_t k = 1; k < 400; ++k) {
      TVistrel view(nullptr);
      String error;
      VXFailAllocationAt(k);
      const bool loaded = LoadPicture(&view, Fixture(name), &error);
      counted = VXCountedAllocations();
      VXFailAllocationAt(0);
      if (!loaded) {
        ++refusals;
        EXPECT_EQ(error, kLoadRefused) << "allocation " << k;
      }
      if (counted < k) break;
    }
  }
  EXPECT_GT(refusals, 0);
}

TEST(MemoryWords, AReflectionRefusedForMemoryIsToldAndNotTriedAgainUnchanged) {
  TMainWindowHost h;
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(h.Form->GetLoaded());
  TFrmTarnwick& f = *h.Form;
  // Each step of the build has a way round one refused allocation, so memory stays
  // short for the whole build: every counted allocation from the first on fails.
  AppHeadless().LastMessageText.clear();
  const int32_t made = f.GetReflectionsMade();
  const int32_t k = 7;
  f.SpinEditSpc->SetIntValue(k);
  VXFailAllocationsFrom(1);
  f.MakePendingReflection();
  VXFailAllocationAt(0);
  EXPECT_EQ(AppHeadless().LastMessageText, kReflectionRefused);
  EXPECT_EQ(f.GetReflectionsMade(), made) << "a refused build counted as made";
  // Asked for again with the same settings: nothing is tried, nothing said.
  AppHeadless().LastMessageText.clear();
  f.BtnLeftClick(nullptr);
  VXFailAllocationAt(0);
  f.MakePendingReflection();
  EXPECT_EQ(VXCountedAllocations(), 0);
  EXPECT_TRUE(AppHeadless().LastMessageText.empty());
  EXPECT_EQ(f.GetReflectionsMade(), made);
  // A setting that changes builds it again.
  f.SpinEditSpc->SetIntValue(static_cast<int32_t>(k + 1));
  f.MakePendingReflection();
  EXPECT_TRUE(AppHeadless().LastMessageText.empty());
  EXPECT_EQ(f.GetReflectionsMade(), made + 1);
}
