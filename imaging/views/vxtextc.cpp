// The rich-text editor's model and editing: character formats and their sharing,
// insertion and deletion, caret and selection, keys, mouse and the clipboard; and the
// single-line caption editor. Layout and drawing live in vxtextc_draw.cpp.
#include "vxtextc.h"

#include <algorithm>
#include <cstring>

#include "caret.h"
#include "clipbrd.h"
#include "vxcodepage.h"
#include "dialogs.h"
#include "rtlclock.h"

std::array<TShortCut, vxscCount> VXTextShortCuts{};
// Stays 0 until the unit's start registers the format; both copy and paste use this number.
UINT VXTEXTMEMO_CLIPFORMAT = 0;

void VXFillTextShortCuts() {
  // The letters must stand in the order of TVXTextShortCut, because HandleShortCut turns the
  // position found in the table back into that type. Position 8, for instance, holds Ctrl+B.
  static constexpr char kLetters[vxscCount] = {'L', 'E', 'R', 'J', 'C', 'X', 'V', 'F', 'B', 'I', 'U', 'G'};
  for (size_t i = 0; i < VXTextShortCuts.size(); ++i)
    VXTextShortCuts[i] = static_cast<TShortCut>(scCtrl | static_cast<uint8_t>(kLetters[i]));
}

namespace {

// The unit's start: the clipboard format, and shortcuts the editor works with even
// before the vector-object view fills them again.
struct TTextUnitStart {
  TTextUnitStart() {
    // Windows gives the same number to every program that registers this name, so formatted text
    // can pass between running copies.
    VXTEXTMEMO_CLIPFORMAT = RegisterClipboardFormat("VISTREL TEXTMEMO");
    VXFillTextShortCuts();
  }
} GTextUnitStart;

// Writes the lowest byte first, whatever the alignment of P: 258 becomes 02 01 00 00. Going
// through unsigned keeps the shifts well defined for negative values.
void PutInt32(uint8_t* P, int32_t V) {
  const auto u = static_cast<uint32_t>(V);
  for (int k = 0; k < 4; ++k) P[k] = static_cast<uint8_t>(u >> (8 * k));
}

// Reverses PutInt32; the bytes are gathered unsigned so that the top one can't shift into a sign
// bit.
int32_t GetInt32(const uint8_t* P) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(P[k]) << (8 * k);
  return static_cast<int32_t>(u);
}

// The cast matters: letters above 127 may be negative as char and would otherwise count as blank.
// Line feeds and tabs are blank too.
bool IsBlank(char C) { return static_cast<uint8_t>(C) <= 32; }

