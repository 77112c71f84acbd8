// The JPEG 2000 codec: OpenJPEG streams over the library's streams, the YCbCr
// tables, the sample scaling of the reader and the component set-up of the writer.
#include "vxj2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "vxcodecbytes.h"
#include "vxcolor.h"
#include "vxparallel.h"
#include "vxpicturetotal.h"
#include "vxsettings.h"
#include "vxstreams.h"
#include "vxwritecopy.h"

// From vxutils.h, whose byte helpers would clash with those of vxcodecbytes.h.
String VXFloatToStrDot(double Value);

namespace {

// The encoder parameters an options text asks for: "rate=" r, the share of the raw
// size to keep (below 1 a lossy code with that compression ratio, else lossless),
// and "prg=" the progression order ("lrcp" or "rlcp"). Other words are passed over.
void ApplyOptionsText(const String& Text, opj_cparameters_t& Params) {
  Params.tcp_rates[0] = 0;  // lossless
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find(' ', at);
    if (end == String::npos) end = Text.size();
    const String word = Text.substr(at, end - at);
    at = end + 1;
    const size_t eq = word.find('=');
    if (eq == String::npos) continue;
    const String key = word.substr(0, eq), value = word.substr(eq + 1);
    double rate = 0;
    if (key == "rate" && TryStrToFloat(value, rate) && rate > 0 && rate < 1) {
      Params.tcp_rates[0] = static_cast<float>(1.0 / rate);
      Params.irreversible = 1;
    } else if (key == "prg" && value == "lrcp") {
      Params.prog_order = OPJ_LRCP;
    } else if (key == "prg" && value == "rlcp") {
      Params.prog_order = OPJ_RLCP;
    }
  }
}

// ---- YCbCr tables ------------------------------------------------------------------

struct TYCbCrTables {
  std::array<int32_t, 256> CrToR{}, CbToB{}, CrToG{}, CbToG{};
  TYCbCrTables() {
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
    const float crToG = kr * crToR / kg, cbToG = kb * cbToB / kg;
    for (int i = 0; i < 256; ++i) {
      CrToR[i] = Round(crToR * (i - 128));
      CbToB[i] = Round(cbToB * (i - 128));
      CrToG[i] = -Round(crToG * (i - 128));
      CbToG[i] = -Round(cbToG * (i - 128));
    }
  }
};

const TYCbCrTables& YCbCr() {
  static const TYCbCrTables t;
  return t;
}

// ---- OpenJPEG streams on TStream --------------------------------------------------

// OpenJPEG counts stream positions from where it began reading or writing, which
// need not be the start of the caller's stream: a picture may follow other data. A
// read sees the picture's data alone: what follows it may be another picture.
struct TOpjTarget {
  TStream* Stream;
  int64_t Origin;
  int64_t Length;  // of the data a read may see
};

OPJ_SIZE_T StreamRead(void* Buffer, OPJ_SIZE_T Count, void* User) {
  const auto* t = static_cast<TOpjTarget*>(User);
  const int64_t left = t->Origin + t->Length - t->Stream->GetPosition();
  const int64_t got = t->Stream->Read(Buffer, std::min(static_cast<int64_t>(Count), std::max<int64_t>(left, 0)));
  return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}
OPJ_SIZE_T StreamWrite(void* Buffer, OPJ_SIZE_T Count, void* User) {
  const int64_t put = static_cast<TOpjTarget*>(User)->Stream->Write(Buffer, static_cast<int64_t>(Count));
  return put > 0 ? static_cast<OPJ_SIZE_T>(put) : static_cast<OPJ_SIZE_T>(-1);
}
OPJ_OFF_T StreamSkip(OPJ_OFF_T Count, void* User) {
  TStream* s = static_cast<TOpjTarget*>(User)->Stream;
  const int64_t before = s->GetPosition();
  return s->Seek(Count, TSeekOrigin::soCurrent) - before;
}
OPJ_BOOL StreamSeek(OPJ_OFF_T Position, void* User) {
  const auto* t = static_cast<TOpjTarget*>(User);
  return t->Stream->Seek(t->Origin + Position, TSeekOrigin::soBeginning) == t->Origin + Position ? OPJ_TRUE
                                                                                                 : OPJ_FALSE;
}
void Quiet(const char*, void*) {}

// An OpenJPEG stream at the stream's position: for reading Length bytes, or for writing.
struct TOpjStream {
  TOpjTarget Target;
  opj_stream_t* S;
  TOpjStream(TStream* Stream, bool Input, int64_t Length)
      : Target{Stream, Stream->GetPosition(), Length}, S(opj_stream_create(1 << 16, Input ? OPJ_TRUE : OPJ_FALSE)) {
    if (!S) return;
    opj_stream_set_user_data(S, &Target, nullptr);
    if (Input) {
      opj_stream_set_read_function(S, StreamRead);
      opj_stream_set_user_data_length(S, static_cast<OPJ_UINT64>(Length));
    } else {
      opj_stream_set_write_function(S, StreamWrite);
    }
    opj_stream_set_skip_function(S, StreamSkip);
    opj_stream_set_seek_function(S, StreamSeek);
  }
  TOpjStream(const TOpjStream&) = delete;
  TOpjStream& operator=(const TOpjStream&) = delete;
  ~TOpjStream() {
    if (S) opj_stream_destroy(S);
  }
};

struct TOpjCodec {
  opj_codec_t* C;
  explicit TOpjCodec(opj_codec_t* Codec) : C(Codec) {
    if (!C) return;
    opj_set_error_handler(C, Quiet, nullptr);
    opj_set_warning_handler(C, Quiet, nullptr);
    opj_set_info_handler(C, Quiet, nullptr);
  }
  ~TOpjCodec() {
    if (C) opj_destroy_codec(C);
  }
};
struct TOpjImage {
  opj_image_t* I = nullptr;
  ~TOpjImage() {
    if (I) opj_image_destroy(I);
  }
};

// The 8-bit value of a sample: its top eight bits within its precision (precisions
// above 31 clamped). A signed sample is shown shifted by half its range, so that 0
// is mid-grey and the most negative value black, at every precision.
inline uint8_t To8(int32_t Sample, const opj_image_comp_t& C) {
  const uint32_t prec = std::clamp<uint32_t>(C.prec, 1, 31);
  const uint32_t v = static_cast<uint32_t>(Sample) + (C.sgnd ? uint32_t{1} << (prec - 1) : 0);
  return static_cast<uint8_t>((v << (32 - prec)) >> 24);
}

