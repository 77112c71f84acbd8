// The PNG writer over libpng 1.6. As in the reader, libpng's errors arrive by a long
// jump: everything the write owns lives in a state record of the calling frame.
#include "pngfiltw.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "graphics.h"
#include "rtltypes.h"
#include "vxbanddeflate.h"
#include "vxdib.h"
#include "vxparallel.h"
#include "vxquantize.h"
#include "vxsettings.h"
#include "vxwritecopy.h"

namespace {

// Encodes one picture as a PNG stream. WritePngStream fills a state record and hands it to
// WritePngBody, which settles sample layout, colour type and palette, writes the header chunks and
// then the image data. Large grey or RGB pictures go through WriteRowsInBands, which compresses
// outside libpng and uses it only to frame the chunks; the others go row by row through
// png_write_row. Output reaches the stream through PngWriteData, which finds the stream and the
// progress record through libpng's io pointer. An abort counts as a normal return, so only libpng
// errors become exceptions.
struct TPngWriteState {
  TStream* Stream = nullptr;
  TVXCodecProgress* Progress = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  std::unique_ptr<TVXBitmap> Temp;
  std::unique_ptr<TVXQuantizer> Quantizer;
  std::vector<TVXRGB> QuantPalette;
  std::vector<png_color> Plte;
  std::vector<String> TextKeys, TextValues;
  std::vector<png_text> Texts;
  std::vector<uint8_t> Row;
  // Runs on the normal return and on each throw from WritePngStream. Info is still null when its
  // creation failed, and then a null pointer is passed in place of its address.
  ~TPngWriteState() {
    if (Png != nullptr) png_destroy_write_struct(&Png, Info != nullptr ? &Info : nullptr);
  }
};

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// WritePngBody, and the message text is dropped.
void PngWriteError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }

// An empty handler is passed because libpng installs its own printing handler when it gets none.
void PngWriteWarning(png_structp, png_const_charp) {}

// A failed write does not raise a libpng error here; it shows in the progress record, which the
// row loop checks after each row.
void PngWriteData(png_structp Png, png_bytep Data, size_t Length) {
  auto* state = static_cast<TPngWriteState*>(png_get_io_ptr(Png));
  VXSafeStreamWrite(state->Stream, *state->Progress, Data, static_cast<int64_t>(Length));
}

// It has to exist although it does nothing: given a null flush function, libpng may install its
// default one, which treats the io pointer as a C FILE, and here that pointer is a TPngWriteState.
void PngFlushData(png_structp) {}

// Grey level of pixel x of a row of a grey-only image, as 8 or 16 bits.
uint32_t GreyAt(TVXBitmap* Image, const uint8_t* Row, int32_t x, bool Deep) {
  switch (Image->GetPixelFormat()) {
    case vx16g: {
      // The low byte comes first in memory: bytes 0x34, 0x12 give 0x1234, or 0x12 when 8 bits are
      // asked for.
      const uint32_t v = Row[2 * x] | (Row[2 * x + 1] << 8);
      return Deep ? v : v >> 8;
    }
    case vx8p: {
      const uint32_t v = Image->GetPaletteColor(Row[x]).g;
      // In a grey entry the three colours are equal, so green stands for the level. Multiplying by
      // 257 repeats the byte, so that 0 stays 0, 128 becomes 0x8080 and 255 becomes 65535.
      return Deep ? v * 257 : v;
    }
    case vx24RGB: return Deep ? Row[3 * x + 1] * 257u : Row[3 * x + 1];
    default: return Deep ? Row[x] * 257u : Row[x];
  }
}

// The libpng part of a write; false after a libpng error.
// The zlib level and strategy, and the row filter, that libpng would use for the
// writer's filter choice: 0 none, 1 sub, 2 Paeth, else the adaptive choice (none for
// sub-byte samples).
TVXPngRowFilter BandFilter(int32_t Choice, int Depth) {
  switch (Choice) {
    case 0: return vxpfNone;
    case 1: return vxpfSub;
    case 2: return vxpfPaeth;
    // WritePngBody makes the same choice for the row path with png_set_filter; a change here must
    // be made there too, or large and small pictures will be filtered differently.
    default: return Depth < 8 ? vxpfNone : vxpfAdaptive;
  }
}

// IDAT chunks of at most this many bytes carry the banded stream.
constexpr size_t kIdatChunk = size_t{1} << 20;

