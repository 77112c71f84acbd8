// The image library's own picture file dialogs: the open dialog that previews the
// selected picture and describes it (size, colours, resolution, frames, file size,
// memory needed), and the save dialog that offers the writable formats, keeps the
// typed name's extension in step with the chosen type and restores the attached
// parameters when cancelled. Both run the platform's file dialog and place their
// panels beside and below its standard controls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "buttons.h"
#include "comctrls.h"
#include "dialogs.h"
#include "extctrls.h"
#include "stdctrls.h"
#include "vistrelview.h"
#include "vxvect.h"
#include "vxdefs.h"
#include "vxmview.h"
#include "vxiopar.h"

class TVistrelIO;
class TVistrelMIO;

enum TVXDBorderStyle : uint8_t { vxpsDefault, vxpsCropped, vxpsCropShadow, vxpsSoftShadow };

// Background colour and style of the dialogs' previews and of the preview window.
extern TColor VXOpenDialogBackground;
extern TVXBackgroundStyle VXOpenDialogBackgroundStyle;

// ---- the dialogs' texts and rules ------------------------------------------------

// The filter of the open dialog (readable formats, led by "all graphic files" and
// "all files") or of the save dialog (writable formats only), from the registry.
String VXBuildDialogFilter(bool Save, TMsgLanguage Language);
// The 1-based entry of Filter whose patterns first name FileName's extension; 1 when
// the name has no extension or no entry names it.
int32_t VXFilterIndexOfFile(const String& Filter, const String& FileName);
// The pattern list of Filter's Index-th entry (1-based); "" when there is none.
String VXFilterPattern(const String& Filter, int32_t Index);
// ".jpg" of "*.jpg;*.jpeg": the first pattern from its dot; "" for "*.*" or "*".
String VXPatternExtension(const String& Pattern);
// Name with its last extension replaced by Ext (".png"): "my.photo.jpg" gives
// "my.photo.png"; a name without extension gets Ext appended.
String VXReplaceExtension(const String& Name, const String& Ext);
// The registry's page set and file type for a file name typed in the save dialog:
// by the name's extension, else by DefaultExt, else by the current pattern's.
void VXTypedFormat(const String& FileName, const String& DefaultExt, const String& Pattern, uint16_t& Pages,
                   int32_t& FileType);

// What the information panels say about a picture.
struct TVXPictureInfo {
  String Size, Colors, Resolution;  // the picture panel's three labels
  String Format, FileAndMemory;     // the information panel's two labels
};
// Colour count text of a sample layout: "16777216" for 4 x 8 bits, "2^48" for 3 x 16,
// else 2 to the power of the bits, written out while it fits 64 bits.
String VXColorCountText(int32_t Samples, int32_t Bits);
// Bytes a picture needs in memory: 32-bit aligned rows of 1 bit per pixel for 1-bit
// pictures, of 24 bits for every other layout.
int64_t VXMemoryEstimate(int64_t Width, int64_t Height, int32_t Samples, int32_t Bits);
// The format line of a film the open dialog offers: its filter entry's name and its
// extension, "Mpeg (MPG)"; "" for any other name.
String VXDescribeFilm(const String& FileName, TMsgLanguage Language);
TVXPictureInfo VXDescribePicture(const TIOParamsVals& Params, int64_t FileSize, int32_t FrameCount,
                                 TMsgLanguage Language);

// ---- the dialog base ---------------------------------------------------------------

class TVXCommonDialog : public TComponent {
 public:
  explicit TVXCommonDialog(TComponent* AOwner);
  ~TVXCommonDialog() override;
  virtual bool Execute() = 0;

  TMsgLanguage MsgLanguage = msSystem;
  bool Ctl3D = true;
  // Kept as set: the platform's file dialogs have no help button to show it from
  // (and no read-only box, so ofReadOnly is never a result).
  int32_t HelpContext = 0;
  bool ShowPlacesBar = true;
  bool ExtendedDialog = true;
  TNotifyEvent OnClose, OnShow;
  TTimer* GetTimer() const { return FTimer; }

 protected:
  virtual void DoClose();
  virtual void DoShow();
  TTimer* FTimer = nullptr;  // made by the save dialog only
};

using TVXFileDlgPreviewEvent =
    std::function<void(TObject* Sender, TObject* Viewer, const String& FileName, bool ParamsOnly)>;

