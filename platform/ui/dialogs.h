// Common dialogs: choosing a file, a colour or a font, and the message dialogs,
// each a small modal form drawn by us.
#pragma once

#include "comctrls.h"
#include "extctrls.h"
#include "forms.h"

class TCommonDialog : public TComponent {
 public:
  explicit TCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Shows the dialog modally; true when the user accepted it. A dialog runs once at
  // a time: Execute called again while it runs (from inside its own modal loop)
  // returns false at once.
  virtual bool Execute() = 0;
  // The form while the dialog runs (nullptr otherwise).
  TForm* GetForm() const { return FForm; }
  bool GetExecuting() const { return FExecuting; }
  TNotifyEvent OnShow, OnClose;

 protected:
  // Marks the dialog as running for its lifetime; Entered() is false (and nothing is
  // marked) when the dialog already runs.
  class TExecuteScope {
   public:
    explicit TExecuteScope(TCommonDialog* Dialog) : FDialog(Dialog), FEntered(!Dialog->FExecuting) {
      if (FEntered) Dialog->FExecuting = true;
    }
    ~TExecuteScope() {
      if (FEntered) FDialog->FExecuting = false;
    }
    TExecuteScope(const TExecuteScope&) = delete;
    TExecuteScope& operator=(const TExecuteScope&) = delete;
    bool Entered() const { return FEntered; }

   private:
    TCommonDialog* FDialog;
    bool FEntered;
  };
  bool RunForm(TForm* Form);
  TForm* FForm = nullptr;
  bool FExecuting = false;
};

enum TOpenOption : uint8_t {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify,
  ofEnableSizing, ofDontAddToRecent, ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;
using TCloseQueryDialogEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TFileList;

// Choosing a file to open: a folder's sub-folders and the files that match the
// chosen filter, a file-name field and the filter list. Callers put their own
// controls into the extension panel at the right (sized before Execute) from OnShow on.
class TOpenDialog : public TCommonDialog {
 public:
  explicit TOpenDialog(TComponent* AOwner);
  ~TOpenDialog() override;
  const String& GetFileName() const { return FFileName; }
  void SetFileName(const String& v) { FFileName = v; }
  // Every file chosen: the one of FileName, or with ofAllowMultiSelect each of the
  // files marked in the list (control-click) or typed in double quotes.
  const std::vector<String>& GetFiles() const { return FFiles; }
  // "Description|*.ext1;*.ext2|Description|*.ext3"
  const String& GetFilter() const { return FFilter; }
  void SetFilter(const String& v) { FFilter = v; }
  int32_t GetFilterIndex() const { return FFilterIndex; }  // 1-based
  void SetFilterIndex(int32_t v) { FFilterIndex = v; }
  const String& GetInitialDir() const { return FInitialDir; }
  void SetInitialDir(const String& v) { FInitialDir = v; }
  const String& GetDefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const String& v) { FDefaultExt = v; }
  const String& GetTitle() const { return FTitle; }
  void SetTitle(const String& v) { FTitle = v; }
  TOpenOptions GetOptions() const { return FOptions; }
  void SetOptions(TOpenOptions v) { FOptions = v; }
  // The folder shown now, and the selected entry's full name while the dialog runs.
  const String& GetFolder() const { return FFolder; }
  String GetSelectedName() const;
  // Where the caller's own controls go while the dialog runs: a panel at the right of
  // the standard controls, as tall as the dialog, and a strip of Height pixels below
  // them (the form itself); sized by SetExtensionSize before Execute.
  TPanel* GetExtensionPanel() const { return FExtension; }
  void SetExtensionSize(int32_t Width, int32_t Height);
  // The area of the standard controls in the form's client coordinates (empty while
  // no dialog runs).
  TRect GetStaticRect() const;
  // Live queries while the dialog runs (the stored file name otherwise): the text of
  // the name field as typed, the full path it names in the shown folder, and the
  // name field replaced (a running dialog only).
  String GetTypedName() const;
  String GetFilePath() const;
  void SetTypedName(const String& Name);
  bool Execute() override;
  // Moves the running dialog to another folder, or selects an entry (for callers and tests).
  void ChangeFolder(const String& Folder);
  void SelectEntry(const String& Name);
  // Adds the entry to the marked files or takes it off, as a control-click does.
  void MarkEntry(const String& Name);
  // Chooses the filter's Index-th entry (1-based) as the user would in the type list.
  void ChangeType(int32_t Index);

