// Packed DIBs and YUV video frames to and from the image buffer, nearest-neighbour
// stretching and the two-colour reduction to 1 bit.
#include "vxdib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vxbitmap.h"
#include "vxparallel.h"
#include "vxrefuse.h"
#include "vxsettings.h"

namespace {

uint8_t* Row(TVXBitmap* b, int32_t y) { return b->Scanline(y); }

// Bytes are joined one at a time, so p needs no alignment and the value is little-endian on any
// machine. The top byte is widened first because shifting an int by 24 could reach its sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The first letter goes into the lowest byte, matching how Get32 reads the compression field, so
// codes compare as plain integers.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;  // 1 and 2 are run-length encodings
// Sides beyond this are refused as hostile rather than allocated.
constexpr int32_t kMaxDibSide = 1 << 20;

// One channel of a bit-field mask: where its lowest bit is and how many
// consecutive bits it has, so every shift is non-negative.
struct TVXMaskChannel {
  int Shift = 0;
  int Bits = 0;
  uint32_t Mask = 0;
  explicit TVXMaskChannel(uint32_t m) : Mask(m) {
    // An empty mask has no lowest bit for the loop below to find; Bits stays 0 and Value returns
    // 0. For the mask 0x7E0 the loops end with Shift 5 and Bits 6.
    if (m == 0) return;
    while (!((m >> Shift) & 1)) ++Shift;
    while (Shift + Bits < 32 && ((m >> (Shift + Bits)) & 1)) ++Bits;
  }
  uint8_t Value(uint32_t pixel) const {
    if (Bits == 0) return 0;
    const uint32_t v = (pixel & Mask) >> Shift;
    // Wide fields drop their low bits and narrow ones move up with zeros below: 1023 of ten bits
    // becomes 255, 31 of five bits becomes 248.
    return static_cast<uint8_t>(Bits >= 8 ? v >> (Bits - 8) : v << (8 - Bits));
  }
};

uint8_t Clamp255(double v) {
  // Limited while still a 32-bit integer, so sums outside the byte range end at 0 or 255 instead
  // of wrapping in the cast.
  const int32_t r = Round(v);
  return static_cast<uint8_t>(std::clamp(r, 0, 255));
}

void YUVToBGR(int y, int u, int v, uint8_t* d) {
  // Luma runs from 16 for black to 235 for white: with neutral chroma 16 gives 0 and 235 gives
  // 1.164 * 219, rounded to 255.
  const double c = 1.164 * (y - 16);
  d[0] = Clamp255(c + 2.018 * (u - 128));
  d[1] = Clamp255(c - 0.813 * (v - 128) - 0.391 * (u - 128));
  d[2] = Clamp255(c + 1.596 * (v - 128));
}

// A group is the unit of decoding: its pixels share chroma samples, so it has to be present in
// full even where the image ends inside it.
struct TVXYUVPacked {
  uint32_t Code;
  int Pixels;  // per group
  int Bytes;   // per group
};

// Unpacks one group of a packed YUV format into Pixels (Y, U, V) triples.
void UnpackGroup(uint32_t code, const uint8_t* g, int (*yuv)[3]) {
  // yuv needs room for eight triples, the largest group. A code without a branch below leaves yuv
  // unwritten, so callers check the code with PackedYUV first.
  auto set = [&](int i, int y, int u, int v) {
    yuv[i][0] = y;
    yuv[i][1] = u;
    yuv[i][2] = v;
  };
  if (code == FourCC('Y', 'U', 'Y', '2') || code == FourCC('Y', 'U', 'N', 'V')) {
    set(0, g[0], g[1], g[3]);
    set(1, g[2], g[1], g[3]);
  } else if (code == FourCC('U', 'Y', 'V', 'Y') || code == FourCC('U', 'Y', 'N', 'V') ||
             code == FourCC('c', 'y', 'u', 'v')) {
    set(0, g[1], g[0], g[2]);
    set(1, g[3], g[0], g[2]);
  } else if (code == FourCC('Y', 'V', 'Y', 'U')) {
    set(0, g[0], g[3], g[1]);
    set(1, g[2], g[3], g[1]);
  } else if (code == FourCC('I', 'Y', 'U', '2')) {
    set(0, g[1], g[0], g[2]);
  } else if (code == FourCC('I', 'Y', 'U', '1')) {
    set(0, g[1], g[0], g[3]);
    set(1, g[2], g[0], g[3]);
    set(2, g[4], g[0], g[3]);
    set(3, g[5], g[0], g[3]);
  } else if (code == FourCC('Y', '2', '1', '1')) {
    set(0, g[0], g[1], g[3]);
    set(1, g[0], g[1], g[3]);
    set(2, g[2], g[1], g[3]);
    set(3, g[2], g[1], g[3]);
  } else if (code == FourCC('Y', '4', '1', 'P')) {
    // The first four luma bytes alternate with chroma and the last four stand together. Each half
    // of the group has its own U and V.
    const int ys[8] = {g[1], g[3], g[5], g[7], g[8], g[9], g[10], g[11]};
    for (int i = 0; i < 8; ++i) set(i, ys[i], i < 4 ? g[0] : g[4], i < 4 ? g[2] : g[6]);
  } else if (code == FourCC('C', 'L', 'J', 'R')) {
    // 5-bit luma and 6-bit chroma fields are brought to 8 bits before conversion.
    const uint32_t w = Get32(g);
    const int u6 = (w >> 6) & 63, v6 = w & 63;
    // The top bits are repeated at the bottom so that the full range is reached: 63 becomes 255
    // and 32 becomes 130.
    const int u = u6 << 2 | u6 >> 4, v = v6 << 2 | v6 >> 4;
    for (int i = 0; i < 4; ++i) {
      // The leftmost pixel has the lowest of the four luma fields, starting at bit 12.
      const int y5 = (w >> (12 + 5 * i)) & 31;
      set(i, y5 << 3 | y5 >> 2, u, v);
    }
  }
}

bool PackedYUV(uint32_t code, TVXYUVPacked& out) {
  static const TVXYUVPacked table[] = {
      {FourCC('Y', 'U', 'Y', '2'), 2, 4}, {FourCC('Y', 'U', 'N', 'V'), 2, 4},
      {FourCC('U', 'Y', 'V', 'Y'), 2, 4}, {FourCC('U', 'Y', 'N', 'V'), 2, 4},
      {FourCC('c', 'y', 'u', 'v'), 2, 4}, {FourCC('Y', 'V', 'Y', 'U'), 2, 4},
      {FourCC('I', 'Y', 'U', '2'), 1, 3}, {FourCC('I', 'Y', 'U', '1'), 4, 6},
      {FourCC('Y', '2', '1', '1'), 4, 4}, {FourCC('Y', '4', '1', 'P'), 8, 12},
      {FourCC('C', 'L', 'J', 'R'), 4, 4},
  };
  for (const auto& t : table)
    if (t.Code == code) {
      out = t;
      return true;
    }
  // out is left as the caller set it.
  return false;
}

// Chroma subsampling factor of a planar format (0 when not planar) and whether
// its V plane comes before the U plane.
int PlanarFactor(uint32_t code, bool& vFirst) {
  // Only meaningful to the caller when the returned factor is not 0.
  vFirst = true;
  if (code == FourCC('Y', 'V', 'U', '9')) return 4;
  if (code == FourCC('Y', 'V', '1', '2')) return 2;
  vFirst = false;
  if (code == FourCC('I', '4', '2', '0') || code == FourCC('I', 'Y', 'U', 'V')) return 2;
  return 0;
}

void ZeroRows(TVXBitmap* b) {
  const int32_t rs = b->GetRowSize();
  // Clears the padding too. Rows are fetched one by one through Scanline, so nothing is assumed
  // about how they lie relative to each other.
  for (int32_t y = 0; y < b->GetHeight(); ++y) std::memset(Row(b, y), 0, static_cast<size_t>(rs));
}

}  // namespace

