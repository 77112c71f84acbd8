// TfIOPreviews, the parameters dialog of saving: one tab page per format (a full
// and a simplified variant for JPEG, TIFF and GIF) on which the user sets the
// options of one parameter set and sees the picture as it comes back from that
// encoding, with the encoded size. The dialog edits a working copy; only OK and
// Apply write it back, every value limited to what the format accepts. The
// preview works on the dialog's own copy of the picture; of a large picture a
// reduced copy, made after the dialog has painted itself, while the encoded size
// of the whole picture is measured away from the main thread (iopreviews_work.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "comctrls.h"
#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "stdctrls.h"
#include "vxdefs.h"
#include "vxiopar.h"

class TAbortRequest;
class TVistrelView;
class TVistrelIO;
class TVXBitmap;

// Bits of a page set: which pages the dialog shows.
constexpr uint16_t ioppAllPages = 1, ioppCurrentPage = 2, ioppJPEGPage = 4, ioppTIFFPage = 8, ioppGIFPage = 16,
                   ioppBMPPage = 32, ioppPCXPage = 64, ioppPNGPage = 128, ioppTGAPage = 256,
                   ioppJ2000Page = 512;

// The TIFF compression list: item texts and codes, with or without LZW.
struct TIOTiffCompressionList {
  std::vector<String> Items;
  std::vector<uint8_t> Codes;
  int32_t IndexOfCode(int32_t Code) const;  // item shown for a stored code
  uint8_t CodeOfIndex(int32_t Index) const;  // 0 outside the list
};
TIOTiffCompressionList IOTiffCompressionList(bool LZWAvailable);

// The values the dialog edits, one per control.
struct TIOPreviewsValues {
  int32_t JPEGQuality = 80, JPEGColorSpace = 2, JPEGDCTMethod = 1, JPEGSmooth = 0;
  bool JPEGOptimalHuffman = false, JPEGProgressive = false;
  double J2000Rate = 1.0;
  int32_t J2000ColorSpace = 1;
  int32_t TIFFCompression = 0, TIFFImageIndex = 0, TIFFPhotometric = 2, TIFFXPos = 0, TIFFYPos = 0;
  String TIFFDocumentName, TIFFImageDescription, TIFFPageName;
  int32_t TIFFPageNumber = 0, TIFFPageCount = 0;
  TVXTiffDecodeProc TIFFLZWDecompress = nullptr;
  TVXTiffEncodeProc TIFFLZWCompress = nullptr;
  int32_t BitsPerSample = 8, SamplesPerPixel = 3;
  int32_t GIFImageIndex = 0, GIFXPos = 0, GIFYPos = 0, GIFDelayTime = 0, GIFBitsPerPixel = 8;
  bool GIFHasTransparency = false, GIFInterlaced = false;
  TVXRGB GIFTransparentColor, GIFBackground;
  int32_t BMPCompression = 0, BMPColors = 3;
  int32_t PCXCompression = 1, PCXColors = 3;
  int32_t PNGColors = 2, PNGFilter = 0, PNGCompression = 5;
  bool PNGInterlaced = false;
  TVXRGB PNGBackground;
  int32_t TGAColors = 2;
  bool TGACompressed = true;
  TVXRGB TGABackground;
  String TGAImageName, TGADescriptor;
};

// The full TIFF page's coupling of photometric and colours: choosing one adjusts
// the other, and the pair gives samples and bits (CMYK: four 8-bit samples).
struct TIOTiffChoice {
  int32_t Photometric;  // item of the photometric list
  int32_t Colors;       // item of the colours list
  int32_t Samples, Bits;
};
TIOTiffChoice IOTiffChoosePhotometric(int32_t Photometric, int32_t Colors);
TIOTiffChoice IOTiffChooseColors(int32_t Photometric, int32_t Colors);

class TfIOPreviews;

