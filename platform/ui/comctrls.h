// The framework's common controls that the library's dialogs use, drawn by us in
// the classic look: progress bar, track bar, up-down buttons, combo box and the
// page control with its tab sheets.
#pragma once

#include <memory>

#include "rtllists.h"
#include "stdctrls.h"

// Declares windowed controls that hold their state in protected fields and draw it in their own
// PaintWindow or Paint. Input reaches them through the overridden key, mouse and focus handlers,
// while programs use the Get and Set pairs and hear of changes through the event members. Simple
// setters just store a value; the others are real methods. TPageControl and TTabSheet point at
// each other and are mutual friends, so that either side can keep the link in step. TUpDown points
// at a second control in a similar way, and an open combo box refers to a separate window that
// holds its list.
enum TProgressBarOrientation : uint8_t { pbHorizontal, pbVertical };
enum TTrackBarOrientation : uint8_t { trHorizontal, trVertical };
enum TTickMark : uint8_t { tmBottomRight, tmTopLeft, tmBoth };
// The framework's tick style lives in its unit's namespace: the styled track bar has
// a different type of the same name, and both must be includable together.
namespace ComCtrls {
enum TTickStyle : uint8_t { tsNone, tsAuto, tsManual };
}
using ComCtrls::tsNone, ComCtrls::tsAuto, ComCtrls::tsManual;
enum TUDAlignButton : uint8_t { udLeft, udRight };
enum TUDOrientation : uint8_t { udHorizontal, udVertical };
enum TUDBtnType : uint8_t { btNext, btPrev };
enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// The position lives on a scale from FMin to FMax, 0 to 100 by default. Both bound setters pass
// through SetRange, so that is the one place where a change of the scale is handled.
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  int32_t GetMin() const { return FMin; }
  // Passes the present maximum along unchanged, so that SetRange sees both ends of the new scale
  // at once. SetMax mirrors this with the minimum.
  void SetMin(int32_t v) { SetRange(v, FMax); }
  int32_t GetMax() const { return FMax; }
  void SetMax(int32_t v) { SetRange(FMin, v); }
  int32_t GetPosition() const { return FPosition; }
  void SetPosition(int32_t v);
  int32_t GetStep() const { return FStep; }
  void SetStep(int32_t v) { FStep = v; }
  // Runs round past the end and carries the excess over to the start. At position 95 with step 10
  // and the range 0 to 100, the sum 105 exceeds the maximum by 5, so the bar goes to 0 + 5 = 5. A
  // sum of exactly 100 does not wrap, so the full bar can be seen.
  void StepIt() { SetPosition(FPosition + FStep > FMax ? FMin + (FPosition + FStep - FMax) : FPosition + FStep); }
  void StepBy(int32_t Delta) { SetPosition(FPosition + Delta); }
  TProgressBarOrientation GetOrientation() const { return FOrientation; }
  void SetOrientation(TProgressBarOrientation v);
  bool GetSmooth() const { return FSmooth; }
  void SetSmooth(bool v);

 protected:
  void SetRange(int32_t Min, int32_t Max);
  void CreateParams(TCreateParams& Params) override;
  void PaintWindow(HDC DC) override;
  int32_t FMin = 0, FMax = 100, FPosition = 0, FStep = 10;
  TProgressBarOrientation FOrientation = pbHorizontal;
  bool FSmooth = false;
};

