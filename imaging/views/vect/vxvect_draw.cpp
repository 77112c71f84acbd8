// Drawing of the vector objects over the view's composed layers: directly through
// the antialiased canvas, composed through a work bitmap and a mask (transparent
// texts, soft shadows, highlighter boxes), or supersampled at twice the size where
// the antialiased canvas is missing; and the grips of the selected objects.
//
// Every loop of the drawing is bounded for any stored value: ruler ticks only for a
// finite step of at least 2 pixels, text-on-path steps of at least 1 pixel, and
// pictures sampled only over the part of the target they cover.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "vxcodepage.h"
#include "vxgdiplus.h"
#include "vxprocfx.h"
#include "vxresample.h"
#include "vxtextc.h"
#include "vxutils.h"
#include "vxvect.h"
#include "vxvect_edit.h"

namespace {

// An extent starts inverted, with Left and Top at +2000000000 and Right and Bottom at -2000000000,
// so the first point given to Extend replaces all four sides. The value must stay beyond
// CanvasLimit (67108864), or a clamped point could fail to replace it.
constexpr int32_t ExtentStart = 2000000000;
// Coordinates handed to the canvas stay well inside 32 bits.
constexpr int64_t CanvasLimit = 1 << 26;

// The limit leaves headroom for the arithmetic done on the result: doubled by the supersampling
// factor it is 134217728, which still fits 32 bits.
int32_t ClampCoord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -CanvasLimit, CanvasLimit)); }
// Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. NaN and infinity give 0, and the clamp
// comes before the cast because converting a double beyond the integer's range is undefined.
int32_t TruncD(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -static_cast<double>(CanvasLimit), static_cast<double>(CanvasLimit)));
}

// Zero stands for a format the pixel loops cannot handle. DrawObjects refuses such a target at the
// start, so the loops behind it can use the result as a stride.
int32_t BytesPerPixel(TBitmap* B) {
  switch (B->GetPixelFormat()) {
    case TPixelFormat::pf24bit: return 3;
    case TPixelFormat::pf32bit: return 4;
    default: return 0;
  }
}

// ColorToRGB turns a system colour into a plain one, and the mask drops the top byte. Red is then
// the low byte and blue the third, the reverse of the byte order in a bitmap row.
TColor ResolveColor(TColor C) { return ColorToRGB(C) & 0xFFFFFF; }

// The canvas font takes the face, height, style and escapement of the record.
void SetCanvasFont(TCanvas* Canvas, const LOGFONT& Font, TColor Color) {
  HFONT f = CreateFontIndirect(Font);
  Canvas->GetFont()->SetHandle(f);
  DeleteObject(f);
  // A LOGFONT carries no colour, so it has to be set apart from the handle.
  Canvas->GetFont()->SetColor(Color);
}

// Picture stretched to W x H with Filter, in 24 bits with its alpha channel; nil when
// the sizes are equal, the size is beyond what a repaint may allocate (the picture
// is then sampled from the nearest pixel), or the memory cannot be had.
std::unique_ptr<TVXBitmap> FilteredPicture(TVXBitmap* Picture, int64_t W, int64_t H, TResampleFilter Filter) {
  // The product is taken in 64 bits. 4096 x 4096 is exactly the limit and is still filtered, while
  // 5000 x 4000 makes 20000000 pixels and returns nullptr.
  constexpr int64_t MaxPixels = int64_t{1} << 24;
  if ((W == Picture->GetWidth() && H == Picture->GetHeight()) || W <= 0 || H <= 0 || W * H > MaxPixels) return nullptr;
  TVXBitmap* source = Picture;
  std::unique_ptr<TVXBitmap> copy;
  // The conversion to 24 bits is done on a copy, because Picture belongs to the caller and has to
  // keep its own format. The copy must live until the resampling below has read it.
  if (Picture->GetPixelFormat() != vx24RGB) {
    copy = std::make_unique<TVXBitmap>();
    copy->Assign(Picture);
    copy->SetPixelFormat(vx24RGB);
    if (copy->GetPixelFormat() != vx24RGB) return nullptr;
    source = copy.get();
  }
  auto out = std::make_unique<TVXBitmap>();
  if (!out->Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), vx24RGB)) return nullptr;
  VXResample(source, out.get(), Filter, nullptr, nullptr);
  return out;
}

}  // namespace

// The state of one drawing pass over one object, handed to the routine of each kind. The contexts
// here are built with positional initialisers for the first seven fields, so their order must not
// change without changing those places. R is a reference: the extent, the view points and the
// label rectangle are written into the record itself. Contexts made only to map coordinates leave
// the canvases null.
struct TVistrelVect::TDrawContext {
  TVXVObject& R;
  int32_t hobj;
  bool DrawingAlpha;
  int32_t Factor;
  TVXBitmap* Work;
  bool MapToView;
  TBitmap* Target;
  // Scale from object pixels to target pixels, with Factor included: a view at 150% drawn at twice
  // the size has 3.0 here.
  double zx = 1, zy = 1;
  // The mapped corners, in the order in which the record stores them, so L can exceed Rt and T can
  // exceed B. Both corners belong to the object, which is why box calls add 1 to the right and
  // bottom.
  int32_t L = 0, T = 0, Rt = 0, B = 0;
  int32_t W = 1;
  int32_t TargetW = 0, TargetH = 0;  // the drawing surface's size
  TVXCanvas* VC = nullptr;
  TCanvas* Canvas = nullptr;

  // Grows the record's extent to take in a point. ComposeObject and the supersampled path blend
  // just this area, plus the pen width, so whatever a drawing routine paints outside the object's
  // corners has to be reported here or it may be cut off.
  void Extend(int64_t X, int64_t Y) {
    R.DrawnExtent.Left = std::min<int64_t>(R.DrawnExtent.Left, ClampCoord(X));
    R.DrawnExtent.Top = std::min<int64_t>(R.DrawnExtent.Top, ClampCoord(Y));
    R.DrawnExtent.Right = std::max<int64_t>(R.DrawnExtent.Right, ClampCoord(X));
    R.DrawnExtent.Bottom = std::max<int64_t>(R.DrawnExtent.Bottom, ClampCoord(Y));
  }
  void ExtendCorners() {
    Extend(L, T);
    Extend(Rt, B);
  }
};

// The coordinate is clamped before the mapping, which gets a 32-bit value, and again after the
// multiplication by Factor, which is done in 64 bits. Without MapToView and with Factor 2, 10
// becomes 20.
int32_t TVistrelVect::ObjectToTargetX(const TDrawContext& C, int64_t X) {
  const int32_t x = ClampCoord(X);
  return ClampCoord(int64_t{C.MapToView ? BitmapToViewX(x) : x} * C.Factor);
}

int32_t TVistrelVect::ObjectToTargetY(const TDrawContext& C, int64_t Y) {
  const int32_t y = ClampCoord(Y);
  return ClampCoord(int64_t{C.MapToView ? BitmapToViewY(y) : y} * C.Factor);
}

// ---------------------------------------------------------------------------
// Painting.

void TVistrelVect::DrawLayers(TVXBitmap* Destination, TVXRenderRowTable* RowCache, bool DrawBoxes,
                              bool DrawBackground, const TRect* ClipRect) {
  // The objects lie over the composed layers, so the base class has to finish first. The editor's
  // background is refreshed last, and also when the overlay was skipped.
  TVistrelView::DrawLayers(Destination, RowCache, DrawBoxes, DrawBackground, ClipRect);
  if (!SuspendObjectDrawing && Destination) DrawObjectOverlay(Destination->GetTBitmap());
  RefreshMemoEditorBackground(Destination);
}

void TVistrelVect::Paint() {
  // A paint with the mouse button held switches to fast drawing: DrawObjects then skips the
  // composition, and smoothing is off. A timer that is already running leaves FastDraw as it
  // stands.
  if (!FRedrawTimer->GetEnabled() && !FastDraw && VXIsPrimaryMouseDown()) {
    FastDraw = true;
    FRedrawTimer->SetEnabled(true);
  }
  TVistrelView::Paint();
  // The previews go straight onto the window after the base paint, so they do not become part of
  // the composed layers.
  PaintDrawingPreview();
  PaintMeasureHint();
}

// The measuring line or angle being drawn, over the freshly painted window: with the
// template's attributes (the angle's own), the length or angle written as it will be.
void TVistrelVect::PaintDrawingPreview() {
  const TVXVEditState& E = EditState();
  if (E.Preview == TVXVEditState::pvNone || !HandleAllocated()) return;
  TVXVObject R;
  if (E.Preview == TVXVEditState::pvMeasure) {
    // The end points of the preview are view positions. They are turned back into bitmap
    // coordinates here because the length is computed from the record, while the line itself is
    // drawn between the view points.
    R = FTemplate;
    R.Kind = vxokMeasure;
    R.Left = ViewToBitmapX(E.PreviewA.X), R.Top = ViewToBitmapY(E.PreviewA.Y);
    R.Right = ViewToBitmapX(E.PreviewB.X), R.Bottom = ViewToBitmapY(E.PreviewB.Y);
  } else {
    const TVXVObject* angle = GetObjectRecord(E.AngleObject);
    if (!angle) return;
    R = *angle;
    // The mouse position stands in for the first point that is still undefined, and the loop stops
    // there, so later points stay undefined. R is a copy, and the stored object does not change.
    for (TPoint& p : R.AnglePoints)
      if (p.X == VXUndefinedAnglePoint) {
        p = TPoint{ViewToBitmapX(E.PreviewB.X), ViewToBitmapY(E.PreviewB.Y)};
        break;
      }
  }
  TCanvas* canvas = GetCanvas();
  // There is no target bitmap here, just the window's canvas. That works because DrawAngle and
  // DrawMeasure do not touch C.Target; a routine that does cannot be called with this context.
  TDrawContext C{R, -1, false, 1, nullptr, true, nullptr};
  // With no target to ask, the client area serves as the surface; DrawMeasure uses this size to
  // leave out the ticks that lie far outside.
  C.TargetW = GetClientWidth();
  C.TargetH = GetClientHeight();
  C.zx = GetZoomX() / 100.0;
  C.zy = GetZoomY() / 100.0;
  C.W = ZoomedPenWidth(R, C.zx, C.zy);
  C.Canvas = canvas;
  TVXCanvas vc(canvas, FObjAntialias && !FastDraw, VXGDIPlusUsable());
  C.VC = &vc;
  PrepareObjectCanvas(vc, R, C.W);
  if (E.Preview == TVXVEditState::pvAngle) {
    DrawAngle(C);
    return;
  }
  double ux, uy;
  ComputeUnitScale(R.MeasureUnit, ux, uy);
  // The differences are taken in floating point, so extreme corners cannot overflow, and each axis
  // has its own scale. With 0.01 units per pixel on both axes, 300 by 400 pixels give 3 and 4,
  // hence a length of 5.
  const double dx = std::fabs(static_cast<double>(R.Right) - R.Left) * ux;
  const double dy = std::fabs(static_cast<double>(R.Bottom) - R.Top) * uy;
  DrawMeasure(C, E.PreviewA, E.PreviewB, std::sqrt(dx * dx + dy * dy));
}

