// The icon and cursor codecs: directory probes, the entry reader (DIB entries of 1,
// 4, 8, 24 and 32 bits with their AND masks, PNG-compressed entries), the multi-
// entry icon writer, and the path from an icon handle to a picture.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bmpfilt.h"
#include "gdi.h"
#include "graphics.h"
#include "pngfilt.h"
#include "shellapi.h"
#include "vistrelproc.h"
#include "vxcodecbytes.h"
#include "vxquantize.h"
#include "vxsettings.h"
#include "vxwritecopy.h"

namespace {

// Reads and writes icon and cursor directories and the images they point to, and turns icon
// handles into pictures. Reading goes from the directory to one chosen entry, then either to the
// PNG reader or through the DIB header, colour table, XOR rows and AND rows; transparency leaves
// through Mask, not through the bitmap's alpha channel. Writing reserves a blank directory,
// appends each entry's data and then goes back to fill the directory in. The handle path builds a
// small icon file in memory and sends it through the same reader. Offsets count from where the
// directory starts, not from the start of the stream.
constexpr int kDirHeader = 6;
constexpr int kDirEntry = 16;
constexpr int kInfoHeader = 40;

struct TIconEntry {
  int Width = 0, Height = 0, ColourCount = 0;
  // Which meaning applies depends on the directory type, so a cursor's Word2 must not be taken for
  // a depth.
  int Word1 = 0, Word2 = 0;  // planes and bit count, or the cursor's hot spot
  uint32_t Size = 0, Offset = 0;
};

TIconEntry ParseEntry(const uint8_t* e) {
  // Byte 3 is not kept here; the probe tests it in the raw entry.
  return TIconEntry{e[0], e[1], e[2], VXGetLE16(e + 4), VXGetLE16(e + 6), VXGetLE32(e + 8), VXGetLE32(e + 12)};
}

// The bits a colour count needs: the index of its only set bit, or one above its
// highest set bit (2 -> 1, 16 -> 4, 255 -> 8).
int BitsForColours(int Count) {
  // A count of 0 gives 0, which callers take as "unknown". Otherwise 16 has one set bit, at index
  // 4, and gives 4; 17 also has its top bit at 4 but needs 5.
  if (Count <= 0) return 0;
  int high = 31 - __builtin_clz(static_cast<unsigned>(Count));
  return (Count & (Count - 1)) == 0 ? high : high + 1;
}

// Accepts a directory only when each entry in it passes, and puts the position back whether the
// test succeeds, fails or throws.
bool ProbeDirectory(TStream* Stream, int Type) {
  const int64_t pos = Stream->GetPosition();
  bool ok = false;
  try {
    uint8_t h[kDirHeader];
    // 22 bytes are the header and one entry (6 + 16), so at least one byte of image data has to
    // follow.
    if (Stream->GetSize() - pos > 22 && VXReadExact(Stream, h, kDirHeader) && VXGetLE16(h) == 0 &&
        VXGetLE16(h + 2) == Type && VXGetLE16(h + 4) != 0) {
      ok = true;
      for (int i = 0; i < VXGetLE16(h + 4) && ok; ++i) {
        uint8_t e[kDirEntry];
        ok = VXReadExact(Stream, e, kDirEntry);
        if (!ok) break;
        const TIconEntry en = ParseEntry(e);
        // The position has just passed entry i, so an image may not start before offset 6 + 16 *
        // (i + 1): 22 for the first entry, 38 for the second.
        ok = e[3] == 0 && en.Size != 0 && en.Offset >= Stream->GetPosition() - pos;
      }
    }
  } catch (...) {
    ok = false;
  }
  Stream->SetPosition(pos);
  return ok;
}

// Reads one icon or cursor entry's image at Start + Entry.Offset.
class TIconReader {
 public:
  TIconReader(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress, bool Cursor)
      : S(Stream), B(Bitmap), P(Params), Pr(Progress), Cursor(Cursor) {}
  void Run(int64_t Start, const TIconEntry& Entry, bool Preview, TVXMask*& Mask, bool IgnoreAlpha);

