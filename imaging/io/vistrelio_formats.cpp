// The loads, saves and parameter-only reads of the formats beyond BMP, PNG and
// JPEG (portable maps, WBMP, Targa, PCX and DCX, icons and cursors, GIF, JPEG 2000,
// PSD, and the write-only PostScript and PDF), each through the load and save
// frames, and their content probes in the order the detection asks them.
#include <cstring>
#include <functional>
#include <new>

#include "bmpfilt.h"
#include "giffilter.h"
#include "giflzw.h"
#include "vxcolor.h"
#include "pcxfilter.h"
#include "pdffilt.h"
#include "psfilt.h"
#include "sysutils.h"
#include "tiffilt.h"
#include "vistrelio.h"
#include "vxrefuse.h"
#include "vxcodecbytes.h"
#include "vxstreams.h"
#include "vistrelproc.h"
#include "vistrelview.h"
#include "vxj2000.h"
#include "vxpsd.h"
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

// A TIFF load: a 12-byte "TIFF" stream header, when present, is stepped over and the
// stream left after the data it announces. Offsets count from where the TIFF data
// starts, so that a picture inside a larger stream reads too.
void ReadTiffWithHeader(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*& Mask) {
  const int64_t p = S->GetPosition();
  uint8_t h[12] = {};
  const int64_t got = S->Read(h, 12);
  const bool header = got == 12 && std::memcmp(h, "TIFF", 4) == 0 && h[4] == 0;
  if (!header) S->SetPosition(p);
  int32_t pages = 0;
  {
    TVXBufferedReadStream ahead(S, true, 8192);
    ReadTiffStream(B, &ahead, pages, &P, Pr, false, Mask, true, false, false);
  }
  if (header) S->SetPosition(std::min<int64_t>(p + 12 + VXGetLE32(h + 8), S->GetSize()));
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
    case vxftJP2:
    case vxftJ2K:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadJpeg2000Stream(S, B, P, Pr, false);
      };
    case vxftRawPixels:
      // The caller has allocated the picture at the size and format of the data.
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadRawStream(S, B, P, Pr);
      };
    case vxftPCX: return &ReadPcxWithHeader;
    case vxftTIFF: return &ReadTiffWithHeader;
    case vxftDCX:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, TVXMask*&) {
        ReadDcxStream(S, B, P, Pr, false);
      };
    default:
      return {};
  }
}

// The picture's alpha channel as the mask a writer takes; nil without one. False
// when the mask cannot be had for want of memory.
bool AlphaMask(TVXBitmap* B, std::unique_ptr<TVXMask>& Mask) {
  Mask.reset();
  if (!B->HasAlphaChannel()) return true;
  Mask = std::make_unique<TVXMask>();
  B->GetAlphaChannel()->CopyToMask(Mask.get());
  return Mask->Width == B->GetWidth() && Mask->Height == B->GetHeight();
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
        // A transparency that cannot be carried refuses the save rather than being dropped.
        std::unique_ptr<TVXMask> mask;
        if (!AlphaMask(B, mask)) return VXSetAborting(Pr);
        WriteTgaStream(S, B, P, Pr, mask.get());
      };
    case vxftPCX: return &WritePcxStream;
    case vxftICO: return &WriteIcoWithParams;
    case vxftGIF: return &WriteGifStream;
    case vxftJP2:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
        WriteJpeg2000Stream(S, B, P, Pr, 0);
      };
    case vxftJ2K:
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
        WriteJpeg2000Stream(S, B, P, Pr, 1);
      };
    case vxftDCX: return &WriteDcxStream;
    case vxftTIFF:
      // Always a new file; the writer converts private copies itself.
      return [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTiffStream(S, 0, B, P, Pr); };
    default: return {};
  }
}

}  // namespace

