// Painting of the single-image view: the back buffer composed from the background
// and the visible layers (with masks and rotation), the layer box and outside
// dimming of the current layer, and the copy of the back buffer to the window.
#include <algorithm>
#include <cmath>

#include "sysutils.h"
#include "vistrelview.h"
#include "vxpicturebound.h"
#include "vxresample.h"
#include "vxgdiplus.h"
#include "vxrotate.h"
#include "vxutils.h"

namespace {

// Puts a layer's geometry back when a draw that changed it for a moment ends,
// however it ends.
struct TLayerGeometryGuard {
  // DrawLayers writes the size and position of a rotated copy into the layer so that the rest of
  // its code can treat it like any other. The guard copies the real values first and its
  // destructor puts them back, also when drawing throws.
  TVXLayer* Layer;
  int32_t Width, Height, PosX, PosY;
  explicit TLayerGeometryGuard(TVXLayer* L) : Layer(L), Width(L->Width), Height(L->Height), PosX(L->PosX), PosY(L->PosY) {}
  ~TLayerGeometryGuard() {
    Layer->Width = Width;
    Layer->Height = Height;
    Layer->PosX = PosX;
    Layer->PosY = PosY;
  }
  // A copy would write the old values back a second time, at the wrong moment.
  TLayerGeometryGuard(const TLayerGeometryGuard&) = delete;
  TLayerGeometryGuard& operator=(const TLayerGeometryGuard&) = delete;
};

// Lends a bitmap another alpha channel for one draw and gives the own one back.
struct TAlphaLoanGuard {
  // Does nothing until Lend is called, so DrawLayers can declare one for each layer, masked or
  // not. It lives for one pass of the loop, and the bitmap has its own channel back before the
  // next layer is drawn.
  TVXBitmap* Bitmap = nullptr;
  TVXBitmap* Own = nullptr;
  bool Active = false;
  void Lend(TVXBitmap* B, TVXBitmap* Alpha) {
    Bitmap = B;
    // The bitmap's own channel has to be noted before the attachment replaces it. Active remembers
    // whether the loan succeeded; without it there is nothing to undo.
    Own = B->HasAlphaChannel() ? B->GetAlphaChannel() : nullptr;
    Active = B->AttachAlphaChannel(Alpha);
  }
  ~TAlphaLoanGuard() {
    if (Active) {
      // The borrowed channel is detached first. A bitmap that had none of its own ends up without
      // one again.
      Bitmap->AttachAlphaChannel(nullptr);
      if (Own) Bitmap->AttachAlphaChannel(Own);
    }
  }
};

}  // namespace

void TVistrelView::SetZoomFilter(TResampleFilter Value) {
  const bool changed = Value != FZoomFilter;
  FZoomFilter = Value;
  // Both fields are written because MouseUp copies the saved filter back; a filter chosen in the
  // middle of a gesture would otherwise be lost at the release.
  FSavedZoomFilter = Value;
  if (changed) Update();
}

void TVistrelView::SetMouseInteractLayers(bool Move, bool Resize, bool RotateLayers) {
  // No exclusions are applied here: SetMouseInteract has settled them. DrawLayerBox and
  // DrawLayerGrips read these flags to decide what to show.
  FMoveLayers = Move;
  FResizeLayers = Resize;
  FRotateLayers = RotateLayers;
  Update();
}

void TVistrelView::SetDrawVersion(bool Value) {
  FDrawVersion = Value;
  if (HandleAllocated() && HasParentWindow()) Paint();
}

