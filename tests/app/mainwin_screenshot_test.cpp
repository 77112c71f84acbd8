// Pictures of the main window compared with reviewed golden images: right after
// start (the empty display shows its chessboard) and with a picture and its
// reflection. TARNWICK_UPDATE_GOLDEN=1 rewrites them (look at them before keeping).
#include <gtest/gtest.h>

#include <cstdlib>

#include "QnStatus.h"
#include "QnTrkBar.h"
#include "mainwin_testutil.h"
#include "winpaint.h"

namespace {

// Pixels whose channels differ by more than 40, as counted by numpy; -1 when the
// sizes differ or a picture is missing.
long DifferentPixels(const String& Golden, const String& Shot) {
  const std::string script =
      "import numpy as np\nfrom PIL import Image\n"
      "try:\n"
      "    a = np.asarray(Image.open('" + Golden + "').convert('RGB')).astype(int)\n"
      "    b = np.asarray(Image.open('" + Shot + "').convert('RGB')).astype(int)\n"
      "except Exception:\n"
      "    print(-1); raise SystemExit\n"
      "print(-1 if a.shape != b.shape else int((np.abs(a - b).max(axis=2) > 40).sum()))\n";
  auto v = ParseInts(RunPyOracle(script));
  return v.empty() ? -1 : v[0];
}

void CheckAgainstGolden(TMainWindowHost& H, const char* Name) {
  const String shot = H.Tmp / Name;
  ASSERT_TRUE(SaveWindowToPNG(H.Form->GetHandle(), shot));
  const String golden = String(TARNWICK_TEST_DATA) + "/app/" + Name;
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SaveWindowToPNG(H.Form->GetHandle(), golden));
  }
  const long diff = DifferentPixels(golden, shot);
  ASSERT_GE(diff, 0) << "golden picture missing or of another size: " << golden;
  EXPECT_LT(diff, H.Form->GetWidth() * H.Form->GetHeight() / 200) << Name;
}

}  // namespace

TEST(MainWindowScreenshot, RightAfterStartAndWithAPictureAndItsReflection) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  h.Pump();
  CheckAgainstGolden(h, "mainwin-start.png");
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(h.Form->GetLoaded());
  h.Form->TrackBarSize->SetPosition(20);
  h.Form->TrackBarTranEnd->SetPosition(10);
  // The pane shows the file's full name, which differs from machine to machine.
  h.Form->QnStatusPane1->SetCaption("/home/ann/Pictures/scene.png");
  h.Pump();
  CheckAgainstGolden(h, "mainwin-picture.png");
}
