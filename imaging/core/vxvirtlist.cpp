// The virtual image list: blocks of a temporary file brought into memory on use,
// least recently used ones written back and released, first-fit reuse of deleted
// blocks, and counted loans of shared bitmaps.
#include "vxvirtlist.h"

#include "vxrefuse.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Which way a block's bytes travel: loaded from the file on mapping, stored to it on unmapping, or
// both. MapImage compares these sets for equality, so asking for another one remaps the block.
const TVXRowMapModes kRead{vxrmLoad};
const TVXRowMapModes kWrite{vxrmStore};
const TVXRowMapModes kReadWrite{vxrmLoad, vxrmStore};

// Rows of B bottom row first, RowLen bytes each (the shorter of the two lengths is copied).
void RowsToBlock(TVXBaseBitmap* B, uint8_t* Block, int64_t RowLen) {
  const int32_t h = B->GetHeight();
  const auto n = static_cast<std::size_t>(std::min<int64_t>(RowLen, B->GetRowSize()));
  // Block row 0 takes the bottom scan line: with h = 3 it is Scanline(2). When RowLen exceeds the
  // bitmap's row size, the block's remaining bytes are left untouched.
  for (int32_t i = 0; i < h; ++i) std::memcpy(Block + i * RowLen, B->Scanline(h - 1 - i), n);
}

void BlockToRows(const uint8_t* Block, TVXBitmap* B, int64_t RowLen) {
  const int32_t h = B->GetHeight();
  const auto n = static_cast<std::size_t>(std::min<int64_t>(RowLen, B->GetRowSize()));
  for (int32_t i = 0; i < h; ++i) std::memcpy(B->Scanline(h - 1 - i), Block + i * RowLen, n);
}

TVXBitmap* AlphaOf(TVXBaseBitmap* B) {
  // The cast gives null for a null B and for a bitmap that is not a TVXBitmap, so both count as
  // having no alpha.
  auto* vx = dynamic_cast<TVXBitmap*>(B);
  return vx && vx->HasAlphaChannel() ? vx->GetAlphaChannel() : nullptr;
}

}  // namespace

int64_t VXVirtualBlockSize(int32_t Width, int32_t Height, int32_t BitCount, bool HasAlpha) {
  int64_t size = int64_t{Height} * VXVirtualRowLen(Width, BitCount);
  // The alpha part is one flag byte and then the 8-bit rows. With 10 rows of 300 colour bytes and
  // 100 alpha bytes, the flag sits at offset 3000, the alpha rows start at 3001 and the block
  // takes 4001 bytes.
  if (HasAlpha) size += 1 + int64_t{Height} * VXVirtualRowLen(Width, 8);
  return size;
}

TVXVirtualImageList::TVXVirtualImageList(const String& ANamePrefix) : NamePrefix(ANamePrefix) { Init(); }

TVXVirtualImageList::~TVXVirtualImageList() { Done(); }

void TVXVirtualImageList::Init() {
  FileBuffer = std::make_unique<TVXFileBuffer>();
  FileSize = GrowthStep = 262144;
  WritePos = 0;
  MaxMapped = 10;
  MappedCount = 0;
  LastSize = 0;
  // Needs FileBuffer and FileSize set above; as no file is allocated yet, this call creates it.
  ResizeFile();
}

void TVXVirtualImageList::Done() {
  // Must come before the reset, because unmapping the images goes through FileBuffer.
  Clear();
  FileBuffer.reset();
}

// Drops images, loans and file together, so image pointers and lent bitmaps handed out earlier
// become invalid. GrowthStep keeps its value and sizes the next file made by AddBlankImage.
void TVXVirtualImageList::Clear() {
  while (!Images.empty()) DeleteAt(0);
  Mapped.clear();
  MappedCount = 0;
  FreeBlocks.clear();
  Loans.clear();
  if (FileBuffer) FileBuffer->ReleaseFile();
  WritePos = 0;
}

void TVXVirtualImageList::ResizeFile() {
  FreeBlocks.clear();
  if (FileBuffer->IsAllocated()) {
    // Mapped blocks are given back before the size changes, so every Data pointer obtained earlier
    // is dead after a resize; the next MapImage fetches the block again.
    UnmapAll();
    FileBuffer->SetFileSize(FileSize);
  } else {
    Clear();
    FileBuffer->AllocateFile(NamePrefix, FileSize);
  }
}

