// Saving: the dispatchers by extension and by type, the save frame shared by every
// built-in writer (which writes a file through a temporary file in the same folder
// and never converts the caller's image), the JPEG marker preparation, the stream
// headers, the path of formats that callers registered, and the export of a picture
// as source text.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "bmpfilt.h"
#include "jpegfilt.h"
#include "pngfiltw.h"
#include "safefile.h"
#include "sysutils.h"
#include "vxcolor.h"
#include "vxexif.h"
#include "vistrelio.h"
#include "vxmeta.h"
#include "vxutils.h"

namespace {

void WriteLE32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t MarkerAPP1 = 0xE1;
constexpr uint8_t MarkerAPP13 = 0xED;

// Writes the resolution into the Photoshop resolution resource (0x03ED) of the first
// APP13 segment, when it has one large enough.
void SyncPhotoshopResolution(TIOParamsVals& P) {
  TVXMarkerList& list = P.JPEGMarkers;
  const int32_t i = list.IndexOf(MarkerAPP13);
  if (i < 0) return;
  uint8_t* d = list.MarkerData(i);
  const int64_t n = list.MarkerLength(i);
  if (!d) return;
  for (int64_t k = 0; k + 6 <= n; ++k) {
    if (std::memcmp(d + k, "8BIM", 4) != 0 || d[k + 4] != 0x03 || d[k + 5] != 0xED) continue;
    int64_t q = k + 6;
    if (q + 2 > n) return;
    const int64_t nameLen = (int64_t{d[q]} << 8) | d[q + 1];
    q += 2 + nameLen;
    if (q + 4 > n) return;
    const uint32_t size = (uint32_t{d[q]} << 24) | (uint32_t{d[q + 1]} << 16) | (uint32_t{d[q + 2]} << 8) | d[q + 3];
    q += 4;
    if (size < 16 || q + 16 > n) return;
    PutBE32(d + q, static_cast<uint32_t>(P.GetDpiX()) << 16);
    PutBE16(d + q + 4, 1);
    PutBE16(d + q + 6, 1);
    PutBE32(d + q + 8, static_cast<uint32_t>(P.GetDpiY()) << 16);
    PutBE16(d + q + 12, 1);
    PutBE16(d + q + 14, 1);
    return;
  }
}

void PrepareJpegMarkers(TIOParamsVals& P) {
  SyncPhotoshopResolution(P);
  TVXMarkerList& list = P.JPEGMarkers;
  if (P.IPTCInfo.Modified || (P.IPTCInfo.GetCount() > 0 && list.GetCount() == 0)) {
    std::vector<uint8_t> buf;
    P.IPTCInfo.SaveToBuffer(buf, true);
    const int32_t i = list.IndexOf(MarkerAPP13);
    if (!buf.empty()) {
      if (i >= 0)
        list.SetMarker(i, MarkerAPP13, buf.data(), static_cast<int32_t>(buf.size()));
      else
        list.AddMarker(MarkerAPP13, buf.data(), static_cast<int32_t>(buf.size()));
    } else if (i >= 0) {
      list.DeleteMarker(i);
    }
  }
  if (P.EXIFPresent) {
    // The EXIF segment is rebuilt from the record, so that edited fields are saved.
    std::vector<uint8_t> buf;
    BuildExifBlock(P, buf);
    for (int32_t i = 0; i < list.GetCount(); ++i)
      if (list.MarkerType(i) == MarkerAPP1 && IsExifBlock(list.MarkerData(i), list.MarkerLength(i))) {
        list.DeleteMarker(i);
        break;
      }
    if (!buf.empty()) list.AddMarker(MarkerAPP1, buf.data(), static_cast<int32_t>(buf.size()));
  }
  if (!P.XMPPacket.empty()) {
    std::vector<uint8_t> buf;
    VXBuildXMPBlock(P, buf);
    for (int32_t i = 0; i < list.GetCount(); ++i)
      if (list.MarkerType(i) == MarkerAPP1 && VXFindXMPPacket(list.MarkerData(i), list.MarkerLength(i))) {
        list.DeleteMarker(i);
        break;
      }
    if (!buf.empty()) list.AddMarker(MarkerAPP1, buf.data(), static_cast<int32_t>(buf.size()));
  }
}

// Writes the 12-byte stream header around the data that Write puts at the stream.
template <typename F>
void WithStreamHeader(TStream* S, const char* Tag, F&& Write) {
  const int64_t start = S->GetPosition();
  uint8_t h[12] = {};
  S->WriteBuffer(h, 12);
  Write();
  const int64_t end = S->GetPosition();
  std::memcpy(h, Tag, 4);
  WriteLE32(h + 8, static_cast<int32_t>(std::min<int64_t>(end - start - 12, INT32_MAX)));
  S->SetPosition(start);
  S->WriteBuffer(h, 12);
  S->SetPosition(end);
}

// Extensions in the order the saver compares them, with the file type they choose.
struct TSaveExt {
  const char* Ext;
  int32_t Type;
};
constexpr TSaveExt SaveChain[] = {
    {".jpg", vxftJPEG}, {".jpeg", vxftJPEG}, {".jpe", vxftJPEG}, {".jif", vxftJPEG}, {".jp2", vxftJP2},
    {".j2k", vxftJ2K},  {".jpc", vxftJ2K},   {".j2c", vxftJ2K},  {".pcx", vxftPCX},  {".dcx", vxftDCX},
    {".gif", vxftGIF},  {".tif", vxftTIFF},  {".tiff", vxftTIFF}, {".fax", vxftTIFF}, {".g3f", vxftTIFF},
    {".g3n", vxftTIFF}, {".png", vxftPNG},   {".bmp", vxftBMP},  {".dib", vxftBMP},  {".rle", vxftBMP},
    {".tga", vxftTGA},  {".targa", vxftTGA}, {".vda", vxftTGA},  {".icb", vxftTGA},  {".vst", vxftTGA},
    {".win", vxftTGA},  {".pxm", vxftPXM},   {".pbm", vxftPXM},  {".pgm", vxftPXM},  {".ppm", vxftPXM},
    {".ico", vxftICO},  {".wbmp", vxftWBMP}, {".ps", vxftPS},    {".eps", vxftPS},   {".pdf", vxftPDF},
    {".psd", vxftPSD},
};

// The type of the built-in saver that the chain gives a lower-cased extension; 0 none.
int32_t ChainSaveType(const String& Ext) {
  for (const TSaveExt& e : SaveChain)
    if (Ext == e.Ext) return e.Type;
  return 0;
}

// The registry's record by which SaveToFile writes an extension outside the chain, or
// nullptr: no record, not writable, or a built-in type without a writer here (vector
// objects and layers files), which is refused rather than written as an empty file.
const TVXFileFormatInfo* RegistrySaveRecord(const String& Ext) {
  const TVXFileFormatInfo* info = VXFindFileFormatByExt(Ext);
  if (!info || !info->WriteProc) return nullptr;
  if (info->BuiltIn && !VXHasBuiltinSaver(info->FileType)) return nullptr;
  return info;
}

}  // namespace

