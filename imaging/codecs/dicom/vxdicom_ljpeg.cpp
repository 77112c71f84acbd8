// The DICOM reader's own decoders: lossless JPEG (ITU-T T.81 process 14, Huffman
// coded, predictors 1..7, restart intervals) and PackBits runs of the RLE syntax.
#include <algorithm>
#include <array>
#include <cstring>

#include "vxdicom.h"

namespace {

// One Huffman table: the canonical codes of 16 counts, a lookup of the next 8 bits for
// short codes and the limits per length for longer ones.
struct THuffTable {
  // Values lie in code order, shortest codes first; 17 slots are enough for the categories 0 to
  // 16.
  std::array<uint8_t, 17> Values{};
  int32_t ValueCount = 0;
  std::array<int32_t, 17> MaxCode{};  // -1: no code of that length
  // ValPtr gives, per code length, the index in Values of that length's first code, so a code's
  // value sits at ValPtr + code - MinCode.
  std::array<int32_t, 17> ValPtr{};
  std::array<int32_t, 17> MinCode{};
  std::array<uint16_t, 256> Lookup{};  // length << 8 | value; 0 = not a short code
};

// Assigns canonical codes, counting up within a length and doubling from one length to the next. T
// must be freshly constructed, since unused Lookup entries are not cleared here. The caller has to
// make sure that Values holds as many bytes as the counts add up to.
bool BuildTable(const uint8_t* Counts, const uint8_t* Values, THuffTable& T) {
  int32_t total = 0;
  for (int i = 0; i < 16; ++i) total += Counts[i];
  // A lossless category is 0..16: more than 17 codes or a larger value is damage.
  if (total > 17) return false;
  for (int i = 0; i < total; ++i)
    if (Values[i] > 16) return false;
  std::memcpy(T.Values.data(), Values, static_cast<size_t>(total));
  T.ValueCount = total;
  int32_t code = 0, k = 0;
  for (int len = 1; len <= 16; ++len) {
    const int32_t n = Counts[len - 1];
    T.ValPtr[len] = k;
    T.MinCode[len] = code;
    for (int i = 0; i < n; ++i, ++k, ++code) {
      if (len <= 8) {
        // A short code owns every 8-bit pattern that begins with it: code 01 of length 2 fills
        // entries 64 to 127.
        const int32_t first = code << (8 - len), span = 1 << (8 - len);
        // The bound on first + j matters because excess counts are only detected after this
        // length's codes have been entered.
        for (int j = 0; j < span && first + j < 256; ++j)
          T.Lookup[static_cast<size_t>(first + j)] = static_cast<uint16_t>(len << 8 | T.Values[static_cast<size_t>(k)]);
      }
    }
    T.MaxCode[len] = n ? code - 1 : -1;
    // After this length, code is one past the last code given out, so 1 << len is still a full,
    // valid set. Three codes of length 1 give 3 > 2 and fail.
    if (code > (1 << len)) return false;  // over-subscribed counts
    code <<= 1;
  }
  return true;
}

// Reads the entropy-coded segment: skips the 00 after each FF, stops at a marker
// (delivering zero bits from there), and can restart after an RST marker.
class TBitSource {
 public:
  // Keeps the pointer without copying, so Data must outlive the object.
  TBitSource(const uint8_t* Data, int64_t Length, int64_t Start) : FData(Data), FLength(Length), FPos(Start) {}

  // Returns the next n bits without consuming them. The loop is needed because a Fill that meets a
  // fill byte adds nothing. Consumed bits stay in FBits above FCount, hence the mask.
  uint32_t Peek(int n) {
    while (FCount < n) Fill();
    return static_cast<uint32_t>(FBits >> (FCount - n)) & ((1u << n) - 1);
  }
  // Valid only for bits already buffered by a Peek of at least n; otherwise FCount would go
  // negative.
  void Skip(int n) { FCount -= n; }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // Drops buffered bits and moves past the next RST marker.
  void Restart() {
    // What is left in the buffer is padding before the marker or the zero bits delivered at it,
    // and must not leak into the next interval.
    FBits = 0;
    FCount = 0;
    FAtMarker = false;
    while (FPos + 1 < FLength) {
      if (FData[FPos] == 0xFF && FData[FPos + 1] >= 0xD0 && FData[FPos + 1] <= 0xD7) {
        FPos += 2;
        return;
      }
      // At the end-of-image marker the position stays put, so later reads meet the marker again
      // and deliver zeros.
      if (FData[FPos] == 0xFF && FData[FPos + 1] == 0xD9) return;
      ++FPos;
    }
  }

