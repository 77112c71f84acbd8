// The control model: message routing, bounds and layout, mouse and keyboard handling
// of TControl and TWinControl, window creation, focus and painting.
#include "controls.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "actnlist.h"
#include "docking.h"
#include "gdi.h"
#include "forms.h"
#include "menus.h"
#include "themes.h"
#include "uibackend.h"
#include "uiinternal.h"

// Connects window messages to control objects and keeps each control's fields, window and parent
// in agreement. A message enters at ControlWindowProc, is matched to its TWinControl by handle,
// and runs through MainWndProc, the replaceable window procedure, WndProc and Dispatch to a
// handler method, which in turn calls the events. Controls without a window borrow their parent's:
// it passes them mouse messages in their own coordinates and paints them on its device context.
// Perform sends the same messages directly, so notifications work before a window exists. Layout
// flows the other way: a child that changes asks its parent to align again.
TMouse* Mouse = new TMouse();

namespace {

// Maps window handles to controls. CreateWindowHandle adds an entry and WMNCDestroy erases it. The
// map is made on first use and is not freed, so a window that dies late during program exit can
// still be looked up.
std::unordered_map<HWND, TWinControl*>& ControlMap() {
  static auto* m = new std::unordered_map<HWND, TWinControl*>();
  return *m;
}

// The window-less control that holds the mouse by way of its parent's window. It stays null when a
// windowed control has the capture, and it must be cleared before its control dies, as both the
// destructor and RemoveControl do.
TControl* GCaptureControl = nullptr;

// A window without a map entry gets the system's default handling. This covers messages that still
// arrive after WMNCDestroy has dropped the entry.
LRESULT ControlWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWinControl* c = FindControl(Wnd);
  if (!c) return DefWindowProc(Wnd, Msg, WParam, LParam);
  TMessage m{Msg, WParam, LParam, 0};
  c->MainWndProc(m);
  return m.Result;
}

}  // namespace

TWinControl* FindControl(HWND Wnd) {
  auto& m = ControlMap();
  auto it = m.find(Wnd);
  return it == m.end() ? nullptr : it->second;
}

// The mouse message flags have no bit for Alt, so that key is read from the keyboard state, where
// a negative value means it is down.
TShiftState KeysToShiftState(uint32_t Keys) {
  TShiftState s;
  if (Keys & MK_SHIFT) s.Include(ssShift);
  if (Keys & MK_CONTROL) s.Include(ssCtrl);
  if (Keys & MK_LBUTTON) s.Include(ssLeft);
  if (Keys & MK_RBUTTON) s.Include(ssRight);
  if (Keys & MK_MBUTTON) s.Include(ssMiddle);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

// Key messages carry Alt themselves: bit 29 of the key data is set while it is held. Shift and
// Ctrl are not in the data and come from the keyboard state.
TShiftState KeyDataToShiftState(LPARAM KeyData) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (KeyData & (LPARAM{1} << 29)) s.Include(ssAlt);
  return s;
}

// Finds the first single ampersand and compares the letter after it without regard to case. A
// doubled ampersand stands for a literal one and is skipped, so in "Save && &Close" the key is C.
// Writing the bound as i + 1 keeps an empty caption and a trailing ampersand from reading past the
// end.
bool IsAccel(uint32_t Key, const String& Caption) {
  for (size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    if (Caption[i + 1] == '&') {
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(Caption[i + 1]);
    return Key < 128 && std::toupper(c) == std::toupper(static_cast<int>(Key));
  }
  return false;
}

// The window system knows just the window that has the capture, so a window-less holder is
// recognised by its parent owning that window. HandleAllocated is asked first because GetHandle
// would create a missing window as a side effect.
TControl* GetCaptureControl() {
  HWND h = GetCapture();
  if (!h) return nullptr;
  if (GCaptureControl && GCaptureControl->GetParent() && GCaptureControl->GetParent()->HandleAllocated() &&
      GCaptureControl->GetParent()->GetHandle() == h)
    return GCaptureControl;
  return FindControl(h);
}

// Lets go of the old capture and forgets the old window-less holder before taking a new one. Null
// therefore simply releases the mouse. A window-less control without a parent has no window to
// capture with and ends up with nothing.
void SetCaptureControl(TControl* Control) {
  ReleaseCapture();
  GCaptureControl = nullptr;
  if (!Control) return;
  if (auto* w = dynamic_cast<TWinControl*>(Control)) {
    SetCapture(w->GetHandle());
    return;
  }
  if (Control->GetParent()) {
    SetCapture(Control->GetParent()->GetHandle());
    GCaptureControl = Control;
  }
}

// Goes from the window under the screen point to the child at that spot inside it. When no child
// accepts the point, for instance because it is disabled and AllowDisabled is false, the window's
// own control is the answer.
TControl* FindDragTarget(TPoint ScreenPos, bool AllowDisabled) {
  HWND h = WindowFromPoint(ScreenPos);
  if (!h) return nullptr;
  TWinControl* c = FindControl(h);
  if (!c) return nullptr;
  TControl* g = c->ControlAtPos(c->ScreenToClient(ScreenPos), AllowDisabled);
  return g ? g : c;
}

// Climbs to the outermost control and then tests whether that one is a form. For a form placed
// inside another form the result is the outer one, and a tree whose root is no form gives null.
TCustomForm* GetParentForm(TControl* Control) {
  while (Control && Control->GetParent()) Control = Control->GetParent();
  return Control ? dynamic_cast<TCustomForm*>(Control) : nullptr;
}

// ---------------------------------------------------------------------------
// TSizeConstraints

void TSizeConstraints::SetMinWidth(int32_t v) {
  FMinWidth = v;
  // Keeps the minimum at or below a set maximum by raising the maximum: with a maximum of 200, a
  // new minimum of 300 makes both 300. A limit of zero means no limit, so it is left alone.
  if (FMaxWidth > 0 && FMaxWidth < v) FMaxWidth = v;
  Changed();
}
void TSizeConstraints::SetMinHeight(int32_t v) {
  FMinHeight = v;
  if (FMaxHeight > 0 && FMaxHeight < v) FMaxHeight = v;
  Changed();
}
void TSizeConstraints::SetMaxWidth(int32_t v) {
  FMaxWidth = v;
  // The mirror case lowers the minimum to the new maximum. Setting the maximum to 0 removes that
  // limit and must not pull the minimum down with it.
  if (v > 0 && FMinWidth > v) FMinWidth = v;
  Changed();
}
void TSizeConstraints::SetMaxHeight(int32_t v) {
  FMaxHeight = v;
  if (v > 0 && FMinHeight > v) FMinHeight = v;
  Changed();
}

// Limits that are zero or below are ignored. The setters keep each minimum no larger than its
// positive maximum, so the two tests cannot pull a size in opposite directions.
void TSizeConstraints::Apply(int32_t& Width, int32_t& Height) const {
  if (FMinWidth > 0 && Width < FMinWidth) Width = FMinWidth;
  if (FMaxWidth > 0 && Width > FMaxWidth) Width = FMaxWidth;
  if (FMinHeight > 0 && Height < FMinHeight) Height = FMinHeight;
  if (FMaxHeight > 0 && Height > FMaxHeight) Height = FMaxHeight;
}

// Sets the present bounds once more, so that CheckNewSize fits them to the new limits. If the size
// already complies, SetBounds finds nothing changed and returns early.
void TSizeConstraints::Changed() {
  if (!FControl) return;
  FControl->SetBounds(FControl->FLeft, FControl->FTop, FControl->FWidth, FControl->FHeight);
  // A shown form tells the window system its new limits along with its frame.
  auto* w = dynamic_cast<TWinControl*>(FControl);
  if (w && !w->GetParent() && w->HandleAllocated())
    SetWindowPos(w->GetHandle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  FConstraints = std::make_unique<TSizeConstraints>(this);
  FFont = std::make_unique<TFont>();
  // Changes made directly on the font object come back here too, so a caller that alters just the
  // font's size still triggers the control's own update.
  FFont->OnChange = [this](TObject*) { FontChanged(); };
  // This hook is the entry for the messages from Perform and from the window. Code may replace it
  // to see messages first, and a replacement has to pass on what it does not handle.
  FWindowProc = [this](TMessage& m) { WndProc(m); };
}

// The capture goes first, since GCaptureControl would otherwise keep pointing at a dead object. A
// windowed control has already left its parent in its own destructor, so the removal here serves
// the window-less ones. The font's callback is cut last, so that the dying font cannot call into a
// half-destroyed control.
TControl::~TControl() {
  Destroying();
  if (GCaptureControl == this) SetCaptureControl(nullptr);
  UIForgetControl(this);
  if (FParent) FParent->RemoveControl(this);
  FFont->OnChange = nullptr;
}

// Alignment is put off while components load, so the request is made again once this control is
// complete.
void TControl::Loaded() {
  TComponent::Loaded();
  RequestAlign();
}

// Calls the window procedure at once, without a message queue or a window. The result starts at 0,
// which the callers here read as not handled.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  SendWindowProc(m);
  return m.Result;
}

void TControl::SendWindowProc(TMessage& Message) {
  if (FWindowProc) FWindowProc(Message);
  else WndProc(Message);
}

void TControl::WndProc(TMessage& Message) {
  // The plain mouse messages have consecutive numbers, so one range test covers them. The wheel
  // message lies just past the range and is not matched.
  if (Message.Msg >= WM_MOUSEMOVE && Message.Msg <= WM_MBUTTONDBLCLK) {
    // Window-less controls are not hit by the window system; keep the key state of the buttons.
    if (Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK) FControlState.Include(csLButtonDown);
    else if (Message.Msg == WM_LBUTTONUP) FControlState.Exclude(csLButtonDown);
  }
  Dispatch(Message);
}

// Turns a message number into a handler call; what has no case goes to DefaultHandler. TWinControl
// tries its own list first and falls back to this one, so a message added there hides the case
// here.
void TControl::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_LBUTTONDOWN: WMLButtonDown(M); break;
    case WM_LBUTTONUP: WMLButtonUp(M); break;
    case WM_LBUTTONDBLCLK: WMLButtonDblClk(M); break;
    case WM_RBUTTONDOWN: WMRButtonDown(M); break;
    case WM_RBUTTONUP: WMRButtonUp(M); break;
    case WM_RBUTTONDBLCLK: WMRButtonDblClk(M); break;
    // A middle double click counts as one more ordinary press. The left and right buttons have
    // double click handlers that add ssDouble to the shift state.
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: WMMButtonDown(M); break;
    case WM_MBUTTONUP: WMMButtonUp(M); break;
    case WM_MOUSEMOVE: WMMouseMove(M); break;
    case WM_MOUSEWHEEL: WMMouseWheel(M); break;
    case WM_CANCELMODE: WMCancelMode(M); break;
    case WM_WINDOWPOSCHANGED: WMWindowPosChanged(M); break;
    case CM_ENABLEDCHANGED: CMEnabledChanged(M); break;
    case CM_VISIBLECHANGED: CMVisibleChanged(M); break;
    case CM_TEXTCHANGED: CMTextChanged(M); break;
    case CM_FONTCHANGED: CMFontChanged(M); break;
    case CM_COLORCHANGED: CMColorChanged(M); break;
    case CM_PARENTCOLORCHANGED: CMParentColorChanged(M); break;
    case CM_PARENTFONTCHANGED: CMParentFontChanged(M); break;
    case CM_PARENTSHOWHINTCHANGED: CMParentShowHintChanged(M); break;
    case CM_MOUSEENTER: CMMouseEnter(M); break;
    case CM_MOUSELEAVE: CMMouseLeave(M); break;
    case CM_HITTEST: CMHitTest(M); break;
    case CM_HINTSHOW: CMHintShow(M); break;
    case CM_BIDIMODECHANGED: CMBiDiModeChanged(M); break;
    case CM_PARENTBIDIMODECHANGED: CMParentBiDiModeChanged(M); break;
    default: DefaultHandler(M); break;
  }
}

