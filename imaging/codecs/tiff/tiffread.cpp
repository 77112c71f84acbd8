// The TIFF reader's file structure part: header, directory selection, the tags of a
// page into the decoding context and the parameter record, the metadata blocks, the
// choice of pixel format, the page count and the two probes. The pixels are decoded
// by tiffstrips.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tiffilt.h"
#include "tiffvars.h"
#include "vxannot.h"
#include "vxcodecbytes.h"
#include "vxorient.h"
#include "vxpicturetotal.h"
#include "vxstreams.h"

namespace {

// The least the pixel data of Rows rows of RowBytes bytes (Pixels pixels in all) can
// take in the file under a compression: its most compact coding. Generous for every
// coding, so that no real file is refused.
double LeastCodedBytes(uint16_t Compression, double RowBytes, double Rows, double Pixels) {
  switch (Compression) {
    case 1: return RowBytes * Rows;
    case 2: return Rows;                              // every row starts on a byte
    case 3: case 4: return Rows / 8;                  // one bit can code a row
    case 5: return RowBytes * Rows / 4096;            // a code of 9 bits or more gives < 4096 bytes
    case 6: case 7: return Pixels / 512;              // a bit at least for every block of 8 x 8
    case 8: case 32946: return RowBytes * Rows / 1032;  // deflate's largest ratio
    case 32773: return RowBytes * Rows / 64;          // two bytes repeat one 128 times
    default: return 0;
  }
}

// Whether a page's claimed size is one that memory and its data can hold: the picture
// (with its mask) within the load's memory budget, one decoded row of a strip or tile
// too (rows are decoded over the whole width with all their samples), and the pixels'
// most compact coding (a tiled page's whole tiles) within what the data can fill.
// Checked before anything is allocated, so that a header of a few bytes cannot ask for
// gigabytes; how well the data compresses is judged only by each coding's own bound.
bool PageFitsItsData(const TTIFFVars& C, TVXPixelFormat Format, bool Mask, uint16_t Compression,
                     int64_t Left) {
  const int64_t limit = kVXMaxCodecPictureBytes;
  if (int64_t{VXRowLength(C.ImageWidth, VXBitsOf(Format), 32)} * C.ImageLength * (Mask ? 2 : 1) > limit) return false;
  const double bitsPerPixel = double(C.SamplesPerPixel) * C.BitsPerSample;
  double w = C.ImageWidth, h = C.ImageLength;
  const bool tiled = C.TileWidth > 0 && C.TileLength > 0;
  if (std::ceil((tiled ? C.TileWidth : w) * bitsPerPixel / 8) > double(limit)) return false;
  if (tiled) {
    w = std::ceil(w / C.TileWidth) * C.TileWidth;
    h = std::ceil(h / C.TileLength) * C.TileLength;
  }
  const double least = LeastCodedBytes(Compression, std::ceil(w * bitsPerPixel / 8), h, w * h);
  return VXDataCanFill(Left, static_cast<int64_t>(std::min(least, 1e18)));
}

// The bits per sample; false when the samples differ.
bool TiffCheckBitsPerSample(const TTiffDirectory& Dir, int32_t& Bits) {
  const int32_t i = TiffFindTag(Dir, 258);
  if (i < 0) {
    Bits = 1;
    return true;
  }
  if (Dir.Entries[static_cast<size_t>(i)].Count == 1) {
    Bits = static_cast<int32_t>(TiffGetInteger(Dir, 258, 1) & 0xFFFF);
    return true;
  }
  const std::vector<uint32_t> all = TiffGetIntegerArray(Dir, 258);
  if (all.empty()) return false;
  for (uint32_t b : all)
    if ((b & 0xFFFF) != (all[0] & 0xFFFF)) return false;
  Bits = static_cast<int32_t>(all.back() & 0xFFFF);
  return true;
}

void TiffReadColorMap(const TTiffDirectory& Dir, TTIFFVars& Ctx) {
  if (TiffFindTag(Dir, 320) < 0 || Ctx.BitsPerSample < 1 || Ctx.BitsPerSample > 16) return;
  const size_t n = size_t{1} << Ctx.BitsPerSample;
  std::vector<uint32_t> v = TiffGetIntegerArray(Dir, 320);
  v.resize(3 * n, 0);
  const uint32_t largest = *std::max_element(v.begin(), v.end());
  const int shift = largest < 256 ? 0 : 8;
  Ctx.ColorMap.resize(n);
  for (size_t i = 0; i < n; ++i)
    Ctx.ColorMap[i] = TVXRGB{static_cast<uint8_t>(v[2 * n + i] >> shift), static_cast<uint8_t>(v[n + i] >> shift),
                             static_cast<uint8_t>(v[i] >> shift)};
}

uint8_t CompressionCode(uint16_t Compression, uint32_t T4Options) {
  switch (Compression) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (T4Options & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 32773: return 8;
    case 32946: return 9;
    case 8: return 10;
    default: return 11;
  }
}

void ReadContext(const TTiffDirectory& Dir, TTIFFVars& C) {
  C.Photometric = static_cast<uint16_t>(TiffGetInteger(Dir, 262, 2));
  C.PlanarConfig = static_cast<uint16_t>(TiffGetInteger(Dir, 284, 1));
  // Only codes 1..8 mean anything; any other claim reads as the upright default.
  const int64_t orientation = TiffGetInteger(Dir, 274, 1);
  C.Orientation = static_cast<uint16_t>(orientation >= 1 && orientation <= 8 ? orientation : 1);
  C.Compression = static_cast<uint16_t>(TiffGetInteger(Dir, 259, 1));
  const int64_t rps = TiffGetInteger(Dir, 278, C.ImageLength);
  C.RowsPerStrip = rps <= 0 || rps > C.ImageLength ? C.ImageLength : static_cast<int32_t>(rps);
  C.TileWidth = static_cast<int32_t>(std::clamp<int64_t>(TiffGetInteger(Dir, 322, -1), -1, INT32_MAX));
  C.TileLength = static_cast<int32_t>(std::clamp<int64_t>(TiffGetInteger(Dir, 323, -1), -1, INT32_MAX));
  C.StripOffsets = TiffGetIntegerArray(Dir, 273);
  C.StripByteCounts = TiffGetIntegerArray(Dir, 279);
  C.TileOffsets = TiffGetIntegerArray(Dir, 324);
  C.TileByteCounts = TiffGetIntegerArray(Dir, 325);
  TiffReadColorMap(Dir, C);
  C.ResolutionUnit = static_cast<int32_t>(TiffGetInteger(Dir, 296, 2));
  C.XResolution = TiffGetRational(Dir, 282);
  C.YResolution = TiffGetRational(Dir, 283);
  C.Predictor = static_cast<int32_t>(TiffGetInteger(Dir, 317, 1));
  C.JPEGTables = TiffGetData(Dir, 347);
  C.T4Options = static_cast<uint32_t>(TiffGetInteger(Dir, 292, 0));
  C.T6Options = static_cast<uint32_t>(TiffGetInteger(Dir, 293, 0));
  C.FillOrder = static_cast<int32_t>(TiffGetInteger(Dir, 266, 1));
  C.XPosition = TiffGetRational(Dir, 286);
  C.YPosition = TiffGetRational(Dir, 287);
  C.DocumentName = TiffGetString(Dir, 269);
  C.ImageDescription = TiffGetString(Dir, 270);
  C.PageName = TiffGetString(Dir, 285);
  C.Software = TiffGetString(Dir, 305);
  C.Artist = TiffGetString(Dir, 315);
  C.PageNumber = static_cast<int32_t>(TiffGetIntegerItem(Dir, 297, 0));
  C.PageTotal = static_cast<int32_t>(TiffGetIntegerItem(Dir, 297, 1));
  for (int i = 0; i < 2; ++i) {
    const int64_t v = TiffGetIntegerItem(Dir, 530, i);
    C.YCbCrSubsampling[i] = v == 0 ? 2 : static_cast<int32_t>(v);
  }
  C.JPEGProc = static_cast<int32_t>(TiffGetInteger(Dir, 512, 0));
  C.JPEGInterchangeFormat = TiffGetInteger(Dir, 513, 0);
  C.JPEGInterchangeFormatLength = TiffGetInteger(Dir, 514, 0);
  C.ExtraSamples = static_cast<int32_t>(TiffGetInteger(Dir, 338, 0));
}

void ReadMetadataBlocks(const TTiffDirectory& Dir, TIOParamsVals& P) {
  P.IPTCInfo.Clear();
  const std::vector<uint8_t> iptc = TiffGetData(Dir, 33723);
  if (!iptc.empty()) P.IPTCInfo.LoadFromBuffer(iptc.data(), static_cast<int64_t>(iptc.size()));
  P.XMPPacket.clear();
  const int32_t xmp = TiffFindTag(Dir, 700);
  if (xmp >= 0) {
    const uint16_t type = Dir.Entries[static_cast<size_t>(xmp)].DataType;
    if (type == 1 || type == 7) {
      const std::vector<uint8_t> b = TiffGetData(Dir, 700);
      P.XMPPacket.assign(b.begin(), b.end());
    }
  }
  if (TiffFindTag(Dir, 32932) >= 0) {
    const std::vector<uint8_t> b = TiffGetData(Dir, 32932);
    P.GetImagingAnnot()->LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()));
  }
  if (TiffFindTag(Dir, 34675) >= 0) {
    const std::vector<uint8_t> b = TiffGetData(Dir, 34675);
    if (!b.empty()) P.GetInputICCProfile()->LoadFromBuffer(b.data(), static_cast<int32_t>(b.size()));
  }
}

