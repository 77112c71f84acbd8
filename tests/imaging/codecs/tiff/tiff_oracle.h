// Shared by the TIFF codec tests: source pictures made by Pillow, converted by
// libtiff's tiffcp, and reading a TIFF file or stream through the codec.
#pragma once

#include <memory>
#include <string>

#include "../bmp_png_jpeg_oracle.h"
#include "tiffilt.h"

namespace tiff_oracle {

// Pillow writes a picture of Mode ("RGB", "L", "1", "P", "RGBA", "CMYK", "I;16")
// W x H, uncompressed, to Path.
void MakeSource(const std::string& Path, const std::string& Mode, int W, int H);
// tiffcp with the given options from In to Out; fails the test when tiffcp does.
void TiffCp(const std::string& Options, const std::string& In, const std::string& Out);

struct TRead {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  std::unique_ptr<TIOParamsVals> Params = std::make_unique<TIOParamsVals>();
  std::unique_ptr<TVXMask> Mask;
  int32_t Pages = 0;
  bool Aborted = false;
};

// Reads page Index of a file (or of Stream) through ReadTiffStream.
TRead ReadFile(const std::string& Path, int32_t Index = 0, bool Native = false, bool IgnoreAlpha = false);
TRead ReadStream(TStream* Stream, int32_t Index = 0, bool Native = false, bool IgnoreAlpha = false);

}  // namespace tiff_oracle
