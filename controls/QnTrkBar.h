// The styled track bar: a windowed slider picking an integer between Min and Max,
// with a flat framed track, optional ticks and a thumb taken from the library's own
// pictures (recoloured to the system colours when loaded) or from a user-supplied
// three-frame picture. The thumb follows a drag, pages with auto-repeat while the
// track is held, and moves by keys; a cached background keeps thumb moves cheap.
#pragma once

#include <functional>
#include <memory>

#include "QnCommon.h"
#include "controls.h"
#include "extctrls.h"
#include "graphics.h"

enum TThumbStyle : uint8_t { tsBox, tsCustom, tsMixer, tsPointer, tsFlat, tsXPPointer, tsXPBox };
enum TTickStyle : uint8_t { tkStandard, tkOwnerDraw };
enum TPointerType : uint8_t { ptStandard, ptWin95 };

// Declared ahead of its definition because the tick event below takes a pointer to it.
class TQnTrackBar;
using TPositionChangingEvent = std::function<void(TObject* Sender, int32_t NewPos, bool& AllowChange)>;
using TDrawTickEvent = std::function<void(TQnTrackBar* TrackBar, TCanvas* Canvas, TPoint Location, int32_t Index)>;

// The control keeps its range, position, geometry and loaded pictures as separate stored state,
// and the simple getters hand that state out without recomputing it. Input methods, painting steps
// and message handlers are virtual, so a derived control can replace one stage and leave the
// others as they are. With the initial values the range is 0 to 10 with the position at 0, which
// gives eleven possible positions.
class TQnTrackBar : public TCustomControl {
 public:
  explicit TQnTrackBar(TComponent* AOwner);
  ~TQnTrackBar() override;

  // The pointer is borrowed: the control owns the picture through a unique_ptr, so the caller must
  // not delete it. It is null while there is no picture.
  TBitmap* GetCustomThumb() const { return FCustomThumb.get(); }
  TColor GetHighlightColor() const { return FHighlightColor; }
  TColor GetHotTrackColor() const { return FHotTrackColor; }
  TQnHotTrackColorType GetHotTrackColorType() const { return FHotTrackColorType; }
  int32_t GetMax() const { return FMax; }
  int32_t GetMin() const { return FMin; }
  TOrientation GetOrientation() const { return FOrientation; }
  uint16_t GetPageSize() const { return FPageSize; }
  // Stores the value as given, zero included, and asks for no repaint. The parameter is 16 bits
  // wide, so a larger integer wraps on the way in: 65537 arrives as 1.
  void SetPageSize(uint16_t v) { FPageSize = v; }
  TPointerType GetPointerType() const { return FPointerType; }
  int32_t GetPosition() const { return FPosition; }
  bool GetShowFocusRect() const { return FShowFocusRect; }
  // Sets the flag only; no repaint is requested here.
  void SetShowFocusRect(bool v) { FShowFocusRect = v; }
  bool GetShowTicks() const { return FShowTicks; }
  bool GetTabOnEnter() const { return FTabOnEnter; }
  void SetTabOnEnter(bool v) { FTabOnEnter = v; }
  TThumbStyle GetThumbStyle() const { return FThumbStyle; }
  TColor GetTickColor() const { return FTickColor; }
  int32_t GetTickStep() const { return FTickStep; }
  TTickStyle GetTickStyle() const { return FTickStyle; }
  TColor GetTrackColor() const { return FTrackColor; }
  uint16_t GetTrackOffset() const { return FTrackOffset; }
  TFrameStyle GetTrackFrame() const { return FTrackFrame; }
  TColor GetTrackFrameColor() const { return FTrackFrameColor; }
  uint16_t GetTrackWidth() const { return FTrackWidth; }
  bool GetTransparent() const { return FTransparent; }

  // Where the thumb was last drawn and where the track lies, in client coordinates.
  TRect GetThumbRect() const { return FThumbRect; }
  TRect GetTrackRect() const { return FTrackRect; }
  int32_t GetThumbLength() const { return FThumbLength; }
  int32_t GetThumbThickness() const { return FThumbThickness; }
  // The pictures in use (for tests and the gallery).
  TBitmap* GetThumbBitmap() const { return FThumb.get(); }
  // Borrowed like the custom picture, and null until a bitmap has been created, so check before
  // use.
  TBitmap* GetHotThumbBitmap() const { return FHotThumb.get(); }
  TBitmap* GetDisabledThumbBitmap() const { return FDisabledThumb.get(); }
  TBitmap* GetMaskBitmap() const { return FMask.get(); }
  bool GetSliding() const { return FSliding; }
  bool GetPaging() const { return FPaging; }
  bool GetHot() const { return FHot; }