// The clipboard may be held by another program for a moment.
bool OpenClipboardPatiently(HWND Owner) {
  // Ten tries with 20 ms between them wait about a fifth of a second; after that the callers give
  // up.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(Owner)) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Character format record

bool TVXCharFormat::SameFormat(const TVXCharFormat& O) const {
  // RefCount is left out, because it counts users and is not part of the look; SetCharFormat
  // relies on this to find a record it can share.
  return FaceName == O.FaceName && Height == O.Height && Style == O.Style && Color == O.Color &&
         BackColor == O.BackColor && BackStyle == O.BackStyle && Alignment == O.Alignment;
}

void TVXCharFormat::WriteTo(uint8_t* D) const {
  // Clears the gaps between the fields and the unused part of the name, so no stray memory reaches
  // the clipboard.
  std::memset(D, 0, RecordSize);
  PutInt32(D, RefCount);
  std::string face = VXUtf8ToAnsi(FaceName);
  // The length is stored in one byte at offset 4 and the name must end before the height at offset
  // 260, so 255 bytes is the limit.
  if (face.size() > 255) face.resize(255);
  D[4] = static_cast<uint8_t>(face.size());
  std::memcpy(D + 5, face.data(), face.size());
  PutInt32(D + 260, Height);
  D[264] = Style;
  PutInt32(D + 268, Color);
  PutInt32(D + 272, BackColor);
  D[276] = static_cast<uint8_t>(BackStyle);
  D[277] = Alignment;
}

// S must hold a whole record; nothing is checked here, so the caller measures the block first.
TVXCharFormat TVXCharFormat::ReadFrom(const uint8_t* S) {
  TVXCharFormat f;
  f.RefCount = GetInt32(S);
  // The length byte can never pass the 255 bytes that follow it.
  f.FaceName = VXAnsiToUtf8(std::string_view(reinterpret_cast<const char*>(S + 5), S[4]));
  f.Height = GetInt32(S + 260);
  f.Style = S[264] & 15;
  f.Color = GetInt32(S + 268);
  f.BackColor = GetInt32(S + 272);
  // The byte comes from outside the program, so a value beyond the last brush style becomes
  // bsClear instead of an invalid enumerator. The alignment below falls back to left in the same
  // way.
  f.BackStyle = S[276] <= static_cast<uint8_t>(TBrushStyle::bsDiagCross) ? static_cast<TBrushStyle>(S[276])
                                                                        : TBrushStyle::bsClear;
  f.Alignment = S[277] <= vxtaJustify ? S[277] : vxtaLeft;
  return f;
}

// RefCount is left as it was, since a font says nothing about the record's users.
void TVXCharFormat::FromFont(TFont* Font, TBrush* Brush, uint8_t Align) {
  FaceName = Font->GetName();
  Height = Font->GetHeight();
  const TFontStyles s = Font->GetStyle();
  Style = static_cast<uint8_t>((s.Contains(TFontStyle::fsBold) ? vxfsBold : 0) |
                               (s.Contains(TFontStyle::fsItalic) ? vxfsItalic : 0) |
                               (s.Contains(TFontStyle::fsUnderline) ? vxfsUnderline : 0) |
                               (s.Contains(TFontStyle::fsStrikeOut) ? vxfsStrikeOut : 0));
  Color = Font->GetColor();
  BackColor = Brush->GetColor();
  BackStyle = Brush->GetStyle();
  Alignment = Align;
}

// Background and alignment have no place in a font, so code that draws or edits has to take them
// from the record.
void TVXCharFormat::ToFont(TFont* Font) const {
  Font->SetName(FaceName);
  Font->SetHeight(Height);
  TFontStyles s;
  if (Style & vxfsBold) s.Include(TFontStyle::fsBold);
  if (Style & vxfsItalic) s.Include(TFontStyle::fsItalic);
  if (Style & vxfsUnderline) s.Include(TFontStyle::fsUnderline);
  if (Style & vxfsStrikeOut) s.Include(TFontStyle::fsStrikeOut);
  Font->SetStyle(s);
  Font->SetColor(Color);
}

// ---------------------------------------------------------------------------
// Construction and the text as a whole

TVXTextControl::TVXTextControl(TComponent* AOwner)
    : TCustomControl(AOwner),
      FTextFont(std::make_unique<TFont>()),
      FTextBrush(std::make_unique<TBrush>()),
      FBorderPen(std::make_unique<TPen>()),
      FBoxBrush(std::make_unique<TBrush>()),
      FBackBuffer(std::make_unique<TBitmap>()) {
  FBackBuffer->SetPixelFormat(TPixelFormat::pf24bit);
  CurrentFormat.FromFont(FTextFont.get(), FTextBrush.get(), Alignment);
  SetCursor(crIBeam);
  TControlStyle cs = GetControlStyle();
  // Tells the framework that the control paints its whole area, so what lies behind it need not be
  // drawn first.
  cs.Include(csOpaque);
  SetControlStyle(cs);
  SetTabStop(true);
  // The cache holds one entry more than the text, for the position after the last character; an
  // empty text therefore has one.
  FCaches.resize(1);
}

TVXTextControl::~TVXTextControl() {
  // The system has a single caret for the thread's windows, so it is destroyed only if this window
  // owns it.
  if (HandleAllocated() && IsCaretOwner(FHandle)) DestroyCaret();
}

void TVXTextControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Without these styles a change of size does not by itself make Windows repaint the whole
  // window.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TVXTextControl::InitText() {
  FSelStart = FSelStop = 0;
  FCaretPos = 0;
  // The text ends at its first zero byte; the clipboard block relies on this too, as it marks the
  // end of the characters with a zero.
  const size_t nul = Text.find('\0');
  if (nul != std::string::npos) Text.resize(nul);
  const auto len = static_cast<int32_t>(Text.size());
  // Index list and text must have equal length. If they don't, the old assignment is meaningless
  // and every character starts with format 0.
  if (CharFormatIndexes.size() != Text.size()) CharFormatIndexes.assign(Text.size(), 0);
  // Index 0 must exist as soon as there is a character, because the repair loop below falls back
  // to it.
  if (CharFormats.empty() && len > 0) {
    TVXCharFormat f;
    f.FromFont(FTextFont.get(), FTextBrush.get(), Alignment);
    CharFormats.push_back(f);
  }
  // The counts are recomputed: a stored count need not match the text it came with,
  // and an index outside the list falls back to the first format.
  for (auto& f : CharFormats) f.RefCount = 0;
  for (auto& idx : CharFormatIndexes) {
    if (idx < 0 || idx >= static_cast<int32_t>(CharFormats.size())) idx = 0;
    ++CharFormats[static_cast<size_t>(idx)].RefCount;
  }
  FCaches.assign(static_cast<size_t>(len) + 1, TCharCache{});
  CurrentFormat.FromFont(FTextFont.get(), FTextBrush.get(), Alignment);
  Invalidate();
}

// Drops the formats no character uses and renumbers the rest. With counts 2, 0, 3 the new indexes
// are 0, 1, 1, so characters of format 2 move to 1. This depends on SetCharFormat and DeleteChar
// keeping the counts exact.
void TVXTextControl::EndEdit() {
  std::vector<int32_t> newIndex(CharFormats.size(), 0);
  TVXCharFormats kept;
  for (size_t i = 0; i < CharFormats.size(); ++i) {
    newIndex[i] = static_cast<int32_t>(kept.size());
    if (CharFormats[i].RefCount > 0) kept.push_back(CharFormats[i]);
  }
  for (auto& idx : CharFormatIndexes)
    if (idx >= 0 && idx < static_cast<int32_t>(newIndex.size())) idx = newIndex[static_cast<size_t>(idx)];
  CharFormats = std::move(kept);
}