void FillParams(const TTiffDirectory& Dir, const TTIFFVars& C, int32_t PageCount, TIOParamsVals& P) {
  P.BitsPerSample = C.BitsPerSample;
  P.SamplesPerPixel = C.SamplesPerPixel;
  P.Width = C.ImageWidth;
  P.Height = C.ImageLength;
  P.TIFFLittleEndian = C.LittleEndian;
  P.SetImageCount(PageCount);
  P.SetTIFFOrientation(C.Orientation);
  P.TIFFCompression = CompressionCode(C.Compression, C.T4Options);
  if (C.Photometric <= 6) P.TIFFPhotometric = static_cast<uint8_t>(C.Photometric);
  else if (C.Photometric == 8) P.TIFFPhotometric = 7;
  P.TIFFPlanarConfig = C.PlanarConfig;
  P.TIFFDocumentName = C.DocumentName;
  P.TIFFImageDescription = C.ImageDescription;
  P.TIFFPageName = C.PageName;
  P.TIFFPageNumber = C.PageNumber;
  P.TIFFPageCount = C.PageTotal;
  P.TIFFFillOrder = C.FillOrder;
  P.EXIFMake = TiffGetString(Dir, 271);
  P.EXIFModel = TiffGetString(Dir, 272);
  P.EXIFDateTime = TiffGetString(Dir, 306);
  P.SetEXIFOrientation(C.Orientation);
  P.EXIFResolutionUnit = C.ResolutionUnit;
  P.EXIFSoftware = C.Software;
  P.EXIFArtist = C.Artist;
  P.EXIFXPTitle = TiffGetWideString(Dir, 40091);
  P.EXIFXPComment = TiffGetWideString(Dir, 40092);
  P.EXIFXPAuthor = TiffGetWideString(Dir, 40093);
  P.EXIFXPKeywords = TiffGetWideString(Dir, 40094);
  P.EXIFXPSubject = TiffGetWideString(Dir, 40095);
  for (int i = 0; i < 2; ++i) P.SetEXIFWhitePoint(i, TiffGetRationalItem(Dir, 318, i));
  P.EXIFYCbCrPositioning = static_cast<int32_t>(TiffGetInteger(Dir, 531, 0));
  for (int i = 0; i < 6; ++i) P.SetEXIFPrimaryChromaticities(i, TiffGetRationalItem(Dir, 319, i));
  for (int i = 0; i < 3; ++i) P.SetEXIFYCbCrCoefficients(i, TiffGetRationalItem(Dir, 529, i));
  for (int i = 0; i < 6; ++i) P.SetEXIFReferenceBlackWhite(i, TiffGetRationalItem(Dir, 532, i));
  P.EXIFRightsNotice = TiffGetString(Dir, 33432);
}

