// The styled label and the link label: borders from the common painters, text in
// 3-D layers, flat (possibly rotated) or along an arc, shared blinking, fly-by
// colour, automatic size grown by the borders, and opening a web or mail address.
#include "QnLabel.h"

#include <cmath>
#include <numbers>

#include "QnCanvasText.h"
#include "shellapi.h"

namespace {

constexpr double Pi = std::numbers::pi;

// The code points of a UTF-8 text, each as its own string.
std::vector<String> Characters(const String& Text) {
  std::vector<String> out;
  for (size_t i = 0; i < Text.size();) {
    size_t n = 1;
    const auto c = uint8_t(Text[i]);
    // The lead byte gives the length of the sequence: 0xC3 falls in the two-byte range, so "é" (C3
    // A9) comes out as one string. A sequence cut off at the end of the text is no problem, since
    // substr stops there.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(Text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

TQnLabel::TQnLabel(TComponent* AOwner) : TCustomLabel(AOwner) {
  QnCommonInitialize();
  // Set while the constructor runs, so that CMParentColorChanged ignores parent colour messages
  // until the fields have their first values.
  FInitColor = true;
  FControlStyle.Include(csOpaque);
  FColor = clBtnFace;
  FParentColor = true;
  FFontColor = FCurrentColor = GetFont()->GetColor();
  QnRegisterBlinker(this);
  FInitColor = false;
}

TQnLabel::~TQnLabel() {
  // Undoes the registration made in the constructor and leaves the frame controller, so that
  // neither goes on referring to a destroyed label.
  QnUnregisterBlinker(this);
  if (FFrameController) FFrameController->UnregisterControl(this);
}

// ---------------------------------------------------------------------------
// Properties

void TQnLabel::SetBlinkColor(TColor v) { Change(FBlinkColor, v); }
void TQnLabel::SetBevelWidth(int32_t v) { Change(FBevelWidth, v); }
void TQnLabel::SetBorderColor(TColor v) { Change(FBorderColor, v); }
void TQnLabel::SetBorderInner(TFrameStyleEx v) { Change(FBorderInner, v); }
void TQnLabel::SetBorderOuter(TFrameStyleEx v) { Change(FBorderOuter, v); }
void TQnLabel::SetBorderSides(TSides v) { Change(FBorderSides, v); }
void TQnLabel::SetBorderHighlight(TColor v) { Change(FBorderHighlight, v); }
void TQnLabel::SetBorderShadow(TColor v) { Change(FBorderShadow, v); }
void TQnLabel::SetBorderWidth(int32_t v) { Change(FBorderWidth, v); }
void TQnLabel::SetFlatColor(TColor v) { Change(FFlatColor, v); }
void TQnLabel::SetFlatColorAdjustment(int32_t v) { Change(FFlatColorAdjustment, v); }
void TQnLabel::SetCenterPoint(TCenterPoint v) { Change(FCenterPoint, v); }
void TQnLabel::SetFlyByColor(TColor v) { Change(FFlyByColor, v); }
void TQnLabel::SetLightTextStyle(bool v) { Change(FLightTextStyle, v); }
void TQnLabel::SetTextMargin(int32_t v) { Change(FTextMargin, v); }
void TQnLabel::SetTextStyle(TTextStyle v) { Change(FTextStyle, v); }
void TQnLabel::SetHighlightColor(TColor v) { Change(FHighlightColor, v); }
void TQnLabel::SetShadowColor(TColor v) { Change(FShadowColor, v); }
void TQnLabel::SetShadowDepth(int32_t v) { Change(FShadowDepth, v); }

void TQnLabel::SetCondenseCaption(TQnCondenseCaption v) {
  if (FCondenseCaption == v) return;
  FCondenseCaption = v;
  // Shortening needs a fixed width; a label that sized itself to its text would work against it.
  // Going back to ccNone does not turn automatic sizing on again.
  if (v != ccNone) SetAutoSize(false);
  Invalidate();
}

void TQnLabel::SetFlyByEnabled(bool v) {
  if (FFlyByEnabled == v) return;
  FFlyByEnabled = v;
  // The colour has to go back now if the mouse is over the label, because CMMouseLeave restores it
  // only while fly-by is enabled.
  if (!v) EndFlyBy();
  Invalidate();
}

// Puts back the colour saved at mouse entry, only while the fly-by colour shows: a
// label the mouse never entered saved nothing, and a colour set since entry (a link
// turned visited) stays.
void TQnLabel::EndFlyBy() {
  if (!FFlyByShown) return;
  FFlyByShown = false;
  if (GetFont()->GetColor() == FFlyByShownColor) GetFont()->SetColor(FOrigColor);
}

void TQnLabel::SetAngle(int32_t v) {
  if (v == FAngle) return;
  // Brings the angle into 0..359 for input from -360 up: -90 becomes 270, 450 becomes 90 and 360
  // becomes 0.
  FAngle = v < 0 ? 360 + v : v % 360;
  const bool loading = GetComponentState().Contains(TComponentStateItem::csLoading);
  // Rotated output needs an outline font, so another kind is replaced by Verdana. During loading
  // the font may not have been read yet, and Loaded makes this check instead.
  if (!loading && v != 0 && !QnFontIsTrueType(GetFont())) GetFont()->SetName("Verdana");
  // PaintFlatText uses the angle only for roFlat, so an angle set on an unrotated label has to
  // switch the rotation on.
  if (FAngle != 0 && FRotation == roNone) FRotation = roFlat;
  AdjustBounds();
  Repaint();
}

void TQnLabel::SetRotation(TRotation v) {
  if (v == FRotation) return;
  const bool loading = GetComponentState().Contains(TComponentStateItem::csLoading);
  if (!loading && v != roNone && !QnFontIsTrueType(GetFont())) GetFont()->SetName("Verdana");
  FRotation = v;
  // Choosing roNone or roFlat resets the angle, so code that wants slanted text sets the rotation
  // first and the angle after it. roCurve keeps the angle, which PaintArcText uses for the first
  // character.
  if (v == roNone) FAngle = 0;
  else if (v == roFlat) {
    FAngle = 0;
    FCenterPoint = cpCenter;
  }
  Invalidate();
}

void TQnLabel::SetBlinking(bool v) {
  if (FBlinking == v) return;
  FBlinking = v;
  // Once FBlinking is false, WndProc passes over further blink states, so the normal colour must
  // be put back here or the label could stay in its blink colour. Turning blinking on paints
  // nothing yet; the next state message does.
  if (!v) {
    FBlinkState = 0;
    FCurrentColor = FFontColor;
    Repaint();
  }
}

// The intervals belong to the blinking list and not to the label, so setting one here changes it
// for the other labels on that list too. Without a list the getters answer 500 and the setters do
// nothing.
uint16_t TQnLabel::GetBlinkIntervalOff() { return QnBlinkingList() ? QnBlinkingList()->GetIntervalOff() : 500; }
void TQnLabel::SetBlinkIntervalOff(uint16_t v) {
  if (QnBlinkingList()) QnBlinkingList()->SetIntervalOff(v);
}
uint16_t TQnLabel::GetBlinkIntervalOn() { return QnBlinkingList() ? QnBlinkingList()->GetIntervalOn() : 500; }
void TQnLabel::SetBlinkIntervalOn(uint16_t v) {
  if (QnBlinkingList()) QnBlinkingList()->SetIntervalOn(v);
}

void TQnLabel::BlinkStateChanged(bool On) {
  FBlinkState = On ? 1 : 0;
  FCurrentColor = On ? FBlinkColor : FFontColor;
  Refresh();
}

// Answers the two messages of the shared blinking: a query is told whether this label blinks, and
// a state message carries on or off in the low byte of WParam. The inherited handler runs first,
// so that it cannot overwrite the result set here.
void TQnLabel::WndProc(TMessage& M) {
  if (M.Msg == QN_BLINK_QUERY) {
    TCustomLabel::WndProc(M);
    M.Result = FBlinking ? 1 : 0;
    return;
  }
  if (M.Msg == QN_BLINK_STATE) {
    TCustomLabel::WndProc(M);
    if (FBlinking) BlinkStateChanged((M.WParam & 0xFF) != 0);
    return;
  }
  TCustomLabel::WndProc(M);
}

void TQnLabel::SetFrameController(TQnFrameController* v) { QnChangeFrameController(this, FFrameController, v); }

void TQnLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomLabel::Notification(AComponent, Operation);
  QnFrameControllerRemoved(this, FFrameController, AComponent, Operation);
}

// Takes over from the controller just those attributes that FNotifications names, and nothing
// while its frame is hidden. Most are written straight to the fields, with one Invalidate at the
// end in place of a repaint for each.
void TQnLabel::FramingChanged() {
  TQnFrameController* fc = FFrameController;
  if (!fc || !fc->GetFrameVisible()) return;
  const TQnFrameControllerNotifications& n = FNotifications;
  if (n.Contains(fcpFrameStyle)) FBorderOuter = fc->GetFrameStyle();
  if (n.Contains(fcpFrameSides)) FBorderSides = fc->GetFrameSides();
  if (n.Contains(fcpFrameColor)) {
    FFlatColor = fc->GetFrameColor();
    // The controller's colour is meant to be used as it is, so the label's own adjustment must not
    // shade it further.
    FFlatColorAdjustment = 0;
  }
  if (n.Contains(fcpColor)) SetColor(fc->GetColor());
  if (n.Contains(fcpParentColor)) SetParentColor(fc->GetParentColor());
  // Asked a second time on purpose: SetParentColor may change the label's colour, and the
  // highlight and shadow have to be derived from the final one.
  if (n.Contains(fcpColor)) {
    FBorderHighlight = QnLighten(GetColor(), 100);
    FBorderShadow = QnDarken(GetColor(), 50);
  }
  Invalidate();
}

bool TQnLabel::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "FrameSides") {
    // The stored value must still be read past, or the reader would take its bytes for the next
    // property. Returning true reports the name as handled.
    TQnOldPropReader::SkipSetValue(Reader);
    return true;
  }
  return TCustomLabel::ReadLegacyProperty(Name, Reader);
}

