// Rounding, sets, file names, conversions, streams and component ownership.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "classes.h"

// Checks the runtime layer's value helpers against literal results, and its streams and components
// by what they leave on disk and in memory. The tests are independent: each builds its own
// objects, and the table-driven ones print the input so that a failing row can be told apart. The
// file tests take their names from temporary streams instead of fixed paths. The ownership test
// counts live objects in a static, which has to be back at zero at its end.
TEST(Rounding, HalvesGoToEvenAndTruncDropsFraction) {
  struct Case { double x; int32_t round, trunc; };
  for (Case c : {Case{0.5, 0, 0}, {1.5, 2, 1}, {2.5, 2, 2}, {-0.5, 0, 0}, {-1.5, -2, -1}, {2.4999, 2, 2}, {-2.6, -3, -2}}) {
    EXPECT_EQ(Round(c.x), c.round) << c.x;
    EXPECT_EQ(Trunc(c.x), c.trunc) << c.x;
  }
  EXPECT_EQ(Round64(1e30), INT64_MAX);  // saturates, no undefined behaviour
}

TEST(Shifts, SignedShrIsLogicalAndCountsAreMasked) {
  // -1 is 32 one bits, so a logical shift by 28 leaves the top four, 15; an arithmetic shift would
  // leave -1.
  EXPECT_EQ(Shr(int32_t{-1}, 28), 15);
  // The count is taken modulo 32, so 33 shifts by 1; the bare C++ operator is undefined for such a
  // count.
  EXPECT_EQ(Shl(int32_t{1}, 33), 2);
  EXPECT_EQ(Sar(int32_t{-8}, 1), -4);
}

enum class Fruit { Apple, Pear, Plum };
TEST(Sets, IncludeExcludeAndOperators) {
  TSet<Fruit> s{Fruit::Apple};
  s.Include(Fruit::Plum);
  EXPECT_TRUE(s.Contains(Fruit::Plum));
  EXPECT_FALSE(s.Contains(Fruit::Pear));
  EXPECT_EQ((s & TSet<Fruit>{Fruit::Plum, Fruit::Pear}), TSet<Fruit>{Fruit::Plum});
  // The calls are chained, so Exclude has to hand back s itself; a returned copy would leave Plum
  // in s.
  s.Exclude(Fruit::Apple).Exclude(Fruit::Plum);
  EXPECT_TRUE(s.Empty());
}

TEST(FileNames, SplitAndChange) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.png"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.png"), "c.png");
  // The dot belongs to the folder, so the file has no extension, and ChangeFileExt below appends
  // one instead of cutting at that dot.
  EXPECT_EQ(ExtractFileExt("/a/b.d/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/b/c.tar.gz"), ".gz");
  EXPECT_EQ(ChangeFileExt("/a/b.d/c", ".ini"), "/a/b.d/c.ini");
  EXPECT_EQ(ChangeFileExt("x.png", ".jpg"), "x.jpg");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
}

TEST(Conversions, IntegersAcceptDecimalAndDollarHexAndRejectJunk) {
  EXPECT_EQ(StrToIntDef("42", 0), 42);
  EXPECT_EQ(StrToIntDef("-7", 0), -7);
  EXPECT_EQ(StrToIntDef("$FF", 0), 255);
  // Eight hex digits fill all 32 bits and are taken as the signed pattern, while a decimal number
  // beyond the range gives the default.
  EXPECT_EQ(StrToIntDef("$FFFFFFFF", 0), -1);
  EXPECT_EQ(StrToIntDef("12a", 5), 5);
  EXPECT_EQ(StrToIntDef("99999999999", 5), 5);
  EXPECT_THROW(StrToInt(""), EConvertError);
}

TEST(Conversions, FloatsIgnoreTheLocale) {
  EXPECT_EQ(FloatToStr(0.25), "0.25");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat(" 3.5 ", v));
  EXPECT_EQ(v, 3.5);
  EXPECT_FALSE(TryStrToFloat("3,5", v));
}

