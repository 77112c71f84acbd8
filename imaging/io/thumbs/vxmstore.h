// The picture store of the thumbnail view: each stored picture is one record with
// its pixels, the size of the picture it stands for, and at most one shared copy
// lent to callers (reference-counted, written back on release when asked). A
// record that is deleted while its copy is still lent keeps that copy alive until
// the last holder releases it, so a caller's pointer never dangles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vxbitmap.h"

struct TVXMStoredImage {
  std::unique_ptr<TVXBitmap> Pixels;
  int32_t OriginalWidth = 0, OriginalHeight = 0;
};

class TVXMImageStore {
 public:
  explicit TVXMImageStore(const String& NamePrefix) : FNamePrefix(NamePrefix) {}
  ~TVXMImageStore();
  TVXMImageStore(const TVXMImageStore&) = delete;
  TVXMImageStore& operator=(const TVXMImageStore&) = delete;

  const String& GetNamePrefix() const { return FNamePrefix; }
  // How many pictures callers expect to be kept at hand (advisory here: the pixels
  // stay in memory).
  int32_t MaxMapped = 10;

  // A copy of Bitmap (with its alpha channel) as a new record.
  TVXMStoredImage* AddImage(TVXBitmap* Bitmap);
  // Frees the record; a copy still lent stays alive until released.
  void Delete(TVXMStoredImage* Record);
  // Frees every record and every shared copy.
  void Clear();
  // Frees every record; copies still lent stay alive until released.
  void DeleteAll();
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

  // The stored pixels themselves, for drawing (never nil for a live record).
  TVXBitmap* GetPixels(TVXMStoredImage* Record) const { return Record ? Record->Pixels.get() : nullptr; }
  int32_t GetImageWidth(TVXMStoredImage* Record) const;
  int32_t GetImageHeight(TVXMStoredImage* Record) const;
  void CopyToBitmap(TVXMStoredImage* Record, TVXBitmap* Bitmap) const;

 private:
  struct TLoan {
    TVXMStoredImage* Record = nullptr;  // nil once the record was deleted
    std::unique_ptr<TVXBitmap> Bitmap;
    int32_t Count = 0;
  };
  TLoan* FindLoan(const TVXMStoredImage* Record) const;
  String FNamePrefix;
  std::vector<std::unique_ptr<TVXMStoredImage>> FRecords;
  std::vector<std::unique_ptr<TLoan>> FLoans;
};