bool TVistrelIO::LoadFormat(int32_t FileType, const String* FileName, TStream* Stream) {
  TFormatReader reader = ReaderOf(FileType);
  if (FileName && (FileType == vxftWMF || FileType == vxftEMF)) {
    // The metafile object refuses data it cannot read by raising; a load reports that
    // through the abort flag, as it does for every other format.
    try {
      ImportMetafile(*FileName, -1, -1, true);
    } catch (const EInvalidGraphic&) {
      SetAborting(true);
    }
    return true;
  }
  if (!reader && FileType != vxftGIF && FileType != vxftPSD) return false;
  const bool intoPicture = FileType == vxftRawPixels;
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name, FileType] { LoadFromFileType(name, FileType); }, true, intoPicture)) return true;
  } else {
    if (HandOff([this, Stream, FileType] { LoadFromStreamType(Stream, FileType); }, true, intoPicture)) return true;
  }
  if (FileType == vxftGIF)
    RunGifLoad(FileName, Stream);
  else if (FileType == vxftPSD)
    RunPsdLoad(FileName, Stream);
  else
    RunLoad(FileType, FileName, Stream, reader);
  return true;
}

// ---- GIF: frames composed up to the wanted one -------------------------------------

namespace {

// The logical screen is the canvas, allocated once and filled with the background:
// any screen within the picture bound opens, however few bytes its frames take
// (small frames on a large screen are ordinary in animations). Frames reaching past
// the screen grow the canvas, a copy of it each time; a canvas so grown larger than
// the whole file's data could fill is refused, so that frames of a few bytes each
// cannot make the load copy a vast canvas again and again. One of a few megapixels
// is always allowed.
constexpr int64_t kGifSmallCanvas = int64_t{1} << 22;

struct TFrameRect {
  int32_t X = 0, Y = 0, W = 0, H = 0;
};

// A composition and its alpha channel of the same size: false when memory did not
// allow one of them.
bool WholeComposition(TVXBitmap* C) {
  TVXBitmap* a = C->IsEmpty() ? nullptr : C->GetAlphaChannel();
  return a && a->GetWidth() == C->GetWidth() && a->GetHeight() == C->GetHeight();
}

// Fills Rect of the composition with the background colour and alpha 0.
void ClearRect(TVXBitmap* C, const TFrameRect& R, TVXRGB Background) {
  TVXBitmap* a = C->GetAlphaChannel();
  for (int32_t y = std::max(0, R.Y); y < std::min(C->GetHeight(), R.Y + R.H); ++y) {
    auto* px = reinterpret_cast<TVXRGB*>(C->Scanline(y));
    uint8_t* ar = a->Scanline(y);
    for (int32_t x = std::max(0, R.X); x < std::min(C->GetWidth(), R.X + R.W); ++x) {
      px[x] = Background;
      ar[x] = 0;
    }
  }
  a->SetAllMax(false);
}

// Draws frame F at (X, Y) into the composition: pixels the frame leaves transparent
// keep what is below; the alpha of the drawn area is the larger of both. False,
// drawing nothing, when the frame's 24-bit copy cannot be had.
bool DrawFrame(TVXBitmap* C, TVXBitmap* F, int32_t X, int32_t Y) {
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* f = F;
  if (F->GetPixelFormat() != vx24RGB) {
    copy = std::make_unique<TVXBitmap>();
    copy->Assign(F);
    copy->ConvertToPixelFormat(vx24RGB);
    if (copy->GetPixelFormat() != vx24RGB || copy->GetWidth() != F->GetWidth() || copy->GetHeight() != F->GetHeight())
      return false;
    f = copy.get();
  }
  TVXBitmap* fa = F->HasAlphaChannel() ? F->GetAlphaChannel() : nullptr;
  TVXBitmap* ca = C->GetAlphaChannel();
  for (int32_t y = 0; y < f->GetHeight(); ++y) {
    const int32_t cy = Y + y;
    if (cy < 0 || cy >= C->GetHeight()) continue;
    const auto* src = reinterpret_cast<const TVXRGB*>(f->Scanline(y));
    const uint8_t* sa = fa ? fa->Scanline(y) : nullptr;
    auto* dst = reinterpret_cast<TVXRGB*>(C->Scanline(cy));
    uint8_t* da = ca->Scanline(cy);
    for (int32_t x = 0; x < f->GetWidth(); ++x) {
      const int32_t cx = X + x;
      if (cx < 0 || cx >= C->GetWidth()) continue;
      const uint8_t alpha = sa ? sa[x] : 255;
      if (alpha == 0) continue;
      dst[cx] = src[x];
      da[cx] = std::max(da[cx], alpha);
    }
  }
  ca->SetAllMax(false);
  return true;
}

}  // namespace

