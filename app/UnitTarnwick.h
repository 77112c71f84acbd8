// The reflection tool's unit: the main window TFrmTarnwick and the routines it
// calls. A picture is laid on an enlarged canvas (layer 0 of the display view)
// with its mirrored copy beside it in layer 1, faded by a linear transparency ramp
// and optionally waved; the routines take the views as arguments, so that the
// window calls them with its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "TarnwickSettings.h"
#include "forms.h"
#include "rtltypes.h"

class TVistrelIO;
class TVistrelView;

// Side: 1 left, 2 top, 3 right, 4 bottom of the picture; other values build no
// reflection. Alphas 0..255; SizePercent 0..100 is the visible share of the
// reflection's length; Spacing (pixels, may be negative) separates the two. The
// reflection is built whole or not at all: false, with the display left without a
// picture, when memory does not allow it.
bool BuildReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                     int32_t SizePercent, int32_t Spacing, int32_t Amplitude, int32_t WaveLength, int32_t Phase,
                     bool WaveOn);
// Redraws only the mirrored copy (layer 1) from Source; nothing (false) with one
// layer. False, as a build, when memory does not allow it.
bool RefreshReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                       int32_t SizePercent, int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool WaveOn);
// Rewrites only layer 1's alpha (the source's alpha, mirrored, less the ramp and
// the size cut) and repaints, for a change of the fade alone: the mirrored colours
// do not depend on it. False, with nothing done, where the layer or the picture
// does not allow it (the caller refreshes instead).
bool RefadeReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                      int32_t SizePercent);
// Writes the ramp and the size cut into layer 1's alpha channel and repaints; false
// when layer 1 has no alpha channel of its size (one memory did not allow).
bool FadeReflection(TVistrelView* View, int32_t AlphaBegin, int32_t AlphaEnd, int32_t Side, int32_t SizePercent);
// A transparency in percent as an alpha value: Round((100 - Percent) * 255 / 100), 0..255.
int32_t TransparencyToAlpha(int32_t Percent);

// Flattens what the display shows into MergeView's layer 0: layer 0's copy, every
// further layer merged onto it at its place, then composed over white with the
// alpha channel merged away. The display is not changed. False, with nothing fit
// to save in MergeView, when a layer has no rows or a copy memory did not allow.
bool MergeLayersOnWhite(TVistrelView* Display, TVistrelView* MergeView);
// Saves the flattened display through an off-screen view's I/O component, the
// format chosen by FileName's extension; false when the writer aborted or the
// display could not be flattened whole.
bool SaveResult(TVistrelView* Display, const String& FileName);
// The save dialog's 1-based type for a file name's extension, 0 when none fits.
int32_t GetSaveFilterIndex(const String& FileName);

// ---- the main window ------------------------------------------------------------

class TImage;
class TImageList;
class TLabel;
class TMenuItem;
class TOpenVistrelDialog;
class TSaveVistrelDialog;
class TQnPanel;
class TQnStatusBar;
class TQnStatusPane;
class TQnToolButton;
class TQnGroupBox;
class TQnBmpButton;
class TQnSpinEdit;
class TQnTrackBar;
class TQnCheckBox;
class TStyledMainMenu;
class TStyledMenuFantasyStyler;
class TVistrel;