// ---- the open dialog ---------------------------------------------------------------

class TOpenVistrelDialog : public TVXCommonDialog {
 public:
  explicit TOpenVistrelDialog(TComponent* AOwner);
  ~TOpenVistrelDialog() override;
  bool Execute() override;
  virtual String BuildFilter();
  // Older form data may still name "FileEditStyle": its identifier is read and dropped.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  // While the dialog runs, the live path and filter entry; the stored values otherwise.
  String GetFileName() const;
  void SetFileName(const String& v) { FFileName = v; }
  int32_t GetFilterIndex() const;
  void SetFilterIndex(int32_t v) { FFilterIndex = v; }
  const String& GetFilter() const { return FFilter; }
  void SetFilter(const String& v) { FFilter = v; }
  const String& GetInitialDir() const { return FInitialDir; }
  void SetInitialDir(const String& v);
  const String& GetTitle() const { return FTitle; }
  void SetTitle(const String& v) { FTitle = v; }
  const String& GetDefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const String& v) { FDefaultExt = v; }
  TOpenOptions GetOptions() const { return FOptions; }
  void SetOptions(TOpenOptions v) { FOptions = v; }
  const std::vector<String>& GetFiles() const { return FFiles; }
  bool GetAlwaysAnimate() const { return FAlwaysAnimate; }
  void SetAlwaysAnimate(bool v);
  bool GetShowAllFrames() const { return FShowAllFrames; }
  void SetShowAllFrames(bool v) { FShowAllFrames = v; }
  TVXDBorderStyle GetPreviewBorderStyle() const { return FPreviewBorderStyle; }
  void SetPreviewBorderStyle(TVXDBorderStyle v);
  TResampleFilter GetZoomFilter() const;
  void SetZoomFilter(TResampleFilter v);
  bool AutoSetFilter = true;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;

  // Live queries of the running dialog: the name part typed, and the folder followed
  // by the raw text of the name field.
  String GetFileSpec() const;
  String GetTypedFileName() const;
  TRect GetStaticRect() const;
  // The platform dialog and its form while the dialog runs (nullptr otherwise). A
  // dialog runs once at a time: Execute while it runs returns false at once.
  TOpenDialog* GetSystemDialog() const { return FSystem.get(); }
  TForm* GetForm() const { return FSystem ? FSystem->GetForm() : nullptr; }

  void ApplyZoom();
  // Fills the five labels from Params (nullptr empties them).
  void FillInfo(const TIOParamsVals* Params);
  void LocalizeControls();
  int64_t GetPreviewFileSize() const { return FFileSize; }
  int32_t GetFrameCount() const { return FFrameCount; }

  TVistrelVect* GetVistrelView() const { return VistrelView; }
  TVistrelMView* GetVistrelMView() const { return VistrelMView; }
  TPanel* GetPicturePanel() const { return PicturePanel; }
  TPanel* GetInfoPanel() const { return InfoPanel; }
  TLabel* GetPicLabel(int32_t I) const { return PicLabel[I]; }
  TLabel* GetInfoLabel(int32_t I) const { return InfoLabel[I]; }
  TSpeedButton* GetPreviewButton() const { return PreviewButton; }
  TSpeedButton* GetPlayButton() const { return PlayButton; }
  TComboBox* GetZoomCombo() const { return ZoomCombo; }
  TButton* GetAdvancedButton() const { return AdvancedButton; }
  TCheckBox* GetPreviewCheck() const { return PreviewCheck; }
  TProgressBar* GetProgressBar() const { return ProgressBar; }

  TNotifyEvent OnSelectionChange, OnFolderChange, OnTypeChange;
  TCloseQueryDialogEvent OnCanClose;
  TNotifyEvent OnCreateCustomControls, OnDestroyCustomControls;
  TVXFileDlgPreviewEvent OnPreviewFile;

  // Opens the preview window over the picture shown (also a double click on it).
  void PreviewClick();

 protected:
  // Runs the platform dialog with the properties; the stored results are only
  // touched when the user confirmed. Returns whether the user did.
  bool DoExecute(bool Save);
  virtual bool CanClose();
  virtual void DoSelectionChange();
  virtual void DoFolderChange();
  virtual void DoTypeChange();
  void DoShow() override;
  void DoClose() override;
  // Called before the dialog takes the user's confirmed name (the save dialog's
  // overwrite question is asked by the platform dialog after it).
  virtual void PrepareSystemDialog(TOpenDialog* /*Dialog*/) {}
  void PreviewCheckClick();
  void PlayClick();
  void PreviewProgress(int32_t Percent);
  void ThumbnailSelectNone();
  void ClearPreview();
  void PreviewSingle(const String& Name);
  bool IsMultiFrame(const String& Name, int32_t FileType, int32_t Count) const;
  void PreviewFrames(const String& Name, int32_t FileType, int32_t Count);
  void ThumbnailSelect(int32_t Index);
  void ThumbnailsDisplayed();
  void FillInfoOfFrame(int32_t Index);
  void ReadParamsOnly(const String& Name);
  TVistrelIO* PreviewIO() const;

  String FFileName, FFilter, FInitialDir, FTitle, FDefaultExt;
  int32_t FFilterIndex = 1;
  int32_t FCurrentFilterIndex = 1;
  TOpenOptions FOptions{ofHideReadOnly};
  std::vector<String> FFiles;
  String FCurrentPattern;
  bool FPreviewEnabled = true;
  bool FAlwaysAnimate = false;
  bool FShowAllFrames = true;
  TVXDBorderStyle FPreviewBorderStyle = vxpsDefault;
  bool FInSelectionChange = false;
  int64_t FFileSize = 0;
  int32_t FFrameCount = 0;
  int32_t FThumbnailIndex = 0;
  String FPreviewName;
  std::unique_ptr<TVistrelIO> FFrameIO;  // reads the parameters of one frame
  std::unique_ptr<TOpenDialog> FSystem;

  TVistrelVect* VistrelView = nullptr;
  TVistrelMView* VistrelMView = nullptr;
  TPanel* PicturePanel = nullptr;
  TPanel* InfoPanel = nullptr;
  TLabel* PicLabel[3] = {};
  TLabel* InfoLabel[2] = {};
  TSpeedButton* PreviewButton = nullptr;
  TSpeedButton* PlayButton = nullptr;
  TComboBox* ZoomCombo = nullptr;
  TProgressBar* ProgressBar = nullptr;
  TButton* AdvancedButton = nullptr;
  TCheckBox* PreviewCheck = nullptr;
};

