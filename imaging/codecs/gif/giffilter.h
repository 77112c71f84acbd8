// The GIF codec: reads one image of a GIF87a or GIF89a file with its colour table,
// graphic control values and transparency, writes a picture as a one-image GIF89a
// stream, counts the images of a file and removes one. The image data goes through
// the LZW routines of the parameter record (or the library's hooks).
#pragma once

#include <cstdint>
#include <memory>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

// Reads image GIFImageIndex (0-based) at the stream's position; ImageCount returns
// the number of images of the file. Mask receives the transparency unless
// IgnoreAlpha (and is nil when no pixel is transparent). A file without the wanted
// image, bad data or an image too large sets the abort flag.
void ReadGifStream(TStream* Stream, TVXBitmap* Bitmap, int32_t& ImageCount, TIOParamsVals& Params,
                   TVXCodecProgress& Progress, bool Preview, TVXMask*& Mask, bool IgnoreAlpha);

// Reads the images of a GIF one after another in a single walk through the stream,
// for callers that want several of them (the composition of an animation's frames).
class TVXGifWalker;
class TVXGifFrameReader {
 public:
  TVXGifFrameReader(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress);
  ~TVXGifFrameReader();
  // Reads the header at the stream's position and counts the images (stored in the
  // parameters too); false, with the abort flag set, for data that is no GIF.
  bool Start(int32_t& ImageCount);
  // Reads the next image as ReadGifStream reads the image it is asked for, its
  // parameters into Params; false when there is none or it fails (the abort flag
  // tells which).
  bool ReadNext(TVXBitmap* Bitmap, TVXMask*& Mask, bool IgnoreAlpha);

 private:
  TStream* FStream;
  std::unique_ptr<TVXGifWalker> FWalker;
};

// Writes Bitmap as a one-image GIF89a stream of 2^BitsPerSample colours (1..8; one
// index less, the last, is transparent when the picture has an alpha channel).
void WriteGifStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
// Creates (or empties) the file and writes it through WriteGifStream.
void WriteGifFile(const String& FileName, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);

// Copies the file leaving out image ImageIndex and its graphic control extension;
// returns the number of images kept (with -1, the number of images). With Save the
// copy replaces the file, but only when the file was a GIF read to its end.
int32_t DeleteGifImage(const String& FileName, int32_t ImageIndex, bool Save);
