// The status bar: a panel for the bottom edge of a form with a size grip that sizes
// the form from its bottom-right corner, a simple mode that hides the panes behind
// one caption, and panes rescaled with the bar.
#include <algorithm>

#include "QnGrafx.h"
#include "QnPanel.h"
#include "gdi.h"
#include "themes.h"
#include "winpaint.h"

// Paints a bar along the bottom of a form, either with child panes or with one simple caption, and
// lets the user size the form by its right end. GripAllowed asks the parent form afresh, and its
// answer is cached in FGripAllowed, which is renewed before the grip is painted, hit or given a
// cursor. The grip is drawn after the normal painting, through a canvas of its own. Border changes
// made through the setters switch FAutoStyle off, which decides whether Loaded restores the
// standard look.
TQnStatusBar::TQnStatusBar(TComponent* AOwner) : TQnCustomPanel(AOwner) {
  FGripCanvas = std::make_unique<TControlCanvas>(this);
  SetAlign(alBottom);
  // The fields are written directly because the border setters would clear FAutoStyle.
  FBorderInner = fsNone;
  FBorderOuter = fsNone;
  FBorderSides = AllSides;
  SetBounds(FLeft, FTop, FWidth, 19);
  FBorderWidth = 0;
}

TQnStatusBar::~TQnStatusBar() = default;

bool TQnStatusBar::Themed() const { return FVisualStyle == vsWinXP && ThemeServices()->GetThemesEnabled(); }

bool TQnStatusBar::GripAllowed() {
  // Without a parent form the answer is false, so a bar not yet placed on a form has no grip.
  TCustomForm* form = GetParentForm(this);
  return form && (form->GetBorderStyle() == bsSizeable || form->GetBorderStyle() == bsSizeToolWin) &&
         form->GetWindowState() != wsMaximized;
}

// ---------------------------------------------------------------------------
// Properties

void TQnStatusBar::SetShowSizeGrip(bool v) {
  if (v == FShowSizeGrip) return;
  FShowSizeGrip = v;
  FGripAllowed = GripAllowed();
  Invalidate();
}

void TQnStatusBar::SetSimpleCaption(const String& v) {
  if (v == FSimpleCaption) return;
  FSimpleCaption = v;
  Invalidate();
}

void TQnStatusBar::SetSimpleFrameStyle(TFrameStyle v) {
  if (v == FSimpleFrameStyle) return;
  FSimpleFrameStyle = v;
  Invalidate();
}

void TQnStatusBar::SetSimpleStatus(bool v) {
  if (v == FSimpleStatus) return;
  FSimpleStatus = v;
  // Alignment is held back so that the panes are laid out once, not after each change of
  // visibility.
  DisableAlign();
  for (int32_t i = 0; i < GetControlCount(); ++i) GetControl(i)->SetVisible(!v);
  EnableAlign();
  Invalidate();
}

void TQnStatusBar::SetBorderInner(TFrameStyleEx v) {
  // Assigning the present value returns early and so leaves FAutoStyle alone; only a real change
  // counts as a style of the user's own.
  if (v == FBorderInner) return;
  TQnCustomPanel::SetBorderInner(v);
  FAutoStyle = false;
}

void TQnStatusBar::SetBorderOuter(TFrameStyleEx v) {
  if (v == FBorderOuter) return;
  TQnCustomPanel::SetBorderOuter(v);
  FAutoStyle = false;
}

void TQnStatusBar::SetBorderSides(TSides v) {
  if (v == FBorderSides) return;
  TQnCustomPanel::SetBorderSides(v);
  FAutoStyle = false;
}

void TQnStatusBar::ApplyAutoStyle() {
  // The setters below clear FAutoStyle whenever they change something, so it is saved here and put
  // back at the end.
  const bool autoStyle = FAutoStyle;
  SetBorderInner(fsNone);
  SetBorderOuter(fsNone);
  SetBorderSides(AllSides);
  SetHeight(19);
  SetBorderWidth(0);
  FAutoStyle = autoStyle;
}

