// The framework's pens, brushes, fonts and canvas over device contexts.
#include "graphics.h"

#include <cmath>

namespace {

// a * b / c rounded half away from zero, in 64 bits.
int32_t ScaleRound(int32_t a, int32_t b, int32_t c) {
  // A zero divisor yields -1 instead of a division trap, so callers need no check of their own.
  if (c == 0) return -1;
  int64_t p = int64_t(a) * b;
  int64_t q = p / c, r = p % c;
  // Division truncates toward zero, so the quotient moves one step away from zero once twice the
  // remainder reaches the divisor. For 8 * 96 / 72 the quotient is 10 with remainder 48, and 96 >=
  // 72 makes it 11.
  if (2 * (r < 0 ? -r : r) >= (c < 0 ? -int64_t(c) : int64_t(c))) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return int32_t(q);
}

}  // namespace

// The table is indexed by the numeric value of TPenMode, so its order must follow the enum's
// declaration order exactly; inserting or moving a mode in one place means doing the same in the
// other.
int PenModeToRop2(TPenMode Mode) {
  static constexpr int kRop2[] = {R2_BLACK,       R2_WHITE,       R2_NOP,        R2_NOT,
                                  R2_COPYPEN,     R2_NOTCOPYPEN,  R2_MERGEPENNOT, R2_MASKPENNOT,
                                  R2_MERGENOTPEN, R2_MASKNOTPEN,  R2_MERGEPEN,   R2_NOTMERGEPEN,
                                  R2_MASKPEN,     R2_NOTMASKPEN,  R2_XORPEN,     R2_NOTXORPEN};
  // Masking with 15 keeps the index inside the sixteen entries even for a value cast from outside
  // the enum.
  return kRop2[static_cast<int>(Mode) & 15];
}

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// TPen

TPen::TPen() = default;
TPen::~TPen() { FreeHandle(); }

// Drops the cached GDI pen; the next GetHandle builds a new one from the fields. The setters store
// the new value first, then free, then notify, so a handler that asks for the handle already gets
// the changed pen.
void TPen::FreeHandle() {
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

void TPen::SetColor(TColor v) {
  if (v == FColor) return;
  FColor = v;
  FreeHandle();
  Changed();
}
void TPen::SetWidth(int32_t v) {
  // Negative widths are ignored without notification, while 0 is accepted and passed on to
  // CreatePen.
  if (v < 0 || v == FWidth) return;
  FWidth = v;
  FreeHandle();
  Changed();
}
void TPen::SetStyle(TPenStyle v) {
  if (v == FStyle) return;
  FStyle = v;
  FreeHandle();
  Changed();
}
// The cached pen survives a mode change because the mode is not part of the GDI object. The
// notification makes the owning canvas mark its pen state stale, and RequiredState then applies
// the mode through SetROP2.
void TPen::SetMode(TPenMode v) {
  if (v == FMode) return;
  FMode = v;
  Changed();
}

HPEN TPen::GetHandle() {
  if (!FHandle) {
    int style = static_cast<int>(FStyle);
    if (FStyle == TPenStyle::psAlternate) {
      // The alternate style exists only as a cosmetic extended pen, so it is made one pixel wide
      // and FWidth plays no part.
      LOGBRUSH lb;
      lb.lbColor = ColorToColorRef(FColor);
      FHandle = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, lb, 0, nullptr);
    } else {
      // TPenStyle values up to psInsideFrame are passed straight through as PS_* codes, which ties
      // the enum's order to those constants. psUserStyle lies above that range and is drawn solid.
      FHandle = CreatePen(style > PS_INSIDEFRAME ? PS_SOLID : style, FWidth, ColorToColorRef(FColor));
    }
  }
  return FHandle;
}