// The samples of a component under a window of the picture: for each column of the
// window the column of the sample under it, and for a picture row the row of
// samples, so that a row of pixels is filled by indexing. OpenJPEG gives the samples
// whose place on the reference grid lies within the window; a pixel of the window
// whose sample lies just before it (a window edge that is no multiple of the
// component's sampling) takes the window's first one, and so does a place outside
// the samples (hostile data only).
struct TSampleGrid {
  const opj_image_comp_t* C;
  int64_t Dy;
  std::vector<int32_t> Columns;
  TSampleGrid(const opj_image_comp_t& Comp, int64_t X0, int64_t X1)
      : C(&Comp), Dy(std::max<OPJ_UINT32>(Comp.dy, 1)), Columns(static_cast<size_t>(X1 - X0)) {
    const int64_t dx = std::max<OPJ_UINT32>(Comp.dx, 1);
    for (int64_t x = X0; x < X1; ++x)
      Columns[static_cast<size_t>(x - X0)] = static_cast<int32_t>(Clamp(x / dx - Comp.x0, Comp.w));
  }
  // Y on the reference grid.
  int64_t RowOf(int64_t Y) const { return Clamp(Y / Dy - C->y0, C->h); }
  const OPJ_INT32* Row(int64_t R) const { return C->data + R * C->w; }
  static int64_t Clamp(int64_t At, OPJ_UINT32 Size) {
    return std::clamp<int64_t>(At, 0, std::max<int64_t>(int64_t{Size} - 1, 0));
  }
};

// ---- what the file says before OpenJPEG reads it ---------------------------------

enum class TJ2kColour { Unspecified, Grey, Rgb, YCbCr, Other };

// The code stream's size marker and the JP2 header boxes, read from the data itself:
// OpenJPEG reports the colour space and the palette only after the whole picture is
// decoded, and allocates its per-tile tables for every component the size marker
// names before anything can be checked.
struct TJ2kLayout {
  uint32_t Components = 0;    // in the code stream
  int64_t Tiles = 0;
  int64_t Width = 0, Height = 0;  // of the picture on the reference grid
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // the picture's place on the reference grid
  int64_t TileX0 = 0, TileY0 = 0, TileWidth = 0, TileHeight = 0;  // the tile grid
  std::array<int64_t, 4> Dx{}, Dy{};  // the sampling of the decoded components
  uint32_t Precision = 0;             // of the first component
  bool ChannelDefinitions = false;    // a JP2 channel definition box
  TJ2kColour Colour = TJ2kColour::Unspecified;
  uint32_t PaletteColumns = 0;  // 0: no palette box
  uint32_t PaletteBits = 0;     // of the first column
  int64_t Length = 0;           // of the picture's data
  uint32_t Decoded = 0;         // components OpenJPEG decodes
  int64_t Samples = 0;          // of those components, each held in 32 bits
  bool HighThroughput = false;  // a coding style asks for HT code-blocks
  bool PacketMarkers = false;   // a coding style puts SOP or EPH markers among the packets
  bool UnsafeHtData = false;    // HT code-block data OpenJPEG would stop the process on
  bool Tangled = false;         // headers too tangled to follow within bounds
};

constexpr uint32_t BoxType(const char (&T)[5]) {
  return (uint32_t(uint8_t(T[0])) << 24) | (uint32_t(uint8_t(T[1])) << 16) | (uint32_t(uint8_t(T[2])) << 8) |
         uint32_t(uint8_t(T[3]));
}

// The colour family of a colour specification box's contents.
TJ2kColour ColourOfSpec(const std::vector<uint8_t>& B) {
  if (B.size() < 3) return TJ2kColour::Other;
  if (B[0] == 1) {
    if (B.size() < 7) return TJ2kColour::Other;
    switch (VXGetBE32(B.data() + 3)) {
      case 16: return TJ2kColour::Rgb;    // sRGB
      case 17: return TJ2kColour::Grey;   // greyscale
      case 18: return TJ2kColour::YCbCr;  // sYCC
      default: return TJ2kColour::Other;  // CMYK, e-sYCC and the rest
    }
  }
  if (B[0] == 2 && B.size() >= 3 + 20) {
    // An embedded ICC profile: its header names the colour space at offset 16.
    switch (VXGetBE32(B.data() + 3 + 16)) {
      case BoxType("GRAY"): return TJ2kColour::Grey;
      case BoxType("RGB "): return TJ2kColour::Rgb;
      case BoxType("YCbr"): return TJ2kColour::YCbCr;
      default: return TJ2kColour::Other;
    }
  }
  return TJ2kColour::Other;
}

class TBoxReader {
 public:
  explicit TBoxReader(TStream* S) : FS(S) {}
  // The header of a box that starts at Pos, within End: its type, its contents'
  // start, and its length as it states it (0: to the end of the data); false when
  // no whole header is there.
  bool Header(int64_t Pos, int64_t End, uint32_t& Type, int64_t& Start, uint64_t& Length) {
    uint8_t h[16];
    if (Pos + 8 > End || FS->Seek(Pos, TSeekOrigin::soBeginning) != Pos || !VXReadExact(FS, h, 8)) return false;
    Length = VXGetBE32(h);
    Type = VXGetBE32(h + 4);
    Start = Pos + 8;
    if (Length == 1) {
      if (Pos + 16 > End || !VXReadExact(FS, h + 8, 8)) return false;
      Length = (uint64_t{VXGetBE32(h + 8)} << 32) | VXGetBE32(h + 12);
      Start = Pos + 16;
    }
    return true;
  }
  // The next box that starts at Pos and ends by End: its type, and its contents'
  // start and end; false when there is none.
  bool Next(int64_t& Pos, int64_t End, uint32_t& Type, int64_t& Start, int64_t& Stop) {
    uint64_t len = 0;
    if (!Header(Pos, End, Type, Start, len)) return false;
    if (len == 0 && Start == Pos + 8) len = static_cast<uint64_t>(End - Pos);  // to the end of the data
    if (len < static_cast<uint64_t>(Start - Pos) || len > static_cast<uint64_t>(End - Pos)) return false;
    Stop = Pos + static_cast<int64_t>(len);
    Pos = Stop;
    return true;
  }
  std::vector<uint8_t> Contents(int64_t Start, int64_t Stop, int64_t Max) {
    std::vector<uint8_t> b(static_cast<size_t>(std::min(Stop - Start, Max)));
    FS->Seek(Start, TSeekOrigin::soBeginning);
    if (!VXReadExact(FS, b.data(), static_cast<int64_t>(b.size()))) b.clear();
    return b;
  }

 private:
  TStream* FS;
};

// OpenJPEG builds its tile tables and code-block tables for every component of
// the code stream, also when told to decode only some of them: a few kilobytes of
// header naming thousands of components would cost minutes and gigabytes. The reader
// keeps at most this many components and refuses pictures with more.
constexpr uint32_t kMaxComponents = 11;
// Its per-tile coding tables take about a kilobyte per component and tile.
constexpr int64_t kMaxComponentTiles = int64_t{1} << 16;
// Every tile present in the data costs at least its tile-part header (14 bytes) and
// an empty packet per component; OpenJPEG decodes absent tiles as well, so the tiles
// a header claims beyond this slack must be there.
constexpr int64_t kAbsentTileBytes = int64_t{1} << 14;
// The reader fills every pixel of the picture from the decoded samples: pictures far
// larger than their samples (components sampled much more coarsely than the picture)
// are refused, so that a few samples cannot make a vast picture. Every component
// sampled at 4 x 4 on the average passes.
constexpr int64_t kPixelsPerSample = 16;
// The most components a picture uses: colour plus opacity. A code stream with more
// decodes only the colour ones.
constexpr uint32_t kMaxDecodedComponents = 4;

