// Typed lists, the hash set and the byte buffer's growth steps.
#include <gtest/gtest.h>

#include "vxlists.h"

TEST(VXList, DeleteIgnoresBadIndexesAndAssignChecksClass) {
  TVXIntegerList l;
  EXPECT_EQ(l.GetItemSize(), 4);
  l.Add(7);
  l.Add(8);
  // With two items the valid indexes are 0 and 1, so these are the nearest bad ones on either
  // side.
  l.Delete(-1);
  l.Delete(2);
  EXPECT_EQ(l.GetCount(), 2);
  l.Delete(0);
  EXPECT_EQ(l.GetCount(), 1);
  EXPECT_EQ(l[0], 8);
  l.Delete(0);
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.Changed & 1, 1);

  TVXIntegerList src;
  src.Add(3);
  src.RangeMax = 9;
  l.Assign(&src);
  EXPECT_EQ(l.GetCount(), 1);
  EXPECT_EQ(l.RangeMax, 9);
  TVXDoubleList d;
  // The cast fails only after the count was taken over, so a caller that catches this is left with
  // a changed list.
  EXPECT_THROW(d.Assign(&src), EInvalidCast);
  EXPECT_EQ(d.GetCount(), 1);  // the base fields were copied first

  TVXRecordList r(16);
  int32_t rec[4] = {1, 2, 3, 4};
  EXPECT_EQ(r.AddItem(rec), 0);
  EXPECT_EQ(static_cast<int32_t*>(r.ItemAddress(0))[3], 4);
  r.Clear();
  // Clear drops the records but must keep the record size given to the constructor.
  EXPECT_EQ(r.GetItemSize(), 16);
}

TEST(Hash1, SameBucketKeysChainAndRepeatsAreRefused) {
  THash1 h(8);
  int32_t b;
  THash1Item* item;
  // 0x100 and 0x200 differ only above their low eight bits and share bucket 0. The first key sits
  // in the bucket itself, so item is null. The second turns the bucket into a chain, with the
  // earlier key at its head, and item points to the new entry.
  EXPECT_TRUE(h.Insert(0x100, b, item));
  EXPECT_EQ(b, 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(h.GetBucketState(0), THash1::bsKey);
  EXPECT_TRUE(h.Insert(0x200, b, item));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Key, 0x200u);
  EXPECT_EQ(h.GetBucketState(0), THash1::bsChain);
  EXPECT_EQ(h.GetBucketChain(0)->Key, 0x100u);
  EXPECT_FALSE(h.Insert(0x100, b, item));
  EXPECT_FALSE(h.Insert(0x200, b, item));
  EXPECT_TRUE(h.InsertValue(0x300));
  EXPECT_EQ(h.GetCount(), 3);
  EXPECT_TRUE(h.Contains(0x300));
  EXPECT_FALSE(h.Contains(0x400));
}

TEST(VXByteArray, GrowsAndShrinksInSteps) {
  TVXByteArray a;
  EXPECT_EQ(a.GetCapacity(), 8192);
  struct Step { int32_t size, capacity; };
  // Capacity becomes size + 8192 when the size no longer fits or more than a step is spare. 20000
  // gives 28192 and 21000 still fits. 15000 leaves 13192 spare and shrinks to 23192, which 15001
  // keeps.
  for (Step s : {Step{20000, 28192}, {21000, 28192}, {15000, 23192}, {15001, 23192}, {0, 8192}}) {
    a.SetSize(s.size);
    EXPECT_EQ(a.GetSize(), s.size);
    EXPECT_EQ(a.GetCapacity(), s.capacity) << s.size;
  }
  for (int i = 0; i < 8193; ++i) a.AddByte(static_cast<uint8_t>(i));
  EXPECT_EQ(a.GetCapacity(), 8193 + 8192);
  EXPECT_EQ(a[8192], 0);  // 8192 & 0xFF

  TStringStream src("abcdef");
  src.SetPosition(2);
  // Ten bytes are asked for, but from position 2 of 6 only four remain, so the size grows from
  // 8193 to 8197.
  EXPECT_EQ(a.AppendFromStream(&src, 10), 4);
  EXPECT_EQ(a.GetSize(), 8197);
  EXPECT_EQ(a[8196], 'f');
  // Adding the 8192-byte step to this size exceeds the int32 range, so it must be refused and not
  // wrap round.
  EXPECT_THROW(a.SetSize(INT32_MAX), EOutOfMemory);
}