// The objects come first, then the grips over them, then the points of the polyline being edited.
// The count restarts before the early return, so an empty target reports no drawn objects.
void TVistrelVect::DrawObjectOverlay(TBitmap* Target) {
  FDrawnCount = 0;
  if (!Target || Target->GetEmpty()) return;
  DrawObjects(-1, FObjAntialias, Target);
  DrawSelectionGrips(Target->GetCanvas());
  // This has to follow DrawObjects, because the dots are placed at the ViewPoints which the
  // drawing of the polyline computes.
  if (ObjectInteract.Contains(oiEditPolylinePoints)) DrawPolylinePoints(Target->GetCanvas());
}

// Draws one object when hobj is zero or more, otherwise the whole list in its order, so later
// objects cover earlier ones.
void TVistrelVect::DrawObjects(int32_t hobj, bool, TBitmap* Target) {
  if (!Target || Target->GetEmpty() || BytesPerPixel(Target) == 0) return;
  if (SupersampleObjects && !FObjects.empty() && !VXGDIPlusUsable()) {
    DrawObjectsSupersampled(hobj, Target);
    return;
  }
  // The loop runs over a copy of the list, so a draw event that changes FObjects does not upset
  // the iteration; an object whose record has gone is skipped by the null test.
  const std::vector<int32_t> list = hobj >= 0 ? std::vector<int32_t>{hobj} : FObjects;
  for (int32_t h : list) {
    TVXVObject* r = GetObjectRecord(h);
    if (!r) continue;
    // Transparency alone sends just captions and memos through the composition. The other kinds
    // get it from the pen and brush set in PrepareObjectCanvas, or per pixel in DrawObjectPicture:
    // a rectangle at 128 is drawn directly, a caption at 128 is composed.
    const bool plain = !r->SoftShadow.Enabled && !r->Highlight &&
                       (r->Transparency == 255 || (r->Kind != vxokCaption && r->Kind != vxokMemo));
    // Fast drawing gives up shadows, the composed highlighter and transparent text for speed; each
    // object is then drawn once, directly onto the target.
    if (FastDraw || plain)
      DrawObject(*r, h, false, 1, nullptr, true, true, Target);
    else
      ComposeObject(*r, h, Target);
  }
}

// ---------------------------------------------------------------------------
// Composition through a work bitmap and a mask.

namespace {

// Blends Area of Source (24-bit, with its alpha channel) onto Target, moved by
// (DX, DY) and clipped to Target.
void BlendArea(TVXBitmap* Source, const TRect& Area, TBitmap* Target, int32_t DX = 0, int32_t DY = 0) {
  const int32_t bpp = BytesPerPixel(Target);
  TVXBitmap* alpha = Source->HasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  // The clipping is against Target alone, expressed in Source coordinates: with DX = 5 and a
  // target 100 wide, x runs from -5 to 94 at most. Area itself must therefore lie inside Source.
  const int32_t x0 = std::max(Area.Left, -DX), x1 = std::min(Area.Right, Target->GetWidth() - DX);
  const int32_t y0 = std::max(Area.Top, -DY), y1 = std::min(Area.Bottom, Target->GetHeight() - DY);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* dst = Target->ScanLine(y + DY);
    const uint8_t* src = Source->Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int32_t x = x0; x < x1; ++x) {
      // A source without an alpha channel counts as opaque.
      const uint32_t k = a ? a[x] : 255;
      if (k == 0) continue;
      uint8_t* d = dst + (x + DX) * bpp;
      const uint8_t* s = src + x * 3;
      // The weights k and 255 - k add up to 255, and the 127 rounds to the nearest value. With k =
      // 128, source 200 and target 100 the sum is 38427, which gives 150. Only three bytes are
      // written, so the fourth byte of a 32-bit target stays as it was.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * k + d[c] * (255 - k) + 127) / 255);
    }
  }
}

// Steps three bytes per pixel and writes blue, green, red, so the bitmap must be 24-bit.
void FillBitmap(TVXBitmap* B, TColor Color) {
  const TColor c = ResolveColor(Color);
  const uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    uint8_t* p = B->Scanline(y);
    for (int32_t x = 0; x < B->GetWidth(); ++x, p += 3) p[0] = b, p[1] = g, p[2] = r;
  }
}

// The grey t as a colour of the mask pass.
TColor MaskGrey(int32_t t) {
  // The transparency becomes equal red, green and blue, so 128 gives 0x808080 and any one of the
  // bytes can be read back as the alpha.
  const int32_t v = std::clamp(t, 0, 255);
  return static_cast<TColor>(v | v << 8 | v << 16);
}

// The recorded extent widened by the pen, cut to the bitmap, with right and bottom exclusive. An
// extent of 10 to 50 with a pen of 3 in a width of 100 gives Left 7 and Right 54. An object beyond
// the edge leaves a strip one pixel wide, not an empty area. Width and Height must be at least 1,
// since std::clamp needs ordered bounds.
TRect ClampedArea(const TVXVObject& R, int32_t Width, int32_t Height) {
  const int32_t p = std::max(0, R.DrawnPenWidth);
  int64_t l = int64_t{R.DrawnExtent.Left} - p, t = int64_t{R.DrawnExtent.Top} - p;
  int64_t r = int64_t{R.DrawnExtent.Right} + p, b = int64_t{R.DrawnExtent.Bottom} + p;
  l = std::clamp<int64_t>(l, 0, Width - 1), r = std::clamp<int64_t>(r, 0, Width - 1);
  t = std::clamp<int64_t>(t, 0, Height - 1), b = std::clamp<int64_t>(b, 0, Height - 1);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  return Rect(static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r + 1), static_cast<int32_t>(b + 1));
}

// Copies the alpha mask (red bytes of a 24-bit bitmap) into the alpha channel.
void MaskToAlpha(TBitmap* Mask, TVXBitmap* Dest) {
  TVXBitmap* a = Dest->GetAlphaChannel();
  const int32_t bpp = BytesPerPixel(Mask);
  for (int32_t y = 0; y < Dest->GetHeight(); ++y) {
    const uint8_t* m = Mask->ScanLine(y);
    uint8_t* d = a->Scanline(y);
    // Byte 2 of a pixel is the red one; the mask is drawn in grey, so it holds the same value as
    // the other two. The mask must be at least as large as Dest.
    for (int32_t x = 0; x < Dest->GetWidth(); ++x) d[x] = m[x * bpp + 2];
  }
  a->SetAllMax(false);
}

}  // namespace

// The object's box in target pixels, its corners clamped into the target at once
// in 64-bit arithmetic, so that any stored corner costs the same.
TRect TVistrelVect::HighlightArea(const TVXVObject& R, int32_t hobj, TBitmap* Target) {
  // The context wants a record it may write to, hence the cast; the two mapping functions only
  // read from it.
  TDrawContext probe{const_cast<TVXVObject&>(R), hobj, false, 1, nullptr, true, Target};
  const int64_t w = Target->GetWidth(), h = Target->GetHeight();
  const int64_t l = ObjectToTargetX(probe, std::min<int64_t>(R.Left, R.Right));
  const int64_t t = ObjectToTargetY(probe, std::min<int64_t>(R.Top, R.Bottom));
  // Mapping the pixel after the last one gives the far edge of the last object pixel, which covers
  // several target pixels when the view is enlarged. The result is exclusive, and a box wholly
  // outside the target comes out empty, so the copying loops do nothing.
  const int64_t r = ObjectToTargetX(probe, std::max<int64_t>(R.Left, R.Right) + 1);
  const int64_t b = ObjectToTargetY(probe, std::max<int64_t>(R.Top, R.Bottom) + 1);
  return Rect(static_cast<int32_t>(std::clamp<int64_t>(l, 0, w)), static_cast<int32_t>(std::clamp<int64_t>(t, 0, h)),
              static_cast<int32_t>(std::clamp<int64_t>(r, 0, w)), static_cast<int32_t>(std::clamp<int64_t>(b, 0, h)));
}

