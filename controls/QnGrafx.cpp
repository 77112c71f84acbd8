// The shared drawing routines of the styled controls: transparent blits and the
// banded gradients. A gradient is painted band by band (one fill per distinct colour)
// into one strip or one quarter of an off-screen bitmap, then spread by copies.
#include "QnGrafx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "forms.h"

namespace {

// The 16.16 fixed-point colour accumulators a band painter walks from one colour
// to another in N steps.
class TBandColour {
 public:
  TBandColour(COLORREF From, COLORREF To, int32_t N) {
    const std::array<int32_t, 3> f{GetRValue(From), GetGValue(From), GetBValue(From)};
    const std::array<int32_t, 3> t{GetRValue(To), GetGValue(To), GetBValue(To)};
    for (size_t i = 0; i < 3; ++i) {
      FAcc[i] = f[i] << 16;
      FInc[i] = N > 0 ? ((t[i] << 16) - (f[i] << 16)) / N : 0;
    }
  }
  COLORREF Current() const {
    return RGB(uint8_t(FAcc[0] >> 16), uint8_t(FAcc[1] >> 16), uint8_t(FAcc[2] >> 16));
  }
  void Step() {
    for (size_t i = 0; i < 3; ++i) FAcc[i] += FInc[i];
  }

 private:
  std::array<int32_t, 3> FAcc{}, FInc{};
};

// How many steps a band takes at least beyond its first, from the colour-step byte.
int32_t BandSkip(uint8_t Step, int32_t Base) {
  const int32_t q = Step > 8 ? Base / Step + 1 : Step;
  return std::max(q - 1, 0);
}

// Takes the steps of one band: at least one, then on while the colour has not
// changed or the skip count lasts, until the pass ends. Returns the band's colour.
template <class TMove, class TEnded>
COLORREF RunBand(TBandColour& Colour, int32_t Skip, TMove Move, TEnded Ended) {
  const COLORREF band = Colour.Current();
  int32_t count = Skip;
  do {
    Colour.Step();
    Move();
    --count;
  } while ((Colour.Current() == band || count >= 0) && !Ended());
  return band;
}

// A band's fill: a solid brush made and deleted for it. An inverted rectangle is empty.
void FillBand(HDC DC, const TRect& R, COLORREF Colour) {
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  FillSolidRect(DC, R, Colour);
}

void FillPolygon(HDC DC, const std::array<TPoint, 4>& P, COLORREF Colour) {
  HBRUSH brush = CreateSolidBrush(Colour);
  HGDIOBJ oldBrush = SelectObject(DC, brush);
  HGDIOBJ oldPen = SelectObject(DC, GetStockObject(NULL_PEN));
  Polygon(DC, P.data(), 4);
  SelectObject(DC, oldPen);
  SelectObject(DC, oldBrush);
  DeleteObject(brush);
}

// The off-screen image and its mask for the transparent blits: Source of Bitmap
// stretched to the destination size, and a monochrome mask that is 1 where the
// image has the transparent colour.
struct TMaskedImage {
  TBitmap Image, Mask;
  TMaskedImage(TBitmap* Bitmap, int32_t DW, int32_t DH, const TRect& Source, TColor TransparentColor) {
    Image.SetSize(DW, DH);
    StretchBlt(Image.GetCanvas()->GetHandle(), 0, 0, DW, DH, Bitmap->GetCanvas()->GetHandle(), Source.Left,
               Source.Top, Source.Width(), Source.Height(), SRCCOPY);
    Mask.SetMonochrome(true);
    Mask.SetSize(DW, DH);
    HDC image = Image.GetCanvas()->GetHandle();
    SetBkColor(image, ColorToColorRef(TransparentColor));
    BitBlt(Mask.GetCanvas()->GetHandle(), 0, 0, DW, DH, image, 0, 0, SRCCOPY);
  }
};

}  // namespace

void QnStretchTransparent(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, const TRect& Source,
                          TColor TransparentColor) {
  const int32_t dw = Dest.Width(), dh = Dest.Height();
  if (dw <= 0 || dh <= 0 || !Bitmap || Bitmap->GetEmpty()) return;
  TMaskedImage m(Bitmap, dw, dh, Source, TransparentColor);
  // Mask bit 1 (transparent) keeps the destination; 0 takes the image.
  constexpr DWORD DSTCOPY = 0x00AA0029;
  MaskBlt(Canvas->GetHandle(), Dest.Left, Dest.Top, dw, dh, m.Image.GetCanvas()->GetHandle(), 0, 0,
          m.Mask.GetHandle(), 0, 0, MAKEROP4(DSTCOPY, SRCCOPY));
}

