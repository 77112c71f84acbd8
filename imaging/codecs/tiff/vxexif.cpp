// The EXIF block (see vxexif.h).
#include "vxexif.h"

#include <cstring>

#include "tiffexiftags.h"
#include "tiffilt.h"
#include "vxorient.h"

namespace {

// Only the abort flag is set, and the record keeps a pointer to it, so the caller's atomic must
// outlive the returned record. Each caller here keeps both as locals of one function.
TVXCodecProgress QuietProgress(std::atomic<bool>& Aborting) {
  TVXCodecProgress p;
  p.Aborting = &Aborting;
  return p;
}

void BuildPayload(TIOParamsVals& Params, bool WithThumbnail, std::vector<uint8_t>& Data) {
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress = QuietProgress(aborting);
  const bool present = Params.EXIFPresent;
  Params.EXIFPresent = true;  // the block is EXIF data whatever the flag says
  WriteTiffStream(&m, 0, nullptr, Params, progress);
  Params.EXIFPresent = present;
  if (WithThumbnail && Params.EXIFThumbnail && !Params.EXIFThumbnail->IsEmpty()) {
    TIOParamsVals thumb;
    thumb.SetDefaultParams();
    // Index 1 is where ReadExifBlock looks for the thumbnail again; the two must stay in step.
    thumb.SetImageIndex(1);
    thumb.TIFFCompression = 6;
    // The first write left the position behind its output. The second page joins the same TIFF
    // structure, so the writer has to start from that structure's header at 0.
    m.SetPosition(0);
    WriteTiffStream(&m, 1, Params.EXIFThumbnail.get(), thumb, progress);
  }
  // These six bytes stand before the TIFF data and are no part of it: offsets inside the TIFF
  // count from the byte after them, which is why ReadExifBlock opens its stream at Data + 6.
  Data.assign({'E', 'x', 'i', 'f', 0, 0});
  Data.insert(Data.end(), m.Memory(), m.Memory() + m.GetSize());
}

}  // namespace

void BuildExifBlock(TIOParamsVals& Params, std::vector<uint8_t>& Data) {
  BuildPayload(Params, true, Data);
  // One JPEG segment holds the whole payload or nothing is written.
  if (static_cast<int64_t>(Data.size()) > VXMaxMarkerPayload) BuildPayload(Params, false, Data);
  if (static_cast<int64_t>(Data.size()) > VXMaxMarkerPayload) Data.clear();
}

bool IsExifBlock(const uint8_t* Data, int64_t Size) { return VXIsExifPayload(Data, Size); }

// A refused block leaves Params untouched, since the check comes before any change. After it the
// result is true even when no thumbnail could be read; the thumbnail is then empty.
bool ReadExifBlock(const uint8_t* Data, int64_t Size, TIOParamsVals& Params) {
  if (Data == nullptr || Size < 6 || !IsExifBlock(Data, Size)) return false;
  TIOParamsVals scratch;
  scratch.SetDefaultParams();
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data) + 6, Size - 6);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress = QuietProgress(aborting);
  if (!Params.EXIFThumbnail) Params.EXIFThumbnail = std::make_unique<TVXBitmap>();
  // An existing bitmap object is reused but emptied, so a block without a thumbnail cannot leave
  // the previous picture's one behind.
  Params.EXIFThumbnail->FreeImage();
  int32_t pages = 0;
  TVXMask* mask = nullptr;
  ReadTiffStream(Params.EXIFThumbnail.get(), &stream, pages, &scratch, progress, true, mask, true, true, false);
  CopyExifParams(scratch, Params);
  Params.EXIFPresent = true;
  scratch.SetImageIndex(1);
  stream.SetPosition(0);
  // Both reads share this flag. If the first one had set it, the check after the second would
  // throw away a thumbnail that was read correctly.
  aborting = false;
  ReadTiffStream(Params.EXIFThumbnail.get(), &stream, pages, &scratch, progress, false, mask, true, true, true);
  delete mask;
  if (aborting) Params.EXIFThumbnail->FreeImage();
  // The picture's orientation, copied above: the second read left the scratch record
  // with the thumbnail directory's own.
  if (!Params.EXIFThumbnail->IsEmpty()) VXApplyOrientation(Params.EXIFThumbnail.get(), Params.GetTIFFOrientation());
  return true;
}

