// The format registry (the library's one list of file formats with their types,
// names, extensions and the routines of formats added by callers), content
// detection, and the I/O unit's start-up and shut-down.
#include <cstring>
#include <mutex>

#include "bmpfilt.h"
#include "giflzw.h"
#include "jpegfilt.h"
#include "pngfilt.h"
#include "sysutils.h"
#include "tiffilt.h"
#include "tiflzw.h"
#include "vistrelio.h"
#include "vxvect.h"
#include "vistrelview.h"
#include "vxrefuse.h"
#include "vxdicom.h"
#include "vxraw.h"
#include "vxicc.h"
#include "vxinit.h"
#include "vxstreams.h"

int32_t VXMaxMetafileSize = 8000;

namespace {

// The registry is read from worker threads (detection, loads by extension), so the
// list itself is guarded; records are never moved once registered.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex m;
  return m;
}
std::vector<std::unique_ptr<TVXFileFormatInfo>>*& Registry() {
  static std::vector<std::unique_ptr<TVXFileFormatInfo>>* r = nullptr;
  return r;
}

int IOUnitCount = 0;

String ShortString80(const String& S) { return S.size() > 80 ? S.substr(0, 80) : S; }

// Splits an extension list at ";".
std::vector<String> SplitExtensions(const String& List) {
  std::vector<String> out;
  size_t start = 0;
  while (start <= List.size()) {
    size_t p = List.find(';', start);
    if (p == String::npos) p = List.size();
    out.push_back(List.substr(start, p - start));
    start = p + 1;
  }
  if (!out.empty() && out.back().empty() && (List.empty() || List.back() != ';')) out.pop_back();
  return out;
}

struct TBuiltin {
  int32_t Type;
  const char* Name;
  const char* Exts;
  bool R, W;
  uint16_t Pages;
};

constexpr TBuiltin BuiltinFormats[] = {
    {vxftTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, 8},
    {vxftGIF, "CompuServe Bitmap", "GIF", true, true, 16},
    {vxftJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, 4},
    {vxftPCX, "PaintBrush", "PCX", true, true, 64},
    {vxftBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, 32},
    {vxftICO, "Windows Icon", "ICO", true, true, 0},
    {vxftCUR, "Windows Cursor", "CUR", true, false, 0},
    {vxftPNG, "Portable Network Graphics", "PNG", true, true, 128},
    {vxftDICOM, "DICOM Bitmap", "DCM;DIC;DICOM", true, false, 0},
    {vxftWMF, "Windows Metafile", "WMF", true, false, 0},
    {vxftEMF, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {vxftTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, 256},
    {vxftPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
    {vxftWBMP, "Wireless Bitmap", "WBMP", true, true, 0},
    {vxftJP2, "JPEG2000", "JP2", true, true, 512},
    {vxftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, 512},
    {vxftPS, "PostScript Level 2", "PS;EPS", false, true, 0},
    {vxftPDF, "Adobe PDF", "PDF", false, true, 0},
    {vxftDCX, "Multipage PCX", "DCX", true, true, 0},
    {vxftRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, 0},
    {vxftPSD, "Photoshop PSD", "PSD", true, true, 0},
    {vxftVector, "Vectorial objects", "VXV", true, true, 0},
    {vxftLayers, "Layers", "LYR", true, true, 0},
    {vxftLayersAndObjects, "Layers and objects", "ALL", true, true, 0},
};

void RegisterBuiltinFormats() {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry()) Registry() = new std::vector<std::unique_ptr<TVXFileFormatInfo>>();
  for (const TBuiltin& b : BuiltinFormats) {
    TVXFileFormatInfo info;
    info.FileType = b.Type;
    info.FullName = b.Name;
    info.Extensions = b.Exts;
    info.BuiltIn = true;
    info.DialogPages = b.Pages;
    info.ReadProc = b.R ? &VXDummyRead : nullptr;
    info.WriteProc = b.W ? &VXDummyWrite : nullptr;
    info.TestProc = &VXDummyTest;
    VXRegisterFileFormat(info);
  }
}

bool FindByTypeHook(int32_t FileType, String& DisplayName) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
  if (!info) return false;
  DisplayName = info->FullName;
  return true;
}

