// The I/O component TVistrelIO: loads a picture by file name (by extension, by a
// given file type or by its content), by stream or from a memory buffer, and saves
// it by the file name's extension or to a stream in a given type. Every built-in
// format goes through one frame (abort flag, progress record, work bitmap, codec
// call, resolution defaults, view refresh, finish notification). Loads and saves can
// run on worker threads (TVXIOThread) that report through posted messages. The unit
// also holds the format registry and the I/O unit's start-up and shut-down.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "classes.h"
#include "graphics.h"
#include "messages.h"
#include "abortrequest.h"
#include "rtlthreads.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxds.h"
#include "vxtwain.h"
#include "vxurl.h"
#include "vxwia.h"
#include "vxiopar.h"
#include "vxmask.h"
#include "vxviewintf.h"
#include "vxrefuse.h"

class TWinControl;
class TVistrelView;
class TImage;
class TForm;

// ---- file types ----------------------------------------------------------------

constexpr int32_t vxftTIFF = 1, vxftGIF = 2, vxftJPEG = 3, vxftPCX = 4, vxftBMP = 5, vxftICO = 6, vxftCUR = 7,
                  vxftPNG = 8, vxftWMF = 9, vxftEMF = 10, vxftTGA = 11, vxftPXM = 12, vxftJP2 = 13, vxftJ2K = 14,
                  vxftAVI = 15, vxftWBMP = 16, vxftPS = 17, vxftPDF = 18, vxftDCX = 19, vxftRAW = 20,
                  vxftRawPixels = 21, vxftPSD = 24, vxftVector = 25, vxftLayers = 26, vxftLayersAndObjects = 27,
                  vxftDICOM = 28;

// ---- messages posted from worker threads to a view's window ----------------------

constexpr UINT VXM_IMAGEUPDATED = 0x1F58;
constexpr UINT VXM_DSHOWNEWFRAME = 0x1F59;
constexpr UINT VXM_DSHOWEVENT = 0x1F5A;
constexpr UINT VXM_PROGRESS = 0x1F5B;
constexpr UINT VXM_FINISHWORK = 0x1F5C;

class TVistrelIO;

// ---- format registry -------------------------------------------------------------

using TVXFileReadProc = void (*)(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                                 TVXCodecProgress& Progress);
using TVXFileWriteProc = void (*)(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                                  TVXCodecProgress& Progress);
using TVXFileTestProc = bool (*)(TStream* Stream, int32_t FileType);

// One registry record. FullName and Extensions keep at most 80 characters.
struct TVXFileFormatInfo {
  int32_t FileType = 0;
  String FullName;
  String Extensions;  // without dots, separated by ";"
  bool BuiltIn = false;
  uint16_t DialogPages = 0;
  TVXFileReadProc ReadProc = nullptr;    // nil: not readable
  TVXFileWriteProc WriteProc = nullptr;  // nil: not writable
  TVXFileTestProc TestProc = nullptr;    // content test of a caller's format
};

