// The styled track bar: thumb pictures, geometry, painting through a cached
// background, dragging, paging with auto-repeat, and keys. Position arithmetic runs
// in 64 bits so that ranges up to the whole integer range place the thumb right.
#include "QnTrkBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QnGrafx.h"
#include "forms.h"
#include "tarnwickres.h"
#include "themes.h"
#include "winpaint.h"

namespace {

// Maps a value between Min and Max to a thumb place and back, and paints the result. Setters that
// alter the thumb picture end in Reload, those for track or ticks in RepaintBackground, which
// marks the cached background stale for PaintThumb to rebuild. Mouse and keys propose values
// through OfferPosition, which leads to SetPosition, where OnChanging can refuse. Paging repeats
// by a timer that calls MouseDown again with the stored point. FThumbRect and FTrackRect hold what
// was last painted, and the hit tests rely on them.
int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The resource stem of a thumb style, by orientation.
struct TThumbStems {
  const char* Horizontal;
  const char* Vertical;
};

// The default serves the pointer style. Just the horizontal picture differs for ptWin95; upright
// bars share one stem. The strings are literals, so the returned pointers stay valid.
TThumbStems StemsOf(TThumbStyle Style, TPointerType Pointer) {
  switch (Style) {
    case tsBox: return {"QNTRKBAR_H_BOX", "QNTRKBAR_V_BOX"};
    case tsMixer: return {"QNTRKBAR_H_MIXER", "QNTRKBAR_V_MIXER"};
    case tsFlat: return {"QNTRKBAR_H_FLAT", "QNTRKBAR_V_FLAT"};
    case tsXPPointer: return {"QNTRKBAR_H_XPPTR", "QNTRKBAR_V_XPPTR"};
    case tsXPBox: return {"QNTRKBAR_H_XPBOX", "QNTRKBAR_V_XPBOX"};
    default:
      return Pointer == ptWin95 ? TThumbStems{"QNTRKBAR_WIN95", "QNTRKBAR_V_PTR"}
                                : TThumbStems{"QNTRKBAR_H_PTR", "QNTRKBAR_V_PTR"};
  }
}

// The two XP styles are loaded with their own colours; the rest carry key colours for RecolourMap
// to replace.
bool IsRecoloured(TThumbStyle Style) { return Style != tsXPPointer && Style != tsXPBox; }

void CopyBitmapPart(TBitmap* Dest, TBitmap* Source, int32_t X, int32_t W) {
  Dest->SetPixelFormat(TPixelFormat::pf24bit);
  // Sized before the test below, so that an empty source leaves an empty part and not the previous
  // picture.
  Dest->SetSize(W, Source->GetHeight());
  if (W <= 0 || Source->GetHeight() <= 0) return;
  Dest->GetCanvas()->CopyRect(Rect(0, 0, W, Source->GetHeight()), Source->GetCanvas(),
                              Rect(X, 0, X + W, Source->GetHeight()));
}

}  // namespace

TQnTrackBar::TQnTrackBar(TComponent* AOwner) : TCustomControl(AOwner) {
  QnCommonInitialize();
  // The thumb pictures and cursors loaded further down come from these resources, so they must be
  // registered first.
  TarnwickRegisterResources();
  SetBounds(FLeft, FTop, 200, 35);
  SetTabStop(true);
  FTimer = std::make_unique<TTimer>(nullptr);
  FTimer->SetEnabled(false);
  // The wait before the first repeat; RepeatTimer shortens it for those that follow.
  FTimer->SetInterval(200);
  FTimer->SetOnTimer([this](TObject* Sender) { RepeatTimer(Sender); });
  FThumb = std::make_unique<TBitmap>();
  FHotThumb = std::make_unique<TBitmap>();
  FMask = std::make_unique<TBitmap>();
  FDisabledThumb = std::make_unique<TBitmap>();
  FBackground = std::make_unique<TBitmap>();
  FCustomThumb = std::make_unique<TBitmap>();
  // Any change to the custom bitmap, not just SetCustomThumb, switches the bar to that picture.
  FCustomThumb->OnChange = [this](TObject* Sender) { CustomThumbChanged(Sender); };
  // Needs all the bitmaps created above, as it loads into them and measures the thumb.
  LoadThumbBitmaps();
  FHCursor = LoadCursorFromResource("QNTRKBAR_H_CURSOR");
  FVCursor = LoadCursorFromResource("QNTRKBAR_V_CURSOR");
}

