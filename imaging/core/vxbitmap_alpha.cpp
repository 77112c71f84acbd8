// The alpha channel of a TVXBitmap: creation on demand, access, attaching, merging
// onto a background and the AllMax bookkeeping.
#include <algorithm>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxparallel.h"

using namespace vxbitmap_impl;

std::unique_ptr<TVXBitmap> TVXBitmap::CreateAsAlphaChannel(int32_t Width, int32_t Height, TVXLocation Location) {
  auto channel = std::make_unique<TVXBitmap>();
  channel->FHostBitmapWrapped = false;
  channel->FMemoryWrapped = false;
  channel->FIsAlpha = true;
  channel->FLocation = Location == vxTBitmap ? vxMemory : Location;
  if (!channel->Allocate(Width, Height, vx8g)) return nullptr;
  channel->Fill(255);
  return channel;
}

TVXBitmap* TVXBitmap::GetAlphaChannel() {
  if (FIsAlpha) return nullptr;
  // A channel whose memory cannot be had is not kept: callers see nil, never an
  // empty channel whose rows they would write into.
  if (!FAlphaChannel) FAlphaChannel = CreateAsAlphaChannel(FWidth, FHeight, FLocation).release();
  return FAlphaChannel;
}

bool TVXBitmap::AttachAlphaChannel(TVXBitmap* Channel) {
  if (Channel == this) return false;
  if (Channel && (Channel->GetPixelFormat() != vx8g || Channel->GetWidth() != FWidth ||
                  Channel->GetHeight() != FHeight || Channel->FAlphaChannel))
    return false;
  FAlphaChannel = Channel;
  if (Channel) Channel->FIsAlpha = true;
  return true;
}

namespace {

// c + floor((p - c) * a / 256), kept to the low byte as the integer form does.
inline uint8_t Compose8(int32_t p, int32_t c, int32_t a) {
  const int32_t v = ((p - c) * (a << 10)) >> 18;
  return static_cast<uint8_t>(c + static_cast<uint8_t>(v));
}
inline uint16_t Compose16(int32_t p, int32_t c, int32_t a) {
  const int64_t v = (int64_t{p - c} * (int64_t{a} << 10)) >> 18;
  return static_cast<uint16_t>(c + v);
}

}  // namespace

void TVXBitmap::RemoveAlphaChannel(bool Merge, TColor Background) {
  if (FIsAlpha || !FAlphaChannel) return;
  // The colour formats are laid over the background; every other format keeps its
  // pixels and its format, and only loses the channel.
  if (Merge && !IsEmpty()) {
    TVXBitmap* alpha = FAlphaChannel;
    const TVXRGB bg = VXColorToRGB(Background);
    const bool sameSize = alpha->GetWidth() == FWidth && alpha->GetHeight() == FHeight;
    if (sameSize && (FPixelFormat == vx24RGB || FPixelFormat == vx32RGB || FPixelFormat == vxRGB48)) {
      const int32_t step = FPixelFormat == vx24RGB ? 3 : (FPixelFormat == vx32RGB ? 4 : 6);
      // Each row is laid over the background on its own: bands of rows.
      VXParallelRows(FHeight, VXRowWork({this, alpha}, 2), [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* a = alpha->AcquireRow(y);
          uint8_t* row = Scanline(y);
          for (int32_t x = 0; x < FWidth; ++x) {
            uint8_t* px = row + int64_t{x} * step;
            if (FPixelFormat == vxRGB48) {
              TVXRGB48 p = LoadAt<TVXRGB48>(px);
              p.r = Compose16(p.r, bg.r * 257, a[x]);
              p.g = Compose16(p.g, bg.g * 257, a[x]);
              p.b = Compose16(p.b, bg.b * 257, a[x]);
              StoreAt(px, p);
            } else {
              px[0] = Compose8(px[0], bg.b, a[x]);
              px[1] = Compose8(px[1], bg.g, a[x]);
              px[2] = Compose8(px[2], bg.r, a[x]);
            }
          }
          alpha->ReleaseRow(y);
        }
      });
      ReleaseMappedRows();
    }
  }
  delete FAlphaChannel;
  FAlphaChannel = nullptr;
}

uint8_t TVXBitmap::GetAlpha(int32_t X, int32_t Y) {
  if (FIsAlpha) return GetPixel8(X, Y);
  TVXBitmap* alpha = GetAlphaChannel();
  return alpha ? alpha->GetPixel8(X, Y) : 255;
}

void TVXBitmap::SetAlpha(int32_t X, int32_t Y, uint8_t Value) {
  if (FIsAlpha) {
    SetPixel8(X, Y, Value);
    return;
  }
  TVXBitmap* alpha = GetAlphaChannel();
  if (!alpha) return;
  alpha->SetPixel8(X, Y, Value);
  if (Value < 255) FAllMax = false;
}

void TVXBitmap::UpdateAllMax() {
  if (IsEmpty()) {
    FAllMax = false;
    return;
  }
  const int64_t n = (int64_t{FWidth} * FBitCount + 7) / 8;
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* row = Scanline(y);
    for (int64_t i = 0; i < n; ++i)
      if (row[i] != 255) {
        FAllMax = false;
        return;
      }
  }
  FAllMax = true;
}

void TVXBitmap::MaxAlphaRectInto(TVXBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                                 int32_t Width, int32_t Height) {
  if (!Dest) return;
  TVXBitmap* src = GetAlphaChannel();
  TVXBitmap* dst = Dest->GetAlphaChannel();
  if (!src || !dst || src->GetPixelFormat() != vx8g || dst->GetPixelFormat() != vx8g) return;
  if (!ClipRectCopy(src->GetWidth(), src->GetHeight(), dst->GetWidth(), dst->GetHeight(), SrcX, SrcY, DstX, DstY,
                    Width, Height))
    return;
  for (int32_t y = 0; y < Height; ++y) {
    const uint8_t* s = src->AcquireRow(SrcY + y) + SrcX;
    uint8_t* d = dst->Scanline(DstY + y) + DstX;
    for (int32_t x = 0; x < Width; ++x) d[x] = std::max(d[x], s[x]);
    src->ReleaseRow(SrcY + y);
  }
  dst->ReleaseMappedRows();
}
