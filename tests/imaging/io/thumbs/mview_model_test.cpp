// The thumbnail view's image list: reselection after deletes, out-of-range
// indexes, the change kind seen by bitmap-change handlers, storing pictures as
// thumbnails, frame references and pictures handed out to callers.
#include "mview_testutil.h"

using namespace mviewtest;

namespace {
// Five images, image i a solid picture of red value 10 * i, so that each picture
// can be told apart after indexes shift.
void FillFive(TVistrelMView* V) {
  for (int32_t i = 0; i < 5; ++i) {
    V->InsertImage(i);
    auto b = Solid(8, 8, TVXRGB{0, 0, static_cast<uint8_t>(10 * i)});
    V->SetImageBitmap(i, b.get());
  }
}
int32_t RedOf(TVistrelMView* V, int32_t Index) {
  TVXMEntry* e = V->GetEntry(Index);
  if (!e || !e->ImageRef) return -1;
  TVXBitmap b;
  V->GetImageList()->CopyToBitmap(e->ImageRef, &b);
  return b.GetPixel24(0, 0).r;
}
}  // namespace

TEST(MViewModel, DeleteReselectsAsTheUserExpects) {
  struct TCase {
    int32_t Selected, Deleted, WantIndex, WantRed;
  } cases[] = {
      {4, 4, 3, 30},   // the selected last image: the new last one
      {3, 1, 2, 30},   // an image before the selected one: the same picture
      {1, 3, 1, 10},   // an image after it: unchanged
      {2, 2, 2, 30},   // the selected image in the middle: its successor
      {-1, 2, -1, -1}, // nothing selected: nothing selected
  };
  for (const TCase& c : cases) {
    TMViewHost h(300, 200);
    TVistrelMView* v = h.View;
    FillFive(v);
    v->SetSelectedImage(c.Selected);
    ASSERT_TRUE(v->DeleteImage(c.Deleted));
    EXPECT_EQ(v->GetImageCount(), 4);
    EXPECT_EQ(v->GetSelectedImage(), c.WantIndex) << "selected " << c.Selected << ", deleted " << c.Deleted;
    if (c.WantIndex >= 0) {
      EXPECT_EQ(RedOf(v, c.WantIndex), c.WantRed);
    }
  }
}

TEST(MViewModel, OutOfRangeIndexesDoNothing) {
  TMViewHost h(300, 200);
  TVistrelMView* v = h.View;
  FillFive(v);
  for (int32_t bad : {-1, -100, 5, 99}) {
    EXPECT_FALSE(v->DeleteImage(bad)) << bad;
    v->SetImageBitmap(bad, Solid(2, 2, TVXRGB{}).get());
    v->SetImageFileName(bad, "x.png");
    v->SetSelectedImage(bad);
    EXPECT_EQ(v->GetImageFileName(bad), "");
    EXPECT_EQ(v->GetEditBitmap(bad), nullptr);
  }
  EXPECT_EQ(v->GetImageCount(), 5);
  EXPECT_EQ(v->GetSelectedImage(), -1);
}

TEST(MViewModel, HandlersSeeTheChangeKindOnlyDuringTheNotification) {
  std::vector<std::pair<int32_t, int32_t>> seen;  // outlives the view's last notification
  TMViewHost h(300, 200);
  TVistrelMView* v = h.View;
  v->AddBitmapChangeHandler(
      // The call of the view's destruction is left alone: the view is half gone by then.
      [&seen, v](TObject*, IVXView*, bool Destroying) {
        if (!Destroying) seen.emplace_back(v->GetLastChangeKind(), v->GetLastChangeIndex());
      },
      nullptr);
  v->InsertImage(0);
  v->InsertImage(7);  // past the end: appended
  v->InsertImage(0);
  ASSERT_TRUE(v->DeleteImage(1));
  auto has = [&](int32_t k, int32_t i) { return std::find(seen.begin(), seen.end(), std::make_pair(k, i)) != seen.end(); };
  EXPECT_TRUE(has(1, 0));
  EXPECT_TRUE(has(1, 1));
  EXPECT_TRUE(has(2, 1));
  EXPECT_EQ(v->GetLastChangeKind(), 0);
  EXPECT_EQ(v->GetImageCount(), 2);
}