// Writes the pieces of one zlib stream as IDAT chunks, then the closing IEND (the
// text chunks all went out before the image data).
void WriteIdatPieces(png_structp Png, const std::vector<std::vector<uint8_t>>& Pieces) {
  // Chunk borders ignore piece borders, since a PNG reader joins the IDAT data anyway. Pieces of
  // 700,000 and 600,000 bytes become a chunk of 1,048,576 bytes (all of the first and 348,576 of
  // the second) and one of 251,424.
  size_t total = 0;
  for (const auto& p : Pieces) total += p.size();
  static const png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
  static const png_byte iend[5] = {'I', 'E', 'N', 'D', 0};
  size_t piece = 0, at = 0;
  while (total > 0) {
    const size_t chunk = std::min(total, kIdatChunk);
    png_write_chunk_start(Png, idat, static_cast<png_uint_32>(chunk));
    for (size_t left = chunk; left > 0;) {
      // A loop rather than a single test, so that empty pieces are skipped too. It cannot run past
      // the last piece, because total is the sum of these same sizes.
      while (at == Pieces[piece].size()) {
        ++piece;
        at = 0;
      }
      const size_t n = std::min(left, Pieces[piece].size() - at);
      png_write_chunk_data(Png, Pieces[piece].data() + at, n);
      at += n;
      left -= n;
    }
    png_write_chunk_end(Png);
    total -= chunk;
  }
  // png_write_end cannot be used here: it raises an error when libpng's own compressor has
  // produced no IDAT.
  png_write_chunk(Png, iend, nullptr, 0);
}