// The object is drawn twice: once for its colours into the work bitmap, once in grey to obtain its
// alpha. The shadow is then added to that pair, and the affected area is blended onto the target.
void TVistrelVect::ComposeObject(TVXVObject& R, int32_t hobj, TBitmap* Target) {
  const int32_t w = Target->GetWidth(), h = Target->GetHeight();
  // The work bitmap is kept between calls and shared with the supersampled path, which may have
  // left it at twice the size, hence the comparison of both dimensions.
  if (!FComposition || FComposition->GetWidth() != w || FComposition->GetHeight() != h) {
    FComposition = std::make_unique<TVXBitmap>();
    FComposition->Allocate(w, h, vx24RGB);
  }
  TVXBitmap* comp = FComposition.get();
  // Starting from the pen colour lets the smoothed edges of text mix with their own colour; the
  // fading is left to the alpha alone, and no dark or light fringe appears.
  FillBitmap(comp, R.PenColor);
  TBitmap* compBitmap = comp->GetTBitmap();
  if (R.Highlight) {
    // The area under the object, so that the highlighter works on what is there.
    const TRect a = HighlightArea(R, hobj, Target);
    const int32_t bpp = BytesPerPixel(Target);
    for (int32_t y = a.Top; y < a.Bottom; ++y) {
      const uint8_t* s = Target->ScanLine(y);
      uint8_t* d = compBitmap->ScanLine(y);
      for (int32_t x = a.Left; x < a.Right; ++x)
        for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[x * bpp + c];
    }
  }
  // False means that the object is hidden or outside the view, and nothing is blended. Every pass
  // that gets through fires the draw events and raises FDrawnCount, so a composed object does so
  // twice.
  if (!DrawObject(R, hobj, false, 1, comp, true, true, compBitmap)) return;
  comp->SyncFromTBitmap();
  // From here a pixel is invisible unless the picture or the mask gives it an alpha, which hides
  // the pen-coloured filling around the object.
  comp->GetAlphaChannel()->Fill(0);
  const bool picture = R.Kind == vxokPicture && GetPicture(R.PictureIndex);
  // DrawObjectPicture writes the alpha of the work bitmap itself, and the fill above has just
  // erased it. The second drawing puts it back, so pictures need no mask.
  if (picture) {
    DrawObject(R, hobj, false, 1, comp, true, true, compBitmap);
    comp->SyncFromTBitmap();
  } else {
    TBitmap mask;
    mask.SetPixelFormat(TPixelFormat::pf24bit);
    mask.SetSize(w, h);
    const TColor pen = R.PenColor, brush = R.BrushColor, label = R.LabelBrushColor, border = R.MemoBorderColor;
    // The colours are overwritten in the record itself for the mask pass, so they have to be put
    // back before anything else reads it. Text is covered too, as it is drawn in the pen colour.
    // Full transparency value 255 gives white, which means opaque.
    R.PenColor = R.BrushColor = R.LabelBrushColor = R.MemoBorderColor = MaskGrey(R.Transparency);
    // DrawObject restarts the extent and the pen width on each call, so those of the visible pass
    // are saved before the mask pass.
    const TRect extent = R.DrawnExtent;
    const int32_t penWidth = R.DrawnPenWidth;
    DrawObject(R, hobj, true, 1, nullptr, true, true, &mask);
    R.PenColor = pen, R.BrushColor = brush, R.LabelBrushColor = label, R.MemoBorderColor = border;
    // The extent of the visible pass is the one that counts.
    UnionRect(R.DrawnExtent, R.DrawnExtent, extent);
    R.DrawnPenWidth = std::max(penWidth, R.DrawnPenWidth);
    MaskToAlpha(&mask, comp);
  }
  TRect area = ClampedArea(R, w, h);
  if (R.SoftShadow.Enabled) {
    const TVXRGB c = R.SoftShadow.Color;
    // The colour is packed here with red in the third byte, unlike a TColor, and the right and
    // bottom are passed as inclusive. The result is the margin by which the shadow reaches beyond
    // the area, and the blended area grows by it.
    const int32_t m = VXSoftShadowRect(comp, R.SoftShadow.OffsetX, R.SoftShadow.OffsetY, R.SoftShadow.Radius,
                                       R.SoftShadow.Intensity, c.r << 16 | c.g << 8 | c.b, area.Left, area.Top,
                                       area.Right - 1, area.Bottom - 1);
    area.Left = std::max(0, area.Left - m), area.Top = std::max(0, area.Top - m);
    area.Right = std::min(w, area.Right + m), area.Bottom = std::min(h, area.Bottom + m);
  }
  BlendArea(comp, area, Target);
}

// ---------------------------------------------------------------------------
// The supersampled path: objects drawn at twice the size onto a work bitmap and
// reduced to the target, for smooth edges without the antialiased canvas.

void TVistrelVect::DrawObjectsSupersampled(int32_t hobj, TBitmap* Target) {
  // Without antialiasing the same path runs at the normal size, and the reduction at the end is
  // left out.
  const int32_t f = FObjAntialias ? 2 : 1;
  const int32_t w = Target->GetWidth(), h = Target->GetHeight();
  const int64_t cw = int64_t{w} * f, ch = int64_t{h} * f;
  if (!FComposition || FComposition->GetWidth() != cw || FComposition->GetHeight() != ch) {
    FComposition = std::make_unique<TVXBitmap>();
    if (!FComposition->Allocate(static_cast<int32_t>(cw), static_cast<int32_t>(ch), vx24RGB)) return;
  }
  TVXBitmap* comp = FComposition.get();
  const std::vector<int32_t> list = hobj >= 0 ? std::vector<int32_t>{hobj} : FObjects;
  const int32_t bpp = BytesPerPixel(Target);
  for (int32_t hh : list) {
    TVXVObject* r = GetObjectRecord(hh);
    if (!r) continue;
    // The reduction averages neighbouring samples, so those just outside the object need its
    // colour as well, or they would tint its edge.
    if (f > 1) FillBitmap(comp, r->PenColor);
    TBitmap* compBitmap = comp->GetTBitmap();
    if (r->Highlight) {
      // Each target pixel is repeated over f x f samples: at twice the size, pixel 5 fills the
      // samples 10 and 11. The highlighter then combines its colour with what lies under it.
      for (int64_t y = 0; y < ch; ++y) {
        const uint8_t* s = Target->ScanLine(static_cast<int32_t>(y / f));
        uint8_t* d = compBitmap->ScanLine(static_cast<int32_t>(y));
        for (int64_t x = 0; x < cw; ++x)
          for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[(x / f) * bpp + c];
      }
    }
    if (!DrawObject(*r, hh, false, f, comp, true, true, compBitmap)) continue;
    comp->SyncFromTBitmap();
    comp->GetAlphaChannel()->Fill(0);
    // The same two ways to an alpha as in ComposeObject: a picture writes its own in a second
    // pass, anything else goes through a grey mask.
    if (r->Kind == vxokPicture && GetPicture(r->PictureIndex)) {
      DrawObject(*r, hh, false, f, comp, true, true, compBitmap);
      comp->SyncFromTBitmap();
    } else {
      TBitmap mask;
      mask.SetPixelFormat(TPixelFormat::pf24bit);
      mask.SetSize(static_cast<int32_t>(cw), static_cast<int32_t>(ch));
      const TColor pen = r->PenColor, brush = r->BrushColor, label = r->LabelBrushColor, border = r->MemoBorderColor;
      r->PenColor = r->BrushColor = r->LabelBrushColor = r->MemoBorderColor = MaskGrey(r->Transparency);
      const TRect extent = r->DrawnExtent;
      DrawObject(*r, hh, true, f, nullptr, true, true, &mask);
      r->PenColor = pen, r->BrushColor = brush, r->LabelBrushColor = label, r->MemoBorderColor = border;
      UnionRect(r->DrawnExtent, r->DrawnExtent, extent);
      MaskToAlpha(&mask, comp);
    }
    TRect area = ClampedArea(*r, static_cast<int32_t>(cw), static_cast<int32_t>(ch));
    // The area is drawn in by two samples, one target pixel, on each side. One that is at most
    // four samples wide or high becomes empty, and is skipped below unless the shadow widens it
    // again.
    if (f > 1) area = Rect(area.Left + 2, area.Top + 2, area.Right - 2, area.Bottom - 2);
    if (r->SoftShadow.Enabled) {
      const TVXRGB c = r->SoftShadow.Color;
      // Offsets and radius are lengths and grow with f, so that the shadow has its intended size
      // after the reduction; the intensity is not a length and stays.
      const int32_t m =
          VXSoftShadowRect(comp, r->SoftShadow.OffsetX * f, r->SoftShadow.OffsetY * f, r->SoftShadow.Radius * f,
                           r->SoftShadow.Intensity, c.r << 16 | c.g << 8 | c.b, area.Left, area.Top, area.Right - 1,
                           area.Bottom - 1);
      area.Left = std::max(0, area.Left - m), area.Top = std::max(0, area.Top - m);
      area.Right = std::min<int32_t>(static_cast<int32_t>(cw), area.Right + m);
      area.Bottom = std::min<int32_t>(static_cast<int32_t>(ch), area.Bottom + m);
    }
    if (area.IsEmpty()) continue;
    if (f == 1) {
      BlendArea(comp, area, Target);
      continue;
    }
    // Reduced to half size with the triangle filter, colours and alpha alike: the area
    // is widened to whole pairs of samples, so that it maps onto whole pixels, and
    // the filter reads two samples beyond it on every side.
    const int32_t x0 = area.Left & ~1, y0 = area.Top & ~1;
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(cw, (int64_t{area.Right} + 1) & ~int64_t{1}));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(ch, (int64_t{area.Bottom} + 1) & ~int64_t{1}));
    if (x1 - x0 < 2 || y1 - y0 < 2) continue;
    // The borders stay even, so every halving below is exact. For 6 to 22 the part runs from 4 to
    // 24, 20 samples wide, and its half is 10 wide.
    const int32_t px0 = std::max(0, x0 - 2), py0 = std::max(0, y0 - 2);
    const int32_t px1 = static_cast<int32_t>(std::min<int64_t>(cw, x1 + 2));
    const int32_t py1 = static_cast<int32_t>(std::min<int64_t>(ch, y1 + 2));
    TVXBitmap part, half;
    part.SetLocation(vxMemory);
    half.SetLocation(vxMemory);
    if (!part.Allocate(px1 - px0, py1 - py0, vx24RGB) || !half.Allocate((px1 - px0) / 2, (py1 - py0) / 2, vx24RGB))
      continue;
    TVXBitmap* alpha = comp->GetAlphaChannel();
    TVXBitmap* partAlpha = part.GetAlphaChannel();
    TVXBitmap* halfAlpha = half.GetAlphaChannel();
    if (!partAlpha || !halfAlpha) continue;
    for (int32_t y = py0; y < py1; ++y) {
      // Only the part around the object is copied, so the cost of the reduction follows the
      // object's size and not the view's.
      std::memcpy(part.Scanline(y - py0), comp->Scanline(y) + int64_t{px0} * 3, static_cast<size_t>(px1 - px0) * 3);
      std::memcpy(partAlpha->Scanline(y - py0), alpha->Scanline(y) + px0, static_cast<size_t>(px1 - px0));
    }
    partAlpha->SetAllMax(false);
    VXResampleFiltered24(&part, &half, rfTriangle, nullptr, nullptr);
    VXResampleFiltered8(partAlpha, halfAlpha, rfTriangle);
    halfAlpha->SetAllMax(false);
    // Blends the area without the extra samples. In the example the columns 1 to 8 of the half are
    // moved by 2 and land on the target pixels 3 to 10, which are the samples 6 to 21.
    BlendArea(&half, Rect((x0 - px0) / 2, (y0 - py0) / 2, (x1 - px0) / 2, (y1 - py0) / 2), Target, px0 / 2, py0 / 2);
  }
}

