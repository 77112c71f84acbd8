// The rich-text editor: format records, typing, caret and word moves, selection,
// style toggles, wrap and alignment, zoom, growth and the clipboard round trip,
// driven through the headless window system's keyboard and mouse.
#include <gtest/gtest.h>

#include <cstring>

#include "clipbrd.h"
#include "views_testutil.h"
#include "vxgdiplus.h"
#include "vxtextc.h"

namespace {

// A shown form with a focused editor in its top left corner, so the editor's coordinates are also
// those of the form's window. The form owns the editor, which makes Edit a plain pointer that is
// valid as long as Form is. The font is fixed to keep the layout comparable between tests.
struct TTextHost {
  std::unique_ptr<TForm> Form;
  TVXTextControl* Edit = nullptr;
  TTextHost(int32_t W = 300, int32_t H = 200) {
    EnsureHeadless();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(40, 40, W + 40, H + 60);
    Form->Show();
    Edit = new TVXTextControl(Form.get());
    Edit->SetParent(Form.get());
    Edit->SetBounds(0, 0, W, H);
    Edit->GetFont()->SetName("Arial");
    Edit->GetFont()->SetHeight(-16);
    Edit->GetBoxBrush()->SetColor(clWhite);
    Edit->InitText();
    Edit->SetFocus();
    Pump();
  }
  void Pump() { Application->ProcessMessages(); }
  // Input is sent to the form's window and reaches the editor because it has the focus.
  HWND Top() { return Form->GetHandle(); }
  void Type(const String& S) {
    HeadlessBackend()->Text(Top(), S);
    Pump();
  }
  // The modifiers go down before the key and come up after it in reverse order, so the editor sees
  // them held during the press and none stays down for the next call.
  void Key(uint16_t K, bool Shift = false, bool Ctrl = false) {
    THeadlessBackend* h = HeadlessBackend();
    if (Shift) h->KeyDown(Top(), VK_SHIFT);
    if (Ctrl) h->KeyDown(Top(), VK_CONTROL);
    h->KeyPress(Top(), K);
    if (Ctrl) h->KeyUp(Top(), VK_CONTROL);
    if (Shift) h->KeyUp(Top(), VK_SHIFT);
    Pump();
  }
  // Repaints at once, so that positions read afterwards belong to the new text and not to the
  // previous layout.
  void SetText(const String& S) {
    Edit->SetTextUtf8(S);
    Edit->Repaint();
    Pump();
  }
  // The check inside makes a test fail for an index without a format instead of comparing a
  // default style.
  uint8_t StyleOf(int32_t I) {
    TVXCharFormat f;
    EXPECT_TRUE(Edit->GetCharFormat(I, f));
    return f.Style;
  }
};

}  // namespace

TEST(VXTextControl, FormatRecordLayoutAndHostileFields) {
  TVXCharFormat f;
  f.RefCount = 7;
  f.FaceName = "Caf\xC3\xA9";  // UTF-8; stored as one byte per character
  f.Height = -19;
  f.Style = vxfsBold | vxfsUnderline;
  f.Color = 0x123456;
  f.BackColor = 0x0A0B0C;
  f.BackStyle = TBrushStyle::bsSolid;
  f.Alignment = vxtaCenter;
  // The count is at 0, the name's length at 4 with up to 255 characters after it, the height at
  // 260, the style at 264, the two colours at 268 and 272, the brush style at 276 and the
  // alignment at 277. Numbers are stored low byte first.
  uint8_t rec[TVXCharFormat::RecordSize];
  f.WriteTo(rec);
  EXPECT_EQ(rec[0], 7);
  // The name takes five bytes in UTF-8 but has four characters, and the length counts the stored
  // one-byte characters.
  EXPECT_EQ(rec[4], 4);
  EXPECT_EQ(0, std::memcmp(rec + 5, "Caf\xE9", 4));
  EXPECT_EQ(rec[260], 0xED);  // -19, little-endian
  EXPECT_EQ(rec[263], 0xFF);
  // Bold is 1 and underline 4, so both together are stored as 5.
  EXPECT_EQ(rec[264], 5);
  EXPECT_EQ(rec[268], 0x56);
  EXPECT_EQ(rec[272], 0x0C);
  EXPECT_EQ(rec[276], static_cast<uint8_t>(TBrushStyle::bsSolid));
  EXPECT_EQ(rec[277], vxtaCenter);
  const TVXCharFormat g = TVXCharFormat::ReadFrom(rec);
  EXPECT_TRUE(g.SameFormat(f));
  EXPECT_EQ(g.RefCount, 7);
  EXPECT_EQ(g.FaceName, f.FaceName);

  // A full-length name without terminator and out-of-range enumerations stay bounded.
  std::memset(rec + 4, 'x', 256);
  // The largest length the byte can hold. The characters then fill the name field up to offset
  // 259, and reading must stop there, before the height.
  rec[4] = 255;
  rec[276] = 200;
  rec[277] = 9;
  const TVXCharFormat h = TVXCharFormat::ReadFrom(rec);
  EXPECT_EQ(h.FaceName.size(), 255u);
  // Values outside the enumerations are replaced on reading: 200 becomes a clear brush and 9 left
  // alignment.
  EXPECT_EQ(h.BackStyle, TBrushStyle::bsClear);
  EXPECT_EQ(h.Alignment, vxtaLeft);
}