bool VXCanSaveFileName(const String& FileName) {
  if (FileName.empty()) return false;
  const String ext = LowerCase(ExtractFileExt(FileName));
  return ChainSaveType(ext) != 0 || RegistrySaveRecord(ext) != nullptr;
}

bool VXHasBuiltinSaver(int32_t FileType) {
  switch (FileType) {
    case vxftTIFF: case vxftGIF: case vxftJPEG: case vxftPCX: case vxftBMP: case vxftICO: case vxftPNG:
    case vxftTGA: case vxftPXM: case vxftJP2: case vxftJ2K: case vxftWBMP: case vxftPS: case vxftPDF:
    case vxftDCX: case vxftPSD: case vxftVector: case vxftLayersAndObjects:
      return true;
    default:
      return false;
  }
}

// ---- the frame ---------------------------------------------------------------------------------

TVistrelIO::TStreamMark::TStreamMark(TStream* Stream) : FStream(Stream) {
  if (!Stream) return;
  FPosition = Stream->GetPosition();
  FSize = Stream->GetSize();
  if (FPosition < 0 || FPosition >= FSize) return;
  FTail.resize(static_cast<size_t>(FSize - FPosition));
  Stream->ReadBuffer(FTail.data(), static_cast<int64_t>(FTail.size()));
  Stream->SetPosition(FPosition);
}

