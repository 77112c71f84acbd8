// The thumbnail view's multi-image component: made once and owned by the view,
// attached to it, given the view's progress and finish handlers (also when they
// are set later), and filled with the parameters of every load, in the background
// or on the spot.
#include "mview_testutil.h"
#include "vxmio.h"

using namespace mviewtest;

TEST(MViewMIO, MadeOnceOwnedAttachedAndGivenTheHandlers) {
  TMViewHost h(300, 130);
  TVistrelMView* v = h.View;
  std::vector<std::string> calls;
  TVistrelMIO* mio = nullptr;
  v->SetOnProgress([&](TObject* S, int32_t P) { calls.push_back((S == mio ? "progress " : "?") + std::to_string(P)); });
  v->InsertImage(0);
  v->InsertImage(1);
  mio = v->GetMIO();
  ASSERT_NE(mio, nullptr);
  EXPECT_EQ(v->GetMIO(), mio);
  EXPECT_EQ(mio->GetOwner(), v);
  ASSERT_NE(mio->GetAttachedMView(), nullptr);
  EXPECT_EQ(mio->GetAttachedMView()->GetMViewComponent(), v);
  EXPECT_EQ(mio->GetParamsCount(), 2);
  v->InsertImage(5);
  ASSERT_TRUE(v->DeleteImage(0));
  v->InsertImage(0);
  EXPECT_EQ(mio->GetParamsCount(), 3);
  // A handler set after the component exists reaches it too.
  v->SetOnFinishWork([&](TObject* S) { calls.push_back(S == mio ? "finish" : "?"); });
  mio->DoFinishWork();
  EXPECT_EQ(calls, (std::vector<std::string>{"progress 100", "finish"}));
  v->SetOnProgress(nullptr);
  v->SetOnFinishWork(nullptr);
  calls.clear();
  mio->DoFinishWork();
  EXPECT_TRUE(calls.empty());
  // Freed by a caller: the view makes a fresh one on the next request.
  delete mio;
  mio = v->GetMIO();
  ASSERT_NE(mio, nullptr);
  EXPECT_EQ(mio->GetParamsCount(), 3);
}

TEST(MViewMIO, EveryLoadLeavesItsParametersInTheImagesSet) {
  iotest::TTempDir dir;
  iotest::Python(
      "import sys\nfrom PIL import Image\nd=sys.argv[1]\n"
      "Image.new('RGB',(40,30),(1,2,3)).save(d+'/a.png')\n"
      "Image.new('RGB',(50,20),(9,8,7)).save(d+'/b.jpg',quality=90)\n",
      {dir / ""});
  for (int32_t pool : {0, 5}) {
    SCOPED_TRACE(pool);
    TMViewHost h(400, 130);
    TVistrelMView* v = h.View;
    v->ThreadPoolSize = pool;
    const std::string names[] = {dir / "a.png", dir / "b.jpg", dir / "c.png"};  // c.png is missing
    for (int32_t i = 0; i < 3; ++i) {
      v->InsertImage(i);
      v->SetImageFileName(i, names[i]);
    }
    h.Paint();
    ASSERT_TRUE(h.WaitLoads());
    h.Paint();
    TVistrelMIO* mio = v->GetMIO();
    ASSERT_EQ(mio->GetParamsCount(), 3);
    EXPECT_EQ(mio->GetParams(0)->FileType, vxftPNG);
    EXPECT_EQ(mio->GetParams(0)->Width, 40);
    EXPECT_EQ(mio->GetParams(0)->FileName, names[0]);
    EXPECT_EQ(mio->GetParams(1)->FileType, vxftJPEG);
    EXPECT_EQ(mio->GetParams(1)->Width, 50);
    EXPECT_EQ(mio->GetParams(1)->Height, 20);
    EXPECT_EQ(mio->GetParams(2)->FileType, 0);
  }
}
