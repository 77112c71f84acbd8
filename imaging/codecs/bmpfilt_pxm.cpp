// The portable bitmap, greymap and pixmap codec (P1 to P6, read plain and raw with
// any maximum up to 65535, written as P4, P5 or P6) and the wireless bitmap (WBMP
// type 0) codec.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "bmpfilt.h"
#include "sysutils.h"
#include "vxcodecbytes.h"
#include "vxdib.h"
#include "vxicc.h"
#include "vxsettings.h"
#include "vxwritecopy.h"

namespace {

// The range test comes first because std::isalnum is undefined for most negative values. It also
// makes the -1 of an exhausted source count as a separator, which ends the loops in NextToken.
bool IsAlnum(int c) { return c >= 0 && c < 256 && std::isalnum(c) != 0; }

// Cuts spaces and control bytes from both ends. The cast keeps bytes above 127, which may be
// negative as plain char, from passing for blanks. Text made of blanks alone gives an empty
// string.
String Trimmed(const String& S) {
  size_t a = 0, b = S.size();
  while (a < b && static_cast<unsigned char>(S[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(S[b - 1]) <= ' ') --b;
  return S.substr(a, b - a);
}

// The token grammar of the header, over any byte source (Get returns -1 at the end).
template <typename TGet>
void NextToken(TGet&& Get, String& Token) {
  // A token left empty is the sign that the data has ended, and callers test for that.
  Token.clear();
  int c = Get(), before = -1;
  // Everything between tokens is skipped, whatever byte it is. The last one skipped is kept in
  // before for the minus sign test.
  while (c >= 0 && !IsAlnum(c) && c != '#') {
    before = c;
    c = Get();
  }
  if (c < 0) return;
  // A minus sign right before a number belongs to it: "-5" is no size of 5.
  if (before == '-' && c >= '0' && c <= '9') Token.push_back('-');
  // A comment runs to the first CR or LF. After a CR LF pair the LF is still unread, and the next
  // call skips it as a separator. The leading '#' marks the kind of token and keeps an empty
  // comment from looking like the end of the data.
  if (c == '#') {
    String text;
    for (c = Get(); c >= 0 && c != '\r' && c != '\n'; c = Get()) text.push_back(static_cast<char>(c));
    Token.push_back('#');
    Token += Trimmed(text);
    return;
  }
  // The byte that ends the token is consumed with it. After the last header number of a raw file
  // that is the single separator, so the next byte is the first of the pixels.
  for (; IsAlnum(c); c = Get()) Token.push_back(static_cast<char>(c));
}

// A decimal token; -1 when it is not a number (or too large to be a size).
int64_t TokenNumber(const String& Token) {
  int64_t v = 0;
  // Twelve characters fit easily in 64 bits, so no accepted length can overflow.
  if (Token.empty() || Token.size() > 12) return -1;
  auto [ptr, ec] = std::from_chars(Token.data(), Token.data() + Token.size(), v);
  // The pointer test demands that the whole token was used: "12a" gives -1, not 12. "-5" does
  // parse and gives -5, so callers must still check the sign.
  if (ec != std::errc() || ptr != Token.data() + Token.size()) return -1;
  return v;
}

// The defaults stand for values not yet read. Run requires a maximum above 0, so a P2, P3, P5 or
// P6 header that stops before its third number is refused.
struct TPxmHeader {
  int Kind = 0;  // 1..6 for P1..P6
  int64_t Width = -1, Height = -1, MaxVal = 0;
};

// The token must be exactly two characters with a capital P, so "P61" and "p6" give 0, which means
// no known kind.
int MagicKind(const String& Token) {
  if (Token.size() == 2 && Token[0] == 'P' && Token[1] >= '1' && Token[1] <= '6') return Token[1] - '0';
  return 0;
}

// Reads one picture and is then done with. Run parses the header, publishes the parameters, checks
// the data size, allocates the bitmap and hands over to one of the four pixel methods. These take
// their dimensions from the bitmap and the maximum from H.
class TPxmReader {
 public:
  TPxmReader(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), B(Bitmap), P(Params), Pr(Progress) {}
  void Run(bool Preview);

 private:
  TStream* S;
  TVXBitmap* B;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  TPxmHeader H;

  bool ReadHeader();
  // Scales a sample of 0..MaxVal to 0..255, clamping samples above the maximum.
  uint8_t Scale8(int64_t v) const {
    // Run has refused a maximum below 1 before any sample is scaled, so the division is sound. The
    // result is cut, not rounded: with a maximum of 100, 50 gives 50 * 255 / 100 = 127, and 120 is
    // clamped to 100 and gives 255.
    v = std::clamp<int64_t>(v, 0, H.MaxVal);
    return static_cast<uint8_t>(v * 255 / H.MaxVal);
  }
  uint16_t Scale16(int64_t v) const {
    v = std::clamp<int64_t>(v, 0, H.MaxVal);
    // The product needs the 64-bit type, as 65535 * 65535 does not fit in a signed 32-bit integer.
    // With a maximum of 65535 each value maps to itself.
    return static_cast<uint16_t>(v * 65535 / H.MaxVal);
  }
  void Row(int32_t y) { VXDoProgress(Pr, y + 1); }
  void ReadPlainBits(TVXByteReader& In);
  void ReadPlainSamples(TVXByteReader& In, int Samples);
  void ReadRawBits(TVXByteReader& In);
  void ReadRawSamples(TVXByteReader& In, int Samples, bool Native48);
};

bool TPxmReader::ReadHeader() {
  P.PXMComments.Clear();
  String tok;
  int wanted = 0;  // header values read after the magic
  // Buffered: a header may carry comments of any length. The stream is left right
  // after the byte that ended the last token.
  TVXByteReader in(S);
  // The destructor runs on every way out, the early return included. Being declared after the
  // reader, it is destroyed first, while the reader still exists.
  struct TSync {
    TVXByteReader& In;
    ~TSync() { In.Sync(); }
  } sync{in};
  while (!in.AtEnd()) {
    NextToken([&in] { return in.Get(); }, tok);
    if (tok.empty()) break;
    if (tok[0] == '#') {
      P.PXMComments.Add(tok.substr(1));
      continue;
    }
    // The first token that is not a comment has to be the magic. Anything else ends the parse at
    // once.
    if (H.Kind == 0) {
      H.Kind = MagicKind(tok);
      if (H.Kind == 0) return false;
      continue;
    }
    // A token that is no number is stored as -1 and still counts as a header value, so the values
    // after it keep their places. Run judges the result.
    const int64_t v = TokenNumber(tok);
    if (wanted == 0) H.Width = v;
    if (wanted == 1) H.Height = v;
    if (wanted == 2) H.MaxVal = v;
    ++wanted;
    // Bitmaps have no maximum in their header. Stopping at the exact count matters, because
    // another NextToken call would eat pixel data.
    const int needed = (H.Kind == 1 || H.Kind == 4) ? 2 : 3;
    if (wanted >= needed) break;
  }
  // A maximum of 1 lets bitmaps pass the same range check in Run as the other kinds. Success here
  // means that a magic was found, not that the sizes are present or sensible.
  if (H.Kind == 1 || H.Kind == 4) H.MaxVal = 1;
  return H.Kind != 0;
}

void TPxmReader::Run(bool Preview) {
  if (!ReadHeader() || !VXSaneImageSize(H.Width, H.Height) || H.MaxVal <= 0 || H.MaxVal > 65535) {
    VXSetAborting(Pr);
    return;
  }
  const int32_t w = static_cast<int32_t>(H.Width), h = static_cast<int32_t>(H.Height);
  // These formats carry neither palette nor resolution, so nothing from an earlier picture may
  // remain in the record.
  P.FreeColorMap();
  P.Width = w;
  P.Height = h;
  P.SetDpiX(VXDefaultDpiX);
  P.SetDpiY(VXDefaultDpiY);
  VXStartProgress(Pr, h);
  // Two bytes per raw sample start at a maximum of 256. A plain pixmap with such a maximum is
  // still reduced to 8 bits, hence the test for kind 6 in native48.
  const bool wide = H.MaxVal > 255;
  const bool native48 = H.Kind == 6 && wide && P.NativePixelFormat;
  // Grey maps and plain pixmaps are delivered at 8 bits whatever their maximum, and
  // say so; only a raw pixmap above 255 keeps 16 bits (in vxRGB48 when native).
  switch (H.Kind) {
    case 1: case 4: P.BitsPerSample = 1; P.SamplesPerPixel = 1; break;
    case 2: case 5: P.BitsPerSample = 8; P.SamplesPerPixel = 1; break;
    case 3: P.BitsPerSample = 8; P.SamplesPerPixel = 3; break;
    default: P.BitsPerSample = wide ? 16 : 8; P.SamplesPerPixel = 3; break;
  }
  // A preview ends with the parameters filled in and the bitmap untouched.
  if (Preview) return;
  // The least the pixels take in the file: a bit or a byte per sample raw (two above
  // 255), a character per plain bit, two per plain sample (digit and separator).
  const int64_t samples = int64_t{w} * h * (H.Kind == 3 || H.Kind == 6 ? 3 : 1);
  // Examples: a plain grey map of 2 x 2 needs 2 * 4 - 1 = 7 characters, as the last digit needs no
  // separator. A raw bitmap of 10 x 3 needs 2 bytes a row, so 6. A raw pixmap of 2 x 2 above 255
  // needs 12 samples of 2 bytes, so 24.
  int64_t needed = 0;
  switch (H.Kind) {
    case 1: needed = int64_t{w} * h; break;
    case 2: case 3: needed = 2 * samples - 1; break;
    case 4: needed = (int64_t{w} + 7) / 8 * h; break;
    default: needed = samples * (wide ? 2 : 1); break;
  }
  // This comes before Allocate so that a short file claiming a huge size can be turned down before
  // the memory is taken. It relies on ReadHeader having left the stream at the first pixel byte.
  if (!VXDataCanFill(S->GetSize() - S->GetPosition(), needed)) {
    VXSetAborting(Pr);
    return;
  }
  // Grey samples are spread over three equal channels, so grey maps share vx24RGB with the
  // pixmaps.
  const TVXPixelFormat format = (H.Kind == 1 || H.Kind == 4) ? vx1g : native48 ? vxRGB48 : vx24RGB;
  if (!B->Allocate(w, h, format)) {
    VXSetAborting(Pr);
    return;
  }
  TVXByteReader in(S);
  switch (H.Kind) {
    case 1: ReadPlainBits(in); break;
    case 2: ReadPlainSamples(in, 1); break;
    case 3: ReadPlainSamples(in, 3); break;
    case 4: ReadRawBits(in); break;
    case 5: ReadRawSamples(in, 1, false); break;
    default: ReadRawSamples(in, 3, native48); break;
  }
  // The reader buffers ahead, so the stream position has to be brought back in line with what was
  // really used.
  in.Sync();
}

void TPxmReader::ReadPlainBits(TVXByteReader& In) {
  const int32_t w = B->GetWidth(), h = B->GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = B->Scanline(y);
    // x moves on only when a digit was found, so blanks and line ends between the digits cost no
    // pixel.
    for (int32_t x = 0; x < w;) {
      const int c = In.Get();
      if (c < 0) {
        P.DataEndedEarly = true;
        return;
      }
      // In the file 1 is black, while in the bitmap a set bit is white, so a '0' sets the bit. For
      // x = 10 that is byte 1, mask 0x80 >> 2 = 0x20. Bits are set here and never cleared, which
      // relies on rows starting as zero.
      if (c == '0') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      // Each digit is a pixel by itself, so "0110" is four pixels. NextToken would take it as one
      // number and cannot be used here.
      if (c == '0' || c == '1') ++x;
    }
    if (y + 1 < h) Row(y);
  }
}

void TPxmReader::ReadPlainSamples(TVXByteReader& In, int Samples) {
  const int32_t w = B->GetWidth(), h = B->GetHeight();
  String tok;
  auto get = [&In] { return In.Get(); };
  // Delivers the next sample already scaled. Missing, unreadable and negative values become 0 but
  // still fill their place, so the samples after them do not shift.
  auto next = [&]() -> uint8_t {
    NextToken(get, tok);
    if (tok.empty()) P.DataEndedEarly = true;
    const int64_t v = tok.empty() || tok[0] == '#' ? 0 : TokenNumber(tok);
    return Scale8(v < 0 ? 0 : v);
  };
  for (int32_t y = 0; y < h; ++y) {
    // Testing at the start of a row leaves the remaining rows as allocated. When the data ends
    // inside a row, that row is completed with zeros by next.
    if (In.AtEnd()) {
      P.DataEndedEarly = true;
      return;
    }
    auto* px = reinterpret_cast<TVXRGB*>(B->Scanline(y));
    for (int32_t x = 0; x < w; ++x) {
      if (Samples == 1) {
        const uint8_t g = next();
        px[x] = TVXRGB{g, g, g};
      } else {
        // The three declarations are evaluated from left to right, which matches the red, green,
        // blue order of the file. Calling next inside the braces below would read them as blue,
        // green, red.
        const uint8_t r = next(), g = next(), b = next();
        px[x] = TVXRGB{b, g, r};
      }
    }
    Row(y);
  }
}

void TPxmReader::ReadRawBits(TVXByteReader& In) {
  const int32_t h = B->GetHeight();
  const int64_t bytes = (int64_t{B->GetWidth()} + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = B->Scanline(y);
    // The row is read straight into the bitmap and inverted in place, since file and bitmap give
    // black and white opposite bits. Only the bytes received are inverted.
    const int64_t got = In.Read(row, bytes);
    // Bits the data does not give stay 0, like the rows never reached.
    for (int64_t i = 0; i < got; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    Row(y);
    if (got < bytes) {
      P.DataEndedEarly = true;
      break;
    }
  }
}

void TPxmReader::ReadRawSamples(TVXByteReader& In, int Samples, bool Native48) {
  const int32_t w = B->GetWidth(), h = B->GetHeight();
  const int bytesPerSample = H.MaxVal > 255 ? 2 : 1;
  // The band size is found by dividing by this, so it must not be 0. A pixmap 1000 wide at 8 bits
  // has rows of 3000 bytes, and 262144 / 3000 gives a band of 87 rows. A row longer than the band
  // size gives 0, which is raised to 1.
  const size_t rowBytes = static_cast<size_t>(w) * Samples * bytesPerSample;
  // Rows are read a band at a time (a band about fits the cache), each read one
  // system call instead of a seek and a read a row.
  const int32_t band = static_cast<int32_t>(std::clamp<size_t>((size_t{256} << 10) / rowBytes, 1, static_cast<size_t>(h)));
  std::vector<uint8_t> bandBuf(rowBytes * static_cast<size_t>(band));
  // Every sample value the data can hold, scaled once (values above the maximum clamp).
  const size_t values = bytesPerSample == 2 ? 65536 : 256;
  // The tables cover each value a sample of this size can take, so the pixel loops need neither a
  // bounds check nor a division.
  std::vector<uint8_t> lut8(values);
  std::vector<uint16_t> lut16(Native48 ? values : 0);
  for (size_t v = 0; v < values; ++v) {
    lut8[v] = Scale8(static_cast<int64_t>(v));
    if (Native48) lut16[v] = Scale16(static_cast<int64_t>(v));
  }
  int64_t got = 0;  // bytes of the band read, less its rows already done
  const uint8_t* buf = bandBuf.data();
  for (int32_t y = 0; y < h; ++y) {
    // Missing data reads as 0, never as the previous row; once the data is used up
    // the rows left stay as allocated (zero).
    if (y % band == 0) {
      // The last band may have fewer rows than the others.
      const int32_t rows = std::min(band, h - y);
      got = In.AtEnd() ? 0 : std::max<int64_t>(0, In.Read(bandBuf.data(), static_cast<int64_t>(rowBytes) * rows));
      if (got < static_cast<int64_t>(rowBytes) * rows) P.DataEndedEarly = true;
      if (got <= 0) break;
      // Clears what the read did not fill, so that a short band shows zeros and not pixels of the
      // band before.
      std::fill(bandBuf.begin() + got, bandBuf.end(), 0);
      buf = bandBuf.data();
    } else {
      // Ends a short band after the row that the data reaches into. With rows of 3000 bytes and
      // 7000 read, got falls to 4000, 1000 and then -2000: the third row is part data and part
      // zeros, and the fourth stops the loop.
      if (got <= 0) break;
      buf += rowBytes;
    }
    got -= static_cast<int64_t>(rowBytes);
    uint8_t* row = B->Scanline(y);
    if (Native48) {
      auto* out = reinterpret_cast<uint16_t*>(row);
      // vxRGB48 keeps the file's red, green, blue order, so no swap is needed, unlike in the
      // 24-bit cases below. The big-endian samples become words in the machine's own order.
      for (size_t i = 0; i < static_cast<size_t>(w) * 3; ++i) out[i] = lut16[VXGetBE16(&buf[2 * i])];
    } else if (bytesPerSample == 2) {
      auto* px = reinterpret_cast<TVXRGB*>(row);
      const uint8_t* s = buf;
      if (Samples == 1) {
        for (int32_t x = 0; x < w; ++x, s += 2) {
          const uint8_t g = lut8[VXGetBE16(s)];
          px[x] = TVXRGB{g, g, g};
        }
      } else {
        for (int32_t x = 0; x < w; ++x, s += 6) px[x] = TVXRGB{lut8[VXGetBE16(s + 4)], lut8[VXGetBE16(s + 2)], lut8[VXGetBE16(s)]};
      }
    } else {
      auto* px = reinterpret_cast<TVXRGB*>(row);
      const uint8_t* s = buf;
      if (Samples == 1) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t g = lut8[s[x]];
          px[x] = TVXRGB{g, g, g};
        }
      } else if (H.MaxVal == 255) {
        // With a maximum of 255 scaling changes nothing, so swapping red and blue is all that is
        // left to do.
        VXCopyRGBSwapRB(row, s, w);
      } else {
        for (int32_t x = 0; x < w; ++x, s += 3) px[x] = TVXRGB{lut8[s[2]], lut8[s[1]], lut8[s[0]]};
      }
    }
    Row(y);
  }
}

// ---- PXM writer ----------------------------------------------------------------

class TPxmWriter {
 public:
  TPxmWriter(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  void Run(TVXBitmap* Bitmap);

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  void Write(const void* Data, int64_t Count) { VXSafeStreamWrite(S, Pr, Data, Count); }
  void Header(const char* Magic, TVXBitmap* B, const char* MaxText);
  void WriteP4(TVXBitmap* B);
  void WriteP5(TVXBitmap* B);
  void WriteP6(TVXBitmap* B, bool Sixteen);
  // Reports the row and tells the caller whether to go on. The row loops return on false, leaving
  // the output as far as it got.
  bool RowDone(int32_t y) {
    VXDoProgress(Pr, y + 1);
    return !VXIsAborting(Pr);
  }
};

void TPxmWriter::Header(const char* Magic, TVXBitmap* B, const char* MaxText) {
  // Without comments a 640 x 480 pixmap gets "P6 640 480 255" and a line feed. MaxText brings its
  // own leading space and is empty for P4, which has no maximum. Exactly one line feed may follow
  // the last number, because raw pixels start right after it.
  String h = String(Magic) + " ";
  // Each comment starts on a fresh line and ends with one, so the size that follows is not taken
  // as part of it. ReadHeader trims off the blank after '#'.
  for (int i = 0; i < P.PXMComments.GetCount(); ++i) h += "\n# " + P.PXMComments.Get(i) + "\n";
  h += IntToStr(B->GetWidth()) + " " + IntToStr(B->GetHeight()) + MaxText + "\n";
  Write(h.data(), static_cast<int64_t>(h.size()));
}

void TPxmWriter::WriteP4(TVXBitmap* B) {
  Header("P4", B, "");
  const int64_t bytes = (int64_t{B->GetWidth()} + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(bytes));
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    const uint8_t* src = B->Scanline(y);
    // Inverts into a buffer of its own, since the source may be the caller's bitmap, which must
    // not change.
    for (int64_t i = 0; i < bytes; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(~src[i]);
    Write(row.data(), bytes);
    if (!RowDone(y)) return;
  }
}

void TPxmWriter::WriteP5(TVXBitmap* B) {
  Header("P5", B, " 255");
  std::vector<uint8_t> row(static_cast<size_t>(B->GetWidth()));
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    // Run passes a vx24RGB picture here, and the buffer holds one grey byte per pixel.
    VXConvertColorRow(B->Scanline(y), 1, row.data(), 5, B->GetWidth(), &P);
    Write(row.data(), static_cast<int64_t>(row.size()));
    if (!RowDone(y)) return;
  }
}

void TPxmWriter::WriteP6(TVXBitmap* B, bool Sixteen) {
  Header("P6", B, Sixteen ? " 65535" : " 255");
  const int32_t w = B->GetWidth();
  // A vxRGB48 source must come with Sixteen set, as its branch writes 6 bytes a pixel and the band
  // is sized by Sixteen. Run keeps to this.
  const bool is48 = B->GetPixelFormat() == vxRGB48;
  // Rows are formed into a band of about 256 KB that goes out in one write: small
  // enough to stay in the core's cache while the kernel copies it out.
  const size_t rowBytes = static_cast<size_t>(w) * (Sixteen ? 6 : 3);
  const int32_t h = B->GetHeight();
  const int32_t bandRows = static_cast<int32_t>(std::clamp<size_t>((size_t{1} << 18) / rowBytes, 1, static_cast<size_t>(h)));
  std::vector<uint8_t> band(rowBytes * static_cast<size_t>(bandRows));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = B->Scanline(y);
    uint8_t* const row = band.data() + rowBytes * static_cast<size_t>(y % bandRows);
    uint8_t* d = row;
    if (is48) {
      const auto* s = reinterpret_cast<const uint16_t*>(src);
      for (int32_t x = 0; x < w; ++x, s += 3, d += 6)
        for (int c = 0; c < 3; ++c) VXPutBE16(d + 2 * c, s[c]);
    } else if (Sixteen) {
      // Multiplying by 257 repeats the byte in both halves, so 0 stays 0, 128 becomes 32896 and
      // 255 becomes exactly 65535.
      for (int32_t x = 0; x < w; ++x, src += 3, d += 6)  // blue, green, red
        for (int c = 0; c < 3; ++c) VXPutBE16(d + 2 * c, src[2 - c] * 257u);
    } else {
      VXCopyRGBSwapRB(d, src, w);
    }
    // Writes when the band is full or the picture ends. With bands of 43 rows and a height of 100,
    // the writes hold 43, 43 and 14 rows.
    if (y % bandRows == bandRows - 1 || y + 1 == h)
      Write(band.data(), static_cast<int64_t>(rowBytes) * (y % bandRows + 1));
    if (!RowDone(y)) return;
  }
}

