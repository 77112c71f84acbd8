// Background styles of the views: solid and hatched fills, the chessboard,
// diagonals, sunken frame, drop shadows, gradient and photo-like frame, and an
// optional wallpaper over them.
#include <algorithm>

#include "vistrelview.h"
#include "vxshadows.h"

// The complement of the colour's 32-bit value. A system colour's is a plain colour;
// a plain colour's names a system colour (by the complement of its red byte), which
// is resolved as one where it is drawn: white pairs with system colour 0.
TColor VXInverseColor(TColor Color) { return static_cast<TColor>(~static_cast<uint32_t>(Color)); }

namespace {

// Leaves the shared brush solid again, because the shapes painted after it use the same brush; its
// colour stays changed.
void FillArea(TCanvas* Canvas, const TRect& Area, TColor Color, TBrushStyle Style) {
  TBrush* b = Canvas->GetBrush();
  b->SetColor(Color);
  b->SetStyle(Style);
  Canvas->FillRect(Area);
  b->SetStyle(TBrushStyle::bsSolid);
}

// The framework bitmap behind a 24-bit target, which the shadow painters change in place.
TBitmap* ShadowTarget(TVXBitmap* Target) {
  // The shadow painters need direct 24-bit pixels, so a missing target or one in another format
  // gives null.
  return Target && Target->GetPixelFormat() == vx24RGB ? Target->GetTBitmap() : nullptr;
}

// Paints by one of two routes: a solid board on a 24-bit target is written straight into its rows,
// and any other board is filled square by square through the canvas brush.
void Chessboard(TCanvas* Canvas, TVXBitmap* Target, TBrushStyle BrushStyle, int32_t Size, const TRect& Area,
                TColor Color) {
  // Size is both a divisor and a loop step below: zero would divide by zero on one route and never
  // advance on the other.
  if (Size < 1) Size = 1;
  const TColor inverse = VXInverseColor(Color);
  if (Target && Target->GetPixelFormat() == vx24RGB && BrushStyle == TBrushStyle::bsSolid &&
      Target->GetHeight() > 0) {
    const TVXRGB c1 = VXColorToRGB(Color), c2 = VXColorToRGB(inverse);
    // Columns are clipped to the bitmap, but squares are still counted from Area.Left, so clipping
    // does not shift the pattern. With Left at -5 and Size 10, the first square ends before column
    // 5.
    const int32_t x1 = std::max(Area.Left, 0), x2 = std::min(Area.Right, Target->GetWidth());
    if (x1 >= x2) return;
    for (int32_t y = Area.Top; y < Area.Bottom; ++y) {
      const int32_t ry = std::clamp(y, 0, Target->GetHeight() - 1);
      auto* row = reinterpret_cast<TVXRGB*>(Target->Scanline(ry));
      const bool oddBand = ((y - Area.Top) / Size) % 2 != 0;
      for (int32_t x = x1; x < x2; ++x) {
        // A square is odd when exactly one of its column and band numbers is odd: column 1 in band
        // 0 is odd, column 1 in band 1 is not.
        const bool odd = (((x - Area.Left) / Size) % 2 != 0) != oddBand;
        row[x] = odd ? c2 : c1;
      }
    }
    return;
  }
  TBrush* b = Canvas->GetBrush();
  b->SetStyle(BrushStyle);
  bool bandFirstInverse = true;
  for (int32_t y = Area.Top; y < Area.Bottom; y += Size) {
    bool inv = bandFirstInverse;
    for (int32_t x = Area.Left; x < Area.Right; x += Size) {
      b->SetColor(inv ? inverse : Color);
      // The last square of a row or column is cut at the area's edge: a width of 25 with Size 10
      // gives squares of 10, 10 and 5.
      Canvas->FillRect(TRect{x, y, std::min(x + Size, Area.Right), std::min(y + Size, Area.Bottom)});
      inv = !inv;
    }
    // The starting colour of a band is kept apart from inv. With an even number of columns inv
    // ends a band where it began, and carrying it on would give stripes.
    bandFirstInverse = !bandFirstInverse;
  }
  b->SetStyle(TBrushStyle::bsSolid);
}

}  // namespace

