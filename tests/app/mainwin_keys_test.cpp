// Keys on the main window as a window system delivers them, what a press types
// coming with the press: the key that chose a menu item types nothing into the
// dialog it opened, and a key pressed with Alt types nothing into any field (the save
// dialog's name, the spin edits), wherever the pointer is.
#include "mainwin_testutil.h"

#include <cstdio>
#include <filesystem>

#include "QnSpnEdt.h"
#include "sysutils.h"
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