  // The setters from here on are virtual. Called from this class's constructor they run this
  // class's version, because a derived override is not yet in place at that point.
  virtual void SetCustomThumb(TBitmap* v);
  virtual void SetHighlightColor(TColor v);
  virtual void SetHotTrackColor(TColor v);
  virtual void SetHotTrackColorType(TQnHotTrackColorType v);
  virtual void SetMax(int32_t v);
  virtual void SetMin(int32_t v);
  virtual void SetOrientation(TOrientation v);
  virtual void SetPointerType(TPointerType v);
  virtual void SetPosition(int32_t v);
  virtual void SetShowTicks(bool v);
  virtual void SetThumbStyle(TThumbStyle v);
  virtual void SetTickColor(TColor v);
  virtual void SetTickStep(int32_t v);
  virtual void SetTickStyle(TTickStyle v);
  virtual void SetTrackColor(TColor v);
  virtual void SetTrackOffset(uint16_t v);
  virtual void SetTrackFrame(TFrameStyle v);
  virtual void SetTrackFrameColor(TColor v);
  virtual void SetTrackWidth(uint16_t v);
  virtual void SetTransparent(bool v);

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;

  TNotifyEvent OnChange;
  // An empty std::function throws when called, so test this event before raising it. AllowChange
  // is passed by reference, which is how the handler's answer gets back to the caller.
  TPositionChangingEvent OnChanging;
  TDrawTickEvent OnDrawTick;
  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

 protected:
  // The three painting steps receive their canvas as a parameter; an override should draw on that
  // one, since it need not be the control's own.
  virtual void PaintTrack(TCanvas* Canvas);
  virtual void PaintTicks(TCanvas* Canvas);
  virtual void PaintThumb(TCanvas* Canvas);
  // Asked before every position change that comes from the mouse or the keyboard.
  virtual bool AcceptPosition(int32_t Value);
  virtual void DoChange();
  virtual bool DoChanging(int32_t NewPos);
  virtual void DoDrawTick(TCanvas* Canvas, TPoint Location, int32_t Index);

  void Paint() override;
  // Key is passed by reference: by VCL convention a handler sets it to zero to mark the key as
  // used.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;

  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  // Windows sends this to learn which keys the control wants. Inside a dialog, arrow keys serve as
  // navigation unless the answer claims them.
  void WMGetDlgCode(TMessage& M) override;
  void WMSize(TMessage& M) override;
  void WMSetCursor(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void Dispatch(TMessage& M) override;

 private:
  void LoadThumbBitmaps();
  void LoadResourceThumbs(TThumbStyle Effective);
  void LoadCustomThumbs();
  std::vector<TColorMap> RecolourMap() const;
  void CustomThumbChanged(TObject* Sender);
  void Reload();
  void RepaintBackground();
  void RebuildBackground();
  // Any orientation other than orVertical counts as horizontal.
  bool Vertical() const { return FOrientation == orVertical; }
  int32_t Span();
  TRect ComputeThumbRect();
  void StartPaging(int32_t X, int32_t Y);
  void RepeatTimer(TObject* Sender);
  // Takes 64 bits so that a step from the edge of the range can be passed without overflow:
  // 2147483647 plus a page of 65535 is 2147549182, too large for int32_t. Callers must widen
  // before adding, not after.
  void OfferPosition(int64_t Value);
  bool CursorInThumb();
  void StopPaging();

  static constexpr int32_t FMargin = 4;
  int32_t FMax = 10, FMin = 0;
  TOrientation FOrientation = orHorizontal;
  uint16_t FPageSize = 1;
  int32_t FPosition = 0;
  TTickStyle FTickStyle = tkStandard;
  // The cl names for system colours are symbolic values that follow the user's colour scheme, so
  // they must be resolved before their bytes are read as red, green and blue.
  TColor FTickColor = clBtnShadow;
  int32_t FTickStep = 1;
  TColor FHighlightColor = clHighlight;
  TColor FHotTrackColor = 0x00149BF0;
  TQnHotTrackColorType FHotTrackColorType = htctActual;
  bool FShowTicks = true;
  bool FSliding = false, FPaging = false, FPagingUp = false;
  std::unique_ptr<TTimer> FTimer;
  int32_t FLastX = 0, FLastY = 0;
  bool FTabOnEnter = false;
  int32_t FGripX = 0, FGripY = 0;
  int32_t FThumbThickness = 0;
  // A stored result, not a live one: GetThumbRect returns it as it stands, so a new position shows
  // here only once the rectangle has been updated.
  TRect FThumbRect;
  TThumbStyle FThumbStyle = tsPointer;
  int32_t FThumbLength = 0, FHalfLength = 0;
  TPointerType FPointerType = ptStandard;
  TColor FTrackColor = cl3DLight;
  uint16_t FTrackOffset = 20;
  TRect FTrackRect;
  TFrameStyle FTrackFrame = fsStatus;
  TColor FTrackFrameColor = clBtnShadow;
  uint16_t FTrackWidth = 8;
  bool FShowFocusRect = true;
  // Members are destroyed in reverse order of declaration, so these bitmaps go before FTimer,
  // which is declared above them.
  std::unique_ptr<TBitmap> FThumb, FHotThumb, FMask, FDisabledThumb, FBackground;
  // Starts true because FBackground is still null when the control is created.
  bool FBackgroundStale = true;
  std::unique_ptr<TBitmap> FCustomThumb;
  bool FHot = false;
  bool FTransparent = false;
  // Plain handles with no automatic release, unlike the unique_ptr members above.
  HCURSOR FHCursor = nullptr, FVCursor = nullptr;
};
