// The PNG reader over libpng 1.6. libpng reports errors by a long jump, so every
// resource of a read lives in a state record owned by the calling frame and the
// frame that sets the jump point holds nothing that needs a destructor.
#include "pngfilt.h"
#include "pngfilt_rows.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "rtltypes.h"
#include "vxsettings.h"
#include "vxstreams.h"

namespace {

constexpr int64_t kMaxPngPixels = int64_t{1} << 28;
constexpr uint32_t kMaxPngSide = 1u << 20;
constexpr png_alloc_size_t kMaxPngChunk = 64u << 20;
// All the texts of a file together: compressed texts that would take more are
// skipped. Deflate inflates about a thousandfold, so a file of tens of kilobytes can
// hold tens of megabytes of text, and every megabyte kept is inflated twice by libpng
// and copied into the parameters: the total stays at a few megabytes, which real
// metadata (XMP packets, comments) stays well within, so that a small file cannot
// cost seconds and a hundred megabytes in its texts.
constexpr png_alloc_size_t kMaxPngText = 4u << 20;

// Follows the chunk layout of the bytes handed to libpng, so that a chunk whose
// claimed length runs past the end of the data is stopped when its header passes,
// before libpng allocates anything for it. Such a chunk cannot be told from a file
// cut inside it, so it ends the read as data that ends early does. Image data is
// exempt: libpng streams it, and a cut image still gives the rows its data holds.
// For that, an image data chunk cut short is handed to libpng with the length that
// is there: libpng reads a chunk's data in blocks of several kilobytes, and a block
// that the data cannot fill would lose the rows its first part holds.
class TPngChunkWatch {
 public:
  explicit TPngChunkWatch(int64_t Left) : FLeft(Left) {}
  // Bytes [FDelivered, FDelivered + Length) go to libpng; false when they complete a
  // header that claims more than the data holds.
  bool Pass(uint8_t* Data, size_t Length) {
    const int64_t from = FDelivered, to = FDelivered + static_cast<int64_t>(Length);
    FDelivered = to;
    bool fits = true;
    while (fits && FNext < to && FNext + 8 > from) {
      const int64_t a = std::max(from, FNext), b = std::min(to, FNext + 8);
      std::memcpy(FHead + (a - FNext), Data + (a - from), static_cast<size_t>(b - a));
      if (b < FNext + 8) break;  // the rest of the header comes with the next read
      const int64_t length = (int64_t{FHead[0]} << 24) | (FHead[1] << 16) | (FHead[2] << 8) | FHead[3];
      const int64_t there = std::max<int64_t>(FLeft - (FNext + 8), 0);
      const bool imageData = std::memcmp(FHead + 4, "IDAT", 4) == 0;
      fits = imageData || length <= there;
      if (imageData && length > there && FNext >= from) {
        // The whole header is in this read (libpng reads headers whole).
        uint8_t* field = Data + (FNext - from);
        field[0] = static_cast<uint8_t>(there >> 24);
        field[1] = static_cast<uint8_t>(there >> 16);
        field[2] = static_cast<uint8_t>(there >> 8);
        field[3] = static_cast<uint8_t>(there);
      }
      std::memcpy(FType, FHead + 4, 4);
      FLength = length;
      FHeaderPassed = true;
      FNext += 12 + length;
    }
    return fits;
  }
  // Whether the bytes handed over so far end with the header of an image data chunk;
  // Length is then the length the header claims.
  bool AtImageData(uint32_t& Length) const {
    if (std::memcmp(FType, "IDAT", 4) != 0 || FLength < 0 || FLength > 0x7FFFFFFF) return false;
    Length = static_cast<uint32_t>(FLength);
    return FDelivered == FNext - 4 - FLength;
  }
  // Whether a chunk header passed since the last call, and its type and length.
  bool TakeHeader(char (&Type)[4], int64_t& Length) {
    const bool passed = FHeaderPassed;
    FHeaderPassed = false;
    std::memcpy(Type, FType, 4);
    Length = FLength;
    return passed;
  }

