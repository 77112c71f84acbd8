// The styled panel: borders, face, grid and caption painting, layout inside the
// borders, partial repaint on resize, transparency and the children's enabled state.
#include "QnPanel.h"

#include <algorithm>

#include "QnGrafx.h"
#include "gdi.h"
#include "themes.h"
#include "winpaint.h"

namespace {

// The width of one border of a style, as the layout inside the borders counts it.
int32_t BorderWidthOf(TFrameStyleEx Style, int32_t BevelWidth) {
  // BevelWidth matters to fsStatus and fsPopup alone: with a bevel of 3 they count 3, while fsFlat
  // still counts 1. A style added to the enum without a case here falls into the default and
  // counts 2.
  switch (Style) {
    case fsNone: return 0;
    case fsFlat: return 1;
    case fsStatus:
    case fsPopup: return BevelWidth;
    default: return 2;  // the etched, 3-D and button styles, bold and rounded flat
  }
}

// Moves just the edges named in Sides, inwards by W. With left and right set and W = 2, a
// rectangle 10 wide becomes 6 wide and keeps its height.
void ShrinkBySides(TRect& R, TSides Sides, int32_t W) {
  if (Sides.Contains(sdLeft)) R.Left += W;
  if (Sides.Contains(sdTop)) R.Top += W;
  if (Sides.Contains(sdRight)) R.Right -= W;
  if (Sides.Contains(sdBottom)) R.Bottom -= W;
}

}  // namespace

// LineTo leaves out its end pixel, and the corners stay unpainted because of it. For a rectangle
// from 0,0 to 10,10 the left line covers y 1 to 8 at x 0 and the bottom line x 1 to 8 at y 9, so
// pixel 0,9 belongs to neither.
void QnPaintCutCornerFrame(TCanvas* Canvas, const TRect& R, TColor Colour) {
  Canvas->GetPen()->SetColor(Colour);
  Canvas->MoveTo(R.Left, R.Top + 1);
  Canvas->LineTo(R.Left, R.Bottom - 1);
  Canvas->MoveTo(R.Left + 1, R.Top);
  Canvas->LineTo(R.Right - 1, R.Top);
  Canvas->MoveTo(R.Right - 1, R.Top + 1);
  Canvas->LineTo(R.Right - 1, R.Bottom - 1);
  Canvas->MoveTo(R.Left + 1, R.Bottom - 1);
  Canvas->LineTo(R.Right - 1, R.Bottom - 1);
}

// Returns true only for a name it answers. Otherwise Value is untouched, so the caller can go on
// to its inherited lookup. The notification set is handed over as its bits in one ordinal.
bool QnFramingPublishedProp(const String& Name, bool Transparent, TQnFrameControllerNotifications Notifications,
                            TPropValue& Value) {
  if (Name == "Transparent") {
    Value = TPropValue::OfOrdinal(Transparent ? 1 : 0);
    return true;
  }
  if (Name == "FrameControllerNotifications") {
    Value = TPropValue::OfOrdinal(int64_t(Notifications.Bits()));
    return true;
  }
  return false;
}

TQnCustomPanel::TQnCustomPanel(TComponent* AOwner) : TCustomPanel(AOwner) {
  QnCommonInitialize();
  // With csSetCaption the framework copies the component's name into the caption, and the panel
  // would then show that name as text.
  FControlStyle.Exclude(csSetCaption);
  FControlStyle.Exclude(csParentBackground);
  // Must stay in step with FTransparent; SetTransparent takes this flag out and puts it back.
  FControlStyle.Include(csOpaque);
  // The panel draws and measures borders from its own frame styles, so the inherited outer bevel
  // is turned off to keep it from adding a second one.
  SetBevelOuter(bvNone);
}

TQnCustomPanel::~TQnCustomPanel() {
  // Without this the controller would keep a pointer to a destroyed panel and could notify it.
  if (FFrameController) FFrameController->UnregisterControl(this);
}

// ---------------------------------------------------------------------------
// Properties

