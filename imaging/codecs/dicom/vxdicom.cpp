// The DICOM reader: the element walk, the image attributes, the frame extraction of
// native and encapsulated pixel data, and the development of the samples into the
// bitmap (rescale, window, linear stretch between the true extremes, MONOCHROME1).
#include "vxdicom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "jpegfilt.h"
#include "sysutils.h"
#include "vxdib.h"
#include "vxdicom_dict.h"
#include "vxstreams.h"

namespace {

// The largest image a file may announce (samples of one frame): beyond it the header
// is taken for damage instead of being allocated.
constexpr int64_t MaxFrameSamples = int64_t{1} << 28;

struct TDICOMContext {
  TIOParamsVals* Params = nullptr;
  TVXBitmap* Bitmap = nullptr;
  TVXCodecProgress* Progress = nullptr;
  TStream* Stream = nullptr;
  int64_t Size = 0;
  bool NoPreamble = false;
  bool LittleEndian = true;
  String TransferSyntax;
  int32_t Samples = 1;
  String Photometric;
  int32_t Planar = 0;
  int32_t Frames = 1;
  int32_t PixelRepresentation = 0;
  int32_t Columns = 0, Rows = 0;
  int32_t BitsAllocated = 0, BitsStored = 0;
  // A window needs both values; a centre of 0 (or below) is a window like any other.
  bool HasCentre = false, HasWidth = false;
  double WindowCentre = 0, WindowWidth = 0;
  double Intercept = 0, Slope = 1;
};

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Explicit-VR representations whose length field is 32 bits behind two reserved bytes.
bool HasLongLength(std::string_view VR) {
  static constexpr std::string_view Long[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                              "SV", "UC", "UN", "UR", "UT", "UV"};
  return std::find(std::begin(Long), std::end(Long), VR) != std::end(Long);
}

int32_t ElementSize(std::string_view VR) {
  if (VR == "SS" || VR == "US") return 2;
  if (VR == "UL" || VR == "SL" || VR == "FL") return 4;
  if (VR == "FD" || VR == "SV" || VR == "UV") return 8;
  return 1;
}

// The value as text: up to its first zero byte, without trailing blanks.
String ValueText(const std::vector<uint8_t>& Data, int64_t Length) {
  String s(reinterpret_cast<const char*>(Data.data()), static_cast<size_t>(std::max<int64_t>(Length, 0)));
  const size_t z = s.find('\0');
  if (z != String::npos) s.resize(z);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The first value of a multi-valued decimal string; false when it is no number.
bool FirstNumber(const String& Text, double& Value) {
  String first = Text.substr(0, Text.find('\\'));
  return TryStrToFloat(Trim(first), Value) && std::isfinite(Value);
}

// ---- transfer syntaxes ------------------------------------------------------------------

enum class TSyntax { Native, JpegLossy, JpegLossless, Rle, Unsupported };

TSyntax ClassifySyntax(const String& Uid) {
  if (Uid.empty() || Uid == "1.2.840.10008.1.2" || Uid == "1.2.840.10008.1.2.1" || Uid == "1.2.840.10008.1.2.2")
    return TSyntax::Native;
  if (Uid == "1.2.840.10008.1.2.4.50" || Uid == "1.2.840.10008.1.2.4.51") return TSyntax::JpegLossy;
  if (Uid == "1.2.840.10008.1.2.4.57" || Uid == "1.2.840.10008.1.2.4.70") return TSyntax::JpegLossless;
  if (Uid == "1.2.840.10008.1.2.5") return TSyntax::Rle;
  // JPEG-LS, JPEG 2000, deflated data sets, video and anything newer.
  return TSyntax::Unsupported;
}

// ---- frames of encapsulated data --------------------------------------------------------

struct TFragment {
  int64_t Position;  // of its first data byte
  int64_t Length;
  int64_t Offset;  // of its item tag, from the first fragment's item tag
};

bool ReadItemHeader(TStream* S, uint16_t& Group, uint16_t& Element, uint32_t& Length) {
  uint8_t b[8];
  if (S->Read(b, 8) != 8) return false;
  Group = LE16(b);
  Element = LE16(b + 2);
  Length = LE32(b + 4);
  return true;
}

// Whether a fragment begins a frame: a JPEG start of image, or an RLE header (1 to
// 15 segments, the first at offset 64).
bool StartsFrame(TStream* S, const TFragment& F, bool Jpeg) {
  uint8_t b[8] = {};
  S->SetPosition(F.Position);
  if (F.Length < 8 || S->Read(b, 8) != 8) return false;
  if (Jpeg) return b[0] == 0xFF && b[1] == 0xD8;
  const uint32_t n = LE32(b);
  return n >= 1 && n <= 15 && LE32(b + 4) == 64;
}

// Groups the fragments into frames: by the offset table when it has an entry per
// frame, else one fragment per frame, all fragments for a single frame, or a new
// frame at each fragment that starts one.
bool GroupFrames(TStream* S, const std::vector<uint32_t>& Table, const std::vector<TFragment>& Fragments,
                 int32_t Frames, bool Jpeg, std::vector<std::pair<size_t, size_t>>& Groups) {
  const size_t n = Fragments.size();
  if (n == 0) return false;
  if (Table.size() >= static_cast<size_t>(Frames)) {
    std::vector<size_t> starts;
    for (int32_t f = 0; f < Frames; ++f) {
      const auto it = std::find_if(Fragments.begin(), Fragments.end(),
                                   [&](const TFragment& x) { return x.Offset == Table[static_cast<size_t>(f)]; });
      if (it == Fragments.end()) return false;
      const size_t k = static_cast<size_t>(it - Fragments.begin());
      if (!starts.empty() && k <= starts.back()) return false;
      starts.push_back(k);
    }
    for (size_t f = 0; f < starts.size(); ++f)
      Groups.emplace_back(starts[f], f + 1 < starts.size() ? starts[f + 1] : n);
    return true;
  }
  if (n == static_cast<size_t>(Frames)) {
    for (size_t i = 0; i < n; ++i) Groups.emplace_back(i, i + 1);
    return true;
  }
  if (Frames == 1) {
    Groups.emplace_back(0, n);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    if (StartsFrame(S, Fragments[i], Jpeg))
      Groups.emplace_back(i, i + 1);
    else if (Groups.empty())
      return false;
    else
      Groups.back().second = i + 1;
  }
  return Groups.size() == static_cast<size_t>(Frames);
}

// Reads the fragments after the pixel data tag and joins those of frame Index.
bool ReadEncapsulatedFrame(TDICOMContext& C, int32_t Index, bool Jpeg, std::vector<uint8_t>& Frame) {
  TStream* S = C.Stream;
  uint16_t g, e;
  uint32_t len;
  if (!ReadItemHeader(S, g, e, len) || g != 0xFFFE || e != 0xE000) return false;
  if (len % 4 != 0 || len > static_cast<uint64_t>(C.Size - S->GetPosition())) return false;
  std::vector<uint32_t> table(len / 4);
  for (uint32_t& t : table) {
    uint8_t b[4];
    if (S->Read(b, 4) != 4) return false;
    t = LE32(b);
  }
  std::vector<TFragment> fragments;
  const int64_t first = S->GetPosition();
  while (S->GetPosition() + 8 <= C.Size) {
    const int64_t at = S->GetPosition();
    if (!ReadItemHeader(S, g, e, len)) break;
    if (g == 0xFFFE && e == 0xE0DD) break;
    if (g != 0xFFFE || e != 0xE000) return false;
    if (len > static_cast<uint64_t>(C.Size - S->GetPosition())) return false;
    fragments.push_back({S->GetPosition(), static_cast<int64_t>(len), at - first});
    S->SetPosition(S->GetPosition() + len);
  }
  std::vector<std::pair<size_t, size_t>> groups;
  if (!GroupFrames(S, table, fragments, C.Frames, Jpeg, groups)) return false;
  const auto [from, to] = groups[static_cast<size_t>(Index)];
  int64_t total = 0;
  for (size_t i = from; i < to; ++i) total += fragments[i].Length;
  Frame.resize(static_cast<size_t>(total));
  int64_t at = 0;
  for (size_t i = from; i < to; ++i) {
    S->SetPosition(fragments[i].Position);
    if (S->Read(Frame.data() + at, fragments[i].Length) != fragments[i].Length) return false;
    at += fragments[i].Length;
  }
  return true;
}

// ---- samples to pixels -------------------------------------------------------------------

// Keeps the bits stored of a raw sample, sign-extended for signed data.
int32_t StoredValue(uint32_t Raw, int32_t BitsStored, bool Signed) {
  const uint32_t mask = BitsStored >= 32 ? 0xFFFFFFFFu : (1u << BitsStored) - 1;
  uint32_t v = Raw & mask;
  if (Signed && BitsStored < 32 && (v & (1u << (BitsStored - 1)))) v |= ~mask;
  return static_cast<int32_t>(v);
}

// Allocates the target in the given format; false when memory is short.
bool AllocateTarget(TDICOMContext& C, TVXPixelFormat Format) {
  return C.Bitmap->Allocate(C.Columns, C.Rows, Format) && !C.Bitmap->IsEmpty();
}

bool IsMonochrome1(const TDICOMContext& C) { return UpperCase(Trim(C.Photometric)) == "MONOCHROME1"; }

// The stretch: rescale, window, then a linear map of the true range of the results
// onto 0..Top, and the complement for MONOCHROME1. Values in, output samples out.
std::vector<uint16_t> Stretch(const TDICOMContext& C, const std::vector<int32_t>& Values, double Top) {
  const double top = Top;
  std::vector<double> x(Values.size());
  const bool window = C.HasCentre && C.HasWidth;
  const double c = C.WindowCentre, w = C.WindowWidth;
  const double lo = window ? static_cast<double>(Trunc64(c - 0.5 - (w - 1) / 2)) : 0;
  const double hi = window ? static_cast<double>(Trunc64(c - 0.5 + (w - 1) / 2)) : 0;
  double mn = std::numeric_limits<double>::max(), mx = std::numeric_limits<double>::lowest();
  for (size_t i = 0; i < Values.size(); ++i) {
    double v = Values[i] * C.Slope + C.Intercept;
    if (window) {
      if (w <= 1)
        v = v > c - 0.5 ? top : 0;  // a width of 1 is a threshold
      else if (v <= lo)
        v = 0;
      else if (v >= hi)
        v = top;
      else
        v = ((v - (c - 0.5)) / (w - 1) + 0.5) * top;
    }
    x[i] = v;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  const bool invert = IsMonochrome1(C);
  const double range = mx - mn;
  std::vector<uint16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Samples that are all equal have no range to spread: they keep their value.
    int64_t o = range > 0 ? Trunc64((x[i] - mn) / range * top) : Trunc64(x[i]);
    o = std::clamp<int64_t>(o, 0, static_cast<int64_t>(top));
    if (invert) o = static_cast<int64_t>(top) - o;
    out[i] = static_cast<uint16_t>(o);
  }
  return out;
}

// One-sample data, stretched.
bool DevelopGrey(TDICOMContext& C, const std::vector<int32_t>& Values, bool Sixteen) {
  const std::vector<uint16_t> out = Stretch(C, Values, Sixteen ? 65535.0 : 255.0);
  if (!AllocateTarget(C, Sixteen ? vx16g : vx8g)) return false;
  for (int32_t r = 0; r < C.Rows; ++r) {
    uint8_t* row = C.Bitmap->Scanline(r);
    const uint16_t* src = out.data() + static_cast<size_t>(r) * C.Columns;
    for (int32_t col = 0; col < C.Columns; ++col) {
      if (Sixteen)
        reinterpret_cast<uint16_t*>(row)[col] = src[col];
      else
        row[col] = static_cast<uint8_t>(src[col]);
    }
  }
  return true;
}

// Uncompressed one-sample data of up to 8 bits is not stretched: each sample moves
// to the top of its byte, complemented for MONOCHROME1 only.
bool DevelopPlainGrey(TDICOMContext& C, const std::vector<int32_t>& Values) {
  if (!AllocateTarget(C, vx8g)) return false;
  const int32_t shift = std::max(0, 8 - C.BitsStored);
  const uint8_t flip = IsMonochrome1(C) ? 0xFF : 0;
  for (int32_t r = 0; r < C.Rows; ++r) {
    uint8_t* row = C.Bitmap->Scanline(r);
    const int32_t* src = Values.data() + static_cast<size_t>(r) * C.Columns;
    for (int32_t col = 0; col < C.Columns; ++col) row[col] = static_cast<uint8_t>((src[col] << shift) ^ flip);
  }
  return true;
}

// Run-length colour data: stretched over all its samples like grey data, then put
// into the bitmap's blue, green, red order.
bool DevelopStretchedColour(TDICOMContext& C, const std::vector<int32_t>& Values) {
  const std::vector<uint16_t> out = Stretch(C, Values, 255.0);
  if (!AllocateTarget(C, vx24RGB)) return false;
  for (int32_t r = 0; r < C.Rows; ++r) {
    uint8_t* row = C.Bitmap->Scanline(r);
    const uint16_t* src = out.data() + static_cast<size_t>(r) * C.Columns * 3;
    for (int32_t col = 0; col < C.Columns; ++col)
      for (int c = 0; c < 3; ++c) row[col * 3 + c] = static_cast<uint8_t>(src[col * 3 + 2 - c]);
  }
  return true;
}

// Three-sample data: interleaved red, green, blue bytes into the bitmap's blue,
// green, red order, scaled up from fewer than 8 bits stored.
bool DevelopColour(TDICOMContext& C, const std::vector<int32_t>& Values) {
  if (!AllocateTarget(C, vx24RGB)) return false;
  const int32_t shift = std::max(0, 8 - C.BitsStored);
  for (int32_t r = 0; r < C.Rows; ++r) {
    uint8_t* row = C.Bitmap->Scanline(r);
    const int32_t* src = Values.data() + static_cast<size_t>(r) * C.Columns * 3;
    for (int32_t col = 0; col < C.Columns; ++col) {
      row[col * 3 + 0] = static_cast<uint8_t>(src[col * 3 + 2] << shift);
      row[col * 3 + 1] = static_cast<uint8_t>(src[col * 3 + 1] << shift);
      row[col * 3 + 2] = static_cast<uint8_t>(src[col * 3 + 0] << shift);
    }
  }
  return true;
}

bool Develop(TDICOMContext& C, const std::vector<int32_t>& Values, bool Sixteen) {
  return C.Samples == 3 ? DevelopColour(C, Values) : DevelopGrey(C, Values, Sixteen);
}

int64_t PixelsPerFrame(const TDICOMContext& C) { return int64_t{C.Rows} * C.Columns; }

// Uncompressed data: frame Index of the pixel data value of Length bytes.
bool ReadNativeFrame(TDICOMContext& C, int64_t Length, int32_t Index) {
  if (Length < 0) return false;
  const int32_t bytes = C.BitsAllocated / 8;
  if ((C.BitsAllocated != 8 && C.BitsAllocated != 16) || (C.Samples == 3 && bytes != 1)) return false;
  const int64_t count = PixelsPerFrame(C) * C.Samples;
  const int64_t frameBytes = count * bytes;
  const int64_t start = C.Stream->GetPosition();
  if (frameBytes * C.Frames > Length || start + frameBytes * C.Frames > C.Size) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(frameBytes));
  C.Stream->SetPosition(start + frameBytes * Index);
  if (C.Stream->Read(raw.data(), frameBytes) != frameBytes) return false;
  std::vector<int32_t> values(static_cast<size_t>(count));
  const bool sign = C.PixelRepresentation == 1;
  const int64_t plane = PixelsPerFrame(C);
  for (int64_t i = 0; i < count; ++i) {
    // Planar colour data holds the red, then the green, then the blue plane.
    const int64_t src = (C.Samples == 3 && C.Planar == 1) ? (i % 3) * plane + i / 3 : i;
    uint32_t v;
    if (bytes == 1) {
      v = raw[static_cast<size_t>(src)];
    } else {
      const uint8_t* p = raw.data() + src * 2;
      v = C.LittleEndian ? LE16(p) : static_cast<uint32_t>(p[0] << 8 | p[1]);
    }
    values[static_cast<size_t>(i)] = StoredValue(v, C.BitsStored, sign && C.BitsStored > 8);
  }
  if (C.Samples == 1 && C.BitsStored <= 8) return DevelopPlainGrey(C, values);
  return Develop(C, values, C.BitsStored > 8);
}

// The frame's SOF: precision, size and components must be what DICOM announced.
bool JpegFrameMatches(const TDICOMContext& C, const std::vector<uint8_t>& F) {
  for (size_t p = 2; p + 9 < F.size();) {
    if (F[p] != 0xFF) return false;
    const uint8_t m = F[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    const size_t len = static_cast<size_t>(F[p + 2] << 8 | F[p + 3]);
    if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const int32_t height = F[p + 5] << 8 | F[p + 6], width = F[p + 7] << 8 | F[p + 8];
      return F[p + 4] == 8 && height == C.Rows && width == C.Columns && F[p + 9] == C.Samples;
    }
    if (len < 2) return false;
    p += 2 + len;
  }
  return false;
}

bool DecodeJpegFrame(TDICOMContext& C, std::vector<uint8_t>& F) {
  if (!JpegFrameMatches(C, F)) return false;
  TFixedMemoryStream s(F.data(), static_cast<int64_t>(F.size()));
  TIOParamsVals tmp(C.Params->GetOwner());
  TVXCodecProgress pr;
  pr.Aborting = C.Progress->Aborting;
  std::atomic<bool> own{false};
  if (!pr.Aborting) pr.Aborting = &own;
  // Colour samples said to be RGB are RGB, whatever the JPEG data's own markers let
  // the decoder guess: they are taken raw, and put in blue, green, red order when the
  // decoder had taken them for YCbCr.
  const bool rgb = C.Samples == 3 && UpperCase(Trim(C.Photometric)) == "RGB";
  ReadJpegStream(&s, nullptr, C.Bitmap, tmp, pr, false, rgb, false, false, false, false, -1, true);
  if (VXIsAborting(pr) || C.Bitmap->GetWidth() != C.Columns || C.Bitmap->GetHeight() != C.Rows) return false;
  if (C.Samples == 3) {
    if (C.Bitmap->GetPixelFormat() != vx24RGB) return false;
    if (rgb && tmp.JPEGColorSpace == 2)
      for (int32_t r = 0; r < C.Rows; ++r) VXSwapRB(C.Bitmap->Scanline(r), C.Columns);
    return true;
  }
  if (C.Bitmap->GetPixelFormat() != vx8g) return false;
  std::vector<int32_t> values(static_cast<size_t>(PixelsPerFrame(C)));
  for (int32_t r = 0; r < C.Rows; ++r) {
    const uint8_t* row = C.Bitmap->Scanline(r);
    for (int32_t col = 0; col < C.Columns; ++col) values[static_cast<size_t>(r) * C.Columns + col] = row[col];
  }
  return DevelopGrey(C, values, false);
}

bool DecodeLosslessFrame(TDICOMContext& C, const std::vector<uint8_t>& F) {
  TVXLosslessJpegImage img;
  if (!VXDecodeLosslessJpeg(F.data(), static_cast<int64_t>(F.size()), PixelsPerFrame(C) * C.Samples, img))
    return false;
  if (img.Width != C.Columns || img.Height != C.Rows || img.Components != C.Samples) return false;
  if (C.Samples == 3 && img.Precision != 8) return false;
  const int32_t bits = std::min(C.BitsStored, img.Precision);
  std::vector<int32_t> values(img.Samples.size());
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = StoredValue(img.Samples[i], bits, C.PixelRepresentation == 1 && C.Samples == 1);
  return Develop(C, values, C.Samples == 1 && C.BitsStored > 8);
}

// RLE: a 64-byte header (segment count and fifteen offsets), then one PackBits
// segment per byte plane: the high bytes first, colour planes red, green, blue.
bool DecodeRleFrame(TDICOMContext& C, const std::vector<uint8_t>& F) {
  const int32_t bytes = C.BitsAllocated / 8;
  if ((bytes != 1 && bytes != 2) || (C.Samples == 3 && bytes != 1) || F.size() < 64) return false;
  const uint32_t segments = LE32(F.data());
  const uint32_t needed = static_cast<uint32_t>(C.Samples * bytes);
  if (segments < needed || segments > 15) return false;
  const int64_t plane = PixelsPerFrame(C);
  // A PackBits run of two bytes gives at most 128: a header announcing more pixels
  // than the segments could hold is damage.
  if (plane > static_cast<int64_t>(F.size()) * 64) return false;
  std::vector<uint8_t> planes(static_cast<size_t>(plane * needed));
  for (uint32_t s = 0; s < needed; ++s) {
    const uint32_t from = LE32(F.data() + 4 + 4 * s);
    const uint32_t to = s + 1 < segments ? LE32(F.data() + 8 + 4 * s) : static_cast<uint32_t>(F.size());
    if (from < 64 || from > to || to > F.size()) return false;
    VXDecodeDicomRle(F.data() + from, to - from, planes.data() + s * plane, plane);
  }
  std::vector<int32_t> values(static_cast<size_t>(plane * C.Samples));
  for (int64_t i = 0; i < plane; ++i) {
    if (C.Samples == 3) {
      for (int c = 0; c < 3; ++c) values[static_cast<size_t>(i * 3 + c)] = planes[static_cast<size_t>(c * plane + i)];
    } else {
      uint32_t v = planes[static_cast<size_t>(i)];
      if (bytes == 2) v = v << 8 | planes[static_cast<size_t>(plane + i)];
      values[static_cast<size_t>(i)] = StoredValue(v, C.BitsStored, C.PixelRepresentation == 1);
    }
  }
  if (C.Samples == 3) return DevelopStretchedColour(C, values);
  return DevelopGrey(C, values, C.BitsStored > 8);
}

// The attributes must describe an image this reader can hold.
bool AttributesValid(const TDICOMContext& C) {
  if (C.Rows <= 0 || C.Columns <= 0 || (C.Samples != 1 && C.Samples != 3)) return false;
  if (C.BitsStored <= 0 || C.BitsStored > 16 || C.BitsStored > C.BitsAllocated) return false;
  if (C.Frames <= 0 || PixelsPerFrame(C) * C.Samples > MaxFrameSamples) return false;
  return true;
}

// Reads one frame of the pixel data whose value (Length bytes, -1 undefined)
// begins at the stream's position.
bool ReadPixels(TDICOMContext& C, int64_t Length) {
  if (!AttributesValid(C)) return false;
  // A frame the file does not have is refused before the picture is touched: the
  // nearest frame there is would be shown as if it were the one asked for.
  const int32_t index = C.Params->DICOMImageIndex;
  if (index < 0 || index >= C.Frames) return false;
  if (C.Frames > 1) C.Params->SetImageIndex(index);
  const TSyntax syntax = ClassifySyntax(C.TransferSyntax);
  if (syntax == TSyntax::Unsupported) return false;
  if (syntax == TSyntax::Native) return ReadNativeFrame(C, Length, index);
  if (Length >= 0) return false;  // compressed data is always encapsulated
  std::vector<uint8_t> frame;
  if (!ReadEncapsulatedFrame(C, index, syntax != TSyntax::Rle, frame)) return false;
  switch (syntax) {
    case TSyntax::JpegLossy: return DecodeJpegFrame(C, frame);
    case TSyntax::JpegLossless: return DecodeLosslessFrame(C, frame);
    default: return DecodeRleFrame(C, frame);
  }
}

// ---- the element walk ------------------------------------------------------------------------

void TakeAttribute(TDICOMContext& C, uint16_t Element, int64_t Scalar, const String& Text) {
  double v;
  switch (Element) {
    case 0x0002: C.Samples = static_cast<int32_t>(Scalar); break;
    case 0x0004: C.Photometric = Text; break;
    case 0x0006: C.Planar = static_cast<int32_t>(Scalar); break;
    case 0x0008: {
      int32_t n = 0;
      // A frame count that is no number counts as one frame.
      C.Frames = TryStrToInt(Trim(Text), n) ? n : 1;
      break;
    }
    case 0x0010: C.Rows = static_cast<int32_t>(Scalar); break;
    case 0x0011: C.Columns = static_cast<int32_t>(Scalar); break;
    case 0x0100:
      C.BitsAllocated = static_cast<int32_t>(Scalar);
      if (C.BitsStored == 0) C.BitsStored = C.BitsAllocated;
      break;
    case 0x0101:
      C.BitsStored = static_cast<int32_t>(Scalar);
      if (C.BitsAllocated == 0) C.BitsAllocated = C.BitsStored;
      break;
    case 0x0103: C.PixelRepresentation = static_cast<int32_t>(Scalar); break;
    case 0x1050: C.HasCentre = FirstNumber(Text, C.WindowCentre); break;
    case 0x1051: C.HasWidth = FirstNumber(Text, C.WindowWidth) && C.WindowWidth > 0; break;
    case 0x1052:
      if (FirstNumber(Text, v)) C.Intercept = v;
      break;
    case 0x1053:
      if (FirstNumber(Text, v) && v != 0) C.Slope = v;
      break;
    default: break;
  }
}

// Reads the little-endian (or, outside group 2 of a big-endian file, big-endian)
// unsigned value of Size bytes.
uint32_t ReadValue(const TDICOMContext& C, uint16_t Group, const uint8_t* p, int32_t Size) {
  const bool swap = Group != 2 && !C.LittleEndian;
  if (Size == 2) return swap ? Swap16(LE16(p)) : LE16(p);
  if (Size == 4) return swap ? Swap32(LE32(p)) : LE32(p);
  return p[0];
}

int64_t ScalarOf(std::string_view VR, uint32_t v) {
  if (VR == "SS") return static_cast<int16_t>(v);
  if (VR == "SL") return static_cast<int32_t>(v);
  return v;
}

enum class TWalk { Done, PixelsRead, PixelsFailed, Truncated };

TWalk WalkElements(TDICOMContext& C, bool Preview) {
  TStream* S = C.Stream;
  int32_t depth = 0;  // undefined-length sequences we are inside
  while (S->GetPosition() + 8 <= C.Size) {
    uint8_t h[4];
    if (S->Read(h, 4) != 4) return TWalk::Truncated;
    uint16_t group = LE16(h), element = LE16(h + 2);
    if (group != 2 && !C.LittleEndian) {
      group = Swap16(group);
      element = Swap16(element);
    }
    String vr(VXDicomLookupVR(group, element));
    uint8_t b[2];
    if (S->Read(b, 2) != 2) return TWalk::Truncated;
    const bool swap = group != 2 && !C.LittleEndian;
    const bool explicitVR = group == 2 || (IsCapital(b[0]) && IsCapital(b[1]));
    int64_t length;
    bool long32 = true;
    if (explicitVR && vr != "!!") {
      // The dictionary's representation is kept; the file's names the ones the
      // dictionary leaves open, and decides the form of the length either way.
      const String fileVR(reinterpret_cast<const char*>(b), 2);
      if (vr == "xs") vr = fileVR;
      if (HasLongLength(fileVR)) {
        if (S->Read(b, 2) != 2) return TWalk::Truncated;
      } else {
        long32 = false;
      }
    } else {
      S->SetPosition(S->GetPosition() - 2);
    }
    uint8_t lb[4];
    if (long32) {
      if (S->Read(lb, 4) != 4) return TWalk::Truncated;
      const uint32_t l = swap ? Swap32(LE32(lb)) : LE32(lb);
      length = l == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(l);
    } else {
      if (S->Read(lb, 2) != 2) return TWalk::Truncated;
      length = swap ? Swap16(LE16(lb)) : LE16(lb);
    }
    const bool top = depth == 0;
    if (group == 0x7FE0 && element == 0x0010 && top) {
      TIOParamsVals& p = *C.Params;
      p.BitsPerSample = C.BitsStored;
      p.SamplesPerPixel = C.Samples;
      p.Width = C.Columns;
      p.Height = C.Rows;
      p.SetImageCount(C.Frames);
      if (Preview || !C.Bitmap) return TWalk::PixelsRead;
      return ReadPixels(C, length) ? TWalk::PixelsRead : TWalk::PixelsFailed;
    }
    if (length > C.Size - S->GetPosition()) return TWalk::Truncated;
    std::vector<uint8_t> data;
    int64_t scalar = 0;
    if (length > 0) {
      const int32_t size = ElementSize(vr);
      const int64_t count = length / size;
      data.assign(static_cast<size_t>(length) + 1, 0);
      if (S->Read(data.data(), length) != length) return TWalk::Truncated;
      if (count == 1 && (size == 1 || size == 2 || size == 4))
        scalar = ScalarOf(vr, ReadValue(C, group, data.data(), size));
      data[static_cast<size_t>(size * count)] = 0;
    }
    const String text = length > 0 ? ValueText(data, length) : String();
    C.Params->DICOMTags.AddTag(group, element, vr, std::move(data), static_cast<int32_t>(length));
    if (length < 0) {
      // A sequence of undefined length: its items follow inline; an item's own
      // undefined length does not open a level.
      if (!(group == 0xFFFE && element == 0xE000)) ++depth;
    } else if (group == 0xFFFE && element == 0xE0DD && depth > 0) {
      --depth;
    }
    if (group == 2 && element == 0x0010) {
      C.TransferSyntax = text;
      if (text == "1.2.840.10008.1.2.2") C.LittleEndian = false;
    } else if (group == 0x0028 && top) {
      TakeAttribute(C, element, scalar, text);
    }
  }
  return TWalk::Done;
}

}  // namespace

