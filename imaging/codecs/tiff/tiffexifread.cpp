// Reading the EXIF and GPS directories of a TIFF structure into the parameter
// record, the maker note included.
#include <algorithm>
#include <cstring>

#include "tiffexiftags.h"
#include "tiffvars.h"

namespace {

// An empty directory reads as absent (its Source may be nil).
bool Usable(const TTiffDirectory& Dir) { return Dir.Source != nullptr && !Dir.Entries.empty(); }

void ReadTag(const TTiffDirectory& Dir, const TExifTag& T, TIOParamsVals& P) {
  const bool present = TiffFindTag(Dir, T.Tag) >= 0;
  switch (T.Kind) {
    // A field the directory lacks reads as 0, which is written back as 0.
    case TExifKind::Rational:
      P.*T.Real = present ? TiffGetSignedRationalItem(Dir, T.Tag, 0) : 0;
      break;
    case TExifKind::Integer:
      P.*T.Int = static_cast<int32_t>(TiffGetInteger(Dir, T.Tag, 0));
      break;
    case TExifKind::Text:
      P.*T.Str = TiffGetString(Dir, T.Tag);
      break;
    case TExifKind::Version:
    case TExifKind::ShortText: {
      String s = TiffGetInlineString(Dir, T.Tag);
      while (!s.empty() && s.back() == '\0') s.pop_back();
      P.*T.Str = s;
      break;
    }
    case TExifKind::Rational3:
      for (int i = 0; i < 3; ++i) (P.*T.Triple)[static_cast<size_t>(i)] = TiffGetRationalItem(Dir, T.Tag, i);
      break;
  }
}

// The maker note (tag 37500) as a little-endian directory with its data in one block,
// so that it survives being written at another place in another byte order. Entries
// whose data lies outside the file are left out (their places stay zero).
void TiffReadMakerNote(const TTiffDirectory& Dir, TIOParamsVals& P) {
  TVXTagsHandler& note = P.EXIFMakerNote;
  note.Clear();
  const int32_t idx = TiffFindTag(Dir, 37500);
  if (idx < 0) return;
  const std::vector<uint8_t> data = TiffGetData(Dir, 37500);
  if (data.size() < 2) return;
  const uint32_t n = TiffGet16(data.data(), Dir.LittleEndian);
  if (n > 256 || data.size() < 2 + size_t{n} * 12) return;
  const int64_t streamSize = Dir.Source->GetSize() - Dir.Base;
  std::vector<uint8_t> entries(size_t{n} * 12, 0);
  std::vector<uint8_t> block;
  const uint32_t dataStart = 2 + n * 12;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = data.data() + 2 + i * 12;
    const uint16_t tag = TiffGet16(e, Dir.LittleEndian);
    const uint16_t type = TiffGet16(e + 2, Dir.LittleEndian);
    const uint32_t count = TiffGet32(e + 4, Dir.LittleEndian);
    uint32_t value = TiffGet32(e + 8, Dir.LittleEndian);
    if (type > 12) {
      note.Clear();
      return;
    }
    const int32_t unit = std::max(TiffTypeSize(type), 1);
    const int64_t size = int64_t{count} * unit;
    if (!(size <= 4 || int64_t{value} + size <= streamSize) || count >= streamSize || value == 0) continue;
    uint8_t* out = entries.data() + i * 12;
    out[0] = static_cast<uint8_t>(tag);
    out[1] = static_cast<uint8_t>(tag >> 8);
    out[2] = static_cast<uint8_t>(type);
    out[3] = static_cast<uint8_t>(type >> 8);
    for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(count >> (8 * b));
    if (size > 4) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      TiffReadAt(Dir, value, bytes.data(), size);
      // Values change byte order with the note, each by its own size.
      if (!Dir.LittleEndian && unit > 1) {
        const int32_t swap = (type == 5 || type == 10) ? 4 : unit;
        for (size_t k = 0; k + static_cast<size_t>(swap) <= bytes.size(); k += static_cast<size_t>(swap))
          std::reverse(bytes.begin() + static_cast<ptrdiff_t>(k), bytes.begin() + static_cast<ptrdiff_t>(k) + swap);
      }
      value = dataStart + static_cast<uint32_t>(block.size());
      block.insert(block.end(), bytes.begin(), bytes.end());
      for (int b = 0; b < 4; ++b) out[8 + b] = static_cast<uint8_t>(value >> (8 * b));
    } else {
      // Inline values: SHORTs keep their order as numbers, bytes as bytes.
      uint8_t raw[4];
      std::memcpy(raw, e + 8, 4);
      if (!Dir.LittleEndian && unit == 2) {
        std::swap(raw[0], raw[1]);
        std::swap(raw[2], raw[3]);
      } else if (!Dir.LittleEndian && unit == 4) {
        std::reverse(raw, raw + 4);
      }
      std::memcpy(out + 8, raw, 4);
    }
  }
  const uint8_t head[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  note.Data->WriteBuffer(head, 2);
  note.Data->WriteBuffer(entries.data(), static_cast<int64_t>(entries.size()));
  if (!block.empty()) note.Data->WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  note.ReadDirectory();
}

}  // namespace

void TiffReadExifTags(const TTiffDirectory& Exif, const TTiffDirectory& Gps, TIOParamsVals& P) {
  if (Usable(Exif)) {
    for (int32_t i = 0; i < VXExifTagCount; ++i)
      if (!VXExifTags[i].Gps) ReadTag(Exif, VXExifTags[i], P);
    for (int i = 0; i < 2; ++i) P.SetEXIFISOSpeedRatings(i, static_cast<int32_t>(TiffGetIntegerItem(Exif, 34855, i)));
    P.EXIFUserCommentCode.clear();
    P.EXIFUserComment.clear();
    const std::vector<uint8_t> comment = TiffGetData(Exif, 37510);
    if (!comment.empty()) {
      const size_t codeLen = std::min<size_t>(8, comment.size());
      String code(comment.begin(), comment.begin() + static_cast<ptrdiff_t>(codeLen));
      String text(comment.begin() + static_cast<ptrdiff_t>(codeLen), comment.end());
      while (!code.empty() && code.back() == '\0') code.pop_back();
      while (!text.empty() && (text.back() == '\0')) text.pop_back();
      P.EXIFUserCommentCode = code;
      P.EXIFUserComment = text;
    }
    TiffReadMakerNote(Exif, P);
  }
  if (Usable(Gps)) {
    for (int32_t i = 0; i < VXExifTagCount; ++i)
      if (VXExifTags[i].Gps) ReadTag(Gps, VXExifTags[i], P);
    const String version = TiffGetInlineString(Gps, 0);
    String dotted;
    for (size_t i = 0; i < version.size(); ++i) {
      if (i) dotted += '.';
      dotted += std::to_string(static_cast<uint8_t>(version[i]));
    }
    P.EXIFGPSVersionID = dotted;
    P.EXIFGPSAltitudeRef = std::to_string(TiffGetInteger(Gps, 5, 0));
  }
}
