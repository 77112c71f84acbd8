// The menus' painting primitives: two-colour linear gradients (whole and in part),
// framed and mirrored boxes, gradient lines for separators and splitters, the
// background element with its picture, and the side bar's rotated caption.
#include <algorithm>

#include "StyledMenus.h"

namespace {

// Channels are signed 32-bit values, not bytes, because Blend forms differences that can be
// negative and products well above 255.
struct TRGB {
  int32_t R = 0, G = 0, B = 0;
};

TRGB Parts(TColor C) {
  uint8_t r, g, b;
  ColorToRGBParts(C, r, g, b);
  return TRGB{r, g, b};
}

// Channel by channel: start + Offset * (end - start) div Count.
TRGB Blend(const TRGB& Start, const TRGB& End, int32_t Offset, int32_t Count) {
  // The division truncates toward zero, so a channel going from 200 to 100 gives 200 - 100 / 3 =
  // 167 at offset 1 of 3. Offset equal to Count yields End exactly. Count must not be zero; the
  // callers rule out empty rectangles before they get here.
  return TRGB{Start.R + Offset * (End.R - Start.R) / Count, Start.G + Offset * (End.G - Start.G) / Count,
              Start.B + Offset * (End.B - Start.B) / Count};
}

// Red goes in the low byte and blue in the third, the layout TColor shares with COLORREF: R 1, G
// 2, B 3 packs to 1 + 512 + 196608 = 197121.
TColor Pack(const TRGB& c) { return TColor(c.R + c.G * 256 + c.B * 65536); }

// The rectangle's rows and columns that lie inside the bitmap.
TRect InsideBitmap(TBitmap* B, const TRect& R) {
  TRect r;
  // Without an overlap the result is an all-zero rectangle, which GradientIntoBitmap recognises as
  // nothing to paint.
  if (!IntersectRect(r, R, Rect(0, 0, B->GetWidth(), B->GetHeight()))) return Rect(0, 0, 0, 0);
  return r;
}

// The bytes of a 32-bit pixel lie in the order blue, green, red, unused. Nothing is checked here,
// so From and To must already lie inside the row and the bitmap must already be 32-bit.
void WritePixels(uint8_t* Row, int32_t From, int32_t To, const TRGB& c) {
  for (int32_t x = From; x < To; ++x) {
    Row[x * 4 + 0] = static_cast<uint8_t>(c.B);
    Row[x * 4 + 1] = static_cast<uint8_t>(c.G);
    Row[x * 4 + 2] = static_cast<uint8_t>(c.R);
    Row[x * 4 + 3] = 0;
  }
}

// Rows straight into the 32-bit bitmap: one colour per row, or one row of
// column colours copied into every row.
void GradientIntoBitmap(TBitmap* B, const TRect& R, StyledMenus::TGradientDirection Direction, const TRGB& Start,
                        const TRGB& End, bool Plain) {
  // Clipping limits which pixels are written, not how the colours are computed. Offsets are still
  // counted from R, so with R.Top = -10 and a height of 40, bitmap row 0 gets the colour for
  // offset 10 of 40.
  const TRect in = InsideBitmap(B, R);
  if (in.Right <= in.Left || in.Bottom <= in.Top) return;
  // A plain fill takes the row path whatever its direction, since each row then has a single
  // colour.
  if (Direction == gdVertical || Plain) {
    const int32_t n = RectHeight(R);
    for (int32_t y = in.Top; y < in.Bottom; ++y)
      WritePixels(B->ScanLine(y), in.Left, in.Right, Plain ? Start : Blend(Start, End, y - R.Top, n));
    return;
  }
  const int32_t n = RectWidth(R);
  // Column colours are the same in every row, so they are blended once into the first visible row
  // and the rows below copy its bytes.
  uint8_t* first = B->ScanLine(in.Top);
  for (int32_t x = in.Left; x < in.Right; ++x) WritePixels(first, x, x + 1, Blend(Start, End, x - R.Left, n));
  for (int32_t y = in.Top + 1; y < in.Bottom; ++y)
    std::copy(first + in.Left * 4, first + in.Right * 4, B->ScanLine(y) + in.Left * 4);
}

// Offsets run from 0 to n - 1 as in the bitmap version, so both give the same shades. Four steps
// from 0 to 100 give 0, 25, 50 and 75; the end colour itself is the limit just past the last
// strip.
void GradientOnCanvas(TCanvas* C, const TRect& R, StyledMenus::TGradientDirection Direction, const TRGB& Start,
                      const TRGB& End, bool Plain) {
  HDC dc = C->GetHandle();
  if (Plain) {
    FillSolidRect(dc, R, COLORREF(Pack(Start)));
    return;
  }
  if (Direction == gdVertical) {
    const int32_t n = RectHeight(R);
    for (int32_t i = 0; i < n; ++i)
      FillSolidRect(dc, Rect(R.Left, R.Top + i, R.Right, R.Top + i + 1), COLORREF(Pack(Blend(Start, End, i, n))));
    return;
  }
  const int32_t n = RectWidth(R);
  for (int32_t i = 0; i < n; ++i)
    FillSolidRect(dc, Rect(R.Left + i, R.Top, R.Left + i + 1, R.Bottom), COLORREF(Pack(Blend(Start, End, i, n))));
}

// Target's own canvas wins over C, so C must be valid when Target is null. The canvas brush is
// left in the new colour.
void Frame(TBitmap* Target, TCanvas* C, const TRect& R, TColor Color) {
  TCanvas* canvas = Target ? Target->GetCanvas() : C;
  canvas->GetBrush()->SetColor(Color);
  canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  canvas->FrameRect(R);
}

}  // namespace