// Reads the size marker at Pos: the component count, the tile grid and the samples
// the decoded components take.
bool ReadSizeMarker(TStream* S, int64_t Pos, TJ2kLayout& L) {
  uint8_t b[42 + 3 * kMaxDecodedComponents];
  if (S->Seek(Pos, TSeekOrigin::soBeginning) != Pos || !VXReadExact(S, b, 42)) return false;
  if (VXGetBE16(b) != 0xFF4F || VXGetBE16(b + 2) != 0xFF51) return false;
  const int64_t xs = VXGetBE32(b + 8), ys = VXGetBE32(b + 12), xo = VXGetBE32(b + 16), yo = VXGetBE32(b + 20);
  L.Width = xs - xo;
  L.Height = ys - yo;
  const int64_t tw = VXGetBE32(b + 24), th = VXGetBE32(b + 28), tx = VXGetBE32(b + 32), ty = VXGetBE32(b + 36);
  L.Components = VXGetBE16(b + 40);
  if (tw == 0 || th == 0 || tx >= xs || ty >= ys || tx > xo || ty > yo || xo >= xs || yo >= ys) return false;
  L.X0 = xo, L.Y0 = yo, L.X1 = xs, L.Y1 = ys;
  L.TileX0 = tx, L.TileY0 = ty, L.TileWidth = tw, L.TileHeight = th;
  // Each factor clamped below 2^31 keeps the product inside 64 bits.
  const int64_t across = std::min<int64_t>((xs - tx + tw - 1) / tw, INT32_MAX);
  const int64_t down = std::min<int64_t>((ys - ty + th - 1) / th, INT32_MAX);
  L.Tiles = across * down;
  if (L.Components == 0) return false;
  // The components OpenJPEG decodes (all of a picture that has few, else the colour
  // ones), each at its own sampling.
  L.Decoded = L.Components > kMaxDecodedComponents ? 3 : L.Components;
  if (!VXReadExact(S, b + 42, 3 * int64_t{L.Decoded})) return false;
  L.Samples = 0;
  if (!VXSaneImageSize(L.Width, L.Height)) return true;  // refused by the fit below
  L.Precision = (b[42] & 0x7Fu) + 1;
  for (uint32_t c = 0; c < L.Decoded; ++c) {
    const int64_t dx = std::max<uint8_t>(b[42 + 3 * c + 1], 1), dy = std::max<uint8_t>(b[42 + 3 * c + 2], 1);
    L.Dx[c] = dx;
    L.Dy[c] = dy;
    L.Samples += ((xs + dx - 1) / dx - (xo + dx - 1) / dx) * ((ys + dy - 1) / dy - (yo + dy - 1) / dy);
  }
  return true;
}

// Whether the code-block style of a COD (0xFF52) or COC (0xFF53) marker segment, whose
// contents (after the length) are C, asks for high-throughput block coding.
bool HighThroughputStyle(uint16_t Marker, const uint8_t* C, int64_t Size, uint32_t Components) {
  constexpr uint8_t kHtBlocks = 0x40;
  // COD: Scod, progression, layers (2), colour transform, then SPcod; COC: the
  // component (one byte, two above 256 components), Scoc, then SPcoc. SPcod and SPcoc
  // begin with the levels, the block width and height, then the block style.
  const int64_t at = Marker == 0xFF52 ? 8 : (Components > 256 ? 2 : 1) + 4;
  return at < Size && (C[at] & kHtBlocks) != 0;
}

// The marker segments OpenJPEG knows in code stream headers. After any other marker
// it looks for the next of these two bytes at a time, and so does the walk below,
// so that both see the same segments.
bool KnownHeaderMarker(uint16_t M) {
  switch (M) {
    case 0xFF50: case 0xFF51: case 0xFF52: case 0xFF53: case 0xFF55: case 0xFF57: case 0xFF58: case 0xFF59:
    case 0xFF5C: case 0xFF5D: case 0xFF5E: case 0xFF5F: case 0xFF60: case 0xFF61: case 0xFF63: case 0xFF64:
    case 0xFF74: case 0xFF75: case 0xFF77: case 0xFF78: case 0xFF90: case 0xFF91:
      return true;
    default:
      return false;
  }
}

// Walks the marker segments of a header from Pos to the first SOT (0xFF90) or SOD
// (0xFF93) marker, or to anything OpenJPEG would refuse, and notes COD and COC
// segments that use HT blocks or packet markers; Stop receives where the walk ended.
// Budget is how many more steps (a marker segment, or two bytes passed
// looking for a known marker) the walks may take; false when it ran out.
bool ScanHeaderMarkers(TStream* S, int64_t Pos, int64_t End, TJ2kLayout& L, int64_t& Budget,
                       int64_t* Stop = nullptr) {
  uint8_t seg[4 + 64];
  bool resync = false;
  while (Pos + 2 <= End && S->Seek(Pos, TSeekOrigin::soBeginning) == Pos && VXReadExact(S, seg, 2)) {
    if (--Budget < 0) return false;
    const uint16_t marker = VXGetBE16(seg);
    if (resync && !(marker >= 0xFF00 && KnownHeaderMarker(marker))) {
      Pos += 2;
      continue;
    }
    resync = false;
    if (marker == 0xFF90 || marker == 0xFF93 || marker < 0xFF00 || marker == 0xFF91) break;
    if (!KnownHeaderMarker(marker)) {
      resync = true;
      Pos += 2;
      continue;
    }
    if (Pos + 4 > End || !VXReadExact(S, seg + 2, 2)) break;
    const uint16_t length = VXGetBE16(seg + 2);
    if (length < 2) break;
    if (marker == 0xFF52 || marker == 0xFF53) {
      const int64_t size = std::min<int64_t>({int64_t{length} - 2, End - Pos - 4, 64});
      if (size > 0 && VXReadExact(S, seg + 4, size)) {
        if (HighThroughputStyle(marker, seg + 4, size, L.Components)) L.HighThroughput = true;
        if (marker == 0xFF52 && (seg[4] & 0x06) != 0) L.PacketMarkers = true;
      }
    }
    Pos += 2 + int64_t{length};
  }
  if (Stop) *Stop = Pos;
  return true;
}

// The coding styles of the code stream from Pos (its SOC marker) to End: the main
// header and every tile-part header may name HT block coding, whose data the linked
// OpenJPEG must be given only when it is clean (see HtDataIsClean). Tile-parts are
// found by their SOT marker segments (FF90, length 10) wherever they are, not by the tile-part lengths: packet data never holds a byte
// above 0x8F after 0xFF, so only headers and damaged data hold such a marker.
void ScanCodingStyles(TStream* S, int64_t Pos, int64_t End, TJ2kLayout& L) {
  // A header's marker segments take four bytes at least, and each is walked once, so
  // the steps of a sound code stream stay well within this; hostile data that makes
  // the walks go over the same bytes again and again is refused.
  int64_t budget = (End - Pos) / 2 + 4096;
  if (!ScanHeaderMarkers(S, Pos + 2, End, L, budget)) L.Tangled = true;
  std::vector<uint8_t> block(1 << 16);
  for (int64_t at = Pos + 2; at + 12 <= End && !L.HighThroughput && !L.Tangled;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), End - at);
    if (S->Seek(at, TSeekOrigin::soBeginning) != at || !VXReadExact(S, block.data(), n)) break;
    for (int64_t i = 0; i + 4 <= n && !L.HighThroughput && !L.Tangled; ++i) {
      const uint8_t* p = block.data() + i;
      if (p[0] == 0xFF && p[1] == 0x90 && p[2] == 0 && p[3] == 10 && !ScanHeaderMarkers(S, at + i + 12, End, L, budget))
        L.Tangled = true;
    }
    if (n < static_cast<int64_t>(block.size())) break;
    at += n - 3;  // a marker segment start may straddle two blocks
  }
}