void TQnCustomPanel::SetAlignmentVertical(TAlignmentVertical v) { Change(FAlignmentVertical, v); }
void TQnCustomPanel::SetBorderColor(TColor v) { Change(FBorderColor, v); }
// Inner style, outer style and sides pass true as a third argument. All three feed
// AdjustBorderRect and so move the area in which children are aligned, which the colour setters
// around them do not.
void TQnCustomPanel::SetBorderInner(TFrameStyleEx v) { Change(FBorderInner, v, true); }
void TQnCustomPanel::SetBorderOuter(TFrameStyleEx v) { Change(FBorderOuter, v, true); }
void TQnCustomPanel::SetBorderSides(TSides v) { Change(FBorderSides, v, true); }
void TQnCustomPanel::SetBorderHighlight(TColor v) { Change(FBorderHighlight, v); }
void TQnCustomPanel::SetBorderShadow(TColor v) { Change(FBorderShadow, v); }
void TQnCustomPanel::SetFlatColor(TColor v) { Change(FFlatColor, v); }
void TQnCustomPanel::SetFlatColorAdjustment(int32_t v) { Change(FFlatColorAdjustment, v); }
void TQnCustomPanel::SetGradientColorStyle(TQnGradientColorStyle v) { Change(FGradientColorStyle, v); }
void TQnCustomPanel::SetGridColor(TColor v) { Change(FGridColor, v); }
void TQnCustomPanel::SetGridStyle(TQnGridStyle v) { Change(FGridStyle, v); }
void TQnCustomPanel::SetGridXSize(uint16_t v) { Change(FGridXSize, v); }
void TQnCustomPanel::SetGridYSize(uint16_t v) { Change(FGridYSize, v); }
void TQnCustomPanel::SetShowGrid(bool v) { Change(FShowGrid, v); }
void TQnCustomPanel::SetTextMargin(int32_t v) { Change(FTextMargin, v); }
void TQnCustomPanel::SetWordWrap(bool v) { Change(FWordWrap, v); }
void TQnCustomPanel::SetVisualStyle(TQnVisualStyle v) { Change(FVisualStyle, v); }

// Transparent children show the gradient through themselves, so they have to be repainted along
// with the panel.
void TQnCustomPanel::GradientChanged() {
  Invalidate();
  QnInvalidateTransparentChildren(this);
}

void TQnCustomPanel::SetGradientColorStart(TColor v) {
  if (v == FGradientColorStart) return;
  FGradientColorStart = v;
  GradientChanged();
}

void TQnCustomPanel::SetGradientColorStop(TColor v) {
  if (v == FGradientColorStop) return;
  FGradientColorStop = v;
  GradientChanged();
}

void TQnCustomPanel::SetGradientDirection(TGradientDirection v) {
  if (v == FGradientDirection) return;
  FGradientDirection = v;
  GradientChanged();
}

void TQnCustomPanel::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  // An opaque control promises to cover its whole area, so the framework need not paint what lies
  // behind it. A transparent panel cannot keep that promise.
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
  // The children are invalidated one by one because the backdrop they sit on changes with the
  // panel.
  for (int32_t i = 0; i < GetControlCount(); ++i) GetControl(i)->Invalidate();
}

void TQnCustomPanel::SetFrameController(TQnFrameController* v) { QnChangeFrameController(this, FFrameController, v); }

void TQnCustomPanel::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomPanel::Notification(AComponent, Operation);
  QnFrameControllerRemoved(this, FFrameController, AComponent, Operation);
}

// Copies the controller's values straight into the fields instead of going through the setters, so
// one Invalidate at the end serves them all.
void TQnCustomPanel::FramingChanged() {
  TQnFrameController* c = FFrameController;
  // With no controller, or with its frame hidden, the panel keeps its present look; values taken
  // over earlier are not put back.
  if (!c || !c->GetFrameVisible()) return;
  const TQnFrameControllerNotifications n = FNotifications;
  if (n.Contains(fcpFrameStyle)) FBorderOuter = c->GetFrameStyle();
  if (n.Contains(fcpFrameSides)) FBorderSides = c->GetFrameSides();
  if (n.Contains(fcpFrameColor)) {
    FFlatColor = c->GetFrameColor();
    // Cleared together with the colour, so that the panel's own adjustment is not applied on top
    // of the colour the controller chose.
    FFlatColorAdjustment = 0;
  }
  if (n.Contains(fcpColor)) FColor = c->GetColor();
  if (n.Contains(fcpParentColor)) FParentColor = c->GetParentColor();
  // Has to follow the assignment of FColor above, since both edge colours are derived from it. Run
  // earlier, they would be based on the previous face colour.
  if (n.Contains(fcpColor)) {
    FBorderHighlight = QnLighten(FColor, 100);
    FBorderShadow = QnDarken(FColor, 50);
  }
  Invalidate();
}

bool TQnCustomPanel::GetPublishedProp(const String& Name, TPropValue& Value) {
  // The two framing names are tried first, and the inherited lookup runs only when neither
  // matches.
  return QnFramingPublishedProp(Name, FTransparent, FNotifications, Value) || TCustomPanel::GetPublishedProp(Name, Value);
}