bool TQnLabel::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "Transparent") {
    Value = TPropValue::OfOrdinal(GetTransparent());
    return true;
  }
  if (Name == "FrameControllerNotifications") {
    Value = TPropValue::OfOrdinal(int64_t(FNotifications.Bits()));
    return true;
  }
  return TCustomLabel::GetPublishedProp(Name, Value);
}

// ---------------------------------------------------------------------------
// Size

int32_t TQnLabel::BorderWidthOf(TFrameStyleEx Style) const {
  switch (Style) {
    case fsNone: return 0;
    case fsFlat: return 1;
    case fsStatus:
    case fsPopup: return FBevelWidth;
    default: return 2;
  }
}

void TQnLabel::ShrinkByBorders(TRect& R, bool WithBorderWidth) {
  // The border width comes off all four edges, the style widths only off the sides that are shown.
  // With a border width of 3, an outer fsFlat, an inner fsNone and just the left side shown, the
  // left edge moves by 4 and the others by 3.
  if (WithBorderWidth) InflateRect(R, -FBorderWidth, -FBorderWidth);
  for (TFrameStyleEx style : {FBorderOuter, FBorderInner}) {
    const int32_t w = BorderWidthOf(style);
    if (FBorderSides.Contains(sdLeft)) R.Left += w;
    if (FBorderSides.Contains(sdTop)) R.Top += w;
    if (FBorderSides.Contains(sdRight)) R.Right -= w;
    if (FBorderSides.Contains(sdBottom)) R.Bottom -= w;
  }
}