// The marks carried by built-in records.
void VXDummyRead(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                 TVXCodecProgress& Progress);
void VXDummyWrite(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
bool VXDummyTest(TStream* Stream, int32_t FileType);

// Registry look-ups. The returned records stay valid until unregistered.
TVXFileFormatInfo* VXFindFileFormatByType(int32_t FileType);
TVXFileFormatInfo* VXFindFileFormatByExt(const String& Extension);
int32_t VXFileTypeOfExt(const String& Extension);
String VXGetFileFormatExt(int32_t FileType, int32_t Index);
int32_t VXGetFileFormatExtCount(int32_t FileType);
// Appends a copy of Info; returns its index in the registry.
int32_t VXRegisterFileFormat(const TVXFileFormatInfo& Info);
void VXUnregisterFileFormat(int32_t FileType);
int32_t VXFileFormatCount();
// A copy of the Index-th record in registration order.
TVXFileFormatInfo VXFileFormatAt(int32_t Index);
// GIF is offered for reading and writing only while the LZW routines are installed.
void VXUpdateGifAvailability();
// Pages or frames of a file (1 for single-image formats; 0 when unknown).
int32_t VXGetImagesCount(const String& FileName);
// Whether a file name names one of the films the open dialog offers (".avi",
// ".mpg", ".mpeg", ".wmv"): they are read a frame at a time through the media library.
bool VXIsFilmFileName(const String& FileName);
// Whether the codec of a built-in file type exists in this build.
bool VXCodecAvailable(int32_t FileType);
// Whether the I/O component writes a built-in file type itself (layers files are
// only read; vector objects and combined files are written from a vector view).
bool VXHasBuiltinSaver(int32_t FileType);
// Whether SaveToFile has a writer for FileName's extension (a built-in saver, or a
// registered format's write routine); a name it would refuse at once gives false.
bool VXCanSaveFileName(const String& FileName);
// The formats of vistrelio_formats.cpp: whether FileType is one of them; their
// content probes before and after the JPEG test of the detection (0 when none
// answers; the position is restored); a file's page or frame count (-1 when the
// type is not one of them).
bool VXFormatHasCodec(int32_t FileType);
int32_t VXProbeBeforeJpeg(TStream* Stream);
int32_t VXProbeAfterJpeg(TStream* Stream);
int32_t VXFormatImageCount(int32_t FileType, const String& FileName);

// Content detection: the file type of the image at the stream's position (0 none);
// the position is restored.
int32_t VXFindStreamFormat(TStream* Stream);
// The file type of a file by content; with Check the extension must agree.
int32_t VXFindFileFormat(const String& FileName, bool Check);
bool VXIsAviStream(TStream* Stream);
// The layers file: "VISTRELLAYERS" and a positive version at the stream's position.
bool VXIsLayersStream(TStream* Stream);

// The layers file into a view's layer stack. Everything is read and checked before
// the view changes; false (the view untouched) for a wrong magic, a version of 0 or
// less, or a truncated or malformed file. IO, when given, takes layer 0's size into
// its parameters.
bool VXLoadLayersFromStream(TVistrelView* View, TStream* Stream, TVistrelIO* IO);
// Raises the file-open error when the file cannot be opened.
bool VXLoadLayersFromFile(TVistrelView* View, const String& FileName, TVistrelIO* IO);

// Lets the vector view read the layers part of a combined stream.
void VXInstallVectorHooks();
// A layers file (version 6, images as compressed raw bitmap streams) of the view's
// layers, and a combined stream (layers, then the vector view's objects).
void VXSaveLayersToStream(TVistrelView* View, TStream* Stream);
class TVistrelVect;
void VXSaveAllToStream(TVistrelVect* View, TStream* Stream);

// The resolution rule of TVistrelIO::AdjustDPI on a given picture and record: both
// resolutions become those of the axis that keeps its pixels (through SetDpiX and
// SetDpiY). Returns the new picture of the new size, nil when Bitmap itself stands (no
// change of size, or no memory for a new one, which leaves Params as they were);
// Bitmap is never changed, and alpha is not carried over.
std::unique_ptr<TVXBitmap> VXAdjustBitmapDPI(TVXBitmap* Bitmap, TIOParamsVals& Params, bool Filtered);

// Unit-level settings of the I/O unit.
extern int32_t VXMaxMetafileSize;

// Start-up and shut-down of the I/O unit (counted: only the first and the balancing
// last call work). VXRegisterIOUnit adds them to the library's start-up sequence.
void VXIOInitialize();
void VXIOFinalize();
void VXRegisterIOUnit();

// ---- the component ---------------------------------------------------------------

class TVistrelIO;

// Steps of the load frame that some formats leave out.
struct TVXLoadOptions {
  bool DefaultDPI = true;
  bool AdjustDPI = true;
  bool ViewDPI = true;
};

using TVXAcquireBitmapEvent = std::function<void(TObject* Sender, TVXBitmap* ABitmap, bool& Handled)>;
// Options of the parameters dialog: the preview locked on from the start, an Apply button.
enum TIOPreviewsParamsItems : uint8_t { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TSet<TIOPreviewsParamsItems>;
// Lets the program replace the parameters dialog: Handled true skips it.
using TVXDoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
// Called with the parameters dialog just before it is shown.
using TVXIOPreviewEvent = std::function<void(TObject* Sender, TForm* PreviewForm)>;
enum TVXDialogsMeasureUnit : uint8_t { vxduInches, vxduCm, vxduSelectableDefInches, vxduSelectableDefCm };
// The page layout a print preview starts from (margins, position and size codes, width
// and height, -1 when not set). Kept with the component; nothing here prints.
struct TIOPrintPreviewParams {
  double MarginLeft = 1.0, MarginTop = 1.0, MarginRight = 1.0, MarginBottom = 1.0;
  int32_t Position = 4;
  int32_t Size = 1;
  double Width = -1.0, Height = -1.0;
  double Gamma = 1.0;
};

// The refusal frame of a TVistrelIO's loads and saves on one thread: how many are
// open (an operation called from inside another is part of it), and whether the
// outermost one handed its work to a worker, which then tells the finish itself.
struct TVXIOFrame {
  int32_t Depth = 0;
  bool HandedOff = false;
};

// What a worker hands back to its component: a load's picture and whole record, or
// a save's file name and type (a save leaves the rest of the record and the picture
// as the caller has them).
struct TVXIOResult {
  std::unique_ptr<TVXBitmap> Bitmap;
  std::unique_ptr<TIOParamsVals> Params;
  bool IsLoad = false;
  uint64_t Start = 0;
  uint64_t AbortRequests = 0;  // the owner's count of abort requests at the hand-off
};
using TVXIOPending = std::map<WPARAM, TVXIOResult>;

// A worker thread of a TVistrelIO: runs one load or save of its owner. It decodes
// into (or encodes from) its own bitmap and parameter set and stops on its own abort
// flag, so that workers running side by side never cut one another short; the
// caller's requests to stop reach every worker's flag.
class TVXIOThread : public TThread {
 public:
  TVXIOThread(TVistrelIO* Owner, std::function<void()> Operation, bool IsLoad);
  TVistrelIO* GetOwner() const { return FOwner; }

 protected:
  void Execute() override;

 private:
  friend class TVistrelIO;
  TVistrelIO* FOwner;
  std::function<void()> FOperation;
  bool FIsLoad;
  std::unique_ptr<TVXBitmap> FWorkBitmap;
  std::unique_ptr<TIOParamsVals> FWorkParams;
  bool FRelayed = false;  // reports go to the main thread through the owner's relay window
  TVXIOFrame FFrame;      // the frame of the operation this worker runs
  uint64_t FAbortRequests = 0;  // the owner's count of abort requests when this load was handed off
  uint64_t FStart = 0;  // the owner's start number of this operation (see TVistrelIO::FStarts)
  std::atomic<bool> FAborting{false};
  // A save's hand-over, made with the hand-off: once its file is written the save
  // tells its end without asking for memory (a hand-over that failed there would
  // lose the finish of a save that is done).
  std::unique_ptr<TIOParamsVals> FResultParams;
  TVXIOPending::node_type FPendingNode;  // its place among the relay's results
};

class TVistrelIO : public TComponent, public TVXIOParamsOwner {
 public:
  explicit TVistrelIO(TComponent* AOwner);
  ~TVistrelIO() override;

  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- the work image and its parameters
  TVXBitmap* GetBitmap() const { return FBitmap; }
  bool GetOwnsBitmap() const { return FOwnsBitmap; }
  TIOParamsVals* GetParams() const { return FParams.get(); }
  IVXView* GetAttachedVistrel() const { return FAttachedVistrel; }
  void SetAttachedVistrel(IVXView* View);
  // Works on the picture bitmap of a picture control (wrapped, not copied).
  TImage* GetAttachedTImage() const { return FAttachedTImage; }
  void SetAttachedTImage(TImage* Image);
  // Loads into and saves from Bitmap (the caller's) instead of an own bitmap.
  void AttachToBitmap(TVXBitmap* Bitmap);
  void SetBitmapReference(TVXBitmap* Bitmap);
  // Formats: a set of pixel-format codes (bit n = code n); empty accepts any.
  bool EnsureWorkBitmap(uint32_t Formats = 0);
  // The framework bitmap of a vxTBitmap work image, else nil.
  virtual TBitmap* GetTBitmap();

  // ---- state
  // Inside a worker, the state of that worker's operation; elsewhere the state of the
  // operation started last among those that finished (a background load ending after
  // a later one, or after the caller set the flag, leaves the flag as it is).
  bool GetAborting() const { return AbortFlag().load(); }
  // Set from outside the component's workers, true is also a request to stop that
  // every load already handed off keeps: a worker that clears the flag as its
  // operation starts never forgets it, and such a load hands no picture over, not
  // even one it had read before the request came.
  void SetAborting(bool Value);
  // Ties the component's work to a request to stop that its operations do not
  // clear (nullptr unties it): once Request is raised, the flag is raised, in the
  // workers too, and a save or load that clears the flag as it begins keeps it
  // raised. Request must outlive the tie; set from the thread that runs the work.
  void SetAbortRequest(TAbortRequest* Request);
  TColor GetBackground();
  void SetBackground(TColor Value);
  bool GetNativePixelFormat() const { return FParams ? FParams->NativePixelFormat : false; }
  void SetNativePixelFormat(bool Value) {
    if (FParams) FParams->NativePixelFormat = Value;
  }
  void SetDitherMethod(uint8_t Value);
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool AsyncMode = false;
  bool ChangeBackground = false;
  uint8_t DefaultDitherMethod = 1;
  TMsgLanguage MsgLanguage = msSystem;
  TVXDialogsMeasureUnit DialogsMeasureUnit = vxduInches;
  bool SimplifiedParamsDialogs = true;

  // ---- the parameters dialog
  // Shows the save options of the pages in Pages (bits of a page set; 2 the
  // page of Params' format) over a copy of the picture; true when confirmed with
  // OK. Cancel leaves Params exactly as they were.
  virtual bool DoPreviews(uint16_t Pages);
  TFont* GetPreviewFont();
  void SetPreviewFont(TFont* Value);  // copies the attributes
  TIOPreviewsParams PreviewsParams;
  TVXDoPreviewsEvent OnDoPreviews;
  TVXIOPreviewEvent OnIOPreview;

  // ---- notifications
  virtual void DoProgress(TObject* Sender, int32_t Percent);
  virtual void DoFinishWork();
  void Update();
  TVXProgressEvent InternalProgress;
  TVXProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TVXAcquireBitmapEvent OnAcquireBitmap;
  virtual void DoAcquireBitmap(TVXBitmap* ABitmap, bool& Handled);
  void ReceiveAcquiredBitmap(TVXBitmap* ABitmap, TIOParamsVals*& AParams);

  // ---- loading (dispatchers)
  virtual void LoadFromFile(const String& FileName);
  virtual void LoadFromFileAuto(const String& FileName);
  virtual void LoadFromFileFormat(const String& FileName, int32_t FileType);
  virtual void LoadFromBuffer(const void* Buffer, int64_t Size, int32_t FileType);
  virtual void LoadFromStream(TStream* Stream);
  virtual void LoadFromStreamFormat(TStream* Stream, int32_t FileType);
  // Downloads an http, https or ftp location into memory and loads it by content.
  // A failed download or content of no known format sets Aborting and finishes.
  virtual void LoadFromURL(const String& Location);
  String ProxyAddress, ProxyUser, ProxyPassword;
  // Speed and time bounds of the downloads of LoadFromURL.
  TVXURLLimits URLLimits;
  virtual void ParamsFromFile(const String& FileName);
  virtual void ParamsFromFileFormat(const String& FileName, int32_t FileType);
  virtual void ParamsFromStream(TStream* Stream);
  virtual void ParamsFromStreamFormat(TStream* Stream, int32_t FileType);

  // ---- saving (dispatchers)
  virtual void SaveToFile(const String& FileName);
  virtual void SaveToStream(TStream* Stream, int32_t FileType);
  // Writes the picture as text for program source or mail. Kind 0: a byte-array
  // constant, 1: a list of hexadecimal bytes, 2: Base64 (each of the picture saved
  // as FileType), 3: a picture drawn with characters (24-bit pictures only); other
  // kinds write an empty file. A save that fails or gives no bytes writes no file.
  virtual void ExportAsSourceText(const String& FileName, int32_t FileType, uint8_t Kind);

  // ---- per-format loaders and savers
  void LoadFromFileJPEG(const String& FileName);
  void LoadFromStreamJPEG(TStream* Stream);
  void LoadFromFileBMP(const String& FileName);
  void LoadFromStreamBMP(TStream* Stream);
  void LoadFromFilePNG(const String& FileName);
  void LoadFromStreamPNG(TStream* Stream);
  void LoadFromFileDICOM(const String& FileName);
  void LoadFromStreamDICOM(TStream* Stream);
  void LoadFromFileRAW(const String& FileName);
  void LoadFromStreamRAW(TStream* Stream);
  void SaveToFileJPEG(const String& FileName);
  void SaveToStreamJPEG(TStream* Stream);
  void SaveToFileBMP(const String& FileName);
  void SaveToStreamBMP(TStream* Stream);
  void SaveToFilePNG(const String& FileName);
  void SaveToStreamPNG(TStream* Stream);
  // The built-in loader and saver of any type; formats whose codec is not part of
  // this build set Aborting and finish.
  void LoadFromFileType(const String& FileName, int32_t FileType);
  void LoadFromStreamType(TStream* Stream, int32_t FileType);
  void SaveToFileType(const String& FileName, int32_t FileType);
  void SaveToStreamType(TStream* Stream, int32_t FileType);

  // ---- video frames
  // AVI files: open (the frame count, 0 on failure with Aborting set), read frames
  // into Bitmap (a worker may read in asynchronous mode), close. An index outside the
  // file or a frame that cannot be decoded sets Aborting and leaves Bitmap alone.
  int32_t OpenAVIFile(const String& FileName);
  void LoadFromAVI(int32_t Index);
  void CloseAVIFile();
  // Opens, reads the frame at the AVI frame index of Params and closes.
  void LoadFromFileAVI(const String& FileName);
  // The same for the other films the open dialog offers, read through the media
  // file's frame grabber; the frame is reported with the video file type.
  void LoadFromFileFilm(const String& FileName);
  // Any video file through a TVXDirectShow graph: open (the frame count, 0 with
  // Aborting set and nothing left open on failure), grab a frame on the calling
  // thread, close. Both ways count a film as the platform's video reader does: a
  // film too large to be indexed before it opens has the same count in every run,
  // and a frame past it is read when the film has it (the read waits for the
  // reader's indexer); the count then follows what the reads found.
  int32_t OpenVideoFile(const String& FileName);
  void LoadFromVideoFile(int32_t Index);
  void CloseVideoFile();
  bool IsVideoFileOpen() const { return FVideoFile != nullptr; }
  // The component's video source, made on first use and aimed at the attached
  // view's window; SyncDirectShowWindow re-aims it when that window changed.
  TVXDirectShow* GetDirectShow();
  void SyncDirectShowWindow();

  // ---- scanners
  // The acquisition settings: the sources, their capabilities and the values to ask for.
  TVXTWainParams* GetTWainParams() const { return FTWainParams.get(); }
  // The device list and its events, made on first use.
  TVXWia* GetWia();
  // Reports Percent and tells whether to go on (false once Aborting is set).
  bool WiaProgress(int32_t Percent);
  // Scans one picture from the selected source with the settings of GetTWainParams
  // (read from the device first when they are not) into Bitmap, as an acquired
  // picture. False with Aborting set, and the reason in the settings' last error,
  // when there is no such source or the scan fails.
  bool Acquire();
  TIOPrintPreviewParams* GetPrintPreviewParams() { return &FPrintPreviewParams; }

  // ---- resolution
  void SetDefaultDPI();
  void AdjustDPI();

  // ---- worker threads
  bool IsInsideThread();
  void ResumeThreads();
  void WaitThreads(bool SetAbort);
  int32_t GetThreadCount();

  // TVXIOParamsOwner
  bool GetParamsBitmapSize(int32_t& Width, int32_t& Height) override;
  void SetAttachedViewDpiX(int32_t Value) override;
  void SetAttachedViewDpiY(int32_t Value) override;

 protected:
  // The bitmap and parameter set the running operation works on: a worker's own
  // ones inside a worker thread of this component, else Bitmap and Params.
  TVXBitmap* WorkBitmap();
  TIOParamsVals* WorkParams();

 private:
  friend class TVXIOThread;
  using TFrameReader = std::function<void(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                                          TVXCodecProgress& Progress, TVXMask*& Mask)>;
  using TFrameWriter =
      std::function<void(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress)>;
  using TResult = TVXIOResult;

  // Every public load and save runs its work through here, the library's refusal
  // frame (VXRunFrame): memory that runs out anywhere in it (finding the format,
  // the file's stream, the record, the codec, a worker's set-up) refuses the
  // operation: what it made of its own is dropped on the way out (the picture shown,
  // the file replaced stay as they were) and the abort flag says so. Other errors
  // set the flag and go on to the caller. The finish is told exactly once, done or
  // refused, by the outermost frame, or by the worker it handed the work to. A
  // template, so that nothing is allocated before the frame's try.
  template <class TWork>
  void Framed(TWork&& Work);
  void EndFrame(bool Ok);
  // The same frame for a call that reports by its result and the abort flag and
  // tells no finish (opening a film, a scan, a text export without a save): memory
  // that runs out refuses it, which returns Refused with the flag set.
  template <class TValue, class TWork>
  TValue FramedCall(TValue Refused, TWork&& Work);
  // The frame state of the calling thread's operation.
  TVXIOFrame& Frame();
  // FromPicture: the load reads into the picture as it is sized (headerless raw
  // pixels), so the worker starts from a copy of it. Inside a frame only; a worker
  // that cannot start raises (a refusal) and is never left in the thread list.
  bool HandOff(std::function<void()> Operation, bool IsLoad, bool FromPicture = false);
  TVXIOThread* CurrentThread() const;
  // The abort flag of the running operation: the worker's own inside a worker.
  std::atomic<bool>& AbortFlag() const;
  void FillProgress(TVXCodecProgress& Progress, bool Silent = false);
  // A codec's transparency into Bitmap's alpha channel, never onto the image; false
  // (and no alpha) when the channel cannot be had, which fails the load.
  static bool CopyMaskToAlpha(TVXBitmap* Bitmap, TVXMask* Mask);
  // A load on the calling thread decodes into a picture of its own, which Bitmap
  // takes over (its storage, not a copy) only when the load is not refused: a load
  // that fails, memory included, leaves the picture shown before as it was, as a
  // worker's load does; a picture kept in a framework bitmap takes the surface of
  // the load's own (TVXBitmap::TakeOver). Not for a picture whose storage is
  // another object's (an attached picture control's bitmap or foreign memory),
  // which the load writes as before.
  class TOwnLoadPicture {
   public:
    explicit TOwnLoadPicture(TVistrelIO* IO);
    ~TOwnLoadPicture();
    // The decoded picture to Bitmap, unless the load was refused.
    void Finish();
    // The load gave its pixels elsewhere (a document's layers): nothing to take.
    void Drop();

   private:
    TVistrelIO* FIO;
    // Whether this load made the picture of its own: a worker's load, or one that
    // writes in place, never touches the component's (another load's may be there).
    bool FOwn = false;
  };
  TStream* OpenLoadSource(const String* FileName, TStream* Stream, std::unique_ptr<TStream>& File);
  void RunLoad(int32_t FileType, const String* FileName, TStream* Stream, const TFrameReader& Reader,
               TVXLoadOptions Options = TVXLoadOptions());
  void RunSave(int32_t FileType, const String* FileName, TStream* Stream, bool Convert24,
               const TFrameWriter& Writer);
  void NotAvailable();
  void LoadLayers(const String* FileName, TStream* Stream);
  // Objects files (type 25) and layers-and-objects files (27) into an attached
  // vector view; objects files are also written from one.
  void LoadVector(const String* FileName, TStream* Stream, int32_t FileType);
  void SaveVector(const String* FileName, TStream* Stream, int32_t FileType);
  void ExportSavedText(const String& FileName, int32_t FileType, uint8_t Kind);
  // A save to a caller's stream that does not finish (refused, or failed for its
  // data) leaves the stream as it found it: its size, its position and the bytes
  // from the position on, which a save may write over. Made before the save writes
  // (what it keeps is asked for then); the stream goes back when the mark goes,
  // unless the save kept it.
  class TStreamMark {
   public:
    explicit TStreamMark(TStream* Stream);
    ~TStreamMark();
    TStreamMark(const TStreamMark&) = delete;
    TStreamMark& operator=(const TStreamMark&) = delete;
    void Keep() { FStream = nullptr; }

   private:
    TStream* FStream;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    std::vector<uint8_t> FTail;
  };
  void RegisteredLoad(const TVXFileFormatInfo& Info, const String* FileName, TStream* Stream, bool CatchErrors);
  void RegisteredSave(const TVXFileFormatInfo& Info, const String* FileName, TStream* Stream);
  void ViewChanged(TObject* Owner, IVXView* View, bool Destroying);
  void DetachView();
  void ForgetTImage();
  TWinControl* ViewControl();
  void EnsureRelay();
  void RelayMessage(TMessage& Message);
  // False when the result came too late: operations started after it hold what it sets.
  bool Deliver(TResult& Result);
  // A worker's result (a load's picture and record, a save's file name and type) to
  // the caller.
  void HandOver(TVXIOThread* T);
  // A worker's abort flag to the component's, as its operation finishes.
  void HandBackAborting(TVXIOThread* T);
  // The calling thread's own operation sets the component's flag.
  void HoldAborting(bool Value);
  // Held while the calling thread writes Bitmap or Params beside workers that may be
  // handing their results over (film frames are read on the calling thread); nothing
  // inside a worker, whose bitmap and record are its own. What the calling thread
  // writes under it is newer than what workers handed off before still hand over.
  std::unique_lock<std::mutex> LockCallerWork();
  void PostToRelay(UINT Msg, WPARAM WParam);
  bool ReadParams(TStream* Stream, int32_t FileType, TVXCodecProgress& Progress);
  // Loads, saves and parameter reads of the formats of vistrelio_formats.cpp; false
  // when FileType is not one of them.
  bool LoadFormat(int32_t FileType, const String* FileName, TStream* Stream);
  bool SaveFormat(int32_t FileType, const String* FileName, TStream* Stream);
  bool ReadFormatParams(TStream* Stream, int32_t FileType, TVXCodecProgress& Progress);
  // The GIF load: composes the frames up to the wanted one; returns the image count.
  void RunComposedLoad(const String* FileName, TStream* Stream, int32_t FileType, bool DefaultDpi,
                       const std::function<void(TStream*)>& Read);
  void RunGifLoad(const String* FileName, TStream* Stream);
  // The PSD load and save: layers into and out of an attached layered view.
  void RunPsdLoad(const String* FileName, TStream* Stream);
  void RunPsdSave(const String* FileName, TStream* Stream);

 public:
  int32_t ReadGIF(TStream* Stream);
  void ReadPSD(TStream* Stream);
  // Loads a WMF or EMF file rendered at Width x Height (-1: keep the proportions;
  // both -1: the metafile's own size), transparent where nothing was drawn when
  // WithAlpha. A file that is not a metafile raises after the finish notification.
  void ImportMetafile(const String& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  void RenderMetafile(TMetafile* Metafile, int32_t Width, int32_t Height, bool WithAlpha);

 private:

  TVXBitmap* FBitmap = nullptr;
  bool FOwnsBitmap = true;
  std::unique_ptr<TVXBitmap> FLoadBitmap;  // the picture a running load decodes into
  IVXView* FAttachedVistrel = nullptr;
  TComponent* FAttachedComponent = nullptr;  // the view as a component, for free notifications
  TImage* FAttachedTImage = nullptr;
  TBitmap* FWrappedBitmap = nullptr;  // the attached picture control's bitmap, never owned
  TVXBitmapChangeHandle FViewHandle = -1;
  TColor FBackground = 0;
  std::unique_ptr<TIOParamsVals> FParams;
  mutable std::atomic<bool> FAborting{false};
  std::atomic<TAbortRequest*> FAbortRequest{nullptr};
  uint64_t FAbortRequestLink = 0;
  bool AbortRequested() const;
  std::unique_ptr<TFont> FPreviewFont;

  // Video state: the open AVI file (reads under its lock, since a worker may read
  // while the caller waits), the open media file with its frame step in media time
  // and its frame duration in milliseconds, and the component's video source.
  std::unique_ptr<TMediaFile> FAVIFile;
  std::mutex FAVILock;
  std::unique_ptr<TVXDirectShow> FVideoFile;
  int64_t FVideoMultiplier = 1;
  double FVideoFrameDuration = 0;
  std::unique_ptr<TVXDirectShow> FDirectShow;
  std::unique_ptr<TVXTWainParams> FTWainParams;
  std::unique_ptr<TVXWia> FWia;
  TIOPrintPreviewParams FPrintPreviewParams;
  // A frame of the open AVI or media file into the work bitmap; FilmName: the whole
  // file is being loaded, and the record takes its name and type with the frame.
  void ReadAVIFrame(int32_t Index, const String* FilmName = nullptr);
  // True when the frame was shown.
  bool ReadVideoFrame(int32_t Index, const String* FilmName = nullptr);
  // The outcome of a call of the calling thread into its own flag, no request to
  // stop the workers running beside it (inside a worker, the worker's flag).
  void SetFilmAborting(bool Value);
  // What a film read tells while it waits for the film's check: its progress, as a
  // codec's, and whether to go on (false once the abort flag is set).
  std::function<bool(int32_t)> FilmWaitTeller();

  TCriticalSection FThreadsLock;
  std::vector<TVXIOThread*> FThreadList;
  TVXIOFrame FFrame;  // the frame of operations on the calling threads
  HWND FRelay = nullptr;
  TVXIOPending FPending;  // results waiting for the main thread, under FThreadsLock
  WPARAM FNextResult = 1;
  // Workers that share a caller's bitmap hand their results over one at a time.
  std::mutex FDeliverLock;
  std::atomic<uint64_t> FAbortRequests{0};
  // Outcomes land in the order their operations started, not the order they end:
  // every hand-off, and every write of the calling thread's own operation, takes the
  // next start number; what a worker hands back is dropped where an operation started
  // after it already holds it: the picture and record of a load (FRecordStart), the
  // file name and type, which saves set too (FNameStart), both under FDeliverLock, and
  // the flag (FAbortingStart, under FAbortingLock). A load that fails hands back no
  // picture or record, so it never keeps an older load's out.
  std::atomic<uint64_t> FStarts{0};
  uint64_t FRecordStart = 0;
  uint64_t FNameStart = 0;
  uint64_t FAbortingStart = 0;
  std::mutex FAbortingLock;
  // Set as the component goes: its downloads stop at once, other work finishes.
  std::atomic<bool> FClosing{false};
};

template <class TWork>
void TVistrelIO::Framed(TWork&& Work) {
  TVXIOFrame& frame = Frame();
  if (frame.Depth == 0) frame.HandedOff = false;
  VXRunFrame(
      frame.Depth,
      [&] {
        Work();
        return true;
      },
      [this](bool Ok) { EndFrame(Ok); });
}

template <class TValue, class TWork>
TValue TVistrelIO::FramedCall(TValue Refused, TWork&& Work) {
  TValue result = Refused;
  VXRunFrame(
      Frame().Depth,
      [&] {
        result = Work();
        return true;
      },
      [this](bool Ok) {
        if (!Ok) SetFilmAborting(true);
      });
  return result;
}
