// Where the pixels of a TVXBitmap live: the memory allocators, the temporary-file
// store with its mapped rows, moving storage between buffers and locations.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxrefuse.h"

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ADDRESS_SANITIZER 1
#endif
#endif

using namespace vxbitmap_impl;

// ---------------------------------------------------------------------------
// allocators

namespace {
std::atomic<int64_t> AllocationsCounted{0};
std::atomic<int64_t> AllocationToFail{0};
std::atomic<bool> FailOnwards{false};
}  // namespace

void VXFailAllocationAt(int64_t N) {
  AllocationToFail = std::max<int64_t>(N, 0);
  FailOnwards = false;
  AllocationsCounted = 0;
}

void VXFailAllocationsFrom(int64_t N) {
  VXFailAllocationAt(N);
  FailOnwards = N > 0;
}

int64_t VXCountedAllocations() { return AllocationsCounted; }

namespace {
thread_local int64_t MemoryRefusals = 0;
}  // namespace

int64_t VXMemoryRefusals() { return MemoryRefusals; }

void VXNoteMemoryRefused() { ++MemoryRefusals; }

bool VXAllocationRefused() {
  const int64_t n = ++AllocationsCounted;
  const int64_t fail = AllocationToFail.load();
  if (fail == 0 || (FailOnwards ? n < fail : n != fail)) return false;
  VXRefuseAllocation();
  return true;
}

namespace {

// Every block starts with a small header in front of the caller's bytes: how the
// block was had (the length of its own mapping, or 0 for the heap), so that it is
// given back the same way, and how many bytes the caller asked for.
constexpr int64_t kHeapHeader = 32;
// A mapped block's header takes a whole cache line, so the caller's bytes keep the
// alignment of the mapping up to 64 bytes.
constexpr int64_t kMappedHeader = 64;
constexpr uint64_t kHugePage = uint64_t{2} << 20;
// From this size on a block is a mapping of its own, aligned to and rounded up to
// whole huge pages: fresh anonymous pages are already zero (no fill is needed),
// and every page of the block, its first and last included, can be a huge page.
// The first write to a small page of fresh memory costs a fault, on virtual
// machines far more than the write itself; a huge page takes one fault for 512.
constexpr int64_t kMappedFrom = int64_t{4} << 20;
// Under AddressSanitizer every block comes from the heap it watches: a read or write
// past a large picture's last row is reported there as anywhere else, and a picture
// never freed is a leak it finds. Growing such a block is a copy.
#ifdef VX_ADDRESS_SANITIZER
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

struct TBlockHeader {
  uint64_t MappedLength;  // 0: from the heap
  uint64_t Offset;        // from the start of the mapping or heap block to the caller's bytes
  uint64_t Size;          // the caller's bytes
};

uint8_t* MapBlock(int64_t Size, uint64_t& Length) {
  Length = (static_cast<uint64_t>(Size) + kMappedHeader + kHugePage - 1) & ~(kHugePage - 1);
  // One huge page more than needed, so that an aligned start can be cut out of it.
  void* m = ::mmap(nullptr, Length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (raw + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (start > raw) ::munmap(m, start - raw);
  const uintptr_t end = raw + Length + kHugePage;
  if (end > start + Length) ::munmap(reinterpret_cast<void*>(start + Length), end - start - Length);
  auto* base = reinterpret_cast<uint8_t*>(start);
  ::madvise(base, Length, MADV_HUGEPAGE);
  return base;
}

// A large heap block (as the sanitizer builds have them) grown by a copy into a new
// block; the old one is freed.
bool GrowHeapBlock(void*& P, int64_t Size) {
  auto* p = static_cast<uint8_t*>(P);
  TBlockHeader header;
  std::memcpy(&header, p - sizeof(header), sizeof(header));
  if (static_cast<uint64_t>(Size) <= header.Size) return true;
  if (VXAllocationRefused()) return false;
  auto* base = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(Size + kHeapHeader), 1));
  if (!base) return false;
  uint8_t* q = base + kHeapHeader;
  const TBlockHeader grown{0, kHeapHeader, static_cast<uint64_t>(Size)};
  std::memcpy(q - sizeof(grown), &grown, sizeof(grown));
  std::memcpy(q, p, header.Size);
  std::free(p - header.Offset);
  P = q;
  return true;
}

}  // namespace

