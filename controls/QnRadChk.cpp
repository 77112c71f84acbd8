// The glyph button and the check box: the glyph drawn into its own bitmap and laid
// over a cached background (the parent's picture when transparent), the caption in
// the button's text styles, and the check box's toggle cycle and keyboard.
#include "QnRadChk.h"

#include "themes.h"

namespace {
constexpr int32_t BP_CHECKBOX = 3;
bool ThemesOn() { return ThemeServices()->GetThemesEnabled(); }
}  // namespace

// ---------------------------------------------------------------------------
// TQnCustomGlyphButton

TQnCustomGlyphButton::TQnCustomGlyphButton(TComponent* AOwner)
    : TQnCustomButton(AOwner), FCustomGlyphs(std::make_unique<TBitmap>()), FBackgroundBmp(std::make_unique<TBitmap>()) {
  FControlStyle.Include(csSetCaption);
  FControlStyle.Include(csReplicatable);
  // Editing the bitmap returned by GetCustomGlyphs fires this too, so the cell size follows
  // changes that never pass through SetCustomGlyphs.
  FCustomGlyphs->OnChange = [this](TObject* Sender) { CustomGlyphsChanged(Sender); };
}

TQnCheckedActionLink::TQnCheckedActionLink(TQnCustomGlyphButton* Client)
    : TControlActionLink(Client), FButton(Client) {}

// The link holds only while the action and the button show the same Checked value. If the user
// ticks the box and the action stays unchecked, the two differ and later changes of the action no
// longer reach the button.
bool TQnCheckedActionLink::IsCheckedLinked() {
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return TControlActionLink::IsCheckedLinked() && a && a->GetChecked() == FButton->GetChecked();
}

void TQnCheckedActionLink::SetChecked(bool v) {
  if (!IsCheckedLinked()) return;
  // The action's own change must not come back as a click that runs the action.
  struct TClicksOff {
    // A destructor clears the flag, so clicks come back on even if SetChecked throws.
    TQnCustomGlyphButton* Button;
    explicit TClicksOff(TQnCustomGlyphButton* B) : Button(B) { B->SetClicksDisabled(true); }
    ~TClicksOff() { Button->SetClicksDisabled(false); }
  } off(FButton);
  FButton->SetChecked(v);
}

std::unique_ptr<TBasicActionLink> TQnCustomGlyphButton::CreateActionLink() {
  return std::make_unique<TQnCheckedActionLink>(this);
}

void TQnCustomGlyphButton::ActionChange(TObject* Sender, bool CheckDefaults) {
  TQnCustomButton::ActionChange(Sender, CheckDefaults);
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  // With CheckDefaults set, a button that is already checked keeps its own value; otherwise the
  // action's value wins.
  if (a && (!CheckDefaults || !GetChecked())) SetChecked(a->GetChecked());
}

TQnCustomGlyphButton::~TQnCustomGlyphButton() {
  // The handler captures this, so it is unhooked before the members it uses are torn down.
  FCustomGlyphs->OnChange = nullptr;
  if (FFrameController) FFrameController->UnregisterControl(this);
}

TRect TQnCustomGlyphButton::GlyphRect() {
  // FAlignment tells on which side the caption stands, and right-to-left reading mirrors it.
  // Left-to-right with taRightJustify compares false with true, so the glyph goes to the left
  // edge; with taLeftJustify it compares false with false and the glyph goes to the right edge.
  const bool right = UseRightToLeftReading() == (FAlignment == taRightJustify);
  const int32_t x = right ? GetWidth() - FGlyphWidth : 0;
  int32_t y = 2;
  // A 13 pixel glyph in a control 25 high starts at y 2 for top, 6 for centre and 10 for bottom.
  if (FAlignmentVertical == avCenter) y = (GetHeight() - FGlyphHeight) / 2;
  else if (FAlignmentVertical == avBottom) y = GetHeight() - FGlyphHeight - 2;
  return Bounds(x, y, FGlyphWidth, FGlyphHeight);
}

