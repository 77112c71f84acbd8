// The image buffer of the library: TVXBitmap holds a raster of one of ten pixel
// formats in memory, in a temporary file or in a framework TBitmap, with an optional
// palette and alpha channel, and the operations that allocate, address, fill, copy,
// convert and serialise it. TVXBaseBitmap is the small interface that callers
// accepting any buffer use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "rtltypes.h"
#include "vxcolor.h"
#include "vxdefs.h"
#include "vxsettings.h"

class TBitmap;
class TCanvas;
class TVXMask;
class TVXDibbitmap;

// ---------------------------------------------------------------------------
// Memory allocators of pixel storage. Every block is zero-filled; sizes are
// checked; nil on failure.
void* VXAllocMem(int64_t Size);
void VXFreeMem(void*& P);
void* VXGlobalAlloc(int64_t Size);
void VXGlobalFree(void*& P);
// Total physical memory in bytes, 0 when unknown.
int64_t VXGetTotalPhysicalMemory();

// Work buffers of the codecs and masks: Count zero bytes; false (and V empty) when
// the memory cannot be had, so that callers end cleanly instead of raising.
bool VXAllocWorkBuffer(std::vector<uint8_t>& V, int64_t Count);

// Out-of-memory injection for tests. Every pixel block, temporary image file and work
// buffer above, and every framework bitmap's surface a buffer makes, is a counted
// allocation; after VXFailAllocationAt(N) the N-th counted
// allocation from then on fails as if memory had run out (0 disarms and only counts).
// VXCountedAllocations is the number counted since the last call.
void VXFailAllocationAt(int64_t N);
// As VXFailAllocationAt, but the N-th and every later counted allocation fail: memory
// that stays short, where one failure alone would meet a fallback.
void VXFailAllocationsFrom(int64_t N);
int64_t VXCountedAllocations();
// Counts one allocation; true when it is the one to fail.
bool VXAllocationRefused();

// The memory refusals met on the calling thread so far: every allocation above that
// fails (counted or real), a picture larger than the machine's memory and a framework
// bitmap's surface that cannot be had each add one. Work that ends refused tells
// "not enough memory" from other causes by whether the count moved while it ran.
int64_t VXMemoryRefusals();
void VXNoteMemoryRefused();

// Boundary of the small-block allocator and chunk size of file-to-file copies.
constexpr int64_t VXBigBlockSize = 1048576;

// ---------------------------------------------------------------------------
// A temporary file created exclusively (mode 0600) whose name is removed as soon as it
// is open, so that only the handle reaches it. Prefix and directory as
// TTempFileStream; the directory defaults to VXTempPath().
class TVXTemporaryFileStream : public TTempFileStream {
 public:
  explicit TVXTemporaryFileStream(const String& Prefix, const String& Dir = String());
};

// The temporary-file backing store of a file-located image, with its mapped blocks
// (private heap copies of byte ranges of the file).
class TVXFileBuffer : public TObject {
 public:
  struct TMapRecord {
    int64_t Position = 0;
    int64_t Size = 0;
    uint8_t* Buffer = nullptr;
    TVXRowMapModes Access;
  };

  TVXFileBuffer() = default;
  ~TVXFileBuffer() override;

  bool IsAllocated() const { return FStream != nullptr; }
  // Creates a new temporary file Prefix-XXXXXXXX.tmp of Size bytes (zeros); false on failure.
  bool AllocateFile(const String& Prefix, int64_t Size);
  void SetFileSize(int64_t Size);
  // A zero-filled heap copy of Size bytes at Position, loaded from the file when
  // Access contains vxrmLoad; stays valid until Unmap. Raises on read errors.
  uint8_t* Map(TVXRowMapModes Access, int64_t Size, int64_t Position);
  // Writes the block back when it was mapped with vxrmStore, then frees it.
  void Unmap(uint8_t* Buffer);
  int32_t IndexOfMap(const uint8_t* Buffer) const;
  void UnmapAll();
  // Unmaps everything and closes (and so removes) the file.
  void ReleaseFile();
  // Copies Count bytes at Position of this file to the same place in Dest's file.
  void CopyTo(TVXFileBuffer* Dest, int64_t Count, int64_t Position);

  TVXTemporaryFileStream* GetStream() const { return FStream.get(); }
  const String& GetFileName() const { return FFileName; }
  int32_t GetMapCount() const { return static_cast<int32_t>(FMaps.size()); }

 private:
  std::unique_ptr<TVXTemporaryFileStream> FStream;
  String FFileName;
  std::vector<TMapRecord> FMaps;
};

