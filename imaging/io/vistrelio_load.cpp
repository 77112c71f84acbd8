// Loading: the dispatchers by extension, by type and by content, the load frame
// shared by every built-in format, the per-format loaders, the path of formats that
// callers registered, and the parameter-only reads.
#include <cstring>
#include <new>
#include <optional>

#include "bmpfilt.h"
#include "jpegfilt.h"
#include "pngfilt.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxurl.h"
#include "vistrelview.h"
#include "vxcolor.h"
#include "vxdicom.h"
#include "vxraw.h"
#include "vxstreams.h"
#include "vxutils.h"

namespace {

// A read-only stream over the caller's memory: loads never write to it.
class TReadOnlyMemoryStream : public TFixedMemoryStream {
 public:
  TReadOnlyMemoryStream(const void* Data, int64_t Size) : TFixedMemoryStream(const_cast<void*>(Data), Size) {}
  int64_t Write(const void*, int64_t) override { return 0; }
};

int32_t ReadLE32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// Reads a 12-byte stream header whose tag starts with Tag (and a zero byte at 4) at the
// stream's position. On a match the stream stands after it and Length holds the
// data length; otherwise the position is unchanged.
bool ReadStreamHeader(TStream* Stream, const char* Tag, size_t TagLen, int32_t& Length) {
  const int64_t p = Stream->GetPosition();
  uint8_t h[12];
  if (Stream->Read(h, 12) == 12 && std::memcmp(h, Tag, TagLen) == 0 && h[4] == 0) {
    Length = ReadLE32(h + 8);
    return true;
  }
  Stream->SetPosition(p);
  return false;
}

TColor RGBToColor(TVXRGB c) { return static_cast<TColor>(c.r | c.g << 8 | c.b << 16); }

}  // namespace

// ---- the frame -----------------------------------------------------------------------------

bool TVistrelIO::CopyMaskToAlpha(TVXBitmap* Bitmap, TVXMask* Mask) {
  TVXBitmap* alpha = Bitmap->GetAlphaChannel();
  if (alpha) alpha->CopyFromMask(Mask);
  if (alpha && alpha->GetWidth() == Bitmap->GetWidth() && alpha->GetHeight() == Bitmap->GetHeight()) {
    alpha->UpdateAllMax();
    return true;
  }
  Bitmap->RemoveAlphaChannel(false);
  return false;
}

void TVistrelIO::NotAvailable() {
  // The format is registered, but its codec is not part of this build.
  SetAborting(true);
}

// The stream a load reads: the caller's, or the named file, opened into File. The
// abort flag the load set stands while the file is opened, so that one that cannot
// be opened leaves the load failed.
TStream* TVistrelIO::OpenLoadSource(const String* FileName, TStream* Stream, std::unique_ptr<TStream>& File) {
  if (!FileName) return Stream;
  File = std::make_unique<TVXWideFileStream>(*FileName, fmOpenRead | fmShareDenyWrite);
  SetAborting(false);
  return File.get();
}

void TVistrelIO::RunLoad(int32_t FileType, const String* FileName, TStream* Stream, const TFrameReader& Reader,
                         TVXLoadOptions Options) {
  SetAborting(FileName != nullptr);
  if (!EnsureWorkBitmap()) return;
  // Headerless raw pixels are read into the picture as it is sized.
  std::optional<TOwnLoadPicture> own;
  if (FileType != vxftRawPixels) own.emplace(this);
  TVXBitmap* b = WorkBitmap();
  TIOParamsVals& p = *WorkParams();
  p.ResetInfo();
  std::unique_ptr<TStream> file;
  Stream = OpenLoadSource(FileName, Stream, file);
  TVXCodecProgress progress;
  FillProgress(progress);
  b->RemoveAlphaChannel(false);
  TVXMask* mask = nullptr;
  try {
    Reader(Stream, b, p, progress, mask);
  } catch (...) {
    // Memory that ran out refuses the load in its frame; bad data that made a
    // codec or a dependency raise is a failed load like any other.
    if (VXIsExhaustion()) throw;
    SetAborting(true);
  }
  std::unique_ptr<TVXMask> maskOwner(mask);
  if (Options.DefaultDPI) SetDefaultDPI();
  // A returned mask is the picture's transparency: it goes into the alpha channel.
  if (mask && mask->Width == b->GetWidth() && mask->Height == b->GetHeight()) {
    if (!CopyMaskToAlpha(b, mask)) SetAborting(true);
  }
  if (AutoAdjustDPI && Options.AdjustDPI) AdjustDPI();
  // What may still need memory is had before the picture is taken over, after
  // which nothing may fail.
  String name = FileName ? *FileName : String();
  if (own) own->Finish();
  if (Options.ViewDPI && FAttachedVistrel && !CurrentThread()) {
    FAttachedVistrel->SetDpiX(p.GetDpiX());
    FAttachedVistrel->SetDpiY(p.GetDpiY());
  }
  p.FileName = std::move(name);
  p.FileType = FileType;
  Update();
}

