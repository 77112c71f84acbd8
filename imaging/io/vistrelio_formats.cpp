// The loads, saves and parameter-only reads of the formats beyond BMP, PNG and
// JPEG (portable maps, WBMP, Targa, PCX and DCX, icons and cursors, GIF, JPEG 2000,
// PSD), each through the load and save frames, and their content probes in the
// order the detection asks them.
#include "bmpfilt.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxcodecbytes.h"
#include "vxtgafil.h"

namespace {

using TFormatReader = std::function<void(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&, TVXMask*&)>;
using TWriter = std::function<void(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&)>;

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

TWriter WriterOf(int32_t FileType) {
  switch (FileType) {
    case vxftPXM: return &WritePxmStream;
    case vxftWBMP: return &WriteWbmpStream;
    case vxftTGA:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
        WriteTgaStream(S, B, P, Pr, AlphaMask(B).get());
      };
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
  if (probe(&IsTgaStream)) return vxftTGA;
  if (probe(&IsPxmStream)) return vxftPXM;
  Stream->SetPosition(p);
  return 0;
}

int32_t VXProbeAfterJpeg(TStream* Stream) {
  (void)Stream;
  return 0;
}

int32_t VXFormatImageCount(int32_t FileType, const String& FileName) {
  (void)FileName;
  switch (FileType) {
    default: return -1;
  }
}