TQnTrackBar::~TQnTrackBar() {
  // Stops the ticks first, so that none arrives while the rest is torn down.
  if (FTimer) FTimer->SetEnabled(false);
  DestroyIcon(FHCursor);
  DestroyIcon(FVCursor);
}

// ---------------------------------------------------------------------------
// Thumb pictures

std::vector<TColorMap> TQnTrackBar::RecolourMap() const {
  // Three shades for the hot thumb. With htctActual two of them are the chosen colour and the
  // third is mixed with white; otherwise all three come from the opposite hue, two of them
  // darkened by 30 and 15.
  TColor hotA = FHotTrackColor, hotB = FHotTrackColor, hotC;
  if (FHotTrackColorType == htctActual) {
    hotC = QnMixColors(clWhite, FHotTrackColor, 190);
  } else {
    hotC = QnOppositeHue(FHotTrackColor, 140);
    hotB = QnDarken(hotC, 30);
    hotA = QnDarken(hotC, 15);
  }
  auto rgb = [](TColor c) { return ColorToColorRef(c); };
  // The highlight is offset by one so that it never equals another key colour; a
  // white highlight stays white instead of wrapping to black.
  const COLORREF highlight = rgb(FHighlightColor);
  const COLORREF highlightKey = highlight == 0xFFFFFF ? highlight : highlight + 1;
  // Each pair names a key colour in the resource picture and the colour that replaces it. Most
  // replacements are system colours, so a classic thumb follows the desktop's scheme.
  return {
      {rgb(clSilver), rgb(clBtnFace)},
      {rgb(clGray), rgb(clBtnShadow)},
      {rgb(clOlive), rgb(cl3DDkShadow)},
      {rgb(clYellow), rgb(cl3DLight)},
      {rgb(clGreen), rgb(QnLighten(clBtnShadow, 30))},
      {rgb(clBlue), highlightKey},
      {rgb(clNavy), rgb(QnDarken(FHighlightColor, 30))},
      {rgb(clAqua), rgb(QnLighten(FHighlightColor, 30))},
      {rgb(clRed), rgb(hotA)},
      {rgb(clMaroon), rgb(hotB)},
      {rgb(clFuchsia), rgb(hotC)},
      {rgb(clTeal), rgb(clBtnShadow)},
      {rgb(clPurple), rgb(QnDarken(clBtnShadow, 30))},
      {rgb(clLime), rgb(QnLighten(clBtnShadow, 30))},
  };
}

void TQnTrackBar::LoadResourceThumbs(TThumbStyle Effective) {
  const TThumbStems stems = StemsOf(Effective, FPointerType);
  const String stem = Vertical() ? stems.Vertical : stems.Horizontal;
  // Names and targets run in parallel, so index i must mean the same picture in both arrays.
  const String names[3] = {stem, stem + "_HOT", stem + "_DISABLED"};
  TBitmap* targets[3] = {FThumb.get(), FHotThumb.get(), FDisabledThumb.get()};
  const std::vector<TColorMap> map = RecolourMap();
  for (int i = 0; i < 3; ++i) {
    if (IsRecoloured(Effective)) targets[i]->SetHandle(CreateMappedBitmap(names[i], map));
    else targets[i]->LoadFromResourceName(names[i]);
  }
  // Loaded without the colour map: PaintThumb combines the mask bit by bit with the background, so
  // its pixels must keep their values.
  FMask->LoadFromResourceName(stem + "_MASK");
}

void TQnTrackBar::LoadCustomThumbs() {
  // The custom bitmap holds three equal cells side by side: picture, mask and disabled picture. A
  // width of 60 gives cells at 0, 20 and 40. Columns left over by the division are not used, and
  // the hot thumb is the same as the normal one.
  const int32_t w = FCustomThumb->GetWidth() / 3;
  CopyBitmapPart(FThumb.get(), FCustomThumb.get(), 0, w);
  CopyBitmapPart(FHotThumb.get(), FCustomThumb.get(), 0, w);
  CopyBitmapPart(FMask.get(), FCustomThumb.get(), w, w);
  CopyBitmapPart(FDisabledThumb.get(), FCustomThumb.get(), 2 * w, w);
}