// Expects R to start at 0,0, as AdjustBounds arranges, so that Right and Bottom are the width and
// height and all growth can go there.
void TQnLabel::GrowByBorders(TRect& R) {
  const int32_t grow = BorderWidthOf(FBorderOuter) + FBorderWidth + BorderWidthOf(FBorderInner);
  if (FBorderSides.Contains(sdLeft)) R.Right += grow;
  if (FBorderSides.Contains(sdRight)) R.Right += grow;
  if (FBorderSides.Contains(sdTop)) R.Bottom += grow;
  if (FBorderSides.Contains(sdBottom)) R.Bottom += grow;
  if (FRotation == roNone && FTextStyle == tsShadow) {
    R.Right += FShadowDepth;
    R.Bottom += FShadowDepth;
  } else if (FRotation == roFlat && FAngle != 0 && FAngle != 180) {
    if (FTextStyle == tsShadow) {
      R.Right += FShadowDepth / 2;
      R.Bottom += FShadowDepth / 2;
    }
    // The size of the box that encloses the turned text: w·cos + h·sin wide and w·sin + h·cos
    // high. At 30 degrees, 100 by 20 becomes 97 by 67. Angles of 90 and 270 have their own case,
    // because the remainder by 90 would be 0 and leave the sides unswapped; they turn 100 by 20
    // into 20 by 100.
    const double w = R.Right, h = R.Bottom;
    const double d = (FAngle == 90 || FAngle == 270) ? Pi / 2 : (FAngle % 90) * Pi / 180;
    R.Right = Round(w * std::cos(d) + h * std::sin(d));
    R.Bottom = Round(w * std::sin(d) + h * std::cos(d));
  }
}