void TQnStatusBar::CreateWnd() {
  FGripAllowed = GripAllowed();
  TQnCustomPanel::CreateWnd();
}

void TQnStatusBar::Loaded() {
  TQnCustomPanel::Loaded();
  if (FAutoStyle) ApplyAutoStyle();
}

TRect TQnStatusBar::GetClientRect() {
  TRect r = TQnCustomPanel::GetClientRect();
  // The test is whether themes are available, not whether this bar is drawn themed. Without them,
  // a base rectangle of (0, 0, 400, 19) becomes (-1, 1, 401, 20) with panes and (0, 2, 400, 20) in
  // simple mode.
  if (!ThemeServices()->GetThemesAvailable()) {
    r.Bottom += 1;
    if (FSimpleStatus) {
      r.Top = 2;
    } else {
      r.Top = 1;
      r.Left -= 1;
      r.Right += 1;
    }
  } else if (FSimpleStatus) {
    r.Left += 1;
    r.Top += 1;
    r.Right -= 1;
  }
  return r;
}

void TQnStatusBar::GetGradientColors(TColor& StartColor, TColor& StopColor) {
  // The bar runs its gradient the other way round from a panel.
  if (FGradientColorStyle == gcsCustom) {
    StartColor = FGradientColorStop;
    StopColor = FGradientColorStart;
    return;
  }
  const TQnBarGradientColors c = QnGetBarGradientColors(FGradientColorStyle);
  StartColor = c.Stop;
  StopColor = c.Start;
}

void TQnStatusBar::Resize() {
  TQnCustomPanel::Resize();
  int32_t change = 0;
  // The first call has no earlier width to compare with, so it only records the present one and
  // scales nothing.
  if (FFirstResize) {
    FFirstResize = false;
    FLastWidth = FWidth;
  } else {
    change = FWidth - FLastWidth;
  }
  FLastWidthChange = change;
  if (FAutoScalePanes && GetControlCount() > 0 && change != 0 && FLastWidth != 0) {
    DisableAlign();
    for (int32_t i = 0; i < GetControlCount(); ++i) {
      TControl* c = GetControl(i);
      // Each pane takes a share of the change equal to its share of the old bar width. When the
      // bar grows from 400 to 500, a pane of 80 has the ratio 0.2 and gains 20. FLastWidth must
      // therefore keep the old value until the loop is done, and the zero check above protects
      // this division.
      const float ratio = float(c->GetWidth()) / float(FLastWidth);
      c->SetWidth(c->GetWidth() + Round(double(float(change) * ratio)));
    }
    EnableAlign();
  }
  FLastWidth = FWidth;
}

// ---------------------------------------------------------------------------
// Painting

void TQnStatusBar::PaintSimpleFrame(TRect R) {
  TCanvas* c = GetCanvas();
  if (Themed()) {
    ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 1, 0), R);
    return;
  }
  // Without themes only the classic style gets a frame around the simple caption.
  if (FVisualStyle != vsClassic) return;
  c->GetPen()->SetWidth(1);
  if (FSimpleFrameStyle != fsFlat) {
    QnPaintBorder(c, R, FSimpleFrameStyle);
    return;
  }
  QnPaintCutCornerFrame(c, R, QnShadeColor(FFlatColor, FFlatColorAdjustment));
}

void TQnStatusBar::Paint() {
  TCanvas* c = GetCanvas();
  if (Themed()) {
    const TRect all = Rect(0, 0, FWidth, FHeight);
    ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 0, 0), all);
    if (FSimpleStatus && !FSimpleCaption.empty())
      ThemeServices()->DrawText(c->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 0, 0), FSimpleCaption,
                                GetClientRect(), DT_SINGLELINE | DT_VCENTER);
    // The theme has drawn the whole face, so the panel's own painting is skipped.
    return;
  }
  TQnCustomPanel::Paint();
  TRect r = GetClientRect();
  r.Bottom -= 1;
  if (!FSimpleStatus) return;
  PaintSimpleFrame(r);
  InflateRect(r, -1, -1);
  if (FSimpleCaption.empty()) return;
  c->SetFont(GetFont());
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  c->TextRect(r, r.Left + 2, r.Top + (r.Height() - c->TextHeight("Pp")) / 2, FSimpleCaption);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}

