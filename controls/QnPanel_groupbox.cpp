// The group box of the panel unit: its client area below the caption, its frame and
// caption in each group style, the caption's accelerator and its transparent face.
#include <algorithm>

#include "QnGrafx.h"
#include "QnPanel.h"
#include "gdi.h"
#include "themes.h"

namespace {

// Extent of Text in Font, measured off-screen (the box may have no window yet).
TSize MeasureText(TFont* Font, const String& Text) {
  // Nothing is drawn here, so one pixel is enough: the bitmap only supplies a canvas that can
  // carry the font.
  TBitmap scratch;
  scratch.SetSize(1, 1);
  scratch.GetCanvas()->GetFont()->Assign(Font);
  return scratch.GetCanvas()->TextExtent(Text);
}

}  // namespace

TQnCustomGroupBox::TQnCustomGroupBox(TComponent* AOwner) : TQnCustomPanel(AOwner) {
  FControlStyle.Include(csSetCaption);
  FControlStyle.Include(csDoubleClicks);
  // With no outer border set, the standard and top-line styles fall back to a groove when they
  // paint, so fsNone here does not mean a box without a frame.
  FBorderOuter = fsNone;
  FBorderInner = fsNone;
  FAlignment = taLeftJustify;
  FAlignmentVertical = avTop;
  SetHeight(105);
}

void TQnCustomGroupBox::SetGroupStyle(TQnGroupBoxStyle v) {
  if (FGroupStyle == v) return;
  FGroupStyle = v;
  // AdjustClientRect depends on the style, so the children have to be realigned before the
  // repaint.
  Realign();
  Invalidate();
}

void TQnCustomGroupBox::FramingChanged() {
  // Only the custom style is drawn by the panel's own border code, so a controller's framing is
  // passed on for that style alone, and only while the controller's frame is visible.
  if (FFrameController && FFrameController->GetFrameVisible() && FGroupStyle == gsCustom)
    TQnCustomPanel::FramingChanged();
}

TColor TQnCustomGroupBox::LineColor() const { return QnShadeColor(FFlatColor, FFlatColorAdjustment); }

void TQnCustomGroupBox::AdjustClientRect(TRect& Rect) {
  TQnCustomPanel::AdjustClientRect(Rect);
  // A fixed sample is measured rather than the caption, so the styles other than gsCustom reserve
  // the caption's height even when the caption is empty. With h = 13 the top line takes 13 pixels,
  // the underline 17 and the banner 21.
  const int32_t h = MeasureText(GetFont(), "Yy").cy;
  switch (FGroupStyle) {
    case gsStandard:
    case gsFlat: {
      const int32_t a = h / 2 - 1;
      // With h = 13 and no border width, a is 5 and the top moves by 13; the inset below then
      // makes it 15 for the standard style and 14 for the flat one.
      Rect.Top += a < FBorderWidth ? a : h - FBorderWidth;
      InflateRect(Rect, FGroupStyle == gsStandard ? -2 : -1, FGroupStyle == gsStandard ? -2 : -1);
      break;
    }
    case gsCustom:
      if (!GetCaption().empty()) {
        Rect.Top += h;
        InflateRect(Rect, -2, -2);
      }
      break;
    case gsTopLine: Rect.Top += h; break;
    case gsBanner: Rect.Top += h + 8; break;
    case gsUnderline: Rect.Top += h + 4; break;
  }
}

TRect TQnCustomGroupBox::CaptionRect() {
  const String caption = GetCaption();
  if (caption.empty() || FGroupStyle == gsCustom) return TRect{};
  // The accelerator marks are stripped because DrawText does not show them; counting them would
  // make the gap in the frame too wide.
  const TSize ext = MeasureText(GetFont(), QnStripAccelChars(caption));
  const bool rtl = UseRightToLeftAlignment();
  switch (FGroupStyle) {
    case gsTopLine: return rtl ? Rect(FWidth - ext.cx - 4, 0, FWidth - 4, ext.cy) : Rect(0, 0, ext.cx + 4, ext.cy);
    case gsBanner: return Rect(0, 0, FWidth, ext.cy + 6);
    case gsUnderline: return Rect(0, 0, FWidth, ext.cy + 2);
    // The caption starts 8 pixels from the leading edge. In a box 200 wide, a 60-pixel caption
    // spans 8 to 68, or 132 to 192 when the alignment is right to left.
    default: return rtl ? Rect(FWidth - ext.cx - 8, 0, FWidth - 8, ext.cy) : Rect(8, 0, 8 + ext.cx, ext.cy);
  }
}

UINT TQnCustomGroupBox::CaptionAlignment() const {
  return FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
}

