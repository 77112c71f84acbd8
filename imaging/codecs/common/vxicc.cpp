// Colour management over LittleCMS: profiles, the built-in CMYK profile and the
// colour-row converter.
#include "vxicc.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "vxcolor.h"
#include "vxdib.h"
#include "vxiopar.h"
#include "vxsettings.h"
#include "vxutils.h"

namespace {

// Converts colour rows either through LittleCMS or by arithmetic, choosing per row. Small numeric
// codes name the row layouts; pixels are widened to 16-bit records, transformed, and narrowed
// again. A profile object opens its raw bytes on first use and keeps one transform, rebuilt when
// the requested formats, intent or flags change. For CMYK, a press profile is generated in memory
// once, paired with an sRGB profile and prepared under a lock before conversions use it. The row
// converter tries an image's own profile first, then the built-in pair for CMYK, then plain
// arithmetic.
cmsHPROFILE AsProfile(void* p) { return static_cast<cmsHPROFILE>(p); }
cmsHTRANSFORM AsTransform(void* p) { return static_cast<cmsHTRANSFORM>(p); }

// Channels of the 16-bit records of each row code, and the LittleCMS layout used
// for them. YCbCr goes as three plain channels, as the profiles never expect it.
int ChannelsOf(int32_t Code) {
  // These counts must match the channels in LcmsFormatOf, because ConvertPixels uses them as the
  // step between records in the packed buffers that LittleCMS walks by its own format.
  switch (Code) {
    case 2:
    case 3: return 4;
    case 5: return 1;
    default: return 3;
  }
}

// RGB codes share one layout whatever their byte order or depth, since PixelToRecord has already
// put red first and widened the values. The result 0 marks an unknown code, and ConvertPixels then
// builds no transform.
cmsUInt32Number LcmsFormatOf(int32_t Code) {
  switch (Code) {
    case 0:
    case 1:
    case 6:
    case 7: return TYPE_RGB_16;
    case 2:
    case 3: return TYPE_CMYK_16;
    case 4: return TYPE_Lab_16;
    case 5: return TYPE_GRAY_16;
    case 8: return COLORSPACE_SH(PT_YCbCr) | CHANNELS_SH(3) | BYTES_SH(2);
    default: return 0;
  }
}

// The step from one pixel to the next in the caller's row, not the bytes in use: code 3 advances
// six bytes while its first four carry the channels.
int BytesPerPixel(int32_t Code) {
  switch (Code) {
    case 2: return 4;
    case 3:
    case 6:
    case 7: return 6;
    case 5: return 1;
    default: return 3;
  }
}

// Multiplying by 257 repeats the byte in both halves, so 0 stays 0, 255 becomes 65535 and 0x12
// becomes 0x1212. Hi takes the upper half back, which makes the round trip exact.
uint16_t W(uint8_t b) { return static_cast<uint16_t>(b * 257); }
uint8_t Hi(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

// One pixel of a row code into 16-bit channels.
void PixelToRecord(int32_t Code, const uint8_t* p, uint16_t* r) {
  switch (Code) {
    case 0: r[0] = W(p[0]); r[1] = W(p[1]); r[2] = W(p[2]); break;
    case 1: r[0] = W(p[2]); r[1] = W(p[1]); r[2] = W(p[0]); break;
    // Code 2 stores ink inverted, 255 meaning none, while LittleCMS expects 0 for none; code 3
    // already counts ink upwards and is widened as it is.
    case 2: for (int i = 0; i < 4; ++i) r[i] = W(static_cast<uint8_t>(255 - p[i])); break;
    case 3: for (int i = 0; i < 4; ++i) r[i] = W(p[i]); break;
    // a and b are signed bytes; LittleCMS centres them on 0x8080.
    case 4: r[0] = W(p[0]); r[1] = W(static_cast<uint8_t>(static_cast<int8_t>(p[1]) + 128));
            r[2] = W(static_cast<uint8_t>(static_cast<int8_t>(p[2]) + 128)); break;
    case 5: r[0] = W(p[0]); break;
    // Code 6 holds 16-bit values low byte first and code 7 high byte first: the bytes 34 12 read
    // as 0x1234 under code 6 and as 0x3412 under code 7.
    case 6: for (int i = 0; i < 3; ++i) r[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); break;
    case 7: for (int i = 0; i < 3; ++i) r[i] = static_cast<uint16_t>((p[2 * i] << 8) | p[2 * i + 1]); break;
    case 8: r[0] = W(p[0]); r[1] = W(p[1]); r[2] = W(p[2]); break;
  }
}

// The inverse of PixelToRecord, with the same channel orders and ink inversion. Byte formats keep
// the high half of each value without rounding, so 0x80FF becomes 0x80.
void RecordToPixel(int32_t Code, const uint16_t* r, uint8_t* p) {
  switch (Code) {
    case 0:
    case 8: p[0] = Hi(r[0]); p[1] = Hi(r[1]); p[2] = Hi(r[2]); break;
    case 1: p[0] = Hi(r[2]); p[1] = Hi(r[1]); p[2] = Hi(r[0]); break;
    case 2: for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(255 - Hi(r[i])); break;
    case 3: for (int i = 0; i < 4; ++i) p[i] = Hi(r[i]); break;
    case 4: p[0] = Hi(r[0]); p[1] = static_cast<uint8_t>(static_cast<int8_t>(Hi(r[1]) - 128));
            p[2] = static_cast<uint8_t>(static_cast<int8_t>(Hi(r[2]) - 128)); break;
    case 5: p[0] = Hi(r[0]); break;
    case 6: for (int i = 0; i < 3; ++i) { p[2 * i] = static_cast<uint8_t>(r[i]); p[2 * i + 1] = Hi(r[i]); } break;
    case 7: for (int i = 0; i < 3; ++i) { p[2 * i] = Hi(r[i]); p[2 * i + 1] = static_cast<uint8_t>(r[i]); } break;
  }
}

// ---- the built-in CMYK profile ------------------------------------------------
// A subtractive press model: each ink removes its share of one sRGB primary and
// black scales all three, the same model as the library's arithmetic conversions,
// so that the profile path and the arithmetic agree. Output class, CMYK device
// space, Lab connection space, version 2.2; one 16-bit table per direction shared
// by the three intents.

int SampleCMYKToLab(const cmsUInt16Number In[], cmsUInt16Number Out[], void* Cargo) {
  // Full cyan without black (1, 0, 0, 0) gives the RGB triple (0, 1, 1). Cargo is the sRGB to Lab
  // transform that MakeCMYKProfile passes in.
  const double c = In[0] / 65535.0, m = In[1] / 65535.0, y = In[2] / 65535.0, k = In[3] / 65535.0;
  const double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(Cargo), rgb, &lab, 1);
  // The profile is version 2.2, so its table must hold Lab in the version 2 encoding; the version
  // 4 encoding scales 16-bit values differently and would shift the colours.
  cmsFloat2LabEncodedV2(Out, &lab);
  return TRUE;
}

// Called for each grid node of the Lab to CMYK table. Black takes the whole grey share and the
// inks only what remains: RGB (0.5, 0.25, 0.5) gives black 0.5, magenta (0.5 - 0.25) / 0.5 = 0.5,
// and no cyan or yellow. SampleCMYKToLab's formula turns that back into the same RGB.
int SampleLabToCMYK(const cmsUInt16Number In[], cmsUInt16Number Out[], void* Cargo) {
  cmsCIELab lab;
  cmsLabEncoded2FloatV2(&lab, In);
  double rgb[3];
  cmsDoTransform(static_cast<cmsHTRANSFORM>(Cargo), &lab, rgb, 1);
  // Many Lab grid nodes lie outside sRGB and come back below 0 or above 1 in floating point;
  // unclamped they would give ink values that do not fit 16 bits.
  for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
  const double mx = std::max({rgb[0], rgb[1], rgb[2]});
  const double k = 1 - mx;
  for (int i = 0; i < 3; ++i) {
    // For black or nearly black the division would be by zero or blow up rounding noise, so the
    // inks are zero and black alone carries the colour.
    const double ink = mx > 1e-9 ? (mx - rgb[i]) / mx : 0.0;
    Out[i] = static_cast<cmsUInt16Number>(std::lround(ink * 65535.0));
  }
  Out[3] = static_cast<cmsUInt16Number>(std::lround(k * 65535.0));
  return TRUE;
}

// Builds the profile in memory and returns its bytes, or an empty vector when a step fails.
// Failures are gathered in ok rather than returned early, so that the clean-up at the end runs on
// each path.
std::vector<uint8_t> MakeCMYKProfile() {
  std::vector<uint8_t> bytes;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsHTRANSFORM toRGB = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
  bool ok = srgb && lab && toLab && toRGB && h && a2b && b2a && desc && cprt;
  if (ok) {
    cmsSetProfileVersion(h, 2.2);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    cmsMLUsetASCII(desc, "en", "US", "Tarnwick subtractive CMYK press");
    cmsMLUsetASCII(cprt, "en", "US", "Public domain");
    // The table sizes follow from the grids: 11 points on four inputs make 14641 nodes, 33 points
    // on three make 35937. More points cost memory and start-up time quickly, above all on the
    // CMYK side.
    cmsStage* a2bTable = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    cmsStage* b2aTable = cmsStageAllocCLut16bit(nullptr, 33, 3, 4, nullptr);
    ok = a2bTable && b2aTable && cmsStageSampleCLut16bit(a2bTable, SampleCMYKToLab, toLab, 0) &&
         cmsStageSampleCLut16bit(b2aTable, SampleLabToCMYK, toRGB, 0);
    // The insertion stands before "&& ok" so that it runs even after a failure: once inserted, a
    // stage belongs to its pipeline and is freed with it. Swapping the operands would leak the
    // stage.
    if (a2bTable) ok = cmsPipelineInsertStage(a2b, cmsAT_END, a2bTable) && ok;
    if (b2aTable) ok = cmsPipelineInsertStage(b2a, cmsAT_END, b2aTable) && ok;
    ok = ok && cmsWriteTag(h, cmsSigProfileDescriptionTag, desc) && cmsWriteTag(h, cmsSigCopyrightTag, cprt) &&
         cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) && cmsWriteTag(h, cmsSigAToB0Tag, a2b) &&
         cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag) && cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag) &&
         cmsWriteTag(h, cmsSigBToA0Tag, b2a) && cmsLinkTag(h, cmsSigBToA1Tag, cmsSigBToA0Tag) &&
         cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second fills the buffer. If
    // the second fails, the half-made bytes are dropped, so a caller sees a whole profile or none.
    if (ok && cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
    }
  }
  if (desc) cmsMLUfree(desc);
  if (cprt) cmsMLUfree(cprt);
  if (a2b) cmsPipelineFree(a2b);
  if (b2a) cmsPipelineFree(b2a);
  if (h) cmsCloseProfile(h);
  if (toLab) cmsDeleteTransform(toLab);
  if (toRGB) cmsDeleteTransform(toRGB);
  if (lab) cmsCloseProfile(lab);
  if (srgb) cmsCloseProfile(srgb);
  return bytes;
}