void TQnCustomGlyphButton::SetAlignment(TLeftRight v) { Change(FAlignment, v); }
void TQnCustomGlyphButton::SetFillColor(TColor v) { Change(FFillColor, v); }
void TQnCustomGlyphButton::SetFocusColor(TColor v) { Change(FFocusColor, v); }
void TQnCustomGlyphButton::SetFrameColor(TColor v) { Change(FFrameColor, v); }
void TQnCustomGlyphButton::SetDisabledColor(TColor v) { Change(FDisabledColor, v); }
void TQnCustomGlyphButton::SetReadOnly(bool v) { Change(FReadOnly, v); }
void TQnCustomGlyphButton::SetReadOnlyColor(TColor v) { Change(FReadOnlyColor, v); }
void TQnCustomGlyphButton::SetTransparentColor(TColor v) { Change(FTransparentColor, v); }
void TQnCustomGlyphButton::SetWinMaskColor(TColor v) { Change(FWinMaskColor, v); }
void TQnCustomGlyphButton::SetUseCustomGlyphs(bool v) { Change(FUseCustomGlyphs, v); }

void TQnCustomGlyphButton::SetTransparent(bool v) {
  // The flag is set before the base call, so a repaint started in there already rebuilds the
  // background.
  FUpdateBg = true;
  TQnCustomButton::SetTransparent(v);
}

void TQnCustomGlyphButton::SetCustomGlyphs(TBitmap* v) {
  if (v) FCustomGlyphs->Assign(v);
  else FCustomGlyphs->SetSize(0, 0);
  // Called directly, so the sizes are current whether or not the change above fired OnChange.
  CustomGlyphsChanged(FCustomGlyphs.get());
}

void TQnCustomGlyphButton::CustomGlyphsChanged(TObject*) {
  if (FCustomGlyphs->GetEmpty()) {
    FGlyphWidth = 13;
    FGlyphHeight = 13;
  } else {
    // The strip holds FNumStates cells side by side: 117 pixels with nine states give cells 13
    // wide. The max keeps a state count of zero from dividing by zero. An empty strip falls back
    // to the 13 by 13 size of the built-in glyph.
    FGlyphWidth = FCustomGlyphs->GetWidth() / std::max(FNumStates, 1);
    FGlyphHeight = FCustomGlyphs->GetHeight();
  }
  // The glyph size decides what is laid over the background, so the cached copy is taken anew as
  // well.
  FUpdateBg = true;
  Invalidate();
}

void TQnCustomGlyphButton::SetFrameController(TQnFrameController* v) { QnChangeFrameController(this, FFrameController, v); }

void TQnCustomGlyphButton::Notification(TComponent* AComponent, TOperation Operation) {
  TQnCustomButton::Notification(AComponent, Operation);
  QnFrameControllerRemoved(this, FFrameController, AComponent, Operation);
}

void TQnCustomGlyphButton::FramingChanged() {
  TQnFrameController* fc = FFrameController;
  // A controller that shows no frame leaves the button's own settings alone.
  if (!fc || !fc->GetFrameVisible()) return;
  // PaintGlyphImage uses the frame, fill and focus colours only in its hot-track branch, so hot
  // tracking has to be on for the controller's values to show.
  SetHotTrack(true);
  const TQnFrameControllerNotifications& n = FNotifications;
  // The fields are written directly instead of through their setters, so a whole set of settings
  // ends in the single Invalidate below.
  if (n.Contains(fcpColor)) FFillColor = fc->GetColor();
  if (n.Contains(fcpFrameColor)) FFrameColor = fc->GetFrameColor();
  if (n.Contains(fcpFocusColor)) FFocusColor = fc->GetFocusColor();
  if (n.Contains(fcpDisabledColor)) FDisabledColor = fc->GetDisabledColor();
  if (n.Contains(fcpReadOnlyColor)) FReadOnlyColor = fc->GetReadOnlyColor();
  if (n.Contains(fcpReadOnlyColorOnFocus)) FReadOnlyColorOnFocus = fc->GetReadOnlyColorOnFocus();
  if (n.Contains(fcpFrameHotTrack)) FHotTrackStyle = fc->GetFrameHotTrack() ? htsFrame : htsInterior;
  // This must follow the style line above: the hot colour is taken only when the style, perhaps
  // just changed, is htsFrame.
  if (n.Contains(fcpFrameHotColor) && FHotTrackStyle == htsFrame) FHotTrackColor = fc->GetFrameHotColor();
  Invalidate();
}

bool TQnCustomGlyphButton::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "Flat") {
    SetHotTrack(Reader.ReadBoolean());
    return true;
  }
  return TQnCustomButton::ReadLegacyProperty(Name, Reader);
}

bool TQnCustomGlyphButton::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "FrameControllerNotifications") {
    // The set is handed out as its bit mask, one ordinal number for all its members.
    Value = TPropValue::OfOrdinal(int64_t(FNotifications.Bits()));
    return true;
  }
  return TQnCustomButton::GetPublishedProp(Name, Value);
}