// Whether the tile data of the code stream from Pos (its SOC marker) to End can go to
// OpenJPEG 2.5.0's HT block decoder. That decoder stops the process (an assertion)
// when the MEL segment of a code-block holds 0xFF followed by a byte above 0x8F.
// Packet data never holds such a pair: an encoder stuffs a bit after 0xFF, and the
// pair would read as a marker. So the tile-parts are followed as OpenJPEG follows them
// (from the main header's end, each SOT segment's header to its SOD marker, the data
// to the end its Psot gives, or to the end of the stream when Psot is 0) and their
// data must hold no such pair, the stream's closing EOC marker aside. With SOP or EPH
// markers among the packets, such pairs are legal in the data, and where they are
// could only be known by decoding every packet header: those HT streams are refused.
bool HtDataIsClean(TStream* S, int64_t Pos, int64_t End, TJ2kLayout& L) {
  if (L.PacketMarkers) return false;
  int64_t budget = (End - Pos) / 2 + 4096, at = 0;
  if (!ScanHeaderMarkers(S, Pos + 2, End, L, budget, &at)) return false;
  std::vector<uint8_t> block(1 << 16);
  // Whether [From, To) holds 0xFF followed by a byte above 0x8F (To - 2 may hold EOC
  // when Last).
  auto clean = [&](int64_t From, int64_t To, bool Last) {
    for (int64_t p = From; p + 1 < To;) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), To - p);
      if (S->Seek(p, TSeekOrigin::soBeginning) != p || !VXReadExact(S, block.data(), n)) return false;
      for (int64_t i = 0; i + 1 < n; ++i)
        if (block[static_cast<size_t>(i)] == 0xFF && block[static_cast<size_t>(i + 1)] > 0x8F &&
            !(Last && p + i + 2 == To && block[static_cast<size_t>(i + 1)] == 0xD9))
          return false;
      if (p + n >= To) break;
      p += n - 1;  // a pair may straddle two blocks
    }
    return true;
  };
  uint8_t sot[12];
  while (at + 2 <= End) {
    if (S->Seek(at, TSeekOrigin::soBeginning) != at || !VXReadExact(S, sot, std::min<int64_t>(12, End - at)))
      return false;
    if (VXGetBE16(sot) == 0xFFD9) return true;
    // Anything else where a tile-part should begin goes to OpenJPEG as it is: it
    // must be clean too.
    if (at + 12 > End || VXGetBE16(sot) != 0xFF90 || VXGetBE16(sot + 2) != 10) return clean(at, End, true);
    const int64_t psot = VXGetBE32(sot + 6);
    int64_t sod = 0;
    if (!ScanHeaderMarkers(S, at + 12, End, L, budget, &sod)) return false;
    uint8_t marker[2];
    if (L.PacketMarkers || S->Seek(sod, TSeekOrigin::soBeginning) != sod || !VXReadExact(S, marker, 2) ||
        VXGetBE16(marker) != 0xFF93)
      return false;
    const int64_t stop = psot == 0 ? End : std::min(End, at + psot);
    // A length that ends inside the tile-part's own header is no data we can follow.
    if (stop < sod + 2 || !clean(sod + 2, stop, psot == 0 || stop == End)) return false;
    if (psot == 0) return true;
    at = stop;
  }
  return true;
}

// The layout of the code stream from Pos (its SOC marker) to End, the end of what
// OpenJPEG is given. Every byte OpenJPEG may read there is looked at: the HT check
// covers all of it, also the packet data found only by the walk over the tile-parts.
bool ReadCodeStreamLayout(TStream* S, int64_t Pos, int64_t End, TJ2kLayout& L) {
  if (!ReadSizeMarker(S, Pos, L)) return false;
  ScanCodingStyles(S, Pos, End, L);
  if (L.HighThroughput && !HtDataIsClean(S, Pos, End, L)) L.UnsafeHtData = true;
  return true;
}

// The layout of the data in S from position 0 on, JP2 file or bare code stream. A JP2
// file ends with the data or where a second signature box begins the next file.
// OpenJPEG takes no notice of the code stream box's length: it reads the code stream
// from the end of the box's header to the end of the data, whether the box says it
// is empty, ends sooner, runs past the data or is of any length at all. So does the
// layout; only a box that states where it ends leaves room for a next file after it.
bool ReadLayout(TStream* S, bool Jp2, TJ2kLayout& L) {
  L.Length = S->GetSize();
  if (!Jp2) return ReadCodeStreamLayout(S, 0, L.Length, L);
  TBoxReader boxes(S);
  int64_t at = 0, pos = 0, start = 0, stop = 0;
  uint32_t type = 0;
  bool colourSeen = false, codeStream = false;
  int64_t codeStreamAt = 0;
  for (;; at = pos) {
    if (!boxes.Next(pos, L.Length, type, start, stop)) {
      uint64_t stated = 0;
      if (!codeStream && boxes.Header(pos, L.Length, type, start, stated) && type == BoxType("jp2c")) {
        codeStream = true;
        codeStreamAt = start;
      }
      break;
    }
    if (type == BoxType("jP  ") && at > 0) {
      L.Length = at;
      break;
    }
    if (codeStream) continue;  // what follows the code stream is no part of the picture
    if (type == BoxType("jp2c")) {
      codeStream = true;
      codeStreamAt = start;
      continue;
    }
    if (type != BoxType("jp2h")) continue;
    int64_t inner = start, s = 0, e = 0;
    uint32_t t = 0;
    while (boxes.Next(inner, stop, t, s, e)) {
      if (t == BoxType("colr") && !colourSeen) {
        // The first colour specification rules, as readers do.
        colourSeen = true;
        L.Colour = ColourOfSpec(boxes.Contents(s, e, 3 + 20));
      } else if (t == BoxType("cdef")) {
        L.ChannelDefinitions = true;
      } else if (t == BoxType("pclr")) {
        const std::vector<uint8_t> p = boxes.Contents(s, e, 4);
        if (p.size() < 4 || p[2] == 0) return false;
        L.PaletteColumns = p[2];
        L.PaletteBits = (p[3] & 0x7Fu) + 1;
      }
    }
  }
  return codeStream && ReadCodeStreamLayout(S, codeStreamAt, L.Length, L);  // false without a code stream
}

