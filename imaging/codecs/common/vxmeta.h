// Metadata containers that travel with an image between the codecs and its
// parameter record: JPEG marker segments, IPTC datasets (plain IIM or wrapped in a
// Photoshop resource block), the XMP packet of a JPEG APP1 segment, DICOM data
// elements and the maker-note tag block of the EXIF data.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "classes.h"

class TIOParamsVals;

// The largest payload a JPEG segment can carry: its 16-bit length field counts
// itself, so 65535 - 2 bytes are left for the data.
constexpr int32_t VXMaxMarkerPayload = 65533;

// True when the payload is an EXIF block: it begins with the zero-terminated text
// "Exif". The EXIF codec has its own full reader; this is only the recognition the
// containers and the parameter record need.
bool VXIsExifPayload(const uint8_t* Data, int64_t Length);

// JPEG APPn and COM marker segments, each with its code byte and payload (the bytes
// after the segment's length field).
class TVXMarkerList : public TObject {
 public:
  TVXMarkerList() = default;
  ~TVXMarkerList() override = default;

  int32_t GetCount() const { return static_cast<int32_t>(FMarkers.size()); }
  // Payload bytes of marker i (nullptr for an empty payload); a bad index raises EListError.
  uint8_t* MarkerData(int32_t i);
  const uint8_t* MarkerData(int32_t i) const;
  uint8_t MarkerType(int32_t i) const;
  int32_t MarkerLength(int32_t i) const;
  // First index whose code is Type, -1 when none.
  int32_t IndexOf(uint8_t Type) const;
  // Appends a copy of Length bytes; returns its index, or -1 (nothing added) when the
  // payload is negative in length or longer than a segment can hold.
  int32_t AddMarker(uint8_t Type, const void* Data, int32_t Length);
  // Replaces marker i's code and payload; false (marker unchanged) for a payload a
  // segment cannot hold.
  bool SetMarker(int32_t i, uint8_t Type, const void* Data, int32_t Length);
  void DeleteMarker(int32_t i);
  void Clear() { FMarkers.clear(); }
  void Assign(const TVXMarkerList* Source);
  // The sort's callbacks: order by code, ICC_PROFILE chunks of APP2 by sequence number.
  int32_t CompareMarkers(int32_t i, int32_t j) const;
  void SwapMarkers(int32_t i, int32_t j);
  // Puts the markers in the order the JPEG writer emits them: by code, ICC chunks in
  // sequence, and the EXIF APP1 in front of the other APP1 segments.
  void SortMarkers();

 private:
  struct TMarker {
    uint8_t Type = 0;
    std::vector<uint8_t> Payload;
  };
  const TMarker& At(int32_t i) const;
  std::vector<TMarker> FMarkers;
};

// IPTC datasets (record number, dataset number, data) and their IIM byte form.
class TVXIPTCInfoList : public TObject {
 public:
  TVXIPTCInfoList() = default;
  ~TVXIPTCInfoList() override = default;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t RecordNumber(int32_t i) const;
  int32_t DataSetNumber(int32_t i) const;
  int32_t DataLength(int32_t i) const;
  const uint8_t* Data(int32_t i) const;
  // Appends a dataset with a copy of Length bytes (none when Length <= 0); returns its index.
  int32_t AddData(int32_t Record, int32_t DataSet, const void* Data, int32_t Length);
  void Clear();
  void Assign(const TVXIPTCInfoList* Source);
  // The IIM form of the list, wrapped in a Photoshop "8BIM" 0x0404 resource when
  // Photoshop is set; an empty list gives an empty buffer.
  void SaveToBuffer(std::vector<uint8_t>& Buffer, bool Photoshop) const;
  // Replaces the list by the datasets found in Buffer (either form); true when at
  // least one was read. Malformed or truncated data ends the scan quietly.
  bool LoadFromBuffer(const void* Buffer, int64_t Length);

  // Set by every change made through AddData, Clear and Assign; cleared by a load.
  bool Modified = false;

 private:
  struct TItem {
    int32_t Record = 0, DataSet = 0;
    std::vector<uint8_t> Bytes;
  };
  const TItem& At(int32_t i) const;
  std::vector<TItem> FItems;
};

// The XMP namespace identifier that opens an XMP APP1 segment (with its zero byte).
extern const char VXXMPIdentifier[29];
// Address of the XMP packet inside an APP1 payload, nullptr when it holds none.
const uint8_t* VXFindXMPPacket(const uint8_t* Data, int64_t Length);
// Stores the packet of an XMP APP1 payload into Params.XMPPacket; false (and the
// packet unchanged) when the payload carries none.
bool VXReadXMP(const uint8_t* Data, int64_t Length, TIOParamsVals& Params);
// The APP1 payload for Params.XMPPacket: the identifier, its zero byte, then the packet.
void VXBuildXMPBlock(const TIOParamsVals& Params, std::vector<uint8_t>& Buffer);

// One DICOM data element. Data as the reader made it: Length bytes and a terminating
// byte; empty when there is no data.
struct TVXDICOMTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  char VR[2] = {0, 0};
  std::vector<uint8_t> Data;
  int32_t Length = 0;
};

class TVXDICOMTags : public TObject {
 public:
  TVXDICOMTags() = default;
  ~TVXDICOMTags() override = default;

  int32_t GetCount() const { return static_cast<int32_t>(FTags.size()); }
  const TVXDICOMTag& GetTag(int32_t i) const;
  // Appends an element, taking Data over; VR is kept only when exactly two
  // characters long; a negative Length stores no data. Returns the index.
  int32_t AddTag(uint16_t Group, uint16_t Element, std::string_view VR, std::vector<uint8_t> Data, int32_t Length);
  void Clear() { FTags.clear(); }
  void Assign(const TVXDICOMTags* Source);

 private:
  std::vector<TVXDICOMTag> FTags;
};

// A small TIFF-style tag directory and the bytes it points into, held in one memory
// stream: a little-endian 16-bit entry count, the 12-byte entries, then the data of
// values longer than 4 bytes. It keeps the camera maker note of the EXIF data.
class TVXTagsHandler : public TObject {
 public:
  TVXTagsHandler() : Data(std::make_unique<TMemoryStream>()) {}
  ~TVXTagsHandler() override = default;
  // Loads the entries from Data (nothing when Data is empty); only entries wholly
  // present in the stream are taken.
  void ReadDirectory();
  // Empties the stream and forgets the entries.
  void Clear();
  // The 12-byte entry i exactly as stored.
  const uint8_t* Entry(int32_t i) const;
  int32_t GetEntryCount() const { return FEntryCount; }

  std::unique_ptr<TMemoryStream> Data;

 private:
  std::vector<uint8_t> FEntries;
  int32_t FEntryCount = 0;
};