// ---------------------------------------------------------------------------
// One object.

int32_t TVistrelVect::ZoomedPenWidth(const TVXVObject& R, double ZX, double ZY) {
  const int32_t w =
      FZoomObjectsWidth ? static_cast<int32_t>(std::ceil(std::max(std::min(ZX, ZY) * R.PenWidth, 1.0))) : R.PenWidth;
  return std::clamp(w, 1, 10000);
}

void TVistrelVect::PrepareObjectCanvas(TVXCanvas& VC, const TVXVObject& R, int32_t PenWidth) {
  // The condition is the one used when the canvas is constructed, so both agree on whether edges
  // are smoothed.
  VC.SetSmoothingMode(FObjAntialias && !FastDraw ? 5 : 2);
  TVXPen* pen = VC.GetPen();
  pen->SetStyle(R.PenStyle);
  pen->SetWidth(static_cast<float>(PenWidth));
  pen->SetMode(TPenMode::pmCopy);
  pen->SetColor(R.PenColor);
  pen->SetTransparency(R.Transparency);
  VC.GetBrush()->SetTransparency(R.Transparency);
  VC.GetBrush()->SetColor(R.BrushColor);
  VC.GetBrush()->SetStyle(R.BrushStyle);
}

// Maps the object to the target, prepares the canvas and draws the kind, with the events around
// it. Returns true only when the object went through drawing. A hidden or clipped object returns
// false with its extent already reset, while a missing or empty target leaves the record
// untouched.
bool TVistrelVect::DrawObject(TVXVObject& R, int32_t hobj, bool DrawingAlpha, int32_t Factor, TVXBitmap* Work,
                              bool MapToView, bool ClipToView, TBitmap* Target) {
  if (!Target || Target->GetEmpty()) return false;
  TDrawContext C{R, hobj, DrawingAlpha, std::max(1, Factor), Work, MapToView, Target};
  C.TargetW = Target->GetWidth();
  C.TargetH = Target->GetHeight();
  // Without MapToView the object is drawn in its own pixels, scaled by Factor alone.
  if (MapToView) {
    C.zx = GetZoomX() / 100.0;
    C.zy = GetZoomY() / 100.0;
  }
  C.zx *= C.Factor;
  C.zy *= C.Factor;
  C.L = ObjectToTargetX(C, R.Left);
  C.T = ObjectToTargetY(C, R.Top);
  C.Rt = ObjectToTargetX(C, R.Right);
  C.B = ObjectToTargetY(C, R.Bottom);
  // Written into the record, not just into this pass: a highlighter box has no outline, and its
  // width serves merely as the margin of the blended area.
  if (R.Highlight) R.PenWidth = 1;
  C.W = ZoomedPenWidth(R, C.zx, C.zy);
  if (R.Kind == vxokPicture) {
    // A scaled picture has to fill its last pixel completely. With Factor 2 and no view mapping,
    // Right = 9 maps to (9 + 1) * 2 - 1 = 19, while mapping 9 directly would stop at 18 and leave
    // a column bare.
    if (C.zx != 1) C.Rt = ObjectToTargetX(C, int64_t{R.Right} + 1) - 1;
    if (C.zy != 1) C.B = ObjectToTargetY(C, int64_t{R.Bottom} + 1) - 1;
  }
  R.DrawnExtent = Rect(ExtentStart, ExtentStart, -ExtentStart, -ExtentStart);
  R.DrawnPenWidth = C.W;
  if (!(R.Flags & vxofVisible)) return false;
  if (ClipToView && MapToView) {
    // The visible part is the client area, scaled like the coordinates; a view without a client
    // size falls back on the target's.
    const int32_t vw = (GetClientWidth() > 0 ? GetClientWidth() : Target->GetWidth()) * C.Factor;
    const int32_t vh = (GetClientHeight() > 0 ? GetClientHeight() : Target->GetHeight()) * C.Factor;
    const TRect box = VXObjectBox(R);
    const int32_t bl = ObjectToTargetX(C, box.Left), bt = ObjectToTargetY(C, box.Top);
    const int32_t br = ObjectToTargetX(C, box.Right), bb = ObjectToTargetY(C, box.Bottom);
    // The test joins the object's box with its mapped corners and sorts them, since the stored
    // corners may be in any order.
    if (!VXBoxesOverlap(std::min({bl, br, C.L, C.Rt}), std::min({bt, bb, C.T, C.B}), std::max({bl, br, C.L, C.Rt}),
                        std::max({bt, bb, C.T, C.B}), 0, 0, vw, vh))
      return false;
  }
  TCanvas* canvas = Target->GetCanvas();
  C.Canvas = canvas;
  // The mask pass stays away from GDI+; its grey already carries the transparency.
  TVXCanvas vc(canvas, FObjAntialias && !FastDraw, !DrawingAlpha && VXGDIPlusUsable());
  C.VC = &vc;
  PrepareObjectCanvas(vc, R, C.W);
  bool handled = false;
  const TRect destRect = Rect(C.L, C.T, C.Rt, C.B);
  // A handler that sets handled takes the place of DrawKind. The count, the second event and the
  // extent still follow, so what it draws within the corners is also composed. The rectangle it
  // gets is not sorted.
  if (OnBeforeDrawObject) OnBeforeDrawObject(this, hobj, Target, destRect, DrawingAlpha, handled);
  if (!handled) DrawKind(C);
  ++FDrawnCount;
  if (OnAfterDrawObject) OnAfterDrawObject(this, hobj, Target, destRect, DrawingAlpha, handled);
  C.ExtendCorners();
  return true;
}

void TVistrelVect::DrawKind(TDrawContext& C) {
  TVXVObject& R = C.R;
  TVXCanvas& vc = *C.VC;
  switch (R.Kind) {
    case vxokLine:
    case vxokLabeledLine: {
      // A thick line ends and turns round, as a stroke of a broad pen would.
      if (C.W > 1) vc.GetPen()->SetRoundEnds();
      vc.DrawLine(C.L, C.T, C.Rt, C.B);
      C.ExtendCorners();
      // The length of the arrow head follows the vertical scale and its width the horizontal one.
      // Each head points away from the other end of the line.
      const int32_t len = TruncD(R.ArrowLength * C.zy), wid = TruncD(R.ArrowWidth * C.zx);
      DrawArrowHead(C, len, wid, R.StartArrow, TPoint{C.L, C.T}, TPoint{C.Rt, C.B});
      DrawArrowHead(C, len, wid, R.EndArrow, TPoint{C.Rt, C.B}, TPoint{C.L, C.T});
      if (R.Kind == vxokLabeledLine) DrawLineLabel(C);
      break;
    }
    case vxokRectangle:
      if (R.Highlight) {
        const int32_t bpp = BytesPerPixel(C.Target);
        const TColor col = ResolveColor(R.BrushColor);
        const uint8_t cb[3] = {static_cast<uint8_t>(col >> 16), static_cast<uint8_t>(col >> 8), static_cast<uint8_t>(col)};
        const int32_t l = std::clamp(std::min(C.L, C.Rt), 0, C.Target->GetWidth());
        const int32_t r = std::clamp(std::max(C.L, C.Rt) + 1, 0, C.Target->GetWidth());
        const int32_t t = std::clamp(std::min(C.T, C.B), 0, C.Target->GetHeight());
        const int32_t b = std::clamp(std::max(C.T, C.B) + 1, 0, C.Target->GetHeight());
        // The highlighter keeps only the bits that its colour shares with the pixel, so dark text
        // stays readable: yellow over (200, 180, 160) gives (200, 180, 0). In the mask pass the
        // brush is the mask grey, and its low byte is written as it is.
        for (int32_t y = t; y < b; ++y) {
          uint8_t* row = C.Target->ScanLine(y);
          for (int32_t x = l; x < r; ++x)
            for (int c = 0; c < 3; ++c)
              row[x * bpp + c] = C.DrawingAlpha ? static_cast<uint8_t>(col & 0xFF) : row[x * bpp + c] & cb[c];
        }
      } else {
        // Rectangle and Ellipse leave out the right and bottom edge they are given, hence the
        // added 1 for corners that belong to the object.
        vc.Rectangle(C.L, C.T, C.Rt + 1, C.B + 1);
      }
      C.ExtendCorners();
      break;
    case vxokEllipse:
      vc.Ellipse(C.L, C.T, C.Rt + 1, C.B + 1);
      C.ExtendCorners();
      break;
    case vxokArc: {
      // The half axes also give the centre, and the angles are in radians with y growing downward.
      // For L = 0, Rt = 100 and a start of 0 the start point has x = 50 + 50 = 100, at half the
      // height. Reversed corners make the half axes negative and still give points on the ellipse.
      const double a = (static_cast<double>(C.Rt) - C.L) / 2, b = (static_cast<double>(C.B) - C.T) / 2;
      const int32_t sx = C.L + TruncD(a + std::cos(R.ArcStart) * a), sy = C.T + TruncD(b + std::sin(R.ArcStart) * b);
      const int32_t ex = C.L + TruncD(a + std::cos(R.ArcEnd) * a), ey = C.T + TruncD(b + std::sin(R.ArcEnd) * b);
      vc.Arc(C.L, C.T, C.Rt + 1, C.B + 1, sx, sy, ex, ey);
      C.ExtendCorners();
      break;
    }
    case vxokPicture:
      DrawObjectPicture(C);
      break;
    case vxokCaption:
    case vxokMemo:
      // The picture lies under the text. It is left out of the mask pass, where its colours would
      // be read as alpha.
      if (R.MemoHasPicture && !C.DrawingAlpha) DrawObjectPicture(C);
      if (R.Kind == vxokCaption)
        DrawObjectText(C);
      else
        DrawMemo(C);
      break;
    case vxokMeasure: {
      double ux, uy;
      ComputeUnitScale(R.MeasureUnit, ux, uy);
      // The length comes from the stored corners and not from the mapped ones, so it does not
      // change with the zoom.
      const double dx = std::fabs(static_cast<double>(R.Right) - R.Left) * ux;
      const double dy = std::fabs(static_cast<double>(R.Bottom) - R.Top) * uy;
      DrawMeasure(C, TPoint{C.L, C.T}, TPoint{C.Rt, C.B}, std::sqrt(dx * dx + dy * dy));
      C.ExtendCorners();
      break;
    }
    case vxokPolyline: {
      const TRect& pb = R.PointsBounds;
      // Bounds without width and height give no shape to scale, so nothing is drawn.
      if ((pb.Left == pb.Right && pb.Top == pb.Bottom) || R.Points.empty()) break;
      double sx, sy;
      GetPolylineScale(R, sx, sy);
      R.ViewPoints.resize(R.Points.size());
      for (size_t i = 0; i < R.Points.size(); ++i) {
        const TPoint& p = R.Points[i];
        // The points keep their own coordinates and are fitted to the object's box: with pb.Left =
        // 10, a scale of 2 and R.Left = 100, the point 30 goes to (30 - 10) * 2 + 100 = 140.
        const int64_t bx = static_cast<int64_t>(Round((static_cast<double>(p.X) - pb.Left) * sx)) + R.Left;
        const int64_t by = static_cast<int64_t>(Round((static_cast<double>(p.Y) - pb.Top) * sy)) + R.Top;
        R.ViewPoints[i] = TPoint{ObjectToTargetX(C, bx), ObjectToTargetY(C, by)};
        C.Extend(R.ViewPoints[i].X, R.ViewPoints[i].Y);
      }
      // Polygon and Polyline take the index of the last point here and not the number of points,
      // as the calls for arrow heads and grips do too.
      const int32_t last = static_cast<int32_t>(R.ViewPoints.size()) - 1;
      if (R.Closed)
        vc.Polygon(R.ViewPoints.data(), last);
      else
        vc.Polyline(R.ViewPoints.data(), last);
      // DrawPolylinePoints uses these points on the target itself, so the enlargement is taken out
      // again once the line has been drawn.
      if (C.Factor > 1)
        for (TPoint& p : R.ViewPoints) p = TPoint{p.X / C.Factor, p.Y / C.Factor};
      break;
    }
    case vxokAngle:
      DrawAngle(C);
      break;
    case vxokPlugin:
      if (R.Plugin) R.Plugin->Draw(C.Target, C.L, C.T, C.Rt, C.B, C.zy, C.zx, C.DrawingAlpha);
      C.ExtendCorners();
      break;
    default:
      break;
  }
}

