// Stable pointers to every row of a bitmap for the length of one processing step.
// Rows of memory and framework-bitmap storage are addressed in place; rows of a
// file-backed bitmap (where Scanline keeps only one row mapped) are copied into
// memory and written back by Commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxdefs.h"
#include "vxparallel.h"

class TVXBitmap;

class TVXRowTable {
 public:
  // Load: fill a copy from the bitmap (false when every row will be overwritten).
  explicit TVXRowTable(TVXBitmap* Bitmap, bool Load = true);
  TVXRowTable(const TVXRowTable&) = delete;
  TVXRowTable& operator=(const TVXRowTable&) = delete;
  uint8_t* operator[](int32_t Row) const { return FRows[static_cast<size_t>(Row)]; }
  uint8_t* const* Rows() const { return FRows.data(); }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t RowSize() const { return FRowSize; }
  // Writes a copy back into a file-backed bitmap; nothing for in-place rows.
  void Commit();

 private:
  TVXBitmap* FBitmap;
  std::vector<uint8_t*> FRows;
  std::vector<uint8_t> FCopy;
  int32_t FWidth = 0, FHeight = 0, FRowSize = 0;
  bool FCopied = false;
};

// Bitmap takes the pixels (and palette) of Source by TVXBitmap::TakeOver; Source is
// left empty. Bitmap keeps its own alpha channel, which must already have the new
// size (else it is dropped). Source should have been allocated with Bitmap's
// location and row alignment. The caller's memory is written into instead. False,
// with Bitmap as it was, when a framework bitmap's new surface cannot be had.
bool VXTakePixels(TVXBitmap* Bitmap, TVXBitmap* Source);
// As VXTakePixels, but Bitmap also takes Source's alpha channel in place of its own
// (none when Source has none), so that a result built whole with its alpha replaces
// the picture in one step.
bool VXTakeImage(TVXBitmap* Bitmap, TVXBitmap* Source);
// A new, empty buffer with Bitmap's storage settings (location, threshold, alignment).
void VXPrepareLike(TVXBitmap* Result, TVXBitmap* Bitmap);
// Copy becomes a whole copy of Bitmap beside it (pixels, palette, alpha channel),
// in Bitmap's storage settings or in memory where Bitmap lies in a framework
// bitmap: the picture an operation works on, or keeps, until a take-over. False
// when the copy could not be made whole.
bool VXCopyBeside(TVXBitmap* Copy, TVXBitmap* Bitmap);

// Progress for a row loop: after Done of Rows rows, Trunc(Done * 100 / (Rows +
// 0.5)). Empty (so the one-core path runs as one band) when nobody listens.
TVXRowsDoneProc VXRowPercent(TObject* Sender, const TVXProgressEvent& OnProgress, int32_t Rows);