// A magnifying-glass layer: its bitmap becomes an enlarged copy of what lies under
// its centre, either of what is drawn already or of layer 0's pixels.
void TVistrelView::MagnifyLayer(TVXBitmap* Destination, TVXLayer* Layer, TResampleFilter Filter) {
  // The layer's bitmap is the output here: it is brought to the layer's size and its pixels and
  // alpha are overwritten, and DrawLayers then draws it like any other layer.
  TVXBitmap* b = Layer->Bitmap;
  if (Layer->Width > 0) b->SetWidth(Layer->Width);
  if (Layer->Height > 0) b->SetHeight(Layer->Height);
  const int32_t W = b->GetWidth(), H = b->GetHeight();
  if (W < 1 || H < 1) return;
  const double R = Layer->Magnify.Rate, fx = FZoomX / 100.0, fy = FZoomY / 100.0;
  // The size of the area under the glass in view pixels. With width 200 and rate 2 it is 100 at
  // 100 % zoom, and 50 at 50 %, where the glass itself covers 100.
  const int32_t sw = Trunc(W / (R / fx)), sh = Trunc(H / (R / fy));
  const int32_t cx = BitmapToViewX(Layer->PosX) + Trunc(W * fx / 2), cy = BitmapToViewY(Layer->PosY) + Trunc(H * fy / 2);
  // Subtracting the half from the whole on the far side keeps the exact size for odd numbers: 101
  // is split into 50 and 51.
  const TRect src{cx - sw / 2, cy - sh / 2, cx + sw - sw / 2, cy + sh - sh / 2};
  if (b->GetPixelFormat() != vx24RGB) b->SetPixelFormat(vx24RGB);
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  // Source 1 enlarges Destination, which at this moment holds the background and the layers below
  // this one. That is why the copy must be made in the middle of DrawLayers.
  if (Layer->Magnify.Source == 1) {
    RenderToTVXBitmapEx(Destination, b, rows, xm, ym, nullptr, 0, 0, W, H, src.Left, src.Top, src.Width(),
                        src.Height(), false, false, 255, rfNone, true, 0);
  } else {
    TVXBitmap* l0 = FLayers[0]->Bitmap;
    const int32_t x1 = ViewToBitmapX(src.Left), y1 = ViewToBitmapY(src.Top);
    const int32_t x2 = ViewToBitmapX(src.Right), y2 = ViewToBitmapY(src.Bottom);
    const int32_t iw = x2 - x1, ih = y2 - y1;
    // Layer 0 is sampled when the whole area lies inside it. Near its border the test fails and
    // the bitmap keeps the pixels it already had.
    if (x1 >= 0 && y1 >= 0 && x1 < l0->GetWidth() - iw && y1 < l0->GetHeight() - ih && iw < l0->GetWidth() &&
        ih < l0->GetHeight() && iw > 0 && ih > 0) {
      b->Fill(0);
      RenderToTVXBitmapEx(l0, b, rows, xm, ym, nullptr, 0, 0, W, H, x1, y1, iw, ih, false, false, 255, Filter, true, 0);
    }
  }
  TVXBitmap* a = b->GetAlphaChannel();
  if (Layer->Magnify.Shape == 0) {
    a->Fill(255);
    return;
  }
  // An ellipse over (0, 0, W - 1, H - 1).
  const double rx = (W - 1) / 2.0, ry = (H - 1) / 2.0;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = a->Scanline(y);
    // A bitmap one pixel high or wide has a radius of 0, and the distance is then taken as 0
    // instead of dividing by it.
    const double dy = ry > 0 ? (y + 0.5 - ry) / ry : 0.0;
    for (int32_t x = 0; x < W; ++x) {
      const double dx = rx > 0 ? (x + 0.5 - rx) / rx : 0.0;
      row[x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  }
  // The rows were written directly, so the mark for an entirely opaque channel has to be
  // withdrawn; other code tests GetAllMax and would skip the ellipse.
  a->SetAllMax(false);
}

void TVistrelView::InvalidateRectDirty(const TRect& R) {
  // Without the flag PaintToCanvas would copy the old back buffer once more. The false tells
  // Windows not to erase the area first, since the copy covers it.
  FBackBufferDirty = true;
  if (HandleAllocated()) InvalidateRect(GetHandle(), &R, false);
}

void TVistrelView::DrawViewBackground(TVXBitmap* Destination, const TRect* ClipRect) {
  TCanvas* canvas = Destination->GetCanvas();
  if (!canvas) return;
  HDC dc = canvas->GetHandle();
  // The clip keeps the background inside the part being repainted. It is set on the bitmap's
  // device context and has to be removed at the end, or later drawing on that canvas would be cut
  // as well.
  if (ClipRect) IntersectClipRect(dc, ClipRect->Left, ClipRect->Top, ClipRect->Right, ClipRect->Bottom);
  bool handled = false;
  const TRect whole{0, 0, Destination->GetWidth(), Destination->GetHeight()};
  if (OnDrawBackground) OnDrawBackground(this, canvas, whole, handled);
  // The standard background is drawn unless the event handler reports that it has done so.
  if (!handled)
    VXDrawBackground(GetComponentState(), canvas, Destination, FWallPaperStyle, FWallPaper.get(), FGradientEndColor,
                     FChessboardBrushStyle, FChessboardSize, FOffsetY + FDestHeight, FOffsetX + FDestWidth, FOffsetY,
                     FOffsetX, whole.Height(), whole.Width(), 0, 0, FBackground, FBackgroundStyle);
  if (ClipRect) SelectClipRgn(dc, nullptr);
}

// The layer's alpha limited by the mask layer's values at the same image position.
void TVistrelView::MaskLayerAlpha(TVXLayer* Layer, TVXLayer* Mask, std::unique_ptr<TVXBitmap>& Combined) {
  // The result has one value for each pixel of the layer's bitmap, whatever size the layer is
  // shown at, so it can be attached as that bitmap's alpha channel.
  TVXBitmap* lb = Layer->Bitmap;
  const int32_t w = lb->GetWidth(), h = lb->GetHeight();
  // Works on a copy of the mask's picture, since it is stripped of its alpha and converted to
  // grey; the mask layer stays as it was.
  TVXBitmap maskValues;
  maskValues.Assign(Mask->Bitmap);
  maskValues.RemoveAlphaChannel(false);
  if (maskValues.GetPixelFormat() != vx8g) maskValues.SetPixelFormat(vx8g);
  Combined = std::make_unique<TVXBitmap>(w, h, vx8g);
  const int32_t mw = maskValues.GetWidth(), mh = maskValues.GetHeight();
  // Image pixels covered by one bitmap pixel. The two layers may be scaled differently, so they
  // are brought together through image coordinates.
  const double lsx = w > 0 ? static_cast<double>(Layer->GetWidth()) / w : 1.0;
  const double lsy = h > 0 ? static_cast<double>(Layer->GetHeight()) / h : 1.0;
  const double msx = mw > 0 ? static_cast<double>(Mask->GetWidth()) / mw : 1.0;
  const double msy = mh > 0 ? static_cast<double>(Mask->GetHeight()) / mh : 1.0;
  std::vector<int32_t> cols(static_cast<size_t>(w));
  // The same columns serve every row, so they are worked out once. A bitmap 100 wide shown 200
  // wide at position 10 has a scale of 2; over an unscaled mask at 0 its column 30 meets mask
  // column 30 * 2 + 10 = 70.
  for (int32_t j = 0; j < w; ++j) cols[static_cast<size_t>(j)] = Round((j * lsx + Layer->PosX - Mask->PosX) / msx);
  TVXBitmap* own = lb->HasAlphaChannel() ? lb->GetAlphaChannel() : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t my = Round((y * lsy + Layer->PosY - Mask->PosY) / msy);
    uint8_t* out = Combined->Scanline(y);
    const uint8_t* a = own ? own->Scanline(y) : nullptr;
    // Rows and columns beyond the mask count as 0, so the layer is hidden wherever the mask does
    // not reach.
    const uint8_t* m = (my >= 0 && my < mh) ? maskValues.Scanline(my) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t mx = cols[static_cast<size_t>(x)];
      const uint8_t mv = (m && mx >= 0 && mx < mw) ? m[mx] : 0;
      // The smaller value wins: the mask can make the layer more transparent but not more opaque.
      // A layer without alpha counts as 255.
      out[x] = std::min<uint8_t>(a ? a[x] : 255, mv);
    }
  }
  // Written row by row, so the channel must not pass for fully opaque.
  Combined->SetAllMax(false);
}