// The prepared profiles. Preparing takes the lock; afterwards conversions only read
// the profiles and their cached transforms, which LittleCMS allows from any thread.
struct TCMYKProfiles {
  std::mutex Lock;
  std::atomic<int> State{0};  // 0 not tried, 1 ready, 2 failed
  std::unique_ptr<TVXICC> CMYK;
  std::unique_ptr<TVXICC> SRGB;
};

TCMYKProfiles& Profiles() {
  // A function-local static, so it is constructed on first use, and C++ makes that safe when
  // several threads arrive together.
  static TCMYKProfiles p;
  return p;
}

}  // namespace

// ---- TVXICC -----------------------------------------------------------------------

TVXICC::~TVXICC() { Clear(); }

// Copies the bytes, so the caller's buffer may go afterwards. Null data or a length of zero or
// less leaves the object empty. LittleCMS does not see the bytes until Profile is called.
void TVXICC::LoadFromBuffer(const void* Data, int32_t Length) {
  Clear();
  if (Data != nullptr && Length > 0) {
    const auto* p = static_cast<const uint8_t*>(Data);
    FRaw.assign(p, p + Length);
  }
  ReadTagTexts();
}

void TVXICC::Assign(const TVXICC* Source) {
  if (Source == this) return;
  Clear();
  if (Source == nullptr) return;
  if (Source->FIsSRGB) {
    // The sRGB profile has no raw bytes to copy: open it again.
    LoadSRGB();
    return;
  }
  FRaw = Source->FRaw;
  ReadTagTexts();
}

