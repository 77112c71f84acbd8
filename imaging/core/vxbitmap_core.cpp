// TVXBitmap: construction, allocation, row addressing, palette, pixel accessors,
// whole-buffer fill, the copies Assign and AssignImage, wrapping and queries.
#include <algorithm>
#include <cstring>
#include <limits>

#include "graphics.h"
#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxparallel.h"
#include "vxrefuse.h"

using namespace vxbitmap_impl;

namespace {

// Empties B after a copy or a reshape that could not be made. A TBitmap that B
// wraps for its owner stays wrapped, at no size, so that whoever owns it still
// finds it (and frees it).
void EmptyKeepingHost(TVXBitmap* B, bool FreeAlpha) {
  // The host is read first because FreeImage ends in ResetFields, which clears both the wrapped
  // flag and the host pointer.
  TBitmap* host = B->GetHostBitmapWrapped() ? B->GetHostBitmap() : nullptr;
  B->FreeImage(FreeAlpha);
  if (!host) return;
  // Emptying a surface only runs out of memory (a refusal noted; the framework
  // bitmap keeps its old surface until its owner frees it).
  VXRefuseOnExhaustion([&] {
    host->SetSize(0, 0);
    return true;
  });
  B->WrapTBitmap(host, false);
}

}  // namespace

// An override other than -1 wins outright. Otherwise the limit is physical memory divided by 1.3,
// so 13 GiB gives 10 GiB; a total of 0 means the amount is not known and gives 32 MiB.
int64_t VXDefaultFileStorageThreshold() {
  if (VXFileStorageOverride != -1) return VXFileStorageOverride;
  const int64_t total = VXGetTotalPhysicalMemory();
  if (total != 0) return static_cast<int64_t>(static_cast<double>(total) / 1.3);
  return 33554432;
}

// The file buffer object exists from the start, whatever the storage, because FreeImage and
// AllocateImage use it without a null check.
TVXBitmap::TVXBitmap() : FFileBuffer(std::make_unique<TVXFileBuffer>()) {
  FFileStorageThreshold = VXDefaultFileStorageThreshold();
}

// The result of Allocate is dropped here. A failed allocation shows only in the width and height,
// which are then zero.
TVXBitmap::TVXBitmap(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat) : TVXBitmap() {
  Allocate(Width, Height, PixelFormat);
}

TVXBitmap::~TVXBitmap() { FreeImage(true); }

// ---------------------------------------------------------------------------
// size and format

int32_t TVXBitmap::GetBitCount() {
  // While the pixels live in a TBitmap, the getters of this group call SyncFromTBitmap before they
  // return a field. Code that reads FWidth, FBitCount and the like directly skips that step.
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FBitCount;
}
int32_t TVXBitmap::GetHeight() {
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FHeight;
}
int32_t TVXBitmap::GetWidth() {
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FWidth;
}
TVXPixelFormat TVXBitmap::GetPixelFormat() {
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FPixelFormat;
}
int32_t TVXBitmap::GetRowSize() {
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FRowSize;
}
int32_t TVXBitmap::GetChannelCount() {
  if (FLocation == vxTBitmap) SyncFromTBitmap();
  return FChannelCount;
}

// ---------------------------------------------------------------------------
// allocation

bool TVXBitmap::Allocate(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat) {
  // An unchanged shape keeps the existing storage with its old pixels; nothing is cleared.
  // FReallocate, set by Assign and AssignImage, forces the full path even then.
  if (!FReallocate && Width == FWidth && Height == FHeight && PixelFormat == FPixelFormat) return true;
  // Taken on entry, before ReturnToHost, because the choice of allocator further down depends on
  // the state the caller left.
  const bool wasParked = Parked();
  ReturnToHost();
  if (FHostBitmapWrapped) {
    // The caller's TBitmap is reused and resized; only what is ours goes.
    delete FAlphaChannel;
    FAlphaChannel = nullptr;
    FPalette.reset();
    FPaletteLen = 0;
  } else {
    FreeImage(true);
  }
  // These come after the release, since FreeImage zeroes the size. They are also the request:
  // AllocateImage takes no parameters and works from these fields.
  FWidth = Width;
  FHeight = Height;
  FPixelFormat = PixelFormat;
  // A buffer already kept in memory beside its TBitmap may stay there.
  const bool ok = wasParked ? AllocateForCopy() : AllocateImage();
  // Cleared after a failure too. The same valid request still tries again next time, because a
  // failed allocation leaves a size of zero that does not match it.
  FReallocate = false;
  return ok;
}