UINT TQnLabel::CondenseFlag() const {
  return FCondenseCaption == ccAtEnd ? DT_END_ELLIPSIS : FCondenseCaption == ccWithinPath ? DT_PATH_ELLIPSIS : 0;
}

// Fits the label to its text: the client area less the borders gives the width to wrap in, the
// text is measured there, and the borders and the room for shadow and rotation are added back.
// Nothing happens while the label is being loaded, when font and borders may still be incomplete.
void TQnLabel::AdjustBounds() {
  const TComponentState st = GetComponentState();
  if (!FAutoSize || st.Contains(TComponentStateItem::csReading) || st.Contains(TComponentStateItem::csLoading))
    return;
  TRect r = GetClientRect();
  ShrinkByBorders(r, true);
  OffsetRect(r, -r.Left, -r.Top);
  // A memory DC is enough for measuring, so this also works before the label has a parent window
  // to draw on.
  HDC dc = CreateCompatibleDC(nullptr);
  FCanvas->SetHandle(dc);
  FCanvas->SetFont(GetFont());
  UINT flags = 0x440 | CondenseFlag();
  if (FWordWrap) flags |= DT_WORDBREAK;
  DoDrawText(r, flags);
  // The canvas must let go of the DC before it is deleted, or it would be left with a dead handle.
  FCanvas->SetHandle(nullptr);
  DeleteDC(dc);
  GrowByBorders(r);
  TAlignment a = FAlignment;
  if (UseRightToLeftAlignment()) a = a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : a;
  // Right-aligned text keeps its right edge: a label at 50 that shrinks from 100 to 80 wide moves
  // to 70. From right to left the two sides have just been swapped, so a left-aligned label
  // behaves this way there.
  const int32_t left = a == taRightJustify ? FLeft + FWidth - r.Width() : FLeft;
  SetBounds(left, FTop, r.Width(), r.Height());
}

// ---------------------------------------------------------------------------
// Painting