void TQnCustomGlyphButton::ExtractGlyph(int32_t Index, TBitmap* Dest, int32_t W, int32_t H, TBitmap* Strip) {
  Dest->SetSize(W, H);
  // Cells run from left to right. Index 4 at width 13 copies the columns from 52 up to, but not
  // including, 65.
  Dest->GetCanvas()->CopyRect(TRect{0, 0, W, H}, Strip->GetCanvas(), TRect{W * Index, 0, W * (Index + 1), H});
}

// The glyph passes through three bitmaps of the same size: g is the raw picture, c has it laid
// over its background, and d has the window mask colour replaced. A null Canvas means the
// control's own canvas.
void TQnCustomGlyphButton::DrawGlyph(TCanvas* Canvas) {
  if (!Canvas) Canvas = GetCanvas();
  const TRect at = GlyphRect();
  const TRect r{0, 0, FGlyphWidth, FGlyphHeight};
  TBitmap g;
  g.SetSize(FGlyphWidth, FGlyphHeight);
  PaintGlyphImage(&g);
  TBitmap c;
  c.SetSize(FGlyphWidth, FGlyphHeight);
  if (FTransparent) {
    // The pixels already on Canvas become the backdrop, so the background has to be drawn there
    // first, as Paint does.
    c.GetCanvas()->CopyRect(r, Canvas, at);
    // The pixels of the key colour let the backdrop through. The key is clBtnFace while themes are
    // on and FTransparentColor otherwise.
    QnStretchTransparent(c.GetCanvas(), &g, r, r, ThemesOn() ? clBtnFace : FTransparentColor);
  } else {
    c.GetCanvas()->GetBrush()->SetColor(GetColor());
    // BrushCopy swaps the pixels of FTransparentColor for the brush colour, here the control's own
    // colour.
    c.GetCanvas()->BrushCopy(r, &g, r, FTransparentColor);
  }
  TBitmap d;
  d.SetSize(FGlyphWidth, FGlyphHeight);
  if (FUseCustomGlyphs) {
    d.GetCanvas()->GetBrush()->SetColor(clWindow);
    // Only custom strips can carry the mask colour; their pixels of FWinMaskColor turn into the
    // system window colour, so one strip fits different colour schemes.
    d.GetCanvas()->BrushCopy(r, &c, r, FWinMaskColor);
  } else {
    d.GetCanvas()->CopyRect(r, c.GetCanvas(), r);
  }
  if (FTransparent) PrepareTransparentGlyph(&d);
  Canvas->Draw(at.Left, at.Top, &d);
}

// Everything is composed in an off-screen bitmap and copied to the screen in one step, which
// avoids flicker. The order is background, glyph, caption, focus frame, and each step draws over
// the one before.
void TQnCustomGlyphButton::Paint() {
  const int32_t w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return;
  TBitmap off;
  off.SetSize(w, h);
  TCanvas* oc = off.GetCanvas();
  oc->SetFont(GetFont());
  oc->GetBrush()->SetColor(GetColor());
  // The background is rebuilt only when a handler has raised FUpdateBg. Other repaints, such as
  // those for hover or a pressed look, reuse the cached copy.
  if (FUpdateBg) {
    FBackgroundBmp->SetSize(w, h);
    if (FTransparent) {
      // A transparent button copies what its own canvas shows at this moment. It must therefore
      // happen before the final Draw puts the glyph and caption there.
      FBackgroundBmp->GetCanvas()->CopyRect(TRect{0, 0, w, h}, GetCanvas(), TRect{0, 0, w, h});
    } else {
      FBackgroundBmp->GetCanvas()->GetBrush()->SetColor(GetColor());
      FBackgroundBmp->GetCanvas()->FillRect(TRect{0, 0, w, h});
    }
    FUpdateBg = false;
  }
  oc->Draw(0, 0, FBackgroundBmp.get());
  DrawGlyph(oc);
  // A glyph on the left side has Left 0, so a positive value means it stands on the right.
  const bool glyphRight = GlyphRect().Left > 0;
  TRect t = GetClientRect();
  InflateRect(t, -1, -1);
  // The caption gives up the glyph's width and a gap of 4. With a glyph 13 wide on the left of a
  // client area 100 wide, the inset makes 1 to 99 and this step makes 18 to 99.
  if (glyphRight) t.Right -= FGlyphWidth + 4;
  else t.Left += FGlyphWidth + 4;
  const bool rtl = UseRightToLeftReading();
  DrawStyledCaption(oc, t, rtl ? 0x52 : 0x50);
  const String caption = GetText();
  if (Focused() && !caption.empty()) {
    InflateRect(t, 1, 1);
    // The focus frame hugs the trimmed caption but never grows past the room there is: a text 40
    // wide gives a frame of 43. It keeps the edge where reading starts, the right one for
    // right-to-left.
    const int32_t tw = std::min(t.Width(), oc->TextWidth(Trim(caption)) + 3);
    if (rtl) t.Left = t.Right - tw;
    else t.Right = t.Left + tw;
    QnPaintFocusFrame(oc, t);
  }
  // The copy must be a plain one, whatever copy mode the canvas was left in.
  GetCanvas()->SetCopyMode(cmSrcCopy);
  GetCanvas()->Draw(0, 0, &off);
}

