// Typing on the headless backend as a window system delivers it: what a key press
// types comes with the press and becomes characters only when the key's message is
// translated. A key that the menu or a shortcut took, or one pressed with Alt, types
// nothing, whatever window it opened and wherever the keyboard went meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "menus.h"
#include "stdctrls.h"
#include "ui_testutil.h"

namespace {

// A main window with an edit and a File menu whose Open item (also F2) runs a modal
// dialog with a name field holding "empty.png".
struct TTypingForm {
  std::unique_ptr<TForm> Form = MakeShownForm(500, 300);
  TMainMenu* Menu = new TMainMenu(Form.get());
  TMenuItem* File = new TMenuItem(Form.get());
  TMenuItem* Open = new TMenuItem(Form.get());
  TEdit* Edit = new TEdit(Form.get());
  TForm* Dialog = nullptr;
  TEdit* Name = nullptr;
  String NameSeen;     // the name field when the dialog closed
  int32_t Dialogs = 0;
  // Keys the test queues once the dialog is up.
  std::function<void(HWND Dialog)> WhileUp;

  TTypingForm() {
    File->SetCaption("&File");
    Open->SetCaption("&Open");
    Open->SetShortCut(ShortCut(VK_F2, TShiftState{}));
    File->Add(Open);
    Menu->GetItems()->Add(File);
    Form->SetMenu(Menu);
    Edit->SetParent(Form.get());
    Edit->SetBounds(10, 10, 200, 21);
    Open->OnClick = [this](TObject*) { RunDialog(); };
    Pump();
    Edit->SetFocus();
    Pump();
  }
  void RunDialog() {
    ++Dialogs;
    TForm d(nullptr);
    d.SetBounds(100, 100, 300, 120);
    Name = new TEdit(&d);
    Name->SetParent(&d);
    Name->SetBounds(10, 10, 200, 21);
    Name->SetText("empty.png");
    auto* cancel = new TButton(&d);
    cancel->SetParent(&d);
    cancel->SetBounds(10, 50, 75, 25);
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    d.SetActiveControl(Name);
    Dialog = &d;
    d.OnShow = [this, &d](TObject*) {
      if (WhileUp) WhileUp(d.GetHandle());
      Headless().KeyPress(d.GetHandle(), VK_ESCAPE);
    };
    d.ShowModal();
    NameSeen = Name->GetText();
    Dialog = nullptr;
    Name = nullptr;
  }
  HWND Top() const { return Form->GetHandle(); }
};

}  // namespace

TEST(UiTyping, AKeyTypesItsTextWhereTheKeyboardIsWhenTheKeyIsTranslated) {
  TTypingForm t;
  THeadlessBackend& h = Headless();
  h.KeyPress(t.Top(), 'A', "a");
  h.KeyPress(t.Top(), VK_SPACE, " ");
  h.KeyDown(t.Top(), VK_SHIFT);
  h.KeyPress(t.Top(), 'B', "B");
  h.KeyUp(t.Top(), VK_SHIFT);
  // Text that came with no key (an input method's) is typed as it comes.
  h.Text(t.Top(), "ü");
  Pump();
  EXPECT_EQ(t.Edit->GetText(), "a Bü");
}

TEST(UiTyping, AKeyTheMenuOrAShortcutTookOrOnePressedWithAltTypesNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TTypingForm&)> Keys;  // queued on the main window
    const char* Edit;                        // the main window's edit afterwards
    int32_t Dialogs;
  };
  const TCase cases[] = {
      {"Alt with a letter of no menu item", [](TTypingForm& t) { Headless().AltKeyPress(t.Top(), 'X', "x"); }, "", 0},
      {"Alt with a digit", [](TTypingForm& t) { Headless().AltKeyPress(t.Top(), '1', "1"); }, "", 0},
      {"the menu's mnemonic opens the dialog",
       [](TTypingForm& t) {
         Headless().AltKeyPress(t.Top(), 'F', "f");
         Headless().KeyPress(t.Top(), 'O', "o");
       },
       "", 1},
      {"the shortcut opens the dialog", [](TTypingForm& t) { Headless().KeyPress(t.Top(), VK_F2); }, "", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTypingForm t;
    // In the dialog: Alt+X and Alt+Q in its name field, and Alt+F pressed with the
    // main window under the pointer (the window system names that window).
    t.WhileUp = [&t](HWND Dialog) {
      Headless().AltKeyPress(Dialog, 'X', "x");
      Headless().AltKeyPress(Dialog, 'Q', "q");
      Headless().AltKeyPress(t.Top(), 'F', "f");
    };
    c.Keys(t);
    Pump();
    EXPECT_EQ(t.Dialogs, c.Dialogs);
    if (c.Dialogs) {
      EXPECT_EQ(t.NameSeen, "empty.png");
    }
    EXPECT_EQ(t.Edit->GetText(), c.Edit);
    EXPECT_FALSE(IsMenuActive());
  }
}

// AltGr (the right Alt as the layout's third-level shift) types characters: they reach
// the field, no menu opens at the key's release, and Alt alone still opens the bar.
TEST(UiTyping, ACharacterTypedWithAltGrIsTextAndOpensNoMenu) {
  TTypingForm t;
  THeadlessBackend& h = Headless();
  h.KeyDown(t.Top(), VK_MENU);
  h.KeyPress(t.Top(), 'Q', "@", true);
  h.KeyPress(t.Top(), 'E', "\xE2\x82\xAC", true);  // the euro sign
  h.KeyPress(t.Top(), '7', "{", true);
  h.KeyUp(t.Top(), VK_MENU);
  Pump();
  EXPECT_EQ(t.Edit->GetText(), "@\xE2\x82\xAC{");
  EXPECT_FALSE(IsMenuActive());
  EXPECT_EQ(t.Dialogs, 0);
  // AltGr+F where the layout gives F nothing of its own is Alt+F: the menu's.
  h.KeyDown(t.Top(), VK_MENU);
  h.KeyPress(t.Top(), 'F', "f");
  h.KeyUp(t.Top(), VK_MENU);
  h.KeyPress(t.Top(), 'O', "o");
  Pump();
  EXPECT_EQ(t.Dialogs, 1);
  EXPECT_EQ(t.Edit->GetText(), "@\xE2\x82\xAC{");
  // Alt pressed and released alone still asks for the menu bar.
  h.KeyPress(t.Top(), VK_MENU);
  Pump();
  EXPECT_TRUE(IsMenuActive());
  h.KeyPress(t.Top(), VK_ESCAPE);
  Pump();
}