// Draws a triangle at Tip. For vxasArrow its base lies Length pixels along the line and its point
// on Tip; for vxasReversed the base is at Tip and the point lies inward. Other shapes draw
// nothing.
void TVistrelVect::DrawArrowHead(TDrawContext& C, int32_t Length, int32_t Width, TVXArrowShape Shape, TPoint Tip,
                                 TPoint Other) {
  if (Shape != vxasReversed && Shape != vxasArrow) return;
  const double dx = static_cast<double>(Other.X) - Tip.X, dy = static_cast<double>(Other.Y) - Tip.Y;
  const double len = std::hypot(dx, dy);
  // The two ends coincide, so there is no direction and the division below would be by zero.
  if (len == 0) return;
  const double ux = dx / len, uy = dy / len;   // toward the other end
  const double qx = -uy, qy = ux;              // the line turned by 90 degrees
  // With Tip (100, 50), Other (0, 50), Length 12 and Width 8 this is (88, 50), and the half width
  // is 4. The arrow then has the corners (88, 46), (88, 54) and (100, 50).
  const TPoint c{Tip.X + TruncD(ux * Length), Tip.Y + TruncD(uy * Length)};
  const int32_t hx = TruncD(qx * Width / 2), hy = TruncD(qy * Width / 2);
  TPoint pts[3];
  if (Shape == vxasReversed)
    pts[0] = {Tip.X + hx, Tip.Y + hy}, pts[1] = {Tip.X - hx, Tip.Y - hy}, pts[2] = c;
  else
    pts[0] = {c.X + hx, c.Y + hy}, pts[1] = {c.X - hx, c.Y - hy}, pts[2] = Tip;
  C.VC->Polygon(pts, 2);
  for (const TPoint& p : pts) C.Extend(p.X, p.Y);
}

namespace {

// Selects the object's font (quality antialiased, height scaled) into the canvas.
void SelectObjectFont(TCanvas* Canvas, const LOGFONT& Font, int32_t Height, TColor Color, int32_t Escapement) {
  LOGFONT lf = Font;
  lf.lfQuality = ANTIALIASED_QUALITY;
  lf.lfHeight = Height;
  // Both angles are in tenths of a degree and kept equal, so that the characters turn together
  // with their line.
  lf.lfEscapement = lf.lfOrientation = Escapement;
  SetCanvasFont(Canvas, lf, Color);
}

}  // namespace

void TVistrelVect::DrawLineLabel(TDrawContext& C) {
  TVXVObject& R = C.R;
  if (!R.Text) return;
  const TPoint anchor = R.LabelAtEnd == 1 ? TPoint{C.Rt, C.B} : TPoint{C.L, C.T};
  const TPoint other = R.LabelAtEnd == 1 ? TPoint{C.L, C.T} : TPoint{C.Rt, C.B};
  const LOGFONT font = R.Font.value_or(LOGFONT{});
  SelectObjectFont(C.Canvas, font, TruncD(font.lfHeight * C.zy), R.PenColor, font.lfEscapement);
  const String text = VXAnsiToUtf8(*R.Text, R.TextCharSet());
  const TSize ext = C.Canvas->TextExtent(text);
  const int32_t tw = ext.cx, th = ext.cy;
  TRect box;
  // The box lies on the far side of the anchor, away from the line: with the anchor at 100, the
  // other end at 300 and a text 40 wide it spans 60 to 100. Top and bottom follow the same rule.
  box.Left = anchor.X - (anchor.X < other.X ? tw : 0);
  box.Top = anchor.Y - (anchor.Y < other.Y ? th : 0);
  box.Right = box.Left + tw;
  box.Bottom = box.Top + th;
  const double angle = font.lfEscapement / 10.0 * std::numbers::pi / 180;
  int32_t ox = 0;
  // Offsets that keep turned text inside the box, which was measured for unturned text. At angle 0
  // they are all 0, because the box is exactly as large as the text.
  switch (R.TextAlign) {
    case 0: ox = std::abs(TruncD(std::sin(angle) * th)); break;
    case 1: ox = TruncD(tw - std::cos(angle) * tw); break;
    default: ox = TruncD(tw - std::cos(angle) * tw - std::sin(angle) * th) / 2; break;
  }
  const int32_t oy = TruncD(th - std::cos(angle) * th + std::sin(angle) * tw) / 2;
  TVXCanvas& vc = *C.VC;
  vc.GetBrush()->SetColor(R.LabelBrushColor);
  vc.GetBrush()->SetStyle(R.LabelBrushStyle);
  // Without a border the shape is still filled with the label's brush; a clear pen merely removes
  // its outline.
  vc.GetPen()->SetStyle(R.LabelBorder != vxlbNone ? TPenStyle::psSolid : TPenStyle::psClear);
  vc.GetPen()->SetColor(R.PenColor);
  switch (R.LabelBorder) {
    case vxlbRoundRect: vc.RoundRect(box.Left, box.Top, box.Right + 1, box.Bottom + 1, 10, 10); break;
    // The ellipse is one text height taller at the top and at the bottom, to leave room for the
    // corners of the text. The extent below allows for the same amount.
    case vxlbEllipse: vc.Ellipse(box.Left, box.Top - th, box.Right + 1, box.Bottom + 1 + th); break;
    default: vc.Rectangle(box.Left, box.Top, box.Right + 1, box.Bottom + 1); break;
  }
  // A clear brush lets the label's filling show between the letters.
  C.Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  C.Canvas->TextRect(Rect(box.Left, box.Top, box.Right + 1, box.Bottom + 1), box.Left + ox, box.Top + oy, text);
  C.Extend(box.Left, box.Top - (R.LabelBorder == vxlbEllipse ? th : 0));
  C.Extend(box.Right + 1, box.Bottom + 1 + (R.LabelBorder == vxlbEllipse ? th : 0));
  if (C.MapToView && C.Factor == 1)
    R.LabelRect = Rect(ViewToBitmapX(box.Left), ViewToBitmapY(box.Top), ViewToBitmapX(box.Right), ViewToBitmapY(box.Bottom));
  else
    R.LabelRect = Rect(box.Left / C.Factor, box.Top / C.Factor, box.Right / C.Factor, box.Bottom / C.Factor);
}