TVXVirtualImage* TVXVirtualImageList::GetImage(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return Images[static_cast<std::size_t>(Index)].get();
}

int32_t TVXVirtualImageList::IndexOf(const TVXVirtualImage* Image) const {
  for (std::size_t i = 0; i < Images.size(); ++i)
    if (Images[i].get() == Image) return static_cast<int32_t>(i);
  return -1;
}

// --- mapping

bool TVXVirtualImageList::MapImage(TVXVirtualImage* Image, TVXRowMapModes Access) {
  // On success Data is set and the image is at the back of Mapped, the most recently used end. The
  // pointer holds only until the block is unmapped by eviction, a resize or a request with other
  // access.
  if (!Image) return false;
  // A block just filled under kWrite and now wanted under kRead is stored here first and then
  // loaded again below.
  if (Image->Data && !(Access == Image->Access)) UnmapImage(Image);
  if (!Image->Data) {
    while (MappedCount > MaxMapped) UnmapOldest();
    Image->Data = nullptr;
    try {
      if (!VXRefuseOnExhaustion([&] {
            Image->Data = FileBuffer->Map(Access, Image->Size, Image->Position);
            return true;
          }))
        return false;
    } catch (const EReadError&) {
      // The list's own temporary file could not be read back: no shortage of memory
      // and nothing the caller named, but the image cannot be had all the same.
      return false;
    }
    if (!Image->Data) return false;
    // Entered only after the mapping succeeded, so each image in Mapped has a Data pointer and
    // MappedCount equals the list's length. The eviction loop above and UnmapAll rely on this to
    // end.
    Mapped.push_back(Image);
    ++MappedCount;
    Image->Access = Access;
    return true;
  }
  auto it = std::find(Mapped.begin(), Mapped.end(), Image);
  // Moves the image to the back and keeps the order of the rest: using A in A, B, C gives B, C, A.
  if (it != Mapped.end()) std::rotate(it, it + 1, Mapped.end());
  return true;
}

void TVXVirtualImageList::UnmapImage(TVXVirtualImage* Image) {
  if (!Image || !Image->Data) return;
  uint8_t* data = Image->Data;
  // The image and the list are brought up to date before the buffer is called, so neither refers
  // to the block while it is being released.
  Image->Data = nullptr;
  auto it = std::find(Mapped.begin(), Mapped.end(), Image);
  if (it != Mapped.end()) {
    Mapped.erase(it);
    --MappedCount;
  }
  FileBuffer->Unmap(data);  // written back when mapped for storing
}

void TVXVirtualImageList::UnmapOldest() {
  if (!Mapped.empty()) UnmapImage(Mapped.front());
}

void TVXVirtualImageList::UnmapAll() {
  while (!Mapped.empty()) UnmapImage(Mapped.back());
}

// --- adding and replacing

void TVXVirtualImageList::AllocImageSpace(TVXVirtualImage* Image, int32_t AWidth, bool AHasAlpha,
                                          TVXPixelFormat APixelFormat, int32_t ABitCount, int32_t AHeight) {
  const int64_t needed = VXVirtualBlockSize(AWidth, AHeight, ABitCount, AHasAlpha);
  bool appended = false;
  auto fit = std::find_if(FreeBlocks.begin(), FreeBlocks.end(), [&](const TFreeBlock& b) { return b.Size >= needed; });
  if (fit != FreeBlocks.end()) {
    // The block is used whole; the rest of a larger one is not split off.
    Image->Position = fit->Position;
    // The whole size is kept so that all of it can be reused later: a 4001-byte image placed in a
    // 5000-byte block gives 5000 bytes back when deleted.
    Image->Size = fit->Size;
    FreeBlocks.erase(fit);
  } else {
    // Large images raise the step. A first image of 300000 bytes sets it to 300000 and the file
    // grows from 262144 to 562144; a following one of 400000 sets it to 700000 and the file grows
    // to 1262144.
    if (needed > GrowthStep) GrowthStep = static_cast<int32_t>(std::min<int64_t>(needed + LastSize, INT32_MAX));
    LastSize = needed;
    if (WritePos + needed > FileSize) {
      while (WritePos + needed > FileSize) FileSize += GrowthStep;
      ResizeFile();
    }
    Image->Position = WritePos;
    Image->Size = needed;
    appended = true;
  }
  Image->FullWidth = Image->Width = AWidth;
  Image->FullHeight = Image->Height = AHeight;
  Image->BitCount = ABitCount;
  Image->PixelFormat = APixelFormat;
  Image->HasAlpha = AHasAlpha ? 1 : 0;
  Image->Lent = false;
  // Only an appended block moves WritePos; a reused one takes no new room at the end.
  if (MapImage(Image, kWrite) && appended) WritePos += needed;
}

