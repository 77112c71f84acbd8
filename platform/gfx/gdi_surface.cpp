// Pixel surfaces of 1 to 32 bits per pixel: memory, raw pixel access, colour
// conversion through the colour table, and writing a surface as PNG.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "gdi_internal.h"
#include "sysutils.h"
#include "vxhugepages.h"

namespace {

// Holds pixels at 1, 4, 8, 16, 24 or 32 bits in memory the surface allocates or is handed, and
// turns them into colours and PNG files. GetRaw and SetRaw move packed values in and out of a scan
// line, while RawFromColor and ColorFromRaw translate between those values and COLORREF. Up to 8
// bits a raw value is an index into ColorTable, so both translations depend on the table's current
// contents. The PNG writer first builds a complete RGB or RGBA copy through these reads and only
// then opens the output file.
bool ValidBitCount(int b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

// RGBQUAD lists blue, green, red, reserved, so {0, 0, 128, 0} is dark red.
const RGBQUAD kVga16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0},   {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},     {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0}};

}  // namespace

TSurface::TSurface(int32_t Width, int32_t Height, int32_t BitCount, bool BottomUp)
    : FWidth(Width), FHeight(Height), FBitCount(BitCount), FBottomUp(BottomUp) {
  if (Width < 0 || Height < 0 || !ValidBitCount(BitCount))
    throw EInvalidOperation(Format("Invalid surface %dx%d, %d bits", Width, Height, BitCount));
  int64_t row = DIBRowBytes(Width, BitCount);
  int64_t total = row * Height;
  // FRowSize is 32-bit, so a longer row cannot be represented; the whole surface is limited to
  // 2^40 bytes.
  if (row > std::numeric_limits<int32_t>::max() || total > (int64_t(1) << 40))
    throw EOutOfMemory("Surface too large");
  FRowSize = static_cast<int32_t>(row);
  // The pixels are the surface's only once it is whole: a colour table without its
  // memory must not leave them behind.
  std::unique_ptr<uint8_t, decltype(&std::free)> bits(nullptr, &std::free);
  // A surface with zero width or height keeps a null FBits, which the destructor can still pass to
  // free. Otherwise calloc makes each raw value start at 0.
  if (total > 0) {
    bits.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1)));
    if (!bits) throw EOutOfMemory("Out of memory for a surface");
    VXAdviseHugePages(bits.get(), total);
  }
  if (BitCount <= 8) SetDefaultColorTable();
  // Ownership passes only after the last step that can throw, because a constructor that throws
  // never gets its destructor run.
  FBits = bits.release();
  FOwned = true;
}

TSurface::TSurface(void* Bits, int32_t Width, int32_t Height, int32_t BitCount, int32_t RowSize, bool BottomUp)
    : FWidth(Width), FHeight(Height), FBitCount(BitCount), FRowSize(RowSize), FBottomUp(BottomUp),
      FBits(static_cast<uint8_t*>(Bits)) {
  // RowSize must hold a full row but may be longer: 10 pixels of 24 bits need 240 bits, so 30
  // bytes pass and 29 do not. Negative sizes fail too. The product is taken in 64 bits so that a
  // wide row cannot overflow it.
  if (Width < 0 || Height < 0 || !ValidBitCount(BitCount) || int64_t(RowSize) * 8 < int64_t(Width) * BitCount)
    throw EInvalidOperation("Invalid surface memory");
  if (BitCount <= 8) SetDefaultColorTable();
}

TSurface::~TSurface() {
  if (FOwned) std::free(FBits);
}

// Depths above 8 bits end with an empty table.
void TSurface::SetDefaultColorTable() {
  ColorTable.clear();
  if (FBitCount == 1) {
    ColorTable = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  } else if (FBitCount == 4) {
    ColorTable.assign(kVga16, kVga16 + 16);
  } else if (FBitCount == 8) {
    // The twenty static colours of the system palette at both ends (white last),
    // a 6x6x6 colour cube and a grey ramp between them.
    static const RGBQUAD kLow[10] = {{0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},     {0, 128, 128, 0},
                                     {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0},   {192, 192, 192, 0},
                                     {192, 220, 192, 0}, {240, 202, 166, 0}};
    static const RGBQUAD kHigh[10] = {{240, 251, 255, 0}, {164, 160, 160, 0}, {128, 128, 128, 0}, {0, 0, 255, 0},
                                      {0, 255, 0, 0},     {0, 255, 255, 0},   {255, 0, 0, 0},     {255, 0, 255, 0},
                                      {255, 255, 0, 0},   {255, 255, 255, 0}};
    ColorTable.assign(kLow, kLow + 10);
    // The cube starts at index 10, with blue changing fastest: index = 10 + 36r + 6g + b. Pure red
    // (r = 5) is 190 and white is 225; the ramp follows at 226 to 245 and kHigh at 246 to 255,
    // making 256 entries.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          ColorTable.push_back(RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
    for (int i = 0; i < 20; ++i) {
      uint8_t v = uint8_t(12 + i * 12);
      ColorTable.push_back(RGBQUAD{v, v, v, 0});
    }
    ColorTable.insert(ColorTable.end(), kHigh, kHigh + 10);
  }
  ColorTableChanged();
}

uint32_t TSurface::RawMask() const {
  switch (FBitCount) {
    case 1: return 1;
    case 4: return 15;
    case 8: return 255;
    case 16: return 0xFFFF;
    case 24: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
  }
}

