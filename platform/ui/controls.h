// The control model of the class framework: TControl (bounds, alignment, anchors,
// constraints, visibility, mouse and key handling), TWinControl (a window with
// children, focus and tab order), TGraphicControl (window-less, painted and fed
// mouse input by its parent) and TCustomControl (a window with its own canvas).
// Messages reach a control through WndProc and Dispatch, which call the
// message-handler virtuals; derived classes override those and call the base.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "classes.h"
#include "graphics.h"
#include "messages.h"
#include "winpaint.h"
#include "winuser.h"

class TWinControl;
class TCustomForm;
class TPopupMenu;
class TDockTree;
class TBasicAction;
class TBasicActionLink;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
enum TBiDiMode : uint8_t { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum TControlStyleItem : uint8_t {
  csAcceptsControls, csCaptureMouse, csDesignInteractive, csClickEvents, csFramed, csSetCaption, csOpaque,
  csDoubleClicks, csFixedWidth, csFixedHeight, csNoDesignVisible, csReplicatable, csNoStdEvents,
  csDisplayDragImage, csReflector, csActionClient, csMenuEvents, csNeedsBorderPaint, csParentBackground
};
using TControlStyle = TSet<TControlStyleItem>;
enum TControlStateItem : uint8_t {
  csLButtonDown, csClicked, csPalette, csReadingState, csAlignmentNeeded, csFocusing, csCreating,
  csPaintCopy, csCustomPaint, csDestroyingHandle, csDocking
};
using TControlState = TSet<TControlStateItem>;

// Cursor numbers: the framework's standard ones are negative; the library registers
// its own positive numbers with the screen.
using TCursor = int16_t;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSize = -22,
                  crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10,
                  crHourGlass = -11, crDrag = -12, crNoDrop = -13, crHSplit = -14, crVSplit = -15,
                  crMultiDrag = -16, crSQLWait = -17, crNo = -18, crAppStart = -19, crHelp = -20,
                  crHandPoint = -21, crSizeAll = -22;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent = std::function<void(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled)>;
using TWndMethod = std::function<void(TMessage&)>;

TShiftState KeysToShiftState(uint32_t Keys);
TShiftState KeyDataToShiftState(LPARAM KeyData);
// Whether Key is the accelerator ('&' prefix) of Caption, case-insensitively.
bool IsAccel(uint32_t Key, const String& Caption);

// Minimum and maximum sizes; 0 means no limit.
class TSizeConstraints : public TPersistent {
 public:
  explicit TSizeConstraints(class TControl* Control) : FControl(Control) {}
  int32_t GetMinWidth() const { return FMinWidth; }
  int32_t GetMinHeight() const { return FMinHeight; }
  int32_t GetMaxWidth() const { return FMaxWidth; }
  int32_t GetMaxHeight() const { return FMaxHeight; }
  void SetMinWidth(int32_t v);
  void SetMinHeight(int32_t v);
  void SetMaxWidth(int32_t v);
  void SetMaxHeight(int32_t v);
  void Apply(int32_t& Width, int32_t& Height) const;

 private:
  void Changed();
  class TControl* FControl;
  int32_t FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
};

struct TWndClassInfo {
  DWORD style = 0;
};

struct TCreateParams {
  String Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
  TWndClassInfo WindowClass;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // Geometry, in the parent's client coordinates.
  int32_t GetLeft() const { return FLeft; }
  int32_t GetTop() const { return FTop; }
  int32_t GetWidth() const { return FWidth; }
  int32_t GetHeight() const { return FHeight; }
  void SetLeft(int32_t v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int32_t v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int32_t v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int32_t v) { SetBounds(FLeft, FTop, FWidth, v); }
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TRect GetBoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
  virtual TRect GetClientRect();
  int32_t GetClientWidth() { return GetClientRect().Right; }
  int32_t GetClientHeight() { return GetClientRect().Bottom; }
  void SetClientWidth(int32_t v) { SetClientSize(TSize{v, GetClientHeight()}); }
  void SetClientHeight(int32_t v) { SetClientSize(TSize{GetClientWidth(), v}); }
  virtual TPoint GetClientOrigin();
  TPoint ClientToScreen(TPoint P);
  TPoint ScreenToClient(TPoint P);
  TAlign GetAlign() const { return FAlign; }
  void SetAlign(TAlign v);
  TAnchors GetAnchors() const { return FAnchors; }
  void SetAnchors(TAnchors v);
  TSizeConstraints* GetConstraints() { return FConstraints.get(); }