TVXVirtualImage* TVXVirtualImageList::AddBlankImage(int32_t AWidth, int32_t AHeight, int32_t ABitCount,
                                                    TVXPixelFormat APixelFormat, bool AHasAlpha) {
  // After Clear the file is gone; an empty list makes a fresh one so that what is
  // added now is not lost when its block is released.
  if (Images.empty() && !FileBuffer->IsAllocated()) {
    FileSize = GrowthStep;
    WritePos = 0;
    // Has to run before the new image joins the list: without a file ResizeFile calls Clear, which
    // would destroy it.
    ResizeFile();
  }
  Images.push_back(std::make_unique<TVXVirtualImage>());
  TVXVirtualImage* image = Images.back().get();
  // Negative sizes count as 0. The image is returned even if its block could not be mapped, so
  // callers test Data before writing.
  AllocImageSpace(image, std::max(AWidth, 0), AHasAlpha, APixelFormat, ABitCount, std::max(AHeight, 0));
  return image;
}

// Expects the block to be mapped for storing and the image's fields to describe Bitmap already,
// since the offsets come from those fields.
void TVXVirtualImageList::WriteRows(TVXVirtualImage* Image, TVXBaseBitmap* Bitmap) {
  const int64_t rowLen = VXVirtualRowLen(Image->Width, Image->BitCount);
  RowsToBlock(Bitmap, Image->Data, rowLen);
  if (!Image->HasAlpha) return;
  TVXBitmap* alpha = AlphaOf(Bitmap);
  uint8_t* p = Image->Data + int64_t{Image->Height} * rowLen;
  // 1 says the alpha channel is at its maximum throughout, which lets CopyToBitmap skip the rows
  // and remove the target's channel.
  p[0] = alpha && alpha->GetAllMax() ? 1 : 0;
  if (alpha) RowsToBlock(alpha, p + 1, VXVirtualRowLen(Image->Width, 8));
}

TVXVirtualImage* TVXVirtualImageList::AddImage(TVXBaseBitmap* Bitmap) {
  if (!Bitmap) return nullptr;
  TVXVirtualImage* image = AddBlankImage(Bitmap->GetWidth(), Bitmap->GetHeight(), Bitmap->GetBitCount(),
                                         Bitmap->GetPixelFormat(), AlphaOf(Bitmap) != nullptr);
  if (image->Data) WriteRows(image, Bitmap);
  return image;
}

void TVXVirtualImageList::CopyToBitmap(TVXVirtualImage* Image, TVXBitmap* Bitmap) {
  if (!Image || !Bitmap || !MapImage(Image, kRead)) return;
  // A bitmap that already has the right format and size keeps its buffer and is only overwritten.
  if (Bitmap->GetPixelFormat() != Image->PixelFormat || Bitmap->GetWidth() != Image->Width ||
      Bitmap->GetHeight() != Image->Height) {
    if (!Bitmap->Allocate(Image->Width, Image->Height, Image->PixelFormat)) return;
  }
  const int64_t rowLen = VXVirtualRowLen(Image->Width, Image->BitCount);
  BlockToRows(Image->Data, Bitmap, rowLen);
  const uint8_t* alphaPart = Image->Data + int64_t{Image->Height} * rowLen;
  // HasAlpha is tested first because without alpha the block ends where the flag byte would be.
  if (!Image->HasAlpha || alphaPart[0] != 0) {
    Bitmap->RemoveAlphaChannel(false);
    return;
  }
  TVXBitmap* alpha = Bitmap->GetAlphaChannel();
  if (!alpha) return;
  alpha->SetAllMax(false);
  BlockToRows(alphaPart + 1, alpha, VXVirtualRowLen(Image->Width, 8));
}