// How one run of the parameters dialog is set up by its component.
struct TVXPreviewsRun {
  bool LockAtStart = false, ApplyButton = false, Simplified = false;
  double SimplifiedHeightInches = 3.75;  // the form's height in the simplified layout
  uint8_t DitherMethod = 1;
  TMsgLanguage Language = msSystem;
  TFont* Font = nullptr;
  std::function<void(TfIOPreviews*)> BeforeShow;  // the component's preview event
};

// Shows the dialog on a copy of Source for Params and the page set Pages. Cancel
// leaves Params as the last Apply wrote them (untouched without one). True when
// confirmed.
bool VXRunPreviewsDialog(const TVXPreviewsRun& Run, TIOParamsVals* Params, TVXBitmap* Source, uint16_t Pages);

// Pictures of more pixels than this are previewed through a copy reduced to fit a
// square of kVXPreviewReducedSide pixels (the preview views are far smaller).
constexpr int64_t kVXPreviewDirectPixels = 512 * 512;
constexpr int32_t kVXPreviewReducedSide = 512;

class TfIOPreviews : public TForm {
 public:
  explicit TfIOPreviews(TComponent* AOwner);
  ~TfIOPreviews() override;

  // ---- caller protocol
  // Stores the page set; the value 2 adds the page of the parameter set's format.
  // False when no page applies (the caller then does not show the dialog).
  bool SetPageSet(uint16_t PageSet);
  uint16_t GetPageSet() const { return FPageSet; }
  void LocalizeForm(TMsgLanguage Language);
  // The parameter set edited (owned by the caller); set before showing.
  TIOParamsVals* EditedParams = nullptr;
  bool Simplified = true;
  bool LockAtStart = false;
  uint8_t DitherMethod = 1;
  // The picture shown as the source: copied, so the caller's picture is never
  // converted or changed by the previews. A large one is only read, and must stay
  // as it is while the dialog exists: the copy of it is made after the dialog's
  // first paint, on another thread, as are the encoded sizes of the whole picture.
  void SetSourceImage(TVXBitmap* Bitmap);
  // Whether the previews work on a reduced copy of a large picture; whether that
  // copy is there yet, and how many encoded sizes of the whole picture are still
  // being measured.
  bool GetPreviewReduced() const { return FFullSource != nullptr; }
  bool GetReducedCopyShown() const { return FReducedShown; }
  int32_t GetSizesPending() const { return FSizesPending; }
  // Tests: called on the measuring thread with the request of the measure it has
  // just taken, before the measure begins (a test links to it to learn whether, and
  // by whom, that measure was stopped).
  static std::function<void(TAbortRequest&)> OnMeasureTaken;

  // ---- handlers (public so that tests can drive them as the user would)
  void FormActivate(TObject* Sender);
  void FormResize(TObject* Sender);
  void GetParams();
  void ShowParams();
  void UpdatePreview();
  void Button1Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void PageControl1Change(TObject* Sender);
  void PageControl1Changing(TObject* Sender, bool& AllowChange);
  void Vistrel1ViewChange(TObject* Sender, int32_t Change);
  void Vistrel1Progress(TObject* Sender, int32_t Percent);
  void TrackBar13Change(TObject* Sender);
  void Edit22Change(TObject* Sender);
  void TrackBar2Change(TObject* Sender);
  void Edit16Change(TObject* Sender);
  void TrackBar1Change(TObject* Sender);
  void Edit15Change(TObject* Sender);
  void ComboBox2Click(TObject* Sender);
  void ComboBox16Change(TObject* Sender);
  void ComboBox5Click(TObject* Sender);
  void ComboBox18Change(TObject* Sender);
  void ComboBox6Change(TObject* Sender);
  void ComboBox8Change(TObject* Sender);
  void ComboBox10Change(TObject* Sender);
  void ComboBox14Click(TObject* Sender);
  void Panel3Click(TObject* Sender);
  void Panel4Click(TObject* Sender);
  void Panel1Click(TObject* Sender);
  void Panel5Click(TObject* Sender);