  bool GetVisible() const { return FVisible; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible itself and every parent up to a shown window.
  bool IsShowing();
  bool GetEnabled() const { return FEnabled; }
  virtual void SetEnabled(bool v);

  TColor GetColor() const { return FColor; }
  void SetColor(TColor v);
  bool GetParentColor() const { return FParentColor; }
  void SetParentColor(bool v);
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* v);
  bool GetParentFont() const { return FParentFont; }
  void SetParentFont(bool v);

  String GetCaption() { return GetText(); }
  void SetCaption(const String& v) { SetText(v); }
  String GetText();
  void SetText(const String& v);
  const String& GetHint() const { return FHint; }
  void SetHint(const String& v) { FHint = v; }
  bool GetShowHint() const { return FShowHint; }
  void SetShowHint(bool v);
  bool GetParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool v);
  TCursor GetCursor() const { return FCursor; }
  void SetCursor(TCursor v);
  TPopupMenu* GetPopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* v) { FPopupMenu = v; }
  TControlStyle GetControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle v) { FControlStyle = v; }
  TControlState GetControlState() const { return FControlState; }
  void SetControlState(TControlState v) { FControlState = v; }
  TBiDiMode GetBiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode v);
  bool GetParentBiDiMode() const { return FParentBiDiMode; }
  void SetParentBiDiMode(bool v);
  bool UseRightToLeftAlignment() const { return FBiDiMode == bdRightToLeft; }
  bool UseRightToLeftReading() const { return FBiDiMode != bdLeftToRight; }
  bool GetMouseCapture();
  void SetMouseCapture(bool v);

  TWinControl* GetParent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);
  TWndMethod GetWindowProc() const { return FWindowProc; }
  // Replaces the control's message entry point; the previous one is returned by GetWindowProc first.
  void SetWindowProc(TWndMethod v) { FWindowProc = std::move(v); }

  virtual void Invalidate();
  virtual void Repaint();
  virtual void Update();
  void Refresh() { Repaint(); }
  void BringToFront();
  void SendToBack();
  LRESULT Perform(UINT Msg, WPARAM WParam, LPARAM LParam);
  // The entry point every message goes through: WindowProc, which is WndProc unless replaced.
  void SendWindowProc(TMessage& Message);
  virtual void WndProc(TMessage& Message);
  virtual void Dispatch(TMessage& Message);
  virtual void DefaultHandler(TMessage& Message);

  virtual void Click();
  virtual void DblClick();
  // Docks the control into a dock site (laid out by the site's dock manager), or with
  // nullptr takes it out of its site and hides it.
  void ManualDock(TWinControl* NewDockSite);
  // The dock site the control is docked in, or nullptr.
  TWinControl* GetHostDockSite() const;
  // The action the control follows (caption, enabled, hint, visibility; a click runs
  // it when the control has no OnClick of its own).
  TBasicAction* GetAction() const;
  void SetAction(TBasicAction* v);
  TBasicActionLink* GetActionLink() const { return FActionLink.get(); }
  // An action offered to the controls (a hint action); true when the control took it.
  virtual bool ExecuteAction(TBasicAction* Action);

  TNotifyEvent OnClick, OnDblClick, OnResize;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TMouseWheelUpDownEvent OnMouseWheelUp, OnMouseWheelDown;

 protected:
  friend class TWinControl;
  friend class TSizeConstraints;
  virtual void SetClientSize(TSize S);
  virtual void Resize();
  virtual void Loaded() override;
  virtual void RequestAlign();
  virtual void VisibleChanging() {}
  virtual bool CanResize(int32_t& NewWidth, int32_t& NewHeight);
  bool CheckNewSize(int32_t& NewWidth, int32_t& NewHeight);
  void UpdateAnchorRules();
  void InvalidateControl(bool IsVisible, bool IsOpaque);
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos);
  virtual bool DoMouseWheelDown(TShiftState Shift, TPoint MousePos);
  virtual bool DoMouseWheelUp(TShiftState Shift, TPoint MousePos);
  virtual void SetZOrder(bool TopMost);
  virtual void ParentColorChanged();
  virtual void ParentFontChanged();
  virtual void FontChanged();
  virtual String GetTextStorage();
  virtual void SetTextStorage(const String& v);
  // The link kind of the control (the framework's action-link class).
  virtual std::unique_ptr<TBasicActionLink> CreateActionLink();
  // The action (Sender) changed, or was just set; CheckDefaults keeps values the
  // control already has.
  virtual void ActionChange(TObject* Sender, bool CheckDefaults);
  std::unique_ptr<TBasicActionLink> FActionLink;

  // Message handlers.
  virtual void WMLButtonDown(TMessage& M);
  virtual void WMLButtonUp(TMessage& M);
  virtual void WMLButtonDblClk(TMessage& M);
  virtual void WMRButtonDown(TMessage& M);
  virtual void WMRButtonUp(TMessage& M);
  virtual void WMRButtonDblClk(TMessage& M);
  virtual void WMMButtonDown(TMessage& M);
  virtual void WMMButtonUp(TMessage& M);
  virtual void WMMouseMove(TMessage& M);
  virtual void WMMouseWheel(TMessage& M);
  virtual void WMCancelMode(TMessage& M);
  virtual void WMWindowPosChanged(TMessage& M);
  virtual void CMEnabledChanged(TMessage& M);
  virtual void CMVisibleChanged(TMessage& M);
  virtual void CMTextChanged(TMessage& M);
  virtual void CMFontChanged(TMessage& M);
  virtual void CMColorChanged(TMessage& M);
  virtual void CMParentColorChanged(TMessage& M);
  virtual void CMParentFontChanged(TMessage& M);
  virtual void CMParentShowHintChanged(TMessage& M);
  virtual void CMMouseEnter(TMessage& M);
  virtual void CMMouseLeave(TMessage& M);
  virtual void CMHitTest(TMessage& M);
  virtual void CMHintShow(TMessage& M) { (void)M; }
  virtual void CMBiDiModeChanged(TMessage& M);
  virtual void CMParentBiDiModeChanged(TMessage& M);

  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TWinControl* FParent = nullptr;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  TPoint FAnchorRules;           // right/bottom distances or centres, per the anchors
  TSize FOriginalParentSize{-1, -1};
  bool FAnchorMove = false;
  std::unique_ptr<TSizeConstraints> FConstraints;
  bool FVisible = true, FEnabled = true;
  TColor FColor = clWindow;
  bool FParentColor = true;
  std::unique_ptr<TFont> FFont;
  bool FParentFont = true;
  String FText, FHint;
  bool FShowHint = false, FParentShowHint = true;
  TCursor FCursor = crDefault;
  TPopupMenu* FPopupMenu = nullptr;
  TControlStyle FControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  TControlState FControlState;
  TBiDiMode FBiDiMode = bdLeftToRight;
  bool FParentBiDiMode = true;
  TWndMethod FWindowProc;

 private:
  void DoMouseDown(TMessage& M, TMouseButton Button, TShiftState Shift);
  void DoMouseUp(TMessage& M, TMouseButton Button);
};