// The program's folder with a trailing separator; set when the main window is created.
extern String ProgramFolder;
// The folder of the running program, with a trailing separator.
String GetProgramFolder();
// Loads FileName into View through its I/O component. True only when no exception
// escaped, the abort flag is clear and a file type was read; otherwise Error (when
// given) receives the reason in the program's words (OpenFailureReason), and the text
// of an exception goes to the error stream.
bool LoadPicture(TVistrelView* View, const String& FileName, String* Error = nullptr);
// Why FileName cannot be handed to the readers at all: it does not exist (or its
// folder does not), its name is too long, it may not be reached, it is a folder or
// no regular file. Empty for a regular file and for a web address.
String NotAFileReason(const String& FileName);
// Why IO could not load FileName, in the program's words: NotAFileReason first, then
// by Error, the system's error number of the failed open (GetLastFileError; 0 when
// none failed): no permission, the file in use, a device error; then memory that ran
// out (OutOfMemory: the load raised for want of it); an empty file; else
// UnreadablePictureReason.
String OpenFailureReason(TVistrelIO* IO, const String& FileName, int Error, bool OutOfMemory);
// Why IO could not load a file that could be read: a picture beyond the readers' size
// limit is named too large (with its size); a film without readable frames; a type
// the program does not open (by the extension, which chooses the reader); content
// that is another format than the extension says; a picture of the extension's format
// that is damaged or cut; else damaged or not a picture.
String UnreadablePictureReason(TVistrelIO* IO, const String& FileName);
// What the user should know about a picture View loaded although it is not whole
// (its file ends before its picture does, in any format); empty when there is
// nothing to say.
String PictureLoadNote(TVistrelView* View);
// Why a save to FileName failed, in the program's words: a type the program cannot
// write, else by Error, the system's error number of the file operation that failed
// (GetLastFileError; 0 when none did): no space left, file too large, no permission or
// read-only, folder missing, name too long.
String SaveFailureReason(const String& FileName, int Error);
// Why the settings file FileName could not be written, by Error as above: its folder
// could not be made, a folder in its place, or a reason of SaveFailureReason.
String SettingsFailureReason(const String& FileName, int Error);
// The maker's home page and e-mail address (the home page command and the about box).
extern const char* const kTarnwickHomePage;
extern const char* const kTarnwickEmail;

// The main window: open a picture, shape its reflection, zoom, save the result.
class TFrmTarnwick : public TForm {
 public:
  explicit TFrmTarnwick(TComponent* AOwner);
  ~TFrmTarnwick() override;

  // The handlers.
  void FormCreate(TObject* Sender);
  // Closing the window ends the program: the settings are written now, while a
  // failure can still be shown and answered; destruction then writes nothing more.
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormDestroy(TObject* Sender);
  void M_OpenClick(TObject* Sender);
  void M_SaveAsClick(TObject* Sender);
  void BtnLeftClick(TObject* Sender);
  void TrackBarTranBeginChange(TObject* Sender);
  void BtnFitClick(TObject* Sender);
  void BtnRealClick(TObject* Sender);
  void BtnZoomOutClick(TObject* Sender);
  void BtnZoomInClick(TObject* Sender);
  void M_FilesClick(TObject* Sender);
  void M_CloseClick(TObject* Sender);
  void M_HomePageClick(TObject* Sender);
  void M_AboutClick(TObject* Sender);

  // The side whose button is down: the Tag of the first of BtnLeft, BtnTop, BtnRight,
  // BtnBottom that is down; 0 when none is.
  int32_t GetReflectionSide();
  int32_t TransparencyToAlpha(int32_t Percent) { return ::TransparencyToAlpha(Percent); }
  void InitCaptionAndFonts();
  // Fits the composed picture when it is larger than the view, else shows it at 100 %.
  void FitOrActualSize(TVistrelView* View);
  void LoadSettings();
  // Writes the settings file, once; a failure is reported (a message box while the
  // program runs, the error stream afterwards) and never raises.
  void SaveSettings();
  // Where the settings live (tests point it elsewhere before FormCreate runs).
  String SettingsFile;
  bool GetLoaded() const { return FLoaded; }
  // How many times the reflection was made (built, refreshed or refaded) so far.
  int32_t GetReflectionsMade() const { return FReflectionsMade; }
  // Makes the reflection the controls asked for since it was last made, if any.
  void MakePendingReflection();
  TVistrel* GetSource() const { return FSource.get(); }
  const String& GetLastFolder() const { return FLastFolder; }

