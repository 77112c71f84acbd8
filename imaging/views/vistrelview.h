// The single-image view TVistrelView: a window control that shows a TVXBitmap
// composed from layers (TVXLayer) over a background, zoomed and scrolled, painted
// through a 24-bit back buffer. The unit also holds the background styles
// (VXDrawBackground) and the flattening of two layers (VXMergeLayers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "extctrls.h"
#include "vistrelproc.h"
#include "vxlists.h"
#include "vxbitmap.h"
#include "vxmask.h"
#include "vxrender.h"
#include "vxtransition.h"
#include "vxview.h"
#include "vxviewintf.h"

class TVistrelView;
class TVXCanvas;

// ---------------------------------------------------------------------------
// Background styles.
enum TVXBackgroundStyle : uint8_t {
  vxbsSolid, vxbsHorizontal, vxbsVertical, vxbsFDiagonal, vxbsBDiagonal, vxbsCross, vxbsDiagCross,
  vxbsChessboard, vxbsDiagonals, vxbsCropped, vxbsCropShadow, vxbsGradient, vxbsSoftShadow, vxbsPhotoLike
};
enum TVXWallPaperStyle : uint8_t { vxwoNormal, vxwoStretch, vxwoTile };

// The second colour of the chessboard and the diagonals: for a system colour the
// complement of its 32-bit value, resolved as a system colour when its top byte is
// 0xFF; for a plain colour the RGB complement.
TColor VXInverseColor(TColor Color);

// Paints the area (AreaLeft, AreaTop, AreaWidth x AreaHeight) of Canvas in Style.
// TargetBitmap, when given, is the bitmap behind Canvas (direct chessboard rows).
void VXDrawBackground(TComponentState ComponentState, TCanvas* Canvas, TVXBitmap* TargetBitmap,
                      TVXWallPaperStyle WallPaperStyle, TPicture* WallPaper, TColor GradientEndColor,
                      TBrushStyle ChessboardBrushStyle, int32_t ChessboardSize, int32_t ImageBottom,
                      int32_t ImageRight, int32_t ImageTop, int32_t ImageLeft, int32_t AreaHeight, int32_t AreaWidth,
                      int32_t AreaTop, int32_t AreaLeft, TColor Color, TVXBackgroundStyle Style);

// ---------------------------------------------------------------------------
// Layers.
enum TVXLayerEvent : uint8_t { vxlSelected, vxlMoved, vxlResized, vxlMoving, vxlResizing, vxlRotating, vxlRotated };

struct TVXMagnify {
  bool Enabled = false;
  double Rate = 2.0;
  uint8_t Shape = 0;   // 0 rectangle, 1 ellipse
  uint8_t Source = 1;  // 0 layer 0's bitmap, 1 what is already drawn
};

class TVXLayer : public TObject, public IVXLayer {
 public:
  // With UseGivenBitmap the layer takes Bitmap itself; otherwise it gets a new
  // bitmap made like Bitmap (size, format, location; pixels not copied) or, without
  // Bitmap, an empty one. The layer owns its bitmap in both cases.
  TVXLayer(TVistrelView* Owner, bool UseGivenBitmap, TVXBitmap* Bitmap);
  ~TVXLayer() override;

  void SetDefaults();
  // Copies the properties and the bitmap's content; not the rotation, its centre,
  // the identifier or the user data (which stays the caller's, per layer).
  void Assign(TVXLayer* Source);
  int32_t GetWidth();   // display width
  int32_t GetHeight();  // display height
  void SetRotate(double Angle);
  int32_t ViewToLayerX(int32_t X);
  int32_t ViewToLayerY(int32_t Y);
  int32_t LayerToViewX(int32_t X);
  int32_t LayerToViewY(int32_t Y);
  // Hands the user data to the layer; it is freed with the layer when Len > 0.
  void SetUserData(void* Data, int32_t Len);

  // IVXLayer.
  TVXBitmap* GetLayerBitmap() override { return Bitmap; }
  TVXLayerID GetLayerID() const override { return GUID; }
  void SaveToStream(TStream* Stream, bool WithBitmap) override;
  void LoadFromStream(TStream* Stream) override;

