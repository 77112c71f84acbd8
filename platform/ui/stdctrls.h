// The framework's standard controls that the library's forms build on, drawn by us
// in the classic look: labels, push buttons, check boxes, edits and group boxes.
#pragma once

#include "controls.h"
#include "forms.h"

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };

class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* AOwner);
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TTextLayout GetLayout() const { return FLayout; }
  void SetLayout(TTextLayout v);
  bool GetAutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);
  bool GetWordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v);
  bool GetTransparent() const { return !FControlStyle.Contains(csOpaque); }
  void SetTransparent(bool v);
  bool GetShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool v);
  TWinControl* GetFocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* v) { FFocusControl = v; }

 protected:
  void Paint() override;
  // Draws the caption into Rect with the DrawText flags (DT_CALCRECT measures only).
  virtual void DoDrawText(TRect& Rect, UINT Flags);
  virtual String GetLabelText() { return GetText(); }
  virtual void AdjustBounds();
  void CMTextChanged(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  void Dispatch(TMessage& M) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  bool FAutoSize = true;
  bool FWordWrap = false;
  bool FShowAccelChar = true;
  TWinControl* FFocusControl = nullptr;
};

class TLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

// Base of the push button and the check box: a focusable window-owning control.
class TButtonControl : public TCustomControl {
 public:
  explicit TButtonControl(TComponent* AOwner);

 protected:
  void DrawFocus(TCanvas* C, TRect R);
};

class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* AOwner);
  bool GetDefault() const { return FDefault; }
  void SetDefault(bool v);
  bool GetCancel() const { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }
  // Whether Enter presses it now: it is focused, or it is the default and no other button is.
  bool GetActive() const { return FActive; }
  void Click() override;

 protected:
  void Paint() override;
  void Dispatch(TMessage& M) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void CMDialogKey(TMessage& M) override;
  void CMDialogChar(TMessage& M) override;
  void CMFocusChanged(TMessage& M) override;
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_BUTTON; }
  void CreateWnd() override;

  bool FDefault = false, FCancel = false, FActive = false;
  bool FPressed = false, FSpaceDown = false;
  TModalResult FModalResult = mrNone;
};

class TCustomCheckBox : public TButtonControl {
 public:
  explicit TCustomCheckBox(TComponent* AOwner);
  TCheckBoxState GetState() const { return FState; }
  void SetState(TCheckBoxState v);
  bool GetChecked() const { return FState == cbChecked; }
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  bool GetAllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool v) { FAllowGrayed = v; }
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);

 protected:
  virtual void Toggle();
  void Click() override;
  void Paint() override;
  void Dispatch(TMessage& M) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void CMDialogChar(TMessage& M) override;

  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;
  bool FClicksDisabled = false;
  TAlignment FAlignment = taRightJustify;
};

class TCheckBox : public TCustomCheckBox {
 public:
  using TCustomCheckBox::TCustomCheckBox;
};

// A single-line text editor: caret, selection with the mouse and the keyboard,
// the clipboard, read-only mode, alignment and left and right margins.
class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* AOwner);
  ~TCustomEdit() override;
  TBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle v);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v);
  int32_t GetMaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t v) { FMaxLength = v; }
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  bool GetAutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool v) { FAutoSelect = v; }
  bool GetModified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }
  // Margins inside the client area, in pixels.
  void SetMargins(int32_t Left, int32_t Right);
  int32_t GetLeftMargin() const { return FLeftMargin; }
  int32_t GetRightMargin() const { return FRightMargin; }
  // Selection and caret, counted in characters (code points).
  int32_t GetSelStart() const { return FSelStart; }
  void SetSelStart(int32_t v);
  int32_t GetSelLength() const { return FSelLength; }
  void SetSelLength(int32_t v);
  String GetSelText();
  void SetSelText(const String& v);
  void SelectAll();
  void ClearSelection();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  void Clear() { SetText(String()); }
  bool CanUndo() const { return FHasUndo; }
  void Undo();
  // The character position nearest to a client x coordinate.
  int32_t CharAtX(int32_t X);
  // The caret's place in client coordinates (at the moving end of the selection).
  TPoint GetCaretPos();
  void Invalidate() override;

  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Dispatch(TMessage& M) override;
  void PaintWindow(HDC DC) override;
  virtual void Change();
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }
  void WMChar(TMessage& M) override;
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  String GetTextStorage() override { return FEditText; }
  void SetTextStorage(const String& v) override;
  // Replaces the selection with S (the typed text or a paste) as one undoable change.
  void ReplaceSelection(const String& S);
  int32_t TextWidth(const String& S);
  int32_t TextX(int32_t CharPos);
  void MoveCaret(int32_t Pos, bool Extend);
  // Puts the system caret where GetCaretPos says while the edit has the focus.
  void UpdateCaret();
  HFONT FontHandle();

  String FEditText;
  TBorderStyle FBorderStyle = bsSingle;
  bool FReadOnly = false, FAutoSelect = true, FModified = false;
  int32_t FMaxLength = 0;
  TAlignment FAlignment = taLeftJustify;
  int32_t FLeftMargin = 1, FRightMargin = 1;
  int32_t FSelStart = 0, FSelLength = 0;
  int32_t FAnchor = 0;  // the fixed end of a selection made by dragging or with Shift
  int32_t FScroll = 0;  // pixels of text scrolled out at the left
  bool FHasUndo = false;
  String FUndoText;
  int32_t FUndoSel = 0;
  bool FSelecting = false;
};

class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

class TCustomGroupBox : public TCustomControl {
 public:
  explicit TCustomGroupBox(TComponent* AOwner);

 protected:
  void AdjustClientRect(TRect& R) override;
  void Paint() override;
  void CMDialogChar(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
};

class TGroupBox : public TCustomGroupBox {
 public:
  using TCustomGroupBox::TCustomGroupBox;
};

// Character positions in UTF-8 text: byte offset of the Index-th code point, and the count.
size_t Utf8Offset(const String& S, int32_t Index);
int32_t Utf8Length(const String& S);