void TQnCustomGlyphButton::KeyPress(char& Key) {
  if (FTabOnEnter && Key == '\r') {
    // The Enter key is used up here and a Tab key press is posted in its place, so the message
    // loop moves the focus as for a real Tab.
    Key = 0;
    PostMessage(GetHandle(), WM_KEYDOWN, VK_TAB, 0);
    return;
  }
  TQnCustomButton::KeyPress(Key);
}

void TQnCustomGlyphButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  FUsingMouse = true;
  TQnCustomButton::MouseDown(Button, Shift, X, Y);
}

void TQnCustomGlyphButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  FUsingMouse = true;
  TQnCustomButton::MouseUp(Button, Shift, X, Y);
}

void TQnCustomGlyphButton::Dispatch(TMessage& M) {
  // The cached background has the size of the control, so a resize makes it stale. The flag is
  // raised before the message is handled, as painting may follow within it.
  if (M.Msg == WM_SIZE) FUpdateBg = true;
  TQnCustomButton::Dispatch(M);
}

void TQnCustomGlyphButton::WMEraseBkgnd(TMessage& M) {
  // After an erase the surface under a transparent button is new, and the next Paint has to copy
  // it again.
  FUpdateBg = true;
  TQnCustomButton::WMEraseBkgnd(M);
}

void TQnCustomGlyphButton::CMEnabledChanged(TMessage& M) {
  FUpdateBg = true;
  TQnCustomButton::CMEnabledChanged(M);
}

void TQnCustomGlyphButton::CMParentColorChanged(TMessage& M) {
  FUpdateBg = true;
  TQnCustomButton::CMParentColorChanged(M);
}

// ---------------------------------------------------------------------------
// TQnCustomCheckBox

TQnCustomCheckBox::TQnCustomCheckBox(TComponent* AOwner) : TQnCustomGlyphButton(AOwner) {
  FAlignmentVertical = avTop;
  // Nine cells: three check states for each of the normal, pressed and disabled looks, in that
  // order. PaintGlyphImage computes its index from this layout.
  FNumStates = 9;
  // The box keeps its own window colour instead of taking the parent's.
  FParentColor = false;
  FColor = clWindow;
}

// Every change of state in this class comes through here, from the user or from code, so setting
// Checked in code clicks too unless FClicksDisabled is set. Setting the present state does
// nothing. The face is redrawn first, so a click handler sees the new state already on screen.
void TQnCustomCheckBox::SetState(TCheckBoxState v) {
  if (FState == v) return;
  FState = v;
  RefreshFace();
  if (!FClicksDisabled) Click();
}

