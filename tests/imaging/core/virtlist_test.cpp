// The virtual image list: block sizes, the temporary file and its growth, LRU mapping,
// first-fit reuse of deleted and replaced blocks, counted loans with write-back, and
// the alpha rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "vxvirtlist.h"

namespace {

// Fills whole rows, padding included, from a seeded generator, so equal arguments give equal
// pictures. Comparisons go through Visible because the padding bytes carry no picture data.
void FillRandom(TVXBitmap* B, int32_t W, int32_t H, TVXPixelFormat F, uint32_t Seed, bool Alpha) {
  B->Allocate(W, H, F);
  std::minstd_rand gen(Seed);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = B->Scanline(y);
    for (int32_t i = 0; i < B->GetRowSize(); ++i) r[i] = static_cast<uint8_t>(gen() >> 5);
  }
  if (!Alpha) return;
  TVXBitmap* a = B->GetAlphaChannel();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(gen() >> 5);
  // The alpha rows now hold arbitrary values, so the all-255 mark must be off. With it on, the
  // list would treat the alpha as fully opaque and have no rows to hand back.
  a->SetAllMax(false);
}

// The visible bytes of every row (padding left out).
std::vector<uint8_t> Visible(TVXBitmap* B) {
  std::vector<uint8_t> out;
  // Bits are rounded up to whole bytes: 7 pixels of 1 bit take (7 + 7) / 8 = 1 byte, 5 pixels of
  // 24 bits take 15.
  const int64_t n = (int64_t{B->GetWidth()} * B->GetBitCount() + 7) / 8;
  for (int32_t y = 0; y < B->GetHeight(); ++y) out.insert(out.end(), B->Scanline(y), B->Scanline(y) + n);
  return out;
}

// Asks the system for the size through the open handle. It returns -1 when there is no stream or
// the query fails, which no expected size equals.
int64_t FileBytes(TVXVirtualImageList& L) {
  struct stat st {};
  if (!L.FileBuffer->GetStream() || fstat(L.FileBuffer->GetStream()->GetHandle(), &st) != 0) return -1;
  return st.st_size;
}

TEST(VirtualImageList, NewListHasOneGrowthStepFileNamedWithItsPrefix) {
  TVXVirtualImageList list("ILIST");
  ASSERT_TRUE(list.FileBuffer->IsAllocated());
  EXPECT_EQ(FileBytes(list), 262144);
  EXPECT_NE(list.FileBuffer->GetFileName().find("ILIST-"), std::string::npos) << list.FileBuffer->GetFileName();
}

TEST(VirtualImageList, BlockSizes) {
  // Rows are padded to 4 bytes, and alpha adds one byte plus its own padded 8-bit rows. So 100 x
  // 100 in 24 bits is 30000, with alpha 30000 + 1 + 10000 = 40001. Seven 1-bit pixels need a
  // 4-byte row, times 3 is 12, and three 48-bit pixels need 18 bytes, padded to 20.
  struct TCase {
    int32_t W, H;
    TVXPixelFormat F;
    bool Alpha;
    int64_t Size;
  } cases[] = {{100, 100, vx24RGB, false, 30000}, {100, 100, vx24RGB, true, 40001}, {7, 3, vx1g, false, 12},
               {5, 2, vx8g, true, 16 + 1 + 16},     {3, 1, vxRGB48, false, 20}};
  for (const auto& c : cases) {
    TVXVirtualImageList list("ILIST");
    TVXBitmap b;
    FillRandom(&b, c.W, c.H, c.F, 1, c.Alpha);
    TVXVirtualImage* im = list.AddImage(&b);
    EXPECT_EQ(im->Size, c.Size) << c.W << "x" << c.H;
    // The first block starts at 0, so the write position after it equals its size.
    EXPECT_EQ(list.WritePos, c.Size);
  }
}

