// RenderToTVXBitmapEx and its relatives: clipping of the source and destination
// rectangles, the resampled path for filtered zoom, the column and row maps and
// the choice of row renderer; and the stretch copy ResampleRectInto.
#include "vxrender.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "graphics.h"
#include "vxparallel.h"
#include "vxprocrows.h"
#include "vxresample.h"

namespace {

constexpr int32_t VXNoClipLow = -2147483646;
constexpr int32_t VXNoClipHigh = 2147483646;

// Narrows the source's row traffic to loading for the whole render.
class TRowMapGuard {
 public:
  explicit TRowMapGuard(TVXBitmap* B) : FBitmap(B), FSaved(B->GetRowMapModes()) {
    TVXRowMapModes m;
    m.Include(vxrmLoad);
    B->SetRowMapModes(m);
  }
  ~TRowMapGuard() { FBitmap->SetRowMapModes(FSaved); }
  TRowMapGuard(const TRowMapGuard&) = delete;
  TRowMapGuard& operator=(const TRowMapGuard&) = delete;

 private:
  TVXBitmap* FBitmap;
  TVXRowMapModes FSaved;
};

int32_t Clamp32(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }

// A destination the renderers can write: three bytes per pixel in rows that stay
// valid together.
bool UsableDest(TVXBitmap* Dest) {
  return Dest && !Dest->IsEmpty() && Dest->GetPixelFormat() == vx24RGB && Dest->GetLocation() != vxFile;
}

// Rectangle (X, Y, W, H) of B read where it lies: a buffer over B's own rows (never
// written, never freed by it), when those rows lie in memory one stride apart,
// upwards as a buffer in memory keeps them; nil otherwise.
std::unique_ptr<TVXBitmap> RowsInPlace(TVXBitmap* B, int32_t X, int32_t Y, int32_t W, int32_t H) {
  const TVXPixelFormat f = B->GetPixelFormat();
  if (B->GetLocation() == vxFile || B->GetPaletteLen() != 0 || (f != vx24RGB && f != vx8g) || W < 1 || H < 1)
    return nullptr;
  const int64_t bytes = f == vx24RGB ? 3 : 1;
  uint8_t* bottom = B->Scanline(Y + H - 1);
  const int64_t stride = H > 1 ? B->Scanline(Y + H - 2) - bottom : int64_t{B->GetRowSize()};
  if (stride < W * bytes || stride > std::numeric_limits<int32_t>::max() / 8) return nullptr;
  // Every row of the rectangle where that stride puts it.
  for (int32_t y = Y; y < Y + H; ++y)
    if (B->Scanline(y) != bottom + stride * (Y + H - 1 - y)) return nullptr;
  auto t = std::make_unique<TVXBitmap>();
  t->SetLocation(vxMemory);
  // Rows aligned to the stride are exactly a stride long.
  t->SetRowAlignBits(static_cast<int32_t>(stride * 8));
  t->WrapMemory(bottom + X * bytes, W, H, f, true);
  if (t->GetRowSize() != stride || t->Scanline(0) != B->Scanline(Y) + X * bytes) return nullptr;
  return t;
}

// A copy of rectangle (X, Y, W, H) of B (with its alpha channel when WithAlpha), or
// the rectangle read in place (RowsInPlace) when its rows and its alpha rows allow,
// or nil when the rectangle is the whole of a buffer that can be read in place.
std::unique_ptr<TVXBitmap> CopyRectWithAlpha(TVXBitmap* B, int32_t X, int32_t Y, int32_t W, int32_t H,
                                             bool WithAlpha) {
  if (X == 0 && Y == 0 && W == B->GetWidth() && H == B->GetHeight() && B->GetLocation() != vxFile) return nullptr;
  // The resamplers only read their source: a part of the picture need not be copied.
  if (std::unique_ptr<TVXBitmap> view = RowsInPlace(B, X, Y, W, H)) {
    if (!WithAlpha || !B->HasAlphaChannel()) return view;
    TVXBitmap* a = B->GetAlphaChannel();
    std::unique_ptr<TVXBitmap> alpha = RowsInPlace(a, X, Y, W, H);
    if (alpha && view->AttachAlphaChannel(alpha.get())) {
      alpha.release()->SetAllMax(a->GetAllMax());  // the view's own now
      return view;
    }
  }
  auto t = std::make_unique<TVXBitmap>();
  t->SetLocation(vxMemory);
  if (!t->Allocate(W, H, B->GetPixelFormat())) return t;
  if (B->GetPixelFormat() == vx8p)
    for (int i = 0; i < 256; ++i) t->SetPaletteColor(i, B->GetPaletteColor(i));
  B->CopyRectTo(t.get(), X, Y, 0, 0, W, H);
  if (WithAlpha && B->HasAlphaChannel()) {
    TVXBitmap* a = B->GetAlphaChannel();
    TVXBitmap* ta = t->GetAlphaChannel();
    // Without memory for the copy's channel the copy cannot stand for the source.
    if (!ta) {
      t->FreeImage();
      return t;
    }
    a->CopyRectTo(ta, X, Y, 0, 0, W, H);
    ta->SetAllMax(a->GetAllMax());
  }
  return t;
}

// The source lines the fast linear stretch takes result line I from when SrcLen
// lines become DstLen (one or two lines when enlarging, a box when reducing).
void FastLinearLines(int32_t SrcLen, int32_t DstLen, int32_t I, int32_t& First, int32_t& Last) {
  const double s = static_cast<double>(DstLen) / SrcLen;
  First = std::clamp(Trunc(I / s), 0, SrcLen - 1);
  if (s > 1) Last = std::min(First + 1, SrcLen - 1);
  else Last = std::clamp(Trunc(std::min(I + 1, DstLen - 1) / s + 1e-10), First, SrcLen - 1);
}

// The colours of a source (rows Colours, alpha rows Alpha) under result pixel
// (X, Y) of a DstW x DstH resampling, weighted by their alpha, over the source
// pixels the alpha channel was filtered from. False when they are all transparent.
bool FootprintColour(const TVXRowTable& Colours, const TVXRowTable& Alpha, int32_t DstW, int32_t DstH, int32_t X,
                     int32_t Y, uint8_t* Colour) {
  int32_t x0, x1, y0, y1;
  FastLinearLines(Colours.Width(), DstW, X, x0, x1);
  FastLinearLines(Colours.Height(), DstH, Y, y0, y1);
  int64_t sum[3] = {}, weight = 0;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* c = Colours[y];
    const uint8_t* a = Alpha[y];
    for (int32_t x = x0; x <= x1; ++x) {
      weight += a[x];
      for (int k = 0; k < 3; ++k) sum[k] += int64_t{a[x]} * c[3 * x + k];
    }
  }
  if (weight == 0) return false;
  for (int k = 0; k < 3; ++k) Colour[k] = static_cast<uint8_t>((sum[k] + weight / 2) / weight);
  return true;
}

