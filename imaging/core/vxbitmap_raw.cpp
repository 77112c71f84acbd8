// The raw bitmap record "TVXBITMAPRAW": a TVXBitmap written uncompressed (palette,
// size, format, display settings, rows and alpha channel) so that it can be rebuilt
// exactly; the views keep layers and undo steps in it. All integers little-endian.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"

using namespace vxbitmap_impl;

namespace {

constexpr char kMagic[12] = {'T', 'V', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int64_t kFixedHeaderSize = 75;   // without the palette
constexpr int32_t kMaxRawDimension = 1 << 24;

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLE64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutDouble(std::vector<uint8_t>& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  PutLE64(out, v);
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
double GetDouble(const uint8_t* p) {
  const uint64_t v = uint64_t{GetLE32(p)} | uint64_t{GetLE32(p + 4)} << 32;
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

// Sequential output into a caller's block or a stream.
class RawSink {
 public:
  RawSink(uint8_t* Memory, int64_t Size, TStream* Stream) : mem_(Memory), size_(Size), stream_(Stream) {}
  void Put(const void* Data, int64_t Count) {
    if (mem_) {
      if (Count > size_ - pos_) throw EWriteError("Raw bitmap record does not fit its block");
      std::memcpy(mem_ + pos_, Data, static_cast<size_t>(Count));
      pos_ += Count;
    } else {
      stream_->WriteBuffer(Data, Count);
    }
  }

 private:
  uint8_t* mem_;
  int64_t size_;
  int64_t pos_ = 0;
  TStream* stream_;
};

// Sequential, checked input from a block or a stream.
class RawSource {
 public:
  RawSource(const uint8_t* Memory, int64_t Size, TStream* Stream) : mem_(Memory), size_(Size), stream_(Stream) {}
  bool Get(void* Data, int64_t Count) {
    if (Count < 0) return false;
    if (Count == 0) return true;
    if (mem_) {
      if (Count > size_ - pos_) return false;
      std::memcpy(Data, mem_ + pos_, static_cast<size_t>(Count));
      pos_ += Count;
      return true;
    }
    return stream_->Read(Data, Count) == Count;
  }
  // Bytes still available, or -1 when the stream cannot tell.
  int64_t Remaining() {
    if (mem_) return size_ - pos_;
    try {
      const int64_t size = stream_->GetSize(), pos = stream_->GetPosition();
      return size >= pos ? size - pos : -1;
    } catch (const Exception&) {
      return -1;
    }
  }

 private:
  const uint8_t* mem_;
  int64_t size_;
  int64_t pos_ = 0;
  TStream* stream_;
};

int64_t AlphaRowLength(int32_t Width) { return VXRowLength(Width, 8, 32); }

}  // namespace

int64_t TVXBitmap::GetRawStreamSize() {
  int64_t size = kFixedHeaderSize + 3 * int64_t{FPaletteLen} + int64_t{GetRowSize()} * GetHeight() + 1;
  if (FAlphaChannel) size += AlphaRowLength(GetWidth()) * GetHeight() + 1;
  return size;
}

bool TVXBitmap::SaveRawToStream(void* Memory, int64_t MemorySize, TStream* Stream) {
  if (!Memory && !Stream) return false;
  if (Memory && MemorySize < GetRawStreamSize()) return false;
  std::vector<uint8_t> head;
  head.insert(head.end(), kMagic, kMagic + 12);
  PutLE32(head, 0);
  PutLE32(head, static_cast<uint32_t>(FPaletteLen));
  for (int32_t i = 0; i < FPaletteLen; ++i) {
    head.push_back(FPalette[i].b);
    head.push_back(FPalette[i].g);
    head.push_back(FPalette[i].r);
  }
  PutLE32(head, static_cast<uint32_t>(GetWidth()));
  PutLE32(head, static_cast<uint32_t>(GetHeight()));
  head.push_back(GetPixelFormat());
  head.push_back(FAllMax ? 1 : 0);
  PutLE32(head, static_cast<uint32_t>(FQuantizeColorCount));
  PutDouble(head, FDisplayLow);
  PutDouble(head, FDisplayHigh);
  for (int32_t v : FRenderOffsets) PutLE32(head, static_cast<uint32_t>(v));
  head.push_back(FAdjustRendering ? 1 : 0);
  PutLE32(head, static_cast<uint32_t>(FRenderContrast));
  PutLE32(head, static_cast<uint32_t>(FRowAlignBits));
  try {
    RawSink out(static_cast<uint8_t*>(Memory), MemorySize, Memory ? nullptr : Stream);
    out.Put(head.data(), static_cast<int64_t>(head.size()));
    {
      RowModesGuard modes(this, TVXRowMapModes{vxrmLoad});
      for (int32_t y = 0; y < FHeight; ++y) out.Put(Scanline(y), FRowSize);
      ReleaseMappedRows();
    }
    const uint8_t hasAlpha = FAlphaChannel ? 1 : 0;
    out.Put(&hasAlpha, 1);
    if (FAlphaChannel) {
      // The record holds the channel at the owner's size with 32-bit aligned rows,
      // whatever the channel's own alignment (or a stale size) is.
      TVXBitmap* a = FAlphaChannel;
      RowModesGuard modes(a, TVXRowMapModes{vxrmLoad});
      std::vector<uint8_t> row(static_cast<size_t>(AlphaRowLength(FWidth)));
      const size_t n = static_cast<size_t>(std::min<int64_t>(std::min(a->GetWidth(), FWidth), a->GetRowSize()));
      for (int32_t y = 0; y < FHeight; ++y) {
        std::fill(row.begin(), row.end(), 255);
        if (y < a->GetHeight() && a->GetPixelFormat() == vx8g) std::memcpy(row.data(), a->Scanline(y), n);
        out.Put(row.data(), static_cast<int64_t>(row.size()));
      }
      a->ReleaseMappedRows();
      const uint8_t allMax = a->FAllMax ? 1 : 0;
      out.Put(&allMax, 1);
    }
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}

bool TVXBitmap::LoadRawFromStream(const void* Memory, int64_t MemorySize, TStream* Stream) {
  if (!Memory && !Stream) return false;
  RawSource in(static_cast<const uint8_t*>(Memory), Memory ? MemorySize : 0, Memory ? nullptr : Stream);
  try {
    uint8_t magic[16];
    if (!in.Get(magic, 16) || std::memcmp(magic, kMagic, 12) != 0) return false;
    if (static_cast<int32_t>(GetLE32(magic + 12)) < 0) return false;
    uint8_t word[4];
    if (!in.Get(word, 4)) return false;
    const int32_t paletteCount = static_cast<int32_t>(GetLE32(word));
    if (paletteCount < 0 || paletteCount > 256) return false;
    std::vector<uint8_t> palette(static_cast<size_t>(paletteCount) * 3);
    if (!in.Get(palette.data(), static_cast<int64_t>(palette.size()))) return false;
    uint8_t h[55];
    if (!in.Get(h, sizeof h)) return false;
    const int32_t width = static_cast<int32_t>(GetLE32(h));
    const int32_t height = static_cast<int32_t>(GetLE32(h + 4));
    const uint8_t format = h[8];
    const bool allMax = h[9] != 0;
    const int32_t quantizeColorCount = static_cast<int32_t>(GetLE32(h + 10));
    const double displayLow = GetDouble(h + 14);
    const double displayHigh = GetDouble(h + 22);
    std::array<int32_t, 4> offsets;
    for (int i = 0; i < 4; ++i) offsets[i] = static_cast<int32_t>(GetLE32(h + 30 + 4 * i));
    const bool adjustRendering = h[46] != 0;
    const int32_t renderContrast = static_cast<int32_t>(GetLE32(h + 47));
    // The display settings the record carries, taken once the pixels are in place.
    const auto takeSettings = [&] {
      FQuantizeColorCount = quantizeColorCount;
      FDisplayLow = displayLow;
      FDisplayHigh = displayHigh;
      FRenderOffsets = offsets;
      FAdjustRendering = adjustRendering;
      FRenderContrast = renderContrast;
    };
    const int32_t rowAlignBits = static_cast<int32_t>(GetLE32(h + 51));
    if (format > vx32RGB) return false;
    if (width < 0 || height < 0 || width > kMaxRawDimension || height > kMaxRawDimension) return false;
    if (rowAlignBits < 8 || rowAlignBits > 1024 || rowAlignBits % 8 != 0) return false;
    if (width == 0 || height == 0) {
      // The record of an empty buffer (a layer with no picture yet): no rows, then
      // the alpha flag and, when it is set, the AllMax byte of a channel of no rows.
      uint8_t tail[2] = {0, 0};
      if (!in.Get(tail, 1) || tail[0] > 1 || (tail[0] == 1 && !in.Get(tail + 1, 1))) return false;
      FreeImage(true);
      FPixelFormat = static_cast<TVXPixelFormat>(format);
      FRowAlignBits = rowAlignBits;
      takeSettings();
      FReallocate = true;
      return true;
    }
    if (format == vxNoFormat) return false;
    const int64_t rowLength = VXRowLength(width, VXBitsOf(static_cast<TVXPixelFormat>(format)), rowAlignBits);
    if (rowLength > std::numeric_limits<int32_t>::max()) return false;
    // Every row must be there before anything is allocated for it.
    const int64_t remaining = in.Remaining();
    if (remaining >= 0 && remaining < rowLength * height + 1) return false;

    // The record is read into a fresh buffer with this one's storage settings, which
    // takes this buffer's place only when the whole record has been read.
    TVXBitmap fresh;
    fresh.FLocation = FLocation;
    fresh.FFileStorageThreshold = FFileStorageThreshold;
    fresh.FAllocMethod = FAllocMethod;
    fresh.FTo1BitMethod = FTo1BitMethod;
    fresh.FIsAlpha = FIsAlpha;
    fresh.FRowAlignBits = rowAlignBits;
    const auto pixelFormat = static_cast<TVXPixelFormat>(format);
    if (!fresh.Allocate(width, height, pixelFormat) || fresh.FPixelFormat != pixelFormat) {
      // A TBitmap cannot hold (or would narrow) this format: it is read into memory.
      if (FLocation != vxTBitmap) return false;
      fresh.FreeImage();
      fresh.FLocation = vxMemory;
      fresh.FReallocate = true;
      if (!fresh.Allocate(width, height, pixelFormat)) return false;
    }
    for (int32_t i = 0; i < std::min(paletteCount, fresh.FPaletteLen); ++i)
      fresh.FPalette[i] = TVXRGB{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    {
      RowModesGuard modes(&fresh, TVXRowMapModes{vxrmStore});
      for (int32_t y = 0; y < height; ++y)
        if (!in.Get(fresh.Scanline(y), fresh.FRowSize)) return false;
      fresh.ReleaseMappedRows();
    }
    uint8_t hasAlpha = 0;
    if (!in.Get(&hasAlpha, 1)) return false;
    std::unique_ptr<TVXBitmap> alpha;
    bool alphaAllMax = false;
    if (hasAlpha == 1 && !FIsAlpha) {
      const int64_t alphaRow = AlphaRowLength(width);
      const int64_t left = in.Remaining();
      if (left >= 0 && left < alphaRow * height + 1) return false;
      alpha = CreateAsAlphaChannel(width, height, FLocation);
      if (alpha->IsEmpty() || alpha->FRowSize != alphaRow) return false;
      RowModesGuard modes(alpha.get(), TVXRowMapModes{vxrmStore});
      for (int32_t y = 0; y < height; ++y)
        if (!in.Get(alpha->Scanline(y), alpha->FRowSize)) return false;
      alpha->ReleaseMappedRows();
      uint8_t flag = 0;
      if (!in.Get(&flag, 1)) return false;
      alphaAllMax = flag != 0;
    } else if (hasAlpha > 1 || (hasAlpha == 1 && FIsAlpha)) {
      return false;
    }

    // Success: the new storage replaces the old.
    fresh.FAllMax = allMax;
    fresh.MoveStorageTo(this);
    if (alpha) {
      alpha->FAllMax = alphaAllMax;
      FAlphaChannel = alpha.release();
    }
    takeSettings();
    FReallocate = false;
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}
