// Styled container panels: borders of any frame style on chosen sides, a flat or
// gradient face, a dot or line grid, a word-wrapped caption placed by horizontal and
// vertical alignment, transparency over the parent, the children's enabled state
// kept across disabling, and frame-controller framing. The status bar is a panel for
// the bottom edge of a form with a size grip, a simple mode and rescaled panes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "QnCommon.h"
#include "controls.h"
#include "docking.h"
#include "extctrls.h"
#include "forms.h"

enum TQnGridStyle : uint8_t { gsDots, gsDottedLines, gsSolidLines };

// A one-pixel frame just inside R whose four corner pixels are left out (the flat
// frames of status panes and of the status bar's simple mode).
void QnPaintCutCornerFrame(TCanvas* Canvas, const TRect& R, TColor Colour);
// The published properties that the frame controller and the transparent-children
// invalidation read by name; false for other names.
bool QnFramingPublishedProp(const String& Name, bool Transparent, TQnFrameControllerNotifications Notifications,
                            TPropValue& Value);

class TQnCustomPanel : public TCustomPanel, public IQnFramingNotification {
 public:
  explicit TQnCustomPanel(TComponent* AOwner);
  ~TQnCustomPanel() override;

  TAlignmentVertical GetAlignmentVertical() const { return FAlignmentVertical; }
  TFrameStyleEx GetBorderInner() const { return FBorderInner; }
  TFrameStyleEx GetBorderOuter() const { return FBorderOuter; }
  TSides GetBorderSides() const { return FBorderSides; }
  TColor GetBorderColor() const { return FBorderColor; }
  TColor GetBorderHighlight() const { return FBorderHighlight; }
  TColor GetBorderShadow() const { return FBorderShadow; }
  TColor GetFlatColor() const { return FFlatColor; }
  int32_t GetFlatColorAdjustment() const { return FFlatColorAdjustment; }
  TQnFrameControllerNotifications GetFrameControllerNotifications() const { return FNotifications; }
  void SetFrameControllerNotifications(TQnFrameControllerNotifications v) { FNotifications = v; }
  TQnFrameController* GetFrameController() const { return FFrameController; }
  TQnGradientColorStyle GetGradientColorStyle() const { return FGradientColorStyle; }
  TColor GetGradientColorStart() const { return FGradientColorStart; }
  TColor GetGradientColorStop() const { return FGradientColorStop; }
  TGradientDirection GetGradientDirection() const { return FGradientDirection; }
  TColor GetGridColor() const { return FGridColor; }
  TQnGridStyle GetGridStyle() const { return FGridStyle; }
  uint16_t GetGridXSize() const { return FGridXSize; }
  uint16_t GetGridYSize() const { return FGridYSize; }
  int32_t GetTextMargin() const { return FTextMargin; }
  bool GetShowDockClientCaptions() const { return FShowDockClientCaptions; }
  void SetShowDockClientCaptions(bool v) { FShowDockClientCaptions = v; }
  bool GetShowGrid() const { return FShowGrid; }
  bool GetTransparent() const { return FTransparent; }
  TQnVisualStyle GetVisualStyle() const { return FVisualStyle; }
  bool GetWordWrap() const { return FWordWrap; }

  virtual void SetAlignmentVertical(TAlignmentVertical v);
  virtual void SetBorderColor(TColor v);
  virtual void SetBorderInner(TFrameStyleEx v);
  virtual void SetBorderOuter(TFrameStyleEx v);
  virtual void SetBorderSides(TSides v);
  virtual void SetBorderHighlight(TColor v);
  virtual void SetBorderShadow(TColor v);
  virtual void SetFlatColor(TColor v);
  virtual void SetFlatColorAdjustment(int32_t v);
  virtual void SetFrameController(TQnFrameController* v);
  virtual void SetGradientColorStyle(TQnGradientColorStyle v);
  virtual void SetGradientColorStart(TColor v);
  virtual void SetGradientColorStop(TColor v);
  virtual void SetGradientDirection(TGradientDirection v);
  virtual void SetGridColor(TColor v);
  virtual void SetGridStyle(TQnGridStyle v);
  virtual void SetGridXSize(uint16_t v);
  virtual void SetGridYSize(uint16_t v);
  virtual void SetShowGrid(bool v);
  virtual void SetTransparent(bool v);
  virtual void SetTextMargin(int32_t v);
  virtual void SetWordWrap(bool v);
  virtual void SetVisualStyle(TQnVisualStyle v);