TEST(VXTextControl, TypingSharesOneFormatAndEditsTheText) {
  TTextHost t;
  t.Type("ab");
  ASSERT_EQ(t.Edit->CharFormats.size(), 1u);
  // The count is the number of characters using the format, so two typed letters share one record
  // with a count of 2.
  EXPECT_EQ(t.Edit->CharFormats[0].RefCount, 2);
  EXPECT_EQ(t.Edit->GetCaretPos(), 2);
  // Non-ASCII characters are kept one byte per character and come back as UTF-8.
  t.Type("\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(t.Edit->Text, std::string("ab\xE9\x80"));
  EXPECT_EQ(t.Edit->GetTextUtf8(), "ab\xC3\xA9\xE2\x82\xAC");
  // Backspace takes the euro sign as one character, although it is three bytes in UTF-8. Ctrl+Home
  // and Delete then remove the "a" at the front.
  t.Key(VK_BACK);
  t.Key(VK_HOME, false, true);
  t.Key(VK_DELETE);
  EXPECT_EQ(t.Edit->GetTextUtf8(), "b\xC3\xA9");
  t.Key(VK_INSERT);  // overwrite mode
  // Typed characters replace the two that stand after the caret, so the length stays 2. Return at
  // the end of the text still adds a character.
  t.Type("XY");
  EXPECT_EQ(t.Edit->GetTextUtf8(), "XY");
  t.Key(VK_RETURN);
  EXPECT_EQ(t.Edit->Text, "XY\n");
  // Three characters remain: X, Y and the line feed. Deleted and overwritten ones must have given
  // their references back.
  EXPECT_EQ(t.Edit->CharFormats[0].RefCount, 3);
}

TEST(VXTextControl, CaretWordAndSelectionMoves) {
  // Positions lie between characters: in "abc def" the blank is character 3, "def" starts at 4 and
  // 7 is the end. An empty selection is reported as 0, 0, wherever the caret is.
  struct Case {
    int32_t Start;
    uint16_t Key;
    bool Shift, Ctrl;
    int32_t Caret, SelStart, SelStop;
  };
  const Case cases[] = {
      {0, VK_RIGHT, false, true, 3, 0, 0},  // word right stops at the blank
      {7, VK_LEFT, false, true, 4, 0, 0},   // word left from the end: start of "def"
      {3, VK_RIGHT, false, true, 6, 0, 0},  // word right never passes the last character
      {2, VK_RIGHT, false, false, 3, 0, 0},
      {0, VK_LEFT, false, false, 0, 0, 0},
      {5, VK_HOME, false, false, 0, 0, 0},
      {1, VK_END, false, false, 7, 0, 0},
      {2, VK_END, false, true, 7, 0, 0},
      {2, VK_RIGHT, true, false, 3, 2, 3},
      {5, VK_HOME, true, false, 0, 0, 5},
      {0, VK_RIGHT, true, true, 3, 0, 3},
  };
  TTextHost t;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.Start << " key " << c.Key);
    t.SetText("abc def");
    t.Edit->SetCaretPos(c.Start);
    t.Edit->Repaint();
    t.Key(c.Key, c.Shift, c.Ctrl);
    EXPECT_EQ(t.Edit->GetCaretPos(), c.Caret);
    EXPECT_EQ(t.Edit->GetSelStart(), c.SelStart);
    EXPECT_EQ(t.Edit->GetSelStop(), c.SelStop);
  }
  // A second shift move grows the selection on the side the caret went to.
  t.SetText("abc def");
  t.Edit->SetCaretPos(2);
  // The caret goes 2, 3, 4 and back to 3. The anchor stays at 2, so the last move shrinks the
  // selection to 2..3.
  t.Key(VK_RIGHT, true);
  t.Key(VK_RIGHT, true);
  t.Key(VK_LEFT, true);
  EXPECT_EQ(t.Edit->GetSelStart(), 2);
  EXPECT_EQ(t.Edit->GetSelStop(), 3);
}

