// Forms, the application object and the screen: TCustomForm/TForm with showing,
// closing, modal loops, the active control and dialog keys; TApplication with the
// message loop, hints and the exception handler; TScreen with its size, cursors
// and the one monitor; THintWindow.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "controls.h"

class TMainMenu;

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;  // the controls use bsNone and bsSingle
enum TPosition : uint8_t {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
enum TFormStyle : uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
enum TFormStateItem : uint8_t { fsCreating, fsVisible, fsShowing, fsModal, fsCreatedMDIChild, fsActivated };
using TFormState = TSet<TFormStateItem>;

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  // Fires OnCreate; the code that builds a form calls it once the form is complete
  // (TApplication::CreateForm does).
  virtual void AfterConstruction();

  void Show();
  void Hide() { SetVisible(false); }
  TModalResult ShowModal();
  void Close();
  virtual bool CloseQuery();
  // Frees the form once the message being handled is done.
  void Release();
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }
  TFormState GetFormState() const { return FFormState; }

  TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle v);
  TPosition GetPosition() const { return FPosition; }
  void SetPosition(TPosition v) { FPosition = v; }
  TWindowState GetWindowState() const { return FWindowState; }
  void SetWindowState(TWindowState v) { FWindowState = v; }
  TFormStyle GetFormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle v) { FFormStyle = v; }
  TMainMenu* GetMenu() const { return FMenu; }
  void SetMenu(TMainMenu* v);
  bool GetKeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool v) { FKeyPreview = v; }
  bool GetActive() const { return FActive; }
  TCanvas* GetCanvas() { return FCanvas.get(); }

  TWinControl* GetActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* Control);
  void FocusControl(TWinControl* Control);
  void DefocusControl(TWinControl* Control, bool Removing);
  // Called when a window inside the form received the focus; false refuses it.
  bool SetFocusedControl(TWinControl* Control);
  void SetFocus() override;
  bool CanFocus() override { return FVisible && FEnabled; }

  TNotifyEvent OnCreate, OnDestroy, OnShow, OnHide, OnActivate, OnDeactivate, OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  void CMShowingChanged(TMessage& M) override;
  void CMDialogKey(TMessage& M) override;
  void CMVisibleChanged(TMessage& M) override;
  void WMPaint(TMessage& M) override;
  // Takes the window's state from the size message (the window manager maximises,
  // minimises and restores the window).
  void WMSize(TMessage& M) override;
  void PaintWindow(HDC DC) override;
  void WMNCDestroy(TMessage& M) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  virtual void Paint();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& Action);
  virtual void Activate();
  virtual void Deactivate();
  void SetActive(bool Value);
  void SetWindowFocus();
  void CloseModal();
  void PlaceOnScreen();

  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
  TFormStyle FFormStyle = fsNormal;
  TMainMenu* FMenu = nullptr;
  bool FKeyPreview = false;
  bool FActive = false;
  bool FCreated = false;
  bool FPlaced = false;
  TModalResult FModalResult = mrNone;
  TFormState FFormState;
  TWinControl* FActiveControl = nullptr;
  TWinControl* FFocusedControl = nullptr;
  std::unique_ptr<TControlCanvas> FCanvas;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// A small window that shows a hint text in the tooltip colours.