void QnBlitTransparent(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, const TRect& Source,
                       TColor TransparentColor) {
  const int32_t dw = Dest.Width(), dh = Dest.Height();
  if (dw <= 0 || dh <= 0 || !Bitmap || Bitmap->GetEmpty()) return;
  TMaskedImage m(Bitmap, dw, dh, Source, TransparentColor);
  if (ColorToRGB(TransparentColor) != 0) {
    HDC image = m.Image.GetCanvas()->GetHandle();
    SetBkColor(image, RGB(0, 0, 0));
    SetTextColor(image, RGB(255, 255, 255));
    // The mask is a DIB whose 1 bits read as white: ANDing its inverse blacks out
    // the transparent pixels of the image and keeps the others.
    constexpr DWORD DSTAND_NOTSRC = 0x00220326;
    BitBlt(image, 0, 0, dw, dh, m.Mask.GetCanvas()->GetHandle(), 0, 0, DSTAND_NOTSRC);
  }
  const TRect r{0, 0, dw, dh};
  Canvas->SetCopyMode(cmSrcAnd);
  Canvas->CopyRect(Dest, m.Mask.GetCanvas(), r);
  Canvas->SetCopyMode(cmSrcPaint);
  Canvas->CopyRect(Dest, m.Image.GetCanvas(), r);
}

void QnBlitTransparentWhole(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, TColor TransparentColor) {
  QnBlitTransparent(Canvas, Bitmap, Dest, TRect{0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()}, TransparentColor);
}

void QnBlitTransparentTiled(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Rect, TColor TransparentColor) {
  const int32_t bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
  if (bw <= 0 || bh <= 0) return;
  for (int32_t y = Rect.Top; y < Rect.Bottom; y += bh) {
    for (int32_t x = Rect.Left; x < Rect.Right; x += bw) {
      const TRect tile{x, y, x + std::min(bw, Rect.Right - x), y + std::min(bh, Rect.Bottom - y)};
      QnBlitTransparent(Canvas, Bitmap, tile, TRect{0, 0, tile.Width(), tile.Height()}, TransparentColor);
    }
  }
}

void QnGradientBands(HDC DC, int32_t XSplit, int32_t YSplit, int32_t Size, TColor Start, TColor Stop,
                     uint8_t Step) {
  const bool xAxis = XSplit != 0;
  const int32_t split = xAxis ? XSplit : YSplit;
  const COLORREF s = ColorToColorRef(Start), t = ColorToColorRef(Stop);
  const int32_t skip = BandSkip(Step, 255);
  // One pass walks the cursor down from Cursor to End, each band covering the
  // positions its steps moved over.
  auto pass = [&](int32_t cursor, int32_t end, COLORREF from, COLORREF to, int32_t n) {
    TBandColour colour(from, to, n);
    while (cursor >= end) {
      const int32_t before = cursor;
      const COLORREF band = RunBand(colour, skip, [&] { --cursor; }, [&] { return cursor < end; });
      FillBand(DC, xAxis ? TRect{cursor, 0, before, 8} : TRect{0, cursor, 8, before}, band);
    }
  };
  const int32_t first = split < 0 ? Size : split + 1;
  pass(first, 1, t, s, first);
  if (split > 0) pass(Size, split + 2, s, t, Size - split - 1);
}

void QnFillByDoubling(HDC DC, int32_t W, int32_t H, int32_t SeedWidth, int32_t SeedHeight, DWORD Rop) {
  int32_t w = SeedWidth, h = SeedHeight;
  if (w <= 0 || h <= 0) return;
  bool vertical = h < H;
  while (h < H || w < W) {
    if (vertical) {
      BitBlt(DC, 0, h, w, std::min(h, H - h), DC, 0, 0, Rop);
      h = std::min(h * 2, H);
      vertical = w >= W;
    } else {
      BitBlt(DC, w, 0, std::min(w, W - w), h, DC, 0, 0, Rop);
      w = std::min(w * 2, W);
      vertical = h < H;
    }
  }
}

void QnMirrorQuarter(HDC DC, int32_t W, int32_t H, DWORD Rop) {
  const int32_t w2 = int32_t(uint32_t(W) >> 1), h2 = int32_t(uint32_t(H) >> 1);
  const int32_t k = (w2 & 1) ? 1 : 0;
  StretchBlt(DC, 0, H - 1, w2 + 1, -h2, DC, 0, 0, w2, h2, Rop);
  StretchBlt(DC, W - 1, 0, -(w2 + k), H, DC, 0, 0, w2 - k, H, Rop);
}