String GetExtHook(int32_t FileType, int32_t Index) { return VXGetFileFormatExt(FileType, Index); }

// A view's I/O component: owned by the view and attached to it. Its handlers forward
// to the view's current ones, so that handlers set on the view later reach it too.
TComponent* CreateViewIO(TVistrelView* View) {
  auto* io = new TVistrelIO(View);
  io->SetAttachedVistrel(View);
  io->OnProgress = [View](TObject* Sender, int32_t Percent) {
    if (TVXProgressEvent f = View->GetOnProgress()) f(Sender, Percent);
  };
  io->OnFinishWork = [View](TObject* Sender) {
    if (TNotifyEvent f = View->GetOnFinishWork()) f(Sender);
  };
  return io;
}

void ViewWindowChanged(TComponent* IO) {
  if (auto* io = dynamic_cast<TVistrelIO*>(IO)) io->SyncDirectShowWindow();
}

// Restores a stream's position when it goes out of scope.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TStream* S) : FStream(S), FPos(S->GetPosition()) {}
  ~TPositionKeeper() {
    // A stream that cannot seek back (its own error, no shortage of memory: a seek
    // allocates nothing) may not throw out of a destructor.
    try {
      FStream->SetPosition(FPos);
    } catch (...) {
    }
  }
  int64_t Get() const { return FPos; }

 private:
  TStream* FStream;
  int64_t FPos;
};

}  // namespace

// ---- built-in marks ------------------------------------------------------------

void VXDummyRead(TStream*, TVXBitmap*, TIOParamsVals&, bool, TVXCodecProgress&) {}
void VXDummyWrite(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&) {}
bool VXDummyTest(TStream*, int32_t) { return false; }

// ---- look-ups --------------------------------------------------------------------

TVXFileFormatInfo* VXFindFileFormatByType(int32_t FileType) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry()) return nullptr;
  for (auto& r : *Registry())
    if (r->FileType == FileType) return r.get();
  return nullptr;
}

TVXFileFormatInfo* VXFindFileFormatByExt(const String& Extension) {
  String ext = LowerCase(Extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry()) return nullptr;
  for (auto& r : *Registry())
    for (const String& e : SplitExtensions(r->Extensions))
      if (LowerCase(e) == ext) return r.get();
  return nullptr;
}

int32_t VXFileTypeOfExt(const String& Extension) {
  TVXFileFormatInfo* info = VXFindFileFormatByExt(LowerCase(Extension));
  return info ? info->FileType : 0;
}

String VXGetFileFormatExt(int32_t FileType, int32_t Index) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
  if (!info || Index < 0) return String();
  std::vector<String> exts = SplitExtensions(info->Extensions);
  return static_cast<size_t>(Index) < exts.size() ? exts[static_cast<size_t>(Index)] : String();
}

int32_t VXGetFileFormatExtCount(int32_t FileType) {
  int32_t n = 0;
  while (!VXGetFileFormatExt(FileType, n).empty()) ++n;
  return n;
}

int32_t VXRegisterFileFormat(const TVXFileFormatInfo& Info) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry()) Registry() = new std::vector<std::unique_ptr<TVXFileFormatInfo>>();
  auto copy = std::make_unique<TVXFileFormatInfo>(Info);
  copy->FullName = ShortString80(copy->FullName);
  copy->Extensions = ShortString80(copy->Extensions);
  Registry()->push_back(std::move(copy));
  return static_cast<int32_t>(Registry()->size()) - 1;
}

void VXUnregisterFileFormat(int32_t FileType) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry()) return;
  auto& list = *Registry();
  for (auto it = list.begin(); it != list.end(); ++it)
    if ((*it)->FileType == FileType) {
      list.erase(it);
      return;
    }
}

int32_t VXFileFormatCount() {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  return Registry() ? static_cast<int32_t>(Registry()->size()) : 0;
}

TVXFileFormatInfo VXFileFormatAt(int32_t Index) {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  if (!Registry() || Index < 0 || static_cast<size_t>(Index) >= Registry()->size()) return {};
  return *(*Registry())[static_cast<size_t>(Index)];
}