// Whether the main header, as OpenJPEG read it, gives any component HT block coding:
// the walk over the headers above follows OpenJPEG's reading, and this is OpenJPEG's
// own answer for the main header; where the walk saw no HT coding and OpenJPEG does,
// the data was never checked and the stream is refused. Unknown (no answer) counts
// as yes.
bool DefaultStyleIsHighThroughput(opj_codec_t* Codec) {
  constexpr OPJ_UINT32 kHtBlocks = 0x40;
  opj_codestream_info_v2_t* info = opj_get_cstr_info(Codec);
  if (!info) return true;
  bool ht = info->m_default_tile_info.tccp_info == nullptr && info->nbcomps > 0;
  for (OPJ_UINT32 c = 0; !ht && c < info->nbcomps; ++c)
    ht = (info->m_default_tile_info.tccp_info[c].cblksty & kHtBlocks) != 0;
  opj_destroy_cstr_info(&info);
  return ht;
}

// ---- decoding window by window -----------------------------------------------------

// OpenJPEG decodes a picture into planes of 32-bit samples, one per component. Whole,
// they take four times the samples; beside the picture filled from them they made a
// plain 10000 x 8000 RGB picture too large for the load's budget. So the reader asks
// OpenJPEG for one window of the picture at a time, fills the picture's pixels under
// it and lets the planes go: runs of whole tiles (several tile rows, or tiles of one
// row), a large tile alone, strips of rows of a very large one. A run of whole tiles
// holds at most about this many samples (of all decoded components together), 16 MB
// of planes, beside the planes of the tile being decoded:
constexpr int64_t kWindowSamples = int64_t{1} << 22;
// A tile of up to kStripSamples is decoded whole, in a window of its own; so is a
// larger one where the budget leaves room for it, else it is decoded in strips
// (below). A strip is decoded from the code-blocks under it and the wavelet
// rows around it, which OpenJPEG keeps for every resolution at once: measured on
// plain and noisy pictures, 16 to 22 bytes a sample of the strip, its own planes
// included. Each strip decodes again the code-blocks of the coarser resolutions that
// reach into it, so strips are tall: strips of 128 rows of a 10000 x 8000 picture
// took two and a half times as long as strips of 384.
constexpr int64_t kStripSamples = int64_t{1} << 24;
constexpr int64_t kStripBytesPerSample = 24;

// A window on the reference grid, [X0, X1) x [Y0, Y1); Strip: only part of a tile.
struct TJ2kWindow {
  int64_t X0, Y0, X1, Y1;
  bool Strip;
};

int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

// The samples that the decoded components have in a rectangle of the reference grid,
// with a palette's planes beside the indices.
int64_t SamplesIn(const TJ2kLayout& L, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
  int64_t n = 0;
  for (uint32_t c = 0; c < L.Decoded; ++c)
    n += (CeilDiv(X1, L.Dx[c]) - CeilDiv(X0, L.Dx[c])) * (CeilDiv(Y1, L.Dy[c]) - CeilDiv(Y0, L.Dy[c]));
  return n * (1 + int64_t{L.PaletteColumns});
}

// The samples of the largest tile of the decoded components (a tile's planes, which
// OpenJPEG holds while it decodes the tile), with a sample to spare each way.
int64_t TileSamples(const TJ2kLayout& L) {
  const int64_t w = std::min(L.TileWidth, L.X1 - L.X0) + 1, h = std::min(L.TileHeight, L.Y1 - L.Y0) + 1;
  int64_t n = 0;
  for (uint32_t c = 0; c < L.Decoded; ++c) n += (CeilDiv(w, L.Dx[c]) + 1) * (CeilDiv(h, L.Dy[c]) + 1);
  return n * (1 + int64_t{L.PaletteColumns});
}

bool IsWholePicture(const TJ2kLayout& L, const TJ2kWindow& W) {
  return W.X0 == L.X0 && W.Y0 == L.Y0 && W.X1 == L.X1 && W.Y1 == L.Y1;
}

// What OpenJPEG holds while it decodes window W: a strip's work; the planes of a
// one-tile picture decoded whole, which OpenJPEG hands over from the tile; else the
// window's planes and those of the tile being decoded.
int64_t WindowWork(const TJ2kLayout& L, const TJ2kWindow& W) {
  const int64_t planes = SamplesIn(L, W.X0, W.Y0, W.X1, W.Y1);
  if (W.Strip) return kStripBytesPerSample * planes;
  if (L.Tiles == 1 && IsWholePicture(L, W)) return 4 * planes;
  return 4 * planes + 4 * TileSamples(L);
}

// The windows in which the picture is decoded, in the order of its rows. A tile too
// large for a run is decoded whole when that fits in Room (what the load's budget
// leaves beside the picture and the data): strips decode more slowly, about two and
// a half times as long. Else it is decoded in strips.
std::vector<TJ2kWindow> PlanWindows(const TJ2kLayout& L, int64_t Room) {
  std::vector<TJ2kWindow> out;
  // Strips of whole multiples of 64 rows (a code-block's usual height) down the
  // rectangle, each within kStripSamples where one row leaves room.
  auto strips = [&](int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
    const int64_t perRow = std::max<int64_t>(1, SamplesIn(L, X0, Y0, X1, Y1) / (Y1 - Y0));
    const int64_t rows = std::max<int64_t>(64, kStripSamples / perRow / 64 * 64);
    for (int64_t y = Y0; y < Y1;) {
      const int64_t next = std::min(Y1, (y / rows + 1) * rows);
      out.push_back({X0, y, X1, next, true});
      y = next;
    }
  };
  const int64_t across = CeilDiv(L.X1 - L.TileX0, L.TileWidth), down = CeilDiv(L.Y1 - L.TileY0, L.TileHeight);
  auto tileX = [&](int64_t I) { return std::clamp(L.TileX0 + I * L.TileWidth, L.X0, L.X1); };
  auto tileY = [&](int64_t I) { return std::clamp(L.TileY0 + I * L.TileHeight, L.Y0, L.Y1); };
  int64_t band = L.Y0;  // the first row of tile rows not yet given a window
  for (int64_t ty = 0; ty < down; ++ty) {
    const int64_t y0 = tileY(ty), y1 = tileY(ty + 1);
    if (y0 == y1) continue;
    if (SamplesIn(L, L.X0, band, L.X1, y1) <= kWindowSamples) continue;  // the band takes this row too
    if (band < y0) out.push_back({L.X0, band, L.X1, y0, false});
    band = y1;
    if (SamplesIn(L, L.X0, y0, L.X1, y1) <= kWindowSamples) {
      band = y0;  // the row begins the next band
      continue;
    }
    // A tile row too large for one window: runs of its tiles, a large tile alone.
    int64_t run = L.X0;
    for (int64_t tx = 0; tx < across; ++tx) {
      const int64_t x0 = tileX(tx), x1 = tileX(tx + 1);
      if (x0 == x1 || SamplesIn(L, run, y0, x1, y1) <= kWindowSamples) continue;
      if (run < x0) out.push_back({run, y0, x0, y1, false});
      run = x1;
      const TJ2kWindow tile{x0, y0, x1, y1, false};
      if (SamplesIn(L, x0, y0, x1, y1) <= kWindowSamples)
        run = x0;  // the tile begins the next run
      else if (SamplesIn(L, x0, y0, x1, y1) <= kStripSamples || WindowWork(L, tile) <= Room)
        out.push_back(tile);
      else
        strips(x0, y0, x1, y1);
    }
    if (run < L.X1) out.push_back({run, y0, L.X1, y1, false});
  }
  if (band < L.Y1) out.push_back({L.X0, band, L.X1, L.Y1, false});
  return out;
}