// Paints the style first and the wallpaper last, so the wallpaper covers frames and shadows as
// well. The edges arrive as bottom, right, top, left, and the area as height, width, top, left;
// all are plain integers, so a swapped pair still compiles.
void VXDrawBackground(TComponentState, TCanvas* Canvas, TVXBitmap* TargetBitmap, TVXWallPaperStyle WallPaperStyle,
                      TPicture* WallPaper, TColor GradientEndColor, TBrushStyle ChessboardBrushStyle,
                      int32_t ChessboardSize, int32_t ImageBottom, int32_t ImageRight, int32_t ImageTop,
                      int32_t ImageLeft, int32_t AreaHeight, int32_t AreaWidth, int32_t AreaTop, int32_t AreaLeft,
                      TColor Color, TVXBackgroundStyle Style) {
  if (!Canvas) return;
  const TRect area{AreaLeft, AreaTop, AreaLeft + AreaWidth, AreaTop + AreaHeight};
  const TRect image{ImageLeft, ImageTop, ImageRight, ImageBottom};
  // The sunken frame and the shadows need an image more than one pixel wide and high; a caller
  // without an image passes zeros and gets only the fill.
  const bool imageBig = image.Width() > 1 && image.Height() > 1;
  // Indexed directly by the style value, so the order here must match the styles up to
  // vxbsDiagCross.
  static constexpr TBrushStyle hatch[7] = {TBrushStyle::bsSolid,     TBrushStyle::bsHorizontal, TBrushStyle::bsVertical,
                                           TBrushStyle::bsFDiagonal, TBrushStyle::bsBDiagonal,  TBrushStyle::bsCross,
                                           TBrushStyle::bsDiagCross};
  switch (Style) {
    case vxbsChessboard:
      Chessboard(Canvas, TargetBitmap, ChessboardBrushStyle, ChessboardSize, area, Color);
      break;
    case vxbsDiagonals: {
      FillArea(Canvas, area, Color, TBrushStyle::bsSolid);
      TPen* p = Canvas->GetPen();
      p->SetColor(VXInverseColor(Color));
      p->SetStyle(TPenStyle::psSolid);
      p->SetMode(TPenMode::pmCopy);
      p->SetWidth(1);
      Canvas->MoveTo(area.Left, area.Top);
      Canvas->LineTo(area.Right, area.Bottom);
      Canvas->MoveTo(area.Right, area.Top);
      Canvas->LineTo(area.Left, area.Bottom);
      break;
    }
    case vxbsCropped:
      FillArea(Canvas, area, clBtnFace, TBrushStyle::bsSolid);
      if (imageBig) {
        // The rectangle is grown by the edge thickness so that the frame lies around the image and
        // not over its border pixels.
        TRect r{image.Left - VXEdgeWidth, image.Top - VXEdgeHeight, image.Right + VXEdgeWidth,
                image.Bottom + VXEdgeHeight};
        DrawEdge(Canvas->GetHandle(), &r, EDGE_SUNKEN, BF_RECT);
      }
      break;
    case vxbsCropShadow:
      FillArea(Canvas, area, Color, TBrushStyle::bsSolid);
      if (imageBig) {
        TBitmap* target = ShadowTarget(TargetBitmap);
        // The two strips meet at the lower right corner. For an image ending at 100, 80 this one
        // spans x 100 to 105 and runs down to y 83, while the next spans y 80 to 85 and runs right
        // to x 104.
        VXDrawVerticalShadow(Canvas, target, image.Right, image.Top, image.Right + 5, image.Bottom + 3, 2);
        VXDrawHorizontalShadow(Canvas, target, image.Left, image.Bottom, image.Right + 4, image.Bottom + 5, 2);
      }
      break;
    case vxbsGradient:
      VXGradientFillRect(area, Canvas->GetHandle(), Color, true, GradientEndColor);
      break;
    case vxbsSoftShadow:
      FillArea(Canvas, area, Color, TBrushStyle::bsSolid);
      if (TBitmap* target = ShadowTarget(TargetBitmap); target && imageBig)
        VXDrawSoftShadow(target, image.Left, image.Top, image.Right, image.Bottom);
      break;
    case vxbsPhotoLike: {
      FillArea(Canvas, area, 0xB0B0B0, TBrushStyle::bsSolid);
      TPen* p = Canvas->GetPen();
      p->SetMode(TPenMode::pmCopy);
      p->SetWidth(1);
      p->SetStyle(TPenStyle::psSolid);
      p->SetColor(clBlack);
      // Rectangle fills its inside with the brush; a clear one leaves only the black outline, one
      // pixel outside the image.
      Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
      Canvas->Rectangle(image.Left - 1, image.Top - 1, image.Right + 1, image.Bottom + 1);
      Canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
      Chessboard(Canvas, TargetBitmap, ChessboardBrushStyle, ChessboardSize, image, Color);
      break;
    }
    default:
      // A style beyond the hatches that has no case of its own falls back to entry 0, a solid
      // fill.
      FillArea(Canvas, area, Color, hatch[Style <= vxbsDiagCross ? Style : 0]);
      break;
  }
  TGraphic* g = WallPaper ? WallPaper->GetGraphic() : nullptr;
  if (!g || g->GetEmpty()) return;
  switch (WallPaperStyle) {
    case vxwoNormal: Canvas->Draw(0, 0, g); break;
    case vxwoStretch: Canvas->StretchDraw(TRect{0, 0, AreaWidth, AreaHeight}, g); break;
    case vxwoTile: {
      const int32_t w = g->GetWidth(), h = g->GetHeight();
      for (int32_t y = 0; y < AreaHeight; y += h)
        for (int32_t x = 0; x < AreaWidth; x += w) Canvas->Draw(x, y, g);
      break;
    }
  }
}

// With no target bitmap the chessboard goes through the canvas and the soft shadow is left out;
// the empty image rectangle turns off the sunken frame and the drop shadow.
void TVistrelView::DrawBackgroundTo(TCanvas* Canvas) {
  VXDrawBackground(GetComponentState(), Canvas, nullptr, FWallPaperStyle, FWallPaper.get(), FGradientEndColor,
                   FChessboardBrushStyle, FChessboardSize, 0, 0, 0, 0, GetHeight(), GetWidth(), 0, 0, FBackground,
                   FBackgroundStyle);
}

void TVistrelView::SetBackgroundStyle(TVXBackgroundStyle Value) {
  FBackgroundStyle = Value;
  Invalidate();
  Update();
}

// The view keeps its own TPicture and assigns the caller's to it; null drops the wallpaper.
void TVistrelView::SetWallPaper(TPicture* Picture) {
  if (!Picture) {
    FWallPaper.reset();
  } else {
    if (!FWallPaper) FWallPaper = std::make_unique<TPicture>();
    FWallPaper->Assign(Picture);
  }
  Update();
}

void TVistrelView::SetWallPaperStyle(TVXWallPaperStyle Value) {
  if (Value == FWallPaperStyle) return;
  FWallPaperStyle = Value;
  Update();
}

void TVistrelView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
  FChessboardSize = Size;
  FChessboardBrushStyle = BrushStyle;
}
