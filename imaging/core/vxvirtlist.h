// TVXVirtualImageList keeps many images (thumbnails, cached frames) in one temporary
// file: each image is one block of rows (bottom row first, as a memory image) and
// optional alpha rows. Only the most recently used blocks stay in memory; callers
// copy images in and out, borrow a shared TVXBitmap of one (counted loans), reach the
// raw rows, and delete images, whose blocks are reused first-fit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"

// One stored image.
struct TVXVirtualImage {
  int64_t Position = 0;  // of its block in the file
  int64_t Size = 0;      // of its block
  uint8_t* Data = nullptr;  // the block's copy in memory while mapped
  bool Lent = false;        // a shared TVXBitmap of it is handed out
  int32_t FullWidth = 0, FullHeight = 0;  // the caller's: size of the picture it stands for
  uint8_t HasAlpha = 0;
  TVXRowMapModes Access;  // of the current mapping
  int32_t Width = 0, Height = 0, BitCount = 0;
  TVXPixelFormat PixelFormat = vxNoFormat;
};

class TVXVirtualImageList : public TObject {
 public:
  explicit TVXVirtualImageList(const String& ANamePrefix);
  ~TVXVirtualImageList() override;

  void Clear();
  // Applies FileSize to the file (creating it when there is none); free blocks are forgotten.
  void ResizeFile();

  // A new image of that shape, mapped for writing, content undefined.
  TVXVirtualImage* AddBlankImage(int32_t AWidth, int32_t AHeight, int32_t ABitCount, TVXPixelFormat APixelFormat,
                                 bool AHasAlpha);
  // A new image holding Bitmap's rows (and alpha channel when it is a TVXBitmap with one).
  TVXVirtualImage* AddImage(TVXBaseBitmap* Bitmap);
  // Bitmap receives the image (reallocated when its shape differs).
  void CopyToBitmap(TVXVirtualImage* Image, TVXBitmap* Bitmap);
  // The image becomes Bitmap; a block of another size is replaced by a new one and
  // goes back to the free blocks.
  void ReplaceImage(TVXVirtualImage* Image, TVXBitmap* Bitmap);
  void Delete(TVXVirtualImage* Image);
  void DeleteAt(int32_t Index);

  // The shared bitmap of an image, counted: every GetBitmap needs one ReleaseBitmap.
  // Nil when the block cannot be brought into memory.
  TVXBitmap* GetBitmap(TVXVirtualImage* Image);
  // Lowers the loan's count, first writing the bitmap back when asked; the bitmap is
  // freed when the count reaches 0. Nothing for a bitmap that is not on loan.
  void ReleaseBitmap(TVXBitmap* Bitmap, bool WriteBack);
  void ReleaseImageBitmap(TVXVirtualImage* Image, bool WriteBack);
  int32_t IndexOfBitmapEntry(TVXVirtualImage* Image) const;

  int32_t GetImageWidth(TVXVirtualImage* Image);
  int32_t GetImageHeight(TVXVirtualImage* Image);
  TVXPixelFormat GetImagePixelFormat(TVXVirtualImage* Image);
  int32_t GetImageOriginalWidth(TVXVirtualImage* Image) const { return Image->FullWidth; }
  int32_t GetImageOriginalHeight(TVXVirtualImage* Image) const { return Image->FullHeight; }
  void SetImageOriginalWidth(TVXVirtualImage* Image, int32_t Value) { Image->FullWidth = Value; }
  void SetImageOriginalHeight(TVXVirtualImage* Image, int32_t Value) { Image->FullHeight = Value; }
  // The first byte of the rows (bottom row first); nil when they cannot be mapped.
  uint8_t* GetImageBits(TVXVirtualImage* Image);
  // The alpha rows, nil without alpha or when the stored alpha is fully opaque.
  uint8_t* GetImageAlphaBits(TVXVirtualImage* Image);

  // True when the block is in memory afterwards.
  bool MapImage(TVXVirtualImage* Image, TVXRowMapModes Access);
  void UnmapImage(TVXVirtualImage* Image);
  void UnmapOldest();
  void UnmapAll();

  int32_t GetCount() const { return static_cast<int32_t>(Images.size()); }
  TVXVirtualImage* GetImage(int32_t Index) const;
  int32_t IndexOf(const TVXVirtualImage* Image) const;

  struct TFreeBlock {
    int64_t Position = 0, Size = 0;
  };
  struct TLoan {
    TVXVirtualImage* Image = nullptr;
    std::unique_ptr<TVXBitmap> Bitmap;
    int32_t Count = 0;
  };

  std::unique_ptr<TVXFileBuffer> FileBuffer;
  int64_t FileSize = 262144;
  std::vector<std::unique_ptr<TVXVirtualImage>> Images;  // insertion order
  std::vector<TVXVirtualImage*> Mapped;                  // least recently used first
  std::vector<TFreeBlock> FreeBlocks;
  int64_t WritePos = 0;
  int32_t GrowthStep = 262144;
  int32_t MaxMapped = 10;
  int32_t MappedCount = 0;
  std::vector<std::unique_ptr<TLoan>> Loans;
  int64_t LastSize = 0;
  String NamePrefix;

 private:
  void Init();
  void Done();
  void AllocImageSpace(TVXVirtualImage* Image, int32_t AWidth, bool AHasAlpha, TVXPixelFormat APixelFormat,
                       int32_t ABitCount, int32_t AHeight);
  void WriteRows(TVXVirtualImage* Image, TVXBaseBitmap* Bitmap);
  int32_t LoanIndexOfBitmap(const TVXBitmap* Bitmap) const;
  void FreeLoanAt(int32_t Index);
};

// Bytes of one stored row: the row rounded up to 32 bits.
inline int64_t VXVirtualRowLen(int32_t Width, int32_t BitCount) {
  return ((int64_t{Width} * BitCount + 31) >> 5) << 2;
}
// Bytes of a block: the rows, plus the AllMax byte and the alpha rows with alpha.
int64_t VXVirtualBlockSize(int32_t Width, int32_t Height, int32_t BitCount, bool HasAlpha);