// The memory the picture takes.
int64_t PictureBytes(const TJ2kLayout& L, bool Bilevel) {
  const int64_t w = L.X1 - L.X0, h = L.Y1 - L.Y0;
  return (Bilevel ? (w + 7) / 8 : 3 * w) * h;
}

// The memory the decode holds at once: the picture, the data (OpenJPEG keeps a
// tile's coded bytes while it decodes it), and the largest window's work.
int64_t DecodeBytes(const TJ2kLayout& L, const std::vector<TJ2kWindow>& Windows, bool Bilevel) {
  int64_t work = 0;
  for (const TJ2kWindow& w : Windows) work = std::max(work, WindowWork(L, w));
  return PictureBytes(L, Bilevel) + L.Length + work;
}

// Whether what the header claims is within the limits above for the data there is,
// and its pixels within the picture bound. How few bytes the packets take says
// nothing: plain areas code in next to none.
bool ClaimsFit(const TJ2kLayout& L) {
  return L.Components <= kMaxComponents && L.Tiles + 1 <= kMaxComponentTiles / L.Components &&
         L.Tiles * (14 + L.Components) <= L.Length + kAbsentTileBytes && VXSaneImageSize(L.Width, L.Height) &&
         L.Width * L.Height <= kPixelsPerSample * L.Samples;
}

// An OpenJPEG decoder on the data, its header read: one for the whole picture when it
// is one tile, else one for each window (OpenJPEG decodes a tiled picture's area
// once per decoder).
struct TJ2kDecoder {
  std::unique_ptr<TOpjStream> Stream;
  std::unique_ptr<TOpjCodec> Codec;
  TOpjImage Image;
};

std::unique_ptr<TJ2kDecoder> OpenDecoder(TStream* View, const TJ2kLayout& L, bool Jp2, uint32_t Used) {
  auto d = std::make_unique<TJ2kDecoder>();
  View->SetPosition(0);
  d->Stream = std::make_unique<TOpjStream>(View, true, L.Length);
  d->Codec = std::make_unique<TOpjCodec>(opj_create_decompress(Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  opj_codec_t* codec = d->Codec->C;
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!d->Stream->S || !codec || !opj_setup_decoder(codec, &params) ||
      !opj_read_header(d->Stream->S, codec, &d->Image.I) || !d->Image.I || d->Image.I->numcomps == 0 ||
      (DefaultStyleIsHighThroughput(codec) && !L.HighThroughput))
    return nullptr;
  if (L.Components > kMaxDecodedComponents) {
    // Decoding a subset skips OpenJPEG's channel definitions; the first components
    // are taken as the colour ones.
    const std::array<OPJ_UINT32, 3> first{0, 1, 2};
    if (!opj_set_decoded_components(codec, Used, first.data(), OPJ_FALSE)) return nullptr;
  }
  return d;
}

// Decodes a window into the decoder's image; false when OpenJPEG fails or gives fewer
// components than the picture uses.
bool DecodeWindow(TJ2kDecoder& D, const TJ2kLayout& L, const TJ2kWindow& W, uint32_t Used) {
  opj_image_t* img = D.Image.I;
  // The whole picture is decoded without an area: OpenJPEG then hands a one-tile
  // picture's planes over instead of copying them.
  if ((!IsWholePicture(L, W) &&
       !opj_set_decode_area(D.Codec->C, img, static_cast<OPJ_INT32>(W.X0), static_cast<OPJ_INT32>(W.Y0),
                            static_cast<OPJ_INT32>(W.X1), static_cast<OPJ_INT32>(W.Y1))) ||
      !opj_decode(D.Codec->C, D.Stream->S, img) || img->numcomps < Used)
    return false;
  for (OPJ_UINT32 c = 0; c < Used; ++c)
    if (!img->comps[c].data || img->comps[c].w == 0 || img->comps[c].h == 0) return false;
  return true;
}

// Fills the picture's pixels under window W (the picture begins at L.X0, L.Y0 on the
// reference grid) from the decoded planes of Img.
void FillWindow(const opj_image_t* Img, const TJ2kWindow& W, const TJ2kLayout& L, TJ2kColour Colour,
                uint32_t Used, TVXBitmap* B) {
  const bool bilevel = B->GetPixelFormat() == vx1g;
  const TYCbCrTables& t = YCbCr();
  std::vector<TSampleGrid> grids;
  for (uint32_t c = 0; c < Used; ++c) grids.emplace_back(Img->comps[c], W.X0, W.X1);
  const int32_t px0 = static_cast<int32_t>(W.X0 - L.X0), width = static_cast<int32_t>(W.X1 - W.X0);
  std::array<int64_t, 3> rows{-1, -1, -1};
  auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (int64_t y = W.Y0; y < W.Y1; ++y) {
    uint8_t* row = B->Scanline(static_cast<int32_t>(y - L.Y0));
    // Rows under the same samples as the row above (a component sampled more
    // coarsely than the picture) are its copy.
    bool same = y > W.Y0 && !bilevel;
    for (uint32_t c = 0; c < Used; ++c) {
      const int64_t r = grids[c].RowOf(y);
      same = same && r == rows[c];
      rows[c] = r;
    }
    auto* px = reinterpret_cast<TVXRGB*>(row) + px0;
    if (same) {
      std::memcpy(px, reinterpret_cast<TVXRGB*>(B->Scanline(static_cast<int32_t>(y - 1 - L.Y0))) + px0,
                  static_cast<size_t>(width) * sizeof(TVXRGB));
    } else if (Used == 1) {
      const OPJ_INT32* src = grids[0].Row(rows[0]);
      const int32_t* col = grids[0].Columns.data();
      const opj_image_comp_t& c0 = Img->comps[0];
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t v = To8(src[col[x]], c0);
        if (!bilevel)
          px[x] = TVXRGB{v, v, v};
        else if (v)
          row[(px0 + x) >> 3] |= static_cast<uint8_t>(0x80 >> ((px0 + x) & 7));
      }
    } else {
      const std::array<const OPJ_INT32*, 3> src{grids[0].Row(rows[0]), grids[1].Row(rows[1]), grids[2].Row(rows[2])};
      const std::array<const int32_t*, 3> col{grids[0].Columns.data(), grids[1].Columns.data(),
                                              grids[2].Columns.data()};
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t a = To8(src[0][col[0][x]], Img->comps[0]);
        const uint8_t b = To8(src[1][col[1][x]], Img->comps[1]);
        const uint8_t c = To8(src[2][col[2][x]], Img->comps[2]);
        px[x] = Colour == TJ2kColour::Rgb
                    ? TVXRGB{c, b, a}
                    : TVXRGB{clamp8(a + t.CbToB[b]), clamp8(a + t.CbToG[b] + t.CrToG[c]), clamp8(a + t.CrToR[c])};
      }
    }
  }
}

// Three components with the second or third sampled more coarsely than the first
// and nothing said of their colours: luma and chroma, as other readers take them.
bool LooksLikeYCbCr(const TJ2kLayout& L) {
  return L.Components == 3 && L.PaletteColumns == 0 &&
         (L.Dx[1] > L.Dx[0] || L.Dy[1] > L.Dy[0] || L.Dx[2] > L.Dx[0] || L.Dy[2] > L.Dy[0]);
}