// ---------------------------------------------------------------------------
// The interface shared by TVXBitmap and the DIB-section wrapper.
class TVXBaseBitmap : public TObject {
 public:
  // Row Row (0 = top) to its first byte. No bounds check.
  virtual uint8_t* Scanline(int32_t Row) = 0;
  virtual int32_t GetBitCount() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetWidth() = 0;
  virtual TVXPixelFormat GetPixelFormat() = 0;
  virtual int32_t GetRowSize() = 0;
  // The palette entry; black when Index is out of range.
  virtual TVXRGB GetPaletteColor(int32_t Index) = 0;
  // The palette entry into Color; out of range, Color is left as the caller had it.
  void GetPaletteColor(int32_t Index, TVXRGB& Color) {
    if (Index >= 0 && Index < GetPaletteLen()) Color = GetPaletteColor(Index);
  }
  virtual void SetPaletteColor(int32_t Index, TVXRGB Color) = 0;
  virtual int32_t GetPaletteLen() = 0;
  virtual bool Allocate(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat) = 0;
  virtual void Assign(TObject* Source) = 0;

  TVXRowMapModes GetRowMapModes() const { return FRowMapModes; }
  void SetRowMapModes(TVXRowMapModes Modes) { FRowMapModes = Modes; }

 protected:
  TVXRowMapModes FRowMapModes{vxrmLoad, vxrmStore};
};

// ---------------------------------------------------------------------------
class TVXBitmap : public TVXBaseBitmap {
 public:
  TVXBitmap();
  // Create, then Allocate (Width, Height, PixelFormat).
  TVXBitmap(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat);
  // The constructor of an alpha channel: vx8g, all 255, AllMax set; a vxTBitmap
  // location becomes vxMemory.
  static std::unique_ptr<TVXBitmap> CreateAsAlphaChannel(int32_t Width, int32_t Height, TVXLocation Location);
  ~TVXBitmap() override;

  // --- interface of TVXBaseBitmap
  uint8_t* Scanline(int32_t Row) override;
  int32_t GetBitCount() override;
  int32_t GetHeight() override;
  int32_t GetWidth() override;
  TVXPixelFormat GetPixelFormat() override;
  int32_t GetRowSize() override;
  TVXRGB GetPaletteColor(int32_t Index) override;
  using TVXBaseBitmap::GetPaletteColor;
  void SetPaletteColor(int32_t Index, TVXRGB Color) override;
  int32_t GetPaletteLen() override { return FPaletteLen; }
  // Returns true at once when Reallocate is false and nothing changes; otherwise
  // frees the image (and alpha channel) and allocates anew. On failure the buffer
  // is empty (Width = Height = 0) and the result false.
  bool Allocate(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat) override;
  // Copy of a TVXBitmap (pixels, alpha channel, palette, AllMax, alignment,
  // To1BitMethod) or of a framework TBitmap; other objects are ignored.
  void Assign(TObject* Source) override;
  // Makes this buffer Width x Height in PixelFormat (not a palette format) for a
  // caller that writes every pixel next: a buffer in memory of its own keeps its
  // block when the new rows fit in it and fill more than half of it, and then its
  // pixels are stale, not zero; otherwise it is allocated as Allocate does, with
  // room for a slightly larger size later. An alpha channel is reshaped the same
  // way (its values are stale too). AllMax becomes false. False, with the buffer
  // empty, when the memory cannot be had.
  bool ReshapeForOverwrite(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat);