void TQnTrackBar::LoadThumbBitmaps() {
  if (FThumbStyle == tsCustom) {
    LoadCustomThumbs();
  } else {
    // The themed choice stays in this local variable. FThumbStyle keeps what was asked for, so a
    // later load with themes off returns to the classic picture.
    TThumbStyle effective = FThumbStyle;
    if (ThemeServices()->GetThemesEnabled()) {
      if (effective == tsBox) effective = tsXPBox;
      if (effective == tsPointer) effective = tsXPPointer;
    }
    LoadResourceThumbs(effective);
  }
  // Measured from the picture just loaded, length along the bar and thickness across it, so this
  // has to follow the loading. The half drops a fraction: 11 gives 5.
  FThumbLength = Vertical() ? FThumb->GetHeight() : FThumb->GetWidth();
  FThumbThickness = Vertical() ? FThumb->GetWidth() : FThumb->GetHeight();
  FHalfLength = FThumbLength / 2;
}

void TQnTrackBar::CustomThumbChanged(TObject*) {
  // Set directly because SetThumbStyle returns early when the style is already tsCustom, and a
  // changed bitmap must be reloaded then too.
  FThumbStyle = tsCustom;
  Reload();
}

void TQnTrackBar::Reload() {
  LoadThumbBitmaps();
  RepaintBackground();
}

void TQnTrackBar::RepaintBackground() {
  // Just marks the cache. The rebuild waits for the next PaintThumb, so several property changes
  // in a row cost one rebuild.
  FBackgroundStale = true;
  Invalidate();
}

// ---------------------------------------------------------------------------
// Property setters

void TQnTrackBar::SetCustomThumb(TBitmap* v) { FCustomThumb->Assign(v); }

void TQnTrackBar::SetHighlightColor(TColor v) {
  if (v == FHighlightColor) return;
  FHighlightColor = v;
  Reload();
}

void TQnTrackBar::SetHotTrackColor(TColor v) {
  if (v == FHotTrackColor) return;
  FHotTrackColor = v;
  Reload();
}

void TQnTrackBar::SetHotTrackColorType(TQnHotTrackColorType v) {
  if (v == FHotTrackColorType) return;
  FHotTrackColorType = v;
  Reload();
}

void TQnTrackBar::SetMax(int32_t v) {
  if (v == FMax) return;
  // Max stays above Min; at the top of the integer range Min gives way instead.
  if (v <= FMin) {
    if (FMin == std::numeric_limits<int32_t>::max()) FMin = FMin - 1;
    // With Min at 10 a request for 5 gives Max 11. The gap of at least one keeps the range, which
    // is a divisor in the geometry, from becoming zero.
    v = FMin + 1;
  }
  FMax = v;
  if (FPosition > FMax) SetPosition(FMax);
  RepaintBackground();
}

void TQnTrackBar::SetMin(int32_t v) {
  if (v == FMin) return;
  if (v >= FMax) {
    if (FMax == std::numeric_limits<int32_t>::min()) FMax = FMax + 1;
    // The mirror case: with Max at 100 a request for 150 gives Min 99.
    v = FMax - 1;
  }
  FMin = v;
  if (FPosition < FMin) SetPosition(FMin);
  RepaintBackground();
}

void TQnTrackBar::SetOrientation(TOrientation v) {
  if (v == FOrientation) return;
  FOrientation = v;
  Reload();
}

void TQnTrackBar::SetPointerType(TPointerType v) {
  if (v == FPointerType) return;
  FPointerType = v;
  Reload();
}

void TQnTrackBar::SetPosition(int32_t v) {
  if (v == FPosition) return;
  // Limited before DoChanging, so the handler is asked about the value that would really be
  // stored. A refusal leaves the position and the screen untouched.
  v = std::clamp(v, FMin, FMax);
  if (!DoChanging(v)) return;
  FPosition = v;
  // Draws at once just when the cache is good and a window exists. With a stale cache a full
  // repaint is due and will place the thumb.
  if (!FBackgroundStale && HandleAllocated()) PaintThumb(GetCanvas());
  DoChange();
  QnNotifyDesigner(this);
}

void TQnTrackBar::SetShowTicks(bool v) {
  if (v == FShowTicks) return;
  FShowTicks = v;
  RepaintBackground();
}