// ---- per-format loaders --------------------------------------------------------------------

void TVistrelIO::LoadFromFileJPEG(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { LoadFromFileJPEG(FileName); }, true)) return;
    RunLoad(vxftJPEG, &FileName, nullptr,
            [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
              TVXBufferedReadStream ahead(S, true, 8192);
              ReadJpegStream(&ahead, nullptr, B, P, Pr, false, false, true, false, true, true, -1,
                             P.NativePixelFormat);
            });
  });
}

void TVistrelIO::LoadFromStreamJPEG(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { LoadFromStreamJPEG(Stream); }, true)) return;
    RunLoad(vxftJPEG, nullptr, Stream,
            [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
              // A stream header is recognised whatever StreamHeaders says.
              int32_t length = 0;
              const bool header = ReadStreamHeader(S, "JFIF", 4, length);
              const int64_t dataStart = S->GetPosition();
              ReadJpegStream(S, nullptr, B, P, Pr, false, false, true, false, true, true, -1, P.NativePixelFormat);
              if (header && length >= 0) S->SetPosition(std::min<int64_t>(dataStart + length, S->GetSize()));
            });
  });
}

namespace {
void BmpReader(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*& Mask) {
  ReadBmpStream(S, B, 0, P, Pr, false, false, Mask, !P.BMPAlpha);
}
}  // namespace

void TVistrelIO::LoadFromFileBMP(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { LoadFromFileBMP(FileName); }, true)) return;
    RunLoad(vxftBMP, &FileName, nullptr, BmpReader);
  });
}

void TVistrelIO::LoadFromStreamBMP(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { LoadFromStreamBMP(Stream); }, true)) return;
    RunLoad(vxftBMP, nullptr, Stream, BmpReader);
  });
}

void TVistrelIO::LoadFromFilePNG(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { LoadFromFilePNG(FileName); }, true)) return;
    WorkParams()->PNGBackground = VXColorToRGB(GetBackground());
    RunLoad(vxftPNG, &FileName, nullptr,
            [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
              ReadPngStream(S, B, P, Pr, false);
            });
    if (!CurrentThread()) SetBackground(RGBToColor(FParams->PNGBackground));
  });
}

void TVistrelIO::LoadFromStreamPNG(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { LoadFromStreamPNG(Stream); }, true)) return;
    RunLoad(vxftPNG, nullptr, Stream,
            [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
              ReadPngStream(S, B, P, Pr, false);
            });
    if (!CurrentThread()) SetBackground(RGBToColor(FParams->PNGBackground));
  });
}

namespace {
// DICOM files carry no resolution: the reader's parameters stand as they are.
constexpr TVXLoadOptions DicomLoadOptions{false, false, false};
void DicomReader(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
  ReadDicomStream(S, P, B, Pr, false);
}
}  // namespace

void TVistrelIO::LoadFromFileDICOM(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { LoadFromFileDICOM(FileName); }, true)) return;
    RunLoad(vxftDICOM, &FileName, nullptr, DicomReader, DicomLoadOptions);
  });
}

void TVistrelIO::LoadFromStreamDICOM(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { LoadFromStreamDICOM(Stream); }, true)) return;
    RunLoad(vxftDICOM, nullptr, Stream, DicomReader, DicomLoadOptions);
  });
}

namespace {
void RawReader(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
  ReadCameraRawStream(S, B, P, Pr, false);
}
// A caller may have given the extension "RAW" to another reader: that one decides.
int32_t RawExtensionOwner() {
  TVXFileFormatInfo* info = VXFindFileFormatByExt("RAW");
  return info ? info->FileType : 0;
}
}  // namespace

void TVistrelIO::LoadFromFileRAW(const String& FileName) {
  Framed([&] {
    if (RawExtensionOwner() != vxftRAW) {
      std::unique_ptr<TStream> file;
      try {
        file = std::make_unique<TVXWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
      } catch (...) {
        if (VXIsExhaustion()) throw;
        SetAborting(true);
        return;
      }
      LoadFromStreamFormat(file.get(), RawExtensionOwner());
      return;
    }
    if (HandOff([this, FileName] { LoadFromFileRAW(FileName); }, true)) return;
    RunLoad(vxftRAW, &FileName, nullptr, RawReader);
  });
}

