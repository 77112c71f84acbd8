// Wang annotation marks: saved and loaded again (freehand points, text with its font
// scale, embedded images), kept by the parameter record, and carried through a TIFF
// file's tag 32932.
#include "vxannot.h"

#include <gtest/gtest.h>

#include "../tiff/tiff_oracle.h"
#include "vxsettings.h"

namespace {

// Builds annotation marks by hand, sends them through a save and a load, and compares what comes
// back with what went in. Mark fills the fixed record with a recognisable pattern, and the font
// height helpers write and read one field inside it. The first test works on the raw buffer,
// including empty and truncated data. The second follows the marks through a copied parameter
// record and a TIFF stream held in memory.
std::unique_ptr<TVXImagingObject> Mark(int32_t Type) {
  auto m = std::make_unique<TVXImagingObject>();
  m->MarkRecord[0] = static_cast<uint8_t>(Type);
  // The pattern differs from byte to byte, so shifted or lost bytes show up in the comparison;
  // byte 48 gets 336 mod 256 = 80. Bytes 0 to 3 are left out because the type sits there.
  for (size_t i = 4; i < m->MarkRecord.size(); ++i) m->MarkRecord[i] = static_cast<uint8_t>(i * 7);
  return m;
}

// Stores the height low byte first in bytes 48 to 51: -24 is 0xFFFFFFE8 and becomes E8 FF FF FF.
// The unsigned cast makes the shifts work on the plain bit pattern.
void SetFontHeight(TVXImagingObject& M, int32_t H) {
  for (int i = 0; i < 4; ++i) M.MarkRecord[static_cast<size_t>(48 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(H) >> (8 * i));
}
int32_t FontHeight(const TVXImagingObject& M) {
  const uint8_t* p = M.MarkRecord.data() + 48;
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24));
}

}  // namespace

TEST(ImagingAnnot, MarksSurviveSaveAndLoad) {
  // The scale of 750 expected below depends on this global, so it has to be set before the marks
  // are saved.
  VXScreenDpiY = 96;
  TVXImagingAnnot a;
  auto line = Mark(4);
  line->Vertices = {{1, 2}, {30, -4}, {7, 8}};
  a.Marks.push_back(std::move(line));
  auto text = Mark(7);
  text->HasNoteText = true;
  text->NoteText = "note";
  SetFontHeight(*text, -24);
  a.Marks.push_back(std::move(text));
  auto image = Mark(1);
  image->MarkBitmap = codec_oracle::MakePicture(9, 5);
  a.Marks.push_back(std::move(image));
  const std::vector<uint8_t> data = a.SaveToBuffer();
  // A text mark made on a 96 DPI screen carries the creation scale 750.
  const std::string bytes(data.begin(), data.end());
  const size_t at = bytes.find("OiAnText");
  ASSERT_NE(at, std::string::npos);
  // The casts to uint8_t matter: 750 is 0x02EE, and its low byte EE would be negative as a signed
  // char and spoil the sum.
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + 12 + 8]) | (static_cast<uint8_t>(bytes[at + 12 + 9]) << 8), 750);

  TVXImagingAnnot b;
  b.LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()));
  ASSERT_EQ(b.Marks.size(), 3u);
  EXPECT_EQ(b.Marks[0]->MarkRecord, a.Marks[0]->MarkRecord);
  EXPECT_EQ(b.Marks[0]->Vertices, a.Marks[0]->Vertices);
  EXPECT_EQ(b.Marks[1]->NoteText, "note");
  EXPECT_EQ(FontHeight(*b.Marks[1]), -24);  // same screen: the height is unchanged
  ASSERT_TRUE(b.Marks[2]->MarkBitmap);
  EXPECT_EQ(codec_oracle::BitmapRgb(b.Marks[2]->MarkBitmap.get()), codec_oracle::BitmapRgb(a.Marks[2]->MarkBitmap.get()));

  TVXImagingAnnot empty;
  EXPECT_TRUE(empty.SaveToBuffer().empty());
  empty.LoadFromBuffer(nullptr, 0);
  EXPECT_TRUE(empty.Marks.empty());
  // Every cut of the data loads without reading past it.
  for (size_t n = 0; n < data.size(); n += 7) {
    // Reaching the end is the check here. The odd step of 7 moves the cuts across different
    // alignments of the stored fields.
    TVXImagingAnnot cut;
    cut.LoadFromBuffer(data.data(), static_cast<int64_t>(n));
  }
}

TEST(ImagingAnnot, TravelWithTheParameterRecordAndTiffFiles) {
  TIOParamsVals p;
  p.SetDefaultParams();
  // This getter reports null while there are no marks, whereas GetImagingAnnot below gives an
  // object to add to.
  EXPECT_EQ(p.GetImagingAnnotIfAny(), nullptr);
  auto line = Mark(3);
  line->Vertices = {{5, 5}, {9, 9}};
  p.GetImagingAnnot()->Marks.push_back(std::move(line));
  EXPECT_EQ(p.GetImagingAnnot()->OwnerParams, &p);
  TIOParamsVals copy;
  copy.Assign(p);
  ASSERT_NE(copy.GetImagingAnnotIfAny(), nullptr);
  EXPECT_EQ(copy.GetImagingAnnotIfAny()->Marks.size(), 1u);

  auto pic = codec_oracle::MakePicture(12, 7);
  TMemoryStream file;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  WriteTiffStream(&file, 0, pic.get(), p, progress);
  // Writing left the position at the end, so the reader needs it moved back.
  file.SetPosition(0);
  tiff_oracle::TRead r = tiff_oracle::ReadStream(&file);
  ASSERT_FALSE(r.Aborted);
  ASSERT_NE(r.Params->GetImagingAnnotIfAny(), nullptr);
  ASSERT_EQ(r.Params->GetImagingAnnotIfAny()->Marks.size(), 1u);
  EXPECT_EQ(r.Params->GetImagingAnnotIfAny()->Marks[0]->Vertices, (std::vector<TVXAnnotPoint>{{5, 5}, {9, 9}}));
  p.ResetInfo();
  EXPECT_EQ(p.GetImagingAnnotIfAny(), nullptr);
}