void TVistrelView::DrawLayerBox(TVXBitmap* Destination, TVXLayer* Layer, int32_t Index) {
  if (Layer->VisibleBox && (FMoveLayers || FResizeLayers)) {
    if (OnDrawLayerBox) {
      // The handler replaces the standard box. The grips and the outside dimming below still
      // follow.
      OnDrawLayerBox(this, Destination->GetTBitmap(), Index);
    } else if (TCanvas* c = Destination->GetCanvas()) {
      c->GetPen()->SetStyle(TPenStyle::psDot);
      // Inverting the pixels keeps the dotted line visible on any picture, and the clear brush
      // leaves the inside untouched.
      c->GetPen()->SetMode(TPenMode::pmNot);
      c->GetBrush()->SetStyle(TBrushStyle::bsClear);
      if (Layer->Rotate != 0.0)
        c->Polygon(std::span<const TPoint>(Layer->RotatedCorners.data(), 4));
      else
        c->Rectangle(Layer->DrawnRect);
      // The canvas belongs to the back buffer and is used again by others, so its usual pen and
      // brush are put back.
      c->GetPen()->SetStyle(TPenStyle::psSolid);
      c->GetPen()->SetMode(TPenMode::pmCopy);
      c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    }
  }
  DrawLayerGrips(Destination, Layer, Index);
  // The rows are addressed as three-byte pixels below, hence the test of the pixel format.
  if (Layer->DrawOuter && Destination->GetPixelFormat() == vx24RGB) {
    const TRect& r = Layer->DrawnRect;
    for (int32_t y = 0; y < Destination->GetHeight(); ++y) {
      auto* row = reinterpret_cast<TVXRGB*>(Destination->Scanline(y));
      for (int32_t x = 0; x < Destination->GetWidth(); ++x) {
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) continue;
        // Paints the pixels whose column and row are both even or both odd, such as (0,0) and
        // (1,1), and skips (1,0). Half of the picture outside the layer shows through the pattern.
        if ((x & 1) == (y & 1)) row[x] = TVXRGB{97, 97, 97};
      }
    }
  }
}

// Sets every pen and brush property it depends on, because the canvas may come with those of
// earlier drawing. Shape 0 is a rectangle, anything else an ellipse.
void TVistrelView::DrawGrip(TVXCanvas& Canvas, const TVXViewGripStyle& Style, const TRect& R) {
  TVXPen* pen = Canvas.GetPen();
  pen->SetStyle(TPenStyle::psSolid);
  pen->SetMode(TPenMode::pmCopy);
  pen->SetWidth(1);
  pen->SetColor(Style.PenColor);
  Canvas.GetBrush()->SetStyle(Style.BrushStyle);
  Canvas.GetBrush()->SetColor(Style.BrushColor);
  if (Style.Shape == 0) Canvas.RectangleFromRect(R);
  else Canvas.EllipseFromRect(R);
}

void TVistrelView::DrawLayerGrips(TVXBitmap* Destination, TVXLayer* Layer, int32_t Index) {
  if (!Layer->VisibleBox) return;
  // Locking a layer takes its sizing grips away, but in rotate mode its centre is still shown.
  const bool sizing = FResizeLayers && !Layer->Locked;
  if (!sizing && !FRotateLayers) return;
  auto rects = GetLayerGripRects(Layer);
  if (OnDrawLayerGrip) {
    // The handler draws every grip the layer shows (grip indexes 0..8).
    TBitmap* target = Destination->GetTBitmap();
    // Starts at 8, the rotation centre, when the layer cannot be sized. The rectangle passed lives
    // in a local array, so a handler may not keep its address.
    for (int32_t i = sizing ? 0 : 8; i < 9; ++i) OnDrawLayerGrip(this, target, &rects[static_cast<size_t>(i)], i, Index);
    return;
  }
  TCanvas* c = Destination->GetCanvas();
  if (!c) return;
  TVXCanvas canvas(c, true, true);
  if (sizing)
    for (size_t i = 0; i < 8; ++i) DrawGrip(canvas, FLayerGripStyle, rects[i]);
  if (FRotateLayers) {
    // Changes a copy of the style: the centre is round whatever shape the other grips have.
    TVXViewGripStyle centre = FLayerGripStyle;
    centre.Shape = 1;
    DrawGrip(canvas, centre, rects[8]);
  }
}

namespace {

// Makes room for a layer's kept resamplings, one per piece, for layers that keep
// them; not while a mask lends the layer another alpha channel (the mask's own
// changes are not followed). False when nothing is kept.
bool KeepScaledRenders(TVXLayer* Layer, bool Masked, size_t Pieces) {
  // The entries are matched to the pieces by position. Resizing keeps those that remain, and
  // DrawLayers hands each piece its entry in the same row-by-row order every time.
  if (!Layer->KeepScaledRender || Masked) return false;
  Layer->ScaledRenders.resize(Pieces);
  return true;
}

// A rectangle [X0, X1) x [Y0, Y1) of the image.
struct TImageRect {
  // The far ends are exclusive. 64 bits let a position and a size be added without overflow.
  int64_t X0, Y0, X1, Y1;
};

// Whether Layer's alpha, as the view draws it (UseAlpha), is Value over every pixel
// of its bitmap that image rectangle R touches.
bool LayerAlphaIs(TVXLayer* Layer, bool UseAlpha, uint8_t Value, const TImageRect& R) {
  TVXBitmap* b = Layer->Bitmap;
  // A layer without usable alpha is opaque throughout, so the answer is yes for 255 and no for any
  // other value.
  if (!UseAlpha || !b->HasAlphaChannel() || b->GetAlphaChannel()->GetAllMax()) return Value == 255;
  const int64_t w = Layer->GetWidth(), h = Layer->GetHeight();
  if (w <= 0 || h <= 0) return false;
  TVXBitmap* a = b->GetAlphaChannel();
  const int64_t aw = a->GetWidth(), ah = a->GetHeight(), bw = b->GetWidth(), bh = b->GetHeight();
  // The near end rounds down and the far end up, so pixels touched in part are included. For a
  // bitmap 100 wide shown 300 wide, image columns 100 to 200 give 33 to 67, that is pixels 33 up
  // to and including 66.
  auto first = [](int64_t Offset, int64_t Bitmap, int64_t Shown) { return Offset * Bitmap / Shown; };
  auto last = [](int64_t Offset, int64_t Bitmap, int64_t Shown) { return (Offset * Bitmap + Shown - 1) / Shown; };
  const int32_t x0 = static_cast<int32_t>(std::clamp<int64_t>(first(R.X0 - Layer->PosX, bw, w), 0, aw));
  // Using x0 as the lower limit keeps the range from turning negative. A rectangle beside the
  // bitmap has no pixels to test and counts as a match.
  const int32_t x1 = static_cast<int32_t>(std::clamp<int64_t>(last(R.X1 - Layer->PosX, bw, w), x0, aw));
  const int32_t y0 = static_cast<int32_t>(std::clamp<int64_t>(first(R.Y0 - Layer->PosY, bh, h), 0, ah));
  const int32_t y1 = static_cast<int32_t>(std::clamp<int64_t>(last(R.Y1 - Layer->PosY, bh, h), y0, ah));
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = a->Scanline(y);
    if (!std::all_of(r + x0, r + x1, [Value](uint8_t v) { return v == Value; })) return false;
  }
  return true;
}

}  // namespace