 private:
  TStream* S;
  TVXBitmap* B;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  bool Cursor;
  void ReadPngEntry(int64_t At, uint32_t Size, bool Preview, TVXMask*& Mask, bool IgnoreAlpha);
};

// Decodes a copy of the entry through ReadPngStream and moves any alpha channel it produces into
// Mask. An alpha channel that is 255 throughout creates no mask.
void TIconReader::ReadPngEntry(int64_t At, uint32_t Size, bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  // The entry's bytes alone, so that the PNG reader cannot wander past them.
  const int64_t n = std::min<int64_t>(Size, S->GetSize() - At);
  // The length is negative when the entry starts beyond the end of the stream; it is raised to 0
  // before it becomes an unsigned size.
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(n, 0)));
  S->SetPosition(At);
  if (!VXReadExact(S, data.data(), static_cast<int64_t>(data.size()))) {
    VXSetAborting(Pr);
    return;
  }
  TFixedMemoryStream png(data.data(), static_cast<int64_t>(data.size()));
  B->RemoveAlphaChannel(false);
  ReadPngStream(&png, B, P, Pr, Preview);
  if (Preview || VXIsAborting(Pr) || !B->HasAlphaChannel()) return;
  TVXBitmap* alpha = B->GetAlphaChannel();
  alpha->UpdateAllMax();
  if (!IgnoreAlpha && !alpha->GetAllMax()) {
    if (!Mask) Mask = new TVXMask();
    alpha->CopyToMask(Mask);
    // The entry's transparency is part of it: without memory for it, no entry.
    if (Mask->Width != alpha->GetWidth() || Mask->Height != alpha->GetHeight()) {
      delete Mask;
      // Mask is the caller's reference, so it must be cleared along with the delete or the caller
      // would hold a dangling pointer.
      Mask = nullptr;
      VXSetAborting(Pr);
    }
  }
  // This comes last because alpha points into the bitmap's own channel and is still read above.
  B->RemoveAlphaChannel(false);
}

