// Metadata containers: marker order, IPTC byte form, XMP packets, DICOM elements
// and the maker-note directory.
#include "vxmeta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vxiopar.h"

namespace {

// Taking a std::string keeps embedded zero bytes, provided the caller builds it with an explicit
// length.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The name and its zero byte fill offsets 0 to 11, which puts the sequence number at offset 12 and
// the chunk total, 3, at 13. The zero is appended separately because a plain literal would end
// before it.
std::vector<uint8_t> IccChunk(uint8_t seq) {
  auto v = Bytes(std::string("ICC_PROFILE") + '\0');
  v.push_back(seq);
  v.push_back(3);
  v.push_back(0xAB);
  return v;
}

// ASSERT_GE needs a void function and leaves only this helper, not the calling test.
void Add(TVXMarkerList& l, uint8_t type, const std::vector<uint8_t>& p) {
  ASSERT_GE(l.AddMarker(type, p.data(), static_cast<int32_t>(p.size())), 0);
}

}  // namespace

TEST(VXMarkerList, SortPutsMarkersInWriterOrder) {
  // Without the length 8 the string would end at the first zero, right after "Exif".
  const auto exif = Bytes(std::string("Exif\0\0MM", 8));
  const auto xmp = Bytes(std::string(VXXMPIdentifier, 29) + "<x/>");
  TVXMarkerList l;
  Add(l, 0xFE, Bytes("comment"));
  Add(l, 0xE2, IccChunk(3));
  Add(l, 0xE1, xmp);
  Add(l, 0xED, Bytes("Photoshop 3.0"));
  Add(l, 0xE2, IccChunk(1));
  Add(l, 0xE1, exif);
  Add(l, 0xE0, Bytes("JFIF"));
  Add(l, 0xE2, IccChunk(2));
  // Type alone does not settle the order: Exif must come before XMP within 0xE1, and the ICC
  // chunks, added as 3, 1, 2, must follow their sequence numbers.
  l.SortMarkers();
  const uint8_t types[] = {0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xED, 0xFE};
  ASSERT_EQ(l.GetCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l.MarkerType(i), types[i]) << i;
  EXPECT_TRUE(VXIsExifPayload(l.MarkerData(1), l.MarkerLength(1)));
  EXPECT_EQ(l.MarkerLength(2), static_cast<int32_t>(xmp.size()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.MarkerData(3 + i)[12], i + 1);
  // IndexOf gives the first marker of a type, here the first of three, and -1 if there is none.
  EXPECT_EQ(l.IndexOf(0xE2), 3);
  EXPECT_EQ(l.IndexOf(0xE5), -1);
}

TEST(VXMarkerList, RefusesPayloadsASegmentCannotHold) {
  // A JPEG segment stores its length in 16 bits and counts those two bytes as well, which bounds
  // the payload. The test tries one byte too many and then the exact limit.
  std::vector<uint8_t> big(VXMaxMarkerPayload + 1, 1);
  TVXMarkerList l;
  EXPECT_EQ(l.AddMarker(0xE1, big.data(), VXMaxMarkerPayload + 1), -1);
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.AddMarker(0xE1, big.data(), VXMaxMarkerPayload), 0);
  EXPECT_FALSE(l.SetMarker(0, 0xE2, big.data(), VXMaxMarkerPayload + 1));
  // A refused SetMarker leaves the old entry untouched, type included.
  EXPECT_EQ(l.MarkerType(0), 0xE1);
  EXPECT_TRUE(l.SetMarker(0, 0xE2, big.data(), 3));
  EXPECT_EQ(l.MarkerLength(0), 3);
  EXPECT_THROW(l.MarkerData(1), EListError);
  TVXMarkerList copy;
  copy.Assign(&l);
  // Assigning from null keeps the contents; it does not clear the list.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.GetCount(), 1);
  copy.DeleteMarker(0);
  EXPECT_EQ(copy.GetCount(), 0);
}

