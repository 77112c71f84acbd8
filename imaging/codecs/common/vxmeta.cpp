// Metadata containers: marker list, IPTC datasets, XMP packets, DICOM elements and
// the maker-note tag block.
#include "vxmeta.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "sysutils.h"
#include "vxiopar.h"
#include "vxutils.h"

namespace {

[[noreturn]] void ListIndexError(int32_t i) { throw EListError(Format("List index out of bounds (%d)", i)); }

// The size test asks for one byte more than the sequence number needs: the tag fills bytes 0 to 11
// and CompareMarkers reads byte 12. Comparing sizeof kTag bytes includes the zero, so a longer
// word that merely starts with the tag does not match.
bool IsICCChunk(const std::vector<uint8_t>& p) {
  static const char kTag[] = "ICC_PROFILE";  // with its zero byte: 12 bytes
  return p.size() > 13 && std::memcmp(p.data(), kTag, sizeof kTag) == 0;
}

}  // namespace

bool VXIsExifPayload(const uint8_t* Data, int64_t Length) {
  // Five bytes take in the literal's terminating zero, so "Exif" followed by any other character
  // is refused. Null is accepted and gives false, which lets callers pass the data pointer of an
  // empty payload.
  return Data != nullptr && Length >= 5 && std::memcmp(Data, "Exif", 5) == 0;
}

// ---- TVXMarkerList ----------------------------------------------------------

const TVXMarkerList::TMarker& TVXMarkerList::At(int32_t i) const {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return FMarkers[static_cast<size_t>(i)];
}

uint8_t* TVXMarkerList::MarkerData(int32_t i) {
  auto& m = const_cast<TMarker&>(At(i));
  return m.Payload.empty() ? nullptr : m.Payload.data();
}
const uint8_t* TVXMarkerList::MarkerData(int32_t i) const {
  const auto& m = At(i);
  return m.Payload.empty() ? nullptr : m.Payload.data();
}
uint8_t TVXMarkerList::MarkerType(int32_t i) const { return At(i).Type; }
int32_t TVXMarkerList::MarkerLength(int32_t i) const { return static_cast<int32_t>(At(i).Payload.size()); }

int32_t TVXMarkerList::IndexOf(uint8_t Type) const {
  for (size_t i = 0; i < FMarkers.size(); ++i)
    if (FMarkers[i].Type == Type) return static_cast<int32_t>(i);
  return -1;
}

int32_t TVXMarkerList::AddMarker(uint8_t Type, const void* Data, int32_t Length) {
  // Everything is checked before the marker is built, so a refusal leaves the list as it was. A
  // null Data is fine with Length 0 and gives a marker with an empty payload.
  if (Length < 0 || Length > VXMaxMarkerPayload || (Length > 0 && Data == nullptr)) return -1;
  TMarker m;
  m.Type = Type;
  const auto* p = static_cast<const uint8_t*>(Data);
  if (Length > 0) m.Payload.assign(p, p + Length);
  FMarkers.push_back(std::move(m));
  return GetCount() - 1;
}

bool TVXMarkerList::SetMarker(int32_t i, uint8_t Type, const void* Data, int32_t Length) {
  // Called only for its index check: a bad index raises here, before the payload is judged, while
  // a bad payload returns false.
  At(i);
  if (Length < 0 || Length > VXMaxMarkerPayload || (Length > 0 && Data == nullptr)) return false;
  auto& m = FMarkers[static_cast<size_t>(i)];
  const auto* p = static_cast<const uint8_t*>(Data);
  std::vector<uint8_t> copy;
  if (Length > 0) copy.assign(p, p + Length);  // Data may point into the old payload
  m.Payload = std::move(copy);
  m.Type = Type;
  return true;
}

void TVXMarkerList::DeleteMarker(int32_t i) {
  At(i);
  FMarkers.erase(FMarkers.begin() + i);
}

void TVXMarkerList::Assign(const TVXMarkerList* Source) {
  if (Source == nullptr || Source == this) return;
  FMarkers = Source->FMarkers;
}

