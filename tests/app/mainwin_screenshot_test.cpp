// Pictures of the main window compared with reviewed golden images: right after
// start (the empty display shows its chessboard) and with a picture and its
// reflection. TARNWICK_UPDATE_GOLDEN=1 rewrites them (look at them before keeping).
// And the line where a fitted picture meets its reflection, read off the screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QnBmpBtn.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "mainwin_testutil.h"
#include "vistrel.h"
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

TEST(MainWindowScreenshot, AFittedPictureMeetsItsReflectionWithoutASeam) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  // The reflection as opaque as the picture from end to end, and one dark colour
  // throughout: every line from the picture into its reflection has that colour.
  f->TrackBarTranEnd->SetPosition(100);
  TVistrel* dis = f->VistrelDis;
  TQnBmpButton* sides[] = {f->BtnLeft, f->BtnTop, f->BtnRight, f->BtnBottom};
  for (int32_t height : {333, 257, 1000}) {
    const String name = h.Tmp / ("dark" + std::to_string(height) + ".png");
    RunPyOracle("from PIL import Image\nImage.new('RGB', (640, " + std::to_string(height) +
                "), (40, 60, 90)).save('" + name + "')\n");
    h.Open(name);
    ASSERT_TRUE(f->GetLoaded());
    for (int32_t side = 1; side <= 4; ++side) {
      h.ClickOn(sides[side - 1]);
      f->BtnFitClick(f);
      h.Pump();
      ASSERT_LT(dis->GetZoomX(), 100.0);  // fitted
      // Across the line where picture and reflection meet, through the middle.
      const bool across = side == 1 || side == 3;
      const TRect all = dis->GetLayer(0)->DrawnRect;
      const int32_t seam = across ? all.Left + static_cast<int32_t>(640 * dis->GetZoomX() / 100.0)
                                  : all.Top + static_cast<int32_t>(height * dis->GetZoomY() / 100.0);
      for (int32_t d = -8; d <= 8; ++d) {
        const int32_t x = across ? seam + d : (all.Left + all.Right) / 2, y = across ? (all.Top + all.Bottom) / 2 : seam + d;
        const COLORREF c = GetWindowPixel(dis->GetHandle(), x, y);
        EXPECT_LE(std::abs(int(GetRValue(c)) - 40) + std::abs(int(GetGValue(c)) - 60) + std::abs(int(GetBValue(c)) - 90),
                  6)
            << "height " << height << ", side " << side << ", " << d << " from the seam: " << std::hex << c;
      }
    }
  }
}