void TVXICC::OpenProfile() {
  Profile();
  ReadTagTexts();
}

// Opens the profile on the first request. FProfileTried remembers a failure too, so broken data is
// parsed once and not again for each row; CloseProfile clears it, which is why new bytes must be
// loaded after Clear.
void* TVXICC::Profile() const {
  if (FProfile == nullptr && !FProfileTried && !FRaw.empty())
    FProfile = cmsOpenProfileFromMem(FRaw.data(), static_cast<cmsUInt32Number>(FRaw.size()));
  FProfileTried = true;
  return FProfile;
}

// Sets the handle directly and leaves FRaw empty, so SaveToStream has no profile bytes to write
// for such an object, and Assign depends on FIsSRGB to recreate it.
void TVXICC::LoadSRGB() {
  Clear();
  FProfile = cmsCreate_sRGBProfile();
  FIsSRGB = FProfile != nullptr;
}

void TVXICC::Clear() {
  // This must come before FApplied is reset: closing frees a live transform, which sets FApplied,
  // and in the other order a cleared object would still count as applied.
  CloseProfile();
  FRaw.clear();
  FApplied = false;
  FIsSRGB = false;
  FCprtText.clear();
  FDescription.clear();
}

void TVXICC::CloseProfile() {
  FreeColorTransform();
  if (FProfile != nullptr) cmsCloseProfile(AsProfile(FProfile));
  FProfile = nullptr;
  FProfileTried = false;
  FInputFormat = FOutputFormat = FIntent = FFlags = 0;
}

