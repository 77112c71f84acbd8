// The tool button: states, the classic, themed and gradient faces, the layout of
// picture and caption, group toggling, hot tracking and the drop-down menu.
#include "QnButton_tool.h"

#include <algorithm>

#include "QnGrafx.h"
#include "forms.h"
#include "gdi.h"
#include "rtlclock.h"
#include "themes.h"
#include "winpaint.h"

namespace {

// The framework's 8 x 8 two-colour checker that fills a down button.
std::unique_ptr<TBitmap> CheckerPattern(TColor A, TColor B) {
  // The parity of x + y picks the colour, so pixel (0,0) gets A and (1,0) gets B. The caller owns
  // the bitmap and has to keep it alive for as long as a brush refers to it.
  auto p = std::make_unique<TBitmap>();
  p->SetSize(8, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) p->GetCanvas()->SetPixel(x, y, ((x + y) % 2) ? B : A);
  return p;
}

}  // namespace

TQnToolButtonActionLink::TQnToolButtonActionLink(TQnToolButton* Client)
    : TControlActionLink(Client), FButton(Client) {}

// The link holds only while button and action agree. A button whose down state was changed on its
// own stops following the action until the two values match again.
bool TQnToolButtonActionLink::IsCheckedLinked() {
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return TControlActionLink::IsCheckedLinked() && a && a->GetChecked() == FButton->GetDown();
}

bool TQnToolButtonActionLink::IsImageIndexLinked() {
  auto* a = dynamic_cast<TCustomAction*>(FAction);
  return TControlActionLink::IsImageIndexLinked() && a && a->GetImageIndex() == FButton->GetImageIndex();
}

void TQnToolButtonActionLink::SetChecked(bool v) {
  // The comparison uses the value the action holds at this moment. If the action already held v
  // while the button still showed the old value, the button would count as unlinked and be
  // skipped.
  if (IsCheckedLinked()) FButton->SetDown(v);
}

void TQnToolButtonActionLink::SetImageIndex(int32_t v) {
  if (IsImageIndexLinked()) FButton->SetImageIndex(v);
}

TQnToolButton::TQnToolButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  QnCommonInitialize();
  // Mouse capture keeps moves and the release coming to the button after the cursor has left it.
  // MouseMove and ReleaseAsButton depend on that to notice a press that was dragged away.
  FControlStyle = TControlStyle{csCaptureMouse};
  FImageChangeLink = std::make_unique<TChangeLink>();
  FImageChangeLink->OnChange = [this](TObject*) { ImagesChanged(); };
  // The inherited SetBounds is called directly because SetWidth and SetHeight would also clear
  // FUseToolbarButtonSize.
  TGraphicControl::SetBounds(FLeft, FTop, 25, 25);
  FColor = clBtnFace;
  FParentColor = false;
}

TQnToolButton::~TQnToolButton() = default;

bool TQnToolButton::Themed() const { return FVisualStyle == vsWinXP && ThemeServices()->GetThemesEnabled(); }

// ---------------------------------------------------------------------------
// Properties

void TQnToolButton::SetAllowAllUp(bool v) {
  if (v == FAllowAllUp) return;
  FAllowAllUp = v;
  // The notice carries the new value to the rest of the group, since GroupNotice copies
  // FAllowAllUp from the sender.
  SendGroupNotice();
}

void TQnToolButton::SetGradientColorStyle(TQnGradientColorStyle v) {
  if (v == FGradientColorStyle) return;
  FGradientColorStyle = v;
  Invalidate();
}

void TQnToolButton::SetSelectionColorStart(TColor v) {
  if (v == FSelectionColorStart) return;
  FSelectionColorStart = v;
  Invalidate();
}

void TQnToolButton::SetSelectionColorStop(TColor v) {
  if (v == FSelectionColorStop) return;
  FSelectionColorStop = v;
  Invalidate();
}

void TQnToolButton::SetSelectionFrameColor(TColor v) {
  if (v == FSelectionFrameColor) return;
  FSelectionFrameColor = v;
  Invalidate();
}

void TQnToolButton::SetDown(bool v) {
  // A button outside a group can't stay down, so a request for true is turned into false here.
  if (FGroupIndex == 0) v = false;
  // A down button ignores every request while FAllowAllUp is false. It then comes up only through
  // GroupNotice, when another button of the group goes down.
  if (v == FDown || (FDown && !FAllowAllUp)) return;
  FDown = v;
  if (v) {
    // FState is 0 for up, 1 for disabled, 2 for pressed, 3 for down and 4 while the menu is
    // dropped. Coming from 2, no repaint is asked for here because ReleaseAsButton repaints
    // afterwards.
    if (FState == 0) Invalidate();
    FState = 3;
    // FDown has to be set before the notice goes out, because the other buttons read it from the
    // sender to decide whether to come up.
    SendGroupNotice();
  } else {
    FState = 0;
    Repaint();
  }
}