// Copies the values of v and neither keeps nor deletes it. A null or unreadable handle leaves the
// pen as it was, and the mode stays untouched because a GDI pen does not carry one. The values are
// read before FreeHandle, so passing the pen's own handle works too.
void TPen::SetHandle(HPEN v) {
  LOGPEN lp;
  if (!v || GetObject(v, sizeof(lp), &lp) == 0) return;
  FColor = TColor(lp.lopnColor);
  FWidth = lp.lopnWidth.X;
  // The mask strips the type, cap and join bits that an extended pen keeps in the same word,
  // leaving just the dash style.
  int s = int(lp.lopnStyle) & PS_STYLE_MASK;
  FStyle = s <= PS_ALTERNATE ? static_cast<TPenStyle>(s) : TPenStyle::psSolid;
  FreeHandle();
  Changed();
}

// Writes the fields directly instead of calling the setters, so that a full copy raises one
// notification, not four. The GDI handle is not shared: each pen makes and deletes its own.
// OnChange is not copied either, which keeps a canvas's hook in place when SetPen assigns to its
// pen.
void TPen::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TPen*>(Source)) {
    if (p == this) return;
    FColor = p->FColor;
    FWidth = p->FWidth;
    FStyle = p->FStyle;
    FMode = p->FMode;
    FreeHandle();
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// ---------------------------------------------------------------------------
// TBrush

TBrush::TBrush() = default;
TBrush::~TBrush() { FreeHandle(); }

void TBrush::FreeHandle() {
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

void TBrush::SetColor(TColor v) {
  // The same colour is not a no-op on a clear brush: setting clWhite on a clear white brush still
  // has to turn it solid.
  if (v == FColor && FStyle != TBrushStyle::bsClear) return;
  FColor = v;
  // Giving a clear brush a colour makes it solid, as the framework does.
  if (FStyle == TBrushStyle::bsClear) FStyle = TBrushStyle::bsSolid;
  FreeHandle();
  Changed();
}
void TBrush::SetStyle(TBrushStyle v) {
  if (v == FStyle) return;
  FStyle = v;
  FreeHandle();
  Changed();
}
// There is no test for an unchanged pointer, so setting the same bitmap again after editing its
// pixels rebuilds the pattern. The brush does not own the bitmap, which must stay alive until it
// is replaced or cleared here.
void TBrush::SetBitmap(TBitmap* v) {
  FBitmap = v;
  FreeHandle();
  Changed();
}

HBRUSH TBrush::GetHandle() {
  if (!FHandle) {
    // A non-empty bitmap takes precedence over style and colour; an empty one is passed over and
    // the style decides.
    if (FBitmap && !FBitmap->GetEmpty()) {
      FHandle = CreatePatternBrush(FBitmap->GetHandle());
    } else {
      switch (FStyle) {
        case TBrushStyle::bsSolid: FHandle = CreateSolidBrush(ColorToColorRef(FColor)); break;
        case TBrushStyle::bsClear: {
          LOGBRUSH lb;
          lb.lbStyle = BS_NULL;
          FHandle = CreateBrushIndirect(lb);
          break;
        }
        default:
          // Hatch codes start at 0 while bsHorizontal is the third style, so the offset is
          // subtracted: bsCross is 6 and gives hatch 4. SetHandle adds the same 2 back, so the two
          // must change together.
          FHandle = CreateHatchBrush(static_cast<int>(FStyle) - static_cast<int>(TBrushStyle::bsHorizontal),
                                     ColorToColorRef(FColor));
          break;
      }
    }
  }
  return FHandle;
}

void TBrush::SetHandle(HBRUSH v) {
  LOGBRUSH lb;
  if (!v || GetObject(v, sizeof(lb), &lb) == 0) return;
  FColor = TColor(lb.lbColor);
  // Styles other than null and hatched, pattern brushes included, come back as solid in the
  // reported colour.
  FStyle = lb.lbStyle == BS_NULL ? TBrushStyle::bsClear
           : lb.lbStyle == BS_HATCHED ? static_cast<TBrushStyle>(int(lb.lbHatch) + 2)
                                      : TBrushStyle::bsSolid;
  // The old pattern must go, since GetHandle would otherwise prefer it to the values just taken.
  FBitmap = nullptr;
  FreeHandle();
  Changed();
}

void TBrush::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    if (b == this) return;
    FColor = b->FColor;
    FStyle = b->FStyle;
    // Both brushes now point at the same bitmap; nothing is copied, so its lifetime has to cover
    // both.
    FBitmap = b->FBitmap;
    FreeHandle();
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// ---------------------------------------------------------------------------
// TFont

TFont::TFont() = default;
TFont::~TFont() { FreeHandle(); }

void TFont::FreeHandle() {
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

void TFont::SetName(const String& v) {
  if (v.empty() || v == FName) return;
  FName = v;
  FreeHandle();
  Changed();
}
// Converts the pixel height back to points and flips the sign: -11 at 96 dpi is -792 / 96, which
// rounds to -8 and reports 8. A positive height therefore reports a negative size.
int32_t TFont::GetSize() const { return -ScaleRound(FHeight, 72, PixelsPerInch); }
// Stores a negative height, meaning character height: 10 points at 96 dpi gives 960 / 72, rounded
// to 13, so -13. Just the height is kept, so PixelsPerInch has to be set before the size; changing
// it later alters the reported size and not the font.
void TFont::SetSize(int32_t v) { SetHeight(-ScaleRound(v, PixelsPerInch, 72)); }
void TFont::SetHeight(int32_t v) {
  if (v == FHeight) return;
  FHeight = v;
  FreeHandle();
  Changed();
}
// The text colour belongs to the device context and not to the font object, so the handle stays
// and the canvas applies the colour with SetTextColor.
void TFont::SetColor(TColor v) {
  if (v == FColor) return;
  FColor = v;
  Changed();
}
void TFont::SetStyle(TFontStyles v) {
  if (v == FStyle) return;
  FStyle = v;
  FreeHandle();
  Changed();
}
void TFont::SetCharset(TFontCharset v) {
  if (v == FCharset) return;
  FCharset = v;
  FreeHandle();
  Changed();
}
void TFont::SetPitch(TFontPitch v) {
  if (v == FPitch) return;
  FPitch = v;
  FreeHandle();
  Changed();
}
void TFont::SetOrientation(int32_t v) {
  if (v == FOrientation) return;
  FOrientation = v;
  FreeHandle();
  Changed();
}

HFONT TFont::GetHandle() {
  if (!FHandle) {
    LOGFONT lf;
    lf.lfHeight = FHeight;
    // Escapement and orientation get the same angle, so the characters turn together with their
    // baseline.
    lf.lfEscapement = FOrientation;
    lf.lfOrientation = FOrientation;
    lf.lfWeight = FStyle.Contains(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = FStyle.Contains(TFontStyle::fsItalic);
    lf.lfUnderline = FStyle.Contains(TFontStyle::fsUnderline);
    lf.lfStrikeOut = FStyle.Contains(TFontStyle::fsStrikeOut);
    lf.lfCharSet = FCharset;
    lf.lfPitchAndFamily = FPitch == TFontPitch::fpFixed ? FIXED_PITCH
                          : FPitch == TFontPitch::fpVariable ? VARIABLE_PITCH : DEFAULT_PITCH;
    lf.lfFaceName = FName;
    FHandle = CreateFontIndirect(lf);
  }
  return FHandle;
}

// Colour and pitch keep their present values, as neither is read from the handle. A null or
// unreadable handle changes nothing.
void TFont::SetHandle(HFONT v) {
  LOGFONT lf;
  if (!v || GetObject(v, sizeof(lf), &lf) == 0) return;
  FName = lf.lfFaceName;
  FHeight = lf.lfHeight;
  FOrientation = lf.lfEscapement;
  FCharset = lf.lfCharSet;
  TFontStyles s;
  // The framework style knows just normal and bold: a weight of 600 becomes normal, 700 and above
  // become bold.
  if (lf.lfWeight >= FW_BOLD) s.Include(TFontStyle::fsBold);
  if (lf.lfItalic) s.Include(TFontStyle::fsItalic);
  if (lf.lfUnderline) s.Include(TFontStyle::fsUnderline);
  if (lf.lfStrikeOut) s.Include(TFontStyle::fsStrikeOut);
  FStyle = s;
  FreeHandle();
  Changed();
}

void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    if (f == this) return;
    FName = f->FName;
    // Rescales the height to this font's own resolution so that the point size is kept: -11 at 96
    // dpi becomes -16.5, rounded to -17, at 144 dpi. PixelsPerInch itself is not copied.
    FHeight = ScaleRound(f->FHeight, PixelsPerInch, f->PixelsPerInch);
    FColor = f->FColor;
    FStyle = f->FStyle;
    FCharset = f->FCharset;
    FPitch = f->FPitch;
    FOrientation = f->FOrientation;
    FreeHandle();
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas() : FFont(std::make_unique<TFont>()), FPen(std::make_unique<TPen>()), FBrush(std::make_unique<TBrush>()) {
  // A changed pen, brush or font is reselected before the next drawing call.
  FFont->OnChange = [this](TObject*) { FState &= uint8_t(~csFontValid); };
  // These hooks occupy the single OnChange slot of each object. Replacing the handler on a
  // canvas's pen, brush or font would leave the old one selected after a change.
  FPen->OnChange = [this](TObject*) { FState &= uint8_t(~csPenValid); };
  FBrush->OnChange = [this](TObject*) { FState &= uint8_t(~csBrushValid); };
}

// Detaching puts the context's original objects back while the canvas's pen, brush and font still
// exist; the members are destroyed after this body, and their handles with them.
TCanvas::~TCanvas() { SetHandle(nullptr); }

// Brings all state up to date, so outside code can draw with the canvas's current tools. Objects
// that such code selects itself go unnoticed, as the state bits still read valid; Refresh forces a
// new selection.
HDC TCanvas::GetHandle() {
  RequiredState(csHandleValid | csPenValid | csBrushValid | csFontValid);
  return FHandle;
}

void TCanvas::DeselectHandles() {
  if (FHandle) {  // a DC deleted behind our back refuses the calls
    if (FOldPen) SelectObject(FHandle, FOldPen);
    if (FOldBrush) SelectObject(FHandle, FOldBrush);
    if (FOldFont) SelectObject(FHandle, FOldFont);
  }
  FOldPen = FOldBrush = FOldFont = nullptr;
  // The handle bit stays set, so the next drawing call reselects the tools into the same context.
  FState &= uint8_t(~(csPenValid | csBrushValid | csFontValid));
}

void TCanvas::SetHandle(HDC v) {
  if (v == FHandle) return;
  // Must run before FHandle is overwritten, because the remembered objects belong to the old
  // context.
  DeselectHandles();
  FHandle = v;
  FState = v ? csHandleValid : 0;
}

void TCanvas::Refresh() { DeselectHandles(); }

// Does the work of selecting tools lazily. State names what the caller needs, and just the bits
// missing from FState are acted on: with only the handle valid (1), a request for 13 leaves 12,
// pen and brush. The handle comes first because the other steps select into it.
void TCanvas::RequiredState(uint8_t State) {
  uint8_t need = State & uint8_t(~FState);
  if (!need) return;
  if ((need & csHandleValid) && !FHandle) {
    // The base CreateHandle does nothing, so a plain canvas with no context assigned ends in the
    // exception; a derived canvas can supply a context here.
    CreateHandle();
    if (!FHandle) throw EInvalidOperation("Canvas does not allow drawing");
    FState |= csHandleValid;
  }
  if (!FHandle) return;
  if (need & csPenValid) {
    HGDIOBJ old = SelectObject(FHandle, FPen->GetHandle());
    // Just the first displaced object is remembered, as that is the context's own. Later ones are
    // earlier pens of this canvas, which must not be put back on detaching.
    if (!FOldPen) FOldPen = old;
    SetROP2(FHandle, PenModeToRop2(FPen->GetMode()));
    FState |= csPenValid;
  }
  if (need & csBrushValid) {
    HGDIOBJ old = SelectObject(FHandle, FBrush->GetHandle());
    if (!FOldBrush) FOldBrush = old;
    COLORREF c = ColorToColorRef(FBrush->GetColor());
    // Hatched brushes paint their lines only: the background mode becomes transparent
    // (with the complement as background colour, so that the lines stay distinct).
    bool solid = FBrush->GetStyle() == TBrushStyle::bsSolid;
    SetBkColor(FHandle, solid ? c : (~c & 0xFFFFFF));
    SetBkMode(FHandle, solid ? OPAQUE : TRANSPARENT);
    FState |= csBrushValid;
  }
  if (need & csFontValid) {
    HGDIOBJ old = SelectObject(FHandle, FFont->GetHandle());
    if (!FOldFont) FOldFont = old;
    SetTextColor(FHandle, ColorToColorRef(FFont->GetColor()));
    FState |= csFontValid;
  }
}

// Drawing methods call this first, then RequiredState, then GDI, then Changed. A handler may
// therefore still alter the pen or brush, since the selection follows it. If RequiredState throws,
// Changed is not reached.
void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

// The position lives in the device context, not in the canvas, so attaching another context brings
// that context's position with it.
TPoint TCanvas::GetPenPos() {
  RequiredState(csHandleValid);
  TPoint p;
  GetCurrentPositionEx(FHandle, &p);
  return p;
}
void TCanvas::SetPenPos(TPoint v) { MoveTo(v.X, v.Y); }

TColor TCanvas::GetPixel(int32_t X, int32_t Y) {
  RequiredState(csHandleValid);
  return TColor(::GetPixel(FHandle, X, Y));
}
void TCanvas::SetPixel(int32_t X, int32_t Y, TColor v) {
  Changing();
  RequiredState(csHandleValid | csPenValid);
  ::SetPixel(FHandle, X, Y, ColorToColorRef(v));
  Changed();
}

TRect TCanvas::GetClipRect() {
  RequiredState(csHandleValid);
  TRect r;
  GetClipBox(FHandle, &r);
  return r;
}

void TCanvas::Lock() { ++FLockCount; }
void TCanvas::Unlock() {
  // An Unlock without a matching Lock is ignored, keeping the count from going negative.
  if (FLockCount > 0) --FLockCount;
}
bool TCanvas::TryLock() {
  // Fails whenever the count is above zero, even if the caller itself holds the lock.
  if (FLockCount > 0) return false;
  ++FLockCount;
  return true;
}

void TCanvas::MoveTo(int32_t X, int32_t Y) {
  RequiredState(csHandleValid);
  MoveToEx(FHandle, X, Y, nullptr);
}
void TCanvas::LineTo(int32_t X, int32_t Y) {
  Changing();
  // A line needs the brush state too: it sets the background mode and colour, which decide how the
  // gaps of a dashed pen are painted.
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::LineTo(FHandle, X, Y);
  Changed();
}
void TCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Rectangle(FHandle, X1, Y1, X2, Y2);
  Changed();
}
void TCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Ellipse(FHandle, X1, Y1, X2, Y2);
  Changed();
}
void TCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::RoundRect(FHandle, X1, Y1, X2, Y2, X3, Y3);
  Changed();
}
void TCanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Arc(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  Changed();
}
void TCanvas::Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Pie(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  Changed();
}
void TCanvas::Chord(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Chord(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  Changed();
}
void TCanvas::Polygon(std::span<const TPoint> Points) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Polygon(FHandle, Points.data(), int(Points.size()));
  Changed();
}
void TCanvas::Polyline(std::span<const TPoint> Points) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Polyline(FHandle, Points.data(), int(Points.size()));
  Changed();
}
void TCanvas::FillRect(const TRect& R) {
  Changing();
  // The brush is passed explicitly, yet its state is still required for the background colour and
  // mode that go with a hatch.
  RequiredState(csHandleValid | csBrushValid);
  ::FillRect(FHandle, &R, FBrush->GetHandle());
  Changed();
}
void TCanvas::FrameRect(const TRect& R) {
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  ::FrameRect(FHandle, &R, FBrush->GetHandle());
  Changed();
}
void TCanvas::DrawFocusRect(const TRect& R) {
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  ::DrawFocusRect(FHandle, &R);
  Changed();
}
void TCanvas::FloodFill(int32_t X, int32_t Y, TColor Color, TFillStyle FillStyle) {
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  // With fsSurface the fill spreads over pixels equal to Color; with fsBorder it spreads until it
  // meets Color.
  ExtFloodFill(FHandle, X, Y, ColorToColorRef(Color), FillStyle == TFillStyle::fsSurface ? FLOODFILLSURFACE : FLOODFILLBORDER);
  Changed();
}
void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  if (!Canvas) return;
  Changing();
  // Text and background colour come from the font and brush state and translate a monochrome
  // source into colour; copy modes that involve a pattern use the selected brush.
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  HDC src = Canvas->GetHandle();
  StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Right - Dest.Left, Dest.Bottom - Dest.Top, src, Source.Left,
             Source.Top, Source.Right - Source.Left, Source.Bottom - Source.Top, DWORD(FCopyMode));
  Changed();
}
void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic) {
  if (!Graphic || Graphic->GetEmpty()) return;
  Changing();
  RequiredState(csHandleValid);
  Graphic->Draw(this, Bounds(X, Y, Graphic->GetWidth(), Graphic->GetHeight()));
  Changed();
}
void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
  if (!Graphic) return;
  Changing();
  RequiredState(csHandleValid);
  Graphic->Draw(this, R);
  Changed();
}