void TVistrelVect::DrawObjectText(TDrawContext& C) {
  TVXVObject& R = C.R;
  if (!R.Text) return;
  // While the text is being edited, just a frame one pixel outside the box is drawn, so the text
  // does not appear twice. A context without an object number cannot match.
  if (EditingObject == C.hobj && C.hobj >= 0) {
    C.VC->GetBrush()->SetStyle(TBrushStyle::bsClear);
    C.VC->Rectangle(C.L - 1, C.T - 1, C.Rt + 1, C.B + 1);
    C.ExtendCorners();
    return;
  }
  const LOGFONT font = R.Font.value_or(LOGFONT{});
  // A font height of 0 makes the text as high as the box.
  const int32_t height = font.lfHeight != 0 ? TruncD(font.lfHeight * C.zy) : C.B - C.T;
  const String text = VXAnsiToUtf8(*R.Text, R.TextCharSet());
  if (R.CurveCount() > 0 && !R.Text->empty()) {
    // No angle is set here, since the path routine selects a font for each direction itself.
    SelectObjectFont(C.Canvas, font, height, R.PenColor, 0);
    DrawCaptionOnPath(C, text);
    return;
  }
  SelectObjectFont(C.Canvas, font, height, R.PenColor, font.lfEscapement);
  // Painted before the text: this is the caption's background and border.
  C.VC->Rectangle(C.L, C.T, C.Rt + 1, C.B + 1);
  C.ExtendCorners();
  const TSize ext = C.Canvas->TextExtent(text);
  const int32_t tw = ext.cx, th = ext.cy, width = C.Rt - C.L, boxH = C.B - C.T;
  const double angle = font.lfEscapement / 10.0 * std::numbers::pi / 180;
  // Keeps the text off the border. A pen of 1 at twice the size gives 2 * (1 + 1) = 4 pixels, and
  // no visible border gives none.
  const int32_t inset = R.PenStyle == TPenStyle::psClear ? 0 : Round(C.zx * (R.PenWidth + 1));
  int32_t ox = 0;
  // 0 aligns left, 1 right, anything else centres. For unturned text 80 wide in a box of 200,
  // right alignment starts at 120 less the inset and centring at 60. The sine and cosine terms
  // allow for the room that turned text takes.
  switch (R.TextAlign) {
    case 0: ox = std::abs(TruncD(std::sin(angle) * th)) + inset; break;
    case 1: ox = TruncD(width - std::cos(angle) * tw) - inset; break;
    default: ox = TruncD(width - std::cos(angle) * tw - std::sin(angle) * th) / 2; break;
  }
  const int32_t oy = TruncD(boxH - std::cos(angle) * th + std::sin(angle) * tw) / 2;
  C.Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  C.Canvas->TextRect(Rect(C.L, C.T, C.Rt + 1, C.B + 1), C.L + ox, C.T + oy, text);
}

void TVistrelVect::DrawCaptionOnPath(TDrawContext& C, const String& Text) {
  TVXVObject& R = C.R;
  const double bw = static_cast<double>(C.Rt) - C.L, bh = static_cast<double>(C.B) - C.T;
  std::vector<std::pair<double, double>> path;
  // The curve is stored in fractions of the box, so it follows every resize: (0.5, 0) is the
  // middle of the top edge.
  for (const TVXDoublePoint& p : R.CurvePoints) path.emplace_back(C.L + p.X * bw, C.T + p.Y * bh);
  double total = 0;
  for (size_t i = 1; i < path.size(); ++i)
    total += std::hypot(path[i].first - path[i - 1].first, path[i].second - path[i - 1].second);
  // The stored characters, one per step; a step is at least one pixel.
  const std::string& stored = *R.Text;
  // The path length is shared out among the stored bytes: 105 pixels for 10 of them give a step of
  // 10. The caller has made sure that the text is not empty, so the division is valid.
  const double step = std::max(1.0, std::trunc(total / static_cast<double>(stored.size())));
  const HDC dc = C.Canvas->GetHandle();
  // Each character is placed by the middle of its baseline, so it sits centred on its point of the
  // path. The old alignment is restored after the loop for whoever draws on this canvas next.
  const UINT oldAlign = SetTextAlign(dc, TA_BASELINE | TA_CENTER);
  const LOGFONT base = R.Font.value_or(LOGFONT{});
  const int32_t height = base.lfHeight != 0 ? TruncD(base.lfHeight * C.zy) : C.B - C.T;
  size_t seg = 1;
  double segStart = 0;
  int32_t lastAngle = INT32_MIN;
  (void)Text;
  for (size_t i = 0; i < stored.size() && path.size() >= 2; ++i) {
    const double at = static_cast<double>(i) * step;
    // The position only grows, so the search goes on from the segment of the previous character.
    // segStart is the length of the path before that segment, and the last segment is never left.
    while (seg < path.size()) {
      const double segLen = std::hypot(path[seg].first - path[seg - 1].first, path[seg].second - path[seg - 1].second);
      if (at <= segStart + segLen || seg + 1 == path.size()) break;
      segStart += segLen;
      ++seg;
    }
    const double dx = path[seg].first - path[seg - 1].first, dy = path[seg].second - path[seg - 1].second;
    const double segLen = std::hypot(dx, dy);
    // When the step was raised to one pixel, a long text can outrun the path, and the rest of it
    // is not drawn.
    if (at > total) break;
    const double t = segLen > 0 ? std::min(1.0, (at - segStart) / segLen) : 0;
    const double x = path[seg - 1].first + dx * t, y = path[seg - 1].second + dy * t;
    int32_t angle = R.CurveAngle;
    // An angle of -10 means that the characters follow the path; any other value turns them all
    // alike, in tenths of a degree. Since y grows downward the sign is reversed: a segment going
    // right and down equally gives -450.
    if (R.CurveAngle == -10) {
      if (dx == 0)
        angle = dy > 0 ? 2700 : 900;
      else
        angle = TruncD(-std::atan2(dy, dx) * 1800 / std::numbers::pi);
    }
    // A new font is created only when the direction changes. The starting value of lastAngle makes
    // the first character select one.
    if (angle != lastAngle) {
      SelectObjectFont(C.Canvas, base, height, R.PenColor, angle);
      lastAngle = angle;
    }
    const String ch = VXAnsiToUtf8(std::string_view(&stored[i], 1), R.TextCharSet());
    C.Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
    C.Canvas->TextOut(TruncD(x), TruncD(y), ch);
    const TSize ext = C.Canvas->TextExtent(ch);
    const int32_t r = std::max(ext.cx, ext.cy);
    // The larger of width and height is taken on every side, because the character may be turned.
    C.Extend(TruncD(x) - r, TruncD(y) - r);
    C.Extend(TruncD(x) + r, TruncD(y) + r);
  }
  SetTextAlign(dc, oldAlign);
}

void TVistrelVect::DrawMemo(TDrawContext& C) {
  TVXVObject& R = C.R;
  C.ExtendCorners();
  // The open editor shows the text itself. The corners are already in the extent, so the area
  // stays complete.
  if (EditingObject == C.hobj && C.hobj >= 0) return;
  TVXTextControl tc(nullptr);
  tc.Text = R.Text.value_or(std::string());
  if (R.CharFormatIndexes) tc.CharFormatIndexes = *R.CharFormatIndexes;
  if (R.CharFormats)
    for (const TVXCharFormatRecord& f : *R.CharFormats) tc.CharFormats.push_back(TVXCharFormat::ReadFrom(f.data()));
  // The zoom includes Factor, so sizes can be handed over unscaled: the font height above and the
  // width and height below are in object pixels.
  tc.SetZoom(C.zy);
  tc.Margins = R.MemoMargins;
  const LOGFONT font = R.Font.value_or(LOGFONT{});
  tc.GetFont()->SetName(font.lfFaceName.empty() ? String("Arial") : font.lfFaceName);
  tc.GetFont()->SetHeight(font.lfHeight);
  tc.GetFont()->SetCharset(font.lfCharSet);
  const uint8_t style = VXFontStyleFlags(&font);
  TFontStyles fs;
  if (style & 1) fs.Include(TFontStyle::fsBold);
  if (style & 2) fs.Include(TFontStyle::fsItalic);
  if (style & 4) fs.Include(TFontStyle::fsUnderline);
  if (style & 8) fs.Include(TFontStyle::fsStrikeOut);
  tc.GetFont()->SetStyle(fs);
  tc.GetFont()->SetColor(R.PenColor);
  tc.GetTextBrush()->SetColor(R.BrushColor);
  tc.GetTextBrush()->SetStyle(R.MemoBackStyle);
  tc.Alignment = R.TextAlign;
  tc.GetBoxBrush()->SetColor(R.BrushColor);
  tc.GetBoxBrush()->SetStyle(R.BrushStyle);
  // In the mask pass the text must come out in the one grey, as colours of single formatted runs
  // would be read as differing alpha values.
  tc.SingleColor = C.DrawingAlpha;
  tc.SetUniformFormat(R.UniformFormat);
  tc.AutoSize = R.AutoSize;
  tc.LineSpacing = R.MemoLineSpacing;
  tc.GetBorderPen()->SetColor(R.MemoBorderColor);
  tc.GetBorderPen()->SetStyle(R.MemoBorderStyle);
  tc.LineHeight = R.MemoLineHeight;
  // Comes after all the settings above, so that the text is prepared with them.
  tc.InitText();
  const int32_t w = std::abs(R.Right - R.Left) + 1, h = std::abs(R.Bottom - R.Top) + 1;
  if (C.DrawingAlpha) {
    C.Canvas->GetFont()->SetColor(R.PenColor);
    C.Canvas->GetBrush()->SetColor(R.BrushColor);
    C.Canvas->GetPen()->SetColor(R.MemoBorderColor);
  }
  // Mind the order of the arguments: left, height, width, top.
  tc.DrawText(C.VC, std::min(C.L, C.Rt), h, w, std::min(C.T, C.B));
}