  // --- size and storage
  int32_t GetChannelCount();
  bool AllocateImage();
  void FreeImage(bool FreeAlpha = true);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0 || FRowSize == 0 || FBitCount == 0; }
  // Byte size of the pixel rows (RowSize * Height).
  int64_t GetImageSize() const { return int64_t{FRowSize} * FHeight; }

  TVXLocation GetLocation() const { return FLocation; }
  // Moves the pixels to another location. vxMemory and vxFile follow the memory/file
  // rule of the allocation; vxTBitmap is always honoured when the format allows it,
  // otherwise the buffer keeps its location and pixels.
  void SetLocation(TVXLocation NewLocation);
  int32_t GetRowAlignBits() const { return FRowAlignBits; }
  // Rebuilds a memory-located buffer with the new alignment (a multiple of 8);
  // elsewhere only sets Reallocate.
  void SetRowAlignBits(int32_t Bits);
  int64_t GetFileStorageThreshold() const { return FFileStorageThreshold; }
  void SetFileStorageThreshold(int64_t v) { FFileStorageThreshold = v; }
  TVXAllocMethod GetAllocMethod() const { return FAllocMethod; }
  void SetAllocMethod(TVXAllocMethod v) { FAllocMethod = v; }
  bool GetReallocate() const { return FReallocate; }
  void SetReallocate(bool v) { FReallocate = v; }
  bool GetHostBitmapWrapped() const { return FHostBitmapWrapped; }
  bool GetMemoryWrapped() const { return FMemoryWrapped; }
  uint8_t* GetPixelBase() const { return FPixelBase; }
  uint8_t* GetMemoryBlock() const { return FMemoryBlock; }
  TBitmap* GetHostBitmap() const { return FHostBitmap; }
  uint8_t** GetScanlineTable() const { return FScanlineTable.empty() ? nullptr : const_cast<uint8_t**>(FScanlineTable.data()); }
  TVXFileBuffer* GetFileBuffer() const { return FFileBuffer.get(); }
  uint8_t* GetMappedRow() const { return FMappedRow; }

  // --- rows
  // Rows that stay valid together until ReleaseRow (for vxFile each one is a
  // mapped copy); in memory and TBitmap the same as Scanline.
  uint8_t* AcquireRow(int32_t Row);
  void ReleaseRow(int32_t Row);
  void ReleaseMappedRows();

  // --- palette
  TVXRGB* GetPalette() const { return FPalette.get(); }

  // --- flags and display settings
  bool GetAllMax() const { return FAllMax; }
  void SetAllMax(bool v) { FAllMax = v; }
  bool GetIsAlpha() const { return FIsAlpha; }
  void SetIsAlpha(bool v) { FIsAlpha = v; }
  uint8_t GetTo1BitMethod() const { return FTo1BitMethod; }
  void SetTo1BitMethod(uint8_t v) { FTo1BitMethod = v; }
  int32_t GetQuantizeColorCount() const { return FQuantizeColorCount; }
  void SetQuantizeColorCount(int32_t v) { FQuantizeColorCount = v; }
  double GetDisplayLow() const { return FDisplayLow; }
  void SetDisplayLow(double v) { FDisplayLow = v; }
  double GetDisplayHigh() const { return FDisplayHigh; }
  void SetDisplayHigh(double v) { FDisplayHigh = v; }
  const std::array<int32_t, 4>& GetRenderOffsets() const { return FRenderOffsets; }
  void SetRenderOffsets(const std::array<int32_t, 4>& v) { FRenderOffsets = v; }
  bool GetAdjustRendering() const { return FAdjustRendering; }
  void SetAdjustRendering(bool v) { FAdjustRendering = v; }
  int32_t GetRenderContrast() const { return FRenderContrast; }
  void SetRenderContrast(int32_t v) { FRenderContrast = v; }

  // --- pixel accessors (X column, Y row index; no bounds checks)
  uint8_t GetPixel8(int32_t X, int32_t Y);
  void SetPixel8(int32_t X, int32_t Y, uint8_t Value);
  uint16_t GetPixel16(int32_t X, int32_t Y);
  void SetPixel16(int32_t X, int32_t Y, uint16_t Value);
  float GetPixel32f(int32_t X, int32_t Y);
  void SetPixel32f(int32_t X, int32_t Y, float Value);
  uint32_t GetPixel32(int32_t X, int32_t Y);
  void SetPixel32(int32_t X, int32_t Y, uint32_t Value);
  TVXRGB GetPixel24(int32_t X, int32_t Y);
  void SetPixel24(int32_t X, int32_t Y, TVXRGB Value);
  TVXRGB* GetPixel24Ptr(int32_t X, int32_t Y);
  TVXRGB48 GetPixel48(int32_t X, int32_t Y);
  void SetPixel48(int32_t X, int32_t Y, TVXRGB48 Value);
  // Any format as blue, green, red.
  TVXRGB GetPixelRGB(int32_t X, int32_t Y);

  // Sets every pixel to Value (an integer value or TColor, or a float for vx32f).
  void Fill(double Value);

  // Copies the pixels (and palette) of Source, leaving this buffer's alpha channel,
  // alignment and AllMax (which becomes false) alone. Nothing for an empty source.
  // When the memory cannot be had the buffer is left empty, its alpha channel too.
  void AssignImage(TVXBitmap* Source);

  // Wrap foreign storage without copying it (never freed by this buffer).
  // Data holds Height rows of RowSize bytes, bottom row first.
  void WrapMemory(void* Data, int32_t Width, int32_t Height, TVXPixelFormat PixelFormat, bool FreeFirst);
  void WrapTBitmap(TBitmap* Bitmap, bool FreeFirst);

  bool IsAllZero();
  // True when every pixel is grey (equal channels); palette images by their palette.
  bool IsGrayScale();

  // --- storage moves and the TBitmap location
  // Hands all storage (pixels, palette, alpha channel, file, location) to Dest and
  // leaves this buffer empty.
  void MoveStorageTo(TVXBitmap* Dest);
  // This buffer takes Source's picture in place of its own: pixels, palette, format
  // and alpha channel (none when Source has none); Source is left empty. The old
  // picture is given up only once the new one is in place. Storage of its own takes
  // Source's storage as it is. A picture kept in a framework bitmap (which others may
  // point at) keeps that object and gets a new surface, made and filled beside the old
  // one, or Source's own framework bitmap's surface as it is, and the new surface
  // replaces the old in one step; a format a framework bitmap cannot hold goes to
  // memory beside it (16-bit grey becomes 8-bit, as a framework bitmap holds it).
  // False, with this buffer and Source as they were, when the new surface cannot be
  // had; never raises.
  bool TakeOver(TVXBitmap* Source);
  void SyncFromTBitmap();
  void BuildScanlineTable();
  void FreeScanlineTable();
  void SyncPaletteToTBitmap();
  TBitmap* GetTBitmap();
  TCanvas* GetCanvas();

  // --- alpha channel
  // The alpha channel, created opaque on first use; nil on an alpha channel.
  TVXBitmap* GetAlphaChannel();
  bool HasAlphaChannel() const { return FAlphaChannel != nullptr; }
  // Makes Channel (vx8g, this buffer's size, or nil to detach) the alpha channel
  // without copying; the caller keeps ownership of any channel it replaces.
  // Returns false, changing nothing, for a channel of the wrong size or format.
  bool AttachAlphaChannel(TVXBitmap* Channel);
  // Frees the channel; with Merge the pixels are first composed over Background.
  void RemoveAlphaChannel(bool Merge, TColor Background = 0xFFFFFF);
  uint8_t GetAlpha(int32_t X, int32_t Y);
  void SetAlpha(int32_t X, int32_t Y, uint8_t Value);
  void UpdateAllMax();
  void MaxAlphaRectInto(TVXBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t Width,
                        int32_t Height);

  // --- conversion and buffer operations
  // Fills this allocated buffer from Source of the same size in another format;
  // takes over Source's alpha channel. Source may be converted to vx24RGB first.
  void ConvertFrom(TVXBitmap* Source);
  void ConvertToPixelFormat(TVXPixelFormat NewFormat);
  void SetPixelFormat(TVXPixelFormat NewFormat);
  void SetWidth(int32_t NewWidth);
  void SetHeight(int32_t NewHeight);
  // Canvas resize: HAlign/VAlign 0 left/top, 1 centre, 2 right/bottom; the area not
  // covered by the old content gets Background, its alpha AlphaFill. The new canvas
  // is built whole beside the picture and taken over (TakeOver); false when the
  // memory cannot be had, the picture then left as it was. Only the caller's memory
  // is resized where it is, and may be left empty.
  bool Resize(int32_t NewWidth, int32_t NewHeight, double Background, int32_t AlphaFill, int32_t HAlign,
              int32_t VAlign);
  void PlaceBeforeShrink(int32_t NewWidth, int32_t NewHeight, double Background, int32_t HAlign, int32_t VAlign);
  void PlaceAfterGrow(int32_t OldWidth, int32_t OldHeight, double Background, int32_t HAlign, int32_t VAlign);
  void MoveRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DstX, int32_t DstY, double Background);
  // Inclusive rectangle; Value as for Fill.
  void FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Value);
  void CopyRectTo(TVXBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t Width,
                  int32_t Height);
  void CopyFromTBitmap(TBitmap* Bitmap);
  void CopyFromDibbitmap(TVXDibbitmap* Dib);
  void CopyFromMask(TVXMask* Mask);
  void CopyToMask(TVXMask* Mask);

  // --- raw bitmap stream "TVXBITMAPRAW"
  // Size in bytes of the record SaveRawToStream writes.
  int64_t GetRawStreamSize();
  // Writes the record into Memory (at least GetRawStreamSize bytes; MemorySize is
  // checked) when it is not nil, else into Stream. False when nothing could be written.
  bool SaveRawToStream(void* Memory, int64_t MemorySize, TStream* Stream);
  // Reads a record from Memory (MemorySize bytes) when it is not nil, else from
  // Stream. A bad or truncated record gives false and leaves the buffer as it was.
  bool LoadRawFromStream(const void* Memory, int64_t MemorySize, TStream* Stream);

 protected:
  bool AllocateHostBitmap();
  void ResetFields();
  // Takes the geometry of a Width x Height buffer in PixelFormat with rows of RowLength
  // bytes (the storage is the caller's to provide).
  void TakeShape(int32_t Width, int32_t Height, TVXPixelFormat PixelFormat, int64_t RowLength);
  void CopyRowsFrom(TVXBitmap* Source);
  bool AllocateForCopy();
  // Resize whole: the new canvas is built beside the picture, then taken over.
  bool ResizeWhole(int32_t NewWidth, int32_t NewHeight, double Fill, int32_t AlphaFill, int32_t HAlign,
                   int32_t VAlign);
  // Gives this image a copy of Channel as its alpha; false (and no alpha) when that fails.
  bool CopyAlphaFrom(TVXBitmap* Channel);

  std::unique_ptr<TVXFileBuffer> FFileBuffer;
  uint8_t* FMappedRow = nullptr;
  std::unique_ptr<TVXRGB[]> FPalette;
  int32_t FPaletteLen = 0;
  TVXBitmap* FAlphaChannel = nullptr;  // owned unless replaced through AttachAlphaChannel
  uint8_t* FPixelBase = nullptr;
  uint8_t* FMemoryBlock = nullptr;
  int64_t FBlockSize = 0;  // bytes usable from FPixelBase in a block of our own
  TBitmap* FHostBitmap = nullptr;
  std::vector<uint8_t*> FScanlineTable;
  std::vector<uint8_t*> FAcquiredBuffers;
  std::vector<int32_t> FAcquiredRows;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FBitCount = 0;
  int32_t FChannelCount = 0;
  int32_t FRowSize = 0;
  TVXPixelFormat FPixelFormat = vxNoFormat;
  bool FIsAlpha = false;
  TVXLocation FLocation = vxFile;
  bool FAllMax = false;
  bool FHostBitmapWrapped = false;
  bool FMemoryWrapped = false;
  int64_t FFileStorageThreshold = 0;
  uint8_t FTo1BitMethod = 1;
  int32_t FQuantizeColorCount = 256;
  double FDisplayLow = 0.0;
  double FDisplayHigh = 0.0;
  std::array<int32_t, 4> FRenderOffsets{0, 0, 0, 0};
  bool FAdjustRendering = false;
  int32_t FRenderContrast = 0;
  int32_t FRowAlignBits = 32;
  TVXAllocMethod FAllocMethod = vxamAuto;
  bool FReallocate = true;

 private:
  // Memory allocation of Size bytes by FAllocMethod (FRowSize * FHeight, or more).
  bool AllocateMemory(int64_t Size);
  void FreeMemoryBlock();
  uint8_t* MapFileRow(int32_t Row);
  // Frees mapped rows without writing them back (the file is going away).
  void DiscardMappedRows();
  void DestroyHostBitmap();
  // A wrapped TBitmap kept while the pixels live in memory (a format it cannot hold).
  bool Parked() const { return FHostBitmapWrapped && FHostBitmap && FLocation != vxTBitmap; }
  // Frees the memory pixels of a parked buffer and points it at its TBitmap again.
  void ReturnToHost();
  static TBitmap* AsTBitmap(TObject* Object);
  void ConvertHostFormat(TVXPixelFormat NewFormat);
};

// The grey ramp as the 256-entry colour table of a TBitmap; whether a TBitmap's
// colour table is that ramp (true for none); a pf8bit TBitmap's colour table into
// the palette of a vx8p buffer.
void VXSetGrayColorTable(TBitmap* Bitmap);
bool VXIsGrayColorTable(TBitmap* Bitmap);
void VXCopyDIBColorTable(TBitmap* Bitmap, TVXBitmap* Buffer);

// Where the old content lies along one side of a canvas resize from OldLen to
// NewLen (Align 0 start, 1 centre, 2 end): its first source and destination index
// and its length.
void VXPlaceSpan(int32_t OldLen, int32_t NewLen, int32_t Align, int32_t& Src, int32_t& Dst, int32_t& Len);

// The default FileStorageThreshold of a new buffer.
int64_t VXDefaultFileStorageThreshold();

