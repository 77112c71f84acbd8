// TTimer and the extra controls.
#include "extctrls.h"

#include "forms.h"
#include "themes.h"
#include "uibackend.h"

// Turns window timer messages into an event, and draws bevelled panels and pictures. A timer
// setter that changes something calls UpdateTimer, which stops the running timer and starts
// another only if interval, enabled flag and handler allow it; the ticks come back through WndProc
// to Timer. A panel's bevel and border fields are read both by AdjustClientRect, which gives the
// children their room, and by Paint, which draws the frames, so the two must add up the same
// insets. An image learns of a new picture through PictureChanged, and its Paint draws into the
// rectangle that DestRect works out.
TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  FEnabled = false;
  if (FWindowHandle) {
    KillTimer(FWindowHandle, 1);
    DeallocateHWnd(FWindowHandle);
  }
}

void TTimer::UpdateTimer() {
  // Stopping first means that a changed interval counts from now, and that the timer stays stopped
  // if one of the conditions below fails.
  if (FWindowHandle) KillTimer(FWindowHandle, 1);
  if (FInterval != 0 && FEnabled && FOnTimer) {
    // The window is made at the first start and then kept for later ones until the destructor
    // frees it.
    if (!FWindowHandle) FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    if (!SetTimer(FWindowHandle, 1, FInterval, nullptr)) throw EInvalidOperation("Not enough timers available");
  }
}

void TTimer::SetEnabled(bool v) {
  if (FEnabled == v) return;
  FEnabled = v;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t v) {
  if (FInterval == v) return;
  FInterval = v;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent v) {
  // Handlers are not compared, so assigning even the same one restarts the interval.
  FOnTimer = std::move(v);
  UpdateTimer();
}

void TTimer::Timer() {
  if (FOnTimer) FOnTimer(this);
}

void TTimer::WndProc(TMessage& M) {
  if (M.Msg == WM_TIMER) {
    try {
      Timer();
    } catch (const EUIBackendError&) {
      // Backend errors pass through to the message loop's caller; other exceptions from the
      // handler end here, so one failing tick doesn't stop the timer.
      throw;
    } catch (const std::exception& e) {
      if (Application) Application->HandleException(this, e);
    }
    return;
  }
  M.Result = DefWindowProc(FWindowHandle, M.Msg, M.WParam, M.LParam);
}

// ---------------------------------------------------------------------------
// Frame3D and TCustomPanel

void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int32_t Width) {
  HDC dc = Canvas->GetHandle();
  HBRUSH top = CreateSolidBrush(ColorToRGB(TopColor));
  HBRUSH bottom = CreateSolidBrush(ColorToRGB(BottomColor));
  // Each pass draws a ring one pixel wide and shrinks Rect, so the caller goes on with the inner
  // area. A 10 by 10 rectangle with Width 2 comes back as 6 by 6; one that runs empty ends the
  // loop early.
  for (int32_t i = 0; i < Width && !Rect.IsEmpty(); ++i) {
    // The bottom-right colour owns the two corners it shares with the top-left one.
    TRect t = ::Rect(Rect.Left, Rect.Top, Rect.Right - 1, Rect.Top + 1);
    TRect l = ::Rect(Rect.Left, Rect.Top, Rect.Left + 1, Rect.Bottom - 1);
    TRect r = ::Rect(Rect.Right - 1, Rect.Top, Rect.Right, Rect.Bottom);
    TRect b = ::Rect(Rect.Left, Rect.Bottom - 1, Rect.Right, Rect.Bottom);
    FillRect(dc, &t, top);
    FillRect(dc, &l, top);
    FillRect(dc, &r, bottom);
    FillRect(dc, &b, bottom);
    InflateRect(Rect, -1, -1);
  }
  DeleteObject(reinterpret_cast<HGDIOBJ>(top));
  DeleteObject(reinterpret_cast<HGDIOBJ>(bottom));
}

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque,
                                csDoubleClicks, csReplicatable};
  FWidth = 185;
  FHeight = 41;
  FColor = clBtnFace;
  FParentColor = false;
}