void QnGradientBox(HDC DC, int32_t W, int32_t H, int32_t XInset, int32_t YInset, TColor Start, TColor Stop,
                   uint8_t Step) {
  const COLORREF s = ColorToColorRef(Start), t = ColorToColorRef(Stop);
  if (s == t || W <= 4 || H <= 4) {
    FillBand(DC, TRect{0, 0, W + 1, H + 1}, s);
    return;
  }
  const int32_t hw = int32_t(uint32_t(W - 1) >> 1), hh = int32_t(uint32_t(H - 1) >> 1);
  const int32_t xr = hw - XInset, yr = hh - YInset;
  const int32_t n = std::max(xr, yr) + 1;
  TBandColour colour(t, s, n);
  int32_t x = xr << 16, y = yr << 16;
  const int32_t dx = (xr << 16) / n, dy = (yr << 16) / n;
  TRect a{0, hh + 1, hw + 1, 0}, b{hw + 1, 0, 0, hh + 1};
  const int32_t skip = BandSkip(Step, 256);
  auto ended = [&] { return x < 0 && y < 0; };
  // A shrink of zero on both axes would never end; the band count is bounded by
  // the larger radius anyway, so stop well past it.
  for (int64_t guard = 0; !ended() && guard < 4 * (int64_t(n) + 2) * 65536; ++guard) {
    a.Bottom = a.Top;
    b.Top = a.Top;
    b.Right = b.Left;
    const COLORREF band = RunBand(colour, skip, [&] { x -= dx; y -= dy; }, ended);
    if (!ended()) {
      a.Left = b.Left = int32_t(uint16_t(x >> 16));
      a.Top = int32_t(uint16_t(y >> 16));
    }
    if (a.Top != a.Bottom) FillBand(DC, a, band);
    if (b.Left != b.Right) FillBand(DC, b, band);
    if (dx == 0 && dy == 0) break;
  }
}

void QnGradientDiagonal(HDC DC, int32_t SignedWidth, int32_t H, TColor Start, TColor Stop, uint8_t Step) {
  const COLORREF s = ColorToColorRef(Start), t = ColorToColorRef(Stop);
  const int32_t w = std::abs(SignedWidth);
  const bool forward = SignedWidth > 0;
  const int32_t xStart = forward ? 0 : (w << 16);
  const int32_t d = int32_t(std::trunc(std::sqrt(double(w) * w + double(H) * H))) + 1;
  TBandColour colour(forward ? s : t, forward ? t : s, d);
  const int32_t half = std::max(d >> 1, 1);
  const int32_t dx = int32_t((int64_t(SignedWidth) << 16) / half);
  const int32_t dy = std::max(int32_t((int64_t(H) << 16) / half), 1);
  const int32_t skip = BandSkip(Step, 255);
  int32_t x = xStart, y = H << 16;
  auto move = [&] { x += dx; y -= dy; };
  auto ended = [&] { return y < 0; };
  const int32_t x0 = xStart >> 16;
  std::array<TPoint, 4> p{TPoint{x0, 0}, TPoint{x0, H}, TPoint{x0, H}, TPoint{0, H}};
  COLORREF band = colour.Current();

  // Sweep 1: from the start corner to the main diagonal, P0 climbing the start
  // side and P3 running along the bottom.
  auto fill1 = [&] {
    if (p[0].Y < p[1].Y || p[3].X != p[2].X) FillPolygon(DC, p, band);
    p[1].Y = p[0].Y;
    p[2].X = p[3].X;
  };
  while (!ended()) {
    band = RunBand(colour, skip, move, ended);
    if (!ended()) {
      p[0].Y = y >> 16;
      p[3].X = x >> 16;
      fill1();
    }
  }
  p[0].Y = 0;
  p[3].X = std::max(SignedWidth, 0);
  fill1();

  // Sweep 2: from the main diagonal to the far corner, P0 along the top and P3
  // climbing the far side; the colour keeps going.
  x = xStart;
  y = H << 16;
  auto fill2 = [&] {
    if (p[0].X != p[1].X || p[3].Y < p[2].Y) FillPolygon(DC, p, band);
    p[1].X = p[0].X;
    p[2].Y = p[3].Y;
  };
  while (!ended()) {
    band = RunBand(colour, skip, move, ended);
    if (!ended()) {
      p[0].X = x >> 16;
      p[3].Y = y >> 16;
      fill2();
    }
  }
  p[0].X = x >> 16;
  p[3].Y = 0;
  fill2();
}

