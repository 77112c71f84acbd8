// Keys on the main window as a window system delivers them, what a press types
// coming with the press: the key that chose a menu item types nothing into the
// dialog it opened, and a key pressed with Alt types nothing into any field (the save
// dialog's name, the spin edits), wherever the pointer is.
#include "mainwin_testutil.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "QnButton_tool.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "QnStatus.h"
#include "extctrls.h"
#include "sysutils.h"
#include "vistrel.h"
#include "vxopensavedlg.h"

TEST(MainWindowKeys, AltFSOpensSaveAsWithTheRememberedNameUntouched) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  const String first = h.Tmp / "first.png";
  h.SaveAs(first);
  ASSERT_TRUE(FileExists(first));
  std::remove(first.c_str());
  // Alt+F, S; in the dialog Alt+X, Alt+Q, and Alt+F with the pointer over the main
  // window; then Enter saves under the name the dialog remembered.
  TSaveVistrelDialog* save = f->SaveVistrelDialog1;
  int32_t shows = 0;
  HWND top = f->GetHandle();
  save->OnShow = [&](TObject*) {
    ++shows;
    HWND d = save->GetForm()->GetHandle();
    AppHeadless().AltKeyPress(d, 'X', "x");
    AppHeadless().AltKeyPress(d, 'Q', "q");
    AppHeadless().AltKeyPress(top, 'F', "f");
    AppHeadless().KeyPress(d, VK_RETURN);
  };
  AppHeadless().AltKeyPress(top, 'F', "f");
  AppHeadless().KeyPress(top, 'S', "s");
  h.Pump();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(FileExists(first));
  for (const auto& e : std::filesystem::directory_iterator(h.Tmp / "")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().filename().string(), "first.png");
    }
  }
}

TEST(MainWindowKeys, AKeyPressedWithAltTypesNothingIntoASpinEdit) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  HWND top = f->GetHandle();
  f->SpinEditSpc->SetFocus();
  h.Pump();
  ASSERT_TRUE(f->SpinEditSpc->Focused());
  const String before = f->SpinEditSpc->GetText();
  AppHeadless().AltKeyPress(top, 'X', "x");
  AppHeadless().AltKeyPress(top, 'Q', "q");
  AppHeadless().AltKeyPress(top, '2', "2");
  h.Pump();
  EXPECT_EQ(f->SpinEditSpc->GetText(), before);
  // Without Alt the same keys reach the field.
  AppHeadless().KeyPress(top, '2', "2");
  h.Pump();
  EXPECT_NE(f->SpinEditSpc->GetText(), before);
}

// Steps that come faster than the reflection is made (a key held down, its repeats
// queued) make it once, after the last of them, with the newest settings: the
// program is never more than one reflection behind the keys.
TEST(MainWindowKeys, QueuedStepsMakeTheReflectionOnceWithTheNewestSettings) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  h.ClickOn(f->CheckBoxWave);
  ASSERT_TRUE(f->CheckBoxWave->GetChecked());
  HWND top = f->GetHandle();
  auto layer = [&](TVXBitmap& Pixels, TVXBitmap& Alpha) {
    f->VistrelDis->SyncLayers();
    TVXBitmap* b = f->VistrelDis->GetLayer(1)->Bitmap;
    Pixels.Assign(b);
    Alpha.Assign(b->GetAlphaChannel());
  };
  auto same = [](TVXBitmap& A, TVXBitmap& B) {
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() || A.GetRowSize() != B.GetRowSize()) return false;
    for (int32_t y = 0; y < A.GetHeight(); ++y)
      if (std::memcmp(A.Scanline(y), B.Scanline(y), static_cast<size_t>(A.GetRowSize())) != 0) return false;
    return true;
  };
  struct TCase {
    TQnSpinEdit* Edit;
    uint16_t Key;
    int32_t Presses, Change;
  };
  const TCase cases[] = {{f->SpinEditZF, VK_UP, 12, 12},
                         {f->SpinEditXW, VK_UP, 9, 9},
                         {f->SpinEditBC, VK_NEXT, 2, -20},
                         {f->SpinEditSpc, VK_DOWN, 7, -7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << " pressed " << c.Presses << " times");
    c.Edit->SetFocus();
    h.Pump();
    ASSERT_TRUE(c.Edit->Focused());
    const int32_t value = c.Edit->GetIntValue(), made = f->GetReflectionsMade();
    for (int32_t i = 0; i < c.Presses; ++i) AppHeadless().KeyPress(top, c.Key);
    h.Pump();
    EXPECT_EQ(c.Edit->GetIntValue(), value + c.Change);
    EXPECT_EQ(f->GetReflectionsMade(), made + 1);
    // What is shown is what the final settings make from scratch.
    TVXBitmap pixels, alpha, fresh, freshAlpha;
    layer(pixels, alpha);
    f->BtnLeftClick(f);
    h.Pump();
    EXPECT_EQ(f->GetReflectionsMade(), made + 2);
    layer(fresh, freshAlpha);
    EXPECT_TRUE(same(pixels, fresh));
    EXPECT_TRUE(same(alpha, freshAlpha));
  }
}