// A name accepted here must have its value read from the stream even when it is not used.
// Otherwise the reader would take that value for the next property's name.
bool TQnCustomPanel::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "FrameSides") {
    TQnOldPropReader::SkipSetValue(Reader);
    return true;
  }
  if (Name == "ThemeAware") {
    (void)Reader.ReadInteger();
    return true;
  }
  if (Name == "UseGradients") {
    // True selects the gradient style. False is read but leaves FVisualStyle alone, so it does not
    // undo a style set before.
    if (Reader.ReadBoolean()) SetVisualStyle(vsGradient);
    return true;
  }
  return TCustomPanel::ReadLegacyProperty(Name, Reader);
}

// ---------------------------------------------------------------------------
// Layout

void TQnCustomPanel::AdjustBorderRect(TRect& R, bool IncludeBorderWidth) {
  // The border width insets all four sides, whatever FBorderSides says; the two frame styles inset
  // only the sides in the set. With a border width of 4, a flat outer border (1) and an etched
  // inner one (2), a listed side moves in by 7 and an unlisted one by 4.
  if (IncludeBorderWidth) InflateRect(R, -FBorderWidth, -FBorderWidth);
  ShrinkBySides(R, FBorderSides, BorderWidthOf(FBorderOuter, FBevelWidth));
  ShrinkBySides(R, FBorderSides, BorderWidthOf(FBorderInner, FBevelWidth));
}

void TQnCustomPanel::AlignControls(TControl* AControl, TRect& Rect) {
  // The border width is already outside the client rectangle the framework passes.
  AdjustBorderRect(Rect, false);
  TCustomPanel::AlignControls(AControl, Rect);
}

void TQnCustomPanel::AdjustClientRect(TRect& Rect) {
  TCustomPanel::AdjustClientRect(Rect);
  // Passing false leaves FBorderWidth out of the inset, as in AlignControls.
  if (GetDockSite()) AdjustBorderRect(Rect, false);
}

std::unique_ptr<TDockTree> TQnCustomPanel::CreateDockManager() {
  auto manager = std::make_unique<TQnPanelDockManager>(this);
  SetDoubleBuffered(true);
  return manager;
}

TRect TQnCustomPanel::GetClientRect() { return TCustomPanel::GetClientRect(); }

void TQnCustomPanel::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Keeps the bottom edge in place when a bottom-aligned panel changes height, overriding the ATop
  // passed in. With top 100 and height 50, a new height of 30 gives 100 + 50 - 30 = 120, so the
  // edge stays at 150. It must run before the inherited call, while FTop and FHeight still hold
  // the old bounds. The next line does the same for the right edge.
  if (FAlign == alBottom && AHeight != FHeight) ATop = FTop + FHeight - AHeight;
  if (FAlign == alRight && AWidth != FWidth) ALeft = FLeft + FWidth - AWidth;
  TCustomPanel::SetBounds(ALeft, ATop, AWidth, AHeight);
}

// ---------------------------------------------------------------------------
// Painting

void TQnCustomPanel::CursorPos(TPoint& P) {
  ::GetCursorPos(P);
  P = ScreenToClient(P);
}

void TQnCustomPanel::GetPaintRect(TRect& R) { R = Rect(0, 0, FWidth, FHeight); }

// The stored start and stop colours count only under gcsCustom. Any other style takes its pair
// from QnGetPanelGradientColors and leaves the stored colours unused.
void TQnCustomPanel::GetGradientColors(TColor& StartColor, TColor& StopColor) {
  if (FGradientColorStyle == gcsCustom) {
    StartColor = FGradientColorStart;
    StopColor = FGradientColorStop;
    return;
  }
  const TQnPanelGradientColors c = QnGetPanelGradientColors(FGradientColorStyle);
  StartColor = c.First;
  StopColor = c.Second;
}

void TQnCustomPanel::Paint() {
  TCanvas* c = GetCanvas();
  TRect r;
  GetPaintRect(r);
  // A panel without a parent falls back to its own colour here.
  const TColor parentColor = FParent ? FParent->GetColor() : FColor;
  // The result replaces r with what is left inside the borders, so the face, grid and caption
  // below are confined to that area.
  r = QnPaintInnerOuterBorders(c, r, FBorderOuter, FBorderInner, FBorderWidth, FBorderSides, FBevelWidth,
                               FBorderColor, FBorderHighlight, FBorderShadow, FFlatColor, FFlatColorAdjustment,
                               FColor, parentColor, FTransparent, false);
  // A transparent panel skips its face, which leaves visible the parent background drawn in
  // WMEraseBkgnd.
  if (!FTransparent) {
    if (FVisualStyle == vsGradient) {
      TColor start, stop;
      GetGradientColors(start, stop);
      QnDrawGradient(c, r, FGradientDirection, start, stop, 1);
    } else {
      c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
      c->GetBrush()->SetColor(FColor);
      c->FillRect(r);
    }
  }
  // The order makes the layers: the grid covers the face, the caption covers the grid, and the
  // OnPaint handler draws over everything.
  if (FShowGrid) PaintGrid(r);
  // A clear brush keeps the text from filling a box behind itself, which would hide the gradient
  // or grid. It is set back to solid before OnPaint, so the handler starts with an ordinary brush.
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  PaintCaption(r);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  if (OnPaint) OnPaint(this);
}