TVistrelIO::TStreamMark::~TStreamMark() {
  if (!FStream) return;
  try {
    // Nothing here asks for memory: the stream only shrinks back to its size, and
    // the bytes go back over bytes that are there.
    if (!FTail.empty()) {
      FStream->SetPosition(FPosition);
      FStream->WriteBuffer(FTail.data(), static_cast<int64_t>(FTail.size()));
    }
    if (FStream->GetSize() != FSize) FStream->SetSize(FSize);
    FStream->SetPosition(FPosition);
  } catch (...) {
    // A stream that cannot be put back (one that refuses to shrink) stays as the
    // failed save left it; the abort flag has said that the save failed.
  }
}

void TVistrelIO::RunSave(int32_t FileType, const String* FileName, TStream* Stream, bool Convert24,
                         const TFrameWriter& Writer) {
  SetAborting(FileName != nullptr);
  if (!EnsureWorkBitmap()) return;
  TVXBitmap* b = WorkBitmap();
  TIOParamsVals& p = *WorkParams();
  // The caller's image is never converted: a format that needs 24 bits gets a copy.
  std::unique_ptr<TVXBitmap> converted;
  if (Convert24 && b->GetPixelFormat() != vx24RGB && b->GetPixelFormat() != vx1g) {
    converted = std::make_unique<TVXBitmap>();
    converted->Assign(b);
    converted->SetPixelFormat(vx24RGB);
    // A copy that memory did not allow fails the save before any file is touched.
    if (converted->IsEmpty() || converted->GetPixelFormat() != vx24RGB) return SetAborting(true);
    b = converted.get();
  }
  TVXCodecProgress progress;
  FillProgress(progress);
  auto write = [&](TStream* S) {
    try {
      Writer(S, b, p, progress);
    } catch (...) {
      // Memory that ran out refuses the save in its frame; a writer that failed for
      // its data or its stream fails the save like any other.
      if (VXIsExhaustion()) throw;
      SetAborting(true);
    }
  };
  if (FileName) {
    TSafeFileWriter out(*FileName);
    SetAborting(false);
    write(out.Stream());
    // Had before the file is replaced, after which nothing may fail.
    String name = *FileName;
    if (!GetAborting() && !out.Commit()) SetAborting(true);
    p.FileName = std::move(name);
    p.FileType = FileType;
  } else {
    TStreamMark mark(Stream);
    SetAborting(false);
    write(Stream);
    if (!GetAborting()) mark.Keep();
  }
}

// ---- per-format savers ----------------------------------------------------------------------------

void TVistrelIO::SaveToFileJPEG(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { SaveToFileJPEG(FileName); }, false)) return;
    RunSave(vxftJPEG, &FileName, nullptr, true, [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
      PrepareJpegMarkers(P);
      WriteJpegStream(S, B, P, Pr);
    });
  });
}

void TVistrelIO::SaveToStreamJPEG(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { SaveToStreamJPEG(Stream); }, false)) return;
    const bool headers = StreamHeaders;
    RunSave(vxftJPEG, nullptr, Stream, true,
            [headers](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
              PrepareJpegMarkers(P);
              if (headers)
                WithStreamHeader(S, "JFIF", [&] { WriteJpegStream(S, B, P, Pr); });
              else
                WriteJpegStream(S, B, P, Pr);
            });
  });
}

namespace {
void BmpWriter(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
  WriteBmpStream(S, B, P, Pr, P.BMPAlpha);
}
void PngWriter(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
  std::unique_ptr<TVXMask> mask;
  if (B->HasAlphaChannel()) {
    mask = std::make_unique<TVXMask>();
    B->GetAlphaChannel()->CopyToMask(mask.get());
    if (mask->Width != B->GetWidth() || mask->Height != B->GetHeight()) return VXSetAborting(Pr);
  }
  WritePngStream(S, B, P, Pr, mask.get());
}
}  // namespace

void TVistrelIO::SaveToFileBMP(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { SaveToFileBMP(FileName); }, false)) return;
    RunSave(vxftBMP, &FileName, nullptr, false, BmpWriter);
  });
}

