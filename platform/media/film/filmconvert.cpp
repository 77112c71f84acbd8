// Frames converted to the reader's pictures as ffmpeg converts them, and the
// orientation films ask for.
#include "filmconvert.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace film {

namespace {

int32_t RowSizeOf(int32_t Width) { return ((Width * 3) + 3) & ~3; }

bool SizeAllowed(int W, int H) {
  return W > 0 && H > 0 && W <= MaxFrameSide && H <= MaxFrameSide && int64_t{W} * H <= MaxFramePixels;
}

// Whether ffmpeg's turning filters (transpose, hflip, vflip) take pictures of Format
// as they are, so that ffmpeg turns the picture and then converts it; otherwise it
// converts first and turns the red-green-blue picture. A quarter turn needs chroma
// subsampled alike across and down; a mirror, chroma apart from the luma of packed
// pixels. Palettes and bits packed in bytes are turned after the conversion, which
// gives the same picture.
bool TurnsBeforeConverting(int Format, const TOrientation& Turn) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))) return false;
  if (Turn.Swap) return d->log2_chroma_w == d->log2_chroma_h;
  return d->log2_chroma_w == d->log2_chroma_h || d->comp[0].plane != d->comp[1].plane;
}

// The matrix and range ffmpeg's scale filter converts a frame by: the frame's
// matrix where swscale knows it apart from BT.601 (BT.601 for any other value), and
// its range where it states one. A stream's field may hold any value (MPEG-2 gives
// eight bits of it), which FFmpeg passes on as it is: the fields are read as the
// integers they hold, since a value their enum does not name may not be loaded as it.
struct TColour {
  int Space = AVCOL_SPC_BT470BG;
  int FullRange = -1;  // 0 or 1 where the frame states its range, -1 where it does not
};

template <typename TEnum>
int FieldValue(const TEnum& Field) {
  std::underlying_type_t<TEnum> value;
  static_assert(sizeof value == sizeof Field);
  std::memcpy(&value, &Field, sizeof value);
  return static_cast<int>(value);
}

TColour ColourOf(const AVFrame* Src) {
  TColour c;
  const int space = FieldValue(Src->colorspace), range = FieldValue(Src->color_range);
  if (space >= 1 && space <= 10 && space != AVCOL_SPC_YCGCO) c.Space = space;
  if (range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG) c.FullRange = range == AVCOL_RANGE_JPEG;
  return c;
}

bool Upright(const TOrientation& Turn) { return !Turn.Swap && Turn.UX > 0 && Turn.VY > 0; }

// Copies the W x H pixels of Step bytes at From (rows Stride apart) into To as Turn
// shows them (rows ToStride apart); with SwapRedBlue, pixels of three bytes in the
// other order.
template <int Step, bool SwapRedBlue>
void TurnPixels(const uint8_t* From, ptrdiff_t Stride, int W, int H, const TOrientation& Turn, uint8_t* To,
                ptrdiff_t ToStride) {
  const int outW = Turn.Swap ? H : W, outH = Turn.Swap ? W : H;
  // Byte steps through the stored picture for a step right and a step down the shown one.
  const ptrdiff_t stepX = ptrdiff_t{Step} * Turn.UX + Stride * Turn.VX;
  const ptrdiff_t stepY = ptrdiff_t{Step} * Turn.UY + Stride * Turn.VY;
  const int u0 = Turn.UX < 0 || Turn.UY < 0 ? W - 1 : 0, v0 = Turn.VX < 0 || Turn.VY < 0 ? H - 1 : 0;
  const uint8_t* origin = From + v0 * Stride + ptrdiff_t{Step} * u0;
  for (int y = 0; y < outH; ++y) {
    const uint8_t* from = origin + stepY * y;
    uint8_t* to = To + ToStride * y;
    for (int x = 0; x < outW; ++x, from += stepX, to += Step) {
      if constexpr (SwapRedBlue) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      } else {
        std::memcpy(to, from, Step);
      }
    }
  }
}

void TurnPlane(const uint8_t* From, ptrdiff_t Stride, int W, int H, int Step, const TOrientation& Turn, uint8_t* To,
               ptrdiff_t ToStride) {
  switch (Step) {
    case 1: return TurnPixels<1, false>(From, Stride, W, H, Turn, To, ToStride);
    case 2: return TurnPixels<2, false>(From, Stride, W, H, Turn, To, ToStride);
    case 3: return TurnPixels<3, false>(From, Stride, W, H, Turn, To, ToStride);
    case 4: return TurnPixels<4, false>(From, Stride, W, H, Turn, To, ToStride);
    case 6: return TurnPixels<6, false>(From, Stride, W, H, Turn, To, ToStride);
    case 8: return TurnPixels<8, false>(From, Stride, W, H, Turn, To, ToStride);
    default: break;
  }
  // Any other step, a byte at a time.
  for (int b = 0; b < Step; ++b) TurnPixels<1, false>(From + b, Stride, W, H, Turn, To + b, ToStride);
}

}  // namespace

