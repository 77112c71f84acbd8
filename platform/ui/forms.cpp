// Forms, the application object with its message loop and hints, and the screen.
#include "forms.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <utility>

#include "actnlist.h"
#include "menus.h"
#include "themes.h"
#include "uibackend.h"
#include "uiinternal.h"

// Runs the program's windows: forms show, activate and close in answer to window messages, and the
// application object pumps those messages. ProcessMessage takes one message from the queue, offers
// it to OnMessage, an active menu and the key handling, and dispatches what they leave; Idle waits
// once the queue is empty. ShowModal runs the same pump in an inner loop until FModalResult is
// set. The screen object holds the form list, the active form and control, and the cursors; forms
// write to it directly. Hints follow mouse messages and timers on the application's own window.
// Controls that go away must be reported through UIForgetControl, since raw pointers to them are
// kept here.
TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace {

// Neither number may be 0, because FHintTimer uses 0 for no running timer.
constexpr uintptr_t kHintShowTimer = 1, kHintHideTimer = 2;

}  // namespace

// ---------------------------------------------------------------------------
// TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {
  FVisible = false;
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  FColor = clBtnFace;
  FParentColor = false;
  FParentFont = false;
  FParentShowHint = false;
  FWidth = 320;
  FHeight = 240;
  // The flag stays set until AfterConstruction, which also fires OnCreate, so the handler runs on
  // a fully constructed object.
  FFormState.Include(fsCreating);
  if (Screen) Screen->FForms.push_back(this);
}

TCustomForm::~TCustomForm() {
  // Marks the form as being destroyed first; from then on SetFocusedControl returns without
  // touching the focus fields.
  Destroying();
  // OnDestroy runs only if AfterConstruction was reached. Its exceptions are caught because one
  // leaving a destructor would end the program.
  if (FCreated && OnDestroy) {
    try {
      OnDestroy(this);
    } catch (const std::exception& e) {
      if (Application) Application->HandleException(this, e);
    }
  }
  FCanvas->FreeHandle();
  if (Screen) {
    auto& f = Screen->FForms;
    // The form leaves the list before its window is destroyed, so messages sent during that can't
    // find it there as a candidate for activation.
    f.erase(std::remove(f.begin(), f.end(), this), f.end());
    if (Screen->FActiveForm == this) {
      Screen->FActiveForm = nullptr;
      Screen->FActiveControl = nullptr;
    }
  }
  if (Application && Application->GetMainForm() == this) Application->SetMainForm(nullptr);
  if (FHandle) DestroyHandle();
}

void TCustomForm::AfterConstruction() {
  FFormState.Exclude(fsCreating);
  if (FCreated) return;
  FCreated = true;
  if (OnCreate) OnCreate(this);
  // The form may have been made visible before or inside OnCreate; its window is brought in line
  // only after the handler has run.
  if (FVisible) UpdateControlState();
}

void TCustomForm::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  // A form is a top-level window even though it derives from a child control, so the child style
  // and the parent are taken away. WS_CLIPCHILDREN keeps its own painting off its controls.
  P.Style &= ~(WS_CHILD | WS_TABSTOP);
  P.Style |= WS_CLIPCHILDREN;
  P.WndParent = nullptr;
  switch (FBorderStyle) {
    case bsNone: P.Style |= WS_POPUP; break;
    case bsSingle: P.Style |= WS_CAPTION | WS_SYSMENU; break;
    case bsSizeable: P.Style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME; break;
    case bsDialog:
      P.Style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
      P.ExStyle |= WS_EX_DLGMODALFRAME;
      break;
    case bsToolWindow: P.Style |= WS_CAPTION | WS_SYSMENU; P.ExStyle |= WS_EX_TOOLWINDOW; break;
    case bsSizeToolWin: P.Style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME; P.ExStyle |= WS_EX_TOOLWINDOW; break;
  }
}

void TCustomForm::CreateWnd() {
  TWinControl::CreateWnd();
  // Caption and menu belong to the window, so they are applied again each time one is created, as
  // after RecreateWnd.
  SetWindowText(FHandle, FText);
  if (FMenu) FMenu->SetWindowHandle(FHandle);
}

