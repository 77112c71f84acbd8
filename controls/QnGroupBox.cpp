// The group box: the client area below the caption, the frame of each group style
// and the caption drawn over it (clearing the frame behind it).
#include "QnGroupBox.h"

#include "QnCanvasText.h"
#include "themes.h"

namespace {
// Part and state numbers of the "BUTTON" theme class. Paint picks the state by whether the box is
// enabled.
constexpr int32_t BP_GROUPBOX = 4, GBS_NORMAL = 1, GBS_DISABLED = 2;

// Text measured with the box's font off screen (the box may have no window yet).
TSize MeasureText(TFont* Font, const String& Text) {
  // The bitmap only supplies a device context for the font; its single pixel does not limit the
  // extent that is measured.
  TBitmap b;
  b.SetSize(1, 1);
  b.GetCanvas()->SetFont(Font);
  return b.GetCanvas()->TextExtent(Text);
}

// LineTo leaves out the end point, so X2 and Y2 are exclusive, which is why Paint can pass Right
// and Bottom edges straight in: a line from x 2 to x 98 covers 2..97.
void Line(TCanvas* C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  C->MoveTo(X1, Y1);
  C->LineTo(X2, Y2);
}
}  // namespace

TQnCustomGroupBox::TQnCustomGroupBox(TComponent* AOwner) : TQnCustomPanel(AOwner) {
  FControlStyle.Include(csSetCaption);
  FControlStyle.Include(csDoubleClicks);
  // With the outer border at fsNone, Paint draws the classic groove for gsStandard and gsTopLine,
  // so here fsNone means the default frame and not a missing one.
  FBorderOuter = fsNone;
  FBorderInner = fsNone;
  FAlignment = taLeftJustify;
  FAlignmentVertical = avTop;
  SetHeight(105);
}

bool TQnCustomGroupBox::Themed() const {
  return FVisualStyle == vsWinXP && ThemeServices()->GetThemesEnabled();
}

void TQnCustomGroupBox::SetGroupStyle(TQnGroupBoxStyle v) {
  if (FGroupStyle == v) return;
  FGroupStyle = v;
  // AdjustClientRect depends on the style, so the children have to be laid out again before the
  // box is repainted.
  Realign();
  Invalidate();
}

// Follows the frame controller just in gsCustom, the style whose painting is left to the panel. In
// the other styles, or while the controller's frame is hidden, the call does nothing.
void TQnCustomGroupBox::FramingChanged() {
  if (FFrameController && FFrameController->GetFrameVisible() && FGroupStyle == gsCustom)
    TQnCustomPanel::FramingChanged();
}

void TQnCustomGroupBox::AdjustClientRect(TRect& Rect) {
  TQnCustomPanel::AdjustClientRect(Rect);
  const int32_t h = MeasureText(GetFont(), "Yy").cy;
  const bool captioned = !GetText().empty();
  switch (FGroupStyle) {
    case gsStandard:
    case gsFlat: {
      // The same offset at which Paint puts the frame's top, so the line runs through the middle
      // of the caption: a text height of 13 gives 5. With a border width of 0 the test 5 < 0 fails
      // and Top moves down by the whole 13; with a border width of 8 it moves by 5.
      const int32_t a = h / 2 - 1;
      Rect.Top += a < FBorderWidth ? a : h - FBorderWidth;
      InflateRect(Rect, FGroupStyle == gsStandard ? -2 : -1, FGroupStyle == gsStandard ? -2 : -1);
      break;
    }
    case gsCustom:
      // Without a caption the panel's client area stays as the inherited call left it.
      if (captioned) {
        Rect.Top += h;
        InflateRect(Rect, -2, -2);
      }
      break;
    case gsTopLine: Rect.Top += h; break;
    // The banner of CaptionRect is the text height plus 6, so 8 leaves two rows between it and the
    // children. For gsUnderline the line lies at text height plus 2, and 4 leaves one row free
    // below it.
    case gsBanner: Rect.Top += h + 8; break;
    case gsUnderline: Rect.Top += h + 4; break;
  }
}

