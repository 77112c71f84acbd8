// The loads, saves and parameter-only reads of the formats beyond BMP, PNG and
// JPEG (portable maps, WBMP, Targa, PCX and DCX, icons and cursors, GIF, JPEG 2000,
// PSD, and the write-only PostScript and PDF), each through the load and save
// frames, and their content probes in the order the detection asks them.
#include <cstring>

#include "bmpfilt.h"
#include "pcxfilter.h"
#include "pdffilt.h"
#include "psfilt.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxcodecbytes.h"
#include "vxstreams.h"
#include "vxtgafil.h"

namespace {

using TFormatReader = std::function<void(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&, TVXMask*&)>;
using TWriter = std::function<void(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&)>;

// A PCX stream may begin with a stream header: "PCX2", 4 zero bytes and the data
// length (the stream stands after the data afterwards), or the older "PCX" and a
// zero byte; without one the data runs to the stream's end.
void ReadPcxWithHeader(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
  const int64_t p = S->GetPosition();
  uint8_t h[12] = {};
  const int64_t got = S->Read(h, 12);
  if (got == 12 && std::memcmp(h, "PCX2", 4) == 0 && h[4] == 0) {
    const int64_t length = VXGetLE32(h + 8);
    ReadPcxStream(S, B, P, length, Pr, false);
    S->SetPosition(std::min<int64_t>(p + 12 + length, S->GetSize()));
    return;
  }
  const bool old = got >= 4 && std::memcmp(h, "PCX\0", 4) == 0;
  S->SetPosition(p + (old ? 4 : 0));
  ReadPcxStream(S, B, P, 0, Pr, false);
}

// The codec reader of a file type for a full load; empty for types not handled here.
TFormatReader ReaderOf(int32_t FileType) {
  switch (FileType) {
    case vxftPXM:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadPxmStream(S, B, P, Pr, false);
      };
    case vxftWBMP:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadWbmpStream(S, B, P, Pr, false);
      };
    case vxftTGA:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*& Mask) {
        ReadTgaStream(S, B, P, Pr, false, Mask, false);
      };
    case vxftICO:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*& Mask) {
        ReadIcoStream(S, B, P, false, Pr, Mask, false);
      };
    case vxftCUR:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*& Mask) {
        ReadCurStream(S, B, P, false, Pr, Mask, false);
      };
    case vxftPCX: return &ReadPcxWithHeader;
    case vxftDCX:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadDcxStream(S, B, P, Pr, false);
      };
    default:
      return {};
  }
}

// The picture's alpha channel as the mask a writer takes; nil without one.
std::unique_ptr<TVXMask> AlphaMask(TVXBitmap* B) {
  if (!B->HasAlphaChannel()) return nullptr;
  auto mask = std::make_unique<TVXMask>();
  B->GetAlphaChannel()->CopyToMask(mask.get());
  return mask;
}

// The icon's entries: the leading sizes with a positive width (at most 16) and as
// many bit counts.
void WriteIcoWithParams(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
  std::vector<TVXIconSize> sizes;
  std::vector<int32_t> depths;
  for (size_t i = 0; i < P.ICOSizes.size() && P.ICOSizes[i].Width > 0; ++i) {
    sizes.push_back(P.ICOSizes[i]);
    depths.push_back(P.ICOBitCounts[i]);
  }
  WriteIcoStream(S, B, P, Pr, sizes, depths);
}

TWriter WriterOf(int32_t FileType) {
  switch (FileType) {
    case vxftPXM: return &WritePxmStream;
    case vxftWBMP: return &WriteWbmpStream;
    case vxftPS: return &WritePostScriptStream;
    case vxftPDF: return &WritePdfStream;
    case vxftTGA:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
        WriteTgaStream(S, B, P, Pr, AlphaMask(B).get());
      };
    case vxftPCX: return &WritePcxStream;
    case vxftICO: return &WriteIcoWithParams;
    case vxftDCX: return &WriteDcxStream;
    default: return {};
  }
}

}  // namespace