// Params is filled first, from the header and the directory entry together. With Preview the work
// ends there; otherwise the XOR and AND rows are read whole and merged into the bitmap and Mask.
// Failures set the abort flag and return.
void TIconReader::Run(int64_t Start, const TIconEntry& Entry, bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  const int64_t at = Start + Entry.Offset;
  uint8_t h[kInfoHeader] = {};
  S->SetPosition(at);
  // Eight bytes are enough to tell a PNG signature from an info header; for a DIB they are the
  // header size and width, so the next read continues at h + 8.
  if (!VXReadExact(S, h, 8)) {
    VXSetAborting(Pr);
    return;
  }
  if (std::memcmp(h, "\x89PNG", 4) == 0) {
    // The usual 256 x 256 icon: a whole PNG file as the entry.
    ReadPngEntry(at, Entry.Size, Preview, Mask, IgnoreAlpha);
    return;
  }
  // Headers shorter than 40 bytes are refused, since the fields used below would not all be there.
  // Longer ones are accepted, and the seek that follows skips their extra bytes to reach the
  // colour table.
  if (!VXReadExact(S, h + 8, kInfoHeader - 8) || VXGetLE32(h) < kInfoHeader) {
    VXSetAborting(Pr);
    return;
  }
  S->SetPosition(at + VXGetLE32(h));
  const int32_t hdrWidth = static_cast<int32_t>(VXGetLE32(h + 4));
  const int32_t hdrHeight = static_cast<int32_t>(VXGetLE32(h + 8));
  const int32_t ppmX = static_cast<int32_t>(VXGetLE32(h + 24)), ppmY = static_cast<int32_t>(VXGetLE32(h + 28));
  // The header holds pixels per metre: 3780 / 100 * 2.54 is 96.01, which rounds to 96 dpi. Zero or
  // negative values take the default.
  P.SetDpiX(ppmX > 0 ? Round(ppmX / 100.0 * 2.54) : VXDefaultDpiX);
  P.SetDpiY(ppmY > 0 ? Round(ppmY / 100.0 * 2.54) : VXDefaultDpiY);
  int bits = VXGetLE16(h + 14);
  // A byte cannot hold 256, so a cursor's 255 is read as 256. The table length below depends on
  // it: with 255 the last colour would be left unread and the pixel rows would start 4 bytes
  // early.
  const int colourCount = Cursor && Entry.ColourCount == 255 ? 256 : Entry.ColourCount;
  // The depth comes from the info header, then from an icon's directory entry, then from the
  // colour count. The middle step leaves out cursors because their Word2 is the hot spot.
  if (bits == 0 && !Cursor) bits = Entry.Word2;
  if (bits == 0) bits = BitsForColours(colourCount);
  if (bits == 0) {
    VXSetAborting(Pr);
    return;
  }
  if (bits <= 8) {
    P.BitsPerSample = bits;
    P.SamplesPerPixel = 1;
  } else {
    P.BitsPerSample = 8;
    P.SamplesPerPixel = bits == 32 ? 4 : 3;
  }
  int32_t w = Entry.Width, ht = Entry.Height;
  if (w == 0) w = hdrWidth;
  // The header's height covers the XOR and AND rows together, so a 256 x 256 image has 512 there
  // and a 0 in the directory byte.
  if (ht == 0) ht = hdrHeight / 2;
  // For icons the info header wins over a directory width that disagrees: an entry marked 32 with
  // a header of 48 x 96 is read as 48 x 48.
  if (!Cursor && Entry.Width != 0 && hdrWidth != 0 && Entry.Width != hdrWidth && hdrWidth < 2048 &&
      hdrHeight < 2048) {
    w = hdrWidth;
    ht = hdrHeight / 2;
  }
  if (Cursor) {
    P.SamplesPerPixel = 1;
    P.BitsPerSample = bits;
    P.CURXHotSpot = Entry.Word1;
    P.CURYHotSpot = Entry.Word2;
  }
  if (!VXSaneImageSize(w, ht) || bits > 32) {
    VXSetAborting(Pr);
    return;
  }
  // Both row lengths are in bytes, padded to 32 bits: 20 pixels take 12 bytes at 4 bits and 4
  // bytes in the AND mask.
  const int64_t xorRow = VXRowLength(w, bits, 32), andRow = VXRowLength(w, 1, 32);
  std::array<TVXRGB, 256> table{};
  int tableLen = 0;
  P.FreeColorMap();
  if (bits <= 8) {
    tableLen = 1 << bits;
    // The table's length also fixes where the pixels begin, because the rows are read straight
    // after it. A cursor takes the length from its directory entry, an icon from the header's
    // count of used colours when that is smaller than the full table: 16 used colours at 8 bits
    // mean 64 bytes instead of 1024.
    if (Cursor && colourCount > 0) tableLen = std::min(colourCount, 256);
    const uint32_t used = VXGetLE32(h + 32);
    if (!Cursor && used > 0 && used < static_cast<uint32_t>(tableLen)) tableLen = static_cast<int>(used);
    std::vector<uint8_t> raw(static_cast<size_t>(tableLen) * 4);
    S->Read(raw.data(), static_cast<int64_t>(raw.size()));
    // Each file entry has four bytes; the first three are kept in their stored order and the
    // fourth is dropped.
    for (int i = 0; i < tableLen && i < 256; ++i) table[i] = TVXRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    P.SetColorMap(table.data(), std::min(tableLen, 256));
  }
  P.Width = w;
  P.Height = ht;
  // By now Params has the size, depth, resolution and colour map; neither the bitmap nor Mask has
  // been touched.
  if (Preview) return;
  // The colour rows are stored as they are: an entry whose file cannot hold them is
  // refused before anything is allocated.
  if (xorRow * ht > S->GetSize() - S->GetPosition()) {
    VXSetAborting(Pr);
    return;
  }
  // Bilevel only for a black-and-white table: other colours would be lost.
  const bool blackWhite = bits == 1 && tableLen == 2 && table[0] == TVXRGB{0, 0, 0} && table[1] == TVXRGB{255, 255, 255};
  if (!B->Allocate(w, ht, blackWhite ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  if (!IgnoreAlpha) {
    if (!VXStartReaderMask(Mask, w, ht, Pr)) return;
    Mask->AllMax = false;
  }
  // With IgnoreAlpha this stays null, and each write to the mask below is guarded by it.
  TVXMask* mask = IgnoreAlpha ? nullptr : Mask;
  TVXByteReader in(S);
  // Missing mask rows read as 0.
  std::vector<uint8_t> xorData(static_cast<size_t>(xorRow * ht), 0), andData(static_cast<size_t>(andRow * ht), 0);
  const int64_t xorGot = in.Read(xorData.data(), static_cast<int64_t>(xorData.size()));
  const int64_t andGot = in.Read(andData.data(), static_cast<int64_t>(andData.size()));
  in.Sync();
  // The colour rows are the pixels. Below 32 bits the mask is their transparency, and
  // a cut there is a cut picture; a 32-bit icon keeps its alpha in the colours, and many
  // leave the mask out: the picture is whole without it.
  if (xorGot < static_cast<int64_t>(xorData.size()) || (bits < 32 && andGot < static_cast<int64_t>(andData.size())))
    P.DataEndedEarly = true;
  const TVXRGB background = Cursor ? P.CURBackground : P.ICOBackground;
  const bool whiteBackground = background == TVXRGB{255, 255, 255};
  bool anyAlpha = false;
  for (int32_t k = 0; k < ht; ++k) {
    // Rows are stored bottom up: in a 32-row image, file row 0 becomes picture row 31.
    const int32_t y = ht - 1 - k;
    const uint8_t* xr = &xorData[static_cast<size_t>(k * xorRow)];
    const uint8_t* ar = &andData[static_cast<size_t>(k * andRow)];
    uint8_t* row = B->Scanline(y);
    uint8_t* m = mask ? mask->Scanline(y) : nullptr;
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit means
    // transparent.
    auto andBit = [ar](int32_t x) { return (ar[x >> 3] >> (7 - (x & 7))) & 1; };
    auto* px = reinterpret_cast<TVXRGB*>(row);
    switch (bits) {
      case 1:
        if (B->GetPixelFormat() == vx1g) {
          // The bits can be copied as they are because this format was chosen only when colour 0
          // is black and colour 1 is white.
          std::memcpy(row, xr, static_cast<size_t>((w + 7) / 8));
          for (int32_t x = 0; x < w; ++x) {
            if (!andBit(x)) continue;
            if (m) m[x] = 0;
            if (whiteBackground) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
          }
        } else {
          for (int32_t x = 0; x < w; ++x) {
            const bool t = andBit(x);
            px[x] = t ? background : table[(xr[x >> 3] >> (7 - (x & 7))) & 1];
            if (t && m) m[x] = 0;
          }
        }
        break;
      case 4:
      case 8:
        for (int32_t x = 0; x < w; ++x) {
          // At 4 bits the even pixel is the high half of the byte: 0xA3 gives index 10, then 3.
          const int idx = bits == 8 ? xr[x] : ((x & 1) ? (xr[x >> 1] & 15) : (xr[x >> 1] >> 4));
          const bool t = andBit(x);
          px[x] = t ? background : table[idx];
          if (t && m) m[x] = 0;
        }
        break;
      case 24:
        std::memcpy(row, xr, static_cast<size_t>(w) * 3);
        if (m && !Cursor)
          for (int32_t x = 0; x < w; ++x)
            if (andBit(x)) m[x] = 0;
        break;
      case 32:
        for (int32_t x = 0; x < w; ++x) {
          px[x] = TVXRGB{xr[4 * x], xr[4 * x + 1], xr[4 * x + 2]};
          if (m) m[x] = xr[4 * x + 3];
          // Tracked even when there is no mask, because the test for a shortened file after the
          // loop needs it too.
          anyAlpha |= xr[4 * x + 3] != 0;
        }
        break;
      default:
        break;
    }
  }
  // 32-bit pixels without any alpha take their transparency from the AND mask, as far
  // as the file holds it: the bits it lost read as opaque, and the picture was cut.
  if (bits == 32 && !anyAlpha && andGot < static_cast<int64_t>(andData.size())) P.DataEndedEarly = true;
  // Alpha bytes that are all 0 would make the whole picture invisible, so the mask filled above is
  // overwritten from the AND rows: a set bit gives 0, a clear bit 255.
  if (bits == 32 && mask && !anyAlpha) {
    for (int32_t k = 0; k < ht; ++k) {
      const uint8_t* ar = &andData[static_cast<size_t>(k * andRow)];
      uint8_t* m = mask->Scanline(ht - 1 - k);
      for (int32_t x = 0; x < w; ++x) m[x] = ((ar[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    }
  }
  // A fully opaque icon returns no mask at all, whereas a cursor keeps its mask in either case.
  if (mask && !Cursor) {
    mask->UpdateAllMax();
    if (mask->AllMax) {
      delete Mask;
      Mask = nullptr;
    }
  }
}

// Picks the directory entry and hands it to TIconReader. A cursor's index addresses the directory
// directly; an icon's index counts only entries whose width and height bytes are both non-zero.
void ReadIconOrCursor(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                      bool Preview, TVXMask*& Mask, bool IgnoreAlpha, bool Cursor) {
  const int64_t start = Stream->GetPosition();
  uint8_t h[kDirHeader];
  if (!VXReadExact(Stream, h, kDirHeader)) {
    VXSetAborting(Progress);
    return;
  }
  if (!Cursor && h[0] == 'B' && h[1] == 'M') {
    Stream->SetPosition(start);
    ReadBmpStream(Stream, Bitmap, static_cast<int32_t>(std::min<int64_t>(Stream->GetSize(), INT32_MAX)), Params,
                  Progress, Preview, false, Mask, IgnoreAlpha);
    return;
  }
  const int count = VXGetLE16(h + 4);
  const int32_t index = Cursor ? Params.CURImageIndex : Params.ICOImageIndex;
  if (index < 0 || index >= count) {
    VXSetAborting(Progress);  // there is no such entry
    return;
  }
  std::vector<uint8_t> dir(static_cast<size_t>(count) * kDirEntry);
  if (!VXReadExact(Stream, dir.data(), static_cast<int64_t>(dir.size()))) {
    VXSetAborting(Progress);
    return;
  }
  TIconEntry chosen = ParseEntry(&dir[static_cast<size_t>(index) * kDirEntry]);
  if (!Cursor) {
    Params.ICOSizes.fill(TVXIconSize{});
    Params.ICOBitCounts.fill(0);
    int usable = 0;
    bool found = false;
    // With three entries of widths 16, 0 and 32 and non-zero heights, index 1 selects the third.
    // Counting goes on past 16 so that higher indexes can still match, though only the first 16
    // are reported in Params.
    for (int i = 0; i < count; ++i) {
      const TIconEntry e = ParseEntry(&dir[static_cast<size_t>(i) * kDirEntry]);
      if (e.Width == 0 || e.Height == 0) continue;
      if (usable < 16) {
        Params.ICOSizes[static_cast<size_t>(usable)] = TVXIconSize{e.Width, e.Height};
        Params.ICOBitCounts[static_cast<size_t>(usable)] =
            e.Word2 != 0 ? e.Word2 : e.ColourCount != 0 ? BitsForColours(e.ColourCount) : 24;
      }
      if (usable == index) {
        chosen = e;
        found = true;
      }
      ++usable;
    }
    // An index that no usable entry reaches takes the last entry of the directory.
    if (!found) chosen = ParseEntry(&dir[static_cast<size_t>(count - 1) * kDirEntry]);
  }
  TIconReader(Stream, Bitmap, Params, Progress, Cursor).Run(start, chosen, Preview, Mask, IgnoreAlpha);
}

}  // namespace

// ---- writer --------------------------------------------------------------------

namespace {

// One entry's bitmap: the picture resampled to the entry's size (a copy in Sized),
// bilevel for 1 bit and 24-bit for the other depths (a copy in Copy where it is
// converted). Nil when memory for either copy cannot be had.
TVXBitmap* EntryBitmap(TVXBitmap* Source, int32_t W, int32_t H, int Depth, std::unique_ptr<TVXBitmap>& Sized,
                       std::unique_ptr<TVXBitmap>& Copy) {
  // The result may be Source itself or a bitmap owned by Sized or Copy, so the caller must keep
  // both alive for as long as it uses the result.
  TVXBitmap* b = Source;
  if (b->GetWidth() != W || b->GetHeight() != H) {
    Sized = std::make_unique<TVXBitmap>();
    Sized->Assign(Source);
    // A copy without its memory is empty; a resampling without it says so.
    if (Sized->IsEmpty() || Sized->HasAlphaChannel() != Source->HasAlphaChannel()) return nullptr;
    TVistrelProc proc(nullptr);
    proc.SetAttachedBitmap(Sized.get());
    // A bilevel picture has no shades between its two colours, so it is resampled without a
    // filter.
    if (!proc.Resample(W, H, Sized->GetPixelFormat() == vx1g ? rfNone : rfFastLinear)) return nullptr;
    if (Sized->GetWidth() != W || Sized->GetHeight() != H) return nullptr;
    b = Sized.get();
  }
  return VXPictureInFormat(b, Depth == 1 ? vx1g : vx24RGB, Copy);
}

// Settles the depth for one entry. Code 0 looks at Params, and combinations not listed there give
// 8; unknown codes give 24.
int DepthOf(int Code, const TIOParamsVals& P) {
  switch (Code) {
    case 1: case 4: case 8: case 24: case 32: return Code;
    case 0:
      if (P.SamplesPerPixel == 1 && P.BitsPerSample == 1) return 1;
      if (P.SamplesPerPixel == 1 && P.BitsPerSample == 4) return 4;
      if (P.SamplesPerPixel == 3 && P.BitsPerSample == 8) return 24;
      if (P.SamplesPerPixel == 4 && P.BitsPerSample == 8) return 32;
      return 8;
    default: return 24;
  }
}

struct TWrittenEntry {
  int32_t W, H;
  int Depth;
  uint32_t Size, Offset;
};

// The data of one entry: info header, colour table, XOR rows, AND rows.
void EntryData(TVXBitmap* B, int Depth, TIOParamsVals& P, TVXByteWriter& Out) {
  const int32_t w = B->GetWidth(), h = B->GetHeight();
  const int tableLen = Depth <= 8 ? (1 << Depth) : 0;
  const int64_t xorRow = VXRowLength(w, Depth, 32), andRow = VXRowLength(w, 1, 32);
  TVXBitmap* alpha = B->HasAlphaChannel() ? B->GetAlphaChannel() : nullptr;
  // Only alpha 255 counts as opaque: a pixel of 254 gets its AND bit set and, at 4 or 8 bits,
  // colour index 0.
  auto opaque = [alpha](int32_t x, int32_t y) { return !alpha || alpha->GetPixel8(x, y) == 255; };
  const int32_t dpiX = P.GetDpiX() > 0 ? P.GetDpiX() : VXDefaultDpiX;
  const int32_t dpiY = P.GetDpiY() > 0 ? P.GetDpiY() : VXDefaultDpiY;
  Out.LE32(kInfoHeader);
  Out.LE32(static_cast<uint32_t>(w));
  // Doubled to count the AND rows, which the reader halves again.
  Out.LE32(static_cast<uint32_t>(2 * h));
  Out.LE16(1);
  Out.LE16(static_cast<uint32_t>(Depth));
  Out.LE32(0);
  // For 16 x 16 at 4 bits this is 8 * 16 + 4 * 16 = 192 bytes. Depths above 8 store 0.
  Out.LE32(static_cast<uint32_t>(Depth <= 8 ? xorRow * h + andRow * h : 0));
  Out.LE32(static_cast<uint32_t>(Round(dpiX / 2.54 * 100)));
  Out.LE32(static_cast<uint32_t>(Round(dpiY / 2.54 * 100)));
  Out.LE32(0);
  Out.LE32(0);
  // Palette depths keep index 0 for transparent pixels and quantise to the others.
  std::vector<TVXRGB> palette(static_cast<size_t>(std::max(tableLen - 1, 1)));
  std::unique_ptr<TVXQuantizer> quant;
  if (Depth == 4 || Depth == 8) {
    quant = std::make_unique<TVXQuantizer>(B, std::span<TVXRGB>(palette), tableLen - 1);
    // The record reports the quantiser's colours, in a map of the entry's full size.
    std::vector<TVXRGB> map(static_cast<size_t>(tableLen), TVXRGB{0, 0, 0});
    std::copy(palette.begin(), palette.end(), map.begin());
    P.SetColorMap(map.data(), tableLen);
  }
  if (Depth == 1) {
    // Black, then white: exactly the table that lets the reader keep the entry as a bilevel
    // bitmap.
    Out.LE32(0);
    Out.LE32(0x00FFFFFF);
  } else if (tableLen > 0) {
    // Index 0 is written as black ahead of the quantiser's colours, which is why the pixel loop
    // adds 1 to each index it gets.
    Out.LE32(0);
    for (const TVXRGB& c : palette) Out.Bytes(&c, 3), Out.U8(0);
  }
  std::vector<uint8_t> row(static_cast<size_t>(xorRow));
  for (int32_t y = h - 1; y >= 0; --y) {
    // Clearing is needed for each row: 4-bit pixels are merged in with OR, and the padding bytes
    // are not written otherwise.
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* s = B->Scanline(y);
    const auto* px = reinterpret_cast<const TVXRGB*>(s);
    for (int32_t x = 0; x < w; ++x) {
      switch (Depth) {
        case 1: break;
        case 24: std::memcpy(&row[3 * x], s + 3 * x, 3); break;
        case 32:
          std::memcpy(&row[4 * x], s + 3 * x, 3);
          row[4 * x + 3] = alpha ? alpha->GetPixel8(x, y) : 255;
          break;
        default: {
          const int idx = opaque(x, y) ? 1 + quant->RGBToIndex(px[x]) : 0;
          if (Depth == 8)
            row[x] = static_cast<uint8_t>(idx);
          else
            row[x >> 1] |= static_cast<uint8_t>((x & 1) ? idx : idx << 4);
        }
      }
    }
    if (Depth == 1) std::memcpy(row.data(), s, static_cast<size_t>((w + 7) / 8));
    Out.Bytes(row.data(), row.size());
  }
  std::vector<uint8_t> andBits(static_cast<size_t>(andRow));
  for (int32_t y = h - 1; y >= 0; --y) {
    std::fill(andBits.begin(), andBits.end(), 0);
    // Without an alpha channel the loop does not run, and the zero bits mark each pixel as opaque.
    for (int32_t x = 0; x < w && alpha; ++x)
      if (!opaque(x, y)) andBits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    Out.Bytes(andBits.data(), andBits.size());
  }
}

}  // namespace

// ---- entry points --------------------------------------------------------------

bool IsIcoStream(TStream* Stream) { return ProbeDirectory(Stream, 1); }
bool IsCurStream(TStream* Stream) { return ProbeDirectory(Stream, 2); }

// Reads only the header, without checking the type, and gives 0 when the stream is too short for
// it.
int32_t IcoImageCount(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t h[kDirHeader] = {};
  const bool got = VXReadExact(Stream, h, kDirHeader);
  Stream->SetPosition(pos);
  return got ? VXGetLE16(h + 4) : 0;
}

void ReadIcoStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TVXCodecProgress& Progress, TVXMask*& Mask, bool IgnoreAlpha) {
  ReadIconOrCursor(Stream, Bitmap, Params, Progress, Preview, Mask, IgnoreAlpha, false);
}

void ReadCurStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TVXCodecProgress& Progress, TVXMask*& Mask, bool IgnoreAlpha) {
  ReadIconOrCursor(Stream, Bitmap, Params, Progress, Preview, Mask, IgnoreAlpha, true);
}

void WriteIcoStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    const std::vector<TVXIconSize>& Sizes, const std::vector<int32_t>& Depths) {
  // The directory stores its count in 16 bits, so sizes beyond 65535 are dropped.
  const int n = static_cast<int>(std::min<size_t>(Sizes.size(), 65535));
  if (!Bitmap || Bitmap->IsEmpty() || n == 0) {
    VXSetAborting(Progress);
    return;
  }
  const int64_t start = Stream->GetPosition();
  TVXByteWriter head;
  head.LE16(0);
  head.LE16(1);
  head.LE16(static_cast<uint32_t>(n));
  // Holds the place of the directory, whose sizes and offsets are known only once the entries have
  // been written. An abort in between leaves these zeros in the stream.
  head.Zeros(static_cast<size_t>(n) * kDirEntry);
  VXSafeStreamWrite(Stream, Progress, head.Data.data(), static_cast<int64_t>(head.Data.size()));
  VXStartProgress(Progress, n);
  Params.FreeColorMap();
  // Anything but true colour counts as a bilevel picture for the depth code 0.
  if (Bitmap->GetPixelFormat() != vx24RGB) {
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
  }
  std::vector<TWrittenEntry> written;
  for (int i = 0; i < n; ++i) {
    VXDoProgress(Progress, i);
    if (VXIsAborting(Progress)) return;
    // A Depths list shorter than Sizes is allowed: the remaining entries use code 0.
    const int depth = DepthOf(i < static_cast<int>(Depths.size()) ? Depths[static_cast<size_t>(i)] : 0, Params);
    const int32_t w = Sizes[static_cast<size_t>(i)].Width, h = Sizes[static_cast<size_t>(i)].Height;
    std::unique_ptr<TVXBitmap> sized, copy;
    // Sides must lie in 1..1024; a size outside that aborts the whole file, not just its entry.
    TVXBitmap* b = w > 0 && h > 0 && w <= 1024 && h <= 1024 ? EntryBitmap(Bitmap, w, h, depth, sized, copy) : nullptr;
    if (!b) {
      VXSetAborting(Progress);
      return;
    }
    TVXByteWriter data;
    EntryData(b, depth, Params, data);
    // The offset has to be taken before the entry's data is written, while the position still
    // marks its start.
    written.push_back({w, h, depth, static_cast<uint32_t>(data.Data.size()),
                       static_cast<uint32_t>(Stream->GetPosition() - start)});
    VXSafeStreamWrite(Stream, Progress, data.Data.data(), static_cast<int64_t>(data.Data.size()));
  }
  if (VXIsAborting(Progress)) return;
  const int64_t end = Stream->GetPosition();
  TVXByteWriter dir;
  for (const TWrittenEntry& e : written) {
    // A side of 256 or more is written as 0, which readers take from the entry's data.
    dir.U8(e.W >= 256 ? 0 : static_cast<uint32_t>(e.W));
    dir.U8(e.H >= 256 ? 0 : static_cast<uint32_t>(e.H));
    const bool direct = e.Depth >= 24;
    // 256 colours do not fit the byte and are stored as 255, which BitsForColours still turns into
    // 8; 4 bits give 16.
    dir.U8(direct ? 0 : static_cast<uint32_t>(std::min(1 << e.Depth, 255)));
    dir.U8(0);
    dir.LE16(direct ? 1 : 0);
    dir.LE16(direct ? static_cast<uint32_t>(e.Depth) : 0);
    dir.LE32(e.Size);
    dir.LE32(e.Offset);
  }
  Stream->SetPosition(start + kDirHeader);
  VXSafeStreamWrite(Stream, Progress, dir.Data.data(), static_cast<int64_t>(dir.Data.size()));
  // Leaves the stream after the last entry, not after the directory just filled in.
  Stream->SetPosition(end);
}

// Fetches the colour bitmap at 32 bits and the mask at 1 bit, then assembles the file in memory
// and writes it in one call, so a failure before that leaves the stream untouched.
bool WriteIconHandleStream(TMemoryStream* Stream, HICON Icon) {
  try {
    ICONINFO info;
    if (!Icon || !GetIconInfo(Icon, &info)) return false;
    struct TBitmaps {
      ICONINFO& I;
      // GetIconInfo creates both bitmaps for the caller, who must delete them; the destructor does
      // so on each way out, exceptions included.
      ~TBitmaps() {
        if (I.hbmColor) DeleteObject(I.hbmColor);
        if (I.hbmMask) DeleteObject(I.hbmMask);
      }
    } owned{info};
    // A black-and-white icon has no colour bitmap, so it ends here with false.
    if (!info.hbmColor || !info.hbmMask) return false;
    HDC dc = CreateCompatibleDC(nullptr);
    struct TMemoryDC {
      HDC D;
      ~TMemoryDC() { DeleteDC(D); }
    } screen{dc};
    auto fetch = [dc](HBITMAP B, int Bits, BITMAPINFO& Info, std::vector<uint8_t>& Out) {
      BITMAP bm{};
      if (!GetObject(B, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
      Info = BITMAPINFO{};
      Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      Info.bmiHeader.biWidth = bm.bmWidth;
      // A positive height asks for bottom-up rows, the order in which an icon file stores them.
      Info.bmiHeader.biHeight = bm.bmHeight;
      Info.bmiHeader.biPlanes = 1;
      Info.bmiHeader.biBitCount = static_cast<WORD>(Bits);
      Out.assign(static_cast<size_t>(VXRowLength(bm.bmWidth, Bits, 32) * bm.bmHeight), 0);
      return GetDIBits(dc, B, 0, static_cast<UINT>(bm.bmHeight), Out.data(), &Info, DIB_RGB_COLORS) != 0;
    };
    BITMAPINFO ci, mi;
    std::vector<uint8_t> colour, mask;
    if (!fetch(info.hbmColor, 32, ci, colour) || !fetch(info.hbmMask, 1, mi, mask)) return false;
    const int32_t w = ci.bmiHeader.biWidth, h = ci.bmiHeader.biHeight;
    if (mi.bmiHeader.biWidth != w || mi.bmiHeader.biHeight != h) return false;
    TVXByteWriter f;
    f.LE16(0);
    f.LE16(1);
    f.LE16(1);
    f.U8(w >= 256 ? 0 : static_cast<uint32_t>(w));
    f.U8(h >= 256 ? 0 : static_cast<uint32_t>(h));
    f.LE16(32);  // planes x bit count in the colour-count and reserved bytes
    f.LE16(0);
    f.LE16(0);
    f.LE32(static_cast<uint32_t>(kInfoHeader + colour.size() + mask.size()));
    // The single image follows the header and its one directory entry: 6 + 16.
    f.LE32(22);
    f.LE32(kInfoHeader);
    f.LE32(static_cast<uint32_t>(w));
    f.LE32(static_cast<uint32_t>(2 * h));
    f.LE16(1);
    f.LE16(32);
    // The fields so far take 16 bytes; these zeros complete the 40-byte info header.
    f.Zeros(24);
    f.Bytes(colour.data(), colour.size());
    f.Bytes(mask.data(), mask.size());
    Stream->WriteBuffer(f.Data.data(), static_cast<int64_t>(f.Data.size()));
    return true;
  } catch (...) {
    return false;
  }
}

void IconHandleToBitmap(HICON Icon, TVXBitmap* Bitmap) {
  TMemoryStream s;
  WriteIconHandleStream(&s, Icon);
  s.SetPosition(0);
  Bitmap->RemoveAlphaChannel(false);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXMask* mask = nullptr;
  // An empty stream means that the icon could not be written, so there is nothing to read.
  if (s.GetSize() > 0) ReadIcoStream(&s, Bitmap, params, false, progress, mask, false);
  // The reader hands over ownership of the mask it allocates; this frees it after its values have
  // been copied to the alpha channel.
  std::unique_ptr<TVXMask> owned(mask);
  if (mask && !Bitmap->IsEmpty())
    if (TVXBitmap* alpha = Bitmap->GetAlphaChannel()) alpha->CopyFromMask(mask);
}

void FileIconToBitmap(const String& FileName, TVXBitmap* Bitmap) {
  TSHFileInfo info;
  try {
    SHGetFileInfo(FileName, 0, &info, SHGFI_ICON);
  } catch (...) {
    info.hIcon = nullptr;
  }
  IconHandleToBitmap(info.hIcon, Bitmap);
  // SHGFI_ICON gives the caller an icon of its own to destroy, and that must wait until the
  // picture has been made from it.
  if (info.hIcon) DestroyIcon(info.hIcon);
}
