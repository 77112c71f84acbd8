// The about box through the main window's About command: its layout and links, a
// click on each link handing its address to the shell, OK closing it by key and by
// mouse, a fresh box each time, and its picture against a reviewed golden image.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QnButton.h"
#include "QnLabel.h"
#include "UnitAbout.h"
#include "extctrls.h"
#include "mainwin_testutil.h"
#include "shellapi.h"
#include "winpaint.h"

namespace {

// Runs the About command; Look sees the box once it is up and painted (a timer of
// the box's own fires inside its modal loop), then Enter presses its default
// button, OK.
void WithAboutBox(TMainWindowHost& H, const std::function<void(TFrmAbout*)>& Look) {
  bool shown = false;
  AboutBoxShown = [&](TFrmAbout* Box) {
    auto* timer = new TTimer(Box);
    timer->SetInterval(10);
    timer->SetOnTimer([&, Box, timer](TObject*) {
      timer->SetEnabled(false);
      shown = true;
      UpdateAllWindows();
      Look(Box);
      AppHeadless().KeyPress(Box->GetHandle(), VK_RETURN);
    });
  };
  H.Form->M_AboutClick(nullptr);
  AboutBoxShown = nullptr;
  EXPECT_TRUE(shown);
}

}  // namespace

TEST(AboutBox, LayoutLinksAndClosing) {
  TMainWindowHost h;
  std::vector<std::vector<String>> launched;
  auto old = SetShellLauncher([&](const std::vector<String>& Argv) {
    launched.push_back(Argv);
    return true;
  });
  WithAboutBox(h, [&](TFrmAbout* box) {
    EXPECT_EQ(box->GetCaption(), "关于");
    EXPECT_EQ(box->GetClientWidth(), 360);
    EXPECT_EQ(box->GetClientHeight(), 226);
    EXPECT_FALSE(box->Image3->GetVisible());
    EXPECT_TRUE(box->Image2->GetVisible());
    EXPECT_EQ(box->QnURLLabel1->GetCaption(), kTarnwickHomePage);
    EXPECT_EQ(box->QnURLLabel1->GetURL(), kTarnwickHomePage);
    EXPECT_EQ(box->QnURLLabel2->GetCaption(), kTarnwickEmail);
    EXPECT_EQ(box->QnURLLabel2->GetURL(), String("mailto:") + kTarnwickEmail);
    EXPECT_TRUE(box->QnButton1->GetDefault());
    // The captions end where the links begin, five pixels before them.
    EXPECT_EQ(box->Label7->GetLeft() + box->Label7->GetWidth(), 99);
    EXPECT_EQ(box->Label8->GetLeft() + box->Label8->GetWidth(), 99);
    for (TQnURLLabel* link : {box->QnURLLabel1, box->QnURLLabel2})
      AppHeadless().Click(box->GetHandle(), link->GetLeft() + 3, link->GetTop() + 3);
    Application->ProcessMessages();
  });
  SetShellLauncher(old);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0].back(), kTarnwickHomePage);
  EXPECT_EQ(launched[1].back(), String("mailto:") + kTarnwickEmail);
  // Each command builds a fresh box, and the main window is active again afterwards.
  WithAboutBox(h, [&](TFrmAbout* box) { EXPECT_NE(box->QnButton1, nullptr); });
  EXPECT_EQ(Screen->GetActiveForm(), h.Form.get());
}

// A mouse click on OK of the shown box, through its message loop, closes it with
// the OK result.
TEST(AboutBox, ClickingOKClosesIt) {
  TMainWindowHost h;
  TModalResult closedWith = mrNone;
  bool shown = false;
  AboutBoxShown = [&](TFrmAbout* Box) {
    Box->OnClose = [&, Box](TObject*, TCloseAction&) { closedWith = Box->GetModalResult(); };
    auto* timer = new TTimer(Box);
    timer->SetInterval(10);
    timer->SetOnTimer([&, Box](TObject*) {
      if (shown) {
        Box->SetModalResult(mrCancel);  // the click did not close it: end the test rather than hang
        return;
      }
      shown = true;
      TQnButton* ok = Box->QnButton1;
      AppHeadless().Click(Box->GetHandle(), ok->GetLeft() + ok->GetWidth() / 2, ok->GetTop() + ok->GetHeight() / 2);
    });
  };
  h.Form->M_AboutClick(nullptr);
  AboutBoxShown = nullptr;
  AppHeadless().MouseMove(h.Form->GetHandle(), 1, 1);  // the next box opens with no button under the mouse
  Application->ProcessMessages();
  EXPECT_TRUE(shown);
  EXPECT_EQ(closedWith, mrOk);
  EXPECT_EQ(Screen->GetActiveForm(), h.Form.get());
}

TEST(AboutBox, MatchesTheReviewedPicture) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  String diff;
  WithAboutBox(h, [&](TFrmAbout* box) {
    const String shot = h.Tmp / "about-box.png";
    ASSERT_TRUE(SaveWindowToPNG(box->GetHandle(), shot));
    const String golden = Fixture("about-box.png");
    if (std::getenv("TARNWICK_UPDATE_GOLDEN")) {
      ASSERT_TRUE(SaveWindowToPNG(box->GetHandle(), golden));
    }
    diff = RunPyOracle(
        "import numpy as np\nfrom PIL import Image\n"
        "a = np.asarray(Image.open('" + golden + "').convert('RGB')).astype(int)\n"
        "b = np.asarray(Image.open('" + shot + "').convert('RGB')).astype(int)\n"
        "print('SIZE' if a.shape != b.shape else int((np.abs(a - b).max(axis=2) > 40).sum()))\n");
  });
  EXPECT_EQ(diff, "0\n");
}


// Enter (its default button) and Escape both close the shown box with the OK result.
TEST(AboutBox, EnterAndEscapeCloseIt) {
  TMainWindowHost h;
  for (uint16_t key : {uint16_t(VK_RETURN), uint16_t(VK_ESCAPE)}) {
    SCOPED_TRACE(key);
    TModalResult closedWith = mrNone;
    int32_t fired = 0;
    AboutBoxShown = [&, key](TFrmAbout* Box) {
      Box->OnClose = [&, Box](TObject*, TCloseAction&) { closedWith = Box->GetModalResult(); };
      auto* timer = new TTimer(Box);
      timer->SetInterval(10);
      timer->SetOnTimer([&, Box, key](TObject*) {
        if (++fired > 1) {
          Box->SetModalResult(mrCancel);  // the key did not close it: end the test rather than hang
          return;
        }
        AppHeadless().KeyPress(Box->GetHandle(), key);
      });
    };
    h.Form->M_AboutClick(nullptr);
    AboutBoxShown = nullptr;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(closedWith, mrOk);
  }
}