bool TVistrelIO::LoadFormat(int32_t FileType, const String* FileName, TStream* Stream) {
  TFormatReader reader = ReaderOf(FileType);
  if (!reader) return false;
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name, FileType] { LoadFromFileType(name, FileType); }, true)) return true;
  } else {
    if (HandOff([this, Stream, FileType] { LoadFromStreamType(Stream, FileType); }, true)) return true;
  }
  RunLoad(FileType, FileName, Stream, reader);
  return true;
}

bool TVistrelIO::SaveFormat(int32_t FileType, const String* FileName, TStream* Stream) {
  TWriter writer = WriterOf(FileType);
  if (!writer) return false;
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name, FileType] { SaveToFileType(name, FileType); }, false)) return true;
  } else {
    if (HandOff([this, Stream, FileType] { SaveToStreamType(Stream, FileType); }, false)) return true;
  }
  if (FileType == vxftDCX && FileName) {
    // A page goes into the existing file: the old pages are read first and the new
    // file is written whole, so that a failure leaves the old one in place.
    const String name = *FileName;
    writer = [name](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
      TMemoryStream work;
      if (FileExists(name)) {
        TVXWideFileStream old(name, fmOpenRead | fmShareDenyWrite);
        work.CopyFrom(&old, 0);
      }
      WriteDcxStream(&work, B, P, Pr);
      if (!VXIsAborting(Pr)) VXSafeStreamWrite(S, Pr, work.Memory(), work.GetSize());
    };
  }
  // These writers convert private copies themselves when their form needs another
  // pixel format, so the frame hands them the picture as it is.
  RunSave(FileType, FileName, Stream, false, writer);
  return true;
}

bool TVistrelIO::ReadFormatParams(TStream* Stream, int32_t FileType, TVXCodecProgress& Progress) {
  TIOParamsVals& p = *WorkParams();
  TVXBitmap* b = WorkBitmap();
  switch (FileType) {
    case vxftPXM: ReadPxmStream(Stream, b, p, Progress, true); return true;
    case vxftWBMP: ReadWbmpStream(Stream, b, p, Progress, true); return true;
    case vxftPCX:
      ReadPcxStream(Stream, b, p, Stream->GetSize() - Stream->GetPosition(), Progress, true);
      return true;
    case vxftDCX: ReadDcxStream(Stream, b, p, Progress, true); return true;
    case vxftICO:
    case vxftCUR: {
      TVXMask* mask = nullptr;
      if (FileType == vxftICO)
        ReadIcoStream(Stream, b, p, true, Progress, mask, true);
      else
        ReadCurStream(Stream, b, p, true, Progress, mask, true);
      delete mask;
      return true;
    }
    case vxftTGA: {
      TVXMask* mask = nullptr;
      ReadTgaStream(Stream, b, p, Progress, true, mask, true);
      delete mask;
      return true;
    }
    default: return false;
  }
}

bool VXFormatHasCodec(int32_t FileType) { return static_cast<bool>(ReaderOf(FileType)); }

int32_t VXProbeBeforeJpeg(TStream* Stream) {
  const int64_t p = Stream->GetPosition();
  auto probe = [&](bool (*Is)(TStream*)) {
    Stream->SetPosition(p);
    return Is(Stream);
  };
  if (probe(&IsIcoStream)) return vxftICO;
  if (probe(&IsCurStream)) return vxftCUR;
  if (probe(&IsTgaStream)) return vxftTGA;
  if (probe(&IsPxmStream)) return vxftPXM;
  Stream->SetPosition(p);
  return 0;
}

int32_t VXProbeAfterJpeg(TStream* Stream) {
  const int64_t p = Stream->GetPosition();
  auto probe = [&](bool (*Is)(TStream*)) {
    Stream->SetPosition(p);
    return Is(Stream);
  };
  int32_t found = 0;
  if (probe(&IsDcxStream)) found = vxftDCX;
  Stream->SetPosition(p);
  return found;
}

int32_t VXFormatImageCount(int32_t FileType, const String& FileName) {
  auto counted = [&](int32_t (*Count)(TStream*)) -> int32_t {
    try {
      TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
      return Count(&f);
    } catch (...) {
      return 0;
    }
  };
  switch (FileType) {
    case vxftDCX: return counted(&DcxImageCount);
    case vxftICO: return counted(&IcoImageCount);
    default: return -1;
  }
}
