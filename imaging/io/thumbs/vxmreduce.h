// Reduction of a picture to the thumbnail view's cell size, shared by the store
// on the main thread and the background loads on their worker threads (it reads
// only its arguments).
#pragma once

#include <cstdint>
#include <memory>

#include "vxbitmap.h"

enum TVXStoreType : uint8_t;

struct TVXMReduceParams {
  TVXStoreType StoreType{};
  int32_t ThumbWidth = 100, ThumbHeight = 100;
  TResampleFilter Filter = rfFastLinear;
  bool EnlargeSmallImages = true;
};

// The size a picture of Width x Height is kept at in a thumbnail store.
void VXMThumbSize(int32_t Width, int32_t Height, int32_t ThumbWidth, int32_t ThumbHeight, int32_t& NewWidth,
                  int32_t& NewHeight);
// The reduced copy of Source, or nil when Source is kept as it is (normal storage,
// a small picture that is not enlarged, or already the target size). With
// ConvertToRGB, sources other than 1-bit and 24-bit are first made 24-bit when a
// filter is set (the background loads); else they keep their format and are
// stretched by nearest neighbour. Fully transparent pixels of a 24-bit source with
// alpha become grey 128 first (this changes Source).
std::unique_ptr<TVXBitmap> VXMReduceForStore(TVXBitmap* Source, const TVXMReduceParams& P, bool ConvertToRGB);