void TVistrelIO::SaveToStreamBMP(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { SaveToStreamBMP(Stream); }, false)) return;
    RunSave(vxftBMP, nullptr, Stream, false, BmpWriter);
  });
}

void TVistrelIO::SaveToFilePNG(const String& FileName) {
  Framed([&] {
    if (HandOff([this, FileName] { SaveToFilePNG(FileName); }, false)) return;
    RunSave(vxftPNG, &FileName, nullptr, false, PngWriter);
  });
}

void TVistrelIO::SaveToStreamPNG(TStream* Stream) {
  Framed([&] {
    if (HandOff([this, Stream] { SaveToStreamPNG(Stream); }, false)) return;
    RunSave(vxftPNG, nullptr, Stream, false, PngWriter);
  });
}

void TVistrelIO::SaveToFileType(const String& FileName, int32_t FileType) {
  Framed([&] {
    switch (FileType) {
      case vxftJPEG: SaveToFileJPEG(FileName); return;
      case vxftBMP: SaveToFileBMP(FileName); return;
      case vxftPNG: SaveToFilePNG(FileName); return;
      case vxftVector:
      case vxftLayersAndObjects: SaveVector(&FileName, nullptr, FileType); return;
      default:
        if (!SaveFormat(FileType, &FileName, nullptr)) NotAvailable();
        return;
    }
  });
}

void TVistrelIO::SaveToStreamType(TStream* Stream, int32_t FileType) {
  Framed([&] {
    switch (FileType) {
      case vxftJPEG: SaveToStreamJPEG(Stream); return;
      case vxftBMP: SaveToStreamBMP(Stream); return;
      case vxftPNG: SaveToStreamPNG(Stream); return;
      case vxftVector:
      case vxftLayersAndObjects: SaveVector(nullptr, Stream, FileType); return;
      default:
        if (!SaveFormat(FileType, nullptr, Stream)) NotAvailable();
        return;
    }
  });
}

// ---- formats registered by callers ------------------------------------------------------------------

void TVistrelIO::RegisteredSave(const TVXFileFormatInfo& Info, const String* FileName, TStream* Stream) {
  const int32_t type = Info.FileType;
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name] { SaveToFile(name); }, false)) return;
  } else {
    if (HandOff([this, Stream, type] { SaveToStream(Stream, type); }, false)) return;
  }
  const TVXFileWriteProc writeProc = Info.WriteProc;
  // The type is the record's before the writer runs, as a file save sets it too.
  if (!FileName) WorkParams()->FileType = type;
  RunSave(type, FileName, Stream, true,
          [writeProc](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { writeProc(S, B, P, Pr); });
}

// ---- dispatchers --------------------------------------------------------------------------------------

void TVistrelIO::SaveToFile(const String& FileName) {
  Framed([&] {
    auto fail = [this] { SetAborting(true); };
    if (FileName.empty()) return fail();
    const String ext = LowerCase(ExtractFileExt(FileName));
    if (const int32_t type = ChainSaveType(ext)) return SaveToFileType(FileName, type);
    const TVXFileFormatInfo* info = RegistrySaveRecord(ext);
    if (!info) return fail();
    const TVXFileFormatInfo rec = *info;
    if (rec.BuiltIn) return SaveToFileType(FileName, rec.FileType);
    RegisteredSave(rec, &FileName, nullptr);
  });
}

void TVistrelIO::SaveToStream(TStream* Stream, int32_t FileType) {
  Framed([&] {
    if (VXHasBuiltinSaver(FileType)) return SaveToStreamType(Stream, FileType);
    TVXFileFormatInfo* info = VXFindFileFormatByType(FileType);
    if (!info || !info->WriteProc || info->BuiltIn) return SetAborting(true);
    const TVXFileFormatInfo rec = *info;
    RegisteredSave(rec, nullptr, Stream);
  });
}

// ---- export as source text ------------------------------------------------------------------------