void TVXVirtualImageList::ReplaceImage(TVXVirtualImage* Image, TVXBitmap* Bitmap) {
  if (!Image || !Bitmap || !MapImage(Image, kReadWrite)) return;
  const bool hasAlpha = Bitmap->HasAlphaChannel();
  if (Bitmap->GetWidth() != Image->Width || Bitmap->GetHeight() != Image->Height ||
      Bitmap->GetBitCount() != Image->BitCount || hasAlpha != (Image->HasAlpha != 0)) {
    // The block must be unmapped before it is offered as free, as AllocImageSpace may hand it out
    // at once.
    UnmapImage(Image);
    // The old block is free for the next image that fits (it may be this one).
    FreeBlocks.push_back(TFreeBlock{Image->Position, Image->Size});
    // AllocImageSpace overwrites the full size, so it is saved and put back: an image added at
    // 800x600 and replaced by one of 400x300 has Width 400 but FullWidth 800.
    const int32_t fullW = Image->FullWidth, fullH = Image->FullHeight;
    AllocImageSpace(Image, Bitmap->GetWidth(), hasAlpha, Bitmap->GetPixelFormat(), Bitmap->GetBitCount(),
                    Bitmap->GetHeight());
    Image->FullWidth = fullW;
    Image->FullHeight = fullH;
    if (!Image->Data) return;
  }
  WriteRows(Image, Bitmap);
}

// --- deleting

void TVXVirtualImageList::FreeLoanAt(int32_t Index) {
  auto& loan = Loans[static_cast<std::size_t>(Index)];
  if (loan->Image) loan->Image->Lent = false;
  // Destroys the lent bitmap with its loan and moves later loans down by one index.
  Loans.erase(Loans.begin() + Index);
}

void TVXVirtualImageList::DeleteAt(int32_t Index) {
  TVXVirtualImage* image = GetImage(Index);
  if (!image) return;
  // A loan ends here whatever its count, and changes not yet written back are lost. Loan and
  // mapping go before the image because both hold plain pointers to it. The block is not listed as
  // free; Delete does that.
  const int32_t loan = IndexOfBitmapEntry(image);
  if (loan >= 0) FreeLoanAt(loan);
  UnmapImage(image);
  Images.erase(Images.begin() + Index);
}

void TVXVirtualImageList::Delete(TVXVirtualImage* Image) {
  const int32_t index = IndexOf(Image);
  if (index < 0) return;
  // Position and Size are read before DeleteAt destroys the image.
  FreeBlocks.push_back(TFreeBlock{Image->Position, Image->Size});
  DeleteAt(index);
  if (Images.empty()) {
    // With no image left the file goes back to one growth step, and ResizeFile empties the list of
    // free blocks.
    FileSize = GrowthStep;
    WritePos = 0;
    ResizeFile();
  }
}

// --- loans

int32_t TVXVirtualImageList::IndexOfBitmapEntry(TVXVirtualImage* Image) const {
  for (std::size_t i = 0; i < Loans.size(); ++i)
    if (Loans[i]->Image == Image) return static_cast<int32_t>(i);
  return -1;
}

int32_t TVXVirtualImageList::LoanIndexOfBitmap(const TVXBitmap* Bitmap) const {
  for (std::size_t i = 0; i < Loans.size(); ++i)
    if (Loans[i]->Bitmap.get() == Bitmap) return static_cast<int32_t>(i);
  return -1;
}

TVXBitmap* TVXVirtualImageList::GetBitmap(TVXVirtualImage* Image) {
  if (!Image || !MapImage(Image, kRead)) return nullptr;
  const int32_t index = IndexOfBitmapEntry(Image);
  if (index >= 0) {
    TLoan& loan = *Loans[static_cast<std::size_t>(index)];
    // An image has one shared bitmap, so all borrowers see each other's changes. Two calls give a
    // count of 2, and the bitmap is freed at the second ReleaseBitmap.
    ++loan.Count;
    return loan.Bitmap.get();
  }
  auto loan = std::make_unique<TLoan>();
  loan->Image = Image;
  loan->Bitmap = std::make_unique<TVXBitmap>();
  loan->Count = 1;
  CopyToBitmap(Image, loan->Bitmap.get());
  Image->Lent = true;
  Loans.push_back(std::move(loan));
  // The loan owns the bitmap on the heap, so this pointer stays valid while Loans grows.
  return Loans.back()->Bitmap.get();
}

