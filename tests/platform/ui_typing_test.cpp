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

// A key pressed with Alt held, typing what a window system types for it.
void AltKey(HWND Top, uint16_t Key, const String& Typed) {
  THeadlessBackend& h = Headless();
  h.KeyDown(Top, VK_MENU);
  h.KeyPress(Top, Key, Typed);
  h.KeyUp(Top, VK_MENU);
}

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
      {"Alt with a letter of no menu item", [](TTypingForm& t) { AltKey(t.Top(), 'X', "x"); }, "", 0},
      {"Alt with a digit", [](TTypingForm& t) { AltKey(t.Top(), '1', "1"); }, "", 0},
      {"the menu's mnemonic opens the dialog",
       [](TTypingForm& t) {
         AltKey(t.Top(), 'F', "f");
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
      AltKey(Dialog, 'X', "x");
      AltKey(Dialog, 'Q', "q");
      AltKey(t.Top(), 'F', "f");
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
