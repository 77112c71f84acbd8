// Wang annotation data: loading and saving the marks (see vxannot.h).
#include "vxannot.h"

#include <cstring>
#include <optional>

#include "rtltypes.h"
#include "vxdib.h"
#include "vxsettings.h"

namespace {

constexpr int32_t kAttrSize = 164;
// The font height is the first field of the LOGFONTA inside the mark record.
constexpr int32_t kFontHeightAt = 48;

// Builds the value from single bytes, so neither the alignment of the data nor the byte order of
// the machine matters. The caller makes sure that four bytes are there.
uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// The named blocks of one set, by kind.
struct TBlockSet {
  // An empty optional means that the block did not occur, which differs from a block with no data.
  std::optional<std::vector<uint8_t>> AnoDat, FilNam, Dib, Group, Index, AnText;
};

bool IsName(const uint8_t* Name, const char* Wanted) {
  // The stored name has no terminator when it uses all 8 bytes, as "OiAnoDat" does. The ninth byte
  // supplies one.
  char n[9] = {};
  std::memcpy(n, Name, 8);
  return std::strcmp(n, Wanted) == 0;
}

// Reads a named block at Pos; false when it does not fit the buffer.
bool ReadBlock(const uint8_t* Buf, int64_t Size, int64_t& Pos, bool Flag0, TBlockSet& Set) {
  // The name takes 8 bytes and the data size 4. Data with Flag0 set has 4 more before the
  // contents.
  const int64_t head = 12 + (Flag0 ? 4 : 0);
  if (Pos + head > Size) return false;
  const uint8_t* name = Buf + Pos;
  const int64_t dataSize = Get32(Buf + Pos + 8);
  Pos += head;
  // Comparing with what is left avoids forming an end position from an unchecked size.
  if (dataSize > Size - Pos) return false;
  std::vector<uint8_t> data(Buf + Pos, Buf + Pos + dataSize);
  // A repeated name replaces the earlier block, and an unknown name is stepped over.
  if (IsName(name, "OiAnoDat")) Set.AnoDat = std::move(data);
  else if (IsName(name, "OiFilNam")) Set.FilNam = std::move(data);
  else if (IsName(name, "OiDIB")) Set.Dib = std::move(data);
  else if (IsName(name, "OiGroup")) Set.Group = std::move(data);
  else if (IsName(name, "OiIndex")) Set.Index = std::move(data);
  else if (IsName(name, "OiAnText")) Set.AnText = std::move(data);
  Pos += dataSize;
  return true;
}

void FinishMark(const std::array<uint8_t, kAttrSize>& Attr, const TBlockSet& Set, TVXImagingAnnot& Annot) {
  const auto type = static_cast<int32_t>(Get32(Attr.data()));
  // The all-zero record that LoadFromBuffer starts with has type 0 and ends here, so no mark
  // arises before the first real one.
  if (type < 1) return;
  auto mark = std::make_unique<TVXImagingObject>();
  mark->MarkRecord = Attr;
  if (type == 1 && Set.Dib) {
    auto bmp = std::make_unique<TVXBitmap>();
    // If the image cannot be converted, the mark is kept without a bitmap.
    if (VXCopyDIBToBitmap(Set.Dib->data(), static_cast<int64_t>(Set.Dib->size()), bmp.get()) >= 0)
      mark->MarkBitmap = std::move(bmp);
  }
  if ((type == 3 || type == 4) && Set.AnoDat && Set.AnoDat->size() >= 8) {
    const uint8_t* d = Set.AnoDat->data();
    // The stored count is limited to the points that the block can hold: with 40 bytes and a count
    // of 10, (40 - 8) / 8 = 4 points are read.
    const uint64_t n = std::min<uint64_t>(Get32(d + 4), (Set.AnoDat->size() - 8) / 8);
    for (uint64_t i = 0; i < n; ++i)
      mark->Vertices.push_back({static_cast<int32_t>(Get32(d + 8 + 8 * i)), static_cast<int32_t>(Get32(d + 12 + 8 * i))});
  }
  if (type >= 7 && type <= 10 && Set.AnText && Set.AnText->size() >= 16) {
    const std::vector<uint8_t>& t = *Set.AnText;
    // The text follows four 32-bit words and ends at the first zero byte, or at the end of the
    // block if there is none.
    const auto end = std::find(t.begin() + 16, t.end(), 0);
    mark->HasNoteText = true;
    mark->NoteText.assign(t.begin() + 16, end);
    // Font heights are stored for the scale the text was made at.
    const uint32_t scale = Get32(t.data() + 8);
    if (scale != 0) {
      const auto height = static_cast<int32_t>(Get32(Attr.data() + kFontHeightAt));
      // At 96 dpi a scale of 1000 turns a height of -16 into 72 * -16 / 96 = -12, while 750 leaves
      // it as it is. SaveToBuffer writes 750 at that resolution, so saving and loading again does
      // not change the height. A scale of 0 skips the step and avoids the division.
      const int32_t h = Round(72000.0 / scale * height / VXScreenDpiY);
      for (int i = 0; i < 4; ++i) mark->MarkRecord[static_cast<size_t>(kFontHeightAt + i)] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (8 * i));
    }
  }
  Annot.Marks.push_back(std::move(mark));
}

// A named block as record 6 (or 2): record type, size 12, name, data size, data.
void PutBlock(std::vector<uint8_t>& B, uint32_t Record, const char* Name, const std::vector<uint8_t>& Data) {
  Put32(B, Record);
  // The 12 covers the name and the data size field, not the data itself.
  Put32(B, 12);
  char name[8] = {};
  // Shorter names are padded with zeros, and one of 8 characters has no terminator, as IsName
  // expects.
  std::memcpy(name, Name, std::min<size_t>(std::strlen(Name), 8));
  B.insert(B.end(), name, name + 8);
  Put32(B, static_cast<uint32_t>(Data.size()));
  B.insert(B.end(), Data.begin(), Data.end());
}