String TVXTextControl::GetTextUtf8() const { return VXAnsiToUtf8(Text, TextCharSet()); }

void TVXTextControl::SetTextUtf8(const String& Value) {
  // The text is kept in the code page of its character set, so that text, format indexes and
  // caches share one index per byte.
  Text = VXUtf8ToAnsi(Value, TextCharSet());
  // With the old formats gone, InitText builds a single one from the control's own font and brush.
  CharFormatIndexes.clear();
  CharFormats.clear();
  InitText();
}

void TVXTextControl::SetZoom(double v) {
  if (v == FZoom) return;
  FZoom = v;
  Update();
}

void TVXTextControl::SetUniformFormat(bool v) {
  FUniformFormat = v;
  Update();
}

// Replaces the inherited method of this name: it discards the whole layout and asks for a repaint,
// but does not paint at once.
void TVXTextControl::Update() {
  ClearCaches(0);
  Invalidate();
}

void TVXTextControl::Repaint() {
  Invalidate();
  // The qualified call is needed, as it paints immediately; a plain Update() would throw away the
  // layout instead.
  TCustomControl::Update();
}

void TVXTextControl::ClearCaches(int32_t From) {
  // Restores the rule of one entry more than the text before anything is reset. Entries before
  // From keep their values.
  FCaches.resize(Text.size() + 1);
  for (size_t i = static_cast<size_t>(std::max(From, 0)); i < FCaches.size(); ++i) FCaches[i] = TCharCache{};
}

int32_t TVXTextControl::CharX(int32_t Index) const {
  // -1 means no known position; the row searches below test for it. Height and width answer 0
  // instead.
  return Index >= 0 && Index < static_cast<int32_t>(FCaches.size()) ? FCaches[static_cast<size_t>(Index)].X : -1;
}

int32_t TVXTextControl::CharY(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(FCaches.size()) ? FCaches[static_cast<size_t>(Index)].Y : -1;
}

int32_t TVXTextControl::CharHeight(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(FCaches.size()) ? FCaches[static_cast<size_t>(Index)].Height : 0;
}

int32_t TVXTextControl::CharWidth(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(FCaches.size()) ? FCaches[static_cast<size_t>(Index)].Width : 0;
}

// ---------------------------------------------------------------------------
// Formats

const TVXCharFormat* TVXTextControl::FormatOf(int32_t Index) const {
  // The pointer leads into CharFormats and goes stale when SetCharFormat adds a record, so callers
  // copy the format before they change anything.
  if (Index < 0 || Index >= static_cast<int32_t>(CharFormatIndexes.size())) return nullptr;
  const int32_t k = CharFormatIndexes[static_cast<size_t>(Index)];
  return k >= 0 && k < static_cast<int32_t>(CharFormats.size()) ? &CharFormats[static_cast<size_t>(k)] : nullptr;
}

void TVXTextControl::SetCharFormat(int32_t Index, const TVXCharFormat& Format) {
  if (Index < 0 || Index >= static_cast<int32_t>(CharFormatIndexes.size())) return;
  // Reuses a record with the same look, so that many characters share one format.
  auto it = std::find_if(CharFormats.begin(), CharFormats.end(),
                         [&](const TVXCharFormat& f) { return f.SameFormat(Format); });
  if (it == CharFormats.end()) {
    CharFormats.push_back(Format);
    // The copied count belongs to the record's former place; the new record has no user until the
    // end of this method.
    CharFormats.back().RefCount = 0;
    it = CharFormats.end() - 1;
  }
  const auto k = static_cast<int32_t>(it - CharFormats.begin());
  // The record the character leaves loses its user, so that EndEdit can drop it.
  int32_t& idx = CharFormatIndexes[static_cast<size_t>(Index)];
  // Nothing moves if the character already has this record, and the counts must then stay as they
  // are.
  if (idx == k) return;
  // A freshly inserted character carries -1 and has no old record to leave.
  if (idx >= 0 && idx < static_cast<int32_t>(CharFormats.size()) && CharFormats[static_cast<size_t>(idx)].RefCount > 0)
    --CharFormats[static_cast<size_t>(idx)].RefCount;
  idx = k;
  ++CharFormats[static_cast<size_t>(k)].RefCount;
}

bool TVXTextControl::GetCharFormat(int32_t Position, TVXCharFormat& Format) const {
  if (Text.empty()) return false;
  // A position outside the text takes the nearest character. Callers pass the caret minus one, so
  // at the start of the text they get the first character's format.
  const TVXCharFormat* f = FormatOf(std::clamp(Position, 0, GetTextLength() - 1));
  if (!f) return false;
  Format = *f;
  return true;
}

// ---------------------------------------------------------------------------
// Editing primitives