void TQnTrackBar::SetThumbStyle(TThumbStyle v) {
  if (v == FThumbStyle) return;
  FThumbStyle = v;
  // While loading, the width is left alone, as it might otherwise overwrite a track width already
  // read from the form.
  if (!GetComponentState().Contains(TComponentStateItem::csLoading))
    FTrackWidth = (v == tsMixer || v == tsFlat) ? 6 : 8;
  Reload();
}

void TQnTrackBar::SetTickColor(TColor v) {
  if (v == FTickColor) return;
  FTickColor = v;
  RepaintBackground();
}

void TQnTrackBar::SetTickStep(int32_t v) {
  v = std::max(v, 1);  // a positive step; zero would divide by zero
  if (v == FTickStep) return;
  FTickStep = v;
  RepaintBackground();
}

void TQnTrackBar::SetTickStyle(TTickStyle v) {
  if (v == FTickStyle) return;
  FTickStyle = v;
  RepaintBackground();
}

void TQnTrackBar::SetTrackColor(TColor v) {
  if (v == FTrackColor) return;
  FTrackColor = v;
  RepaintBackground();
}

void TQnTrackBar::SetTrackOffset(uint16_t v) {
  if (v == FTrackOffset) return;
  FTrackOffset = v;
  RepaintBackground();
}

void TQnTrackBar::SetTrackFrame(TFrameStyle v) {
  if (v == FTrackFrame) return;
  FTrackFrame = v;
  RepaintBackground();
}

void TQnTrackBar::SetTrackFrameColor(TColor v) {
  if (v == FTrackFrameColor) return;
  FTrackFrameColor = v;
  RepaintBackground();
}

void TQnTrackBar::SetTrackWidth(uint16_t v) {
  // A track narrower than four pixels is widened to four.
  v = std::max<uint16_t>(v, 4);
  if (v == FTrackWidth) return;
  FTrackWidth = v;
  RepaintBackground();
}

void TQnTrackBar::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  RepaintBackground();
}

bool TQnTrackBar::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "Transparent") {
    Value = TPropValue::OfOrdinal(FTransparent ? 1 : 0);
    return true;
  }
  return TCustomControl::GetPublishedProp(Name, Value);
}

// ---------------------------------------------------------------------------
// Geometry and painting

int32_t TQnTrackBar::Span() { return (Vertical() ? FHeight : FWidth) - FThumbLength - 2 * FMargin; }

// With a Span of 180, a range of 0 to 100 and a position of 25, d is 180 * 25 / 100 = 45. The
// product is formed in 64 bits, since a wide range times the span would overflow 32.
TRect TQnTrackBar::ComputeThumbRect() {
  const bool pointer = FThumbStyle == tsPointer || FThumbStyle == tsXPPointer;
  const int32_t shift = (pointer && (Vertical() || FPointerType == ptStandard)) ? 2 : 0;
  const int64_t range = int64_t(FMax) - FMin;
  const int32_t d = ClampToInt32(int64_t(Span()) * (int64_t(FPosition) - FMin) / range);
  // Centres the thumb across the track. For a track 8 wide at offset 10, a thumb 20 thick and no
  // shift, this is (8 - 20) / 2 + 10 = 4, so the thumb covers 4 to 24 around the track's 10 to 18.
  const int32_t across = (int32_t(FTrackWidth) - FThumbThickness) / 2 + FTrackOffset - shift;
  if (Vertical()) {
    // Measured from the bottom, so that larger values stand higher.
    const int32_t bottom = FHeight - d - FMargin;
    return Rect(across, bottom - FThumbLength, across + FThumbThickness, bottom);
  }
  const int32_t left = FMargin + d;
  return Rect(left, across, left + FThumbLength, across + FThumbThickness);
}

// Shortens the track by half a thumb at each end, which puts its ends under the middle of the
// thumb at Min and Max. It also stores FTrackRect, which MouseDown tests and MouseMove uses to
// turn pixels into values.
void TQnTrackBar::PaintTrack(TCanvas* Canvas) {
  if (Vertical())
    FTrackRect = Rect(FTrackOffset, FMargin + FHalfLength, FTrackOffset + FTrackWidth, FHeight - FMargin - FHalfLength);
  else
    FTrackRect = Rect(FMargin + FHalfLength, FTrackOffset, FWidth - FMargin - FHalfLength, FTrackOffset + FTrackWidth);
  Canvas->GetBrush()->SetColor(GetEnabled() ? FTrackColor : clBtnFace);
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  Canvas->FillRect(FTrackRect);
  if (FTrackFrame == fsFlat) QnPaintSides(Canvas, FTrackRect, FTrackFrameColor, FTrackFrameColor, AllSides);
  else QnPaintBorder(Canvas, FTrackRect, FTrackFrame);
}