void VXUpdateGifAvailability() {
  std::lock_guard<std::recursive_mutex> g(RegistryLock());
  TVXFileFormatInfo* gif = VXFindFileFormatByType(vxftGIF);
  if (!gif) return;
  gif->ReadProc = VXGifDecodeHook ? &VXDummyRead : nullptr;
  gif->WriteProc = VXGifEncodeHook ? &VXDummyWrite : nullptr;
}

bool VXCodecAvailable(int32_t FileType) {
  return FileType == vxftBMP || FileType == vxftJPEG || FileType == vxftPNG || FileType == vxftDICOM || FileType == vxftRAW ||
         VXFormatHasCodec(FileType);
}

bool VXIsFilmFileName(const String& FileName) {
  const String ext = LowerCase(ExtractFileExt(FileName));
  return ext == ".avi" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv";
}

int32_t VXGetImagesCount(const String& FileName) {
  TVXFileFormatInfo* info = VXFindFileFormatByExt(ExtractFileExt(FileName));
  if (!info || info->FileType == vxftAVI) {
    // Anything else may be a video file: its frames are its images.
    TVistrelIO io(nullptr);
    const int32_t frames = io.OpenVideoFile(FileName);
    io.CloseVideoFile();
    return frames;
  }
  const int32_t counted = VXFormatImageCount(info->FileType, FileName);
  if (counted >= 0) return counted;
  switch (info->FileType) {
    case vxftDICOM:
      return DicomFileImageCount(FileName);
    case vxftGIF:
    case vxftICO:
    case vxftDCX:
      return 0;  // their counters belong to codecs this build does not have
    default:
      return 1;
  }
}

// ---- detection -------------------------------------------------------------------