TEST(MViewModel, ThumbnailStorageKeepsTheReducedSizeAndTheOriginal) {
  struct TCase {
    TVXStoreType Store;
    bool Enlarge;
    int32_t W, H, WantW, WantH;
  } cases[] = {
      {vxtThumb, true, 400, 200, 100, 50},
      {vxtThumb, true, 200, 400, 50, 100},
      {vxtThumb, true, 50, 50, 100, 100},   // small pictures are enlarged
      {vxtThumb, false, 50, 50, 50, 50},
      {vxtNormal, true, 400, 200, 400, 200},
  };
  for (const TCase& c : cases) {
    TMViewHost h(300, 200);
    TVistrelMView* v = h.View;
    v->StoreType = c.Store;
    v->EnlargeSmallImages = c.Enlarge;
    v->InsertImage(0);
    v->SetImageBitmap(0, Solid(c.W, c.H, TVXRGB{1, 2, 3}).get());
    EXPECT_EQ(v->GetImageWidth(0), c.WantW);
    EXPECT_EQ(v->GetImageHeight(0), c.WantH);
    EXPECT_EQ(v->GetImageOriginalWidth(0), c.W);
    EXPECT_EQ(v->GetImageOriginalHeight(0), c.H);
  }
}

TEST(MViewModel, FrameReferencesSplitAtTheLastDoubleColonBeforeDigits) {
  struct TCase {
    const char* Name;
    bool Ok;
    const char* File;
    int32_t Frame;
  } cases[] = {
      {"pic.gif::3", true, "pic.gif", 3},
      {"/a::b/pic.gif::12", true, "/a::b/pic.gif", 12},
      {"c:/x.tif::0", true, "c:/x.tif", 0},
      {"pic.gif::", false, "", 0},
      {"pic.gif::3a", false, "", 0},
      {"dir::2/pic.gif", false, "", 0},
      {"pic.gif", false, "", 0},
  };
  for (const TCase& c : cases) {
    String f = "unchanged";
    int32_t n = -1;
    EXPECT_EQ(VXSplitFrameName(c.Name, f, n), c.Ok) << c.Name;
    if (c.Ok) {
      EXPECT_EQ(f, c.File);
      EXPECT_EQ(n, c.Frame);
    }
  }
}

TEST(MViewModel, EditsThroughTheSelectedBitmapAreWrittenBack) {
  TMViewHost h(300, 200);
  TVistrelMView* v = h.View;
  FillFive(v);
  v->SetSelectedImage(2);
  TVXBitmap* b = v->GetImageBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(v->GetImageBitmap(), b);  // kept while the selection stays
  b->SetPixel24(0, 0, TVXRGB{0, 0, 222});
  v->SetSelectedImage(3);  // releases the handed-out bitmap with write-back
  EXPECT_EQ(RedOf(v, 2), 222);
  // Deleting the selected image writes back before its pixels go: no stale loan.
  TVXBitmap* c = v->GetImageBitmap();
  ASSERT_NE(c, nullptr);
  c->SetPixel24(0, 0, TVXRGB{0, 0, 111});
  ASSERT_TRUE(v->DeleteImage(3));
  EXPECT_FALSE(v->GetImageList()->IsLent(v->GetEntry(3)->ImageRef));
}

TEST(MViewModel, ABitmapHeldByACallerOutlivesItsImage) {
  TMViewHost h(300, 200);
  TVistrelMView* v = h.View;
  FillFive(v);
  TVXBitmap* held = v->GetEditBitmap(1);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(v->DeleteImage(1));
  v->Clear();
  // Still a live bitmap (ASan would report a use after free otherwise).
  EXPECT_EQ(held->GetWidth(), 8);
  v->ReleaseEditBitmap(held, true);
}
