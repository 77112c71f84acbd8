// The open dialog's preview of a file of tens of thousands of pages: the selection
// counts the pages and shows them as thumbnails without reading every page or
// keeping a parameter set and captions for each, so the dialog answers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "forms.h"
#include "imaging/io/dialogs/dlg_testutil.h"
#include "uibackend.h"
#include "vxmview.h"
#include "vxopensavedlg.h"
#include "winuser.h"

namespace {

// Resident memory of the test program in MB.
int64_t ResidentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * 4096 / (1 << 20);
}

}  // namespace

TEST(OpenDialogManyPages, SelectingATiffOfSixtyThousandPagesAnswersAtOnce) {
  StartLibrary();
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  Application->ResetTerminated();
  iotest::TTempDir dir;
  iotest::WriteManyPageTiff(dir / "pages.tif", 60000);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  String size;
  int32_t thumbnails = 0;
  bool play = false;
  int64_t ms = 0, grownMB = 0;
  TVXRGB lastPage{1, 2, 3};
  d.OnShow = [&](TObject*) {
    const int64_t before = ResidentMB();
    const auto start = std::chrono::steady_clock::now();
    d.GetSystemDialog()->SelectEntry("pages.tif");
    Application->ProcessMessages();
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    grownMB = ResidentMB() - before;
    size = d.GetPicLabel(0)->GetCaption();
    thumbnails = d.GetVistrelMView()->GetImageCount();
    play = d.GetPlayButton()->GetEnabled();
    // The user goes to the last page: it is read then.
    TVistrelMView* view = d.GetVistrelMView();
    view->SetFocus();
    HeadlessBackend()->KeyPress(d.GetForm()->GetHandle(), VK_END);
    Application->ProcessMessages();
    if (view->GetSelectedImage() == 59999) lastPage = view->GetImageBitmap()->GetPixelRGB(0, 0);
    HeadlessBackend()->KeyPress(d.GetForm()->GetHandle(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  RecordProperty("SelectionMilliseconds", static_cast<int>(ms));
  RecordProperty("ResidentGrowthMB", static_cast<int>(grownMB));
  EXPECT_EQ(size, "1 x 1 pixel , 60000 frames");
  EXPECT_EQ(thumbnails, 60000);
  EXPECT_TRUE(play);
  EXPECT_EQ(lastPage, (TVXRGB{95, 95, 95}));
  // A set and three captions a page took hundreds of megabytes (and the walks of every
  // page's directory many seconds, recorded above): the bound is far above what the
  // selection needs now and far below that.
  EXPECT_LT(grownMB, 150);
}
