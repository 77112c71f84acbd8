// The table of interface words: fallbacks, the system's row and completeness.
#include <gtest/gtest.h>

#include "sysutils.h"
#include "vxinit.h"
#include "vxutils.h"
#include "vxwords.h"

namespace {

// SysLocale() hands out shared state that the tests overwrite, so it is saved before and restored
// after each test. The library scope is a member, so every test runs with a filled table.
class VXWords : public ::testing::Test {
 protected:
  void SetUp() override { saved = SysLocale(); }
  void TearDown() override { SysLocale() = saved; }
  TVXLibraryScope library;
  TSysLocale saved;
};

TEST_F(VXWords, ExplicitLanguagesFallBackToEnglishOnlyWhereEmpty) {
  struct Case {
    uint8_t Number;
    TMsgLanguage Language;
    const char* Expected;
  } cases[] = {
      {38, msGerman, "Qualität"},  {123, msPolish, "Rate"},      {0, msUser, "Preview"},
      {37, msRussian, "Настройка параметров"}, {0, msChineseTraditional, "預覽"},
      {145, msEnglish, "Fit"},     {128, msEnglish, "Automatically updates your preview with the changes you have selected"},
      {45, msJapanese, "Advanced"},  // an untranslated word reads English
  };
  // An empty entry reads as English: the user row has no word 0 and Polish has no word 123. The
  // number is cast because a uint8_t would print as a character.
  for (const auto& c : cases) EXPECT_EQ(VXGetMessage(c.Number, c.Language), c.Expected) << int(c.Number);
}

TEST_F(VXWords, SystemRowFollowsTheLocaleWithoutFallback) {
  struct Case {
    int32_t Primary, Sub;
    uint8_t Number;
    const char* Expected;
  } cases[] = {
      {18, 1, 0, "Preview"},   {18, 1, 123, "Rate"},  // Korean has no row: English
      {4, 2, 0, "预览"},       {4, 1, 0, "預覽"},     {4, 3, 0, "預覽"}, {4, 4, 0, "预览"},
      {21, 1, 123, ""},        {21, 1, 38, "Jakość"}, {7, 1, 38, "Qualität"},
      {41, 1, 123, "نسبت"},
  };
  for (const auto& c : cases) {
    // The row is chosen at the time of the lookup, so changing the locale is enough. Primary 4
    // reads simplified Chinese for subs 2 and 4 and traditional for 1 and 3. Polish, primary 21,
    // gives an empty word 123 here, although asking for msPolish by name gives "Rate".
    SysLocale() = TSysLocale{c.Primary, c.Sub};
    EXPECT_EQ(VXGetMessage(c.Number, msSystem), c.Expected) << c.Primary << "/" << c.Sub;
  }
}

TEST_F(VXWords, EveryShippedRowIsFullExceptPolishRate) {
  // The loop relies on the shipped languages being consecutive from msEnglish to msDanish.
  for (int lang = msEnglish; lang <= msDanish; ++lang)
    for (int n = 0; n < VXMessageCount; ++n)
      EXPECT_EQ(VXMessageTable[lang][n].empty(), lang == msPolish && n == 123) << lang << " " << n;
  for (int n = 0; n < VXMessageCount; ++n) {
    // The system row holds no words of its own, since msSystem is resolved through the locale at
    // lookup.
    EXPECT_TRUE(VXMessageTable[msSystem][n].empty());
    EXPECT_TRUE(VXMessageTable[msUser][n].empty());
  }
}

TEST_F(VXWords, SetMessageFillsTheUserRow) {
  VXSetMessage(msUser, 3, "Va bene");
  EXPECT_EQ(VXGetMessage(3, msUser), "Va bene");
  // An empty text clears the entry again, so the user row falls back to English.
  VXSetMessage(msUser, 3, "");
}

// This test does without the fixture, whose own library scope would still be open at the last
// check.
TEST(VXWordsLifetime, ShutdownEmptiesTheTable) {
  { TVXLibraryScope library; EXPECT_EQ(VXMessageTable[msEnglish][0], "Preview"); }
  // The inner scope has ended, so the words are gone, but the table itself can still be read.
  EXPECT_TRUE(VXMessageTable[msEnglish][0].empty());
}

}  // namespace