  int32_t Width = 0, Height = 0;
  double Rotate = 0.0;
  std::unique_ptr<TVXBitmap> CachedRender;
  // With KeepScaledRender the filtered resampling of the layer made for a paint is
  // kept for the next paint of the same geometry, until Update (or UpdateLayer of
  // this layer) says that its pixels changed. For big layers repainted often while
  // they stay the same (a picture under a layer that changes).
  bool KeepScaledRender = false;
  // One kept resampling per piece the layer is drawn in (see AbuttingCuts).
  std::vector<TVXResampledRender> ScaledRenders;
  TVistrelView* Owner = nullptr;
  TVXBitmap* Bitmap = nullptr;
  bool Visible = true;
  bool VisibleBox = true;
  int32_t Transparency = 255;
  int32_t PosX = 0, PosY = 0;
  TRect DrawnRect;
  bool Cropped = false;
  bool Locked = false;
  bool Selectable = true;
  TVXMagnify Magnify;
  uint8_t Operation = 0;
  void* UserData = nullptr;
  int32_t UserDataLen = 0;
  bool OwnsBitmap = true;
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  String Name;
  bool IsMask = false;
  std::array<int32_t, 8> DrawnGeometry{};
  std::array<TPoint, 4> RotatedCorners{};
  bool DrawOuter = false;
  TVXLayerID GUID{};
  double RotateCenterX = 0.5, RotateCenterY = 0.5;

 private:
  void FreeUserData();
};

// Frees a bitmap that a layer or view owns, with the framework bitmap it wraps.
void VXFreeLayerBitmap(TVXBitmap*& Bitmap);

// ---------------------------------------------------------------------------
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// What the mouse does in a view.
enum TVXMouseInteractItems : uint8_t {
  miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand, miSelectLasso,
  miMoveLayers, miResizeLayers, miRotateLayers
};
using TVXMouseInteract = TSet<TVXMouseInteractItems>;

enum TVXSelectionOption : uint8_t {
  vxsoAnimated, vxsoSizeable, vxsoMoveable, vxsoFilled, vxsoCutBorders, vxsoMarkOuter, vxsoCanScroll,
  vxsoSelectTranspLayers
};
using TVXSelectionOptions = TSet<TVXSelectionOption>;
// Whether coordinates given to the selection calls are client or image pixels.
enum TVXSelectionBase : uint8_t { vxsbClientArea, vxsbBitmap };
enum TVXGrip : uint8_t {
  vxNone, vxTopLeft, vxTopRight, vxBottomRight, vxBottomLeft, vxLeftSide, vxRightSide, vxTopSide, vxBottomSide,
  vxRotationCenter
};

// How the view draws the grips of its current layer and of a rectangular selection:
// shape 0 square, 1 ellipse; Size is half the side. SideGrips adds the selection's
// grips at the middles of its sides.
struct TVXViewGripStyle {
  TColor PenColor = clBlack;
  TColor BrushColor = static_cast<TColor>(0xBAFFFF);
  TBrushStyle BrushStyle = TBrushStyle::bsSolid;
  int32_t Size = 5;
  uint8_t Shape = 1;
  bool SideGrips = true;
};

// The point that separates outlines in a selection polygon.
constexpr int32_t VXSelectionSeparator = 0xFFFFF;

// One set of selection outlines in image coordinates of the current layer.
struct TVXPolygon {
  std::vector<TPoint> Points;
  TColor Color1 = clBlack, Color2 = clWhite;
  bool Animated = true;
  int32_t Phase = 0;
  int32_t DashCounter = 0;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // box of the points
  bool Visible = false;
  bool Sizeable = true;
  bool HasBox = false;

  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  void Clear();
  void Add(TPoint P);
  void AddSeparator() { Points.push_back({VXSelectionSeparator, VXSelectionSeparator}); }
  bool LastIsSeparator() const { return !Points.empty() && Points.back().X == VXSelectionSeparator; }
  // Exactly four points forming an axis-aligned rectangle.
  bool IsRect() const;
  void UpdateBox();
  // Grows the box to hold P.
  void Extend(TPoint P);
};

using TVXZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TVXGripEvent = std::function<void(TObject* Sender, int32_t Grip)>;
using TVXDrawPolygonEvent =
    std::function<void(TObject* Sender, int32_t Segment, int32_t X, int32_t Y, TCanvas* Canvas)>;

using TVXViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TVXLayerNotifyEvent = std::function<void(TObject* Sender, int32_t Layer, TVXLayerEvent Event)>;
using TVXDrawBackgroundEvent = std::function<void(TObject* Sender, TCanvas* Canvas, TRect Rect, bool& Handled)>;
using TVXDrawCanvasEvent = std::function<void(TObject* Sender, TCanvas* Canvas, TRect Rect)>;
using TVXDrawLayerBoxEvent = std::function<void(TObject* Sender, TBitmap* Bitmap, int32_t LayerIndex)>;
using TVXDrawLayerGripEvent =
    std::function<void(TObject* Sender, TBitmap* Bitmap, TRect* GripRect, int32_t GripIndex, int32_t LayerIndex)>;
using TVXSpecialKeyEvent = std::function<void(TObject* Sender, uint16_t CharCode, bool& Handled, TShiftState Shift)>;