// S and D must be different records: the maker note of D is cleared before that of S is read.
void CopyExifParams(const TIOParamsVals& S, TIOParamsVals& D) {
  D.EXIFImageDescription = S.TIFFImageDescription;
  D.EXIFMake = S.EXIFMake;
  D.EXIFModel = S.EXIFModel;
  D.SetEXIFOrientation(S.GetEXIFOrientation());
  D.SetEXIFXResolution(S.GetEXIFXResolution());
  D.SetEXIFYResolution(S.GetEXIFYResolution());
  D.EXIFResolutionUnit = S.EXIFResolutionUnit;
  D.EXIFSoftware = S.EXIFSoftware;
  D.EXIFXPTitle = S.EXIFXPTitle;
  D.EXIFXPComment = S.EXIFXPComment;
  D.EXIFXPAuthor = S.EXIFXPAuthor;
  D.EXIFXPKeywords = S.EXIFXPKeywords;
  D.EXIFXPSubject = S.EXIFXPSubject;
  D.EXIFArtist = S.EXIFArtist;
  D.EXIFDateTime = S.EXIFDateTime;
  D.EXIFWhitePoint = S.EXIFWhitePoint;
  D.EXIFPrimaryChromaticities = S.EXIFPrimaryChromaticities;
  D.EXIFYCbCrCoefficients = S.EXIFYCbCrCoefficients;
  D.EXIFYCbCrPositioning = S.EXIFYCbCrPositioning;
  D.EXIFReferenceBlackWhite = S.EXIFReferenceBlackWhite;
  D.EXIFRightsNotice = S.EXIFRightsNotice;
  for (int32_t i = 0; i < VXExifTagCount; ++i) {
    const TExifTag& t = VXExifTags[i];
    // Each table entry holds pointers to members of the record, null for the kinds of value the
    // tag does not use, so a tag added to the table is copied without a change here.
    if (t.Real) D.*t.Real = S.*t.Real;
    if (t.Int) D.*t.Int = S.*t.Int;
    if (t.Str) D.*t.Str = S.*t.Str;
    if (t.Triple) D.*t.Triple = S.*t.Triple;
  }
  for (int i = 0; i < 2; ++i) D.SetEXIFISOSpeedRatings(i, S.GetEXIFISOSpeedRatings(i));
  D.EXIFUserComment = S.EXIFUserComment;
  D.EXIFUserCommentCode = S.EXIFUserCommentCode;
  D.EXIFMakerNote.Clear();
  if (S.EXIFMakerNote.Data->GetSize() > 0)
    D.EXIFMakerNote.Data->WriteBuffer(S.EXIFMakerNote.Data->Memory(), S.EXIFMakerNote.Data->GetSize());
  D.EXIFMakerNote.ReadDirectory();
  D.EXIFGPSVersionID = S.EXIFGPSVersionID;
  D.EXIFGPSAltitudeRef = S.EXIFGPSAltitudeRef;
}

int64_t FindTiffHeader(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  const int64_t size = Stream->GetSize();
  std::vector<uint8_t> buf(131072);
  const int64_t got = std::max<int64_t>(Stream->Read(buf.data(), static_cast<int64_t>(buf.size())), 0);
  // Restored before the search, so every return below leaves the stream where the caller had it.
  Stream->SetPosition(pos);
  // A header takes eight bytes, and the search moves one byte at a time because it may start at
  // any offset. With fewer than eight bytes read the loop never runs and the result is -1.
  for (int64_t i = 0; i + 8 <= got; ++i) {
    const uint8_t* p = buf.data() + i;
    const bool ii = p[0] == 'I' && p[1] == 'I', mm = p[0] == 'M' && p[1] == 'M';
    if (!ii && !mm) continue;
    // The byte order mark decides how the rest is read: 49 49 2A 00 08 00 00 00 gives magic 42 and
    // offset 8, as does 4D 4D 00 2A 00 00 00 08.
    const uint32_t magic = ii ? (p[2] | (p[3] << 8)) : ((p[2] << 8) | p[3]);
    const uint32_t offset = ii ? (p[4] | (p[5] << 8) | (p[6] << 16) | (uint32_t{p[7]} << 24))
                               : ((uint32_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7]);
    if (offset < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return i;
  }
  return -1;
}

bool ReadRawExifInfo(TStream* Stream, TIOParamsVals& Params) {
  const int64_t pos = Stream->GetPosition();
  TIOParamsVals scratch;
  scratch.SetDefaultParams();
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress = QuietProgress(aborting);
  if (!Params.EXIFThumbnail) Params.EXIFThumbnail = std::make_unique<TVXBitmap>();
  TVXBitmap* thumb = Params.EXIFThumbnail.get();
  thumb->FreeImage();
  int32_t pages = 0;
  TVXMask* mask = nullptr;
  ReadTiffStream(thumb, Stream, pages, &scratch, progress, true, mask, true, true, false);
  CopyExifParams(scratch, Params);
  Params.EXIFPresent = true;
  // Directory 0 is tried first, then 1, and the first picture that is neither empty nor all zero
  // is kept. If both fail, the thumbnail ends up empty.
  for (int32_t index : {0, 1}) {
    scratch.SetImageIndex(index);
    // Every attempt must start at the TIFF header again, because the read before it moved the
    // stream.
    Stream->SetPosition(pos);
    aborting = false;
    thumb->FreeImage();
    ReadTiffStream(thumb, Stream, pages, &scratch, progress, false, mask, true, true, true);
    delete mask;
    // Without this the next read would be handed a pointer to the deleted mask.
    mask = nullptr;
    if (!thumb->IsEmpty() && !thumb->IsAllZero()) break;
    thumb->FreeImage();
  }
  Stream->SetPosition(pos);
  return true;
}
