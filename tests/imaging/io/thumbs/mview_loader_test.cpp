// Loading of the thumbnail view's pictures: frames of a multi-frame file, loads
// in the background keyed by their entry, a file that fails, and stopping while
// loads run.
#include "mview_testutil.h"
#include "vxmio.h"

using namespace mviewtest;

namespace {
// Solid pictures written by Pillow: one file per colour (or one GIF of frames).
void MakeFiles(const iotest::TTempDir& Dir, int32_t N, int32_t W, int32_t H) {
  iotest::Python(
      "import sys\nfrom PIL import Image\nd,n,w,h=sys.argv[1],int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4])\n"
      "for i in range(n):\n  Image.new('RGB',(w,h),(10*i,200-5*i,50)).save('%s/p%d.png'%(d,i))\n",
      {Dir / "", std::to_string(N), std::to_string(W), std::to_string(H)});
}
TVXRGB FileColour(int32_t I) {
  return TVXRGB{50, static_cast<uint8_t>(200 - 5 * I), static_cast<uint8_t>(10 * I)};
}
TVXRGB StoredColour(TVistrelMView* V, int32_t Index) {
  TVXMEntry* e = V->GetEntry(Index);
  if (!e || !e->ImageRef) return TVXRGB{1, 2, 3};
  TVXBitmap b;
  V->GetImageList()->CopyToBitmap(e->ImageRef, &b);
  return b.GetPixelRGB(0, 0);
}
}  // namespace

TEST(MViewLoader, EachFrameOfAGifLandsInItsCell) {
  iotest::TTempDir dir;
  const std::string gif = dir / "anim.gif";
  iotest::Python(
      "import sys\nfrom PIL import Image\n"
      "fr=[Image.new('RGB',(40,30),c) for c in [(255,0,0),(0,255,0),(0,0,255)]]\n"
      "fr[0].save(sys.argv[1],save_all=True,append_images=fr[1:],duration=[100,250,40],loop=0)\n",
      {gif});
  TMViewHost h(400, 150);
  TVistrelMView* v = h.View;
  v->SetStyle(vxmsFlat);
  v->FillFromFile(gif);
  ASSERT_EQ(v->GetImageCount(), 3);
  EXPECT_EQ(v->GetImageFileName(2), gif + "::2");
  h.Paint();  // frames load synchronously while painting
  const TVXRGB want[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  const int32_t delays[] = {100, 250, 40};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(StoredColour(v, i), want[i]) << "frame " << i;
    const TVXRGB shown = h.Pixel(4 + i * 104 + 50, 54);  // enlarged on screen: within one level
    EXPECT_LE(std::abs(shown.r - want[i].r) + std::abs(shown.g - want[i].g) + std::abs(shown.b - want[i].b), 1)
        << "cell " << i;
    EXPECT_EQ(v->GetImageDelayTime(i), delays[i]);
  }
  EXPECT_EQ(v->GetFrameIOCount(), 1);  // one I/O component for all frames of the file
}

TEST(MViewLoader, EachPageOfATiffLandsInItsCell) {
  iotest::TTempDir dir;
  const std::string tif = dir / "pages.tif";
  iotest::Python(
      "import sys\nfrom PIL import Image\n"
      "pg=[Image.new('RGB',(30+10*i,20),c) for i,c in enumerate([(10,20,30),(40,50,60),(70,80,90)])]\n"
      "pg[0].save(sys.argv[1],save_all=True,append_images=pg[1:])\n",
      {tif});
  TMViewHost h(400, 150);
  TVistrelMView* v = h.View;
  v->FillFromFile(tif);
  ASSERT_EQ(v->GetImageCount(), 3);
  h.Paint();
  for (int32_t i = 0; i < 3; ++i) {
    const uint8_t r = static_cast<uint8_t>(10 + 30 * i);
    EXPECT_EQ(StoredColour(v, i), (TVXRGB{static_cast<uint8_t>(r + 20), static_cast<uint8_t>(r + 10), r}))
        << "page " << i;
    EXPECT_EQ(v->GetImageOriginalWidth(i), 30 + 10 * i) << "page " << i;
  }
}