void TVXICC::FreeColorTransform() {
  if (FTransform != nullptr) {
    // FApplied is set only when a transform really existed, so freeing an unused profile leaves it
    // as it was.
    cmsDeleteTransform(AsTransform(FTransform));
    FApplied = true;
  }
  FTransform = nullptr;
}

// The optional length prefix is four bytes, low byte first: 560 bytes of profile are announced as
// 30 02 00 00. An empty profile writes a zero length, or nothing at all with NoLength.
void TVXICC::SaveToStream(TStream* Stream, bool NoLength) const {
  if (!NoLength) {
    const auto n = static_cast<uint32_t>(FRaw.size());
    const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 24)};
    Stream->WriteBuffer(len, 4);
  }
  if (!FRaw.empty()) Stream->WriteBuffer(FRaw.data(), static_cast<int64_t>(FRaw.size()));
}

bool TVXICC::ConvertPixels(TVXICC* Dest, int32_t InputFormat, int32_t OutputFormat, int32_t Intent, int32_t Flags,
                           const void* Input, void* Output, int32_t Count) {
  const cmsUInt32Number inFmt = LcmsFormatOf(InputFormat), outFmt = LcmsFormatOf(OutputFormat);
  // The transform is costly to build, so it is kept with the codes it was made for and reused
  // while they stay the same. After a failed build FTransform is null, so the next call tries
  // again.
  if (FTransform == nullptr || InputFormat != FInputFormat || OutputFormat != FOutputFormat || Intent != FIntent ||
      Flags != FFlags) {
    FreeColorTransform();
    if (Profile() != nullptr && Dest != nullptr && Dest->Profile() != nullptr && inFmt != 0 && outFmt != 0)
      FTransform = cmsCreateTransform(AsProfile(FProfile), inFmt, AsProfile(Dest->FProfile), outFmt,
                                      INTENT_PERCEPTUAL, 0);
    FInputFormat = InputFormat;
    FOutputFormat = OutputFormat;
    FIntent = Intent;
    FFlags = Flags;
  }
  if (FTransform == nullptr) return false;
  // The test comes after the transform is ready, so an empty row still reports whether the
  // conversion is possible.
  if (Count <= 0) return true;
  const int inCh = ChannelsOf(InputFormat), outCh = ChannelsOf(OutputFormat);
  const int inBpp = BytesPerPixel(InputFormat), outBpp = BytesPerPixel(OutputFormat);
  const auto* in = static_cast<const uint8_t*>(Input);
  auto* out = static_cast<uint8_t*>(Output);
  // Pixels go through in pieces so that the records fit on the stack.
  constexpr int kPiece = 256;
  // Four channels is the largest record, so each array holds 1024 values and the two together take
  // 4 KB of stack.
  uint16_t inRec[kPiece * 4], outRec[kPiece * 4];
  // A row of 600 pixels goes through as 256, 256 and 88. A piece is read completely before it is
  // written, so Input and Output may be the same buffer as long as an output pixel is no wider
  // than an input pixel.
  for (int32_t done = 0; done < Count;) {
    const int n = static_cast<int>(std::min<int32_t>(kPiece, Count - done));
    for (int i = 0; i < n; ++i) PixelToRecord(InputFormat, in + static_cast<size_t>(done + i) * inBpp, inRec + i * inCh);
    cmsDoTransform(AsTransform(FTransform), inRec, outRec, static_cast<cmsUInt32Number>(n));
    for (int i = 0; i < n; ++i)
      RecordToPixel(OutputFormat, outRec + i * outCh, out + static_cast<size_t>(done + i) * outBpp);
    done += n;
  }
  return true;
}