// PositionAt and PixelOf are the two directions of one mapping between the scale and client
// pixels, so a change to one needs the matching change in the other. The drag state in FDragging
// and FDragOffset has to outlive a single mouse message, which is why it is kept in fields.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  int32_t GetMin() const { return FMin; }
  void SetMin(int32_t v);
  int32_t GetMax() const { return FMax; }
  void SetMax(int32_t v);
  int32_t GetPosition() const { return FPosition; }
  void SetPosition(int32_t v);
  int32_t GetFrequency() const { return FFrequency; }
  void SetFrequency(int32_t v);
  int32_t GetLineSize() const { return FLineSize; }
  void SetLineSize(int32_t v) { FLineSize = v; }
  int32_t GetPageSize() const { return FPageSize; }
  void SetPageSize(int32_t v) { FPageSize = v; }
  int32_t GetThumbLength() const { return FThumbLength; }
  void SetThumbLength(int32_t v);
  TTrackBarOrientation GetOrientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation v);
  TTickMark GetTickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark v);
  // The return type is written with its namespace because the using line brings the three
  // enumerators to global scope but not the type's name.
  ComCtrls::TTickStyle GetTickStyle() const { return FTickStyle; }
  void SetTickStyle(ComCtrls::TTickStyle v);
  bool GetSliderVisible() const { return FSliderVisible; }
  void SetSliderVisible(bool v);
  // Channel and thumb rectangles in client coordinates.
  TRect ChannelRect();
  TRect ThumbRect();
  TNotifyEvent OnChange;

 protected:
  void PaintWindow(HDC DC) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  // Claims the arrow keys. CNKeyDown in the base class asks for this code, and without the flag it
  // would offer the arrows to the form as dialog keys before KeyDown could see them.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void Changed();
  int32_t PositionAt(int32_t Pixel);
  int32_t PixelOf(int32_t Pos);
  int32_t FMin = 0, FMax = 10, FPosition = 0, FFrequency = 1, FLineSize = 1, FPageSize = 2, FThumbLength = 20;
  TTrackBarOrientation FOrientation = trHorizontal;
  TTickMark FTickMarks = tmBottomRight;
  ComCtrls::TTickStyle FTickStyle = tsAuto;
  bool FSliderVisible = true;
  bool FDragging = false;
  int32_t FDragOffset = 0;
};

using TUDChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;
using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;

// FAssociate is a plain pointer to a control that is not owned through it. The Notification
// override is where a component is told that another one is inserted or removed, which matters to
// a class that holds such a pointer.
class TUpDown : public TCustomControl {
 public:
  explicit TUpDown(TComponent* AOwner);
  ~TUpDown() override;
  // The control whose text shows the position; the up-down docks at its side.
  TWinControl* GetAssociate() const { return FAssociate; }
  void SetAssociate(TWinControl* v);
  int32_t GetMin() const { return FMin; }
  void SetMin(int32_t v);
  int32_t GetMax() const { return FMax; }
  void SetMax(int32_t v);
  int32_t GetPosition();
  void SetPosition(int32_t v);
  int32_t GetIncrement() const { return FIncrement; }
  void SetIncrement(int32_t v) { FIncrement = v; }
  bool GetWrap() const { return FWrap; }
  void SetWrap(bool v) { FWrap = v; }
  bool GetThousands() const { return FThousands; }
  void SetThousands(bool v) { FThousands = v; }
  bool GetArrowKeys() const { return FArrowKeys; }
  void SetArrowKeys(bool v) { FArrowKeys = v; }
  TUDAlignButton GetAlignButton() const { return FAlignButton; }
  void SetAlignButton(TUDAlignButton v);
  TUDOrientation GetOrientation() const { return FOrientation; }
  void SetOrientation(TUDOrientation v);
  // One step as a press on a button gives it.
  void Step(TUDBtnType Button);
  // The handler gets AllowChange by reference and can set it to false to answer no; OnClick has no
  // such parameter and just reports the button.
  TUDChangingEvent OnChanging;
  TUDClickEvent OnClick;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void UpdateAssociate();
  void DockToAssociate();
  void AssociateKey(TObject* Sender, uint16_t& Key, TShiftState Shift);
  TWinControl* FAssociate = nullptr;
  TKeyEvent FAssociateOldKeyDown;
  // The range, position and increment are whole numbers, with a step of 1 between 0 and 100 unless
  // the owner sets something else.
  int32_t FMin = 0, FMax = 100, FPosition = 0, FIncrement = 1;
  bool FWrap = false, FThousands = true, FArrowKeys = true;
  TUDAlignButton FAlignButton = udRight;
  TUDOrientation FOrientation = udVertical;
  int32_t FPressed = -1;  // the button held down: btNext, btPrev, or -1
};