// Turns the fast linear stretch's alpha-weighted colours of Out back into colours:
// each becomes the mean of the source colours weighted by their alpha, the weighted
// sum divided by the alpha the same stretch filtered (Out's alpha channel). A pixel
// of alpha 0 is not drawn and keeps what it has.
void UnweightColours(TVXBitmap* Out) {
  // (c * 255 + a / 2) / a as a multiply and a shift by 24 with m = ceil(2^24 / a):
  // the numerator is below 2^16, so the product overshoots n / a by less than 1/256,
  // less than the smallest gap (1/255) between a fraction of a and the next whole
  // number: the same quotient as the division, at a fraction of its time.
  static const std::array<uint64_t, 256> reciprocal = [] {
    std::array<uint64_t, 256> r{};
    for (uint64_t d = 1; d < 256; ++d) r[d] = ((uint64_t{1} << 24) + d - 1) / d;
    return r;
  }();
  const int32_t W = Out->GetWidth(), H = Out->GetHeight();
  TVXRowTable rows(Out), alpha(Out->GetAlphaChannel());
  // Measured with a picture whose alpha changes on every row: a pixel costs about
  // as much as 32 bytes of a copying pass.
  VXParallelRows(H, int64_t{W} * H * 32, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = rows[y];
      const uint8_t* a = alpha[y];
      for (int32_t x = 0; x < W; ++x) {
        if (a[x] == 0) continue;
        uint8_t* c = p + 3 * x;
        const uint64_t m = reciprocal[a[x]], half = a[x] / 2;
        for (int k = 0; k < 3; ++k)
          c[k] = static_cast<uint8_t>(std::min<uint64_t>(255, ((c[k] * uint64_t{255} + half) * m) >> 24));
      }
    }
  });
  rows.Commit();
}

