// How the main window ends: closed by the user (Alt+F4), its settings are written
// while it is still up, so that a failure shows in a box that waits for an answer;
// at the end of the session (SIGTERM at logout, the display gone) they are written
// too, and nothing is asked.
#include <gtest/gtest.h>

#include <fstream>

#include "QnSpnEdt.h"
#include "QnTrkBar.h"
#include "extctrls.h"
#include "mainwin_testutil.h"
#include "stdctrls.h"

namespace {

// What was on the screen when a message box was up, and the box answered with Return.
struct TBoxSeen {
  HWND Box = nullptr;
  bool BoxShown = false, MainShown = false;
  String Text;
};

// Arms a timer that runs in the loop of the box once it is up.
std::unique_ptr<TTimer> AnswerTheBox(TFrmTarnwick* Main, TBoxSeen& Seen) {
  auto t = std::make_unique<TTimer>(nullptr);
  t->SetInterval(10);
  TTimer* timer = t.get();
  t->SetOnTimer([timer, Main, &Seen](TObject*) {
    timer->SetEnabled(false);
    Seen.Box = GetActiveWindow();
    if (Seen.Box == Main->GetHandle()) return;
    Seen.BoxShown = IsWindowVisible(Seen.Box);
    Seen.MainShown = Main->GetVisible();
    Seen.Text = AppHeadless().LastMessageText;
    AppHeadless().KeyPress(Seen.Box, VK_RETURN);
  });
  t->SetEnabled(true);
  return t;
}

// The application object outlives each test: its ended state must not reach the next.
struct TEndedStateCleared {
  ~TEndedStateCleared() { Application->ResetTerminated(); }
};

// Nothing can be written below the configuration folder: it is a plain file.
void MakeSettingsUnwritable(TMainWindowHost& H) { std::ofstream(H.Tmp / "config") << "x"; }

}  // namespace

TEST(MainWindowClose, AFailedSaveAtAltF4ShowsABoxThatWaitsForReturn) {
  TEndedStateCleared cleared;
  TMainWindowHost h;
  MakeSettingsUnwritable(h);
  THeadlessBackend& b = AppHeadless();
  b.ShowMessageBoxes = true;
  TBoxSeen seen;
  auto answer = AnswerTheBox(h.Form.get(), seen);
  b.AltKeyPress(h.Form->GetHandle(), VK_F4, String());
  h.Pump();
  b.ShowMessageBoxes = false;
  ASSERT_NE(seen.Box, nullptr) << "no box came";
  ASSERT_NE(seen.Box, h.Form->GetHandle()) << "no box came";
  EXPECT_TRUE(seen.BoxShown);
  EXPECT_TRUE(seen.MainShown);
  EXPECT_EQ(seen.Text, "无法保存设置：" + h.Tmp / "config/tarnwick/Options.ini" + "\n无法创建保存设置的文件夹。");
  // Return answered it, and the program goes on to its end.
  EXPECT_FALSE(IsWindow(seen.Box) && IsWindowVisible(seen.Box));
  h.Pump();
  EXPECT_TRUE(Application->GetTerminated());
  // Destroying the window asks nothing more.
  const int32_t boxes = b.MessageCount;
  h.Form.reset();
  EXPECT_EQ(b.MessageCount, boxes);
}

TEST(MainWindowClose, TheEndOfTheSessionWritesTheSettingsAndAsksNothing) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "settings folder writable" : "settings folder unwritable");
    TEndedStateCleared cleared;
    TMainWindowHost h;
    if (!writable) MakeSettingsUnwritable(h);
    h.Form->SpinEditSpc->SetIntValue(17);
    h.Form->SpinEditZF->SetIntValue(23);
    h.Form->TrackBarTranBegin->SetPosition(40);
    const int32_t boxes = AppHeadless().MessageCount;
    TRawInput lost;
    lost.Kind = TRawInputKind::DisplayLost;
    AppHeadless().Queue(lost);
    h.Pump();
    h.Pump();
    EXPECT_TRUE(Application->GetTerminated());
    EXPECT_EQ(AppHeadless().MessageCount, boxes);
    // Written by the time the loop ends, before the window is destroyed.
    if (writable) {
      const TTarnwickOptions o = ReadTarnwickOptions(h.SettingsFile());
      EXPECT_EQ(o.Dis, 17);
      EXPECT_EQ(o.Amplitude, 23);
      EXPECT_EQ(o.TranB, 40);
    }
    h.Form.reset();
    EXPECT_EQ(AppHeadless().MessageCount, boxes);
  }
}