std::vector<uint8_t> Text(const String& S) {
  std::vector<uint8_t> v(S.begin(), S.end());
  v.push_back(0);
  return v;
}

}  // namespace

int32_t TVXImagingObject::MarkType() const { return static_cast<int32_t>(Get32(MarkRecord.data())); }

void TVXImagingAnnot::Assign(const TVXImagingAnnot* Source) {
  // Clearing first would destroy the marks about to be copied if the source is this object. A null
  // source leaves the list empty.
  if (Source == this) return;
  Clear();
  if (!Source) return;
  for (const auto& s : Source->Marks) {
    // Marks own their bitmaps, so each is copied in depth and the two lists share nothing.
    // OwnerParams is left as it was.
    auto m = std::make_unique<TVXImagingObject>();
    m->MarkRecord = s->MarkRecord;
    m->Vertices = s->Vertices;
    m->HasNoteText = s->HasNoteText;
    m->NoteText = s->NoteText;
    if (s->MarkBitmap) {
      m->MarkBitmap = std::make_unique<TVXBitmap>();
      m->MarkBitmap->Assign(s->MarkBitmap.get());
    }
    Marks.push_back(std::move(m));
  }
}

void TVXImagingAnnot::LoadFromBuffer(const uint8_t* Buffer, int64_t Size) {
  if (Buffer == nullptr || Size < 8) return;
  // The second word of the header selects the block layout for the whole buffer.
  const bool flag0 = Get32(Buffer + 4) == 0;
  std::array<uint8_t, kAttrSize> pending{};
  TBlockSet defaults, current;
  int64_t pos = 8;
  while (pos + 8 <= Size) {
    const uint32_t type = Get32(Buffer + pos);
    pos += 8;
    if (type == 2) {
      if (!ReadBlock(Buffer, Size, pos, flag0, defaults)) break;
    } else if (type == 5) {
      // A mark's blocks come after its attribute record, so a mark is complete only when the next
      // one begins. It is added before pending and current are reused.
      FinishMark(pending, current, *this);
      current = TBlockSet{};
      if (pos + kAttrSize > Size) {
        // The mark before has just been added, so pending is cleared to keep the call after the
        // loop from adding it again.
        pending.fill(0);
        break;
      }
      std::memcpy(pending.data(), Buffer + pos, kAttrSize);
      pos += kAttrSize;
    } else if (type == 6) {
      if (!ReadBlock(Buffer, Size, pos, flag0, current)) break;
    }
  }
  // No further record closes the last mark, so it is added here. After a damaged block it keeps
  // the blocks read until then.
  FinishMark(pending, current, *this);
}

std::vector<uint8_t> TVXImagingAnnot::SaveToBuffer() const {
  std::vector<uint8_t> b;
  if (Marks.empty()) return b;
  Put32(b, 0);
  // A second word other than 0 tells LoadFromBuffer that blocks come without the 4 extra bytes,
  // which is how PutBlock writes them.
  Put32(b, 1);
  PutBlock(b, 2, "OiGroup", Text("0"));
  PutBlock(b, 2, "OiIndex", Text("1"));
  for (size_t k = 0; k < Marks.size(); ++k) {
    const TVXImagingObject& m = *Marks[k];
    Put32(b, 5);
    Put32(b, kAttrSize);
    b.insert(b.end(), m.MarkRecord.begin(), m.MarkRecord.end());
    const int32_t type = m.MarkType();
    if (type == 1) {
      std::vector<uint8_t> d;
      for (uint32_t v : {1u, 1000u, uint32_t(VXScreenDpiX), uint32_t(VXScreenDpiY), uint32_t(VXScreenDpiX),
                         uint32_t(VXScreenDpiY), 0u, 0u})
        Put32(d, v);
      // The eight words above fill 32 bytes, and the other 24 are zero.
      d.resize(56, 0);
      PutBlock(b, 6, "OiAnoDat", d);
      if (m.MarkBitmap && !m.MarkBitmap->IsEmpty())
        PutBlock(b, 6, "OiDIB", _CopyBitmaptoDIBEx(m.MarkBitmap.get(), 0, 0, 0, 0, 200, 200));
    } else if (type == 3 || type == 4) {
      std::vector<uint8_t> d;
      Put32(d, static_cast<uint32_t>(m.Vertices.size()));
      // The count is written twice; FinishMark reads this second one and finds the points from
      // byte 8 on.
      Put32(d, static_cast<uint32_t>(m.Vertices.size()));
      for (const auto& p : m.Vertices) {
        Put32(d, static_cast<uint32_t>(p.X));
        Put32(d, static_cast<uint32_t>(p.Y));
      }
      PutBlock(b, 6, "OiAnoDat", d);
    } else if (type >= 7 && type <= 10) {
      std::vector<uint8_t> d;
      Put32(d, 0);
      Put32(d, 1000);
      // This is the scale that FinishMark reads at byte 8, for instance 72000 / 96 = 750.
      Put32(d, static_cast<uint32_t>(Trunc(72000.0 / VXScreenDpiY)));
      // The length leaves out the terminating zero that Text appends.
      Put32(d, static_cast<uint32_t>(m.NoteText.size()));
      const auto t = Text(m.NoteText);
      d.insert(d.end(), t.begin(), t.end());
      PutBlock(b, 6, "OiAnText", d);
    }
    PutBlock(b, 6, "OiGroup", Text("0"));
    // Numbers the marks from 0 in list order.
    PutBlock(b, 6, "OiIndex", Text(std::to_string(k)));
  }
  return b;
}