// The frame of the loads that compose a picture (GIF frames, PSD layers): the file or
// stream is read by Read, a failure ends with the abort flag, the resolution is
// adjusted and given to the view, and the result is reported once.
void TVistrelIO::RunComposedLoad(const String* FileName, TStream* Stream, int32_t FileType, bool DefaultDpi,
                                 const std::function<void(TStream*)>& Read) {
  SetAborting(FileName != nullptr);
  if (!EnsureWorkBitmap()) return;
  TOwnLoadPicture own(this);
  TIOParamsVals& p = *WorkParams();
  p.ResetInfo();
  std::unique_ptr<TStream> file;
  Stream = OpenLoadSource(FileName, Stream, file);
  try {
    Read(Stream);
  } catch (...) {
    // Memory that ran out refuses the load in its frame; bad data fails it.
    if (VXIsExhaustion()) throw;
    SetAborting(true);
  }
  if (DefaultDpi) SetDefaultDPI();
  if (AutoAdjustDPI) AdjustDPI();
  // Had before the picture is taken over, after which nothing may fail.
  String name = FileName ? *FileName : String();
  own.Finish();
  if (FAttachedVistrel && !CurrentThread()) {
    FAttachedVistrel->SetDpiX(p.GetDpiX());
    FAttachedVistrel->SetDpiY(p.GetDpiY());
  }
  p.FileName = std::move(name);
  p.FileType = FileType;
  Update();
}

void TVistrelIO::RunGifLoad(const String* FileName, TStream* Stream) {
  RunComposedLoad(FileName, Stream, vxftGIF, false, [this](TStream* S) { ReadGIF(S); });
}