TEST(VXIPTCInfoList, ExtendedLengthRoundTripsInBothForms) {
  // The standard length field has 15 usable bits, up to 32767, so 40000 bytes force the extended
  // form.
  std::vector<uint8_t> big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  TVXIPTCInfoList l;
  l.AddData(2, 0, "\x00\x02", 2);
  l.AddData(2, 120, big.data(), 40000);
  l.AddData(2, 25, "key", 3);
  for (bool photoshop : {false, true}) {
    std::vector<uint8_t> buf;
    l.SaveToBuffer(buf, photoshop);
    // The plain form opens with the 2:0 dataset, 5 header bytes and 2 of data. The Photoshop form
    // has 14 bytes of signature, then 4 for "8BIM", 2 for the id, 2 for the empty name and 4 for
    // the size.
    const size_t head = photoshop ? 26 : 7;
    // 2:0 is not repeated; the big dataset uses the extended length form.
    const uint8_t ext[] = {0x1C, 2, 120, 0x80, 0x04, 0x00, 0x00, 0x9C, 0x40};
    ASSERT_GT(buf.size(), head + 9);
    // In the expected bytes, 0x80 0x04 announces a four-byte length, and 0x00009C40 is 40000.
    EXPECT_EQ(0, std::memcmp(buf.data() + head, ext, 9));
    // Odd output is padded. The plain form has 7 + 40009 + 8 = 40024 bytes, already even; the
    // Photoshop form has 26 + 40009 + 8 = 40043 and gains one.
    EXPECT_EQ(buf.size() % 2, 0u);
    TVXIPTCInfoList back;
    // A leftover dataset shows that loading replaces the list and does not append to it.
    back.AddData(9, 9, "old", 3);
    ASSERT_TRUE(back.LoadFromBuffer(buf.data(), static_cast<int64_t>(buf.size())));
    EXPECT_FALSE(back.Modified);
    // The plain header's record version comes back as a dataset of its own.
    const int first = photoshop ? 0 : 1;
    ASSERT_EQ(back.GetCount(), first + 2);
    EXPECT_EQ(back.DataSetNumber(first), 120);
    ASSERT_EQ(back.DataLength(first), 40000);
    EXPECT_EQ(0, std::memcmp(back.Data(first), big.data(), 40000));
    EXPECT_EQ(back.RecordNumber(first + 1), 2);
    EXPECT_EQ(back.DataSetNumber(first + 1), 25);
  }
}