void ReadJ2k(TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr, bool Preview) {
  const bool jp2 = IsJp2Stream(S);
  if (!jp2 && !IsJ2kStream(S)) {
    VXSetAborting(Pr);
    return;
  }
  // OpenJPEG sees the data from here on as its whole stream.
  TVXBufferedReadStream view(S, true, 1 << 16);
  TJ2kLayout layout;
  const bool found = ReadLayout(&view, jp2, layout);
  view.SetPosition(0);
  // A palette indexes one component; more beside it are no picture we can show.
  // High-throughput code streams whose data would stop OpenJPEG are refused.
  if (!found || layout.UnsafeHtData || layout.Tangled || !ClaimsFit(layout) ||
      (layout.PaletteColumns > 0 && layout.Components > kMaxDecodedComponents)) {
    VXSetAborting(Pr);
    return;
  }
  // The colour family by the channels the picture has once a palette is applied;
  // data that says nothing counts as grey (one or two channels), YCbCr (subsampled
  // chroma) or RGB.
  const uint32_t channels = layout.PaletteColumns > 0 ? layout.PaletteColumns : layout.Components;
  TJ2kColour colour = layout.Colour;
  if (colour == TJ2kColour::Unspecified)
    colour = channels < 3 ? TJ2kColour::Grey : LooksLikeYCbCr(layout) ? TJ2kColour::YCbCr : TJ2kColour::Rgb;
  const bool grey = colour == TJ2kColour::Grey;
  const uint32_t bits = layout.PaletteColumns > 0 ? layout.PaletteBits : layout.Precision;
  const bool bilevel = grey && bits == 1;
  const std::vector<TJ2kWindow> windows =
      PlanWindows(layout, kVXMaxCodecPictureBytes - PictureBytes(layout, bilevel) - layout.Length);
  int64_t held = 0;
  if (colour == TJ2kColour::Other || (!grey && channels < 3) || windows.empty() ||
      !VXAddPictureBytes(held, DecodeBytes(layout, windows, bilevel))) {
    VXSetAborting(Pr);
    return;
  }
  const uint32_t used = grey ? 1 : 3;
  std::unique_ptr<TJ2kDecoder> decoder = OpenDecoder(&view, layout, jp2, used);
  if (!decoder) {
    VXSetAborting(Pr);
    return;
  }
  const opj_image_t* img = decoder->Image.I;
  if (int64_t{img->x0} != layout.X0 || int64_t{img->y0} != layout.Y0 || int64_t{img->x1} != layout.X1 ||
      int64_t{img->y1} != layout.Y1) {
    VXSetAborting(Pr);
    return;
  }
  P.BitsPerSample = static_cast<int32_t>(std::min<uint32_t>(bits, 31));
  P.SamplesPerPixel = grey ? 1 : 3;
  P.SetDpiX(VXDefaultDpiX);
  P.SetDpiY(VXDefaultDpiY);
  P.FreeColorMap();
  P.Width = static_cast<int32_t>(layout.Width);
  P.Height = static_cast<int32_t>(layout.Height);
  if (Preview) return;
  if (!B->Allocate(P.Width, P.Height, bilevel ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  // One decoder serves every window of a one-tile picture; a palette or channel
  // definitions change the image OpenJPEG decodes into, so those take a fresh one.
  const bool reuse = layout.Tiles == 1 && layout.PaletteColumns == 0 && !layout.ChannelDefinitions;
  VXStartProgress(Pr, P.Height);
  for (size_t i = 0; i < windows.size(); ++i) {
    const TJ2kWindow& w = windows[i];
    if (i > 0 && !reuse) decoder = OpenDecoder(&view, layout, jp2, used);
    if (!decoder || !DecodeWindow(*decoder, layout, w, used)) {
      VXSetAborting(Pr);
      return;
    }
    FillWindow(decoder->Image.I, w, layout, colour, used, B);
    // Rows are done once the window at the right edge holds them.
    if (w.X1 == layout.X1) {
      for (int64_t y = w.Y0; y < w.Y1 && !VXIsAborting(Pr); ++y) VXDoProgress(Pr, static_cast<int32_t>(y - layout.Y0));
    }
    if (VXIsAborting(Pr)) return;
  }
}

// The writer codes the picture tile by tile and looks at the abort flag between
// tiles: OpenJPEG cannot be stopped inside one, so a tile is kept to what it codes
// in a fraction of a second even on a busy machine. Too small a tile costs the
// coding dearly, though: OpenJPEG's threads meet at the end of every tile, and a
// tile's set-up, colour transform and packet writing run on one of them. On a
// 6000 x 4000 photograph coded lossless on 8 threads, tiles of 256 took 9.8 s of
// processor time, 512 7.7 s, 1024 7.1 s, 2048 7.7 s and one tile 11.3 s (its planes
// are all fresh memory); one thread codes a tile of 512 in about 0.07 s and one of
// 1024 in 0.27 s. So pictures of sixteen tiles of 512 or more get tiles of 512,
// smaller ones tiles of 256, so that a stop still comes within a small share of the
// write. The grid costs a lossless file a few thousandths of its size, and a lossy
// one keeps its rate, which OpenJPEG shares out by the tiles' areas. Pictures within
// one tile get the single tile of an untiled code stream. Very large pictures get
// larger tiles, so that the grid stays well within what readers (ours included)
// accept. The grid depends on the picture alone, never on the threads or the load:
// a measure of the size and the save it stands for write the same code stream.
constexpr int32_t kJ2kTileSide = 512, kJ2kSmallTileSide = 256;
constexpr int64_t kJ2kLargeTiles = 16;
constexpr int64_t kJ2kMaxTiles = 4096;

int32_t J2kTileSide(int32_t W, int32_t H) {
  int32_t side = int64_t{W} * H >= kJ2kLargeTiles * kJ2kTileSide * kJ2kTileSide ? kJ2kTileSide : kJ2kSmallTileSide;
  auto tiles = [&](int32_t Side) { return int64_t{(W + Side - 1) / Side} * ((H + Side - 1) / Side); };
  while (tiles(side) > kJ2kMaxTiles && side < (1 << 30)) side *= 2;
  return side;
}

// Where a tile's samples come from: the picture (24-bit or bilevel), its opacity
// when it has some, and the largest sample of the precision written.
struct TJ2kSamples {
  TVXBitmap* B;
  TVXBitmap* Alpha;
  bool Grey;
  int64_t MaxValue;
};

// The samples of columns X0..X1-1 of rows Y0..Y1-1 as opj_write_tile takes them:
// one plane per component, each sample in a TSample.
template <class TSample>
void FillJ2kTile(const TJ2kSamples& S, int32_t X0, int32_t X1, int32_t Y0, int32_t Y1, int Comps,
                 std::vector<uint8_t>& Tile) {
  const size_t tw = static_cast<size_t>(X1 - X0), plane = tw * static_cast<size_t>(Y1 - Y0);
  Tile.resize(plane * static_cast<size_t>(Comps) * sizeof(TSample));
  auto* out = reinterpret_cast<TSample*>(Tile.data());
  auto scale = [&S](int v) { return static_cast<TSample>(static_cast<int64_t>(v) * S.MaxValue / 255); };
  const bool bilevel = S.B->GetPixelFormat() == vx1g;
  for (int32_t y = Y0; y < Y1; ++y) {
    const uint8_t* row = S.B->Scanline(y);
    const auto* px = reinterpret_cast<const TVXRGB*>(row);
    const uint8_t* ar = S.Alpha ? S.Alpha->Scanline(y) : nullptr;
    TSample* at = out + static_cast<size_t>(y - Y0) * tw;
    for (int32_t x = X0; x < X1; ++x, ++at) {
      if (bilevel) {
        at[0] = static_cast<TSample>((row[x >> 3] >> (7 - (x & 7))) & 1);
      } else if (S.Grey) {
        at[0] = scale(VXGray8(px[x]));
      } else {
        at[0] = scale(px[x].r);
        at[plane] = scale(px[x].g);
        at[2 * plane] = scale(px[x].b);
        if (ar) at[3 * plane] = scale(ar[x]);
      }
    }
  }
}

void WriteJ2k(TStream* S, TVXBitmap* Source, TIOParamsVals& P, TVXCodecProgress& Pr, int32_t Format) {
  if (!Source || Source->IsEmpty()) {
    VXSetAborting(Pr);
    return;
  }
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* b = Source->GetPixelFormat() == vx1g ? Source : VXPictureInFormat(Source, vx24RGB, copy);
  if (!b) {
    VXSetAborting(Pr);
    return;
  }
  if (b->GetPixelFormat() == vx1g) {
    P.BitsPerSample = 1;
    P.J2000ColorSpace = 0;
  }
  const int prec = std::clamp(P.BitsPerSample & 0xFFFF, 1, 16);
  const int64_t maxValue = (int64_t{1} << prec) - 1;
  const bool grey = P.J2000ColorSpace == 0;
  TVXBitmap* alpha = nullptr;
  if (!grey && Source->HasAlphaChannel()) {
    alpha = Source->GetAlphaChannel();
    alpha->UpdateAllMax();
    if (alpha->GetAllMax()) alpha = nullptr;
  }
  const int comps = grey ? 1 : alpha ? 4 : 3;
  const int32_t w = b->GetWidth(), h = b->GetHeight();
  std::array<opj_image_cmptparm_t, 4> parm{};
  for (int c = 0; c < comps; ++c) {
    parm[c].dx = parm[c].dy = 1;
    parm[c].w = static_cast<OPJ_UINT32>(w);
    parm[c].h = static_cast<OPJ_UINT32>(h);
    parm[c].prec = static_cast<OPJ_UINT32>(prec);
    parm[c].sgnd = 0;
  }
  TOpjImage image;
  // The image holds no samples: they go to the encoder a tile at a time.
  image.I = opj_image_tile_create(static_cast<OPJ_UINT32>(comps), parm.data(), grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!image.I) {
    VXSetAborting(Pr);
    return;
  }
  opj_image_t* img = image.I;
  img->x0 = img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  if (alpha) img->comps[3].alpha = 1;
  const int32_t side = J2kTileSide(w, h);
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  // Each resolution level halves the picture: small pictures get fewer levels.
  while (params.numresolution > 1 && (1 << (params.numresolution - 1)) > std::min(w, h)) --params.numresolution;
  params.tcp_numlayers = 1;
  params.cp_disto_alloc = 1;
  ApplyOptionsText(VXJ2000OptionsText(P), params);
  params.tcp_mct = (!grey && comps >= 3) ? 1 : 0;
  // A tile as large as the picture gives the code stream OpenJPEG writes without tiles.
  params.tile_size_on = OPJ_TRUE;
  params.cp_tdx = std::min(side, w);
  params.cp_tdy = std::min(side, h);
  TOpjCodec codec(opj_create_compress(Format == 1 ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  TOpjStream stream(S, false, 0);
  bool ok = codec.C && stream.S && opj_setup_encoder(codec.C, &params, img);
  // The code blocks are coded on OpenJPEG's own threads (the code stream is the
  // same whatever their number); without its thread support the one thread codes.
  const int64_t work = int64_t{w} * h * comps * static_cast<int64_t>(sizeof(OPJ_INT32));
  const int32_t threads = VXParallelThreadsFor(work * 64);
  if (ok && threads > 1) opj_codec_set_threads(codec.C, threads);
  ok = ok && opj_start_compress(codec.C, img, stream.S);
  const int32_t across = (w + params.cp_tdx - 1) / params.cp_tdx, down = (h + params.cp_tdy - 1) / params.cp_tdy;
  VXStartProgress(Pr, h);
  Pr.RowCounter = 0;
  const TJ2kSamples samples{b, alpha, grey, maxValue};
  std::vector<uint8_t> tile;
  // A stop leaves the code stream unfinished: the caller, told by the flag, never
  // keeps it as a file.
  for (int32_t t = 0; ok && t < across * down; ++t) {
    const int32_t x0 = t % across * params.cp_tdx, y0 = t / across * params.cp_tdy;
    const int32_t x1 = std::min(w, x0 + params.cp_tdx), y1 = std::min(h, y0 + params.cp_tdy);
    if (prec <= 8)
      FillJ2kTile<uint8_t>(samples, x0, x1, y0, y1, comps, tile);
    else
      FillJ2kTile<uint16_t>(samples, x0, x1, y0, y1, comps, tile);
    // Rows count as done once the last tile across holds them, before it is coded.
    if (t % across == across - 1) {
      for (int32_t y = y0; y < y1 && !VXIsAborting(Pr); ++y) {
        Pr.RowCounter = y;
        VXDoProgress(Pr, y);
      }
    }
    if (VXIsAborting(Pr)) return;
    ok = opj_write_tile(codec.C, static_cast<OPJ_UINT32>(t), tile.data(), static_cast<OPJ_UINT32>(tile.size()),
                        stream.S);
  }
  if (VXIsAborting(Pr)) return;
  ok = ok && opj_end_compress(codec.C, stream.S);
  if (!ok) VXSetAborting(Pr);
}

}  // namespace

bool IsJp2Stream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t b[12];
  const bool got = VXReadExact(Stream, b, 12);
  Stream->SetPosition(pos);
  return got && VXGetBE32(b) == 12 && VXGetBE32(b + 4) == 0x6A502020 && VXGetBE32(b + 8) == 0x0D0A870A;
}

bool IsJ2kStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t b[4];
  const bool got = VXReadExact(Stream, b, 4);
  Stream->SetPosition(pos);
  return got && VXGetBE16(b) == 0xFF4F && VXGetBE16(b + 2) == 0xFF51;
}

void ReadJpeg2000Stream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                        bool Preview) {
  ReadJ2k(Stream, Bitmap, Params, Progress, Preview);
}

String VXJ2000OptionsText(const TIOParamsVals& Params) {
  String text = "rate=" + VXFloatToStrDot(Params.J2000Rate);
  if (Params.J2000Progression == 0) text += " prg=lrcp";
  if (Params.J2000Progression == 1) text += " prg=rlcp";
  return text;
}

void WriteJpeg2000Stream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                         int32_t Format) {
  WriteJ2k(Stream, Bitmap, Params, Progress, Format);
}