void TCustomForm::SetMenu(TMainMenu* v) {
  if (FMenu == v) return;
  if (FMenu) {
    FMenu->RemoveFreeNotification(this);
    FMenu->SetWindowHandle(nullptr);
  }
  FMenu = v;
  if (v) {
    // The menu tells the form when it is destroyed, and Notification then clears FMenu; without
    // this the pointer would dangle.
    v->FreeNotification(this);
    if (FHandle) v->SetWindowHandle(FHandle);
  }
  // SWP_FRAMECHANGED makes the window system send WM_NCCALCSIZE again, and there WndProc adds or
  // drops the room for the menu bar.
  if (FHandle) SetWindowPos(FHandle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FMenu) {
    // The pointer is cleared before the frame is recalculated, as the WM_NCCALCSIZE handling would
    // otherwise ask the dying menu for its height.
    FMenu = nullptr;
    if (FHandle) SetWindowPos(FHandle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
  if (FBorderStyle == v) return;
  FBorderStyle = v;
  RecreateWnd();
}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TCustomForm::PlaceOnScreen() {
  // Placement happens once, at the first showing, so a form that the user moved keeps its place
  // when it is hidden and shown again.
  if (FPlaced) return;
  FPlaced = true;
  TRect area;
  switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
      area = Screen->GetDesktopRect();
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TCustomForm* f = FPosition == poOwnerFormCenter ? dynamic_cast<TCustomForm*>(GetOwner()) : nullptr;
      // Without an owner that is a form, the main form serves as the reference; if there is none,
      // or it is this form itself, the desktop does.
      if (!f && Application) f = Application->GetMainForm();
      if (f && f != this) area = f->GetBoundsRect();
      else area = Screen->GetDesktopRect();
      break;
    }
    default:
      return;
  }
  // A 320 by 240 form on a 1920 by 1080 desktop goes to Left = 800 and Top = 420.
  SetBounds(area.Left + (area.Width() - FWidth) / 2, area.Top + (area.Height() - FHeight) / 2, FWidth, FHeight);
}

void TCustomForm::CMVisibleChanged(TMessage& M) {
  if (FVisible) FFormState.Include(fsVisible);
  else FFormState.Exclude(fsVisible);
  TWinControl::CMVisibleChanged(M);
}