// Note the parameter order: the end colour comes before the start colour. Target takes precedence
// over ACanvas, and with neither given nothing is painted.
void GradientFill(TBitmap* Target, TCanvas* ACanvas, const TRect& R, StyledMenus::TGradientDirection Direction,
                  TColor EndColor, TColor StartColor) {
  // Besides saving work, this keeps the width and height that Blend later divides by above zero.
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  if (EndColor == clNone) EndColor = StartColor;
  const TRGB start = Parts(StartColor), end = Parts(EndColor);
  // Comparing resolved colours lets a system colour and a literal of the same value count as
  // plain.
  const bool plain = ColorToRGB(StartColor) == ColorToRGB(EndColor);
  if (Target) {
    // WritePixels and the row copy assume four bytes per pixel, so the format must be set before
    // the first ScanLine. The caller's bitmap keeps this format.
    Target->SetPixelFormat(TPixelFormat::pf32bit);
    GradientIntoBitmap(Target, R, Direction, start, end, plain);
    return;
  }
  if (ACanvas) GradientOnCanvas(ACanvas, R, Direction, start, end, plain);
}

// Paints the Clip portion of a gradient that spans Full by working out the colours at the
// portion's two edges and running an ordinary gradient between them. With a Full height of 100, a
// clip from 25 to 75 and a channel going from 0 to 200, the part runs from 50 to 150.
void GradientFillPart(TBitmap* Target, TCanvas* ACanvas, const TRect& Full, StyledMenus::TGradientDirection Direction,
                      TColor EndColor, TColor StartColor, const TRect& Clip) {
  TRect part;
  if (!IntersectRect(part, Clip, Full)) return;
  if (EndColor == clNone) EndColor = StartColor;
  const TRGB start = Parts(StartColor), end = Parts(EndColor);
  const bool horizontal = Direction == gdHorizontal;
  const int32_t n = horizontal ? RectWidth(Full) : RectHeight(Full);
  const int32_t near = horizontal ? part.Left - Full.Left : part.Top - Full.Top;
  const int32_t far = horizontal ? part.Right - Full.Left : part.Bottom - Full.Top;
  GradientFill(Target, ACanvas, part, Direction, Pack(Blend(start, end, far, n)), Pack(Blend(start, end, near, n)));
}

void DrawGradientBox(TBitmap* Target, TCanvas* ACanvas, const TRect& R, bool Fill, TColor BorderColor,
                     StyledMenus::TGradientDirection Direction, TColor EndColor, TColor StartColor) {
  // The fill covers the whole of R, border pixels included, so the frame has to be drawn after it.
  if (Fill && StartColor != clNone) GradientFill(Target, ACanvas, R, Direction, EndColor, StartColor);
  if (BorderColor != clNone) Frame(Target, ACanvas, R, BorderColor);
}

