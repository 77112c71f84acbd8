// The speed button in the classic look.
#include "buttons.h"

#include <algorithm>

#include "gdi.h"

// Paints a push button with glyph and caption and turns mouse events into clicks. The mouse and
// enabled handlers set FState, the momentary look, while FDown is the lasting state of a grouped
// button; Paint derives edge, offset and glyph picture from them. Buttons sharing a non-zero group
// index under one parent keep each other in step through a broadcast CM_BUTTONPRESSED message.
// Setters only store and invalidate, leaving the drawing to Paint.
TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner), FGlyph(std::make_unique<TBitmap>()) {
  FWidth = 23;
  FHeight = 22;
  FControlStyle = TControlStyle{csCaptureMouse, csDoubleClicks, csOpaque};
  FParentFont = true;
  FGlyph->OnChange = [this](TObject*) { Invalidate(); };
}

// The handler holds this button's pointer, so it is dropped before the glyph itself goes away.
TSpeedButton::~TSpeedButton() { FGlyph->OnChange = nullptr; }

// A width that is a whole multiple of the height is read as a row of square pictures: 64 by 16
// gives 4, and 80 by 16 gives 5, held to 4. Other shapes leave the count as it was.
void TSpeedButton::SetGlyph(TBitmap* v) {
  FGlyph->Assign(v);
  if (v && v->GetHeight() > 0 && v->GetWidth() % v->GetHeight() == 0)
    FNumGlyphs = std::clamp(v->GetWidth() / v->GetHeight(), 1, 4);
  Invalidate();
}

void TSpeedButton::SetNumGlyphs(int32_t v) {
  // At least 1, because Paint divides the glyph width by it.
  FNumGlyphs = std::clamp(v, 1, 4);
  Invalidate();
}

void TSpeedButton::SetLayout(TButtonLayout v) {
  FLayout = v;
  Invalidate();
}

void TSpeedButton::SetMargin(int32_t v) {
  FMargin = v;
  Invalidate();
}

void TSpeedButton::SetSpacing(int32_t v) {
  FSpacing = v;
  Invalidate();
}

void TSpeedButton::SetFlat(bool v) {
  FFlat = v;
  // A flat button does not fill its background, so it may not claim to cover what lies behind it.
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
}

void TSpeedButton::SetGroupIndex(int32_t v) {
  FGroupIndex = v;
  UpdateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool v) {
  FAllowAllUp = v;
  UpdateExclusive();
}

void TSpeedButton::SetDown(bool v) {
  // Without a group a button cannot stay down.
  if (FGroupIndex == 0) v = false;
  if (v == FDown) return;
  if (FDown && !FAllowAllUp) return;  // the last one down of a group stays down
  FDown = v;
  FState = v ? bsExclusive : bsUp;
  Invalidate();
  // Comes after FDown is stored, since the receivers read it from the sender.
  if (v) UpdateExclusive();
}

void TSpeedButton::UpdateExclusive() {
  if (FGroupIndex == 0 || !FParent) return;
  // The others of the group let go (they may also share AllowAllUp).
  TMessage m{CM_BUTTONPRESSED, static_cast<WPARAM>(FGroupIndex), reinterpret_cast<LPARAM>(this), 0};
  FParent->Broadcast(m);
}

void TSpeedButton::Dispatch(TMessage& M) {
  if (M.Msg == CM_BUTTONPRESSED) {
    auto* sender = reinterpret_cast<TSpeedButton*>(M.LParam);
    if (static_cast<int32_t>(M.WParam) == FGroupIndex && sender != this && FGroupIndex != 0) {
      if (sender->FDown && FDown) {
        // Set directly, because SetDown(false) would refuse to release a button while AllowAllUp
        // is off.
        FDown = false;
        FState = bsUp;
        Invalidate();
      }
      // Taken over even when nobody is down, so the whole group shares one setting.
      FAllowAllUp = sender->FAllowAllUp;
    }
    return;
  }
  TGraphicControl::Dispatch(M);
}

void TSpeedButton::Click() { TGraphicControl::Click(); }

void TSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button == mbLeft && FEnabled) {
    // A button already down keeps its look; only the press is recorded.
    if (!FDown) {
      FState = bsDown;
      Invalidate();
    }
    FDragging = true;
  }
}

void TSpeedButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (!FDragging) return;
  // Dragging off the button shows what releasing there would leave: up, or still down if it was
  // down before.
  TButtonState s = bsUp;
  if (PtInRect(GetClientRect(), Point(X, Y))) s = FDown ? bsExclusive : bsDown;
  else if (FDown) s = bsExclusive;
  if (s != FState) {
    FState = s;
    Invalidate();
  }
}

void TSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (!FDragging) return;
  FDragging = false;
  bool inside = PtInRect(GetClientRect(), Point(X, Y));
  if (FGroupIndex == 0) {
    FState = bsUp;
    Invalidate();
  } else if (inside) {
    SetDown(!FDown);
    // SetDown may return early and leave the look of the press behind, so FState is derived again
    // from FDown.
    FState = FDown ? bsExclusive : bsUp;
    Invalidate();
  } else {
    FState = FDown ? bsExclusive : bsUp;
    Invalidate();
  }
  // Comes last, so a click handler sees the settled state; letting go outside cancels the click.
  if (inside) Click();
}

void TSpeedButton::CMMouseEnter(TMessage& M) {
  TGraphicControl::CMMouseEnter(M);
  // A disabled button does not light up. Leaving has no such test, so a button disabled under the
  // pointer still loses its hover mark.
  if (!FMouseInControl && FEnabled) {
    FMouseInControl = true;
    if (FFlat) Invalidate();
  }
}

void TSpeedButton::CMMouseLeave(TMessage& M) {
  TGraphicControl::CMMouseLeave(M);
  if (FMouseInControl) {
    FMouseInControl = false;
    if (FFlat) Invalidate();
  }
}

void TSpeedButton::CMEnabledChanged(TMessage& M) {
  // FDown outlives disabling, so a button that was down comes back down.
  FState = FEnabled ? (FDown ? bsExclusive : bsUp) : bsDisabled;
  TGraphicControl::CMEnabledChanged(M);
}

// A glyph without a disabled picture of its own is greyed as the classic look does:
// its dark ink is embossed, in the highlight colour one pixel down and right and in
// the shadow colour over it; its light pixels and its transparent colour vanish.
void TSpeedButton::DrawDisabledGlyph(TCanvas* Canvas, int32_t X, int32_t Y, TBitmap& Glyph) {
  const int32_t w = Glyph.GetWidth(), h = Glyph.GetHeight();
  const TColor key = ColorToRGB(Glyph.GetTransparentColor());
  const COLORREF paper = RGB(255, 0, 255);  // no system colour: stays transparent
  TBitmap mask;
  mask.SetPixelFormat(TPixelFormat::pf24bit);
  mask.SetSize(w, h);
  TCanvas* m = mask.GetCanvas();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TColor p = ColorToRGB(Glyph.GetCanvas()->GetPixel(x, y));
      // The weights add up to 100, so the result stays within 0 to 255. Pure red gives 76 and
      // counts as ink; pure yellow gives 226 and vanishes.
      const int32_t light = (GetRValue(p) * 30 + GetGValue(p) * 59 + GetBValue(p) * 11) / 100;
      m->SetPixel(x, y, p != key && light < 192 ? clBlack : static_cast<TColor>(paper));
    }
  mask.SetTransparentColor(static_cast<TColor>(paper));
  mask.SetTransparent(true);
  const struct {
    int32_t Offset;
    int32_t SysColor;
  } passes[] = {{1, COLOR_BTNHIGHLIGHT}, {0, COLOR_BTNSHADOW}};
  for (const auto& pass : passes) {
    TBitmap ink;
    ink.Assign(&mask);
    TCanvas* k = ink.GetCanvas();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (ColorToRGB(m->GetPixel(x, y)) != paper) k->SetPixel(x, y, static_cast<TColor>(GetSysColor(pass.SysColor)));
    ink.SetTransparentColor(static_cast<TColor>(paper));
    ink.SetTransparent(true);
    Canvas->Draw(X + pass.Offset, Y + pass.Offset, &ink);
  }
}