// Coordinates are not checked here, so callers must clip x and y to the surface first.
uint32_t TSurface::GetRaw(int32_t x, int32_t y) const {
  const uint8_t* p = ScanLine(y);
  switch (FBitCount) {
    case 32: { uint32_t v; std::memcpy(&v, p + x * 4, 4); return v; }
    case 24: p += x * 3; return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    case 16: p += x * 2; return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    case 8: return p[x];
    case 4: return (x & 1) ? (p[x >> 1] & 15) : (p[x >> 1] >> 4);
    // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
    default: return (p[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void TSurface::SetRaw(int32_t x, int32_t y, uint32_t v) {
  uint8_t* p = ScanLine(y);
  switch (FBitCount) {
    case 32: std::memcpy(p + x * 4, &v, 4); break;
    case 24: p += x * 3; p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); break;
    case 16: p += x * 2; p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); break;
    case 8: p[x] = uint8_t(v); break;
    // Two pixels share a byte, the even x in the high half, so the neighbour's four bits are kept.
    case 4: {
      uint8_t& b = p[x >> 1];
      b = (x & 1) ? uint8_t((b & 0xF0) | (v & 15)) : uint8_t((b & 0x0F) | ((v & 15) << 4));
      break;
    }
    default: {
      uint8_t m = uint8_t(0x80 >> (x & 7));
      if (v & 1) p[x >> 3] |= m; else p[x >> 3] &= uint8_t(~m);
      break;
    }
  }
}

// At 32 bits the top byte comes back as 0; a caller that wants to keep the old one must merge it
// in, as BlitCoverage does.
uint32_t TSurface::RawFromColor(COLORREF c) const {
  uint32_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (FBitCount) {
    case 32:
    case 24: return (r << 16) | (g << 8) | b;
    case 16:
      // RGB(255, 128, 0) becomes 0xFC00 in 5-6-5 and 0x7E00 in 5-5-5.
      if (Is565) return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    default: break;
  }
  c &= 0xFFFFFF;
  // Cached indices are valid only for the current ColorTable. Note that this const method modifies
  // the cache.
  for (auto& e : FNearestCache)
    if (e.first == c) return e.second;
  uint32_t best = 0;
  int64_t bestD = std::numeric_limits<int64_t>::max();
  // Entries beyond what the depth can address are ignored, and an empty table yields 0. The strict
  // comparison lets the lowest index win a tie, so white in the default 8-bit table gives 225, not
  // 255.
  for (size_t i = 0; i < ColorTable.size() && i < (size_t(1) << FBitCount); ++i) {
    const RGBQUAD& q = ColorTable[i];
    int64_t dr = int64_t(q.rgbRed) - r, dg = int64_t(q.rgbGreen) - g, db = int64_t(q.rgbBlue) - b;
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) { bestD = d; best = uint32_t(i); if (d == 0) break; }
  }
  if (FNearestCache.size() > 64) FNearestCache.clear();
  FNearestCache.emplace_back(c, best);
  return best;
}

COLORREF TSurface::ColorFromRaw(uint32_t v) const {
  switch (FBitCount) {
    case 32:
    case 24: return RGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    case 16: {
      uint32_t r, g, b;
      // The high bits are repeated in the low ones so that full scale reaches 255: 63 gives 255,
      // and 32 gives 130.
      if (Is565) { r = (v >> 11) & 31; g = (v >> 5) & 63; b = v & 31; g = (g << 2) | (g >> 4); }
      else { r = (v >> 10) & 31; g = (v >> 5) & 31; b = v & 31; g = (g << 3) | (g >> 2); }
      return RGB(uint8_t((r << 3) | (r >> 2)), uint8_t(g), uint8_t((b << 3) | (b >> 2)));
    }
    default: {
      v &= RawMask();
      if (v < ColorTable.size()) {
        const RGBQUAD& q = ColorTable[v];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
      }
      // An index past the end of a short table reads as black.
      return 0;
    }
  }
}

namespace {

// The libpng part alone, so that nothing but its arguments lives across setjmp.
bool WritePngRows(FILE* f, uint32_t w, uint32_t h, int colorType, png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // With no handlers of its own, libpng reports an error in the calls below by jumping back here,
  // where setjmp then returns nonzero and the structs are freed.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool SaveSurfaceToPNG(const TSurface& Surface, const String& FileName, bool WithAlpha) {
  // PNG does not allow a zero dimension, so an empty surface is written with that side as 1, its
  // pixels left zero.
  const int w = std::max(Surface.Width(), 1), h = std::max(Surface.Height(), 1);
  const bool alpha = WithAlpha && Surface.BitCount() == 32;
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> data(size_t(w) * size_t(h) * size_t(channels), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    uint8_t* o = &data[size_t(y) * size_t(w) * size_t(channels)];
    rows[size_t(y)] = o;
    // The row pointer is set before this skip, since libpng reads all h rows.
    if (y >= Surface.Height()) continue;
    for (int x = 0; x < Surface.Width(); ++x, o += channels) {
      if (Surface.BitCount() == 32) {
        // Bytes lie in memory as blue, green, red, alpha; PNG wants red first.
        const uint8_t* p = Surface.ScanLine(y) + x * 4;
        o[0] = p[2]; o[1] = p[1]; o[2] = p[0];
        if (alpha) o[3] = p[3];
      } else {
        COLORREF c = Surface.ColorFromRaw(Surface.GetRaw(x, y));
        o[0] = GetRValue(c); o[1] = GetGValue(c); o[2] = GetBValue(c);
      }
    }
  }
  FILE* f = std::fopen(FileName.c_str(), "wb");
  if (!f) return false;
  bool ok = WritePngRows(f, uint32_t(w), uint32_t(h), alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows.data());
  // Closing comes first so that the file is closed even after a failed write, and a failed final
  // flush also returns false.
  return (std::fclose(f) == 0) && ok;
}