// Gives the bitmap a new shape for a caller that will write every pixel, so old contents may
// remain in the block. An existing alpha channel is kept and reshaped along with it. On false the
// bitmap is empty and its alpha channel is gone.
bool TVXBitmap::ReshapeForOverwrite(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat) {
  // Paletted images are turned away because the paths below that call TakeShape never create a
  // palette.
  if (Width < 1 || Height < 1 || PixelFormat == vxNoFormat || PixelFormat >= VXPixelFormatCount ||
      PixelFormat == vx8p) {
    EmptyKeepingHost(this, true);
    return false;
  }
  const int32_t bits = VXBitsOf(PixelFormat);
  // Computed in 64 bits and then checked, because FRowSize holds only 32. With both factors below
  // 2^31, the product with Height cannot overflow either.
  const int64_t rowLength = VXRowLength(Width, bits, FRowAlignBits);
  if (rowLength <= 0 || rowLength > std::numeric_limits<int32_t>::max()) {
    EmptyKeepingHost(this, true);
    return false;
  }
  const int64_t size = rowLength * Height;
  // Only a block that this object allocated itself, with no palette attached, may be given a new
  // shape in place.
  const bool ownMemory = FLocation == vxMemory && FMemoryBlock && !FMemoryWrapped && !FHostBitmapWrapped &&
                         FAcquiredRows.empty() && FPaletteLen == 0;
  // The block is reused when the new size fits and takes more than half of it. With a block of
  // 1,000,000 bytes, 600,000 stays, while 400,000 gets a smaller block so that a large one is not
  // held for a small picture. The spare 1/32 of a new block serves this test: 1080 rows of 5760
  // bytes need 6,220,800 bytes and get 6,415,200, so rows of up to 5940 bytes still fit.
  if (ownMemory && size <= FBlockSize && size > FBlockSize / 2) {
    TakeShape(Width, Height, PixelFormat, rowLength);
  } else {
    ReturnToHost();
    const bool inMemory = FLocation == vxMemory || FLocation == vxFile;
    if (FHostBitmapWrapped || FMemoryWrapped || !inMemory || size >= FFileStorageThreshold) {
      // Not a block of our own in memory: as Allocate makes it.
      TVXBitmap* alpha = FAlphaChannel;
      // Allocate deletes the alpha channel it finds, so the channel is detached for the call. It
      // is put back before the result is tested, so that the failure path can free it.
      FAlphaChannel = nullptr;
      const bool ok = Allocate(Width, Height, PixelFormat);
      FAlphaChannel = alpha;
      if (!ok) {
        EmptyKeepingHost(this, true);
        return false;
      }
    } else {
      // The alpha channel survives this call. TakeShape has to follow it, because FreeImage zeroes
      // the shape.
      FreeImage(false);
      FLocation = vxMemory;
      TakeShape(Width, Height, PixelFormat, rowLength);
      // A few percent of room: the next size (the same picture on a canvas a few
      // pixels wider) fits without a new block; pages never written cost nothing.
      if (!AllocateMemory(size + size / 32)) {
        EmptyKeepingHost(this, true);
        return false;
      }
    }
    FReallocate = false;
  }
  // The new contents are unknown, and a reused block would otherwise carry the flag of the old
  // picture.
  FAllMax = false;
  // The channel must have the size of the picture, so a failure here empties the whole bitmap
  // instead of leaving the two out of step.
  if (FAlphaChannel && !FAlphaChannel->ReshapeForOverwrite(Width, Height, vx8g)) {
    EmptyKeepingHost(this, true);
    return false;
  }
  return true;
}

// Sets the geometry only; storage, palette and FLocation are the caller's business. RowLength must
// already be known to fit in 32 bits.
void TVXBitmap::TakeShape(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat, int64_t RowLength) {
  FWidth = Width;
  FHeight = Height;
  FPixelFormat = PixelFormat;
  FBitCount = VXBitsOf(PixelFormat);
  FChannelCount = VXChannelsOf(PixelFormat);
  FRowSize = static_cast<int32_t>(RowLength);
}