int32_t TVXMarkerList::CompareMarkers(int32_t i, int32_t j) const {
  const auto& a = At(i);
  const auto& b = At(j);
  // ICC chunks share the code 0xE2, so byte 12, their sequence number, decides: chunk 2 against
  // chunk 1 gives 1, and they swap. An APP2 segment of another kind compares equal to them. Both
  // operands are widened bytes, so the difference cannot overflow.
  if (a.Type == 0xE2 && b.Type == 0xE2 && IsICCChunk(a.Payload) && IsICCChunk(b.Payload))
    return int32_t{a.Payload[12]} - int32_t{b.Payload[12]};
  return int32_t{a.Type} - int32_t{b.Type};
}

void TVXMarkerList::SwapMarkers(int32_t i, int32_t j) {
  At(i);
  At(j);
  std::swap(FMarkers[static_cast<size_t>(i)], FMarkers[static_cast<size_t>(j)]);
}

void TVXMarkerList::SortMarkers() {
  // The sort sees only indexes; the two callbacks do all reading and moving of the markers.
  VXQuickSort(
      GetCount(), [this](int32_t i, int32_t j) { return CompareMarkers(i, j); },
      [this](int32_t i, int32_t j) { SwapMarkers(i, j); });
  // After the sort all 0xE1 markers are adjacent, and this is where they begin. With none, or with
  // the first one last in the list, there is nothing to reorder.
  const int32_t first = IndexOf(0xE1);
  if (first < 0 || first == GetCount() - 1) return;
  for (int32_t j = first + 1; j < GetCount(); ++j) {
    const auto& m = FMarkers[static_cast<size_t>(j)];
    if (m.Type == 0xE1 && VXIsExifPayload(m.Payload.data(), static_cast<int64_t>(m.Payload.size())))
      SwapMarkers(j, first);
  }
}

// ---- TVXIPTCInfoList --------------------------------------------------------

const TVXIPTCInfoList::TItem& TVXIPTCInfoList::At(int32_t i) const {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return FItems[static_cast<size_t>(i)];
}

int32_t TVXIPTCInfoList::RecordNumber(int32_t i) const { return At(i).Record; }
int32_t TVXIPTCInfoList::DataSetNumber(int32_t i) const { return At(i).DataSet; }
int32_t TVXIPTCInfoList::DataLength(int32_t i) const { return static_cast<int32_t>(At(i).Bytes.size()); }
const uint8_t* TVXIPTCInfoList::Data(int32_t i) const {
  const auto& it = At(i);
  return it.Bytes.empty() ? nullptr : it.Bytes.data();
}

int32_t TVXIPTCInfoList::AddData(int32_t Record, int32_t DataSet, const void* Data, int32_t Length) {
  TItem it;
  it.Record = Record;
  it.DataSet = DataSet;
  const auto* p = static_cast<const uint8_t*>(Data);
  if (Length > 0 && p != nullptr) it.Bytes.assign(p, p + Length);
  FItems.push_back(std::move(it));
  Modified = true;
  return GetCount() - 1;
}

void TVXIPTCInfoList::Clear() {
  FItems.clear();
  Modified = true;
}

// Assigning a list to itself copies nothing but still marks it as modified; a null Source changes
// neither.
void TVXIPTCInfoList::Assign(const TVXIPTCInfoList* Source) {
  if (Source == nullptr) return;
  if (Source != this) FItems = Source->FItems;
  Modified = true;
}

