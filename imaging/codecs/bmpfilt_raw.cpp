// The metafile probes (enhanced and Windows metafiles, with or without the
// placeable header) and the reader of headerless raw pixels into a picture the
// caller has allocated.
#include <algorithm>
#include <vector>

#include "bmpfilt.h"
#include "vxcodecbytes.h"

bool IsEmfStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t b[100] = {};
  const int64_t got = Stream->Read(b, 100);
  Stream->SetPosition(pos);
  return got >= 44 && VXGetLE32(b) == 1 && VXGetLE32(b + 40) == 0x464D4520;
}

bool IsWmfStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t key[4] = {};
  const bool placeable = VXReadExact(Stream, key, 4) && VXGetLE32(key) == 0x9AC6CDD7;
  Stream->SetPosition(pos + (placeable ? 22 : 0));
  uint8_t h[18] = {};
  const bool got = VXReadExact(Stream, h, 18);
  Stream->SetPosition(pos);
  return got && VXGetLE16(h) == 1 && VXGetLE16(h + 2) == 9 && VXGetLE16(h + 16) == 0;
}

namespace {

// The bytes of a stored row of Bits bits padded to a multiple of Align bits.
int64_t StoredRow(int64_t Bits, int32_t Align) { return (Bits + Align - 1) / Align * (Align / 8); }

// Reads Planes planes of Width samples of SampleBytes bytes per row, sample p of each
// pixel going to byte (or word) p of the pixel.
void ReadPlanes(TStream* S, TVXBitmap* B, const TIOParamsVals& P, TVXCodecProgress& Pr, int Planes, int SampleBytes) {
  const int32_t w = B->GetWidth(), h = B->GetHeight();
  const int64_t stored = StoredRow(int64_t{w} * 8 * SampleBytes, P.RawPixelRowAlign);
  std::vector<uint8_t> row(static_cast<size_t>(stored));
  for (int p = 0; p < Planes; ++p) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, p * 100 / Planes);
    for (int32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      if (S->Read(row.data(), stored) <= 0) return;
      uint8_t* dst = B->Scanline(y);
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < SampleBytes; ++k)
          dst[(static_cast<int64_t>(x) * Planes + p) * SampleBytes + k] = row[static_cast<size_t>(x) * SampleBytes + k];
    }
  }
  if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, 100);
}

}  // namespace

void ReadRawStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  // A row alignment that is not a positive multiple of 8 bits has no row length.
  if (!Bitmap || Bitmap->IsEmpty() || Params.RawPixelRowAlign <= 0 || Params.RawPixelRowAlign % 8 != 0) {
    VXSetAborting(Progress);
    return;
  }
  const int32_t h = Bitmap->GetHeight();
  VXStartProgress(Progress, h);
  Stream->Seek(Params.RawPixelHeaderSize, TSeekOrigin::soCurrent);
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  const bool planar = Params.RawPixelPlanar;
  if (planar && f == vx24RGB) {
    ReadPlanes(Stream, Bitmap, Params, Progress, 3, 1);
  } else if (planar && f == vxRGB48) {
    ReadPlanes(Stream, Bitmap, Params, Progress, 3, 2);
  } else if (planar && f == vxCMYK) {
    ReadPlanes(Stream, Bitmap, Params, Progress, 4, 1);
  } else if (f == vxCIELab || f == vx32RGB) {
    return;
  } else {
    const int64_t stored = StoredRow(int64_t{Bitmap->GetWidth()} * Bitmap->GetBitCount(), Params.RawPixelRowAlign);
    const int64_t take = std::min<int64_t>(stored, Bitmap->GetRowSize());
    for (int32_t y = 0; y < h; ++y) {
      if (Stream->Read(Bitmap->Scanline(y), take) < take) break;
      if (stored > take) Stream->Seek(stored - take, TSeekOrigin::soCurrent);
      VXDoProgress(Progress, y);
    }
  }
  if (!Params.RawPixelBGR && (f == vx24RGB || f == vxRGB48)) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = Bitmap->Scanline(y);
      for (int32_t x = 0; x < Bitmap->GetWidth(); ++x) {
        if (f == vx24RGB) {
          std::swap(row[3 * x], row[3 * x + 2]);
        } else {
          auto* w = reinterpret_cast<uint16_t*>(row) + 3 * x;
          std::swap(w[0], w[2]);
        }
      }
    }
  }
}