template <class TDraw>
void TQnLabel::DrawLayers(TDraw Draw, int32_t ShadowOffset, int32_t PlainOffset) {
  // Draw is called from the back layer to the front one, since later layers cover earlier ones. A
  // disabled label has just these two engraved layers, whatever its text style.
  if (!GetEnabled()) {
    Draw(1, 1, clBtnHighlight);
    Draw(0, 0, clBtnShadow);
    return;
  }
  if (FTextStyle == tsRaised || FTextStyle == tsRecessed) {
    const TColor back = FTextStyle == tsRaised ? FShadowColor : FHighlightColor;
    const TColor front = FTextStyle == tsRaised ? FHighlightColor : FShadowColor;
    // The light style keeps one of the two edge layers, in both cases the one in FHighlightColor:
    // for raised text the copy at -1,-1, for recessed text the copy at 1,1.
    if (FTextStyle == tsRecessed || !FLightTextStyle) Draw(1, 1, back);
    if (FTextStyle == tsRaised || !FLightTextStyle) Draw(-1, -1, front);
  } else if (FTextStyle == tsShadow) {
    Draw(ShadowOffset, ShadowOffset, FShadowColor);
  }
  Draw(PlainOffset, PlainOffset, FCurrentColor);
}

// Draws the borders first and gets back the area inside them, fills that unless the label is
// transparent, then hands over to the arc or the flat text. Each text routine works out its own
// room again from the border fields.
void TQnLabel::Paint() {
  TCanvas* c = GetCanvas();
  TColor parentColour = GetParent() ? GetParent()->GetColor() : GetColor();
  TRect r = QnPaintInnerOuterBorders(c, TRect{0, 0, GetWidth(), GetHeight()}, FBorderOuter, FBorderInner,
                                     FBorderWidth, FBorderSides, FBevelWidth, FBorderColor, FBorderHighlight,
                                     FBorderShadow, FFlatColor, FFlatColorAdjustment, GetColor(), parentColour,
                                     GetTransparent(), false);
  if (!GetTransparent()) {
    c->GetBrush()->SetColor(GetColor());
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(r);
  }
  // A clear brush stops a text layer from painting a background over the layers already drawn.
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  c->SetFont(GetFont());
  if (FRotation == roCurve) PaintArcText();
  else PaintFlatText();
}