// Converts the image column to the view and back, and moves by one view pixel if the way back
// lands on a neighbouring column. Two layers that meet at an image column get the same view column
// for it, so neither a gap nor an overlap appears between them.
int32_t TVistrelView::LayerEdgeViewX(int32_t X) {
  int32_t v = BitmapToViewX(X);
  const int32_t back = ViewToBitmapX(v);
  if (back < X) ++v;
  else if (back > X) --v;
  return v;
}

// The same correction for rows; DrawLayers and AbuttingCuts must both use it, or a cut would miss
// the edge of the layer above.
int32_t TVistrelView::LayerEdgeViewY(int32_t Y) {
  int32_t v = BitmapToViewY(Y);
  const int32_t back = ViewToBitmapY(v);
  if (back < Y) ++v;
  else if (back > Y) --v;
  return v;
}

// Returns matching view and source positions at which this layer is to be divided along one axis,
// both ends included, so there are at least two. A cut is made where an edge of a higher layer
// crosses this one; filtering then stops there as it does in the higher layer.
std::vector<TVistrelView::TLayerCut> TVistrelView::AbuttingCuts(int32_t Index, bool AlongX, int32_t V0, int32_t VLen,
                                                                int32_t S0, int32_t SLen) {
  std::vector<TLayerCut> cuts{{V0, S0}};
  TVXLayer* l = FLayers[static_cast<size_t>(Index)].get();
  const int32_t pos = AlongX ? l->PosX : l->PosY, len = AlongX ? l->GetWidth() : l->GetHeight();
  // "Across" is the other axis. Along it the higher layer has to span the whole of this one,
  // because a cut runs through from side to side.
  const int32_t across = AlongX ? l->PosY : l->PosX, acrossLen = AlongX ? l->GetHeight() : l->GetWidth();
  const int32_t bitmapLen = AlongX ? l->Bitmap->GetWidth() : l->Bitmap->GetHeight();
  // Only layers drawn later can lie above this one. The test of len also protects the division by
  // it further down.
  for (size_t j = static_cast<size_t>(Index) + 1; j < FLayers.size() && len > 0; ++j) {
    TVXLayer* u = FLayers[j].get();
    // Layers placed otherwise than by their position and size are left out.
    if (!u->Visible || u->Rotate != 0.0 || (u->Magnify.Enabled && u->Magnify.Rate >= 1.0)) continue;
    // The same rule by which DrawLayers leaves tiny layers out: what is not drawn hides nothing.
    if (u->Bitmap->GetWidth() < FMinLayerSize && u->Bitmap->GetHeight() < FMinLayerSize) continue;
    const int32_t uAcross = AlongX ? u->PosY : u->PosX, uAcrossLen = AlongX ? u->GetHeight() : u->GetWidth();
    if (uAcross > across || int64_t{uAcross} + uAcrossLen < int64_t{across} + acrossLen) continue;
    const int32_t uPos = AlongX ? u->PosX : u->PosY, uLen = AlongX ? u->GetWidth() : u->GetHeight();
    // The part of this layer under u is drawn apart from the rest, a little
    // otherwise than when the layer is drawn whole: u must hide what that changes.
    // Either u, drawn as a plain copy, is opaque over all of that part; or this
    // layer shows nothing there and u is opaque along the edge where the cut lies,
    // over what the filter would have carried across it.
    const bool masked = j + 1 < FLayers.size() && FLayers[j + 1]->IsMask && !u->IsMask;
    // The higher layer has to replace what is under it. A blending operation, partial transparency
    // or a mask on the next layer would let the changed pixels show through.
    if (u->Operation != 0 || u->Transparency < 255 || masked) continue;
    // The stretch shared by both layers along the axis; none means that they do not overlap.
    const int64_t from = std::max<int64_t>(pos, uPos), to = std::min<int64_t>(int64_t{pos} + len, int64_t{uPos} + uLen);
    if (from >= to) continue;
    auto part = [&](int64_t From, int64_t To) {
      const int64_t acrossEnd = int64_t{across} + acrossLen;
      return AlongX ? TImageRect{From, across, To, acrossEnd} : TImageRect{across, From, acrossEnd, To};
    };
    const bool hides = LayerAlphaIs(u, FEnableAlphaChannel, 255, part(from, to));
    if (!hides && !LayerAlphaIs(l, FEnableAlphaChannel, 0, part(from, to))) continue;
    for (const int64_t edge : {int64_t{uPos}, int64_t{uPos} + uLen}) {
      // An edge at or beyond this layer's own border divides nothing.
      if (edge <= pos || edge >= int64_t{pos} + len) continue;
      // The strip one image pixel wide just inside the higher layer: starting at its near edge, or
      // ending at its far one.
      const TImageRect line = edge == uPos ? part(edge, edge + 1) : part(edge - 1, edge);
      if (!hides && !LayerAlphaIs(u, FEnableAlphaChannel, 255, line)) continue;
      // A cut must fall between two source pixels. With 100 pixels shown over 300, an edge at 150
      // gives 15000 / 300 = 50 exactly and is used; an edge at 100 leaves a remainder and is
      // passed over.
      const int64_t scaled = (edge - pos) * bitmapLen;
      if (scaled % len != 0) continue;
      const int32_t source = static_cast<int32_t>(scaled / len);
      const int32_t view = AlongX ? LayerEdgeViewX(static_cast<int32_t>(edge)) : LayerEdgeViewY(static_cast<int32_t>(edge));
      // Cropping may have narrowed what is drawn, so the cut is also checked against the actual
      // view and source ranges. Being strictly inside them, it leaves no empty piece at either
      // end.
      if (view > V0 && view < V0 + VLen && source > S0 && source < S0 + SLen) cuts.push_back({view, source});
    }
  }
  // Sorting starts at the second entry, as the first is the fixed beginning.
  std::sort(cuts.begin() + 1, cuts.end(), [](const TLayerCut& a, const TLayerCut& b) { return a.View < b.View; });
  // Both positions must rise from piece to piece; a cut that does not is dropped.
  std::vector<TLayerCut> rising;
  // This also removes the duplicate that arises when two higher layers share an edge.
  for (const TLayerCut& c : cuts)
    if (rising.empty() || (c.View > rising.back().View && c.Source > rising.back().Source)) rising.push_back(c);
  rising.push_back({V0 + VLen, S0 + SLen});
  return rising;
}