bool IsDicomStream(TStream* Stream) {
  const int64_t p = Stream->GetPosition();
  uint8_t b[4] = {};
  bool ok = false;
  if (Stream->Seek(128, TSeekOrigin::soCurrent) == p + 128) ok = Stream->Read(b, 4) == 4 && std::memcmp(b, "DICM", 4) == 0;
  Stream->SetPosition(p);
  return ok;
}

void ReadDicomStream(TStream* Stream, TIOParamsVals& Params, TVXBitmap* Bitmap, TVXCodecProgress& Progress,
                     bool Preview) {
  TDICOMContext C;
  C.Params = &Params;
  std::unique_ptr<TVXBitmap> temporary;
  if (Bitmap && Bitmap->GetLocation() == vxTBitmap) {
    temporary = std::make_unique<TVXBitmap>();
    C.Bitmap = temporary.get();
  } else {
    C.Bitmap = Bitmap;
  }
  TVXBufferedReadStream ahead(Stream, false, 8192);
  C.Stream = &ahead;
  C.Progress = &Progress;
  C.Size = ahead.GetSize();
  const int64_t start = ahead.GetPosition();
  uint8_t magic[4] = {};
  ahead.SetPosition(start + 128);
  if (ahead.Read(magic, 4) != 4 || std::memcmp(magic, "DICM", 4) != 0) {
    ahead.SetPosition(start);
    C.NoPreamble = true;
  }
  const TWalk result = WalkElements(C, Preview);
  if (result == TWalk::PixelsFailed || (!Preview && Bitmap && result != TWalk::PixelsRead))
    VXSetAborting(Progress);
  if (temporary && result == TWalk::PixelsRead && !Preview) {
    if (temporary->GetPixelFormat() != vx1g) temporary->ConvertToPixelFormat(vx24RGB);
    Bitmap->Assign(temporary.get());
  }
  Params.SetImageCount(C.Frames);
}