void TVXICC::ReadTagTexts() {
  FCprtText.clear();
  FDescription.clear();
  const auto len = static_cast<int64_t>(FRaw.size());
  // An ICC profile has a 128-byte header and a four-byte tag count, followed by 12-byte entries of
  // signature, offset and size. Entry 2, for example, starts at 132 + 24 = 156.
  if (len <= 132) return;
  const uint8_t* raw = FRaw.data();
  const int32_t count = static_cast<int32_t>(VXGetBE32(raw + 128));
  // The count is unsigned in the file, so one of 0x80000000 or more turns negative here and is
  // refused along with absurdly large ones.
  if (count < 0 || count > 1000) return;
  // The text of a tag: zero-terminated, shorter than 1000 characters, inside the bytes.
  auto textAt = [&](int64_t at, String& out) {
    // The caller adds 8 or 12 to an offset already checked, which can carry it past the end, so
    // the range is tested again. Text without a terminator in reach leaves the field as it was.
    if (at < 0 || at >= len) return;
    const int64_t maxLen = std::min<int64_t>(len - at, 1000);
    const auto* s = reinterpret_cast<const char*>(raw + at);
    const void* z = std::memchr(s, 0, static_cast<size_t>(maxLen));
    if (z != nullptr) out.assign(s, static_cast<const char*>(z));
  };
  for (int32_t i = 0; i < count; ++i) {
    const int64_t e = 132 + int64_t{i} * 12;
    if (e + 12 > len) break;
    const int32_t off = static_cast<int32_t>(VXGetBE32(raw + e + 4));
    const int32_t size = static_cast<int32_t>(VXGetBE32(raw + e + 8));
    if (off < 0 || size < 0 || off > len || size > len) break;
    // The text of a "cprt" tag follows its type signature and four reserved bytes, hence 8; a
    // "desc" tag has a four-byte character count as well, hence 12.
    if (std::memcmp(raw + e, "cprt", 4) == 0 && size < 1000) textAt(int64_t{off} + 8, FCprtText);
    else if (std::memcmp(raw + e, "desc", 4) == 0 && size < 1000) textAt(int64_t{off} + 12, FDescription);
  }
}