int32_t TVistrelIO::ReadGIF(TStream* Source) {
  // The walk reads a byte, then a sub-block of at most 255, many times over: through
  // a buffer, not a system call each.
  const int64_t start = Source->GetPosition();
  TVXBufferedReadStream buffered(Source, true, 1 << 16);
  TStream* Stream = &buffered;
  struct TPlaceSource {
    TStream* Source;
    TStream* Read;
    int64_t Start;
    ~TPlaceSource() { Source->SetPosition(Start + Read->GetPosition()); }
  } place{Source, Stream, start};
  TVXBitmap* bitmap = WorkBitmap();
  TIOParamsVals& p = *WorkParams();
  const int64_t fileBytes = Stream->GetSize() - Stream->GetPosition();
  const int32_t wanted = p.GIFImageIndex;
  TVXCodecProgress progress;
  FillProgress(progress, wanted >= 1);
  // One walk through the file: each frame is read once, however far the wanted one is.
  TVXGifFrameReader reader(Stream, p, progress);
  int32_t count = 0;
  std::unique_ptr<TVXBitmap> composed;
  TVXPixelFormat lastFormat = vxNoFormat;
  TFrameRect prevRect;
  int prevDisposal = 0;
  std::unique_ptr<TVXBitmap> saved;  // what a restore-to-previous frame covered
  if (!reader.Start(count)) count = 0;
  // A frame the file does not reach (an index past the last frame, or a file cut
  // before the wanted frame) is refused before the picture is touched: composing up
  // to the last frame there is would show another frame as if it were the one asked
  // for. The count stays in the parameters, so a caller learns how far the file goes.
  if (wanted < 0 || wanted >= count) {
    SetAborting(true);
    return count;
  }
  bitmap->RemoveAlphaChannel(false);
  for (int32_t i = 0; i < count; ++i) {
    p.SetImageIndex(i);
    // A single frame is not composed: it is read straight into the picture, so that
    // it is not held twice (a view's picture takes a copy, not the frame's storage).
    std::unique_ptr<TVXBitmap> own = count > 1 ? std::make_unique<TVXBitmap>() : nullptr;
    TVXBitmap* frame = own ? own.get() : bitmap;
    TVXMask* mask = nullptr;
    const bool read = reader.ReadNext(frame, mask, false);
    std::unique_ptr<TVXMask> maskOwner(mask);
    if (!read) SetAborting(true);
    if (GetAborting()) break;
    const TVXPixelFormat format = frame->GetPixelFormat();
    SetDefaultDPI();
    if (mask && !CopyMaskToAlpha(frame, mask)) {
      SetAborting(true);  // a frame is never shown without its transparency
      break;
    }
    if (count > 1) {
      const int32_t sw = std::max(p.GIFScreenWidth, p.GIFXPos + frame->GetWidth());
      const int32_t sh = std::max(p.GIFScreenHeight, p.GIFYPos + frame->GetHeight());
      const bool grown = sw > p.GIFScreenWidth || sh > p.GIFScreenHeight;
      if (!VXSaneImageSize(sw, sh) ||
          (grown && int64_t{sw} * sh > std::max(kGifSmallCanvas, GifLzwMaxPixels(fileBytes, 2)))) {
        SetAborting(true);  // beyond the picture bound, or grown beyond what the data justifies
        break;
      }
      const TVXRGB background = p.GIFBackground;
      if (composed && prevDisposal == 2) ClearRect(composed.get(), prevRect, background);
      if (composed && prevDisposal == 3 && saved) {
        // Restore to previous: the area goes back to what it held before that frame.
        for (int32_t y = 0; y < saved->GetHeight(); ++y)
          for (int32_t x = 0; x < saved->GetWidth(); ++x) {
            const int32_t cx = prevRect.X + x, cy = prevRect.Y + y;
            if (cx >= composed->GetWidth() || cy >= composed->GetHeight()) continue;
            composed->SetPixel24(cx, cy, saved->GetPixel24(x, y));
            composed->SetAlpha(cx, cy, saved->GetAlpha(x, y));
          }
      }
      // Memory that a composition step cannot have refuses the load: the frames are
      // never shown without one of them.
      if (!composed) {
        composed = std::make_unique<TVXBitmap>();
        if (!composed->Allocate(sw, sh, vx24RGB) || !WholeComposition(composed.get())) {
          SetAborting(true);
          break;
        }
        composed->GetAlphaChannel()->Fill(0);
        ClearRect(composed.get(), TFrameRect{0, 0, sw, sh}, background);
      }
      if (composed->GetWidth() < sw || composed->GetHeight() < sh) {
        const int32_t nw = std::max(sw, composed->GetWidth()), nh = std::max(sh, composed->GetHeight());
        composed->Resize(nw, nh, background.r | (background.g << 8) | (background.b << 16), 0, 0, 0);  // a TColor
        if (composed->GetWidth() != nw || composed->GetHeight() != nh || !WholeComposition(composed.get())) {
          SetAborting(true);
          break;
        }
      }
      const TFrameRect rect{p.GIFXPos, p.GIFYPos, frame->GetWidth(), frame->GetHeight()};
      saved.reset();
      if (p.GIFDisposalMethod == 3) {
        saved = std::make_unique<TVXBitmap>();
        if (!saved->Allocate(rect.W, rect.H, vx24RGB) || !WholeComposition(saved.get())) {
          SetAborting(true);
          break;
        }
        for (int32_t y = 0; y < rect.H; ++y)
          for (int32_t x = 0; x < rect.W; ++x)
            if (rect.X + x < composed->GetWidth() && rect.Y + y < composed->GetHeight()) {
              saved->SetPixel24(x, y, composed->GetPixel24(rect.X + x, rect.Y + y));
              saved->SetAlpha(x, y, composed->GetAlpha(rect.X + x, rect.Y + y));
            }
      }
      if (!DrawFrame(composed.get(), frame, rect.X, rect.Y)) {
        SetAborting(true);
        break;
      }
      prevRect = rect;
      prevDisposal = p.GIFDisposalMethod;
      p.GIFDisposalMethod = 2;
      p.GIFXPos = 0;
      p.GIFYPos = 0;
    }
    lastFormat = format;
    if (InternalProgress) InternalProgress(this, Trunc(i * 100.0 / count));
    if (GetAborting() || i >= wanted) break;
  }
  // The last complete composition becomes the picture, back in the pixel format its
  // last frame had.
  TVXBitmap* result = GetAborting() ? nullptr : composed.get();
  if (result) {
    const int32_t w = result->GetWidth(), h = result->GetHeight();
    // A bitmap of our own takes the decoded pixels over instead of a copy of them.
    if (bitmap != FBitmap || FOwnsBitmap)
      result->MoveStorageTo(bitmap);
    else
      bitmap->Assign(result);
    if (bitmap->GetPixelFormat() != lastFormat) bitmap->ConvertToPixelFormat(lastFormat);
    if (bitmap->GetWidth() != w || bitmap->GetHeight() != h || bitmap->GetPixelFormat() != lastFormat)
      SetAborting(true);  // no memory for the copy or the conversion
    p.Width = bitmap->GetWidth();
    p.Height = bitmap->GetHeight();
  }
  p.SetImageIndex(wanted);
  if (!CurrentThread()) {
    const TVXRGB c = p.GIFHasTransparency ? p.GIFTransparentColor : p.GIFBackground;
    SetBackground(static_cast<TColor>(c.r | c.g << 8 | c.b << 16));
  }
  return count;
}