void TQnToolButton::SetDropDownMenu(TPopupMenu* v) {
  if (v == FDropDownMenu) return;
  if (FDropDownMenu) FDropDownMenu->RemoveFreeNotification(this);
  FDropDownMenu = v;
  // The free notification makes Notification run when the menu is destroyed, which clears the
  // pointer.
  if (v) v->FreeNotification(this);
}

void TQnToolButton::SetFlat(bool v) {
  if (v == FFlat) return;
  FFlat = v;
  Repaint();
}

void TQnToolButton::SetGroupIndex(int32_t v) {
  // A drop-down button never joins a group, whatever index is asked for.
  if (FToolStyle == tsDropDown) v = 0;
  if (v == FGroupIndex) return;
  FGroupIndex = v;
  SendGroupNotice();
}

void TQnToolButton::SetHotIndex(int32_t v) {
  if (v == FHotIndex) return;
  FHotIndex = v;
  Invalidate();
}

void TQnToolButton::SetImageIndex(int32_t v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  Invalidate();
}

void TQnToolButton::SetDownIndex(int32_t v) {
  if (v == FDownIndex) return;
  FDownIndex = v;
  Invalidate();
}

void TQnToolButton::SetDisabledIndex(int32_t v) {
  if (v == FDisabledIndex) return;
  FDisabledIndex = v;
  Invalidate();
}

void TQnToolButton::SetImages(TCustomImageList* v) {
  if (v == FImages) return;
  if (FImages) {
    // The change link must leave the old list before it joins the new one, otherwise changes in
    // the old list would still resize and repaint this button.
    FImages->UnRegisterChanges(FImageChangeLink.get());
    FImages->RemoveFreeNotification(this);
  }
  FImages = v;
  if (v) {
    v->RegisterChanges(FImageChangeLink.get());
    v->FreeNotification(this);
    GrowToImages();
  }
  Invalidate();
}

void TQnToolButton::GrowToImages() {
  if (!FImages) return;
  // The button only grows, each side on its own: at 25 x 25, a 32 x 16 list makes it 32 x 25, and
  // a 16 x 16 list leaves it alone.
  TGraphicControl::SetBounds(FLeft, FTop, std::max(FWidth, FImages->GetWidth()), std::max(FHeight, FImages->GetHeight()));
}

void TQnToolButton::ImagesChanged() {
  GrowToImages();
  Invalidate();
}

void TQnToolButton::SetUseToolbarButtonLayout(bool v) {
  if (v == FUseToolbarButtonLayout) return;
  FUseToolbarButtonLayout = v;
  Invalidate();
}

void TQnToolButton::SetLayout(TButtonLayout v) {
  if (v == FLayout) return;
  FLayout = v;
  // Choosing a layout directly ends the following of the toolbar's layout. SetShowCaption and
  // SetVisualStyle treat their own toolbar flags the same way.
  FUseToolbarButtonLayout = false;
  Invalidate();
}

void TQnToolButton::SetUseToolbarButtonSize(bool v) {
  if (v == FUseToolbarButtonSize) return;
  FUseToolbarButtonSize = v;
  Invalidate();
}

void TQnToolButton::SetWidth(int32_t v) {
  if (v == FWidth) return;
  TGraphicControl::SetBounds(FLeft, FTop, v, FHeight);
  // A size read from the form is not a deliberate departure from the toolbar's size, so the flag
  // survives loading.
  if (!GetComponentState().Contains(TComponentStateItem::csLoading)) FUseToolbarButtonSize = false;
  Invalidate();
}

void TQnToolButton::SetHeight(int32_t v) {
  if (v == FHeight) return;
  TGraphicControl::SetBounds(FLeft, FTop, FWidth, v);
  if (!GetComponentState().Contains(TComponentStateItem::csLoading)) FUseToolbarButtonSize = false;
  Invalidate();
}

void TQnToolButton::SetUseToolbarShowCaption(bool v) {
  if (v == FUseToolbarShowCaption) return;
  FUseToolbarShowCaption = v;
  Invalidate();
}

void TQnToolButton::SetShowCaption(bool v) {
  if (v == FShowCaption) return;
  FShowCaption = v;
  FUseToolbarShowCaption = false;
  Invalidate();
}

void TQnToolButton::SetToolStyle(TQnToolStyle v) {
  if (v == FToolStyle) return;
  FToolStyle = v;
  // The group is left on every style change, because a drop-down button can't have one.
  FGroupIndex = 0;
  // The width gains or loses the arrow strip. During loading it is left alone, so the strip isn't
  // added to or taken from a width that comes from the form.
  if (!GetComponentState().Contains(TComponentStateItem::csLoading))
    TGraphicControl::SetBounds(FLeft, FTop, FWidth + (v == tsDropDown ? ArrowWidth : -ArrowWidth), FHeight);
  Invalidate();
}