void TQnCustomPanel::PaintCaption(TRect R) {
  const String caption = GetText();
  if (caption.empty()) return;
  TCanvas* c = GetCanvas();
  c->SetFont(GetFont());
  InflateRect(R, -FTextMargin, -FTextMargin);
  UINT align = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
  // DrawText honours DT_VCENTER only for single-line text, and DT_SINGLELINE is not set here. The
  // vertical position therefore comes from the measured height and the switch below.
  const UINT flags = DT_EXPANDTABS | DT_VCENTER | (FWordWrap ? DT_WORDBREAK : 0) | align;
  // DT_CALCRECT draws nothing and overwrites the rectangle with the text's size, so a copy is
  // measured. It starts with the width of R, which makes wrapped text break as it will when drawn.
  TRect m = R;
  DrawText(c->GetHandle(), caption, -1, &m, flags | DT_CALCRECT);
  const int32_t h = m.Height();
  switch (FAlignmentVertical) {
    case avTop: R.Bottom = std::min(R.Bottom, R.Top + h); break;
    case avCenter:
      // For an area from 0 to 100 and text 20 high, this gives a top of 40 and then a bottom of
      // 60.
      R.Top = (R.Top + R.Bottom - h) / 2;
      R.Bottom = std::min(R.Bottom, R.Top + h);
      break;
    // The same text would start at 100 - 20 - 1 = 79. The maximum keeps text taller than the area
    // from starting above its top.
    case avBottom: R.Top = std::max(R.Top, R.Bottom - h - 1); break;
  }
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  // Disabled text looks engraved: a highlight copy shifted one pixel right and down goes first,
  // then the shadow-coloured text over it. Drawn the other way round, the highlight would cover
  // the dark letters.
  if (!GetEnabled()) {
    TRect lit = R;
    OffsetRect(lit, 1, 1);
    c->GetFont()->SetColor(clBtnHighlight);
    DrawText(c->GetHandle(), caption, -1, &lit, DT_EXPANDTABS | DT_VCENTER | (FWordWrap ? DT_WORDBREAK : 0) | align);
    c->GetFont()->SetColor(clBtnShadow);
  }
  DrawText(c->GetHandle(), caption, -1, &R, DT_EXPANDTABS | DT_VCENTER | (FWordWrap ? DT_WORDBREAK : 0) | align);
}

void TQnCustomPanel::PaintGrid(TRect R) {
  TCanvas* c = GetCanvas();
  c->GetPen()->SetColor(FGridColor);
  // A grid size of 0 gives a count of 0 instead of a division by zero. Lines then vanish in that
  // direction only, while dots, which need both counts, vanish altogether.
  const int32_t nx = FGridXSize ? R.Width() / FGridXSize : 0;
  const int32_t ny = FGridYSize ? R.Height() / FGridYSize : 0;
  if (FGridStyle == gsDots) {
    // Each dot sits on the last pixel of its cell. An area 100 wide with a grid of 8 has 12
    // columns, with dots at offsets 7, 15 and so on up to 95.
    for (int32_t i = 1; i <= nx; ++i)
      for (int32_t j = 1; j <= ny; ++j) c->SetPixel(R.Left + i * FGridXSize - 1, R.Top + j * FGridYSize - 1, FGridColor);
    return;
  }
  // Expects a horizontal or vertical line: the dotted branch tells them apart by x0 == x1 and
  // ignores the other end's cross coordinate.
  auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (FGridStyle == gsSolidLines) {
      c->MoveTo(x0, y0);
      c->LineTo(x1, y1);
      return;
    }
    // Dotted: every second pixel from one after the start, while below the end.
    if (x0 == x1)
      for (int32_t y = y0 + 1; y < y1; y += 2) c->SetPixel(x0, y, FGridColor);
    else
      for (int32_t x = x0 + 1; x < x1; x += 2) c->SetPixel(x, y0, FGridColor);
  };
  // The end passed is one past the area, and both drawing ways leave it out, so the lines stop
  // short of the border.
  for (int32_t i = 1; i <= nx; ++i) line(R.Left + i * FGridXSize - 1, R.Top, R.Left + i * FGridXSize - 1, R.Bottom);
  for (int32_t j = 1; j <= ny; ++j) line(R.Left, R.Top + j * FGridYSize - 1, R.Right, R.Top + j * FGridYSize - 1);
}