// Keys typed right after the command that opens the open dialog, before the dialog
// shows, are the dialog's, in their order: the key that ends it included. The command
// first lets the windows catch up (the closed menu painted away); that takes none of
// them.
TEST(MainWindowKeys, KeysTypedBeforeTheOpenDialogShowsReachItInOrder) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  HWND top = f->GetHandle();
  THeadlessBackend& b = AppHeadless();
  const String picture = Fixture("scene.png");
  auto byMenu = [&] {
    b.AltKeyPress(top, 'F', "f");
    b.KeyPress(top, 'O', "o");
  };
  auto byButton = [&] {
    const TPoint screen = f->BtnOpen->ClientToScreen(TPoint{f->BtnOpen->GetWidth() / 2, f->BtnOpen->GetHeight() / 2});
    TRect window;
    GetWindowRect(top, window);
    b.Click(top, screen.X - window.Left, screen.Y - window.Top);
  };
  auto typeName = [&] {
    b.Text(top, picture);
    b.KeyPress(top, VK_RETURN);
  };
  auto escape = [&] { b.KeyPress(top, VK_ESCAPE); };
  struct TCase {
    const char* Keys;
    std::function<void()> Command, Then;
    bool Opens;
  };
  const TCase cases[] = {
      {"Alt+F, O, Escape", byMenu, escape, false},
      {"Alt+F, O, the name, Return", byMenu, typeName, true},
      {"the Open button, Escape", byButton, escape, false},
      {"the Open button, the name, Return", byButton, typeName, true},
  };
  // A dialog left waiting for keys that went elsewhere is ended after a minute of
  // the virtual clock (its caret's timer moves the clock on), and the case fails.
  TTimer watchdog(nullptr);
  watchdog.SetEnabled(false);
  watchdog.SetInterval(60000);
  bool leftUp = false;
  watchdog.SetOnTimer([&](TObject*) {
    watchdog.SetEnabled(false);
    if (TForm* d = f->OpenVistrelDialog1->GetForm()) {
      leftUp = true;
      d->SetModalResult(mrCancel);
    }
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    int32_t shows = 0;
    leftUp = false;
    f->OpenVistrelDialog1->OnShow = [&](TObject*) {
      ++shows;
      watchdog.SetEnabled(true);
    };
    f->QnStatusPane1->SetCaption(String());
    c.Command();
    c.Then();
    h.Pump();
    watchdog.SetEnabled(false);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(leftUp);
    EXPECT_EQ(f->OpenVistrelDialog1->GetSystemDialog(), nullptr);
    EXPECT_EQ(f->QnStatusPane1->GetCaption() == picture, c.Opens);
  }
  f->OpenVistrelDialog1->OnShow = nullptr;
}