  TNotifyEvent OnSelectionChange, OnFolderChange, OnTypeChange;
  TCloseQueryDialogEvent OnCanClose;

 protected:
  virtual String DialogTitle() const { return FTitle.empty() ? String("Open") : FTitle; }
  virtual bool Saving() const { return false; }
  bool Accept();
  String WithDefaultExt(const String& Name) const;
  std::vector<String> FilterMasks() const;
  String FullPathOf(const String& Typed) const;
  // The names of a typed list: "a.png" "b.png".
  static std::vector<String> QuotedNames(const String& Typed);
  bool AcceptSeveral(const std::vector<String>& Names);
  bool ConfirmChoice(std::vector<String> Files);
  void ShowMarkedNames();

  String FFileName, FFilter, FInitialDir, FDefaultExt, FTitle, FFolder;
  std::vector<String> FFiles;
  int32_t FFilterIndex = 1;
  TOpenOptions FOptions{ofHideReadOnly, ofEnableSizing};
  TPanel* FExtension = nullptr;
  int32_t FExtWidth = 0, FExtHeight = 0;
  TFileList* FList = nullptr;
  TEdit* FNameEdit = nullptr;
  TComboBox* FTypeBox = nullptr;
  TLabel* FFolderLabel = nullptr;
};

// Choosing a file name to save to; an existing file is confirmed when asked.
class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;
  // Answers the overwrite question (true: overwrite); by default a message box asks.
  std::function<bool(const String& FileName)> ConfirmOverwrite;

 protected:
  String DialogTitle() const override { return FTitle.empty() ? String("Save As") : FTitle; }
  bool Saving() const override { return true; }
};

class TColorDialog : public TCommonDialog {
 public:
  explicit TColorDialog(TComponent* AOwner);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  bool Execute() override;
  // The colours the dialog offers, row by row (6 rows of 8).
  static const std::vector<TColor>& BasicColors();

 private:
  TColor FColor = clBlack;
};

class TFontDialog : public TCommonDialog {
 public:
  explicit TFontDialog(TComponent* AOwner);
  ~TFontDialog() override;
  TFont* GetFont() { return FFont.get(); }
  void SetFont(TFont* v) { FFont->Assign(v); }
  bool Execute() override;

 private:
  std::unique_ptr<TFont> FFont;
};

// Message dialogs: a sign, the message and a row of buttons, in the look of the
// program's other dialogs. Return presses the default button (OK, else Yes, else
// Retry), Escape the cancel button (Cancel, else No, else OK). A message dialog
// belongs to the window it interrupts (the active one, else the main form): it is
// centred on that window and stays above it.
enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

// The dialog, not yet shown, owned by the caller; its caption is the kind's word
// ("Warning", "Error", "Information", "Confirm"; the application's title for mtCustom).
TForm* CreateMessageDialog(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
// Shows the dialog modally and returns the modal result of the button pressed
// (mrCancel when it was closed otherwise).
int32_t MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t HelpCtx = 0);
// The message with an OK button, under the application's title.
void ShowMessage(const String& Msg);

// Text as a message shows it in lines no wider than Width pixels of Font: broken at
// spaces as a word break does, and a word too long for a line (a path, a long file
// name, a run of text without spaces) broken after a path separator (where that does
// not leave the line nearly empty), else between any two characters. Each line of the result
// fits Width, so nothing runs past a box sized for it.
String FitMessageText(const String& Text, TFont* Font, int32_t Width);
// Centres Form on the window it interrupts (the active window, else the main form; the
// screen when none is shown), kept whole on the screen's work area where it fits: where
// message dialogs and the file dialogs open.
void PlaceOverActiveWindow(TForm* Form);