TOrientation OrientationOf(const int32_t* Matrix) {
  TOrientation o;
  if (!Matrix) return o;
  double turn = -av_display_rotation_get(Matrix);
  if (turn != turn) return o;  // a matrix without a scale (NaN)
  turn -= 360 * std::floor(turn / 360 + 0.9 / 360);
  const int quarter = static_cast<int>(std::lround(turn / 90)) % 4;
  if (std::fabs(turn - 90.0 * quarter) > 1.0 && std::fabs(turn - 360) > 1.0) return o;
  const auto sign = [](int32_t V) { return V < 0 ? -1 : 1; };
  const int32_t a = Matrix[0], b = Matrix[1], c = Matrix[3], d = Matrix[4];
  if (quarter % 2 == 0) {
    o.UX = sign(a);
    o.VY = sign(d);
  } else {
    o.Swap = true;
    o.UX = o.VY = 0;
    o.VX = sign(c);
    o.UY = sign(b);
  }
  return o;
}

TFrameConverter::~TFrameConverter() {
  sws_freeContext(Scaler);
  av_frame_free(&Turned);
}

// Turns each plane of Src by itself into Turned, as the turning filters do.
bool TFrameConverter::TurnPicture(const AVFrame* Src, const TOrientation& Turn) {
  const int w = Turn.Swap ? Src->height : Src->width, h = Turn.Swap ? Src->width : Src->height;
  if (!Turned) Turned = av_frame_alloc();
  if (!Turned) return false;
  if (Turned->width != w || Turned->height != h || Turned->format != Src->format || !Turned->data[0]) {
    av_frame_unref(Turned);
    Turned->width = w;
    Turned->height = h;
    Turned->format = Src->format;
    if (av_frame_get_buffer(Turned, 0) < 0) return false;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Src->format));
  int steps[4] = {};
  av_image_fill_max_pixsteps(steps, nullptr, d);
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(Src->format));
  for (int p = 0; p < planes && p < 4; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int pw = AV_CEIL_RSHIFT(Src->width, chroma ? d->log2_chroma_w : 0);
    const int ph = AV_CEIL_RSHIFT(Src->height, chroma ? d->log2_chroma_h : 0);
    TurnPlane(Src->data[p], Src->linesize[p], pw, ph, steps[p], Turn, Turned->data[p], Turned->linesize[p]);
  }
  return true;
}

// Picture to Width x Height red-green-blue rows in Rgb, as ffmpeg's scale filter
// gives them: by the decoded frame's matrix and range, set on the context as the
// filter sets them for every frame.
bool TFrameConverter::Scale(const AVFrame* Picture, const AVFrame* Decoded, int32_t Width, int32_t Height) {
  if (!Scaler || FromW != Picture->width || FromH != Picture->height || FromFormat != Picture->format || ToW != Width ||
      ToH != Height) {
    sws_freeContext(Scaler);
    Scaler = sws_getContext(Picture->width, Picture->height, static_cast<AVPixelFormat>(Picture->format), Width, Height,
                            AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!Scaler) return false;
    FromW = Picture->width;
    FromH = Picture->height;
    FromFormat = Picture->format;
    ToW = Width;
    ToH = Height;
  }
  int* inverse = nullptr;
  int* table = nullptr;
  int fullIn = 0, fullOut = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(Scaler, &inverse, &fullIn, &table, &fullOut, &brightness, &contrast, &saturation) >= 0) {
    const TColour colour = ColourOf(Decoded);
    const int* coefficients = sws_getCoefficients(colour.Space);
    if (colour.FullRange >= 0) fullIn = colour.FullRange;
    sws_setColorspaceDetails(Scaler, coefficients, fullIn, coefficients, fullOut, brightness, contrast, saturation);
  }
  const size_t rowBytes = size_t{3} * static_cast<size_t>(Width);
  // Room after the last row for the converters that write whole blocks.
  Rgb.resize(rowBytes * static_cast<size_t>(Height) + 64);
  uint8_t* dst[4] = {Rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
  return sws_scale(Scaler, Picture->data, Picture->linesize, 0, Picture->height, dst, dstStride) == Height;
}

bool TFrameConverter::Convert(const AVFrame* Src, const TOrientation& Turn, int32_t Width, int32_t Height,
                              TMediaFrame& Out) {
  if (!SizeAllowed(Src->width, Src->height) || !SizeAllowed(Width, Height) || Src->format < 0) return false;
  const AVFrame* picture = Src;
  TOrientation after = Turn;  // the turn still to make after the conversion
  if (!Upright(Turn) && TurnsBeforeConverting(Src->format, Turn)) {
    if (!TurnPicture(Src, Turn)) return false;
    picture = Turned;
    after = TOrientation{};
  }
  // The size to convert to, before the turn that is still to come.
  const int w = after.Swap ? Height : Width, h = after.Swap ? Width : Height;
  if (!Scale(picture, Src, w, h)) return false;
  const int32_t outRowSize = RowSizeOf(Width);
  Out.Width = Width;
  Out.Height = Height;
  Out.RowSize = outRowSize;
  // Every byte is written below: the pixels, then each row's padding.
  Out.Bits.resize(static_cast<size_t>(outRowSize) * Height);
  // Bottom-up: the DIB's first row is the picture's last.
  TurnPixels<3, true>(Rgb.data(), ptrdiff_t{3} * w, w, h, after,
                      Out.Bits.data() + static_cast<ptrdiff_t>(outRowSize) * (Height - 1), -ptrdiff_t{outRowSize});
  const int32_t pad = outRowSize - 3 * Width;
  if (pad > 0)
    for (int32_t y = 0; y < Height; ++y) std::memset(Out.Bits.data() + static_cast<size_t>(y) * outRowSize + 3 * Width, 0, pad);
  return true;
}

}  // namespace film
