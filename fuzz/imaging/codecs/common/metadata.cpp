// Fuzz target for the metadata parsers: IPTC datasets (plain and Photoshop forms),
// XMP packets, the maker-note directory, JPEG marker sorting and ICC profile texts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxicc.h"
#include "vxiopar.h"
#include "vxmeta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const auto len = static_cast<int64_t>(Size);

  TVXIPTCInfoList iptc;
  if (iptc.LoadFromBuffer(Data, len)) {
    std::vector<uint8_t> plain, photoshop;
    iptc.SaveToBuffer(plain, false);
    iptc.SaveToBuffer(photoshop, true);
    TVXIPTCInfoList again;
    again.LoadFromBuffer(photoshop.data(), static_cast<int64_t>(photoshop.size()));
    again.LoadFromBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  }

  TIOParamsVals params;
  VXReadXMP(Data, len, params);

  TVXTagsHandler tags;
  tags.Data->WriteBuffer(Data, len);
  tags.ReadDirectory();
  for (int32_t i = 0; i < tags.GetEntryCount(); ++i) (void)tags.Entry(i)[11];

  // The input cut into markers: a type byte, a length byte, then that many bytes.
  for (size_t at = 0; at + 2 <= Size;) {
    const uint8_t type = Data[at];
    const size_t n = std::min<size_t>(Data[at + 1], Size - at - 2);
    params.JPEGMarkers.AddMarker(static_cast<uint8_t>(0xE0 | (type & 0x1F)), Data + at + 2, static_cast<int32_t>(n));
    at += 2 + n;
  }
  params.JPEGMarkers.SortMarkers();
  params.ResetEXIF();

  TVXICC icc;
  icc.LoadFromBuffer(Data, static_cast<int32_t>(Size));
  return 0;
}