void TVistrelVect::DrawObjectPicture(TDrawContext& C) {
  TVXVObject& R = C.R;
  TVXBitmap* pic = GetPicture(R.PictureIndex);
  if (!pic) {
    // Pictures and memos whose picture is missing alike show where it would be.
    C.Canvas->GetPen()->SetColor(R.PenColor);
    C.Canvas->GetPen()->SetWidth(1);
    C.Canvas->GetPen()->SetStyle(TPenStyle::psSolid);
    C.Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
    C.Canvas->MoveTo(C.L, C.T);
    C.Canvas->LineTo(C.Rt, C.B);
    C.Canvas->MoveTo(C.Rt, C.T);
    C.Canvas->LineTo(C.L, C.B);
    C.Canvas->Rectangle(C.L, C.T, C.Rt + 1, C.B + 1);
    C.ExtendCorners();
    return;
  }
  // Sorted corners mean that a box drawn from right to left shows the picture upright and not
  // mirrored.
  const int32_t l = std::min(C.L, C.Rt), t = std::min(C.T, C.B), r = std::max(C.L, C.Rt), b = std::max(C.T, C.B);
  C.Extend(l, t);
  C.Extend(r, b);
  // Both ends count, so the size is at least 1 and the divisions in the sampling below are valid.
  const int64_t dw = int64_t{r} - l + 1, dh = int64_t{b} - t + 1;
  if (pic->GetWidth() <= 0 || pic->GetHeight() <= 0) return;
  // The view's filter stretches the picture, except while the mouse drags (speed).
  std::unique_ptr<TVXBitmap> filtered;
  if (FBitmapResampleFilter != rfNone && !EditState().Dragging)
    filtered = FilteredPicture(pic, dw, dh, FBitmapResampleFilter);
  // From here pic may point into filtered, which must therefore live until the loops have
  // finished. Its size equals dw x dh, so the sampling below then copies pixel for pixel.
  if (filtered) pic = filtered.get();
  const int32_t pw = pic->GetWidth(), ph = pic->GetHeight();
  // Only the part of the target that the picture covers is sampled.
  TBitmap* target = C.Target;
  const int32_t bpp = BytesPerPixel(target);
  TVXBitmap* work = C.Work;
  const int32_t tw = target->GetWidth(), th = target->GetHeight();
  const int32_t x0 = std::max(0, l), y0 = std::max(0, t);
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(tw, int64_t{r} + 1));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(th, int64_t{b} + 1));
  TVXBitmap* alpha = pic->HasAlphaChannel() ? pic->GetAlphaChannel() : nullptr;
  TVXBitmap* workAlpha = work ? work->GetAlphaChannel() : nullptr;
  const int32_t transparency = std::clamp(R.Transparency, 0, 255);
  // The frame lies inside the picture's edges, as wide as the zoomed pen, and is opaque whatever
  // the object's transparency.
  const int32_t frame = R.PictureFrame ? C.W : 0;
  const TColor fc = ResolveColor(R.PenColor);
  const uint8_t frameRgb[3] = {static_cast<uint8_t>(fc >> 16), static_cast<uint8_t>(fc >> 8), static_cast<uint8_t>(fc)};
  for (int32_t y = y0; y < y1; ++y) {
    // Takes the nearest source row, in 64 bits because the product can be large: a picture 100
    // high shown 50 high reads row 20 for the tenth row below the top.
    const int32_t sy = static_cast<int32_t>(std::min<int64_t>(ph - 1, (int64_t{y} - t) * ph / dh));
    const uint8_t* a = alpha ? alpha->Scanline(sy) : nullptr;
    uint8_t* row = work ? work->Scanline(y) : target->ScanLine(y);
    uint8_t* arow = workAlpha ? workAlpha->Scanline(y) : nullptr;
    const int32_t step = work ? 3 : bpp;
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t* d = row + x * step;
      const bool inFrame = frame > 0 && (x - l < frame || r - x < frame || y - t < frame || b - y < frame);
      if (inFrame) {
        for (int c = 0; c < 3; ++c) d[c] = frameRgb[c];
        if (arow) arow[x] = 255;
        continue;
      }
      const int32_t sx = static_cast<int32_t>(std::min<int64_t>(pw - 1, (int64_t{x} - l) * pw / dw));
      const TVXRGB s = pic->GetPixelRGB(sx, sy);
      // The picture's own alpha and the object's transparency are multiplied: 200 with 128 gives
      // 100.
      const uint32_t k = (a ? a[sx] : 255) * transparency / 255;
      // With a work bitmap the colour is stored unmixed beside its alpha, as the blending comes
      // later in BlendArea. Mixing here as well would apply the transparency twice.
      if (arow) {
        d[0] = s.b, d[1] = s.g, d[2] = s.r;
        arow[x] = static_cast<uint8_t>(k);
        continue;
      }
      const uint8_t sc[3] = {s.b, s.g, s.r};
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((sc[c] * k + d[c] * (255 - k) + 127) / 255);
    }
  }
  if (workAlpha) workAlpha->SetAllMax(false);
}

// Draws a measuring line from Start to End in target pixels. Length is the value in units and
// arrives ready, because the mapped points no longer carry the exact distance.
void TVistrelVect::DrawMeasure(TDrawContext& C, TPoint Start, TPoint End, double Length) {
  TVXVObject& R = C.R;
  // Equal ends have no direction, and the divisions by the length in pixels below rely on this
  // return.
  if (Start == End) return;
  TCanvas* cv = C.Canvas;
  TVXCanvas& vc = *C.VC;
  vc.GetPen()->SetMode(TPenMode::pmCopy);
  vc.GetPen()->SetWidth(static_cast<float>(C.W));
  vc.GetPen()->SetStyle(TPenStyle::psSolid);
  vc.GetPen()->SetColor(R.PenColor);
  const LOGFONT font = R.Font.value_or(LOGFONT{});
  const int32_t size = std::max(3, TruncD(std::fabs(static_cast<double>(font.lfHeight)) * C.zy));
  cv->GetBrush()->SetStyle(TBrushStyle::bsClear);
  vc.DrawLine(Start.X, Start.Y, End.X, End.Y);
  C.Extend(Start.X, Start.Y);
  C.Extend(End.X, End.Y);
  const double dx = static_cast<double>(End.X) - Start.X, dy = static_cast<double>(End.Y) - Start.Y;
  const double pixels = std::hypot(dx, dy);
  const double ux = dx / pixels, uy = dy / pixels, qx = -uy, qy = ux;
  const double zoom = std::min(C.zx, C.zy);
  auto selectFont = [&](int32_t Escapement) {
    LOGFONT lf = font;
    // A negative height asks for the height of the characters, without the internal leading.
    lf.lfHeight = -size;
    lf.lfQuality = ANTIALIASED_QUALITY;
    if (SysLocale().PriLangID == 8) lf.lfCharSet = VXGreekCharSet;
    lf.lfEscapement = lf.lfOrientation = Escapement;
    SetCanvasFont(cv, lf, R.PenColor);
  };
  if (R.MeasureStyle == vxmsGraduated) {
    if (Length <= 0 || !std::isfinite(Length)) return;
    // One tick every tenth of a unit; none closer than 2 pixels.
    const double unitsPerPixel = Length / pixels;
    // Pixels per tenth of a unit. A length of 5 over 500 pixels gives 0.01 units per pixel and a
    // step of 10, so a number stands at every 100 pixels. If ticks would come too close, the plain
    // line remains.
    const double step = 1.0 / (unitsPerPixel * 10);
    if (!std::isfinite(step) || step < 2) return;
    selectFont(0);
    const TRect box = Rect(std::min(Start.X, End.X), std::min(Start.Y, End.Y), std::max(Start.X, End.X),
                           std::max(Start.Y, End.Y));
    const TRect targetBox = Rect(-40, -40, C.TargetW + 40, C.TargetH + 40);
    for (int64_t k = 0; k * step < pixels; ++k) {
      // The position is computed afresh from k, so that rounding errors do not add up along the
      // line.
      const double d = static_cast<double>(k) * step;
      const int32_t fx = TruncD(Start.X + ux * d), fy = TruncD(Start.Y + uy * d);
      if (fx < box.Left || fx > box.Right || fy < box.Top || fy > box.Bottom) continue;
      // The margin of 40 pixels keeps ticks and numbers that start just outside the surface but
      // reach into it.
      if (!PtInRect(targetBox, TPoint{fx, fy})) continue;
      // Whole units get the longest tick, halves a middle one and the other tenths the shortest;
      // for k = 10 the tick is 12 long before the zoom, and the number 1 is written beside it.
      const int32_t len = TruncD((k % 10 == 0 ? 12 : k % 5 == 0 ? 8 : 6) * zoom);
      const int32_t ex = TruncD(fx + qx * len), ey = TruncD(fy + qy * len);
      vc.DrawLine(fx, fy, ex, ey);
      C.Extend(ex, ey);
      if (k % 10 == 0) {
        const String label = IntToStr(k / 10);
        const int32_t lx = TruncD(fx + qx * (len + 2)), ly = TruncD(fy + qy * (len + 2)) + TruncD(20 * zoom) - size;
        cv->TextOut(lx, ly, label);
        C.Extend(lx + cv->TextWidth(label), ly + size);
      }
    }
    return;
  }
  // Dimension line: end bars and the length written along the line.
  const int32_t bar = TruncD(9 * zoom);
  for (const TPoint& p : {Start, End}) {
    const int32_t ax = TruncD(p.X + qx * bar / 2), ay = TruncD(p.Y + qy * bar / 2);
    const int32_t bx = TruncD(p.X - qx * bar / 2), by = TruncD(p.Y - qy * bar / 2);
    vc.DrawLine(ax, ay, bx, by);
    C.Extend(ax, ay);
    C.Extend(bx, by);
  }
  // The index is limited to 7, so that a stored unit beyond the table cannot read past it.
  const String text = FormatMeasure(Length) + " " + VXUnitNames[std::min<uint8_t>(R.MeasureUnit, 7)];
  double angle = std::atan2(-dy, dx) * 180 / std::numbers::pi;  // counter-clockwise, screen y down
  if (angle < 0) angle += 360;
  TPoint from = Start;
  double fx = ux, fy = uy;
  // Text that would stand on its head is read from the other end. For a line from (200, 50) to
  // (100, 50) the angle 180 becomes 0, the origin moves to the left end and the reading direction
  // to the right.
  if (UprightMeasureText && angle > 90 && angle < 270) {
    angle -= 180;
    from = End;
    fx = -ux, fy = -uy;
  }
  selectFont(TruncD(angle * 10));
  const String shown = R.MeasureStyle == vxmsLabelAtStart ? " " + text : text;
  const int32_t tw = cv->TextWidth(shown);
  double along = 0;
  // Measured from the end where the reading starts, which is the line's End after the turn above.
  // A text longer than the line gives a negative value and overhangs both ends equally.
  if (R.MeasureStyle == vxmsLabelCentered) along = (pixels - tw) / 2;
  if (R.MeasureStyle == vxmsLabelAtEnd) along = pixels - tw;
  // The text sits just above the line: its top-left corner is moved up by its height.
  const int32_t th = cv->TextHeight(shown);
  // For a text read to the right the direction is (1, 0), which gives (0, -1), upward on the
  // screen.
  const double nx = fy, ny = -fx;  // the side above the line as read
  const int32_t x = TruncD(from.X + fx * along + nx * th), y = TruncD(from.Y + fy * along + ny * th);
  cv->TextOut(x, y, shown);
  C.Extend(x - th, y - th);
  C.Extend(TruncD(from.X + fx * (along + tw)) + th, TruncD(from.Y + fy * (along + tw)) + th);
}

