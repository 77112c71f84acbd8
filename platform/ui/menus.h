// Menus of the class framework: TMenuItem trees, the main menu shown as a form's
// menu bar, popup menus, drop-down windows, owner drawing through the items'
// measure and draw events, shortcuts, and the menu-related window services
// (item rectangles, window regions, the drop-down window of a device context).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "actnlist.h"
#include "controls.h"
#include "imglist.h"

class TMenu;
class TMenuItem;
using HMENU = TMenuItem*;  // a menu handle is the item whose children it shows

enum TOwnerDrawStateItem : uint8_t {
  odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight, odInactive, odNoAccel,
  odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit
};
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;
enum TMenuBreak : uint8_t { mbNone, mbBreak, mbBarBreak };
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
TShortCut ShortCut(uint16_t Key, TShiftState Shift);
// "Ctrl+O", "Shift+Del", "F5" and the like.
String ShortCutToText(TShortCut Value);
String StripHotkey(const String& Text);

using TMenuMeasureItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, int32_t& Width, int32_t& Height)>;
using TMenuDrawItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, bool Selected)>;
using TAdvancedMenuDrawItemEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, TOwnerDrawState State)>;
using TMenuChangeEvent = std::function<void(TObject* Sender, TMenuItem* Source, bool Rebuild)>;

// The link of a menu item to an action: caption, checked and enabled states, hint,
// image index and visibility follow the action while they still equal its values.
class TMenuActionLink : public TBasicActionLink {
 public:
  explicit TMenuActionLink(TMenuItem* Client);
  bool IsCaptionLinked() override;
  bool IsCheckedLinked() override;
  bool IsEnabledLinked() override;
  bool IsHintLinked() override;
  bool IsImageIndexLinked() override;
  bool IsVisibleLinked() override;
  void SetCaption(const String& v) override;
  void SetChecked(bool v) override;
  void SetEnabled(bool v) override;
  void SetHint(const String& v) override;
  void SetImageIndex(int32_t v) override;
  void SetVisible(bool v) override;

 private:
  TMenuItem* FItem;
};

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  const String& GetCaption() const { return FCaption; }
  void SetCaption(const String& v);
  bool GetChecked() const { return FChecked; }
  void SetChecked(bool v);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool v);
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool v);
  bool GetDefault() const { return FDefault; }
  void SetDefault(bool v);
  bool GetRadioItem() const { return FRadioItem; }
  void SetRadioItem(bool v);
  uint8_t GetGroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(uint8_t v) { FGroupIndex = v; }
  TMenuBreak GetBreak() const { return FBreak; }
  void SetBreak(TMenuBreak v);
  TShortCut GetShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut v);
  int32_t GetImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t v);
  TBitmap* GetBitmap();
  void SetBitmap(TBitmap* v);
  const String& GetHint() const { return FHint; }
  void SetHint(const String& v) { FHint = v; }
  bool GetAutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool v) { FAutoCheck = v; }
  bool IsLine() const { return FCaption == "-"; }
  // The item takes the action's caption, states, hint and image index, follows its
  // changes, and runs it when clicked without an OnClick of its own.
  TBasicAction* GetAction() const { return FActionLink ? FActionLink->GetAction() : nullptr; }
  void SetAction(TBasicAction* v);

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TMenuItem* GetItem(int32_t Index) const;
  void Add(TMenuItem* Item);
  void Insert(int32_t Index, TMenuItem* Item);
  void Remove(TMenuItem* Item);
  void Delete(int32_t Index);  // frees the item
  void Clear();                // frees every item
  int32_t IndexOf(TMenuItem* Item) const;
  TMenuItem* Find(const String& ACaption);
  TMenuItem* GetParent() const { return FParent; }
  int32_t GetMenuIndex() const { return FParent ? FParent->IndexOf(const_cast<TMenuItem*>(this)) : -1; }
  // The menu the item belongs to: its tree's menu, or the owner of a parentless item.
  TMenu* GetParentMenu() const;
  TComponent* GetParentComponent() const;
  HMENU GetHandle() { return this; }

  virtual void Click();
  virtual void MeasureItem(TCanvas* ACanvas, int32_t& Width, int32_t& Height);
  virtual void AdvancedDrawItem(TCanvas* ACanvas, TRect ARect, TOwnerDrawState State, bool TopLevel);
  virtual void DrawItem(TCanvas* ACanvas, TRect ARect, bool Selected);

  TNotifyEvent OnClick;
  TMenuMeasureItemEvent OnMeasureItem;
  TMenuDrawItemEvent OnDrawItem;
  TAdvancedMenuDrawItemEvent OnAdvancedDrawItem;

 protected:
  friend class TMenu;
  virtual void MenuChanged(bool Rebuild);
  void DefaultDraw(TCanvas* ACanvas, TRect ARect, TOwnerDrawState State, bool TopLevel);

  String FCaption, FHint;
  bool FChecked = false, FEnabled = true, FVisible = true, FDefault = false, FRadioItem = false, FAutoCheck = false;
  uint8_t FGroupIndex = 0;
  TMenuBreak FBreak = mbNone;
  TShortCut FShortCut = 0;
  int32_t FImageIndex = -1;
  std::unique_ptr<TBitmap> FBitmap;
  std::vector<TMenuItem*> FItems;
  TMenuItem* FParent = nullptr;
  TMenu* FMenu = nullptr;  // set on the root item of a menu
  std::unique_ptr<TMenuActionLink> FActionLink;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  TMenuItem* GetItems() const { return FItems.get(); }
  TCustomImageList* GetImages() const { return FImages; }
  void SetImages(TCustomImageList* v);
  bool GetOwnerDraw() const { return FOwnerDraw; }
  void SetOwnerDraw(bool v);
  TBiDiMode GetBiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode v) { FBiDiMode = v; }
  // The window that shows the menu (the form of a main menu).
  HWND GetWindowHandle() const { return FWindowHandle; }
  void SetWindowHandle(HWND v);
  // Runs the item whose shortcut the key message carries; true when one did.
  bool IsShortCut(TMessage& M);
  // Takes the items' changes into the menu's windows.
  void UpdateItems();
  TMenuItem* FindItem(HMENU Handle) { return Handle; }
  TMenuChangeEvent OnChange;

 protected:
  friend class TMenuItem;
  virtual void MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  std::unique_ptr<TMenuItem> FItems;
  TCustomImageList* FImages = nullptr;
  bool FOwnerDraw = false;
  TBiDiMode FBiDiMode = bdLeftToRight;
  HWND FWindowHandle = nullptr;
};