void TQnLabel::PaintFlatText() {
  TCanvas* c = GetCanvas();
  const String text = GetLabelText();
  TRect t = GetClientRect();
  ShrinkByBorders(t, true);
  InflateRect(t, -FTextMargin, -FTextMargin);
  UINT flags = (FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT) | DT_EXPANDTABS;
  if (UseRightToLeftReading()) flags |= DT_RTLREADING;
  if (FWordWrap) flags |= DT_WORDBREAK;
  if (!FShowAccelChar) flags |= DT_NOPREFIX;
  flags |= CondenseFlag();

  if (FRotation != roFlat) {
    // Vertical layout, then the shadow's room.
    if (FLayout != tlTop) {
      // Measured on a copy, because DT_CALCRECT rewrites the rectangle it is given. With 50 rows
      // of room and a text 20 high, bottom layout moves the text down by 30 and centre layout by
      // 15.
      TRect calc = t;
      QnCanvasDrawText(c, text, calc, flags | DT_CALCRECT, FCurrentColor);
      const int32_t free = t.Height() - calc.Height();
      OffsetRect(t, 0, FLayout == tlBottom ? free : free / 2);
    }
    if (FTextStyle == tsShadow) {
      // The shadow falls to the right and below, so text that touches the right or bottom edge is
      // pulled back by the depth to keep the shadow inside.
      if (flags & DT_RIGHT) OffsetRect(t, -FShadowDepth, 0);
      if (FLayout == tlBottom) OffsetRect(t, 0, -FShadowDepth);
    }
    DrawLayers(
        [&](int32_t dx, int32_t dy, TColor colour) {
          TRect at = t;
          OffsetRect(at, dx, dy);
          QnCanvasDrawText(c, text, at, flags, colour);
        },
        FShadowDepth, 0);
    return;
  }

  // Rotated: a start point and a text alignment by angle, then clipped text output.
  TPoint p{GetWidth() / 2, GetHeight() / 2};
  // The angle plus a quarter turn, the direction across the text. The output is placed by its
  // baseline, so the start point is moved a quarter of the text height that way to centre the
  // letters. At 45 degrees and a height of 20, q is 5 and the point moves by 4 right and 4 down.
  const double th = FAngle * Pi / 180 + Pi / 2;
  const int32_t pp = c->TextHeight("Pp");
  const double q = pp * 0.25;
  const int32_t tw = c->TextWidth(text);
  // Half the shadow depth: the shadow is drawn at +e and the text at -e, so the pair stays centred
  // on the start point.
  const int32_t e = FTextStyle == tsShadow ? FShadowDepth / 2 : 0;
  const int32_t th2 = pp + e, g = tw + e;
  const bool centred = flags & DT_CENTER, right = flags & DT_RIGHT;
  UINT align = TA_LEFT | TA_TOP;
  switch (FAngle) {
    case 0:
    case 360:
      if (centred) align = TA_CENTER;
      else p.X = right ? t.Right - tw - 2 * e : t.Left + e;
      p.Y -= th2 / 2;
      break;
    case 90:
      p.X -= Round(std::cos(th) * q);
      // Text at 90 degrees runs upwards, so left alignment starts at the bottom, and right
      // alignment starts one text length below the top. Centred, with t.Bottom at 100 and g at 60,
      // it starts at 80 and ends at 20.
      p.Y = centred ? t.Bottom - (t.Bottom - g) / 2 : right ? t.Top + g + e : t.Bottom - e;
      align = TA_BASELINE;
      break;
    case 180:
      // Turned upside down, the text runs to the left, so left alignment starts at the right edge.
      p.X = centred ? t.Right - (t.Right - g) / 2 : right ? t.Left + g : t.Right - e;
      p.Y -= th2 / 4;
      align = TA_BASELINE;
      break;
    case 270:
      p.X -= Round(std::cos(th) * q);
      // At 270 degrees the text runs downwards, so the start points are those of 90 degrees with
      // top and bottom exchanged.
      p.Y = centred ? (t.Bottom - g) / 2 : right ? t.Bottom - g - e : t.Top + e;
      align = TA_BASELINE;
      break;
    default:
      p.X -= Round(std::cos(th) * q);
      p.Y += Round(std::sin(th) * q);
      align = TA_CENTER | TA_BASELINE;
      break;
  }
  HFONT rotated = QnCreateRotatedFont(GetFont(), FAngle);
  HDC dc = c->GetHandle();
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(rotated));
  SetTextAlign(dc, align);
  SetBkMode(dc, TRANSPARENT);
  DrawLayers(
      [&](int32_t dx, int32_t dy, TColor colour) {
        SetTextColor(dc, ColorToColorRef(colour));
        // Clipped to the inner rectangle, because slanted text can reach over the borders.
        ExtTextOut(dc, p.X + dx, p.Y + dy, ETO_CLIPPED, &t, text, nullptr);
      },
      e, FTextStyle == tsShadow ? -e : 0);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  // The old font has to be selected again first, since GDI does not delete a font that is still
  // selected into a DC.
  SelectObject(dc, old);
  DeleteObject(reinterpret_cast<HGDIOBJ>(rotated));
}

// The point the arc is drawn around, kept the border width away from the edges it lies on. The
// default case covers cpCenter.
TPoint TQnLabel::CentrePoint() const {
  const int32_t bw = FBorderWidth, w = GetWidth(), h = GetHeight();
  switch (FCenterPoint) {
    case cpUpperLeft: return {bw, bw};
    case cpUpperCenter: return {w / 2, bw};
    case cpUpperRight: return {w - bw, bw};
    case cpLeftCenter: return {bw, h / 2};
    case cpRightCenter: return {w - bw, h / 2};
    case cpLowerLeft: return {bw, h - bw};
    case cpLowerCenter: return {w / 2, h - bw};
    case cpLowerRight: return {w - bw, h - bw};
    default: return {w / 2, h / 2};
  }
}

