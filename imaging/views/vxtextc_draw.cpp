// Layout and drawing of the rich-text editor: character metrics, word-wrapped lines
// with baseline alignment and paragraph alignment, selection colours, zoom, the caret
// box, growth to fit, and the control's painting through its back buffer.
#include <algorithm>

#include "caret.h"
#include "vxcodepage.h"
#include "rtltypes.h"
#include "vxgdiplus.h"
#include "vxtextc.h"

// Paint composes the control in a back buffer and hands it to DrawText, which can draw on another
// canvas as well. DrawText has MeasureChars fill the gaps in FCaches, LayoutLines cut the text
// into TLine rows from those widths, and then turns the rows into TGlyph entries, writing each
// character's position back to FCaches. All of this runs in unscaled units; zoom is applied only
// when glyphs are drawn, and afterwards to the cached positions and the caret box. Paint therefore
// creates the system caret after DrawText, from the box that drawing left. A text too tall for an
// AutoSize control makes DrawText enlarge the control through GrowTo.
struct TVXTextControl::TLine {
  int32_t Start = 0, End = 0;  // characters [Start, End), a closing line feed or blank included
  int32_t Top = 0, Height = 0, Descent = 0;
  bool ParagraphEnd = false;
};

struct TVXTextControl::TGlyph {
  int32_t Index = 0;
  int32_t X = 0, Baseline = 0;  // unscaled, in the canvas's coordinates
  int32_t Width = 0;
  int32_t NextX = 0;  // where the next glyph of the row starts (gap filling), or X + Width
};

namespace {

// Control characters measure and draw as a blank.
String GlyphText(char C, uint8_t CharSet) {
  // The cast matters: where char is signed, bytes from 128 up would be negative, pass the test
  // below and turn accented letters into blanks.
  const auto c = static_cast<uint8_t>(C);
  return (c <= 30 || c == 127) ? String(" ") : VXAnsiToUtf8(std::string_view(&C, 1), CharSet);
}

// ColorToRGB comes first because a system colour constant holds an index, not RGB bits. The mask
// keeps the three colour bytes, so white 0xFFFFFF gives 0 and 0x102030 gives 0xEFDFCF.
TColor Complement(TColor C) { return static_cast<TColor>((~static_cast<uint32_t>(ColorToRGB(C))) & 0xFFFFFFu); }

// Keeps the sign, since negative font heights mean character height and positive ones cell height.
// A result rounded to 0 would select a default size, so -2 at scale 0.2 becomes -1, while -12 at
// 1.5 is -18.
int32_t ScaledHeight(int32_t Height, double Scale) {
  if (Scale == 1.0) return Height;
  const int32_t h = Round(Height * Scale);
  return h != 0 ? h : (Height < 0 ? -1 : 1);
}

}  // namespace

// Sets the canvas font and brush for one run of characters. A null F selects the control's own
// font and brush, as uniform format does. With SingleColor the colours already on the canvas stay,
// so the caller must have set them beforehand.
void TVXTextControl::ApplyFormat(TCanvas* C, const TVXCharFormat* F, bool Selected, double Scale) {
  TFont* font = C->GetFont();
  const TColor keptColor = font->GetColor();
  if (F) F->ToFont(font);
  else font->Assign(FTextFont.get());
  font->SetHeight(ScaledHeight(font->GetHeight(), Scale));
  TBrush* brush = C->GetBrush();
  if (SingleColor) {
    font->SetColor(keptColor);
  } else {
    brush->SetColor(F ? F->BackColor : FTextBrush->GetColor());
    brush->SetStyle(F ? F->BackStyle : FTextBrush->GetStyle());
  }
  // Must follow the colour setup, as it inverts whatever is set by then. The solid style makes the
  // selection visible even when the format's background is clear.
  if (Selected) {
    font->SetColor(Complement(font->GetColor()));
    brush->SetColor(Complement(brush->GetColor()));
    brush->SetStyle(TBrushStyle::bsSolid);
  }
}