// Gives the pixels of Out that are drawn (alpha above 0) but that no alpha of In
// reached in the colour filter (Unseen, as VXResampleAlphaWeighted marks them) the
// alpha-weighted mean colour of the source pixels their alpha came from: the fast
// linear stretch that filters the bilinear and bicubic alpha sees other pixels than
// their colour filter does.
void ColourUnseenPixels(TVXBitmap* Out, TVXBitmap* In, const std::vector<uint8_t>& Unseen) {
  const int32_t W = Out->GetWidth(), H = Out->GetHeight();
  TVXRowTable rows(Out), alpha(Out->GetAlphaChannel());
  const TVXRowTable inRows(In), inAlpha(In->GetAlphaChannel());
  VXParallelRows(H, int64_t{W} * H * 2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* unseen = Unseen.data() + static_cast<size_t>(y) * W;
      for (int32_t x = 0; x < W; ++x)
        if (unseen[x] && alpha[y][x] != 0) FootprintColour(inRows, inAlpha, W, H, x, y, rows[y] + 3 * x);
    }
  });
  rows.Commit();
}

// Whether every value of the 8-bit buffer B is the same. Colours weighted by one
// alpha value are the colours themselves, only coarser: such a picture is
// filtered as it is.
bool OneValue(TVXBitmap* B) {
  const uint8_t v = B->Scanline(0)[0];
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    const uint8_t* r = B->Scanline(y);
    if (!std::all_of(r, r + B->GetWidth(), [v](uint8_t x) { return x == v; })) return false;
  }
  return true;
}

// The filtered resampling of a rectangle into a new DstW x DstH buffer, as the
// render and the stretch copy both need it. Null when it cannot be made. With
// Layered (the view's layers composed over each other and the background), a
// picture with transparent parts is filtered with its colours weighted by their
// alpha, so that the colour of a transparent pixel never bleeds into its opaque
// neighbours; the alpha channel is filtered as it is without weighting.
std::unique_ptr<TVXBitmap> ResampledRect(TVXBitmap* S, int32_t SrcX, int32_t SrcY, int32_t SrcW, int32_t SrcH,
                                         int32_t DstW, int32_t DstH, TResampleFilter Filter, bool WithAlpha,
                                         bool ThroughCopy, std::unique_ptr<TVXBitmap> Reuse = nullptr,
                                         bool Layered = false) {
  const TVXPixelFormat f = S->GetPixelFormat();
  const bool projection = Filter == rfProjectBW || Filter == rfProjectWB;
  auto out = std::make_unique<TVXBitmap>();
  out->SetLocation(vxMemory);
  if (ThroughCopy) {
    std::unique_ptr<TVXBitmap> copy = CopyRectWithAlpha(S, SrcX, SrcY, SrcW, SrcH, WithAlpha);
    TVXBitmap* in = copy ? copy.get() : S;
    if (in->IsEmpty()) return nullptr;
    const TVXPixelFormat of = f == vx1g && projection ? vx1g : vx24RGB;
    const bool alpha = WithAlpha && in->HasAlphaChannel();
    // A buffer of the same size, format and alpha is taken as it is where the
    // filter writes every row of the picture and of the alpha channel.
    const bool wholeRows = Filter == rfFastLinear || (Filter >= rfTriangle && Filter <= rfLinear);
    if (wholeRows && Reuse && Reuse->GetLocation() == vxMemory && Reuse->GetWidth() == DstW && Reuse->GetHeight() == DstH &&
        Reuse->GetPixelFormat() == of && Reuse->HasAlphaChannel() == alpha && of == vx24RGB)
      out = std::move(Reuse);
    else if (!out->Allocate(DstW, DstH, of))
      return nullptr;
    TVXBitmap* inAlpha = alpha ? in->GetAlphaChannel() : nullptr;
    const bool weighted = Layered && alpha && f == vx24RGB && of == vx24RGB && !projection && !inAlpha->GetAllMax() &&
                          inAlpha->GetWidth() == in->GetWidth() && inAlpha->GetHeight() == in->GetHeight() &&
                          !OneValue(inAlpha);
    std::vector<uint8_t> unseen;
    // (The fast linear stretch weighs each row as it reads it.)
    if (weighted && Filter == rfFastLinear) VXStretchFastLinearWeighted24(in, out.get());
    else if (weighted) VXResampleAlphaWeighted(in, out.get(), Filter, unseen);
    else if (f == vx1g) VXResample1Bit(in, out.get(), Filter);
    else VXResampleFiltered24(in, out.get(), Filter, nullptr, nullptr);
    if (WithAlpha && in->HasAlphaChannel()) {
      TVXBitmap* a = in->GetAlphaChannel();
      TVXBitmap* oa = out->GetAlphaChannel();
      // A result without its transparency would cover what lies below it.
      if (!oa) return nullptr;
      VXResampleFiltered8(a, oa, Filter);
      oa->SetAllMax(a->GetAllMax());
      if (weighted && Filter == rfFastLinear) UnweightColours(out.get());
      else if (weighted) ColourUnseenPixels(out.get(), in, unseen);
    }
  } else {
    if (!out->Allocate(DstW, DstH, vx24RGB)) return nullptr;
    VXStretch1BitToGray(S, SrcX, SrcY, out.get(), SrcY + SrcH - 1, SrcX + SrcW - 1);
  }
  out->SetRenderOffsets(S->GetRenderOffsets());
  out->SetAdjustRendering(S->GetAdjustRendering());
  out->SetRenderContrast(S->GetRenderContrast());
  return out;
}