void DrawMirrorBox(TBitmap* Target, TCanvas* ACanvas, const TRect& R, bool Fill, TColor BorderColor,
                   StyledMenus::TGradientDirection Direction, TColor MirrorEndColor, TColor MirrorStartColor,
                   TColor EndColor, TColor StartColor) {
  if (Fill && StartColor != clNone) {
    if (MirrorStartColor == clNone) {
      GradientFill(Target, ACanvas, R, Direction, EndColor, StartColor);
    } else {
      // An odd height gives the extra row to the lower half: 21 rows split into 10 and 11. With a
      // height of 1 the upper half is empty and GradientFill skips it.
      const int32_t middle = R.Top + RectHeight(R) / 2;
      GradientFill(Target, ACanvas, Rect(R.Left, R.Top, R.Right, middle), Direction, EndColor, StartColor);
      GradientFill(Target, ACanvas, Rect(R.Left, middle, R.Right, R.Bottom), Direction, MirrorEndColor,
                   MirrorStartColor);
    }
  }
  if (BorderColor != clNone) Frame(Target, ACanvas, R, BorderColor);
}

void DrawGradientLine(TBitmap* Target, TCanvas* ACanvas, const TRect& Line, int32_t Margin, int32_t GradientWidth,
                      TGradientType Type, StyledMenus::TGradientDirection Direction, TColor EndColor,
                      TColor StartColor) {
  if (StartColor == clNone) return;
  if (EndColor == clNone) EndColor = StartColor;
  const bool horizontal = Direction == gdHorizontal;
  TRect R = Line;
  if (horizontal) {
    R.Left += Margin;
    R.Right -= Margin;
  } else {
    R.Top += Margin;
    R.Bottom -= Margin;
  }
  const int32_t length = horizontal ? RectWidth(R) : RectHeight(R);
  if (length <= 0) return;
  // A vertical line of both kinds is the horizontal one turned: bands of half the doubled width.
  const bool both = Type == gtBoth;
  // With GradientWidth 20 on a line of length 100, a horizontal two-sided line gets bands of 10
  // and a solid run from 10 to 90, while a vertical one gets bands of 20 and a solid run from 20
  // to 80.
  int32_t w = (both && !horizontal) ? GradientWidth * 2 : GradientWidth;
  const bool solid = w < length;
  if (!solid) w = length;
  // Pieces along the line as offsets from its start: [from, to).
  auto piece = [&](int32_t From, int32_t To) {
    return horizontal ? Rect(R.Left + From, R.Top, R.Left + To, R.Bottom) : Rect(R.Left, R.Top + From, R.Right, R.Top + To);
  };
  auto fill = [&](int32_t From, int32_t To, TColor End, TColor Start) {
    if (To > From) GradientFill(Target, ACanvas, piece(From, To), Direction, End, Start);
  };
  // gtLeft of a vertical line has its gradient at the bottom end, gtRight at the top.
  const bool gradientAtStart = horizontal ? Type == gtLeft : Type == gtRight;
  if (both) {
    // The two-sided form is StartColor in the middle and fades to EndColor at both outer ends.
    if (solid) fill(w / 2, length - w / 2, StartColor, StartColor);
    if (w < 1) return;
    fill(0, w / 2, StartColor, EndColor);
    fill(length - w / 2, length, EndColor, StartColor);
    return;
  }
  // In the one-sided forms the solid run has EndColor, and the gradient goes from it to StartColor
  // at the outer end. The arguments swap between the branches because fill always runs from the
  // lower offset to the higher.
  if (gradientAtStart) {
    if (solid) fill(w, length, EndColor, EndColor);
    if (w >= 1) fill(0, w, EndColor, StartColor);
  } else {
    if (solid) fill(0, length - w, EndColor, EndColor);
    if (w >= 1) fill(length - w, length, StartColor, EndColor);
  }
}