void TVXTextControl::MeasureChars(TCanvas* C) {
  const int32_t len = GetTextLength();
  if (static_cast<int32_t>(FCaches.size()) < len + 1) FCaches.resize(static_cast<size_t>(len) + 1);
  const TVXCharFormat* applied = nullptr;
  bool any = false;
  for (int32_t i = 0; i < len; ++i) {
    TCharCache& c = FCaches[static_cast<size_t>(i)];
    // Only unmeasured entries cost a font change and a measurement. A change of font, format or
    // LineHeight thus shows in the layout only once the affected entries are cleared.
    if (c.Width != 0 || c.Height != 0) continue;
    const TVXCharFormat* f = FUniformFormat ? nullptr : FormatOf(i);
    // The flag is needed because null is a real value of f here: without it a uniform text would
    // be measured in whatever font the canvas held.
    if (!any || f != applied) {
      ApplyFormat(C, f, false, 1.0);
      applied = f;
      any = true;
    }
    c.Width = C->TextWidth(GlyphText(Text[static_cast<size_t>(i)], TextCharSet()));
    if (LineHeight != 0) {
      c.Height = LineHeight;
      c.Leading = c.Descent = 0;
    } else {
      TEXTMETRIC tm{};
      GetTextMetrics(C->GetHandle(), &tm);
      c.Height = tm.tmHeight;
      c.Leading = tm.tmInternalLeading;
      c.Descent = tm.tmDescent;
    }
  }
}

// Expects MeasureChars to have filled the widths. Rows cover the text without gaps or overlap, and
// each takes at least one character, so the loop ends. Empty text gives no rows, and a closing
// line feed adds no empty row after it; PlaceCaret handles both cases.
std::vector<TVXTextControl::TLine> TVXTextControl::LayoutLines(int32_t AreaWidth) {
  std::vector<TLine> lines;
  const int32_t len = GetTextLength();
  auto width = [this](int32_t i) { return FCaches[static_cast<size_t>(i)].Width; };
  int32_t s = 0, top = 0;
  while (s < len) {
    TLine L;
    L.Start = s;
    int32_t x = 0, i = s;
    // A line takes characters while they fit, at least one so that layout advances.
    while (i < len && Text[static_cast<size_t>(i)] != '\n') {
      if (i > s && x + width(i) + 2 >= AreaWidth) break;
      x += width(i);
      ++i;
    }
    if (i >= len) {
      L.End = len;
      L.ParagraphEnd = true;
    } else if (Text[static_cast<size_t>(i)] == '\n') {
      L.End = i + 1;
      L.ParagraphEnd = true;
    } else if (Text[static_cast<size_t>(i)] == ' ') {
      // The blank that no longer fits stays at the end of this row, so the next row starts with
      // the following character.
      L.End = i + 1;
    } else {
      // Steps back to the last blank. With AreaWidth 60 and characters 8 wide, "hello world" takes
      // seven characters (48 + 8 + 2 is below 60, 56 + 8 + 2 is not); the blank at index 5 gives
      // End = 6, and "world" starts the next row.
      int32_t b = i - 1;
      while (b >= s && Text[static_cast<size_t>(b)] != ' ') --b;
      L.End = b >= s ? b + 1 : i;  // a word longer than the line breaks at the limit
    }
    for (int32_t k = L.Start; k < L.End; ++k) {
      L.Height = std::max(L.Height, FCaches[static_cast<size_t>(k)].Height);
      L.Descent = std::max(L.Descent, FCaches[static_cast<size_t>(k)].Descent);
    }
    L.Top = top;
    top += L.Height + LineSpacing;
    lines.push_back(L);
    s = L.End;
  }
  return lines;
}