  // The frame controller's notification.
  void FramingChanged() override;
  // R shrunk by the borders on their sides (and by the border width when asked).
  virtual void AdjustBorderRect(TRect& R, bool IncludeBorderWidth);
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  TRect GetClientRect() override;

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  TNotifyEvent OnMouseEnter, OnMouseLeave, OnPaint;
  String About;

 protected:
  virtual void CursorPos(TPoint& P);
  virtual void GetPaintRect(TRect& R);
  virtual void GetGradientColors(TColor& StartColor, TColor& StopColor);
  virtual void PaintCaption(TRect R);
  virtual void PaintGrid(TRect R);

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AdjustClientRect(TRect& Rect) override;
  void AlignControls(TControl* AControl, TRect& Rect) override;
  void Paint() override;
  void WMWindowPosChanged(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void Dispatch(TMessage& M) override;
  std::unique_ptr<TDockTree> CreateDockManager() override;
  // Stores a changed value and repaints; the border setters realign first.
  template <class T>
  void Change(T& Field, T Value, bool Realigns = false) {
    if (Field == Value) return;
    Field = Value;
    if (Realigns) Realign();
    Invalidate();
  }
  void GradientChanged();
  bool Designing() const { return GetComponentState().Contains(TComponentStateItem::csDesigning); }

  TAlignmentVertical FAlignmentVertical = avCenter;
  TFrameStyleEx FBorderInner = fsNone, FBorderOuter = fsRaised;
  TSides FBorderSides = AllSides;
  TColor FBorderColor = clBtnFace, FBorderHighlight = clBtnHighlight, FBorderShadow = clBtnShadow;
  TColor FFlatColor = clBtnShadow;
  int32_t FFlatColorAdjustment = 30;
  TQnFrameControllerNotifications FNotifications = QnAllFrameNotifications;
  TQnFrameController* FFrameController = nullptr;
  TQnGradientColorStyle FGradientColorStyle = gcsSystem;
  TColor FGradientColorStart = clWhite, FGradientColorStop = clBtnFace;
  TGradientDirection FGradientDirection = gdHorizontalEnd;
  TColor FGridColor = clBtnShadow;
  TQnGridStyle FGridStyle = gsDots;
  uint16_t FGridXSize = 8, FGridYSize = 8;
  int32_t FTextMargin = 0;
  bool FShowDockClientCaptions = true;
  bool FShowGrid = false;
  bool FTransparent = false;
  TQnVisualStyle FVisualStyle = vsWinXP;
  bool FWordWrap = true;

 private:
  // The enabled state of each child when the panel was disabled.
  std::vector<std::pair<TControl*, bool>> FSavedChildStates;
};

class TQnPanel : public TQnCustomPanel {
 public:
  using TQnCustomPanel::TQnCustomPanel;
};

// The dock manager of a panel that is a dock site: grabbers at the left of a panel
// aligned to the top or bottom and on top otherwise, with the client's caption in a
// caption bar and a close glyph.
class TQnPanelDockManager : public TDockTree {
 public:
  explicit TQnPanelDockManager(TQnCustomPanel* DockSite);
  ~TQnPanelDockManager() override;
  void AdjustDockRect(TControl* Control, TRect& ARect) override;
  void PaintDockFrame(TCanvas* Canvas, TControl* Control, const TRect& ARect) override;
  TRect CloseButtonRect(const TRect& Zone) override;
  TFont* GetCaptionFont() const { return FCaptionFont.get(); }