void* VXAllocMem(int64_t Size) {
  if (Size <= 0 || static_cast<uint64_t>(Size) > std::numeric_limits<size_t>::max() / 2) return nullptr;
  if (VXAllocationRefused()) return nullptr;
  TBlockHeader header{0, 0, static_cast<uint64_t>(Size)};
  uint8_t* base = nullptr;
  if (kMapLargeBlocks && Size >= kMappedFrom) {
    base = MapBlock(Size, header.MappedLength);
    header.Offset = kMappedHeader;
  } else {
    base = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(Size + kHeapHeader), 1));
    header.Offset = kHeapHeader;
  }
  if (!base) {
    VXRefuseAllocation();
    return nullptr;
  }
  uint8_t* p = base + header.Offset;
  std::memcpy(p - sizeof(header), &header, sizeof(header));
  return p;
}

bool VXGrowMem(void*& P, int64_t Size) {
  if (!P || Size <= 0 || static_cast<uint64_t>(Size) > std::numeric_limits<size_t>::max() / 2) return false;
  auto* p = static_cast<uint8_t*>(P);
  TBlockHeader header;
  std::memcpy(&header, p - sizeof(header), sizeof(header));
  if (!header.MappedLength)
    return !kMapLargeBlocks && static_cast<int64_t>(header.Size) >= kMappedFrom && GrowHeapBlock(P, Size);
  const uint64_t length = (static_cast<uint64_t>(Size) + header.Offset + kHugePage - 1) & ~(kHugePage - 1);
  if (length <= header.MappedLength) return true;
  if (VXAllocationRefused()) return false;
  // The block moves to a place of its own aligned to a huge page (its pages are
  // moved, not copied, and huge ones stay huge); the place is taken first so that
  // nothing else can be mapped there in between.
  void* m = ::mmap(nullptr, length + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  const auto raw = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (raw + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  void* moved = ::mremap(p - header.Offset, header.MappedLength, length, MREMAP_MAYMOVE | MREMAP_FIXED,
                         reinterpret_cast<void*>(start));
  if (moved == MAP_FAILED) {
    ::munmap(m, length + kHugePage);
    return false;
  }
  if (start > raw) ::munmap(m, start - raw);
  const uintptr_t end = raw + length + kHugePage;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - start - length);
  auto* base = static_cast<uint8_t*>(moved);
  ::madvise(base, length, MADV_HUGEPAGE);
  header.MappedLength = length;
  header.Size = static_cast<uint64_t>(Size);
  p = base + header.Offset;
  std::memcpy(p - sizeof(header), &header, sizeof(header));
  P = p;
  return true;
}

bool VXAllocWorkBuffer(std::vector<uint8_t>& V, int64_t Count) {
  V.clear();
  V.shrink_to_fit();
  if (Count < 0 || static_cast<uint64_t>(Count) > V.max_size() || VXAllocationRefused()) return false;
  return VXRefuseOnExhaustion([&] {
    V.assign(static_cast<size_t>(Count), 0);
    return true;
  });
}

void VXFreeMem(void*& P) {
  if (!P) return;
  auto* p = static_cast<uint8_t*>(P);
  TBlockHeader header;
  std::memcpy(&header, p - sizeof(header), sizeof(header));
  if (header.MappedLength)
    ::munmap(p - header.Offset, header.MappedLength);
  else
    std::free(p - header.Offset);
  P = nullptr;
}

void* VXGlobalAlloc(int64_t Size) { return VXAllocMem(Size); }

void VXGlobalFree(void*& P) { VXFreeMem(P); }

int64_t VXGetTotalPhysicalMemory() {
  static const int64_t total = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return int64_t{0};
    return int64_t{pages} * pageSize;
  }();
  return total;
}

// ---------------------------------------------------------------------------
// temporary files

TVXTemporaryFileStream::TVXTemporaryFileStream(const String& Prefix, const String& Dir) try
    : TTempFileStream(Prefix, Dir.empty() ? VXTempPath() : Dir) {
  // Image files run to hundreds of megabytes: none may outlive a process that ends
  // without freeing its images or is killed.
  Unlink();
} catch (const EFCreateError&) {
  // The name is drawn anew for every try; the message gives its pattern.
  throw EInOutError("Unable to create " + IncludeTrailingPathDelimiter(Dir.empty() ? VXTempPath() : Dir) + Prefix +
                    "-XXXXXXXX.tmp");
}