void TCustomPanel::CreateParams(TCreateParams& P) {
  TCustomControl::CreateParams(P);
  if (FBorderStyle == bsSingle) {
    if (FCtl3D) P.ExStyle |= WS_EX_CLIENTEDGE;
    else P.Style |= WS_BORDER;
  }
  // With these two class styles a change of size would invalidate the whole client area, not just
  // the part uncovered.
  P.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TCustomPanel::CMBorderChanged() {
  // A new bevel or border width moves the inner edge, so the aligned children are laid out again
  // before the repaint.
  Realign();
  Invalidate();
}

void TCustomPanel::SetBevelInner(TPanelBevel v) {
  if (FBevelInner == v) return;
  FBevelInner = v;
  CMBorderChanged();
}

void TCustomPanel::SetBevelOuter(TPanelBevel v) {
  if (FBevelOuter == v) return;
  FBevelOuter = v;
  CMBorderChanged();
}

void TCustomPanel::SetBevelWidth(int32_t v) {
  if (FBevelWidth == v) return;
  FBevelWidth = v;
  CMBorderChanged();
}

void TCustomPanel::SetBorderWidth(int32_t v) {
  if (FBorderWidth == v) return;
  FBorderWidth = v;
  CMBorderChanged();
}

void TCustomPanel::SetBorderStyle(TBorderStyle v) {
  if (FBorderStyle == v) return;
  FBorderStyle = v;
  // The border is a window style set in CreateParams, so it takes a new window to change it.
  RecreateWnd();
}

void TCustomPanel::SetAlignment(TAlignment v) {
  if (FAlignment == v) return;
  FAlignment = v;
  Invalidate();
}

void TCustomPanel::SetParentBackground(bool v) {
  if (v) FControlStyle.Include(csParentBackground);
  else FControlStyle.Exclude(csParentBackground);
  Invalidate();
}

void TCustomPanel::AdjustClientRect(TRect& R) {
  TCustomControl::AdjustClientRect(R);
  // With a border of 3, a bevel width of 2 and only the outer bevel set, the inset is 3 + 2 = 5 on
  // each side; with both bevels it is 7.
  int32_t inset = FBorderWidth;
  if (FBevelOuter != bvNone) inset += FBevelWidth;
  if (FBevelInner != bvNone) inset += FBevelWidth;
  InflateRect(R, -inset, -inset);
}

void TCustomPanel::Paint() {
  TCanvas* c = GetCanvas();
  TRect r = GetClientRect();
  auto bevel = [&](TPanelBevel b) {
    if (b == bvNone) return;
    TColor top = b == bvLowered ? clBtnShadow : clBtnHighlight;
    TColor bottom = b == bvLowered ? clBtnHighlight : clBtnShadow;
    // A bvSpace bevel takes up its width in the panel's own colour, so it shows as a plain gap.
    if (b == bvSpace) top = bottom = FColor;
    Frame3D(c, r, top, bottom, FBevelWidth);
  };
  // Each step shrinks r, so the order gives outer bevel, border, inner bevel, and what remains is
  // the area for the fill and the caption.
  bevel(FBevelOuter);
  Frame3D(c, r, FColor, FColor, FBorderWidth);
  bevel(FBevelInner);
  if (!(ThemeServices()->GetThemesEnabled() && GetParentBackground())) {
    c->GetBrush()->SetColor(FColor);
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(r);
  }
  String text = GetText();
  if (text.empty()) return;
  HDC dc = c->GetHandle();
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(FFont->GetColor()));
  // DT_VCENTER works only together with DT_SINGLELINE, so a caption is never wrapped.
  UINT flags = DT_EXPANDTABS | DT_VCENTER | DT_SINGLELINE;
  flags |= FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
  if (UseRightToLeftReading()) flags |= DT_RTLREADING;
  DrawText(dc, text, -1, &r, flags);
}

void TCustomPanel::CMTextChanged(TMessage& M) {
  TCustomControl::CMTextChanged(M);
  Invalidate();
}

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(std::make_unique<TPicture>()) {
  FControlStyle.Include(csReplicatable);
  FWidth = 105;
  FHeight = 105;
  FPicture->OnChange = [this](TObject*) { PictureChanged(); };
}

// The handler captures this, so it is taken off before the picture is destroyed.
TImage::~TImage() { FPicture->OnChange = nullptr; }

void TImage::SetStretch(bool v) {
  if (FStretch == v) return;
  FStretch = v;
  Invalidate();
}

void TImage::SetCenter(bool v) {
  if (FCenter == v) return;
  FCenter = v;
  Invalidate();
}

void TImage::SetProportional(bool v) {
  if (FProportional == v) return;
  FProportional = v;
  Invalidate();
}

void TImage::SetTransparent(bool v) {
  if (FTransparent == v) return;
  FTransparent = v;
  if (FPicture->GetGraphic()) FPicture->GetGraphic()->SetTransparent(v);
  Invalidate();
}

void TImage::SetAutoSize(bool v) {
  FAutoSize = v;
  PictureChanged();
}

void TImage::PictureChanged() {
  TGraphic* g = FPicture->GetGraphic();
  if (g) {
    g->SetTransparent(FTransparent);
    // An empty graphic leaves the control's size as it is.
    if (FAutoSize && g->GetWidth() > 0 && g->GetHeight() > 0) SetBounds(FLeft, FTop, g->GetWidth(), g->GetHeight());
  }
  // The control counts as opaque only if an unstretched, non-transparent graphic covers it fully.
  // The test comes after SetBounds, so an auto-sized image is compared at its new size.
  if (g && !g->GetTransparent() && !FStretch && g->GetWidth() >= FWidth && g->GetHeight() >= FHeight)
    FControlStyle.Include(csOpaque);
  else
    FControlStyle.Exclude(csOpaque);
  Invalidate();
}

TRect TImage::DestRect() {
  int32_t w = FPicture->GetWidth(), h = FPicture->GetHeight();
  int32_t cw = FWidth, ch = FHeight;
  // Proportional alone only shrinks a picture that is too large; Stretch also enlarges. A
  // proportional 200 by 100 picture in a 100 by 100 control has xy = 2, above the control's 1, so
  // w = 100 and h = 50.
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    if (FProportional && w > 0 && h > 0) {
      double xy = static_cast<double>(w) / h;
      if (static_cast<double>(cw) / ch > xy) {
        h = ch;
        w = Trunc(ch * xy);
      } else {
        w = cw;
        h = Trunc(cw / xy);
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  TRect r = Rect(0, 0, w, h);
  // The 100 by 50 result above moves down by 25. A larger unstretched picture gets a negative
  // offset and is cropped evenly on both sides.
  if (FCenter) OffsetRect(r, (cw - w) / 2, (ch - h) / 2);
  return r;
}

void TImage::Paint() {
  TGraphic* g = FPicture->GetGraphic();
  if (!g || g->GetEmpty()) return;
  TCanvas* c = GetCanvas();
  c->StretchDraw(DestRect(), g);
}
