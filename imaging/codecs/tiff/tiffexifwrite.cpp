// Writing the EXIF and GPS data of a parameter record into a TIFF structure: the
// main-directory tags, the EXIF directory with the maker note, and the GPS
// directory, each sub-directory written before the main one that points to it.
#include <algorithm>
#include <cstring>

#include "rtltypes.h"
#include "tiffdir.h"
#include "tiffexiftags.h"
#include "tiffexifwrite.h"

namespace {

// Tells whether a field differs from its unset value. An EXIFExposureMode of 0 is written because
// its row uses -1 for unset, while an EXIFFlash of 0 is left out.
bool IsSet(const TExifTag& T, const TIOParamsVals& P) {
  switch (T.Kind) {
    case TExifKind::Rational: return P.*T.Real != (T.MinusOneUnset ? -1.0 : 0.0);
    case TExifKind::Integer: return P.*T.Int != (T.MinusOneUnset ? -1 : 0);
    case TExifKind::Text:
    case TExifKind::Version:
    case TExifKind::ShortText: return T.Always || !(P.*T.Str).empty();
    case TExifKind::Rational3: {
      const auto& a = P.*T.Triple;
      return a[0] != 0 || a[1] != 0 || a[2] != 0;
    }
  }
  return false;
}

void WriteTag(TTiffTagWriter& W, const TExifTag& T, const TIOParamsVals& P) {
  if (!IsSet(T, P)) return;  // a field never set leaves its tag out
  switch (T.Kind) {
    case TExifKind::Rational:
      // A RATIONAL is unsigned, so fields that can be negative, such as an exposure bias of -0.5,
      // need the signed type.
      if (T.Signed) W.SignedRationals(T.Tag, {P.*T.Real});
      else W.Rational(T.Tag, P.*T.Real);
      break;
    // 65535 still goes as a SHORT and 65536 as a LONG. A negative value keeps its 32 bits: -1 goes
    // out as 4294967295, which ReadTag's cast to int32_t turns back into -1.
    case TExifKind::Integer:
      // Values a SHORT cannot hold go as a LONG.
      if (P.*T.Int >= 0 && P.*T.Int <= 65535) W.Short(T.Tag, static_cast<uint32_t>(P.*T.Int));
      else W.Long(T.Tag, static_cast<uint32_t>(P.*T.Int));
      break;
    case TExifKind::Text: W.Text(T.Tag, P.*T.Str); break;
    // Rows written also when empty: an empty version has no bytes, an empty
    // reference is the text of its NUL alone.
    case TExifKind::Version:
      if ((P.*T.Str).empty()) W.Add(T.Tag, 7, 0, 0);
      else W.InlineBytes(T.Tag, 7, P.*T.Str);
      break;
    // An entry's value field has four bytes, so three characters and the NUL are the most that
    // stay inline; "ABCD" is cut to "ABC".
    case TExifKind::ShortText:
      if ((P.*T.Str).empty()) W.Add(T.Tag, 2, 1, 0);
      else W.Text(T.Tag, (P.*T.Str).substr(0, 3));
      break;
    case TExifKind::Rational3: {
      const auto& a = P.*T.Triple;
      W.Rationals(T.Tag, {a[0], a[1], a[2]});
      break;
    }
  }
}

// The maker note as one block: its entries (those whose data is below 1 KB) and
// their data, the entries' values pointing at where the data lands in the file.
void WriteMakerNote(TTiffTagWriter& W, const TIOParamsVals& P) {
  // The note is held as TiffReadMakerNote builds it: a little-endian count, 12-byte entries, then
  // the data, with offsets counted from the start of the note.
  TMemoryStream* data = P.EXIFMakerNote.Data.get();
  if (data->GetSize() < 12) return;
  const uint8_t* m = data->Memory();
  const int64_t size = data->GetSize();
  // The stored count is capped by the whole entries that fit: in a note of 100 bytes, a count of
  // 40 becomes (100 - 2) / 12 = 8.
  const uint32_t n = std::min<uint32_t>(m[0] | (m[1] << 8), static_cast<uint32_t>((size - 2) / 12));
  // Entry points into the note's own memory, so the note must stay unchanged until the block is
  // built.
  struct TKept {
    const uint8_t* Entry;
    int64_t DataSize;
  };
  std::vector<TKept> kept;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = m + 2 + i * 12;
    const uint16_t type = static_cast<uint16_t>(e[2] | (e[3] << 8));
    const uint32_t count = e[4] | (e[5] << 8) | (e[6] << 16) | (uint32_t{e[7]} << 24);
    // Worked out in 64 bits because a count near the 32-bit limit times the item size would
    // overflow; a type of size 0 counts as one byte an item.
    const int64_t bytes = int64_t{count} * std::max(TiffTypeSize(type), 1);
    if (type == 0 && count == 0) continue;  // a place the reader left empty
    if (bytes >= 1024) continue;
    kept.push_back({e, bytes});
  }
  // The entries' offsets are computed from this place, so nothing else may be written to W before
  // the block itself is.
  const uint32_t at = W.AlignedOffset();
  std::vector<uint8_t> block(2 + kept.size() * 12, 0);
  block[0] = static_cast<uint8_t>(kept.size());
  block[1] = static_cast<uint8_t>(kept.size() >> 8);
  for (size_t k = 0; k < kept.size(); ++k) {
    uint8_t* out = block.data() + 2 + k * 12;
    std::memcpy(out, kept[k].Entry, 12);
    if (kept[k].DataSize > 4) {
      // Pads to an even place in the block, since TIFF expects values to begin on a word boundary.
      if (block.size() & 1) block.push_back(0);
      const uint32_t from = kept[k].Entry[8] | (kept[k].Entry[9] << 8) | (kept[k].Entry[10] << 16) |
                            (uint32_t{kept[k].Entry[11]} << 24);
      // With at = 1000 and two kept entries the block starts at 2 + 24 = 26 bytes, so the first
      // data goes to 1026; if it is 10 bytes long, the next goes to 1036.
      const uint32_t to = at + static_cast<uint32_t>(block.size());
      // Indexes the block afresh instead of using out, which the push_back above may have left
      // dangling.
      for (int b = 0; b < 4; ++b) block[2 + k * 12 + 8 + static_cast<size_t>(b)] = static_cast<uint8_t>(to >> (8 * b));
      // Data that runs past the note is filled up with zeros so that the entry's count stays true:
      // 20 bytes at 90 in a note of 100 give 10 real bytes and 10 zeros.
      const int64_t avail = std::clamp<int64_t>(size - from, 0, kept[k].DataSize);
      block.insert(block.end(), m + from, m + from + avail);
      block.resize(block.size() + static_cast<size_t>(kept[k].DataSize - avail), 0);
    }
  }
  W.Write(block.data(), static_cast<int64_t>(block.size()));
  W.Add(37500, 7, static_cast<uint32_t>(block.size()), at);
}

}  // namespace