void TQnTrackBar::PaintTicks(TCanvas* Canvas) {
  if (!FShowTicks) return;
  Canvas->GetPen()->SetColor(FTickColor);
  const int64_t range = int64_t(FMax) - FMin;
  const double scale = double(Span()) / double(range);
  const bool pointer = FThumbStyle == tsPointer || FThumbStyle == tsXPPointer;
  // Draws the mark for value i at d pixels from the Min end. Adding FHalfLength puts it in line
  // with the thumb's middle as ComputeThumbRect places it.
  auto tick = [&](int64_t i, int32_t d) {
    if (Vertical()) {
      const int32_t y = FHeight - FThumbLength - d - FMargin + FHalfLength;
      // The handler gets the point on the long axis with zero across it, and the value itself as
      // the index.
      if (FTickStyle == tkOwnerDraw) return DoDrawTick(Canvas, Point(0, y), int32_t(i));
      Canvas->MoveTo(FMargin, y);
      Canvas->LineTo(10, y);
      // A pointer thumb has marks on one side; the other shapes get a second mark on the opposite
      // side.
      if (!pointer) {
        Canvas->MoveTo(FWidth - 10, y);
        Canvas->LineTo(FWidth - FMargin, y);
      }
      return;
    }
    const int32_t x = FMargin + d + FHalfLength;
    if (FTickStyle == tkOwnerDraw) return DoDrawTick(Canvas, Point(x, 0), int32_t(i));
    if (FThumbStyle == tsPointer && FPointerType == ptWin95) {
      Canvas->MoveTo(x, FHeight - 10);
      Canvas->LineTo(x, FHeight - FMargin);
      return;
    }
    Canvas->MoveTo(x, FMargin);
    Canvas->LineTo(x, 10);
    if (!pointer) {
      Canvas->MoveTo(x, FHeight - 10);
      Canvas->LineTo(x, FHeight - FMargin);
    }
  };
  // Every multiple of the step from Min to Max, but where several fall on one pixel
  // only the first is drawn: the loop walks pixels, not values, so a range of
  // billions costs no more than the bar's length.
  const int64_t step = FTickStep;
  auto firstMultipleFrom = [step](int64_t v) {
    // The remainder takes the sign of v, so the two signs need different steps. For a step of 5, 7
    // leaves 2 and goes up to 10, while -7 leaves -2 and goes up to -5.
    const int64_t r = v % step;
    return r == 0 ? v : (r > 0 ? v + (step - r) : v - r);
  };
  // Span is negative when the bar is shorter than its thumb and margins. The loop walks on the
  // magnitude, so pixels still grow, and the sign returns when a mark is drawn.
  const double magnitude = std::fabs(scale);
  const int32_t sign = scale < 0 ? -1 : 1;
  int64_t i = firstMultipleFrom(FMin);
  // No pixel distance here is negative, so -1 makes sure that the first mark is drawn.
  int64_t lastPixel = -1;
  while (i <= FMax) {
    const int64_t e = Trunc64(double(i - FMin) * magnitude);
    if (e != lastPixel) {
      tick(i, ClampToInt32(sign * e));
      lastPixel = e;
    }
    // The first value that reaches the next pixel, or just the next multiple; erring
    // low only costs one more turn of the loop.
    double need = std::numeric_limits<double>::infinity();
    // With a magnitude of zero all values share one pixel: need stays infinite and the loop ends
    // after the first mark.
    if (magnitude > 0) {
      const double x = double(e + 1) / magnitude;
      // For Min 0, a scale of 0.1 and a step of 1, pixel 0 gives x = 10, so the walk jumps from 0
      // straight to 10. The small amount taken off before rounding up keeps a floating-point error
      // from skipping a value.
      need = std::ceil(x - std::max(1e-9, std::fabs(x) * 1e-12)) + double(FMin);
    }
    if (need > double(FMax)) break;
    int64_t next = i + step;
    if (need > double(next)) next = firstMultipleFrom(int64_t(need));
    i = next;
  }
}

