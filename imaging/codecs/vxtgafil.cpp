// The Truevision TGA codec: header and footer, the extension area, colour maps, the
// row decoder with run-length packets carried across rows, and the writer with its
// run-length encoder.
#include "vxtgafil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "vxcodecbytes.h"
#include "vxcolor.h"
#include "vxdib.h"
#include "vxwritecopy.h"
#include "vxquantize.h"
#include "vxsettings.h"

namespace {

constexpr int kHeaderSize = 18;
// Two 32-bit offsets and the 18 signature bytes make up the 26. ReadFooter looks for them at the
// very end of the stream, so the writer must put nothing after them.
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // 17 characters and a zero byte

// Types 1, 2 and 3 are colour-mapped, true-colour and grey pixels; 9, 10 and 11 are the same three
// in run-length packets. The tests of Type against 9 further down rely on this gap.
bool KnownType(int t) { return (t >= 1 && t <= 3) || (t >= 9 && t <= 11); }
bool KnownDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

// ---- dates as days since 1899-12-30 ----------------------------------------------

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from 1 March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for negative
  // years too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year from 1 March: 1 April gives (153 * 1 + 2) / 5 = 31 and 1 January gives 306.
  // For 1970-01-01 the era is 4, yoe 369 and doe 135080, so the sum 584388 + 135080 - 719468 is 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}
constexpr int64_t kDaysTo1970 = 25569;  // from 1899-12-30

// Whole days plus the time as a fraction of a day: noon on 1970-01-01 is 25569.5.
double EncodeDateTime(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<double>(DaysFromCivil(y, mo, d) + kDaysTo1970) + (h * 3600 + mi * 60 + s) / 86400.0;
}

void DecodeDateTime(double Value, int& y, int& mo, int& d, int& h, int& mi, int& s) {
  int64_t days = static_cast<int64_t>(Value < 0 ? 0 : Value);
  // Rounds to the nearest second, since the fraction is seldom exact in binary. A time within half
  // a second of midnight can give 86400, which the next step carries into the following day.
  int64_t secs = static_cast<int64_t>((Value - static_cast<double>(days)) * 86400.0 + 0.5);
  if (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  // The inverse of DaysFromCivil: z counts days from the start of era 0, and the same March-based
  // year is taken apart again.
  const int64_t z = days - kDaysTo1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp is 0 for March and 11 for February. Values 10 and 11 are January and February, for which
  // the year line below adds back the one that DaysFromCivil took off.
  mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (mo <= 2));
  h = static_cast<int>(secs / 3600);
  mi = static_cast<int>(secs / 60 % 60);
  s = static_cast<int>(secs % 60);
}

double NowDateTime() {
  const std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// The text ends at the first zero byte or after n bytes, so a field filled to its end needs no
// terminator.
String FixedText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return String(reinterpret_cast<const char*>(p), len);
}

// Blue is in the low five bits. The shift leaves the low three bits zero, so a full channel of 31
// becomes 248, not 255.
TVXRGB From555(uint16_t w) {
  return TVXRGB{static_cast<uint8_t>((w & 31) << 3), static_cast<uint8_t>(((w >> 5) & 31) << 3),
                static_cast<uint8_t>(((w >> 10) & 31) << 3)};
}

// ---- reader --------------------------------------------------------------------

class TTgaReader {
 public:
  TTgaReader(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), B(Bitmap), P(Params), Pr(Progress) {}
  void Run(bool Preview, TVXMask*& Mask, bool IgnoreAlpha);

 private:
  TStream* S;
  TVXBitmap* B;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;

  // Stream position of the header. The extension offset in the footer counts from here, so an
  // image may begin later than the start of the stream.
  int64_t Start = 0;
  uint8_t H[kHeaderSize] = {};
  int Type = 0, Depth = 0, MapType = 0, MapEntry = 0;
  int32_t W = 0, Ht = 0;
  std::array<TVXRGB, 256> Table{};
  std::array<uint8_t, 256> TableAlpha{};
  // Set only by a colour map with four-byte entries; without it StoreRow leaves the alpha row at
  // 255 for mapped pixels.
  bool TableHasAlpha = false;
  // Run-length state carried from one row to the next.
  int Pending = 0;      // pixels still to give from the current packet
  bool PendingRun = false;
  // One unit, four bytes at most (depth 32).
  std::array<uint8_t, 4> RunValue{};
  bool Short = false;  // the data ended before the last row