// Forgets the storage pointers without freeing what they point to, so the memory block and the
// host bitmap must be dealt with first. FLocation, FPixelFormat, FRowAlignBits and the alpha
// channel are left alone.
void TVXBitmap::ResetFields() {
  FPixelBase = nullptr;
  FMemoryBlock = nullptr;
  FBlockSize = 0;
  FHostBitmap = nullptr;
  FPalette.reset();
  FPaletteLen = 0;
  FWidth = FHeight = FRowSize = FBitCount = FChannelCount = 0;
  FAllMax = false;
  FHostBitmapWrapped = false;
  FMemoryWrapped = false;
}

// Builds storage for the shape in FWidth, FHeight and FPixelFormat, at the place named by
// FLocation. It does not release earlier storage. A failure zeroes the geometry but keeps
// FPixelFormat and FLocation, and AllocateForCopy relies on that for its second attempt.
bool TVXBitmap::AllocateImage() {
  auto fail = [this] {
    FPalette.reset();
    FPaletteLen = 0;
    FWidth = FHeight = FRowSize = FBitCount = FChannelCount = 0;
    FAllMax = false;
    return false;
  };
  if (FWidth < 1 || FHeight < 1 || FPixelFormat == vxNoFormat || FPixelFormat >= VXPixelFormatCount) return fail();
  if (FPixelFormat == vx8p) {
    FPalette.reset(new (std::nothrow) TVXRGB[256]());
    if (!FPalette) return fail();
    FPaletteLen = 256;
  } else {
    FPalette.reset();
    FPaletteLen = 0;
  }
  FBitCount = VXBitsOf(FPixelFormat);
  FChannelCount = VXChannelsOf(FPixelFormat);
  const int64_t rowLength = VXRowLength(FWidth, FBitCount, FRowAlignBits);
  if (rowLength <= 0 || rowLength > std::numeric_limits<int32_t>::max()) return fail();
  FRowSize = static_cast<int32_t>(rowLength);
  const int64_t size = rowLength * FHeight;

  // Memory and file trade places around the threshold, and a size exactly equal to it stays where
  // it is. Storage in a TBitmap is never moved by size.
  if (FLocation == vxFile && size < FFileStorageThreshold)
    FLocation = vxMemory;
  else if (FLocation == vxMemory && size > FFileStorageThreshold)
    FLocation = vxFile;
  // When no file can be had, the image falls back to memory. The test for vxMemory below is
  // therefore a separate statement, evaluated after this change.
  if (FLocation == vxFile && !FFileBuffer->AllocateFile("IMG", size)) {
    FFileBuffer->ReleaseFile();
    FLocation = vxMemory;
  }
  if (FLocation == vxMemory) {
    if (!AllocateMemory(size)) return fail();
  } else if (FLocation == vxTBitmap) {
    if (!AllocateHostBitmap()) return fail();
  }
  FAllMax = false;
  return true;
}

// Sets up a zero-filled block whose pixel base lies on a 32-byte boundary. It overwrites
// FMemoryBlock, so any earlier block has to be freed first.
bool TVXBitmap::AllocateMemory(int64_t Size) {
  // A block larger than the machine's memory cannot be used sensibly: refuse it
  // instead of letting the allocator fail in an undefined way.
  const int64_t total = VXGetTotalPhysicalMemory();
  if (Size <= 0) return false;
  // A total of 0 means the machine's memory is not known, and the check is then skipped.
  if (total > 0 && Size > total) return VXRefuseAllocation();
  void* block = nullptr;
  // The heap and the library's own allocator are one here (zero-filled, large
  // blocks advised to huge pages).
  switch (FAllocMethod) {
    case vxamGlobal: block = VXGlobalAlloc(Size + 32); break;
    default: block = VXAllocMem(Size + 32); break;
  }
  if (!block) return false;
  FMemoryBlock = static_cast<uint8_t*>(block);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(FMemoryBlock);
  // Moves up to the next multiple of 32: an address with remainder 20 advances 12 bytes, one with
  // remainder 0 stays. The shift is at most 31, so the 32 extra bytes always leave Size usable.
  // FMemoryBlock keeps the unshifted address, which is the one to free.
  FPixelBase = FMemoryBlock + ((32 - (addr & 31)) & 31);
  FBlockSize = Size;
  FMemoryWrapped = false;
  return true;
}

