// TVistrelMIO, the I/O companion of a thumbnail view: one parameter set per image,
// in the view's order, following every insertion, deletion, move and swap of the
// view's images; the parameters dialog for one image or for all; acquired
// pictures received into the view in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "graphics.h"
#include "vistrelio.h"
#include "vxiopar.h"
#include "vxtwain.h"
#include "vxviewintf.h"
#include "vxwia.h"

// What the multi-image I/O needs of a thumbnail view.
class IVXMultiImageView {
 public:
  virtual ~IVXMultiImageView() = default;
  // The view as a component, for free notifications.
  virtual TComponent* GetMViewComponent() = 0;
  // The handler runs after every change of the image list (and with Destroying
  // set when the view goes); the change itself is in the last-change fields.
  virtual TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) = 0;
  virtual void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) = 0;
  virtual int32_t GetImageCount() const = 0;
  // Inserts an empty image at Index (0..count) and notifies.
  virtual void InsertImage(int32_t Index) = 0;
  virtual int32_t GetSelectedImage() const = 0;  // -1 when none
  virtual void SetSelectedImage(int32_t Index) = 0;
  // A copy of the pixels of image Index; nil when there are none.
  virtual std::unique_ptr<TVXBitmap> GetImageCopy(int32_t Index) = 0;
  virtual void SetImageBitmap(int32_t Index, TVXBitmap* Bitmap) = 0;
  virtual void SetImageDelayTime(int32_t Index, int32_t Milliseconds) = 0;
  // The last change: kind (1 insert, 2 delete, 3 move, 4 swap), index, parameter.
  virtual int32_t GetLastChangeKind() const = 0;
  virtual int32_t GetLastChangeIndex() const = 0;
  virtual int32_t GetLastChangeParam() const = 0;
  virtual void Update() = 0;
};

class TVistrelMView;

using TVXAfterAcquireBitmapEvent = std::function<void(TObject* Sender, int32_t index)>;

class TVistrelMIO : public TComponent {
 public:
  explicit TVistrelMIO(TComponent* AOwner);
  ~TVistrelMIO() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  IVXMultiImageView* GetAttachedMView() const { return FAttachedMView; }
  void SetAttachedMView(IVXMultiImageView* View);
  // The library's thumbnail view, reached through an adapter this object keeps.
  void SetAttachedMView(TVistrelMView* View);

  int32_t GetParamsCount() const { return static_cast<int32_t>(FParams.size()); }
  // The set of image Index; nil outside 0..count-1.
  TIOParamsVals* GetParams(int32_t Index) const;
  // A new set at Index (0..count) taking the compression settings of the set now
  // there (of the last one when appending).
  void InsertParams(int32_t Index);
  void DeleteParams(int32_t Index);
  // A new index past the end moves the set to the end.
  void MoveParams(int32_t Index, int32_t NewIndex);
  void SwapParams(int32_t A, int32_t B);
  // Gives every set the compression settings of set 0.
  void DuplicateFirstParams();

  // The parameters dialog over the selected image for set max(Index, 0); with
  // Index < 0 every set then takes set 0's compression settings.
  virtual bool DoPreviews(int32_t Index, uint16_t Pages);
  void UpdateView();

  // Receives an acquired picture as a new image at the next acquisition index;
  // AParams then points at its set.
  virtual void ReceiveAcquiredBitmap(TVXBitmap* ABitmap, TIOParamsVals*& AParams);
  virtual void ResetAcquireState() {}
  virtual void DoFinishWork();
  // The device list and its events, made on first use and owned by this object.
  virtual TVXWia* GetWia();
  // Reports Percent through OnProgress and tells whether to go on (false once
  // Aborting is set).
  bool WiaProgress(int32_t Percent);
  // The acquisition settings (feeder, duplex and automatic feed on by default).
  TVXTWainParams* GetTWainParams() const { return FTWainParams.get(); }
  // Scans one picture from the selected source into the view as the next acquired
  // image, its set describing the scan. False with Aborting set, and the reason in
  // the settings' last error, when there is no such source, no view or the scan fails.
  bool Acquire();
  bool GetAborting() const { return FAborting; }
  void SetAborting(bool Value) { FAborting = Value; }
  TIOPrintPreviewParams* GetPrintPreviewParams() { return &FPrintPreviewParams; }

  TFont* GetPreviewFont() { return &FPreviewFont; }
  void SetPreviewFont(TFont* Value) {
    if (Value) FPreviewFont.Assign(Value);
  }

  bool SimplifiedParamsDialogs = true;
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  uint8_t DitherMethod = 1;
  TVXDialogsMeasureUnit DialogsMeasureUnit = vxduInches;
  TVXDoPreviewsEvent OnDoPreviews;
  TVXIOPreviewEvent OnIOPreview;
  TVXProgressEvent OnProgress;
  TVXAcquireBitmapEvent OnAcquireBitmap;
  TVXAfterAcquireBitmapEvent OnAfterAcquireBitmap;
  TNotifyEvent OnFinishWork;

 private:
  void MViewChanged(bool Destroying);
  void Detach();

  IVXMultiImageView* FAttachedMView = nullptr;
  std::unique_ptr<IVXMultiImageView> FAdapter;  // when a thumbnail view is attached
  TVXBitmapChangeHandle FHandle = -1;
  // Nil stands for a blank set not asked for yet: a file of tens of thousands of
  // frames gets its sets only as they are read or written.
  mutable std::vector<std::unique_ptr<TIOParamsVals>> FParams;
  TFont FPreviewFont;
  int32_t FNextAcquireIndex = 0;
  std::unique_ptr<TVXTWainParams> FTWainParams;
  std::unique_ptr<TVXWia> FWia;
  TIOPrintPreviewParams FPrintPreviewParams;
  bool FAborting = false;
  // While Acquire hands a scan over: its description, for the new image's set.
  TVXAcquiredPicture* FScan = nullptr;
};