int32_t DicomImageCount(TStream* Stream) {
  const int64_t p = Stream->GetPosition();
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  try {
    ReadDicomStream(Stream, params, nullptr, progress, true);
  } catch (...) {
    aborting = true;
  }
  Stream->SetPosition(p);
  return aborting ? 0 : params.DICOMImageCount;
}

int32_t DicomFileImageCount(const String& FileName) {
  try {
    TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return DicomImageCount(&f);
  } catch (...) {
    return 0;
  }
}

std::string_view VXDicomLookupVR(uint16_t Group, uint16_t Element) {
  const TVXDicomDictEntry* end = VXDicomDictionary + VXDicomDictionaryCount;
  const TVXDicomDictEntry* it = std::lower_bound(
      VXDicomDictionary, end, std::make_pair(Group, Element), [](const TVXDicomDictEntry& e, std::pair<uint16_t, uint16_t> k) {
        return e.Group < k.first || (e.Group == k.first && e.Element < k.second);
      });
  if (it != end && it->Group == Group && it->Element == Element) return {it->VR, 2};
  for (int32_t i = 0; i < VXDicomDictionaryRangeCount; ++i) {
    const TVXDicomDictRange& r = VXDicomDictionaryRanges[i];
    if ((Group & r.GroupMask) == r.Group && (Element & r.ElementMask) == r.Element) return {r.VR, 2};
  }
  return "xs";
}