void TQnToolButton::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  Invalidate();
}

void TQnToolButton::SetUseToolbarVisualStyle(bool v) {
  if (v == FUseToolbarVisualStyle) return;
  FUseToolbarVisualStyle = v;
  Invalidate();
}

void TQnToolButton::SetVisualStyle(TQnVisualStyle v) {
  if (v == FVisualStyle) return;
  FVisualStyle = v;
  FUseToolbarVisualStyle = false;
  Invalidate();
}

bool TQnToolButton::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "Transparent") {
    Value = TPropValue::OfOrdinal(FTransparent ? 1 : 0);
    return true;
  }
  return TGraphicControl::GetPublishedProp(Name, Value);
}

// Returning true means the property's value has been consumed. Each branch has to read exactly
// that one value, or the reader would be out of step for the next property.
bool TQnToolButton::ReadLegacyProperty(const String& Name, TReader& Reader) {
  // Older forms stored a colour as an identifier ("clBtnFace") or a number.
  auto readColor = [&Reader]() -> TColor {
    if (Reader.EndOfValues()) return clNone;
    try {
      // The number is tried first and the identifier second. This relies on a failed ReadInteger
      // leaving the value in place for ReadIdent.
      return TColor(Reader.ReadInteger());
    } catch (const EReadError&) {
      TColor c = clNone;
      IdentToColor(Reader.ReadIdent(), c);
      return c;
    }
  };
  if (Name == "GradientColorStart") return SetSelectionColorStart(readColor()), true;
  if (Name == "GradientColorStop") return SetSelectionColorStop(readColor()), true;
  if (Name == "FrameColor") return SetSelectionFrameColor(readColor()), true;
  if (Name == "UseGradients") {
    // Only true changes the style. False is read and dropped, so a style set earlier stays.
    if (Reader.ReadBoolean()) SetVisualStyle(vsGradient);
    return true;
  }
  if (Name == "GradientColorDefault" || Name == "ThemeAware") {
    // These two settings have no counterpart any more, but their values must still be skipped to
    // reach the next property.
    TQnOldPropReader::SkipBooleanValue(Reader);
    return true;
  }
  return TGraphicControl::ReadLegacyProperty(Name, Reader);
}

void TQnToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FImages) {
    // The list is already being torn down: forget it without calling into it (its
    // own destructor has let go of our change link).
    FImages = nullptr;
    Invalidate();
  }
  if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
}

std::unique_ptr<TBasicActionLink> TQnToolButton::CreateActionLink() {
  return std::make_unique<TQnToolButtonActionLink>(this);
}

void TQnToolButton::ActionChange(TObject* Sender, bool CheckDefaults) {
  TGraphicControl::ActionChange(Sender, CheckDefaults);
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a) return;
  // With CheckDefaults only values still at their default are taken over: a button with image
  // index 3 keeps it, one with -1 gets the action's. SetDown applies its group rules here too, so
  // an ungrouped button stays up.
  if (!CheckDefaults || !FDown) SetDown(a->GetChecked());
  if (!CheckDefaults || FImageIndex == -1) SetImageIndex(a->GetImageIndex());
}

void TQnToolButton::AssignTo(TPersistent* Dest) {
  if (auto* a = dynamic_cast<TCustomAction*>(Dest)) {
    a->SetChecked(FDown);
    a->SetImageIndex(FImageIndex);
    return;
  }
  TGraphicControl::AssignTo(Dest);
}

void TQnToolButton::AdoptToolbarStyles() {
  // The requests need a parent, which may be set before or after the properties are read. That is
  // why both SetParent and Loaded come through here.
  if (!FParent) return;
  for (UINT m : {QN_TB_SHOWCAPTION, QN_TB_LAYOUT, QN_TB_SIZE, QN_TB_VISUALSTYLE}) Perform(m, 0, 0);
}

void TQnToolButton::SetParent(TWinControl* AParent) {
  TGraphicControl::SetParent(AParent);
  AdoptToolbarStyles();
}

void TQnToolButton::Loaded() {
  TGraphicControl::Loaded();
  AdoptToolbarStyles();
}

// ---------------------------------------------------------------------------
// Group

void TQnToolButton::SendGroupNotice() {
  if (FGroupIndex == 0 || !FParent) return;
  // The message holds the group in WParam and the sender in LParam. The broadcast reaches this
  // button as well, and GroupNotice filters it out there.
  TMessage m{CM_BUTTONPRESSED, WPARAM(FGroupIndex), reinterpret_cast<LPARAM>(this), 0};
  FParent->Broadcast(m);
}