void StoreResolution(const TTIFFVars& C, TIOParamsVals& P) {
  const double factor = C.ResolutionUnit == 3 ? 2.54 : 1.0;
  auto sane = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 2147483647.0) : 0.0; };
  P.SetEXIFXResolution(sane(C.XResolution * factor));
  P.SetEXIFYResolution(sane(C.YResolution * factor));
  if (C.ResolutionUnit == 3) {
    P.TIFFXPos = Trunc(sane(C.XPosition / 2.54));
    P.TIFFYPos = Trunc(sane(C.YPosition / 2.54));
  } else {
    P.TIFFXPos = Trunc(sane(C.XPosition));
    P.TIFFYPos = Trunc(sane(C.YPosition));
  }
}

TVXPixelFormat ChoosePixelFormat(const TTIFFVars& C, const TIOParamsVals& P) {
  const int32_t b = C.BitsPerSample, s = C.SamplesPerPixel, ph = C.Photometric;
  if (b == 1 && s == 1 && ph != 3) return vx1g;
  if (!P.NativePixelFormat) return vx24RGB;
  if (b == 8 && s == 1 && ph == 3) return vx8p;
  if (b == 8 && s == 1 && (ph == 0 || ph == 1)) return vx8g;
  if (b == 16 && s == 1 && (ph == 0 || ph == 1)) return vx16g;
  if (b == 8 && s > 3 && ph == 5) return vxCMYK;
  if (b == 16 && s == 4 && ph == 5) return vxCMYK;
  if (b == 16 && s == 3 && ph == 2) return vxRGB48;
  return vx24RGB;
}