// Composes the visible layers from index 0 upwards. ClipRect limits the drawing and may be null
// for all of it. On the way each drawn layer gets its DrawnRect and, if rotated, its corners,
// which the mouse code uses for hit tests until the next draw.
void TVistrelView::DrawLayers(TVXBitmap* Destination, TVXRenderRowTable* RowCache, bool DrawBoxes,
                              bool DrawBackground, const TRect* ClipRect) {
  // These three come first and in this order: the layers are brought up to date, then the visible
  // area, then the tables from which view positions are looked up.
  SyncLayers();
  ComputeVisibleArea();
  UpdateCoordTables();
  // With no picture to draw the back buffer still shows the background: it is
  // marked clean afterwards, so leaving it unpainted would show stale memory.
  bool drawable = FCurrentBitmap->GetWidth() != 0 && FCurrentBitmap->GetHeight() != 0;
  if (drawable && FCurrentBitmap->HasAlphaChannel()) {
    TVXBitmap* a = FCurrentBitmap->GetAlphaChannel();
    // An alpha channel whose size differs from its bitmap could not be read row by row alongside
    // it, so such a picture is treated as not drawable.
    drawable = a->GetWidth() == FCurrentBitmap->GetWidth() && a->GetHeight() == FCurrentBitmap->GetHeight();
  }
  if (!drawable) {
    if (DrawBackground) DrawViewBackground(Destination, ClipRect);
    return;
  }
  TVXRenderRowTable localRows;
  TVXRenderRowTable& rows = RowCache ? *RowCache : localRows;
  // Stays true until a layer is really drawn. Skipped layers do not clear it, so the background is
  // painted by the first visible one, whatever its index.
  bool first = true;
  const int32_t count = GetLayerCount();
  for (int32_t i = 0; i < count; ++i) {
    TVXLayer* layer = FLayers[static_cast<size_t>(i)].get();
    TVXBitmap* bmp = layer->Bitmap;
    if (!layer->Visible || FDestWidth == 0 || FDestHeight == 0) continue;
    if (bmp->GetWidth() < FMinLayerSize && bmp->GetHeight() < FMinLayerSize) continue;

    TVXLayer* mask = nullptr;
    // The layer directly above serves as mask when it is marked as one. A mask is not itself
    // masked, and rotated layers are drawn without.
    if (i + 1 < count && FLayers[static_cast<size_t>(i) + 1]->IsMask && !layer->IsMask && layer->Rotate == 0.0)
      mask = FLayers[static_cast<size_t>(i) + 1].get();
    const int32_t transparency = layer->Transparency;
    TAlphaLoanGuard alphaLoan;
    if (mask) {
      // The combined alpha is kept in the layer and built again when CachedRender has been
      // emptied, so a change that affects it must reset that field.
      if (!layer->CachedRender) MaskLayerAlpha(layer, mask, layer->CachedRender);
      alphaLoan.Lend(bmp, layer->CachedRender.get());
    }

    if (first && DrawBackground) {
      // The background is left out when this layer is certain to hide it: opaque, not transparent,
      // unmoved, unscaled, and reaching every border of the destination.
      const bool opaque = !FEnableAlphaChannel || !bmp->HasAlphaChannel() || bmp->GetAlphaChannel()->GetAllMax();
      const bool covers = FOffsetX < 1 && FOffsetY < 1 && FDestWidth >= Destination->GetWidth() &&
                          FDestHeight >= Destination->GetHeight() && opaque && transparency > 254 &&
                          layer->PosX == 0 && layer->PosY == 0 && layer->Width == 0 && layer->Height == 0;
      if (!covers) DrawViewBackground(Destination, ClipRect);
    }

    TResampleFilter filter = rfNone;
    // A filter is chosen if something is actually scaled and the delay counter is at rest. The
    // layer's own filter goes before that of the view.
    if (FFilterDelayCounter < 1 && (layer->Width != 0 || layer->Height != 0 || FZoomX != 100.0 || FZoomY != 100.0))
      filter = layer->UseResampleFilter ? layer->ResampleFilter : FZoomFilter;
    const bool solid = first && FBackgroundStyle == vxbsSolid;

    // A single layer in its natural place can use the view's visible area and its ready-made
    // coordinate tables directly. Everything else goes through the general branch.
    if (count == 1 && layer->Width == 0 && layer->Height == 0 && layer->PosX == 0 && layer->PosY == 0) {
      // The slice of the table that belongs to the visible columns. Both ends are limited to the
      // table's size, so a short table gives a shorter or empty map, not an invalid range.
      TVXRenderMap xm(FViewToBmpX.begin() + std::min<size_t>(FViewToBmpCursorX, FViewToBmpX.size()),
                      FViewToBmpX.begin() + std::min<size_t>(static_cast<size_t>(FViewToBmpCursorX) + FDestWidth,
                                                             FViewToBmpX.size()));
      TVXRenderMap ym(FViewToBmpY.begin() + std::min<size_t>(FViewToBmpCursorY, FViewToBmpY.size()),
                      FViewToBmpY.begin() + std::min<size_t>(static_cast<size_t>(FViewToBmpCursorY) + FDestHeight,
                                                             FViewToBmpY.size()));
      // A filter computes its own weights, so the nearest-pixel maps are withdrawn.
      if (filter != rfNone) {
        xm.clear();
        ym.clear();
      }
      RenderToTVXBitmapEx(bmp, Destination, rows, xm, ym, ClipRect, FOffsetX, FOffsetY, FDestWidth, FDestHeight,
                          FSourceX, FSourceY, FSourceWidth, FSourceHeight, FEnableAlphaChannel, solid, transparency,
                          filter, true, layer->Operation,
                          KeepScaledRenders(layer, mask != nullptr, 1) ? &layer->ScaledRenders[0] : nullptr);
      layer->DrawnRect = TRect{FOffsetX, FOffsetY, FOffsetX + FDestWidth, FOffsetY + FDestHeight};
      layer->DrawnGeometry = {FOffsetX, FOffsetY, FDestWidth, FDestHeight, FSourceX, FSourceY, FSourceWidth,
                              FSourceHeight};
    } else {
      // Everything below may rewrite the layer's size and position; the guard restores them at the
      // end of this branch. Its copies also supply the original position while the layer's own is
      // shifted.
      TLayerGeometryGuard geometry(layer);
      std::unique_ptr<TVXBitmap> rotated;
      TVXBitmap* src = bmp;
      if (layer->Rotate != 0.0) {
        const int32_t w = layer->GetWidth(), h = layer->GetHeight();
        // The picture is brought to the shown size before it is turned. Turning first and
        // stretching afterwards would skew a layer whose width and height are scaled differently.
        TVXBitmap sized;
        sized.Allocate(std::max(w, 1), std::max(h, 1), bmp->GetPixelFormat() == vx1g ? vx24RGB : bmp->GetPixelFormat());
        VXResample(bmp, &sized, rfNone, nullptr, TVXProgressEvent{});
        // Called for its side effect: the picture has an alpha channel before it is rotated.
        if (!sized.HasAlphaChannel()) sized.GetAlphaChannel();
        rotated = std::make_unique<TVXBitmap>();
        VXRotateToBitmap(&sized, rotated.get(), FBackground, nullptr, TVXProgressEvent{}, layer->Rotate);
        src = rotated.get();
        // The rotated picture is larger or of other proportions, and GetWidth and GetHeight have
        // to report its box from here on.
        layer->Width = rotated->GetWidth();
        layer->Height = rotated->GetHeight();
        std::array<TPoint, 4> pts{TPoint{0, 0}, TPoint{w, 0}, TPoint{w, h}, TPoint{0, h}};
        // The corners turn around the rotation centre in image pixels relative to the layer, by
        // the same angle as the picture.
        VXRotatePoints(pts, Trunc(w * layer->RotateCenterX), Trunc(h * layer->RotateCenterY), layer->Rotate);
        int32_t minX = pts[0].X, minY = pts[0].Y;
        for (const TPoint& p : pts) {
          minX = std::min(minX, p.X);
          minY = std::min(minY, p.Y);
        }
        for (size_t k = 0; k < 4; ++k) {
          // Uses the position kept by the guard and the zoom directly, giving view coordinates for
          // the box and the grips.
          layer->RotatedCorners[k].X = Trunc((pts[k].X + geometry.PosX) * FZoomX / 100.0) + FOffsetX - FViewX;
          layer->RotatedCorners[k].Y = Trunc((pts[k].Y + geometry.PosY) * FZoomY / 100.0) + FOffsetY - FViewY;
        }
        // Moves the layer to the corner of its rotated box. A layer of 100 x 50 turned by 90
        // degrees about its middle spans 25 to 75 across and -25 to 75 down, so it shifts by 25
        // and -25.
        layer->PosX += minX;
        layer->PosY += minY;
      }
      // Layer 0 is excluded because a magnifier needs something below it. The call must come
      // before the sizes are read, since it may change the bitmap.
      if (i > 0 && layer->Magnify.Enabled && layer->Magnify.Rate >= 1.0) MagnifyLayer(Destination, layer, filter);
      const int32_t dispW = layer->GetWidth(), dispH = layer->GetHeight();
      int32_t x0 = LayerEdgeViewX(layer->PosX);
      const int32_t x1 = LayerEdgeViewX(layer->PosX + dispW);
      int32_t y0 = LayerEdgeViewY(layer->PosY);
      const int32_t y1 = LayerEdgeViewY(layer->PosY + dispH);
      // The drawn size is the distance between two converted edges, not a converted width.
      // Adjoining layers thus share their border exactly, at any zoom.
      int32_t dw = x1 - x0, dh = y1 - y0;
      int32_t sx = 0, sy = 0, sw = src->GetWidth(), sh = src->GetHeight();
      // Recorded before cropping, so the box and the grips surround the entire layer, even parts
      // outside the image.
      layer->DrawnRect = TRect{x0, y0, x0 + dw, y0 + dh};
      if (layer->Cropped && dispW > 0 && dispH > 0) {
        // The full size is needed for the right and bottom side, where the scale must not be
        // affected by what was cut on the left or top.
        const int32_t drawnW = dw, drawnH = dh;
        if (ViewToBitmapX(x0) < 0) {
          // Source columns to skip at the left. A picture 200 wide shown 100 wide at position -40
          // loses 80 columns; the right edge stays in place while the left one moves to the image
          // border.
          const int32_t c = -Trunc(static_cast<double>(src->GetWidth()) / dispW * layer->PosX);
          sx = c;
          sw -= c;
          const int32_t right = x0 + dw;
          x0 = BitmapToViewX(0);
          dw = right - x0;
        }
        if (ViewToBitmapY(y0) < 0) {
          const int32_t c = -Trunc(static_cast<double>(src->GetHeight()) / dispH * layer->PosY);
          sy = c;
          sh -= c;
          const int32_t bottom = y0 + dh;
          y0 = BitmapToViewY(0);
          dh = bottom - y0;
        }
        if (layer->PosX + dispW > FImageWidth && drawnW > 0) {
          // The drawn width ends at the image border, and the source width is cut in the same
          // proportion, so the scale remains unchanged.
          dw = BitmapToViewX(FImageWidth) - x0;
          sw = Trunc(static_cast<double>(src->GetWidth()) / drawnW * dw);
        }
        if (layer->PosY + dispH > FImageHeight && drawnH > 0) {
          dh = BitmapToViewY(FImageHeight) - y0;
          sh = Trunc(static_cast<double>(src->GetHeight()) / drawnH * dh);
        }
      }
      // A layer drawn from its own bitmap is drawn in pieces cut where layers above
      // it abut (a rotated copy or a magnifier's picture is drawn whole).
      const bool whole = src != bmp || (i > 0 && layer->Magnify.Enabled && layer->Magnify.Rate >= 1.0);
      const std::vector<TLayerCut> cx =
          whole ? std::vector<TLayerCut>{{x0, sx}, {x0 + dw, sx + sw}} : AbuttingCuts(i, true, x0, dw, sx, sw);
      const std::vector<TLayerCut> cy =
          whole ? std::vector<TLayerCut>{{y0, sy}, {y0 + dh, sy + sh}} : AbuttingCuts(i, false, y0, dh, sy, sh);
      // Kept renderings are limited to the layer's own bitmap, as a rotated copy exists for this
      // draw alone. There is one for each combination of column and row piece.
      const bool keep = src == bmp && KeepScaledRenders(layer, mask != nullptr, (cx.size() - 1) * (cy.size() - 1));
      size_t piece = 0;
      for (size_t b = 0; b + 1 < cy.size(); ++b)
        for (size_t a = 0; a + 1 < cx.size(); ++a, ++piece) {
          TVXRenderMap xm, ym;
          // Neighbouring entries of the two lists bound a piece, both in the view and in the
          // source, so the pieces join without gaps and together cover the layer.
          RenderToTVXBitmapEx(src, Destination, rows, xm, ym, ClipRect, cx[a].View, cy[b].View,
                              cx[a + 1].View - cx[a].View, cy[b + 1].View - cy[b].View, cx[a].Source, cy[b].Source,
                              cx[a + 1].Source - cx[a].Source, cy[b + 1].Source - cy[b].Source, FEnableAlphaChannel,
                              solid, transparency, filter, true, layer->Operation,
                              keep ? &layer->ScaledRenders[piece] : nullptr);
        }
      layer->DrawnGeometry = {x0, y0, dw, dh, sx, sy, sw, sh};
    }
    // The box follows its layer at once, so higher layers can cover it. The selection marks, by
    // contrast, come after the last layer and lie on top of everything.
    if (DrawBoxes && i == FCurrentLayer) DrawLayerBox(Destination, layer, i);
    first = false;
  }
  // No layer was drawn, so none has painted the background either.
  if (first && DrawBackground) DrawViewBackground(Destination, ClipRect);
  if (DrawBoxes) DrawSelectionMarks(Destination);
}

