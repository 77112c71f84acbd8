// The standard controls and services: edit editing and clipboard, check box,
// panel client area, image list drawing, hints on the virtual clock, clipboard
// formats, and the fixed answers (registry, OS version, system metrics).
#include <gtest/gtest.h>

#include "caret.h"
#include "clipbrd.h"
#include "extctrls.h"
#include "imglist.h"
#include "osversion.h"
#include "registry.h"
#include "stdctrls.h"
#include "ui_testutil.h"
#include "winpaint.h"

// Input is sent to the form's window, not to the edit, so SetFocus has to come before the first
// key. Each batch of keys is followed by Pump before the result is read.
TEST(UiControls, EditTypesSelectsAndUsesTheClipboard) {
  auto f = MakeShownForm(200, 60);
  auto* e = new TEdit(f.get());
  e->SetParent(f.get());
  e->SetBounds(5, 5, 150, 21);
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  e->SetFocus();
  THeadlessBackend& h = Headless();
  HWND top = f->GetHandle();
  h.Text(top, "héllo");
  Pump();
  EXPECT_EQ(e->GetText(), "héllo");
  // The position counts characters, not bytes: é takes two bytes in UTF-8, yet the caret after the
  // five letters is at 5.
  EXPECT_EQ(e->GetSelStart(), 5);
  // The system caret follows the insertion point while the edit has the focus.
  TPoint caret;
  ASSERT_TRUE(::GetCaretPos(caret));
  EXPECT_EQ(caret, e->GetCaretPos());
  EXPECT_TRUE(IsCaretOwner(e->GetHandle()));
  // Shift+Home selects back to the start; Ctrl+C copies, End and Ctrl+V pastes.
  h.KeyDown(top, VK_SHIFT);
  // With Shift down the caret goes from 5 to 3 and the selection covers the last two characters,
  // "lo".
  h.KeyPress(top, VK_LEFT);
  h.KeyPress(top, VK_LEFT);
  h.KeyUp(top, VK_SHIFT);
  Pump();
  EXPECT_EQ(e->GetSelText(), "lo");
  h.KeyDown(top, VK_CONTROL);
  h.KeyPress(top, 'C');
  h.KeyUp(top, VK_CONTROL);
  // End drops the selection, so the paste appends instead of replacing "lo" with itself: "héllo"
  // becomes "héllolo", and the backspace then leaves "héllol".
  h.KeyPress(top, VK_END);
  h.KeyDown(top, VK_CONTROL);
  h.KeyPress(top, 'V');
  h.KeyUp(top, VK_CONTROL);
  h.KeyPress(top, VK_BACK);
  Pump();
  EXPECT_EQ(e->GetText(), "héllol");
  EXPECT_EQ(Clipboard()->GetAsText(), "lo");
  // Read-only refuses typing and pasting, but still copies.
  e->SetReadOnly(true);
  h.Text(top, "x");
  Pump();
  EXPECT_EQ(e->GetText(), "héllol");
  // The text already holds six characters, so a limit of 7 leaves room for one more: of "xyz" only
  // the x gets in.
  e->SetMaxLength(7);
  e->SetReadOnly(false);
  h.Text(top, "xyz");
  Pump();
  EXPECT_EQ(e->GetText(), "héllolx");
  // Only a lower bound is checked, so the test does not depend on exactly how many notifications a
  // paste or a refused key causes.
  EXPECT_GT(changes, 3);
  // Margins and right alignment move the text: the caret sits right of the left margin.
  e->SetMargins(10, 4);
  e->SetAlignment(taRightJustify);
  EXPECT_LE(e->GetCaretPos().X, 150 - 4 - 4);
  e->SetAlignment(taLeftJustify);
  // Left-aligned text begins at the left margin of 10, so that x already belongs to the first
  // character.
  EXPECT_EQ(e->CharAtX(10), 0);
  auto* other = new TButton(f.get());
  other->SetParent(f.get());
  other->SetBounds(5, 30, 50, 20);
  other->SetFocus();  // the focus moves on: the caret goes
  EXPECT_FALSE(IsCaretOwner(e->GetHandle()));
}