// A wrapped block belongs to the caller and is only forgotten. FAllocMethod must still be the one
// used for allocating, because it selects the matching free function.
void TVXBitmap::FreeMemoryBlock() {
  if (FMemoryBlock && !FMemoryWrapped) {
    void* p = FMemoryBlock;
    switch (FAllocMethod) {
      case vxamGlobal: VXGlobalFree(p); break;
      default: VXFreeMem(p); break;
    }
  }
  FMemoryBlock = nullptr;
  FPixelBase = nullptr;
  FBlockSize = 0;
}

// Releases every kind of storage, whichever is in use. FLocation is kept, so the next allocation
// starts from the same kind of storage.
void TVXBitmap::FreeImage(bool FreeAlpha) {
  if (FreeAlpha && FAlphaChannel) {
    delete FAlphaChannel;
    FAlphaChannel = nullptr;
  }
  FPalette.reset();
  // Mapped rows go before the file behind them is released, and ResetFields comes last because the
  // steps before it still need the pointers.
  DiscardMappedRows();
  FFileBuffer->ReleaseFile();
  FreeMemoryBlock();
  DestroyHostBitmap();
  FreeScanlineTable();
  ResetFields();
}

// ---------------------------------------------------------------------------
// rows

uint8_t* TVXBitmap::Scanline(int32_t Row) {
  // Row 0 is the top of the picture, but memory holds the bottom row first. With 3 rows of 8
  // bytes, row 0 starts at offset 16 and row 2 at offset 0. Row is not checked against the height.
  switch (FLocation) {
    case vxMemory: return FPixelBase + int64_t{FRowSize} * (FHeight - Row - 1);
    case vxTBitmap: return FScanlineTable[static_cast<size_t>(Row)];
    default: return MapFileRow(Row);
  }
}

// ---------------------------------------------------------------------------
// palette

TVXRGB TVXBitmap::GetPaletteColor(int32_t Index) {
  // An index outside the palette, or a bitmap without one, yields a default colour instead of an
  // error.
  if (Index >= 0 && Index < FPaletteLen && FPalette) return FPalette[Index];
  return TVXRGB{};
}

void TVXBitmap::SetPaletteColor(int32_t Index, TVXRGB Color) {
  if (Index < 0 || Index >= FPaletteLen || !FPalette) return;
  FPalette[Index] = Color;
  // A TBitmap holds a palette of its own, so each change is passed on to it.
  SyncPaletteToTBitmap();
}

// ---------------------------------------------------------------------------
// pixel accessors

uint8_t TVXBitmap::GetPixel8(int32_t X, int32_t Y) { return Scanline(Y)[X]; }
void TVXBitmap::SetPixel8(int32_t X, int32_t Y, uint8_t Value) {
  Scanline(Y)[X] = Value;
  // FAllMax may only be lost here, never gained: writing 255 to the last darker pixel does not set
  // it. False therefore means "not known to be all maximum".
  if (Value != 255) FAllMax = false;
}
uint16_t TVXBitmap::GetPixel16(int32_t X, int32_t Y) { return LoadAt<uint16_t>(Scanline(Y) + int64_t{X} * 2); }
void TVXBitmap::SetPixel16(int32_t X, int32_t Y, uint16_t Value) {
  StoreAt(Scanline(Y) + int64_t{X} * 2, Value);
  if (Value != 65535) FAllMax = false;
}
float TVXBitmap::GetPixel32f(int32_t X, int32_t Y) { return LoadAt<float>(Scanline(Y) + int64_t{X} * 4); }
void TVXBitmap::SetPixel32f(int32_t X, int32_t Y, float Value) {
  StoreAt(Scanline(Y) + int64_t{X} * 4, Value);
  // Written as a negation so that NaN, which fails every comparison, clears the flag as well.
  if (!(Value >= 1.0f)) FAllMax = false;
}
uint32_t TVXBitmap::GetPixel32(int32_t X, int32_t Y) { return LoadAt<uint32_t>(Scanline(Y) + int64_t{X} * 4); }
void TVXBitmap::SetPixel32(int32_t X, int32_t Y, uint32_t Value) { StoreAt(Scanline(Y) + int64_t{X} * 4, Value); }
TVXRGB TVXBitmap::GetPixel24(int32_t X, int32_t Y) { return LoadAt<TVXRGB>(Scanline(Y) + int64_t{X} * 3); }
void TVXBitmap::SetPixel24(int32_t X, int32_t Y, TVXRGB Value) { StoreAt(Scanline(Y) + int64_t{X} * 3, Value); }
TVXRGB* TVXBitmap::GetPixel24Ptr(int32_t X, int32_t Y) {
  return reinterpret_cast<TVXRGB*>(Scanline(Y) + int64_t{X} * 3);
}
TVXRGB48 TVXBitmap::GetPixel48(int32_t X, int32_t Y) { return LoadAt<TVXRGB48>(Scanline(Y) + int64_t{X} * 6); }
void TVXBitmap::SetPixel48(int32_t X, int32_t Y, TVXRGB48 Value) {
  StoreAt(Scanline(Y) + int64_t{X} * 6, Value);
  if (Value.r < 65535 || Value.g < 65535 || Value.b < 65535) FAllMax = false;
}