// ---------------------------------------------------------------------------
// Messages

void TQnCustomPanel::WMWindowPosChanged(TMessage& M) {
  // Runs before the inherited handler at the end, because FWidth and FHeight must still be the old
  // size to compare with the new one in the message.
  const auto* wp = reinterpret_cast<const TWindowPos*>(M.LParam);
  // A caption can move when the size changes, so a panel with text is repainted whole even without
  // FFullRepaint.
  if (FFullRepaint || !GetText().empty()) {
    Invalidate();
  } else if (wp && HandleAllocated() && !(wp->flags & SWP_NOSIZE)) {
    // Only the strips along the right and bottom borders change. The strip starts at
    // the nearer of the old and new inner edges, so that a shrinking panel redraws
    // its new border too.
    TRect before = Rect(0, 0, FWidth, FHeight), after = Rect(0, 0, wp->cx, wp->cy);
    AdjustBorderRect(before, true);
    AdjustBorderRect(after, true);
    const int32_t w = std::max(FWidth, wp->cx), h = std::max(FHeight, wp->cy);
    if (wp->cx != FWidth) {
      // Shrinking from 100 to 80 wide with borders of 2 gives inner edges of 98 and 78. The strip
      // then runs from 77 to 100 and takes in the place of the new border.
      const TRect strip = Rect(std::min(before.Right, after.Right) - 1, 0, w, h);
      InvalidateRect(GetHandle(), &strip, true);
    }
    if (wp->cy != FHeight) {
      const TRect strip = Rect(0, std::min(before.Bottom, after.Bottom) - 1, w, h);
      InvalidateRect(GetHandle(), &strip, true);
    }
  }
  TCustomPanel::WMWindowPosChanged(M);
}

void TQnCustomPanel::WMEraseBkgnd(TMessage& M) {
  if (!FTransparent) return TCustomPanel::WMEraseBkgnd(M);
  if (FFullRepaint) QnDrawParentBackground(this, reinterpret_cast<HDC>(M.WParam), true);
  // Tells Windows that the background is done, so it does not fill it with the class brush. This
  // holds even when nothing was drawn because FFullRepaint is off.
  M.Result = 1;
}

void TQnCustomPanel::CMEnabledChanged(TMessage& M) {
  TCustomPanel::CMEnabledChanged(M);
  Repaint();
  if (!GetEnabled()) {
    // The snapshot is rebuilt each time the panel is disabled. All states are recorded before the
    // first child is disabled, so side effects of disabling one child cannot distort what is saved
    // for another.
    FSavedChildStates.clear();
    for (int32_t i = 0; i < GetControlCount(); ++i)
      FSavedChildStates.emplace_back(GetControl(i), GetControl(i)->GetEnabled());
    for (int32_t i = 0; i < GetControlCount(); ++i) GetControl(i)->SetEnabled(false);
    return;
  }
  for (int32_t i = 0; i < GetControlCount(); ++i) {
    TControl* child = GetControl(i);
    // Saved pointers are compared but never dereferenced, so an entry for a child that has since
    // been removed simply finds no match.
    auto it = std::find_if(FSavedChildStates.begin(), FSavedChildStates.end(),
                           [child](const auto& s) { return s.first == child; });
    // A child that was already disabled before the panel stays disabled. One without an entry,
    // such as a child added while the panel was disabled, is enabled.
    if (it == FSavedChildStates.end() || it->second) child->SetEnabled(true);
  }
}

void TQnCustomPanel::CMMouseEnter(TMessage& M) {
  // In the designer both the inherited handling and the event are skipped, so user handlers do not
  // run while a form is being edited.
  if (Designing()) return;
  TCustomPanel::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TQnCustomPanel::CMMouseLeave(TMessage& M) {
  TCustomPanel::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TQnCustomPanel::Dispatch(TMessage& M) {
  // Dealt with completely here: DefaultHandler passes the message on, the colour scheme is
  // detected again, and the return keeps the inherited Dispatch from seeing it. No repaint is
  // requested at this point.
  if (M.Msg == WM_THEMECHANGED) {
    DefaultHandler(M);
    QnXPColorScheme = QnDetectXPColorScheme();
    return;
  }
  TCustomPanel::Dispatch(M);
}