// Returns the bit count of the header, or -1 when the data is refused. Pixels come from Bits if
// given, otherwise from behind the colour table. The size checks all come before Allocate, so a
// header refused by them leaves Bitmap untouched.
int32_t VXCopyDIBToBitmap(const uint8_t* DIB, int64_t Size, TVXBitmap* Bitmap, const uint8_t* Bits,
                          int64_t BitsSize) {
  if (!DIB || !Bitmap || Size < 40) return -1;
  const uint32_t biSize = Get32(DIB);
  if (biSize < 40 || biSize > Size) return -1;
  const int32_t width = static_cast<int32_t>(Get32(DIB + 4));
  const int32_t rawHeight = static_cast<int32_t>(Get32(DIB + 8));
  const int32_t bitCount = Get16(DIB + 14);
  const uint32_t compression = Get32(DIB + 16);
  const uint32_t clrUsed = Get32(DIB + 32);
  // The limit on negative heights also makes the negation below valid, as the lowest 32-bit value
  // has no positive counterpart.
  if (width <= 0 || width > kMaxDibSide || rawHeight == 0 || rawHeight < -kMaxDibSide ||
      rawHeight > kMaxDibSide)
    return -1;
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes. The 64-bit
  // width keeps the product from overflowing.
  const int64_t rowLen = ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;

  // The colour table (1, 4, 8 bits) follows the header; the pixels follow it.
  int64_t colors = 0;
  if (bitCount >= 1 && bitCount <= 8) {
    // A count of zero stands for the full table of the depth, for example 16 entries at 4 bits.
    colors = clrUsed != 0 ? clrUsed : (int64_t{1} << bitCount);
  }
  if (biSize + colors * 4 > Size) return -1;
  std::vector<TVXRGB> table(256, TVXRGB{0, 0, 0});  // a short table reads black past its end
  // A header may claim more than 256 entries. The surplus is not stored, but it still counts in
  // the pixel offset below.
  for (int64_t i = 0; i < colors && i < 256; ++i) {
    const uint8_t* e = DIB + biSize + 4 * i;
    table[static_cast<size_t>(i)] = TVXRGB{e[0], e[1], e[2]};
  }
  const uint8_t* pixels = Bits ? Bits : DIB + biSize + colors * 4;
  int64_t avail = Bits ? BitsSize : Size - biSize - colors * 4;
  if (avail < 0) return -1;

  TVXYUVPacked packed{};
  bool vFirst = false;
  const int planar = PlanarFactor(compression, vFirst);
  const bool isPacked = PackedYUV(compression, packed);
  const bool isRGB = compression <= BI_BITFIELDS;

  // Check that every byte the decoder will read is there before allocating.
  uint32_t masks[3] = {0x7C00, 0x3E0, 0x1F};
  // Without explicit masks 16-bit pixels are read as 5-5-5 with red on top, the values just above.
  bool useMasks = bitCount == 16;
  if (isRGB && (compression == BI_RGB || compression == BI_BITFIELDS)) {
    if (compression == BI_BITFIELDS) {
      if (bitCount != 16 && bitCount != 32) return -1;
      if (biSize >= 52 && !Bits) {
        // A header of 52 bytes or more holds the masks itself, right after its first 40 bytes.
        for (int i = 0; i < 3; ++i) masks[i] = Get32(DIB + 40 + 4 * i);
      } else {
        if (avail < 12) return -1;
        for (int i = 0; i < 3; ++i) masks[i] = Get32(pixels + 4 * i);
        // The masks take 12 bytes ahead of the first row, so both the position and the remaining
        // size move past them before the rows are checked.
        pixels += 12;
        avail -= 12;
      }
      useMasks = true;
    }
    // Both factors are 64-bit values limited by the checks above, so the product cannot wrap and
    // slip under avail.
    if (rowLen * height > avail) return -1;
    const bool decoded = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                         bitCount == 24 || bitCount == 32;
    // Allows 256 output bytes per input byte plus 65536, so a picture of up to 21845 pixels passes
    // even with no data at all.
    if (!decoded && static_cast<int64_t>(width) * height * 3 > avail * 256 + 65536) return -1;
  } else if (isRGB && static_cast<int64_t>(width) * height * 3 > avail * 256 + 65536) {
    return -1;  // run-length data: the same bound as other undecoded compressions
  } else if (isPacked) {
    // Rounded up, because a row that ends inside a group still stores the whole group: 5 pixels of
    // YUY2 need 3 groups, or 12 bytes.
    const int64_t groups = (static_cast<int64_t>(width) + packed.Pixels - 1) / packed.Pixels;
    // Video frames pack their rows without the DIB's 4-byte padding.
    const int64_t stride = groups * packed.Bytes;
    if (stride * height > avail) return -1;
  } else if (planar) {
    // Chroma planes round up as well: at factor 2 a 5 by 5 frame has 3 by 3 samples in each, 25 +
    // 18 = 43 bytes in total.
    const int64_t cw = (width + planar - 1) / planar, ch = (height + planar - 1) / planar;
    if (static_cast<int64_t>(width) * height + 2 * cw * ch > avail) return -1;
  } else if (static_cast<int64_t>(width) * height * 3 > avail * 256 + 65536) {
    // Pixels that are not decoded are still allocated; a header that claims far
    // more than its data could hold under any compression is refused instead.
    return -1;
  }

  // Only 1-bit RGB data keeps its depth; everything else is expanded to blue, green, red.
  const TVXPixelFormat format = bitCount == 1 && isRGB ? vx1g : vx24RGB;
  if (!Bitmap->Allocate(width, height, format) || Bitmap->GetWidth() != width) return -1;
  // Rows that no branch below fills, such as those of run-length data, then read as black.
  ZeroRows(Bitmap);

  // A positive height means the first stored row is the bottom one of the picture.
  auto imageRow = [&](int32_t dibRow) { return topDown ? dibRow : height - 1 - dibRow; };
  // Every DIB row decodes on its own into its own image row: bands of rows.
  const int64_t work = VXRowWork({Bitmap}, 2);
  if (isRGB && (compression == BI_RGB || compression == BI_BITFIELDS)) {
    // With a depth of 24, or 32 without explicit masks, these are built but not used.
    const TVXMaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    // A table whose first entry is the lighter one stores white as 0: bring it to
    // the buffer's 1 = white.
    const bool invert1 = bitCount == 1 && colors >= 2 &&
                         table[0].r + table[0].g + table[0].b > table[1].r + table[1].g + table[1].b;
    VXParallelRows(height, work, [&](int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* s = pixels + rowLen * r;
        uint8_t* d = Row(Bitmap, imageRow(r));
        switch (bitCount) {
          case 1: {
            const int32_t n = (width + 7) / 8;
            std::memcpy(d, s, static_cast<size_t>(n));
            // Whole bytes are flipped, including the unused bits behind the last pixel.
            if (invert1)
              for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~d[i]);
            break;
          }
          case 4:
            for (int32_t x = 0; x < width; ++x) {
              // The left pixel of each pair is in the high four bits.
              const uint8_t v = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
              const TVXRGB& c = table[v];
              d[3 * x] = c.b; d[3 * x + 1] = c.g; d[3 * x + 2] = c.r;
            }
            break;
          case 8:
            for (int32_t x = 0; x < width; ++x) {
              // The table has 256 entries whatever the header claims, so any byte is a valid
              // index.
              const TVXRGB& c = table[s[x]];
              d[3 * x] = c.b; d[3 * x + 1] = c.g; d[3 * x + 2] = c.r;
            }
            break;
          case 16:
            for (int32_t x = 0; x < width; ++x) {
              const uint32_t v = Get16(s + 2 * x);
              d[3 * x] = blue.Value(v); d[3 * x + 1] = green.Value(v); d[3 * x + 2] = red.Value(v);
            }
            break;
          case 24:
            if (compression == BI_RGB) std::memcpy(d, s, static_cast<size_t>(width) * 3);
            break;
          case 32:
            for (int32_t x = 0; x < width; ++x) {
              if (useMasks) {
                const uint32_t v = Get32(s + 4 * x);
                d[3 * x] = blue.Value(v); d[3 * x + 1] = green.Value(v); d[3 * x + 2] = red.Value(v);
              } else {
                // Stored order is already blue, green, red; the fourth byte is dropped.
                std::memcpy(d + 3 * x, s + 4 * x, 3);
              }
            }
            break;
          default:
            break;  // other depths stay zero-filled
        }
      }
    });
  } else if (isPacked) {
    const int64_t groups = (static_cast<int64_t>(width) + packed.Pixels - 1) / packed.Pixels;
    const int64_t stride = groups * packed.Bytes;
    // Unlike RGB data, most video frames with a positive height start with the top row. Y41P and
    // cyuv start with the bottom one, and a negative height reverses either case.
    const bool bottomUp = (compression == FourCC('Y', '4', '1', 'P') || compression == FourCC('c', 'y', 'u', 'v'))
                              ? !topDown : topDown;
    VXParallelRows(height, work, [&](int32_t r0, int32_t r1) {
      // Declared inside the band so that bands running side by side do not share it.
      int yuv[8][3];
      for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* s = pixels + stride * r;
        uint8_t* d = Row(Bitmap, bottomUp ? height - 1 - r : r);
        for (int64_t gi = 0; gi < groups; ++gi) {
          UnpackGroup(compression, s + gi * packed.Bytes, yuv);
          for (int i = 0; i < packed.Pixels; ++i) {
            const int64_t x = gi * packed.Pixels + i;
            // The last group may reach past the right edge; its surplus pixels are decoded but not
            // written.
            if (x < width) YUVToBGR(yuv[i][0], yuv[i][1], yuv[i][2], d + 3 * x);
          }
        }
      }
    });
  } else if (planar) {
    const int64_t cw = (width + planar - 1) / planar, ch = (height + planar - 1) / planar;
    const uint8_t* yPlane = pixels;
    const uint8_t* first = yPlane + static_cast<int64_t>(width) * height;
    const uint8_t* second = first + cw * ch;
    // The chroma planes have equal size, so only their order depends on the format.
    const uint8_t* uPlane = vFirst ? second : first;
    const uint8_t* vPlane = vFirst ? first : second;
    VXParallelRows(height, work, [&](int32_t r0, int32_t r1) {
      for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* ys = yPlane + static_cast<int64_t>(width) * r;
        // Neighbouring rows share a chroma row: at factor 2, rows 4 and 5 both read chroma row 2.
        // Columns are divided in the same way below.
        const uint8_t* us = uPlane + cw * (r / planar);
        const uint8_t* vs = vPlane + cw * (r / planar);
        uint8_t* d = Row(Bitmap, topDown ? height - 1 - r : r);
        for (int32_t x = 0; x < width; ++x) YUVToBGR(ys[x], us[x / planar], vs[x / planar], d + 3 * x);
      }
    });
  }
  // Run-length and unknown compressions leave the zero-filled image.
  Bitmap->SetAllMax(false);
  return bitCount;
}