// Goes with CentrePoint: a centre in the middle of a direction leaves half the size as radius, one
// on an edge leaves the whole. A label of 200 by 100 with a border width of 5 gets 90 by 90 for
// cpUpperCenter and 90 by 40 for cpCenter.
TPoint TQnLabel::ArcRadius() const {
  const int32_t a = 2 * FBorderWidth, w = GetWidth(), h = GetHeight();
  switch (FCenterPoint) {
    case cpUpperCenter:
    case cpLowerCenter: return {w / 2 - a, h - a};
    case cpLeftCenter:
    case cpRightCenter: return {w - a, h / 2 - a};
    case cpCenter: return {w / 2 - a, h / 2 - a};
    default: return {w - a, h - a};
  }
}

// Places the characters one at a time on an ellipse with separate radii across and down, each
// drawn with a font made for its own angle. The radii are reduced by the text height before a
// character is placed.
void TQnLabel::PaintArcText() {
  TCanvas* c = GetCanvas();
  const TPoint centre = CentrePoint(), radius = ArcRadius();
  if (radius.X <= 0) return;  // no arc to lay the text on
  const int32_t yy = c->TextHeight("Yy"), step = c->TextWidth("w") + 2;
  HDC dc = c->GetHandle();
  SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  SetBkMode(dc, TRANSPARENT);
  double rads = FAngle * Pi / 180;
  for (const String& ch : Characters(GetLabelText())) {
    const int32_t x = centre.X - Round(std::cos(rads) * (radius.X - yy));
    const int32_t y = centre.Y - Round(std::sin(rads) * (radius.Y - yy));
    // Made only to read its description into lf. GetObject copies the data, so the font can be
    // deleted before lf is used.
    HFONT f = QnCreateRotatedFont(GetFont(), 0);
    LOGFONT lf;
    GetObject(f, sizeof lf, &lf);
    DeleteObject(reinterpret_cast<HGDIOBJ>(f));
    // Escapement is counted in tenths of a degree, so a quarter of Pi becomes 450.
    lf.lfEscapement = Round(rads * 1800 / Pi);
    HFONT rotated = CreateFontIndirect(lf);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(rotated));
    DrawLayers(
        [&](int32_t dx, int32_t dy, TColor colour) {
          SetTextColor(dc, ColorToColorRef(colour));
          TextOut(dc, x + dx, y + dy, ch);
        },
        FShadowDepth, 0);
    SelectObject(dc, old);
    DeleteObject(reinterpret_cast<HGDIOBJ>(rotated));
    // All characters advance by the same angle, taken from the width of "w" and not their own: a
    // step of 12 on a radius of 100 is 0.12 radians, about 7 degrees. The check at the start keeps
    // this divisor above zero.
    rads -= double(step) / radius.X;
  }
  SetTextAlign(dc, TA_LEFT | TA_TOP);
}

// ---------------------------------------------------------------------------
// Mouse, loading, font and text changes

void TQnLabel::CMMouseEnter(TMessage& M) {
  TCustomLabel::CMMouseEnter(M);
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  // A second enter without a leave must not save the fly-by colour as the original one. The colour
  // shown is stored apart, because FFlyByColor can be changed while the mouse is over the label
  // and EndFlyBy has to compare with what was really set.
  if (FFlyByEnabled && !FFlyByShown) {
    FOrigColor = GetFont()->GetColor();
    GetFont()->SetColor(FFlyByColor);
    FFlyByShown = true;
    FFlyByShownColor = FFlyByColor;
  }
  if (OnMouseEnter) OnMouseEnter(this);
}

void TQnLabel::CMMouseLeave(TMessage& M) {
  TCustomLabel::CMMouseLeave(M);
  if (FFlyByEnabled) EndFlyBy();
  if (OnMouseLeave) OnMouseLeave(this);
}

void TQnLabel::Loaded() {
  TCustomLabel::Loaded();
  // Makes up for what the setters leave out during loading, now that angle, rotation and font have
  // all been read: an angle without a rotation turns into roFlat, and rotated text gets an outline
  // font.
  if (FRotation == roNone && FAngle != 0) FRotation = roFlat;
  if (FRotation != roNone && !QnFontIsTrueType(GetFont())) GetFont()->SetName("Verdana");
  FFontColor = FCurrentColor = GetFont()->GetColor();
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) Repaint();
}

