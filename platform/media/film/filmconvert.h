// The conversion of a decoded frame into the reader's bottom-up 24-bit picture,
// turned and mirrored as the film's display matrix asks, as ffmpeg converts it.
#pragma once

#include <cstdint>
#include <vector>

#include "mediafile.h"

struct AVFrame;
struct SwsContext;

namespace film {

// Frames larger than this are refused: a header may claim any size.
constexpr int64_t MaxFramePixels = int64_t{1} << 26;
constexpr int32_t MaxFrameSide = 32768;

// How a stream's pictures are shown: turned by quarter turns and mirrored, as its
// display matrix asks (a phone writes one for every film shot upright). Shown pixel
// (X, Y) is stored pixel (U0 + X * UX + Y * UY, V0 + X * VX + Y * VY), where U0 and
// V0 are 0 for a step of +1 and the last column or row for a step of -1.
struct TOrientation {
  bool Swap = false;  // shown columns are stored rows: the shown size is the stored one turned
  int UX = 1, UY = 0, VX = 0, VY = 1;
};

// The orientation of a display matrix (rows a b u, c d v, x y w in 16.16 and 2.30
// fixed point; a stored point (p, q) is shown at (a p + c q, b p + d q)), as ffmpeg
// applies it when it turns frames upright. A turn that is no quarter turn is not
// applied.
TOrientation OrientationOf(const int32_t* Matrix);

// Pictures converted as ffmpeg converts them for `-pix_fmt rgb24`, so that a frame
// is the picture ffmpeg shows: by the matrix and range the frame states (as its
// scale filter takes them), with swscale's bicubic filter, in red-green-blue order
// (swscale rounds blue-green-red otherwise outside its special cases), turned where
// ffmpeg turns it, and scaled to the size the film opened with where the stream
// changes size (ffmpeg scales every frame to its first size). The last pass turns
// the rows into the bottom-up blue-green-red of a DIB.
class TFrameConverter {
 public:
  TFrameConverter() = default;
  TFrameConverter(const TFrameConverter&) = delete;
  TFrameConverter& operator=(const TFrameConverter&) = delete;
  ~TFrameConverter();
  // Src into Out, shown as Turn asks at Width x Height (the size the film states,
  // turned); Out's memory is used again. False for a frame of no size or too large,
  // or one swscale cannot convert.
  bool Convert(const AVFrame* Src, const TOrientation& Turn, int32_t Width, int32_t Height, TMediaFrame& Out);

 private:
  bool TurnPicture(const AVFrame* Src, const TOrientation& Turn);
  // Picture: Decoded, or Decoded turned, whose matrix and range it goes by.
  bool Scale(const AVFrame* Picture, const AVFrame* Decoded, int32_t Width, int32_t Height);
  SwsContext* Scaler = nullptr;
  // What Scaler was made for: the picture's size and format and the size it gives.
  int32_t FromW = 0, FromH = 0, ToW = 0, ToH = 0;
  int FromFormat = -1;
  AVFrame* Turned = nullptr;  // the picture turned in its own format
  std::vector<uint8_t> Rgb;   // the converted picture, rows from the top, unpadded
};

}  // namespace film