 private:
  int64_t FLeft;           // bytes from the start of the file to the end of the data
  int64_t FDelivered = 0;  // bytes handed to libpng so far
  int64_t FNext = 8;       // where the next chunk header starts (after the signature)
  uint8_t FHead[8] = {};
  char FType[4] = {};
  int64_t FLength = 0;
  bool FHeaderPassed = false;
};

// The transparency of a natively read grey or palette picture, which libpng leaves
// to the caller: one alpha per palette index, or the grey sample that is transparent.
struct TPngKey {
  bool Present = false;
  bool Palette = false;
  std::array<uint8_t, 256> IndexAlpha{};
  uint32_t Grey = 0;
};

// Where the pixels of a decoded row go when libpng cannot write them into the bitmap
// row itself: 4-channel rows (colour to the bitmap, the fourth byte to the alpha
// channel) and packed 1-bit palette rows (each bit through the colour map). The rows
// go through a work buffer of one row: an interlaced pass delivers only its own
// pixels, and only those are copied out, so the pixels of earlier passes stay.
struct TPngRowOut {
  TVXBitmap* Bitmap = nullptr;
  TVXBitmap* Alpha = nullptr;  // for 4 channels, or a native transparency key
  uint8_t* Work = nullptr;     // the work row; nil when libpng writes the bitmap row
  bool Interlaced = false;
  int Depth = 0;
  const TVXRGB* Map = nullptr;  // for a packed palette (else 4 channels)
  const TPngKey* Key = nullptr;

  // The buffer libpng reads row Y into.
  uint8_t* Target(int32_t Y) const { return Work != nullptr ? Work : Bitmap->Scanline(Y); }
  // Completes row Y after libpng read it in Pass.
  void Finish(int32_t Y, int Pass) const;
};

struct TPngReadState {
  TStream* Stream = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  std::vector<uint8_t> Work;
  TPngChunkWatch Chunks{0};
  TPngRowOut Out;
  TPngKey Key;
  std::array<TVXRGB, 256> Map{};
  int32_t LastRow = -1;   // the row and pass of the last row read begun
  int LastPass = 0;
  png_uint_32 Height = 0;
  bool Interlaced = false;
  bool RowsRead = false;   // every row is in the picture
  bool ShortRead = false;  // the data ends before a read or a chunk claimed by a header
  bool TryDirect = false;  // plain 8-bit colour goes through the reader's own rows
  bool Retry = false;      // that path met what it leaves to libpng: read again through libpng
  int TextsCounted = 0;    // the texts libpng holds, and the bytes of their values
  png_alloc_size_t TextBytes = 0;
  ~TPngReadState() {
    if (Png != nullptr) png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr);
  }
};

void PngReadError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }

void PngReadWarning(png_structp, png_const_charp) {}

// The bytes of the values of the texts libpng holds so far.
png_alloc_size_t TextBytesSoFar(TPngReadState& St) {
  png_textp text = nullptr;
  const int count = St.Info != nullptr ? png_get_text(St.Png, St.Info, &text, nullptr) : 0;
  for (; St.TextsCounted < count; ++St.TextsCounted)
    St.TextBytes += text[St.TextsCounted].text_length + text[St.TextsCounted].itxt_length;
  return St.TextBytes;
}

// Before libpng reads a chunk: a compressed text may inflate to what is left of the
// text budget (or to its own stored size, which the data holds anyway); a text over
// that limit is skipped by libpng with a warning. Other chunks keep the chunk limit.
void LimitChunk(TPngReadState& St, const char (&Type)[4], int64_t Length) {
  png_alloc_size_t limit = kMaxPngChunk;
  if (std::memcmp(Type, "zTXt", 4) == 0 || std::memcmp(Type, "iTXt", 4) == 0) {
    const png_alloc_size_t used = TextBytesSoFar(St);
    const png_alloc_size_t left = used < kMaxPngText ? kMaxPngText - used : 0;
    limit = std::min(kMaxPngChunk, std::max(left, static_cast<png_alloc_size_t>(Length) + 1));
  }
  png_set_chunk_malloc_max(St.Png, limit);
}

void PngReadData(png_structp Png, png_bytep Data, size_t Length) {
  auto* state = static_cast<TPngReadState*>(png_get_io_ptr(Png));
  if (state->Stream->Read(Data, static_cast<int64_t>(Length)) != static_cast<int64_t>(Length) ||
      !state->Chunks.Pass(Data, Length)) {
    state->ShortRead = true;
    png_error(Png, "Read Error");
  }
  char type[4];
  int64_t length = 0;
  if (state->Chunks.TakeHeader(type, length)) LimitChunk(*state, type, length);
}

