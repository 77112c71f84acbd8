// The thumbnail view TVistrelMView: many pictures (or the frames of a multi-frame
// file) as a grid of cells, or one at a time, in a scrolling window. Entries may
// name a file and no pixels yet: the view then loads the picture in the background
// when its cell first shows. The view lives beside the I/O component because its
// loads, frame reads and multi-file fills all go through TVistrelIO.
//
// Threads: list edits, layout, painting and selection run on the main thread. The
// loader thread (TVXStarter) only starts queued loads; each load runs on its I/O
// component's worker thread, reduces the picture there and hands the result back
// under the view's lock, and the main thread stores it (a posted message, or the
// next paint). Loads are keyed by the entry's serial number, never by its index.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics.h"
#include "rtlthreads.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "vxlists.h"
#include "vxmstore.h"
#include "vxtransition.h"
#include "vxvect.h"
#include "vxview.h"

class TVistrelMView;
class TVistrelProc;
class TVistrelMIO;

// Whether the frames of FileName are read as video frames (AVI, or a name of no
// registered picture format) rather than as pages of a picture file.
bool VXIsVideoFrameSource(const String& FileName);

enum TVXStoreType : uint8_t { vxtNormal, vxtThumb };
enum TVXMDisplayMode : uint8_t { mdGrid, mdSingle };
enum TVXMStyle : uint8_t { vxmsFlat, vxmsACD };
enum TVXSStyle : uint8_t { vxssAround, vxssACD };
enum TVXMMouseInteractItems : uint8_t { mmiScroll, mmiSelect };
using TVXMMouseInteract = TSet<TVXMMouseInteractItems>;
enum TVXMKeyInteractItems : uint8_t { mkiMoveSelected };
using TVXMKeyInteract = TSet<TVXMKeyInteractItems>;
enum TVXMultiSelectionOptionsItems : uint8_t { vxmoRegion, vxmoSelectOnMouseUp };
using TVXMultiSelectionOptions = TSet<TVXMultiSelectionOptionsItems>;

using TViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TVXImageSelectEvent = std::function<void(TObject* Sender, int32_t idx)>;
using TVXImageIDRequestEvent = std::function<void(TObject* Sender, int32_t ID, TBitmap*& Bitmap)>;
using TVXImageIDRequestExEvent = std::function<void(TObject* Sender, int32_t ID, TVXBitmap*& Bitmap)>;
using TVXMProgressEvent = std::function<void(TObject* Sender, int32_t per, int32_t idx)>;
using TVXWrongImageEvent = std::function<void(TObject* Sender, TVXBitmap* OutBitmap, int32_t idx, bool& Handled)>;
using TVXImageDrawEvent = std::function<void(TObject* Sender, int32_t idx, int32_t Left, int32_t Top, TCanvas* Canvas)>;
using TVXImageDraw2Event = std::function<void(TObject* Sender, int32_t idx, int32_t Left, int32_t Top,
                                              TRect ImageRect, TCanvas* Canvas)>;
using TVXImageDrawEventEx = std::function<void(TObject* Sender, int32_t idx, int32_t Left, int32_t Top,
                                               TBitmap* Dest, TRect& ThumbRect)>;
using TVXPlayFrameEvent = std::function<void(TObject* Sender, int32_t frameIndex)>;

// One caption of a cell.
class TVXMText : public TObject {
 public:
  TVXMText(TVistrelMView* AOwner, uint8_t APosition);
  String Caption;
  std::unique_ptr<TFont> Font;
  TColor Background = clBtnFace;
  TBrushStyle BackgroundStyle = TBrushStyle::bsSolid;
  TVistrelMView* Owner = nullptr;
  uint8_t Position = 0;  // 0 top, 1 bottom, 2 info
  bool TruncateAtStart = true;
};

// One image of the view.
struct TVXMEntry {
  TVistrelMView* Owner = nullptr;
  TVXMStoredImage* ImageRef = nullptr;  // pixels, nil while not loaded
  TVXMStoredImage* CacheRef = nullptr;  // display copy of the last paint
  int32_t X = 0, Y = 0, Row = 0, Col = 0;
  TColor Background = clBtnFace;
  String FileName;  // empty: none
  int32_t ID = -1;
  int32_t Delay = 0;
  std::unique_ptr<TVXMText> TopText, BottomText, InfoText;
  TRect ImageRect{0, 0, 0, 0};
  uint64_t Serial = 0;  // identity of the entry for loads (indexes shift)
};