  // The form's components, as the window lays them out.
  TQnPanel *QnPanel1 = nullptr, *QnPanel2 = nullptr, *QnPanel3 = nullptr, *QnPanel4 = nullptr, *QnPanel5 = nullptr,
           *QnPanel6 = nullptr;
  TImage* ImageBanner = nullptr;
  TImage* ImagePosition = nullptr;
  TQnToolButton *BtnOpen = nullptr, *BtnSaveAs = nullptr;
  TQnStatusBar* QnStatusBar1 = nullptr;
  TQnStatusPane* QnStatusPane1 = nullptr;
  TQnGroupBox *QnGroupBox1 = nullptr, *QnGroupBox2 = nullptr, *QnGroupBox3 = nullptr, *QnGroupBox4 = nullptr;
  TQnBmpButton *BtnTop = nullptr, *BtnLeft = nullptr, *BtnRight = nullptr, *BtnBottom = nullptr;
  TLabel *LabelSpc = nullptr, *Label9 = nullptr, *Label1 = nullptr, *Label2 = nullptr, *LabelZF = nullptr,
         *LabelBC = nullptr, *LabelXW = nullptr;
  TQnSpinEdit *SpinEditSpc = nullptr, *SpinEditZF = nullptr, *SpinEditBC = nullptr, *SpinEditXW = nullptr;
  TQnTrackBar *TrackBarSize = nullptr, *TrackBarTranBegin = nullptr, *TrackBarTranEnd = nullptr;
  TQnCheckBox* CheckBoxWave = nullptr;
  TVistrel* VistrelDis = nullptr;
  TQnToolButton *BtnFit = nullptr, *BtnReal = nullptr, *BtnZoomOut = nullptr, *BtnZoomIn = nullptr;
  TImageList *ImageListBtn = nullptr, *ImageListBar = nullptr;
  TStyledMainMenu* StyledMainMenu1 = nullptr;
  TStyledMenuFantasyStyler* StyledMenuFantasyStyler1 = nullptr;
  TMenuItem *M_Files = nullptr, *M_Open = nullptr, *M_SaveAs = nullptr, *M_Line = nullptr, *M_Close = nullptr,
            *M_Help = nullptr, *M_HomePage = nullptr, *M_About = nullptr;
  TOpenVistrelDialog* OpenVistrelDialog1 = nullptr;
  TSaveVistrelDialog* SaveVistrelDialog1 = nullptr;

 private:
  void BuildForm();
  void BuildTopBand();
  void BuildStatusBar();
  void BuildSettingsColumn(TQnPanel* Column);
  void FitSettingsColumn();
  void BuildPictureArea(TQnPanel* Area);
  void BuildImageLists();
  void BuildMenu();
  void BuildDialogs();
  void ApplyOptions(const TTarnwickOptions& Options);
  TTarnwickOptions CurrentOptions();
  // A spin edit's value limited to its range, as a whole number.
  int32_t SpinValue(TQnSpinEdit* Edit);
  // The spacing, never so negative that the canvas would cut into the picture.
  int32_t SpacingFor(int32_t Side);
  // Puts the spacing in use into the spacing edit when its text says otherwise: a
  // value beyond its range, or one that would cut into the picture.
  void ShowSpacingInUse();
  // What a control's change needs done to the reflection, from least to most.
  enum class TReflectionWork { None, Refade, Refresh, Rebuild };
  void RequestReflection(TReflectionWork Work);
  void Rebuild();
  void Refresh();
  void Refade();
  void ReportError(const String& Text);
  // Whether the open or the save dialog is running (the other waits for it).
  bool FileDialogUp() const;

  std::unique_ptr<TVistrel> FSource;
  String FLastFolder;
  String FSaveFolder;
  bool FLoaded = false;
  bool FSettingsSaved = false;
  bool FShowingSpacing = false;  // the edit is being set to the value already built with
  TReflectionWork FPendingWork = TReflectionWork::None;
  int32_t FReflectionsMade = 0;
  // The settings of a build that memory refused: asked for again only once a setting
  // or the picture changes.
  std::optional<TTarnwickOptions> FRefusedBuild;
};