// Whether every alpha value of rectangle (X, Y, W, H) of Alpha is 0.
bool AlphaRectClear(TVXBitmap* Alpha, int32_t X, int32_t Y, int32_t W, int32_t H) {
  for (int32_t y = Y; y < Y + H; ++y) {
    const uint8_t* a = Alpha->Scanline(y) + X;
    uint8_t any = 0;
    for (int32_t x = 0; x < W; ++x) any |= a[x];
    if (any) return false;
  }
  return true;
}

void BuildMap(TVXRenderMap& Map, int32_t Count, double Ratio, int32_t Src, int32_t Limit) {
  Map.resize(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) Map[i] = Clamp32(Trunc64(i * Ratio + Src), 0, Limit - 1);
}

// Lowers Last while the given map has no valid entry for it (Origin is the map's
// first destination position).
int32_t LimitByGivenMap(const TVXRenderMap& Map, int32_t Origin, int32_t First, int32_t Last, int32_t Limit) {
  Last = std::min<int64_t>(Last, int64_t{Origin} + static_cast<int64_t>(Map.size()) - 1);
  while (Last >= First) {
    const int32_t v = Map[static_cast<size_t>(Last - Origin)];
    if (v >= 0 && v < Limit) break;
    --Last;
  }
  // Entries inside the range must be valid too; a hostile entry ends the range early.
  for (int32_t i = First; i <= Last; ++i) {
    const int32_t v = Map[static_cast<size_t>(i - Origin)];
    if (v < 0 || v >= Limit) return i - 1;
  }
  return Last;
}

// Runs a row renderer over bands of the destination rows. Every destination row
// depends only on its own source row (a row copied from the one above holds the
// same pixels a fresh render would), so the bands give the same bytes as one pass.
void RenderRowBands(TVXRenderRowsProc Proc, TVXBitmap* Source, const TVXRenderRowsParams& P, bool AlphaVariant) {
  const int64_t pixels = int64_t{P.x2 - P.x1 + 1} * (P.y2 - P.y1 + 1);
  const bool fileRows = Source->GetLocation() == vxFile ||
                        (Source->HasAlphaChannel() && Source->GetAlphaChannel()->GetLocation() == vxFile);
  const int64_t work = fileRows ? -1 : pixels * (AlphaVariant ? 10 : 6);
  VXParallelRows(P.y2 - P.y1 + 1, work, [&](int32_t First, int32_t Last) {
    TVXRenderRowsParams band = P;
    band.y1 = P.y1 + First;
    band.y2 = P.y1 + Last - 1;
    if (band.YMap) band.YMap = P.YMap + First;
    Proc(Source, band);
  });
}

}  // namespace

