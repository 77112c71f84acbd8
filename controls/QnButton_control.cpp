// The control button: a window-less glyph, arrow or drop-down button on a classic,
// flat or themed face, which can repeat its click on a timer while it is held.
#include "QnButton.h"
#include "themes.h"

namespace {

// Runs a small button without a window: a press sets FDown and may start the timer, ticks and the
// release call Click, and the release then works out the hover state afresh. Paint passes the
// client rectangle to one of three face methods, chosen by FStyle, and each has a themed, a flat
// and a classic branch. Only the plain style adds a glyph, taken from a strip of equal cells. The
// mouse capture ties it together, because both the release outside and the repeat depend on it.
constexpr int32_t SBP_THUMBBTNHORZ = 2;
constexpr int32_t SPNP_UP = 1, SPNP_DOWN = 2, SPNP_UPHORZ = 3, SPNP_DOWNHORZ = 4;
constexpr int32_t CP_DROPDOWNBUTTON = 1;
// Normal, hot, pressed and disabled share these numbers in the scroll-bar thumb,
// spin and combo-box drop-down parts.
constexpr int32_t ST_NORMAL = 1, ST_HOT = 2, ST_PRESSED = 3, ST_DISABLED = 4;

}  // namespace

TQnControlButton::TQnControlButton(TComponent* AOwner) : TGraphicControl(AOwner), FGlyph(std::make_unique<TBitmap>()) {
  QnCommonInitialize();
  // The capture brings the release here even when it happens outside, and RepeatTick stops
  // clicking without it.
  FControlStyle = TControlStyle{csCaptureMouse};
  SetBounds(FLeft, FTop, 17, 21);
  FParentColor = false;
  FColor = clBtnFace;
  // Catches changes made directly to the bitmap as well as those through SetGlyph.
  FGlyph->OnChange = [this](TObject* Sender) { GlyphChanged(Sender); };
}

TQnControlButton::~TQnControlButton() {
  // Detached first, so nothing the bitmap does while it is destroyed can call into a button that
  // is already going away.
  FGlyph->OnChange = nullptr;
}

bool TQnControlButton::Themed() const { return ThemeServices()->GetThemesEnabled(); }

bool TQnControlButton::Active() const {
  // At design time the button counts as active, so a flat one still shows its border on the form.
  return FDown || (FMouseOver && GetEnabled()) || GetComponentState().Contains(TComponentStateItem::csDesigning);
}

void TQnControlButton::SetFlat(bool v) {
  FFlat = v;
  Repaint();
}

void TQnControlButton::SetGlyph(TBitmap* v) {
  // The picture is copied and the caller keeps its own; null empties the glyph.
  if (v) FGlyph->Assign(v);
  else FGlyph->SetSize(0, 0);
  // Assigning an empty picture to an empty one may change nothing; the handler
  // must run all the same.
  GlyphChanged(FGlyph.get());
}

void TQnControlButton::SetNumGlyphs(TNumGlyphs v) {
  // Out-of-range counts are pulled into 1 to 4, so GetGlyphSize has a valid divisor.
  v = std::clamp(v, 1, 4);
  if (FNumGlyphs == v) return;
  FNumGlyphs = v;
  Invalidate();
}

void TQnControlButton::SetStyle(TQnControlButtonStyle v) {
  if (FStyle == v) return;
  FStyle = v;
  Invalidate();
}

void TQnControlButton::GlyphChanged(TObject*) {
  // A strip of square cells tells its own cell count; a zero-width strip (no cells)
  // keeps the count within 1..4 instead of dividing by nothing later.
  const int32_t w = FGlyph->GetWidth(), h = FGlyph->GetHeight();
  // A strip of 64 by 16 gives 4 cells; 80 by 16 would give 5, which is out of range and becomes 1.
  // A 20 by 16 picture does not divide evenly and leaves the count as it was. The height test also
  // prevents a division by zero for an empty glyph.
  if (h != 0 && w % h == 0) {
    const int32_t n = w / h;
    FNumGlyphs = (n >= 1 && n < 5) ? n : 1;
  }
  Invalidate();
}

TPoint TQnControlButton::GetGlyphSize() {
  return TPoint{FGlyph->GetWidth() / std::max(FNumGlyphs, 1), FGlyph->GetHeight()};
}

void TQnControlButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button == mbLeft && GetEnabled()) {
    if (!FDown) {
      FDown = true;
      Invalidate();
    }
    FDragging = true;
  }
  if (FRepeatClicks) {
    // Created on the first press that needs it and reused afterwards; as its owner, the button
    // frees it.
    if (!FRepeatTimer) {
      FRepeatTimer = new TTimer(this);
      FRepeatTimer->SetOnTimer([this](TObject* Sender) { RepeatTick(Sender); });
    }
    // Set on each press, because the ticks of the last one left the shorter delay in place.
    FRepeatTimer->SetInterval(FInitialDelay);
    FRepeatTimer->SetEnabled(true);
  }
}

void TQnControlButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (FDragging) {
    FDragging = false;
    const bool inside = X >= 0 && X < GetClientWidth() && Y >= 0 && Y < GetClientHeight();
    // The button is shown released before Click runs, so it does not look held while a handler
    // shows a dialog.
    FDown = false;
    FMouseOver = false;
    Repaint();
    if (inside) Click();
    // Click may have moved the pointer, the button or a window over it, so the hover state is
    // looked up again instead of assumed.
    HoverCheck();
  }
  if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
}

void TQnControlButton::HoverCheck() {
  // A classic raised face looks the same with and without the pointer, and a disabled button shows
  // no hover.
  if (!(FFlat || Themed()) || !GetEnabled()) return;
  TPoint p;
  GetCursorPos(p);
  // The flag is set to the opposite first; the message handler sets it back.
  if (FindDragTarget(p, true) == this) {
    FMouseOver = false;
    Perform(CM_MOUSEENTER, 0, 0);
  } else {
    FMouseOver = true;
    Perform(CM_MOUSELEAVE, 0, 0);
  }
}

void TQnControlButton::RepeatTick(TObject*) {
  // The first tick comes after the initial delay and later ones at the shorter interval. With 400
  // and 100, holding for 650 ms clicks at 400, 500 and 600, and a release inside adds one more.
  FRepeatTimer->SetInterval(FDelay);
  // The timer keeps running when the capture is lost, but its ticks do nothing.
  if (!FDown || !GetMouseCapture()) return;
  try {
    Click();
  } catch (...) {
    // Stops the repeat before passing the exception on, or the same error could come up again at
    // each tick.
    FRepeatTimer->SetEnabled(false);
    throw;
  }
}

void TQnControlButton::CMMouseEnter(TMessage& M) {
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  FMouseOver = true;
  TGraphicControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  if (FFlat || Themed()) Repaint();
}

void TQnControlButton::CMMouseLeave(TMessage& M) {
  FMouseOver = false;
  TGraphicControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  if (FFlat || Themed()) Repaint();
}

void TQnControlButton::Paint() {
  TRect r = GetClientRect();
  switch (FStyle) {
    case cbsNone: {
      // Reduces r to the inside of the border, which the glyph is then centred in.
      PaintFace(r);
      if (FGlyph->GetEmpty()) return;
      InflateRect(r, -1, -1);
      const TPoint g = GetGlyphSize();
      // A strip narrower than its cell count gives a cell width of 0, for example 3 / 4, and there
      // is nothing to draw.
      if (g.X <= 0 || g.Y <= 0) return;
      r = QnCenteredRect(r, g.X, g.Y);
      // A pressed glyph moves right and down on a classic face, but only right on a themed one.
      if (FDown) OffsetRect(r, 1, Themed() ? 0 : 1);
      PaintButtonGlyph(r);
      break;
    }
    case cbsDropDown: PaintDropDownFace(r); break;
    default: PaintArrowFace(r); break;
  }
}

void TQnControlButton::PaintButtonGlyph(const TRect& R) {
  const int32_t w = R.Width(), h = R.Height();
  if (w <= 0 || h <= 0) return;
  // With two or more cells the second is the disabled picture. For 16 by 16 cells that is the part
  // from x 16 to 32; otherwise the first cell is used.
  const TRect source = (FNumGlyphs >= 2 && !GetEnabled()) ? TRect{w, 0, 2 * w, h} : TRect{0, 0, w, h};
  TBitmap off;
  off.SetSize(w, h);
  off.GetCanvas()->GetBrush()->SetColor(GetColor());
  // The face already painted is copied in first, so it shows through the glyph's transparent
  // pixels. The finished picture then goes back in one step, without flicker.
  off.GetCanvas()->CopyRect(TRect{0, 0, w, h}, GetCanvas(), R);
  QnStretchTransparent(off.GetCanvas(), FGlyph.get(), TRect{0, 0, w, h}, source, FGlyph->GetTransparentColor());
  GetCanvas()->Draw(R.Left, R.Top, &off);
}

namespace {

// Draws a themed element over R grown by 2 at the top, right and bottom and 1 at the
// left, through an off-screen bitmap, so only its middle shows inside the control.
void DrawGrownElement(TCanvas* C, const TRect& R, const TThemedElementDetails& D) {
  // For R = 0,0,17,21 this is -1,-2,19,23, a bitmap of 20 by 25.
  const TRect grown{R.Left - 1, R.Top - 2, R.Right + 2, R.Bottom + 2};
  TBitmap off;
  off.SetSize(grown.Width(), grown.Height());
  ThemeServices()->DrawElement(off.GetCanvas()->GetHandle(), D, TRect{0, 0, grown.Width(), grown.Height()});
  // The canvas belongs to the parent's surface, so the narrower clip must be undone, or later
  // drawing there would be cut off.
  const int32_t saved = SaveDC(C->GetHandle());
  IntersectClipRect(C->GetHandle(), R.Left, R.Top, R.Right, R.Bottom);
  C->Draw(grown.Left, grown.Top, &off);
  RestoreDC(C->GetHandle(), saved);
}

}  // namespace