bool TVistrelIO::SaveFormat(int32_t FileType, const String* FileName, TStream* Stream) {
  TWriter writer = WriterOf(FileType);
  if (!writer && FileType != vxftPSD) return false;
  if (FileType == vxftPSD) {
    // The layers are read from the attached view, which belongs to this thread.
    RunPsdSave(FileName, Stream);
    return true;
  }
  if (FileName) {
    const String name = *FileName;
    if (HandOff([this, name, FileType] { SaveToFileType(name, FileType); }, false)) return true;
  } else {
    if (HandOff([this, Stream, FileType] { SaveToStreamType(Stream, FileType); }, false)) return true;
  }
  if (FileType == vxftTIFF && !FileName && StreamHeaders) {
    // The 12-byte "TIFF" stream header, its length filled in once the data is written.
    writer = [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
      const int64_t at = S->GetPosition();
      uint8_t header[12] = {'T', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
      VXSafeStreamWrite(S, Pr, header, 12);
      WriteTiffStream(S, 0, B, P, Pr);
      const int64_t end = S->GetPosition();
      VXPutLE32(header + 8, static_cast<uint32_t>(end - at - 12));
      S->SetPosition(at);
      VXSafeStreamWrite(S, Pr, header, 12);
      S->SetPosition(end);
    };
  }
  if (FileType == vxftPCX && !FileName && StreamHeaders) {
    // The 12-byte "PCX2" stream header; it is filled in only when the picture was
    // written whole.
    writer = [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
      const int64_t at = S->GetPosition();
      uint8_t header[12] = {};
      VXSafeStreamWrite(S, Pr, header, 12);
      if (VXIsAborting(Pr)) return;
      WritePcxStream(S, B, P, Pr);
      if (VXIsAborting(Pr)) return;
      const int64_t end = S->GetPosition();
      std::memcpy(header, "PCX2", 4);
      VXPutLE32(header + 8, static_cast<uint32_t>(end - at - 12));
      S->SetPosition(at);
      VXSafeStreamWrite(S, Pr, header, 12);
      S->SetPosition(end);
    };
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
    case vxftTIFF: {
      TVXMask* mask = nullptr;
      int32_t pages = 0;
      ReadTiffStream(b, Stream, pages, &p, Progress, true, mask, true, true, false);
      delete mask;
      return true;
    }
    case vxftPXM: ReadPxmStream(Stream, b, p, Progress, true); return true;
    case vxftWBMP: ReadWbmpStream(Stream, b, p, Progress, true); return true;
    case vxftPCX:
      ReadPcxStream(Stream, b, p, Stream->GetSize() - Stream->GetPosition(), Progress, true);
      return true;
    case vxftDCX: ReadDcxStream(Stream, b, p, Progress, true); return true;
    case vxftJP2:
    case vxftJ2K: ReadJpeg2000Stream(Stream, b, p, Progress, true); return true;
    case vxftPSD: ReadPsdStream(Stream, nullptr, p, Progress, false, nullptr); return true;
    case vxftGIF: {
      TVXMask* mask = nullptr;
      int32_t count = 0;
      ReadGifStream(Stream, b, count, p, Progress, true, mask, true);
      delete mask;
      return true;
    }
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

bool VXFormatHasCodec(int32_t FileType) {
  return static_cast<bool>(ReaderOf(FileType)) || FileType == vxftPSD ||
         (FileType == vxftGIF && VXGifDecodeHook && VXGifEncodeHook);
}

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
  // A document whose first resource is its JPEG thumbnail holds a JPEG start within
  // the bytes the JPEG search looks at: its own signature must decide first.
  if (probe(&IsPsdStream)) return vxftPSD;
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
  if (probe(&IsJp2Stream))
    found = vxftJP2;
  else if (probe(&IsJ2kStream))
    found = vxftJ2K;
  else if (probe(&VXIsAviStream))
    found = vxftAVI;
  else if (probe(&IsDcxStream))
    found = vxftDCX;
  else if (probe(&IsWmfStream))
    found = vxftWMF;
  else if (probe(&IsEmfStream))
    found = vxftEMF;
  Stream->SetPosition(p);
  return found;
}

int32_t VXFormatImageCount(int32_t FileType, const String& FileName) {
  // Running out while counting is a refusal, noted as one (0 then, as for a file
  // that cannot be read, which is no refusal).
  auto guarded = [&](const std::function<int32_t()>& Count) -> int32_t {
    int32_t n = 0;
    try {
      VXRefuseOnExhaustion([&] {
        n = Count();
        return true;
      });
    } catch (...) {
      return 0;
    }
    return n;
  };
  auto counted = [&](int32_t (*Count)(TStream*)) -> int32_t {
    return guarded([&] {
      TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
      return Count(&f);
    });
  };
  switch (FileType) {
    case vxftDCX: return counted(&DcxImageCount);
    case vxftTIFF: return counted(&TiffImageCount);
    case vxftICO: return counted(&IcoImageCount);
    case vxftGIF: return guarded([&] { return DeleteGifImage(FileName, -1, false); });
    default: return -1;
  }
}

// ---- PSD: layers into and out of a layered view -------------------------------------

namespace {

// Gives a document layer's pixels and properties to a view layer. The pixels move
// rather than being copied where the view layer keeps them in memory as the document
// layer does; else they are copied and the document layer's freed at once, so that
// a document's layers are not held twice while they are handed over. False when
// that copy cannot be had.
bool TakePsdLayer(TVXLayer* Target, TVXPsdLayer& Source) {
  const int32_t w = Source.Bitmap->GetWidth(), h = Source.Bitmap->GetHeight();
  if (Target->Bitmap->GetLocation() == Source.Bitmap->GetLocation()) {
    Source.Bitmap->MoveStorageTo(Target->Bitmap);
  } else {
    Target->Bitmap->Assign(Source.Bitmap.get());
    Source.Bitmap = std::make_unique<TVXBitmap>();
    if (Target->Bitmap->GetWidth() != w || Target->Bitmap->GetHeight() != h) return false;
  }
  Target->Width = w;
  Target->Height = h;
  Target->PosX = Source.PosX;
  Target->PosY = Source.PosY;
  Target->Transparency = Source.Transparency;
  Target->Name = Source.Name;
  Target->Visible = Source.Visible;
  Target->Cropped = Source.Cropped;
  Target->IsMask = Source.IsMask;
  return true;
}

}  // namespace

void TVistrelIO::ReadPSD(TStream* Stream) {
  TVXBitmap* bitmap = WorkBitmap();
  TIOParamsVals& p = *WorkParams();
  auto* view = CurrentThread() ? nullptr : dynamic_cast<TVistrelView*>(FAttachedVistrel);
  bitmap->RemoveAlphaChannel(false);
  TVXCodecProgress progress;
  FillProgress(progress);
  TVXPsdLayers layers;
  // Layers are only read where they can go; elsewhere the composite is the picture.
  const bool loadLayers = p.PSDLoadLayers && view;
  ReadPsdStream(Stream, bitmap, p, progress, loadLayers, &layers);
  if (GetAborting()) return;
  if (loadLayers && !layers.empty()) {
    // The view's layers change only once the document is read whole and the canvas
    // below placed layers is had: a refused load leaves them as they were.
    std::unique_ptr<TVXBitmap> canvas;
    if (layers.front()->PosX != 0 || layers.front()->PosY != 0) {
      // A transparent canvas of the document's size below the placed layers.
      canvas = std::make_unique<TVXBitmap>();
      TVXBitmap* a = canvas->Allocate(p.Width, p.Height, vx24RGB) ? canvas->GetAlphaChannel() : nullptr;
      if (!a) {
        SetAborting(true);
        return;
      }
      a->Fill(0);
      a->SetAllMax(false);
    }
    FLoadBitmap.reset();  // the layers are the picture
    if (p.PSDReplaceLayers) view->ClearLayers();
    int32_t target = p.PSDReplaceLayers ? 0 : view->AddLayer();
    bool whole = true;
    if (canvas) {
      TVXLayer* c = view->GetLayer(target);
      c->SetDefaults();
      c->Locked = true;
      if (c->Bitmap->GetLocation() != vxTBitmap && !c->Bitmap->GetHostBitmapWrapped()) {
        canvas->MoveStorageTo(c->Bitmap);
      } else {
        c->Bitmap->Assign(canvas.get());
        whole = c->Bitmap->GetWidth() == p.Width && c->Bitmap->GetHeight() == p.Height && c->Bitmap->HasAlphaChannel();
      }
      c->Width = p.Width;
      c->Height = p.Height;
      target = view->AddLayer();
    }
    whole = TakePsdLayer(view->GetLayer(target), *layers.front()) && whole;
    for (size_t i = 1; i < layers.size(); ++i) whole = TakePsdLayer(view->GetLayer(view->AddLayer()), *layers[i]) && whole;
    if (!whole) SetAborting(true);
  } else if (layers.size() == 1 && !p.PSDLoadThumbnail && layers.front()->Bitmap->HasAlphaChannel()) {
    // The one layer's transparency lands at its position in the picture's alpha; a
    // picture without memory for it is refused, never shown opaque.
    TVXPsdLayer& l = *layers.front();
    TVXBitmap* alpha = l.Bitmap->GetAlphaChannel();
    if (bitmap->IsEmpty()) bitmap->Assign(l.Bitmap.get());
    TVXBitmap* a = bitmap->IsEmpty() ? nullptr : bitmap->GetAlphaChannel();
    if (!a) {
      SetAborting(true);
      return;
    }
    a->Fill(0);
    for (int32_t y = 0; y < alpha->GetHeight(); ++y)
      for (int32_t x = 0; x < alpha->GetWidth(); ++x) {
        const int32_t bx = l.PosX + x, by = l.PosY + y;
        if (bx >= 0 && by >= 0 && bx < a->GetWidth() && by < a->GetHeight()) a->SetPixel8(bx, by, alpha->GetPixel8(x, y));
      }
    a->UpdateAllMax();
  }
}

void TVistrelIO::RunPsdLoad(const String* FileName, TStream* Stream) {
  RunComposedLoad(FileName, Stream, vxftPSD, true, [this](TStream* S) { ReadPSD(S); });
}

void TVistrelIO::RunPsdSave(const String* FileName, TStream* Stream) {
  auto* view = CurrentThread() ? nullptr : dynamic_cast<TVistrelView*>(FAttachedVistrel);
  if (!view) {
    RunSave(vxftPSD, FileName, Stream, false, [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
      WritePsdStream(S, P, Pr, B, TVXPsdLayers());
    });
    return;
  }
  // The view's layers, each at its display size, and their composite in the pixel
  // format of layer 0. A copy that memory did not allow refuses the save: the
  // document is never written without one of its layers, nor with a layer or a
  // composite other than the view shows.
  auto layers = std::make_shared<TVXPsdLayers>();
  bool whole = true;
  for (int32_t i = 0; i < view->GetLayerCount() && whole; ++i) {
    TVXLayer* l = view->GetLayer(i);
    auto out = std::make_unique<TVXPsdLayer>();
    out->Bitmap->Assign(l->Bitmap);
    whole = out->Bitmap->IsEmpty() == l->Bitmap->IsEmpty();
    const int32_t w = l->GetWidth(), h = l->GetHeight();
    if (whole && !out->Bitmap->IsEmpty() && !l->IsMask && w > 0 && h > 0 &&
        (w != out->Bitmap->GetWidth() || h != out->Bitmap->GetHeight())) {
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(out->Bitmap.get());
      proc.Resample(w, h, l->UseResampleFilter ? l->ResampleFilter : rfNearest);
      whole = out->Bitmap->GetWidth() == w && out->Bitmap->GetHeight() == h &&
              out->Bitmap->HasAlphaChannel() == l->Bitmap->HasAlphaChannel();
    }
    out->PosX = l->PosX;
    out->PosY = l->PosY;
    out->Transparency = l->Transparency;
    out->Name = l->Name;
    out->Visible = l->Visible;
    out->Cropped = l->Cropped;
    out->IsMask = l->IsMask;
    layers->push_back(std::move(out));
  }
  auto merged = std::make_shared<TVXBitmap>();
  if (whole) {
    view->DrawLayersToBitmap(merged.get());
    const TVXPixelFormat format = view->GetLayer(0)->Bitmap->GetPixelFormat();
    if (!merged->IsEmpty() && format != vxNoFormat && merged->GetPixelFormat() != format)
      merged->ConvertToPixelFormat(format);
    whole = !merged->IsEmpty() && (format == vxNoFormat || merged->GetPixelFormat() == format);
  }
  if (!whole) {
    // Nothing is left to write from: the pieces had so far are given back first.
    layers->clear();
    merged.reset();
  }
  // The save runs its frame either way, so that a refusal is reported as any other.
  RunSave(vxftPSD, FileName, Stream, false,
          [layers, merged](TStream* S, TVXBitmap*, TIOParamsVals& P, TVXCodecProgress& Pr) {
            if (!merged) return VXSetAborting(Pr);
            WritePsdStream(S, P, Pr, merged.get(), *layers);
          });
}

// ---- metafiles rendered to pictures -------------------------------------------------

void TVistrelIO::ImportMetafile(const String& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
  Framed([&] {
    if (HandOff([this, FileName, Width, Height, WithAlpha] { ImportMetafile(FileName, Width, Height, WithAlpha); },
                true))
      return;
    // A metafile that cannot be read raises: the frame sets the flag and tells the
    // finish as the error leaves.
    TMetafile metafile;
    metafile.LoadFromFile(FileName);
    RenderMetafile(&metafile, Width, Height, WithAlpha);
    WorkParams()->FileName = FileName;
  });
}

void TVistrelIO::RenderMetafile(TMetafile* Metafile, int32_t Width, int32_t Height, bool WithAlpha) {
  SetAborting(false);
  if (Width == 0 || Height == 0 || !EnsureWorkBitmap()) return;
  TIOParamsVals& p = *WorkParams();
  p.ResetInfo();
  const int32_t mw = Metafile->GetWidth(), mh = Metafile->GetHeight();
  int64_t w = Width, h = Height;
  if (Width < 0 && Height < 0) {
    w = mw;
    h = mh;
  } else if (Width < 0) {
    w = mh > 0 ? int64_t{Height} * mw / mh : 0;
  } else if (Height < 0) {
    h = mw > 0 ? int64_t{mh} * Width / mw : 0;
  }
  if (w <= 0 || h <= 0) {
    SetAborting(true);
    return;
  }
  const int64_t limit = VXMaxMetafileSize;
  if (w > limit || h > limit) {
    if (h > w) {
      w = w * limit / h;
      h = limit;
    } else {
      h = h * limit / w;
      w = limit;
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
  }
  TBitmap canvas;
  canvas.SetPixelFormat(TPixelFormat::pf24bit);
  canvas.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
  const TRect all{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  p.FileName.clear();
  p.FileType = Metafile->Enhanced ? vxftEMF : vxftWMF;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.Width = static_cast<int32_t>(w);
  p.Height = static_cast<int32_t>(h);
  p.SetDpiX(VXDefaultDpiX);
  p.SetDpiY(VXDefaultDpiY);
  p.FreeColorMap();
  if (FAttachedVistrel && !CurrentThread()) {
    FAttachedVistrel->SetDpiX(p.GetDpiX());
    FAttachedVistrel->SetDpiY(p.GetDpiY());
  }
  auto render = [&](TColor Fill) {
    canvas.GetCanvas()->GetBrush()->SetColor(Fill);
    canvas.GetCanvas()->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    canvas.GetCanvas()->FillRect(all);
    Metafile->Draw(canvas.GetCanvas(), all);
  };
  TVXBitmap* bitmap = WorkBitmap();
  render(GetBackground());
  bitmap->CopyFromTBitmap(&canvas);
  bitmap->RemoveAlphaChannel(false);
  if (WithAlpha) {
    // A second rendering on an unlikely colour tells drawn pixels from the background.
    constexpr TColor key = 3 | (2 << 8) | (1 << 16);
    render(key);
    TVXBitmap keyed;
    keyed.CopyFromTBitmap(&canvas);
    TVXBitmap* alpha = bitmap->GetAlphaChannel();
    for (int32_t y = 0; y < keyed.GetHeight() && y < alpha->GetHeight(); ++y)
      for (int32_t x = 0; x < keyed.GetWidth() && x < alpha->GetWidth(); ++x)
        alpha->SetPixel8(x, y, keyed.GetPixelRGB(x, y) == TVXRGB{1, 2, 3} ? 0 : 255);
    alpha->UpdateAllMax();
  }
  Update();
}