// A combo box: a closed field showing the chosen item and a drop-down list.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;
  // The list belongs to the combo box through FItems, so callers must not delete the pointer or
  // keep it longer than the control lives.
  TStrings* GetItems() { return FItems.get(); }
  void SetItems(TStrings* v);
  int32_t GetItemIndex() const { return FItemIndex; }
  void SetItemIndex(int32_t v);
  TComboBoxStyle GetStyle() const { return FStyle; }
  void SetStyle(TComboBoxStyle v);
  int32_t GetDropDownCount() const { return FDropDownCount; }
  // Values below 1 are raised to 1, so the open list has room for at least one row; a count of 0
  // or -3 is stored as 1.
  void SetDropDownCount(int32_t v) { FDropDownCount = std::max(1, v); }
  // The window handle of the list doubles as the open flag. Code that closes the list must
  // therefore set FDropDown back to null, or the control goes on reporting itself as open.
  bool GetDroppedDown() const { return FDropDown != nullptr; }
  void SetDroppedDown(bool v);
  bool GetSorted() const { return FSorted; }
  void SetSorted(bool v);
  int32_t GetItemHeight();
  void Clear();
  TNotifyEvent OnChange, OnSelect, OnDropDown, OnCloseUp;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void PaintWindow(HDC DC) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void WMChar(TMessage& M) override;
  // Takes characters as well as arrows. Because of DLGC_WANTCHARS, CNChar does not offer a typed
  // letter to the form as an accelerator, so it arrives in WMChar here.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; }
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  String GetTextStorage() override;
  void SetTextStorage(const String& v) override;
  void Select(int32_t Index, bool User);
  void CloseUp(bool Accept);
  // The open list: rows shown, and the first item shown, moved so that Item is seen
  // (or to Top, kept within the items).
  int32_t ListRows();
  void ScrollListTo(int32_t Top);
  void ShowListItem(int32_t Item);
  // The window procedure of this signature is a free function, so it needs friendship to reach the
  // protected list state and methods.
  friend LRESULT ComboListProc(HWND, UINT, WPARAM, LPARAM);
  std::unique_ptr<TStringList> FItems;
  // The value -1 means that no item is chosen, since 0 is the first item; FHotItem starts out with
  // the same mark.
  int32_t FItemIndex = -1;
  String FEditText;
  TComboBoxStyle FStyle = csDropDown;
  int32_t FDropDownCount = 8;
  bool FSorted = false;
  HWND FDropDown = nullptr;
  int32_t FHotItem = -1;
  int32_t FTopItem = 0;
};

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  TPageControl* GetPageControl() const { return FPageControl; }
  void SetPageControl(TPageControl* v);
  // This is the sheet's own wish to have a tab. A hidden tab makes the index among the visible
  // tabs differ from the page index: with three pages and the first one hidden, page 1 has tab 0.
  bool GetTabVisible() const { return FTabVisible; }
  void SetTabVisible(bool v);
  int32_t GetPageIndex();
  void SetPageIndex(int32_t v);
  // Index among the visible tabs, -1 when the tab is hidden.
  int32_t GetTabIndex();
  int32_t GetImageIndex() const { return FImageIndex; }
  // Stores the number without asking the page control to redraw.
  void SetImageIndex(int32_t v) { FImageIndex = v; }

 protected:
  friend class TPageControl;
  void CMTextChanged(TMessage& M) override;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
  int32_t FImageIndex = -1;
};

using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  int32_t GetPageCount() const { return static_cast<int32_t>(FPages.size()); }
  // The checked at() throws std::out_of_range for a bad index. A negative index fails in the same
  // way, because the cast turns it into a huge unsigned number.
  TTabSheet* GetPages(int32_t Index) const { return FPages.at(static_cast<size_t>(Index)); }
  TTabSheet* GetActivePage() const { return FActivePage; }
  void SetActivePage(TTabSheet* v);
  int32_t GetActivePageIndex() const;
  void SetActivePageIndex(int32_t v);
  bool GetHotTrack() const { return FHotTrack; }
  void SetHotTrack(bool v) { FHotTrack = v; }
  TTabSheet* FindNextPage(TTabSheet* Current, bool GoForward, bool CheckTabVisible);
  void SelectNextPage(bool GoForward);
  // The rectangle of visible tab Index in client coordinates, empty when hidden.
  TRect TabRect(int32_t Index);
  int32_t IndexOfTabAt(int32_t X, int32_t Y);
  TNotifyEvent OnChange;
  TTabChangingEvent OnChanging;

 protected:
  friend class TTabSheet;
  void InsertPage(TTabSheet* Page);
  void RemovePage(TTabSheet* Page);
  void UpdateTabs();
  void AdjustClientRect(TRect& Rect) override;
  void PaintWindow(HDC DC) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  // As in the track bar, this keeps the arrow keys for KeyDown instead of letting the form use
  // them to move the focus.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  bool CanChange();
  void ChangeActivePage(TTabSheet* Page);
  int32_t TabHeight();
  // The vector holds plain pointers, so erasing an entry does not delete the sheet. Positions in
  // it are page indexes and count hidden tabs too.
  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
  bool FHotTrack = false;
};