void TVistrelView::DrawLayersToBitmap(TVXBitmap* Bitmap) {
  if (!Bitmap) return;
  SyncLayers();
  // Layer 0 must exist: it sets the initial size here and the extent further down.
  TVXLayer* l0 = FLayers[0].get();
  // Layers far out (a position or size near the 32-bit limits) must not wrap round
  // to a small picture, nor make one larger than any picture the library reads.
  int64_t right = int64_t{l0->PosX} + l0->GetWidth(), bottom = int64_t{l0->PosY} + l0->GetHeight();
  for (auto& l : FLayers) {
    // A cropped layer is cut at the image border and cannot enlarge the result.
    if (l->Cropped) continue;
    right = std::max(right, int64_t{l->PosX} + l->GetWidth());
    bottom = std::max(bottom, int64_t{l->PosY} + l->GetHeight());
  }
  right = std::max<int64_t>(right, 1);
  bottom = std::max<int64_t>(bottom, 1);
  // Checked before the bitmap is touched, so the caller's picture is intact when this throws.
  if (!VXSaneImageSize(right, bottom)) throw EOutOfMemory("Layers too large to flatten");
  if (Bitmap->IsEmpty() || Bitmap->GetPixelFormat() != vx24RGB) {
    // Nothing to keep: all of it is new area.
    Bitmap->Allocate(static_cast<int32_t>(right), static_cast<int32_t>(bottom), vx24RGB);
    Bitmap->Fill(ColorToRGB(FBackground));
  } else {
    // A 24-bit bitmap keeps its contents and is extended with the background colour; the layers
    // are then drawn over it.
    Bitmap->Resize(static_cast<int32_t>(right), static_cast<int32_t>(bottom), ColorToRGB(FBackground), 255, 0, 0);
  }
  // Holds the view state that is replaced for this draw. Restore may run twice, once by the
  // explicit call and once by the destructor, and Done makes the second harmless. The destructor
  // covers a draw that throws.
  struct TSaved {
    TVistrelView* V;
    double zx, zy;
    int32_t vx, vy, ox, oy, ew, eh, zw, zh, iw, ih;
    bool Done = false;
    ~TSaved() { Restore(); }
    void Restore() {
      if (Done) return;
      Done = true;
      V->FZoomX = zx;
      V->FZoomY = zy;
      V->FViewX = vx;
      V->FViewY = vy;
      V->FOffsetX = ox;
      V->FOffsetY = oy;
      V->FExtentWidth = ew;
      V->FExtentHeight = eh;
      V->FZoomedWidth = zw;
      V->FZoomedHeight = zh;
      V->FImageWidth = iw;
      V->FImageHeight = ih;
    }
  } saved{this, FZoomX, FZoomY, FViewX, FViewY, FOffsetX, FOffsetY, FExtentWidth, FExtentHeight, FZoomedWidth,
          FZoomedHeight, FImageWidth, FImageHeight};
  {
    // Everything is drawn at 100 % from the origin into the whole bitmap.
    FZoomX = FZoomY = 100.0;
    FViewX = FViewY = 0;
    FOffsetX = FOffsetY = 0;
    FExtentWidth = FZoomedWidth = l0->Bitmap->GetWidth();
    FExtentHeight = FZoomedHeight = l0->Bitmap->GetHeight();
    // Draws without boxes and background: selection marks and grips do not belong in a flattened
    // picture, and the bitmap has been filled already.
    DrawLayers(Bitmap, nullptr, false, false, nullptr);
  }
  // Restored before Update, which has to work with the real zoom and position.
  saved.Restore();
  Update();
}

