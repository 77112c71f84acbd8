// The image-processing component TVistrelProc: it works on one image buffer taken
// from an attached view or handed to it directly, runs every operation through one
// frame (format check and conversion, undo entry, pixel work with progress,
// publishing the result, finish events) and keeps bounded undo and redo stacks.
// The unit also holds the small shared routines of the processing library; the
// pixel engines live in topical units included below.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "classes.h"
#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxcolor.h"
#include "vxcolorreduce.h"
#include "vxdefs.h"
#include "vxflipwave.h"
#include "vxprocfx.h"
#include "vxrefuse.h"
#include "vxresample.h"
#include "vxrotate.h"
#include "vxviewintf.h"

class TVXMask;
class TForm;
class TFont;
class TBitmap;
class TImage;

enum TPRPreviewsParamsItems : uint8_t { prppDefaultLockPreview = 0, prppShowResetButton, prppHardReset };
using TPRPreviewsParams = TSet<TPRPreviewsParamsItems>;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TVXPreviewEvent = std::function<void(TObject* Sender, TForm* PreviewForm)>;
using TVXSaveUndoEvent = std::function<void(TObject* Sender, TVXUndoSource Source)>;

// Pixel formats an operation accepts; empty means any format.
using TVXPixelFormatSet = TSet<TVXPixelFormat>;

// The last values of the interactive preview dialogs and their cache stream.
class TIPDialogParams : public TObject {
 public:
  TIPDialogParams();
  void Reset();
  void SetValue1(int32_t v) { SetSelector(0, v); }
  void SetValue2(int32_t v) { SetSelector(1, v); }
  void SetValue3(int32_t v) { SetSelector(2, v); }
  void SetValue4(int32_t v) { SetSelector(3, v); }

  int32_t Selectors[4];
  int32_t Values[12];
  int32_t Matrix[9];
  int32_t MatrixDivisor;
  TVXRGB Colors[4];
  int32_t Ints1[2];
  int32_t Sizes1[2];
  TVXRGB Color5;
  int32_t Int2;
  bool Bool2;
  int32_t Ints2[2];
  int32_t Sizes2[2];
  double Real3;
  bool Bool3;
  int32_t Ints3[2];
  int32_t Int3;
  bool Bool3b;
  int32_t Int4a, Int4b;
  int32_t Ints4[3];
  double Real4;
  int32_t Int5a, Int5b;
  bool Bool5;
  std::unique_ptr<TMemoryStream> Cache;

 private:
  void SetSelector(int i, int32_t v);
};

class TVistrelProc : public TComponent {
 public:
  explicit TVistrelProc(TComponent* AOwner);
  ~TVistrelProc() override;

  // Attachment.
  IVXView* GetAttachedVistrel() const { return FAttachedVistrel; }
  void SetAttachedVistrel(IVXView* View);
  void SetAttachedBitmap(TVXBitmap* Bitmap);
  TImage* GetAttachedTImage() const { return FAttachedTImage; }
  // Works on the image control's picture bitmap through a wrapper; nil detaches.
  void SetAttachedTImage(TImage* Image);
  void SetWorkBitmap(TVXBitmap* Bitmap);
  TVXBitmap* GetWorkBitmap() const { return FWorkBitmap; }
  void ViewBitmapChanged(TObject* Owner, IVXView* View, bool Destroying);