void TPxmWriter::Run(TVXBitmap* Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty()) {
    VXSetAborting(Pr);
    return;
  }
  VXStartProgress(Pr, Bitmap->GetHeight());
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  // A private copy in the format the chosen form needs; the caller's image never changes.
  std::unique_ptr<TVXBitmap> copy;
  // Any converted picture is owned by copy, which lives until Run returns. The pointer handed back
  // is merely borrowed.
  auto as = [&](TVXPixelFormat Wanted) { return VXPictureInFormat(Bitmap, Wanted, copy); };
  TVXBitmap* src = nullptr;
  // The order of these tests decides the form. A 1-bit picture becomes P4 whatever the parameters
  // ask for, and a request for 16-bit grey gives P5 with 8 bits.
  if ((P.BitsPerSample == 1 && P.SamplesPerPixel == 1) || f == vx1g) {
    if ((src = as(vx1g))) WriteP4(src);
  } else if ((P.BitsPerSample == 8 || P.BitsPerSample == 16) && P.SamplesPerPixel == 1) {
    if ((src = as(vx24RGB))) WriteP5(src);
  } else if (P.BitsPerSample == 16 && P.SamplesPerPixel == 3 && f == vx24RGB) {
    WriteP6(src = Bitmap, true);
  } else if (f == vxRGB48) {
    WriteP6(src = Bitmap, true);
  } else {
    // Every other combination is written as 8-bit RGB rather than as an empty file.
    if ((src = as(vx24RGB))) WriteP6(src, false);
  }
  // src is still null when a conversion failed, and in that case not even a header has been
  // written.
  if (!src) VXSetAborting(Pr);
}

}  // namespace