// Sets the caret box in unscaled units; DrawText applies the zoom afterwards. It must run after
// the character positions are stored, because a caret inside or behind the text takes its place
// from them.
void TVXTextControl::PlaceCaret(const std::vector<TLine>& Lines, int32_t OX, int32_t OY, int32_t X0, int32_t Y0,
                                TCanvas* C) {
  const int32_t len = GetTextLength();
  const int32_t pos = std::clamp(FCaretPos, 0, len);
  auto lineOf = [&](int32_t i) -> const TLine* {
    for (const TLine& L : Lines)
      if (i >= L.Start && i < L.End) return &L;
    return nullptr;
  };
  if (len == 0) {
    // With no character to measure, the height comes from the format set for typing.
    ApplyFormat(C, FUniformFormat ? nullptr : &CurrentFormat, false, 1.0);
    TEXTMETRIC tm{};
    GetTextMetrics(C->GetHandle(), &tm);
    FCaretX = X0 + OX;
    FCaretY = Y0 + OY;
    FCaretHeight = LineHeight != 0 ? LineHeight : tm.tmHeight;
    return;
  }
  if (pos < len) {
    const TLine* L = lineOf(pos);
    FCaretX = CharX(pos);
    FCaretY = CharY(pos);
    FCaretHeight = L ? L->Height : FCaches[static_cast<size_t>(pos)].Height;
    return;
  }
  const TCharCache& last = FCaches[static_cast<size_t>(len - 1)];
  const TLine* L = lineOf(len - 1);
  if (Text.back() == '\n' && L) {
    // After a closing line feed the caret starts the next row.
    FCaretX = X0 + OX;
    FCaretY = Y0 + OY + L->Top + L->Height + LineSpacing;
    FCaretHeight = last.Height;
  } else {
    FCaretX = last.X + last.Width;
    FCaretY = last.Y;
    FCaretHeight = L ? L->Height : last.Height;
  }
}