TEST(VXTextControl, LineUpDownStartAndEndFollowRows) {
  TTextHost t;
  // Fixed height and spacing make the distance between rows 20 + 4 = 24, whatever the font
  // measures.
  t.Edit->LineHeight = 20;
  t.Edit->LineSpacing = 4;
  t.SetText("abc\ndefgh\nij");
  EXPECT_EQ(t.Edit->CharY(4) - t.Edit->CharY(0), 24);
  EXPECT_EQ(t.Edit->CharY(10) - t.Edit->CharY(4), 24);
  t.Edit->SetCaretPos(1);
  t.Edit->Repaint();
  // The rows start at characters 0, 4 and 10. From column 1 the caret goes down to 4 + 1 = 5; End
  // stops at 9, before the line feed.
  t.Key(VK_DOWN);
  EXPECT_EQ(t.Edit->GetCaretPos(), 5);
  t.Key(VK_END);
  EXPECT_EQ(t.Edit->GetCaretPos(), 9);  // before the closing line feed
  t.Key(VK_DOWN);
  EXPECT_EQ(t.Edit->GetCaretPos(), 11);  // nearest column of the short last row
  t.Key(VK_HOME);
  EXPECT_EQ(t.Edit->GetCaretPos(), 10);
  t.Key(VK_UP);
  // From the start of the third row two steps up pass 4 and arrive at 0; a third finds no row
  // above and leaves the caret there.
  t.Key(VK_UP);
  EXPECT_EQ(t.Edit->GetCaretPos(), 0);
  t.Key(VK_UP);
  EXPECT_EQ(t.Edit->GetCaretPos(), 0);
}

TEST(VXTextControl, StyleTogglesAndFontSteps) {
  TTextHost t;
  t.SetText("abc def");
  t.Edit->SetSelection(0, 3);
  t.Key('B', false, true);
  // The end of a selection is exclusive: 0..3 makes characters 0 to 2 bold and leaves character 3
  // alone.
  EXPECT_EQ(t.StyleOf(0) & vxfsBold, vxfsBold);
  EXPECT_EQ(t.StyleOf(2) & vxfsBold, vxfsBold);
  EXPECT_EQ(t.StyleOf(3) & vxfsBold, 0);
  // The first selected character decides: it is bold, so all lose the bit.
  t.Edit->SetSelection(2, 5);
  t.Key('B', false, true);
  EXPECT_EQ(t.StyleOf(0) & vxfsBold, vxfsBold);
  EXPECT_EQ(t.StyleOf(2) & vxfsBold, 0);
  EXPECT_EQ(t.StyleOf(4) & vxfsBold, 0);
  // Without a selection the typed characters carry the flipped bit.
  t.Edit->SetSelection(0, 0);
  t.Edit->SetCaretPos(7);
  t.Key('I', false, true);
  t.Key('U', false, true);
  t.Type("x");
  // Both toggles add up in the pending format and reach only the new character; the one before it
  // keeps its plain style.
  EXPECT_EQ(t.StyleOf(7), vxfsItalic | vxfsUnderline);
  EXPECT_EQ(t.StyleOf(6), 0);

  // A step changes the size, not the signed number: -16 grows to -17 and 12 to 13. Zero is never
  // reached, so 1 stays at 1 when shrunk and -1 becomes 1.
  struct Step {
    int32_t From;
    bool Grow;
    int32_t To;
  };
  for (const Step& s : {Step{-16, true, -17}, Step{-16, false, -15}, Step{12, true, 13}, Step{1, false, 1},
                        Step{-1, false, 1}}) {
    t.Edit->CurrentFormat.Height = s.From;
    t.Edit->SetSelection(0, 0);
    // Shift+F2 grows the font and Shift+F1 shrinks it.
    t.Key(s.Grow ? VK_F2 : VK_F1, true);
    EXPECT_EQ(t.Edit->CurrentFormat.Height, s.To) << s.From << (s.Grow ? " grow" : " shrink");
  }
}