void TVistrelIO::LoadFromStreamRAW(TStream* Stream) {
  Framed([&] {
    if (RawExtensionOwner() != vxftRAW) {
      LoadFromStreamFormat(Stream, RawExtensionOwner());
      return;
    }
    if (HandOff([this, Stream] { LoadFromStreamRAW(Stream); }, true)) return;
    RunLoad(vxftRAW, nullptr, Stream, RawReader);
  });
}

void TVistrelIO::LoadFromFileType(const String& FileName, int32_t FileType) {
  Framed([&] {
    switch (FileType) {
      case vxftJPEG: LoadFromFileJPEG(FileName); return;
      case vxftBMP: LoadFromFileBMP(FileName); return;
      case vxftPNG: LoadFromFilePNG(FileName); return;
      case vxftDICOM: LoadFromFileDICOM(FileName); return;
      case vxftRAW: LoadFromFileRAW(FileName); return;
      case vxftLayers: LoadLayers(&FileName, nullptr); return;
      case vxftVector:
      case vxftLayersAndObjects: LoadVector(&FileName, nullptr, FileType); return;
      default:
        if (!LoadFormat(FileType, &FileName, nullptr)) NotAvailable();
        return;
    }
  });
}

void TVistrelIO::LoadFromStreamType(TStream* Stream, int32_t FileType) {
  Framed([&] {
    switch (FileType) {
      case vxftJPEG: LoadFromStreamJPEG(Stream); return;
      case vxftBMP: LoadFromStreamBMP(Stream); return;
      case vxftPNG: LoadFromStreamPNG(Stream); return;
      case vxftDICOM: LoadFromStreamDICOM(Stream); return;
      case vxftRAW: LoadFromStreamRAW(Stream); return;
      case vxftLayers: LoadLayers(nullptr, Stream); return;
      case vxftVector:
      case vxftLayersAndObjects: LoadVector(nullptr, Stream, FileType); return;
      default:
        if (!LoadFormat(FileType, nullptr, Stream)) NotAvailable();
        return;
    }
  });
}

// The layers file goes into the attached view's stack; it changes the view, so it
// always runs on the calling thread.
void TVistrelIO::LoadLayers(const String* FileName, TStream* Stream) {
  auto* view = dynamic_cast<TVistrelView*>(FAttachedVistrel);
  SetAborting(true);
  if (!view) return;
  bool ok = false;
  try {
    ok = FileName ? VXLoadLayersFromFile(view, *FileName, this) : VXLoadLayersFromStream(view, Stream, this);
  } catch (...) {
    // A file that cannot be opened fails like a refused one.
    if (VXIsExhaustion()) throw;
  }
  SetAborting(!ok);
  if (ok) {
    FParams->FileType = vxftLayers;
    FParams->FileName = FileName ? *FileName : String();
  }
}

// ---- formats registered by callers -----------------------------------------------------------

void TVistrelIO::RegisteredLoad(const TVXFileFormatInfo& Info, const String* FileName, TStream* Stream,
                                bool CatchErrors) {
  WorkParams()->FileName.clear();
  WorkParams()->FileType = 0;
  WorkParams()->ResetInfo();
  if (!Info.ReadProc) return SetAborting(true);
  const int32_t type = Info.FileType;
  const TVXFileReadProc read = Info.ReadProc;
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name, type] { LoadFromFileFormat(name, type); }, true)) return;
  } else {
    if (HandOff([this, Stream, type] { LoadFromStreamFormat(Stream, type); }, true)) return;
  }
  SetAborting(FileName != nullptr);
  if (!EnsureWorkBitmap()) return;
  // The reader writes a picture of the load's own, which the picture shown takes
  // only when the load is whole: a reader failing half-way leaves it as it was.
  TOwnLoadPicture own(this);
  std::unique_ptr<TStream> file;
  Stream = OpenLoadSource(FileName, Stream, file);
  TVXCodecProgress progress;
  FillProgress(progress);
  TIOParamsVals& p = *WorkParams();
  if (FileName) p.FileName = *FileName;
  p.FileType = type;
  try {
    read(Stream, WorkBitmap(), p, false, progress);
  } catch (...) {
    if (VXIsExhaustion()) throw;
    SetAborting(true);
    if (!CatchErrors) throw;
  }
  if (!GetAborting() && AutoAdjustDPI) AdjustDPI();
  own.Finish();
  if (!GetAborting() && FAttachedVistrel && !CurrentThread()) {
    FAttachedVistrel->SetDpiX(p.GetDpiX());
    FAttachedVistrel->SetDpiY(p.GetDpiY());
  }
  Update();
}