// Reads a pixel of any supported format as 8-bit RGB, converting where needed. An empty bitmap
// gives the default colour, but coordinates are not checked.
TVXRGB TVXBitmap::GetPixelRGB(int32_t X, int32_t Y) {
  if (IsEmpty()) return TVXRGB{};
  const uint8_t* row = Scanline(Y);
  switch (FPixelFormat) {
    case vx1g: {
      // The leftmost pixel sits in the highest bit. X = 10 reads byte 1 with mask 0x20.
      const uint8_t v = (row[X >> 3] & (0x80 >> (X & 7))) ? 255 : 0;
      return TVXRGB{v, v, v};
    }
    case vx8p: return GetPaletteColor(row[X]);
    case vx8g: return TVXRGB{row[X], row[X], row[X]};
    case vx16g: {
      // Only the high byte is kept, so 0xABCD becomes 0xAB.
      const uint8_t v = static_cast<uint8_t>(LoadAt<uint16_t>(row + int64_t{X} * 2) >> 8);
      return TVXRGB{v, v, v};
    }
    case vx24RGB: return LoadAt<TVXRGB>(row + int64_t{X} * 3);
    case vx32f: {
      const uint8_t v = FloatToByte(LoadAt<float>(row + int64_t{X} * 4));
      return TVXRGB{v, v, v};
    }
    case vxCMYK: {
      TVXRGB c;
      VXCMYKToRGB(LoadAt<int32_t>(row + int64_t{X} * 4), c);
      return c;
    }
    case vxRGB48: {
      const TVXRGB48 p = LoadAt<TVXRGB48>(row + int64_t{X} * 6);
      return VXCreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.b >> 8));
    }
    case vxCIELab: return VXCIELabToRGB(LoadAt<TVXCIELab>(row + int64_t{X} * 3));
    // Takes the first three of the four bytes; the last plays no part.
    case vx32RGB: return LoadAt<TVXRGB>(row + int64_t{X} * 4);
    default: return TVXRGB{};
  }
}

// ---------------------------------------------------------------------------
// fill