// Keeps a stream position and puts it back on every exit.
class TKeepPosition {
 public:
  explicit TKeepPosition(TStream* S) : FStream(S), FPos(S->GetPosition()) {}
  ~TKeepPosition() { FStream->SetPosition(FPos); }

 private:
  TStream* FStream;
  int64_t FPos;
};

// Reads the header at Base; false when it is not "II"/"MM".
bool ReadHeader(TTiffDirectory& Dir, int64_t& FirstOffset) {
  uint8_t h[8];
  if (TiffReadAt(Dir, 0, h, 8) < 8) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  Dir.LittleEndian = h[0] == 'I';
  FirstOffset = TiffGet32(h + 4, Dir.LittleEndian);
  return true;
}

bool LoadSubDirectory(const TTiffDirectory& Main, uint16_t Tag, TTiffDirectory& Sub) {
  Sub.LittleEndian = Main.LittleEndian;
  Sub.Source = Main.Source;
  Sub.Base = Main.Base;
  const int64_t offset = TiffGetInteger(Main, Tag, 0);
  return offset > 0 && TiffReadDirectory(Sub, 0, offset);
}

void ReadPage(TVXBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
              TVXCodecProgress& Progress, bool Preview, TVXMask*& Mask, bool OffsetsFromPosition, bool IgnoreAlpha,
              bool ExifThumbnail) {
  TTIFFVars ctx;
  PageCount = 0;
  TTiffDirectory dir;
  dir.Source = Stream;
  dir.Base = OffsetsFromPosition ? Stream->GetPosition() : 0;
  int64_t first = 0;
  if (!ReadHeader(dir, first)) return VXSetAborting(Progress);
  ctx.LittleEndian = dir.LittleEndian;
  // A file without a first directory has no page: the load fails rather than
  // leaving an empty picture that looks like success.
  if (first == 0) return VXSetAborting(Progress);
  const int32_t index = Params ? Params->TIFFImageIndex : -1;
  if (!TiffReadDirectory(dir, index, first, PageCount)) return VXSetAborting(Progress);
  TIOParamsVals& P = *Params;

  if (P.TIFFSubIFDIndex >= 0) {
    const int64_t sub = TiffGetIntegerItem(dir, 330, P.TIFFSubIFDIndex);
    if (sub > 0) {
      TTiffDirectory subDir = dir;
      if (TiffReadDirectory(subDir, 0, sub)) dir = std::move(subDir);
    }
  }
  TTiffDirectory exif, gps;
  if (LoadSubDirectory(dir, 34665, exif)) P.EXIFPresent = true;
  LoadSubDirectory(dir, 34853, gps);

  ctx.ImageWidth = static_cast<int32_t>(std::clamp<int64_t>(TiffGetInteger(dir, 256, 0), 0, INT32_MAX));
  ctx.ImageLength = static_cast<int32_t>(std::clamp<int64_t>(TiffGetInteger(dir, 257, 0), 0, INT32_MAX));
  ctx.SamplesPerPixel = static_cast<int32_t>(TiffGetInteger(dir, 277, 1) & 0xFFFF);
  if (!TiffCheckBitsPerSample(dir, ctx.BitsPerSample)) return VXSetAborting(Progress);
  ReadContext(dir, ctx);
  if (ctx.SamplesPerPixel == 1 && ctx.BitsPerSample == 1 && ctx.Compression >= 1 && ctx.Compression <= 4 &&
      ctx.Photometric == 2)
    ctx.Photometric = 0;
  ReadMetadataBlocks(dir, P);
  FillParams(dir, ctx, PageCount, P);
  TiffReadExifTags(exif, gps, P);
  P.FreeColorMap();
  if (!ctx.ColorMap.empty()) P.SetColorMap(ctx.ColorMap.data(), static_cast<int32_t>(ctx.ColorMap.size()));
  StoreResolution(ctx, P);

  if (!ExifThumbnail && (ctx.ImageWidth == 0 || ctx.ImageLength == 0)) return VXSetAborting(Progress);
  if (ctx.Compression == 5) {
    ctx.LzwDecoder = P.TIFFLZWDecompress ? P.TIFFLZWDecompress : VXTiffDecodeHook;
    if (!ctx.LzwDecoder) return VXSetAborting(Progress);
  }
  if (Preview || Bitmap == nullptr) return;
  // The picture bound of every reader, before anything is allocated or decoded. The
  // budget of bytes alone does not hold a one-bit page: a fax page of billions of
  // pixels is small in bytes and its data a few kilobytes. What the tags said stays
  // in the parameter record, so that the refusal can name the size.
  if (!ExifThumbnail && !VXSaneImageSize(ctx.ImageWidth, ctx.ImageLength)) return VXSetAborting(Progress);
  // A palette page needs its colour map; indexes of more than 16 bits have none.
  if (ctx.Photometric == 3 && (ctx.ColorMap.empty() || ctx.BitsPerSample > 16)) return VXSetAborting(Progress);
  if (ctx.SamplesPerPixel < 1 || ctx.BitsPerSample < 1 || ctx.BitsPerSample > 32) return VXSetAborting(Progress);

  ctx.Params = &P;
  ctx.IgnoreAlpha = IgnoreAlpha;
  if (ExifThumbnail && (ctx.ImageWidth > 400 || ctx.ImageLength > 400)) return VXSetAborting(Progress);
  const bool oldJpeg = (ctx.Compression == 6 || (ctx.JPEGInterchangeFormat != 0 && ctx.Compression != 5)) &&
                       ctx.JPEGProc < 2;
  // A mask made here goes to the caller only when the page was read; on every other
  // exit it is freed and the caller's pointer left as it came.
  struct TMaskGuard {
    TVXMask*& Target;
    TVXMask* Own = nullptr;
    ~TMaskGuard() {
      if (Own) {
        delete Own;
        Target = nullptr;
      }
    }
  } guard{Mask};
  const bool wantsAlpha = !IgnoreAlpha && !oldJpeg &&
                          ((ctx.SamplesPerPixel == 4 && ctx.ExtraSamples == 2) ||
                           (ctx.SamplesPerPixel == 2 && ctx.BitsPerSample == 8) ||
                           (ctx.SamplesPerPixel == 4 && ctx.Photometric == 2));
  if (wantsAlpha && Mask == nullptr) Mask = guard.Own = new TVXMask();
  TVXMask* mask = wantsAlpha ? Mask : nullptr;

  const TVXRowMapModes modes = Bitmap->GetRowMapModes();
  Bitmap->SetRowMapModes(TVXRowMapModes{vxrmStore});
  struct TRestore {
    TVXBitmap* B;
    TVXRowMapModes M;
    ~TRestore() { B->SetRowMapModes(M); }
  } restore{Bitmap, modes};
  const int64_t left = Stream->GetSize() - dir.Base;
  if (oldJpeg) {
    // Strips of JPEG data go into a picture of the page's size; a single JPEG stream
    // sizes the picture itself.
    if (!ctx.StripByteCounts.empty() && !ctx.StripOffsets.empty() &&
        !PageFitsItsData(ctx, vx24RGB, false, 6, left))
      return VXSetAborting(Progress);
    TiffReadOldJpeg(dir, ctx, Bitmap, Progress);
  } else {
    if (ctx.ImageWidth == 0 || ctx.ImageLength == 0) return VXSetAborting(Progress);
    const TVXPixelFormat format = ChoosePixelFormat(ctx, P);
    // A page the decoding cannot store is a failure, not a blank picture.
    if (!TiffCanDecode(ctx, format)) return VXSetAborting(Progress);
    if (!PageFitsItsData(ctx, format, mask != nullptr, ctx.Compression, left) ||
        !Bitmap->Allocate(ctx.ImageWidth, ctx.ImageLength, format))
      return VXSetAborting(Progress);
    if (format == vx8p)
      for (int32_t i = 0; i < std::min(P.ColorMapCount, 256); ++i) Bitmap->SetPaletteColor(i, P.ColorMap[static_cast<size_t>(i)]);
    if (ExifThumbnail) Bitmap->Fill(0);
    if (mask) {
      // A page with alpha never loads without it.
      mask->AllocateBits(ctx.ImageWidth, ctx.ImageLength, 8);
      if (mask->Width != ctx.ImageWidth || mask->Height != ctx.ImageLength) return VXSetAborting(Progress);
      mask->Fill(255);
      ctx.Mask = mask;
    }
    if (ctx.TileWidth > 0 || ctx.TileLength > 0) {
      if (ctx.TileOffsets.empty() && !ctx.StripOffsets.empty()) {
        ctx.TileOffsets = ctx.StripOffsets;
        ctx.TileByteCounts = ctx.StripByteCounts;
      }
      if (!ctx.TileOffsets.empty()) TiffReadTiles(dir, ctx, Bitmap, Progress);
    } else if (!ctx.StripOffsets.empty()) {
      TiffReadStrips(dir, ctx, Bitmap, Progress);
    }
  }
  if (P.TIFFApplyOrientation && !VXApplyOrientation(Bitmap, ctx.Orientation)) VXSetAborting(Progress);
  if (P.InputICCProfile && P.InputICCProfile->HasColorTransform()) P.InputICCProfile->FreeColorTransform();
  // Strip or tile offsets past the end of the stream lose pixels, and so does a
  // palette page's colour map: its indexes alone are no colours. Any other tag the
  // stream does not hold is a lost tag of a whole picture; but directory entries the
  // stream ends inside are lost with whatever they said of the pixels.
  if (dir.EntriesCut || dir.PixelsCut || !TiffTagValuesHeld(dir, 273) || !TiffTagValuesHeld(dir, 324) ||
      (ctx.Photometric == 3 && !TiffTagValuesHeld(dir, 320)))
    P.DataEndedEarly = true;
  guard.Own = nullptr;  // the page is read: the mask is the caller's now
}

}  // namespace