void TVistrelView::PaintToCanvas(const TRect& R) {
  if (!HasParentWindow()) return;
  const int32_t vw = GetViewWidth(), vh = GetViewHeight();
  if (vw <= 0 || vh <= 0) return;
  // The back buffer has the size of the view. A new size means new memory, so the cached rows are
  // dropped and the picture has to be composed again.
  if (FBackBuffer->GetWidth() != vw || FBackBuffer->GetHeight() != vh) {
    FBackBuffer->Allocate(vw, vh, vx24RGB);
    FBackBuffer->SetLocation(vxTBitmap);
    FRowCache.clear();
    FBackBufferDirty = true;
  }
  // While nothing has changed, a repaint is a plain copy of the buffer. Code that alters the
  // picture must therefore set the flag, as InvalidateRectDirty does.
  if (FBackBufferDirty) {
    FRowCache.clear();
    DrawLayers(FBackBuffer.get(), &FRowCache, true, true, &R);
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    // Cleared last: if a layer throws, the flag stays set and the next paint tries again.
    FBackBufferDirty = false;
  }
  const int32_t w = std::min(R.Width(), vw), h = std::min(R.Height(), vh);
  TCanvas* src = FBackBuffer->GetCanvas();
  TCanvas* dst = GetCanvas();
  if (!src || !dst) return;
  // Displays with colour depths between these limits go through a stretch of equal size, because
  // the HALFTONE mode adapts the colours, which BitBlt does not.
  if (VXScreenBitsPerPixel > 23 || VXRemoteSession || VXScreenBitsPerPixel <= 8) {
    BitBlt(dst->GetHandle(), R.Left, R.Top, w, h, src->GetHandle(), R.Left, R.Top, SRCCOPY);
  } else {
    SetStretchBltMode(dst->GetHandle(), HALFTONE);
    StretchBlt(dst->GetHandle(), R.Left, R.Top, w, h, src->GetHandle(), R.Left, R.Top, w, h, SRCCOPY);
  }
  // A recreated window has a new handle: the video source still posts to the old one.
  // The first window counts too: a source made before the view had one aims nowhere.
  const HWND window = GetHandle();
  if (FLastWindowHandle != window && FIO && VXViewIOWindowChanged) VXViewIOWindowChanged(FIO);
  FLastWindowHandle = window;
}