// The I/O component lives in a library above the views: its unit installs the
// factory that GetIO calls (the component is created with the view as owner and
// attached to it). Until then a view has no I/O component.
using TVXViewIOFactory = TComponent* (*)(TVistrelView* View);
extern TVXViewIOFactory VXViewIOFactory;
// Installed by the same unit: re-aims the I/O component's video source at its view's
// window after that window was recreated.
using TVXViewIOWindowHook = void (*)(TComponent* IO);
extern TVXViewIOWindowHook VXViewIOWindowChanged;

class TVistrelView : public TVXView, public virtual IVXLayeredView {
 public:
  explicit TVistrelView(TComponent* AOwner);
  ~TVistrelView() override;

  // --- IVXView / TVXView
  TBitmap* GetLegacyBitmap() override { return FLegacyBitmap ? FLegacyTBitmap : nullptr; }
  TVXBitmap* GetImageBitmap() override { return FCurrentBitmap; }
  TVXBitmap* GetAlphaChannel() override { return FCurrentBitmap->GetAlphaChannel(); }
  bool HasAlphaChannel() override { return FCurrentBitmap->HasAlphaChannel(); }
  void RemoveAlphaChannel(bool Merge) override { FCurrentBitmap->RemoveAlphaChannel(Merge, ColorToRGB(FBackground)); }
  void LockUpdate() override { ++FUpdateLockCount; }
  int32_t UnlockUpdate() override;
  int32_t UnlockUpdateNoRefresh() override;
  void DoImageChange() override;
  void SetBackground(TColor Value) override;
  void Update() override;
  // Update for a change of layer Index's pixels alone: the kept resamplings of the
  // other layers stay valid.
  void UpdateLayer(int32_t Index);
  TColor GetBackground() override { return FBackground; }
  void SetDpiX(int32_t Value) override { TVXView::SetDpiX(Value); }
  void SetDpiY(int32_t Value) override { TVXView::SetDpiY(Value); }
  TComponent* GetViewComponent() override { return this; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override {
    return TVXView::AddBitmapChangeHandler(std::move(Callback), Owner);
  }
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override { TVXView::RemoveBitmapChangeHandler(Handle); }

  // --- IVXLayeredView
  bool GetHasSelection() override { return FSelectionExists; }
  TVXMask* GetSelectionMask() override { return FSelectionMask.get(); }
  const int32_t* GetSelectionPoints() override;
  int32_t GetSelectionPointCount() override { return FPolygon.Count(); }
  void SaveSelectionToStream(TStream* Stream) override;
  // A stream whose counts or sizes do not fit its data leaves the selection as it was.
  void LoadSelectionFromStream(TStream* Stream, int32_t Mode) override { LoadSelection(Stream, Mode); }
  bool LoadSelection(TStream* Stream, int32_t Mode);
  int32_t GetLayerCount() override { return static_cast<int32_t>(FLayers.size()); }
  TVXLayer* GetLayer(int32_t Index) override;
  int32_t GetCurrentLayerIndex() override { return FCurrentLayer; }

  // --- components and events
  TVistrelProc* GetProc();
  // The I/O component, created on first request by the installed factory; nil
  // without one.
  TComponent* GetIO();
  void SetOnProgress(TVXProgressEvent v);
  void SetOnFinishWork(TNotifyEvent v);
  void SetOnSaveUndo(TVXSaveUndoEvent v);
  TVXProgressEvent GetOnProgress() const { return FOnProgress; }
  TNotifyEvent GetOnFinishWork() const { return FOnFinishWork; }
  TVXSaveUndoEvent GetOnSaveUndo() const { return FOnSaveUndo; }
  String GetVistrelVersion() const { return "3.0.0"; }

  // --- image
  void Assign(TPersistent* Source) override;
  void AssignView(TVistrelView* Source);
  void FillWithBackground();
  void Clear();
  bool IsEmpty();
  void SetEnableAlphaChannel(bool Value);
  bool GetEnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetExternalBitmap(TVXBitmap* Bitmap);
  bool GetLegacyBitmapMode() const { return FLegacyBitmap; }
  virtual void SetLegacyBitmap(bool Value);
  void LockPaint() { ++FPaintLockCount; }
  void UnlockPaint();
  int32_t GetUpdateLockCount() const { return FUpdateLockCount; }
  int32_t GetImageWidth() const { return FImageWidth; }
  int32_t GetImageHeight() const { return FImageHeight; }

  // --- layers
  TVXLayer* GetCurrentLayer() { return FLayers[static_cast<size_t>(FCurrentLayer)].get(); }
  virtual void SetCurrentLayer(int32_t Index);
  int32_t AddLayer();
  void RemoveLayer(int32_t Index);
  // Puts Layers (layer 0 first, nil to keep the view's layer 0; nothing when empty) in
  // the place of the whole stack and makes the top one current (the first selectable one below it); Layers
  // receives the old stack, which the caller frees. The stack changes without an
  // allocation (a selection, carried over as by SetCurrentLayer, is saved first), so
  // that a caller who built the new stack aside changes the view whole or not at all.
  void ReplaceLayers(std::vector<std::unique_ptr<TVXLayer>>& Layers);
  void ClearLayers();
  void SyncLayers();
  int32_t FindLayerAt(int32_t X, int32_t Y, bool SelectableOnly);
  bool IsOnLayer(int32_t X, int32_t Y, int32_t Index);
  virtual void DoLayerNotify(int32_t Layer, TVXLayerEvent Event);
  // Index -1: every layer. Resamples bitmaps to their display size; crops them to
  // their non-transparent box; applies their rotation to the pixels.
  void LayersFixSizes(int32_t Index);
  void LayersCropBorders(int32_t Index);
  void LayersFixRotations(int32_t Index);

  // --- view area, zoom and scrolling
  virtual int32_t GetViewWidth();
  virtual int32_t GetViewHeight();
  virtual bool HasParentWindow();
  double GetZoomX() const { return FZoomX; }
  double GetZoomY() const { return FZoomY; }
  void SetZoom(double Z);
  void SetZoomX(double Z);
  void SetZoomY(double Z);
  virtual void ApplyZoom(double Z);
  virtual void ApplyZoomX(double Z);
  virtual void ApplyZoomY(double Z);
  int32_t GetViewX() const { return FViewX; }
  int32_t GetViewY() const { return FViewY; }
  void SetViewXY(int32_t X, int32_t Y);
  void SetViewX(int32_t X);
  void SetViewY(int32_t Y);
  void GetMaxViewXY(int32_t& MaxX, int32_t& MaxY);
  void Fit();
  double GetOptimalZoom();
  void GetFitZooms(double& ZoomH, double& ZoomV);
  void ZoomAt(int32_t X, int32_t Y, bool CentreIt, double Z);
  bool GetCenter() const { return FCenter; }
  void SetCenter(bool Value);
  bool GetAutoFit() const { return FAutoFit; }
  void SetAutoFit(bool v) { FAutoFit = v; Update(); }
  void SetAutoStretch(bool v) { FAutoStretch = v; Update(); }
  void SetAutoShrink(bool v) { FAutoShrink = v; Update(); }
  virtual void ComputeExtents();
  virtual void ComputeVisibleArea();
  virtual void UpdateCoordTables();
  int32_t ViewToBitmapX(int32_t X);
  int32_t ViewToBitmapY(int32_t Y);
  int32_t BitmapToViewX(int32_t X);
  int32_t BitmapToViewY(int32_t Y);
  int32_t SnapViewX(int32_t X);
  int32_t SnapViewY(int32_t Y);
  bool IsScrollable();
  TScrollStyle GetScrollBars() const { return FScrollBars; }
  virtual void SetScrollBars(TScrollStyle Value);
  bool GetFlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool Value);
  // How the bars scroll: line and page steps, and whether dragging a thumb scrolls.
  TVXScrollBarParams* GetHScrollParams() const { return FHScrollParams.get(); }
  TVXScrollBarParams* GetVScrollParams() const { return FVScrollParams.get(); }
  void HideHorzScrollBar();
  void HideVertScrollBar();
  void ScrollHorz(int32_t Action, int32_t Value);
  void ScrollVert(int32_t Action, int32_t Value);
  virtual void DoViewChange(int32_t Change);
  int32_t GetOffsetX() const { return FOffsetX; }
  int32_t GetOffsetY() const { return FOffsetY; }
  int32_t GetExtentWidth() const { return FExtentWidth; }
  int32_t GetExtentHeight() const { return FExtentHeight; }
  int32_t GetZoomedWidth() const { return FZoomedWidth; }
  int32_t GetZoomedHeight() const { return FZoomedHeight; }
  TRect GetVisibleSource() const { return Rect(FSourceX, FSourceY, FSourceX + FSourceWidth, FSourceY + FSourceHeight); }
  int32_t GetDestWidth() const { return FDestWidth; }
  int32_t GetDestHeight() const { return FDestHeight; }
  bool GetHScrollShown() const { return FHScrollShown; }
  bool GetVScrollShown() const { return FVScrollShown; }