void ReadTiffStream(TVXBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TVXCodecProgress& Progress, bool Preview, TVXMask*& Mask, bool OffsetsFromPosition,
                    bool IgnoreAlpha, bool ExifThumbnail) {
  if (Params == nullptr) {
    // Only the page count: walk the chain, load nothing.
    PageCount = 0;
    TTiffDirectory dir;
    dir.Source = Stream;
    dir.Base = OffsetsFromPosition ? Stream->GetPosition() : 0;
    int64_t first = 0;
    if (ReadHeader(dir, first) && first != 0) TiffReadDirectory(dir, -1, first, PageCount);
    return VXSetAborting(Progress);
  }
  ReadPage(Bitmap, Stream, PageCount, Params, Progress, Preview, Mask, OffsetsFromPosition, IgnoreAlpha,
           ExifThumbnail);
}

int32_t TiffImageCount(TStream* Stream) {
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  int32_t count = 0;
  TVXMask* mask = nullptr;
  const int64_t pos = Stream->GetPosition();
  ReadTiffStream(nullptr, Stream, count, nullptr, progress, false, mask, true, true, false);
  Stream->SetPosition(pos);
  return count;
}

bool IsTiffStream(TStream* Stream) {
  TKeepPosition keep(Stream);
  const int64_t start = Stream->GetPosition();
  if (Stream->GetSize() - start <= 8) return false;
  TVXBufferedReadStream buffered(Stream, true, 1024);
  uint8_t h[9];
  if (buffered.Read(h, 9) < 9) return false;
  TTiffDirectory dir;
  dir.Source = &buffered;
  int64_t first = 0;
  if (!ReadHeader(dir, first)) return false;
  if (first >= buffered.GetSize()) return false;
  if (!dir.LittleEndian && h[8] == 0xBA) return false;
  if (!TiffReadDirectory(dir, 0, first)) return false;
  return TiffFindTag(dir, 256) >= 0 && TiffFindTag(dir, 257) >= 0;
}

bool IsCameraRawTiffStream(TStream* Stream) {
  TKeepPosition keep(Stream);
  TTiffDirectory dir;
  dir.Source = Stream;
  dir.Base = 0;
  int64_t first = 0;
  if (!ReadHeader(dir, first) || !TiffReadDirectory(dir, 0, first)) return false;
  const int32_t dng = TiffFindTag(dir, 50706);
  if (dng >= 0 && dir.Entries[static_cast<size_t>(dng)].DataType == 1 && dir.Entries[static_cast<size_t>(dng)].Count == 4)
    return true;
  const int32_t ph = TiffFindTag(dir, 262);
  if (ph >= 0 && dir.Entries[static_cast<size_t>(ph)].DataType == 3 && dir.Entries[static_cast<size_t>(ph)].Count == 1) {
    const int64_t v = TiffGetInteger(dir, 262, 0);
    if (v == 32803 || v == 34892) return true;
  }
  return TiffFindTag(dir, 330) >= 0 && TiffFindTag(dir, 37398) >= 0 && TiffGetInteger(dir, 256, 0) < 200 &&
         TiffGetInteger(dir, 257, 0) < 200;
}