// Writes the image data of a large, not interlaced picture whose rows need no
// palette lookup: the rows are filtered and compressed in bands on every core.
// False when the picture is not one of those (the caller writes row by row).
bool WriteRowsInBands(TPngWriteState& St, TVXBitmap* Work, TVXMask* Mask, bool Alpha, int ColourType, int Depth,
                      const TIOParamsVals& Params, TVXCodecProgress& Progress) {
  const int32_t W = Work->GetWidth(), H = Work->GetHeight();
  const bool rgb = ColourType == PNG_COLOR_TYPE_RGB || ColourType == PNG_COLOR_TYPE_RGB_ALPHA;
  const bool grey = ColourType == PNG_COLOR_TYPE_GRAY;
  // All three ways of returning false come before any output, so the caller can still write the
  // same picture row by row.
  if (Params.PNGInterlaced || !(rgb || grey) || H < 2) return false;
  const int32_t channels = ColourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : ColourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  // Bytes of one row without the filter byte. For W = 100 that is 13 at 1 bit, 100 for 8-bit grey,
  // 200 for 16-bit grey, 300 for RGB and 400 for RGBA.
  const size_t rowBytes = Depth == 1 ? static_cast<size_t>((W + 7) / 8)
                                     : static_cast<size_t>(W) * static_cast<size_t>(channels * Depth / 8);
  if (VXRowWork({Work}) < 0 || VXParallelThreads() < 2 || !VXParallelWorth(static_cast<int64_t>(rowBytes) * H * 8))
    return false;
  // A single band would only add the cost of the bands' bookkeeping (and report
  // its progress once).
  if (VXDeflateBandRows(H, rowBytes) * 2 > H) return false;
  const TVXPixelFormat wfmt = Work->GetPixelFormat();
  TVXBandDeflateParams p;
  p.Rows = H;
  p.RowBytes = rowBytes;
  // The distance in bytes to the matching byte of the pixel on the left, as PNG filters define it:
  // 4 for RGBA, 2 for 16-bit grey, and 1 for 1-bit rows, where a pixel is smaller than a byte.
  p.FilterBpp = Depth == 1 ? 1 : channels * Depth / 8;
  p.Filter = BandFilter(Params.PNGFilter, Depth);
  p.Level = std::clamp(Params.PNGCompression, 0, 9);
  p.Strategy = p.Filter == vxpfNone ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  p.Abort = Progress.Aborting;
  // Produces row y in the byte order of the file. Bands are worked on in parallel, so calls for
  // different rows may overlap: the function writes nothing but out, and must stay that way.
  p.Row = [&](int32_t y, uint8_t* out) {
    const uint8_t* src = Work->Scanline(y);
    // These rows already have the file's layout and are copied whole.
    if (Depth == 1 || (grey && Depth == 8 && wfmt == vx8g)) {
      std::memcpy(out, src, rowBytes);
      return;
    }
    // Red and blue are swapped by hand, because png_set_bgr acts only on rows that pass through
    // png_write_row.
    if (rgb) {
      const uint8_t* m = Alpha ? Mask->Scanline(y) : nullptr;
      for (int32_t x = 0; x < W; ++x, out += channels, src += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
        // Four channels occur only with alpha, so m is not null here. A 1-bit mask keeps its
        // leftmost pixel in the top bit: x = 10 tests 0x20 in byte 1.
        if (channels == 4)
          out[3] = Mask->BitsPerPixel == 8 ? m[x] : ((m[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
      }
      return;
    }
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t v = GreyAt(Work, src, x, Depth == 16);
      // PNG stores 16-bit samples high byte first.
      if (Depth == 16) {
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
      } else {
        out[x] = static_cast<uint8_t>(v);
      }
    }
  };
  p.Progress = [&](int32_t done) {
    Progress.RowCounter = done;
    VXDoProgress(Progress, done);
  };
  const auto pieces = VXDeflatePngRows(p);
  // True keeps the caller from starting the row loop after an abort. No image data and no IEND
  // have been written then.
  if (pieces.empty()) return true;  // aborted: the caller's flag says so
  WriteIdatPieces(St.Png, pieces);
  return true;
}

bool WritePngBody(TPngWriteState& St, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                  TVXMask* Mask) {
  png_structp png = St.Png;
  png_infop info = St.Info;
  // Must stand before the libpng calls below: an error in one of them returns here a second time
  // with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &St, PngWriteData, PngFlushData);

  const bool onePlane = Params.SamplesPerPixel == 1;
  if (onePlane && Params.BitsPerSample != 1 && Params.BitsPerSample != 8 && Params.BitsPerSample != 16)
    Params.BitsPerSample = 8;
  const int32_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // A mask of another size cannot say which pixel it covers: it is not used.
  const bool alpha = Mask != nullptr && !Mask->AllMax && Mask->Width == W && Mask->Height == H;

  // The image rows come from, in a format the row loop below reads directly.
  const TVXPixelFormat fmt = Bitmap->GetPixelFormat();
  TVXPixelFormat wanted = fmt;
  if (onePlane && Params.BitsPerSample == 1) {
    // One-bit output is plain grey of depth 1; the mask plays no part in it.
    wanted = vx1g;
    if (fmt != vx1g) {
      TVXRGB c0, c1;
      bool noMemory = false;
      St.Temp = VXTwoColorsTo1Bit(Bitmap, c0, c1, noMemory);
      // Two colours without the memory of their copy would be written black and white.
      if (noMemory) png_error(png, "No image");
    }
  } else if (onePlane && !alpha) {
    // These four formats can be read by GreyAt or the palette code as they are; others are
    // converted to 24 bits first.
    if (fmt != vx8p && fmt != vx24RGB && fmt != vx8g && fmt != vx16g) wanted = vx24RGB;
  } else {
    wanted = vx24RGB;
  }
  // Temp owns a converted copy, so work must not be used after the state record is gone.
  TVXBitmap* work = St.Temp ? St.Temp.get() : VXPictureInFormat(Bitmap, wanted, St.Temp);
  // A copy that memory did not allow would leave rows the loop below cannot read.
  if (!work || work->IsEmpty() || work->GetPixelFormat() != wanted) png_error(png, "No image");
  const TVXPixelFormat wfmt = work->GetPixelFormat();

  int ctype, depth;
  bool palette = false, paletteAlpha = false;
  if (onePlane && wfmt == vx1g) {
    ctype = PNG_COLOR_TYPE_GRAY;
    depth = 1;
  } else if (onePlane) {
    if (alpha) {
      palette = paletteAlpha = true;
      // One entry is kept back for the background, which takes index 0. At 8 or 16 bits 1 << 8
      // gives 256, cut to 255, so the file's palette has 1 + 255 = 256 entries, the most that PNG
      // allows.
      const int32_t colours = std::min(1 << std::min(Params.BitsPerSample, 8), 255);
      St.QuantPalette.assign(static_cast<size_t>(colours), TVXRGB{});
      St.Quantizer =
          std::make_unique<TVXQuantizer>(work, std::span<TVXRGB>(St.QuantPalette), colours, Progress.Aborting);
      St.Plte.push_back(png_color{Params.PNGBackground.r, Params.PNGBackground.g, Params.PNGBackground.b});
      for (const TVXRGB& c : St.QuantPalette) St.Plte.push_back(png_color{c.r, c.g, c.b});
    } else {
      // The vector gets its full size before the quantizer sees it through the span; the palette
      // is read back from it afterwards.
      St.QuantPalette.assign(256, TVXRGB{});
      St.Quantizer = std::make_unique<TVXQuantizer>(work, std::span<TVXRGB>(St.QuantPalette), 256, Progress.Aborting);
      // A grey result needs no palette and is written as grey samples of the requested depth.
      if (!St.Quantizer->IsGray) {
        palette = true;
        for (const TVXRGB& c : St.QuantPalette) St.Plte.push_back(png_color{c.r, c.g, c.b});
      }
    }
    ctype = palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
    // Palette files use 8 bits, since the row loop stores one index per byte, even when 16 bits
    // were asked for.
    depth = palette ? 8 : Params.BitsPerSample;
  } else {
    ctype = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    depth = 8;
  }

  png_set_IHDR(png, info, static_cast<png_uint_32>(W), static_cast<png_uint_32>(H), depth, ctype,
               Params.PNGInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_set_PLTE(png, info, St.Plte.data(), static_cast<int>(St.Plte.size()));
    if (paletteAlpha) {
      // One tRNS value covers index 0 only; palette entries without a value are opaque by the PNG
      // standard.
      png_byte transparent = 0;
      png_set_tRNS(png, info, &transparent, 1, nullptr);
    }
  }
  const int32_t dpiX = Params.GetDpiX() > 0 ? Params.GetDpiX() : VXDefaultDpiX;
  const int32_t dpiY = Params.GetDpiY() > 0 ? Params.GetDpiY() : VXDefaultDpiY;
  // pHYs holds whole pixels per metre: 96 dpi gives 3779.5, stored as 3780, and 300 dpi gives
  // 11811.
  png_set_pHYs(png, info, static_cast<png_uint_32>(Round(dpiX * 100.0 / 2.54)),
               static_cast<png_uint_32>(Round(dpiY * 100.0 / 2.54)), PNG_RESOLUTION_METER);
  switch (Params.PNGFilter) {
    case 0: png_set_filter(png, 0, PNG_FILTER_NONE); break;
    case 1: png_set_filter(png, 0, PNG_FILTER_SUB); break;
    case 2: png_set_filter(png, 0, PNG_FILTER_PAETH); break;
    // No call, so that libpng keeps its own default filter choice.
    default: break;
  }
  png_color_16 background{};
  const TVXRGB bg = Params.PNGBackground;
  if (St.Quantizer) {
    // With a transparent entry the background is entry 0 itself; otherwise the quantizer finds the
    // index, which also serves as the grey level. At 16 bits, level 128 is widened to 32896.
    const int32_t index = paletteAlpha ? 0 : St.Quantizer->RGBToIndex(bg);
    background.index = static_cast<png_byte>(index);
    background.gray = static_cast<png_uint_16>(depth == 16 ? index * 257 : index);
  } else {
    background.red = static_cast<png_uint_16>(bg.r * 257);
    background.green = static_cast<png_uint_16>(bg.g * 257);
    background.blue = static_cast<png_uint_16>(bg.b * 257);
  }
  png_set_bKGD(png, info, &background);
  png_set_compression_level(png, std::clamp(Params.PNGCompression, 0, 9));
  png_set_bgr(png);

  // A key without a value, or a value without a key, is left out.
  const int textCount = std::min(Params.PNGTextKeys.GetCount(), Params.PNGTextValues.GetCount());
  for (int i = 0; i < textCount; ++i) {
    St.TextKeys.push_back(Params.PNGTextKeys.Get(i));
    St.TextValues.push_back(Params.PNGTextValues.Get(i));
  }
  // A second loop is needed because png_text holds bare pointers into the strings. Taken while the
  // vectors still grow, they could be left dangling when the strings move.
  for (int i = 0; i < textCount; ++i) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = St.TextKeys[static_cast<size_t>(i)].data();
    t.text = St.TextValues[static_cast<size_t>(i)].data();
    t.text_length = St.TextValues[static_cast<size_t>(i)].size();
    St.Texts.push_back(t);
  }
  if (!St.Texts.empty()) png_set_text(png, info, St.Texts.data(), static_cast<int>(St.Texts.size()));

  // Everything set on info up to here goes out ahead of the image data, so the settings above must
  // come first.
  png_write_info(png, info);
  // Seven passes for an interlaced file, else one. Progress counts every row once per pass.
  const int passes = png_set_interlace_handling(png);
  VXStartProgress(Progress, int64_t{H} * passes);
  Progress.RowCounter = 0;
  const bool deep = depth == 16;
  // Size of the conversion buffer; 0 means that the rows are handed to libpng straight from the
  // picture, as RGB and 1-bit rows are.
  const int64_t rowBytes = ctype == PNG_COLOR_TYPE_RGB_ALPHA                 ? int64_t{W} * 4
                           : ctype != PNG_COLOR_TYPE_RGB && depth > 1 ? int64_t{W} * std::max(1, depth / 8)
                                                                      : 0;
  if (passes == 1 && WriteRowsInBands(St, work, Mask, alpha, ctype, depth, Params, Progress)) return true;
  if (rowBytes > 0 && !VXAllocWorkBuffer(St.Row, rowBytes)) png_error(png, "Out of memory");
  uint8_t* out = St.Row.data();

  // Each pass offers all rows at full width; libpng picks the pixels that belong to the pass.
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* src = work->Scanline(y);
      const uint8_t* m = alpha ? Mask->Scanline(y) : nullptr;
      if (ctype == PNG_COLOR_TYPE_RGB || (ctype == PNG_COLOR_TYPE_GRAY && depth == 1)) {
        png_write_row(png, src);
      } else {
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t maskValue =
              m == nullptr ? 255 : Mask->BitsPerPixel == 8 ? m[x] : ((m[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
          if (ctype == PNG_COLOR_TYPE_RGB_ALPHA) {
            // The colours stay in blue, green, red order, since png_set_bgr makes libpng swap
            // them.
            std::memcpy(out + 4 * x, src + 3 * x, 3);
            out[4 * x + 3] = maskValue;
          } else if (paletteAlpha) {
            TVXRGB c;
            std::memcpy(&c, src + 3 * x, 3);
            // The palette has no partial transparency: a mask value of 254 already turns the pixel
            // into the background entry. Opaque pixels move up by one to make room for that entry,
            // so colour 0 is stored as 1.
            out[x] = maskValue < 255 ? 0 : static_cast<uint8_t>(St.Quantizer->RGBToIndex(c) + 1);
          } else if (palette) {
            // The picture's own indices are stored without a lookup, so the PLTE entries, taken
            // from QuantPalette, have to stand in the order of the picture's palette.
            if (wfmt == vx8p) {
              out[x] = src[x];
            } else {
              TVXRGB c;
              std::memcpy(&c, src + 3 * x, 3);
              out[x] = static_cast<uint8_t>(St.Quantizer->RGBToIndex(c));
            }
          } else if (deep) {
            const uint32_t v = GreyAt(work, src, x, true);
            out[2 * x] = static_cast<uint8_t>(v >> 8);
            out[2 * x + 1] = static_cast<uint8_t>(v);
          } else {
            out[x] = static_cast<uint8_t>(GreyAt(work, src, x, false));
          }
        }
        png_write_row(png, out);
      }
      ++Progress.RowCounter;
      VXDoProgress(Progress, Progress.RowCounter);
      // True means only that libpng raised no error; the file is left without its end chunk, and
      // the abort flag tells the caller.
      if (VXIsAborting(Progress)) return true;
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void WritePngStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    TVXMask* Mask) {
  // Declared ahead of the libpng calls, so that its destructor releases the structures on each of
  // the throws below.
  TPngWriteState state;
  state.Stream = Stream;
  state.Progress = &Progress;
  state.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteError, PngWriteWarning);
  if (state.Png == nullptr) throw EInvalidGraphic("Error on creating PNG");
  state.Info = png_create_info_struct(state.Png);
  if (state.Info == nullptr) throw EInvalidGraphic("Error on creating PNG");
  if (!WritePngBody(state, Bitmap, Params, Progress, Mask)) throw EInvalidGraphic("Error on creating PNG");
}