TEST(VXTextControl, WrapBreaksAfterBlanksAndLongWords) {
  TTextHost t(120, 200);
  // Makes the layout also gather the text with its row breaks in WrappedText, which is counted
  // below.
  t.Edit->CollectText = true;
  t.SetText("aaa bbb ccc ddd eee");
  // Every row starts at the layout area's left edge after the blank that ended the last.
  std::vector<int32_t> rowStarts;
  // A character starts a row when its vertical position differs from that of the character before
  // it.
  for (int32_t i = 0; i < t.Edit->GetTextLength(); ++i)
    if (i == 0 || t.Edit->CharY(i) != t.Edit->CharY(i - 1)) rowStarts.push_back(i);
  ASSERT_GE(rowStarts.size(), 2u);
  for (int32_t s : rowStarts) {
    EXPECT_EQ(t.Edit->CharX(s), 1);
    if (s > 0) {
      EXPECT_EQ(t.Edit->Text[static_cast<size_t>(s - 1)], ' ');
    }
  }
  // One line feed is expected per row, the last row included.
  EXPECT_EQ(std::count(t.Edit->WrappedText.begin(), t.Edit->WrappedText.end(), '\n'),
            static_cast<long>(rowStarts.size()));
  // A word longer than a line breaks at the limit; no character passes the right edge.
  t.SetText("wwwwwwwwwwwwwwwwwwwwwwww");
  // The layout ends one pixel before the control's right edge, so a character has to end before
  // 119.
  for (int32_t i = 0; i < t.Edit->GetTextLength(); ++i)
    EXPECT_LT(t.Edit->CharX(i) + t.Edit->CharWidth(i), 120 - 1) << i;
  EXPECT_GT(t.Edit->CharY(t.Edit->GetTextLength() - 1), t.Edit->CharY(0));
}

TEST(VXTextControl, ParagraphAlignment) {
  const int32_t W = 240;
  TTextHost t(W, 200);
  // For a width of 240 the area ends at 1 + 238 = 239, and right-aligned text ends one pixel
  // before that.
  const int32_t areaRight = 1 + (W - 2);  // left offset 1 plus the layout width
  t.SetText("ab cd");
  auto rightEdge = [&](int32_t i) { return t.Edit->CharX(i) + t.Edit->CharWidth(i); };
  t.Key('R', false, true);
  EXPECT_EQ(rightEdge(4), areaRight - 1);
  t.Key('E', false, true);
  const int32_t leftGap = t.Edit->CharX(0) - 1, rightGap = areaRight - rightEdge(4);
  // An odd number of free pixels cannot be split evenly, so the two gaps may differ by one.
  EXPECT_LE(std::abs(leftGap - rightGap), 1);
  t.Key('L', false, true);
  EXPECT_EQ(t.Edit->CharX(0), 1);

  // Justified: a wrapped line spreads to the right edge, the paragraph's last stays unscaled.
  t.SetText("aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq");
  std::vector<int32_t> leftX;
  // Keeps the left-aligned positions as the reference for what justifying moves and what it
  // leaves.
  for (int32_t i = 0; i < t.Edit->GetTextLength(); ++i) leftX.push_back(t.Edit->CharX(i));
  t.Key('J', false, true);
  const int32_t n = t.Edit->GetTextLength();
  int32_t firstRowEnd = 0;
  while (firstRowEnd + 1 < n && t.Edit->CharY(firstRowEnd + 1) == t.Edit->CharY(0)) ++firstRowEnd;
  // The blank at which the row was broken does not count for the right edge, so the last visible
  // character is looked for.
  int32_t lastVisible = firstRowEnd;
  while (t.Edit->Text[static_cast<size_t>(lastVisible)] == ' ') --lastVisible;
  // The spread may fall short of the edge by a few pixels; the next check proves that the
  // character did move to the right.
  EXPECT_GE(rightEdge(lastVisible), areaRight - 12);
  EXPECT_GT(t.Edit->CharX(lastVisible), leftX[static_cast<size_t>(lastVisible)]);
  int32_t lastRowStart = n - 1;
  while (lastRowStart > 0 && t.Edit->CharY(lastRowStart - 1) == t.Edit->CharY(n - 1)) --lastRowStart;
  // With a single row the first line would also be the last, and nothing would have been
  // justified.
  ASSERT_GT(lastRowStart, 0);
  for (int32_t i = lastRowStart; i < n; ++i) EXPECT_EQ(t.Edit->CharX(i), leftX[static_cast<size_t>(i)]) << i;
}