void TQnStatusBar::PaintGrip() {
  TRect r = GetClientRect();
  r.Bottom -= 1;
  // The form may have changed its state or border style since the last paint, so the cached answer
  // is renewed here.
  FGripAllowed = GripAllowed();
  if (!FShowSizeGrip || !FGripAllowed) return;
  TCanvas* c = FGripCanvas.get();
  if (Themed()) {
    const TRect grip = Rect(r.Right - 20, r.Top, r.Right, r.Bottom);
    ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 3, 0), grip);
    return;
  }
  TColor light = clBtnHighlight, dark = clBtnShadow;
  if (FVisualStyle == vsGradient) {
    const TQnBarGradientColors g = QnGetBarGradientColors(FGradientColorStyle);
    light = g.Start;
    dark = g.Frame;
  }
  // The six squares form a triangle in the corner: three in the right column, two in the next and
  // one in the last, 4 pixels apart.
  const TPoint corners[6] = {{r.Right - 5, r.Bottom - 12}, {r.Right - 5, r.Bottom - 8}, {r.Right - 5, r.Bottom - 4},
                             {r.Right - 9, r.Bottom - 8},  {r.Right - 9, r.Bottom - 4}, {r.Right - 13, r.Bottom - 4}};
  auto squares = [&](TColor colour, int32_t shift) {
    c->GetBrush()->SetColor(colour);
    c->GetPen()->SetColor(colour);
    for (const TPoint& p : corners) c->FillRect(Rect(p.X + shift, p.Y + shift, p.X + shift + 2, p.Y + shift + 2));
  };
  squares(light, 0);
  // The dark squares go last, one pixel up and to the left, so a light edge remains at the right
  // and bottom of each. With r.Right = 400 and r.Bottom = 18 the first light square starts at
  // (395, 6) and its dark one at (394, 5).
  squares(dark, -1);
}

// ---------------------------------------------------------------------------
// Messages

void TQnStatusBar::WndProc(TMessage& M) {
  // The form may have been maximised or restored since the grip was last drawn.
  if (M.Msg == WM_LBUTTONDOWN) FGripAllowed = GripAllowed();
  if (M.Msg == WM_LBUTTONDOWN && FGripAllowed && FShowSizeGrip && !Designing()) {
    const TPoint p{int32_t(LOWORD(uintptr_t(M.LParam))), int32_t(HIWORD(uintptr_t(M.LParam)))};
    TCustomForm* form = GetParentForm(this);
    if (form && PtInRect(GripRect(), p)) {
      // The capture is given up first so that the system's sizing loop can take over the mouse.
      // The click ends here and does not reach the panel's own mouse handling.
      ReleaseCapture();
      SendMessage(form->GetHandle(), WM_SYSCOMMAND, QN_SC_SIZE_BOTTOMRIGHT, 0);
      return;
    }
  }
  TQnCustomPanel::WndProc(M);
}

void TQnStatusBar::WMSetCursor(TMessage& M) {
  FGripAllowed = GripAllowed();
  if (FShowSizeGrip && FGripAllowed && !Designing()) {
    TPoint p;
    // WM_SETCURSOR carries no coordinates, so the position is asked for separately and tested
    // against the same rectangle as a click.
    CursorPos(p);
    if (PtInRect(GripRect(), p)) {
      ::SetCursor(Screen->GetCursors(crSizeNWSE));
      // A nonzero result stops further processing, which could otherwise replace the sizing
      // cursor.
      M.Result = 1;
      return;
    }
  }
  TQnCustomPanel::WMSetCursor(M);
}

void TQnStatusBar::WMPaint(TMessage& M) {
  TQnCustomPanel::WMPaint(M);
  // The grip has to come after the base painting, which would otherwise draw over it.
  PaintGrip();
}