void TQnLabel::CMFontChanged(TMessage& M) {
  TCustomLabel::CMFontChanged(M);
  if (GetComponentState().Contains(TComponentStateItem::csLoading)) return;
  // While the label blinks, FCurrentColor belongs to BlinkStateChanged, so a font change leaves
  // both colours alone.
  if (!FBlinking) FFontColor = FCurrentColor = GetFont()->GetColor();
  // A font that cannot be rotated drops the angle here, whereas SetAngle replaces the font: the
  // latest choice wins.
  if (FAngle != 0 && !QnFontIsTrueType(GetFont())) FAngle = 0;
  Invalidate();
}

void TQnLabel::CMTextChanged(TMessage& M) {
  TCustomLabel::CMTextChanged(M);
  Repaint();
}

void TQnLabel::CMParentColorChanged(TMessage& M) {
  // While the constructor runs the parent colour is not taken over yet.
  if (FInitColor) return;
  TCustomLabel::CMParentColorChanged(M);
}

// ---------------------------------------------------------------------------
// TQnURLLabel

TQnURLLabel::TQnURLLabel(TComponent* AOwner) : TQnLabel(AOwner) {
  // Windows 95 and NT 4 had no hand cursor of their own; the system's is shared.
  HCURSOR hand = (QnIsWindowsVersion(0) || QnIsWindowsVersion(1)) ? LoadCursorFromResource("QNCOMMON_HANDCURSOR")
                                                                    : nullptr;
  // The system's hand is used when no cursor came from the resource. Either one is then stored
  // under crQnHandPoint, so the label needs just that number.
  if (!hand && Screen) hand = Screen->GetCursors(crHandPoint);
  if (Screen && hand) Screen->SetCursors(crQnHandPoint, hand);
  SetCursor(crQnHandPoint);
  GetFont()->SetColor(clHighlight);
  GetFont()->SetStyle(TFontStyles{TFontStyle::fsUnderline});
  // Painting uses FCurrentColor and not the font's colour, so both stored colours have to match
  // the link colour from the start.
  FFontColor = FCurrentColor = clHighlight;
}

void TQnURLLabel::UpdateLinkColor() {
  // If the fly-by colour is showing, this replaces it, and EndFlyBy then finds a different colour
  // and leaves the link colour in place.
  GetFont()->SetColor(FVisited ? FVisitedColor : FUnvisitedColor);
  Invalidate();
}

void TQnURLLabel::SetVisited(bool v) {
  if (FVisited == v) return;
  FVisited = v;
  UpdateLinkColor();
}

void TQnURLLabel::SetUnvisitedColor(TColor v) {
  if (FUnvisitedColor == v) return;
  FUnvisitedColor = v;
  UpdateLinkColor();
}

void TQnURLLabel::SetVisitedColor(TColor v) {
  if (FVisitedColor == v) return;
  FVisitedColor = v;
  UpdateLinkColor();
}

void TQnURLLabel::Click() {
  // Runs first, so an address that a click handler sets is the one read below.
  TQnLabel::Click();
  // Without an address the caption is the address; the shell opens web and mail
  // addresses only, so a caption that is not one opens nothing.
  String target = Trim(FURL);
  if (target.empty()) target = Trim(GetCaption());
  if (target.empty()) return;
  TShellExecuteInfo info;
  // Without the shell's own error box a failed opening stays silent.
  info.fMask = SEE_MASK_FLAG_NO_UI | 0x100 /* wait for DDE */ | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "Open";
  info.lpFile = target;
  info.nShow = SW_SHOWNORMAL;
  // The link turns visited only if the shell accepted the address; after a failure it keeps its
  // unvisited colour.
  if (ShellExecuteEx(&info)) SetVisited(true);
}