  void ReadFooter();
  void ReadExtension(int64_t Offset);
  bool ReadColourMap(TVXByteReader& In);
  // Bytes of one unit, the thing a run-length packet counts. At depths 1 and 4 a unit is a packed
  // byte of eight or two pixels, so packets there count bytes and not pixels.
  int UnitBytes() const { return Depth == 1 || Depth == 4 ? 1 : Depth / 8; }
  // Sixteen bits of a grey image are a grey byte and an alpha byte, not 5-5-5 colour.
  bool GreyAlpha() const { return Depth == 16 && (Type == 3 || Type == 11); }
  bool NextUnit(TVXByteReader& In, uint8_t* Unit);
  // Decodes UnitCount units into Units (what the data does not give is 0).
  void DecodeRow(TVXByteReader& In, uint8_t* Units, int32_t UnitCount);
  void StoreRow(const std::vector<uint8_t>& Units, uint8_t* Row, uint8_t* Alpha);
};

// Sets the defaults first, so a file without footer or extension still leaves every one of these
// parameters defined. It moves the stream position, which Run sets back before it reads the
// header.
void TTgaReader::ReadFooter() {
  P.TGAAuthor.clear();
  P.TGAImageName.clear();
  P.TGADate = NowDateTime();
  P.TGABackground = TVXRGB{};
  P.TGAAspectRatio = 1.0;
  P.TGAGamma = 2.2;
  const int64_t size = S->GetSize();
  if (size - Start < kHeaderSize + kFooterSize) return;
  uint8_t f[kFooterSize];
  S->SetPosition(size - kFooterSize);
  if (!VXReadExact(S, f, kFooterSize) || std::memcmp(f + 8, kSignature, 17) != 0) return;
  const uint32_t ext = VXGetLE32(f);
  if (ext != 0) ReadExtension(ext);
}

void TTgaReader::ReadExtension(int64_t Offset) {
  uint8_t e[kExtensionSize];
  if (Start + Offset + kExtensionSize > S->GetSize()) return;
  S->SetPosition(Start + Offset);
  if (!VXReadExact(S, e, kExtensionSize)) return;
  P.TGAAuthor = FixedText(e + 2, 40);
  const int mo = VXGetLE16(e + 367), d = VXGetLE16(e + 369), y = VXGetLE16(e + 371);
  const int h = VXGetLE16(e + 373), mi = VXGetLE16(e + 375), s = VXGetLE16(e + 377);
  // Fields out of range, such as the all-zero date of an unfilled extension, keep the current time
  // set by ReadFooter.
  if (y >= 1 && y <= 2499 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 60)
    P.TGADate = EncodeDateTime(y, mo, d, h, mi, s);
  P.TGAImageName = FixedText(e + 379, 40);
  // The key colour is a little-endian A:R:G:B value: blue, green, red, alpha in the file.
  P.TGABackground = TVXRGB{e[470], e[471], e[472]};
  const int an = VXGetLE16(e + 474), ad = VXGetLE16(e + 476);
  // A zero on either side means that no value is given: the default stays, and there is no
  // division by zero.
  if (an != 0 && ad != 0) P.TGAAspectRatio = static_cast<double>(an) / ad;
  const int gn = VXGetLE16(e + 478), gd = VXGetLE16(e + 480);
  if (gn != 0 && gd != 0) P.TGAGamma = static_cast<double>(gn) / gd;
}

// Fills Table and TableAlpha for StoreRow. The map lies between the ID text and the pixels, so it
// is read whatever the image type; otherwise the pixels would be read from the wrong place. False
// means an unusable entry size or a map cut short.
bool TTgaReader::ReadColourMap(TVXByteReader& In) {
  // A 3-3-2 colour cube stands for entries the file does not give.
  for (int i = 0; i < 256; ++i) {
    // Three bits red, three green, two blue, each scaled to reach 252. Index 0xE0 has r = 7, g =
    // 0, b = 0 and gives red 252, green 28, blue 60.
    const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
    Table[i] = TVXRGB{static_cast<uint8_t>(b * 64 + 60), static_cast<uint8_t>(g * 32 + 28),
                      static_cast<uint8_t>(r * 32 + 28)};
  }
  TableAlpha.fill(255);
  const int first = VXGetLE16(H + 3), length = VXGetLE16(H + 5);
  P.TGAGrayLevel = false;
  if (MapType == 1) {
    // Rounds up to whole bytes: 15 and 16 bits take two, 24 takes three, 32 takes four.
    const int bytes = (MapEntry + 7) / 8;
    if (bytes < 2 || bytes > 4) return false;
    std::vector<uint8_t> map(static_cast<size_t>(length) * bytes);
    if (In.Read(map.data(), static_cast<int64_t>(map.size())) != static_cast<int64_t>(map.size())) return false;
    for (int i = 0; i < length; ++i) {
      const int at = first + i;
      // The whole map has been read by now, so dropping entries that do not fit the table does not
      // shift the pixel data.
      if (at >= 256) break;
      const uint8_t* e = &map[static_cast<size_t>(i) * bytes];
      if (bytes == 2) {
        Table[at] = From555(VXGetLE16(e));
      } else {
        Table[at] = TVXRGB{e[0], e[1], e[2]};
        if (bytes == 4) {
          TableAlpha[at] = e[3];
          TableHasAlpha = true;
        }
      }
    }
    P.SetColorMap(Table.data(), std::min(length, 256));
  } else {
    P.FreeColorMap();
    if (Depth == 8) {
      for (int i = 0; i < 256; ++i) Table[i] = TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      P.TGAGrayLevel = true;
    } else if (Depth == 1) {
      Table[0] = TVXRGB{0, 0, 0};
      Table[1] = TVXRGB{255, 255, 255};
    }
  }
  return true;
}

bool TTgaReader::NextUnit(TVXByteReader& In, uint8_t* Unit) {
  const int n = UnitBytes();
  if (Type < 9) {
    if (In.Read(Unit, n) == n) return true;
    Short = true;
    return false;
  }
  if (Pending == 0) {
    const int h = In.Get();
    if (h < 0) {
      Short = true;
      return false;
    }
    // The low seven bits hold the count less one, the top bit marks a run: 0x83 is a run of four
    // units, 0x03 is four literal units.
    Pending = (h & 0x7F) + 1;
    PendingRun = (h & 0x80) != 0;
    // A run's value is read once, with its header, and kept in RunValue because the run may go on
    // into later rows.
    if (PendingRun && In.Read(RunValue.data(), n) != n) {
      Short = true;
      Pending = 0;
      return false;
    }
  }
  --Pending;
  if (PendingRun) {
    std::memcpy(Unit, RunValue.data(), static_cast<size_t>(n));
    return true;
  }
  if (In.Read(Unit, n) == n) return true;
  Short = true;
  Pending = 0;
  return false;
}

// The first unit of each packet comes through NextUnit, which also reads the header; the rest of
// the packet is then handled in bulk. Pending and PendingRun keep what is left over for the next
// call, so rows must be decoded in file order with the same reader.
void TTgaReader::DecodeRow(TVXByteReader& In, uint8_t* Units, int32_t UnitCount) {
  const int n = UnitBytes();
  const int64_t total = int64_t{UnitCount} * n;
  uint8_t* out = Units;
  int64_t done = 0;
  if (Type < 9) {
    done = std::max<int64_t>(0, In.Read(out, total));
    if (done < total) Short = true;
  } else {
    // Whole packets at a time: a raw packet's units are read in one piece, a run's
    // value is repeated; a packet may go on into the next row.
    while (done < total && !Short) {
      if (Pending == 0) {
        uint8_t unit[4];
        if (!NextUnit(In, unit)) break;
        std::memcpy(out + done, unit, static_cast<size_t>(n));
        done += n;
        continue;
      }
      // Limited to what the row still takes; the remainder stays in Pending.
      const int64_t count = std::min<int64_t>(Pending, (total - done) / n);
      if (PendingRun) {
        // The value once, then the copied part doubled until the run is complete.
        const int64_t bytes = count * n;
        if (bytes > 0) std::memcpy(out + done, RunValue.data(), static_cast<size_t>(n));
        // For five units of three bytes the first copy gives 3 bytes, then 3, 6 and 3 more are
        // added to make 15. Source and target never overlap, because no more than what is already
        // there is copied.
        for (int64_t have = n; have < bytes; have *= 2)
          std::memcpy(out + done + have, out + done, static_cast<size_t>(std::min(have, bytes - have)));
        done += bytes;
      } else {
        const int64_t got = std::max<int64_t>(0, In.Read(out + done, count * n));
        done += got;
        if (got < count * n) {
          Short = true;
          Pending = 0;
          break;
        }
      }
      Pending -= static_cast<int>(count);
    }
  }
  std::fill(out + done, out + total, 0);
}

void TTgaReader::StoreRow(const std::vector<uint8_t>& Units, uint8_t* Row, uint8_t* Alpha) {
  auto* px = reinterpret_cast<TVXRGB*>(Row);
  const uint8_t* u = Units.data();
  const bool mapAlpha = Alpha && TableHasAlpha;
  switch (Depth) {
    case 1:
      std::memcpy(Row, u, static_cast<size_t>((W + 7) / 8));
      break;
    case 4:
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t v = u[x / 2];
        // The left pixel of each pair is in the high four bits.
        const int idx = (x & 1) ? (v & 0x0F) : (v >> 4);
        px[x] = Table[idx];
        if (mapAlpha) Alpha[x] = TableAlpha[idx];
      }
      break;
    case 8:
      for (int32_t x = 0; x < W; ++x) {
        px[x] = Table[u[x]];
        if (mapAlpha) Alpha[x] = TableAlpha[u[x]];
      }
      break;
    case 16:
      if (GreyAlpha()) {
        // Grey and alpha, a byte each.
        for (int32_t x = 0; x < W; ++x, u += 2) {
          px[x] = TVXRGB{u[0], u[0], u[0]};
          if (Alpha) Alpha[x] = u[1];
        }
        break;
      }
      // The top bit of the word is not used, so 5-5-5 images give no alpha.
      for (int32_t x = 0; x < W; ++x) px[x] = From555(VXGetLE16(u + 2 * static_cast<size_t>(x)));
      break;
    case 24:  // blue, green, red: our own order
      std::memcpy(Row, u, static_cast<size_t>(W) * 3);
      break;
    default:
      for (int32_t x = 0; x < W; ++x, u += 4) {
        px[x] = TVXRGB{u[0], u[1], u[2]};
        if (Alpha) Alpha[x] = u[3];
      }
      break;
  }
}