bool VXIsAviStream(TStream* Stream) {
  TPositionKeeper keep(Stream);
  uint8_t b[12];
  if (Stream->Read(b, 12) != 12) return false;
  return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

bool VXIsLayersStream(TStream* Stream) {
  TPositionKeeper keep(Stream);
  uint8_t b[25];
  if (Stream->Read(b, 25) != 25) return false;
  if (std::memcmp(b, "VISTRELLAYERS", 13) != 0) return false;
  int32_t version = static_cast<int32_t>(uint32_t{b[13]} | uint32_t{b[14]} << 8 | uint32_t{b[15]} << 16 |
                                         uint32_t{b[16]} << 24);
  return version > 0;
}

namespace {

// The format by the stream's content; raises what reading the stream raises.
int32_t StreamFormat(TStream* Stream) {
  TPositionKeeper keep(Stream);
  const int64_t p = keep.Get();
  // Sizes are measured from the position, so that an image inside a larger stream
  // is judged by the bytes that belong to it.
  const int64_t s = Stream->GetSize() - p;
  uint8_t h[16] = {};
  const int64_t got = Stream->Read(h, sizeof h);
  Stream->SetPosition(p);
  auto starts = [&](const char* tag, size_t n) { return got >= static_cast<int64_t>(n) && std::memcmp(h, tag, n) == 0; };
  if (s > 12 && starts("JFIF\0", 5)) return vxftJPEG;
  if (s > 13 && starts("GIF", 3)) return vxftGIF;
  if (s > 12 && starts("PCX2\0", 5)) return vxftPCX;
  if (s > 4 && starts("PCX\0", 4)) return vxftPCX;
  if (s > 14 && starts("BM", 2)) return vxftBMP;
  if (s > 128 && got >= 2 && h[0] == 0x0A && h[1] <= 5) return vxftPCX;
  if (s > 12 && starts("TIFF\0", 5)) return vxftTIFF;
  // Camera-raw files built on TIFF are left to the camera-raw probe.
  if (IsTiffStream(Stream) && !IsCameraRawTiffStream(Stream)) return vxftTIFF;
  Stream->SetPosition(p);
  if (s > 8 && IsPngStream(Stream)) return vxftPNG;
  Stream->SetPosition(p);
  if (IsDicomStream(Stream)) return vxftDICOM;
  Stream->SetPosition(p);
  if (const int32_t t = VXProbeBeforeJpeg(Stream)) return t;
  if (FindJpegStart(Stream) >= 0) return vxftJPEG;
  Stream->SetPosition(p);
  if (const int32_t t = VXProbeAfterJpeg(Stream)) return t;
  if (VXIsObjectsStream(Stream)) return vxftVector;
  if (VXIsLayersStream(Stream)) return vxftLayers;
  if (VXIsAllStream(Stream)) return vxftLayersAndObjects;
  // Formats that callers registered, in registry order.
  std::vector<TVXFileFormatInfo> records;
  for (int32_t i = 0; i < VXFileFormatCount(); ++i) records.push_back(VXFileFormatAt(i));
  for (const TVXFileFormatInfo& r : records) {
    if (!r.TestProc) continue;
    Stream->SetPosition(p);
    if (r.TestProc(Stream, r.FileType)) return r.FileType;
  }
  // The camera-RAW probe comes last: its file-size table would otherwise claim
  // files of other formats.
  Stream->SetPosition(p);
  if (IsCameraRawStream(Stream)) return vxftRAW;
  return 0;
}

}  // namespace

int32_t VXFindStreamFormat(TStream* Stream) {
  int32_t found = 0;
  try {
    // Running out is no answer about the stream: a refusal, noted as one (0 then, and
    // the frame of a load, or a caller by the count of refusals, tells it from an
    // unknown format).
    VXRefuseOnExhaustion([&] {
      found = StreamFormat(Stream);
      return true;
    });
  } catch (...) {
    // A stream that cannot be read is of no known format.
    return 0;
  }
  return found;
}

int32_t VXFindFileFormat(const String& FileName, bool Check) {
  if (FileName.empty() || !FileExists(FileName)) return 0;
  int32_t content = 0;
  try {
    // Opening the file only runs out as a refusal, noted as one; its content is
    // judged (and any refusal there noted) by VXFindStreamFormat.
    if (!VXRefuseOnExhaustion([&] {
          TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
          content = VXFindStreamFormat(&f);
          return true;
        }))
      return 0;
  } catch (...) {
    // A file that cannot be opened is of no known format.
    return 0;
  }
  TVXFileFormatInfo* r = VXFindFileFormatByExt(ExtractFileExt(FileName));
  if (r && r->FileType == vxftRAW && content == vxftTIFF) return vxftRAW;
  if (r && !r->BuiltIn) return r->FileType;
  if (Check && content != 0) {
    if (!r) return 0;
    if (content == vxftICO || content == vxftCUR) return r->FileType;
    if (r->FileType != content) return 0;
  }
  return content;
}

// ---- start-up and shut-down -------------------------------------------------------

void VXIOInitialize() {
  if (IOUnitCount++ > 0) return;
  // The LZW routines of GIF and TIFF (TIFF's also serve the PDF writer's LZW filter).
  VXGifDecodeHook = &GifLzwDecode;
  VXGifEncodeHook = &GifLzwEncode;
  VXTiffDecodeHook = &TiffLzwDecode;
  VXTiffEncodeHook = &TiffLzwEncode;
  VXTempDirectory.clear();
  RegisterBuiltinFormats();
  VXUpdateGifAvailability();
  VXFindFileFormatByTypeHook = &FindByTypeHook;
  VXGetFileFormatExtHook = &GetExtHook;
  VXViewIOFactory = &CreateViewIO;
  VXViewIOWindowChanged = &ViewWindowChanged;
  VXInstallVectorHooks();
  VXInstallColorManagement();
  VXApplyImageProfiles = false;
  VXQuantizerMethod = -1;
  VXNeuQuantQuality = -1;
  VXUseCMYKProfile = true;
  VXMaxMetafileSize = 8000;
}

void VXIOFinalize() {
  if (IOUnitCount == 0 || --IOUnitCount > 0) return;
  VXFreeCMYKProfiles();
  VXFindFileFormatByTypeHook = nullptr;
  VXGetFileFormatExtHook = nullptr;
  VXViewIOFactory = nullptr;
  VXViewIOWindowChanged = nullptr;
  VXLayersStreamReader = nullptr;
  VXLayersStreamTest = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    delete Registry();
    Registry() = nullptr;
  }
  VXTempDirectory.clear();
  VXTraceFile.clear();
  VXTWLogFileName.clear();
  ScannerFinalize();
}

void VXRegisterIOUnit() {
  TVXLibrary::Instance().AddUnit({"vistrelio", &VXIOInitialize, &VXIOFinalize});
}