// ---- built-in CMYK profile and the CMYK conversions ---------------------------------

const std::vector<uint8_t>& VXBuiltInCMYKProfile() {
  // Built on the first call and kept until the program ends; a failed build is kept too, as an
  // empty vector.
  static const std::vector<uint8_t> bytes = MakeCMYKProfile();
  return bytes;
}

bool VXInitCMYKProfile() {
  auto& p = Profiles();
  // The acquire load pairs with the release store at the end: a thread that sees 1 also sees the
  // finished profile objects, and needs no lock.
  const int s = p.State.load(std::memory_order_acquire);
  if (s != 0) return s == 1;
  std::lock_guard<std::mutex> lock(p.Lock);
  // Another thread may have finished while this one waited for the lock, so the state is read
  // again before preparing.
  if (p.State.load(std::memory_order_relaxed) != 0) return p.State.load(std::memory_order_relaxed) == 1;
  bool ok = false;
  const auto& bytes = VXBuiltInCMYKProfile();
  p.CMYK = std::make_unique<TVXICC>();
  p.CMYK->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (p.CMYK->IsValid()) {
    p.SRGB = std::make_unique<TVXICC>();
    p.SRGB->LoadSRGB();
    // Each object caches the transform it will serve: CMYK to RGB in the CMYK
    // profile, RGB to CMYK in the sRGB profile.
    uint8_t cmyk[4] = {255, 255, 255, 255}, rgb[3] = {0, 0, 0};
    uint8_t rgbOut[3], cmykOut[4];
    // The pixel values do not matter here, only that both transforms can be built. The formats,
    // intent and flags are those of the per-pixel conversions, which therefore find their
    // transform already cached.
    ok = p.CMYK->ConvertPixels(p.SRGB.get(), 2, 1, 0, 0, cmyk, rgbOut, 1) &&
         p.SRGB->ConvertPixels(p.CMYK.get(), 1, 2, 0, 0, rgb, cmykOut, 1);
  }
  if (!ok) {
    p.CMYK.reset();
    p.SRGB.reset();
  }
  // Stored last, after the objects are in place or reset. A failure is remembered as 2, so later
  // calls return at once until VXFreeCMYKProfiles sets the state back to 0.
  p.State.store(ok ? 1 : 2, std::memory_order_release);
  return ok;
}

// No conversion may be running during this call, because conversions use the two objects without
// holding Lock. A later conversion prepares them afresh from the kept profile bytes.
void VXFreeCMYKProfiles() {
  auto& p = Profiles();
  std::lock_guard<std::mutex> lock(p.Lock);
  p.State.store(0, std::memory_order_release);
  p.CMYK.reset();
  p.SRGB.reset();
}

bool VXCMYKToRGBProfile(int32_t CMYK, TVXRGB& Color) {
  if (!VXInitCMYKProfile()) return false;
  auto& p = Profiles();
  // Cyan sits in the lowest byte and black in the highest, each inverted: 0xFFFFFF00 is full cyan
  // with no other ink.
  const uint8_t in[4] = {static_cast<uint8_t>(CMYK), static_cast<uint8_t>(CMYK >> 8),
                         static_cast<uint8_t>(CMYK >> 16), static_cast<uint8_t>(CMYK >> 24)};
  uint8_t out[3];
  if (!p.CMYK->ConvertPixels(p.SRGB.get(), 2, 1, 0, 0, in, out, 1)) return false;
  Color.b = out[0];
  Color.g = out[1];
  Color.r = out[2];
  return true;
}