  // Properties.
  bool GetAutoUndo() const { return FAutoUndo; }
  void SetAutoUndo(bool v) { FAutoUndo = v; }
  bool GetAutoConvertFormat() const { return FAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { FAutoConvertFormat = v; }
  TColor GetBackground();
  void SetBackground(TColor Value);
  int32_t GetUndoLimit() const { return FUndoLimit; }
  void SetUndoLimit(int32_t v) { FUndoLimit = v; }
  TMsgLanguage GetMsgLanguage() const { return FMsgLanguage; }
  void SetMsgLanguage(TMsgLanguage v) { FMsgLanguage = v; }
  TPRPreviewsParams GetPreviewsParams() const { return FPreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams v) { FPreviewsParams = v; }
  TIPDialogParams* GetDialogParams() const { return FDialogParams.get(); }
  TFont* GetPreviewFont() const { return FPreviewFont.get(); }
  // Copies the given font into the component's own.
  void SetPreviewFont(TFont* Font);

  TVXProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TVXSaveUndoEvent OnSaveUndo;
  TVXPreviewEvent OnPreview;

  // Operation frame.
  bool PrepareWorkBitmap(TVXPixelFormatSet Accepted);
  bool CheckPixelFormat(TVXPixelFormatSet Accepted);
  void SaveUndoCaptioned(const String& Caption, TVXUndoSource Source);
  void Update();
  virtual void DoFinishWork();
  virtual bool GetProcessingArea(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, const int32_t*& PolySel,
                                 int32_t& PolySelCount, TVXMask*& Mask);
  bool BeginImageProcessing(TVXPixelFormatSet Accepted, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2,
                            const String& Caption, TVXBitmap*& ProcBitmap, TVXMask*& Mask);
  void EndImageProcessing(TVXBitmap* ProcBitmap, TVXMask* Mask);

  // Undo and redo.
  virtual void SaveUndo(TVXUndoSource Source);
  virtual void Undo(bool SaveRedo);
  virtual void UndoAt(int32_t Position, bool SaveRedo);
  virtual void SaveRedo(TVXUndoSource Source);
  virtual void ClearLastRedo();
  virtual void Redo();
  virtual void RedoAt(int32_t Position);
  void ClearAllUndo();
  void ClearAllRedo();
  void ClearUndoAt(int32_t Position);
  bool CanUndo() const { return !FUndo.empty(); }
  int32_t UndoCount() const { return static_cast<int32_t>(FUndo.size()); }
  int32_t RedoCount() const { return static_cast<int32_t>(FRedo.size()); }
  TVXUndoSource GetUndoSource(int32_t Index) const;
  String GetUndoCaption(int32_t Index) const;

  // Canvas, flip, wave.
  // False when the memory cannot be had; the picture is then left as it was.
  bool ImageResize(int32_t NewWidth, int32_t NewHeight, int32_t HorizAlign, int32_t VertAlign, int32_t FillAlpha);
  void Clear();
  // Flip and Wave answer whether the picture was changed as asked: false when the
  // operation was refused (memory) or had nothing it could do.
  bool Flip(int32_t Direction);
  bool Wave(int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool Reflective);
  // Rotation and resampling. An operation that cannot get its memory leaves the
  // picture as it was (pixels, alpha, size) and returns false; the library's own
  // callers refuse their work on it.
  bool Rotate(double Angle, bool AntiAlias, int32_t AntialiasMode, TColor Background);
  bool Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter);
  // False when Dest could not be made whole (it may then be empty or partly written).
  bool ResampleTo(TVXBitmap* Dest, int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter);
  // Colour count and grey.
  void ConvertTo(int32_t NumColors, int32_t DitherMethod);
  void ConvertToPalette(int32_t NumColors, TVXRGB* Palette, int32_t DitherMethod);
  void ConvertToGray();
  // Fill and crop.
  void Fill(TVXRGB Color);
  void Crop(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void CropToRect(const TRect& R);
  void CropTransparentBorder();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // One saved state: an image copy (tagged with the layer it came from) or a stream
  // written by the view.
  struct TUndoEntry {
    TVXUndoSource Source = vxuUnknown;
    String Caption;
    std::unique_ptr<TVXBitmap> Image;
    int32_t LayerIndex = -1;
    bool HasLayerID = false;
    TVXLayerID LayerID{};
    std::unique_ptr<TMemoryStream> Stream;
  };
  using TUndoStack = std::deque<TUndoEntry>;
  // Every public operation runs its work through here, the library's refusal frame
  // (VXRunFrame): memory that runs out wherever it comes first gives false instead of
  // an exception; a format conversion made for the operation is undone, and its undo
  // step taken back, when the operation then fails; the finish is told exactly once,
  // done or refused, unless the work found nothing to do (Idle). Nested operations
  // run under the outermost one. A template, so that nothing is allocated before
  // the frame's try.
  template <class TWork>
  bool RunOperation(TWork&& Work);
  // The operation found nothing to do (or a format it does not take): it tells no
  // finish. Returns Result.
  bool Idle(bool Result) {
    FIdle = true;
    return Result;
  }
  // The frame of undo and redo and of saving a step (SaveUndo, SaveRedo, UndoAt,
  // RedoAt, SaveUndoCaptioned): the same refusal frame, which tells no finish.
  // Inside an operation it is part of it: running out then refuses the operation.
  template <class TWork>
  void RunUndoFrame(TWork&& Work);
  // The end of the outermost frame: see RunOperation. Tell: the finish is told.
  void EndOperation(bool Ok, uint64_t Pushes, bool Tell);
  // A selection-aware operation under RunOperation: Work (ProcBitmap, X1, Y1, X2,
  // Y2) between BeginImageProcessing and EndImageProcessing; false from Work ends
  // the operation with the picture as it was.
  template <class TAreaWork>
  bool RunOnArea(TVXPixelFormatSet Accepted, const String& Caption, TAreaWork&& Work);
  // Converts the work bitmap for an operation, keeping the picture as it was
  // while an operation runs; false when either could not get its memory.
  bool ConvertForOperation(TVXPixelFormat Format);
  void RemoveViewHandler();
  void SetOwnedEmptyBitmap();
  void Push(TUndoStack& Stack, TUndoEntry&& Entry);
  // The state now into Entry; false (nothing to keep) when there is none to save or
  // its copy could not be made whole.
  bool MakeState(TUndoEntry& Entry, TVXUndoSource Source);
  bool SaveState(TUndoStack& Stack, TVXUndoSource Source);
  // Puts Entry's state back (without publishing it); raises, with the picture as it
  // was, when an image step's copy cannot be had.
  bool Restore(TUndoEntry& Entry, bool Redo);
  // Shows a restored state of that kind: the component's Update, or the view's.
  void Publish(TVXUndoSource Source);
  // Brings both stacks down to the limit after a frame that pushed ended well (a
  // push at the limit lets one step go; any more, left by a lowered limit, go here).
  void TrimStacks();
  // An operation that refused its work takes back the undo step it saved (any made
  // since Pushes was read), and the step the push had let go at the stack's limit.
  void DropUndoSince(uint64_t Pushes);

  bool FAutoUndo = false;
  IVXView* FAttachedVistrel = nullptr;
  TComponent* FAttachedComponent = nullptr;  // the view's component, kept for notifications
  TVXBitmapChangeHandle FHandlerHandle = -1;
  TColor FBackground = 0;
  TMsgLanguage FMsgLanguage{};
  TPRPreviewsParams FPreviewsParams;
  TVXBitmap* FWorkBitmap = nullptr;
  bool FOwnsWorkBitmap = false;
  // The framework bitmap the work bitmap wraps (a view's legacy mirror), or nil.
  TBitmap* FWrappedTBitmap = nullptr;
  TImage* FAttachedTImage = nullptr;
  void DetachTImage();
  std::unique_ptr<TFont> FPreviewFont;
  std::unique_ptr<TIPDialogParams> FDialogParams;
  bool FAutoConvertFormat = true;
  TVXLocation FUndoLocation = vxFile;
  int32_t FUndoLimit = 1;
  TUndoStack FUndo;
  uint64_t FUndoPushes = 0;  // counts pushes onto the undo stack
  // The oldest step the last push inside an operation let go at the limit, kept
  // until that operation ends (a refused one takes it back), then released.
  std::optional<TUndoEntry> FUndoLetGo;
  bool FTrimPending = false;
  TUndoStack FRedo;
  int32_t FOperationDepth = 0;
  bool FIdle = false;
  // The picture before the running operation's automatic conversion, if any.
  std::unique_ptr<TVXBitmap> FBeforeConversion;
};

template <class TWork>
bool TVistrelProc::RunOperation(TWork&& Work) {
  const uint64_t pushes = FUndoPushes;
  if (FOperationDepth == 0) FIdle = false;
  return VXRunFrame(FOperationDepth, Work, [&](bool Ok) { EndOperation(Ok, pushes, true); });
}

template <class TWork>
void TVistrelProc::RunUndoFrame(TWork&& Work) {
  const uint64_t pushes = FUndoPushes;
  VXRunFrame(FOperationDepth, Work, [&](bool Ok) { EndOperation(Ok, pushes, false); });
}

template <class TAreaWork>
bool TVistrelProc::RunOnArea(TVXPixelFormatSet Accepted, const String& Caption, TAreaWork&& Work) {
  return RunOperation([&] {
    int32_t x1, y1, x2, y2;
    TVXBitmap* pb = nullptr;
    TVXMask* mask = nullptr;
    if (!BeginImageProcessing(Accepted, x1, y1, x2, y2, Caption, pb, mask)) return false;
    // The selection's box copy is ours until EndImageProcessing frees it.
    std::unique_ptr<TVXBitmap> box(pb != FWorkBitmap ? pb : nullptr);
    if (!Work(pb, x1, y1, x2, y2)) return false;
    EndImageProcessing(box ? box.release() : pb, mask);
    return true;
  });
}

// Shared small routines of the processing library.
int32_t VXCeil(double x);
int32_t VXFloor(double x);
void VXSwapDouble(double& a, double& b);
uint32_t VXPackBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
int32_t VXRGBToGray(int32_t Packed);
uint32_t VXSwapRedBlue(uint32_t v);
// alpha << 24 | red << 16 | green << 8 | blue, system colours resolved.
uint32_t VXColorToARGB(TColor Color, uint8_t Alpha);
double VXMinDouble(double a, double b);
double VXMaxDouble(double a, double b);
int32_t VXMax(int32_t a, int32_t b);
int32_t VXMin(int32_t a, int32_t b);
int32_t VXLimit(int32_t Value, int32_t Min, int32_t Max);
int32_t VXClampByte(int32_t v);
void VXSwapInt(int32_t& a, int32_t& b);
void VXSwapByte(uint8_t& a, uint8_t& b);
bool VXSameRGB(int32_t a, int32_t b);
void VXOrderCorners(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2);
int32_t VXGetBit(const void* Buffer, int64_t n);
void VXSetBit(void* Buffer, int64_t n, int32_t Value);

// Start and end of the processing unit: the 1-bit expansion table, the filter
// presets and the clipboard format "VISTREL RAW FORMAT" (its identifier in
// VXRawClipboardFormat). VXRegisterProcUnit adds them to the library's start-up.
void VXProcInitialize();
void VXProcFinalize();
void VXRegisterProcUnit();
extern uint32_t VXRawClipboardFormat;