void TVXBitmap::Fill(double Value) {
  // Value is read according to the format: a sample for the grey formats, a palette index for
  // vx8p, a colour number for the colour formats. Only vx32f uses its fraction. For all formats
  // but vx32RGB, one row is built and then copied to every row.
  if (IsEmpty()) return;
  const int32_t n = Trunc(Value);
  const TVXRGB colour = VXColorToRGB(n);
  const bool white = colour == TVXRGB{255, 255, 255};
  const int32_t w = FWidth;
  // Starts at zero so that the alignment padding after the last pixel has a defined value.
  std::vector<uint8_t> pattern(static_cast<size_t>(FRowSize), 0);
  uint8_t* p = pattern.data();
  switch (FPixelFormat) {
    case vx1g:
      std::fill(pattern.begin(), pattern.end(), n != 0 ? 255 : 0);
      FAllMax = n != 0;
      break;
    case vx8p:
    case vx8g:
      std::fill(pattern.begin(), pattern.end(), static_cast<uint8_t>(n));
      FAllMax = n == 255;
      break;
    case vx16g:
      for (int32_t x = 0; x < w; ++x) StoreAt(p + x * 2, static_cast<uint16_t>(n));
      FAllMax = n == 65535;
      break;
    case vx24RGB:
      for (int32_t x = 0; x < w; ++x) StoreAt(p + int64_t{x} * 3, colour);
      FAllMax = white;
      break;
    case vx32f:
      for (int32_t x = 0; x < w; ++x) StoreAt(p + int64_t{x} * 4, static_cast<float>(Value));
      FAllMax = Value == 1.0;
      break;
    case vxCMYK: {
      const int32_t cmyk = VXRGBToCMYK(colour);
      for (int32_t x = 0; x < w; ++x) StoreAt(p + int64_t{x} * 4, cmyk);
      FAllMax = white;
      break;
    }
    case vxRGB48: {
      // Multiplying by 257 repeats the byte in both halves: 128 becomes 0x8080 and 255 becomes
      // 65535. Taking the high byte, as GetPixelRGB does, gives the original value back.
      const TVXRGB48 v{static_cast<uint16_t>(colour.r * 257), static_cast<uint16_t>(colour.g * 257),
                       static_cast<uint16_t>(colour.b * 257)};
      for (int32_t x = 0; x < w; ++x) StoreAt(p + int64_t{x} * 6, v);
      FAllMax = white;
      break;
    }
    case vxCIELab: {
      const TVXCIELab lab = VXRGBToCIELab(colour);
      for (int32_t x = 0; x < w; ++x) StoreAt(p + int64_t{x} * 3, lab);
      FAllMax = white;
      break;
    }
    case vx32RGB: {
      // The fourth byte of every pixel keeps its value.
      for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* row = Scanline(y);
        for (int32_t x = 0; x < w; ++x) StoreAt(row + int64_t{x} * 4, colour);
      }
      FAllMax = white;
      // Leaves before the row copy below, which would put the pattern's zeros over the fourth
      // bytes.
      return;
    }
    default: return;
  }
  if (FLocation == vxMemory) {
    // All rows are equal, so their bottom-up order does not matter and the block can be filled
    // straight from its base.
    VXParallelRows(FHeight, int64_t{FRowSize} * FHeight, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) std::memcpy(FPixelBase + int64_t{FRowSize} * y, p, pattern.size());
    });
    return;
  }
  // Store mode is enough, since each row is overwritten in full, padding included.
  RowModesGuard guard(this, TVXRowMapModes{vxrmStore});
  for (int32_t y = 0; y < FHeight; ++y) std::memcpy(Scanline(y), p, pattern.size());
  ReleaseMappedRows();
}

// ---------------------------------------------------------------------------
// copies

bool TVXBitmap::AllocateForCopy() {
  // Saved because a failed AllocateImage zeroes them, and the second attempt needs them again.
  const int32_t w = FWidth, h = FHeight;
  if (AllocateImage()) return true;
  // A copy of a format that a TBitmap cannot hold goes to memory instead of being lost.
  if (FLocation != vxTBitmap || w < 1 || h < 1) return false;
  FLocation = vxMemory;
  FWidth = w;
  FHeight = h;
  return AllocateImage();
}

// Copies the area both bitmaps share. Both must already be allocated, and their formats must match
// except for the narrowing case below.
void TVXBitmap::CopyRowsFrom(TVXBitmap* Source) {
  RowModesGuard sourceModes(Source, TVXRowMapModes{vxrmLoad});
  RowModesGuard ownModes(this, TVXRowMapModes{vxrmStore});
  if (FLocation == vxFile && Source->FLocation == vxFile && FRowSize == Source->FRowSize &&
      FHeight == Source->FHeight) {
    // Both sides let go of their mapped rows before the files are copied directly. This path needs
    // equal row sizes and heights because the data goes over as one run of bytes.
    Source->ReleaseMappedRows();
    ReleaseMappedRows();
    Source->FFileBuffer->CopyTo(FFileBuffer.get(), int64_t{FRowSize} * FHeight, 0);
    return;
  }
  // Row lengths can differ when the two sides align rows differently; the shorter one keeps the
  // copy inside both.
  const size_t n = static_cast<size_t>(std::min(FRowSize, Source->FRowSize));
  const int32_t rows = std::min(FHeight, Source->FHeight);
  // A TBitmap narrows 16-bit grey to 8 bits: the samples keep their high bytes.
  const bool narrow = Source->FPixelFormat == vx16g && FPixelFormat == vx8g;
  const int32_t w = std::min(FWidth, Source->FWidth);
  VXParallelRows(rows, VXRowWork({this, Source}), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* d = Scanline(y);
      const uint8_t* s = Source->Scanline(y);
      if (narrow) {
        // The high byte of a sample is stored second, so 0xABCD lies as CD AB and AB is taken.
        for (int32_t x = 0; x < w; ++x) d[x] = s[x * 2 + 1];
      } else {
        std::memcpy(d, s, n);
      }
    }
  });
  ReleaseMappedRows();
  Source->ReleaseMappedRows();
}