// The loader thread of a view: starts queued loads, sleeps until woken.
class TVXStarter : public TThread {
 public:
  explicit TVXStarter(TVistrelMView* AView) : View(AView) {}
  TVistrelMView* View;
  // Wakes the thread for a new request, a finished load or termination.
  void Wake();
  // Terminates, wakes and joins the thread.
  void Stop();

 protected:
  void Execute() override;

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FWake = false;
};

// Splits "name::N" at the last "::" that is followed by decimal digits only; false
// (Name untouched) when the name is no frame reference.
bool VXSplitFrameName(const String& Name, String& FileName, int32_t& Frame);

class TVistrelMView : public TVXView {
 public:
  explicit TVistrelMView(TComponent* AOwner);
  ~TVistrelMView() override;

  // ---- overrides of the base view
  void Assign(TPersistent*) override {}
  void Update() override { UpdateEx(true); }
  void SetBackground(TColor Value) override;
  TBitmap* GetLegacyBitmap() override;
  TVXBitmap* GetImageBitmap() override;
  TVXBitmap* GetAlphaChannel() override { return nullptr; }
  bool HasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockUpdate() override { ++FLockCount; }
  int32_t UnlockUpdate() override;
  int32_t UnlockUpdateNoRefresh() override;
  void NotifyBitmapChange();