// ---- the save dialog ---------------------------------------------------------------

enum TVXSaveDlgOptItem : uint8_t { sdShowPreview, sdShowAdvanced };
using TVXSaveDlgOpt = TSet<TVXSaveDlgOptItem>;

class TSaveVistrelDialog : public TOpenVistrelDialog {
 public:
  explicit TSaveVistrelDialog(TComponent* AOwner);
  ~TSaveVistrelDialog() override;
  bool Execute() override;
  String BuildFilter() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TVXSaveDlgOpt ExOptions{sdShowPreview, sdShowAdvanced};
  // The object whose picture is saved: a TVistrelIO, a TVistrelView, a TVistrelMIO or
  // a TVistrelMView (whose multi-image component is used); anything else (nullptr
  // included) is ignored.
  TComponent* GetAttachedVistrelIO() const { return FAttached; }
  void SetAttachedVistrelIO(TComponent* Value);
  // Answers the question before an existing file is replaced (true: replace).
  std::function<bool(const String& FileName)> ConfirmOverwrite;

  // The page set and file type of the typed name (see VXTypedFormat).
  void GetTypedFormat(uint16_t& Pages, int32_t& FileType) const;
  virtual void UpdateFileNameExt();
  void UpdateAdvancedState();
  void AdvancedClick();

 protected:
  void DoTypeChange() override;
  void DoClose() override;
  void PrepareSystemDialog(TOpenDialog* Dialog) override;
  // The single-image component, or the multi-image one, of the attached object.
  TVistrelIO* AttachedIO() const;
  TVistrelMIO* AttachedMIO() const;
  // The parameter sets the dialog edits: the one of a single-image component, every
  // set of a multi-image one (the first is the one saved).
  std::vector<TIOParamsVals*> AttachedParams() const;
  void BackupParams();
  void RestoreParams();

 private:
  TComponent* FAttached = nullptr;
  std::vector<std::unique_ptr<TIOParamsVals>> FBackup;
};