void TQnToolButton::GroupNotice(TMessage& M) {
  auto* sender = reinterpret_cast<TQnToolButton*>(M.LParam);
  if (int32_t(M.WParam) != FGroupIndex || !sender || sender == this) return;
  // Other kinds of buttons of the parent answer the framework's notice too; only
  // tool buttons are taken as senders here.
  if (sender->FDown && FDown) {
    // FDown is written directly because SetDown would refuse to raise a down button while
    // FAllowAllUp is false. No new notice is sent, so the exchange ends here.
    FDown = false;
    FState = 0;
    Invalidate();
  }
  // The flag is taken over even when nothing came up, which keeps it equal across the group.
  FAllowAllUp = sender->FAllowAllUp;
}

// ---------------------------------------------------------------------------
// Mouse

void TQnToolButton::PressAsButton(TMouseButton Button) {
  if (Button != mbLeft || !GetEnabled()) return;
  // A button that is already down also shows the pressed face until the release decides its new
  // state.
  if (!FDown || FState == 3) {
    FState = 2;
    Invalidate();
  }
  FPressed = true;
}

void TQnToolButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (FToolStyle == tsDropDown) return CheckDropDown(Button, Shift, X, Y);
  PressAsButton(Button);
}

void TQnToolButton::CheckDropDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The strip lies on the left in right-to-left layout. With an ArrowWidth of 12 and a width of
  // 37, the strip otherwise starts at X = 25.
  const bool inArrow = UseRightToLeftAlignment() ? X <= ArrowWidth : X >= FWidth - ArrowWidth;
  // Shift must be exactly the left button, so a press with Ctrl or Shift held is handled as an
  // ordinary press. Outside the arrow the menu drops only if the button isn't clickable.
  const bool drops = FDropDownMenu && Shift == TShiftState{ssLeft} && (inArrow || !Clickable());
  if (drops) {
    if (FDropDownMenu->GetItems()->GetCount() == 0) return;
    const uint32_t now = GetTickCount();
    // Zero stands for no remembered drop. The unsigned subtraction survives the wrap of the tick
    // counter: a drop at 0xFFFFFFF0 and a press at 5 give 21 ms.
    if (FLastDropTick != 0 && now - FLastDropTick < 100) {
      // A press right after the drop only closes the menu.
      FClickAllowed = true;
      FLastDropTick = 0;
      SetMouseCapture(false);
    } else {
      FState = 4;
      // Repaint draws the dropped face at once, before the menu opens and holds up normal
      // painting.
      Repaint();
      ShowDropDownMenu();
      FClickAllowed = false;
      // The time is taken after the menu has closed, so the 100 ms window counts from its closing,
      // not from its opening.
      FLastDropTick = GetTickCount();
    }
    // The press is finished by hand: MouseUp takes the state back to 0 and allows clicks again if
    // the cursor is no longer over the button. FPressed wasn't set, so no click results.
    MouseUp(Button, Shift, X, Y);
    return;
  }
  // After a drop that left FClickAllowed false, the next ordinary press is used up to set the flag
  // again, and the one after it acts normally.
  if (FClickAllowed) PressAsButton(Button);
  else FClickAllowed = true;
}

void TQnToolButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (FPressed) {
    // Dragging off the button shows it up and dragging back shows it pressed, while a down button
    // keeps the down face throughout.
    const uint8_t s = FDown ? 3 : (Inside(X, Y) ? 2 : 0);
    if (s != FState) {
      FState = s;
      Invalidate();
    }
  } else if (!FHot) {
    UpdateTracking();
  }
}

void TQnToolButton::ReleaseAsButton(int32_t X, int32_t Y) {
  FPressed = false;
  bool inside = Inside(X, Y);
  if (FGroupIndex == 0) {
    FState = 0;
    FHot = false;
    if (inside) Repaint();
  } else if (inside) {
    const bool was = FDown;
    // SetDown may refuse. With FAllowAllUp false, a click on the button that is already down
    // changes nothing, "inside" turns false below and Click isn't called.
    SetDown(!FDown);
    // A refused SetDown returns early and leaves the pressed state 2 in place, so the down state
    // has to be put back here.
    if (FDown) FState = 3;
    inside = FDown != was;
    if (FDown) Repaint();
  } else {
    // Released outside, nothing toggles and the button falls back to the face that FDown calls
    // for.
    if (FDown) FState = 3;
    Repaint();
  }
  if (inside) Click();
  UpdateTracking();
}

void TQnToolButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  // The release comes first because Click checks FClickAllowed, which the lines below may change.
  if (FPressed) ReleaseAsButton(X, Y);
  if (FToolStyle != tsDropDown) return;
  TPoint p;
  ::GetCursorPos(p);
  // The cursor is read afresh, as X and Y may date from before the menu was open.
  p = ScreenToClient(p);
  if (!Inside(p.X, p.Y)) FClickAllowed = true;
  FState = 0;
  Repaint();
  UpdateTracking();
}

void TQnToolButton::Click() {
  // This guards a drop-down button against firing its click in the course of a menu drop.
  if (FToolStyle == tsDropDown && !FClickAllowed) return;
  TGraphicControl::Click();
}