  const TIOPreviewsValues& GetValues() const { return FValues; }
  bool GetActivated() const { return FActivated; }
  TVistrelIO* GetSourceIO() const { return FSourceIO; }
  TVistrelIO* GetResultIO() const { return FResultIO; }

  // ---- the form's controls
  TImage* Image1 = nullptr;
  TLabel *Label1 = nullptr, *Label2 = nullptr;
  TVistrelView *Vistrel1 = nullptr, *Vistrel2 = nullptr;
  TProgressBar* ProgressBar1 = nullptr;
  TButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
  TCheckBox* chkLockPreview = nullptr;
  TPageControl* PageControl1 = nullptr;
  TColorDialog* ColorDialog1 = nullptr;
  TTabSheet *TabSheetJPEG1 = nullptr, *TabSheetJPEG2 = nullptr, *TabSheetTIFF1 = nullptr, *TabSheetTIFF2 = nullptr,
            *TabSheetGIF1 = nullptr, *TabSheetGIF2 = nullptr, *TabSheetBMP1 = nullptr, *TabSheetPCX1 = nullptr,
            *TabSheetPNG1 = nullptr, *TabSheetTGA1 = nullptr, *TabSheetJ20001 = nullptr;
  // JPEG (full, simplified)
  TEdit *Edit22 = nullptr, *Edit23 = nullptr, *Edit16 = nullptr;
  TTrackBar *TrackBar13 = nullptr, *TrackBar2 = nullptr;
  TUpDown* UpDown11 = nullptr;
  TComboBox *ComboBox1 = nullptr, *ComboBox13 = nullptr;
  TCheckBox *CheckBox2 = nullptr, *CheckBox3 = nullptr;
  TGroupBox* GroupBoxJPEGAdvanced = nullptr;
  // TIFF (full, simplified)
  TComboBox *ComboBox2 = nullptr, *ComboBox3 = nullptr, *ComboBox4 = nullptr, *ComboBox16 = nullptr,
            *ComboBox17 = nullptr;
  TEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr, *Edit6 = nullptr,
        *Edit7 = nullptr, *Edit8 = nullptr;
  TUpDown* UpDown1 = nullptr;
  TGroupBox* GroupBox1 = nullptr;
  // GIF (full, simplified)
  TEdit *Edit9 = nullptr, *Edit10 = nullptr, *Edit11 = nullptr, *Edit12 = nullptr;
  TUpDown* UpDown2 = nullptr;
  TComboBox *ComboBox5 = nullptr, *ComboBox18 = nullptr;
  TCheckBox *CheckBox4 = nullptr, *CheckBox5 = nullptr;
  TPanel *Panel3 = nullptr, *Panel4 = nullptr;
  TLabel* Label34 = nullptr;
  TGroupBox* GroupBoxGIFAdvanced = nullptr;
  // BMP, PCX
  TComboBox *ComboBox6 = nullptr, *ComboBox7 = nullptr, *ComboBox8 = nullptr, *ComboBox9 = nullptr;
  // PNG
  TComboBox *ComboBox10 = nullptr, *ComboBox11 = nullptr, *ComboBox12 = nullptr;
  TCheckBox* CheckBox6 = nullptr;
  TPanel* Panel1 = nullptr;
  TLabel* LabelPNGBackground = nullptr;
  TGroupBox* GroupBoxPNGAdvanced = nullptr;
  // TGA
  TComboBox* ComboBox14 = nullptr;
  TPanel* Panel5 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  TEdit *Edit13 = nullptr, *Edit14 = nullptr;
  TLabel *LabelTGABackground = nullptr, *LabelTGAName = nullptr, *LabelTGADescription = nullptr;
  // JPEG 2000
  TEdit* Edit15 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  TComboBox* ComboBox15 = nullptr;
  TLabel* LabelJ2000Photometric = nullptr;
  // Size labels: per page the "Original size" caption and value, the
  // "Compressed size" caption and value.
  struct TSizeLabels {
    TLabel *OriginalCaption = nullptr, *Original = nullptr, *CompressedCaption = nullptr, *Compressed = nullptr;
  };
  std::array<TSizeLabels, 11> SizeLabels{};