// Paint uses this rectangle for clipping, for clearing and for placing the text, so they stay in
// step. In gsStandard and gsFlat it fits tightly round the text: a caption 40 wide in a box 200
// wide gives 8..48, or 152..192 from right to left. Banner and underline span the full width,
// which is where the caption's alignment becomes visible. gsCustom gets an empty one, since the
// panel paints that style.
TRect TQnCustomGroupBox::CaptionRect() {
  const String caption = GetText();
  if (caption.empty() || FGroupStyle == gsCustom) return TRect{};
  const TSize ext = MeasureText(GetFont(), QnStripAccelChars(caption));
  const bool rtl = UseRightToLeftAlignment();
  const int32_t w = GetWidth();
  switch (FGroupStyle) {
    case gsStandard:
    case gsFlat:
      return rtl ? TRect{w - ext.cx - 8, 0, w - 8, ext.cy} : TRect{8, 0, 8 + ext.cx, ext.cy};
    case gsTopLine: return rtl ? TRect{w - ext.cx - 4, 0, w - 4, ext.cy} : TRect{0, 0, ext.cx + 4, ext.cy};
    case gsBanner: return TRect{0, 0, w, ext.cy + 6};
    default: return TRect{0, 0, w, ext.cy + 2};
  }
}

void TQnCustomGroupBox::PaintCaptionText(TCanvas* C, TRect R) {
  const UINT align = FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
  const UINT flags = DT_SINGLELINE | align;
  TColor colour = GetFont()->GetColor();
  // A disabled caption is drawn twice, a highlight copy one pixel down and right and then the
  // shadow colour over it, which looks engraved. The order matters, because the later copy must
  // lie on top. The font's colour and the themed colour are both passed over.
  if (!GetEnabled()) {
    TRect shifted = R;
    OffsetRect(shifted, 1, 1);
    QnCanvasDrawText(C, GetText(), shifted, flags, clBtnHighlight);
    colour = clBtnShadow;
  } else if (Themed()) {
    colour = QnThemedColor(6);
  }
  QnCanvasDrawText(C, GetText(), R, flags, colour);
}