void TVXTextControl::InsertChar(char Ch) {
  // The caret may be left over from a longer text, and the inserts below need a valid place.
  FCaretPos = std::clamp(FCaretPos, 0, GetTextLength());
  const auto at = static_cast<size_t>(FCaretPos);
  Text.insert(at, 1, Ch);
  // -1 marks the character as having no format yet, so SetCharFormat raises the new record's count
  // without lowering another one.
  CharFormatIndexes.insert(CharFormatIndexes.begin() + static_cast<std::ptrdiff_t>(at), -1);
  FCaches.insert(FCaches.begin() + static_cast<std::ptrdiff_t>(std::min(at, FCaches.size())), TCharCache{});
  SetCharFormat(FCaretPos, CurrentFormat);
  // Everything from the new character on may shift, so its layout is dropped; the part before it
  // is kept.
  ClearCaches(FCaretPos);
  ++FCaretPos;
}

void TVXTextControl::DeleteChar(int32_t Index) {
  if (Index < 0 || Index >= GetTextLength()) return;
  const auto i = static_cast<size_t>(Index);
  const int32_t k = CharFormatIndexes[i];
  // The count is lowered while the index is still there to read. The record stays in the list even
  // at 0, so the other indexes remain valid until EndEdit.
  if (k >= 0 && k < static_cast<int32_t>(CharFormats.size()) && CharFormats[static_cast<size_t>(k)].RefCount > 0)
    --CharFormats[static_cast<size_t>(k)].RefCount;
  Text.erase(i, 1);
  CharFormatIndexes.erase(CharFormatIndexes.begin() + static_cast<std::ptrdiff_t>(i));
  ClearCaches(Index);
  FCaretPos = Index;
}

void TVXTextControl::DeleteSelection() {
  if (!HasSelection()) return;
  const int32_t start = std::clamp(FSelStart, 0, GetTextLength());
  // Goes from the back, so that each removal leaves the indexes still to be deleted unchanged.
  for (int32_t i = std::min(FSelStop, GetTextLength()) - 1; i >= start; --i) DeleteChar(i);
  FCaretPos = start;
  FSelStart = FSelStop = 0;
}

void TVXTextControl::TypeChar(char Ch) {
  DeleteSelection();
  // In overwrite mode the character at the caret makes way first; at the end of the text there is
  // none to replace.
  if (!FInsertMode && FCaretPos < GetTextLength()) DeleteChar(FCaretPos);
  InsertChar(Ch);
  Edited();
}

void TVXTextControl::Edited() { Repaint(); }

// ---------------------------------------------------------------------------
// Caret and selection

void TVXTextControl::SetCaretPos(int32_t Value) { FCaretPos = std::clamp(Value, 0, GetTextLength()); }

void TVXTextControl::SetSelection(int32_t Start, int32_t Stop) {
  // The ends may come in either order, as when dragging backwards: 7 and 3 select 3..7. An empty
  // range is stored as 0, 0, the form for no selection.
  FSelStart = std::clamp(std::min(Start, Stop), 0, GetTextLength());
  FSelStop = std::clamp(std::max(Start, Stop), 0, GetTextLength());
  if (FSelStop <= FSelStart) FSelStart = FSelStop = 0;
}

void TVXTextControl::UpdateSelection(int32_t OldCaret, bool Shift) {
  if (!Shift) {
    FSelStart = FSelStop = 0;
    return;
  }
  if (HasSelection()) {
    // The caret moves one end of the selection. With 3..6 selected, going from 6 to 7 moves the
    // stop to 7, while going from 3 to 4 lies inside and moves the start to 4. Moving left mirrors
    // this.
    if (FCaretPos > OldCaret) {
      if (FSelStop < FCaretPos) FSelStop = FCaretPos;
      else FSelStart = FCaretPos;
    } else {
      if (FCaretPos < FSelStart) FSelStart = FCaretPos;
      else FSelStop = FCaretPos;
    }
  } else {
    // A new selection spans the caret's step. After a step to the left the ends are reversed, and
    // the swap below puts them in order.
    FSelStart = OldCaret;
    FSelStop = FCaretPos;
  }
  if (FSelStart > FSelStop) std::swap(FSelStart, FSelStop);
}

void TVXTextControl::MoveWordLeft() {
  const int32_t len = GetTextLength();
  if (len == 0) return;
  // Starts with the character before the caret, skips blanks and then runs back to the start of
  // the word: in "ab cd" the caret goes from 5 to 3 and next to 0.
  int32_t p = std::min(FCaretPos - 1, len - 1);
  while (p > 0 && IsBlank(Text[static_cast<size_t>(p)])) --p;
  while (p > 0 && !IsBlank(Text[static_cast<size_t>(p - 1)])) --p;
  FCaretPos = std::clamp(p, 0, len - 1);
}

void TVXTextControl::MoveWordRight() {
  const int32_t len = GetTextLength();
  if (len == 0) return;
  // Skips the blanks at the caret first and then the word, so in "ab cd ef" the caret goes from 2
  // to 5.
  int32_t p = FCaretPos;
  while (p < len && IsBlank(Text[static_cast<size_t>(p)])) ++p;
  while (p < len && !IsBlank(Text[static_cast<size_t>(p)])) ++p;
  FCaretPos = std::clamp(p, 0, len - 1);
}

