// The in-place text editors of the vector-object view: TVXTextControl, a small
// rich-text editor whose every character carries its own format (face, height,
// style, colours, paragraph alignment), laid out with word wrap and baseline
// alignment, with caret, selection, keys, mouse and its own clipboard format; and
// TVXEdit, the single-line editor laid over captions. The text is kept one byte per
// character in the Windows-1252 code page, as memo objects store it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "graphics.h"
#include "menus.h"
#include "stdctrls.h"

class TVXCanvas;

// Font style bits of a character format.
constexpr uint8_t vxfsBold = 1, vxfsItalic = 2, vxfsUnderline = 4, vxfsStrikeOut = 8;
// Paragraph alignments.
constexpr uint8_t vxtaLeft = 0, vxtaRight = 1, vxtaCenter = 2, vxtaJustify = 3;

// The format of one or more characters. On the clipboard and in streams it is a
// record of RecordSize bytes, written and read field by field.
struct TVXCharFormat {
  static constexpr size_t RecordSize = 280;
  int32_t RefCount = 0;
  String FaceName;  // UTF-8 here; a Windows-1252 short string (at most 255 bytes) stored
  int32_t Height = 0;
  uint8_t Style = 0;
  TColor Color = clBlack;
  TColor BackColor = clWhite;
  TBrushStyle BackStyle = TBrushStyle::bsClear;
  uint8_t Alignment = vxtaLeft;

  // Equal in everything but the reference count.
  bool SameFormat(const TVXCharFormat& Other) const;
  void WriteTo(uint8_t* Dest) const;
  // Reads a record; an out-of-range brush style or alignment falls back to the default.
  static TVXCharFormat ReadFrom(const uint8_t* Src);
  void FromFont(TFont* Font, TBrush* Brush, uint8_t Align);
  void ToFont(TFont* Font) const;
};

using TVXCharFormats = std::vector<TVXCharFormat>;

// The memo editor's twelve keyboard shortcuts, in this order: align left, centre,
// right, justify, copy, cut, paste, font dialog, bold, italic, underline, colour dialog.
enum TVXTextShortCut { vxscLeft, vxscCenter, vxscRight, vxscJustify, vxscCopy, vxscCut, vxscPaste,
                       vxscFont, vxscBold, vxscItalic, vxscUnderline, vxscColor, vxscCount };
extern std::array<TShortCut, vxscCount> VXTextShortCuts;
// Fills the shortcuts with their usual Ctrl+letter values.
void VXFillTextShortCuts();

// The clipboard format of the editor's text with its formats.
extern UINT VXTEXTMEMO_CLIPFORMAT;

class TVXTextControl : public TCustomControl {
 public:
  explicit TVXTextControl(TComponent* AOwner);
  ~TVXTextControl() override;

  // The characters (Windows-1252, one byte each; 10 ends a paragraph), the index of
  // each character's format and the shared formats. While a memo is edited the view
  // moves its buffers in here and takes them back after EndEdit.
  std::string Text;
  std::vector<int32_t> CharFormatIndexes;
  TVXCharFormats CharFormats;
  TVXCharFormat CurrentFormat;

  // Starts editing what the caller put in Text, CharFormatIndexes and CharFormats.
  void InitText();
  // Drops the formats no character uses any more, renumbering the indexes.
  void EndEdit();
  // Lays out and draws the text in the box at (X, Y) of unscaled size Width x Height.
  void DrawText(TVXCanvas* Canvas, int32_t X, int32_t Height, int32_t Width, int32_t Y);
  // Clears the layout caches and invalidates (the framework's update is not wanted
  // here, so Repaint paints at once without clearing them).
  void Update() override;
  void Repaint() override;

  // The text in UTF-8; setting it starts editing with one format from Font.
  String GetTextUtf8() const;
  void SetTextUtf8(const String& Value);
  int32_t GetTextLength() const { return static_cast<int32_t>(Text.size()); }

  // Formats.
  void SetCharFormat(int32_t Index, const TVXCharFormat& Format);
  bool GetCharFormat(int32_t Position, TVXCharFormat& Format) const;
  // Editing primitives.
  void InsertChar(char Ch);
  void DeleteChar(int32_t Index);
  void DeleteSelection();
  void TypeChar(char Ch);
  // Caret movement (the keys call these, then UpdateSelection).
  int32_t GetCaretPos() const { return FCaretPos; }
  void SetCaretPos(int32_t Value);
  void MoveWordLeft();
  void MoveWordRight();
  void MoveLineStart();
  void MoveLineEnd();
  void MoveLineUp();
  void MoveLineDown();
  int32_t CaretFromPoint(int32_t X, int32_t Y) const;
  void UpdateSelection(int32_t OldCaret, bool Shift);
  int32_t GetSelStart() const { return FSelStart; }
  int32_t GetSelStop() const { return FSelStop; }
  void SetSelection(int32_t Start, int32_t Stop);
  bool HasSelection() const { return FSelStop > FSelStart; }
  // Style, size and alignment changes of the selection and the current format.
  void ToggleStyle(uint8_t Bit);
  void GrowFont(bool Grow);
  void SetParagraphAlignment(uint8_t Align);
  // Clipboard.
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // Selects the word at the caret without its trailing blanks.
  void SelectWordAtCaret();