 private:
  void Fill() {
    uint8_t c = 0;
    if (!FAtMarker && FPos < FLength) {
      c = FData[FPos];
      if (c == 0xFF) {
        // An FF as the very last byte counts as if an end marker followed.
        const uint8_t next = FPos + 1 < FLength ? FData[FPos + 1] : 0xD9;
        if (next == 0x00) {
          FPos += 2;
        } else if (next == 0xFF) {
          ++FPos;  // a fill byte before the marker or the next byte
          return;
        } else {
          // FPos stays on the marker's FF. Restart relies on this to find the RST marker, and bits
          // buffered ahead can therefore never run past it.
          FAtMarker = true;
          c = 0;
        }
      } else {
        ++FPos;
      }
    }
    FBits = (FBits << 8) | c;
    FCount += 8;
  }
  const uint8_t* FData;
  int64_t FLength;
  int64_t FPos;
  uint64_t FBits = 0;
  int FCount = 0;
  bool FAtMarker = false;
};

// Returns the category 0 to 16, or -1 when no code matches. Codes of up to 8 bits are settled by
// one lookup; a Lookup entry is nonzero even for category 0, because it carries the length.
int32_t DecodeCategory(TBitSource& Bits, const THuffTable& T) {
  const uint32_t look = Bits.Peek(8);
  const uint16_t e = T.Lookup[look];
  if (e != 0) {
    Bits.Skip(e >> 8);
    return e & 0xFF;
  }
  // No short code matched, so all 8 bits belong to a longer code, which grows by one bit per step
  // until it falls within the range of its length.
  int32_t code = static_cast<int32_t>(Bits.Get(8));
  for (int len = 9; len <= 16; ++len) {
    code = (code << 1) | static_cast<int32_t>(Bits.Get(1));
    if (T.MaxCode[len] >= 0 && code <= T.MaxCode[len] && code >= T.MinCode[len]) {
      const int32_t idx = T.ValPtr[len] + code - T.MinCode[len];
      return idx < T.ValueCount ? T.Values[static_cast<size_t>(idx)] : -1;
    }
  }
  return -1;
}

// Reads a category and then that many extra bits, and returns the signed difference. Ok is only
// ever cleared, so one flag can gather failures over many calls.
int32_t DecodeDifference(TBitSource& Bits, const THuffTable& T, bool& Ok) {
  const int32_t s = DecodeCategory(Bits, T);
  if (s < 0) {
    Ok = false;
    return 0;
  }
  if (s == 0) return 0;
  // Category 16 has no extra bits; it stands for this single value.
  if (s == 16) return 32768;
  const int32_t v = static_cast<int32_t>(Bits.Get(s));
  // A leading 0 bit marks a negative value. With s = 3, bits 101 give 5, while 010 gives 2 - 7 =
  // -5.
  return v < (1 << (s - 1)) ? v - ((1 << s) - 1) : v;
}

// Ra is the sample to the left, Rb the one above and Rc the one above and to the left. The shifts
// round down, also for negative values: -3 >> 1 is -2.
int32_t Predict(int32_t Selector, int32_t Ra, int32_t Rb, int32_t Rc) {
  switch (Selector) {
    case 1: return Ra;
    case 2: return Rb;
    case 3: return Rc;
    case 4: return Ra + Rb - Rc;
    case 5: return Ra + ((Rb - Rc) >> 1);
    case 6: return Rb + ((Ra - Rc) >> 1);
    case 7: return (Ra + Rb) >> 1;
    default: return Ra;
  }
}

struct THeader {
  int32_t Precision = 0, Width = 0, Height = 0, Components = 0;
  bool Lossless = false, HaveFrame = false;
  int32_t Predictor = 1, PointTransform = 0, RestartInterval = 0;
  std::vector<THuffTable> Tables;
  int64_t ScanStart = -1;
};

uint32_t BE16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// Walks the marker segments from the third byte and returns true at the first scan header, with
// ScanStart on the first coded byte. The frame and tables may still be absent then; the caller
// checks for them.
bool ParseHeader(const uint8_t* D, int64_t N, THeader& H) {
  int64_t p = 2;
  while (p < N) {
    if (D[p] != 0xFF) return false;
    while (p < N && D[p] == 0xFF) ++p;
    if (p >= N) return false;
    const uint8_t m = D[p++];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD8) continue;
    if (m == 0xD9) return false;
    if (p + 2 > N) return false;
    // The stored length counts its own two bytes, so the payload is len - 2.
    const int64_t len = BE16(D + p);
    if (len < 2 || p + len > N) return false;
    const uint8_t* s = D + p + 2;
    const int64_t sl = len - 2;
    // C4 and CC lie within the range but introduce tables, not frames.
    const bool sof = (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
    if (sof) {
      if (sl < 6) return false;
      H.Precision = s[0];
      H.Height = static_cast<int32_t>(BE16(s + 1));
      H.Width = static_cast<int32_t>(BE16(s + 3));
      H.Components = s[5];
      H.Lossless = m == 0xC3;
      H.HaveFrame = true;
      if (!H.Lossless) return false;
    } else if (m == 0xC4) {
      int64_t q = 0;
      // One segment may hold several tables, each a class and id byte, 16 counts and the values.
      while (q + 17 <= sl) {
        const uint8_t* counts = s + q + 1;
        int32_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (q + 17 + total > sl) return false;
        THuffTable t;
        if (!BuildTable(counts, s + q + 17, t)) return false;
        if (H.Tables.size() < 4) H.Tables.push_back(t);
        q += 17 + total;
      }
    } else if (m == 0xDD) {
      if (sl < 2) return false;
      H.RestartInterval = static_cast<int32_t>(BE16(s));
    } else if (m == 0xDA) {
      if (H.ScanStart >= 0 || sl < 1) return false;
      const int32_t ns = s[0];
      if (sl < 1 + 2 * ns + 3) return false;
      // After the count and two bytes per component come the predictor, an unused byte, and a byte
      // whose low four bits are the point transform.
      H.Predictor = s[1 + 2 * ns];
      H.PointTransform = s[3 + 2 * ns] & 15;
      H.ScanStart = p + len;
      return true;
    }
    p += len;
  }
  return false;
}

}  // namespace

