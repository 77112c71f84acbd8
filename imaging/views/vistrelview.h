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

#include "vistrelproc.h"
#include "vxbitmap.h"
#include "vxmask.h"
#include "vxrender.h"
#include "vxview.h"
#include "vxviewintf.h"

class TVistrelView;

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

using TVXViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TVXLayerNotifyEvent = std::function<void(TObject* Sender, int32_t Layer, TVXLayerEvent Event)>;
using TVXDrawBackgroundEvent = std::function<void(TObject* Sender, TCanvas* Canvas, TRect Rect, bool& Handled)>;
using TVXDrawCanvasEvent = std::function<void(TObject* Sender, TCanvas* Canvas, TRect Rect)>;
using TVXDrawLayerBoxEvent = std::function<void(TObject* Sender, TBitmap* Bitmap, int32_t LayerIndex)>;

// The I/O component lives in a library above the views: its unit installs the
// factory that GetIO calls (the component is created with the view as owner and
// attached to it). Until then a view has no I/O component.
using TVXViewIOFactory = TComponent* (*)(TVistrelView* View);
extern TVXViewIOFactory VXViewIOFactory;

class TVistrelView : public TVXView, public IVXLayeredView {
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
  TColor GetBackground() override { return FBackground; }
  void SetDpiX(int32_t Value) override { TVXView::SetDpiX(Value); }
  void SetDpiY(int32_t Value) override { TVXView::SetDpiY(Value); }
  TComponent* GetViewComponent() override { return this; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override {
    return TVXView::AddBitmapChangeHandler(std::move(Callback), Owner);
  }
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override { TVXView::RemoveBitmapChangeHandler(Handle); }

  // --- IVXLayeredView (the selection is not kept by this view: it has none)
  bool GetHasSelection() override { return false; }
  TVXMask* GetSelectionMask() override { return FSelectionMask.get(); }
  const int32_t* GetSelectionPoints() override { return nullptr; }
  int32_t GetSelectionPointCount() override { return 0; }
  void SaveSelectionToStream(TStream*) override {}
  void LoadSelectionFromStream(TStream*, int32_t) override {}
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
  void SetFlatScrollBars(bool Value) { FFlatScrollBars = Value; }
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
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle);
  int32_t GetChessboardSize() const { return FChessboardSize; }
  void SetWallPaper(TPicture* Picture);
  void SetWallPaperStyle(TVXWallPaperStyle Value);
  void SetGradientEndColor(TColor Value) { FGradientEndColor = Value; }
  void SetMouseInteractLayers(bool Move, bool Resize, bool RotateLayers);
  bool GetDrawVersion() const { return FDrawVersion; }
  void SetDrawVersion(bool Value);

  TNotifyEvent OnImageChange, OnPaint, OnDrawBackBuffer;
  TVXViewChangeEvent OnViewChange;
  TVXLayerNotifyEvent OnLayerNotify;
  TVXDrawBackgroundEvent OnDrawBackground;
  TVXDrawCanvasEvent OnDrawCanvas;
  TVXDrawLayerBoxEvent OnDrawLayerBox;

 protected:
  void Paint() override;
  void Dispatch(TMessage& Message) override;
  void WMSize(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  void WMHScroll(TMessage& M) override;
  void WMVScroll(TMessage& M) override;
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;

 private:
  friend class TVXLayer;
  bool ComponentStateAllowsUpdate();
  void SetScrollBarsFromView();
  double IdealZoom(int32_t AvailW, int32_t AvailH, bool Shrink, bool Stretch);
  void AutoZoom();
  void FitMargins(int32_t& Mx, int32_t& My, bool ForAuto);
  void ApplyZoomAxis(double Z, bool DoX, bool DoY);
  void SetZoomAxes(double Z, bool DoX, bool DoY);
  void BuildAxisTables(bool Horizontal);
  void DrawViewBackground(TVXBitmap* Destination, const TRect* ClipRect);
  void DrawLayerBox(TVXBitmap* Destination, TVXLayer* Layer, int32_t Index);
  void MagnifyLayer(TVXBitmap* Destination, TVXLayer* Layer, TResampleFilter Filter);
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
};

// Flattens Bottom and Top (limited by Mask, may be nil) into Destination, a
// vx24RGB bitmap with an alpha channel covering both layers (none when every
// alpha is 255). The layers and their bitmaps are the same afterwards.
void VXMergeLayers(TVXLayer* Bottom, TVXLayer* Top, TVXLayer* Mask, TVXBitmap* Destination, TResampleFilter Filter,
                   TColor BackgroundColor, bool Crop);