void TVXTextControl::MoveLineStart() {
  // Rows are told apart only by the cached Y of their characters, so this needs a current layout
  // and a current FCaretY. It walks back until a character lies higher.
  int32_t p = FCaretPos - 1;
  while (p >= 0 && CharY(p) >= FCaretY) --p;
  FCaretPos = p + 1;
}

void TVXTextControl::MoveLineEnd() {
  const int32_t len = GetTextLength();
  int32_t p = FCaretPos;
  while (p < len && CharY(p) >= 0 && CharY(p) <= FCaretY) ++p;
  // The loop ends on the first character of the next row; one step back keeps the caret on its own
  // row. At the end of the text no step is needed.
  if (p < len && p > FCaretPos) --p;
  FCaretPos = p;
}

void TVXTextControl::MoveLineUp() {
  // The first pass finds the nearest row above, which is the largest Y still smaller than the
  // caret's. The caret stays put if there is none.
  int32_t rowY = -1;
  for (int32_t i = 0; i < GetTextLength(); ++i)
    if (CharY(i) >= 0 && CharY(i) < FCaretY) rowY = std::max(rowY, CharY(i));
  if (rowY < 0) return;
  int32_t best = -1;
  // The second pass takes the character of that row closest in X: with characters at 0, 10 and 20
  // and the caret at 14 it is the one at 10. On a tie the earlier one wins.
  for (int32_t i = 0; i < GetTextLength(); ++i)
    if (CharY(i) == rowY && (best < 0 || std::abs(CharX(i) - FCaretX) < std::abs(CharX(best) - FCaretX))) best = i;
  if (best >= 0) FCaretPos = best;
}

void TVXTextControl::MoveLineDown() {
  const int32_t len = GetTextLength();
  int32_t rowY = -1;
  // Mirrors MoveLineUp: the smallest Y below the caret's row marks the next row.
  for (int32_t i = 0; i < len; ++i)
    if (CharY(i) > FCaretY && (rowY < 0 || CharY(i) < rowY)) rowY = CharY(i);
  if (rowY < 0) {
    // The empty row after a closing line feed has no character of its own.
    if (len > 0 && Text.back() == '\n' && FCaretPos < len) FCaretPos = len;
    return;
  }
  int32_t best = -1;
  for (int32_t i = 0; i < len; ++i)
    if (CharY(i) == rowY && (best < 0 || std::abs(CharX(i) - FCaretX) < std::abs(CharX(best) - FCaretX))) best = i;
  if (best >= 0) FCaretPos = best;
}

int32_t TVXTextControl::CaretFromPoint(int32_t X, int32_t Y) const {
  const int32_t len = GetTextLength();
  if (len == 0) return 0;
  // The point's row ends before the first character of a row below it; from that
  // row's last character go back to the one under the point.
  int32_t i = 0;
  while (i < len && CharY(i) <= Y) ++i;
  // Past the end of the text the caret goes after its last character: right of a
  // last character on its row, or on the empty row after a closing line feed.
  const int32_t last = len - 1;
  if (i == len && CharY(last) >= 0) {
    const bool afterFeed = Text[static_cast<size_t>(last)] == '\n' && Y >= CharY(last) + CharHeight(last);
    const bool rightOfLast = Text[static_cast<size_t>(last)] != '\n' && X >= CharX(last) + CharWidth(last);
    if (afterFeed || rightOfLast) return len;
  }
  // Now i is the last character of the point's row, or -1 if the point lies above the first row;
  // the final max turns that into 0. The comparison allows one pixel to the left of a character.
  --i;
  while (i > 0 && X < CharX(i) - 1) --i;
  return std::max(i, 0);
}

void TVXTextControl::SelectWordAtCaret() {
  const int32_t len = GetTextLength();
  int32_t start = std::clamp(FCaretPos, 0, len);
  // Grows in both directions from the caret, so a caret right behind a word still selects it.
  // Between two blanks the range stays empty and SetSelection clears the selection.
  int32_t stop = start;
  while (start > 0 && !IsBlank(Text[static_cast<size_t>(start - 1)])) --start;
  while (stop < len && !IsBlank(Text[static_cast<size_t>(stop)])) ++stop;
  SetSelection(start, stop);
  FCaretPos = stop;
}

void TVXTextControl::AfterCaretKey(int32_t OldCaret, bool Shift) {
  TVXCharFormat f;
  // What is typed next continues the look of the character before the caret, so the format follows
  // each caret movement.
  if (GetCharFormat(FCaretPos - 1, f)) CurrentFormat = f;
  const int32_t s0 = FSelStart, s1 = FSelStop;
  UpdateSelection(OldCaret, Shift);
  // A key that moved nothing, such as Left at the start of the text, causes no repaint.
  if (FCaretPos != OldCaret || s0 != FSelStart || s1 != FSelStop) Repaint();
}

// ---------------------------------------------------------------------------
// Style, size and alignment