// Answers text messages from FText for controls that have no window. A null text pointer stands
// for the empty string.
void TControl::DefaultHandler(TMessage& M) {
  switch (M.Msg) {
    case WM_GETTEXTLENGTH: M.Result = static_cast<LRESULT>(FText.size()); break;
    case WM_SETTEXT:
      FText = M.LParam ? String(reinterpret_cast<const char*>(M.LParam)) : String();
      M.Result = 1;
      break;
    default: break;
  }
}

String TControl::GetTextStorage() { return FText; }
void TControl::SetTextStorage(const String& v) { FText = v; }

String TControl::GetText() { return GetTextStorage(); }

void TControl::SetText(const String& v) {
  // Compares with the stored text through the virtual accessor, so a windowed control compares
  // with what its window shows now. Equal text sends no notification, which also stops two
  // controls that copy each other's text from looping.
  if (GetTextStorage() == v) return;
  SetTextStorage(v);
  Perform(CM_TEXTCHANGED, 0, 0);
}

// The old rectangle is invalidated before the fields change and the new one after, so that the
// place the control left is repainted as well. RequestAlign does not recurse when the parent
// itself is laying out, because AlignControl then just notes the request.
void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  if (!CheckNewSize(AWidth, AHeight)) return;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  InvalidateControl(FVisible, false);
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  UpdateAnchorRules();
  Invalidate();
  Perform(WM_WINDOWPOSCHANGED, 0, 0);
  RequestAlign();
  if (!FComponentState.Contains(TComponentStateItem::csLoading)) Resize();
}

bool TControl::CanResize(int32_t&, int32_t&) { return true; }

// Raises negative sizes to 0, lets CanResize adjust or refuse them, and applies the constraints
// last so that they win. With a minimum width of 50, a request for -10 becomes 0 and then 50. On
// refusal the caller's values are left untouched.
bool TControl::CheckNewSize(int32_t& NewWidth, int32_t& NewHeight) {
  int32_t w = std::max(0, NewWidth), h = std::max(0, NewHeight);
  if (!CanResize(w, h)) return false;
  FConstraints->Apply(w, h);
  NewWidth = w;
  NewHeight = h;
  return true;
}

void TControl::UpdateAnchorRules() {
  // While the parent's layout moves the control, the recorded rules must stay as they were. Taking
  // them anew after every step would let rounding and size limits build up, and a control squeezed
  // to its minimum would not grow back to its old width.
  if (FAnchorMove || !FParent) return;
  // Distances kept from the parent's edges (or the centre kept proportionally)
  // when the parent resizes; taken from the parent's client size of this moment.
  TRect pc = FParent->GetClientRect();
  FOriginalParentSize = TSize{pc.Right, pc.Bottom};
  // One number per axis is enough, but its meaning depends on the anchors: the width when both
  // sides are held, the left edge when one side is held, and the centre when neither is.
  // AlignControls reads it back by the same cases, so the two must be changed together.
  if (FAnchors.Contains(akRight)) FAnchorRules.X = FAnchors.Contains(akLeft) ? FWidth : FLeft;
  else if (FAnchors.Contains(akLeft)) FAnchorRules.X = FLeft;
  else FAnchorRules.X = FLeft + FWidth / 2;
  if (FAnchors.Contains(akBottom)) FAnchorRules.Y = FAnchors.Contains(akTop) ? FHeight : FTop;
  else if (FAnchors.Contains(akTop)) FAnchorRules.Y = FTop;
  else FAnchorRules.Y = FTop + FHeight / 2;
}

void TControl::SetAlign(TAlign v) {
  if (FAlign == v) return;
  TAlign old = FAlign;
  FAlign = v;
  // An aligned control gets the anchors that suit its edge, replacing what was set before; alNone
  // and alCustom keep the present ones.
  FAnchors = v == alNone || v == alCustom ? FAnchors : TAnchors{akLeft, akTop};
  if (v == alTop) FAnchors = TAnchors{akLeft, akTop, akRight};
  else if (v == alBottom) FAnchors = TAnchors{akLeft, akRight, akBottom};
  else if (v == alLeft) FAnchors = TAnchors{akLeft, akTop, akBottom};
  else if (v == alRight) FAnchors = TAnchors{akRight, akTop, akBottom};
  else if (v == alClient) FAnchors = TAnchors{akLeft, akTop, akRight, akBottom};
  if (old != alNone || v != alNone) RequestAlign();
  else UpdateAnchorRules();
}

void TControl::SetAnchors(TAnchors v) {
  if (FAnchors == v) return;
  FAnchors = v;
  UpdateAnchorRules();
}

