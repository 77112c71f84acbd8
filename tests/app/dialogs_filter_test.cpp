// The file dialogs' filters: the open filter lists every readable picture format and
// an all-pictures entry first, the save filter only formats this build writes, the
// opened file's type preselects its entry, and an entry's extension completes a name
// typed without one.
#include <gtest/gtest.h>

#include "TarnwickDialogs.h"
#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "vistrelio.h"
#include "vxinit.h"

namespace {

struct TLibrary {
  TLibrary() { TarnwickRegisterLibraryUnits(); }
  TVXLibraryScope Scope;
};

std::vector<String> Fields(const String& Filter) {
  std::vector<String> out;
  size_t start = 0;
  while (start <= Filter.size()) {
    size_t bar = Filter.find('|', start);
    out.push_back(Filter.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace

TEST(TarnwickDialogs, OpenFilterStartsWithAllPicturesAndListsReadableFormats) {
  TLibrary lib;
  const std::vector<String> f = Fields(TarnwickOpenFilter());
  ASSERT_GE(f.size(), 6u);
  ASSERT_EQ(f.size() % 2, 0u);
  EXPECT_EQ(f[0].rfind("All pictures (", 0), 0u);
  for (const char* p : {"*.png", "*.jpg", "*.bmp"}) EXPECT_NE(f[1].find(p), String::npos) << p;
  EXPECT_EQ(f[3], "*.*");
  EXPECT_NE(TarnwickOpenFilter().find("|Portable Network Graphics (*.png)|*.png"), String::npos);
  EXPECT_EQ(f[1].find("*.lyr"), String::npos);  // layer files are not pictures to reflect
}

TEST(TarnwickDialogs, SaveFilterOffersWritableFormatsAndPreselectsTheOpenedType) {
  TLibrary lib;
  const String filter = TarnwickSaveFilter();
  const std::vector<String> f = Fields(filter);
  ASSERT_EQ(f.size() % 2, 0u);
  for (size_t i = 1; i < f.size(); i += 2) {
    const int32_t type = VXFileTypeOfExt("." + FilterEntryExtension(filter, int32_t(i / 2) + 1));
    EXPECT_TRUE(VXCodecAvailable(type)) << f[i];
  }
  struct TCase {
    const char* Name;
    const char* Ext;
  };
  for (TCase c : {TCase{"photo.JPEG", "jpg"}, TCase{"a.png", "png"}, TCase{"b.BMP", "bmp"}}) {
    const int32_t entry = TarnwickSaveFilterEntry(GetSaveFilterIndex(c.Name));
    EXPECT_EQ(FilterEntryExtension(filter, entry), c.Ext) << c.Name;
  }
  EXPECT_EQ(TarnwickSaveFilterEntry(0), 1);
  EXPECT_EQ(TarnwickSaveFilterEntry(99), 1);
}

TEST(TarnwickDialogs, EntryExtensionIsTheFirstPatternOfTheEntry) {
  const String filter = "JPEG (*.jpg;*.jpeg)|*.JPG;*.jpeg|All (*.*)|*.*|Odd|x";
  EXPECT_EQ(FilterEntryExtension(filter, 1), "jpg");
  EXPECT_EQ(FilterEntryExtension(filter, 2), "");
  EXPECT_EQ(FilterEntryExtension(filter, 3), "");
  EXPECT_EQ(FilterEntryExtension(filter, 4), "");
}