void TQnToolButton::UpdateTracking() {
  if (!FlatLook() || !GetEnabled()) return;
  TPoint p;
  ::GetCursorPos(p);
  // With false, disabled controls aren't accepted as targets. Another control lying over the
  // button also ends the hot state.
  TControl* under = FindDragTarget(p, false);
  // The flag is set to the opposite first; the enter and leave handlers put it right.
  if (under != this) {
    FHot = true;
    Perform(CM_MOUSELEAVE, 0, 0);
  } else {
    FHot = false;
    Perform(CM_MOUSEENTER, 0, 0);
  }
}

void TQnToolButton::CMMouseEnter(TMessage& M) {
  if (Designing()) return;
  FHot = true;
  TGraphicControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  if (FlatLook()) Repaint();
}

void TQnToolButton::CMMouseLeave(TMessage& M) {
  // The open menu takes the mouse away from the button. While FDropping is set, the button stays
  // hot so that its highlight lasts as long as the menu.
  if (!FDropping) FHot = false;
  TGraphicControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  if (FlatLook()) Repaint();
}

void TQnToolButton::CMTextChanged(TMessage& M) {
  DefaultHandler(M);
  AdoptToolbarStyles();
  Invalidate();
}

void TQnToolButton::DialogChar(TMessage& M) {
  if (IsAccel(uint32_t(M.WParam), GetCaption()) && GetEnabled() && GetVisible() && FParent && FParent->IsShowing()) {
    // The accelerator does what a mouse click on the main part would do: it clicks where there is
    // a separate main part and otherwise opens the menu.
    if (FToolStyle == tsButton || Split()) Click();
    else ShowDropDownMenu();
    // A nonzero result marks the character as handled, so the search for an accelerator ends here.
    M.Result = 1;
    return;
  }
  DefaultHandler(M);
}

void TQnToolButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_BUTTONPRESSED: GroupNotice(M); break;
    case CM_DIALOGCHAR: DialogChar(M); break;
    case QN_TB_SHOWCAPTION:
    case QN_TB_LAYOUT:
    case QN_TB_SIZE:
    case QN_TB_VISUALSTYLE: break;  // only a parent toolbar would answer them
    default: TGraphicControl::Dispatch(M);
  }
}

// ---------------------------------------------------------------------------
// Drop-down menu

void TQnToolButton::DoDropDown() {
  if (OnDropDown) OnDropDown(FDropDownMenu);
}

// Measures the top-level captions in the system's menu font and adds a fixed 56 pixels: a widest
// caption of 100 gives 156, and no menu or an empty one gives 56.
int32_t TQnToolButton::EstimatedMenuWidth() {
  TNonClientMetrics ncm;
  SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontIndirect(ncm.lfMenuFont);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
  int32_t widest = 0;
  if (FDropDownMenu)
    for (int32_t i = 0; i < FDropDownMenu->GetItems()->GetCount(); ++i) {
      TSize s;
      GetTextExtentPoint32(dc, FDropDownMenu->GetItems()->GetItem(i)->GetCaption(), &s);
      widest = std::max(widest, s.cx);
    }
  // A font can't be deleted while it is selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(reinterpret_cast<HGDIOBJ>(font));
  DeleteDC(dc);
  return widest + 56;
}

TPoint TQnToolButton::DropDownMenuPoint() {
  TPoint p = ClientToScreen(Point(UseRightToLeftAlignment() ? FWidth : 0, FHeight));
  const int32_t w = EstimatedMenuWidth();
  TMonitor monitor;
  TRect work;
  if (QnMonitorAtPoint(p, monitor)) {
    work = QnMonitorWorkArea(monitor);
  } else {
    work = FParent ? QnActiveWorkArea(FParent) : Rect(0, 0, 0, 0);
    work.Right = work.Left + (FParent ? QnActiveWorkAreaWidth(FParent) : 0);
  }
  // The menu's right edge is lined up with the button's. With p.X 1860, a button width of 40, w
  // 200 and the work area ending at 1920, 2060 is too far and p.X becomes 1700, so the menu ends
  // at 1900.
  if (p.X + w > work.Right) p.X += FWidth - w;
  // Kept inside the work area on the left too, and opened above the button when the
  // items would run past the bottom.
  if (p.X < work.Left) p.X = work.Left;
  if (FDropDownMenu && !work.IsEmpty()) {
    const int32_t h = FDropDownMenu->GetItems()->GetCount() * GetSystemMetrics(SM_CYMENU) + 4;
    // p.Y is the button's lower edge, so its height comes off too. Ten items of 20 make h 204;
    // with p.Y 1000, height 25 and a bottom of 1040, the menu starts at 771 and ends at 975, the
    // button's top.
    if (p.Y + h > work.Bottom) p.Y = std::max(work.Top, p.Y - FHeight - h);
  }
  return p;
}