void TVXTextControl::ChangeSelected(const std::function<void(TVXCharFormat&)>& Change) {
  const int32_t stop = std::min(FSelStop, GetTextLength());
  for (int32_t i = FSelStart; i < stop; ++i) {
    const TVXCharFormat* cur = FormatOf(i);
    // Works on a copy, because SetCharFormat compares with the shared records and may enlarge
    // their list. Changing the record in place would also alter characters outside the selection.
    TVXCharFormat f = cur ? *cur : CurrentFormat;
    Change(f);
    SetCharFormat(i, f);
  }
  ClearCaches(FSelStart);
}

void TVXTextControl::ToggleStyle(uint8_t Bit) {
  if (HasSelection()) {
    // The first selected character decides for all, so a mixed selection becomes uniform: if it is
    // bold, all lose bold, otherwise all gain it.
    const TVXCharFormat* first = FormatOf(FSelStart);
    const bool had = first && (first->Style & Bit) != 0;
    ChangeSelected([&](TVXCharFormat& f) {
      f.Style = had ? static_cast<uint8_t>(f.Style & ~Bit) : static_cast<uint8_t>(f.Style | Bit);
    });
  } else {
    // With nothing selected only the format for the next typed characters changes.
    CurrentFormat.Style ^= Bit;
  }
  Edited();
}

void TVXTextControl::GrowFont(bool Grow) {
  auto step = [Grow](TVXCharFormat& f) {
    int32_t h = f.Height;
    // A font height may be negative, where the sign tells how it is measured, so growing means
    // moving away from 0: -12 becomes -13 and 12 becomes 13.
    if (Grow) h = h < 0 ? h - 1 : h + 1;
    else h = h < 0 ? h + 1 : h - 1;
    // Shrinking from 1 or -1 would reach 0, which Windows takes as a request for a default size,
    // so it becomes 1.
    f.Height = h == 0 ? 1 : h;
  };
  if (HasSelection()) ChangeSelected(step);
  step(CurrentFormat);
  Edited();
}

void TVXTextControl::SetParagraphAlignment(uint8_t Align) {
  const int32_t len = GetTextLength();
  // The paragraph lies between two line feeds around the caret, whatever is selected. In "ab\ncd"
  // with the caret at 1 the range is 0..3, including the line feed.
  int32_t start = std::clamp(FCaretPos, 0, len);
  while (start > 0 && Text[static_cast<size_t>(start - 1)] != '\n') --start;
  int32_t stop = std::clamp(FCaretPos, 0, len);
  while (stop < len && Text[static_cast<size_t>(stop)] != '\n') ++stop;
  if (stop < len) ++stop;  // the closing line feed carries the paragraph's alignment too
  for (int32_t i = start; i < stop; ++i) {
    const TVXCharFormat* cur = FormatOf(i);
    TVXCharFormat f = cur ? *cur : CurrentFormat;
    f.Alignment = Align;
    SetCharFormat(i, f);
  }
  ClearCaches(start);
  CurrentFormat.Alignment = Align;
  Edited();
}

void TVXTextControl::FontDialog() {
  if (FUniformFormat) return;
  TFontDialog dlg(nullptr);
  CurrentFormat.ToFont(dlg.GetFont());
  if (!dlg.Execute()) return;
  TVXCharFormat chosen;
  // Brush and alignment only complete the record. The lambda below copies the four font fields, so
  // each character keeps its own background and alignment.
  chosen.FromFont(dlg.GetFont(), FTextBrush.get(), 0);
  auto apply = [&](TVXCharFormat& f) {
    f.FaceName = chosen.FaceName;
    f.Height = chosen.Height;
    f.Style = chosen.Style;
    f.Color = chosen.Color;
  };
  if (HasSelection()) ChangeSelected(apply);
  apply(CurrentFormat);
  Edited();
}

void TVXTextControl::ColorDialog() {
  if (FUniformFormat) return;
  TColorDialog dlg(nullptr);
  // This dialog sets the background colour; the text colour comes from FontDialog.
  dlg.SetColor(CurrentFormat.BackColor);
  if (!dlg.Execute()) return;
  const TColor c = dlg.GetColor();
  auto apply = [c](TVXCharFormat& f) { f.BackColor = c; };
  if (HasSelection()) ChangeSelected(apply);
  apply(CurrentFormat);
  Edited();
}

// ---------------------------------------------------------------------------
// Clipboard

void TVXTextControl::CopyToClipboard() {
  if (!HasSelection()) return;
  const int32_t stop = std::min(FSelStop, GetTextLength());
  const auto n = static_cast<size_t>(stop - FSelStart);
  if (n == 0 || !OpenClipboardPatiently(HandleAllocated() ? FHandle : nullptr)) return;
  // Clears what was there and makes this window the clipboard's owner, which has to happen before
  // data is set.
  EmptyClipboard();
  const std::string chars = Text.substr(static_cast<size_t>(FSelStart), n);
  std::string plain;
  // Other programs expect a carriage return with each line feed. The private block below keeps the
  // bare line feeds of the text.
  for (char c : chars) plain += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string utf8 = VXAnsiToUtf8(plain, TextCharSet());
  SetClipboardData(CF_TEXT, utf8.c_str(), utf8.size() + 1);
  // The block holds the n characters, a zero and then n format records; for 3 characters the
  // records begin at offset 4.
  std::vector<uint8_t> block((TVXCharFormat::RecordSize + 1) * n + 1, 0);
  std::memcpy(block.data(), chars.data(), n);
  for (size_t i = 0; i < n; ++i) {
    const TVXCharFormat* f = FormatOf(FSelStart + static_cast<int32_t>(i));
    (f ? *f : CurrentFormat).WriteTo(block.data() + n + 1 + i * TVXCharFormat::RecordSize);
  }
  SetClipboardData(VXTEXTMEMO_CLIPFORMAT, block.data(), block.size());
  CloseClipboard();
}