void TVistrelView::Paint() {
  if (!HandleAllocated() || !HasParentWindow() || GetViewWidth() <= 0 || GetViewHeight() <= 0) return;
  try {
    // During an update lock the picture is not composed or copied, but the selection and the
    // events below are still handled.
    if (FUpdateLockCount == 0) {
      TRect r{0, 0, GetViewWidth(), GetViewHeight()};
      // The clip of the canvas limits the work to what needs repainting. FPaintWholeClient
      // overrides it for one paint, and an empty clip falls back to the whole view.
      if (!FPaintWholeClient) {
        const TRect clip = GetCanvas()->GetClipRect();
        if (clip.Right != 0 && clip.Bottom != 0) r = clip;
      }
      PaintToCanvas(r);
      if (OnDrawCanvas) OnDrawCanvas(this, GetCanvas(), TRect{0, 0, GetViewWidth(), GetViewHeight()});
    }
    FPaintWholeClient = false;
    // The selection is painted on the window, over the copied picture, so it can be redrawn
    // without composing the back buffer again. It is left out while a rectangle is being moved.
    if (!FRectSelectionMoving) PaintSelection(this, false);
    if (OnPaint) OnPaint(this);
    if (FDrawVersion) {
      TCanvas* c = GetCanvas();
      c->GetFont()->SetName("Arial");
      c->GetFont()->SetHeight(13);
      c->GetFont()->SetColor(clBlack);
      c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
      c->GetBrush()->SetColor(clWhite);
      const String text = "Vistrel Version " + GetVistrelVersion() + " - 23/2/2008";
      // Measured first, so that the text ends exactly at the bottom right corner.
      c->TextOut(GetViewWidth() - c->TextWidth(text), GetViewHeight() - c->TextHeight(text), text);
    }
    // Drawn after the picture and the selection, from what SetInteractionHint stored; an empty
    // text means that no gesture wants a hint.
    if (!FHintText.empty() && FEnableInteractionHints) {
      int32_t hx = FHintX, hy = FHintY;
      VXDrawHintBoxEx(GetCanvas(), hx, hy, FHintText, FHintTemplate);
    }
    if (GetOwner() && FCursorPending) {
      // A cursor that was waiting is applied with the first paint that finds an owner. Going
      // through SetCursor also makes it the resting cursor.
      SetCursor(FViewCursor);
      FCursorPending = false;
    }
  } catch (const std::exception&) {
    // A failing layer leaves the window partly painted, the program running.
  }
}