void TQnToolButton::ShowDropDownMenu() {
  if (!FDropDownMenu) return;
  FDropping = true;
  try {
    // The handler runs before the position is worked out, so items it adds or removes are included
    // in the measured size.
    DoDropDown();
    const TPoint p = DropDownMenuPoint();
    FDropDownMenu->SetPopupComponent(this);
    FDropDownMenu->Popup(p.X, p.Y);
  } catch (...) {
    // The flag must be cleared on failure too. Left set, it would stop CMMouseLeave from ever
    // ending the hot state.
    FDropping = false;
    throw;
  }
  FDropping = false;
}

// ---------------------------------------------------------------------------
// Painting

TPoint TQnToolButton::GetImageSize() {
  // The size depends on the list alone, so CalcLayout keeps room for a picture even when
  // FImageIndex is -1.
  return FImages ? Point(FImages->GetWidth(), FImages->GetHeight()) : Point(0, 0);
}

void TQnToolButton::CalcLayout(TRect& ImageRect, TRect& TextRect) {
  TRect a = GetClientRect();
  if (FToolStyle == tsDropDown) {
    if (UseRightToLeftAlignment()) a.Left += ArrowWidth;
    else a.Right -= ArrowWidth;
  }
  InflateRect(a, -2, -2);
  const TPoint g = GetImageSize();
  TCanvas* c = GetCanvas();
  c->SetFont(GetFont());
  const String caption = GetCaption();
  if (FShowCaption && !caption.empty()) {
    TRect t = a;
    switch (FLayout) {
      case blGlyphLeft: t.Left += g.X; break;
      case blGlyphRight: t.Right -= g.X; break;
      case blGlyphTop: t.Top += g.Y; break;
      case blGlyphBottom: t.Bottom -= g.Y; break;
    }
    // DT_CALCRECT draws nothing and shrinks t to the size of the text. The picture's share was
    // taken off first so that wrapping uses the width really left.
    DrawText(c->GetHandle(), caption, -1, &t, DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER);
    const int32_t tw = t.Width(), th = t.Height(), w = a.Width(), h = a.Height();
    TPoint ip, tp;
    switch (FLayout) {
      case blGlyphLeft:
        // Picture, a gap of 4 and caption are centred as one block. In an 80 x 25 button, w is 76;
        // a 16 x 16 picture and a 30 wide caption need 50, so the picture starts at 2 + 13 = 15
        // and the caption at 35.
        ip = Point(a.Left + (w - (g.X + 4 + tw)) / 2, a.Top + (h - g.Y) / 2);
        tp = Point(ip.X + g.X + 4, a.Top + (h - th) / 2);
        break;
      case blGlyphRight:
        ip = Point(a.Right - g.X - (w - (g.X + 4 + tw)) / 2, a.Top + (h - g.Y) / 2);
        tp = Point(ip.X - tw - 4, a.Top + (h - th) / 2);
        break;
      case blGlyphTop:
        ip = Point(a.Left + (w - g.X) / 2, a.Top + (h - (g.Y + 4 + th)) / 2);
        tp = Point(a.Left + (w - tw) / 2, ip.Y + g.Y + 4);
        break;
      case blGlyphBottom:
        ip = Point(a.Left + (w - g.X) / 2, a.Bottom - g.Y - (h - (g.Y + 4 + th)) / 2);
        tp = Point(a.Left + (w - tw) / 2, ip.Y - th - 4);
        break;
    }
    ImageRect = Bounds(ip.X, ip.Y, g.X, g.Y);
    TextRect = Bounds(tp.X, tp.Y, tw, th);
  } else {
    ImageRect = QnCenteredRect(a, g.X, g.Y);
    TextRect = TRect{};
  }
  // An open menu sinks the content only if the whole button drops it. On a clickable button just
  // the arrow part looks pressed. PaintImage uses the same test.
  const bool pressedLook = FState == 2 || FState == 3 || (FState == 4 && !Clickable());
  if (pressedLook && FVisualStyle != vsGradient) {
    // Themed faces move the content sideways only, the classic ones diagonally.
    const int32_t dy = Themed() ? 0 : 1;
    OffsetRect(ImageRect, 1, dy);
    OffsetRect(TextRect, 1, dy);
  }
}