// Reverses the first Width pixels in place and leaves the padding bits alone: with Width 10, pixel
// 0 changes places with 9 and 4 with 5. The leftmost pixel is the top bit of its byte.
void MirrorBits(uint8_t* Row, int32_t Width) {
  for (int32_t a = 0, b = Width - 1; a < b; ++a, --b) {
    // Both bits are read before either is written, since near the middle they can share a byte.
    const bool va = Row[a >> 3] & (0x80 >> (a & 7)), vb = Row[b >> 3] & (0x80 >> (b & 7));
    Row[a >> 3] = static_cast<uint8_t>(vb ? Row[a >> 3] | (0x80 >> (a & 7)) : Row[a >> 3] & ~(0x80 >> (a & 7)));
    Row[b >> 3] = static_cast<uint8_t>(va ? Row[b >> 3] | (0x80 >> (b & 7)) : Row[b >> 3] & ~(0x80 >> (b & 7)));
  }
}

// Order matters: footer, header, ID text, colour map, then pixels. Failure is reported through the
// abort flag alone. Mask is handed out by reference and stays with the caller unless it turns out
// to be empty.
void TTgaReader::Run(bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  Start = S->GetPosition();
  ReadFooter();
  S->SetPosition(Start);
  if (!VXReadExact(S, H, kHeaderSize)) {
    VXSetAborting(Pr);
    return;
  }
  MapType = H[1];
  Type = H[2];
  MapEntry = H[7];
  P.TGAXPos = VXGetLE16(H + 8);
  P.TGAYPos = VXGetLE16(H + 10);
  W = VXGetLE16(H + 12);
  Ht = VXGetLE16(H + 14);
  Depth = H[16];
  const uint8_t desc = H[17];
  if (!KnownType(Type) || !KnownDepth(Depth) || MapType > 1 || !VXSaneImageSize(W, Ht)) {
    VXSetAborting(Pr);
    return;
  }
  TVXByteReader in(S);
  std::vector<uint8_t> id(H[0]);
  in.Read(id.data(), static_cast<int64_t>(id.size()));
  P.TGADescriptor = FixedText(id.data(), id.size());
  if (!ReadColourMap(in)) {
    VXSetAborting(Pr);
    return;
  }
  P.TGACompressed = Type >= 9;
  P.Width = W;
  P.Height = Ht;
  P.SetDpiX(VXDefaultDpiX);
  P.SetDpiY(VXDefaultDpiY);
  switch (Depth) {
    case 1: P.BitsPerSample = 1; P.SamplesPerPixel = 1; break;
    case 4: P.BitsPerSample = 4; P.SamplesPerPixel = 1; break;
    case 8: P.BitsPerSample = 8; P.SamplesPerPixel = 1; break;
    case 16:
      P.BitsPerSample = GreyAlpha() ? 8 : 5;
      P.SamplesPerPixel = GreyAlpha() ? 2 : 3;
      break;
    case 24: P.BitsPerSample = 8; P.SamplesPerPixel = 3; break;
    default: P.BitsPerSample = 8; P.SamplesPerPixel = 4; break;
  }
  // A preview stops with the parameters filled in; Bitmap and Mask have not been touched.
  if (Preview) return;
  // Units in a row, rounded up to whole bytes: a width of 10 takes 2 at depth 1, 5 at depth 4 and
  // 10 at the others.
  const int32_t units = (Depth == 1) ? (W + 7) / 8 : (Depth == 4 ? (W + 1) / 2 : W);
  // The least the pixels take in the file: raw units, or run packets of 128.
  const int64_t allUnits = int64_t{units} * Ht;
  // Checked before the bitmap is allocated, so a tiny file with a huge size in its header costs no
  // memory. For 640 x 480 at 24 bits it is 921600 bytes raw, or 2400 packets of 4 bytes, 9600 in
  // all, with runs. Packets may cross rows, so the count is taken over the whole image.
  const int64_t needed = Type < 9 ? allUnits * UnitBytes() : (allUnits + 127) / 128 * (1 + UnitBytes());
  if (!VXDataCanFill(S->GetSize() - in.Position(), needed)) {
    VXSetAborting(Pr);
    return;
  }
  VXStartProgress(Pr, Ht);
  if (!B->Allocate(W, Ht, Depth == 1 ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  const bool alpha = !IgnoreAlpha && (Depth == 32 || GreyAlpha() || (MapEntry == 32 && MapType == 1));
  std::vector<uint8_t> alphaRow;
  if (alpha) {
    if (!VXStartReaderMask(Mask, W, Ht, Pr)) return;
    Mask->AllMax = false;
    // Starts opaque; StoreRow overwrites it only when the pixels or the map carry alpha.
    alphaRow.assign(static_cast<size_t>(W), 255);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(units) * UnitBytes());
  const bool topDown = desc & 0x20, mirrored = desc & 0x10;
  for (int32_t k = 0; k < Ht; ++k) {
    // Without the 0x20 bit the file's first row is the bottom one.
    const int32_t y = topDown ? k : Ht - 1 - k;
    uint8_t* row = B->Scanline(y);
    if (Depth == 24) {
      DecodeRow(in, row, units);  // the file's order is ours: no second copy
    } else {
      DecodeRow(in, buf.data(), units);
      StoreRow(buf, row, alpha ? alphaRow.data() : nullptr);
    }
    if (mirrored) {
      if (Depth == 1) {
        MirrorBits(row, W);
      } else {
        std::reverse(reinterpret_cast<TVXRGB*>(row), reinterpret_cast<TVXRGB*>(row) + W);
        // Alpha has to be turned with the pixels, or it would end up on the opposite side.
        if (alpha) std::reverse(alphaRow.begin(), alphaRow.end());
      }
    }
    if (alpha) std::memcpy(Mask->Scanline(y), alphaRow.data(), alphaRow.size());
    VXDoProgress(Pr, k + 1);
    // The row in which the data ran out has already been stored with its missing part zeroed. Rows
    // decoded so far stay in the bitmap, though the abort flag is set below.
    if (Short || VXIsAborting(Pr)) break;
  }
  in.Sync();
  if (Short) VXSetAborting(Pr);
  if (alpha) {
    Mask->SyncRect();
    // The pointer is cleared along with the delete, so the caller sees no mask rather than a dead
    // one.
    if (Mask->IsEmpty()) {
      delete Mask;
      Mask = nullptr;
    }
  }
}

// ---- writer --------------------------------------------------------------------

// Run-length packets of one row of Count units of Size bytes: runs of 2..128 equal
// units, literal packets of up to 127 units (128 when the row's last unit joins
// one); packets never cross rows.
void EncodeRow(const uint8_t* Row, int32_t Count, int Size, TVXByteWriter& Out) {
  // Compares whole units, so at depth 24 a run needs all three bytes of the pixels to be equal.
  auto same = [&](int32_t a, int32_t b) { return std::memcmp(Row + a * Size, Row + b * Size, Size) == 0; };
  int32_t i = 0;
  while (i < Count) {
    int32_t run = 1;
    while (i + run < Count && run < 128 && same(i + run, i)) ++run;
    // The units A A A B C D D become 0x82 A, 0x01 B C, 0x81 D: the literal packet stops at the
    // first D because a run starts there.
    if (run >= 2) {
      Out.U8(static_cast<uint32_t>(run - 1) | 0x80);
      Out.Bytes(Row + i * Size, static_cast<size_t>(Size));
      i += run;
      continue;
    }
    // Raw units up to the start of a run, at most 127 of them; the row's last unit
    // joins the packet.
    int32_t j = i + 1;
    while (j < Count - 1 && j - i < 127 && !same(j, j + 1)) ++j;
    // The loop stops short of the last unit, which has no successor to compare with. Taking it in
    // here saves a packet of its own and can bring the length to 128, the most that seven bits
    // hold.
    if (j == Count - 1) ++j;
    Out.U8(static_cast<uint32_t>(j - i - 1));
    Out.Bytes(Row + i * Size, static_cast<size_t>((j - i) * Size));
    i = j;
  }
}

// A mask of another size counts as none. AllMax is brought up to date first, as it may not reflect
// the current mask contents.
bool HasTransparency(TVXMask* Mask, TVXBitmap* Bitmap) {
  if (!Mask || Mask->Width != Bitmap->GetWidth() || Mask->Height != Bitmap->GetHeight()) return false;
  Mask->UpdateAllMax();
  return !Mask->AllMax;
}

class TTgaWriter {
 public:
  TTgaWriter(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  void Run(TVXBitmap* Bitmap, TVXMask* Mask);

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  int64_t Start = 0;
  void Write(const TVXByteWriter& W) { VXSafeStreamWrite(S, Pr, W.Data.data(), static_cast<int64_t>(W.Data.size())); }
  void WriteExtensionAndFooter();
};

void TTgaWriter::WriteExtensionAndFooter() {
  // Measured from the start of the image, as ReadExtension expects. It must be taken before the
  // extension is written.
  const int64_t extAt = S->GetPosition() - Start;
  TVXByteWriter e;
  e.Zeros(kExtensionSize);
  // Points into the buffer of e, so nothing may be appended to e while x is in use.
  uint8_t* x = e.Data.data();
  VXPutLE16(x, kExtensionSize);
  // At most 40 characters are copied; the byte after them stays zero and ends the text.
  auto putText = [](uint8_t* d, const String& t) { std::memcpy(d, t.data(), std::min<size_t>(t.size(), 40)); };
  putText(x + 2, P.TGAAuthor);
  putText(x + 379, P.TGAImageName);
  int y, mo, d, h, mi, s;
  DecodeDateTime(P.TGADate, y, mo, d, h, mi, s);
  // Month, day, year is the order in the file.
  const int fields[6] = {mo, d, y, h, mi, s};
  for (int i = 0; i < 6; ++i) VXPutLE16(x + 367 + 2 * i, static_cast<uint32_t>(std::clamp(fields[i], 0, 65535)));
  x[470] = P.TGABackground.b;
  x[471] = P.TGABackground.g;
  x[472] = P.TGABackground.r;
  // Written as a fraction over 10000, so 2.2 becomes 22000 / 10000 and the largest value is
  // 6.5535. Zero or less gives a numerator of 0, which the reader takes as not given.
  auto ratio = [](uint8_t* d, double v) {
    VXPutLE16(d, static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(v * 10000), 0, 65535)));
    VXPutLE16(d + 2, 10000);
  };
  ratio(x + 474, P.TGAAspectRatio);
  ratio(x + 478, P.TGAGamma);
  Write(e);
  TVXByteWriter f;
  f.LE32(static_cast<uint32_t>(extAt));
  f.LE32(0);
  f.Bytes(kSignature, 18);
  Write(f);
}

void TTgaWriter::Run(TVXBitmap* Bitmap, TVXMask* Mask) {
  // The header holds both sizes in 16 bits, and VXConvertScanline takes the width as 16 bits as
  // well.
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() > 65535 || Bitmap->GetHeight() > 65535) {
    VXSetAborting(Pr);
    return;
  }
  Start = S->GetPosition();
  int depth;
  // One sample per pixel selects bilevel, 16 colours or 8 bits, and the mask is then not written;
  // only the other case looks at transparency.
  if (P.SamplesPerPixel == 1)
    depth = P.BitsPerSample == 1 ? 1 : P.BitsPerSample == 4 ? 4 : 8;
  else
    depth = HasTransparency(Mask, Bitmap) ? 32 : 24;
  // These depths are written raw. Params is the caller's, so the caller sees the flag cleared
  // afterwards.
  if (depth == 1 || depth == 4 || depth == 32) P.TGACompressed = false;
  // The source: bilevel for depth 1, 24-bit for the others (private copies).
  std::unique_ptr<TVXBitmap> copy;
  TVXRGB c0{0, 0, 0}, c1{255, 255, 255};
  TVXBitmap* src = VXPictureToWrite(Bitmap, depth == 1, false, copy, c0, c1);
  if (!src || src->GetPixelFormat() != (depth == 1 ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  const int32_t w = src->GetWidth(), h = src->GetHeight();
  const bool grey = depth == 8 && P.TGAGrayLevel;
  const bool mapped = (depth == 4 || depth == 8) && !grey;
  const int colours = depth == 4 ? 16 : 256;
  std::vector<TVXRGB> palette;
  std::unique_ptr<TVXQuantizer> quant;
  if (mapped) {
    palette.assign(static_cast<size_t>(colours), TVXRGB{});
    // The quantizer is given the palette's storage, so the vector has its final size beforehand
    // and must not be resized later. This has to run before the header, because the palette
    // follows it directly.
    quant = std::make_unique<TVXQuantizer>(src, std::span<TVXRGB>(palette), colours, Pr.Aborting);
  }
  const bool rle = P.TGACompressed && (depth == 8 || depth == 24);
  String id = P.TGADescriptor.substr(0, 254);  // the ID length is one byte, its zero included
  TVXByteWriter hd;
  hd.U8(static_cast<uint32_t>(id.size() + 1));
  hd.U8(mapped ? 1 : 0);
  // Grey and bilevel are type 3, mapped 1, true colour 2; packets add 8.
  hd.U8(depth == 1 || grey ? (rle ? 11 : 3) : mapped ? (rle ? 9 : 1) : (rle ? 10 : 2));
  hd.LE16(0);
  hd.LE16(mapped ? static_cast<uint32_t>(colours) : grey ? 256 : 0);
  hd.U8(mapped || grey ? 24 : 0);
  hd.LE16(static_cast<uint32_t>(P.TGAXPos));
  hd.LE16(static_cast<uint32_t>(P.TGAYPos));
  hd.LE16(static_cast<uint32_t>(w));
  hd.LE16(static_cast<uint32_t>(h));
  hd.U8(static_cast<uint32_t>(depth));
  // 0x20 says that the top row comes first, matching the row loop below; the 8 in 0x28 is the
  // number of alpha bits per pixel.
  hd.U8(depth == 32 ? 0x28 : 0x20);
  hd.Bytes(id.data(), id.size());
  hd.U8(0);
  if (mapped)
    for (const TVXRGB& c : palette) hd.Bytes(&c, 3);
  Write(hd);
  VXStartProgress(Pr, h);
  const int unitBytes = depth == 1 || depth == 4 ? 1 : depth / 8;
  const size_t rowBytes = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : static_cast<size_t>(w) * unitBytes;
  std::vector<uint8_t> row(rowBytes + 4);
  for (int32_t y = 0; y < h && !VXIsAborting(Pr); ++y) {
    const uint8_t* s = src->Scanline(y);
    std::fill(row.begin(), row.end(), 0);
    if (depth == 1) {
      std::memcpy(row.data(), s, rowBytes);
    } else if (depth == 32) {
      // Depth 32 is chosen only after HasTransparency has accepted the mask, so Mask is not null
      // here.
      const uint8_t* a = Mask->Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(&row[4 * x], s + 3 * x, 3);
        row[4 * x + 3] = a[x];
      }
    } else if (depth == 24) {
      std::memcpy(row.data(), s, rowBytes);
    } else if (grey) {
      // Grey levels straight from the pixels: no palette stands between them.
      const auto* px = reinterpret_cast<const TVXRGB*>(s);
      for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(VXGray8(px[x]));
    } else {
      VXConvertScanline(s, row.data(), 24, static_cast<uint16_t>(depth), static_cast<uint16_t>(w), palette,
                        quant.get());
    }
    if (rle) {
      TVXByteWriter packets;
      // Each row is encoded by itself, so packets end with the row even though the reader accepts
      // longer ones.
      EncodeRow(row.data(), w, unitBytes, packets);
      Write(packets);
    } else {
      VXSafeStreamWrite(S, Pr, row.data(), static_cast<int64_t>(rowBytes));
    }
    VXDoProgress(Pr, y + 1);
  }
  // An aborted write ends without extension and footer.
  if (!VXIsAborting(Pr)) WriteExtensionAndFooter();
}

}  // namespace

// TGA has no signature at its start, so this only checks that the header fields are plausible;
// formats with a real signature are better tested first. The position is restored even when the
// read fails.
bool IsTgaStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t h[kHeaderSize];
  const bool got = VXReadExact(Stream, h, kHeaderSize);
  Stream->SetPosition(pos);
  return got && KnownType(h[2]) && KnownDepth(h[16]) && h[1] < 2 && VXGetLE16(h + 12) != 0 &&
         VXGetLE16(h + 14) != 0;
}

void ReadTgaStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  // The reader lives for this one call, so no run-length state passes from one image to the next.
  TTgaReader(Stream, Bitmap, Params, Progress).Run(Preview, Mask, IgnoreAlpha);
}

void WriteTgaStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    TVXMask* Mask) {
  TTgaWriter(Stream, Params, Progress).Run(Bitmap, Mask);
}