// Checks the header and size before allocating, then rebuilds each sample as prediction plus
// decoded difference, in raster order. Image may hold partial samples when this returns false.
bool VXDecodeLosslessJpeg(const uint8_t* Data, int64_t Length, int64_t MaxSamples, TVXLosslessJpegImage& Image) {
  if (!Data || Length < 32) return false;
  THeader h;
  if (!ParseHeader(Data, Length, h) || !h.HaveFrame || !h.Lossless) return false;
  if (h.Precision < 2 || h.Precision > 16 || h.Width <= 0 || h.Height <= 0) return false;
  if (h.Components != 1 && !(h.Precision == 8 && h.Components == 3)) return false;
  if (h.Tables.empty() || h.PointTransform >= h.Precision) return false;
  // Widened to 64 bits first, as 65535 x 65535 overflows 32.
  const int64_t samples = int64_t{h.Width} * h.Height * h.Components;
  // Every sample takes at least one bit of coded data.
  if (samples > MaxSamples || samples > (Length - h.ScanStart) * 8 * 16) return false;
  Image.Precision = h.Precision;
  Image.Width = h.Width;
  Image.Height = h.Height;
  Image.Components = h.Components;
  Image.Samples.assign(static_cast<size_t>(samples), 0);
  const int32_t nc = h.Components;
  const int32_t w = h.Width;
  // Half the sample range: 2048 for 12 bits without a point transform. The earlier check that the
  // transform is below the precision keeps the shift from going negative.
  const int32_t initial = 1 << (h.Precision - h.PointTransform - 1);
  const uint32_t mask = 0xFFFF;
  TBitSource bits(Data, Length, h.ScanStart);
  bool ok = true;
  int64_t mcu = 0;
  int32_t restartRow = 0;  // rows up to this one (the one holding the restart) use Ra
  bool freshStart = true;
  for (int32_t y = 0; y < h.Height && ok; ++y) {
    uint16_t* row = Image.Samples.data() + int64_t{y} * w * nc;
    const uint16_t* above = y > 0 ? row - int64_t{w} * nc : nullptr;
    for (int32_t x = 0; x < w; ++x, ++mcu) {
      // Components are interleaved, so one unit is one pixel and the interval counts pixels.
      if (h.RestartInterval > 0 && mcu > 0 && mcu % h.RestartInterval == 0) {
        bits.Restart();
        freshStart = true;
        restartRow = y;
      }
      for (int32_t c = 0; c < nc; ++c) {
        const THuffTable& t = h.Tables[static_cast<size_t>(c) < h.Tables.size() ? c : 0];
        const int32_t diff = DecodeDifference(bits, t, ok);
        int32_t pred;
        // The order of these cases matters. The first pixel after a start has no usable neighbour;
        // once it is handled, the rest of that row has x of at least 1, so x - 1 stays inside the
        // row.
        if (freshStart)
          pred = initial;
        else if (y == restartRow || !above)
          pred = row[(x - 1) * nc + c];
        else if (x == 0)
          pred = above[c];
        else
          pred = Predict(h.Predictor, row[(x - 1) * nc + c], above[x * nc + c], above[(x - 1) * nc + c]);
        // Sums wrap modulo 65536: 40000 + 32768 is stored as 7232.
        row[x * nc + c] = static_cast<uint16_t>(static_cast<uint32_t>(pred + diff) & mask);
      }
      freshStart = false;
    }
  }
  return ok;
}