void RenderToTVXBitmapEx(TVXBitmap* Source, TVXBitmap* Dest, TVXRenderRowTable& RowTable, TVXRenderMap& XMap,
                         TVXRenderMap& YMap, const TRect* ClipRect, int32_t DstX, int32_t DstY, int32_t DstWidth,
                         int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                         bool UseAlpha, bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                         bool FreeTables, uint8_t BlendMode, TVXResampledRender* Keep) {
  if (!Source || Source->IsEmpty() || !UsableDest(Dest)) return;
  TRowMapGuard guard(Source);
  if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return;
  const int32_t DW = Dest->GetWidth(), DH = Dest->GetHeight();
  const int32_t SW = Source->GetWidth(), SH = Source->GetHeight();
  if (DstY > DH - 1 || DstX > DW - 1) return;
  Transparency = std::clamp(Transparency, 0, 255);

  const double ry = static_cast<double>(SrcHeight) / DstHeight;
  const double rx = static_cast<double>(SrcWidth) / DstWidth;
  // Clipping works in 64 bits so that far-off rectangles cannot overflow.
  int64_t dx = DstX, dy = DstY, dw = DstWidth, dh = DstHeight, sx = SrcX, sy = SrcY, sw = SrcWidth, sh = SrcHeight;
  if (dy < 0) {
    const int64_t c = Trunc64(-dy * ry);
    sy += c;
    sh -= c;
    dh += dy;
    dy = 0;
  }
  if (dx < 0) {
    const int64_t c = Trunc64(-dx * rx);
    sx += c;
    sw -= c;
    dw += dx;
    dx = 0;
  }
  if (dy + dh > DH) {
    sh -= Trunc64((dy + dh - DH) * ry);
    dh = DH - dy;
  }
  if (dx + dw > DW) {
    sw -= Trunc64((dx + dw - DW) * rx);
    dw = DW - dx;
  }
  DstX = Clamp32(dx, 0, DW - 1);
  DstY = Clamp32(dy, 0, DH - 1);
  DstWidth = Clamp32(dw, 0, DW);
  DstHeight = Clamp32(dh, 0, DH);
  SrcX = Clamp32(sx, 0, SW - 1);
  SrcY = Clamp32(sy, 0, SH - 1);
  SrcWidth = Clamp32(sw, 0, SW);
  SrcHeight = Clamp32(sh, 0, SH);
  if (DstWidth == 0 || DstHeight == 0 || SrcWidth == 0 || SrcHeight == 0) return;

  const TVXPixelFormat fmt = Source->GetPixelFormat();
  if (Filter != rfNone && (DstWidth != SrcWidth || DstHeight != SrcHeight) && (fmt == vx1g || fmt == vx24RGB)) {
    // The resamplers need the rectangle inside the source.
    SrcWidth = std::min(SrcWidth, SW - SrcX);
    SrcHeight = std::min(SrcHeight, SH - SrcY);
    const bool withAlpha = UseAlpha && Source->HasAlphaChannel();
    const bool projection = Filter == rfProjectBW || Filter == rfProjectWB;
    const bool throughCopy = DstWidth > SrcWidth || fmt != vx1g || withAlpha || projection;
    const bool kept = Keep && Keep->Valid && (Keep->Bitmap || Keep->Clear) && Keep->Source == Source &&
                      Keep->SourceW == SW && Keep->SourceH == SH && Keep->SrcX == SrcX && Keep->SrcY == SrcY &&
                      Keep->SrcW == SrcWidth && Keep->SrcH == SrcHeight && Keep->DstW == DstWidth &&
                      Keep->DstH == DstHeight && Keep->Filter == Filter && Keep->WithAlpha == withAlpha &&
                      Keep->ThroughCopy == throughCopy;
    if (kept && Keep->Clear) return;
    // A rectangle that its alpha channel hides entirely draws nothing (the transparent
    // part of a canvas under the layer laid over it): it is not resampled.
    if (!kept && withAlpha && !Source->GetAlphaChannel()->GetAllMax() &&
        AlphaRectClear(Source->GetAlphaChannel(), SrcX, SrcY, SrcWidth, SrcHeight)) {
      if (Keep) {
        std::unique_ptr<TVXBitmap> buffer = std::move(Keep->Bitmap);  // kept for the next resampling
        *Keep = TVXResampledRender{Source,   SW,     SH,        SrcX,        SrcY, SrcWidth, SrcHeight, DstWidth,
                                   DstHeight, Filter, withAlpha, throughCopy, true, std::move(buffer), true};
      }
      return;
    }
    std::unique_ptr<TVXBitmap> r;
    if (!kept) {
      try {
        r = ResampledRect(Source, SrcX, SrcY, SrcWidth, SrcHeight, DstWidth, DstHeight, Filter, withAlpha,
                          throughCopy, Keep ? std::move(Keep->Bitmap) : nullptr, true);
      } catch (...) {
        return;
      }
      if (!r) return;
      if (Keep) {
        *Keep = TVXResampledRender{Source,   SW,     SH,      SrcX,       SrcY,        SrcWidth, SrcHeight, DstWidth,
                                   DstHeight, Filter, withAlpha, throughCopy, true, std::move(r)};
      }
    }
    TVXBitmap* resampled = Keep ? Keep->Bitmap.get() : r.get();
    // The rendering settings are the source's of this paint.
    resampled->SetRenderOffsets(Source->GetRenderOffsets());
    resampled->SetAdjustRendering(Source->GetAdjustRendering());
    resampled->SetRenderContrast(Source->GetRenderContrast());
    TVXRenderMap xm, ym;
    RenderToTVXBitmapEx(resampled, Dest, RowTable, xm, ym, ClipRect, DstX, DstY, DstWidth, DstHeight, 0, 0, DstWidth,
                        DstHeight, UseAlpha, SolidBackground, Transparency, rfNone, FreeTables, BlendMode);
    return;
  }

  // Direct drawing.
  const bool builtRows = RowTable.size() != static_cast<size_t>(DH);
  if (builtRows) {
    RowTable.resize(static_cast<size_t>(DH));
    for (int32_t y = 0; y < DH; ++y) RowTable[y] = Dest->Scanline(y);
  }
  const int32_t ScaleY = Trunc(static_cast<double>(SrcHeight) / DstHeight * 16384);
  const int32_t ScaleX = Trunc(static_cast<double>(SrcWidth) / DstWidth * 16384);
  const int64_t cl = ClipRect ? ClipRect->Left : VXNoClipLow, ct = ClipRect ? ClipRect->Top : VXNoClipLow;
  const int64_t cr = ClipRect ? ClipRect->Right : VXNoClipHigh, cb = ClipRect ? ClipRect->Bottom : VXNoClipHigh;
  int32_t x1 = Clamp32(std::max<int64_t>(DstX, cl), 0, DW - 1);
  int32_t x2 = Clamp32(std::min({int64_t{DstX} + DstWidth - 1, int64_t{DW} - 1, cr}), 0, DW - 1);
  int32_t y1 = Clamp32(std::max<int64_t>(DstY, ct), 0, DH - 1);
  int32_t y2 = Clamp32(std::min({int64_t{DstY} + DstHeight - 1, int64_t{DH} - 1, cb}), 0, DH - 1);

  bool alphaInUse = UseAlpha && Source->HasAlphaChannel() && !Source->GetAlphaChannel()->GetAllMax();
  const bool noMaps = ScaleX == 16384 && ScaleY == 16384 && fmt == vx24RGB && Transparency == 255 && !alphaInUse &&
                      !Source->GetAdjustRendering() && Source->GetRenderContrast() == 0 && BlendMode == 0;
  bool builtX = false, builtY = false;
  if (noMaps) {
    // At 1:1 the source column and row follow the destination's; keep them inside.
    x2 = static_cast<int32_t>(std::min<int64_t>(x2, int64_t{DstX} + (SW - 1 - SrcX)));
    y2 = static_cast<int32_t>(std::min<int64_t>(y2, int64_t{DstY} + (SH - 1 - SrcY)));
  } else {
    // Maps are indexed from DstX and DstY, given or built, so that tables handed
    // back can be given again.
    if (!XMap.empty()) {
      x2 = LimitByGivenMap(XMap, DstX, x1, x2, SW);
    } else if (x1 <= x2) {
      BuildMap(XMap, x2 - DstX + 1, rx, SrcX, SW);
      builtX = true;
    }
    if (!YMap.empty()) {
      y2 = LimitByGivenMap(YMap, DstY, y1, y2, SH);
    } else if (y1 <= y2) {
      BuildMap(YMap, y2 - DstY + 1, ry, SrcY, SH);
      builtY = true;
    }
  }

  if (x1 <= x2 && y1 <= y2) {
    const bool alphaVariant = Transparency < 255 || alphaInUse;
    TVXRenderRowsProc proc = VXRowRenderer(fmt, alphaVariant);
    if (proc) {
      TVXRenderRowsParams p;
      p.RowTable = RowTable.data();
      p.Dest = Dest;
      p.BlendMode = BlendMode;
      p.SolidBackground = SolidBackground;
      p.ScaleY = ScaleY;
      p.ScaleX = ScaleX;
      p.y2 = y2;
      p.x2 = x2;
      p.y1 = y1;
      p.x1 = x1;
      p.DstY = DstY;
      p.DstX = DstX;
      p.SrcY = SrcY;
      p.SrcX = SrcX;
      p.YMap = noMaps ? nullptr : YMap.data() + (y1 - DstY);
      p.XMap = noMaps ? nullptr : XMap.data() + (x1 - DstX);
      p.AlphaInUse = alphaInUse;
      p.Transparency = Transparency;
      try {
        RenderRowBands(proc, Source, p, alphaVariant);
      } catch (...) {
        // A row that cannot be read ends the drawing; what was drawn stays.
      }
    }
  }
  if (FreeTables) {
    if (builtRows) TVXRenderRowTable().swap(RowTable);
    if (builtX) TVXRenderMap().swap(XMap);
    if (builtY) TVXRenderMap().swap(YMap);
  }
}