TVXFileBuffer::~TVXFileBuffer() { ReleaseFile(); }

bool TVXFileBuffer::AllocateFile(const String& Prefix, int64_t Size) {
  ReleaseFile();
  if (Size < 0 || VXAllocationRefused()) return false;
  try {
    FStream = std::make_unique<TVXTemporaryFileStream>(Prefix);
    FFileName = FStream->GetFileName();
    if (::ftruncate(FStream->GetHandle(), static_cast<off_t>(Size)) != 0) return false;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void TVXFileBuffer::SetFileSize(int64_t Size) {
  if (FStream) FStream->SetSize(Size);
}

namespace {

void ReadFully(int fd, uint8_t* buffer, int64_t size, int64_t position) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Cannot read the image's temporary file");
    }
    if (n == 0) return;  // past the end: the rest stays zero
    buffer += n;
    size -= n;
    position += n;
  }
}

void WriteFully(int fd, const uint8_t* buffer, int64_t size, int64_t position) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A device without room for the pixels is memory that ran out, as a failed
      // allocation is: the operation is refused.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        throw EOutOfMemory("No room left for the image's temporary file");
      throw EWriteError("Cannot write the image's temporary file");
    }
    buffer += n;
    size -= n;
    position += n;
  }
}

}  // namespace

uint8_t* TVXFileBuffer::Map(TVXRowMapModes Access, int64_t Size, int64_t Position) {
  if (Size < 0 || static_cast<uint64_t>(Size) > std::numeric_limits<size_t>::max()) throw EOutOfMemory("Row too large");
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(std::max<int64_t>(Size, 1))]());
  if (FStream && Access.Contains(vxrmLoad)) ReadFully(FStream->GetHandle(), buffer.get(), Size, Position);
  FMaps.push_back(TMapRecord{Position, Size, buffer.get(), Access});
  return buffer.release();
}

int32_t TVXFileBuffer::IndexOfMap(const uint8_t* Buffer) const {
  for (size_t i = 0; i < FMaps.size(); ++i)
    if (FMaps[i].Buffer == Buffer) return static_cast<int32_t>(i);
  return -1;
}

void TVXFileBuffer::Unmap(uint8_t* Buffer) {
  const int32_t index = IndexOfMap(Buffer);
  if (index < 0) return;
  const TMapRecord record = FMaps[static_cast<size_t>(index)];
  FMaps.erase(FMaps.begin() + index);
  std::unique_ptr<uint8_t[]> owned(record.Buffer);
  if (FStream && record.Access.Contains(vxrmStore))
    WriteFully(FStream->GetHandle(), record.Buffer, record.Size, record.Position);
}

void TVXFileBuffer::UnmapAll() {
  while (!FMaps.empty()) Unmap(FMaps.back().Buffer);
}

void TVXFileBuffer::ReleaseFile() {
  // The file is going away, so mapped blocks are freed without being written back.
  for (auto& m : FMaps) delete[] m.Buffer;
  FMaps.clear();
  FStream.reset();
  FFileName.clear();
}

void TVXFileBuffer::CopyTo(TVXFileBuffer* Dest, int64_t Count, int64_t Position) {
  if (!Dest || !FStream || !Dest->FStream) return;
  UnmapAll();
  Dest->UnmapAll();
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 1), VXBigBlockSize)));
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(Count, VXBigBlockSize);
    std::memset(chunk.data(), 0, static_cast<size_t>(n));
    ReadFully(FStream->GetHandle(), chunk.data(), n, Position);
    WriteFully(Dest->FStream->GetHandle(), chunk.data(), n, Position);
    Position += n;
    Count -= n;
  }
}

// ---------------------------------------------------------------------------
// rows of a file-located buffer

uint8_t* TVXBitmap::MapFileRow(int32_t Row) {
  if (FMappedRow) {
    uint8_t* old = FMappedRow;
    FMappedRow = nullptr;
    FFileBuffer->Unmap(old);
  }
  FMappedRow = FFileBuffer->Map(FRowMapModes, FRowSize, int64_t{Row} * FRowSize);
  return FMappedRow;
}

