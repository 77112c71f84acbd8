// The camera-RAW reading frame: the reader and the probe, the byte-order reading and
// the storing rule that every parser and loader uses, and the output of the developed
// work image through the gamma table.
#include "vxraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vxexif.h"
#include "vxprocfx.h"
#include "vxraw_context.h"
#include "vxsettings.h"
#include "vxstreams.h"

// ---- byte-order reading -------------------------------------------------------------------------

uint8_t RawGetByte(TVXRawContext& C) {
  uint8_t b = 0;
  C.Stream->Read(&b, 1);  // past the end of the data a read delivers 0
  return b;
}

// A Count of zero or less reads nothing and gives 0, so callers can pass a computed length
// unchecked.
int64_t RawRead(TVXRawContext& C, void* Buffer, int64_t Count) {
  return Count > 0 ? C.Stream->Read(Buffer, Count) : 0;
}

uint16_t RawSget2(const TVXRawContext& C, const uint8_t* p) {
  // 0x4949 selects little-endian order; other values mean big-endian. The bytes 12 34
  // (hexadecimal) give 0x3412 in the first case and 0x1234 in the second.
  return C.Order == 0x4949 ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t RawSget4(const TVXRawContext& C, const uint8_t* p) {
  // The bytes are widened to unsigned first, since shifting an int left by 24 could run into its
  // sign bit.
  if (C.Order == 0x4949) return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t RawGet2(TVXRawContext& C) {
  // Zeroed beforehand, so bytes the read does not deliver count as 0.
  uint8_t b[2] = {};
  C.Stream->Read(b, 2);
  return RawSget2(C, b);
}

uint32_t RawGet4(TVXRawContext& C) {
  uint8_t b[4] = {};
  C.Stream->Read(b, 4);
  return RawSget4(C, b);
}

// Offsets computed from damaged data may be negative; they become position 0.
void RawSeek(TVXRawContext& C, int64_t Position) { C.Stream->SetPosition(std::max<int64_t>(Position, 0)); }

int64_t RawTell(TVXRawContext& C) { return C.Stream->GetPosition(); }

// Row and Col are sensor coordinates, also at half size: with Shrink 1, row 5 and column 7 lead to
// the cell at row 2, column 3. Positions outside the picture or the allocated image give null,
// which RawStore relies on.
uint16_t* RawPixel(TVXRawContext& C, int64_t Row, int64_t Col) {
  if (Row < 0 || Col < 0 || Row >= C.Height || Col >= C.Width) return nullptr;
  const int64_t i = (Row >> C.Shrink) * C.IWidth + (Col >> C.Shrink);
  if (i < 0 || i >= static_cast<int64_t>(C.Image.size())) return nullptr;
  return C.Image[static_cast<size_t>(i)].data();
}

void RawStore(TVXRawContext& C, int64_t Row, int64_t Col, int32_t Value) {
  // The colour channel follows from the unshrunk position, so at half size the sensor pixels of a
  // 2 x 2 group share a cell while their channels still come from their own filter positions.
  // Value is cut to 16 bits, so loaders must scale it to fit.
  if (uint16_t* p = RawPixel(C, Row, Col))
    p[RawFC(C, static_cast<int32_t>(Row), static_cast<int32_t>(Col))] = static_cast<uint16_t>(Value);
}

void RawStartProgress(TVXRawContext& C, int64_t Rows) {
  // Halving leaves the upper half of the scale to development: 2000 rows give 0.025 percent per
  // row and end at 50.
  C.Progress.PercentPerRow = Rows > 0 ? 100.0 / static_cast<double>(Rows) / 2 : 0;
}

void RawProgress(TVXRawContext& C, int64_t Row) { VXDoProgress(C.Progress, Row); }

bool RawAborted(const TVXRawContext& C) { return VXIsAborting(C.Progress); }

void RawOutOfMemory(const char* Routine) { throw Exception(String(": Out of memory in ") + Routine); }

// ---- output ------------------------------------------------------------------------------------

namespace {

void Report(TVXRawContext& C, int32_t Percent) {
  if (C.Progress.OnProgress) C.Progress.OnProgress(C.Progress.Sender, Percent);
}

// The output table: the gamma curve scaled so that the brightest one percent (half a
// percent for Fuji) of the pixels reach white.
std::vector<double> GammaTable(const TVXRawContext& C, bool Sixteen) {
  // The number of pixels that may lie above white: a 3000 x 2000 picture gives 60000, or 30000 for
  // Fuji.
  const double p = static_cast<double>(C.Width) * C.Height * (C.Make == "FUJIFILM" ? 0.005 : 0.01);
  const int64_t limit = Trunc64(p);
  int64_t total = 0;
  int32_t bin = 8191;
  // Counts down from the brightest bin until more than limit pixels have been seen; that bin sets
  // white.
  for (; bin > 0; --bin) {
    total += C.Histogram[static_cast<size_t>(bin)];
    if (total > limit) break;
  }
  double white = bin * 16.0;
  // The search may end at bin 0, for instance with an empty histogram; this avoids the division by
  // zero below.
  if (white == 0) white = 1;
  // r is the factor at index white / 2, where base is 1. A component of that value thus comes out
  // as 221 * Bright in 8-bit output, whatever the gamma.
  const double r = C.Bright * 442.0 / white;
  std::vector<double> table(65536);
  // Entry 0 stays 0, because a gamma below 1 makes the exponent negative and the power of 0
  // infinite.
  for (int32_t i = 1; i < 65536; ++i) {
    const double base = 2.0 * i / white;
    const double e = C.Gamma - 1.0;
    // The table holds factors, not output values, hence the exponent Gamma - 1: multiplying by the
    // component itself restores the full power. 65535 / 255 scales the result to 16 bits.
    table[static_cast<size_t>(i)] = (e == 0 ? 1.0 : std::pow(base, e)) * r * (Sixteen ? 65535.0 / 255.0 : 1.0);
  }
  return table;
}

}  // namespace

void RawWriteOutput(TVXRawContext& C, TVXBitmap* Bitmap, bool Sixteen) {
  const std::vector<double> table = GammaTable(C, Sixteen);
  // The border left out must match DeliveredSize. A 3000 x 2000 image with Trim 1 and YMag 2 gives
  // a bitmap of 2998 x 3996.
  const int32_t w = C.Width - 2 * C.Trim, h = C.Height - 2 * C.Trim;
  if (w <= 0 || h <= 0 || !Bitmap->Allocate(w, h * C.YMag, Sixteen ? vxRGB48 : vx24RGB))
    RawOutOfMemory(Sixteen ? "write_ppm16()" : "write_ppm()");
  const double top = Sixteen ? 65535.0 : 255.0;
  for (int32_t row = C.Trim; row < C.Height - C.Trim; ++row) {
    const int32_t out = (row - C.Trim) * C.YMag;
    uint8_t* line = Bitmap->Scanline(out);
    for (int32_t col = C.Trim; col < C.Width - C.Trim; ++col) {
      // Indexes with Width as the row length, so Develop must have set Width to IWidth before.
      const auto& px = C.Image[static_cast<size_t>(row) * C.Width + col];
      // One factor, chosen by the fourth component, scales the three colours alike, which keeps
      // their ratio until one reaches the limit.
      const double f = table[px[3]];
      const int32_t x = col - C.Trim;
      for (int c = 0; c < 3; ++c) {
        // Limited before the narrowing cast; otherwise a bright value such as 256 would wrap to 0
        // in 8-bit output.
        const double v = std::min(static_cast<double>(Trunc64(px[c] * f)), top);
        if (Sixteen)
          reinterpret_cast<uint16_t*>(line)[x * 3 + c] = static_cast<uint16_t>(v);
        else
          line[x * 3 + 2 - c] = static_cast<uint8_t>(v);
      }
    }
    // Vertical magnification repeats the finished line, so the conversion runs once per source
    // row.
    for (int32_t k = 1; k < C.YMag; ++k) std::memcpy(Bitmap->Scanline(out + k), line, static_cast<size_t>(Bitmap->GetRowSize()));
  }
}

// ---- the reader and the probe -------------------------------------------------------------------

namespace {

void CopySettings(TVXRawContext& C, const TIOParamsVals& P) {
  C.Gamma = static_cast<float>(P.RAWGamma);
  C.Bright = static_cast<float>(P.RAWBrightness);
  C.RedScale = static_cast<float>(P.RAWRedScale);
  C.BlueScale = static_cast<float>(P.RAWBlueScale);
  C.FourColorRgb = P.RAWFourColorRGB;
  C.QuickInterpolate = P.RAWQuickInterpolation;
  C.UseAutoWb = P.RAWAutoWhiteBalance;
  C.UseCameraWb = P.RAWCameraWhiteBalance;
  C.DocumentMode = 0;
}

// The metadata: a TIFF structure near the start carries EXIF tags, the resolution
// and a thumbnail; files without one may be CIFF files with their strings and preview.
void ReadMetadata(TStream& Stream, TIOParamsVals& Params) {
  Stream.SetPosition(0);
  const int64_t header = FindTiffHeader(&Stream);
  if (header >= 0) {
    Stream.SetPosition(header);
    ReadRawExifInfo(&Stream, Params);
    // Unit 3 means pixels per centimetre, so 2.54 converts to dots per inch.
    const double f = Params.EXIFResolutionUnit == 3 ? 2.54 : 1.0;
    Params.SetDpiX(Trunc(Params.GetEXIFXResolution() * f));
    Params.SetDpiY(Trunc(Params.GetEXIFYResolution() * f));
  } else {
    Stream.SetPosition(0);
    ReadCiffMetadata(&Stream, Params);
  }
  Stream.SetPosition(0);
}

bool HasThumbnail(const TIOParamsVals& P) { return P.EXIFThumbnail && !P.EXIFThumbnail->IsEmpty(); }

// The size a development delivers: half size for filter data when asked, the trimmed
// border of interpolated data, the vertical magnification.
void DeliveredSize(const TVXRawContext& C, bool Half, int32_t& W, int32_t& H) {
  // Repeats the choices of Develop without loading anything, so the two must change together. A
  // width of 3001 with filter data gives 1501 at half size and 2999 at full size.
  const int32_t shrink = Half && C.Filters != 0 ? 1 : 0;
  const int32_t trim = C.Filters != 0 && !shrink ? 1 : 0;
  W = ((C.Width + shrink) >> shrink) - 2 * trim;
  H = (((C.Height + shrink) >> shrink) - 2 * trim) * C.YMag;
}

void Develop(TVXRawContext& C, TVXBitmap* Bitmap, TIOParamsVals& Params) {
  C.Shrink = Params.RAWHalfSize && C.Filters != 0 ? 1 : 0;
  // Rounds up, so an odd last row or column still has a cell.
  C.IHeight = (C.Height + C.Shrink) >> C.Shrink;
  C.IWidth = (C.Width + C.Shrink) >> C.Shrink;
  C.Image.assign(static_cast<size_t>(C.IHeight) * C.IWidth, {0, 0, 0, 0});
  // The loader works with the sensor's Height and Width and the Shrink set above. Just after it
  // they are replaced by the size of the work image, which the later stages use.
  C.Loader(C);
  C.Height = C.IHeight;
  C.Width = C.IWidth;
  if (RawAborted(C)) return;
  C.QuickInterpolate = 1;  // only the bilinear stage exists
  if (C.IsFoveon)
    foveon_interpolate(C);
  else
    RawScaleColors(C);
  Report(C, 70);
  if (RawAborted(C)) return;
  // At half size the filter positions of a group have already been gathered in one cell, so no
  // interpolation is needed and the border stays.
  if (C.Shrink) C.Filters = 0;
  C.Trim = 0;
  if (C.Filters != 0 && !C.DocumentMode) {
    C.Trim = 1;
    vng_interpolate(C);
  }
  if (RawAborted(C)) return;
  RawConvertToRgb(C);
  Report(C, 85);
  if (RawAborted(C)) return;
  RawWriteOutput(C, Bitmap, Params.NativePixelFormat);
  // Frees the work image before the rotation, which works on the bitmap alone.
  C.Image = {};
  Report(C, 90);
  if (C.Diagonal) RawRotateDiagonal(Bitmap);
}

}  // namespace

void ReadCameraRawStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                         bool Preview) {
  const int64_t start = Stream->GetPosition();
  if (Params.RAWLoadThumbnail && !Preview) {
    if (Params.EXIFThumbnail) Params.EXIFThumbnail->FreeImage();
    Params.RAWLoadThumbnail = false;
    // The preview pass fills Params, including a thumbnail if the file has one, without developing
    // the picture. Passing Preview as true also keeps this branch from being entered again.
    ReadCameraRawStream(Stream, Bitmap, Params, Progress, true);
    Params.RAWLoadThumbnail = true;
    if (HasThumbnail(Params)) {
      Bitmap->Assign(Params.EXIFThumbnail.get());
      Params.Width = Bitmap->GetWidth();
      Params.Height = Bitmap->GetHeight();
      return;
    }
    // No thumbnail was found: go back to the start for the full load below, unless the preview
    // pass has raised the abort flag.
    Stream->SetPosition(start);
    if (VXIsAborting(Progress)) return;
  }
  TVXBufferedReadStream ahead(Stream, true, 8192);
  ReadMetadata(ahead, Params);
  TVXRawContext C;
  C.Stream = &ahead;
  CopySettings(C, Params);
  // A fixed brightness takes the place of the caller's, since the levels are matched to the
  // thumbnail after development.
  if (Params.RAWAdjustToThumbnail && HasThumbnail(Params)) C.Bright = 0.5f;
  C.Progress = Progress;
  RawSeek(C, 0);
  if (IdentifyCameraRaw(C) != 0) {
    VXSetAborting(Progress);
    return;
  }
  Params.RAWCameraName = C.Make + " " + C.Model + " " + C.Model2;
  // Replaces the resolution ReadMetadata took from the file, so this must stay after that call.
  Params.SetDpiX(VXDefaultDpiX);
  Params.SetDpiY(VXDefaultDpiY);
  Params.FreeColorMap();
  Params.BitsPerSample = Params.NativePixelFormat ? 16 : 8;
  Params.SamplesPerPixel = 3;
  // The size reported is the size of the picture a load delivers.
  DeliveredSize(C, Params.RAWHalfSize, Params.Width, Params.Height);
  if (!Preview) {
    Develop(C, Bitmap, Params);
    if (RawAborted(C)) return;
    // The bitmap's size is final: the diagonal rotation, which DeliveredSize does not consider,
    // may have changed it.
    Params.Width = Bitmap->GetWidth();
    Params.Height = Bitmap->GetHeight();
    if (Params.RAWAdjustToThumbnail && HasThumbnail(Params)) VXMatchLevels(Params.EXIFThumbnail.get(), Bitmap);
  }
  Report(C, 100);
}

bool IsCameraRawStream(TStream* Stream) {
  const int64_t p = Stream->GetPosition();
  bool ok = false;
  try {
    TVXBufferedReadStream ahead(Stream, true, 8192);
    TVXRawContext C;
    C.Stream = &ahead;
    ok = IdentifyCameraRaw(C) == 0;
  } catch (...) {
    // An exception while probing damaged or foreign data means "not a raw file" and must not reach
    // the caller.
    ok = false;
  }
  // Stands outside the try block so that it runs after a failure too, and after the buffered
  // stream is gone.
  Stream->SetPosition(p);
  return ok;
}