namespace {

// A valid identifier from the file's own name (folders left out): characters that
// cannot stand in one become "_", and a leading digit gets a "_" before it.
String SourceArrayName(const String& FileName) {
  String name = ExtractFileName(FileName);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(0, 1, '_');
  return name;
}

String HexByte(uint8_t Value) {
  static const char digits[] = "0123456789ABCDEF";
  return String{digits[Value >> 4], digits[Value & 15]};
}

// The entries of all bytes but the last, collected into lines that are written as
// soon as they pass 70 characters; returns what is still collected.
String WrapEntries(std::span<const uint8_t> Bytes, std::string_view Prefix, std::string_view Indent, String& Text) {
  String line;
  for (const uint8_t b : Bytes) {
    line.append(Prefix).append(HexByte(b)).append(1, ',');
    if (line.size() > 70) {
      Text.append(Indent).append(line).append(1, '\n');
      line.clear();
    }
  }
  return line;
}

String ByteArrayText(std::span<const uint8_t> Bytes, const String& ArrayName) {
  const String size = ArrayName + "_Size";
  String text = "const\n";
  text.append("  ").append(size).append(" = ").append(std::to_string(Bytes.size())).append(";\n");
  text.append("  ").append(ArrayName).append(" : array [0..").append(size).append("-1] of byte = (\n");
  const String rest = WrapEntries(Bytes.first(Bytes.size() - 1), "$", "    ", text);
  text.append("    ").append(rest).append("$").append(HexByte(Bytes.back())).append(");\n");
  return text;
}

String HexListText(std::span<const uint8_t> Bytes) {
  String text = "\\\\ Size=" + std::to_string(Bytes.size()) + "\n";
  const String rest = WrapEntries(Bytes.first(Bytes.size() - 1), "0x", "", text);
  text.append(rest).append("0x").append(HexByte(Bytes.back())).append(1, '\n');
  return text;
}

// One character per pixel, dark to light.
String TextPicture(TVXBitmap* Bitmap) {
  static constexpr std::string_view shades = "W@#*+:., ";
  String text;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TVXRGB*>(Bitmap->Scanline(y));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t level = VXGray8(row[x]) * 9 / 255;
      text.append(1, shades[static_cast<size_t>(std::clamp(level, 0, 8))]);
    }
    text.append(1, '\n');
  }
  return text;
}

}  // namespace

void TVistrelIO::ExportAsSourceText(const String& FileName, int32_t FileType, uint8_t Kind) {
  // Kinds 0 to 2 save the picture and tell the finish once, when their text is
  // written or refused; the text picture and the empty kinds tell none.
  if (Kind <= 2)
    Framed([&] { ExportSavedText(FileName, FileType, Kind); });
  else
    FramedCall(false, [&] {
      ExportSavedText(FileName, FileType, Kind);
      return true;
    });
}

void TVistrelIO::ExportSavedText(const String& FileName, int32_t FileType, uint8_t Kind) {
  String text;
  bool setName = true;
  if (Kind <= 2) {
    // The save runs here and now, so that the text describes this picture.
    const bool async = AsyncMode;
    AsyncMode = false;
    TMemoryStream saved;
    try {
      SaveToStream(&saved, FileType);
    } catch (...) {
      AsyncMode = async;
      throw;
    }
    AsyncMode = async;
    // A failed or empty save leaves whatever file is there untouched.
    if (GetAborting() || saved.GetSize() <= 0) return;
    const std::span<const uint8_t> bytes(saved.Memory(),
                                         static_cast<size_t>(saved.GetSize()));
    if (Kind == 0) {
      text = ByteArrayText(bytes, SourceArrayName(FileName));
    } else if (Kind == 1) {
      text = HexListText(bytes);
    } else {
      TMemoryStream encoded;
      saved.SetPosition(0);
      VXBase64EncodeStream(&saved, &encoded, 76);
      text.assign(reinterpret_cast<const char*>(encoded.Memory()), static_cast<size_t>(encoded.GetSize()));
    }
  } else if (Kind == 3) {
    if (EnsureWorkBitmap(1u << vx24RGB) && !WorkBitmap()->IsEmpty())
      text = TextPicture(WorkBitmap());
    else
      setName = false;
  }
  // The name is had before the file is replaced, after which nothing may fail.
  String name = FileName;
  TSafeFileWriter out(FileName);
  out.Stream()->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  if (!out.Commit()) {
    String message("Cannot write file \"");
    message.append(FileName).append("\". ").append(std::strerror(errno));
    throw EFCreateError(message);
  }
  if (setName) WorkParams()->FileName = std::move(name);
}