// Works in three ways: the themed frame for gsStandard and gsFlat, the inherited panel painting
// for gsCustom, and otherwise background, frame and caption drawn here in that order. The frame
// must not show through the caption, so its rectangle is either cut out of the clip region
// beforehand or filled again afterwards.
void TQnCustomGroupBox::Paint() {
  TCanvas* c = GetCanvas();
  c->SetFont(GetFont());
  const int32_t t = c->TextHeight("Pp") / 2 - 1;
  TRect cap = CaptionRect();
  HDC dc = c->GetHandle();
  const int32_t w = GetWidth(), h = GetHeight();

  if (Themed() && (FGroupStyle == gsStandard || FGroupStyle == gsFlat)) {
    if (!FTransparent) QnDrawParentBackground(this, c, true);
    // Breaks the theme's frame where the caption will stand.
    if (!cap.IsEmpty()) ExcludeClipRect(dc, cap.Left, cap.Top, cap.Right, cap.Bottom);
    const auto d = ThemeServices()->GetElementDetails("BUTTON", BP_GROUPBOX, GetEnabled() ? GBS_NORMAL : GBS_DISABLED);
    ThemeServices()->DrawElement(dc, d, TRect{0, t, w, h});
    // The caption's rectangle was cut out above, so the clip must be lifted before the text is
    // drawn or nothing of it would appear.
    SelectClipRgn(dc, nullptr);
    if (!cap.IsEmpty()) {
      const UINT align = FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
      ThemeServices()->DrawText(dc, d, GetText(), cap, align);
    }
    return;
  }
  if (FGroupStyle == gsCustom) {
    TQnCustomPanel::Paint();
    return;
  }

  if (!FTransparent) {
    c->GetBrush()->SetColor(GetColor());
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(TRect{0, 0, w, h});
  } else if (FGroupStyle != gsBanner && !cap.IsEmpty()) {
    // A transparent box has no colour to clear the frame with, so the caption's area is kept out
    // of the clip instead. The banner is left out because it paints its frame and gradient inside
    // that very rectangle.
    ExcludeClipRect(dc, cap.Left, cap.Top, cap.Right, cap.Bottom);
  }
  const TRect b{0, t, w, h};
  const TColor lc = LineColour();
  c->GetPen()->SetWidth(1);
  c->GetPen()->SetStyle(TPenStyle::psSolid);
  switch (FGroupStyle) {
    case gsStandard:
      if (FBorderOuter == fsNone) QnPaintBorderSides(c, b, fsGroove, AllSides);
      else if (FBorderOuter == fsFlat) QnPaintBox(c, b, lc);
      else if (FBorderOuter == fsFlatBold) QnPaintBevel(c, b, lc, lc, 2, AllSides);
      else QnPaintBorderSides(c, b, FBorderOuter, AllSides);
      break;
    case gsTopLine:
      if (FBorderOuter == fsNone) {
        QnPaintBorderSides(c, b, fsGroove, TSides{sdTop});
      } else if (FBorderOuter == fsFlat || FBorderOuter == fsFlatBold) {
        c->GetPen()->SetColor(lc);
        Line(c, b.Left + 2, b.Top, b.Right - 2, b.Top);
        if (FBorderOuter == fsFlatBold) Line(c, b.Left + 2, b.Top + 1, b.Right - 2, b.Top + 1);
      } else {
        QnPaintBorderSides(c, b, FBorderOuter, TSides{sdTop});
      }
      break;
    case gsFlat:
      // The sides stop two pixels short of the corners and one pixel set diagonally joins them,
      // which cuts the corners. For a frame 0,5 to 100,105 the top line covers x 2..97, the right
      // side covers y 7..102 at x 99, and the pixel between them is at 98,6.
      c->GetPen()->SetColor(lc);
      Line(c, b.Left, b.Top + 2, b.Left, b.Bottom - 2);
      Line(c, b.Left + 2, b.Top, b.Right - 2, b.Top);
      Line(c, b.Right - 1, b.Top + 2, b.Right - 1, b.Bottom - 2);
      Line(c, b.Left + 2, b.Bottom - 1, b.Right - 2, b.Bottom - 1);
      c->SetPixel(b.Left + 1, b.Top + 1, lc);
      c->SetPixel(b.Right - 2, b.Top + 1, lc);
      c->SetPixel(b.Right - 2, b.Bottom - 2, lc);
      c->SetPixel(b.Left + 1, b.Bottom - 2, lc);
      break;
    case gsBanner:
      if (!cap.IsEmpty()) {
        TColor start = FGradientColorStart, stop = FGradientColorStop, pen = lc;
        // A preset style replaces the frame colour along with both gradient colours; gcsCustom
        // keeps the box's own three.
        if (FGradientColorStyle != gcsCustom) {
          const TQnBarGradientColors g = QnGetBarGradientColors(FGradientColorStyle);
          start = g.Start;
          stop = g.Stop;
          pen = g.Frame;
        }
        c->GetPen()->SetColor(pen);
        Line(c, cap.Left, cap.Top + 1, cap.Left, cap.Bottom - 1);
        Line(c, cap.Left + 1, cap.Top, cap.Right - 1, cap.Top);
        Line(c, cap.Left + 1, cap.Bottom - 1, cap.Right - 1, cap.Bottom - 1);
        Line(c, cap.Right - 1, cap.Top + 1, cap.Right - 1, cap.Bottom - 1);
        TRect inner = cap;
        InflateRect(inner, -1, -1);
        // gdHorizontalEnd stacks horizontal bands, so the colour runs from start at the top to
        // stop at the bottom. The rectangle is inset by one to leave the outline standing.
        QnDrawGradient(c, inner, gdHorizontalEnd, start, stop, 1);
      }
      break;
    case gsUnderline:
      if (!cap.IsEmpty()) {
        c->GetPen()->SetColor(lc);
        Line(c, cap.Left, cap.Bottom, cap.Right, cap.Bottom);
      }
      break;
    default: break;
  }
  if (cap.IsEmpty()) {
    SelectClipRgn(dc, nullptr);
    return;
  }
  // An opaque box wipes out the piece of frame behind the caption here. The line of gsUnderline
  // survives, as it lies on cap.Bottom, one row below the filled area.
  if (!FTransparent && FGroupStyle != gsBanner) {
    c->GetBrush()->SetColor(GetColor());
    c->FillRect(cap);
  }
  if (FGroupStyle == gsBanner) InflateRect(cap, -4, -1);
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  // Needed before the text for a transparent box, whose clip still leaves out the caption's
  // rectangle.
  SelectClipRgn(dc, nullptr);
  PaintCaptionText(c, cap);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}

void TQnCustomGroupBox::WMEraseBkgnd(TMessage& M) {
  if (!FTransparent) {
    TQnCustomPanel::WMEraseBkgnd(M);
    return;
  }
  // The parent paints itself into the DC that came with the message. The result of 1 then tells
  // Windows that the background is done, so it is not erased over again.
  QnDrawParentBackground(this, reinterpret_cast<HDC>(M.WParam), true);
  M.Result = 1;
}

void TQnCustomGroupBox::CMDialogChar(TMessage& M) {
  // The accelerator in the caption moves the focus to a control inside the box. If the key does
  // not match, or the box cannot take the focus, the panel's handler gets the message.
  if (IsAccel(uint32_t(M.WParam), GetText()) && CanFocus()) {
    SelectFirst();
    M.Result = 1;
    return;
  }
  TQnCustomPanel::CMDialogChar(M);
}

void TQnCustomGroupBox::CMFontChanged(TMessage& M) {
  TQnCustomPanel::CMFontChanged(M);
  // The frame's top and the caption's rectangle are both worked out from the font while painting,
  // so a new font moves them.
  Invalidate();
}