void TQnControlButton::PaintFace(TRect& R) {
  TCanvas* c = GetCanvas();
  if (Themed()) {
    if (Active()) {
      // Active is also true for a mere hover, so FDown decides between the pressed and the hot
      // picture.
      DrawGrownElement(c, R, ThemeServices()->GetElementDetails("SCROLLBAR", SBP_THUMBBTNHORZ, FDown ? ST_PRESSED : ST_HOT));
    } else if (FFlat) {
      c->GetBrush()->SetColor(GetColor());
      c->FillRect(R);
    } else {
      DrawGrownElement(
          c, R, ThemeServices()->GetElementDetails("SCROLLBAR", SBP_THUMBBTNHORZ, GetEnabled() ? ST_NORMAL : ST_DISABLED));
    }
    // The themed drawing returns no inner rectangle, so a border of two pixels is taken off by
    // hand.
    InflateRect(R, -2, -2);
    return;
  }
  if (FFlat) {
    // An idle flat button has no border, and R keeps its full size.
    if (Active()) R = QnPaintBorder(c, R, FDown ? fsStatus : fsPopup);
    c->GetBrush()->SetColor(GetColor());
  } else {
    R = FDown ? QnPaintBox(c, R, clBtnShadow) : QnPaintBorder(c, R, fsRaised);
    c->GetBrush()->SetColor(clBtnFace);
  }
  c->FillRect(R);
}

void TQnControlButton::PaintArrowFace(TRect& R) {
  TCanvas* c = GetCanvas();
  // Up is the starting value, so cbsUp needs no case of its own below.
  uint8_t direction = adUp;
  int32_t part = SPNP_UP;
  switch (FStyle) {
    case cbsDown: direction = adDown; part = SPNP_DOWN; break;
    case cbsLeft: direction = adLeft; part = SPNP_DOWNHORZ; break;
    case cbsRight: direction = adRight; part = SPNP_UPHORZ; break;
    default: break;
  }
  if (Themed()) {
    if (Active()) {
      ThemeServices()->DrawElement(c->GetHandle(),
                                   ThemeServices()->GetElementDetails("SPIN", part, FDown ? ST_PRESSED : ST_HOT), R);
    } else if (FFlat) {
      c->GetBrush()->SetColor(GetColor());
      c->FillRect(R);
      // An idle flat button gets no themed element, which would bring its own arrow, so the arrow
      // is drawn here.
      QnPaintArrow(c, R, 1, direction, FDown, GetEnabled());
    } else {
      ThemeServices()->DrawElement(
          c->GetHandle(), ThemeServices()->GetElementDetails("SPIN", part, GetEnabled() ? ST_NORMAL : ST_DISABLED), R);
    }
    InflateRect(R, -2, -2);
    return;
  }
  if (!FFlat) R = FDown ? QnPaintBox(c, R, clBtnShadow) : QnPaintBorder(c, R, fsButtonUp);
  else if (Active()) R = QnPaintBorder(c, R, FDown ? fsStatus : fsPopup);
  // Fills what the border left over; the arrow has to come after it.
  c->GetBrush()->SetColor(GetColor());
  c->FillRect(R);
  QnPaintArrow(c, R, 0, direction, FDown, GetEnabled());
}

void TQnControlButton::PaintDropDownFace(TRect& R) {
  TCanvas* c = GetCanvas();
  if (Themed()) {
    // Grown by one so that the element's outer edge falls outside the control. The later shrink by
    // two leaves R one pixel inside: 0,0,17,21 becomes -1,-1,18,22 and then 1,1,16,20.
    InflateRect(R, 1, 1);
    if (Active()) {
      ThemeServices()->DrawElement(
          c->GetHandle(), ThemeServices()->GetElementDetails("COMBOBOX", CP_DROPDOWNBUTTON, FDown ? ST_PRESSED : ST_HOT), R);
    } else if (FFlat) {
      c->GetBrush()->SetColor(GetColor());
      c->FillRect(R);
      QnPaintDropDownArrow(c, R, 1, FDown, GetEnabled());
    } else {
      ThemeServices()->DrawElement(
          c->GetHandle(),
          ThemeServices()->GetElementDetails("COMBOBOX", CP_DROPDOWNBUTTON, GetEnabled() ? ST_NORMAL : ST_DISABLED), R);
    }
    InflateRect(R, -2, -2);
    return;
  }
  if (FFlat) {
    if (Active()) R = QnPaintBorder(c, R, FDown ? fsStatus : fsPopup);
    // The flat face uses the button's own colour, the raised or pressed one below the system's
    // button face.
    c->GetBrush()->SetColor(GetColor());
  } else {
    R = FDown ? QnPaintBox(c, R, clBtnShadow) : QnPaintBorder(c, R, fsButtonUp);
    c->GetBrush()->SetColor(clBtnFace);
  }
  c->FillRect(R);
  QnPaintDropDownArrow(c, R, 0, FDown, GetEnabled());
}