void TVXIPTCInfoList::SaveToBuffer(std::vector<uint8_t>& Buffer, bool Photoshop) const {
  Buffer.clear();
  if (FItems.empty()) return;
  size_t dataStart;
  if (Photoshop) {
    static const char kHead[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
    Buffer.assign(kHead, kHead + sizeof kHead);
    static const uint8_t kResource[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0, 0, 0, 0};
    Buffer.insert(Buffer.end(), kResource, kResource + sizeof kResource);
    dataStart = Buffer.size();
  } else {
    // The plain form opens with a complete dataset: marker 0x1C, record 2, dataset 0, length
    // 0x0002, value 0x0002.
    Buffer = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    dataStart = 0;
  }
  for (const auto& it : FItems) {
    // Dataset 2:0 is not copied from the list, since the plain form has already written its own.
    // Items without bytes are left out too.
    if ((it.Record == 2 && it.DataSet == 0) || it.Bytes.empty()) continue;
    Buffer.push_back(0x1C);
    Buffer.push_back(static_cast<uint8_t>(it.Record));
    Buffer.push_back(static_cast<uint8_t>(it.DataSet));
    const size_t n = it.Bytes.size();
    // The top bit of the first length byte marks the extended form, so the short form ends at
    // 32767. A length of 300 is written 01 2C; 40000 becomes 80 04 00 00 9C 40, where 00 04 is the
    // size of the length that follows.
    if (n <= 32767) {
      Buffer.push_back(static_cast<uint8_t>(n >> 8));
      Buffer.push_back(static_cast<uint8_t>(n));
    } else {
      Buffer.push_back(0x80);
      Buffer.push_back(0x04);
      uint8_t len[4];
      VXPutBE32(len, static_cast<uint32_t>(n));
      Buffer.insert(Buffer.end(), len, len + 4);
    }
    Buffer.insert(Buffer.end(), it.Bytes.begin(), it.Bytes.end());
  }
  // The resource size is known only now. Its field is at offset 22: 14 bytes of heading, then 4 of
  // signature, 2 of resource number and 2 of empty name. It must be filled in before the padding
  // below, which it does not count.
  if (Photoshop) VXPutBE32(Buffer.data() + 22, static_cast<uint32_t>(Buffer.size() - dataStart));
  if (Buffer.size() % 2 != 0) Buffer.push_back(0);
}

bool TVXIPTCInfoList::LoadFromBuffer(const void* Buffer, int64_t Length) {
  Clear();
  if (Buffer == nullptr || Length <= 0) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  int64_t p = 0;
  if (Length >= 13 && std::memcmp(b, "Photoshop 3.0", 13) == 0) {
    static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    const uint8_t* f = std::search(b, b + Length, kRes, kRes + 6);
    // Without the resource p starts at the end, so the scans and the loop below find nothing.
    // Otherwise p stands just after the resource number, and the scans move on to a 0x1C byte.
    p = (f == b + Length) ? Length : (f - b) + 6;
  }
  while (p < Length && b[p] != 0x1C) ++p;
  while (p + 1 < Length && b[p + 1] == 0x1C) ++p;
  bool any = false;
  while (p < Length && b[p] == 0x1C) {
    // A short header takes five bytes, so this also asks for at least one byte after it.
    if (p + 5 >= Length) break;
    const int32_t rec = b[p + 1];
    const int32_t ds = b[p + 2];
    int64_t len, data;
    if (b[p + 3] & 0x80) {
      // Extended form: two length-of-length bytes, then a 32-bit length.
      if (p + 8 >= Length) break;
      len = static_cast<int32_t>(VXGetBE32(b + p + 5));
      data = p + 9;
    } else {
      len = (int64_t{b[p + 3]} << 8) | b[p + 4];
      data = p + 5;
    }
    // A 32-bit length with its top bit set was read as negative and is taken by magnitude: FF FF
    // FF FC gives -4, then 4. In 64 bits even the lowest 32-bit value can be negated.
    len = std::llabs(len);
    // Comparing with the bytes left, rather than adding to data, keeps the test free of overflow.
    // Datasets read before this point stay in the list.
    if (len > Length - data) break;
    AddData(rec, ds, b + data, static_cast<int32_t>(len));
    any = true;
    p = data + len;
  }
  // Clear and AddData have both set the flag, so it can be reset only after the loop.
  Modified = false;
  return any;
}

// ---- XMP ----------------------------------------------------------------------

const char VXXMPIdentifier[29] = "http://ns.adobe.com/xap/1.0/";

const uint8_t* VXFindXMPPacket(const uint8_t* Data, int64_t Length) {
  // Only the first 24 characters are compared, so the version part that ends the identifier may
  // differ. The packet then starts after the first zero byte, at offset 29 for the standard
  // identifier.
  if (Data == nullptr || Length < 30 || std::memcmp(Data, VXXMPIdentifier, 24) != 0) return nullptr;
  const void* z = std::memchr(Data, 0, static_cast<size_t>(Length));
  return z == nullptr ? nullptr : static_cast<const uint8_t*>(z) + 1;
}

bool VXReadXMP(const uint8_t* Data, int64_t Length, TIOParamsVals& Params) {
  const uint8_t* packet = VXFindXMPPacket(Data, Length);
  if (packet == nullptr) return false;
  Params.XMPPacket.assign(reinterpret_cast<const char*>(packet), static_cast<size_t>(Data + Length - packet));
  return true;
}

void VXBuildXMPBlock(const TIOParamsVals& Params, std::vector<uint8_t>& Buffer) {
  // The array's size counts its zero byte, the one VXFindXMPPacket looks for when the block is
  // read back.
  Buffer.assign(VXXMPIdentifier, VXXMPIdentifier + sizeof VXXMPIdentifier);
  Buffer.insert(Buffer.end(), Params.XMPPacket.begin(), Params.XMPPacket.end());
}

// ---- TVXDICOMTags -------------------------------------------------------------

const TVXDICOMTag& TVXDICOMTags::GetTag(int32_t i) const {
  if (i < 0 || i >= GetCount()) ListIndexError(i);
  return FTags[static_cast<size_t>(i)];
}

int32_t TVXDICOMTags::AddTag(uint16_t Group, uint16_t Element, std::string_view VR, std::vector<uint8_t> Data,
                             int32_t Length) {
  TVXDICOMTag t;
  t.Group = Group;
  t.Element = Element;
  if (VR.size() == 2) {
    t.VR[0] = VR[0];
    t.VR[1] = VR[1];
  }
  // Length is stored as given, without comparing it with the size of Data. When it is negative,
  // Data is dropped and the element keeps Length 0.
  if (Length >= 0) {
    t.Data = std::move(Data);
    t.Length = Length;
  }
  FTags.push_back(std::move(t));
  return GetCount() - 1;
}

void TVXDICOMTags::Assign(const TVXDICOMTags* Source) {
  if (Source == nullptr || Source == this) return;
  FTags.clear();
  for (const auto& s : Source->FTags) {
    TVXDICOMTag t;
    t.Group = s.Group;
    t.Element = s.Element;
    t.VR[0] = s.VR[0];
    t.VR[1] = s.VR[1];
    t.Length = s.Length;
    // An element of Length 0 is copied with empty Data, even if the source held a terminating
    // byte.
    if (s.Length > 0) t.Data = s.Data;
    FTags.push_back(std::move(t));
  }
}

// ---- TVXTagsHandler -------------------------------------------------------------

void TVXTagsHandler::ReadDirectory() {
  const int64_t size = Data->GetSize();
  // An empty stream leaves the entries of an earlier load in place; Clear is what forgets them.
  if (size <= 0) return;
  const uint8_t* m = Data->Memory();
  int64_t count = 0;
  FEntries.clear();
  if (size >= 2) {
    // A block shorter than its count announces keeps only the entries it holds.
    count = std::min<int64_t>(int64_t{m[0]} | (int64_t{m[1]} << 8), (size - 2) / 12);
    // A count of 10 in a 50-byte stream becomes (50 - 2) / 12 = 4 entries. FEntries then holds
    // exactly count * 12 bytes, which Entry relies on.
    FEntries.assign(m + 2, m + 2 + count * 12);
  }
  FEntryCount = static_cast<int32_t>(count);
  // Leaves the stream just behind the entries taken, at 2 + 4 * 12 = 50 in that example.
  Data->SetPosition(2 + count * 12);
}

void TVXTagsHandler::Clear() {
  Data->Clear();
  FEntries.clear();
  FEntryCount = 0;
}

const uint8_t* TVXTagsHandler::Entry(int32_t i) const {
  if (i < 0 || i >= FEntryCount) ListIndexError(i);
  // The pointer leads into FEntries, so it is valid only until the next ReadDirectory or Clear.
  return FEntries.data() + static_cast<size_t>(i) * 12;
}