void TVistrelVect::DrawAngle(TDrawContext& C) {
  TVXVObject& R = C.R;
  TPoint p[3];
  int32_t n = 0;
  // The points are filled in order and the second is the vertex. With two points only the first
  // arm is drawn, which is the state in the middle of drawing an angle.
  while (n < 3 && R.AnglePoints[static_cast<size_t>(n)].X != VXUndefinedAnglePoint) {
    p[n] = TPoint{ObjectToTargetX(C, R.AnglePoints[static_cast<size_t>(n)].X),
                  ObjectToTargetY(C, R.AnglePoints[static_cast<size_t>(n)].Y)};
    ++n;
  }
  if (n >= 2) {
    C.VC->DrawLine(p[1].X, p[1].Y, p[0].X, p[0].Y);
    C.Extend(p[0].X, p[0].Y);
    C.Extend(p[1].X, p[1].Y);
  }
  if (n < 3) return;
  C.VC->DrawLine(p[1].X, p[1].Y, p[2].X, p[2].Y);
  C.Extend(p[2].X, p[2].Y);
  const TPoint* ap = R.AnglePoints.data();
  // The angle is taken from the stored points, so the rounding of the mapping does not alter the
  // number shown.
  double deg = VXVertexAngle(ap[0].X, ap[0].Y, ap[1].X, ap[1].Y, ap[2].X, ap[2].Y) * 180 / std::numbers::pi;
  // With ReflexAngles set, an angle of 180 degrees or more is shown as the remainder of the full
  // turn, so 270 becomes 90.
  if (ReflexAngles && deg >= 180) deg = 360 - deg;
  const LOGFONT font = R.Font.value_or(LOGFONT{});
  LOGFONT lf = font;
  lf.lfHeight = -std::max(3, TruncD(std::fabs(static_cast<double>(font.lfHeight)) * std::min(C.zx, C.zy)));
  lf.lfQuality = ANTIALIASED_QUALITY;
  if (SysLocale().PriLangID == 8) lf.lfCharSet = VXGreekCharSet;
  SetCanvasFont(C.Canvas, lf, R.PenColor);
  C.Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  const String text = FormatMeasure(deg) + "\xC2\xB0";
  C.Canvas->TextOut(p[1].X, p[1].Y, text);
  C.Extend(p[1].X + C.Canvas->TextWidth(text), p[1].Y + C.Canvas->TextHeight(text));
  // The arc has a quarter of the shorter arm as its radius: arms of 100 and 60 pixels give 15.
  // Arms under 4 pixels give 0 and no arc.
  const int32_t l1 = TruncD(std::hypot(double(p[0].X) - p[1].X, double(p[0].Y) - p[1].Y)) / 4;
  const int32_t l2 = TruncD(std::hypot(double(p[2].X) - p[1].X, double(p[2].Y) - p[1].Y)) / 4;
  const int32_t rad = std::min(l1, l2);
  if (rad <= 0) return;
  C.VC->GetBrush()->SetStyle(TBrushStyle::bsClear);
  // The last four values only give the directions in which the arc begins and ends; the arms may
  // be longer than the radius.
  C.VC->Arc(p[1].X - rad, p[1].Y - rad, p[1].X + rad, p[1].Y + rad, p[0].X, p[0].Y, p[2].X, p[2].Y);
}

// ---------------------------------------------------------------------------
// Grips.

void TVistrelVect::DrawSelectionGrips(TCanvas* Canvas) {
  for (int32_t h : FSelected)
    if (TVXVObject* r = GetObjectRecord(h)) DrawObjectGrips(Canvas, *r);
}

// Draws the grips of one object onto the target at normal size. An object that is not selectable
// gets none, even when it is in the selection.
void TVistrelVect::DrawObjectGrips(TCanvas* Canvas, TVXVObject& R) {
  if (!(R.Flags & vxofSelectable)) return;
  TDrawContext C{R, -1, false, 1, nullptr, true, nullptr};
  const TRect k = GripCorners(R);
  const int32_t l = k.Left, t = k.Top, r = k.Right, b = k.Bottom;
  // A grip reaches beyond its corner, so the test against the view is widened by its half size and
  // one pixel.
  const int32_t g = GripHalfSize + 1;
  if (!VXBoxesOverlap(std::min(l, r) - g, std::min(t, b) - g, std::max(l, r) + g, std::max(t, b) + g, 0, 0,
                      GetClientWidth(), GetClientHeight()))
    return;
  if (R.Kind == vxokAngle) {
    for (const TPoint& p : R.AnglePoints)
      if (p.X != VXUndefinedAnglePoint) DrawGrip(Canvas, 0, ObjectToTargetX(C, p.X), ObjectToTargetY(C, p.Y));
  } else {
    DrawGrip(Canvas, 0, l, t);
    DrawGrip(Canvas, 0, r, b);
    // Lines and measures are defined by their two ends, so they have no grips at the other corners
    // or at the middles of the sides.
    if (R.Kind != vxokLine && R.Kind != vxokMeasure && R.Kind != vxokLabeledLine) {
      DrawGrip(Canvas, 0, r, t);
      DrawGrip(Canvas, 0, l, b);
      DrawGrip(Canvas, 0, (l + r) / 2, t);
      DrawGrip(Canvas, 0, (l + r) / 2, b);
      DrawGrip(Canvas, 0, l, (t + b) / 2);
      DrawGrip(Canvas, 0, r, (t + b) / 2);
    }
  }
  if (MoveByCentreOnly) DrawGrip(Canvas, 1, (std::min(l, r) + std::max(l, r)) / 2, (std::min(t, b) + std::max(t, b)) / 2);
}

TRect TVistrelVect::GripCorners(const TVXVObject& R) {
  TDrawContext C{const_cast<TVXVObject&>(R), -1, false, 1, nullptr, true, nullptr};
  TRect k = Rect(ObjectToTargetX(C, R.Left), ObjectToTargetY(C, R.Top), ObjectToTargetX(C, R.Right),
                 ObjectToTargetY(C, R.Bottom));
  // The same correction as in DrawObject, so that the grips sit on the edge of the picture as
  // drawn. The two places have to be changed together.
  if (R.Kind == vxokPicture) {
    if (GetZoomX() != 100) k.Right = ObjectToTargetX(C, int64_t{R.Right} + 1) - 1;
    if (GetZoomY() != 100) k.Bottom = ObjectToTargetY(C, int64_t{R.Bottom} + 1) - 1;
  }
  return k;
}

void TVistrelVect::DrawGrip(TCanvas* Canvas, int32_t Kind, int32_t X, int32_t Y) {
  if (TGraphic* g = FObjGripImage->GetGraphic(); g && !g->GetEmpty()) {
    // The half size follows the image, so a grip of 9 x 7 pixels sets 4. DrawObjectGrips uses the
    // value for its test against the view.
    GripHalfSize = std::max(g->GetWidth(), g->GetHeight()) / 2;
    Canvas->Draw(X - g->GetWidth() / 2, Y - g->GetHeight() / 2, g);
    return;
  }
  TVXCanvas vc(Canvas, true, VXGDIPlusUsable());
  TVXPen* pen = vc.GetPen();
  pen->SetWidth(static_cast<float>(Kind == 1 ? 1 : GripOutlinePen->GetWidth()));
  pen->SetColor(GripOutlinePen->GetColor());
  pen->SetStyle(GripOutlinePen->GetStyle());
  pen->SetMode(GripOutlinePen->GetMode());
  pen->SetTransparency(180);
  vc.GetBrush()->SetColor(GripFillBrush->GetColor());
  vc.GetBrush()->SetStyle(GripFillBrush->GetStyle());
  vc.GetBrush()->SetTransparency(180);
  const int32_t s = GripHalfSize;
  if (Kind == 1) {
    // The grip for moving by the centre is a diamond, which sets it apart from the sizing grips.
    const TPoint d[4] = {{X, Y - s}, {X + s, Y}, {X, Y + s}, {X - s, Y}};
    vc.Polygon(d, 3);
  } else if (GripStyle == vxgsSquare) {
    // The added 1 makes the grip symmetrical about its point: a half size of 3 gives 7 pixels.
    vc.Rectangle(X - s, Y - s, X + s + 1, Y + s + 1);
  } else {
    vc.Ellipse(X - s, Y - s, X + s + 1, Y + s + 1);
  }
}

void TVistrelVect::DrawPolylinePoints(TCanvas* Canvas) {
  // The points are shown for a single selected polyline only.
  if (FSelected.size() != 1) return;
  TVXVObject* r = GetObjectRecord(FSelected.front());
  if (!r || r->Kind != vxokPolyline) return;
  TVXCanvas vc(Canvas, true, VXGDIPlusUsable());
  vc.GetPen()->SetColor(clBlack);
  vc.GetPen()->SetStyle(TPenStyle::psSolid);
  vc.GetPen()->SetWidth(1);
  vc.GetBrush()->SetColor(clRed);
  vc.GetBrush()->SetStyle(TBrushStyle::bsSolid);
  // Each dot is 7 pixels wide, centred on a point that was computed when the polyline was last
  // drawn.
  for (const TPoint& p : r->ViewPoints) vc.Ellipse(p.X - 3, p.Y - 3, p.X + 4, p.Y + 4);
}