// The sub-writer shares W's stream, base and abort flag but gathers its own entries, first for
// EXIF and then for GPS. W receives only the two pointer tags, so its own directory must be
// written after this call.
void TiffWriteExifTags(TTiffTagWriter& W, const TIOParamsVals& P) {
  TTiffTagWriter sub(W.Stream(), W.Base(), *W.AbortFlag());
  for (int32_t i = 0; i < VXExifTagCount; ++i)
    if (!VXExifTags[i].Gps) WriteTag(sub, VXExifTags[i], P);
  // A pair such as (0, 200) is written whole so that the second value keeps its index; (100, 0)
  // goes as a single SHORT.
  if (P.GetEXIFISOSpeedRatings(0) != 0 || P.GetEXIFISOSpeedRatings(1) != 0) {
    if (P.GetEXIFISOSpeedRatings(1) != 0)
      sub.Shorts(34855, {uint32_t(P.GetEXIFISOSpeedRatings(0)), uint32_t(P.GetEXIFISOSpeedRatings(1))});
    else
      sub.Short(34855, static_cast<uint32_t>(P.GetEXIFISOSpeedRatings(0)));
  }
  if (!P.EXIFUserComment.empty() || !P.EXIFUserCommentCode.empty()) {
    // Eight bytes of character code, then the comment.
    std::vector<uint8_t> c(8 + P.EXIFUserComment.size(), 0);
    // The code is cut or zero-filled to eight bytes, because the reader splits the tag there:
    // "ASCII" is followed by three NULs, which the reader strips again.
    std::memcpy(c.data(), P.EXIFUserCommentCode.data(), std::min<size_t>(8, P.EXIFUserCommentCode.size()));
    std::copy(P.EXIFUserComment.begin(), P.EXIFUserComment.end(), c.begin() + 8);
    sub.Block(37510, 7, c);
  }
  // Must come before WriteDirectory, as it adds tag 37500 to the EXIF entries. That directory has
  // at least one entry, since the row for tag 36864 is written even when empty.
  WriteMakerNote(sub, P);
  W.Long(34665, sub.WriteDirectory(0));
  // The version string decides for the whole directory: while it is empty, no other GPS field is
  // written.
  if (!P.EXIFGPSVersionID.empty()) {
    for (int32_t i = 0; i < VXExifTagCount; ++i)
      if (VXExifTags[i].Gps) WriteTag(sub, VXExifTags[i], P);
    String version;
    size_t start = 0;
    while (start <= P.EXIFGPSVersionID.size() && version.size() < 4) {
      size_t dot = P.EXIFGPSVersionID.find('.', start);
      if (dot == String::npos) dot = P.EXIFGPSVersionID.size();
      version.push_back(static_cast<char>(std::atoi(P.EXIFGPSVersionID.substr(start, dot - start).c_str())));
      start = dot + 1;
    }
    version.resize(4, '\0');
    sub.Add(0, 1, 4, uint32_t(uint8_t(version[0])) | uint32_t(uint8_t(version[1])) << 8 |
                         uint32_t(uint8_t(version[2])) << 16 | uint32_t(uint8_t(version[3])) << 24);
    // The record holds the reference as decimal text; an empty string converts to 0.
    sub.Byte(5, static_cast<uint32_t>(std::atoi(P.EXIFGPSAltitudeRef.c_str())));
    W.Long(34853, sub.WriteDirectory(0));
  }
}

