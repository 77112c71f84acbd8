// The picture store of the thumbnail view, over a virtual image list (one
// temporary file, a few blocks in memory): each stored picture is one record of
// the list, and at most one shared copy of it is lent to callers at a time
// (reference-counted, written back on release when asked). A record deleted while
// its copy is still lent keeps that copy alive until the last holder releases it,
// so a caller's pointer never dangles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vxbitmap.h"
#include "vxvirtlist.h"

struct TVXMStoredImage {
  TVXVirtualImage* Block = nullptr;
};

class TVXMImageStore {
 public:
  explicit TVXMImageStore(const String& NamePrefix);
  ~TVXMImageStore();
  TVXMImageStore(const TVXMImageStore&) = delete;
  TVXMImageStore& operator=(const TVXMImageStore&) = delete;

  const String& GetNamePrefix() const { return FList->NamePrefix; }
  // How many blocks the list keeps in memory.
  void SetMaxMapped(int32_t Value) { FList->MaxMapped = Value; }
  int32_t GetMaxMapped() const { return FList->MaxMapped; }
  TVXVirtualImageList* GetList() const { return FList.get(); }

  // A copy of Bitmap (with its alpha channel) as a new record; its original size
  // is Bitmap's.
  TVXMStoredImage* AddImage(TVXBitmap* Bitmap);
  // Frees the record; a copy still lent stays alive until released.
  void Delete(TVXMStoredImage* Record);
  // Frees every record (lent copies stay alive) / also every lent copy.
  void DeleteAll();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FRecords.size()); }

  // The shared copy of the record's picture: created by the first call, the same
  // object (one more reference) afterwards; nil for nil.
  TVXBitmap* GetBitmap(TVXMStoredImage* Record);
  // One reference less; with WriteBack the copy's pixels become the record's. The
  // copy is freed with its last reference. Unknown bitmaps are ignored.
  void ReleaseBitmap(TVXBitmap* Bitmap, bool WriteBack);
  void ReleaseImageBitmap(TVXMStoredImage* Record, bool WriteBack);
  bool IsLent(TVXMStoredImage* Record) const;
  int32_t GetLoanCount(TVXMStoredImage* Record) const;

  // The stored picture into Bitmap / Bitmap as the stored picture.
  void CopyToBitmap(TVXMStoredImage* Record, TVXBitmap* Bitmap) const;
  void ReplaceImage(TVXMStoredImage* Record, TVXBitmap* Bitmap);
  int32_t GetImageWidth(TVXMStoredImage* Record) const;
  int32_t GetImageHeight(TVXMStoredImage* Record) const;
  int32_t GetOriginalWidth(TVXMStoredImage* Record) const;
  int32_t GetOriginalHeight(TVXMStoredImage* Record) const;
  void SetOriginalWidth(TVXMStoredImage* Record, int32_t Value);
  void SetOriginalHeight(TVXMStoredImage* Record, int32_t Value);

 private:
  struct TLoan {
    TVXMStoredImage* Record = nullptr;  // nil once the record was deleted
    std::unique_ptr<TVXBitmap> Bitmap;
    int32_t Count = 0;
  };
  TLoan* FindLoan(const TVXMStoredImage* Record) const;
  std::unique_ptr<TVXVirtualImageList> FList;
  std::vector<std::unique_ptr<TVXMStoredImage>> FRecords;
  std::vector<std::unique_ptr<TLoan>> FLoans;
};