void TCustomForm::CMShowingChanged(TMessage&) {
  if (!FHandle) return;
  if (FShowing) {
    FFormState.Include(fsShowing);
    // Placement and OnShow come before ShowWindow, so the handler can still move or fill the form
    // before it appears. If it throws, the window is not shown here and fsShowing is cleared.
    PlaceOnScreen();
    try {
      DoShow();
    } catch (...) {
      FFormState.Exclude(fsShowing);
      throw;
    }
    // The loop works on a copy of the list, because updating a child can run code that adds or
    // removes controls.
    for (TWinControl* k : std::vector<TWinControl*>(FWinControls)) k->UpdateShowing();
    ShowWindow(FHandle, SW_SHOWNORMAL);
    FFormState.Exclude(fsShowing);
  } else {
    DoHide();
    ShowWindow(FHandle, SW_HIDE);
    // Give the activation back to another visible form, as a window system does.
    if (Screen && GetActiveWindow() == nullptr)
      for (auto it = Screen->FForms.rbegin(); it != Screen->FForms.rend(); ++it)
        if (*it != this && (*it)->HandleAllocated() && IsWindowVisible((*it)->FHandle) && IsWindowEnabled((*it)->FHandle)) {
          // The list is walked backwards, so of the forms that are visible and enabled the one
          // created last gets the activation.
          SetActiveWindow((*it)->FHandle);
          break;
        }
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TCustomForm::Close() {
  if (FFormState.Contains(fsModal)) {
    // A modal form only gets a result here; the loop in ShowModal sees it and calls CloseModal,
    // which asks CloseQuery and OnClose.
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // Hiding is the default, which OnClose may replace; caNone keeps the form open.
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  // For the main form any action but caNone ends the program, whatever else the handler chose.
  if (Application && Application->GetMainForm() == this) Application->Terminate();
  else if (action == caHide) Hide();
  else if (action == caMinimize) FWindowState = wsMinimized;
  else Release();
}

void TCustomForm::Release() {
  // Posting the message puts the deletion off until the handlers now running on this form have
  // returned. Without a window there is no queue to go through, so the form is deleted at once and
  // the caller must not touch it again.
  if (FHandle) PostMessage(FHandle, CM_RELEASE, 0, 0);
  else delete this;
}

void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  // A refusal by CloseQuery, or caNone from OnClose, resets the result to mrNone and the modal
  // loop runs on. With caFree the result stays, so the loop ends before the posted release is
  // handled.
  if (action == caNone) FModalResult = mrNone;
  else if (action == caFree) Release();
}

TModalResult TCustomForm::ShowModal() {
  // The form must be hidden and enabled: ShowModal shows it itself, and a second modal run of the
  // same form is refused.
  if (FVisible || !FEnabled || FFormState.Contains(fsModal))
    throw EInvalidOperation("Cannot make a visible window modal");
  // The form is modal: no menu mode of the windows it disables may outlive its start
  // (an armed or open menu would take the form's keys).
  EndMenu();
  // A window holding the mouse is told to give up its drag or press, as the capture would
  // otherwise keep mouse input from the dialog.
  if (HWND cap = GetCapture()) {
    SendMessage(cap, WM_CANCELMODE, 0, 0);
    ReleaseCapture();
  }
  FFormState.Include(fsModal);
  // Read before the other forms are disabled, since restore hands the activation back to this
  // window.
  HWND activeWindow = GetActiveWindow();
  // Every other form is disabled while the modal one runs.
  std::vector<HWND> disabled;
  for (TCustomForm* f : Screen->FForms)
    if (f != this && f->HandleAllocated() && IsWindowVisible(f->FHandle) && IsWindowEnabled(f->FHandle)) {
      // Only forms that were enabled are noted. If a dialog opens a second one, the main form is
      // already disabled and not noted again, so it stays disabled when the inner dialog ends.
      EnableWindow(f->FHandle, false);
      disabled.push_back(f->FHandle);
    }
  TModalResult result = mrNone;
  auto restore = [&]() {
    // Windows are enabled before the old one is activated, because a disabled window can't take
    // input. IsWindow skips those destroyed while the dialog ran.
    for (HWND h : disabled)
      if (IsWindow(h)) EnableWindow(h, true);
    if (activeWindow && IsWindow(activeWindow)) SetActiveWindow(activeWindow);
    FFormState.Exclude(fsModal);
  };
  try {
    // The dialog belongs to the window it interrupts: the window system keeps it above.
    HWND owner = activeWindow && activeWindow != GetHandle() ? activeWindow : nullptr;
    if (!owner && Application && Application->GetMainForm() && Application->GetMainForm() != this &&
        Application->GetMainForm()->HandleAllocated())
      owner = Application->GetMainForm()->GetHandle();
    // Set before Show, so that the dialog already lies above its owner when it appears.
    SetWindowLongPtr(GetHandle(), GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    Show();
    // Cleared after Show, so a value left from an earlier run doesn't end the loop at once.
    FModalResult = mrNone;
    SendMessage(FHandle, CM_ACTIVATE, 0, 0);
    do {
      Application->HandleMessage();
      // Once the program is terminating, the result is set without CloseModal, so no handler can
      // keep the dialog open.
      if (Application->GetTerminated()) FModalResult = mrCancel;
      else if (FModalResult != mrNone) CloseModal();
    } while (FModalResult == mrNone);
    // Copied before the deactivation and Hide, whose handlers could change the field.
    result = FModalResult;
    if (FHandle) SendMessage(FHandle, CM_DEACTIVATE, 0, 0);
    Hide();
  } catch (...) {
    // On an exception the dialog is hidden and the other forms are enabled before it goes on to
    // the caller; otherwise the program would be left with disabled windows.
    if (FHandle) Hide();
    restore();
    throw;
  }
  restore();
  return result;
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  if (FActiveControl == Control) return;
  // The control must lie inside this form and be able to take the focus; nullptr is allowed and
  // clears the active control.
  if (Control && (Control == this || !ContainsControl(Control) || !Control->CanFocus()))
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  FActiveControl = Control;
  // In an inactive form the choice is only remembered, and SetActive applies it when the form is
  // activated.
  if (FActive) SetWindowFocus();
}

void TCustomForm::FocusControl(TWinControl* Control) {
  // In an active form SetActiveControl moves the focus itself; only an inactive form needs the
  // extra SetFocus, which also brings the activation.
  bool wasActive = FActive;
  SetActiveControl(Control);
  if (!wasActive) SetFocus();
}

void TCustomForm::SetFocus() {
  if (!FVisible || !FEnabled) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  SetWindowFocus();
}

void TCustomForm::SetWindowFocus() {
  HWND target = (FActiveControl && FActiveControl->HandleAllocated()) ? FActiveControl->GetHandle() : GetHandle();
  ::SetFocus(target);
}

void TCustomForm::DefocusControl(TWinControl* Control, bool Removing) {
  // Drops references to the control and to anything inside it. On removal the parent takes its
  // place as the focused control, so the next CM_EXIT walk starts from a control that remains.
  if (Removing && FFocusedControl && Control->ContainsControl(FFocusedControl)) FFocusedControl = Control->GetParent();
  if (FActiveControl && Control->ContainsControl(FActiveControl)) FActiveControl = nullptr;
  if (Screen && Screen->FActiveControl && Control->ContainsControl(Screen->FActiveControl)) Screen->FActiveControl = nullptr;
}

// Records the new focus and sends the exit and enter messages. It returns false if one of their
// handlers moved the focus elsewhere, as the nested call has then set the fields and the outer one
// must stop.
bool TCustomForm::SetFocusedControl(TWinControl* Control) {
  if (FComponentState.Contains(TComponentStateItem::csDestroying)) return true;
  // The form itself is not recorded as its own active control, so the previous choice survives
  // while the form's window has the focus.
  if (Control != this) FActiveControl = Control;
  if (Screen) {
    Screen->FActiveControl = Control;
    Screen->FActiveForm = this;
  }
  if (FFocusedControl == Control) return true;
  TWinControl* old = FFocusedControl;
  FFocusedControl = Control;
  // Leave the old chain up to the common parent, then enter the new one from the top.
  for (TWinControl* c = old; c && !c->ContainsControl(Control); c = c->GetParent()) {
    c->Perform(CM_EXIT, 0, 0);
    if (FFocusedControl != Control) return false;
  }
  // Moving from an edit in panel A to one in panel B of the same form sends CM_EXIT to the first
  // edit and to A, then CM_ENTER to B and to the second edit. The form contains both and gets
  // neither.
  std::vector<TWinControl*> chain;
  for (TWinControl* c = Control; c && (!old || !c->ContainsControl(old)); c = c->GetParent()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->Perform(CM_ENTER, 0, 0);
    if (FFocusedControl != Control) return false;
  }
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(Control));
  return true;
}

void TCustomForm::SetActive(bool Value) {
  FActive = Value;
  if (Value) {
    // A form activated without an active control starts with the first one in tab order.
    if (!FActiveControl) {
      TWinControl* c = FindNextControl(nullptr, true, true, false);
      if (c) FActiveControl = c;
    }
    if (Screen) Screen->FActiveForm = this;
    // The focus is set before OnActivate runs, so the handler finds it in place and may move it.
    SetWindowFocus();
    Activate();
  } else {
    Deactivate();
  }
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_ACTIVATE:
      SetActive(LOWORD(M.WParam) != WA_INACTIVE);
      return;
    case WM_CLOSE:
      Close();
      return;
    case CM_RELEASE:
      // The object is gone after this line, so the case has to return without reaching the
      // inherited handling.
      delete this;
      return;
    case WM_SETFOCUS:
      // The form's own window took the focus: hand it to the active control.
      if (FActiveControl && FActiveControl != this && FActiveControl->HandleAllocated() && FActiveControl->CanFocus()) {
        ::SetFocus(FActiveControl->GetHandle());
        return;
      }
      break;
    case WM_SYSCOMMAND:
      // The keyboard's way into the menu bar (Alt, F10, Alt with a mnemonic).
      if ((M.WParam & 0xFFF0) == SC_KEYMENU && FMenu && FHandle) {
        // The window system uses the low four bits of a system command itself, hence the mask
        // before the comparison.
        MenuBarKey(FHandle, FMenu, static_cast<uint32_t>(M.LParam));
        return;
      }
      break;
    case WM_GETMINMAXINFO:
      // The constraints are the window's own size limits (the menu bar lies inside them).
      if (auto* mm = reinterpret_cast<TMinMaxInfo*>(M.LParam)) {
        TSizeConstraints* c = GetConstraints();
        mm->ptMinTrackSize = Point(c->GetMinWidth(), c->GetMinHeight());
        mm->ptMaxTrackSize = Point(c->GetMaxWidth(), c->GetMaxHeight());
      }
      return;
    case WM_NCCALCSIZE:
      // The default handling first reduces the rectangle to the client area; the bar is then cut
      // from its top. With a top of 30 and a bar 20 high, the client area begins at 50.
      DefaultHandler(M);
      if (FMenu && M.LParam) reinterpret_cast<TNCCalcSizeParams*>(M.LParam)->Rect.Top += MenuBarHeight(FMenu);
      return;
    case WM_NCPAINT:
      // The default handling paints the frame first, so that the menu bar drawn afterwards stays
      // on top.
      DefaultHandler(M);
      if (FMenu && FHandle) PaintMenuBar(FHandle, FMenu);
      return;
    case WM_NCHITTEST:
      if (FMenu && FHandle && MenuBarItemAt(FHandle, FMenu, PointFromLParam(M.LParam)) >= 0) {
        // With this answer, mouse messages over a menu item arrive as non-client ones carrying
        // HTMENU, which the next case keeps from the default handling.
        M.Result = HTMENU;
        return;
      }
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCMOUSEMOVE:
      if (FMenu && FHandle) {
        // The bar is told of moves and presses outside its items too, but those go on to the
        // default handling, so dragging by the caption still works.
        MenuBarMouse(FHandle, FMenu, M.Msg, PointFromLParam(M.LParam));
        if (M.WParam == static_cast<WPARAM>(HTMENU)) return;
      }
      break;
    default:
      break;
  }
  TWinControl::WndProc(M);
}

void TCustomForm::CMDialogKey(TMessage& M) {
  // GetKeyState is negative while a key is down, so this branch is for keys pressed without Alt,
  // and the tests below read the same way.
  if (GetKeyState(VK_MENU) >= 0) {
    switch (M.WParam) {
      case VK_TAB:
        if (GetKeyState(VK_CONTROL) >= 0) {
          // Tab goes forward while Shift is up and backward while it is down. Ctrl+Tab is left to
          // the inherited handling.
          SelectNext(FActiveControl, GetKeyState(VK_SHIFT) >= 0, true);
          M.Result = 1;
          return;
        }
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        if (FActiveControl && FActiveControl->GetParent()) {
          // Arrow keys move among the controls of the active control's parent, without asking
          // whether they are tab stops: right and down go forward, left and up back.
          FActiveControl->GetParent()->SelectNext(FActiveControl, M.WParam == VK_RIGHT || M.WParam == VK_DOWN, false);
          M.Result = 1;
        }
        return;
      default:
        break;
    }
  }
  TWinControl::CMDialogKey(M);
}

void TCustomForm::WMPaint(TMessage& M) { TWinControl::WMPaint(M); }

void TCustomForm::WMSize(TMessage& M) {
  const TWindowState was = FWindowState;
  if (M.WParam == SIZE_MAXIMIZED) FWindowState = wsMaximized;
  else if (M.WParam == SIZE_MINIMIZED) FWindowState = wsMinimized;
  else if (M.WParam == SIZE_RESTORED) FWindowState = wsNormal;
  TWinControl::WMSize(M);
  // What the controls draw may depend on the state (a status bar's size grip shows
  // only on a window that can be sized): all of it is drawn anew.
  if (FWindowState != was && FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void TCustomForm::PaintWindow(HDC DC) { UIPaintOnCanvas(FCanvas.get(), DC, nullptr, [this] { Paint(); }); }

void TCustomForm::Paint() {
  if (OnPaint) OnPaint(this);
}

void TCustomForm::WMNCDestroy(TMessage& M) {
  // The window is gone, so a later SetActiveControl must only remember its control and not try to
  // focus it.
  FActive = false;
  TWinControl::WMNCDestroy(M);
}

// ---------------------------------------------------------------------------
// THintWindow

THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner) {
  FColor = clInfoBk;
  FParentColor = false;
  FParentFont = false;
  if (Screen) FFont->Assign(Screen->GetHintFont());
  FVisible = false;
}

void THintWindow::WndProc(TMessage& M) {
  if (M.Msg == WM_MOUSEACTIVATE) {
    // A press on the hint must not activate it, as the form being worked in would lose the
    // activation.
    M.Result = MA_NOACTIVATE;
    return;
  }
  TCustomControl::WndProc(M);
}

void THintWindow::CreateParams(TCreateParams& P) {
  TCustomControl::CreateParams(P);
  // The styles are assigned, not added to the inherited ones, so nothing of a child window
  // remains.
  P.Style = WS_POPUP | WS_BORDER;
  // The mouse passes through it (the window system is told so as well): a click on a
  // control the hint covers belongs to that control.
  P.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_TRANSPARENT;
  P.WndParent = nullptr;
}

TRect THintWindow::CalcHintRect(int32_t MaxWidth, const String& AHint) {
  TRect r = Rect(0, 0, MaxWidth, 0);
  // The text is measured on a memory context, because the hint may have no window yet.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
  // DT_CALCRECT draws nothing: it wraps the text at MaxWidth and sets r to the space it needs, so
  // a short hint gets a narrow window.
  DrawText(dc, AHint, -1, &r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteDC(dc);
  r.Right += 6;
  r.Bottom += 2;
  return r;
}

void THintWindow::ActivateHint(TRect R, const String& AHint) {
  SetText(AHint);
  TRect desk = Screen->GetDesktopRect();
  // A hint spanning 750 to 900 on a desktop 800 wide moves left by 100, to 650 to 800. Left and
  // top are corrected last, so a hint larger than the desktop still shows its beginning.
  if (R.Right > desk.Right) OffsetRect(R, desk.Right - R.Right, 0);
  if (R.Bottom > desk.Bottom) OffsetRect(R, 0, desk.Bottom - R.Bottom);
  if (R.Left < desk.Left) OffsetRect(R, desk.Left - R.Left, 0);
  if (R.Top < desk.Top) OffsetRect(R, 0, desk.Top - R.Top);
  HandleNeeded();
  SetBounds(R.Left, R.Top, R.Width(), R.Height());
  // The hint is shown without being activated, so the keyboard focus stays where it is.
  SetWindowPos(FHandle, HWND_TOP, R.Left, R.Top, R.Width(), R.Height(), SWP_SHOWWINDOW | SWP_NOACTIVATE);
  Invalidate();
}

void THintWindow::Paint() {
  TRect r = GetClientRect();
  TCanvas* c = GetCanvas();
  c->GetBrush()->SetColor(FColor);
  c->FillRect(r);
  InflateRect(r, -2, -1);
  c->GetFont()->SetColor(clInfoText);
  SetBkMode(c->GetHandle(), TRANSPARENT);
  String t = GetText();
  DrawText(c->GetHandle(), t, -1, &r, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
}

// ---------------------------------------------------------------------------
// TApplication

namespace {

void ApplicationProcessPending() {
  if (Application) Application->ProcessMessages();
}

}  // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  SetProcessPendingProc(&ApplicationProcessPending);
}

TApplication::~TApplication() {
  if (FHandle) DeallocateHWnd(FHandle);
}

String TApplication::GetExeName() const {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // failure gives -1 and so an empty name.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? String(buf, static_cast<size_t>(n)) : String();
}

void TApplication::OwnWindowMessage(TMessage& M) {
  if (M.Msg == WM_TIMER) {
    if (M.WParam == kHintShowTimer) HintTimerExpired();
    else if (M.WParam == kHintHideTimer) HintHideExpired();
    return;
  }
  M.Result = DefWindowProc(FHandle, M.Msg, M.WParam, M.LParam);
}

// Offers a key message to the control before it is translated, shifted by CN_BASE to tell it from
// the real one. A nonzero answer means that the key was used; then ProcessMessage doesn't dispatch
// it.
bool TApplication::IsKeyMsg(TMsg& Msg) {
  if (Msg.message < WM_KEYDOWN || Msg.message > WM_SYSCHAR) return false;
  HWND wnd = GetCapture();
  if (!wnd) wnd = Msg.hwnd;
  // Windows that belong to no control don't know the shifted messages, so their keys take the
  // normal way.
  if (!FindControl(wnd)) return false;
  return SendMessage(wnd, CN_BASE + Msg.message, Msg.wParam, Msg.lParam) != 0;
}

// False means only that the queue was empty; a quit message also returns true and is seen through
// FTerminate.
bool TApplication::ProcessMessage(TMsg& Msg) {
  if (!PeekMessage(Msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (Msg.message == WM_QUIT) {
    FTerminate = true;
    return true;
  }
  if (Msg.message == WM_ENDSESSION && !Msg.hwnd) {
    EndSession();
    return true;
  }
  bool handled = false;
  if (OnMessage) OnMessage(Msg, handled);
  if (!handled && (Msg.message == WM_KEYDOWN || Msg.message == WM_SYSKEYDOWN || Msg.message == WM_LBUTTONDOWN ||
                   Msg.message == WM_RBUTTONDOWN || Msg.message == WM_MBUTTONDOWN))
    CancelHint();
  // An active menu is told of the message here but doesn't take it; only the key step below can
  // mark it as handled.
  if (!handled && IsMenuActive()) MenuLoopPress(Msg.hwnd, Msg.message, Msg.wParam);
  if (!handled && Msg.message >= WM_KEYDOWN && Msg.message <= WM_SYSCHAR && IsMenuActive())
    handled = MenuLoopKey(Msg.message, Msg.wParam);
  // A key that the menu, a shortcut or the dialog handling took makes no character.
  if (!handled && !IsKeyMsg(Msg)) {
    TranslateMessage(Msg);
    DispatchMessage(Msg);
  }
  // Contexts a control canvas took outside a paint go back after every message.
  FreeDeviceContexts();
  if (Msg.message == WM_MOUSEMOVE || Msg.message == WM_MOUSELEAVE || Msg.message == WM_LBUTTONUP ||
      Msg.message == WM_LBUTTONDOWN)
    DoMouseIdle();
  return true;
}

void TApplication::ProcessMessages() {
  TMsg m;
  while (ProcessMessage(m)) {
  }
}

void TApplication::HandleMessage() {
  TMsg m;
  // Unlike ProcessMessages, which returns once the queue is empty, this goes on to Idle and may
  // sleep there.
  if (!ProcessMessage(m)) Idle();
}

void TApplication::Idle() {
  DoMouseIdle();
  bool done = true;
  if (OnIdle) OnIdle(this, done);
  // OnIdle can set done to false to be called again without a wait. After termination there must
  // be no wait either, as no further message may come to end it.
  if (done && !FTerminate) WaitMessage();
}

void TApplication::DoMouseIdle() {
  TPoint p;
  GetCursorPos(p);
  TControl* c = nullptr;
  // The control under the mouse counts only while the cursor is inside and over one of the
  // windows.
  if (GetCursorInside() && WindowFromPoint(p)) c = FindDragTarget(p, true);
  TControl* capture = GetCaptureControl();
  // While the mouse is captured only the capturing control enters and leaves.
  if (capture && c != capture) c = nullptr;
  if (FMouseControl == c) return;
  TControl* old = FMouseControl;
  if (old) {
    // Cleared before the message is sent, so code run by the leave handler that comes back here
    // doesn't send a second one.
    FMouseControl = nullptr;
    old->Perform(CM_MOUSELEAVE, 0, 0);
  }
  FMouseControl = c;
  if (c) c->Perform(CM_MOUSEENTER, 0, 0);
  if (!c) CancelHint();
}

void TApplication::Run() {
  // The program's own loop: on the headless backend no test moves the clock now, so
  // it follows real time and the idle program sleeps as on a display.
  if (THeadlessBackend* headless = HeadlessBackend()) headless->SetRealTime();
  if (FMainForm && !FMainForm->GetVisible()) FMainForm->Show();
  do {
    try {
      // Exceptions are caught for each message, so a failing handler is reported and the loop goes
      // on. Backend errors leave Run.
      HandleMessage();
    } catch (const EUIBackendError&) {
      throw;
    } catch (const std::exception& e) {
      HandleException(this, e);
    }
  } while (!FTerminate);
}

// Only posts the quit message; FTerminate is set when ProcessMessage reads it, so the code running
// now finishes first.
void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::EndSession() {
  const bool first = !FEndingSession;
  // Set before Close, whose handlers may pump messages: a second end-of-session message arriving
  // then doesn't ask the form again.
  FEndingSession = true;
  if (first && FMainForm) FMainForm->Close();
  // Whatever the form answered, the session is over.
  Terminate();
}

void TApplication::HandleException(TObject* Sender, const std::exception& E) {
  // EAbort is the silent exception: it ends the current operation without a message to the user.
  if (dynamic_cast<const EAbort*>(&E)) return;
  if (OnException) OnException(Sender, E);
  else ShowException(E);
}

void TApplication::ShowException(const std::exception& E) {
  String msg = E.what();
  if (auto* ex = dynamic_cast<const Exception*>(&E)) msg = ex->Message;
  // "Disk full" is shown as "Disk full.", while a text that already ends in a full stop or is
  // empty stays unchanged.
  if (!msg.empty() && msg.back() != '.') msg += ".";
  FLastExceptionMessage = msg;
  MessageBox(msg, FTitle, MB_OK | MB_ICONHAND);
}

void TApplication::SetIcon(TBitmap* Picture, TColor Transparent) {
  const int32_t w = Picture->GetWidth(), h = Picture->GetHeight();
  // Converted first, so that a system colour given as the transparent one can match the pixels
  // read back.
  const TColor key = ColorToRGB(Transparent);
  std::vector<uint32_t> pixels;
  pixels.reserve(size_t(std::max(0, w)) * size_t(std::max(0, h)));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TColor c = Picture->GetCanvas()->GetPixel(x, y);
      // TColor holds red in the lowest byte, the icon wants it in the third. 0x112233 becomes
      // 0x332211, and with full opacity 0xFF332211; a pixel in the key colour becomes 0, fully
      // transparent.
      const uint32_t rgb = (uint32_t(c) & 0xFF) << 16 | (uint32_t(c) & 0xFF00) | (uint32_t(c) >> 16 & 0xFF);
      pixels.push_back(c == key ? 0 : 0xFF000000u | rgb);
    }
  UIBackend().SetIcon(w, h, pixels);
}

void TApplication::SetShowHint(bool v) {
  FShowHint = v;
  if (!v) CancelHint();
}

void TApplication::StartHintTimer(int32_t Ms, int32_t Id) {
  if (!FHandle) FHandle = AllocateHWnd([this](TMessage& m) { OwnWindowMessage(m); });
  // One hint timer runs at a time, so starting the hide timer ends the show timer and the other
  // way round.
  StopHintTimer();
  SetTimer(FHandle, static_cast<uintptr_t>(Id), static_cast<UINT>(Ms), nullptr);
  FHintTimer = Id;
}

void TApplication::StopHintTimer() {
  if (FHintTimer && FHandle) KillTimer(FHandle, static_cast<uintptr_t>(FHintTimer));
  FHintTimer = 0;
}

namespace {

bool ControlShowsHint(TControl* c) { return c && c->GetShowHint() && !c->GetHint().empty(); }

}  // namespace

void TApplication::HintMouseMessage(TControl* Control, TMessage& Message) {
  if (Message.Msg != WM_MOUSEMOVE || !FShowHint) return;
  // Further moves over the same control change nothing, so they neither restart the pause nor
  // close a visible hint.
  if (Control == FHintControl) return;
  // Read before CancelHint clears it: going from a control whose hint is showing to the next uses
  // the short pause.
  bool wasActive = FHintActive;
  CancelHint();
  // Kept even if the control has no hint, so later moves over it return early.
  FHintControl = Control;
  if (ControlShowsHint(Control)) StartHintTimer(wasActive ? HintShortPause : HintPause, static_cast<int32_t>(kHintShowTimer));
}

void TApplication::HintTimerExpired() {
  // A window timer repeats until it is killed, and this one is meant to fire once.
  StopHintTimer();
  if (!FHintControl || !ControlShowsHint(FHintControl)) return;
  TPoint p;
  GetCursorPos(p);
  // The mouse may have left since the timer was started, so the control under it is looked up
  // again.
  if (FindDragTarget(p, true) != FHintControl) return;
  FHint = FHintControl->GetHint();
  if (!FHintWindow) FHintWindow = new THintWindow(this);
  FHintWindow->GetFont()->Assign(Screen->GetHintFont());
  // The hint wraps at a quarter of the screen: 480 pixels on a screen 1920 wide. It goes 20 pixels
  // below the mouse position, clear of the pointer.
  TRect r = FHintWindow->CalcHintRect(Screen->GetWidth() / 4, FHint);
  OffsetRect(r, p.X, p.Y + 20);
  FHintWindow->ActivateHint(r, FHint);
  FHintActive = true;
  HintChanged();
  StartHintTimer(HintHidePause, static_cast<int32_t>(kHintHideTimer));
}

void TApplication::HintChanged() {
  // Without an OnHint handler the hint goes out as a hint action, which a status
  // pane showing hints takes.
  if (OnHint) {
    OnHint(this);
    return;
  }
  THintAction action(nullptr);
  action.SetHint(FHint);
  action.Execute();
}

// FHintControl is kept, unlike in CancelHint, so a hint that timed out doesn't come back while the
// mouse moves on over the same control.
void TApplication::HintHideExpired() {
  StopHintTimer();
  if (FHintWindow && FHintWindow->HandleAllocated()) FHintWindow->ReleaseHandle();
  FHintActive = false;
}

void TApplication::CancelHint() {
  StopHintTimer();
  if (FHintWindow && FHintWindow->HandleAllocated()) FHintWindow->ReleaseHandle();
  FHintActive = false;
  FHintControl = nullptr;
}

// Clears the pointers kept to a control that is going away; the mouse handling or a hint timer
// would otherwise use them later.
void TApplication::ForgetControl(TControl* Control) {
  if (FMouseControl == Control) FMouseControl = nullptr;
  if (FHintControl == Control) CancelHint();
  if (FMainForm == Control) FMainForm = nullptr;
}

// ---------------------------------------------------------------------------
// TScreen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner), FHintFont(std::make_unique<TFont>()) {
  static const std::pair<TCursor, int32_t> standard[] = {
      {crDefault, IDC_ARROW}, {crArrow, IDC_ARROW},     {crCross, IDC_CROSS},         {crIBeam, IDC_IBEAM},
      {crSizeNESW, IDC_SIZENESW}, {crSizeNS, IDC_SIZENS}, {crSizeNWSE, IDC_SIZENWSE}, {crSizeWE, IDC_SIZEWE},
      {crUpArrow, IDC_UPARROW}, {crHourGlass, IDC_WAIT}, {crDrag, IDC_ARROW},         {crNoDrop, IDC_NO},
      {crHSplit, IDC_SIZEWE},   {crVSplit, IDC_SIZENS},  {crMultiDrag, IDC_ARROW},    {crSQLWait, IDC_WAIT},
      {crNo, IDC_NO},           {crAppStart, IDC_APPSTARTING}, {crHelp, IDC_HELP},    {crHandPoint, IDC_HAND},
      {crSizeAll, IDC_SIZEALL}};
  for (auto& [n, id] : standard) FCursors[n] = LoadCursor(nullptr, id);
}

TScreen::~TScreen() {
  // Each entry is emptied before ReleaseCursor searches the map, so a handle found under several
  // numbers is destroyed once, with the last of them.
  for (auto& [index, handle] : FCursors) ReleaseCursor(std::exchange(handle, nullptr));
}

void TScreen::ReleaseCursor(HCURSOR Handle) {
  // One image may be registered under several numbers: it goes with the last of them.
  for (const auto& [index, handle] : FCursors)
    if (handle == Handle) return;
  DestroyCursor(Handle);
}

int32_t TScreen::GetWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int32_t TScreen::GetHeight() { return GetSystemMetrics(SM_CYSCREEN); }
TRect TScreen::GetDesktopRect() { return Rect(0, 0, GetWidth(), GetHeight()); }
TRect TScreen::GetWorkAreaRect() { return UIBackend().GetWorkArea(); }

// The desktop is treated as a single monitor, so the index makes no difference.
TMonitor TScreen::GetMonitors(int32_t) {
  TMonitor m;
  m.BoundsRect = GetDesktopRect();
  m.WorkareaRect = m.BoundsRect;
  return m;
}

HCURSOR TScreen::GetCursors(TCursor Index) {
  auto it = FCursors.find(Index);
  // An unknown number or an empty entry falls back to the default cursor, which is why SetCursors
  // puts the arrow there when given nullptr.
  if (it != FCursors.end() && it->second) return it->second;
  return FCursors[crDefault];
}

void TScreen::SetCursors(TCursor Index, HCURSOR Handle) {
  if (Index == crDefault && !Handle) Handle = LoadCursor(nullptr, IDC_ARROW);
  // The screen owns the cursors it is given: the one replaced is freed.
  HCURSOR replaced = std::exchange(FCursors[Index], Handle);
  // Setting the same handle again must not free it. Otherwise the new one is already stored, so
  // ReleaseCursor checks the map as it now stands.
  if (replaced != Handle) ReleaseCursor(replaced);
}

void TScreen::SetCursor(TCursor v) {
  if (FCursor == v) return;
  FCursor = v;
  ::SetCursor(GetCursors(v));
}

// ---------------------------------------------------------------------------
// Hooks for the control units

void UIForgetControl(TControl* Control) {
  if (Application) Application->ForgetControl(Control);
  // If the control had the focus, its form must forget it too. A control without a window gives
  // nullptr in the cast, which RemoveFocusFromForm ignores.
  if (Screen && Screen->GetActiveControl() == Control) RemoveFocusFromForm(dynamic_cast<TWinControl*>(Control));
}

bool UIIsMenuKey(TWinControl* Control, TMessage& M) {
  TCustomForm* f = GetParentForm(Control);
  // A control outside a form, or in a form without a menu, has no menu shortcuts, so the key goes
  // on to the other handling.
  return f && f->GetMenu() && f->GetMenu()->IsShortCut(M);
}

void RemoveFocusFromForm(TWinControl* Control) {
  if (!Control) return;
  TCustomForm* f = GetParentForm(Control);
  if (f) f->DefocusControl(Control, true);
}