void TVXBitmap::Assign(TObject* Source) {
  if (auto* src = dynamic_cast<TVXBitmap*>(Source)) {
    if (src == this) return;
    // Makes a later Allocate build new storage even if the shape is the same.
    FReallocate = true;
    // An empty source leaves a bitmap held in a TBitmap as it was; with other storage it empties
    // the target further down.
    if (FLocation == vxTBitmap && src->IsEmpty()) return;
    // Alpha channels and wrapped memory skip this route and are overwritten directly below.
    if (!IsEmpty() && !src->IsEmpty() && !FIsAlpha && !FMemoryWrapped) {
      // A picture is given up only for a whole copy: one made beside it, in the
      // same kind of storage, which it then takes over. A copy that memory did not
      // allow leaves the picture as it was.
      TVXBitmap copy;
      copy.FLocation = FLocation;
      copy.FFileStorageThreshold = FFileStorageThreshold;
      copy.FAllocMethod = FAllocMethod;
      // The temporary is still empty, so this nested call takes the direct route and goes no
      // deeper. Until TakeOver, both pictures exist at once.
      copy.Assign(src);
      if (copy.IsEmpty()) return;
      FRowAlignBits = src->FRowAlignBits;
      if (!TakeOver(&copy)) return;
      FTo1BitMethod = src->FTo1BitMethod;
      FReallocate = true;
      return;
    }
    ReturnToHost();
    if (FHostBitmapWrapped) {
      delete FAlphaChannel;
      FAlphaChannel = nullptr;
    } else {
      FreeImage(true);
    }
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FPixelFormat = src->FPixelFormat;
    FRowAlignBits = src->FRowAlignBits;
    if (!src->IsEmpty() && AllocateForCopy()) {
      // Set after the allocation, because AllocateImage clears the flag.
      FAllMax = src->FAllMax;
      CopyRowsFrom(src);
      // An alpha channel does not get an alpha channel of its own.
      if (!FIsAlpha) {
        if (!src->FAlphaChannel) {
          RemoveAlphaChannel(false);
        } else if (!CopyAlphaFrom(src->FAlphaChannel)) {
          // A copy without its transparency is not a copy: it fails whole, as when
          // the pixels themselves cannot be allocated.
          EmptyKeepingHost(this, true);
          FTo1BitMethod = src->FTo1BitMethod;
          return;
        }
      }
      // Formats without a palette have a length of 0, and nothing is copied for them.
      const int32_t n = std::min(FPaletteLen, src->FPaletteLen);
      if (n > 0) std::copy(src->FPalette.get(), src->FPalette.get() + n, FPalette.get());
      SyncPaletteToTBitmap();
    } else {
      EmptyKeepingHost(this, true);
    }
    FTo1BitMethod = src->FTo1BitMethod;
    return;
  }
  if (TBitmap* bitmap = AsTBitmap(Source)) CopyFromTBitmap(bitmap);
}

// Assign reports no result, so success is judged by comparing sizes: a channel that could not be
// allocated comes out empty. Such a channel is removed, and the caller then gives up the whole
// copy.
bool TVXBitmap::CopyAlphaFrom(TVXBitmap* Channel) {
  TVXBitmap* alpha = GetAlphaChannel();
  if (!alpha) return false;
  alpha->Assign(Channel);
  if (alpha->GetWidth() == Channel->GetWidth() && alpha->GetHeight() == Channel->GetHeight()) return true;
  RemoveAlphaChannel(false);
  return false;
}