uint8_t* TVXBitmap::AcquireRow(int32_t Row) {
  if (FLocation != vxFile) return Scanline(Row);
  if (FMappedRow) {
    uint8_t* old = FMappedRow;
    FMappedRow = nullptr;
    FFileBuffer->Unmap(old);
  }
  uint8_t* buffer = FFileBuffer->Map(FRowMapModes, FRowSize, int64_t{Row} * FRowSize);
  FAcquiredBuffers.push_back(buffer);
  FAcquiredRows.push_back(Row);
  return buffer;
}

void TVXBitmap::ReleaseRow(int32_t Row) {
  if (FLocation != vxFile) return;
  auto it = std::find(FAcquiredRows.begin(), FAcquiredRows.end(), Row);
  if (it == FAcquiredRows.end()) return;
  const auto index = it - FAcquiredRows.begin();
  uint8_t* buffer = FAcquiredBuffers[static_cast<size_t>(index)];
  FAcquiredRows.erase(it);
  FAcquiredBuffers.erase(FAcquiredBuffers.begin() + index);
  FFileBuffer->Unmap(buffer);
}

void TVXBitmap::ReleaseMappedRows() {
  if (FMappedRow) {
    uint8_t* old = FMappedRow;
    FMappedRow = nullptr;
    FFileBuffer->Unmap(old);
  }
  while (!FAcquiredBuffers.empty()) {
    uint8_t* buffer = FAcquiredBuffers.back();
    FAcquiredBuffers.pop_back();
    FAcquiredRows.pop_back();
    FFileBuffer->Unmap(buffer);
  }
}

void TVXBitmap::DiscardMappedRows() {
  FMappedRow = nullptr;
  FAcquiredBuffers.clear();
  FAcquiredRows.clear();
  // The buffers themselves belong to the file buffer's map list, freed by ReleaseFile.
}

// ---------------------------------------------------------------------------
// moving storage

void TVXBitmap::MoveStorageTo(TVXBitmap* Dest) {
  if (!Dest || Dest == this) return;
  // A wrapped TBitmap that no longer holds the pixels (they went to memory in a
  // format it cannot carry) is not storage: it stays with the buffer that wraps
  // it, so that whoever owns it still finds it there.
  TBitmap* ownParked = Parked() ? FHostBitmap : nullptr;
  TBitmap* destParked = Dest->Parked() ? Dest->FHostBitmap : nullptr;
  if (ownParked) {
    FHostBitmap = nullptr;
    FHostBitmapWrapped = false;
  }
  Dest->FreeImage(true);
  Dest->FWidth = FWidth;
  Dest->FHeight = FHeight;
  Dest->FBitCount = FBitCount;
  Dest->FChannelCount = FChannelCount;
  Dest->FRowSize = FRowSize;
  Dest->FPixelFormat = FPixelFormat;
  Dest->FMappedRow = FMappedRow;
  Dest->FPalette = std::move(FPalette);
  Dest->FPaletteLen = FPaletteLen;
  Dest->FAlphaChannel = FAlphaChannel;
  Dest->FIsAlpha = FIsAlpha;
  Dest->FPixelBase = FPixelBase;
  Dest->FMemoryBlock = FMemoryBlock;
  Dest->FBlockSize = FBlockSize;
  Dest->FHostBitmap = FHostBitmap;
  Dest->FScanlineTable = std::move(FScanlineTable);
  Dest->FLocation = FLocation;
  Dest->FAllMax = FAllMax;
  Dest->FHostBitmapWrapped = FHostBitmapWrapped;
  Dest->FMemoryWrapped = FMemoryWrapped;
  Dest->FTo1BitMethod = FTo1BitMethod;
  Dest->FRowAlignBits = FRowAlignBits;
  Dest->FAllocMethod = FAllocMethod;
  // The file buffers change hands: Dest's, emptied above, becomes ours. Nothing is
  // allocated, so a move cannot fail half way (a take-over is this move).
  std::swap(Dest->FFileBuffer, FFileBuffer);
  Dest->FAcquiredBuffers = std::move(FAcquiredBuffers);
  Dest->FAcquiredRows = std::move(FAcquiredRows);

  FAcquiredBuffers.clear();
  FAcquiredRows.clear();
  FScanlineTable.clear();
  FMappedRow = nullptr;
  FAlphaChannel = nullptr;
  FPixelFormat = vxNoFormat;
  ResetFields();
  FReallocate = true;
  if (ownParked) {
    FHostBitmap = ownParked;
    FHostBitmapWrapped = true;
  }
  if (destParked && !Dest->FHostBitmap) {
    Dest->FHostBitmap = destParked;
    Dest->FHostBitmapWrapped = true;
  }
}