void TQnToolButton::PaintThemedFace(TRect& R) {
  HDC dc = GetCanvas()->GetHandle();
  const bool disabled = !GetEnabled();
  const bool hot = FHot && !disabled;
  if (FFlat) {
    const bool active = FState == 2 || FState == 3 || FState == 4 || hot || Designing();
    int32_t state = 1;  // normal
    if (Split()) {
      // R is cut down to the main part, and the caller sees the change. The strip beside it is
      // drawn later by PaintDropDownPart.
      if (UseRightToLeftAlignment()) R.Left += ArrowWidth;
      else R.Right -= ArrowWidth;
      // Pressed gives 3, down 5 or, when hot, 6, and any other active case 2. An open menu counts
      // as 2 here, while the unsplit button below shows it as pressed with 3.
      if (active) state = FState == 2 ? 3 : FState == 3 ? (hot ? 6 : 5) : 2;
      ThemeServices()->DrawElement(dc, ThemeServices()->GetElementDetails("TOOLBAR", 3, state), R);
      return;
    }
    if (active) state = (FState == 2 || FState == 4) ? 3 : FState == 3 ? (hot ? 6 : 5) : 2;
    ThemeServices()->DrawElement(dc, ThemeServices()->GetElementDetails("TOOLBAR", 1, state), R);
    return;
  }
  int32_t state = 1;
  if (disabled) state = 4;
  else if (FState == 2 || FState == 3) state = 3;
  else if (hot || Designing()) state = 2;
  ThemeServices()->DrawElement(dc, ThemeServices()->GetElementDetails("BUTTON", 1, state), R);
}

void TQnToolButton::PaintGradientFace(TRect& R) {
  TCanvas* c = GetCanvas();
  TColor frame = FSelectionFrameColor, start = FSelectionColorStart, stop = FSelectionColorStop;
  if (FGradientColorStyle != gcsCustom) {
    const TQnSelectionColors s = QnGetSelectionColors(FGradientColorStyle);
    frame = s.Frame;
    start = s.Start;
    stop = s.Stop;
  }
  if (Designing()) {
    // At design time only the corners of the frame are drawn, with no gradient.
    InflateRect(R, -1, -1);
    QnPaintBoxCorners(c, R, frame, 4);
    return;
  }
  R = QnPaintBox(c, R, frame);
  TColor from = start, to = stop;
  // A press or an open menu swaps the two ends of the gradient. A down button also begins at the
  // stop colour, darkened by 40 unless the mouse is over it.
  if (FState == 2 || FState == 4) {
    from = stop;
    to = start;
  } else if (FState == 3) {
    from = FHot ? stop : QnDarken(stop, 40);
    to = start;
  }
  QnDrawGradient(c, R, gdHorizontalEnd, from, to, 1);
}

void TQnToolButton::PaintFace(TRect& R) {
  if (Themed()) return PaintThemedFace(R);
  TCanvas* c = GetCanvas();
  if (!FlatLook()) {
    // R shrinks to the inside of the border, so the fills that Paint makes afterwards don't cover
    // the edge.
    R = QnPaintBorder(c, R, (FState == 2 || FState == 3) ? fsLowered : fsButtonUp);
    return;
  }
  const bool active = FState == 2 || FState == 3 || (FHot && GetEnabled()) || Designing();
  // A flat button at rest has no face, and R stays the full client area.
  if (!active) return;
  if (FVisualStyle == vsGradient) return PaintGradientFace(R);
  R = QnPaintBorder(c, R, (FState == 2 || FState == 3) ? fsStatus : fsPopup);
}

void TQnToolButton::PaintImage(TRect R) {
  // The normal index decides whether there is a picture at all: with -1, the hot, down and
  // disabled pictures aren't drawn either.
  if (!FImages || FImageIndex == -1) return;
  TCanvas* c = GetCanvas();
  const bool pressedLook = FState == 2 || FState == 3 || (FState == 4 && !Clickable());
  if (pressedLook && FDownIndex != -1) {
    FImages->Draw(c, R.Left, R.Top, FDownIndex, true);
    return;
  }
  const bool hotIndex = FHotIndex != -1 && FHot;
  if (FDisabledIndex != -1) {
    const int32_t index = !GetEnabled() ? FDisabledIndex : hotIndex ? FHotIndex : FImageIndex;
    // The picture for the disabled state is drawn as enabled, because it already has the look
    // wanted. Without one, the list below is asked for its disabled rendering of the normal
    // picture.
    FImages->Draw(c, R.Left, R.Top, index, true);
    return;
  }
  const int32_t index = (hotIndex && GetEnabled()) ? FHotIndex : FImageIndex;
  FImages->Draw(c, R.Left, R.Top, index, GetEnabled());
}