// Copies pixels and palette only; the alpha channel, row alignment and FTo1BitMethod stay this
// bitmap's own. Unlike Assign, it ignores an empty source and releases the old picture before
// allocating, so a failure leaves the bitmap empty.
void TVXBitmap::AssignImage(TVXBitmap* Source) {
  if (!Source || Source == this || Source->IsEmpty()) return;
  FReallocate = true;
  ReturnToHost();
  if (!FHostBitmapWrapped) {
    FreeImage(false);
  } else {
    FPalette.reset();
    FPaletteLen = 0;
  }
  FWidth = Source->FWidth;
  FHeight = Source->FHeight;
  FPixelFormat = Source->FPixelFormat;
  if (!AllocateForCopy()) {
    // Empty, and so without an alpha channel of the old size.
    EmptyKeepingHost(this, true);
    return;
  }
  // The source's flag is not taken over; false is the value that promises nothing.
  FAllMax = false;
  CopyRowsFrom(Source);
  const int32_t n = std::min(FPaletteLen, Source->FPaletteLen);
  if (n > 0) std::copy(Source->FPalette.get(), Source->FPalette.get() + n, FPalette.get());
  SyncPaletteToTBitmap();
}

// ---------------------------------------------------------------------------
// wrapping foreign storage

void TVXBitmap::WrapMemory(void* Data, int32_t Width, int32_t Height, TVXPixelFormat PixelFormat, bool FreeFirst) {
  // Nothing to wrap leaves the buffer as it is (unless asked to free it first);
  // wrapping a block releases storage of our own in any case, so it never leaks.
  if (!Data) {
    if (FreeFirst) FreeImage(true);
    return;
  }
  // For a real block, FreeFirst decides only whether the alpha channel goes too.
  FreeImage(FreeFirst);
  const int32_t bits = VXBitsOf(PixelFormat);
  const int64_t rowLength = VXRowLength(Width, bits, FRowAlignBits);
  // An unusable shape leaves the bitmap empty, as the old contents are already released.
  if (Width < 1 || Height < 1 || rowLength <= 0 || rowLength > std::numeric_limits<int32_t>::max()) return;
  if (PixelFormat == vx8p) {
    FPalette.reset(new TVXRGB[256]());
    FPaletteLen = 256;
  }
  TakeShape(Width, Height, PixelFormat, rowLength);
  FLocation = vxMemory;
  // Keeps FreeMemoryBlock from freeing the caller's block and ReshapeForOverwrite from reusing it.
  FMemoryWrapped = true;
  FPixelBase = FMemoryBlock = static_cast<uint8_t*>(Data);
}

// ---------------------------------------------------------------------------
// queries

bool TVXBitmap::IsAllZero() {
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* row = Scanline(y);
    for (int32_t i = 0; i < FRowSize; ++i)
      if (row[i] != 0) return false;
  }
  return true;
}

bool TVXBitmap::IsGrayScale() {
  auto grey = [](TVXRGB c) { return c.r == c.g && c.g == c.b; };
  switch (FPixelFormat) {
    // Judged by the palette alone, so one coloured entry gives false even if no pixel uses it.
    case vx8p:
      for (int32_t i = 0; i < FPaletteLen; ++i)
        if (!grey(FPalette[i])) return false;
      return true;
    case vx24RGB:
    case vx32RGB: {
      // The fourth byte of a 32-bit pixel is stepped over and not compared.
      const int32_t step = FPixelFormat == vx24RGB ? 3 : 4;
      for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = Scanline(y);
        for (int32_t x = 0; x < FWidth; ++x, row += step)
          if (row[0] != row[1] || row[1] != row[2]) return false;
      }
      return true;
    }
    case vxRGB48:
      for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = Scanline(y);
        for (int32_t x = 0; x < FWidth; ++x) {
          const TVXRGB48 p = LoadAt<TVXRGB48>(row + int64_t{x} * 6);
          if (p.r != p.g || p.g != p.b) return false;
        }
      }
      return true;
    case vxCMYK:
      for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = Scanline(y);
        for (int32_t x = 0; x < FWidth; ++x) {
          TVXRGB c;
          // Judged after conversion to RGB, not by the ink values themselves.
          VXCMYKToRGB(LoadAt<int32_t>(row + int64_t{x} * 4), c);
          if (!grey(c)) return false;
        }
      }
      return true;
    case vxCIELab:
      for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = Scanline(y);
        // The second and third bytes carry the colour; a pixel is neutral when both are zero.
        for (int32_t x = 0; x < FWidth; ++x)
          if (row[x * 3 + 1] != 0 || row[x * 3 + 2] != 0) return false;
      }
      return true;
    // The remaining image formats hold a single sample per pixel and cannot show colour.
    default: return true;
  }
}