// Images come back unchanged after their blocks went through the file.
TEST(VirtualImageList, RoundTripThroughTheFileKeepsAtMostElevenBlocksMapped) {
  TVXVirtualImageList list("ICACHE");
  std::vector<std::unique_ptr<TVXBitmap>> pics;
  const TVXPixelFormat formats[] = {vx24RGB, vx8g, vx1g, vx32RGB};
  for (int32_t i = 0; i < 14; ++i) {
    pics.push_back(std::make_unique<TVXBitmap>());
    // Widths, heights and formats vary so that the blocks differ in size, and the even-numbered
    // pictures carry alpha. Fourteen pictures exceed the limit of 11 mapped blocks, so blocks must
    // already be given up while adding.
    FillRandom(pics.back().get(), 9 + i, 5 + i % 3, formats[i % 4], 100 + i, i % 2 == 0);
    list.AddImage(pics.back().get());
    EXPECT_LE(list.MappedCount, 11);
  }
  // Between two visits to the same image the 13 others are used, more than the 11 blocks that may
  // stay mapped. An image therefore has to be read back from the file, on the second pass as well.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < 14; ++i) {
      TVXBitmap out;
      list.CopyToBitmap(list.GetImage(i), &out);
      EXPECT_EQ(Visible(&out), Visible(pics[i].get())) << i;
      ASSERT_EQ(out.HasAlphaChannel(), i % 2 == 0);
      if (out.HasAlphaChannel()) {
        EXPECT_EQ(Visible(out.GetAlphaChannel()), Visible(pics[i]->GetAlphaChannel()));
      }
      EXPECT_LE(list.MappedCount, 11);
      EXPECT_LE(list.FileBuffer->GetMapCount(), 11);
      // MappedCount and the Mapped list are kept separately and must agree after each access.
      EXPECT_EQ(list.MappedCount, static_cast<int32_t>(list.Mapped.size()));
    }
  }
  EXPECT_EQ(list.Mapped.back(), list.GetImage(13));  // most recently used last
}

TEST(VirtualImageList, DeletedBlocksAreReusedFirstFit) {
  // The deleted block holds 60 * 10 = 600 bytes. Width 20 fits exactly, width 12 needs 360 and
  // fits with space to spare, and width 21 needs 64 * 10 = 640 and goes to the end.
  struct TCase {
    int32_t NewW;
    bool Reused;
  } cases[] = {{20, true}, {12, true}, {21, false}};
  for (const auto& c : cases) {
    TVXVirtualImageList list("ILIST");
    TVXBitmap a, b, n;
    FillRandom(&a, 20, 10, vx24RGB, 1, false);
    FillRandom(&b, 20, 10, vx24RGB, 2, false);
    TVXVirtualImage* first = list.AddImage(&a);
    // A second image keeps the list from becoming empty on Delete, which would discard the free
    // block that is to be reused.
    list.AddImage(&b);
    // Both values are taken before Delete, after which the entry behind first must no longer be
    // read.
    const int64_t pos = first->Position, end = list.WritePos;
    list.Delete(first);
    FillRandom(&n, c.NewW, 10, vx24RGB, 3, false);
    TVXVirtualImage* added = list.AddImage(&n);
    EXPECT_EQ(added->Position, c.Reused ? pos : end) << c.NewW;
    // A reused block leaves the free list completely. The 240 bytes left over by the narrower
    // picture are not kept as a smaller free block.
    EXPECT_EQ(list.FreeBlocks.size(), c.Reused ? 0u : 1u);
    TVXBitmap out;
    // Unmapping first makes the copy come from the file and not from a block that is still mapped.
    list.UnmapAll();
    list.CopyToBitmap(added, &out);
    EXPECT_EQ(Visible(&out), Visible(&n));
  }
}

TEST(VirtualImageList, DeletingTheLastImageShrinksTheFileAndForgetsFreeBlocks) {
  TVXVirtualImageList list("ILIST");
  TVXBitmap big, small;
  FillRandom(&big, 400, 300, vx24RGB, 1, false);  // 360,000 bytes: more than one growth step
  FillRandom(&small, 10, 10, vx24RGB, 2, false);
  TVXVirtualImage* s = list.AddImage(&small);
  TVXVirtualImage* b = list.AddImage(&big);
  EXPECT_EQ(list.GrowthStep, 360000 + 320);  // Needed + the size of the block before
  EXPECT_GE(FileBytes(list), list.WritePos);
  // While another image remains, deleting one only records its block as free.
  list.Delete(s);
  EXPECT_EQ(list.FreeBlocks.size(), 1u);
  list.Delete(b);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(list.FreeBlocks.empty());
  EXPECT_EQ(list.WritePos, 0);
  // An empty list still keeps a file of one growth step, at the step's current value and not at
  // the 262144 bytes it began with.
  EXPECT_EQ(FileBytes(list), list.GrowthStep);
}

