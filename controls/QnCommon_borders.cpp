// The border painters behind every frame style of the styled controls, and the
// arrow, highlight-frame and check-box glyphs. Lines go through the canvas's pen
// (the last pixel of a line is left out, as in GDI).
#include <algorithm>

#include "QnCommon.h"
#include "themes.h"

namespace {

// The end point is left unpainted, so callers pass the exclusive Right or Bottom of a rectangle
// and the line still stops on its last pixel: from x 0 to 10 it covers 0 to 9.
void Line(TCanvas* C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  C->MoveTo(X1, Y1);
  C->LineTo(X2, Y2);
}

// The four lines of a frame whose corners are cut by one pixel.
void CutCornerFrame(TCanvas* C, const TRect& R) {
  // Each line starts one pixel in and stops one pixel short, so the four corner pixels keep
  // whatever colour they had. In a 10 by 10 rectangle the top line covers x 1 to 8.
  Line(C, R.Left, R.Top + 1, R.Left, R.Bottom - 1);
  Line(C, R.Left + 1, R.Top, R.Right - 1, R.Top);
  Line(C, R.Right - 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
  Line(C, R.Left + 1, R.Bottom - 1, R.Right - 1, R.Bottom - 1);
}

// One frame ring: the colour of its left and top lines and that of its right and bottom lines.
struct TRing {
  TColor UpperLeft, LowerRight;
};

// Works from the outside in: each ring is painted into the rectangle the previous one returned, so
// the order of the list is the order on screen. A side missing from Sides is neither drawn nor
// inset. Two rings with all sides turn 0,0,20,20 into 2,2,18,18; with only the left side they give
// 2,0,20,20.
TRect PaintRings(TCanvas* C, TRect R, std::initializer_list<TRing> Rings, TSides Sides) {
  for (const TRing& ring : Rings) R = QnPaintSides(C, R, ring.UpperLeft, ring.LowerRight, Sides);
  return R;
}

// The etched (groove and bump) border: two offset rings and the corner pixels
// where a side is left out.
TRect PaintEtched(TCanvas* C, const TRect& Bounds, TColor UL, TColor LR, TSides Sides) {
  // The two rings are each one pixel smaller than Bounds and shifted against each other, so
  // neither reaches the upper right or lower left pixel, and their lines stop short where a
  // neighbouring side is missing. The single pixels below fill those places.
  const bool l = Sides.Contains(sdLeft), t = Sides.Contains(sdTop), r = Sides.Contains(sdRight),
             b = Sides.Contains(sdBottom);
  const TRect& R = Bounds;
  // The upper right pixel belongs to the right side's outer line when there is one; otherwise it
  // lengthens the top line to the edge.
  if (r) C->SetPixel(R.Right - 1, R.Top, LR);
  else if (t) C->SetPixel(R.Right - 1, R.Top, UL);
  if (b) C->SetPixel(R.Left, R.Bottom - 1, LR);
  else if (l) C->SetPixel(R.Left, R.Bottom - 1, UL);
  // With no left side the inner top line would begin at Left + 1, so this pixel carries it to the
  // edge. The next three lines do the same for the other open ends.
  if (t && !l) C->SetPixel(R.Left, R.Top + 1, LR);
  if (l && !t) C->SetPixel(R.Left + 1, R.Top, LR);
  if (b && !r) C->SetPixel(R.Right - 1, R.Bottom - 2, UL);
  if (r && !b) C->SetPixel(R.Right - 2, R.Bottom - 1, UL);
  // The LR ring has to come first. The rings cross near the upper right and lower left corners,
  // and there the UL ring must lie on top for its right and bottom lines to stay unbroken.
  QnPaintSides(C, TRect{R.Left + 1, R.Top + 1, R.Right, R.Bottom}, LR, LR, Sides);
  QnPaintSides(C, TRect{R.Left, R.Top, R.Right - 1, R.Bottom - 1}, UL, UL, Sides);
  // Each side present takes two pixels, one for each ring, so 0,0,20,20 without a top side leaves
  // 2,0,18,18.
  TRect res = Bounds;
  if (l) res.Left += 2;
  if (t) res.Top += 2;
  if (r) res.Right -= 2;
  if (b) res.Bottom -= 2;
  return res;
}

}  // namespace

// The table is indexed by the enumeration's value, so its rows must stay in the order of
// TFrameStyleEx from fsNone to fsFlatBold. fsFlatRounded lies past the end and gets the clNone
// pair, which QnPaintSides takes as nothing to draw.
TQnBorderColors QnBorderColors(TFrameStyle Style) {
  static const TQnBorderColors table[] = {
      {clWindow, clWindow},          {cl3DDkShadow, cl3DDkShadow}, {clBtnShadow, clBtnHighlight},
      {clBtnHighlight, clBtnShadow}, {clBtnShadow, clBtnHighlight}, {clNone, clNone},
      {cl3DDkShadow, clBtnFace},     {clNone, clNone},             {clBtnShadow, clBtnHighlight},
      {clBtnHighlight, clBtnShadow}, {clBtnShadow, clBtnShadow}};
  return Style < std::size(table) ? table[Style] : TQnBorderColors{clNone, clNone};
}

// The inverse of SidesToByte: bit i stands for side i, so 5 (1 + 4) gives left and right. Bits
// above the fourth are ignored.
TSides SidesFromByte(uint8_t b) {
  TSides s;
  for (int i = 0; i < 4; ++i)
    if (b & (1 << i)) s.Include(TSide(i));
  return s;
}

// The base of nearly every border here: one ring, one pixel thick provided the pen's width is 1.
// This method leaves the width as it finds it; QnPaintBevel sets it.
TRect QnPaintSides(TCanvas* Canvas, const TRect& Bounds, TColor UpperLeft, TColor LowerRight, TSides Sides) {
  const TRect& R = Bounds;
  if (UpperLeft != clNone) {
    Canvas->GetPen()->SetColor(UpperLeft);
    if (Sides.Contains(sdLeft)) Line(Canvas, R.Left, R.Top, R.Left, R.Bottom);
    if (Sides.Contains(sdTop)) Line(Canvas, R.Left, R.Top, R.Right, R.Top);
  }
  // Drawn after the left and top lines, so the upper right and lower left pixels, which both pairs
  // share, end up in the LowerRight colour.
  if (LowerRight != clNone) {
    Canvas->GetPen()->SetColor(LowerRight);
    if (Sides.Contains(sdRight)) Line(Canvas, R.Right - 1, R.Top, R.Right - 1, R.Bottom);
    if (Sides.Contains(sdBottom)) Line(Canvas, R.Left, R.Bottom - 1, R.Right, R.Bottom - 1);
  }
  // The inset depends on Sides alone: a side whose colour is clNone is not drawn but still takes
  // its pixel.
  TRect res = R;
  if (Sides.Contains(sdLeft)) ++res.Left;
  if (Sides.Contains(sdTop)) ++res.Top;
  if (Sides.Contains(sdRight)) --res.Right;
  if (Sides.Contains(sdBottom)) --res.Bottom;
  return res;
}

// Repeats the same ring Width times, each inside the last, so Width 3 with all sides turns
// 0,0,20,20 into 3,3,17,17. A Width of zero or less paints nothing and returns Bounds. The pen is
// left at width 1.
TRect QnPaintBevel(TCanvas* Canvas, const TRect& Bounds, TColor UpperLeft, TColor LowerRight, int32_t Width,
                   TSides Sides) {
  Canvas->GetPen()->SetWidth(1);
  TRect r = Bounds;
  for (int32_t i = 0; i < Width; ++i) r = QnPaintSides(Canvas, r, UpperLeft, LowerRight, Sides);
  return r;
}

// The lowered and raised looks differ in which half is dark: lowered has its shadows at the upper
// left, raised at the lower right. Both insets are two pixels a side, so switching between them
// does not move the contents.
TRect QnPaintCtl3DSides(TCanvas* Canvas, const TRect& Bounds, bool Lowered, TSides Sides) {
  if (Lowered) return PaintRings(Canvas, Bounds, {{clBtnShadow, clBtnHighlight}, {cl3DDkShadow, cl3DLight}}, Sides);
  return PaintRings(Canvas, Bounds, {{cl3DLight, cl3DDkShadow}, {clBtnHighlight, clBtnShadow}}, Sides);
}

// A pressed button has the same colour on both halves of a ring, which makes it look flat and
// sunken instead of lit from the upper left. The inset is two pixels a side in both states.
TRect QnPaintButtonFrameSides(TCanvas* Canvas, const TRect& Bounds, bool Down, TSides Sides) {
  if (Down) return PaintRings(Canvas, Bounds, {{clBtnText, clBtnText}, {clBtnShadow, clBtnShadow}}, Sides);
  return PaintRings(Canvas, Bounds, {{clBtnHighlight, cl3DDkShadow}, {cl3DLight, clBtnShadow}}, Sides);
}

TRect QnPaintButtonFrame(TCanvas* Canvas, const TRect& Bounds, bool Down) {
  return QnPaintButtonFrameSides(Canvas, Bounds, Down, AllSides);
}

// The counterpart of QnPaintButtonFrameSides for a face that is not the system button colour: its
// lines are lighter and darker shades of FaceColor, so the relief fits any face.
TRect QnPaintColorButtonFrameSides(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, bool Down, TSides Sides) {
  if (Down) {
    const TColor d100 = QnDarken(FaceColor, 100), d50 = QnDarken(FaceColor, 50);
    return PaintRings(Canvas, Bounds, {{d100, d100}, {d50, d50}}, Sides);
  }
  return PaintRings(Canvas, Bounds,
                    {{QnLighten(FaceColor, 100), QnDarken(FaceColor, 100)},
                     {QnLighten(FaceColor, 40), QnDarken(FaceColor, 50)}},
                    Sides);
}

TRect QnPaintColorButtonFrame(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, bool Down) {
  return QnPaintColorButtonFrameSides(Canvas, Bounds, FaceColor, Down, AllSides);
}

// Sends each plain style to the painter for its shape. The inset depends on the style: one pixel
// for flat, status and popup, two for the others that draw.
TRect QnPaintBorderSides(TCanvas* Canvas, const TRect& Bounds, TFrameStyle Style, TSides Sides) {
  const TQnBorderColors c = QnBorderColors(Style);
  switch (Style) {
    case fsFlat:
    case fsStatus:
    case fsPopup: return QnPaintSides(Canvas, Bounds, c.UpperLeft, c.LowerRight, Sides);
    case fsLowered:
    case fsRaised: return QnPaintCtl3DSides(Canvas, Bounds, Style == fsLowered, Sides);
    case fsButtonDown:
    case fsButtonUp: return QnPaintButtonFrameSides(Canvas, Bounds, Style == fsButtonDown, Sides);
    case fsFlatBold: return QnPaintBevel(Canvas, Bounds, c.UpperLeft, c.LowerRight, 2, Sides);
    case fsGroove:
    case fsBump: return PaintEtched(Canvas, Bounds, c.UpperLeft, c.LowerRight, Sides);
    // fsNone and fsFlatRounded draw nothing here and keep the full rectangle. The rounded style is
    // handled by QnPaintInnerOuterBorders before it would reach this point.
    default: return Bounds;
  }
}

TRect QnPaintBorder(TCanvas* Canvas, const TRect& Bounds, TFrameStyle Style) {
  return QnPaintBorderSides(Canvas, Bounds, Style, AllSides);
}

// Mirrors QnPaintBorderSides with shades of FaceColor in place of system colours. The insets match
// style for style, so a change to the thickness of one belongs in the other too.
TRect QnPaintColorBorderSides(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, TFrameStyle Style,
                              TSides Sides) {
  auto D = [&](uint8_t n) { return QnDarken(FaceColor, n); };
  auto L = [&](uint8_t n) { return QnLighten(FaceColor, n); };
  switch (Style) {
    case fsFlat: return QnPaintSides(Canvas, Bounds, D(50), D(50), Sides);
    case fsGroove: return PaintEtched(Canvas, Bounds, D(50), L(100), Sides);
    case fsBump: return PaintEtched(Canvas, Bounds, L(100), D(50), Sides);
    case fsLowered: return PaintRings(Canvas, Bounds, {{D(50), L(100)}, {D(100), L(50)}}, Sides);
    case fsRaised: return PaintRings(Canvas, Bounds, {{L(50), D(100)}, {L(100), D(50)}}, Sides);
    case fsButtonDown:
    case fsButtonUp:
      return QnPaintColorButtonFrameSides(Canvas, Bounds, FaceColor, Style == fsButtonDown, Sides);
    case fsStatus: return QnPaintSides(Canvas, Bounds, D(50), L(100), Sides);
    case fsPopup: return QnPaintSides(Canvas, Bounds, L(100), D(50), Sides);
    case fsFlatBold: return PaintRings(Canvas, Bounds, {{D(50), D(50)}, {D(50), D(50)}}, Sides);
    default: return Bounds;
  }
}

TRect QnPaintColorBorder(TCanvas* Canvas, const TRect& Bounds, TColor FaceColor, TFrameStyle Style) {
  return QnPaintColorBorderSides(Canvas, Bounds, FaceColor, Style, AllSides);
}

TRect QnPaintBox(TCanvas* Canvas, const TRect& Bounds, TColor LineColor) {
  return QnPaintSides(Canvas, Bounds, LineColor, LineColor, AllSides);
}

// Each corner gets two arms of N pixels, both counting the corner pixel. The end points look
// uneven because a polyline paints its first point but not its last: with N = 4 at 0,0 the first
// one runs from (0,3) to (0,0) and stops before (4,0).
TRect QnPaintBoxCorners(TCanvas* Canvas, const TRect& Bounds, TColor LineColor, int32_t N) {
  const TRect& R = Bounds;
  Canvas->GetPen()->SetColor(LineColor);
  Canvas->Polyline({TPoint{R.Left, R.Top + N - 1}, TPoint{R.Left, R.Top}, TPoint{R.Left + N, R.Top}});
  Canvas->Polyline({TPoint{R.Right - N, R.Top}, TPoint{R.Right - 1, R.Top}, TPoint{R.Right - 1, R.Top + N}});
  Canvas->Polyline({TPoint{R.Right - 1, R.Bottom - N}, TPoint{R.Right - 1, R.Bottom - 1},
                    TPoint{R.Right - 1 - N, R.Bottom - 1}});
  Canvas->Polyline({TPoint{R.Left + N - 1, R.Bottom - 1}, TPoint{R.Left, R.Bottom - 1},
                    TPoint{R.Left, R.Bottom - 1 - N}});
  return TRect{R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
}

// Sets every second pixel, starting one away from the upper left corner. The dots are plain black,
// not inverted as with DrawFocusRect, so painting twice does not erase the frame; the background
// has to be repainted to remove it.
TRect QnPaintFocusFrame(TCanvas* Canvas, const TRect& Bounds) {
  const TRect& R = Bounds;
  for (int32_t y = R.Top + 1; y < R.Bottom; y += 2) {
    Canvas->SetPixel(R.Left, y, clBlack);
    Canvas->SetPixel(R.Right - 1, y, clBlack);
  }
  for (int32_t x = R.Left + 1; x < R.Right; x += 2) {
    Canvas->SetPixel(x, R.Top, clBlack);
    Canvas->SetPixel(x, R.Bottom - 1, clBlack);
  }
  return TRect{R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
}

// Cuts a corner only where both of its sides are present; a line next to a missing side runs to
// the edge. For 0,0,10,10 with all sides the top line covers x 2 to 7, one pixel at (1,1) joins it
// to the left line, and (0,0), (1,0) and (0,1) stay unpainted for the caller to deal with.
TRect QnPaintRoundedFlatBorder(TCanvas* Canvas, const TRect& Bounds, TColor LineColor, TSides Sides) {
  const TRect& R = Bounds;
  const bool l = Sides.Contains(sdLeft), t = Sides.Contains(sdTop), r = Sides.Contains(sdRight),
             b = Sides.Contains(sdBottom);
  const int32_t y0 = t ? R.Top + 2 : R.Top, y1 = b ? R.Bottom - 2 : R.Bottom;
  const int32_t x0 = l ? R.Left + 2 : R.Left, x1 = r ? R.Right - 2 : R.Right;
  Canvas->GetPen()->SetColor(LineColor);
  if (l) Line(Canvas, R.Left, y0, R.Left, y1);
  if (t) Line(Canvas, x0, R.Top, x1, R.Top);
  if (r) Line(Canvas, R.Right - 1, y0, R.Right - 1, y1);
  if (b) Line(Canvas, x0, R.Bottom - 1, x1, R.Bottom - 1);
  if (l && t) Canvas->SetPixel(R.Left + 1, R.Top + 1, LineColor);
  if (t && r) Canvas->SetPixel(R.Right - 2, R.Top + 1, LineColor);
  if (r && b) Canvas->SetPixel(R.Right - 2, R.Bottom - 2, LineColor);
  if (b && l) Canvas->SetPixel(R.Left + 1, R.Bottom - 2, LineColor);
  // The inset is two pixels a side although the line is one thick, because the joining pixels lie
  // in the second ring.
  return TRect{x0, y0, x1, y1};
}

// Paints three layers from the outside in: the outer frame, a band of BorderWidth pixels and the
// inner frame, with r always holding what is left. An outer fsFlat, a band of 3 and an inner
// fsFlatBold turn 0,0,100,50 into 1,1,99,49, then 4,4,96,46, then 6,6,94,44. Both flat frames
// share the adjusted colour f.
TRect QnPaintInnerOuterBorders(TCanvas* Canvas, const TRect& Bounds, TFrameStyleEx OuterStyle,
                               TFrameStyleEx InnerStyle, int32_t BorderWidth, TSides Sides, int32_t BevelWidth,
                               TColor BorderColor, TColor HighlightColor, TColor ShadowColor, TColor FlatColor,
                               int32_t FlatColorAdjustment, TColor ControlColor, TColor ParentColor,
                               bool Transparent, bool RoundedInner) {
  TRect r = Bounds;
  const TColor f = QnShadeColor(FlatColor, FlatColorAdjustment);
  auto ring = [&](TColor c) { r = QnPaintSides(Canvas, r, c, c, Sides); };
  switch (OuterStyle) {
    case fsFlat: r = QnPaintBevel(Canvas, r, f, f, 1, Sides); break;
    case fsFlatBold: r = QnPaintBevel(Canvas, r, f, f, 2, Sides); break;
    case fsFlatRounded: {
      // Rings under the rounded corners hide what lies behind the cut-off pixels.
      const bool framed = BorderWidth > 0 || InnerStyle != fsNone;
      // The outermost ring takes the parent's colour so that the cut-off pixels look like the
      // background. The second ring takes the colour of whatever follows inside: the band when
      // there is a band or an inner frame, else the control itself.
      if (!Transparent) {
        const TRect second = QnPaintSides(Canvas, r, ParentColor, ParentColor, Sides);
        const TColor c = framed ? BorderColor : ControlColor;
        QnPaintSides(Canvas, second, c, c, Sides);
      } else if (framed) {
        // A transparent control lets the parent show through the cut corners, so only the second
        // ring is painted, and only when a band or inner frame follows.
        QnPaintSides(Canvas, TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, BorderColor, BorderColor,
                     Sides);
      }
      // Must come after the rings, since it paints over the same two pixels starting again from
      // the untouched r.
      r = QnPaintRoundedFlatBorder(Canvas, r, f, Sides);
      break;
    }
    // Popup and status are the styles that take the caller's highlight and shadow colours and
    // BevelWidth; the ones left to the default branch use system colours and fixed widths.
    case fsPopup: r = QnPaintBevel(Canvas, r, HighlightColor, ShadowColor, BevelWidth, Sides); break;
    case fsStatus: r = QnPaintBevel(Canvas, r, ShadowColor, HighlightColor, BevelWidth, Sides); break;
    default: r = QnPaintBorderSides(Canvas, r, OuterStyle, Sides); break;
  }
  if (BorderWidth > 0) r = QnPaintBevel(Canvas, r, BorderColor, BorderColor, BorderWidth, Sides);
  switch (InnerStyle) {
    case fsFlat:
      if (!RoundedInner) {
        r = QnPaintBevel(Canvas, r, f, f, 1, Sides);
      } else {
        Canvas->GetPen()->SetColor(f);
        // The four corner pixels stay in the colour beneath, which is BorderColor when there is a
        // band, and this gives the rounded look.
        CutCornerFrame(Canvas, r);
        r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
      }
      break;
    case fsFlatBold: r = QnPaintBevel(Canvas, r, f, f, 2, Sides); break;
    case fsFlatRounded: {
      // The rings move r inwards, but they are only the ground for the rounded line, which has to
      // be painted over them from the same starting rectangle. Its own result then replaces r.
      const TRect start = r;
      if (!Transparent) {
        ring(BorderColor);
        ring(ControlColor);
      } else {
        ring(BorderColor);
      }
      r = QnPaintRoundedFlatBorder(Canvas, start, f, Sides);
      break;
    }
    case fsPopup: r = QnPaintBevel(Canvas, r, HighlightColor, ShadowColor, BevelWidth, Sides); break;
    case fsStatus: r = QnPaintBevel(Canvas, r, ShadowColor, HighlightColor, BevelWidth, Sides); break;
    default: r = QnPaintBorderSides(Canvas, r, InnerStyle, Sides); break;
  }
  return r;
}

void QnPaintEditFrame(TCanvas* Canvas, int32_t Width, int32_t Height, TFrameStyle Style, TColor Color,
                      TColor FrameColor, TSides Sides, bool Cleared) {
  const TRect r{0, 0, Width, Height};
  // Wipes a two-pixel band, the thickness of the widest frame, on all four sides. Without it,
  // going from a two-pixel frame to a flat one or dropping a side would leave old lines behind.
  // Cleared says that the caller has already done this.
  if (!Cleared) QnPaintBevel(Canvas, r, Color, Color, 2, AllSides);
  // FrameColor counts only for the two flat styles. The others use system colours on a clWindow
  // ground and shades of Color on any other ground.
  if (Style == fsFlat) QnPaintSides(Canvas, r, FrameColor, FrameColor, Sides);
  else if (Style == fsFlatBold) QnPaintBevel(Canvas, r, FrameColor, FrameColor, 2, Sides);
  else if (Color == clWindow) QnPaintBorderSides(Canvas, r, Style, Sides);
  else QnPaintColorBorderSides(Canvas, r, Color, Style, Sides);
}

// ---------------------------------------------------------------------------
// Glyphs

namespace {

// The arrow brush: the shadow colour when disabled; the themed drop-down arrow's
// own colour for style 1 (unless it is too close to the window colour); else black.
TColor ArrowColor(uint8_t Style, bool Enabled) {
  if (!Enabled) return clBtnShadow;
  if (Style != 1) return clBlack;
  // The themed element is drawn off screen, 16 by 20 pixels, and the pixel in its middle is read
  // as the arrow's colour. This happens anew on each call, so a changed theme is picked up at the
  // next paint.
  TBitmap probe;
  probe.SetSize(17, 21);
  const TRect r{0, 0, 16, 20};
  ThemeServices()->DrawElement(probe.GetCanvas()->GetHandle(), ThemeServices()->GetElementDetails("COMBOBOX", 1, 1), r);
  const TColor c = probe.GetCanvas()->GetPixel(8, 10);
  return QnColorsNear(c, clWindow) ? cl3DDkShadow : c;
}

struct TArrowCentre {
  int32_t X, Y;
};

// An even height has two middle rows and the upper one is taken: height 20 gives row 9, height 21
// gives row 10. For an even width the right one of the two middle columns is taken.
TArrowCentre ArrowCentre(const TRect& R) {
  TArrowCentre c{R.Left + (R.Right - R.Left) / 2, R.Top + (R.Bottom - R.Top) / 2};
  if ((R.Bottom - R.Top) % 2 == 0) --c.Y;
  return c;
}

// Fills a polygon whose points are offsets from (CX, CY). The brush colour and pen style are put
// back afterwards, since the canvas is the caller's.
void FillArrow(TCanvas* Canvas, TColor Colour, int32_t CX, int32_t CY, std::span<const TPoint> Offsets) {
  const TColor oldBrush = Canvas->GetBrush()->GetColor();
  const TPenStyle oldPen = Canvas->GetPen()->GetStyle();
  Canvas->GetBrush()->SetColor(Colour);
  // With no outline the fill leaves out the right and bottom edge pixels, which is why the offsets
  // of the symmetrical arrows are uneven, such as -3 and 4. A visible pen would make the arrow
  // larger and lopsided.
  Canvas->GetPen()->SetStyle(TPenStyle::psClear);
  std::vector<TPoint> pts;
  for (const TPoint& p : Offsets) pts.push_back(TPoint{CX + p.X, CY + p.Y});
  Canvas->Polygon(std::span<const TPoint>(pts));
  Canvas->GetPen()->SetStyle(oldPen);
  Canvas->GetBrush()->SetColor(oldBrush);
}

}  // namespace

void QnPaintDropDownArrow(TCanvas* Canvas, const TRect& R, uint8_t Style, bool Down, bool Enabled) {
  const TColor colour = ArrowColor(Style, Enabled);
  TArrowCentre c = ArrowCentre(R);
  // The points are measured from the tip at the bottom, so the tip moves down to centre the arrow
  // as a whole; the themed shape is taller and moves further. In 0,0,16,20 the plain arrow has its
  // centre at (8,9) and its points at (8,11), (5,7) and (12,7).
  c.Y += Style == 1 ? 4 : 2;
  // The pressed shift applies to a disabled arrow too, unlike in QnPaintArrow, where it needs
  // Enabled.
  if (Down) {
    ++c.X;
    ++c.Y;
  }
  static const TPoint themed[] = {{0, 0}, {-4, -5}, {-3, -7}, {0, -3}, {3, -7}, {5, -5}};
  static const TPoint plain[] = {{0, 0}, {-3, -4}, {4, -4}};
  if (Style == 1) FillArrow(Canvas, colour, c.X, c.Y, themed);
  else FillArrow(Canvas, colour, c.X, c.Y, plain);
}

void QnPaintArrow(TCanvas* Canvas, const TRect& R, uint8_t Style, uint8_t Direction, bool Down, bool Enabled) {
  const TColor colour = ArrowColor(Style, Enabled);
  TArrowCentre c = ArrowCentre(R);
  const bool themed = Style == 1;
  // These shifts balance the point tables below, whose origin lies at the base, the tip or the
  // inner edge depending on direction. A shift and its table row have to be changed together.
  switch (Direction) {
    case adUp: c.Y += themed ? 4 : 2; break;
    case adDown: c.Y += 2; break;
    case adLeft: c.X += themed ? -1 : -2; break;
    default: c.X += themed ? -3 : -2; break;
  }
  if (Down && Enabled) {
    ++c.X;
    ++c.Y;
  }
  // The rows of both tables follow TQnArrowDirection: up, down, left, right.
  static const TPoint themedPts[4][6] = {
      {{0, -5}, {4, 0}, {1, 0}, {0, -2}, {-1, 0}, {-4, 0}},
      {{0, 0}, {-3, -4}, {0, -4}, {0, -3}, {1, -4}, {4, -4}},
      {{0, 0}, {4, -4}, {4, -1}, {3, 0}, {4, 1}, {4, 4}},
      {{4, 0}, {0, 4}, {0, 1}, {1, 0}, {0, -1}, {0, -4}}};
  static const TPoint plainPts[4][3] = {{{0, -5}, {4, 0}, {-4, 0}},
                                        {{0, 1}, {-3, -3}, {4, -3}},
                                        {{0, 0}, {4, -4}, {4, 4}},
                                        {{4, 0}, {0, 4}, {0, -4}}};
  // Any value past adRight is drawn as a right arrow, in line with the default branch above, and
  // cannot index past the tables.
  const size_t d = std::min<size_t>(Direction, 3);
  if (themed) FillArrow(Canvas, colour, c.X, c.Y, themedPts[d]);
  else FillArrow(Canvas, colour, c.X, c.Y, plainPts[d]);
}

// Draws a gradient frame two pixels wide. It does nothing unless QnFullColorDisplay is set, so
// QnCommonInitialize must have run first.
void QnPaintHighlightFrame(TCanvas* Canvas, const TRect& R, TGradientDirection Direction, TColor Start, TColor Stop) {
  if (!QnFullColorDisplay) return;
  HDC dc = Canvas->GetHandle();
  // The gradient is computed over the whole of R, and cutting out the middle first keeps what is
  // already painted there.
  ExcludeClipRect(dc, R.Left + 2, R.Top + 2, R.Right - 2, R.Bottom - 2);
  QnDrawGradient(Canvas, R, Direction, Start, Stop, 1);
  // Removes the clip region altogether, not just the cut-out, so a caller that had one of its own
  // must select it again.
  SelectClipRgn(dc, nullptr);
}

// Paints in layers: frame, fill, mark, then the hot effect, each relying on the one before. The
// mark has a fixed size and suits a 13 by 13 box; a larger R gets a larger frame but the same
// tick.
void QnPaintCheckBoxGlyph(TCanvas* Canvas, const TRect& R, uint8_t CheckState, uint8_t DrawState, bool Focused,
                          TQnButtonHotTrackStyle HotTrackStyle, TColor FrameColor, TColor MarkColor,
                          TColor FillColor, TColor FocusColor, TColor DisabledColor, TColor HotColorA,
                          TColor HotColorB, bool ReadOnly, bool ReadOnlyColorOnFocus, TColor ReadOnlyColor) {
  const bool hot = DrawState == 2;
  TRect inside = QnPaintBox(Canvas, R, hot && HotTrackStyle == htsFrame ? HotColorB : FrameColor);
  TColor fill;
  switch (DrawState) {
    // Pressed and disabled boxes take their fill whatever ReadOnly and Focused say; the read-only
    // colour matters only in the normal and hot states.
    case 1: fill = QnDarken(FocusColor, 20); break;
    case 3:
      fill = DisabledColor;
      MarkColor = clBtnShadow;
      break;
    default:
      // A focused read-only box shows ReadOnlyColor only if ReadOnlyColorOnFocus is set, else it
      // looks like any focused box.
      if (Focused) fill = ReadOnly && ReadOnlyColorOnFocus ? ReadOnlyColor : FocusColor;
      else fill = ReadOnly ? ReadOnlyColor : FillColor;
      break;
  }
  Canvas->GetBrush()->SetColor(fill);
  Canvas->FillRect(inside);
  if (CheckState == 1) {
    // Seven columns of three pixels: down for three columns, then up for four.
    static const int32_t firstRow[7] = {5, 6, 7, 6, 5, 4, 3};
    // In a 13 by 13 box the tick covers columns and rows 3 to 9, leaving three pixels free on each
    // side. Its lowest point is the third column, rows 7 to 9.
    for (int32_t i = 0; i < 7; ++i)
      for (int32_t k = 0; k < 3; ++k) Canvas->SetPixel(R.Left + 3 + i, R.Top + firstRow[i] + k, MarkColor);
  } else if (CheckState == 2) {
    // The grayed mark is a filled square that grows with the box: for 13 by 13 it runs from 3,3 to
    // 10,10, the same area as the tick.
    Canvas->GetBrush()->SetColor(MarkColor);
    Canvas->FillRect(TRect{inside.Left + 2, inside.Top + 2, inside.Right - 2, inside.Bottom - 2});
  }
  if (hot) {
    // Comes last because the fill would cover it. In a 13 by 13 box the gradient takes pixels 1
    // and 2 from each edge and so does not touch the mark. With htsFrame the second box joins the
    // outer one, already in HotColorB, into a two-pixel frame.
    if (HotTrackStyle == htsInterior) QnPaintHighlightFrame(Canvas, inside, gdDiagonalDown, HotColorA, HotColorB);
    else QnPaintBox(Canvas, inside, HotColorB);
  }
}