void TVXBitmap::ReturnToHost() {
  if (!Parked()) return;
  TBitmap* host = FHostBitmap;
  FHostBitmap = nullptr;
  FHostBitmapWrapped = false;
  FreeImage(false);
  FHostBitmap = host;
  FHostBitmapWrapped = true;
  FLocation = vxTBitmap;
}

void TVXBitmap::SetLocation(TVXLocation NewLocation) {
  if (NewLocation == FLocation) return;
  FReallocate = true;
  TVXBitmap old;
  MoveStorageTo(&old);
  FLocation = NewLocation;
  if (old.IsEmpty()) {
    FAlphaChannel = old.FAlphaChannel;
    old.FAlphaChannel = nullptr;
    return;
  }
  const bool narrowTo8 = NewLocation == vxTBitmap && old.FPixelFormat == vx16g;
  if (!Allocate(old.FWidth, old.FHeight, old.FPixelFormat)) {
    // The new location cannot hold this image: everything goes back as it was.
    old.MoveStorageTo(this);
    FReallocate = true;
    return;
  }
  {
    RowModesGuard sourceModes(&old, TVXRowMapModes{vxrmLoad});
    RowModesGuard ownModes(this, TVXRowMapModes{vxrmStore});
    const size_t n = static_cast<size_t>(std::min(FRowSize, old.FRowSize));
    for (int32_t y = 0; y < FHeight; ++y) {
      uint8_t* dst = Scanline(y);
      const uint8_t* src = old.Scanline(y);
      if (narrowTo8) {
        // 16-bit samples become their high bytes.
        for (int32_t x = 0; x < FWidth; ++x) dst[x] = src[x * 2 + 1];
      } else {
        std::memcpy(dst, src, n);
      }
    }
    ReleaseMappedRows();
  }
  const int32_t n = std::min(FPaletteLen, old.FPaletteLen);
  if (n > 0) std::copy(old.FPalette.get(), old.FPalette.get() + n, FPalette.get());
  SyncPaletteToTBitmap();
  FAllMax = narrowTo8 ? false : old.FAllMax;
  FIsAlpha = old.FIsAlpha;
  FAlphaChannel = old.FAlphaChannel;
  old.FAlphaChannel = nullptr;
}

void TVXBitmap::SetRowAlignBits(int32_t Bits) {
  if (Bits == FRowAlignBits) return;
  // Rows are at least byte aligned; other values cannot describe a row.
  if (Bits < 8 || Bits % 8 != 0) return;
  FReallocate = true;
  if (FLocation != vxMemory) return;
  TVXBitmap old;
  MoveStorageTo(&old);
  FRowAlignBits = Bits;
  if (old.IsEmpty()) {
    FAlphaChannel = old.FAlphaChannel;
    old.FAlphaChannel = nullptr;
    return;
  }
  if (!Allocate(old.FWidth, old.FHeight, old.FPixelFormat)) {
    old.MoveStorageTo(this);
    FReallocate = true;
    return;
  }
  const size_t n = static_cast<size_t>(std::min(FRowSize, old.FRowSize));
  for (int32_t y = 0; y < FHeight; ++y) std::memcpy(Scanline(y), old.Scanline(y), n);
  const int32_t p = std::min(FPaletteLen, old.FPaletteLen);
  if (p > 0) std::copy(old.FPalette.get(), old.FPalette.get() + p, FPalette.get());
  FAllMax = old.FAllMax;
  FAlphaChannel = old.FAlphaChannel;
  old.FAlphaChannel = nullptr;
}