void TVXTextControl::CutToClipboard() {
  CopyToClipboard();
  DeleteSelection();
  Edited();
}

// Inserts at the caret and leaves a selection alone, so the callers delete it first.
void TVXTextControl::PasteFromClipboard() {
  if (!OpenClipboardPatiently(HandleAllocated() ? FHandle : nullptr)) return;
  bool done = false;
  // The private format comes first, since it alone carries the character formats; plain text is
  // the fallback.
  if (IsClipboardFormatAvailable(VXTEXTMEMO_CLIPFORMAT)) {
    const std::vector<uint8_t> block = GetClipboardData(VXTEXTMEMO_CLIPFORMAT);
    const auto zero = std::find(block.begin(), block.end(), uint8_t{0});
    const auto n = static_cast<size_t>(zero - block.begin());
    // Only a whole block is trusted: the characters, their terminator and a record
    // for every character.
    if (zero != block.end() && block.size() >= n + 1 + n * TVXCharFormat::RecordSize) {
      for (size_t i = 0; i < n; ++i) {
        // InsertChar gives each character the current format, so it is set from the record first.
        // After pasting it remains that of the last character.
        CurrentFormat = TVXCharFormat::ReadFrom(block.data() + n + 1 + i * TVXCharFormat::RecordSize);
        InsertChar(static_cast<char>(block[i]));
      }
      done = true;
    }
  }
  if (!done && IsClipboardFormatAvailable(CF_TEXT)) {
    const std::vector<uint8_t> raw = GetClipboardData(CF_TEXT);
    const std::string text =
        VXUtf8ToAnsi(std::string(raw.begin(), std::find(raw.begin(), raw.end(), uint8_t{0})), TextCharSet());
    for (char c : text)
      if (c != '\r') InsertChar(c);
  }
  CloseClipboard();
  Edited();
}

// ---------------------------------------------------------------------------
// Keys and mouse

bool TVXTextControl::HandleShortCut(uint16_t Key, TShiftState Shift) {
  const TShortCut sc = ShortCut(Key, Shift);
  // Table entries not yet filled could equal scNone, so a key without a shortcut must not reach
  // the search.
  if (sc == scNone) return false;
  const auto it = std::find(VXTextShortCuts.begin(), VXTextShortCuts.end(), sc);
  if (it == VXTextShortCuts.end()) return false;
  switch (static_cast<TVXTextShortCut>(it - VXTextShortCuts.begin())) {
    case vxscLeft: SetParagraphAlignment(vxtaLeft); break;
    case vxscCenter: SetParagraphAlignment(vxtaCenter); break;
    case vxscRight: SetParagraphAlignment(vxtaRight); break;
    case vxscJustify: SetParagraphAlignment(vxtaJustify); break;
    case vxscCopy: CopyToClipboard(); break;
    case vxscCut: CutToClipboard(); break;
    case vxscPaste:
      DeleteSelection();
      PasteFromClipboard();
      break;
    case vxscFont: FontDialog(); break;
    case vxscBold: ToggleStyle(vxfsBold); break;
    case vxscItalic: ToggleStyle(vxfsItalic); break;
    case vxscUnderline: ToggleStyle(vxfsUnderline); break;
    case vxscColor: ColorDialog(); break;
    default: return false;
  }
  return true;
}

void TVXTextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  // The inherited handler, or an event it calls, sets Key to 0 when it has used up the key.
  if (Key == 0) return;
  const bool shift = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
  // Saved before any movement, because AfterCaretKey extends the selection from the old caret to
  // the new one.
  const int32_t old = FCaretPos;
  if (HandleShortCut(Key, Shift)) return;
  switch (Key) {
    case VK_BACK:
      if (HasSelection()) DeleteSelection();
      else if (FCaretPos > 0) DeleteChar(FCaretPos - 1);
      Edited();
      break;
    case VK_RETURN:
      // The return key is handled here and not in KeyPress, which ignores codes below 32; so only
      // one line break is inserted.
      InsertChar('\n');
      Edited();
      break;
    case VK_END:
      if (ctrl) FCaretPos = GetTextLength();
      else MoveLineEnd();
      AfterCaretKey(old, shift);
      break;
    case VK_HOME:
      if (ctrl) FCaretPos = 0;
      else MoveLineStart();
      AfterCaretKey(old, shift);
      break;
    case VK_LEFT:
      if (ctrl) MoveWordLeft();
      else FCaretPos = std::max(FCaretPos - 1, 0);
      AfterCaretKey(old, shift);
      break;
    case VK_RIGHT:
      if (ctrl) MoveWordRight();
      else FCaretPos = std::min(FCaretPos + 1, GetTextLength());
      AfterCaretKey(old, shift);
      break;
    case VK_UP:
      MoveLineUp();
      AfterCaretKey(old, shift);
      break;
    case VK_DOWN:
      MoveLineDown();
      AfterCaretKey(old, shift);
      break;
    case VK_INSERT: FInsertMode = !FInsertMode; break;
    case VK_DELETE:
      if (HasSelection()) DeleteSelection();
      else DeleteChar(FCaretPos);
      Edited();
      break;
    case VK_F1:
      if (shift) GrowFont(false);
      break;
    case VK_F2:
      if (shift) GrowFont(true);
      break;
    default: break;
  }
}