TPngKey ReadPngKey(png_structp Png, png_infop Info) {
  TPngKey key;
  png_bytep alphas = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  if (png_get_tRNS(Png, Info, &alphas, &count, &colour) == 0) return key;
  key.Present = true;
  key.Palette = png_get_color_type(Png, Info) == PNG_COLOR_TYPE_PALETTE;
  key.IndexAlpha.fill(255);
  if (key.Palette && alphas != nullptr)
    std::copy_n(alphas, std::clamp(count, 0, 256), key.IndexAlpha.begin());
  if (!key.Palette && colour != nullptr) key.Grey = colour->gray;
  return key;
}

// Alpha of one natively read row (8-bit indices or grey, or 16-bit grey in host order).
void KeyAlphaRow(const TPngKey& Key, const uint8_t* Row, uint8_t* Alpha, int32_t Width, int Depth) {
  for (int32_t x = 0; x < Width; ++x) {
    if (Key.Palette) {
      Alpha[x] = Key.IndexAlpha[Row[x]];
    } else {
      const uint32_t v = Depth == 16 ? uint32_t{Row[2 * x]} | (uint32_t{Row[2 * x + 1]} << 8) : Row[x];
      Alpha[x] = v == Key.Grey ? 0 : 255;
    }
  }
}

void TPngRowOut::Finish(int32_t Y, int Pass) const {
  if (Interlaced && !PNG_ROW_IN_INTERLACE_PASS(Y, Pass)) return;  // libpng left it alone
  const int32_t w = Bitmap->GetWidth();
  if (Work == nullptr) {
    if (Key != nullptr) KeyAlphaRow(*Key, Bitmap->Scanline(Y), Alpha->Scanline(Y), w, Depth);
    return;
  }
  const int32_t first = Interlaced ? PNG_PASS_START_COL(Pass) : 0;
  const int32_t step = Interlaced ? PNG_PASS_COL_OFFSET(Pass) : 1;
  uint8_t* dst = Bitmap->Scanline(Y);
  if (Map == nullptr) {
    uint8_t* a = Alpha->Scanline(Y);
    for (int32_t x = first; x < w; x += step) {
      std::memcpy(dst + 3 * x, Work + 4 * x, 3);
      a[x] = Work[4 * x + 3];
    }
  } else {
    for (int32_t x = first; x < w; x += step) {
      const bool set = (Work[x >> 3] & (0x80 >> (x & 7))) != 0;
      std::memcpy(dst + 3 * x, &Map[set ? 1 : 0], 3);
    }
  }
}

// Whether libpng had decoded every row when it stopped: it counts a row as done once
// the row is in the caller's buffer, before it reads on to the end of the image data.
bool EveryRowDecoded(const TPngReadState& St) {
  if (St.LastRow < 0) return false;
  return St.Interlaced ? png_get_current_pass_number(St.Png) >= 7 : png_get_current_row_number(St.Png) >= St.Height;
}

// The file's texts, those before and those after the image data that libpng has read.
void CollectPngText(png_structp Png, png_infop Info, TIOParamsVals& Params) {
  Params.PNGTextKeys.Clear();
  Params.PNGTextValues.Clear();
  png_textp text = nullptr;
  int textCount = 0;
  if (png_get_text(Png, Info, &text, &textCount) > 0) {
    for (int i = 0; i < textCount; ++i) {
      Params.PNGTextKeys.Add(String(text[i].key != nullptr ? text[i].key : ""));
      // libpng gives the length of an international text as its own field.
      const size_t length = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
      Params.PNGTextValues.Add(String(text[i].text != nullptr ? text[i].text : "", length));
    }
  }
}