// The output buffers must hold Width x Height x Components samples. Nothing is written to them
// unless decoding succeeds and the dimensions match.
bool DicomDecodeLosslessJpeg(TStream* Stream, uint16_t* Words, uint8_t* Bytes, int64_t Length, int32_t Width,
                             int32_t Height, int32_t Components) {
  if (!Stream || Length < 32) return false;
  // Compared before the buffer is allocated, so an overlong Length costs no memory.
  const int64_t left = Stream->GetSize() - Stream->GetPosition();
  if (Length > left) return false;
  std::vector<uint8_t> data(static_cast<size_t>(Length));
  if (Stream->Read(data.data(), Length) != Length) return false;
  TVXLosslessJpegImage img;
  const int64_t want = int64_t{Width} * Height * Components;
  if (!VXDecodeLosslessJpeg(data.data(), Length, want, img)) return false;
  if (img.Width != Width || img.Height != Height || img.Components != Components) return false;
  if (img.Precision == 8) {
    if (!Bytes) return false;
    for (size_t i = 0; i < img.Samples.size(); ++i) Bytes[i] = static_cast<uint8_t>(img.Samples[i]);
  } else {
    // Every precision other than 8 is delivered as words, and only for one component.
    if (!Words || Components != 1) return false;
    std::memcpy(Words, img.Samples.data(), img.Samples.size() * 2);
  }
  return true;
}

// A control byte n of 0 to 127 copies the next n + 1 bytes, a negative one repeats the next byte 1
// - n times (FE 41 gives three 41s), and -128 does nothing.
int64_t VXDecodeDicomRle(const uint8_t* Data, int64_t Length, uint8_t* Buffer, int64_t Count) {
  int64_t in = 0, out = 0;
  while (out < Count && in < Length) {
    const int8_t n = static_cast<int8_t>(Data[in++]);
    if (n >= 0) {
      // The copy is cut to what both input and output have left, while the input still advances by
      // the full run; passing Length simply ends the loop.
      int64_t k = std::min<int64_t>({int64_t{n} + 1, Length - in, Count - out});
      std::memcpy(Buffer + out, Data + in, static_cast<size_t>(k));
      in += int64_t{n} + 1;
      out += k;
    } else if (n != -128) {
      if (in >= Length) break;
      const int64_t k = std::min<int64_t>(1 - int64_t{n}, Count - out);
      std::memset(Buffer + out, Data[in++], static_cast<size_t>(k));
      out += k;
    }
  }
  return out;
}

int64_t DicomDecodeRle(TStream* Stream, uint8_t* Buffer, int64_t Count) {
  int64_t out = 0;
  // The longest literal run is 127 + 1 bytes.
  uint8_t run[128];
  while (out < Count) {
    int8_t n;
    if (Stream->Read(&n, 1) != 1) break;
    if (n >= 0) {
      // The whole run is read even if Count cuts it, which leaves the stream just after the run.
      const int64_t got = Stream->Read(run, int64_t{n} + 1);
      const int64_t k = std::min<int64_t>(got, Count - out);
      std::memcpy(Buffer + out, run, static_cast<size_t>(k));
      out += k;
      // A short read means the data has ended; the bytes that did arrive are kept and counted.
      if (got < int64_t{n} + 1) break;
    } else if (n != -128) {
      uint8_t b;
      if (Stream->Read(&b, 1) != 1) break;
      const int64_t k = std::min<int64_t>(1 - int64_t{n}, Count - out);
      std::memset(Buffer + out, b, static_cast<size_t>(k));
      out += k;
    }
  }
  return out;
}