 private:
  bool GrabberAtLeft() const;
  TQnCustomPanel* FPanel;
  std::unique_ptr<TFont> FCaptionFont, FCloseFont;
  TWndMethod FSiteWndProc;
  bool FHooked = false;
};

// WM_SYSCOMMAND code that sizes a window from its bottom-right corner.
constexpr WPARAM QN_SC_SIZE_BOTTOMRIGHT = SC_SIZE + 8;

class TQnStatusBar : public TQnCustomPanel {
 public:
  explicit TQnStatusBar(TComponent* AOwner);
  ~TQnStatusBar() override;

  bool GetAutoScalePanes() const { return FAutoScalePanes; }
  void SetAutoScalePanes(bool v) { FAutoScalePanes = v; }
  bool GetAutoStyle() const { return FAutoStyle; }
  void SetAutoStyle(bool v) { FAutoStyle = v; }
  bool GetShowSizeGrip() const { return FShowSizeGrip; }
  const String& GetSimpleCaption() const { return FSimpleCaption; }
  TFrameStyle GetSimpleFrameStyle() const { return FSimpleFrameStyle; }
  bool GetSimpleStatus() const { return FSimpleStatus; }
  // Whether the grip may be used: a sizeable, not maximized parent form.
  bool GripAllowed();
  TRect GripRect() const { return Rect(FWidth - 13, 0, FWidth, FHeight); }

  virtual void SetShowSizeGrip(bool v);
  virtual void SetSimpleCaption(const String& v);
  virtual void SetSimpleStatus(bool v);
  virtual void SetSimpleFrameStyle(TFrameStyle v);
  void SetBorderInner(TFrameStyleEx v) override;
  void SetBorderOuter(TFrameStyleEx v) override;
  void SetBorderSides(TSides v) override;
  TRect GetClientRect() override;
  void WndProc(TMessage& M) override;

 protected:
  virtual void PaintSimpleFrame(TRect R);
  virtual void ApplyAutoStyle();
  void CreateWnd() override;
  void Loaded() override;
  void GetGradientColors(TColor& StartColor, TColor& StopColor) override;
  void Paint() override;
  void Resize() override;
  void WMSetCursor(TMessage& M) override;
  void WMPaint(TMessage& M) override;

 private:
  bool Themed() const;
  void PaintGrip();
  bool FAutoStyle = true;
  std::unique_ptr<TControlCanvas> FGripCanvas;
  bool FSimpleStatus = false;
  String FSimpleCaption;
  TFrameStyle FSimpleFrameStyle = fsFlat;
  bool FGripAllowed = false;
  bool FShowSizeGrip = true;
  bool FAutoScalePanes = false;
  bool FFirstResize = true;
  int32_t FLastWidthChange = 0, FLastWidth = 0;
};

// ---------------------------------------------------------------------------
// Group box: a captioned container on the panel, its frame and caption drawn in one
// of six styles (a classic frame broken by the caption, the plain panel, a line
// along the top, a flat frame with cut corners, a gradient banner behind the caption,
// a line under the caption).

enum TQnGroupBoxStyle : uint8_t { gsStandard, gsCustom, gsTopLine, gsFlat, gsBanner, gsUnderline };

class TQnCustomGroupBox : public TQnCustomPanel {
 public:
  explicit TQnCustomGroupBox(TComponent* AOwner);
  TQnGroupBoxStyle GetGroupStyle() const { return FGroupStyle; }
  virtual void SetGroupStyle(TQnGroupBoxStyle v);
  void FramingChanged() override;

 protected:
  void AdjustClientRect(TRect& Rect) override;
  void Paint() override;
  void WMEraseBkgnd(TMessage& M) override;
  void Dispatch(TMessage& M) override;
  // FlatColor adjusted by FlatColorAdjustment: the colour of the frame lines.
  TColor LineColor() const;
  // Where the caption goes (empty without one or in the custom style).
  TRect CaptionRect();
  // DT_LEFT, DT_RIGHT or DT_CENTER by Alignment.
  UINT CaptionAlignment() const;

 private:
  void PaintThemed(TCanvas* C, int32_t Top, const TRect& Cap);
  TQnGroupBoxStyle FGroupStyle = gsFlat;
};

class TQnGroupBox : public TQnCustomGroupBox {
 public:
  using TQnCustomGroupBox::TQnCustomGroupBox;
};