// Adds its tags straight to W's directory, unlike TiffWriteExifTags. The EXIF image description
// wins over the TIFF one, which is used only when the former is empty.
void TiffWriteMainExifTags(TTiffTagWriter& W, const TIOParamsVals& P) {
  W.Text(270, P.EXIFImageDescription.empty() ? P.TIFFImageDescription : P.EXIFImageDescription);
  // Whole dots per inch over 1, as the resolution without EXIF is written.
  auto dpi = [](double V) { return static_cast<uint32_t>(std::clamp<int64_t>(Trunc(V), 0, UINT32_MAX)); };
  // A resolution of 0 means unset and leaves the tag out; 72.9 is written as 72/1.
  if (P.GetEXIFXResolution() != 0) W.Fraction(282, dpi(P.GetEXIFXResolution()), 1);
  if (P.GetEXIFYResolution() != 0) W.Fraction(283, dpi(P.GetEXIFYResolution()), 1);
  W.Short(274, static_cast<uint32_t>(P.GetTIFFOrientation()));
  // Unit 2 is the inch, whatever EXIFResolutionUnit says: StoreResolution has already turned
  // values per centimetre into values per inch, 100 becoming 254.
  W.Short(296, 2);
  W.Text(305, P.EXIFSoftware);
  W.WideText(40091, P.EXIFXPTitle);
  W.WideText(40092, P.EXIFXPComment);
  W.WideText(40093, P.EXIFXPAuthor);
  W.WideText(40094, P.EXIFXPKeywords);
  W.WideText(40095, P.EXIFXPSubject);
  W.Text(315, P.EXIFArtist);
  W.Text(271, P.EXIFMake);
  W.Text(272, P.EXIFModel);
  W.Text(306, P.EXIFDateTime);
  // Generic because the arrays differ in length. One non-zero element is enough to write the whole
  // array, so the zeros beside it are kept.
  auto any = [](const auto& a) { return std::any_of(a.begin(), a.end(), [](double v) { return v != 0; }); };
  if (any(P.EXIFWhitePoint)) W.Rationals(318, {P.EXIFWhitePoint.begin(), P.EXIFWhitePoint.end()});
  if (P.EXIFYCbCrPositioning != 0) W.Short(531, static_cast<uint32_t>(P.EXIFYCbCrPositioning));
  if (any(P.EXIFPrimaryChromaticities))
    W.Rationals(319, {P.EXIFPrimaryChromaticities.begin(), P.EXIFPrimaryChromaticities.end()});
  if (any(P.EXIFYCbCrCoefficients)) W.Rationals(529, {P.EXIFYCbCrCoefficients.begin(), P.EXIFYCbCrCoefficients.end()});
  if (any(P.EXIFReferenceBlackWhite))
    W.Rationals(532, {P.EXIFReferenceBlackWhite.begin(), P.EXIFReferenceBlackWhite.end()});
  W.Text(33432, P.EXIFRightsNotice);
}