// Note the parameter order: height comes before width. A null canvas or a size of 1 or less
// returns before anything changes, leaving the caches, caret and WrappedText of the previous
// drawing.
void TVXTextControl::DrawText(TVXCanvas* VC, int32_t X0, int32_t H, int32_t W, int32_t Y0) {
  if (W <= 1 || H <= 1 || !VC) return;
  TCanvas* C = VC->GetCanvas();
  WrappedText.clear();
  // Saved because assigning the box brush overwrites them; SingleColor draws the border and the
  // glyphs in these caller colours.
  const TColor callerBrushColor = C->GetBrush()->GetColor();
  const TBrushStyle callerBrushStyle = C->GetBrush()->GetStyle();
  const TColor callerFontColor = C->GetFont()->GetColor();

  // The box.
  TPen* pen = C->GetPen();
  pen->SetWidth(1);
  pen->SetStyle(FBorderPen->GetStyle());
  pen->SetColor(SingleColor ? callerFontColor : FBorderPen->GetColor());
  pen->SetMode(TPenMode::pmCopy);
  C->GetBrush()->Assign(FBoxBrush.get());
  C->Rectangle(X0, Y0, X0 + Round(W * FZoom), Y0 + Round(H * FZoom));
  C->GetBrush()->SetColor(callerBrushColor);
  C->GetBrush()->SetStyle(callerBrushStyle);
  C->GetFont()->SetColor(callerFontColor);

  // The layout area inside the margins.
  const int32_t areaW = Round(W - W * Margins[2] / 100 - W * Margins[0] / 100) - 2;
  // Margins are percentages and the 2 leaves a pixel for the border on each side. With H = 200,
  // top 5 and bottom 10, areaH is 200 - 20 - 10 - 2 = 168 and oy is 11.
  const int32_t areaH = Round(H - H * Margins[3] / 100 - H * Margins[1] / 100) - 2;
  const int32_t ox = Round(W * Margins[0] / 100) + 1, oy = Round(H * Margins[1] / 100) + 1;

  MeasureChars(C);
  const std::vector<TLine> lines = LayoutLines(areaW);
  std::vector<TGlyph> glyphs;
  bool grown = false;
  for (const TLine& L : lines) {
    // Growth stops the layout at the first row that does not fit, so only the rows before it are
    // drawn in this pass. With H = 100, areaH = 88 and a row ending at 96, the height asked for at
    // zoom 1 is 96 + 12 = 108.
    if (L.Top + L.Height > areaH && AutoSize && GetVisible() && GetParent() && !FGrowing) {
      GrowTo(Round((L.Top + L.Height + (H - areaH)) * FZoom));
      grown = true;
      break;
    }
    // Positions within the line, then the paragraph alignment.
    std::vector<int32_t> xs(static_cast<size_t>(L.End - L.Start));
    int32_t x = 0;
    for (int32_t i = L.Start; i < L.End; ++i) {
      xs[static_cast<size_t>(i - L.Start)] = x;
      x += FCaches[static_cast<size_t>(i)].Width;
    }
    // E is the visible width: the line feed and trailing blanks are left out, so they do not push
    // right-aligned or centred text off its place.
    int32_t last = L.End - 1;
    if (last >= L.Start && Text[static_cast<size_t>(last)] == '\n') --last;
    while (last >= L.Start && Text[static_cast<size_t>(last)] == ' ') --last;
    const int32_t E = last >= L.Start ? xs[static_cast<size_t>(last - L.Start)] + FCaches[static_cast<size_t>(last)].Width : 0;
    // The row's last character, line feed included, decides the alignment for the whole row.
    const TVXCharFormat* af = FormatOf(L.End - 1);
    const uint8_t align = FUniformFormat ? Alignment : (af ? af->Alignment : vxtaLeft);
    int32_t shift = 0;
    // With areaW = 300 and E = 249, right alignment shifts by 50 and centring by 25. Justifying
    // multiplies each offset by 300 / 250, so 100 becomes 120; a paragraph's last row keeps its
    // natural spacing.
    if (align == vxtaRight) shift = areaW - E - 1;
    else if (align == vxtaCenter) shift = (areaW - E) / 2;
    else if (align == vxtaJustify && !L.ParagraphEnd && E > 0)
      for (auto& v : xs) v = Round(static_cast<double>(v) * areaW / (E + 1));
    // One baseline serves the whole row, so mixed sizes line up: heights 16 and 32 with descents 3
    // and 7 put it 25 below the row's top.
    const int32_t baseline = Y0 + oy + L.Top + L.Height - L.Descent;
    const size_t firstGlyph = glyphs.size();
    for (int32_t i = L.Start; i < L.End; ++i) {
      TCharCache& c = FCaches[static_cast<size_t>(i)];
      const int32_t px = xs[static_cast<size_t>(i - L.Start)] + shift;
      c.X = X0 + ox + px;
      c.Y = Y0 + oy + L.Top;
      const char ch = Text[static_cast<size_t>(i)];
      // Characters that stick out of the area, often the closing blank, are neither drawn nor
      // collected, but their positions are already stored for the caret.
      if (ch == '\n' || px + c.Width > areaW) continue;
      glyphs.push_back(TGlyph{i, c.X, baseline, c.Width, c.X + c.Width});
      if (CollectText) WrappedText += GlyphText(ch, TextCharSet());
    }
    for (size_t g = firstGlyph; g + 1 < glyphs.size(); ++g) glyphs[g].NextX = std::max(glyphs[g].NextX, glyphs[g + 1].X);
    if (CollectText) WrappedText += "\n";
  }
  if (!grown) PlaceCaret(lines, ox, oy, X0, Y0, C);

  // The glyphs, scaled about the box's corner when zoomed.
  auto sx = [&](int32_t v) { return X0 + Round((v - X0) * FZoom); };
  auto sy = [&](int32_t v) { return Y0 + Round((v - Y0) * FZoom); };
  HDC dc = C->GetHandle();
  const UINT oldAlign = SetTextAlign(dc, TA_BASELINE);
  const TVXCharFormat* applied = nullptr;
  // Matches neither 0 nor 1, so the first glyph always sets up the canvas, even when its format is
  // null.
  int32_t appliedSel = -1;
  for (const TGlyph& g : glyphs) {
    const TVXCharFormat* f = FUniformFormat ? nullptr : FormatOf(g.Index);
    const bool sel = IsSelected(g.Index);
    // SingleColor goes through here for every glyph: ApplyFormat inverts the current colours for a
    // selected one, so without the reset the next selected glyph would be inverted back.
    if (f != applied || static_cast<int32_t>(sel) != appliedSel || SingleColor) {
      if (SingleColor) {
        C->GetBrush()->SetColor(callerBrushColor);
        C->GetBrush()->SetStyle(callerBrushStyle);
        C->GetFont()->SetColor(callerFontColor);
      }
      ApplyFormat(C, f, sel, FZoom);
      applied = f;
      appliedSel = sel;
    }
    const int32_t gx = sx(g.X), gb = sy(g.Baseline);
    const String s = GlyphText(Text[static_cast<size_t>(g.Index)], TextCharSet());
    if (g.NextX > g.X + g.Width && C->GetBrush()->GetStyle() != TBrushStyle::bsClear) {
      // A gap opened by justification is filled with the character's background.
      const TCharCache& c = FCaches[static_cast<size_t>(g.Index)];
      const int32_t top = sy(g.Baseline - (c.Height - c.Descent)), bottom = sy(g.Baseline + c.Descent);
      C->FillRect(TRect{sx(g.X + g.Width), top, sx(g.NextX), bottom});
    }
    C->TextOut(gx, gb, s);
  }
  SetTextAlign(dc, oldAlign);

  if (FZoom != 1.0) {
    // Entries at -1 are unknown and must stay so. Widths and heights stay unscaled, since the next
    // layout reuses them.
    for (TCharCache& c : FCaches) {
      if (c.X >= 0) c.X = sx(c.X);
      if (c.Y >= 0) c.Y = sy(c.Y);
    }
    FCaretX = sx(FCaretX);
    FCaretY = sy(FCaretY);
    FCaretHeight = Round(FCaretHeight * FZoom);
  }
  // Catches what the row check cannot see, such as the caret's empty row after a closing line
  // feed, which is not among the rows.
  if (!grown && AutoSize && GetVisible() && GetParent() && !FGrowing && Round(H * FZoom) < FCaretY + FCaretHeight)
    GrowTo(FCaretY + FCaretHeight + Round((H - areaH - oy) * FZoom));
}