void TQnTrackBar::RebuildBackground() {
  FBackground->SetPixelFormat(TPixelFormat::pf24bit);
  // At least one pixel each way, so the bitmap stays usable when the control has no size.
  FBackground->SetSize(std::max(FWidth, 1), std::max(FHeight, 1));
  TCanvas* c = FBackground->GetCanvas();
  const TRect all = Rect(0, 0, FWidth, FHeight);
  if (FTransparent) {
    // A transparent bar has no colour to fill with, so the pixels already on its canvas serve as
    // the base.
    c->CopyRect(all, GetCanvas(), all);
  } else {
    c->GetBrush()->SetColor(GetColor());
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(all);
  }
  PaintTrack(c);
  if (FShowTicks) PaintTicks(c);
  FBackgroundStale = false;
}

void TQnTrackBar::PaintThumb(TCanvas* Canvas) {
  const TRect thumb = ComputeThumbRect();
  // Has to come before the copies below, which all read from the cache.
  if (FBackgroundStale) RebuildBackground();
  TRect uncovered;
  // Restores just the part the thumb has left. Moving from 50..60 to 53..63 uncovers the strip
  // 50..53; where the rest is not a single rectangle, SubtractRect returns the whole old one.
  if (SubtractRect(&uncovered, &FThumbRect, &thumb) && !uncovered.IsEmpty())
    Canvas->CopyRect(uncovered, FBackground->GetCanvas(), uncovered);
  FThumbRect = thumb;
  const int32_t w = FThumb->GetWidth(), h = FThumb->GetHeight();
  if (w <= 0 || h <= 0) return;
  TBitmap* picture = FThumb.get();
  if (!GetEnabled()) picture = FDisabledThumb.get();
  else if (FHot && !GetComponentState().Contains(TComponentStateItem::csDesigning)) picture = FHotThumb.get();
  // The thumb is put together off screen and reaches the canvas in one copy, so no half-finished
  // state is seen.
  TBitmap work;
  work.SetPixelFormat(TPixelFormat::pf24bit);
  work.SetSize(w, h);
  TCanvas* wc = work.GetCanvas();
  const TRect local = Rect(0, 0, w, h);
  wc->SetCopyMode(cmSrcCopy);
  wc->CopyRect(local, FBackground->GetCanvas(), Rect(thumb.Left, thumb.Top, thumb.Left + w, thumb.Top + h));
  // The mask keeps the background where it is white and clears it where it is black. The OR that
  // follows puts the picture into the cleared part, which requires the picture to be black outside
  // its shape.
  wc->SetCopyMode(cmSrcAnd);
  wc->CopyRect(local, FMask->GetCanvas(), local);
  wc->SetCopyMode(cmSrcPaint);
  wc->CopyRect(local, picture->GetCanvas(), local);
  Canvas->SetCopyMode(cmSrcCopy);
  Canvas->CopyRect(Rect(thumb.Left, thumb.Top, thumb.Left + w, thumb.Top + h), wc, local);
}

// The thumb goes last, over the track and ticks. PaintTrack also renews FTrackRect here, even when
// the cache is fresh.
void TQnTrackBar::Paint() {
  TCanvas* c = GetCanvas();
  if (Focused() && FShowFocusRect) c->DrawFocusRect(GetClientRect());
  PaintTrack(c);
  if (FShowTicks) PaintTicks(c);
  PaintThumb(c);
}

// ---------------------------------------------------------------------------
// Events

bool TQnTrackBar::AcceptPosition(int32_t) { return true; }

void TQnTrackBar::DoChange() {
  if (OnChange) OnChange(this);
}

bool TQnTrackBar::DoChanging(int32_t NewPos) {
  // Without a handler the change is allowed.
  bool allow = true;
  if (OnChanging) OnChanging(this, NewPos, allow);
  return allow;
}

void TQnTrackBar::DoDrawTick(TCanvas* Canvas, TPoint Location, int32_t Index) {
  if (OnDrawTick) OnDrawTick(this, Canvas, Location, Index);
}

void TQnTrackBar::OfferPosition(int64_t Value) {
  // Callers add a page or a step in 64 bits, and this saturates the sum: 2147483647 plus a page
  // stays 2147483647 and does not wrap. AcceptPosition sees the value before SetPosition limits it
  // to Min and Max.
  const int32_t v = ClampToInt32(Value);
  if (AcceptPosition(v)) SetPosition(v);
}