// ---- dispatchers -------------------------------------------------------------------------------

void TVistrelIO::LoadFromFile(const String& FileName) {
  Framed([&] {
    if (!WorkBitmap()) return;
    auto fail = [this] { SetAborting(true); };
    if (FileName.empty()) return fail();
    if (VXURLKind(FileName) != 0) return LoadFromURL(FileName);
    const String ext = LowerCase(ExtractFileExt(FileName));
    // Every film the open dialog offers opens as AVI does: the frame of the image index.
    if (ext == ".avi") return LoadFromFileAVI(FileName);
    if (VXIsFilmFileName(FileName)) return LoadFromFileFilm(FileName);
    TVXFileFormatInfo* info = VXFindFileFormatByExt(ext);
    if (!info) return fail();
    const TVXFileFormatInfo rec = *info;
    if (rec.BuiltIn && rec.FileType != vxftPS && rec.FileType != vxftPDF)
      LoadFromFileType(FileName, rec.FileType);
    else
      RegisteredLoad(rec, &FileName, nullptr, true);
  });
}

void TVistrelIO::LoadFromURL(const String& Location) {
  Framed([&] {
    if (HandOff([this, Location] { LoadFromURL(Location); }, true)) return;
    TMemoryStream stream;
    String contentType;
    SetAborting(false);
    const bool loaded = VXDownloadToStream(Location, &stream, ProxyAddress, contentType, &AbortFlag(), this,
                                           InternalProgress, ProxyPassword, ProxyUser, URLLimits, &FClosing);
    stream.SetPosition(0);
    // Content that no reader recognises would otherwise end without a notification.
    if (!loaded || VXFindStreamFormat(&stream) == 0) return SetAborting(true);
    LoadFromStream(&stream);
  });
}

void TVistrelIO::LoadFromFileFormat(const String& FileName, int32_t FileType) {
  Framed([&] {
    // AVI has no registry record, but the component reads it: content found to be AVI
    // (LoadFromFileAuto, the open dialog's preview) opens as an ".avi" name does.
    if (FileType == vxftAVI) return LoadFromFileAVI(FileName);
    TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
    if (!info && FileType != vxftRawPixels) return SetAborting(true);
    if (!info || info->BuiltIn) {
      if (FileType == vxftPS || FileType == vxftPDF)
        LoadFromFile(FileName);
      else
        LoadFromFileType(FileName, FileType);
      return;
    }
    const TVXFileFormatInfo rec = *info;
    RegisteredLoad(rec, &FileName, nullptr, false);
  });
}

void TVistrelIO::LoadFromFileAuto(const String& FileName) {
  Framed([&] {
    const int32_t type = VXFindFileFormat(FileName, false);
    if (type != 0)
      LoadFromFileFormat(FileName, type);
    else
      LoadFromFile(FileName);
  });
}

void TVistrelIO::LoadFromStream(TStream* Stream) {
  Framed([&] {
    const int64_t pos = Stream->GetPosition();
    const int32_t type = VXFindStreamFormat(Stream);
    TVXFileFormatInfo* info = VXFindFileFormatByType(type);
    const bool noLoader = !info || (info->BuiltIn && (type == vxftWBMP || type == vxftWMF || type == vxftEMF ||
                                                      type == vxftPS || type == vxftPDF));
    if (noLoader) {
      // Not recognised, or a format without a stream loader: a failure like any other.
      return SetAborting(true);
    }
    Stream->SetPosition(pos);
    const TVXFileFormatInfo rec = *info;
    if (rec.BuiltIn)
      LoadFromStreamType(Stream, type);
    else
      RegisteredLoad(rec, nullptr, Stream, false);
  });
}

void TVistrelIO::LoadFromStreamFormat(TStream* Stream, int32_t FileType) {
  Framed([&] {
    if (FileType == 0) return LoadFromStream(Stream);
    TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
    if (FileType == vxftRawPixels || (info && info->BuiltIn)) {
      if (FileType == vxftWMF || FileType == vxftEMF || FileType == vxftPS || FileType == vxftPDF) return SetAborting(true);
      LoadFromStreamType(Stream, FileType);
      return;
    }
    if (!info) return SetAborting(true);
    const TVXFileFormatInfo rec = *info;
    RegisteredLoad(rec, nullptr, Stream, false);
  });
}