void TCanvas::BrushCopy(const TRect& Dest, TBitmap* Bitmap, const TRect& Source, TColor Color) {
  if (!Bitmap || Bitmap->GetEmpty()) return;
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  const int dw = Dest.Right - Dest.Left, dh = Dest.Bottom - Dest.Top;
  const int sw = Source.Right - Source.Left, sh = Source.Bottom - Source.Top;
  // All intermediate images have the source's size; scaling to Dest happens once, in the final
  // StretchBlt, so the mask stays exact.
  HDC srcDC = Bitmap->GetCanvas()->GetHandle();
  // Mask: 1 where the source has Color.
  HDC maskDC = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateBitmap(sw, sh, 1, 1, nullptr);
  HGDIOBJ oldMask = SelectObject(maskDC, mask);
  // Copying colour to monochrome sets a bit where the pixel equals the source context's background
  // colour, so the key colour is put there for one copy and then restored.
  COLORREF oldBk = SetBkColor(srcDC, ColorToColorRef(Color));
  BitBlt(maskDC, 0, 0, sw, sh, srcDC, Source.Left, Source.Top, SRCCOPY);
  SetBkColor(srcDC, oldBk);
  // The picture with the key pixels cleared to black, the destination with the
  // non-key pixels cleared, then both combined: key pixels show the brush.
  HDC workDC = CreateCompatibleDC(nullptr);
  HBITMAP work = CreateBitmap(sw, sh, 1, 32, nullptr);
  HGDIOBJ oldWork = SelectObject(workDC, work);
  BitBlt(workDC, 0, 0, sw, sh, srcDC, Source.Left, Source.Top, SRCCOPY);
  // Expanding a monochrome image maps 0 bits to the text colour and 1 bits to the background
  // colour. White for 0 keeps the picture under AND.
  SetTextColor(workDC, 0xFFFFFF);
  SetBkColor(workDC, 0);
  BitBlt(workDC, 0, 0, sw, sh, maskDC, 0, 0, SRCAND);  // mask 1 -> bk (black) ANDs the key away
  HDC brushDC = CreateCompatibleDC(nullptr);
  HBITMAP brushBm = CreateBitmap(sw, sh, 1, 32, nullptr);
  HGDIOBJ oldBrushBm = SelectObject(brushDC, brushBm);
  HGDIOBJ oldB = SelectObject(brushDC, GetBrush()->GetHandle());
  TPoint org;
  GetBrushOrgEx(FHandle, &org);
  // Shifts the pattern so that it lines up with the destination: with origin 0 and Dest.Left 10
  // the origin becomes -10, so column 0 here shows what column 10 would show there. The match
  // holds when the copy is not stretched.
  SetBrushOrgEx(brushDC, org.X - Dest.Left, org.Y - Dest.Top, nullptr);
  PatBlt(brushDC, 0, 0, sw, sh, PATCOPY);
  SelectObject(brushDC, oldB);
  // The colours are the reverse of those above, so this AND blackens the pixels outside the key.
  SetTextColor(brushDC, 0);
  SetBkColor(brushDC, 0xFFFFFF);
  BitBlt(brushDC, 0, 0, sw, sh, maskDC, 0, 0, SRCAND);  // keep the brush where mask is 1
  // Each pixel is now black in at least one of the two images, so OR merges them without mixing
  // colours.
  BitBlt(workDC, 0, 0, sw, sh, brushDC, 0, 0, SRCPAINT);
  StretchBlt(FHandle, Dest.Left, Dest.Top, dw, dh, workDC, 0, 0, sw, sh, SRCCOPY);
  // Every bitmap is selected out of its context before deletion, as GDI does not delete one that
  // is still selected.
  SelectObject(brushDC, oldBrushBm);
  DeleteObject(brushBm);
  DeleteDC(brushDC);
  SelectObject(workDC, oldWork);
  DeleteObject(work);
  DeleteDC(workDC);
  SelectObject(maskDC, oldMask);
  DeleteObject(mask);
  DeleteDC(maskDC);
  Changed();
}