TEST(MViewLoader, BackgroundLoadsFollowTheirEntryWhenIndexesShift) {
  iotest::TTempDir dir;
  MakeFiles(dir, 6, 64, 48);
  TMViewHost h(900, 130);  // room for all eight cells
  TVistrelMView* v = h.View;
  v->StoreType = vxtThumb;
  for (int32_t i = 0; i < 6; ++i) {
    v->InsertImage(i);
    v->SetImageFileName(i, dir / Format("p%d.png", i));
  }
  h.Paint();  // queues the visible cells
  // Shift every index while the loads run: results must still reach their entries.
  v->InsertImage(0);
  v->InsertImage(3);
  ASSERT_TRUE(v->DeleteImage(5));  // the entry of p3.png: its load is dropped
  ASSERT_TRUE(h.WaitLoads());
  h.Paint();
  ASSERT_TRUE(h.WaitLoads());
  for (int32_t i = 0; i < v->GetImageCount(); ++i) {
    const String name = v->GetImageFileName(i);
    if (name.empty()) continue;
    const int32_t n = name[name.size() - 5] - '0';
    EXPECT_EQ(StoredColour(v, i), FileColour(n)) << name;
    EXPECT_EQ(v->GetImageWidth(i), 100) << name;  // kept at cell size
    EXPECT_EQ(v->GetImageOriginalWidth(i), 64) << name;
  }
}

TEST(MViewLoader, AFailingFileShowsThePlaceholderOnceAndIsNotRetried) {
  iotest::TTempDir dir;
  iotest::WriteFileBytes(dir / "bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  for (int32_t pool : {0, 5}) {
    TMViewHost h(300, 130);
    TVistrelMView* v = h.View;
    v->ThreadPoolSize = pool;
    std::vector<int32_t> calls;
    v->OnWrongImage = [&](TObject*, TVXBitmap* B, int32_t idx, bool& Handled) {
      calls.push_back(idx);
      EXPECT_EQ(B->GetWidth(), 100);
      Handled = true;
    };
    v->InsertImage(0);
    v->SetImageBitmap(0, Solid(10, 10, TVXRGB{}).get());
    v->InsertImage(1);
    v->SetImageFileName(1, dir / "bad.png");
    v->InsertImage(2);
    v->SetImageFileName(2, dir / "missing.png");
    for (int32_t k = 0; k < 3; ++k) {
      h.Paint();
      ASSERT_TRUE(h.WaitLoads());
    }
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 2})) << "pool " << pool;
    EXPECT_TRUE(v->HasImagePixels(1));
    EXPECT_TRUE(v->HasImagePixels(2));  // a missing file gets the placeholder too
  }
}

TEST(MViewLoader, StoppingWhileLoadsRunJoinsCleanly) {
  iotest::TTempDir dir;
  MakeFiles(dir, 12, 600, 400);
  for (int32_t round = 0; round < 3; ++round) {
    auto h = std::make_unique<TMViewHost>(700, 250);
    TVistrelMView* v = h->View;
    v->SetGridWidth(6);
    for (int32_t i = 0; i < 12; ++i) {
      v->InsertImage(i);
      v->SetImageFileName(i, dir / Format("p%d.png", i));
    }
    h->Paint();
    if (round == 0) {
      v->Clear();  // stops and joins the running loads
      EXPECT_EQ(v->GetPendingLoadCount(), 0);
      EXPECT_EQ(v->GetImageCount(), 0);
      h->Pump();
    } else if (round == 1) {
      v->StopLoading();
      EXPECT_EQ(v->GetPendingLoadCount(), 0);
    }
    h.reset();  // round 2: the view goes while its loads run
  }
}