TEST(VXIPTCInfoList, HeaderOnlyAndEmptyLists) {
  TVXIPTCInfoList l;
  // The buffer starts non-empty, so saving an empty list must clear it.
  std::vector<uint8_t> buf = {1};
  l.SaveToBuffer(buf, true);
  EXPECT_TRUE(buf.empty());
  l.AddData(2, 0, "\x00\x02", 2);
  l.SaveToBuffer(buf, false);
  // The seven bytes of the 2:0 dataset plus one zero as padding.
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00}));
  l.SaveToBuffer(buf, true);
  // The Photoshop form leaves 2:0 out, so only the header remains, with a size field of 0.
  ASSERT_EQ(buf.size(), 26u);
  EXPECT_EQ(0, std::memcmp(buf.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\0", 26));
}

TEST(VXIPTCInfoList, MalformedBuffersStopQuietly) {
  struct Case {
    const char* name;
    std::string bytes;
    int count;
  } cases[] = {
      {"no 8BIM resource", std::string("Photoshop 3.0\0\x1C\x02\x19\x00\x01X", 20), 0},
      {"run of tag markers", std::string("xx\x1C\x1C\x1C\x02\x19\x00\x01X", 10), 1},
      {"data past the end", std::string("\x1C\x02\x19\x00\x09XY", 7), 0},
      {"extended length cut short", std::string("\x1C\x02\x19\x80\x04\x00\x00", 7), 0},
      {"extended length past the end", std::string("\x1C\x02\x19\x80\x04\x00\x00\x01\x00XY", 11), 0},
      {"negative extended length", std::string("\x1C\x02\x19\x80\x04\xFF\xFF\xFF\xFEXY", 11), 1},
      {"second dataset truncated", std::string("\x1C\x02\x19\x00\x01X\x1C\x02", 8), 1},
  };
  for (const auto& c : cases) {
    // Exactly sized copies, so that any read past the end is caught.
    std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
    TVXIPTCInfoList l;
    // Loading succeeds exactly when at least one dataset was read. A dataset that announces 9
    // bytes with 2 left is dropped, while a complete one before a truncated one is kept. In a run
    // of 0x1C bytes the last one starts the dataset.
    EXPECT_EQ(l.LoadFromBuffer(data.data(), static_cast<int64_t>(data.size())), c.count > 0) << c.name;
    EXPECT_EQ(l.GetCount(), c.count) << c.name;
  }
  TVXIPTCInfoList l;
  EXPECT_FALSE(l.LoadFromBuffer(nullptr, 0));
  EXPECT_TRUE(l.Modified);  // an empty buffer leaves the flag as the clearing set it
}

TEST(VXXMP, FindReadAndBuild) {
  TIOParamsVals params;
  std::vector<uint8_t> payload(VXXMPIdentifier, VXXMPIdentifier + 29);
  // The 29 identifier bytes alone are not enough; something must follow them.
  EXPECT_EQ(VXFindXMPPacket(payload.data(), 29), nullptr);
  EXPECT_FALSE(VXReadXMP(payload.data(), 29, params));
  const std::string packet = "<x:xmpmeta>hello</x:xmpmeta>";
  payload.insert(payload.end(), packet.begin(), packet.end());
  // The result points into the caller's buffer, so it lasts only as long as the payload does.
  EXPECT_EQ(VXFindXMPPacket(payload.data(), static_cast<int64_t>(payload.size())), payload.data() + 29);
  ASSERT_TRUE(VXReadXMP(payload.data(), static_cast<int64_t>(payload.size()), params));
  EXPECT_EQ(params.XMPPacket, packet);
  std::vector<uint8_t> built;
  VXBuildXMPBlock(params, built);
  EXPECT_EQ(built, payload);
  // An identifier without its zero byte is no packet.
  std::vector<uint8_t> noZero(40, 'h');
  // Only the 28 text bytes are copied, so an 'h' stands where the zero belongs. At 40 bytes,
  // length is not the reason for the refusal.
  std::memcpy(noZero.data(), VXXMPIdentifier, 28);
  EXPECT_EQ(VXFindXMPPacket(noZero.data(), 40), nullptr);
}

TEST(VXDICOMTags, AddAndAssign) {
  TVXDICOMTags t;
  // The length is stored as given: 2 for the text, while the data keeps its third byte, the
  // terminating zero.
  EXPECT_EQ(t.AddTag(0x0010, 0x0010, "PN", {'A', 'B', 0}, 2), 0);
  // A representation that is not two letters long is stored as zeros, and a negative length stores
  // 0 and drops the data.
  t.AddTag(0x7FE0, 0x0010, "OBX", {1, 2, 3}, -1);
  const auto& a = t.GetTag(0);
  EXPECT_EQ(a.VR[0], 'P');
  EXPECT_EQ(a.Length, 2);
  const auto& b = t.GetTag(1);
  EXPECT_EQ(b.VR[0], 0);
  EXPECT_EQ(b.VR[1], 0);
  EXPECT_EQ(b.Length, 0);
  EXPECT_TRUE(b.Data.empty());
  TVXDICOMTags c;
  c.Assign(&t);
  ASSERT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetTag(0).Data, (std::vector<uint8_t>{'A', 'B', 0}));
  EXPECT_EQ(c.GetTag(1).Group, 0x7FE0);
  EXPECT_THROW(c.GetTag(2), EListError);
}

TEST(VXTagsHandler, ReadsOnlyEntriesThatArePresent) {
  TVXTagsHandler h;
  h.ReadDirectory();
  EXPECT_EQ(h.GetEntryCount(), 0);
  std::vector<uint8_t> block = {2, 0};
  for (int i = 0; i < 24; ++i) block.push_back(static_cast<uint8_t>(i));
  h.Data->WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  // Writing left the stream at its end, so ReadDirectory has to find the start by itself.
  h.ReadDirectory();
  ASSERT_EQ(h.GetEntryCount(), 2);
  // Entry 1 begins at 2 + 12 = 14, after the count and the first entry.
  EXPECT_EQ(0, std::memcmp(h.Entry(1), block.data() + 14, 12));
  // Announces 5 entries but holds 2 and a half.
  h.Data->Clear();
  block[0] = 5;
  // The block grows to a count and 30 bytes, room for two whole 12-byte entries with 6 bytes left
  // over. The entries read earlier must be replaced, or the count would be 4.
  block.resize(2 + 30);
  h.Data->WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  h.ReadDirectory();
  EXPECT_EQ(h.GetEntryCount(), 2);
  h.Clear();
  EXPECT_EQ(h.GetEntryCount(), 0);
  EXPECT_EQ(h.Data->GetSize(), 0);
}