bool VXRGBToCMYKProfile(TVXRGB Color, int32_t& CMYK) {
  if (!VXInitCMYKProfile()) return false;
  auto& p = Profiles();
  const uint8_t in[3] = {Color.b, Color.g, Color.r};
  uint8_t out[4];
  if (!p.SRGB->ConvertPixels(p.CMYK.get(), 1, 2, 0, 0, in, out, 1)) return false;
  CMYK = static_cast<int32_t>(uint32_t{out[0]} | (uint32_t{out[1]} << 8) | (uint32_t{out[2]} << 16) |
                              (uint32_t{out[3]} << 24));
  return true;
}

namespace {

// Whole rows of the CMYK conversions through the built-in profile: the same
// transforms as the per-pixel conversions, called once per row.
bool CMYKProfileRow(const void* Input, int32_t SourceFormat, void* Output, int32_t DestFormat, int32_t Count) {
  // Only where the per-pixel conversions would take the profile too.
  const bool installed = DestFormat == 2 ? VXRGBToCMYKProfileHook == VXRGBToCMYKProfile
                                         : VXCMYKToRGBProfileHook == VXCMYKToRGBProfile;
  // False tells the caller to convert the row pixel by pixel. Comparing the hooks keeps rows and
  // single pixels alike: when another function is installed, or none, the row must not bypass it.
  if (!installed || !VXUseCMYKProfile || !VXInitCMYKProfile()) return false;
  auto& p = Profiles();
  if (DestFormat == 2) return p.SRGB->ConvertPixels(p.CMYK.get(), 1, 2, 0, 0, Input, Output, Count);
  return p.CMYK->ConvertPixels(p.SRGB.get(), SourceFormat, 1, 0, 0, Input, Output, Count);
}

}  // namespace

// ---- the row converter ------------------------------------------------------------