TEST(VirtualImageList, LoansAreCountedAndWrittenBackBeforeTheyAreFreed) {
  TVXVirtualImageList list("ILIST");
  TVXBitmap pic, other;
  FillRandom(&pic, 8, 6, vx24RGB, 5, false);
  TVXVirtualImage* im = list.AddImage(&pic);
  TVXBitmap* a = list.GetBitmap(im);
  ASSERT_NE(a, nullptr);
  // A second request gives the same bitmap and counts as another loan, so two releases are needed
  // to end it.
  EXPECT_EQ(list.GetBitmap(im), a);
  EXPECT_TRUE(im->Lent);
  // The image's bits start at the bottom row, row 5 of 6, and the lent bitmap works directly on
  // that memory.
  EXPECT_EQ(list.GetImageBits(im), a->Scanline(5));
  list.ReleaseBitmap(&other, true);  // not on loan: nothing
  // Flipping all bits of one byte guarantees that the picture differs from what was added.
  a->Scanline(0)[0] = static_cast<uint8_t>(a->Scanline(0)[0] ^ 0xFF);
  const auto changed = Visible(a);
  // The first release writes the change back but leaves one loan open, so the entry stays at index
  // 0. The second release passes false, ends the loan, and the change must still be there.
  list.ReleaseBitmap(a, true);
  EXPECT_TRUE(im->Lent);
  EXPECT_EQ(list.IndexOfBitmapEntry(im), 0);
  list.ReleaseBitmap(a, false);
  EXPECT_FALSE(im->Lent);
  EXPECT_EQ(list.IndexOfBitmapEntry(im), -1);
  TVXBitmap out;
  list.CopyToBitmap(im, &out);
  EXPECT_EQ(Visible(&out), changed);
}

// A loan resized and written back moves to a new block; the old one becomes free.
TEST(VirtualImageList, ReplacedBlockReturnsToTheFreeList) {
  TVXVirtualImageList list("ILIST");
  TVXBitmap pic, next;
  FillRandom(&pic, 8, 6, vx24RGB, 5, false);
  TVXVirtualImage* im = list.AddImage(&pic);
  const int64_t oldPos = im->Position, oldSize = im->Size;
  TVXBitmap* loan = list.GetBitmap(im);
  // The new picture needs 92 * 6 + 1 + 32 * 6 = 745 bytes against 24 * 6 = 144 for the old block,
  // so it cannot be written back in place.
  FillRandom(&next, 30, 6, vx24RGB, 6, true);
  loan->Assign(&next);
  list.ReleaseBitmap(loan, true);
  EXPECT_NE(im->Position, oldPos);
  ASSERT_EQ(list.FreeBlocks.size(), 1u);
  EXPECT_EQ(list.FreeBlocks[0].Position, oldPos);
  EXPECT_EQ(list.FreeBlocks[0].Size, oldSize);
  TVXBitmap out;
  list.CopyToBitmap(im, &out);
  EXPECT_EQ(Visible(&out), Visible(&next));
  EXPECT_EQ(Visible(out.GetAlphaChannel()), Visible(next.GetAlphaChannel()));
  TVXVirtualImage* again = list.AddImage(&pic);  // fits the freed block
  EXPECT_EQ(again->Position, oldPos);
}

TEST(VirtualImageList, AlphaRows) {
  TVXVirtualImageList list("ILIST");
  TVXBitmap opaque, plain, target;
  FillRandom(&opaque, 6, 4, vx24RGB, 1, false);
  opaque.GetAlphaChannel();  // all 255, AllMax set
  TVXVirtualImage* o = list.AddImage(&opaque);
  EXPECT_EQ(o->HasAlpha, 1);
  // The image counts as having alpha, but since every value is 255 there are no rows to hand out
  // and the pointer is null. Callers must check the pointer and not HasAlpha alone.
  EXPECT_EQ(list.GetImageAlphaBits(o), nullptr);
  FillRandom(&plain, 6, 4, vx24RGB, 2, false);
  TVXVirtualImage* p = list.AddImage(&plain);
  // The target starts with another size and format and with alpha. Copying a picture without alpha
  // must remove the old channel, or its stale values would apply to the new pixels.
  FillRandom(&target, 3, 3, vx8g, 3, true);
  list.CopyToBitmap(p, &target);
  EXPECT_FALSE(target.HasAlphaChannel());
  EXPECT_EQ(list.GetImageAlphaBits(p), nullptr);
}

// After Clear the list makes a new file, so that images added then survive eviction.
TEST(VirtualImageList, ImagesAddedAfterClearSurviveEviction) {
  TVXVirtualImageList list("ILIST");
  TVXBitmap pic;
  FillRandom(&pic, 5, 5, vx24RGB, 1, false);
  list.AddImage(&pic);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  TVXVirtualImage* im = list.AddImage(&pic);
  // Forces the block out of memory, so the copy below succeeds only if the list has a working file
  // again after Clear.
  list.UnmapAll();
  TVXBitmap out;
  list.CopyToBitmap(im, &out);
  EXPECT_EQ(Visible(&out), Visible(&pic));
}

}  // namespace