// ---- PXM entry points -----------------------------------------------------------

void ReadPxmToken(TStream* Stream, String& Token) {
  // The reader lives for this one call, so without the Sync below its read-ahead would be lost to
  // the next call.
  TVXByteReader in(Stream);
  NextToken([&in] { return in.Get(); }, Token);
  in.Sync();
}

bool IsPxmStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  TPxmHeader h;
  String tok;
  int values = 0;
  try {
    TVXByteReader in(Stream);
    // The limit also counts comments, so the probe of a long text that starts like a header stays
    // bounded.
    for (int n = 0; n < 501; ++n) {
      NextToken([&in] { return in.Get(); }, tok);
      if (tok.empty()) break;
      if (tok[0] == '#') continue;
      if (h.Kind == 0) {
        h.Kind = MagicKind(tok);
        if (h.Kind == 0) break;
        continue;
      }
      const int64_t v = TokenNumber(tok);
      if (values == 0) h.Width = v;
      if (values == 1) h.Height = v;
      ++values;
      if (values >= ((h.Kind == 1 || h.Kind == 4) ? 2 : 3)) break;
    }
  } catch (...) {
    // A read that throws means "not this format" to the caller. Resetting the header drops
    // whatever was parsed before the error.
    h = TPxmHeader();
  }
  Stream->SetPosition(pos);
  // The maximum is counted in the loop but not judged here; Run does that.
  return h.Kind != 0 && h.Width > 0 && h.Height > 0;
}

void ReadPxmStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview) {
  TPxmReader(Stream, Bitmap, Params, Progress).Run(Preview);
}

void WritePxmStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  TPxmWriter(Stream, Params, Progress).Run(Bitmap);
}

// ---- WBMP ----------------------------------------------------------------------

int32_t ReadWbmpInteger(TStream* Stream) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (Stream->Read(&b, 1) != 1) break;
    // Each byte carries 7 bits, high group first, and its top bit says that another follows: 0x81
    // 0x00 gives 1 * 128 + 0 = 128. Four bytes make at most 28 bits, so the result is never
    // negative. If the stream ends early, the bits so far are returned, or 0 if there were none.
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  return static_cast<int32_t>(v);
}

void ReadWbmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    bool Preview) {
  // The four header fields follow one another in the stream, so these calls must stay in this
  // order.
  const int32_t type = ReadWbmpInteger(Stream);
  const int32_t fixed = ReadWbmpInteger(Stream);
  const int32_t w = ReadWbmpInteger(Stream);
  const int32_t h = ReadWbmpInteger(Stream);
  if (type != 0 || fixed != 0 || !VXSaneImageSize(w, h)) {
    VXSetAborting(Progress);
    return;
  }
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.Width = w;
  Params.Height = h;
  Params.SetDpiX(VXDefaultDpiX);
  Params.SetDpiY(VXDefaultDpiY);
  Params.FreeColorMap();
  if (Preview) return;
  const int64_t bytes = (int64_t{w} + 7) / 8;
  if (!VXDataCanFill(Stream->GetSize() - Stream->GetPosition(), bytes * h)) {
    VXSetAborting(Progress);
    return;
  }
  VXStartProgress(Progress, h);
  if (!Bitmap->Allocate(w, h, vx1g)) {
    VXSetAborting(Progress);
    return;
  }
  TVXByteReader in(Stream);
  for (int32_t y = 0; y < h; ++y) {
    // In WBMP a set bit is white, as in vx1g, so rows go in without the inversion that P4 needs.
    if (in.Read(Bitmap->Scanline(y), bytes) < bytes) Params.DataEndedEarly = true;
    VXDoProgress(Progress, y);
  }
  in.Sync();
}

void WriteWbmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals&, TVXCodecProgress& Progress) {
  if (!Bitmap || Bitmap->IsEmpty()) {
    VXSetAborting(Progress);
    return;
  }
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* src = VXPictureInFormat(Bitmap, vx1g, copy);
  if (!src) {
    VXSetAborting(Progress);
    return;
  }
  TVXByteWriter head;
  auto putInt = [&head](uint32_t v) {
    // Counts the 7-bit groups needed, at least one so that 0 still gives a byte. For 300 there are
    // two: 0x82, then 0x2C. Stopping at five keeps the shift below 32.
    int groups = 1;
    while (groups < 5 && (v >> (7 * groups)) != 0) ++groups;
    for (int g = groups - 1; g >= 0; --g) head.U8(((v >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0));
  };
  putInt(0);
  putInt(0);
  putInt(static_cast<uint32_t>(src->GetWidth()));
  putInt(static_cast<uint32_t>(src->GetHeight()));
  VXSafeStreamWrite(Stream, Progress, head.Data.data(), static_cast<int64_t>(head.Data.size()));
  VXStartProgress(Progress, src->GetHeight());
  const int64_t bytes = (int64_t{src->GetWidth()} + 7) / 8;
  // The abort test also comes before the first row, so nothing follows if the operation is already
  // aborting after the header.
  for (int32_t y = 0; y < src->GetHeight() && !VXIsAborting(Progress); ++y) {
    VXSafeStreamWrite(Stream, Progress, src->Scanline(y), bytes);
    VXDoProgress(Progress, y);
  }
}