void VXConvertColorRow(const void* Input, int32_t SourceFormat, void* Output, int32_t DestFormat, int32_t Count,
                       TIOParamsVals* Params) {
  if (Count <= 0 || SourceFormat < 0 || SourceFormat > 8 || DestFormat < 0 || DestFormat > 8) return;
  // The image's own profile wins when it is valid or when there is no default; otherwise the
  // default is used. If the profile conversion cannot be done, control falls through to the
  // conversions below.
  if (VXApplyImageProfiles && Params != nullptr) {
    TVXICC* chosen = (Params->DefaultICCProfile == nullptr ||
                      (Params->InputICCProfile != nullptr && Params->InputICCProfile->IsValid()))
                         ? Params->InputICCProfile.get()
                         : Params->DefaultICCProfile.get();
    if (chosen != nullptr && chosen->IsValid() && !chosen->GetApplied()) {
      TVXICC* dest = Params->GetOutputICCProfile();
      if (dest->IsValid() &&
          chosen->ConvertPixels(dest, SourceFormat, DestFormat, 0, 0, Input, Output, Count))
        return;
    }
  }
  const auto* in = static_cast<const uint8_t*>(Input);
  auto* out = static_cast<uint8_t*>(Output);
  const size_t n = static_cast<size_t>(Count);
  auto packCMYK = [](const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
  };
  auto putRGB = [](uint8_t* o, TVXRGB c) {
    o[0] = c.b;
    o[1] = c.g;
    o[2] = c.r;
  };
  // Codes run from 0 to 8, so multiplying the source by 16 gives each pair its own number: 3 to 1
  // is 49.
  switch (SourceFormat * 16 + DestFormat) {
    case 0 * 16 + 1:
      VXCopyRGBSwapRB(out, in, Count);  // in vector lanes; also in place
      break;
    case 1 * 16 + 1:
      std::memmove(out, in, 3 * n);
      break;
    case 1 * 16 + 2:
      if (CMYKProfileRow(in, 1, out, 2, Count)) break;
      for (size_t i = 0; i < n; ++i) {
        const int32_t c = VXRGBToCMYK(TVXRGB{in[3 * i], in[3 * i + 1], in[3 * i + 2]});
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(c >> (8 * k));
      }
      break;
    case 1 * 16 + 4:
      for (size_t i = 0; i < n; ++i) {
        const TVXCIELab lab = VXRGBToCIELab(TVXRGB{in[3 * i], in[3 * i + 1], in[3 * i + 2]});
        out[3 * i] = lab.L;
        out[3 * i + 1] = static_cast<uint8_t>(lab.a);
        out[3 * i + 2] = static_cast<uint8_t>(lab.b);
      }
      break;
    case 1 * 16 + 5:
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((in[3 * i + 2] * VXGrayRedWeight + in[3 * i + 1] * VXGrayGreenWeight +
                                       in[3 * i] * VXGrayBlueWeight) / 100);
      break;
    case 2 * 16 + 1:
      if (CMYKProfileRow(in, 2, out, 1, Count)) break;
      for (size_t i = 0; i < n; ++i) {
        TVXRGB c;
        VXCMYKToRGB(packCMYK(in + 4 * i), c);
        putRGB(out + 3 * i, c);
      }
      break;
    case 3 * 16 + 1:
      if (CMYKProfileRow(in, 3, out, 1, Count)) break;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = in + 6 * i;
        // VXCMYKToRGB takes inverted ink as code 2 stores it, so the bytes of code 3 are flipped
        // first: full cyan, 255, becomes 0.
        const uint8_t stored[4] = {static_cast<uint8_t>(255 - p[0]), static_cast<uint8_t>(255 - p[1]),
                                   static_cast<uint8_t>(255 - p[2]), static_cast<uint8_t>(255 - p[3])};
        TVXRGB c;
        VXCMYKToRGB(packCMYK(stored), c);
        putRGB(out + 3 * i, c);
      }
      break;
    case 4 * 16 + 1:
      for (size_t i = 0; i < n; ++i) {
        const TVXCIELab lab{in[3 * i], static_cast<int8_t>(in[3 * i + 1]), static_cast<int8_t>(in[3 * i + 2])};
        putRGB(out + 3 * i, VXCIELabToRGB(lab));
      }
      break;
    case 6 * 16 + 1:
      // Only the high bytes are kept, at odd offsets because code 6 is low byte first; the next
      // case finds them at even offsets. Blue is passed first, so the RGB order of the source is
      // reversed.
      for (size_t i = 0; i < n; ++i) putRGB(out + 3 * i, TVXRGB{in[6 * i + 5], in[6 * i + 3], in[6 * i + 1]});
      break;
    case 7 * 16 + 1:
      for (size_t i = 0; i < n; ++i) putRGB(out + 3 * i, TVXRGB{in[6 * i + 4], in[6 * i + 2], in[6 * i]});
      break;
    case 8 * 16 + 1:
      for (size_t i = 0; i < n; ++i) {
        uint8_t bgr[3];
        VXYCbCrToRGB(bgr, in[3 * i], in[3 * i + 1], in[3 * i + 2]);
        std::memcpy(out + 3 * i, bgr, 3);
      }
      break;
    default:
      // Pairs without a case leave Output untouched, and the caller is not told.
      break;
  }
}

void VXInstallColorManagement() {
  // The two CMYK hooks also switch on the whole-row path, since CMYKProfileRow compares them with
  // these very functions.
  VXConvertColorHook = VXConvertColorRow;
  VXCMYKToRGBProfileHook = VXCMYKToRGBProfile;
  VXRGBToCMYKProfileHook = VXRGBToCMYKProfile;
}