// The gradient and picture are composed in the element's scratch bitmap and reach ACanvas in a
// single Draw, so the picture is cut at the margins by the bitmap's edges.
void DrawBackground(TCanvas* ACanvas, const TRect& Area, TBackground* Element, bool WithGradient) {
  TRect R = Area;
  InflateRect(R, -Element->GetMarginX(), -Element->GetMarginY());
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  TBitmap* scratch = Element->GetScratch();
  if (scratch->GetWidth() != RectWidth(R) || scratch->GetHeight() != RectHeight(R)) {
    scratch->SetPixelFormat(TPixelFormat::pf32bit);
    scratch->SetSize(RectWidth(R), RectHeight(R));
    // A fresh scratch is white, as the framework's new bitmaps are, under transparent pictures.
    GradientFill(scratch, nullptr, BitmapRect(scratch), gdVertical, clWhite, clWhite);
  }
  const TRect whole = BitmapRect(scratch);
  const bool picture = Element->HasPicture();
  TGraphic* graphic = picture ? Element->GetImage()->GetGraphic() : nullptr;
  const TBackgroundPosition pos = Element->GetPosition();
  const bool covering = pos == bpTiled || pos == bpStretched;
  // The gradient is skipped when an opaque tiled or stretched picture would hide it. The order of
  // the tests matters: graphic is null without a picture, and !picture ends the evaluation before
  // it is used.
  if (WithGradient && (!picture || !covering || graphic->GetTransparent()) && Element->GetColor() != clNone)
    GradientFill(scratch, scratch->GetCanvas(), whole, Element->GetGradientDirection(), Element->GetColorTo(),
                 Element->GetColor());
  if (picture) {
    TCanvas* c = scratch->GetCanvas();
    const int32_t w = graphic->GetWidth(), h = graphic->GetHeight();
    switch (pos) {
      case bpTiled:
        // A picture without width or height would never advance the tiling loops.
        if (w < 1 || h < 1) break;
        for (int32_t y = 0; y < whole.Bottom; y += h)
          for (int32_t x = 0; x < whole.Right; x += w) c->Draw(x, y, graphic);
        break;
      case bpStretched: c->StretchDraw(whole, graphic); break;
      case bpXY: c->Draw(Element->GetOffsetX(), Element->GetOffsetY(), graphic); break;
      default: {
        const TPoint p = Element->GetPicturePosition(whole);
        c->Draw(p.X, p.Y, graphic);
        break;
      }
    }
  }
  ACanvas->Draw(R.Left, R.Top, scratch);
}

namespace {

// The caption's start point inside the side bar rectangle.
TPoint CaptionOrigin(TSideBar* Bar, const TRect& S, TSize Extent) {
  const int32_t cx = Extent.cx, cy = Extent.cy;
  // Extent was measured with the unrotated font, so cy is the space the text takes across the bar
  // and cx the space along it. A bar of size 24 and cy 13 gives x = 5.
  int32_t x = Round((Bar->GetSize() - cy) / 2.0 - 0.5);
  int32_t y;
  const bool down = Bar->GetDirection() == dDownToUp;
  const TAlignment a = Bar->GetAlignment();
  if (a == taCenter) {
    // Up to the direction adjustment below, y is the lower end of the text. With a height of 200
    // and cx 81 it is 140, so the caption covers 59 to 140.
    y = Round((RectHeight(S) + cx) / 2.0 - 0.5);
  } else if ((a == taRightJustify && down) || (a == taLeftJustify && !down)) {
    // Right-justified upward text and left-justified downward text both sit at the top of the bar,
    // with the vertical offset as the gap above them.
    y = Bar->GetVerticalOffset() + cx;
  } else {
    // The remaining cases sit at the bottom, raised by the picture's height if a picture occupies
    // a bottom corner.
    y = RectHeight(S) - Bar->GetVerticalOffset();
    const TBackgroundPosition ip = Bar->GetImage()->GetPosition();
    if (Bar->GetImage()->HasPicture() && (ip == bpBottomLeft || ip == bpBottomRight))
      y -= Bar->GetImage()->GetImage()->GetHeight();
  }
  // Downward text starts at its upper end, so y moves back by the text length. Its glyphs extend
  // to the left of the origin, so x moves right by the text height.
  if (!down) {
    y -= cx;
    x += cy + 1;
  }
  return Point(S.Left + x, S.Top + y);
}

}  // namespace