// The libpng part of a read; false after a libpng error (the jump lands here).
bool ReadPngBody(TPngReadState& St, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                 bool Preview) {
  png_structp png = St.Png;
  png_infop info = St.Info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  // An ancillary chunk may not make libpng allocate more than this, nor may a file
  // hold more of them than this many.
  png_set_chunk_malloc_max(png, kMaxPngChunk);
  png_set_chunk_cache_max(png, 1000);
  png_set_read_fn(png, &St, PngReadData);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Mutated chunks would stop at their checksums before reaching the chunk and row
  // decoders; the fuzz build reads them as if the checksums were right.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &ctype, &interlace, nullptr, nullptr);

  CollectPngText(png, info, Params);
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) != 0 && background != nullptr) {
    Params.PNGBackground = TVXRGB{static_cast<uint8_t>(background->blue >> 8),
                                  static_cast<uint8_t>(background->green >> 8),
                                  static_cast<uint8_t>(background->red >> 8)};
  }

  const bool grey = ctype == PNG_COLOR_TYPE_GRAY;
  const bool palette = ctype == PNG_COLOR_TYPE_PALETTE;
  const bool native = Params.NativePixelFormat && (depth == 8 || depth == 16) && (grey || palette);
  // A transparency key (tRNS) of any colour type becomes the alpha channel.
  const bool keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // One-bit pictures stay packed unless a key makes part of them transparent.
  const bool packed = depth == 1 && (grey || palette) && !keyed;
  if (native) {
    if (depth == 16) png_set_swap(png);
  } else {
    if (keyed) png_set_tRNS_to_alpha(png);
    if ((palette && depth >= 2) || (grey && depth >= 2 && depth <= 7)) png_set_expand(png);
    if (depth == 16) png_set_strip_16(png);
    if (depth >= 2 && depth <= 7) png_set_packing(png);
    if ((grey || ctype == PNG_COLOR_TYPE_GRAY_ALPHA) && !packed) png_set_gray_to_rgb(png);
    if (!packed) png_set_bgr(png);
  }
  St.Key = native && keyed ? ReadPngKey(png, info) : TPngKey{};
  const TPngKey& key = St.Key;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);

  Params.Width = static_cast<int32_t>(width);
  Params.Height = static_cast<int32_t>(height);
  Params.BitsPerSample = depth;
  switch (ctype) {
    case PNG_COLOR_TYPE_RGB: Params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: Params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: Params.SamplesPerPixel = 4; break;
    default: Params.SamplesPerPixel = 1; break;
  }
  const int32_t dpiX = static_cast<int32_t>(Round(png_get_x_pixels_per_meter(png, info) / 100.0 * 2.54));
  const int32_t dpiY = static_cast<int32_t>(Round(png_get_y_pixels_per_meter(png, info) / 100.0 * 2.54));
  Params.SetDpiX(dpiX > 0 ? dpiX : VXDefaultDpiX);
  Params.SetDpiY(dpiY > 0 ? dpiY : VXDefaultDpiY);
  Params.FreeColorMap();
  // The colour map padded with black, so that no index reads past a short palette.
  std::array<TVXRGB, 256> map{};
  if (palette) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0 && count > 0) {
      count = std::min(count, 256);
      for (int i = 0; i < count; ++i) map[static_cast<size_t>(i)] = TVXRGB{entries[i].blue, entries[i].green, entries[i].red};
      Params.SetColorMap(map.data(), count);
    }
  }
  Params.PNGInterlaced = interlace != PNG_INTERLACE_NONE;
  if (Preview) return true;

  // Deflate shrinks data at most about 1032 to 1: a file too short to hold the image's
  // rows even at that ratio is refused before the image is allocated.
  const int64_t rawBytes = int64_t{height} * ((int64_t{width} * Params.SamplesPerPixel * depth + 7) / 8 + 1);
  const int64_t dataLeft = St.Stream->GetSize() - St.Stream->GetPosition();
  if (int64_t{width} * height > kMaxPngPixels || rawBytes / 1032 > dataLeft + 64) png_error(png, "Image too large");
  TVXPixelFormat format = vx24RGB;
  if (grey && packed) {
    format = vx1g;
  } else if (native) {
    format = palette ? vx8p : depth == 8 ? vx8g : vx16g;
  }
  if (!Bitmap->Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), format))
    png_error(png, "Out of memory");
  if (format == vx8p) {
    for (int i = 0; i < 256; ++i) Bitmap->SetPaletteColor(i, map[static_cast<size_t>(i)]);
  }

  const int32_t H = static_cast<int32_t>(height);
  VXStartProgress(Progress, int64_t{H} * passes);
  Progress.RowCounter = 0;
  TPngRowOut& out = St.Out;
  out.Bitmap = Bitmap;
  out.Interlaced = passes > 1;
  out.Depth = depth;
  if (channels == 4 || key.Present) {
    out.Alpha = Bitmap->GetAlphaChannel();
    if (out.Alpha == nullptr) png_error(png, "Out of memory");
    out.Alpha->SetAllMax(false);
  }
  if (key.Present) out.Key = &key;
  size_t rowBytes = 0;
  if (channels == 4) {
    rowBytes = size_t{width} * 4;
  } else if (palette && packed) {
    rowBytes = width / 8 + 1;
    St.Map = map;
    out.Map = St.Map.data();
  }
  if (rowBytes > 0) {
    if (!VXAllocWorkBuffer(St.Work, static_cast<int64_t>(rowBytes))) png_error(png, "Out of memory");
    out.Work = St.Work.data();
  }
  St.Height = height;
  St.Interlaced = passes > 1;

  uint32_t firstData = 0;
  if (St.TryDirect && passes == 1 && depth == 8 && !keyed &&
      (ctype == PNG_COLOR_TYPE_RGB || ctype == PNG_COLOR_TYPE_RGB_ALPHA) && St.Chunks.AtImageData(firstData)) {
    switch (ReadPngRowsDirect(St.Stream, firstData, channels, Bitmap, out.Alpha, Progress)) {
      case TPngRowsResult::Done: St.RowsRead = true; return true;
      case TPngRowsResult::Stopped: return true;
      case TPngRowsResult::Retry: St.Retry = true; return true;
    }
  }

  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < H; ++y) {
      St.LastRow = y;
      St.LastPass = pass;
      png_read_row(png, out.Target(y), nullptr);
      out.Finish(y, pass);
      ++Progress.RowCounter;
      VXDoProgress(Progress, Progress.RowCounter);
      if (VXIsAborting(Progress)) return true;
    }
  }
  // What follows the image data is read and checked to the end chunk: texts there
  // join the others. Ancillary chunks with a bad checksum are dropped by libpng; a
  // damaged critical chunk makes libpng fail, which the caller reports with every
  // row already in the picture.
  St.RowsRead = true;
  png_read_end(png, info);
  CollectPngText(png, info, Params);
  return true;
}