  // The palette dialogs' cancel caption ("&" and the word for Cancel).
  String PaletteCancelCaption = "&Cancel";

 private:
  void BuildForm();
  void BuildJPEGPages();
  void BuildTIFFPages();
  void BuildGIFPages();
  void BuildOtherPages();
  TTabSheet* AddPage(const char* Caption);
  TLabel* AddLabel(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top);
  TEdit* AddEdit(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, TNotifyEvent OnChange);
  TComboBox* AddCombo(TWinControl* Parent, std::initializer_list<const char*> Items, int32_t Left, int32_t Top,
                      int32_t Width, TNotifyEvent OnChange);
  TCheckBox* AddCheck(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top, int32_t Width,
                      TNotifyEvent OnClick);
  TPanel* AddColorPanel(TWinControl* Parent, int32_t Left, int32_t Top, TNotifyEvent OnClick);
  TGroupBox* AddGroup(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top, int32_t Width,
                      int32_t Height);
  // An up-down stepping Associate from 0 to Max.
  TUpDown* AddUpDown(TWinControl* Parent, TEdit* Associate, int32_t Max = 100);
  // A quality slider 0..100 at the top of a page.
  TTrackBar* AddTrackBar(TWinControl* Parent, int32_t Left, int32_t Width, TNotifyEvent OnChange);
  void AddSizeLabels(TTabSheet* Page, size_t Slot, int32_t Top);
  TTabSheet* PageOfSlot(size_t Slot) const;
  int32_t ActiveSlot() const;

  void LocalizeLabels(TMsgLanguage Language);
  void ShowTIFF();
  void ShowTIFFSimplified();
  void ShowGIF();
  void ReadTIFFControls();
  void ReadGIFControls();
  // Enables Apply (with OnlyWhenChanged only after a change) and refreshes a locked preview.
  void ValuesChanged(bool Changed, bool OnlyWhenChanged = false);
  void ShowSize(TLabel* Label, int64_t Size);
  void ShowCompressedSizes(std::initializer_list<size_t> Slots, int64_t Size);
  void CopySourceToResult();
  void ReduceResultColors(int32_t Bits, int32_t Samples, bool InPlace);
  bool PickFromPalette(TPanel* Panel, int32_t Count);
  void PickColor(TPanel* Panel, bool PaletteFirst);
  void WriteValues(TIOParamsVals& Params);
  void WriteColorsOf(int32_t Item, bool Pcx, TIOParamsVals& Params) const;

  // ---- work on a large picture (iopreviews_work.cpp)
  class TPreviewWorker;
  void StartPreviewWork();
  void StopPreviewWork();
  void PreviewWorkReport(TMessage& Message);
  // Shows Size as the compressed size on the pages of Slots, or, for a reduced
  // copy, asks for the size of the whole picture written as FileType with the
  // source's parameters ("---" until it comes).
  void ShowEncodedSize(std::initializer_list<size_t> Slots, int32_t FileType, int64_t Size);
  std::shared_ptr<TPreviewWorker> FWorker;  // shared: the type is known in its own file only
  HWND FWorkerWindow = nullptr;
  TVXBitmap* FFullSource = nullptr;  // the caller's large picture, only read
  bool FReducedShown = false;
  int32_t FSizesPending = 0;
  uint64_t FSizeRequest = 0;  // the last size asked for; earlier answers are stale
  std::vector<size_t> FSizeSlots;  // the pages the size asked for goes to

  uint16_t FPageSet = 0;
  bool FReady = false;
  bool FActivated = false;
  int32_t FPasses = 1;
  int32_t FOffset = 0;
  TIOPreviewsValues FValues;
  TIOTiffCompressionList FTiffList;
  TVistrelIO* FSourceIO = nullptr;  // owned by Vistrel1
  TVistrelIO* FResultIO = nullptr;  // owned by Vistrel2
};