void RenderToTVXBitmap(TVXBitmap* Source, TVXBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                       int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                       int32_t Transparency, TResampleFilter Filter, uint8_t BlendMode) {
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  RenderToTVXBitmapEx(Source, Dest, rows, xm, ym, nullptr, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY, SrcWidth,
                      SrcHeight, true, false, Transparency, Filter, true, BlendMode);
}

void RenderToTBitmapEx(TVXBitmap* Source, TBitmap* Bitmap, TVXRenderRowTable& RowTable, TVXRenderMap& XMap,
                       TVXRenderMap& YMap, const TRect* ClipRect, int32_t DstX, int32_t DstY, int32_t DstWidth,
                       int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                       bool UseAlpha, bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                       bool FreeTables, uint8_t BlendMode) {
  if (!Bitmap || Bitmap->GetPixelFormat() != TPixelFormat::pf24bit) return;
  TVXBitmap wrap;
  wrap.WrapTBitmap(Bitmap, false);
  RenderToTVXBitmapEx(Source, &wrap, RowTable, XMap, YMap, ClipRect, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY,
                      SrcWidth, SrcHeight, UseAlpha, SolidBackground, Transparency, Filter, FreeTables, BlendMode);
}

void RenderToTBitmap(TVXBitmap* Source, TBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                     int32_t Transparency, TResampleFilter Filter, uint8_t BlendMode) {
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  RenderToTBitmapEx(Source, Bitmap, rows, xm, ym, nullptr, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY, SrcWidth,
                    SrcHeight, true, false, Transparency, Filter, true, BlendMode);
}