TEST(MViewLoader, PicturesGivenByIDAreAskedForWhenFirstShown) {
  TMViewHost h(300, 130);
  TVistrelMView* v = h.View;
  std::vector<int32_t> asked;
  v->OnImageIDRequestEx = [&](TObject*, int32_t ID, TVXBitmap*& B) {
    asked.push_back(ID);
    static TVXBitmap picture;
    picture.Allocate(20, 10, vx24RGB);
    picture.Fill(ID);
    B = &picture;
  };
  for (int32_t i = 0; i < 2; ++i) {
    v->InsertImage(i);
    v->SetImageID(i, 40 + i);
  }
  h.Paint();
  h.Paint();
  EXPECT_EQ(asked, (std::vector<int32_t>{40, 41}));
  EXPECT_EQ(StoredColour(v, 1), (TVXRGB{0, 0, 41}));  // filled with the colour value 41 (red)
}

TEST(MViewLoader, AllDisplayedFiresOnceTheVisibleCellsAreComplete) {
  iotest::TTempDir dir;
  MakeFiles(dir, 3, 32, 32);
  TMViewHost h(400, 130);
  TVistrelMView* v = h.View;
  int32_t fired = 0;
  v->OnAllDisplayed = [&](TObject*) { ++fired; };
  for (int32_t i = 0; i < 3; ++i) {
    v->InsertImage(i);
    v->SetImageFileName(i, dir / Format("p%d.png", i));
  }
  h.Paint();  // the first pass finds nothing loaded (it may already see results)
  ASSERT_TRUE(h.WaitLoads());
  h.Paint();
  h.Paint();
  EXPECT_EQ(fired, 1);  // once, not on every later pass
  EXPECT_TRUE(v->GetAllDisplayed());
}

TEST(MViewLoader, CorruptedPicturesAreRemovedWhenAsked) {
  iotest::TTempDir dir;
  MakeFiles(dir, 2, 16, 16);
  iotest::WriteFileBytes(dir / "bad.png", {1, 2, 3, 4});
  TMViewHost h(400, 130);
  TVistrelMView* v = h.View;
  v->SetRemoveCorrupted(true);
  v->ThreadPoolSize = 0;  // synchronous loads report the failure to the paint pass
  const char* names[] = {"p0.png", "bad.png", "p1.png"};
  for (int32_t i = 0; i < 3; ++i) {
    v->InsertImage(i);
    v->SetImageFileName(i, dir / names[i]);
  }
  h.Paint();
  ASSERT_EQ(v->GetImageCount(), 2);
  EXPECT_EQ(StoredColour(v, 1), FileColour(1));
}

TEST(MViewLoader, AFileOfSixtyThousandPagesGivesACellEachAndLoadsOnlyWhatIsAskedFor) {
  iotest::TTempDir dir;
  const std::string tif = dir / "pages.tif";
  iotest::WriteManyPageTiff(tif, 60000);
  TMViewHost h(400, 150);
  TVistrelMView* v = h.View;
  v->FillFromFile(tif);
  ASSERT_EQ(v->GetImageCount(), 60000);
  EXPECT_EQ(v->GetImageFileName(59999), tif + "::59999");
  EXPECT_EQ(v->GetMIO()->GetParamsCount(), 60000);
  h.Paint();
  EXPECT_EQ(StoredColour(v, 0), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(StoredColour(v, 1), (TVXRGB{1, 1, 1}));
  EXPECT_FALSE(v->HasImagePixels(59999));
  // The last page, read when asked for (Pillow reads the same value there).
  TVXBitmap* last = v->GetEditBitmap(59999);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetPixelRGB(0, 0), (TVXRGB{95, 95, 95}));
  v->ReleaseEditBitmap(last, false);
  EXPECT_EQ(v->GetMIO()->GetParams(59999)->FileType, vxftTIFF);
}