void TQnToolButton::PaintDropDownPart() {
  TCanvas* c = GetCanvas();
  int32_t x = ArrowX();
  const bool split = Split();
  if (Themed() && split) {
    int32_t state = 1;
    if (!GetEnabled()) state = 4;
    else if (FState == 2 || FState == 4) state = 3;
    else if ((FHot && GetEnabled()) || Designing()) state = 2;
    const TRect strip = UseRightToLeftAlignment() ? Rect(0, 0, ArrowWidth, FHeight) : Rect(x, 0, FWidth, FHeight);
    ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("TOOLBAR", 4, state), strip);
    return;
  }
  const bool gradient = FVisualStyle == vsGradient;
  if (!Themed() && FState == 4) {
    // The split strip is one pixel wider than ArrowWidth, which takes in the column where the
    // dividing line otherwise stands.
    const int32_t stripWidth = split ? ArrowWidth + 1 : FWidth;
    TRect r = split ? (UseRightToLeftAlignment() ? Rect(0, 0, stripWidth, FHeight) : Rect(FWidth - stripWidth, 0, FWidth, FHeight))
                    : Rect(0, 0, FWidth, FHeight);
    if (gradient) {
      const TQnSelectionColors s = QnGetSelectionColors(FGradientColorStyle);
      r = QnPaintBox(c, r, s.Frame);
      QnDrawGradient(c, r, gdHorizontalEnd, s.Stop, s.Start, 1);
    } else {
      QnPaintBorder(c, split ? (UseRightToLeftAlignment() ? Rect(0, 0, ArrowWidth, FHeight) : Rect(x, 0, FWidth, FHeight))
                             : Rect(0, 0, FWidth, FHeight),
                    fsStatus);
    }
  } else if (!Themed() && ((FlatLook() && FHot && GetEnabled()) || (!FlatLook() && GetEnabled()))) {
    if (FState == 2 && !gradient) ++x;
    if (split) {
      if (gradient) {
        c->GetPen()->SetColor(QnGetSelectionColors(FGradientColorStyle).Frame);
        c->MoveTo(x - 1, 0);
        c->LineTo(x - 1, FHeight);
      } else if (FState != 2) {
        // A light line at x next to a dark one at x - 1 gives an engraved divider. LineTo leaves
        // out its end point, so FHeight covers the column down to the last row.
        c->GetPen()->SetColor(clBtnHighlight);
        c->MoveTo(x, 0);
        c->LineTo(x, FHeight);
        c->GetPen()->SetColor(clBtnShadow);
        c->MoveTo(x - 1, 0);
        c->LineTo(x - 1, FHeight);
      }
    }
  }
  // The arrow.
  const TColor colour = GetEnabled() ? clWindowText : clBtnShadow;
  c->GetPen()->SetColor(colour);
  c->GetBrush()->SetColor(colour);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  // The triangle points down. With a client area of 37 x 25 the tip is at (29, 14) and the upper
  // corners at (27, 12) and (31, 12).
  int32_t ax = UseRightToLeftAlignment() ? 6 : GetClientWidth() - 8;
  int32_t ay = GetClientHeight() / 2 + 2;
  if ((FState == 2 || FState == 4) && !gradient) {
    ++ax;
    ++ay;
  }
  c->Polygon({Point(ax, ay), Point(ax - 2, ay - 2), Point(ax + 2, ay - 2)});
}

void TQnToolButton::PaintCaption(TRect R) {
  if (!FShowCaption) return;
  TCanvas* c = GetCanvas();
  // The clear brush lets the face show through behind the letters; the solid style is set again at
  // the end for later fills.
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  c->SetFont(GetFont());
  if (FVisualStyle != vsGradient && FState == 2) c->GetFont()->SetColor(clHighlightText);
  if (!GetEnabled()) c->GetFont()->SetColor(clBtnShadow);
  UINT flags = DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER;
  if (UseRightToLeftReading()) flags |= DT_RTLREADING;
  DrawText(c->GetHandle(), GetCaption(), -1, &R, flags);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}

void TQnToolButton::Paint() {
  // The enabled state is brought into FState here, at painting time. Disabling also drops a press
  // in progress, and enabling again restores the down face only for a grouped button that is down.
  if (!GetEnabled()) {
    FState = 1;
    FPressed = false;
  } else if (FState == 1) {
    FState = (FDown && FGroupIndex != 0) ? 3 : 0;
  }
  TCanvas* c = GetCanvas();
  TRect r = GetClientRect();
  PaintFace(r);
  if (!FTransparent) {
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->GetBrush()->SetColor(GetColor());
    c->FillRect(r);
  }
  // The checker marks a classic down button. A flat one loses it while the mouse is over it.
  if (FVisualStyle != vsGradient && !Themed() && FState == 3 && (!FFlat || !FHot)) {
    auto pattern = FTransparent ? CheckerPattern(clBtnFace, clBtnHighlight)
                                : CheckerPattern(GetColor(), QnLighten(GetColor(), 20));
    c->GetBrush()->SetBitmap(pattern.get());
    c->FillRect(r);
    // The brush only borrows the bitmap, so it has to let go before pattern is destroyed at the
    // end of this block.
    c->GetBrush()->SetBitmap(nullptr);
  }
  // The arrow part, picture and caption come after the fills, which would otherwise paint over
  // them.
  if (FToolStyle == tsDropDown) PaintDropDownPart();
  TRect image, text;
  CalcLayout(image, text);
  PaintImage(image);
  PaintCaption(text);
}