  // --- painting
  virtual void DrawLayers(TVXBitmap* Destination, TVXRenderRowTable* RowCache, bool DrawBoxes, bool DrawBackground,
                          const TRect* ClipRect);
  void DrawLayersToBitmap(TVXBitmap* Bitmap);
  void PaintToCanvas(const TRect& R);
  void DrawBackgroundTo(TCanvas* Canvas);
  TVXBitmap* GetBackBufferBitmap() { return FBackBuffer.get(); }
  TBitmap* GetBackBuffer() { return FBackBuffer->GetTBitmap(); }
  void InvalidateRectDirty(const TRect& R);
  TVXBackgroundStyle GetBackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TVXBackgroundStyle Value);
  TResampleFilter GetZoomFilter() const { return FZoomFilter; }
  void SetZoomFilter(TResampleFilter Value);
  void SetDelayZoomFilter(bool Value) { FDelayZoomFilter = Value; }
  // After a zoom or scroll with the delayed filter the filtered repaint is still to come.
  bool GetRepaintPending() const { return FFilterDelayCounter > 0; }
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle);
  int32_t GetChessboardSize() const { return FChessboardSize; }
  void SetWallPaper(TPicture* Picture);
  void SetWallPaperStyle(TVXWallPaperStyle Value);
  void SetGradientEndColor(TColor Value) { FGradientEndColor = Value; }
  void SetMouseInteractLayers(bool Move, bool Resize, bool RotateLayers);
  bool GetDrawVersion() const { return FDrawVersion; }
  void SetDrawVersion(bool Value);

  // --- selection
  virtual void SelectRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Op);
  void SelectRectEx(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Op, bool Constrain, bool KeepInside);
  virtual void AddSelectionPoint(int32_t X, int32_t Y);
  void AddSelectionPointEx(int32_t X, int32_t Y);
  void AddSelectionBreak();
  virtual void EndSelection();
  void DeselectNone();
  void ShowSelection(bool Repaint);
  void HideSelection(bool Repaint);
  void MagicWandAt(int32_t X, int32_t Y, bool Add);
  int32_t MoveSelection(int32_t State, int32_t DX, int32_t DY, bool Cut);
  void MoveSelectionBy(int32_t DX, int32_t DY);
  int32_t GetSelectionGrip(int32_t X, int32_t Y);
  int32_t GetSelectionGripEx(int32_t X, int32_t Y, TShiftState Shift);
  int32_t GetMoveSelectionState(int32_t X, int32_t Y, TShiftState Shift);
  int32_t ResizeSelectionByGrip(int32_t Grip, int32_t X, int32_t Y, bool Constrain);
  void RectSelection(int32_t X, int32_t Y, TShiftState Shift);
  void CircleSelection(int32_t X, int32_t Y, TShiftState Shift);
  const std::vector<TPoint>& GetSelectionPolygon() const { return FPolygon.Points; }
  const TVXPolygon& GetPolygonRecord() const { return FPolygon; }
  int32_t GetSelectionLeft();
  int32_t GetSelectionTop();
  int32_t GetSelectionRight();
  int32_t GetSelectionBottom();
  bool GetSelectionExists() const { return FSelectionExists; }
  // Mouse gestures behave as if Alt were held (proportions kept, lines snapped).
  bool GetConstrainAlways() const { return FConstrainAlways; }
  TVXSelectionOptions GetSelectionOptions() const { return FSelectionOptions; }
  void SetSelectionOptions(TVXSelectionOptions Value);
  TVXSelectionBase GetSelectionBase() const { return FSelectionBase; }
  void SetSelectionBase(TVXSelectionBase Value) { FSelectionBase = Value; }
  double GetSelectionAspectRatio() const { return FSelectionAspectRatio; }
  void SetSelectionAspectRatio(double Value);
  void SetFixedSelectionSize(int32_t W, int32_t H) { FFixedSelectionWidth = W; FFixedSelectionHeight = H; }
  void SetSelectionColor1(TColor Value) { FSelectionColor1 = FPolygon.Color1 = Value; }
  void SetSelectionColor2(TColor Value) { FSelectionColor2 = FPolygon.Color2 = Value; }
  void SetWand(int32_t Mode, int32_t Tolerance, bool MaxFilter) { FWandMode = Mode; FWandTolerance = Tolerance; FWandMaxFilter = MaxFilter; }
  void PushSelection();
  bool PopSelection(bool Delete, int32_t Mode);
  int32_t GetSelectionStreamCount() const { return static_cast<int32_t>(FSelectionStreams.size()); }
  void PaintSelection(TObject* Sender, bool RespectLock);
  TTimer* GetAntsTimer() { return FAntsTimer.get(); }
  int32_t GetAntsPhase() const { return FAntsPhase; }
  void SetNavigator(TVistrelView* View);
  TVistrelView* GetNavigator() const { return FNavigatorView; }
  void SyncNavigator();
  void NavigatorSelectionChanging(TObject* Sender);

  // --- mouse and keyboard
  virtual void SetMouseInteract(TVXMouseInteract Value);
  TVXMouseInteract GetMouseInteract() const { return FMouseInteract; }
  virtual void OffsetMouseAnchors(int32_t DX, int32_t DY);
  bool AutoScroll();
  void SetCursor(TCursor Value);
  void SetTempCursor(TCursor Number);
  void RestoreCursor() { SetTempCursor(FDefaultCursor); }
  TCursor GetViewCursor() const { return FViewCursor; }
  void SetInteractionHint(const String& Text, int32_t X, int32_t Y, const String& Template);
  const String& GetHintText() const { return FHintText; }
  bool GetEnableInteractionHints() const { return FEnableInteractionHints; }
  void SetEnableInteractionHints(bool Value) { FEnableInteractionHints = Value; }
  int32_t FindLayerGrip(int32_t X, int32_t Y);
  // The nine grip rectangles of the current layer (grips 1..9), in client pixels.
  std::array<TRect, 9> GetLayerGripRects(TVXLayer* Layer);
  void ResizeLayerByGrip(int32_t X, int32_t Y, bool Constrain);
  TVXMouseWheelParams* GetWheelParams() { return FWheelParams.get(); }
  TVXViewGripStyle& GetLayerGripStyle() { return FLayerGripStyle; }
  TVXViewGripStyle& GetSelectionGripStyle() { return FSelectionGripStyle; }
  bool IsPolygonDrawing() const { return FPolygonDrawing; }

  TNotifyEvent OnBeforeSelectionChange, OnSelectionChanging, OnSelectionChange, OnMouseInSel;
  TVXDrawPolygonEvent OnDrawPolygon;
  TVXZoomEvent OnZoomIn, OnZoomOut;
  TVXGripEvent OnMouseInResizingGrip;
  TNotifyEvent OnImageChange, OnPaint, OnDrawBackBuffer;
  TVXViewChangeEvent OnViewChange;
  TVXLayerNotifyEvent OnLayerNotify;
  TVXDrawBackgroundEvent OnDrawBackground;
  // The view's transition engine and its two events, which it keeps.
  TVXTransitionEffects* GetTransitions() const { return FTransitions.get(); }
  void SetOnTransitionStop(TNotifyEvent v) { FTransitions->OnTransitionStop = std::move(v); }
  const TNotifyEvent& GetOnTransitionStop() const { return FTransitions->OnTransitionStop; }
  void SetOnTransitionStep(TVXTransitionStepEvent v) { FTransitions->OnTransitionStep = std::move(v); }
  const TVXTransitionStepEvent& GetOnTransitionStep() const { return FTransitions->OnTransitionStep; }
  TVXDrawCanvasEvent OnDrawCanvas;
  TVXDrawLayerBoxEvent OnDrawLayerBox;
  // Replaces the drawing of the current layer's nine grips (indexes 0..8).
  TVXDrawLayerGripEvent OnDrawLayerGrip;
  // Asked whether the view takes a key the dialog would otherwise use (Tab, arrows,
  // Enter, Escape); Handled makes the view take it.
  TVXSpecialKeyEvent OnSpecialKey;
  // A video source that posts to this view's window delivered a frame, or its graph
  // sent an event; fired only while that source is alive and connected.
  TNotifyEvent OnDShowNewFrame, OnDShowEvent;

 protected:
  void Paint() override;
  void Dispatch(TMessage& Message) override;
  void WMSize(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  void WMHScroll(TMessage& M) override;
  void WMVScroll(TMessage& M) override;
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void WMMouseWheel(TMessage& M) override;
  void WMLButtonDblClk(TMessage& M) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void DoBeforeSelectionChange();
  void DoSelectionChanging();
  void DoSelectionChange();
  // Zooms so that the selection's box fills the view; the selection is removed.
  void ZoomSelection(bool FitBoth, bool FireEvents);

 private:
  // Makes the selectable layer at or below Index current; a selection saved before the
  // change is put back over the same image pixels.
  void EnterLayer(int32_t Index, bool CarrySelection);
  // Selection helpers.
  int32_t SelToLayerX(int32_t X);
  int32_t SelToLayerY(int32_t Y);
  void ClearPolygon();
  void DropGestureOutline();
  void DrawPolygonOutline(TVXPolygon& P, TCanvas* Canvas);
  void DrawRubberLine();
  void FireWithCallerBase(const TNotifyEvent& Event);
  void ClampToLayer(int32_t& X, int32_t& Y);
  void EnsureMaskSize();
  void RepaintSelection();
  bool GestureDrawing() const;
  void DrawSelectionMarks(TVXBitmap* Destination);
  void NotifyLayerWithCallerBase(TVXLayerEvent Event);
  // Mouse helpers.
  void HoverCursor(TShiftState Shift, int32_t X, int32_t Y);
  void DragMove(TShiftState Shift, int32_t X, int32_t Y, int32_t CX, int32_t CY);
  void MouseDownLeft(TShiftState Shift, int32_t X, int32_t Y, int32_t CX, int32_t CY);
  bool MouseUpSelection(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y, bool& Changed);
  void ZoomClick(TMouseButton Button, int32_t X, int32_t Y);
  void RebuildSelectionAfterGesture(TShiftState Shift);
  TCursor GripCursor(int32_t Grip);

  friend class TVXLayer;
  bool ComponentStateAllowsUpdate();
  void UpdateView();
  void SetScrollBarsFromView();
  double IdealZoom(int32_t AvailW, int32_t AvailH, bool Shrink, bool Stretch);
  void AutoZoom();
  void FitMargins(int32_t& Mx, int32_t& My, bool ForAuto);
  void ApplyZoomAxis(double Z, bool DoX, bool DoY);
  void SetZoomAxes(double Z, bool DoX, bool DoY);
  void BuildAxisTables(bool Horizontal);
  void DrawViewBackground(TVXBitmap* Destination, const TRect* ClipRect);
  void DrawLayerBox(TVXBitmap* Destination, TVXLayer* Layer, int32_t Index);
  // The sizing grips and the rotation-centre grip of the current layer.
  void DrawLayerGrips(TVXBitmap* Destination, TVXLayer* Layer, int32_t Index);
  // One grip in Style over R, antialiased.
  static void DrawGrip(TVXCanvas& Canvas, const TVXViewGripStyle& Style, const TRect& R);
  void MagnifyLayer(TVXBitmap* Destination, TVXLayer* Layer, TResampleFilter Filter);
  // Where an edge of a layer at image column X (row Y) lies in the view: the view
  // position that maps back to it.
  int32_t LayerEdgeViewX(int32_t X);
  int32_t LayerEdgeViewY(int32_t Y);
  // A line along which a layer is resampled apart on its two sides: its view
  // position and the layer's bitmap position there.
  struct TLayerCut {
    int32_t View, Source;
  };
  // The lines, across the view's columns (AlongX) or rows, at which layer Index is
  // cut into pieces that are resampled each on its own: the edges of the layers
  // above it that lie inside it on a whole pixel of its bitmap, run across all of
  // it and hide what drawing it in pieces changes (a piece drawn apart differs a
  // little from the same part of the layer drawn whole): plain copies opaque over
  // all they cover of it, or over a part where it shows nothing, opaque along the
  // edge. A layer laid against another (a picture and its reflection) then meets
  // it on a whole view pixel, where the filter of neither mixes the other's
  // transparent part into its own edge. Sorted, inside (V0, V0 + VLen) and
  // (S0, S0 + SLen), framed by (V0, S0) and (V0 + VLen, S0 + SLen).
  std::vector<TLayerCut> AbuttingCuts(int32_t Index, bool AlongX, int32_t V0, int32_t VLen, int32_t S0, int32_t SLen);
  void MaskLayerAlpha(TVXLayer* Layer, TVXLayer* Mask, std::unique_ptr<TVXBitmap>& Combined);

  // State.
  bool FLegacyBitmap = true;
  bool FCenter = true;
  TResampleFilter FZoomFilter = rfNone, FSavedZoomFilter = rfNone;
  bool FDelayZoomFilter = false;
  TVXBackgroundStyle FBackgroundStyle = vxbsSolid;
  double FHScrollFactor = 1.0, FVScrollFactor = 1.0;
  bool FVScrollShown = false, FHScrollShown = false;
  TVXProgressEvent FOnProgress;
  TNotifyEvent FOnFinishWork;
  TVXSaveUndoEvent FOnSaveUndo;
  bool FPaintWholeClient = true;
  bool FInUpdateReentry = false, FInUpdate = false;
  // Keys of the last coordinate-table build.
  double FTableZoomX = -1.0, FTableZoomY = -1.0;
  int32_t FTableDestW = -1, FTableDestH = -1, FTableImageW = -1, FTableImageH = -1;
  int32_t FSourceX = 0, FSourceY = 0, FSourceWidth = 0, FSourceHeight = 0, FDestWidth = 0, FDestHeight = 0;
  int32_t FLastImageWidth = 0, FLastImageHeight = 0;
  int32_t FMinLayerSize = 2;
  std::unique_ptr<TPicture> FWallPaper;
  TVXWallPaperStyle FWallPaperStyle = vxwoNormal;
  int32_t FFilterDelayCounter = 0, FAntsDelayCounter = 0;
  bool FBackBufferDirty = true;
  std::unique_ptr<TVXBitmap> FBackBuffer;
  int32_t FViewX = 0, FViewY = 0;
  double FZoomX = 100.0, FZoomY = 100.0;
  TScrollStyle FScrollBars = ssBoth;
  bool FFlatScrollBars = false;
  int32_t FUpdateLockCount = 0;
  int32_t FOffsetX = 0, FOffsetY = 0, FExtentWidth = 0, FExtentHeight = 0, FZoomedWidth = 0, FZoomedHeight = 0;
  TBitmap* FLegacyTBitmap = nullptr;  // owned by the layer whose bitmap wraps it
  bool FAutoFit = false, FAutoStretch = false, FAutoShrink = false;
  std::unique_ptr<TVXMask> FSelectionMask;
  int32_t FChessboardSize = 16;
  TBrushStyle FChessboardBrushStyle = TBrushStyle::bsSolid;
  TColor FGradientEndColor = 0xFF0000;
  int32_t FPaintLockCount = 0;
  bool FMoveLayers = false, FResizeLayers = false, FRotateLayers = false;
  bool FEnableAlphaChannel = true;
  bool FDrawVersion = false;
  TVXBitmap* FCurrentBitmap = nullptr;
  TVistrelProc* FProc = nullptr;
  TComponent* FIO = nullptr;
  std::vector<std::unique_ptr<TVXLayer>> FLayers;
  int32_t FCurrentLayer = 0;
  int32_t FImageWidth = 0, FImageHeight = 0;
  // Coordinate tables and their cursors.
  std::vector<int32_t> FViewToBmpX, FViewToBmpY, FBmpToViewX, FBmpToViewY;
  int32_t FTableLenX = 0, FTableLenY = 0, FSourceLenX = 0, FSourceLenY = 0;
  int32_t FViewToBmpCursorX = 0, FViewToBmpCursorY = 0, FBmpToViewCursorX = 0, FBmpToViewCursorY = 0;
  TVXRenderRowTable FRowCache;

  // Selection state.
  TVXPolygon FPolygon;
  bool FSelectionExists = false;
  int32_t FMaskBitsPerPixel = 1, FMaskValue = 1;
  TVXSelectionOptions FSelectionOptions{vxsoAnimated, vxsoSizeable, vxsoMoveable, vxsoCanScroll};
  TVXSelectionBase FSelectionBase = vxsbClientArea, FSavedSelectionBase = vxsbClientArea;
  double FSelectionAspectRatio = -1.0;
  int32_t FFixedSelectionWidth = 100, FFixedSelectionHeight = 100;
  int32_t FWandMode = 0, FWandTolerance = 15;
  bool FWandMaxFilter = false;
  TColor FSelectionColor1 = clBlack, FSelectionColor2 = clWhite;
  std::unique_ptr<TTimer> FAntsTimer;
  std::unique_ptr<TVXTransitionEffects> FTransitions;
  int32_t FAntsPhase = 0;
  std::vector<std::unique_ptr<TMemoryStream>> FSelectionStreams;
  TVistrelView* FNavigatorView = nullptr;
  bool FNavigatorBusy = false;
  bool FRectSelectionMoving = false;
  int32_t FGripX1 = 0, FGripY1 = 0, FGripX2 = 0, FGripY2 = 0;
  bool FShiftAddsSelection = true, FConstrainAlways = false;
  bool FInMouseHandler = false;

  // Gesture state.
  TVXMouseInteract FMouseInteract;
  int32_t FDownX = 0, FDownY = 0, FDownClampedX = 0, FDownClampedY = 0, FLastX = 0, FLastY = 0;
  int32_t FLastRawX = 0, FLastRawY = 0, FRubberX = 0, FRubberY = 0;
  int32_t FScrollDragStartX = 0, FScrollDragStartY = 0, FPointCountAtDown = 0;
  bool FPolygonDrawing = false, FLassoMode = false, FRectSelecting = false, FCircleSelecting = false;
  int32_t FSelectionGrip = 0, FMoveState = -1;
  int32_t FMovingLayer = -1, FRotatingLayer = -1, FMovingRotationCenter = -1, FLayerGrip = 0;
  TRect FLayerRect0;
  std::array<TPoint, 4> FRotatedCorners0{};
  bool FAutoScrollBusy = false, FLeftDown = false;
  // A right or middle press that the view took (with miZoom): drags scroll with it.
  bool FOtherButtonDown = false;
  String FHintText, FHintTemplate;
  int32_t FHintX = 0, FHintY = 0;
  bool FEnableInteractionHints = true;
  TCursor FDefaultCursor = 0, FViewCursor = 1785;
  bool FCursorPending = true;
  std::unique_ptr<TVXMouseWheelParams> FWheelParams;
  std::unique_ptr<TVXScrollBarParams> FHScrollParams, FVScrollParams;
  TVXViewGripStyle FLayerGripStyle, FSelectionGripStyle;
  // The window the last back-buffer copy went to.
  HWND FLastWindowHandle = nullptr;
};

// Flattens Bottom and Top (limited by Mask, may be nil) into Destination, a
// vx24RGB bitmap with an alpha channel covering both layers (none when every
// alpha is 255). The layers and their bitmaps are the same afterwards. False when
// a copy the merge needs cannot get its memory (Destination may then be empty).
bool VXMergeLayers(TVXLayer* Bottom, TVXLayer* Top, TVXLayer* Mask, TVXBitmap* Destination, TResampleFilter Filter,
                   TColor BackgroundColor, bool Crop);
