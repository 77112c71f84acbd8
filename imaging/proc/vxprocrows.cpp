// Row tables for the processing routines (see vxprocrows.h).
#include "vxprocrows.h"

#include <cstring>

#include "graphics.h"
#include "rtltypes.h"
#include "vxbitmap.h"

// Gives processing code steady row pointers, and replaces a picture's pixels with a result built
// beside it. A table is built, written through and then committed; for an empty bitmap it has no
// rows and a height of 0. For larger changes, VXPrepareLike or VXCopyBeside sets up a second
// bitmap, and VXTakePixels or VXTakeImage moves its contents over. The two take-over functions
// differ in whose alpha channel survives.
TVXRowTable::TVXRowTable(TVXBitmap* Bitmap, bool Load) : FBitmap(Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  FWidth = Bitmap->GetWidth();
  FHeight = Bitmap->GetHeight();
  FRowSize = Bitmap->GetRowSize();
  FRows.resize(static_cast<size_t>(FHeight));
  if (Bitmap->GetLocation() != vxFile) {
    for (int32_t y = 0; y < FHeight; ++y) FRows[static_cast<size_t>(y)] = static_cast<uint8_t*>(Bitmap->Scanline(y));
    return;
  }
  FCopied = true;
  // The buffer gets its full size before row pointers are taken, since growing it later would
  // leave them dangling. Without Load the rows start as zeros.
  FCopy.resize(static_cast<size_t>(FRowSize) * static_cast<size_t>(FHeight));
  for (int32_t y = 0; y < FHeight; ++y) {
    uint8_t* r = FCopy.data() + static_cast<size_t>(FRowSize) * static_cast<size_t>(y);
    FRows[static_cast<size_t>(y)] = r;
    if (Load) std::memcpy(r, Bitmap->Scanline(y), static_cast<size_t>(FRowSize));
  }
}

// The destructor does not do this, so a changed copy that is not committed is lost. All rows are
// written back, including unchanged ones.
void TVXRowTable::Commit() {
  if (!FCopied) return;
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(FBitmap->Scanline(y), FRows[static_cast<size_t>(y)], static_cast<size_t>(FRowSize));
}

void VXPrepareLike(TVXBitmap* Result, TVXBitmap* Bitmap) {
  // These settings have to be in place before the caller allocates or assigns Result.
  Result->SetFileStorageThreshold(Bitmap->GetFileStorageThreshold());
  Result->SetRowAlignBits(Bitmap->GetRowAlignBits());
  if (Bitmap->GetLocation() != vxTBitmap) Result->SetLocation(Bitmap->GetLocation());
}

bool VXCopyBeside(TVXBitmap* Copy, TVXBitmap* Bitmap) {
  if (!Copy || !Bitmap || Copy == Bitmap || Bitmap->IsEmpty()) return false;
  VXPrepareLike(Copy, Bitmap);
  Copy->Assign(Bitmap);
  // A copy without its alpha channel fails whole (Assign empties it).
  return !Copy->IsEmpty() && Copy->GetWidth() == Bitmap->GetWidth() && Copy->GetHeight() == Bitmap->GetHeight() &&
         Copy->GetPixelFormat() == Bitmap->GetPixelFormat() && Copy->HasAlphaChannel() == Bitmap->HasAlphaChannel();
}

bool VXTakePixels(TVXBitmap* Bitmap, TVXBitmap* Source) {
  if (!Bitmap || !Source || Source->IsEmpty()) return false;
  // The caller's memory, or an alpha channel's, must be written into, not replaced.
  if (Bitmap->GetMemoryWrapped() || Bitmap->GetIsAlpha()) {
    Bitmap->AssignImage(Source);
    return !Bitmap->IsEmpty();
  }
  TVXBitmap* alpha = Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
  // Both alpha channels are detached before TakeOver, so that it moves pixels alone; on failure
  // each goes back to its owner.
  if (alpha) Bitmap->AttachAlphaChannel(nullptr);  // ours until it is attached again
  TVXBitmap* sourceAlpha = Source->HasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  if (sourceAlpha) Source->AttachAlphaChannel(nullptr);
  const uint8_t to1 = Bitmap->GetTo1BitMethod();
  if (!Bitmap->TakeOver(Source)) {
    Source->AttachAlphaChannel(sourceAlpha);
    Bitmap->AttachAlphaChannel(alpha);
    return false;
  }
  delete sourceAlpha;
  Bitmap->SetTo1BitMethod(to1);
  Bitmap->SetAllMax(false);
  // A refused channel still belongs to this function and must be deleted here.
  if (alpha && !Bitmap->AttachAlphaChannel(alpha)) delete alpha;
  return true;
}

bool VXTakeImage(TVXBitmap* Bitmap, TVXBitmap* Source) {
  if (!Bitmap || !Source || Source->IsEmpty() || Bitmap == Source) return false;
  if (Bitmap->GetMemoryWrapped() || Bitmap->GetIsAlpha()) {
    TVXBitmap* taken = Source->HasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
    if (taken) Source->AttachAlphaChannel(nullptr);  // ours until Bitmap has it
    TVXBitmap* own = Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
    if (own) Bitmap->AttachAlphaChannel(nullptr);
    if (!VXTakePixels(Bitmap, Source)) {
      // Source does not get its alpha channel back on failure, whereas Bitmap keeps its own.
      delete taken;
      if (own && !Bitmap->AttachAlphaChannel(own)) delete own;
      return false;
    }
    delete own;
    if (taken && !Bitmap->AttachAlphaChannel(taken)) {
      delete taken;
      return false;
    }
    return true;
  }
  const uint8_t to1 = Bitmap->GetTo1BitMethod();
  // Here the alpha channel stays attached to Source, so it moves along with the pixels.
  if (!Bitmap->TakeOver(Source)) return false;
  Bitmap->SetTo1BitMethod(to1);
  Bitmap->SetAllMax(false);
  return true;
}

TVXRowsDoneProc VXRowPercent(TObject* Sender, const TVXProgressEvent& OnProgress, int32_t Rows) {
  if (!OnProgress) return {};
  // OnProgress is captured by reference and must outlive the returned function. The added 0.5
  // keeps the figure below 100: the last of 10 rows reports 1000 / 10.5, cut to 95.
  return [Sender, &OnProgress, Rows](int32_t Done) { OnProgress(Sender, Trunc(Done * 100 / (Rows + 0.5))); };
}