void TVXVirtualImageList::ReleaseBitmap(TVXBitmap* Bitmap, bool WriteBack) {
  if (!Bitmap) return;
  const int32_t index = LoanIndexOfBitmap(Bitmap);
  if (index < 0) return;
  TLoan& loan = *Loans[static_cast<std::size_t>(index)];
  // Pixels held on the framework bitmap's side are fetched first, so that the write-back below
  // stores the current ones.
  if (Bitmap->GetLocation() == vxTBitmap) Bitmap->SyncFromTBitmap();
  // Written back while the bitmap still exists, whoever frees it afterwards.
  if (WriteBack) ReplaceImage(loan.Image, Bitmap);
  if (--loan.Count <= 0) FreeLoanAt(index);
}

void TVXVirtualImageList::ReleaseImageBitmap(TVXVirtualImage* Image, bool WriteBack) {
  const int32_t index = IndexOfBitmapEntry(Image);
  // Gives back one borrowing, not the whole loan; an image that is not lent is ignored.
  if (index >= 0) ReleaseBitmap(Loans[static_cast<std::size_t>(index)]->Bitmap.get(), WriteBack);
}

// --- reading

int32_t TVXVirtualImageList::GetImageWidth(TVXVirtualImage* Image) {
  // While an image is lent its bitmap is the current state and may differ in size from the stored
  // block. Lent spares the search through the loans otherwise.
  const int32_t index = Image->Lent ? IndexOfBitmapEntry(Image) : -1;
  return index >= 0 ? Loans[static_cast<std::size_t>(index)]->Bitmap->GetWidth() : Image->Width;
}

int32_t TVXVirtualImageList::GetImageHeight(TVXVirtualImage* Image) {
  const int32_t index = Image->Lent ? IndexOfBitmapEntry(Image) : -1;
  return index >= 0 ? Loans[static_cast<std::size_t>(index)]->Bitmap->GetHeight() : Image->Height;
}

TVXPixelFormat TVXVirtualImageList::GetImagePixelFormat(TVXVirtualImage* Image) {
  const int32_t index = Image->Lent ? IndexOfBitmapEntry(Image) : -1;
  return index >= 0 ? Loans[static_cast<std::size_t>(index)]->Bitmap->GetPixelFormat() : Image->PixelFormat;
}

uint8_t* TVXVirtualImageList::GetImageBits(TVXVirtualImage* Image) {
  if (!Image) return nullptr;
  const int32_t index = Image->Lent ? IndexOfBitmapEntry(Image) : -1;
  if (index >= 0) {
    TVXBitmap* b = Loans[static_cast<std::size_t>(index)]->Bitmap.get();
    // The bottom scan line, matching the block, whose first row is the bottom one.
    return b->IsEmpty() ? nullptr : b->Scanline(b->GetHeight() - 1);
  }
  // Mapped for loading only, so bytes changed through this pointer are not stored in the file.
  return MapImage(Image, kRead) ? Image->Data : nullptr;
}

uint8_t* TVXVirtualImageList::GetImageAlphaBits(TVXVirtualImage* Image) {
  if (!Image || !Image->HasAlpha) return nullptr;
  const int32_t index = Image->Lent ? IndexOfBitmapEntry(Image) : -1;
  if (index >= 0) {
    TVXBitmap* b = Loans[static_cast<std::size_t>(index)]->Bitmap.get();
    if (!b->HasAlphaChannel()) return nullptr;
    TVXBitmap* a = b->GetAlphaChannel();
    return a->IsEmpty() ? nullptr : a->Scanline(a->GetHeight() - 1);
  }
  if (!MapImage(Image, kRead)) return nullptr;
  uint8_t* p = Image->Data + int64_t{Image->Height} * VXVirtualRowLen(Image->Width, Image->BitCount);
  // A flag other than 0 gives nullptr although HasAlpha is set; callers must take that as alpha at
  // its maximum everywhere.
  return p[0] == 0 ? p + 1 : nullptr;
}