void TControl::RequestAlign() {
  if (FParent) FParent->AlignControl(this);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

TRect TControl::GetClientRect() { return Rect(0, 0, FWidth, FHeight); }

void TControl::SetClientSize(TSize S) {
  TRect c = GetClientRect();
  // Adds the border, the difference between the outer and the client size, to the wanted client
  // size. With an outer width of 200, a client width of 192 and a wanted 300, the new width is 200
  // - 192 + 300 = 308.
  SetBounds(FLeft, FTop, FWidth - c.Right + S.cx, FHeight - c.Bottom + S.cy);
}

// Adds up positions through the parents until one of them has a window and can ask the system for
// its place on the screen.
TPoint TControl::GetClientOrigin() {
  if (!FParent) return Point(FLeft, FTop);
  TPoint p = FParent->GetClientOrigin();
  return Point(p.X + FLeft, p.Y + FTop);
}

TPoint TControl::ClientToScreen(TPoint P) {
  TPoint o = GetClientOrigin();
  return Point(P.X + o.X, P.Y + o.Y);
}

TPoint TControl::ScreenToClient(TPoint P) {
  TPoint o = GetClientOrigin();
  return Point(P.X - o.X, P.Y - o.Y);
}

// VisibleChanging runs while the old value still holds, so an override can object by throwing. The
// parent then aligns again, because hidden controls take no space in the layout.
void TControl::SetVisible(bool v) {
  if (FVisible == v) return;
  VisibleChanging();
  FVisible = v;
  Perform(CM_VISIBLECHANGED, v ? 1 : 0, 0);
  RequestAlign();
}

// FVisible is just the control's own flag. It really shows when its parent does too, and a
// windowed control keeps that combined answer in FShowing.
bool TControl::IsShowing() {
  if (auto* w = dynamic_cast<TWinControl*>(this)) return w->GetShowing();
  return FVisible && FParent && FParent->GetShowing();
}

void TControl::SetEnabled(bool v) {
  if (FEnabled == v) return;
  FEnabled = v;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetColor(TColor v) {
  if (FColor == v) return;
  FColor = v;
  // A colour set explicitly ends the link to the parent's colour. The methods that copy the
  // parent's colour go through this setter and therefore put FParentColor back afterwards.
  FParentColor = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool v) {
  if (FParentColor == v) return;
  FParentColor = v;
  // Turning the link on fetches the parent's colour at once. Turning it off changes nothing
  // visible, and the control keeps the colour it has.
  if (FParent && v) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetFont(TFont* v) {
  // Copies into the control's own font object, so the caller keeps ownership of v. A null font is
  // ignored.
  if (v) FFont->Assign(v);
}

void TControl::SetParentFont(bool v) {
  if (FParentFont == v) return;
  FParentFont = v;
  if (FParent && v) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::FontChanged() {
  // Runs for a change from outside and for one copied from the parent alike, so it drops the link
  // to the parent. ParentFontChanged sets the flag again once its copy is done.
  FParentFont = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetShowHint(bool v) {
  // Setting the value the control already has is still a change while it follows the parent,
  // because the explicit setting has to end that link.
  if (FShowHint == v && !FParentShowHint) return;
  FShowHint = v;
  FParentShowHint = false;
  Perform(CM_SHOWHINTCHANGED, 0, 0);
}

void TControl::SetParentShowHint(bool v) {
  if (FParentShowHint == v) return;
  FParentShowHint = v;
  if (FParent && v) Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor v) {
  if (FCursor == v) return;
  FCursor = v;
  Perform(CM_CURSORCHANGED, 0, 0);
}

void TControl::SetBiDiMode(TBiDiMode v) {
  if (FBiDiMode == v) return;
  FBiDiMode = v;
  FParentBiDiMode = false;
  Perform(CM_BIDIMODECHANGED, 0, 0);
}

void TControl::SetParentBiDiMode(bool v) {
  if (FParentBiDiMode == v) return;
  FParentBiDiMode = v;
  if (FParent && v) Perform(CM_PARENTBIDIMODECHANGED, 0, 0);
}

bool TControl::GetMouseCapture() { return GetCaptureControl() == this; }

void TControl::SetMouseCapture(bool v) {
  // Giving up the mouse has an effect just when this control holds it, so a control cannot take
  // the capture from another one by setting false.
  if (GetMouseCapture() == v) return;
  SetCaptureControl(v ? this : nullptr);
}

// The self-parent test comes before the first change, so a refused call leaves the old parent in
// place. Removal from the old parent must precede insertion, since RemoveControl ends by setting
// FParent to null.
void TControl::SetParent(TWinControl* AParent) {
  if (FParent == AParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

// A window-less control is part of its parent's surface, so its bounds are marked there. Erasing
// the background first is skipped where it would just cause flicker: for an opaque control, which
// covers its area, and for a double-buffered parent.
void TControl::InvalidateControl(bool IsVisible, bool IsOpaque) {
  if (!IsVisible || !FParent || !FParent->HandleAllocated()) return;
  TRect r = GetBoundsRect();
  InvalidateRect(FParent->GetHandle(), &r, !(IsOpaque || FParent->FDoubleBuffered));
}

void TControl::Invalidate() { InvalidateControl(FVisible, FControlStyle.Contains(csOpaque)); }

void TControl::Update() {
  if (FParent) FParent->Update();
}

// An opaque control can be drawn straight onto the parent's window. PaintControls starts at this
// control and goes on upwards, clipped to its bounds, so siblings lying over it are drawn again on
// top. Other controls need the background beneath them and take the normal paint route.
void TControl::Repaint() {
  if (!FVisible || !FParent || !FParent->HandleAllocated()) return;
  if (FControlStyle.Contains(csOpaque)) {
    HDC dc = GetDC(FParent->GetHandle());
    if (!dc) return;
    int32_t saved = SaveDC(dc);
    IntersectClipRect(dc, FLeft, FTop, FLeft + FWidth, FTop + FHeight);
    FParent->PaintControls(dc, this);
    RestoreDC(dc, saved);
    ReleaseDC(FParent->GetHandle(), dc);
  } else {
    Invalidate();
    Update();
  }
}

void TControl::BringToFront() { SetZOrder(true); }
void TControl::SendToBack() { SetZOrder(false); }

void TControl::SetZOrder(bool TopMost) {
  if (FParent) FParent->SetZOrderPosition(this, TopMost);
}

void TControl::ParentColorChanged() {
  if (FParentColor && FParent) {
    SetColor(FParent->GetColor());
    FParentColor = true;
  }
}

void TControl::ParentFontChanged() {
  if (FParentFont && FParent) {
    SetFont(FParent->GetFont());
    FParentFont = true;
  }
}

// A handler in OnClick replaces the action's own execution. A program that wants both has to run
// the action from its handler. In the designer a click does not run the action.
void TControl::Click() {
  if (OnClick) OnClick(this);
  else if (FActionLink && !FComponentState.Contains(TComponentStateItem::csDesigning)) FActionLink->Execute(this);
}

TBasicAction* TControl::GetAction() const { return FActionLink ? FActionLink->GetAction() : nullptr; }

void TControl::SetAction(TBasicAction* v) {
  if (v == GetAction()) return;
  if (!v) {
    FActionLink.reset();
    return;
  }
  // An existing link is reused for another action. While loading, the last argument makes
  // ActionChange spare the values that the control brings with it.
  if (!FActionLink) FActionLink = CreateActionLink();
  FActionLink->SetAction(v);
  ActionChange(v, FComponentState.Contains(TComponentStateItem::csLoading));
}

std::unique_ptr<TBasicActionLink> TControl::CreateActionLink() { return std::make_unique<TControlActionLink>(this); }

// With CheckDefaults, a property is taken from the action just where the control still has its
// default. A control stored as disabled stays disabled although its action is enabled, and its own
// caption wins over the action's.
void TControl::ActionChange(TObject* Sender, bool CheckDefaults) {
  auto* a = dynamic_cast<TCustomAction*>(Sender);
  if (!a) return;
  if (!CheckDefaults || GetCaption().empty()) SetCaption(a->GetCaption());
  if (!CheckDefaults || GetEnabled()) SetEnabled(a->GetEnabled());
  if (!CheckDefaults || GetHint().empty()) SetHint(a->GetHint());
  if (!CheckDefaults || GetVisible()) SetVisible(a->GetVisible());
}

bool TControl::ExecuteAction(TBasicAction* Action) {
  if (!Action || !Action->HandlesTarget(this)) return false;
  Action->ExecuteTarget(this);
  return true;
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

// The general event comes first and can consume the turn; otherwise the sign of the delta picks
// the event for down or up. A false result lets WMMouseWheel pass the message to the parent.
bool TControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  if (!handled) {
    if (WheelDelta < 0) handled = DoMouseWheelDown(Shift, MousePos);
    else if (WheelDelta > 0) handled = DoMouseWheelUp(Shift, MousePos);
  }
  return handled;
}

bool TControl::DoMouseWheelDown(TShiftState Shift, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheelDown) OnMouseWheelDown(this, Shift, MousePos, handled);
  return handled;
}

bool TControl::DoMouseWheelUp(TShiftState Shift, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheelUp) OnMouseWheelUp(this, Shift, MousePos, handled);
  return handled;
}

void TControl::DoMouseDown(TMessage& M, TMouseButton Button, TShiftState Shift) {
  if (FControlStyle.Contains(csNoStdEvents)) return;
  TShiftState s = KeysToShiftState(static_cast<uint32_t>(M.WParam)) | Shift;
  // The coordinates are read as signed numbers, since they become negative when a captured mouse
  // moves left of or above the control.
  MouseDown(Button, s, GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
}

void TControl::DoMouseUp(TMessage& M, TMouseButton Button) {
  if (FControlStyle.Contains(csNoStdEvents)) return;
  MouseUp(Button, KeysToShiftState(static_cast<uint32_t>(M.WParam)), GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
}

void TControl::WMLButtonDown(TMessage& M) {
  // The capture is taken before anything else, so that the release reaches this control even if
  // the button goes up outside it. csClicked then marks that a click has begun here.
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
  if (FControlStyle.Contains(csClickEvents)) FControlState.Include(csClicked);
  DoMouseDown(M, mbLeft, TShiftState{});
}

void TControl::WMLButtonDblClk(TMessage& M) {
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
  // The second press calls DblClick but does not set csClicked. A double click therefore gives
  // Click on the first release, DblClick on the second press and no further Click.
  if (FControlStyle.Contains(csClickEvents)) DblClick();
  DoMouseDown(M, mbLeft, TShiftState{ssDouble});
}

void TControl::WMLButtonUp(TMessage& M) {
  if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(false);
  // A click needs both the press and the release on this control. The mark is removed before Click
  // runs, so messages handled inside the event cannot trigger it twice. OnMouseUp follows after
  // the click.
  if (FControlState.Contains(csClicked)) {
    FControlState.Exclude(csClicked);
    if (PtInRect(GetClientRect(), PointFromLParam(M.LParam))) Click();
  }
  DoMouseUp(M, mbLeft);
}

void TControl::WMRButtonDown(TMessage& M) {
  DoMouseDown(M, mbRight, TShiftState{});
}

void TControl::WMRButtonUp(TMessage& M) {
  DoMouseUp(M, mbRight);
  // The control's popup menu (or the nearest parent's) opens where the button went up.
  for (TControl* c = this; c; c = c->FParent) {
    TPopupMenu* pm = c->FPopupMenu;
    if (pm && pm->GetAutoPopup()) {
      // The message coordinates belong to the control that was hit, so that control converts them,
      // even when the menu found belongs to a parent.
      TPoint p = ClientToScreen(PointFromLParam(M.LParam));
      pm->SetPopupComponent(c);
      pm->Popup(p.X, p.Y);
      M.Result = 1;
      return;
    }
  }
}

void TControl::WMRButtonDblClk(TMessage& M) { DoMouseDown(M, mbRight, TShiftState{ssDouble}); }
void TControl::WMMButtonDown(TMessage& M) { DoMouseDown(M, mbMiddle, TShiftState{}); }
void TControl::WMMButtonUp(TMessage& M) { DoMouseUp(M, mbMiddle); }

void TControl::WMMouseMove(TMessage& M) {
  // The hint logic sees the movement even for controls that have the standard mouse events
  // switched off.
  if (Application) Application->HintMouseMessage(this, M);
  if (!FControlStyle.Contains(csNoStdEvents))
    MouseMove(KeysToShiftState(static_cast<uint32_t>(M.WParam)), GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
}

void TControl::WMMouseWheel(TMessage& M) {
  TShiftState s = KeysToShiftState(LOWORD(M.WParam));
  if (DoMouseWheel(s, GET_WHEEL_DELTA_WPARAM(M.WParam), PointFromLParam(M.LParam))) {
    M.Result = 1;
    return;
  }
  // A wheel turn that nobody handled climbs to the parent, so scrolling works with the mouse over
  // a child. The position goes up unchanged because wheel messages carry screen coordinates.
  if (FParent) {
    M.Result = FParent->Perform(WM_MOUSEWHEEL, M.WParam, M.LParam);
    return;
  }
  DefaultHandler(M);
}

// The system asks for modal states to end, for instance when a dialog opens. Dropping csClicked as
// well keeps a later release from counting as a click.
void TControl::WMCancelMode(TMessage&) {
  if (GetMouseCapture()) {
    SetMouseCapture(false);
    FControlState.Exclude(csClicked);
  }
}

void TControl::WMWindowPosChanged(TMessage& M) { DefaultHandler(M); }

void TControl::CMEnabledChanged(TMessage&) { Invalidate(); }
// Passes true for visible because on hiding FVisible is already false, yet the area must be
// repainted. On hiding it is not treated as opaque either, so that the background gets erased
// there.
void TControl::CMVisibleChanged(TMessage&) { InvalidateControl(true, FVisible && FControlStyle.Contains(csOpaque)); }
void TControl::CMTextChanged(TMessage&) { Invalidate(); }
void TControl::CMFontChanged(TMessage&) { Invalidate(); }
void TControl::CMColorChanged(TMessage&) { Invalidate(); }
void TControl::CMParentColorChanged(TMessage& M) {
  if (FParentColor) {
    // The sender may pass the new colour in LParam, marked by a non-zero WParam. Otherwise the
    // parent is asked.
    if (M.WParam) SetColor(static_cast<TColor>(M.LParam));
    else if (FParent) SetColor(FParent->GetColor());
    FParentColor = true;
  }
}
void TControl::CMParentFontChanged(TMessage&) { ParentFontChanged(); }
void TControl::CMParentShowHintChanged(TMessage&) {
  if (FParentShowHint && FParent) {
    SetShowHint(FParent->GetShowHint());
    FParentShowHint = true;
  }
}
void TControl::CMMouseEnter(TMessage& M) {
  // The first sender puts itself into LParam and the levels above keep it, so an outer parent can
  // tell which control the mouse really entered.
  if (FParent) FParent->Perform(CM_MOUSEENTER, 0, M.LParam ? M.LParam : reinterpret_cast<LPARAM>(this));
}
void TControl::CMMouseLeave(TMessage& M) {
  if (FParent) FParent->Perform(CM_MOUSELEAVE, 0, M.LParam ? M.LParam : reinterpret_cast<LPARAM>(this));
}
// ControlAtPos treats 0 as a miss. A control with see-through areas can answer 0 for them and let
// the point fall to what lies below.
void TControl::CMHitTest(TMessage& M) { M.Result = HTCLIENT; }
void TControl::CMBiDiModeChanged(TMessage&) { Invalidate(); }
void TControl::CMParentBiDiModeChanged(TMessage&) {
  if (FParentBiDiMode && FParent) {
    SetBiDiMode(FParent->GetBiDiMode());
    FParentBiDiMode = true;
  }
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// Focus and window go first, while the object is still complete. The children left over are then
// deleted, so a parent owns the controls inside it. Each child is unlinked before it is deleted,
// which also makes the loop end.
TWinControl::~TWinControl() {
  Destroying();
  RemoveFocusFromForm(this);
  if (FHandle) DestroyHandle();
  while (GetControlCount() > 0) {
    TControl* c = GetControl(GetControlCount() - 1);
    RemoveControl(c);
    delete c;
  }
  // Leave the parent while still a windowed control: by the time the base class
  // destructor runs, the parent could no longer tell which of its lists holds us.
  if (FParent) FParent->RemoveControl(this);
}

// Asking for the handle creates the window, and the parents' windows before it. Code that just
// wants to know whether there is one must use HandleAllocated.
HWND TWinControl::GetHandle() {
  HandleNeeded();
  return FHandle;
}

void TWinControl::HandleNeeded() {
  if (FHandle) return;
  if (FParent) FParent->HandleNeeded();
  CreateHandle();
}

void TWinControl::CreateParams(TCreateParams& P) {
  P = TCreateParams{};
  P.Caption = FText;
  P.Style = WS_CHILD | WS_CLIPSIBLINGS;
  // Containers leave out their children's areas when painting, which avoids drawing over them.
  if (FControlStyle.Contains(csAcceptsControls)) P.Style |= WS_CLIPCHILDREN;
  if (!FEnabled) P.Style |= WS_DISABLED;
  if (FTabStop) P.Style |= WS_TABSTOP;
  P.X = FLeft;
  P.Y = FTop;
  P.Width = FWidth;
  P.Height = FHeight;
  // Reaches the parent's window through GetHandle, which creates it if needed. Without a parent, a
  // foreign window set by SetParentWindow takes its place.
  P.WndParent = FParent ? FParent->GetHandle() : FParentWindow;
  P.WindowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  if (!FControlStyle.Contains(csDoubleClicks)) P.WindowClass.style &= ~CS_DBLCLKS;
}

void TWinControl::CreateWindowHandle(const TCreateParams& P) {
  // The control is known to the window before its creation messages arrive.
  HWND h = CreateWindowEx(P.ExStyle, P.Caption, P.Style & ~WS_VISIBLE, P.X, P.Y, P.Width, P.Height, P.WndParent, 0,
                          DefWindowProc, P.WindowClass.style);
  // The window is created hidden, since WS_VISIBLE was masked out of the style. CMShowingChanged
  // shows it later, when the control's state is in order.
  if (!h) throw EInvalidOperation("The window could not be created");
  FHandle = h;
  // The map entry must exist before the procedure is switched to ControlWindowProc, which finds
  // the control by this handle.
  ControlMap()[h] = this;
  SetWindowLongPtr(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlWindowProc));
}

void TWinControl::CreateWnd() {
  TCreateParams p;
  CreateParams(p);
  // A child window cannot exist on its own, so a missing parent is reported here with the
  // control's name instead of as a general creation failure.
  if ((p.Style & WS_CHILD) && !p.WndParent) throw EInvalidOperation("Control '" + GetName() + "' has no parent window");
  FDefWndProc = DefWindowProc;
  CreateWindowHandle(p);
  // The window's own size may differ from what was asked (constraints of the window system).
  UpdateBounds();
  // Takes the anchor rules again, now that the parent's client size can be read from its real
  // window and the control's bounds are final.
  if (FParent) UpdateAnchorRules();
}

void TWinControl::CreateHandle() {
  if (FHandle) return;
  // The flag marks the time of creation and is removed on both ways out, so a failed attempt does
  // not leave the control looking half created.
  FControlState.Include(csCreating);
  try {
    CreateWnd();
  } catch (...) {
    FControlState.Exclude(csCreating);
    throw;
  }
  FControlState.Exclude(csCreating);
  // A new window goes on top of its siblings. Since the list runs from bottom to top, creating
  // windows in list order gives the same stacking.
  if (FParent) SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
  // Children keep their z-order: create their windows bottom to top.
  std::vector<TWinControl*> kids = FWinControls;
  // Works on a copy of the list, because code run by the children may insert or remove controls.
  // When UpdateShowing made this window, FShowing is not set yet, so the children get theirs
  // afterwards from CMShowingChanged.
  for (TWinControl* c : kids) c->UpdateShowing();
}

void TWinControl::DestroyWnd() {
  if (FHandle) {
    // Saves the text before the window goes, since the user may have changed it there.
    // CreateParams hands FText to the next window, so the text survives a recreation.
    FText = GetWindowText(FHandle);
    DestroyWindow(FHandle);
  }
}

void TWinControl::DestroyHandle() {
  if (!FHandle) return;
  FControlState.Include(csDestroyingHandle);
  std::vector<TWinControl*> kids = FWinControls;
  // The children go first and by this method, so that each can save its text. Destroying the
  // parent's window would take their windows along without that step.
  for (TWinControl* c : kids)
    if (c->FHandle) c->DestroyHandle();
  DestroyWnd();
  FControlState.Exclude(csDestroyingHandle);
  FShowing = false;
}

void TWinControl::RecreateWnd() {
  // Without a window there is nothing to do, as the next creation asks CreateParams for the
  // current settings anyway.
  if (FHandle) Perform(CM_RECREATEWND, 0, 0);
}

void TWinControl::CMRecreateWnd(TMessage&) {
  // The focus has to be read before the old window goes and is given back just if a new window
  // came up. A control that is not showing stays without one until it shows.
  bool wasFocused = Focused();
  DestroyHandle();
  UpdateControlState();
  if (wasFocused && FHandle) ::SetFocus(FHandle);
}

void TWinControl::SetParentWindow(HWND v) {
  if (FParent || FParentWindow == v) return;
  // A window that already sits in a foreign parent can simply be moved to the other one. A former
  // top-level window is destroyed, so that UpdateControlState can create it anew inside the new
  // parent.
  if (FHandle && v) {
    if (FParentWindow) ::SetParent(FHandle, v);
    else {
      DestroyHandle();
    }
  }
  FParentWindow = v;
  UpdateControlState();
}

void TWinControl::UpdateShowing() {
  // A top-level window shows when the control is visible; a child when its parent shows too.
  bool showing = FVisible && (FParent ? FParent->FShowing : true);
  if (showing) {
    // The window is made when the control first needs to show, so controls on pages that are not
    // opened cost no window. Hiding keeps the window.
    if (!FHandle) CreateHandle();
  }
  if (FShowing == showing) return;
  FShowing = showing;
  try {
    Perform(CM_SHOWINGCHANGED, 0, 0);
  } catch (...) {
    // If showing fails, the flag goes back to its former value, so it does not claim a state that
    // was not reached and a later attempt is not skipped.
    FShowing = !showing;
    throw;
  }
}

// Does nothing as long as a parent above is not showing, because that parent's CMShowingChanged
// will reach this control in due course. The topmost control must be a form or sit in a foreign
// window, otherwise the tree has nowhere to show.
void TWinControl::UpdateControlState() {
  TWinControl* c = this;
  while (c->FParent) {
    if (!c->FParent->FShowing) return;
    c = c->FParent;
  }
  if (c->FParent || c->FParentWindow || dynamic_cast<TCustomForm*>(c)) UpdateShowing();
}

void TWinControl::CMShowingChanged(TMessage&) {
  if (!FHandle) return;
  // Showing does not activate the window, so a control that appears does not take the focus from
  // where the user works.
  ShowWindow(FHandle, FShowing ? SW_SHOWNOACTIVATE : SW_HIDE);
  std::vector<TWinControl*> kids = FWinControls;
  for (TWinControl* k : kids) k->UpdateShowing();
}

// One index runs over both lists, window-less controls first. With two of those and three windowed
// ones, index 3 is the second windowed control. A negative index becomes a huge number in the cast
// and gives null, like one past the end.
TControl* TWinControl::GetControl(int32_t Index) const {
  size_t i = static_cast<size_t>(Index);
  if (i < FControls.size()) return FControls[i];
  i -= FControls.size();
  return i < FWinControls.size() ? FWinControls[i] : nullptr;
}

void TWinControl::InsertControl(TControl* Control) {
  // The link is set before the messages below, whose handlers read colour, font and hints from
  // FParent.
  Control->FParent = this;
  if (auto* w = dynamic_cast<TWinControl*>(Control)) {
    // The end of the list is the top of the stacking order, and the new control also comes last in
    // the tab order. These are two separate lists, so changing one order leaves the other as it
    // is.
    FWinControls.push_back(w);
    FTabList.push_back(w);
  } else {
    FControls.push_back(Control);
  }
  // While the properties are still being read, the parent's values are not passed on.
  if (!FComponentState.Contains(TComponentStateItem::csReading)) {
    Control->Perform(CM_PARENTCOLORCHANGED, 0, 0);
    Control->Perform(CM_PARENTFONTCHANGED, 0, 0);
    Control->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
    Control->Perform(CM_PARENTBIDIMODECHANGED, 0, 0);
  }
  Control->UpdateAnchorRules();
  if (auto* w = dynamic_cast<TWinControl*>(Control)) {
    w->UpdateControlState();
  } else if (FHandle) {
    Control->Invalidate();
  }
  // The last argument tells the two cases apart: 1 for an inserted control, 0 for one about to be
  // removed.
  Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 1);
  AlignControl(Control);
}

void TWinControl::RemoveControl(TControl* Control) {
  // The notice goes out while the control is still in the lists, so a handler can look it up. The
  // window is likewise destroyed before FParent is cleared.
  Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 0);
  if (FDockManager) FDockManager->RemoveControl(Control);
  if (auto* w = dynamic_cast<TWinControl*>(Control)) {
    RemoveFocusFromForm(w);
    w->DestroyHandle();
    FWinControls.erase(std::remove(FWinControls.begin(), FWinControls.end(), w), FWinControls.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), w), FTabList.end());
  } else {
    // The area must be marked while FParent is still set, because InvalidateControl finds the
    // window to repaint through it.
    if (FHandle && Control->FVisible) Control->InvalidateControl(true, false);
    FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
  }
  // Both the capture and the UI's own references are dropped here, since a control without a
  // parent can no longer receive the mouse. Realign then gives its space to the others.
  if (GCaptureControl == Control) SetCaptureControl(nullptr);
  UIForgetControl(Control);
  Control->FParent = nullptr;
  Realign();
}

void TWinControl::SetDockSite(bool v) {
  if (v == FDockSite) return;
  FDockSite = v;
  UpdateDockManager();
}

void TWinControl::SetUseDockManager(bool v) {
  if (v == FUseDockManager) return;
  FUseDockManager = v;
  UpdateDockManager();
}

std::unique_ptr<TDockTree> TWinControl::CreateDockManager() { return std::make_unique<TDockTree>(this); }

void TWinControl::UpdateDockManager() {
  // The dock manager is made once both switches are on. The method has no branch for taking it
  // away, so switching one of them off later leaves it in place.
  if (FDockSite && FUseDockManager && !FDockManager) {
    FDockManager = CreateDockManager();
    Realign();
    Invalidate();
  }
}

void TControl::ManualDock(TWinControl* NewDockSite) {
  TWinControl* old = GetHostDockSite();
  // When the control leaves a dock site, that site's handler can refuse the move before anything
  // has changed. A null new site means just undocking: the control is hidden but keeps its parent.
  if (old && old != NewDockSite) {
    bool allow = true;
    if (old->OnUnDock) old->OnUnDock(old, this, NewDockSite, allow);
    if (!allow) return;
    old->FDockManager->RemoveControl(this);
    if (!NewDockSite) {
      SetVisible(false);
      old->Realign();
      old->Invalidate();
      return;
    }
  }
  if (!NewDockSite) return;
  // The control's own alignment is taken off first, so that the parent's layout does not compete
  // with the place the dock manager gives it. A site without a manager simply becomes the parent.
  SetAlign(alNone);
  SetParent(NewDockSite);
  SetVisible(true);
  if (NewDockSite->FDockManager) NewDockSite->FDockManager->InsertControl(this);
}

TWinControl* TControl::GetHostDockSite() const {
  return (FParent && FParent->FDockManager && FParent->FDockManager->IndexOf(this) >= 0) ? FParent : nullptr;
}

// A control counts as containing itself, and null is contained nowhere.
bool TWinControl::ContainsControl(TControl* Control) {
  while (Control && Control != this) Control = Control->GetParent();
  return Control == this;
}

void TWinControl::SetZOrderPosition(TControl* Control, bool TopMost) {
  if (auto* w = dynamic_cast<TWinControl*>(Control)) {
    auto& v = FWinControls;
    // Taking the control out and putting it back at one end keeps the order of the others. A
    // window-less control can rise just among its own kind, since it is drawn on the parent's
    // surface beneath the child windows.
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
    if (TopMost) v.push_back(w);
    else v.insert(v.begin(), w);
    if (w->FHandle) SetWindowPos(w->FHandle, TopMost ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    auto& v = FControls;
    v.erase(std::remove(v.begin(), v.end(), Control), v.end());
    if (TopMost) v.push_back(Control);
    else v.insert(v.begin(), Control);
    Control->Invalidate();
  }
}

void TWinControl::SetZOrder(bool TopMost) {
  if (FParent) FParent->SetZOrderPosition(this, TopMost);
  else if (FHandle) SetWindowPos(FHandle, TopMost ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

int32_t TWinControl::GetTabOrder() {
  if (!FParent) return -1;
  auto& t = FParent->FTabList;
  auto it = std::find(t.begin(), t.end(), this);
  return it == t.end() ? -1 : static_cast<int32_t>(it - t.begin());
}

void TWinControl::SetTabOrder(int32_t v) {
  if (!FParent) return;
  auto& t = FParent->FTabList;
  t.erase(std::remove(t.begin(), t.end(), this), t.end());
  // The position counts in the list without the control itself. Moving A to position 1 in A, B, C
  // takes it out, leaving B, C, and gives B, A, C. A negative or too large number puts it last.
  size_t pos = v < 0 ? t.size() : std::min(static_cast<size_t>(v), t.size());
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(pos), this);
}

void TWinControl::SetTabStop(bool v) {
  if (FTabStop == v) return;
  FTabStop = v;
  // The style of a living window is changed in place, so there is no need to recreate it. Without
  // a window CreateParams will read the flag.
  if (FHandle) {
    DWORD s = static_cast<DWORD>(GetWindowLongPtr(FHandle, GWL_STYLE));
    SetWindowLongPtr(FHandle, GWL_STYLE, v ? (s | WS_TABSTOP) : (s & ~WS_TABSTOP));
  }
  Perform(CM_TABSTOPCHANGED, 0, 0);
}

// Lists each child followed directly by its own children, so the Tab key passes through a panel's
// contents before it leaves the panel.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) {
  for (TWinControl* c : FTabList) {
    List.push_back(c);
    c->GetTabOrderList(List);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop, bool CheckParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  int32_t n = static_cast<int32_t>(list.size());
  auto it = std::find(list.begin(), list.end(), CurControl);
  // An unknown or null control starts one step before the end wanted. With three entries, forward
  // starts at 2 and tests 0 first, while backward starts at 0 and tests 2 first.
  int32_t start = it == list.end() ? (GoForward ? n - 1 : 0) : static_cast<int32_t>(it - list.begin());
  int32_t i = start;
  for (int32_t k = 0; k < n; ++k) {
    // Adding n before the remainder keeps the index from going negative at the first entry. The
    // walk runs round the ends and stops when it comes back to the current control.
    i = GoForward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[static_cast<size_t>(i)];
    if (c == CurControl && it != list.end()) break;
    if ((!CheckParent || c->FParent == this) && c->CanFocus() && (!CheckTabStop || c->FTabStop)) return c;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  // Without the tab stop test the search stays among the direct children. With it, the whole tree
  // below is searched, as for the Tab key.
  TWinControl* c = FindNextControl(CurControl, GoForward, CheckTabStop, !CheckTabStop);
  if (c) c->SetFocus();
}

void TWinControl::SelectFirst() {
  TWinControl* c = FindNextControl(nullptr, true, true, false);
  // If no control has a tab stop, the first one that can take the focus at all is used.
  if (!c) c = FindNextControl(nullptr, true, false, false);
  if (c) c->SetFocus();
}

TControl* TWinControl::ControlAtPos(TPoint Pos, bool AllowDisabled, bool AllowWinControls) {
  // Pos is in this window's client coordinates and p is the same point seen from the child. The
  // cheap tests come first, so the hit message goes just to a child whose rectangle contains the
  // point.
  auto hit = [&](TControl* c) {
    TPoint p = Point(Pos.X - c->FLeft, Pos.Y - c->FTop);
    return c->FVisible && (AllowDisabled || c->FEnabled) && PtInRect(c->GetBoundsRect(), Pos) &&
           c->Perform(CM_HITTEST, 0, PointToLParam(p)) != 0;
  };
  // Child windows lie above the window-less controls, so they are tried first. Both lists are
  // walked backwards, from the topmost control down, so that the one the user sees wins.
  if (AllowWinControls)
    for (auto it = FWinControls.rbegin(); it != FWinControls.rend(); ++it)
      if (hit(*it)) return *it;
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it)
    if (hit(*it)) return *it;
  return nullptr;
}

// Passes the same message object down until a child sets a result, which is how a dialog key is
// used up by the first control that answers. The null check ends the loop if a handler has
// shortened the lists.
void TWinControl::Broadcast(TMessage& Message) {
  for (int32_t i = 0; i < GetControlCount(); ++i) {
    TControl* c = GetControl(i);
    if (!c) break;
    c->SendWindowProc(Message);
    if (Message.Result != 0) return;
  }
}

void TWinControl::NotifyControls(UINT Msg) {
  TMessage m{Msg, 0, 0, 0};
  Broadcast(m);
}

bool TWinControl::CanFocus() {
  // Visible and enabled up to the form; the form itself may still be hidden.
  TCustomForm* form = GetParentForm(this);
  if (!form) return false;
  for (TWinControl* c = this; c && c != static_cast<TWinControl*>(form); c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return true;
}

bool TWinControl::Focused() { return FHandle && GetFocus() == FHandle; }

// The request goes to the form, which keeps track of its focused control. In a tree without a form
// it climbs to the topmost control, and that one takes the focus for its own window.
void TWinControl::SetFocus() {
  TCustomForm* f = GetParentForm(this);
  if (f && f != this) f->FocusControl(this);
  else if (f) f->SetFocus();
  else if (FParent) FParent->SetFocus();
  else ::SetFocus(GetHandle());
}

void TWinControl::EnableAlign() {
  // Calls to disable can be nested. The layout runs when the last of them is undone, and then just
  // if a request came in meanwhile, so a batch of changes costs one pass.
  if (--FAlignLevel == 0 && FControlState.Contains(csAlignmentNeeded)) Realign();
}

void TWinControl::Realign() { AlignControl(nullptr); }

void TWinControl::AlignControl(TControl* AControl) {
  if (FComponentState.Contains(TComponentStateItem::csDestroying)) return;
  // During loading or a running layout the request is just noted, and EnableAlign can catch up on
  // it later.
  if (FAlignLevel > 0 || FComponentState.Contains(TComponentStateItem::csLoading)) {
    FControlState.Include(csAlignmentNeeded);
    return;
  }
  // The bounds set below make the children ask for alignment again. The raised level turns those
  // requests into a mere mark, without which this would call itself endlessly.
  DisableAlign();
  TRect r = GetClientRect();
  AdjustClientRect(r);
  AlignControls(AControl, r);
  if (FDockManager) FDockManager->ResetBounds(false);
  FControlState.Exclude(csAlignmentNeeded);
  // The level is lowered directly and not through EnableAlign, as the requests raised by this pass
  // itself need no second one.
  --FAlignLevel;
}

void TWinControl::AdjustClientRect(TRect&) {}

void TWinControl::AlignControls(TControl* AControl, TRect& R) {
  std::vector<TControl*> all;
  for (int32_t i = 0; i < GetControlCount(); ++i) all.push_back(GetControl(i));
  TRect pc = GetClientRect();
  // Anchored controls first: they keep their distances to the parent's edges.
  for (TControl* c : all) {
    if (c->FAlign != alNone || !c->FVisible || c->FOriginalParentSize.cx < 0) continue;
    // With the left and top edges held, a change of the parent's size does not affect the control.
    if (c->FAnchors == TAnchors{akLeft, akTop}) continue;
    int32_t l = c->FLeft, t = c->FTop, w = c->FWidth, h = c->FHeight;
    // Growth since the rules were taken. If the parent grew from 400 to 500, dx is 100: a control
    // held on both sides goes from width 380 to 480, and one held on the right moves from 300 to
    // 400.
    int32_t dx = pc.Right - c->FOriginalParentSize.cx, dy = pc.Bottom - c->FOriginalParentSize.cy;
    if (c->FAnchors.Contains(akRight)) {
      if (c->FAnchors.Contains(akLeft)) w = c->FAnchorRules.X + dx;
      else l = c->FAnchorRules.X + dx;
    } else if (!c->FAnchors.Contains(akLeft) && c->FOriginalParentSize.cx > 0) {
      // Keeps the centre at the same share of the parent. A centre of 200 in 400 becomes 200 * 500
      // / 400 = 250, and a control 80 wide then starts at 210. The product is formed in 64 bits so
      // that it cannot overflow.
      l = static_cast<int32_t>(static_cast<int64_t>(c->FAnchorRules.X) * pc.Right / c->FOriginalParentSize.cx) - w / 2;
    }
    if (c->FAnchors.Contains(akBottom)) {
      if (c->FAnchors.Contains(akTop)) h = c->FAnchorRules.Y + dy;
      else t = c->FAnchorRules.Y + dy;
    } else if (!c->FAnchors.Contains(akTop) && c->FOriginalParentSize.cy > 0) {
      t = static_cast<int32_t>(static_cast<int64_t>(c->FAnchorRules.Y) * pc.Bottom / c->FOriginalParentSize.cy) - h / 2;
    }
    // Tells UpdateAnchorRules to keep the recorded rules during this move, so every later resize
    // starts from the same base.
    c->FAnchorMove = true;
    c->SetBounds(l, t, w, h);
    c->FAnchorMove = false;
  }
  auto place = [&](TAlign a) {
    std::vector<TControl*> list;
    for (TControl* c : all)
      if (c->FAlign == a && c->FVisible) list.push_back(c);
    // Order along the edge by position; the control being moved wins ties.
    std::stable_sort(list.begin(), list.end(), [&](TControl* x, TControl* y) {
      auto key = [&](TControl* c) {
        switch (a) {
          case alTop: return c->FTop;
          // The far edge is negated so that the control nearest the bottom sorts first. Lower
          // edges at 300 and 280 give -300 and -280, and the one at 300 keeps its place at the
          // edge.
          case alBottom: return -(c->FTop + c->FHeight);
          case alLeft: return c->FLeft;
          case alRight: return -(c->FLeft + c->FWidth);
          default: return 0;
        }
      };
      int32_t kx = key(x), ky = key(y);
      // A control just dropped onto another's position goes in front of it. Other ties keep their
      // list order through the stable sort.
      if (kx == ky) return x == AControl && y != AControl;
      return kx < ky;
    });
    for (TControl* c : list) {
      // Starts from the whole remaining rectangle and replaces just the side that belongs to the
      // alignment, so a top control gets the full remaining width and keeps its height.
      int32_t l = R.Left, t = R.Top, w = R.Width(), h = R.Height();
      switch (a) {
        case alTop: h = c->FHeight; break;
        case alBottom: h = c->FHeight; t = R.Bottom - h; break;
        case alLeft: w = c->FWidth; break;
        case alRight: w = c->FWidth; l = R.Right - w; break;
        default: break;
      }
      c->FAnchorMove = true;
      c->SetBounds(l, t, std::max(0, w), std::max(0, h));
      c->FAnchorMove = false;
      // The control's constraints may have refused the size: take the space it really uses.
      switch (a) {
        case alTop: R.Top += c->FHeight; break;
        case alBottom: R.Bottom -= c->FHeight; break;
        case alLeft: R.Left += c->FWidth; break;
        case alRight: R.Right -= c->FWidth; break;
        default: break;
      }
    }
  };
  // The order decides who gets the corners: top and bottom take the full width, left and right the
  // height between them, and the client controls the rest. In 400 by 300, a top of 50, a bottom of
  // 30 and a left of 100 leave 300 by 220. Several client controls share the same rectangle,
  // because that case takes nothing off R.
  place(alTop);
  place(alBottom);
  place(alLeft);
  place(alRight);
  place(alClient);
}

TRect TWinControl::GetClientRect() {
  // The window knows its real client area without borders and scroll bars. Before it exists the
  // outer size has to stand in.
  if (FHandle) {
    TRect r;
    ::GetClientRect(FHandle, r);
    return r;
  }
  return TControl::GetClientRect();
}

TPoint TWinControl::GetClientOrigin() {
  if (FHandle) {
    TPoint p{0, 0};
    ::ClientToScreen(FHandle, p);
    return p;
  }
  return TControl::GetClientOrigin();
}

void TWinControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  if (!CheckNewSize(AWidth, AHeight)) return;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  if (FHandle) {
    // With a window the fields are not written here. The size and move messages that follow lead
    // to UpdateBounds, which reads back what the window system really granted.
    SetWindowPos(FHandle, nullptr, ALeft, ATop, AWidth, AHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    bool sized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    UpdateAnchorRules();
    // Without a window no size message will come, so the children are aligned from here, and just
    // if the size changed.
    if (sized) Realign();
  }
  RequestAlign();
}

void TWinControl::UpdateBounds() {
  if (!FHandle) return;
  TRect r;
  ::GetWindowRect(FHandle, r);
  HWND p = ::GetParent(FHandle);
  // The window rectangle is in screen coordinates, while FLeft and FTop count from the parent's
  // client area. With the parent's origin at 500, 300, a window at 520, 340 gets 20, 40. A
  // top-level window keeps its screen position.
  if (p) {
    TPoint o{0, 0};
    ::ClientToScreen(p, o);
    OffsetRect(r, -o.X, -o.Y);
  }
  bool changed = r.Left != FLeft || r.Top != FTop || r.Width() != FWidth || r.Height() != FHeight;
  if (!changed) return;
  FLeft = r.Left;
  FTop = r.Top;
  FWidth = r.Width();
  FHeight = r.Height();
  UpdateAnchorRules();
}

void TWinControl::Invalidate() {
  if (FHandle) InvalidateRect(FHandle, nullptr, !FControlStyle.Contains(csOpaque));
}

void TWinControl::Update() {
  if (FHandle) UpdateWindow(FHandle);
}

void TWinControl::Repaint() {
  Invalidate();
  Update();
}

void TWinControl::ScrollBy(int32_t DeltaX, int32_t DeltaY) {
  for (int32_t i = 0; i < GetControlCount(); ++i) {
    TControl* c = GetControl(i);
    // Moves the children one by one through SetBounds, so their anchor rules follow the scrolled
    // position.
    c->SetBounds(c->FLeft + DeltaX, c->FTop + DeltaY, c->FWidth, c->FHeight);
  }
  Invalidate();
}

void TWinControl::SetCtl3D(bool v) {
  if (FCtl3D == v) return;
  FCtl3D = v;
  FParentCtl3D = false;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

void TWinControl::FontChanged() {
  // The control settles its own font first, so the children that follow the parent copy the new
  // one.
  TControl::FontChanged();
  NotifyControls(CM_PARENTFONTCHANGED);
}

// The outermost catch for messages from the window system. An ordinary exception is shown through
// Application and the program goes on. Afterwards the device contexts that canvases fetched while
// handling the message are given back.
void TWinControl::MainWndProc(TMessage& Message) {
  try {
    SendWindowProc(Message);
  } catch (const EUIBackendError&) {
    throw;  // the window system itself failed (or a headless loop idles): not the user's error
  } catch (const std::exception& e) {
    if (Application) Application->HandleException(this, e);
  }
  FreeDeviceContexts();
}

void TWinControl::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_SETFOCUS: {
      TCustomForm* f = GetParentForm(this);
      // The form may refuse the focus for this control, and the message then ends here without
      // reaching WMSetFocus.
      if (f && !f->SetFocusedControl(this)) return;
      break;
    }
    case WM_KILLFOCUS:
      // The flag stands for a focus change that is under way, during which losing the focus is not
      // to be handled as a real exit.
      if (FControlState.Contains(csFocusing)) return;
      break;
    case WM_NCHITTEST:
      TControl::WndProc(M);
      // A window that lets points fall through must still accept those over one of its window-less
      // children, or they would get no mouse messages.
      if (M.Result == HTTRANSPARENT && ControlAtPos(ScreenToClient(PointFromLParam(M.LParam)), false)) M.Result = HTCLIENT;
      return;
    default:
      break;
  }
  if (M.Msg >= WM_MOUSEMOVE && M.Msg <= WM_MBUTTONDBLCLK) {
    // Mouse messages are offered to the window-less children first. If one of them takes the
    // message but leaves the result at 0, the window's default handling still runs.
    if (IsControlMouseMsg(M)) {
      if (M.Result == 0 && FHandle) DefWindowProc(FHandle, M.Msg, M.WParam, M.LParam);
      return;
    }
  }
  TControl::WndProc(M);
}

bool TWinControl::IsControlMouseMsg(TMessage& M) {
  TControl* c = nullptr;
  TPoint p = PointFromLParam(M.LParam);
  // While this window holds the mouse, the position does not matter: the message goes to the
  // captured child, or to the window itself if no child of its own has the capture.
  if (FHandle && GetCapture() == FHandle) {
    if (GCaptureControl && GCaptureControl->GetParent() == this) c = GCaptureControl;
  } else {
    c = ControlAtPos(p, false);
  }
  if (!c) return false;
  // Converts the point to the child's coordinates. For a child at 30, 20 a click at 35, 28 arrives
  // as 5, 8.
  p.X -= c->FLeft;
  p.Y -= c->FTop;
  M.Result = c->Perform(M.Msg, M.WParam, PointToLParam(p));
  return true;
}

void TWinControl::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_PAINT: WMPaint(M); break;
    case WM_ERASEBKGND: WMEraseBkgnd(M); break;
    case WM_NCPAINT: WMNCPaint(M); break;
    case WM_NCHITTEST: WMNCHitTest(M); break;
    case WM_SIZE: WMSize(M); break;
    case WM_MOVE: WMMove(M); break;
    case WM_SETFOCUS: WMSetFocus(M); break;
    case WM_KILLFOCUS: WMKillFocus(M); break;
    case WM_SETCURSOR: WMSetCursor(M); break;
    case WM_KEYDOWN: WMKeyDown(M); break;
    case WM_KEYUP: case WM_SYSKEYUP: WMKeyUp(M); break;
    case WM_CHAR: WMChar(M); break;
    case WM_SYSKEYDOWN: WMSysKeyDown(M); break;
    case WM_SYSCHAR: WMSysChar(M); break;
    case WM_GETDLGCODE: WMGetDlgCode(M); break;
    case WM_HSCROLL: WMHScroll(M); break;
    case WM_VSCROLL: WMVScroll(M); break;
    case WM_NCDESTROY: WMNCDestroy(M); break;
    case WM_WINDOWPOSCHANGING: WMWindowPosChanging(M); break;
    case CN_KEYDOWN: case CN_SYSKEYDOWN: CNKeyDown(M); break;
    case CN_KEYUP: CNKeyUp(M); break;
    case CN_CHAR: CNChar(M); break;
    case CN_SYSCHAR: CNSysChar(M); break;
    case CM_DIALOGKEY: CMDialogKey(M); break;
    case CM_DIALOGCHAR: CMDialogChar(M); break;
    case CM_FOCUSCHANGED: CMFocusChanged(M); break;
    case CM_WANTSPECIALKEY: CMWantSpecialKey(M); break;
    case CM_CHILDKEY: CMChildKey(M); break;
    case CM_ENTER: CMEnter(M); break;
    case CM_EXIT: CMExit(M); break;
    case CM_SHOWINGCHANGED: CMShowingChanged(M); break;
    case CM_RECREATEWND: CMRecreateWnd(M); break;
    default: TControl::Dispatch(M); break;
  }
}

void TWinControl::DefaultHandler(TMessage& M) {
  // With a window the message goes on to the default procedure kept at creation. Without one the
  // base class answers the text messages from FText.
  if (FHandle) {
    M.Result = CallWindowProc(FDefWndProc, FHandle, M.Msg, M.WParam, M.LParam);
    return;
  }
  TControl::DefaultHandler(M);
}

// While the window exists its text is the valid one, since the user can edit it. FText takes over
// when the window is gone.
String TWinControl::GetTextStorage() { return FHandle ? GetWindowText(FHandle) : FText; }

void TWinControl::SetTextStorage(const String& v) {
  FText = v;
  if (FHandle) SetWindowText(FHandle, v);
}

void TWinControl::WMPaint(TMessage& M) {
  // A non-zero WParam is a device context supplied by the caller, as PaintTo does. Painting then
  // goes straight to it, without a buffer or BeginPaint.
  if (!FDoubleBuffered || M.WParam) {
    PaintHandler(M);
    return;
  }
  // Paint into a memory bitmap first, so that the window never shows a half-drawn state.
  TRect cr = GetClientRect();
  TPaintStruct ps;
  HDC dc = BeginPaint(FHandle, ps);
  HDC mem = CreateCompatibleDC(dc);
  // A bitmap of size zero is not usable, so an empty client area still gets one pixel.
  HBITMAP bmp = CreateCompatibleBitmap(dc, std::max(1, cr.Right), std::max(1, cr.Bottom));
  HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
  // Equal WParam and LParam are the sign to WMEraseBkgnd that this is the buffer, which a
  // double-buffered window does fill.
  Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), reinterpret_cast<LPARAM>(mem));
  TMessage inner{WM_PAINT, reinterpret_cast<WPARAM>(mem), 0, 0};
  PaintHandler(inner);
  BitBlt(dc, 0, 0, cr.Right, cr.Bottom, mem, 0, 0, SRCCOPY);
  // The old bitmap must be selected back first, because one that is still selected into a device
  // context cannot be deleted.
  SelectObject(mem, old);
  DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
  DeleteDC(mem);
  EndPaint(FHandle, ps);
}

void TWinControl::PaintHandler(TMessage& M) {
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  TPaintStruct ps;
  if (!dc) dc = BeginPaint(FHandle, ps);
  if (!dc) return;
  if (FControls.empty()) {
    PaintWindow(dc);
  } else {
    int32_t saved = SaveDC(dc);
    int clip = SIMPLEREGION;
    for (TControl* c : FControls)
      if (c->FVisible && c->FControlStyle.Contains(csOpaque)) {
        // The opaque window-less children are cut out of the clipping area, so the window does not
        // paint what they will cover. Restoring the context brings these areas back for
        // PaintControls.
        clip = ExcludeClipRect(dc, c->FLeft, c->FTop, c->FLeft + c->FWidth, c->FTop + c->FHeight);
        if (clip == NULLREGION) break;
      }
    if (clip != NULLREGION) PaintWindow(dc);
    RestoreDC(dc, saved);
  }
  PaintControls(dc, nullptr);
  if (FDockManager) FDockManager->PaintSite(dc);
  // EndPaint belongs to the BeginPaint above, so it is left out when the caller supplied the
  // context.
  if (!M.WParam) EndPaint(FHandle, ps);
}

void TWinControl::PaintWindow(HDC DC) {
  TMessage m{WM_PAINT, reinterpret_cast<WPARAM>(DC), 0, 0};
  DefaultHandler(m);
}

void TWinControl::PaintControls(HDC DC, TControl* First) {
  auto it = FControls.begin();
  // A given starting control skips the ones below it. If it is not in the list, painting starts
  // from the first one.
  if (First) {
    auto f = std::find(FControls.begin(), FControls.end(), First);
    if (f != FControls.end()) it = f;
  }
  for (; it != FControls.end(); ++it) {
    TControl* c = *it;
    if (!c->FVisible) continue;
    TRect cr = c->GetBoundsRect();
    if (!RectVisible(DC, &cr)) continue;
    int32_t saved = SaveDC(DC);
    TPoint org;
    GetViewportOrgEx(DC, &org);
    // Moves the origin to the control's corner and clips to its size, so a control paints from 0,
    // 0 wherever it lies and cannot draw over its neighbours. Saving and restoring the context
    // keeps the shift from adding up.
    SetViewportOrgEx(DC, org.X + c->FLeft, org.Y + c->FTop, nullptr);
    IntersectClipRect(DC, 0, 0, c->FWidth, c->FHeight);
    c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    RestoreDC(DC, saved);
  }
}

void TWinControl::PaintTo(HDC DC, int32_t X, int32_t Y) {
  int32_t saved = SaveDC(DC);
  TPoint org;
  GetViewportOrgEx(DC, &org);
  SetViewportOrgEx(DC, org.X + X, org.Y + Y, nullptr);
  IntersectClipRect(DC, 0, 0, FWidth, FHeight);
  // The client area can start inside the window because of a border. The offset shifts the
  // contents accordingly, both here and for the child windows below.
  TPoint off = FHandle ? GetClientOffset(FHandle) : Point(0, 0);
  SetViewportOrgEx(DC, org.X + X + off.X, org.Y + Y + off.Y, nullptr);
  Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(DC));
  Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
  RestoreDC(DC, saved);
  // Child windows are not part of this control's own painting, so each is drawn by a further call,
  // from bottom to top. The context is already restored, hence the full offset in the arguments.
  for (TWinControl* c : FWinControls)
    if (c->FVisible) c->PaintTo(DC, X + off.X + c->FLeft, Y + off.Y + c->FTop);
}

void TWinControl::WMEraseBkgnd(TMessage& M) {
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (ThemeServices()->GetThemesEnabled() && FParent && FControlStyle.Contains(csParentBackground)) {
    // A window-less system of colours cannot be filled here: with themes on, a control of this
    // style takes the picture of its parent as background.
    ThemeServices()->DrawParentBackground(FHandle, dc, nullptr, false);
  } else if (!FDoubleBuffered || M.WParam == static_cast<WPARAM>(M.LParam)) {
    TRect r = GetClientRect();
    FillSolidRect(dc, r, ColorToRGB(FColor));
  }
  M.Result = 1;
}

void TWinControl::WMNCPaint(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMNCHitTest(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMSize(TMessage& M) {
  // The fields take the new size first, so the layout and the OnResize handlers see current
  // values.
  UpdateBounds();
  DefaultHandler(M);
  Realign();
  if (!FComponentState.Contains(TComponentStateItem::csLoading)) Resize();
}

void TWinControl::WMMove(TMessage& M) {
  UpdateBounds();
  DefaultHandler(M);
}

void TWinControl::WMWindowPosChanging(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMSetFocus(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMKillFocus(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMSetCursor(TMessage& M) {
  if (reinterpret_cast<HWND>(M.WParam) == FHandle && static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(M.LParam))) == HTCLIENT) {
    // A cursor set for the whole screen wins, then the one of the window-less child under the
    // mouse, then the window's own. If all are the default, the system's handling decides.
    TCursor cur = Screen ? Screen->GetCursor() : crDefault;
    if (cur == crDefault) {
      TPoint p;
      GetCursorPos(p);
      TControl* c = ControlAtPos(ScreenToClient(p), false);
      if (c) cur = c->GetCursor();
      if (cur == crDefault) cur = FCursor;
    }
    if (cur != crDefault) {
      if (Screen) ::SetCursor(Screen->GetCursors(cur));
      M.Result = 1;
      return;
    }
  }
  DefaultHandler(M);
}

void TWinControl::WMGetDlgCode(TMessage& M) { DefaultHandler(M); }
void TWinControl::WMHScroll(TMessage& M) { DefaultHandler(M); }
void TWinControl::WMVScroll(TMessage& M) { DefaultHandler(M); }

void TWinControl::WMNCDestroy(TMessage& M) {
  // This is a window's last message. The default handling still needs the handle, so the map entry
  // and FHandle are cleared after it, and that is how DestroyHandle leaves the control without a
  // window.
  DefaultHandler(M);
  if (FHandle) ControlMap().erase(FHandle);
  FHandle = nullptr;
  FShowing = false;
}

// Key is passed by reference so that a handler can change it or set it to 0, which uses up the
// key.
void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

bool TWinControl::DoKeyDown(TMessage& M) {
  TWinControl* form = reinterpret_cast<TWinControl*>(GetParentForm(this));
  // A form with key preview sees the key before the focused control, and if it sets the key to 0
  // the control gets nothing.
  if (form && form != this && static_cast<TCustomForm*>(static_cast<TControl*>(form))->GetKeyPreview() && form->DoKeyDown(M)) return true;
  if (!FControlStyle.Contains(csNoStdEvents)) {
    uint16_t key = static_cast<uint16_t>(M.WParam);
    KeyDown(key, KeyDataToShiftState(M.LParam));
    // Writes the key back, so a key replaced by a handler is the one that default handling sees. A
    // true result means it was used up and goes no further.
    M.WParam = key;
    if (key == 0) return true;
  }
  return false;
}

bool TWinControl::DoKeyUp(TMessage& M) {
  TWinControl* form = reinterpret_cast<TWinControl*>(GetParentForm(this));
  if (form && form != this && static_cast<TCustomForm*>(static_cast<TControl*>(form))->GetKeyPreview() && form->DoKeyUp(M)) return true;
  if (!FControlStyle.Contains(csNoStdEvents)) {
    uint16_t key = static_cast<uint16_t>(M.WParam);
    KeyUp(key, KeyDataToShiftState(M.LParam));
    M.WParam = key;
    if (key == 0) return true;
  }
  return false;
}

bool TWinControl::DoKeyPress(TMessage& M) {
  TWinControl* form = reinterpret_cast<TWinControl*>(GetParentForm(this));
  if (form && form != this && static_cast<TCustomForm*>(static_cast<TControl*>(form))->GetKeyPreview() && form->DoKeyPress(M)) return true;
  // The event takes a single char, so just codes below 128 are offered to it. Others go on to the
  // default handling unseen by OnKeyPress.
  if (!FControlStyle.Contains(csNoStdEvents) && M.WParam < 128) {
    char key = static_cast<char>(M.WParam);
    KeyPress(key);
    M.WParam = static_cast<unsigned char>(key);
    if (key == 0) return true;
  }
  return false;
}

void TWinControl::WMKeyDown(TMessage& M) {
  if (!DoKeyDown(M)) DefaultHandler(M);
}

void TWinControl::WMSysKeyDown(TMessage& M) {
  if (!DoKeyDown(M)) DefaultHandler(M);
}

void TWinControl::WMKeyUp(TMessage& M) {
  if (!DoKeyUp(M)) DefaultHandler(M);
}

void TWinControl::WMChar(TMessage& M) {
  if (!DoKeyPress(M)) DefaultHandler(M);
}

void TWinControl::WMSysChar(TMessage& M) { DefaultHandler(M); }

void TWinControl::CNKeyDown(TMessage& M) {
  // Assumes the key is used up, and the returns below keep that answer; reaching the end resets it
  // to 0, so the key goes on as a normal key message. The order gives menu shortcuts precedence
  // over the parents, and these over the form's dialog keys.
  M.Result = 1;
  if (UIIsMenuKey(this, M)) return;
  if (Perform(CM_CHILDKEY, M.WParam, reinterpret_cast<LPARAM>(this)) != 0) return;
  LRESULT mask = 0;
  switch (M.WParam) {
    case VK_TAB: mask = DLGC_WANTTAB; break;
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: mask = DLGC_WANTARROWS; break;
    case VK_RETURN: case VK_EXECUTE: case VK_ESCAPE: case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
    default: break;
  }
  // The form gets a navigation key just if the control does not claim it. A focused track bar
  // answers DLGC_WANTARROWS, so Left skips the form and reaches its KeyDown, while Tab still moves
  // the focus.
  if (mask != 0 && Perform(CM_WANTSPECIALKEY, M.WParam, M.LParam) == 0 && (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0) {
    TControl* form = reinterpret_cast<TControl*>(GetParentForm(this));
    if (form && form->Perform(CM_DIALOGKEY, M.WParam, M.LParam) != 0) return;
  }
  M.Result = 0;
}

void TWinControl::CNKeyUp(TMessage& M) { M.Result = 0; }

void TWinControl::CNChar(TMessage& M) {
  M.Result = 1;
  // A control that takes text input keeps its letters. For a button, a plain letter may act as the
  // accelerator of another control.
  if ((Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS) == 0) {
    TControl* form = reinterpret_cast<TControl*>(GetParentForm(this));
    if (form && form->Perform(CM_DIALOGCHAR, M.WParam, M.LParam) != 0) return;
  }
  M.Result = 0;
}

// Characters typed with Alt are offered to the form even if the control takes text, so an
// accelerator works from inside an edit field.
void TWinControl::CNSysChar(TMessage& M) {
  M.Result = 0;
  TControl* form = reinterpret_cast<TControl*>(GetParentForm(this));
  if (form && form->Perform(CM_DIALOGCHAR, M.WParam, M.LParam) != 0) M.Result = 1;
}

// Each windowed child repeats the broadcast for its own children, so the message travels down the
// whole tree until somebody answers it.
void TWinControl::CMDialogKey(TMessage& M) { Broadcast(M); }
void TWinControl::CMDialogChar(TMessage& M) { Broadcast(M); }
void TWinControl::CMFocusChanged(TMessage& M) { Broadcast(M); }

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::CMEnter(TMessage&) { DoEnter(); }
void TWinControl::CMExit(TMessage&) { DoExit(); }

void TWinControl::CMEnabledChanged(TMessage& M) {
  // The focus leaves the control before its window is disabled, as a disabled window that keeps
  // the focus would swallow the keyboard.
  if (!FEnabled && FParent) RemoveFocusFromForm(this);
  if (FHandle) EnableWindow(FHandle, FEnabled);
  TControl::CMEnabledChanged(M);
}

void TWinControl::CMVisibleChanged(TMessage&) {
  if (!FVisible && FParent) RemoveFocusFromForm(this);
  // Shows or hides the window through the common path, which also creates it the first time.
  UpdateControlState();
}

void TWinControl::CMTextChanged(TMessage& M) { TControl::CMTextChanged(M); }

void TWinControl::CMColorChanged(TMessage& M) {
  TControl::CMColorChanged(M);
  // Sent without a colour in WParam, so the children that follow this control read its new colour
  // themselves.
  NotifyControls(CM_PARENTCOLORCHANGED);
}

void TWinControl::CMFontChanged(TMessage& M) { TControl::CMFontChanged(M); }

void TWinControl::CMParentColorChanged(TMessage& M) { TControl::CMParentColorChanged(M); }

void TWinControl::CMParentFontChanged(TMessage& M) { TControl::CMParentFontChanged(M); }

TControl* TWinControl::FindVisibleChildAt(TPoint P) { return ControlAtPos(P, false, true); }


// ---------------------------------------------------------------------------
// TGraphicControl and TCustomControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {}

TGraphicControl::~TGraphicControl() { FCanvas->FreeHandle(); }

void TGraphicControl::Dispatch(TMessage& M) {
  // A window-less control gets this message from its parent's PaintControls, with the context
  // already shifted and clipped to it.
  if (M.Msg == WM_PAINT) {
    WMPaint(M);
    return;
  }
  TControl::Dispatch(M);
}

// Lends a foreign device context to a canvas for one paint call. FDeviceContext stays null, so
// FreeHandle will not release a context that the canvas did not fetch. The handle is taken back on
// an exception as well, since the context is not valid after the paint.
void UIPaintOnCanvas(TControlCanvas* Canvas, HDC DC, TFont* Font, const std::function<void()>& Paint) {
  Canvas->FreeHandle();
  Canvas->Lock();
  Canvas->SetHandle(DC);
  if (Font) Canvas->GetFont()->Assign(Font);
  try {
    Paint();
  } catch (...) {
    Canvas->SetHandle(nullptr);
    Canvas->Unlock();
    throw;
  }
  Canvas->SetHandle(nullptr);
  Canvas->Unlock();
}

void TGraphicControl::WMPaint(TMessage& M) {
  // Without a context there is nothing to paint on, because the control has no window of its own
  // to call BeginPaint for.
  if (!M.WParam) return;
  UIPaintOnCanvas(FCanvas.get(), reinterpret_cast<HDC>(M.WParam), FFont.get(), [this] { Paint(); });
}

TCustomControl::TCustomControl(TComponent* AOwner)
    : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {}

TCustomControl::~TCustomControl() { FCanvas->FreeHandle(); }

void TCustomControl::WMPaint(TMessage& M) {
  // The flag is up just while a paint message is handled, and the catch branch lowers it too, so
  // an error in Paint does not leave it set.
  FControlState.Include(csCustomPaint);
  try {
    TWinControl::WMPaint(M);
  } catch (...) {
    FControlState.Exclude(csCustomPaint);
    throw;
  }
  FControlState.Exclude(csCustomPaint);
}

void TCustomControl::PaintWindow(HDC DC) {
  UIPaintOnCanvas(FCanvas.get(), DC, FFont.get(), [this] { Paint(); });
}

void TCustomControl::DestroyWnd() {
  // The canvas may still hold a context of this window and has to return it while the window
  // exists.
  FCanvas->FreeHandle();
  TWinControl::DestroyWnd();
}

// ---------------------------------------------------------------------------
// TControlCanvas

namespace {

// Canvases that currently hold a context they fetched themselves. CreateHandle enters them and
// FreeHandle takes them out.
std::vector<TControlCanvas*>& CanvasList() {
  static auto* v = new std::vector<TControlCanvas*>();
  return *v;
}

}  // namespace

TControlCanvas::~TControlCanvas() { FreeHandle(); }

// Fetches a context on demand for drawing outside a paint message. A window-less control uses its
// parent's window, with the origin moved to its corner and the clipping set to its size. If no
// window can be found, it leaves the canvas without a handle.
void TControlCanvas::CreateHandle() {
  if (!FControl) return;
  TControl* c = FControl;
  int32_t dx = 0, dy = 0;
  TWinControl* w = dynamic_cast<TWinControl*>(c);
  if (!w) {
    w = c->GetParent();
    dx = c->GetLeft();
    dy = c->GetTop();
    if (!w) return;
  }
  HWND h = w->GetHandle();
  HDC dc = GetDC(h);
  if (!dc) return;
  if (!dynamic_cast<TWinControl*>(c)) {
    SetViewportOrgEx(dc, dx, dy, nullptr);
    IntersectClipRect(dc, 0, 0, c->GetWidth(), c->GetHeight());
  }
  FDeviceContext = dc;
  FWindowHandle = h;
  CanvasList().push_back(this);
  SetHandle(dc);
  GetFont()->Assign(c->GetFont());
}

void TControlCanvas::FreeHandle() {
  if (!FDeviceContext) return;
  // The canvas lets go of the handle before it is released, so it cannot draw on a context that is
  // already gone. A second call finds FDeviceContext null and does nothing.
  SetHandle(nullptr);
  ReleaseDC(FWindowHandle, FDeviceContext);
  FDeviceContext = nullptr;
  FWindowHandle = nullptr;
  auto& l = CanvasList();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void FreeDeviceContexts() {
  // Walks over a copy, because FreeHandle erases entries from the list itself. Locked canvases are
  // in the middle of drawing and keep their context until a later message.
  auto l = CanvasList();
  for (TControlCanvas* c : l)
    if (c->GetLockCount() == 0) c->FreeHandle();
}