void TQnCustomCheckBox::ButtonClick() {
  // The key handlers test FReadOnly themselves; this stops the mouse.
  if (FUsingMouse && FReadOnly) return;
  switch (FState) {
    // With grayed allowed the cycle is unchecked, grayed, checked, unchecked. Without it, it is
    // unchecked, checked, and a grayed state set from code still leads to checked.
    case cbUnchecked: SetState(FAllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

// The first source that applies draws the glyph: the custom strip, the theme, the hot-track
// painter, then the classic system check box.
void TQnCustomCheckBox::PaintGlyphImage(TBitmap* Bitmap) {
  TCanvas* c = Bitmap->GetCanvas();
  const TRect r{0, 0, FGlyphWidth, FGlyphHeight};
  if (FUseCustomGlyphs) {
    // The states count 0 unchecked, 1 checked, 2 grayed. Checked and pressed gives cell 4, checked
    // and disabled gives cell 7; disabled wins over pressed.
    const int32_t index = GetEnabled() ? int32_t(FState) + (FPressedLook ? 3 : 0) : 6 + int32_t(FState);
    ExtractGlyph(index, Bitmap, FGlyphWidth, FGlyphHeight, FCustomGlyphs.get());
    return;
  }
  if (ThemesOn()) {
    // The theme numbers its states from 1, with four looks for each check state: normal, hot,
    // pressed, disabled. Checked under the mouse is 1 + 4 + 1 = 6.
    const int32_t look = !GetEnabled() ? 3 : FPressedLook ? 2 : FMouseOver ? 1 : 0;
    const auto d = ThemeServices()->GetElementDetails("BUTTON", BP_CHECKBOX, 1 + 4 * int32_t(FState) + look);
    // The parent's background, seen through the glyph's place.
    const TRect at = GlyphRect();
    HDC dc = c->GetHandle();
    TPoint old;
    // The parent draws in the control's coordinates. Moving the origin back by the glyph's
    // position makes that part land at 0,0 of the small bitmap. The origin is restored before
    // DrawElement, whose rectangle starts at 0,0.
    OffsetViewportOrgEx(dc, -at.Left, -at.Top, &old);
    ThemeServices()->DrawParentBackground(GetHandle(), dc, &d, false, &at);
    SetViewportOrgEx(dc, old.X, old.Y, nullptr);
    ThemeServices()->DrawElement(dc, d, r);
    return;
  }
  if (FHotTrack) {
    TColor a, b;
    // The actual type uses the hot colour itself and a mix of it with white. Otherwise both shades
    // come from the opposite hue, the second one a darkened form of the first.
    if (FHotTrackColorType == htctActual) {
      b = FHotTrackColor;
      a = QnMixColors(clWhite, FHotTrackColor, 190);
    } else {
      a = QnOppositeHue(FHotTrackColor, 180);
      b = QnDarken(a, 30);
    }
    // The numbers differ from the theme looks above: here pressed is 1 and hover is 2.
    const uint8_t draw = !GetEnabled() ? 3 : FPressedLook ? 1 : FMouseOver ? 2 : 0;
    QnPaintCheckBoxGlyph(c, r, uint8_t(FState), draw, Focused(), FHotTrackStyle, FFrameColor, FHighlightColor,
                         FFillColor, FFocusColor, FDisabledColor, a, b, FReadOnly, FReadOnlyColorOnFocus,
                         FReadOnlyColor);
    return;
  }
  UINT state = DFCS_BUTTONCHECK;
  if (FState == cbChecked) state |= DFCS_CHECKED;
  // The system draws the grayed state only when the three-state and the checked flag are given
  // together.
  if (FState == cbGrayed) state |= DFCS_BUTTON3STATE | DFCS_CHECKED;
  if (FPressedLook) state |= DFCS_PUSHED;
  if (!GetEnabled()) state |= DFCS_INACTIVE;
  // DrawFrameControl takes a rectangle it may write to, so it gets a copy of the constant one.
  TRect box = r;
  DrawFrameControl(c->GetHandle(), &box, DFC_BUTTON, state);
}

void TQnCustomCheckBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (!FReadOnly) {
    if (Key == VK_SPACE) {
      // The space bar only arms the toggle; KeyUp carries it out. Escape in between disarms it,
      // and the later release then changes nothing.
      FKeyToggle = true;
      FPressedLook = true;
      RefreshFace();
    } else if (Key == VK_ESCAPE) {
      FKeyToggle = false;
      FPressedLook = false;
      RefreshFace();
    }
  }
  TQnCustomGlyphButton::KeyDown(Key, Shift);
}

void TQnCustomCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (!FReadOnly && Key == VK_SPACE) {
    FPressedLook = false;
    // A release whose press was never seen here, for instance because the focus moved in while the
    // key was down, does not toggle.
    if (FKeyToggle) {
      FKeyToggle = false;
      ButtonClick();
    }
    RefreshFace();
  }
  TQnCustomGlyphButton::KeyUp(Key, Shift);
}

void TQnCustomCheckBox::DoExit() {
  TQnCustomGlyphButton::DoExit();
  if (FReadOnly) return;
  // If the focus leaves while space is held, the release goes to another control, so the pressed
  // look has to be dropped here.
  FPressedLook = false;
  RefreshFace();
}

void TQnCustomCheckBox::CMDialogChar(TMessage& M) {
  if (IsAccel(uint32_t(M.WParam), GetText()) && CanFocus()) {
    SetFocus();
    // The box toggles only if it really got the focus. The key counts as handled either way, so no
    // other control reacts to the same accelerator.
    if (Focused()) {
      ButtonClick();
      RefreshFace();
    }
    M.Result = 1;
    return;
  }
  TQnCustomGlyphButton::CMDialogChar(M);
}