class TMainMenu : public TMenu {
 public:
  using TMenu::TMenu;
  bool GetAutoMerge() const { return FAutoMerge; }
  void SetAutoMerge(bool v) { FAutoMerge = v; }

 protected:
  void MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild) override;
  bool FAutoMerge = false;
};

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  // Shows the menu with its top-left at the screen point (X, Y).
  virtual void Popup(int32_t X, int32_t Y);
  TComponent* GetPopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* v) { FPopupComponent = v; }
  bool GetAutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool v) { FAutoPopup = v; }
  TNotifyEvent OnPopup;

 private:
  TComponent* FPopupComponent = nullptr;
  bool FAutoPopup = true;
};

// The column a drop-down keeps on the right of every item for the sub-menu arrow.
constexpr int32_t MenuArrowColumnWidth = 17;

// Menu services of the window system.
HWND WindowFromDC(HDC DC);
// The screen rectangle of item Index of Menu as shown now in Wnd's menu bar or in a
// drop-down window; false (and an empty rectangle) when it is not shown.
bool GetMenuItemRect(HWND Wnd, HMENU Menu, int32_t Index, TRect& R);
bool DrawMenuBar(HWND Wnd);
// Whether a drop-down menu is open (the menu loop runs).
bool IsMenuActive();
// Closes every open drop-down menu.
void EndMenu();
// The drop-down window showing Menu's children, or nullptr.
HWND GetMenuWindow(HMENU Menu);

// The form's menu bar: its height, painting, and the click that opens it (forms use these).
int32_t MenuBarHeight(TMainMenu* Menu);
void PaintMenuBar(HWND Form, TMainMenu* Menu);
int32_t MenuBarItemAt(HWND Form, TMainMenu* Menu, TPoint ScreenPt);
void MenuBarMouse(HWND Form, TMainMenu* Menu, UINT Msg, TPoint ScreenPt);
// The keyboard's entry to a form's menu bar: Key 0 (Alt or F10) selects the first
// bar item; a character opens the bar item whose underlined letter it is.
void MenuBarKey(HWND Form, TMainMenu* Menu, uint32_t Key);
// Keys while a menu is open; true when the menu took the key.
bool MenuLoopKey(UINT Msg, WPARAM Key);
// Any message for Wnd while a menu is open or the bar is armed from the keyboard
// (WParam: the hit-test code of a non-client mouse message): a mouse button pressed
// anywhere but in the drop-downs or on the menu's own bar ends the menu.
void MenuLoopPress(HWND Wnd, UINT Msg, WPARAM WParam);

// The system's menu settings and metrics.
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x29, SPI_GETMENUANIMATION = 0x1002, SPI_SETMENUANIMATION = 0x1003,
               SPIF_SENDCHANGE = 0x2;
struct TNonClientMetrics {
  UINT cbSize = sizeof(TNonClientMetrics);
  int32_t iBorderWidth = 1, iScrollWidth = 17, iScrollHeight = 17, iCaptionWidth = 18, iCaptionHeight = 18;
  LOGFONT lfCaptionFont;
  int32_t iSmCaptionWidth = 12, iSmCaptionHeight = 15;
  LOGFONT lfSmCaptionFont;
  int32_t iMenuWidth = 18, iMenuHeight = 18;
  LOGFONT lfMenuFont, lfStatusFont, lfMessageFont;
};
bool SystemParametersInfo(UINT Action, UINT Param, void* PvParam, UINT WinIni);