TEST(UiControls, CheckBoxTogglesOnClickAndSpace) {
  auto f = MakeShownForm(200, 60);
  auto* c = new TCheckBox(f.get());
  c->SetParent(f.get());
  c->SetBounds(5, 5, 100, 17);
  c->SetCaption("&Wave");
  int clicks = 0;
  c->OnClick = [&](TObject*) { ++clicks; };
  THeadlessBackend& h = Headless();
  h.Click(f->GetHandle(), 10, 10);
  Pump();
  EXPECT_TRUE(c->GetChecked());
  // The key goes to the form's window and reaches the check box without a SetFocus call in the
  // test.
  h.KeyPress(f->GetHandle(), VK_SPACE);
  Pump();
  EXPECT_FALSE(c->GetChecked());
  c->SetChecked(true);  // setting the state fires OnClick too
  // One each for the click, the space key and the assignment, which changes the state because the
  // space had just cleared it.
  EXPECT_EQ(clicks, 3);
}

TEST(UiControls, PanelBevelsAndBorderShrinkTheClientOfAlignedChildren) {
  auto f = MakeShownForm(200, 100);
  auto* p = new TPanel(f.get());
  p->SetParent(f.get());
  p->SetBounds(0, 0, 100, 50);
  p->SetBevelInner(bvLowered);
  p->SetBevelWidth(2);
  p->SetBorderWidth(3);
  auto* c = new TPanel(f.get());
  c->SetParent(p);
  c->SetAlign(alClient);
  // Each side loses both bevels and the border: 2 + 2 + 3 = 7. In a panel of 100 x 50 that leaves
  // 7 to 93 across and 7 to 43 down.
  EXPECT_EQ(c->GetBoundsRect(), Rect(7, 7, 93, 43));
  Pump();
  // The outer bevel is raised: highlight at the top-left, shadow at the bottom-right.
  EXPECT_EQ(GetWindowPixel(p->GetHandle(), 0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(GetWindowPixel(p->GetHandle(), 99, 49), GetSysColor(COLOR_BTNSHADOW));
}

TEST(UiControls, ImageListDrawsEnabledAndGreyed) {
  auto f = MakeShownForm(100, 60);
  TImageList list(nullptr);
  list.SetWidth(4);
  list.SetHeight(4);
  TBitmap bmp;
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  bmp.SetSize(8, 4);
  bmp.GetCanvas()->GetBrush()->SetColor(clFuchsia);
  bmp.GetCanvas()->FillRect(Rect(0, 0, 8, 4));
  bmp.GetCanvas()->GetBrush()->SetColor(clNavy);
  bmp.GetCanvas()->FillRect(Rect(1, 1, 3, 3));  // a dark 2 x 2 square in the first image
  // The bitmap is 8 wide and an image is 4 wide, so one call adds two images and returns the index
  // of the first.
  EXPECT_EQ(list.AddMasked(&bmp, clFuchsia), 0);
  EXPECT_EQ(list.GetCount(), 2);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetColor(clWhite);
  c->SetBounds(0, 0, 40, 20);
  Pump();
  list.Draw(c->GetCanvas(), 0, 0, 0, true);
  list.Draw(c->GetCanvas(), 10, 0, 0, false);
  FreeDeviceContexts();
  HWND w = c->GetHandle();
  EXPECT_EQ(GetWindowPixel(w, 0, 0), 0xFFFFFFu);  // transparent
  // A COLORREF keeps blue in the high byte of its three, so navy, half blue, reads 0x800000.
  EXPECT_EQ(GetWindowPixel(w, 1, 1), 0x800000u);  // navy
  // The greyed image is drawn at x 10, so its square starts at (11, 1); the y is written as 11 -
  // 10.
  EXPECT_EQ(GetWindowPixel(w, 11, 11 - 10), GetSysColor(COLOR_BTNSHADOW));
  // The square ends at (12, 2) because the right and bottom of a Rect are exclusive. The pixel at
  // (13, 3) therefore belongs to a light copy shifted one pixel right and down.
  EXPECT_EQ(GetWindowPixel(w, 13, 3), GetSysColor(COLOR_BTNHIGHLIGHT));
}

TEST(UiControls, HintShowsAfterThePauseAndHides) {
  auto f = MakeShownForm(200, 100);
  auto* c = new TPanel(f.get());
  c->SetParent(f.get());
  c->SetBounds(10, 10, 50, 30);
  c->SetHint("Zoom in");
  c->SetShowHint(true);
  THeadlessBackend& h = Headless();
  h.MouseMove(f->GetHandle(), 20, 20);
  // The clock stops 10 ms short of the pause; the next step of 20 ms takes it 10 ms past.
  h.AdvanceClock(Application->HintPause - 10);
  // Before the pause ends there may be no hint window object at all, or one without a handle; both
  // count as not shown.
  EXPECT_TRUE(!Application->GetHintWindow() || !Application->GetHintWindow()->HandleAllocated());
  h.AdvanceClock(20);
  ASSERT_NE(Application->GetHintWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(Application->GetHintWindow()->GetHandle()));
  EXPECT_EQ(Application->GetHintWindow()->GetText(), "Zoom in");
  h.AdvanceClock(Application->HintHidePause + 10);
  // Hiding takes away the handle but keeps the object, which is why it can still be asked here.
  EXPECT_FALSE(Application->GetHintWindow()->HandleAllocated());
}

TEST(UiControls, ClipboardKeepsNamedFormatsBesideText) {
  Headless();
  UINT memo = RegisterClipboardFormat("VISTREL TEXTMEMO");
  // Format names are compared without regard to case, so both spellings give the same number.
  // Registered formats start at 0xC000.
  EXPECT_EQ(RegisterClipboardFormat("vistrel textmemo"), memo);
  EXPECT_GE(memo, 0xC000u);
  TClipboard* cb = Clipboard();
  // Writes between Open and Close add up. Without the pair, SetAsText would empty the block
  // written just before it.
  cb->Open();
  uint8_t block[3] = {1, 2, 3};
  cb->SetBuffer(memo, block, 3);
  cb->SetAsText("plain");
  cb->Close();
  EXPECT_TRUE(cb->HasFormat(memo));
  EXPECT_EQ(cb->GetBuffer(memo), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(cb->GetAsText(), "plain");
  cb->SetAsText("other");  // a new write outside Open empties the rest
  EXPECT_FALSE(cb->HasFormat(memo));
  // The window system's calls: one holder at a time; text and a block together.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The second open fails even though it passes the same null owner; the clipboard is free again
  // only after CloseClipboard.
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  const char text[] = "a\r\nb";
  // The size includes the closing zero, 5 bytes for four characters, and the text read back below
  // comes without it.
  EXPECT_TRUE(SetClipboardData(CF_TEXT, text, sizeof text));
  // Only two of the three bytes are handed over, so the block read back is {1, 2}.
  EXPECT_TRUE(SetClipboardData(memo, block, 2));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(memo));
  EXPECT_EQ(GetClipboardData(memo), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(cb->GetAsText(), "a\r\nb");
  EXPECT_EQ(RegisterWindowMessage("commdlg_help"), RegisterWindowMessage("COMMDLG_HELP"));
}

TEST(UiControls, FixedAnswers) {
  Headless();
  TRegistryIniFile ini("Software\\Microsoft\\Windows\\CurrentVersion");
  EXPECT_EQ(ini.ReadString("ThemeManager", "ColorName", "NormalColor"), "NormalColor");
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software"));
  EXPECT_EQ(Win32Platform, VER_PLATFORM_WIN32_NT);
  // Together with the next line this bounds the reported version: at least 5.1 but below 6.0.
  EXPECT_TRUE(CheckWin32Version(5, 1));
  EXPECT_FALSE(CheckWin32Version(6));
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  EXPECT_EQ(Screen->GetMonitorCount(), 1);
  EXPECT_EQ(Screen->GetWidth(), 1024);
}

#include "shellapi.h"

TEST(UiControls, ShellOpensOnlyWebAndMailAddressesWithAnArgumentVector) {
  std::vector<std::vector<String>> runs;
  // The replacement records each argument vector and starts nothing. It holds a reference to the
  // local runs, so the old launcher must be put back before the test returns.
  TShellLauncher old = SetShellLauncher([&](const std::vector<String>& argv) {
    runs.push_back(argv);
    return true;
  });
  // ShellExecute reports success with a value above 32; error codes such as SE_ERR_NOASSOC lie at
  // or below it.
  EXPECT_GT(ShellExecute(nullptr, "open", "IEXPLORE.EXE", "http://www.example.com/", "", SW_SHOWNORMAL), 32);
  EXPECT_GT(ShellExecute(nullptr, "", "mailto:someone@example.com", "", "", SW_SHOWNORMAL), 32);
  TShellExecuteInfo info;
  info.lpFile = "rundll32.exe";
  // The address is taken out of the parameters after the library and entry name. Its space does
  // not split it: it stays one element of the vector.
  info.lpParameters = "shell32.dll,OpenAs_RunDLL https://example.com/a b";
  EXPECT_TRUE(ShellExecuteEx(&info));
  // Files, programs and other schemes are refused.
  EXPECT_EQ(ShellExecute(nullptr, "open", "/bin/sh", "-c 'rm -rf /'", "", 1), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecute(nullptr, "open", "file:///etc/passwd", "", "", 1), SE_ERR_NOASSOC);
  EXPECT_EQ(ShellExecute(nullptr, "open", "IEXPLORE.EXE", "javascript:alert(1)", "", 1), SE_ERR_NOASSOC);
  // The scheme is an accepted one here; the line break inside the address is what gets it refused.
  EXPECT_EQ(ShellExecute(nullptr, "open", "http://x/\n--help", "", "", 1), SE_ERR_NOASSOC);
  // Restored before the ASSERT below, which would leave the function at once if it failed.
  SetShellLauncher(old);
  // Three runs for seven calls: the four refused ones never reached the launcher.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::vector<String>{"xdg-open", "http://www.example.com/"}));
  EXPECT_EQ(runs[1], (std::vector<String>{"xdg-open", "mailto:someone@example.com"}));
  EXPECT_EQ(runs[2], (std::vector<String>{"xdg-open", "https://example.com/a b"}));
}

TEST(UiControls, ExceptionsInHandlersReachTheDefaultHandler) {
  auto f = MakeShownForm(100, 60);
  auto* b = new TButton(f.get());
  b->SetParent(f.get());
  b->SetBounds(0, 0, 50, 20);
  b->OnClick = [](TObject*) { throw EInvalidOperation("Cannot open the file"); };
  Application->SetTitle("Tarnwick");
  Headless().Click(f->GetHandle(), 10, 10);
  Pump();
  // The handler adds the full stop that the exception's text lacks.
  EXPECT_EQ(Headless().LastMessageText, "Cannot open the file.");
  EXPECT_EQ(Headless().LastMessageTitle, "Tarnwick");
  // The exception leaves OnClick in the middle of the mouse release, and the button must still
  // have given up the capture.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(UiControls, AWindowShapeLimitsDrawingAndTheMouse) {
  auto f = MakeShownForm(100, 60);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetColor(clRed);
  c->SetBounds(10, 10, 40, 40);
  int downs = 0;
  c->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { ++downs; };
  Pump();
  // The region is in the control's own coordinates and keeps its left 20 of 40 columns. After the
  // call the window system owns it, so the test does not delete it.
  SetWindowRgn(c->GetHandle(), CreateRectRgn(0, 0, 20, 40), true);
  c->SetColor(clLime);
  Pump();
  EXPECT_EQ(GetWindowPixel(c->GetHandle(), 5, 5), 0x00FF00u);
  EXPECT_EQ(GetWindowPixel(c->GetHandle(), 30, 5), 0x0000FFu);  // outside the shape: the old red stays
  // In the control's coordinates the first click is at (30, 5), outside the shape, and the second
  // at (5, 5), inside it, so only one press is counted.
  Headless().Click(f->GetHandle(), 10 + 30, 15);
  Headless().Click(f->GetHandle(), 10 + 5, 15);
  Pump();
  EXPECT_EQ(downs, 1);
}

#include "dialogs.h"

TEST(UiControls, ColorAndFontDialogsReturnTheChoice) {
  Headless();
  Application->ResetTerminated();
  THeadlessBackend& h = Headless();
  TColorDialog cd(nullptr);
  const auto& basic = TColorDialog::BasicColors();
  cd.SetColor(basic[9]);
  // Execute does not return until the dialog is answered, so the keys have to be sent from OnShow.
  // The form exists only during the run, which is why its handle is fetched here.
  cd.OnShow = [&](TObject*) {
    HWND d = cd.GetForm()->GetHandle();
    h.KeyPress(d, VK_RIGHT);
    h.KeyPress(d, VK_DOWN);
    h.KeyPress(d, VK_RETURN);
  };
  EXPECT_TRUE(cd.Execute());
  // The colours are laid out in rows of eight: Right goes from 9 to 10, and Down adds 8 to reach
  // 18.
  EXPECT_EQ(cd.GetColor(), basic[18]);
  cd.OnShow = [&](TObject*) {
    HWND d = cd.GetForm()->GetHandle();
    // This moves the highlight away from the chosen colour, so the check after Execute shows that
    // Escape discards the move.
    h.KeyPress(d, VK_LEFT);
    h.KeyPress(d, VK_ESCAPE);
  };
  EXPECT_FALSE(cd.Execute());
  EXPECT_EQ(cd.GetColor(), basic[18]);
  EXPECT_EQ(cd.GetForm(), nullptr);

  TFontDialog fd(nullptr);
  fd.GetFont()->SetName("Tahoma");
  fd.GetFont()->SetSize(8);
  fd.OnShow = [&](TObject*) {
    HWND d = fd.GetForm()->GetHandle();
    h.KeyDown(d, VK_MENU);
    h.KeyPress(d, 'B');  // the accelerator of the Bold box
    h.KeyUp(d, VK_MENU);
    h.KeyPress(d, VK_RETURN);
  };
  EXPECT_TRUE(fd.Execute());
  EXPECT_TRUE(fd.GetFont()->GetStyle().Contains(TFontStyle::fsBold));
  EXPECT_EQ(fd.GetFont()->GetName(), "Tahoma");
  EXPECT_EQ(fd.GetFont()->GetSize(), 8);
}

// A dialog runs once at a time: Execute called again from inside its own run (its
// modal loop) returns false without showing anything, the running dialog keeps its
// form and ends as the user answers it, and the dialog runs again afterwards.
TEST(UiControls, ACommonDialogRunsOnceAtATime) {
  Headless();
  Application->ResetTerminated();
  TOpenDialog file(nullptr);
  file.SetFileName(String(TARNWICK_TEST_DATA) + "/app/mainwin-start.png");
  TColorDialog colour(nullptr);
  TFontDialog font(nullptr);
  for (TCommonDialog* d : std::initializer_list<TCommonDialog*>{&file, &colour, &font}) {
    SCOPED_TRACE(d == &file ? "file" : d == &colour ? "colour" : "font");
    int32_t shows = 0;
    // The flags start with the opposite of the expected values, so a handler that never ran cannot
    // pass the checks.
    bool nested = true, runningInside = false;
    TForm *outer = nullptr, *after = nullptr;
    d->OnShow = [&](TObject*) {
      if (++shows > 1) {  // a second run did show: ended, so that the case ends
        HeadlessBackend()->KeyPress(d->GetForm()->GetHandle(), VK_ESCAPE);
        return;
      }
      outer = d->GetForm();
      runningInside = d->GetExecuting();
      // The call comes while the outer run is still open. Return is sent only afterwards, so the
      // outer dialog cannot have ended before the nested call is tried.
      nested = d->Execute();
      after = d->GetForm();
      HeadlessBackend()->KeyPress(outer->GetHandle(), VK_RETURN);
    };
    // A dialog the keys did not end is ended later, so that the case ends.
    TWhileUp rescue(
        [] {
          if (auto* f = dynamic_cast<TCustomForm*>(FindControl(GetActiveWindow()))) f->SetModalResult(mrAbort);
        },
        3000);
    EXPECT_TRUE(d->Execute());
    // Switched off before the second Execute below, which the timer could otherwise abort.
    rescue.Timer.SetEnabled(false);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(nested);
    EXPECT_TRUE(runningInside);
    EXPECT_EQ(after, outer);
    EXPECT_FALSE(d->GetExecuting());
    d->OnShow = [&](TObject*) { HeadlessBackend()->KeyPress(d->GetForm()->GetHandle(), VK_RETURN); };
    EXPECT_TRUE(d->Execute());
  }
}

#include <filesystem>
#include <fstream>

TEST(UiControls, FileDialogsListFilterAndCheckTheName) {
  Headless();
  Application->ResetTerminated();
  THeadlessBackend& h = Headless();
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "ui_filedlg";
  // Clears what an earlier run may have left, since a failed ASSERT returns before the removal at
  // the end.
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  // One extension is in capitals, to show that the *.bmp filter ignores case.
  for (const char* n : {"a.bmp", "B.BMP", "c.jpg"}) std::ofstream(dir / n) << "x";
  TOpenDialog od(nullptr);
  od.SetInitialDir(dir.string());
  od.SetFilter("Bitmaps (*.bmp)|*.bmp|All files|*.*");
  od.SetDefaultExt("bmp");
  od.SetOptions(od.GetOptions() | TOpenOptions{ofFileMustExist});
  od.SetExtensionSize(120, 0);
  std::vector<String> selections;
  od.OnSelectionChange = [&](TObject*) { selections.push_back(od.GetSelectedName()); };
  int folderChanges = 0;
  od.OnFolderChange = [&](TObject*) { ++folderChanges; };
  od.OnShow = [&](TObject*) {
    EXPECT_EQ(od.GetExtensionPanel()->GetWidth(), 120);
    HWND d = od.GetForm()->GetHandle();
    h.Text(d, "missing");
    h.KeyPress(d, VK_RETURN);  // refused: the file must exist
    // The refused name is still in the field. Selecting it lets the next text replace it;
    // otherwise the name would become "missinga".
    h.KeyDown(d, VK_CONTROL);
    h.KeyPress(d, 'A');
    h.KeyUp(d, VK_CONTROL);
    h.Text(d, "a");  // the default extension completes it
    h.KeyPress(d, VK_RETURN);
  };
  ASSERT_TRUE(od.Execute());
  EXPECT_EQ(od.GetFileName(), (dir / "a.bmp").string());
  EXPECT_EQ(od.GetFolder(), dir.string() + "/");
  EXPECT_EQ(folderChanges, 1);
  // The list holds the parent, the sub-folder and the bitmaps only; choosing one fills the name.
  od.OnShow = [&](TObject*) {
    od.SelectEntry("B.BMP");
    od.SelectEntry("c.jpg");  // filtered out: not there
    h.KeyPress(od.GetForm()->GetHandle(), VK_RETURN);
  };
  ASSERT_TRUE(od.Execute());
  EXPECT_EQ(od.GetFileName(), (dir / "B.BMP").string());
  // The last selection is still B.BMP, so the attempt to select the filtered-out name reported
  // nothing.
  EXPECT_EQ(selections.back(), (dir / "B.BMP").string());
  // Saving over an existing file asks first.
  TSaveDialog sd(nullptr);
  sd.SetInitialDir(dir.string());
  sd.SetOptions(sd.GetOptions() | TOpenOptions{ofOverwritePrompt});
  int asked = 0;
  // The first question raises the count to 1 and is answered no; the second raises it to 2 and is
  // answered yes.
  sd.ConfirmOverwrite = [&](const String&) { return ++asked > 1; };
  sd.OnShow = [&](TObject*) {
    HWND d = sd.GetForm()->GetHandle();
    h.Text(d, "c.jpg");
    h.KeyPress(d, VK_RETURN);  // "no" the first time
    // A "no" keeps the dialog open with the name in place, so Return alone asks again.
    h.KeyPress(d, VK_RETURN);  // "yes" the second
  };
  ASSERT_TRUE(sd.Execute());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(sd.GetFileName(), (dir / "c.jpg").string());
  sd.OnShow = [&](TObject*) { h.KeyPress(sd.GetForm()->GetHandle(), VK_ESCAPE); };
  EXPECT_FALSE(sd.Execute());
  fs::remove_all(dir);
}