void ResampleRectInto(TVXBitmap* Source, TVXBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                      int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                      TResampleFilter Filter, int32_t Alpha) {
  if (!Source || Source->IsEmpty() || !UsableDest(Dest)) return;
  if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return;
  Alpha = std::clamp(Alpha, 0, 255);
  const int32_t SW = Source->GetWidth(), SH = Source->GetHeight();
  const TVXPixelFormat fmt = Source->GetPixelFormat();
  try {
    if (Filter != rfNone && (DstWidth != SrcWidth || DstHeight != SrcHeight)) {
      // The rectangle must lie inside the source for the resamplers.
      SrcX = std::clamp(SrcX, 0, SW - 1);
      SrcY = std::clamp(SrcY, 0, SH - 1);
      SrcWidth = std::min(SrcWidth, SW - SrcX);
      SrcHeight = std::min(SrcHeight, SH - SrcY);
      const bool throughCopy = DstWidth > SrcWidth || fmt != vx1g || Source->HasAlphaChannel();
      auto r = ResampledRect(Source, SrcX, SrcY, SrcWidth, SrcHeight, DstWidth, DstHeight, Filter, true, throughCopy);
      if (r) ResampleRectInto(r.get(), Dest, DstX, DstY, DstWidth, DstHeight, 0, 0, DstWidth, DstHeight, rfNone, Alpha);
      return;
    }
    const int32_t DW = Dest->GetWidth(), DH = Dest->GetHeight();
    const int32_t ScaleY = Trunc(static_cast<double>(SrcHeight) / DstHeight * 16384);
    const int32_t ScaleX = Trunc(static_cast<double>(SrcWidth) / DstWidth * 16384);
    const int32_t x1 = std::max(DstX, 0), y1 = std::max(DstY, 0);
    const int32_t x2 = Clamp32(int64_t{DstX} + DstWidth - 1, -1, DW - 1);
    const int32_t y2 = Clamp32(int64_t{DstY} + DstHeight - 1, -1, DH - 1);
    if (x1 > x2 || y1 > y2) return;
    const bool srcAlpha = Source->HasAlphaChannel() && !Source->GetAlphaChannel()->GetAllMax();
    // Source positions are kept inside the source whatever the rectangle says.
    std::vector<int32_t> xm(static_cast<size_t>(x2 - x1 + 1)), ym(static_cast<size_t>(y2 - y1 + 1));
    for (int32_t x = x1; x <= x2; ++x)
      xm[x - x1] = Clamp32(SrcX + ((int64_t{x - DstX} * ScaleX) >> 14), 0, SW - 1);
    for (int32_t y = y1; y <= y2; ++y)
      ym[y - y1] = Clamp32(SrcY + ((int64_t{ScaleY} * (y - DstY)) >> 14), 0, SH - 1);

    // Without memory for Dest's channel the pixels are still copied: Dest then has
    // no channel and shows them opaque.
    if (TVXBitmap* da = Dest->GetAlphaChannel(); da && srcAlpha) {
      TVXBitmap* sa = Source->GetAlphaChannel();
      for (int32_t y = y1; y <= y2; ++y) {
        const uint8_t* s = sa->Scanline(ym[y - y1]);
        uint8_t* d = da->Scanline(y);
        for (int32_t x = x1; x <= x2; ++x) d[x] = std::min<uint8_t>(static_cast<uint8_t>(Alpha), s[xm[x - x1]]);
      }
      da->SetAllMax(false);
    } else if (da) {
      const bool keepAllMax = da->GetAllMax() && Alpha == 255;
      for (int32_t y = y1; y <= y2; ++y) std::memset(da->Scanline(y) + x1, Alpha, static_cast<size_t>(x2 - x1 + 1));
      da->SetAllMax(keepAllMax);
    }

    if (fmt != vx1g && fmt != vx24RGB) return;
    for (int32_t y = y1; y <= y2; ++y) {
      const uint8_t* s = Source->Scanline(ym[y - y1]);
      uint8_t* d = Dest->Scanline(y) + int64_t{x1} * 3;
      if (fmt == vx24RGB) {
        for (int32_t x = x1; x <= x2; ++x, d += 3) std::memcpy(d, s + int64_t{xm[x - x1]} * 3, 3);
      } else {
        for (int32_t x = x1; x <= x2; ++x, d += 3) {
          const int32_t sx = xm[x - x1];
          std::memset(d, (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0, 3);
        }
      }
    }
  } catch (...) {
    // Drawing ends silently; what was drawn stays.
  }
}