// Only ever enlarges the control. FGrowing stays set during SetHeight, so a drawing triggered by
// the resize cannot start another growth.
void TVXTextControl::GrowTo(int32_t NewHeight) {
  if (FGrowing || NewHeight <= GetHeight()) return;
  FGrowing = true;
  SetHeight(NewHeight);
  FGrowing = false;
}

void TVXTextControl::Paint() {
  if (!GetVisible() || !GetParent()) return;
  if (HandleAllocated() && IsCaretOwner(FHandle)) DestroyCaret();
  const TRect cr = GetClientRect();
  FBackBuffer->SetPixelFormat(TPixelFormat::pf24bit);
  FBackBuffer->SetSize(std::max(cr.Right, 1), std::max(cr.Bottom, 1));
  TCanvas* bc = FBackBuffer->GetCanvas();
  const TRect all{0, 0, cr.Right, cr.Bottom};
  // The picture is in the parent's coordinates, so the part under the control is copied. A solid
  // box brush would cover it, hence no copy then.
  if (FBoxBrush->GetStyle() != TBrushStyle::bsSolid && BackgroundPicture) {
    bc->CopyRect(all, BackgroundPicture->GetCanvas(),
                 TRect{GetLeft(), GetTop(), GetLeft() + cr.Right, GetTop() + cr.Bottom});
  } else if (FBoxBrush->GetStyle() != TBrushStyle::bsSolid) {
    // Nothing to show through: the control's own colour rather than stale pixels.
    bc->GetBrush()->SetColor(GetColor());
    bc->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    bc->FillRect(all);
  }
  if (FBoxBrush->GetStyle() != TBrushStyle::bsClear) {
    bc->GetBrush()->Assign(FBoxBrush.get());
    bc->FillRect(all);
  }
  {
    TVXCanvas vc(bc, true, false);
    // DrawText expects unscaled sizes: a 600 by 300 client area at zoom 1.5 is passed as W = 400
    // and H = 200.
    DrawText(&vc, 0, Round(cr.Bottom / FZoom), Round(cr.Right / FZoom), 0);
  }
  GetCanvas()->Draw(0, 0, FBackBuffer.get());
  if (Focused()) {
    CreateCaret(GetHandle(), nullptr, GetSystemMetrics(SM_CXBORDER), FCaretHeight);
    ::SetCaretPos(FCaretX, FCaretY);
    ShowCaret(GetHandle());
  }
}
