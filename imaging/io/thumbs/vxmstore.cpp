// The thumbnail view's picture store: records in a virtual image list, shared
// copies lent to callers and their release.
#include "vxmstore.h"

#include <algorithm>

// Keeps pictures as records over a virtual image list and lends out one counted copy per record.
// GetBitmap makes or shares the loan, ReleaseBitmap gives it back and can write its pixels to the
// record, and every GetBitmap needs one release. Deleting a record cuts its loan loose instead of
// freeing it, while Clear and the destructor free the loans too.
TVXMImageStore::TVXMImageStore(const String& NamePrefix)
    : FList(std::make_unique<TVXVirtualImageList>(NamePrefix)) {}

TVXMImageStore::~TVXMImageStore() { Clear(); }

TVXMStoredImage* TVXMImageStore::AddImage(TVXBitmap* Bitmap) {
  if (!Bitmap) return nullptr;
  auto rec = std::make_unique<TVXMStoredImage>();
  rec->Block = FList->AddImage(Bitmap);
  // The record joins FRecords only once it has a block, so a failed add leaves the store
  // unchanged.
  if (!rec->Block) return nullptr;
  FList->SetImageOriginalWidth(rec->Block, Bitmap->GetWidth());
  FList->SetImageOriginalHeight(rec->Block, Bitmap->GetHeight());
  FRecords.push_back(std::move(rec));
  return FRecords.back().get();
}

TVXMImageStore::TLoan* TVXMImageStore::FindLoan(const TVXMStoredImage* Record) const {
  // Orphaned loans have a null Record, so without this check a null argument would match one of
  // them.
  if (!Record) return nullptr;
  for (const auto& l : FLoans)
    if (l->Record == Record) return l.get();
  return nullptr;
}

void TVXMImageStore::Delete(TVXMStoredImage* Record) {
  if (!Record) return;
  // A caller may still hold the shared copy: it outlives the record (orphaned).
  if (TLoan* l = FindLoan(Record)) l->Record = nullptr;
  FList->Delete(Record->Block);
  FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                [Record](const std::unique_ptr<TVXMStoredImage>& r) { return r.get() == Record; }),
                 FRecords.end());
}

void TVXMImageStore::DeleteAll() {
  while (!FRecords.empty()) Delete(FRecords.back().get());
}

void TVXMImageStore::Clear() {
  DeleteAll();
  // Unlike DeleteAll, this ends the loans as well: bitmaps from GetBitmap must not be used
  // afterwards.
  FLoans.clear();
}

TVXBitmap* TVXMImageStore::GetBitmap(TVXMStoredImage* Record) {
  if (!Record) return nullptr;
  if (TLoan* l = FindLoan(Record)) {
    // Two calls for one record return the same bitmap with Count 2, so edits by one holder are
    // seen by the other.
    ++l->Count;
    return l->Bitmap.get();
  }
  auto loan = std::make_unique<TLoan>();
  loan->Record = Record;
  loan->Bitmap = std::make_unique<TVXBitmap>();
  FList->CopyToBitmap(Record->Block, loan->Bitmap.get());
  loan->Count = 1;
  FLoans.push_back(std::move(loan));
  return FLoans.back()->Bitmap.get();
}

void TVXMImageStore::ReleaseBitmap(TVXBitmap* Bitmap, bool WriteBack) {
  if (!Bitmap) return;
  // The search goes by bitmap, not by record, so that an orphaned copy can still be released.
  auto it = std::find_if(FLoans.begin(), FLoans.end(),
                         [Bitmap](const std::unique_ptr<TLoan>& l) { return l->Bitmap.get() == Bitmap; });
  if (it == FLoans.end()) return;
  TLoan* l = it->get();
  // Brings edits made on the TBitmap side back into the bitmap before its pixels may be written to
  // the record.
  if (Bitmap->GetLocation() == vxTBitmap) Bitmap->SyncFromTBitmap();
  // Any release can write back, not just the last one; an orphan has no record left to write to.
  if (WriteBack && l->Record) ReplaceImage(l->Record, Bitmap);
  if (--l->Count <= 0) FLoans.erase(it);
}

void TVXMImageStore::ReleaseImageBitmap(TVXMStoredImage* Record, bool WriteBack) {
  // Finds the loan through its record, so an orphaned copy can be released only through
  // ReleaseBitmap.
  if (TLoan* l = FindLoan(Record)) ReleaseBitmap(l->Bitmap.get(), WriteBack);
}

bool TVXMImageStore::IsLent(TVXMStoredImage* Record) const { return FindLoan(Record) != nullptr; }

int32_t TVXMImageStore::GetLoanCount(TVXMStoredImage* Record) const {
  const TLoan* l = FindLoan(Record);
  return l ? l->Count : 0;
}

void TVXMImageStore::CopyToBitmap(TVXMStoredImage* Record, TVXBitmap* Bitmap) const {
  // Reads the stored picture: edits in a lent copy do not show here until they are written back.
  if (Record && Bitmap) FList->CopyToBitmap(Record->Block, Bitmap);
}

void TVXMImageStore::ReplaceImage(TVXMStoredImage* Record, TVXBitmap* Bitmap) {
  if (!Record || !Bitmap) return;
  // The picture it stands for is still the same: keep the recorded original size.
  const int32_t ow = GetOriginalWidth(Record), oh = GetOriginalHeight(Record);
  FList->ReplaceImage(Record->Block, Bitmap);
  SetOriginalWidth(Record, ow);
  SetOriginalHeight(Record, oh);
}

int32_t TVXMImageStore::GetImageWidth(TVXMStoredImage* Record) const {
  if (!Record) return 0;
  // A lent copy may have been resized without being written back yet, so its size takes precedence
  // over the stored one.
  if (const TLoan* l = FindLoan(Record)) return l->Bitmap->GetWidth();
  return FList->GetImageWidth(Record->Block);
}

int32_t TVXMImageStore::GetImageHeight(TVXMStoredImage* Record) const {
  if (!Record) return 0;
  if (const TLoan* l = FindLoan(Record)) return l->Bitmap->GetHeight();
  return FList->GetImageHeight(Record->Block);
}

int32_t TVXMImageStore::GetOriginalWidth(TVXMStoredImage* Record) const {
  return Record ? FList->GetImageOriginalWidth(Record->Block) : 0;
}

int32_t TVXMImageStore::GetOriginalHeight(TVXMStoredImage* Record) const {
  return Record ? FList->GetImageOriginalHeight(Record->Block) : 0;
}

void TVXMImageStore::SetOriginalWidth(TVXMStoredImage* Record, int32_t Value) {
  if (Record) FList->SetImageOriginalWidth(Record->Block, Value);
}

void TVXMImageStore::SetOriginalHeight(TVXMStoredImage* Record, int32_t Value) {
  if (Record) FList->SetImageOriginalHeight(Record->Block, Value);
}