  bool GetInsertMode() const { return FInsertMode; }
  void SetInsertMode(bool v) { FInsertMode = v; }
  double GetZoom() const { return FZoom; }
  void SetZoom(double v);
  // Left, top, right, bottom margins in percent of the width or height.
  std::array<double, 4> Margins{0, 0, 0, 0};
  TFont* GetFont() { return FTextFont.get(); }
  // The code page of Text follows the font's character set (Greek, Russian or
  // Western); characters converted to and from UTF-8 at the edges use it.
  uint8_t TextCharSet() const { return FTextFont->GetCharset(); }
  TBrush* GetTextBrush() { return FTextBrush.get(); }
  TPen* GetBorderPen() { return FBorderPen.get(); }
  TBrush* GetBoxBrush() { return FBoxBrush.get(); }
  uint8_t Alignment = vxtaLeft;
  bool SingleColor = false;
  bool GetUniformFormat() const { return FUniformFormat; }
  void SetUniformFormat(bool v);
  bool AutoSize = false;
  int32_t LineSpacing = 0;
  int32_t LineHeight = 0;
  TBitmap* BackgroundPicture = nullptr;  // not owned, in the parent's coordinates
  bool CollectText = false;
  String WrappedText;  // UTF-8, "\n" at every line end
  TNotifyEvent OnCursorMoved;

  // The caret box and the layout caches, as the last drawing left them.
  int32_t GetCaretX() const { return FCaretX; }
  int32_t GetCaretY() const { return FCaretY; }
  int32_t GetCaretHeight() const { return FCaretHeight; }
  int32_t CharX(int32_t Index) const;
  int32_t CharY(int32_t Index) const;
  int32_t CharWidth(int32_t Index) const;
  int32_t CharHeight(int32_t Index) const;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void DblClick() override;
  void WndProc(TMessage& Message) override;

 private:
  struct TCharCache {
    int32_t Width = 0, Height = 0, Leading = 0, Descent = 0;  // 0 = unknown
    int32_t X = -1, Y = -1;                                   // -1 = unknown
  };
  struct TLine;
  struct TGlyph;
  void ClearCaches(int32_t From);
  void EnsureCaches();
  const TVXCharFormat* FormatOf(int32_t Index) const;
  void ApplyFormat(TCanvas* C, const TVXCharFormat* F, bool Selected, double Scale);
  void MeasureChars(TCanvas* C);
  std::vector<TLine> LayoutLines(int32_t AreaWidth);
  void PlaceCaret(const std::vector<TLine>& Lines, int32_t OX, int32_t OY, int32_t X0, int32_t Y0, TCanvas* C);
  void ChangeSelected(const std::function<void(TVXCharFormat&)>& Change);
  bool IsSelected(int32_t Index) const { return Index >= FSelStart && Index < FSelStop; }
  void AfterCaretKey(int32_t OldCaret, bool Shift);
  void Edited();
  bool HandleShortCut(uint16_t Key, TShiftState Shift);
  void FontDialog();
  void ColorDialog();
  void GrowTo(int32_t NewHeight);

  std::vector<TCharCache> FCaches;
  int32_t FCaretPos = 0;
  int32_t FSelStart = 0, FSelStop = 0;
  TPoint FAnchor{0, 0};
  bool FInsertMode = true;
  double FZoom = 1.0;
  bool FUniformFormat = false;
  std::unique_ptr<TFont> FTextFont;
  std::unique_ptr<TBrush> FTextBrush;
  std::unique_ptr<TPen> FBorderPen;
  std::unique_ptr<TBrush> FBoxBrush;
  std::unique_ptr<TBitmap> FBackBuffer;
  int32_t FCaretX = 0, FCaretY = 0, FCaretHeight = 0;
  bool FGrowing = false;
};

// The single-line caption editor: a plain edit that keeps Tab and the cursor keys.
class TVXEdit : public TEdit {
 public:
  using TEdit::TEdit;

 protected:
  void KeyPress(char& Key) override;
  void WndProc(TMessage& Message) override;
};