TEST(VXTextControl, ZoomScalesPositionsAndAutoSizeGrows) {
  TTextHost t(200, 60);
  t.SetText("ab\ncd");
  const int32_t x1 = t.Edit->CharX(1), y3 = t.Edit->CharY(3);
  t.Edit->SetZoom(2.0);
  t.Edit->Repaint();
  // Scaled positions are rounded to whole pixels, hence the tolerance of one.
  EXPECT_NEAR(t.Edit->CharX(1), 2 * x1, 1);
  EXPECT_NEAR(t.Edit->CharY(3), 2 * y3, 1);
  t.Edit->SetZoom(1.0);
  t.Edit->AutoSize = true;
  t.Edit->SetCaretPos(5);
  // Six line feeds at the end make eight rows, more than fit into 60 pixels, so the control has to
  // grow until the caret's row is inside.
  for (int i = 0; i < 6; ++i) t.Key(VK_RETURN);
  t.Pump();
  EXPECT_GT(t.Edit->GetHeight(), 60);
  EXPECT_GE(t.Edit->GetHeight(), t.Edit->GetCaretY() + t.Edit->GetCaretHeight());
}

TEST(VXTextControl, ClipboardRoundTripKeepsFormats) {
  TTextHost t;
  t.SetText("a\nb");
  t.Edit->SetSelection(0, 1);
  t.Key('B', false, true);
  t.Key(VK_HOME, false, true);
  t.Key(VK_END, true, true);
  ASSERT_EQ(t.Edit->GetSelStop() - t.Edit->GetSelStart(), 3);
  t.Key('C', false, true);
  // The plain text gets Windows line ends, while the editor itself keeps a single line feed.
  EXPECT_EQ(Clipboard()->GetAsText(), "a\r\nb");
  const std::vector<uint8_t> block = Clipboard()->GetBuffer(VXTEXTMEMO_CLIPFORMAT);
  // The private block is the characters, a zero byte and one 280-byte record per character: 3 + 1
  // + 3 * 280 = 844 bytes. The records therefore start at offset 4, and the third at 4 + 560.
  ASSERT_EQ(block.size(), 3u * 281u + 1u);
  EXPECT_EQ(0, std::memcmp(block.data(), "a\nb\0", 4));
  EXPECT_EQ(TVXCharFormat::ReadFrom(block.data() + 4).Style, vxfsBold);
  EXPECT_EQ(TVXCharFormat::ReadFrom(block.data() + 4 + 2 * 280).Style, 0);

  // Moves the caret to the end and drops the selection, so that pasting appends rather than
  // replaces.
  t.Key(VK_END, false, true);
  t.Key('V', false, true);
  EXPECT_EQ(t.Edit->Text, "a\nba\nb");
  EXPECT_EQ(t.StyleOf(3), vxfsBold);
  EXPECT_EQ(t.StyleOf(5), 0);
  // Cut removes the selection after copying it.
  t.Edit->SetSelection(0, 2);
  t.Key('X', false, true);
  EXPECT_EQ(t.Edit->Text, "ba\nb");
  EXPECT_EQ(Clipboard()->GetAsText(), "a\r\n");
}

TEST(VXTextControl, ShortPrivateBlockFallsBackToPlainText) {
  TTextHost t;
  // Two characters announced but a record for one only: the block is not trusted.
  std::vector<uint8_t> block(3 + 280, 0);
  block[0] = 'p';
  block[1] = 'q';
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const char plain[] = "x\r\ny";
  SetClipboardData(CF_TEXT, plain, sizeof plain);
  // Both formats are on the clipboard, so the pasted text shows which one was used: "pq" would
  // come from the private block, "x" and "y" from the plain text, whose line end is turned into a
  // single line feed.
  SetClipboardData(VXTEXTMEMO_CLIPFORMAT, block.data(), block.size());
  CloseClipboard();
  t.Key('V', false, true);
  EXPECT_EQ(t.Edit->Text, "x\ny");
}