class THintWindow : public TCustomControl {
 public:
  explicit THintWindow(TComponent* AOwner);
  // Shows the window at Rect (screen coordinates) with AHint.
  virtual void ActivateHint(TRect Rect, const String& AHint);
  // The rectangle (at the origin) the hint text needs, at most MaxWidth wide.
  virtual TRect CalcHintRect(int32_t MaxWidth, const String& AHint);
  void ReleaseHandle() { DestroyHandle(); }

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  void WMNCHitTest(TMessage& M) override { M.Result = HTTRANSPARENT; }
  void WndProc(TMessage& M) override;
};

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TMessageEvent = std::function<void(TMsg& Msg, bool& Handled)>;

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // The program's icon, which the window system shows for its windows: Picture with
  // its pixels of the colour Transparent left out.
  void SetIcon(TBitmap* Picture, TColor Transparent);
  void Initialize() {}
  // Takes a built form: the first one becomes the main form; fires its OnCreate.
  template <typename T>
  T* CreateForm(T* Form) {
    if (!FMainForm) FMainForm = Form;
    Form->AfterConstruction();
    return Form;
  }
  void Run();
  void ProcessMessages();
  void HandleMessage();
  void Terminate();
  bool GetTerminated() const { return FTerminate; }
  // Clears the terminated state so that a further loop can run (tests run several).
  void ResetTerminated() {
    FTerminate = false;
    FEndingSession = false;
  }
  // The session ends (the thread message WM_ENDSESSION: SIGTERM at logout, SIGINT or
  // SIGHUP from the terminal, or the display gone): the main form is closed as by its
  // close button, and the program ends. From then on no message box is shown: nobody,
  // or no screen, is left to answer it (its text still goes to the error stream).
  void EndSession();
  bool GetEndingSession() const { return FEndingSession; }
  TCustomForm* GetMainForm() const { return FMainForm; }
  void SetMainForm(TCustomForm* v) { FMainForm = v; }
  const String& GetTitle() const { return FTitle; }
  void SetTitle(const String& v) { FTitle = v; }
  String GetExeName() const;
  HWND GetHandle() const { return FHandle; }

  void HandleException(TObject* Sender, const std::exception& E);
  void ShowException(const std::exception& E);
  // The text of the last exception the default handler showed (for tests and logs).
  const String& GetLastExceptionMessage() const { return FLastExceptionMessage; }
  int32_t MessageBox(const String& Text, const String& Caption, UINT Flags);

  // Hints.
  bool GetShowHint() const { return FShowHint; }
  void SetShowHint(bool v);
  TColor HintColor = clInfoBk;
  int32_t HintPause = 500, HintShortPause = 50, HintHidePause = 2500;
  const String& GetHint() const { return FHint; }
  void CancelHint();
  void HintMouseMessage(TControl* Control, TMessage& Message);
  THintWindow* GetHintWindow() const { return FHintWindow; }
  // The control under the mouse, as CM_MOUSEENTER/CM_MOUSELEAVE last told it.
  TControl* GetMouseControl() const { return FMouseControl; }
  void ForgetControl(TControl* Control);

  TNotifyEvent OnHint;
  TExceptionEvent OnException;
  TIdleEvent OnIdle;
  TMessageEvent OnMessage;

 private:
  bool ProcessMessage(TMsg& Msg);
  bool IsKeyMsg(TMsg& Msg);
  void Idle();
  void DoMouseIdle();
  void HintTimerExpired();
  // The hint changed: OnHint, or a hint action offered to the controls.
  void HintChanged();
  void HintHideExpired();
  void StartHintTimer(int32_t Ms, int32_t Id);
  void StopHintTimer();
  void OwnWindowMessage(TMessage& M);

  HWND FHandle = nullptr;
  TCustomForm* FMainForm = nullptr;
  String FTitle;
  bool FTerminate = false;
  bool FEndingSession = false;
  bool FShowHint = true;
  String FHint, FLastExceptionMessage;
  TControl* FMouseControl = nullptr;
  TControl* FHintControl = nullptr;
  bool FHintActive = false;
  THintWindow* FHintWindow = nullptr;
  int32_t FHintTimer = 0;
};

struct TMonitor {
  int32_t MonitorNum = 0;
  bool Primary = true;
  TRect BoundsRect, WorkareaRect;
  int32_t GetWidth() const { return BoundsRect.Width(); }
  int32_t GetHeight() const { return BoundsRect.Height(); }
  int32_t GetLeft() const { return BoundsRect.Left; }
  int32_t GetTop() const { return BoundsRect.Top; }
};

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;
  int32_t GetWidth();
  int32_t GetHeight();
  TRect GetDesktopRect();
  // The work area a window manager announces (the screen less its panels), else the screen.
  TRect GetWorkAreaRect();
  int32_t GetPixelsPerInch() const { return 96; }
  int32_t GetMonitorCount() const { return 1; }
  TMonitor GetMonitors(int32_t Index);
  TMonitor MonitorFromPoint(TPoint) { return GetMonitors(0); }
  TMonitor MonitorFromWindow(HWND) { return GetMonitors(0); }
  // The cursor of a number: the standard ones are preset; others are registered.
  // The screen owns a registered cursor and frees it when it is replaced or the
  // screen goes.
  HCURSOR GetCursors(TCursor Index);
  void SetCursors(TCursor Index, HCURSOR Handle);
  // A cursor for the whole application (crDefault: each control's own).
  TCursor GetCursor() const { return FCursor; }
  void SetCursor(TCursor v);
  TFont* GetHintFont() { return FHintFont.get(); }
  TCustomForm* GetActiveForm() const { return FActiveForm; }
  TWinControl* GetActiveControl() const { return FActiveControl; }
  int32_t GetFormCount() const { return static_cast<int32_t>(FForms.size()); }
  TCustomForm* GetForms(int32_t Index) const { return FForms.at(static_cast<size_t>(Index)); }

 private:
  friend class TCustomForm;
  // Frees Handle unless it is a standard cursor or still registered under a number.
  void ReleaseCursor(HCURSOR Handle);
  std::map<TCursor, HCURSOR> FCursors;
  TCursor FCursor = crDefault;
  std::unique_ptr<TFont> FHintFont;
  TCustomForm* FActiveForm = nullptr;
  TWinControl* FActiveControl = nullptr;
  std::vector<TCustomForm*> FForms;
};

extern TApplication* Application;
extern TScreen* Screen;