TEST(MemoryStream, WriteSeekReadAndShortReadRaises) {
  TMemoryStream m;
  const char text[] = "abcdef";
  m.WriteBuffer(text, 6);
  EXPECT_EQ(m.GetSize(), 6);
  EXPECT_EQ(m.Seek(-2, TSeekOrigin::soEnd), 4);
  char two[2];
  m.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "ef");
  // The read before ended at position 6, the size, so even one byte is too many.
  EXPECT_THROW(m.ReadBuffer(two, 1), EReadError);
  m.SetPosition(10);  // writing past the end zero-fills the gap
  m.WriteBuffer("z", 1);
  EXPECT_EQ(m.GetSize(), 11);
  EXPECT_EQ(m.Memory()[8], 0);
}

TEST(FileStream, CreateReopenAndMissingFileRaises) {
  // The probe only lends its unique name; the file under test is a sibling that the test deletes
  // itself.
  TTempFileStream probe("TEST");
  String name = probe.GetFileName() + ".data";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("hello", 5);
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(f.GetSize(), 5);
  }
  DeleteFile(name);
  EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
}

TEST(TempFile, ExclusiveOwnerOnlyAndRemovedOnClose) {
  String name;
  {
    TTempFileStream t("IMG");
    name = t.GetFileName();
    EXPECT_EQ(ExtractFileName(name).substr(0, 4), "IMG-");
    EXPECT_EQ(ExtractFileExt(name), ".tmp");
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TTempFileStream other("IMG");
    EXPECT_NE(other.GetFileName(), name);
  }
  EXPECT_FALSE(FileExists(name));
}

namespace {
struct Watcher : TComponent {
  using TComponent::TComponent;
  TComponent* Watched = nullptr;
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == Watched) Watched = nullptr;
  }
};
struct Counted : TComponent {
  static inline int Alive = 0;
  explicit Counted(TComponent* o) : TComponent(o) { ++Alive; }
  ~Counted() override { --Alive; }
};
}  // namespace

TEST(Component, OwnerFreesOwnedAndFreeNotificationClearsReferences) {
  auto* owner = new TComponent(nullptr);
  new Counted(owner);
  auto* target = new Counted(owner);
  EXPECT_EQ(Counted::Alive, 2);
  Watcher w(nullptr);
  w.Watched = target;
  target->FreeNotification(&w);
  // Deleting an owned component must also take it off the owner's list, or deleting the owner
  // would free it twice.
  delete target;
  EXPECT_EQ(w.Watched, nullptr);
  EXPECT_EQ(owner->GetComponentCount(), 1);
  delete owner;
  EXPECT_EQ(Counted::Alive, 0);
}

TEST(Persistent, AssignWithoutSupportRaisesConvertError) {
  TPersistent a, b;
  EXPECT_THROW(a.Assign(&b), EConvertError);
}

TEST(SystemLocale, PosixNamesMapToWindowsLanguageIdentifiers) {
  struct Case {
    const char* Name;
    // The two parts of a Windows language identifier, primary in the low ten bits: zh_CN gives 4
    // and 2, together 0x804. Codeset and modifier suffixes do not count, and an unknown language
    // gives primary 0.
    int32_t Primary, Sub;
  } cases[] = {
      {"de_DE.UTF-8", 7, 1}, {"zh_TW.UTF-8", 4, 1}, {"zh_CN", 4, 2}, {"zh_HK.Big5", 4, 3},
      {"zh", 4, 2},          {"C", 9, 1},           {"POSIX", 9, 1}, {"ko_KR.UTF-8", 18, 1},
      {"fa_IR", 41, 1},      {"pl_PL@euro", 21, 1}, {"xx_YY", 0, 1}, {"", 9, 1},
  };
  for (const auto& c : cases) {
    const TSysLocale l = SysLocaleFromName(c.Name);
    EXPECT_EQ(l.PriLangID, c.Primary) << c.Name;
    EXPECT_EQ(l.SubLangID, c.Sub) << c.Name;
  }
}