void TCanvas::TextOut(int32_t X, int32_t Y, const String& Text) {
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  ExtTextOut(FHandle, X, Y, UINT(TextFlags), nullptr, Text, nullptr);
  TSize s;
  GetTextExtentPoint32(FHandle, Text, &s);
  // Leaves the pen at the right end of the text, so a following TextOut can continue from
  // GetPenPos: text 40 wide drawn at X 10 puts it at 50, with Y unchanged.
  MoveToEx(FHandle, X + s.cx, Y, nullptr);
  Changed();
}

void TCanvas::TextRect(const TRect& R, int32_t X, int32_t Y, const String& Text) {
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  // An opaque flag in TextFlags is dropped so that the brush style alone decides: a clear brush
  // leaves the background showing, others fill R. Unlike TextOut, this does not move the pen.
  UINT opts = ETO_CLIPPED | (UINT(TextFlags) & ~UINT(ETO_OPAQUE));
  if (FBrush->GetStyle() != TBrushStyle::bsClear) opts |= ETO_OPAQUE;
  ExtTextOut(FHandle, X, Y, opts, &R, Text, nullptr);
  Changed();
}

TSize TCanvas::TextExtent(const String& Text) {
  // Measuring needs the font but not the pen or brush, and raises no change events as nothing is
  // drawn.
  RequiredState(csHandleValid | csFontValid);
  TSize s;
  GetTextExtentPoint32(FHandle, Text, &s);
  return s;
}