  // ---- the image list
  int32_t GetImageCount() const { return static_cast<int32_t>(FImages.size()); }
  void InsertImage(int32_t Index);
  bool DeleteImage(int32_t Index);
  void Clear();
  void FillFromFile(const String& FileName);
  void SetImageBitmap(int32_t Index, TVXBitmap* Bitmap);
  void SetImageFromTBitmap(int32_t Index, TBitmap* Bitmap);
  void SetImageFileName(int32_t Index, const String& Name);
  String GetImageFileName(int32_t Index) const;
  // An ID of 0 or more makes the view ask OnImageIDRequest(Ex) for the picture.
  void SetImageID(int32_t Index, int32_t ID);
  int32_t GetImageID(int32_t Index) const;
  void SetImageDelayTime(int32_t Index, int32_t Milliseconds);
  int32_t GetImageDelayTime(int32_t Index) const;
  void SetImageOriginalWidth(int32_t Index, int32_t Value);
  void SetImageOriginalHeight(int32_t Index, int32_t Value);
  int32_t GetImageOriginalWidth(int32_t Index) const;
  int32_t GetImageOriginalHeight(int32_t Index) const;
  // Size of the stored picture (0 when none).
  int32_t GetImageWidth(int32_t Index) const;
  int32_t GetImageHeight(int32_t Index) const;
  bool HasImagePixels(int32_t Index) const;
  bool HasImageCache(int32_t Index) const;
  // The picture as a shared bitmap (one more reference); release it with
  // ReleaseEditBitmap. Loads the picture first when needed.
  TVXBitmap* GetEditBitmap(int32_t Index);
  void ReleaseEditBitmap(TVXBitmap* Bitmap, bool WriteBack);
  // Captions (nothing in the library writes them; offered to callers).
  TVXMText* GetImageTopText(int32_t Index);
  TVXMText* GetImageBottomText(int32_t Index);
  TVXMText* GetImageInfoText(int32_t Index);
  TVXMEntry* GetEntry(int32_t Index) const;
  int32_t GetLastChangeKind() const { return FLastChangeKind; }
  int32_t GetLastChangeIndex() const { return FLastChangeIndex; }
  int32_t GetLastChangeParam() const { return FLastChangeParam; }
  void ClearImageCache();
  void ClearCachedImage(int32_t Index);
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle);
  void SetFillThumbnail(bool Value);
  TVXMImageStore* GetImageList() const { return FImageList.get(); }
  TVXMImageStore* GetCacheList() const { return FCacheList.get(); }
  TVistrelProc* GetProc();
  // The view's multi-image I/O component: made on first use, owned by the view and
  // attached to it; it keeps each image's load parameters.
  TVistrelMIO* GetMIO();
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- layout, hit testing and scrolling
  void UpdateEx(bool ClearCache);
  void UpdateCoords();
  int32_t GetImageRow(int32_t Index) const;
  int32_t GetImageCol(int32_t Index) const;
  int32_t GetImageX(int32_t Index) const;
  int32_t GetImageY(int32_t Index) const;
  int32_t GetImageVisibility(int32_t Index);
  bool IsCellVisible(int32_t Index);
  int32_t ImageAt(int32_t PX, int32_t PY);
  int32_t ImageAtGridPos(int32_t Row, int32_t Col);
  int32_t EffectiveColumns();
  void GetMaxViewXY(int32_t& MaxX, int32_t& MaxY);
  void SetViewX(int32_t Value);
  void SetViewY(int32_t Value);
  void SetViewXY(int32_t X, int32_t Y);
  int32_t GetViewX() const { return FViewX; }
  int32_t GetViewY() const { return FViewY; }
  int32_t GetContentWidth() const { return FContentWidth; }
  int32_t GetContentHeight() const { return FContentHeight; }
  double GetHScrollRatio() const { return FHScrollRatio; }
  double GetVScrollRatio() const { return FVScrollRatio; }

  // ---- loading
  bool RequestLoad(int32_t Index);
  bool LoadImageNow(int32_t Index);
  virtual void StopLoading();
  virtual void GetWrongImage(TVXBitmap* Bitmap, int32_t Index);
  // Stores the results of finished background loads (main thread); true when any.
  bool ApplyLoadResults();
  // Loads queued or running (under the lock).
  int32_t GetPendingLoadCount();
  void ClearFrameIOs();
  int32_t GetFrameIOCount() const { return static_cast<int32_t>(FFrameIOs.size()); }

  // ---- painting
  void Paint() override;
  virtual void PaintBackground(TVXBitmap* Bitmap);
  TVXBitmap* GetBackBuffer() const { return FBackBuffer.get(); }
  bool GetAllDisplayed() const { return FAllDisplayed; }

  // ---- selection, mouse, keys, playback
  void SetSelectedImage(int32_t Index);
  int32_t GetSelectedImage() const { return FSelectedIndex; }
  void SelectIndex(int32_t Index);
  void DeselectAll();
  void Deselect();
  bool IsSelected(int32_t Index) const;
  const std::vector<int32_t>& GetMultiSelection() const { return FMultiSelection; }
  void SelectAtPos(int32_t X, int32_t Y, TShiftState Shift);
  void MoveSelection(int32_t Kind);
  void SetPlaying(bool Value);
  bool GetPlaying() const { return FPlaying; }
  void PlayFrame();
  int32_t GetPlayFrame() const { return FPlayFrame; }
  virtual void DoImageSelect(int32_t Index);
  virtual void DoImageDeselect(int32_t Index);
  virtual void DoViewChange(int32_t Change);

  // ---- properties
  int32_t GetThumbWidth() const { return FThumbWidth; }
  void SetThumbWidth(int32_t Value);
  int32_t GetThumbHeight() const { return FThumbHeight; }
  void SetThumbHeight(int32_t Value);
  int32_t GetHorizBorder() const { return FHorizBorder; }
  void SetHorizBorder(int32_t Value);
  int32_t GetVertBorder() const { return FVertBorder; }
  void SetVertBorder(int32_t Value);
  int32_t GetBottomGap() const { return FBottomGap; }
  void SetBottomGap(int32_t Value);
  int32_t GetUpperGap() const { return FUpperGap; }
  void SetUpperGap(int32_t Value);
  int32_t GetGridWidth() const { return FGridWidth; }
  void SetGridWidth(int32_t Value);
  TVXMDisplayMode GetDisplayMode() const { return FDisplayMode; }
  void SetDisplayMode(TVXMDisplayMode Value);
  TScrollStyle GetScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  bool GetFlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool Value);
  TVXMStyle GetStyle() const { return FStyle; }
  void SetStyle(TVXMStyle Value);
  TVXSStyle GetSelectionStyle() const { return FSelectionStyle; }
  void SetSelectionStyle(TVXSStyle Value);
  bool GetEnableMultiSelect() const { return FEnableMultiSelect; }
  void SetEnableMultiSelect(bool Value);
  TVXMMouseInteract GetMouseInteract() const { return FMouseInteract; }
  void SetMouseInteract(TVXMMouseInteract Value) { FMouseInteract = Value; }
  TVXMKeyInteract GetKeyInteract() const { return FKeyInteract; }
  void SetKeyInteract(TVXMKeyInteract Value) { FKeyInteract = Value; }
  int32_t GetImageCacheSize() const { return FImageCacheSize; }
  void SetImageCacheSize(int32_t Value);
  TVXBackgroundStyle GetBackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TVXBackgroundStyle Value);
  TVXBackgroundStyle GetThumbnailsBackgroundStyle() const { return FThumbnailsBackgroundStyle; }
  void SetThumbnailsBackgroundStyle(TVXBackgroundStyle Value);
  bool GetEnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool Value);
  bool GetVisibleSelection() const { return FVisibleSelection; }
  void SetVisibleSelection(bool Value);
  int32_t GetSelectionWidth() const { return FSelectionWidth; }
  void SetSelectionWidth(int32_t Value);
  TColor GetSelectionColor() const { return FSelectionColor; }
  void SetSelectionColor(TColor Value);
  bool GetRemoveCorrupted() const { return FRemoveCorrupted; }
  void SetRemoveCorrupted(bool Value) { FRemoveCorrupted = Value; Update(); }
  bool GetDrawImageBackground() const { return FDrawImageBackground; }
  void SetDrawImageBackground(bool Value) { FDrawImageBackground = Value; Update(); }
  void SetThumbnailsBorderWidth(int32_t Value);
  void SetThumbnailsBorderColor(TColor Value);
  void SetThumbnailsInternalBorder(bool Value);
  void SetThumbnailsInternalBorderColor(TColor Value);
  void SetWallPaperStyle(TVXWallPaperStyle Value);
  void SetWallPaper(TPicture* Value);
  TPicture* GetWallPaper() const { return FWallPaper.get(); }
  void SetOnProgress(TVXProgressEvent Event);
  TVXProgressEvent GetOnProgress() const { return FOnProgress; }
  void SetOnFinishWork(TNotifyEvent Event);
  TNotifyEvent GetOnFinishWork() const { return FOnFinishWork; }
  TVXVSoftShadow* GetSoftShadow() const { return FSoftShadow.get(); }
  TVXScrollBarParams* GetVScrollParams() const { return FVScrollParams.get(); }
  TVXScrollBarParams* GetHScrollParams() const { return FHScrollParams.get(); }
  // The view's transition engine (nothing in the library starts it).
  TVXTransitionEffects* GetTransition() const { return FTransition.get(); }
  String GetVistrelVersion() const { return "3.0.0"; }
  void SetVistrelVersion(const String&) {}

  // Plain published values (no setter work).
  TVXStoreType StoreType = vxtNormal;
  TColor ThumbnailsBackground = clBtnFace;
  TVXMultiSelectionOptions MultiSelectionOptions;
  int32_t ThreadPoolSize = 5;
  TVXTransitionType TransitionEffect = vxttNone;
  int32_t TransitionDuration = 1000;
  // Values the library keeps fixed; callers may still change them.
  TResampleFilter StoreFilter = rfFastLinear;
  TResampleFilter DisplayFilter = rfNone;
  bool EnlargeSmallImages = true;
  bool ApplyOrientation = false;
  bool FastThumbnails = true;
  bool UseFileIcon = true;
  bool CacheDisplayCopies = true;
  bool CaptionsEnabled = true;
  bool PlayLoop = true;
  bool KeepOnReselect = false;
  int32_t KeepRange = 15;
  int32_t LookAhead = 0;
  int32_t SelectionWidthNoFocus = 1;
  TColor SelectionFillColor = clHighlight, SelectionTextColor = clHighlightText;
  TColor GradientEndColor = 0xFF0000;

  // Events.
  TViewChangeEvent OnViewChange;
  TVXMProgressEvent OnDrawProgress;
  TVXWrongImageEvent OnWrongImage;
  TVXImageIDRequestEvent OnImageIDRequest;
  TVXImageIDRequestExEvent OnImageIDRequestEx;
  TVXImageDrawEvent OnImageDraw, OnBeforeImageDraw;
  TVXImageDraw2Event OnImageDraw2;
  TVXImageDrawEventEx OnBeforeImageDrawEx;
  TVXProgressEvent OnIOProgress;
  TVXImageSelectEvent OnImageSelect, OnImageDeselect;
  TNotifyEvent OnAllDisplayed;
  TVXPlayFrameEvent OnPlayFrame;

 protected:
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void WMSize(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override { M.Result = 0; }
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void WMHScroll(TMessage& M) override;
  void WMVScroll(TMessage& M) override;
  void WMMouseWheel(TMessage& M) override;
  void WMLButtonDblClk(TMessage& M) override;
  void CMWantSpecialKey(TMessage& M) override;

 private:
  friend class TVXStarter;
  // One background load: what it needs of the view, copied when it was asked for,
  // so the worker threads never read the view's fields.
  struct TLoadJob {
    uint64_t Serial = 0;
    String FileName;
    TColor Background = 0;
    TVXStoreType StoreType = vxtNormal;
    int32_t ThumbWidth = 0, ThumbHeight = 0;
    TResampleFilter StoreFilter = rfFastLinear;
    bool EnlargeSmallImages = true, FastThumbnails = true, ApplyOrientation = false;
  };
  enum TLoaderState : uint8_t { lsRunning, lsCancelled, lsFinished };
  struct TLoader {
    TLoadJob Job;
    std::unique_ptr<TVXBitmap> Bitmap;
    std::unique_ptr<TVistrelIO> IO;
    TLoaderState State = lsRunning;
  };
  struct TLoadResult {
    uint64_t Serial = 0;
    bool Failed = false;
    TColor Background = 0;
    int32_t OriginalWidth = 0, OriginalHeight = 0;
    std::unique_ptr<TVXBitmap> Picture;
    std::unique_ptr<TIOParamsVals> Params;  // what the load read, for the image's parameter set
  };

  bool CanUpdate();
  int32_t IndexOfSerial(uint64_t Serial) const;
  TLoadJob MakeJob(const TVXMEntry& E) const;
  void StarterPass(std::vector<std::unique_ptr<TLoader>>& Finished);
  void StartLoad(TLoader* L);
  void LoaderFinished(TLoader* L);
  void CancelInvisibleLoads();
  void RemoveFromLoading(const TVXMEntry& E);
  void ApplyLoadParams(TIOParamsVals* Params, const TLoadJob& Job);
  TVistrelIO* GetFrameIO(const String& FileName);
  void LoadFrame(TVistrelIO* IO, const String& FileName, int32_t Frame, int32_t& Delay);
  void StoreResult(int32_t Index, TVXBitmap* Picture, int32_t OriginalWidth, int32_t OriginalHeight);
  void StoreLoadParams(int32_t Index, const TIOParamsVals& Params);
  void PaintCell(TVXBitmap* Bitmap, TVXMEntry* E, int32_t Index, bool Selected);
  // Draws Picture 1:1 at (X, Y), with its alpha channel when EnableAlphaChannel.
  void DrawPicture(TVXBitmap* Picture, TVXBitmap* Dest, int32_t X, int32_t Y);
  void PaintCaptions(TCanvas* C, TVXMEntry* E, bool Selected, int32_t Left, int32_t Top, int32_t CW, int32_t CH,
                     int32_t BottomGap, int32_t InfoHeight, int32_t& BH);
  void SetScrollBarsFromContent();
  void ScrollMessage(TMessage& M, bool Vertical);
  void SelectRange(int32_t From, int32_t To, TShiftState Shift, int32_t X, int32_t Y);
  void FreeEntry(std::unique_ptr<TVXMEntry>& E);
  void ReleaseCurrentBitmap();

  TCriticalSection FLock;  // the load queue, the loaders and the results
  bool FMousePressed = false;
  std::unique_ptr<TVXBitmap> FBackBuffer;
  int32_t FPressViewX = 0, FPressViewY = 0;
  TScrollStyle FScrollBars = ssBoth;
  double FHScrollRatio = 1.0, FVScrollRatio = 1.0;
  int32_t FViewX = 0, FViewY = 0;
  std::unique_ptr<TVXMImageStore> FImageList, FCacheList;
  int32_t FThumbWidth = 100, FThumbHeight = 100;
  int32_t FHorizBorder = 4, FVertBorder = 4;
  int32_t FContentWidth = 0, FContentHeight = 0;
  int32_t FBottomGap = 0, FUpperGap = 0;
  TVXMDisplayMode FDisplayMode = mdGrid;
  int32_t FGridWidth = 0;
  int32_t FPressX = 0, FPressY = 0, FPressIndex = 0, FDragIndex = 0, FAnchorIndex = 0;
  std::unique_ptr<TVistrelIO> FLoaderIO;
  int32_t FLockCount = 0;
  bool FRemoveCorrupted = false, FDrawImageBackground = false, FHideDisabledBars = false;
  std::unique_ptr<TVXScrollBarParams> FVScrollParams, FHScrollParams;
  bool FDestroying = false;
  TVXMStyle FStyle = vxmsACD;
  TVXSStyle FSelectionStyle = vxssAround;
  bool FDoubleClicked = false;
  int32_t FThumbnailsBorderWidth = 0;
  TColor FThumbnailsBorderColor = clBtnFace;
  bool FThumbnailsInternalBorder = false;
  TColor FThumbnailsInternalBorderColor = clBlack;
  bool FUpdating = false;
  bool FEnableAlphaChannel = true;
  TVXBackgroundStyle FBackgroundStyle = vxbsSolid, FThumbnailsBackgroundStyle = vxbsSolid;
  bool FFillThumbnail = true;
  // Under FLock: queued jobs (oldest first), running loaders, finished results.
  std::vector<TLoadJob> FLoadQueue;
  std::vector<std::unique_ptr<TLoader>> FActiveLoaders;
  std::vector<TLoadResult> FResults;
  bool FResultPosted = false;
  int32_t FPoolLimit = 5;  // ThreadPoolSize as of the last request, for the loader thread
  std::unique_ptr<TVXStarter> FStarter;
  std::vector<uint64_t> FLookAheadList;
  std::unique_ptr<TPicture> FWallPaper;
  std::unique_ptr<TVXTransitionEffects> FTransition;
  TVXWallPaperStyle FWallPaperStyle = vxwoNormal;
  int32_t FSelectedIndex = -1;
  bool FVisibleSelection = true;
  int32_t FSelectionWidth = 2;
  bool FSelectionRounded = true;
  TColor FSelectionColor = 0xFFA0A0;
  TVXMMouseInteract FMouseInteract{mmiSelect};
  TVXMKeyInteract FKeyInteract{mkiMoveSelected};
  TVXBitmap* FCurrentBitmap = nullptr;
  int32_t FImageCacheSize = 10;
  bool FMultiSelecting = false, FEnableMultiSelect = false, FSelectedOnPress = false;
  bool FSelectionChanged = false;
  bool FPlaying = false;
  bool FPlayTimer = false;
  bool FInPlayStep = false;
  int32_t FPlayFrame = 0;
  TVXMDisplayMode FSavedDisplayMode = mdGrid;
  int32_t FSavedSelectedIndex = -1;
  int32_t FLastChangeKind = 0, FLastChangeIndex = 0, FLastChangeParam = 0;
  TVXProgressEvent FOnProgress;
  std::unique_ptr<TVXVSoftShadow> FSoftShadow;
  int32_t FChessboardSize = 16;
  TBrushStyle FChessboardBrushStyle = TBrushStyle::bsSolid;
  int32_t FCaptionUpperGap = 0, FCaptionBottomGap = 0;
  bool FFlatScrollBars = false;
  bool FDragging = false;
  std::vector<std::unique_ptr<TVistrelIO>> FFrameIOs;
  bool FAllDisplayed = false;
  bool FUserAction = false;
  TNotifyEvent FOnFinishWork;
  TVistrelProc* FProc = nullptr;
  TVistrelMIO* FMIO = nullptr;
  std::vector<int32_t> FMultiSelection;
  std::vector<std::unique_ptr<TVXMEntry>> FImages;
  uint64_t FNextSerial = 1;
  HWND FRelay = nullptr;  // receives "results ready" from the workers
};