TEST(VXTextControl, InitTextRecountsFormatsAndEndEditCompacts) {
  TTextHost t;
  TVXCharFormat a, b, c;
  a.FaceName = b.FaceName = c.FaceName = "Arial";
  a.Height = b.Height = c.Height = -12;
  b.Style = vxfsBold;
  c.Style = vxfsItalic;
  a.RefCount = 99;  // stale counts from a file
  t.Edit->Text = "xyz";
  t.Edit->CharFormats = {a, b, c};
  t.Edit->CharFormatIndexes = {2, 7, 2};  // 7 lies outside the list
  t.Edit->InitText();
  // The index 7 falls back to format 0 and is counted there, so the counts become 1, 0 and 2, and
  // the stored 99 is ignored.
  EXPECT_EQ(t.Edit->CharFormats[0].RefCount, 1);
  EXPECT_EQ(t.Edit->CharFormats[1].RefCount, 0);
  EXPECT_EQ(t.Edit->CharFormats[2].RefCount, 2);
  t.Edit->EndEdit();
  ASSERT_EQ(t.Edit->CharFormats.size(), 2u);
  // The unused bold format is removed and the italic one moves from place 2 to 1, so the indexes
  // pointing to it have to follow.
  EXPECT_EQ(t.Edit->CharFormatIndexes, (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(t.Edit->CharFormats[1].Style, vxfsItalic);
}

TEST(VXTextControl, MouseSetsCaretAndSelects) {
  TTextHost t;
  t.SetText("hello world");
  int moved = 0;
  t.Edit->OnCursorMoved = [&](TObject*) { ++moved; };
  const int32_t y = t.Edit->CharY(0) + 5;
  THeadlessBackend* h = HeadlessBackend();
  // One pixel past a character's left edge is still on that character, which puts the caret before
  // it.
  h->Click(t.Top(), t.Edit->CharX(2) + 1, y);
  t.Pump();
  EXPECT_EQ(t.Edit->GetCaretPos(), 2);
  h->MouseDown(t.Top(), t.Edit->CharX(1) + 1, y);
  h->MouseMove(t.Top(), t.Edit->CharX(8) + 1, y);
  h->MouseUp(t.Top(), t.Edit->CharX(8) + 1, y);
  t.Pump();
  EXPECT_EQ(t.Edit->GetSelStart(), 1);
  EXPECT_EQ(t.Edit->GetSelStop(), 8);
  EXPECT_EQ(t.Edit->GetCaretPos(), 8);
  // The click, the press and the drag each move the caret, so at least three notifications are
  // due.
  EXPECT_GE(moved, 3);
  t.Edit->SetCaretPos(8);
  t.Edit->SelectWordAtCaret();
  // Position 8 lies inside "world", which covers characters 6 to 10; the end 11 is exclusive.
  EXPECT_EQ(t.Edit->GetSelStart(), 6);
  EXPECT_EQ(t.Edit->GetSelStop(), 11);
}

TEST(VXTextControl, SelectedCharactersDrawInComplementColours) {
  TTextHost t(100, 40);
  t.Edit->GetFont()->SetColor(clBlack);
  t.Edit->GetTextBrush()->SetColor(clWhite);
  t.Edit->GetTextBrush()->SetStyle(TBrushStyle::bsSolid);
  t.SetText("MM");
  TBitmap out;
  out.SetPixelFormat(TPixelFormat::pf24bit);
  out.SetSize(100, 40);
  // Draws the text into a cleared bitmap and returns the share of dark pixels in the area of the
  // two letters. One of the three colour bytes is enough to tell black from white.
  auto darkShare = [&]() {
    out.GetCanvas()->GetBrush()->SetColor(clWhite);
    out.GetCanvas()->FillRect(TRect{0, 0, 100, 40});
    TVXCanvas vc(out.GetCanvas(), true, false);
    t.Edit->DrawText(&vc, 0, 40, 100, 0);
    int dark = 0, all = 0;
    const int32_t x1 = t.Edit->CharX(1) + t.Edit->CharWidth(1);
    for (int32_t y = 2; y < 20; ++y) {
      const uint8_t* row = out.ScanLine(y);
      for (int32_t x = t.Edit->CharX(0); x < x1; ++x, ++all) dark += row[x * 3] < 128;
    }
    return static_cast<double>(dark) / all;
  };
  const double plain = darkShare();
  t.Edit->SetSelection(0, 2);
  const double selected = darkShare();
  EXPECT_LT(plain, 0.5);
  // Black letters cover less than half of their white ground. In complement colours the ground is
  // black, so the share must cross one half.
  EXPECT_GT(selected, 0.5);
}

TEST(VXEdit, KeepsTabAndTheCursorKeys) {
  EnsureHeadless();
  Application->ResetTerminated();
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(40, 40, 300, 120);
  form->Show();
  auto* ed = new TVXEdit(form.get());
  ed->SetParent(form.get());
  ed->SetBounds(0, 0, 200, 24);
  // Gives Tab another control to go to; without one the focus check would prove little.
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetBounds(0, 40, 200, 24);
  ed->SetFocus();
  Application->ProcessMessages();
  HeadlessBackend()->Text(form->GetHandle(), "ab");
  HeadlessBackend()->KeyPress(form->GetHandle(), VK_TAB);
  HeadlessBackend()->KeyPress(form->GetHandle(), VK_LEFT);
  HeadlessBackend()->Text(form->GetHandle(), "X");
  Application->ProcessMessages();
  EXPECT_TRUE(ed->Focused());  // Tab did not move the focus on
  // Left moved the caret from the end to between the two letters, where the X was typed.
  EXPECT_EQ(ed->GetText(), "aXb");  // nor did it type a tab
}

// A point picks the character under it (the caret goes before it); past the end of
// the text the caret goes after its last character.
TEST(VXTextControl, CaretFromPointTable) {
  TTextHost t;
  t.SetText("ab cd\nef\n");
  TVXTextControl* e = t.Edit;
  // Three pixels into the row keeps the point clear of its edges. The last line feed, character 8,
  // opens an empty row, so below aims one character height further down.
  const int32_t row0 = e->CharY(0) + 3, row1 = e->CharY(6) + 3, below = e->CharY(8) + e->CharHeight(8) + 3;
  ASSERT_GT(e->CharY(6), e->CharY(0));
  struct TCase {
    int32_t X, Y, Caret;
  };
  // The character hit counts, not the nearest gap: a point 3 pixels before the right edge of "b"
  // still gives 1. Right of a row its line feed is picked, left of it the first character, and in
  // the empty last row the caret goes to the end, 9.
  const TCase cases[] = {
      {e->CharX(0), row0, 0},                      {e->CharX(1) + e->CharWidth(1) - 3, row0, 1},
      {e->CharX(3) + 1, row0, 3},                  {e->CharX(5) + 40, row0, 5},  // the line feed
      {e->CharX(7) + 1, row1, 7},                  {0, row1, 6},
      {e->CharX(1) + 1, below, 9},                 {-20, row0, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(e->CaretFromPoint(c.X, c.Y), c.Caret) << c.X << "," << c.Y;
}

// Tab and the keys Page Up to Down are claimed and go to the key-up handling.
TEST(VXTextControl, ClaimsTabAndCursorKeysAndHandsThemToKeyUp) {
  TTextHost t;
  std::vector<uint16_t> ups;
  t.Edit->OnKeyUp = [&](TObject*, uint16_t& Key, TShiftState) { ups.push_back(Key); };
  // 33 to 40 are the codes from Page Up to Down. The letter and Return are the counterexamples,
  // which must be neither claimed nor passed on.
  for (const uint16_t key : {uint16_t{VK_TAB}, uint16_t{33}, uint16_t{40}, uint16_t{'A'}, uint16_t{VK_RETURN}}) {
    const LRESULT claimed = t.Edit->Perform(CM_WANTSPECIALKEY, key, 0);
    EXPECT_EQ(claimed != 0, key == VK_TAB || (key >= 33 && key <= 40)) << key;
  }
  // No key was released here, so the three entries come from the claim itself.
  EXPECT_EQ(ups, (std::vector<uint16_t>{VK_TAB, 33, 40}));
}
