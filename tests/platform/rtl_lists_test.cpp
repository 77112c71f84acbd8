// Pointer lists and string lists: order, sorting, duplicates, pairs and text forms.
#include <gtest/gtest.h>

#include <unistd.h>

#include "classes.h"

// Exercises the pointer list and the string list through their public calls, mostly by following
// one small list through a series of changes. The order of the calls matters, since each expected
// index or count rests on the steps before it. String comparisons ignore case throughout, in
// sorting, lookup and names alike.
TEST(TListTest, InsertDeleteMoveAndBounds) {
  int a, b, c;
  TList l;
  l.Add(&a);
  l.Add(&c);
  l.Insert(1, &b);
  EXPECT_EQ(l.IndexOf(&b), 1);
  // Turns a, b, c into b, c, a: the index 2 is the place after the item has been taken out.
  l.Move(0, 2);
  EXPECT_EQ(l[0], &b);
  EXPECT_EQ(l.Last(), &a);
  EXPECT_EQ(l.Remove(&c), 1);
  EXPECT_EQ(l.GetCount(), 2);
  l.Add(nullptr);
  // Drops the null entry just added, so the count falls from 3 back to 2 and index 2 is out of
  // bounds.
  l.Pack();
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_THROW(l.Get(2), EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
}

TEST(TStringListTest, SortedWithEachDuplicatesMode) {
  struct Case { TDuplicates dup; int count; bool throws; };
  for (Case c : {Case{TDuplicates::dupIgnore, 3, false}, {TDuplicates::dupAccept, 4, false}, {TDuplicates::dupError, 3, true}}) {
    TStringList l;
    l.SetSorted(true);
    l.SetDuplicates(c.dup);
    l.Add("pear");
    l.Add("Apple");
    l.Add("fig");
    if (c.throws) EXPECT_THROW(l.Add("APPLE"), EStringListError);
    else l.Add("APPLE");
    EXPECT_EQ(l.GetCount(), c.count);
    // With dupAccept this also shows that APPLE went in behind its equal.
    EXPECT_EQ(l[0], "Apple");
    EXPECT_EQ(l[l.GetCount() - 1], "pear");
    int i;
    EXPECT_TRUE(l.Find("FIG", i));
    EXPECT_EQ(l[i], "fig");
    EXPECT_FALSE(l.Find("grape", i));
    EXPECT_EQ(i, c.count - 1);  // where it would go: before "pear"
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);
  }
}

TEST(TStringListTest, NamesAndValues) {
  TStringList l;
  l.SetText("Width=10\nHeight=20\nplain");
  EXPECT_EQ(l.GetNames(0), "Width");
  EXPECT_EQ(l.GetNames(2), "");
  EXPECT_EQ(l.GetValues("height"), "20");
  l.SetValues("Depth", "3");
  l.SetValues("Width", "11");
  // An empty value removes the line, whereas a new name is appended and a known one changed in
  // place.
  l.SetValues("Height", "");
  EXPECT_EQ(l.GetText(), "Width=11\nplain\nDepth=3\n");
}

TEST(TStringListTest, CommaTextRoundTripAndParsing) {
  TStringList l;
  // Blanks around items are dropped, a doubled quote inside quotes stands for one, and the
  // trailing comma adds a sixth, empty item.
  l.SetCommaText(R"(a, "b c",,"say ""hi""" , d,)");
  ASSERT_EQ(l.GetCount(), 6);
  EXPECT_EQ(l[1], "b c");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "say \"hi\"");
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l.GetCommaText(), R"(a,"b c",,"say ""hi""",d,)");
  TStringList back;
  back.SetCommaText(l.GetCommaText());
  EXPECT_TRUE(back.Equals(l));
}

TEST(TStringListTest, FileRoundTripReadsAnyLineEnd) {
  char name[] = "/tmp/tarnwick-sl-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The pair \r\n ends one line, not two; the blank line comes from \n\n.
  ASSERT_EQ(write(fd, "one\r\ntwo\rthree\n\nfour", 20), 20);
  close(fd);
  TStringList l;
  l.LoadFromFile(name);
  EXPECT_EQ(l.GetCommaText(), "one,two,three,,four");
  l.SaveToFile(name);
  TStringList again;
  again.LoadFromFile(name);
  EXPECT_TRUE(again.Equals(l));
  unlink(name);
  EXPECT_THROW(l.LoadFromFile(name), EFOpenError);
}

TEST(TStringListTest, OwnedObjectsAreFreedAndChangeFiresOncePerUpdate) {
  TStringList l;
  l.SetOwnsObjects(true);
  int changes = 0;
  l.OnChange = [&](TObject*) { ++changes; };
  l.BeginUpdate();
  l.AddObject("a", new TObject);
  l.AddObject("b", new TObject);
  l.EndUpdate();
  EXPECT_EQ(changes, 1);
  l.Delete(0);  // frees its object; LeakSanitizer checks the rest at exit
  EXPECT_EQ(changes, 2);
  // The sorted list is not told to own its objects, so objects on the stack can be attached.
  TObject keep;
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.AddObject("x", &keep);
  TObject other;
  EXPECT_EQ(sorted.AddObject("X", &other), 0);  // ignored duplicate keeps its object
  EXPECT_EQ(sorted.GetObject(0), &keep);
}