// ---------------------------------------------------------------------------
// Mouse and keys

void TQnTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  const TPoint p = Point(X, Y);
  // Tested before the track, since the thumb lies over it.
  if (PtInRect(FThumbRect, p)) {
    // Reached when paging has carried the thumb under the held pointer: the timer's repeated call
    // lands here, ends the paging and turns the press into a drag.
    if (FPaging) MouseUp(mbLeft, Shift, X, Y);
    SetMouseCapture(true);
    FSliding = true;
    // The distance from the thumb's middle to the pointer. A press at 58 on a thumb from 50 to 60
    // stores 3, and MouseMove takes it off again so the thumb does not jump.
    FGripX = X - (FThumbRect.Left + FThumbRect.Width() / 2);
    FGripY = Y - (FThumbRect.Top + FThumbRect.Height() / 2);
  } else if (PtInRect(FTrackRect, p)) {
    StartPaging(X, Y);
  }
}

void TQnTrackBar::StartPaging(int32_t X, int32_t Y) {
  // Runs for the first press and again for each repeat. The point is stored because RepeatTimer
  // has no coordinates of its own.
  FTimer->SetEnabled(true);
  FLastX = X;
  FLastY = Y;
  const double scale = double(Span()) / double(int64_t(FMax) - FMin);
  bool up;
  if (Vertical()) {
    // Counted from Max because Y grows downwards. A press above the thumb's top edge pages up.
    const int32_t p = FMargin + ClampToInt32(int64_t(std::trunc(double(int64_t(FMax) - FPosition) * scale)));
    up = Y < p;
  } else {
    const int32_t p = FMargin + ClampToInt32(int64_t(std::trunc(double(int64_t(FPosition) - FMin) * scale)));
    up = X >= p;
  }
  // The direction is fixed by the first press. Once the thumb has passed the pointer, the freshly
  // computed direction differs and MouseUp ends the paging, so the thumb does not swing to and
  // fro.
  if (!FPaging) {
    FPagingUp = up;
    FPaging = true;
  }
  if (up == FPagingUp) OfferPosition(int64_t(FPosition) + (up ? FPageSize : -int32_t(FPageSize)));
  else MouseUp(mbLeft, TShiftState{}, X, Y);
}

void TQnTrackBar::RepeatTimer(TObject*) {
  FTimer->SetInterval(100);
  // A tick without mouse capture changes nothing, as the press is no longer held.
  if (!GetMouseCapture()) return;
  try {
    MouseDown(mbLeft, TShiftState{}, FLastX, FLastY);
  } catch (...) {
    // An event handler may throw from inside MouseDown. With the timer left on, the same error
    // would come back at the next tick.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(200);
    throw;
  }
}

// Asks for the live cursor position, so it also serves messages that bring no coordinates.
bool TQnTrackBar::CursorInThumb() {
  TPoint p;
  ::GetCursorPos(p);
  return PtInRect(FThumbRect, ScreenToClient(p));
}

void TQnTrackBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (FSliding) {
    const int32_t extent = Vertical() ? FTrackRect.Height() : FTrackRect.Width();
    // A track without length would make the division below fail.
    if (extent <= 0) return;
    const double t = Vertical() ? double(FTrackRect.Bottom - Y + FGripY) / extent
                                : double(X - FTrackRect.Left - FGripX) / extent;
    // The inverse of ComputeThumbRect. With a track 100 pixels long starting at 10, X at 38 and a
    // grip of 3, t is 0.25, which is 25 on a range of 0 to 100.
    const int64_t v = Round64(t * double(int64_t(FMax) - FMin) + double(FMin));
    // The pointer may be dragged past either end, so the value is held within the range before it
    // is offered.
    OfferPosition(std::clamp<int64_t>(v, FMin, FMax));
    return;
  }
  FHot = CursorInThumb();
  PaintThumb(GetCanvas());
}

void TQnTrackBar::StopPaging() {
  FTimer->SetEnabled(false);
  // Back to the longer first wait for the next press.
  FTimer->SetInterval(200);
  FPaging = false;
}

void TQnTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  // Ends paging whichever button is released. MouseDown and StartPaging also call this method to
  // stop a running repeat.
  StopPaging();
  if (Button == mbLeft && FSliding) {
    FSliding = false;
    SetMouseCapture(false);
    FHot = false;
    PaintThumb(GetCanvas());
  }
}

void TQnTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  int64_t v;
  switch (Key) {
    case VK_PRIOR: v = int64_t(FPosition) + FPageSize; break;
    case VK_NEXT: v = int64_t(FPosition) - FPageSize; break;
    // Home and End follow the screen: on an upright bar Max is at the top, so Home goes to it and
    // End to Min.
    case VK_END: v = Vertical() ? FMin : FMax; break;
    case VK_HOME: v = Vertical() ? FMax : FMin; break;
    case VK_LEFT:
    case VK_DOWN:
    // At the end of the range the present position is offered again, which SetPosition ignores, so
    // no change event is raised.
    case VK_SUBTRACT: v = FPosition > FMin ? int64_t(FPosition) - 1 : FPosition; break;
    case VK_UP:
    case VK_RIGHT:
    case VK_ADD: v = FPosition < FMax ? int64_t(FPosition) + 1 : FPosition; break;
    default: return;
  }
  OfferPosition(v);
}

void TQnTrackBar::KeyPress(char& Key) {
  if (FTabOnEnter && Key == '\r') {
    Key = 0;
    // Posted and not handled here, so that it passes through the message loop like a typed Tab,
    // where focus moves are decided. Clearing Key uses up the Enter.
    PostMessage(GetHandle(), WM_KEYDOWN, VK_TAB, 0);
    return;
  }
  TCustomControl::KeyPress(Key);
}

// ---------------------------------------------------------------------------
// Messages

void TQnTrackBar::WMSetFocus(TMessage& M) {
  TCustomControl::WMSetFocus(M);
  // The focus rectangle is drawn in Paint, so gaining or losing the focus needs a repaint.
  Repaint();
}

void TQnTrackBar::WMKillFocus(TMessage& M) {
  TCustomControl::WMKillFocus(M);
  Repaint();
}

void TQnTrackBar::WMEraseBkgnd(TMessage& M) {
  if (!FTransparent) return TCustomControl::WMEraseBkgnd(M);
  // The parent only paints into our context; invalidating it would paint it (and us) again.
  QnDrawParentBackground(this, reinterpret_cast<HDC>(M.WParam), false);
  // Reports the background as erased, so that Windows does not fill it again.
  M.Result = 1;
}

void TQnTrackBar::WMGetDlgCode(TMessage& M) { M.Result = DLGC_WANTARROWS; }

void TQnTrackBar::WMSize(TMessage& M) {
  TCustomControl::WMSize(M);
  // The shape decides the orientation: taller than wide is vertical, and a square counts as
  // horizontal.
  SetOrientation(FWidth < FHeight ? orVertical : orHorizontal);
  // SetOrientation returns early when nothing changes, so the new size has to mark the cache stale
  // here.
  FBackgroundStale = true;
}

void TQnTrackBar::WMSetCursor(TMessage& M) {
  if (CursorInThumb()) {
    // A missing cursor falls through to the inherited choice. The result of 1 stops further
    // processing, which could replace the cursor just set.
    if (HCURSOR c = Vertical() ? FVCursor : FHCursor) {
      ::SetCursor(c);
      M.Result = 1;
      return;
    }
  }
  TCustomControl::WMSetCursor(M);
}

void TQnTrackBar::CMEnabledChanged(TMessage& M) {
  TCustomControl::CMEnabledChanged(M);
  // The enabled state sets the track colour, which is part of the cached background.
  RepaintBackground();
}

void TQnTrackBar::CMParentColorChanged(TMessage& M) {
  TCustomControl::CMParentColorChanged(M);
  RepaintBackground();
}

void TQnTrackBar::CMMouseEnter(TMessage& M) {
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TQnTrackBar::CMMouseLeave(TMessage& M) {
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  // During a drag the pointer may leave the bar while the thumb stays hot; MouseUp clears the flag
  // then.
  if (!FSliding) {
    FHot = false;
    if (HandleAllocated()) PaintThumb(GetCanvas());
  }
}

void TQnTrackBar::Dispatch(TMessage& M) {
  if (M.Msg == CM_DESIGNHITTEST) {
    // A result of 1 hands the mouse to the control at design time, so the thumb can be dragged in
    // the form designer.
    M.Result = (FSliding || CursorInThumb()) ? 1 : 0;
    return;
  }
  TCustomControl::Dispatch(M);
}