// Returns a complete DIB in one block: 40-byte header, colour table if the depth has one, then the
// rows from bottom to top. X2 and Y2 are exclusive. A null Bitmap or failed allocation gives an
// empty vector.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t DpiX, int32_t DpiY) {
  VXTraceLog("_CopyBitmaptoDIBEx: begin");
  if (!Bitmap) return {};
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  int32_t bitCount = 0;
  if (f != vx1g && f != vx24RGB && f != vx8g && f != vx8p) {
    VXTraceLog("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
    TVXBitmap copy;
    copy.Assign(static_cast<TObject*>(Bitmap));
    copy.SetPixelFormat(vx24RGB);
    // The recursion goes one level deep at most, since the copy is in a format handled directly.
    // If the conversion fails, bitCount stays 0 and only a header comes back.
    if (!copy.IsEmpty() && copy.GetPixelFormat() == vx24RGB)
      return _CopyBitmaptoDIBEx(&copy, X1, Y1, X2, Y2, DpiX, DpiY);
  } else {
    bitCount = f == vx1g ? 1 : f == vx24RGB ? 24 : 8;
  }
  const int32_t bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
  // Zero means up to the right edge, and likewise the bottom edge for Y2.
  if (X2 == 0) X2 = bw;
  if (Y2 == 0) Y2 = bh;
  // The rectangle is limited to the image, so nothing is read past its rows.
  X1 = std::clamp(X1, 0, bw);
  Y1 = std::clamp(Y1, 0, bh);
  // The lower limit is the X1 just limited, so a reversed rectangle shrinks to width 0 rather than
  // going negative.
  X2 = std::clamp(X2, X1, bw);
  Y2 = std::clamp(Y2, Y1, bh);
  const int32_t w = X2 - X1, h = Y2 - Y1;
  const int64_t rowLen = ((static_cast<int64_t>(w) * bitCount + 31) / 32) * 4;
  // Two entries for 1 bit and 256 for 8 bits, four bytes each; 24-bit pixels have no table.
  const int64_t paletteBytes = bitCount == 1 ? 8 : bitCount == 8 ? 1024 : 0;
  const int64_t size = 40 + 4 + paletteBytes + static_cast<int64_t>(h) * rowLen;
  VXTraceLog("_CopyBitmaptoDIBEx: allocate " + std::to_string(size) + " bytes");
  std::vector<uint8_t> dib;
  if (!VXRefuseOnExhaustion([&] {
        dib.assign(static_cast<size_t>(size), 0);
        return true;
      }))
    return {};
  Put32(dib.data(), 40);
  Put32(dib.data() + 4, static_cast<uint32_t>(w));
  Put32(dib.data() + 8, static_cast<uint32_t>(h));
  Put16(dib.data() + 12, 1);
  Put16(dib.data() + 14, static_cast<uint16_t>(bitCount));
  Put32(dib.data() + 16, BI_RGB);
  // The header wants pixels per metre: 72 dots per inch times 39.37 gives 2834. Fields not written
  // here keep the zeros of the fresh block.
  Put32(dib.data() + 24, static_cast<uint32_t>(Trunc(DpiX * 39.3700787)));
  Put32(dib.data() + 28, static_cast<uint32_t>(Trunc(DpiY * 39.3700787)));
  if (bitCount == 0) return dib;
  uint8_t* table = dib.data() + 40;
  uint8_t* pixels = table + paletteBytes;
  if (bitCount == 1) {
    VXTraceLog("_CopyBitmaptoDIBEx: vx1g");
    // Entry 0 is black and entry 1 white, matching the meaning of the bits in vx1g, so rows need
    // no inversion.
    Put32(table, 0);
    Put32(table + 4, 0xFFFFFFFF);
  } else if (bitCount == 8) {
    VXTraceLog("_CopyBitmaptoDIBEx: vx8g or vx8p");
    for (int i = 0; i < 256; ++i) {
      // The grey ramp serves vx8g, whose pixel values then index their own level; vx8p replaces it
      // with the bitmap's palette.
      TVXRGB c{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
      if (f == vx8p) c = Bitmap->GetPaletteColor(i);
      table[4 * i] = c.b;
      table[4 * i + 1] = c.g;
      table[4 * i + 2] = c.r;
    }
  } else {
    VXTraceLog("_CopyBitmaptoDIBEx: vx24RGB");
  }
  const int64_t srcRow = Bitmap->GetRowSize();
  VXParallelRows(h, VXRowWork({Bitmap}) < 0 ? -1 : rowLen * h * 2, [&](int32_t i0, int32_t i1) {
    for (int32_t i = i0; i < i1; ++i) {
      // Row 0 of the DIB is the last row of the rectangle, as the positive height in the header
      // requires.
      const uint8_t* s = Row(Bitmap, Y2 - 1 - i);
      uint8_t* d = pixels + rowLen * i;
      // X1 may fall inside a byte, so 1-bit rows are copied by bit position; the other depths
      // start on a byte boundary.
      if (bitCount == 1) VXCopyBits(d, s, 0, X1, w, srcRow);
      else if (bitCount == 8) std::memcpy(d, s + X1, static_cast<size_t>(w));
      else std::memcpy(d, s + 3 * static_cast<int64_t>(X1), static_cast<size_t>(w) * 3);
    }
  });
  return dib;
}

void VXStretchNearest(TVXBitmap* Source, TVXBitmap* Dest, TObject* Sender,
                      const TVXProgressEvent& OnProgress) {
  if (!Source || !Dest) return;
  const TVXPixelFormat f = Source->GetPixelFormat();
  const int32_t sw = Source->GetWidth(), sh = Source->GetHeight();
  const int32_t dw = Dest->GetWidth(), dh = Dest->GetHeight();
  // Dest must already have its size and the source's format; otherwise the call returns without
  // changing either bitmap.
  if (Dest->GetPixelFormat() != f || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  int32_t bpp = 0;
  switch (f) {
    case vx8p: case vx8g: bpp = 1; break;
    case vx16g: bpp = 2; break;
    case vx24RGB: case vxCIELab: bpp = 3; break;
    case vx32f: case vxCMYK: case vx32RGB: bpp = 4; break;
    case vxRGB48: bpp = 6; break;
    default: bpp = 0; break;
  }
  if (f != vx1g && bpp == 0) return;
  const TVXRowMapModes srcModes = Source->GetRowMapModes(), dstModes = Dest->GetRowMapModes();
  // Source is only read and Dest only written, so file-mapped rows skip the transfer they do not
  // need. The previous modes are put back at the end.
  Source->SetRowMapModes(TVXRowMapModes{vxrmLoad});
  Dest->SetRowMapModes(TVXRowMapModes{vxrmStore});
  std::vector<int32_t> xmap(static_cast<size_t>(dw));
  // Source columns are worked out once for all rows. From 3 to 7 pixels the map is 0, 0, 0, 1, 1,
  // 2, 2; the limit guards against a product that rounds up to sw.
  for (int32_t i = 0; i < dw; ++i)
    xmap[static_cast<size_t>(i)] = std::min(Trunc(static_cast<double>(sw) / dw * i), sw - 1);
  // Each destination row copies from one source row: bands of rows (one at a time
  // when either maps its rows from a file).
  int32_t lastPer = -1;
  VXParallelRows(
      dh, VXRowWork({Source, Dest}),
      [&](int32_t j0, int32_t j1) {
        // Each band has its own row buffer and its own lastY, so bands do not disturb one another.
        std::vector<uint8_t> srow(static_cast<size_t>(Source->GetRowSize()));
        int32_t lastY = -1;
        for (int32_t j = j0; j < j1; ++j) {
          const int32_t sy = std::min(Trunc(static_cast<double>(sh) / dh * j), sh - 1);
          // When enlarging, neighbouring destination rows often come from the same source row,
          // which is then fetched only once.
          if (sy != lastY) {
            std::memcpy(srow.data(), Row(Source, sy), srow.size());
            lastY = sy;
          }
          uint8_t* d = Row(Dest, j);
          if (f == vx1g) {
            for (int32_t i = 0; i < dw; ++i) {
              const int32_t sx = xmap[static_cast<size_t>(i)];
              const uint8_t b = static_cast<uint8_t>(0x80u >> (i & 7));
              // Both outcomes write the bit, because a Dest row mapped for storing only may hold
              // old contents.
              if (srow[static_cast<size_t>(sx >> 3)] & (0x80 >> (sx & 7))) d[i >> 3] |= b;
              else d[i >> 3] &= static_cast<uint8_t>(~b);
            }
          } else {
            for (int32_t i = 0; i < dw; ++i)
              std::memcpy(d + static_cast<int64_t>(i) * bpp,
                          srow.data() + static_cast<int64_t>(xmap[static_cast<size_t>(i)]) * bpp, static_cast<size_t>(bpp));
          }
        }
      },
      !OnProgress ? TVXRowsDoneProc{} : TVXRowsDoneProc([&](int32_t done) {
        const int32_t per = Trunc((done - 1) * 100.0 / (dh + 0.5));
        // Reports a percentage only when it changes, so tall images do not call the handler for
        // the same value again and again.
        if (per != lastPer) {
          OnProgress(Sender, per);
          lastPer = per;
        }
      }));
  Source->SetRowMapModes(srcModes);
  Dest->SetRowMapModes(dstModes);
}

namespace {

// Whether the picture has exactly two colours.
bool HasTwoColors(TVXBitmap* Source) {
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  // Packed colours are never negative, so -1 can mark a colour not found yet.
  int32_t c0 = -1, c1 = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TVXRGB c = Source->GetPixelRGB(x, y);
      const int32_t p = c.r << 16 | c.g << 8 | c.b;
      if (c0 < 0) c0 = p;
      else if (p != c0 && c1 < 0) c1 = p;
      else if (p != c0 && p != c1) return false;
    }
  return c1 >= 0;
}

}  // namespace

std::unique_ptr<TVXBitmap> VXTwoColorsTo1Bit(TVXBitmap* Source, TVXRGB& Color0, TVXRGB& Color1) {
  bool noMemory = false;
  return VXTwoColorsTo1Bit(Source, Color0, Color1, noMemory);
}

// Returns the 1-bit picture only if Source has exactly two colours, with the darker in Color0 as
// bit 0. NoMemory tells a failed allocation from an unsuitable picture. Color0 and Color1 may have
// been overwritten even when the result is null.
std::unique_ptr<TVXBitmap> VXTwoColorsTo1Bit(TVXBitmap* Source, TVXRGB& Color0, TVXRGB& Color1, bool& NoMemory) {
  NoMemory = false;
  if (!Source) return nullptr;
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  if (w <= 0 || h <= 0) return nullptr;
  auto result = std::make_unique<TVXBitmap>();
  if (!result->Allocate(w, h, vx1g)) {
    // Only a picture of two colours needed the copy.
    NoMemory = HasTwoColors(Source);
    return nullptr;
  }
  int found = 0;
  int32_t c0 = -1, c1 = -1;
  for (int32_t y = 0; y < h; ++y) {
    // The row is collected here from zeros, so only pixels of the second colour need a bit set and
    // the unused bits at the end are 0.
    std::vector<uint8_t> bits(static_cast<size_t>((w + 7) / 8), 0);
    for (int32_t x = 0; x < w; ++x) {
      const TVXRGB c = Source->GetPixelRGB(x, y);
      const int32_t p = c.r << 16 | c.g << 8 | c.b;
      if (found == 0) {
        c0 = p;
        Color0 = c;
        found = 1;
      } else if (p != c0 && found == 1) {
        c1 = p;
        Color1 = c;
        found = 2;
      } else if (p != c0 && p != c1) {
        // A third colour ends the scan at once; the partly filled result is freed by its
        // unique_ptr.
        return nullptr;
      }
      if (p != c0) bits[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
    std::memcpy(Row(result.get(), y), bits.data(), bits.size());
  }
  // Reaching this point with one colour means a uniform picture, which is not converted.
  if (found != 2) return nullptr;
  auto grey = [](const TVXRGB& c) {
    return Round((static_cast<double>(c.r) * VXGrayRedWeight + c.g * VXGrayGreenWeight + c.b * VXGrayBlueWeight) / 100);
  };
  // Bits were given by order of appearance, but 1 has to mean the lighter colour. If white came
  // first and black second, all bits are flipped and the colours swapped together; equal greys
  // keep their order.
  if (grey(Color1) < grey(Color0)) {
    const int32_t n = (w + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = Row(result.get(), y);
      for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~d[i]);
    }
    std::swap(Color0, Color1);
  }
  return result;
}