void TSpeedButton::Paint() {
  TCanvas* c = GetCanvas();
  HDC dc = c->GetHandle();
  TRect r = GetClientRect();
  // Being disabled overrides whatever FState was left at.
  TButtonState state = FEnabled ? FState : bsDisabled;
  bool pushed = state == bsDown || state == bsExclusive;
  if (!FFlat) {
    c->GetBrush()->SetColor(FColor == clWindow ? clBtnFace : FColor);
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(r);
    TRect e = r;
    DrawEdge(dc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  } else if (pushed || (FMouseInControl && state != bsDisabled)) {
    TRect e = r;
    DrawEdge(dc, &e, pushed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
  }
  if (state == bsExclusive && !FMouseInControl) {
    // A button that stays down shows a lighter face, as the classic look does.
    TRect in = r;
    InflateRect(in, -2, -2);
    FillRect(dc, &in, GetSysColorBrush(COLOR_3DLIGHT));
  }
  // Width of one picture in the row; an empty glyph takes no room.
  int32_t gw = FGlyph->GetEmpty() ? 0 : FGlyph->GetWidth() / FNumGlyphs, gh = FGlyph->GetEmpty() ? 0 : FGlyph->GetHeight();
  String text = GetText();
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
  TRect tr = Rect(0, 0, 0, 0);
  // DT_CALCRECT only measures; without text the rectangle stays zero.
  if (!text.empty()) DrawText(dc, text, -1, &tr, DT_CALCRECT | DT_SINGLELINE);
  bool horz = FLayout == blGlyphLeft || FLayout == blGlyphRight;
  int32_t space = (gw > 0 && !text.empty()) ? FSpacing : 0;
  int32_t total = horz ? gw + space + tr.Width() : gh + space + tr.Height();
  int32_t avail = horz ? r.Width() : r.Height();
  // A negative margin centres glyph and text as one block: with width 80, glyph 16, spacing 4 and
  // text 30, the total is 50, the glyph starts at 15 and the text at 35.
  int32_t start = FMargin >= 0 ? FMargin : (avail - total) / 2;
  int32_t off = pushed ? 1 : 0;
  TPoint gp, tp;
  if (horz) {
    int32_t gx = FLayout == blGlyphLeft ? start : start + tr.Width() + space;
    int32_t tx = FLayout == blGlyphLeft ? start + gw + space : start;
    gp = Point(gx, (r.Height() - gh) / 2);
    tp = Point(tx, (r.Height() - tr.Height()) / 2);
  } else {
    int32_t gy = FLayout == blGlyphTop ? start : start + tr.Height() + space;
    int32_t ty = FLayout == blGlyphTop ? start + gh + space : start;
    gp = Point((r.Width() - gw) / 2, gy);
    tp = Point((r.Width() - tr.Width()) / 2, ty);
  }
  if (gw > 0) {
    // Pictures are ordered normal, disabled, down, staying down; a glyph with too few falls back
    // to the first.
    int32_t index = 0;
    if (state == bsDisabled && FNumGlyphs > 1) index = 1;
    else if (state == bsDown && FNumGlyphs > 2) index = 2;
    else if (state == bsExclusive && FNumGlyphs > 3) index = 3;
    TBitmap piece;
    piece.SetPixelFormat(TPixelFormat::pf24bit);
    piece.SetSize(gw, gh);
    // In a 64 by 16 glyph of four pictures, index 3 copies columns 48 to 63.
    piece.GetCanvas()->CopyRect(Rect(0, 0, gw, gh), FGlyph->GetCanvas(), Rect(index * gw, 0, index * gw + gw, gh));
    piece.SetTransparent(true);
    // A disabled button is not pushed, so the offset can be left out here.
    if (state == bsDisabled && FNumGlyphs == 1)
      DrawDisabledGlyph(c, gp.X, gp.Y, piece);
    else
      c->Draw(gp.X + off, gp.Y + off, &piece);
  }
  if (!text.empty()) {
    // Keeps the text from painting a box over the face.
    SetBkMode(dc, TRANSPARENT);
    TRect t = Bounds(tp.X + off, tp.Y + off, tr.Width(), tr.Height());
    if (state == bsDisabled) {
      // The highlight goes one pixel down and right, then the rectangle moves back for the shadow
      // text on top.
      OffsetRect(t, 1, 1);
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      DrawText(dc, text, -1, &t, DT_SINGLELINE);
      OffsetRect(t, -1, -1);
      SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    } else {
      SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(FFont->GetColor())));
    }
    DrawText(dc, text, -1, &t, DT_SINGLELINE);
  }
}