// The focused control of the application, the control under the mouse and the
// control that has the mouse captured (a window-less control's parent holds the capture).
TControl* GetCaptureControl();
void SetCaptureControl(TControl* Control);
// The control behind a window handle, or nullptr.
TWinControl* FindControl(HWND Wnd);
// The window-less or windowed control at a screen point, as hover tracking sees it.
TControl* FindDragTarget(TPoint ScreenPos, bool AllowDisabled);
TCustomForm* GetParentForm(TControl* Control);
// Whether the control is the focused one or contains it.
bool ContainsFocus(TControl* Control);

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  HWND GetHandle();  // creates the window when needed
  bool HandleAllocated() const { return FHandle != nullptr; }
  void HandleNeeded();
  void RecreateWnd();
  // A parent given as a bare window (a control inside a non-framework window).
  HWND GetParentWindow() const { return FParentWindow; }
  void SetParentWindow(HWND v);

  int32_t GetControlCount() const { return static_cast<int32_t>(FControls.size() + FWinControls.size()); }
  // Window-less children first, then windowed ones, each in z-order from the bottom.
  TControl* GetControl(int32_t Index) const;
  int32_t GetTabOrder();
  void SetTabOrder(int32_t v);
  bool GetTabStop() const { return FTabStop; }
  void SetTabStop(bool v);
  void GetTabOrderList(std::vector<TWinControl*>& List);
  TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop, bool CheckParent);
  void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
  // Focuses the first child in tab order that can take the focus.
  void SelectFirst();
  TControl* ControlAtPos(TPoint Pos, bool AllowDisabled, bool AllowWinControls = false);
  bool ContainsControl(TControl* Control);
  void InsertControl(TControl* Control);
  void RemoveControl(TControl* Control);
  void Broadcast(TMessage& Message);
  void NotifyControls(UINT Msg);

  virtual bool CanFocus();
  bool Focused();
  virtual void SetFocus();
  void DisableAlign() { ++FAlignLevel; }
  void EnableAlign();
  void Realign();
  void AlignControl(TControl* AControl);
  bool GetDoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool v) { FDoubleBuffered = v; }
  bool GetCtl3D() const { return FCtl3D; }
  void SetCtl3D(bool v);
  bool GetParentCtl3D() const { return FParentCtl3D; }
  void SetParentCtl3D(bool v) { FParentCtl3D = v; }
  bool GetShowing() const { return FShowing; }
  // Docking: a dock site whose dock manager lays out the controls docked into it.
  bool GetDockSite() const { return FDockSite; }
  void SetDockSite(bool v);
  bool GetUseDockManager() const { return FUseDockManager; }
  void SetUseDockManager(bool v);
  TDockTree* GetDockManager() const { return FDockManager.get(); }
  std::function<void(TObject* Sender, TControl* Client, TWinControl* NewTarget, bool& Allow)> OnUnDock;
  TRect GetClientRect() override;
  TPoint GetClientOrigin() override;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void Invalidate() override;
  void Update() override;
  void Repaint() override;
  void ScrollBy(int32_t DeltaX, int32_t DeltaY);
  // Paints this window and its window-less children through DC (the parent
  // background path of the transparent controls uses it with WM_ERASEBKGND).
  void PaintTo(HDC DC, int32_t X, int32_t Y);

  void WndProc(TMessage& Message) override;
  void Dispatch(TMessage& Message) override;
  void DefaultHandler(TMessage& Message) override;
  void MainWndProc(TMessage& Message);

  TNotifyEvent OnEnter, OnExit;
  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;

 protected:
  friend class TControl;
  friend class TCustomForm;
  friend class TApplication;
  friend class TDockTree;
  // Makes the dock manager of a dock site that uses one (the framework's dock tree).
  virtual std::unique_ptr<TDockTree> CreateDockManager();
  void UpdateDockManager();
  virtual void CreateParams(TCreateParams& Params);
  virtual void CreateWindowHandle(const TCreateParams& Params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void CreateHandle();
  virtual void DestroyHandle();
  virtual void AlignControls(TControl* AControl, TRect& Rect);
  virtual void AdjustClientRect(TRect& Rect);
  virtual void PaintWindow(HDC DC);
  void PaintControls(HDC DC, TControl* First);
  void PaintHandler(TMessage& M);
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);
  bool DoKeyDown(TMessage& M);
  bool DoKeyUp(TMessage& M);
  bool DoKeyPress(TMessage& M);
  virtual void DoEnter();
  virtual void DoExit();
  void UpdateShowing();
  void UpdateControlState();
  void SetZOrder(bool TopMost) override;
  void SetZOrderPosition(TControl* Control, bool TopMost);
  void FontChanged() override;
  virtual bool IsControlMouseMsg(TMessage& M);

  virtual void WMPaint(TMessage& M);
  virtual void WMEraseBkgnd(TMessage& M);
  virtual void WMNCPaint(TMessage& M);
  virtual void WMNCHitTest(TMessage& M);
  virtual void WMSize(TMessage& M);
  virtual void WMMove(TMessage& M);
  virtual void WMSetFocus(TMessage& M);
  virtual void WMKillFocus(TMessage& M);
  virtual void WMSetCursor(TMessage& M);
  virtual void WMKeyDown(TMessage& M);
  virtual void WMKeyUp(TMessage& M);
  virtual void WMChar(TMessage& M);
  virtual void WMSysKeyDown(TMessage& M);
  virtual void WMSysChar(TMessage& M);
  virtual void WMGetDlgCode(TMessage& M);
  virtual void WMHScroll(TMessage& M);
  virtual void WMVScroll(TMessage& M);
  virtual void WMNCDestroy(TMessage& M);
  virtual void WMWindowPosChanging(TMessage& M);
  virtual void CNKeyDown(TMessage& M);
  virtual void CNKeyUp(TMessage& M);
  virtual void CNChar(TMessage& M);
  virtual void CNSysChar(TMessage& M);
  virtual void CMDialogKey(TMessage& M);
  virtual void CMDialogChar(TMessage& M);
  virtual void CMFocusChanged(TMessage& M);
  virtual void CMWantSpecialKey(TMessage& M) { M.Result = 0; }
  virtual void CMChildKey(TMessage& M) { M.Result = 0; }
  virtual void CMEnter(TMessage& M);
  virtual void CMExit(TMessage& M);
  virtual void CMShowingChanged(TMessage& M);
  virtual void CMRecreateWnd(TMessage& M);
  void CMEnabledChanged(TMessage& M) override;
  void CMVisibleChanged(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void CMColorChanged(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;
  void CMParentFontChanged(TMessage& M) override;

  String GetTextStorage() override;
  void SetTextStorage(const String& v) override;
  TControl* FindVisibleChildAt(TPoint P);
  void UpdateBounds();

  HWND FHandle = nullptr;
  HWND FParentWindow = nullptr;
  std::vector<TControl*> FControls;        // window-less children, bottom to top
  std::vector<TWinControl*> FWinControls;  // windowed children, bottom to top
  std::vector<TWinControl*> FTabList;
  bool FTabStop = false;
  bool FShowing = false;
  bool FDoubleBuffered = false;
  bool FCtl3D = true, FParentCtl3D = true;
  int32_t FAlignLevel = 0;
  WNDPROC FDefWndProc = DefWindowProc;
  bool FDestroyingHandle = false;
  bool FDockSite = false, FUseDockManager = false;
  std::unique_ptr<TDockTree> FDockManager;
};

// The canvas of a control. Outside a paint it obtains a device context on the
// control's window by itself when first drawn on (for a window-less control: on its
// parent's window, moved and clipped to the control); that context is given back
// after the message being handled, so a control may draw from a timer or a call.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(TControl* Control) : FControl(Control) {}
  ~TControlCanvas() override;
  TControl* GetControl() const { return FControl; }
  void FreeHandle();

 protected:
  void CreateHandle() override;

 private:
  TControl* FControl;
  HDC FDeviceContext = nullptr;
  HWND FWindowHandle = nullptr;
};

// Gives back every device context that a control canvas took outside a paint.
void FreeDeviceContexts();

class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;
  TCanvas* GetCanvas() { return FCanvas.get(); }

 protected:
  virtual void Paint() {}
  void WMPaint(TMessage& M);
  void Dispatch(TMessage& Message) override;
  std::unique_ptr<TControlCanvas> FCanvas;
};

class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;
  TCanvas* GetCanvas() { return FCanvas.get(); }

 protected:
  virtual void Paint() {}
  void PaintWindow(HDC DC) override;
  void DestroyWnd() override;
  void WMPaint(TMessage& M) override;
  std::unique_ptr<TControlCanvas> FCanvas;
};

// The mouse's wheel and state as the framework reports them.
struct TMouse {
  bool WheelPresent = true;
  int32_t WheelScrollLines = 3;
  bool GetCapture() const { return ::GetCapture() != nullptr; }
  TPoint GetCursorPos() const {
    TPoint p;
    ::GetCursorPos(p);
    return p;
  }
};
extern TMouse* Mouse;