void QnDrawGradient(TCanvas* Canvas, const TRect& Bounds, TGradientDirection Direction, TColor Start,
                    TColor Stop, uint8_t Step) {
  const COLORREF s = ColorToColorRef(Start), t = ColorToColorRef(Stop);
  const int32_t w = std::abs(Bounds.Right - Bounds.Left), h = std::abs(Bounds.Bottom - Bounds.Top);
  if (w == 0 || h == 0) return;
  TBitmap bmp;
  bmp.SetSize(w, h);
  TCanvas* c = bmp.GetCanvas();
  c->GetPen()->SetWidth(1);
  c->GetPen()->SetStyle(TPenStyle::psClear);
  c->GetPen()->SetMode(TPenMode::pmCopy);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  HDC dc = c->GetHandle();
  const int32_t quarterW = int32_t(uint32_t(w) >> 2), quarterH = int32_t(uint32_t(h) >> 2);
  auto diagonal = [&](int32_t signedWidth) {
    if (s == t) {
      c->GetBrush()->SetColor(TColor(s));
      c->Rectangle(0, 0, w, h);
    } else {
      QnGradientDiagonal(dc, signedWidth, h, TColor(s), TColor(t), Step);
    }
  };
  switch (Direction) {
    case gdDiagonalUp: diagonal(w); break;
    case gdDiagonalDown: diagonal(-w); break;
    case gdHorizontalEnd:
    case gdHorizontalCenter:
      QnGradientBands(dc, 0, Direction == gdHorizontalEnd ? -1 : h / 2, h, TColor(s), TColor(t), Step);
      QnFillByDoubling(dc, w, h, 8, h, SRCCOPY);
      break;
    case gdVerticalEnd:
    case gdVerticalCenter:
      QnGradientBands(dc, Direction == gdVerticalEnd ? -1 : w / 2, 0, w, TColor(s), TColor(t), Step);
      QnFillByDoubling(dc, w, h, w, 8, SRCCOPY);
      break;
    case gdHorizontalBox:
      FillSolidRect(dc, TRect{0, 0, w, h}, s);
      QnGradientBox(dc, w, h, quarterW, 0, TColor(s), TColor(t), Step);
      QnMirrorQuarter(dc, w, h, SRCCOPY);
      break;
    case gdVerticalBox:
      QnGradientBox(dc, w, h, 0, quarterH, TColor(s), TColor(t), Step);
      QnMirrorQuarter(dc, w, h, SRCCOPY);
      break;
    case gdSquareBox:
      FillSolidRect(dc, TRect{0, 0, w, h}, s);
      QnGradientBox(dc, w, h, 0, 0, TColor(s), TColor(t), Step);
      QnMirrorQuarter(dc, w, h, SRCCOPY);
      break;
    case gdBigSquareBox:
      QnGradientBox(dc, w, h, quarterW, quarterH, TColor(s), TColor(t), Step);
      QnMirrorQuarter(dc, w, h, SRCCOPY);
      break;
  }
  Canvas->Draw(Bounds.Left, Bounds.Top, &bmp);
}

void QnDrawParentBackground(TControl* Control, HDC DC, bool InvalidateParent) {
  TWinControl* parent = Control->GetParent();
  if (!parent) return;
  const int saved = SaveDC(DC);
  TPoint origin;
  GetViewportOrgEx(DC, &origin);
  SetViewportOrgEx(DC, origin.X - Control->GetLeft(), origin.Y - Control->GetTop(), nullptr);
  const TRect client = parent->GetClientRect();
  IntersectClipRect(DC, client.Left, client.Top, client.Right, client.Bottom);
  auto paint = [&] {
    parent->Perform(WM_ERASEBKGND, WPARAM(DC), 0);
    parent->Perform(WM_PAINT, WPARAM(DC), 0);
  };
  if (Control->GetComponentState().Contains(TComponentStateItem::csDesigning)) {
    try {
      paint();
    } catch (...) {
      // A designer must survive a parent that fails to paint itself.
    }
  } else {
    paint();
  }
  RestoreDC(DC, saved);
  const bool selfPainting = dynamic_cast<TCustomControl*>(parent) || dynamic_cast<TCustomForm*>(parent);
  if (InvalidateParent && !selfPainting &&
      !Control->GetComponentState().Contains(TComponentStateItem::csDesigning))
    parent->Invalidate();
}

void QnDrawParentBackground(TControl* Control, TCanvas* Canvas, bool InvalidateParent) {
  QnDrawParentBackground(Control, Canvas->GetHandle(), InvalidateParent);
}
