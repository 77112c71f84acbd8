// The thumbnail view's picture store: records, shared copies and their release.
#include "vxmstore.h"

#include <algorithm>

TVXMImageStore::~TVXMImageStore() { Clear(); }

TVXMStoredImage* TVXMImageStore::AddImage(TVXBitmap* Bitmap) {
  auto rec = std::make_unique<TVXMStoredImage>();
  rec->Pixels = std::make_unique<TVXBitmap>();
  if (Bitmap) {
    rec->Pixels->Assign(Bitmap);
    rec->OriginalWidth = Bitmap->GetWidth();
    rec->OriginalHeight = Bitmap->GetHeight();
  }
  FRecords.push_back(std::move(rec));
  return FRecords.back().get();
}

TVXMImageStore::TLoan* TVXMImageStore::FindLoan(const TVXMStoredImage* Record) const {
  if (!Record) return nullptr;
  for (const auto& l : FLoans)
    if (l->Record == Record) return l.get();
  return nullptr;
}

void TVXMImageStore::Delete(TVXMStoredImage* Record) {
  if (!Record) return;
  // A caller may still hold the shared copy: it outlives the record (orphaned).
  if (TLoan* l = FindLoan(Record)) l->Record = nullptr;
  FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                [Record](const std::unique_ptr<TVXMStoredImage>& r) { return r.get() == Record; }),
                 FRecords.end());
}

void TVXMImageStore::Clear() {
  FRecords.clear();
  FLoans.clear();
}

void TVXMImageStore::DeleteAll() {
  for (auto& l : FLoans) l->Record = nullptr;
  FRecords.clear();
}

TVXBitmap* TVXMImageStore::GetBitmap(TVXMStoredImage* Record) {
  if (!Record) return nullptr;
  if (TLoan* l = FindLoan(Record)) {
    ++l->Count;
    return l->Bitmap.get();
  }
  auto loan = std::make_unique<TLoan>();
  loan->Record = Record;
  loan->Bitmap = std::make_unique<TVXBitmap>();
  loan->Bitmap->Assign(Record->Pixels.get());
  loan->Count = 1;
  FLoans.push_back(std::move(loan));
  return FLoans.back()->Bitmap.get();
}

void TVXMImageStore::ReleaseBitmap(TVXBitmap* Bitmap, bool WriteBack) {
  if (!Bitmap) return;
  auto it = std::find_if(FLoans.begin(), FLoans.end(),
                         [Bitmap](const std::unique_ptr<TLoan>& l) { return l->Bitmap.get() == Bitmap; });
  if (it == FLoans.end()) return;
  TLoan* l = it->get();
  if (Bitmap->GetLocation() == vxTBitmap) Bitmap->SyncFromTBitmap();
  if (WriteBack && l->Record) l->Record->Pixels->Assign(Bitmap);
  if (--l->Count <= 0) FLoans.erase(it);
}

void TVXMImageStore::ReleaseImageBitmap(TVXMStoredImage* Record, bool WriteBack) {
  if (TLoan* l = FindLoan(Record)) ReleaseBitmap(l->Bitmap.get(), WriteBack);
}

bool TVXMImageStore::IsLent(TVXMStoredImage* Record) const { return FindLoan(Record) != nullptr; }

int32_t TVXMImageStore::GetLoanCount(TVXMStoredImage* Record) const {
  const TLoan* l = FindLoan(Record);
  return l ? l->Count : 0;
}

int32_t TVXMImageStore::GetImageWidth(TVXMStoredImage* Record) const {
  if (!Record) return 0;
  if (const TLoan* l = FindLoan(Record)) return l->Bitmap->GetWidth();
  return Record->Pixels->GetWidth();
}

int32_t TVXMImageStore::GetImageHeight(TVXMStoredImage* Record) const {
  if (!Record) return 0;
  if (const TLoan* l = FindLoan(Record)) return l->Bitmap->GetHeight();
  return Record->Pixels->GetHeight();
}

void TVXMImageStore::CopyToBitmap(TVXMStoredImage* Record, TVXBitmap* Bitmap) const {
  if (Record && Bitmap) Bitmap->Assign(Record->Pixels.get());
}