void TVistrelIO::LoadFromBuffer(const void* Buffer, int64_t Size, int32_t FileType) {
  Framed([&] {
    if (AsyncMode && !FOwnsBitmap && !IsInsideThread()) {
      // The worker reads later than this call returns: it keeps its own copy of the data.
      auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(Buffer),
                                                          static_cast<const uint8_t*>(Buffer) + std::max<int64_t>(Size, 0));
      if (HandOff([this, copy, FileType] { LoadFromBuffer(copy->data(), static_cast<int64_t>(copy->size()), FileType); },
                  true, FileType == vxftRawPixels))
        return;
    }
    TReadOnlyMemoryStream s(Buffer, std::max<int64_t>(Size, 0));
    if (FileType != 0)
      LoadFromStreamFormat(&s, FileType);
    else
      LoadFromStream(&s);
  });
}

// ---- parameter-only reads ------------------------------------------------------------------------

bool TVistrelIO::ReadParams(TStream* Stream, int32_t FileType, TVXCodecProgress& Progress) {
  TIOParamsVals& p = *WorkParams();
  TVXBitmap* b = WorkBitmap();
  TVXMask* mask = nullptr;
  switch (FileType) {
    case vxftJPEG:
      ReadJpegStream(Stream, nullptr, b, p, Progress, true, false, true, false, true, true, -1, p.NativePixelFormat);
      return true;
    case vxftBMP:
      ReadBmpStream(Stream, b, static_cast<int32_t>(std::min<int64_t>(Stream->GetSize(), INT32_MAX)), p, Progress,
                    true, false, mask, true);
      delete mask;
      return true;
    case vxftPNG:
      ReadPngStream(Stream, b, p, Progress, true);
      return true;
    case vxftDICOM:
      ReadDicomStream(Stream, p, b, Progress, true);
      return true;
    case vxftRAW:
      ReadCameraRawStream(Stream, b, p, Progress, true);
      return true;
    default: {
      if (ReadFormatParams(Stream, FileType, Progress)) return true;
      TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
      if (info && !info->BuiltIn && info->ReadProc) {
        info->ReadProc(Stream, b, p, true, Progress);
        return true;
      }
      return false;
    }
  }
}

void TVistrelIO::ParamsFromFile(const String& FileName) {
  Framed([&] {
    int32_t type = 0;
    try {
      type = VXFindFileFormat(FileName, true);
    } catch (...) {
      if (VXIsExhaustion()) throw;
      WorkParams()->FileType = 0;
      return SetAborting(true);
    }
    ParamsFromFileFormat(FileName, type);
  });
}

void TVistrelIO::ParamsFromFileFormat(const String& FileName, int32_t FileType) {
  Framed([&] {
    TIOParamsVals& p = *WorkParams();
    p.FileType = FileType;
    std::unique_ptr<TStream> file;
    try {
      p.ResetInfo();
      SetAborting(true);
      TVXCodecProgress progress;
      FillProgress(progress, true);
      file = std::make_unique<TVXWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
      SetAborting(false);
      if (!ReadParams(file.get(), FileType, progress)) SetAborting(true);
    } catch (...) {
      if (VXIsExhaustion()) throw;
      SetAborting(true);
    }
    if (GetAborting()) p.FileType = 0;
    p.FileName = FileName;
  });
}

void TVistrelIO::ParamsFromStream(TStream* Stream) {
  Framed([&] {
    int32_t type = 0;
    try {
      type = VXFindStreamFormat(Stream);
    } catch (...) {
      if (VXIsExhaustion()) throw;
      WorkParams()->FileType = 0;
      return SetAborting(true);
    }
    ParamsFromStreamFormat(Stream, type);
  });
}

void TVistrelIO::ParamsFromStreamFormat(TStream* Stream, int32_t FileType) {
  Framed([&] {
    TIOParamsVals& p = *WorkParams();
    p.FileType = FileType;
    try {
      p.ResetInfo();
      SetAborting(false);
      TVXCodecProgress progress;
      FillProgress(progress, true);
      if (!ReadParams(Stream, FileType, progress)) SetAborting(true);
    } catch (...) {
      if (VXIsExhaustion()) throw;
      SetAborting(true);
    }
    if (GetAborting()) p.FileType = 0;
  });
}