void TVXTextControl::KeyPress(char& Key) {
  TCustomControl::KeyPress(Key);
  const auto c = static_cast<uint8_t>(Key);
  // Control codes such as backspace and the Ctrl letters have already been dealt with in KeyDown;
  // typing them would put invisible characters into the text.
  if (c >= 32 && c != 127) TypeChar(Key);
}

void TVXTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (CanFocus() && !Focused()) SetFocus();
  const int32_t at = CaretFromPoint(X, Y);
  if (Shift.Contains(ssShift)) {
    // With Shift the selection runs from the previous click to this one, so FAnchor must be read
    // before it is overwritten below. It is kept as a point and looked up again in the present
    // layout.
    SetSelection(CaretFromPoint(FAnchor.X, FAnchor.Y), at);
  } else {
    FSelStart = FSelStop = 0;
  }
  FAnchor = TPoint{X, Y};
  FCaretPos = at;
  TVXCharFormat f;
  if (GetCharFormat(FCaretPos - 1, f)) CurrentFormat = f;
  Repaint();
  if (OnCursorMoved) OnCursorMoved(this);
}

void TVXTextControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  // Selects only while the left button is held and this control has the mouse capture, so a drag
  // begun elsewhere has no effect.
  if (!Shift.Contains(ssLeft) || !GetMouseCapture()) return;
  const int32_t at = CaretFromPoint(X, Y);
  // The anchor stays where the button went down, so the selection can shrink and turn round as the
  // mouse moves back.
  SetSelection(CaretFromPoint(FAnchor.X, FAnchor.Y), at);
  FCaretPos = at;
  TVXCharFormat f;
  if (GetCharFormat(FCaretPos - 1, f)) CurrentFormat = f;
  Repaint();
  if (OnCursorMoved) OnCursorMoved(this);
}

void TVXTextControl::DblClick() {
  TCustomControl::DblClick();
  SelectWordAtCaret();
  Repaint();
}

void TVXTextControl::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_CUT: CutToClipboard(); return;
    case WM_COPY: CopyToClipboard(); return;
    case WM_PASTE:
      // Pasting replaces the selection, just as the keyboard shortcut does.
      DeleteSelection();
      PasteFromClipboard();
      return;
    case CM_WANTSPECIALKEY:
      // Codes 33 to 40 are the page, end, home and arrow keys. The result 1 claims them and Tab
      // for the editor, so the form does not use them to move the focus.
      if (M.WParam == VK_TAB || (M.WParam >= 33 && M.WParam <= 40)) {
        M.Result = 1;
        uint16_t key = static_cast<uint16_t>(M.WParam);
        KeyUp(key, KeyDataToShiftState(M.LParam));
        return;
      }
      break;
    case WM_CHAR:
      // Characters beyond ASCII are typed when the code page holds them.
      if (M.WParam >= 128) {
        String typed;
        AppendUtf8(typed, static_cast<uint32_t>(M.WParam));
        const std::string b = VXUtf8ToAnsi(typed, TextCharSet());
        // A question mark here is the substitute for a character the code page lacks: a typed one
        // has code 63 and never enters this branch. Results longer than a byte are refused, since
        // InsertChar takes one.
        if (b.size() == 1 && b[0] != '?') TypeChar(b[0]);
        return;
      }
      break;
    case WM_KILLFOCUS:
      // The caret is a shared resource and must be given up with the focus; the message then goes
      // on to the inherited handler.
      if (HandleAllocated() && IsCaretOwner(FHandle)) {
        HideCaret(FHandle);
        DestroyCaret();
      }
      break;
    default: break;
  }
  TCustomControl::WndProc(M);
}

// ---------------------------------------------------------------------------
// Caption editor

void TVXEdit::KeyPress(char& Key) {
  if (Key == '\t') {
    // Clearing the key keeps the tab character out of the caption.
    Key = 0;
    return;
  }
  TEdit::KeyPress(Key);
}

void TVXEdit::WndProc(TMessage& M) {
  if (M.Msg == CM_WANTSPECIALKEY && (M.WParam == VK_TAB || (M.WParam >= 33 && M.WParam <= 40))) {
    // Claims Tab, paging and arrow keys as the text control does, so that they reach the caption
    // editor instead of moving the focus.
    M.Result = 1;
    return;
  }
  TEdit::WndProc(M);
}