// The theme draws the framed styles: its group-box frame around the parent's face,
// broken by the caption, and the caption in the theme's text.
void TQnCustomGroupBox::PaintThemed(TCanvas* C, int32_t Top, const TRect& Cap) {
  HDC dc = C->GetHandle();
  // A transparent box already got the parent's background in WMEraseBkgnd.
  if (!FTransparent) QnDrawParentBackground(this, C, true);
  const bool captioned = Cap.Right > Cap.Left && Cap.Bottom > Cap.Top;
  // Clipping the caption's rectangle out leaves the gap in the frame. The clip has to be lifted
  // again before the text, which goes into that same rectangle.
  if (captioned) ExcludeClipRect(dc, Cap.Left, Cap.Top, Cap.Right, Cap.Bottom);
  const TThemedElementDetails frame =
      ThemeServices()->GetElementDetails("BUTTON", BP_GROUPBOX, GetEnabled() ? GBS_NORMAL : GBS_DISABLED);
  ThemeServices()->DrawElement(dc, frame, Rect(0, Top, FWidth, FHeight));
  SelectClipRgn(dc, nullptr);
  if (captioned) ThemeServices()->DrawText(dc, frame, GetCaption(), Cap, CaptionAlignment());
}

void TQnCustomGroupBox::Paint() {
  if (FGroupStyle == gsCustom) return TQnCustomPanel::Paint();
  TCanvas* c = GetCanvas();
  c->GetFont()->Assign(GetFont());
  HDC dc = c->GetHandle();
  // The frame starts at half the text height, so its top line runs behind the middle of the
  // caption: a height of 13 gives t = 5.
  const int32_t t = c->TextHeight("Pp") / 2 - 1;
  TRect cap = CaptionRect();
  const bool themed = FVisualStyle == vsWinXP && ThemeServices()->GetThemesEnabled();
  // Only the two fully framed styles have a themed version; the others go on below even when
  // themes are enabled.
  if (themed && (FGroupStyle == gsStandard || FGroupStyle == gsFlat)) return PaintThemed(c, t, cap);
  const TColor line = LineColor();
  if (!FTransparent) {
    c->GetBrush()->SetColor(GetColor());
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(Rect(0, 0, FWidth, FHeight));
  } else if (FGroupStyle != gsBanner && !(cap.Right <= cap.Left || cap.Bottom <= cap.Top)) {
    // A transparent box cannot wipe the line behind its caption with a face colour, so the frame
    // is kept out by clipping. An opaque box draws the frame through and fills the caption's
    // rectangle afterwards.
    ExcludeClipRect(dc, cap.Left, cap.Top, cap.Right, cap.Bottom);
  }
  const TRect b = Rect(0, t, FWidth, FHeight);
  auto lineTo = [c](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    c->MoveTo(x0, y0);
    c->LineTo(x1, y1);
  };
  c->GetPen()->SetColor(line);
  c->GetPen()->SetStyle(TPenStyle::psSolid);
  c->GetPen()->SetWidth(1);
  switch (FGroupStyle) {
    case gsStandard:
      if (FBorderOuter == fsNone) QnPaintBorderSides(c, b, fsGroove, AllSides);
      else if (FBorderOuter == fsFlat) QnPaintBox(c, b, line);
      else if (FBorderOuter == fsFlatBold) QnPaintBevel(c, b, line, line, 2, AllSides);
      else QnPaintBorderSides(c, b, FBorderOuter, AllSides);
      break;
    case gsTopLine:
      if (FBorderOuter == fsFlat || FBorderOuter == fsFlatBold) {
        lineTo(b.Left + 2, b.Top, b.Right - 2, b.Top);
        if (FBorderOuter == fsFlatBold) lineTo(b.Left + 2, b.Top + 1, b.Right - 2, b.Top + 1);
      } else {
        QnPaintBorderSides(c, b, FBorderOuter == fsNone ? fsGroove : FBorderOuter, TSides{sdTop});
      }
      break;
    case gsFlat:
      // LineTo leaves out its end pixel. For b from (0, 5) to (200, 105) the left side covers y =
      // 7 to 102 and the top x = 2 to 197; the four single pixels, such as (1, 6) and (198, 103),
      // then join the sides diagonally.
      lineTo(b.Left, b.Top + 2, b.Left, b.Bottom - 2);
      lineTo(b.Left + 2, b.Top, b.Right - 2, b.Top);
      lineTo(b.Right - 1, b.Top + 2, b.Right - 1, b.Bottom - 2);
      lineTo(b.Left + 2, b.Bottom - 1, b.Right - 2, b.Bottom - 1);
      for (TPoint p : {TPoint{b.Left + 1, b.Top + 1}, TPoint{b.Right - 2, b.Top + 1}, TPoint{b.Right - 2, b.Bottom - 2},
                       TPoint{b.Left + 1, b.Bottom - 2}})
        SetPixel(dc, p.X, p.Y, ColorToColorRef(line));
      break;
    case gsBanner:
      if (!(cap.Right <= cap.Left || cap.Bottom <= cap.Top)) {
        TColor start = FGradientColorStart, stop = FGradientColorStop;
        // The custom style keeps the box's own two colours and the line colour already in the pen.
        // Any other style takes all three from the bar palette, so the pen must change before the
        // outline is drawn.
        if (FGradientColorStyle != gcsCustom) {
          const TQnBarGradientColors g = QnGetBarGradientColors(FGradientColorStyle);
          start = g.Start;
          stop = g.Stop;
          c->GetPen()->SetColor(g.Frame);
        }
        lineTo(cap.Left, cap.Top + 1, cap.Left, cap.Bottom - 1);
        lineTo(cap.Left + 1, cap.Top, cap.Right - 1, cap.Top);
        lineTo(cap.Left + 1, cap.Bottom - 1, cap.Right - 1, cap.Bottom - 1);
        lineTo(cap.Right - 1, cap.Top + 1, cap.Right - 1, cap.Bottom - 1);
        TRect inner = cap;
        // The gradient stays one pixel inside so that it does not cover the outline just drawn.
        InflateRect(inner, -1, -1);
        QnDrawGradient(c, inner, gdHorizontalEnd, start, stop, 1);
      }
      break;
    case gsUnderline:
      // The line lies on the row just below the caption's rectangle, which the fill further down
      // does not reach, since FillRect leaves out the bottom edge.
      if (!(cap.Right <= cap.Left || cap.Bottom <= cap.Top)) lineTo(cap.Left, cap.Bottom, cap.Right, cap.Bottom);
      break;
    case gsCustom: break;
  }
  if ((cap.Right <= cap.Left || cap.Bottom <= cap.Top)) {
    SelectClipRgn(dc, nullptr);
    return;
  }
  // This erases the part of the frame that passes behind the caption. The banner is left out
  // because the fill would cover its gradient.
  if (!FTransparent && FGroupStyle != gsBanner) c->FillRect(cap);
  if (FGroupStyle == gsBanner) InflateRect(cap, -4, -1);
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  SetBkMode(dc, TRANSPARENT);
  // In the transparent case the caption's rectangle is still clipped out, and the text would not
  // appear without this reset.
  SelectClipRgn(dc, nullptr);
  // The caption sits at the top of its rectangle, which is as high as the text.
  const UINT flags = DT_SINGLELINE | CaptionAlignment();
  c->GetFont()->Assign(GetFont());
  if (GetEnabled() && themed) c->GetFont()->SetColor(QnThemedColor(6));
  // Disabled text looks engraved: a highlight copy one pixel down and to the right goes first, and
  // the shadow-coloured text is drawn over it.
  if (!GetEnabled()) {
    TRect shifted = cap;
    OffsetRect(shifted, 1, 1);
    c->GetFont()->SetColor(clBtnHighlight);
    DrawText(c->GetHandle(), GetCaption(), -1, &shifted, flags);
    c->GetFont()->SetColor(clBtnShadow);
  }
  DrawText(c->GetHandle(), GetCaption(), -1, &cap, flags);
}

void TQnCustomGroupBox::WMEraseBkgnd(TMessage& M) {
  if (!FTransparent) return TQnCustomPanel::WMEraseBkgnd(M);
  QnDrawParentBackground(this, reinterpret_cast<HDC>(M.WParam), true);
  // A nonzero result tells Windows that the background is already erased, so the parent's image
  // stays.
  M.Result = 1;
}

void TQnCustomGroupBox::Dispatch(TMessage& M) {
  if (M.Msg == CM_DIALOGCHAR) {
    // A matching accelerator moves the focus into the box and is reported as handled. When the
    // character does not match or the box cannot take the focus, the message goes on to the panel.
    if (IsAccel(static_cast<uint32_t>(M.WParam), GetCaption()) && CanFocus()) {
      SelectFirst();
      M.Result = 1;
      return;
    }
  } else if (M.Msg == CM_FONTCHANGED) {
    TQnCustomPanel::Dispatch(M);
    // The frame's top and the caption's rectangle are both worked out from the font while
    // painting, so the whole box is redrawn once the base has handled the change.
    Invalidate();
    return;
  }
  TQnCustomPanel::Dispatch(M);
}