void DrawSideBarCaption(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S) {
  TCustomStyledMenuStyler* styler = Menu ? Menu->GetCurrentMenuStyler() : nullptr;
  if (!styler) return;
  TSideBar* bar = styler->GetSideBar();
  ACanvas->SetFont(bar->GetFont());
  // The extent must be taken before the rotated font is selected, as CaptionOrigin expects
  // unrotated measurements.
  const TSize extent = ACanvas->TextExtent(bar->GetCaption());
  HDC dc = ACanvas->GetHandle();
  HFONT rotated = CreateRotatedFont(bar->GetFont(), bar->GetDirection() == dUpToDown ? -90 : 90);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(rotated));
  const TPoint o = CaptionOrigin(bar, S, extent);
  SetBkMode(dc, TRANSPARENT);
  const TRect clip = Rect(S.Left, S.Top, S.Right, S.Bottom + 1);
  const int32_t d = bar->GetDepth();
  auto text = [&](int32_t X, int32_t Y, TColor C) {
    SetTextColor(dc, ColorToColorRef(C));
    ExtTextOut(dc, X, Y, ETO_CLIPPED, &clip, bar->GetCaption());
  };
  // Highlight and shadow are drawn first so that the caption lies on top. With depth 1 and origin
  // (5, 140) they go to (4, 141) and (6, 139).
  if (bar->GetHighlightColor() != clNone) text(o.X - d, o.Y + d, bar->GetHighlightColor());
  if (bar->GetShadowColor() != clNone) text(o.X + d, o.Y - d, bar->GetShadowColor());
  text(o.X, o.Y, bar->GetFont()->GetColor());
  // The old font goes back first, because GDI does not delete a font that is still selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(reinterpret_cast<HGDIOBJ>(rotated));
  SetBkMode(dc, OPAQUE);
}

void DrawSideBarBorder(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S) {
  TCustomStyledMenuStyler* styler = Menu ? Menu->GetCurrentMenuStyler() : nullptr;
  if (!styler) return;
  TSideBar* bar = styler->GetSideBar();
  if (bar->GetBorderColor() == clNone) return;
  TRect r = S;
  // The frame leaves out the splitter strip, which lies on the right edge for position 0 and on
  // the left edge otherwise, matching DrawSideBarSplitter.
  if (bar->GetPosition() == 0) r.Right -= bar->GetSplitterWidth();
  else r.Left += bar->GetSplitterWidth();
  Frame(nullptr, ACanvas, r, bar->GetBorderColor());
}

void DrawSideBarSplitter(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S) {
  TCustomStyledMenuStyler* styler = Menu ? Menu->GetCurrentMenuStyler() : nullptr;
  if (!styler) return;
  TSideBar* bar = styler->GetSideBar();
  if (bar->GetSplitterColor() == clNone || bar->GetPosition() < 0 || bar->GetPosition() > 1) return;
  const int32_t w = bar->GetSplitterWidth();
  const TRect strip = bar->GetPosition() == 0 ? Rect(S.Right - w, S.Top, S.Right, S.Bottom)
                                              : Rect(S.Left, S.Top, S.Left + w, S.Bottom);
  // The line is vertical, so gtLeft puts its gradient at the bottom and gtRight at the top.
  DrawGradientLine(nullptr, ACanvas, strip, bar->GetSplitterMargin(), bar->GetSplitterGradientWidth(),
                   bar->GetSplitterGradientType(), gdVertical, bar->GetSplitterColorTo(), bar->GetSplitterColor());
}

void DrawGlyphBitmap(TCanvas* ACanvas, int32_t X, int32_t Y, TBitmap* Glyph, TColor TextColor) {
  if (!Glyph || Glyph->GetEmpty()) return;
  TBitmap tinted;
  // Tinting works on a copy, so the caller's glyph keeps its black pixels for the next draw in
  // another text colour. Only pure black is replaced; a pixel with any channel above zero stays as
  // it is.
  tinted.Assign(Glyph);
  tinted.SetPixelFormat(TPixelFormat::pf32bit);
  const TRGB ink = Parts(TextColor);
  // The key is read from the untouched glyph, before the loop can recolour the pixels it may be
  // derived from.
  const TColor key = Glyph->GetTransparentColor();
  for (int32_t y = 0; y < tinted.GetHeight(); ++y) {
    uint8_t* row = tinted.ScanLine(y);
    for (int32_t x = 0; x < tinted.GetWidth(); ++x)
      if (row[x * 4] == 0 && row[x * 4 + 1] == 0 && row[x * 4 + 2] == 0) WritePixels(row, x, x + 1, ink);
  }
  // The key stays the glyph's own colour even where black pixels took the ink.
  tinted.SetTransparentMode(TTransparentMode::tmFixed);
  tinted.SetTransparentColor(key);
  tinted.SetTransparent(true);
  ACanvas->Draw(X, Y, &tinted);
}