bool IdentToColor(const String& Ident, TColor& Color) {
  static const std::pair<const char*, TColor> kNames[] = {
      {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive},
      {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray},
      {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime}, {"clYellow", clYellow},
      {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua}, {"clWhite", clWhite},
      {"clLtGray", clLtGray}, {"clDkGray", clDkGray}, {"clMoneyGreen", clMoneyGreen}, {"clSkyBlue", clSkyBlue},
      {"clCream", clCream}, {"clMedGray", clMedGray}, {"clNone", clNone}, {"clDefault", clDefault},
      {"clScrollBar", clScrollBar}, {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption},
      {"clInactiveCaption", clInactiveCaption}, {"clMenu", clMenu}, {"clWindow", clWindow},
      {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText}, {"clWindowText", clWindowText},
      {"clCaptionText", clCaptionText}, {"clActiveBorder", clActiveBorder}, {"clInactiveBorder", clInactiveBorder},
      {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
      {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText},
      {"clBtnText", clBtnText}, {"clInactiveCaptionText", clInactiveCaptionText},
      {"clBtnHighlight", clBtnHighlight}, {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight},
      {"clInfoText", clInfoText}, {"clInfoBk", clInfoBk}, {"clHotLight", clHotLight},
      {"clGradientActiveCaption", clGradientActiveCaption}, {"clGradientInactiveCaption", clGradientInactiveCaption},
      {"clMenuHighlight", clMenuHighlight}, {"clMenuBar", clMenuBar},
  };
  // A linear search that ignores case, so "CLRED" finds clRed. Color is written just on a match;
  // an unknown name leaves the caller's value, which can thus serve as a default.
  for (const auto& n : kNames)
    if (LowerCase(Ident) == LowerCase(n.first)) {
      Color = n.second;
      return true;
    }
  return false;
}