// The read itself, from a stream that buffers the caller's; true when the reader's
// own rows asked for the file to be read again through libpng.
bool ReadPngBuffered(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                     bool Preview, bool Direct) {
  TPngReadState state;
  state.Stream = Stream;
  state.TryDirect = Direct;
  state.Chunks = TPngChunkWatch(Stream->GetSize() - Stream->GetPosition());
  state.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngReadError, PngReadWarning);
  if (state.Png != nullptr) state.Info = png_create_info_struct(state.Png);
  if (state.Png == nullptr || state.Info == nullptr) {
    VXSetAborting(Progress);
    return false;
  }
  try {
    // A file that ends after its last row has lost nothing that shows: that is no
    // failure. Damage found there is, though the picture is complete. The data may
    // end while libpng finishes the image data after the last row (inside the last
    // chunk's checksum, or where the data itself ends): that row is complete too.
    if (!ReadPngBody(state, Bitmap, Params, Progress, Preview)) {
      if (!state.RowsRead && EveryRowDecoded(state)) {
        state.Out.Finish(state.LastRow, state.LastPass);
        state.RowsRead = true;
      }
      if (state.RowsRead) CollectPngText(state.Png, state.Info, Params);  // those read before it ended
      if (!(state.RowsRead && state.ShortRead)) VXSetAborting(Progress);
    }
  } catch (const EAbort&) {
    // A silent stop asked for by the caller (from its progress handler).
  }
  return state.Retry;
}

}  // namespace

bool IsPngStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t sig[8] = {};
  const int64_t got = Stream->Read(sig, 8);
  Stream->SetPosition(pos);
  return got >= 4 && png_sig_cmp(sig, 0, 4) == 0;
}

void ReadPngStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview) {
  // libpng asks for a few bytes at a time: the caller's stream is read in blocks.
  const int64_t start = Stream->GetPosition();
  TVXBufferedReadStream buffered(Stream, true, 65536);
  if (ReadPngBuffered(&buffered, Bitmap, Params, Progress, Preview, !Preview)) {
    buffered.SetPosition(0);
    ReadPngBuffered(&buffered, Bitmap, Params, Progress, Preview, false);
  }
  Stream->SetPosition(start + buffered.GetPosition());
}
