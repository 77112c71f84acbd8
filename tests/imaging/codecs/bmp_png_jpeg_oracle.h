// Shared by the BMP, PNG and JPEG codec tests: running the independent oracles
// (Pillow and numpy through /usr/bin/python3, ImageMagick), temporary files, and
// reading a TVXBitmap back as plain RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"

namespace codec_oracle {

// Runs a Python program (with Pillow and numpy) with the given arguments and returns
// its standard output; an empty string and a test failure when it exits non-zero.
std::string Python(const std::string& Program, const std::vector<std::string>& Args = {});
// Runs a shell command and returns its standard output.
std::string Shell(const std::string& Command);

// W x H pixels, three bytes red, green, blue each, rows from the top.
struct TRgbImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgb;
  bool operator==(const TRgbImage&) const = default;
};

// The picture as Pillow decodes it, converted to RGB.
TRgbImage PillowRgb(const std::string& Path);
// One band (for example "A" of an RGBA file, or "L") as Pillow decodes it.
std::vector<uint8_t> PillowBand(const std::string& Path, const std::string& Mode, const std::string& Band);
// The picture as ImageMagick decodes it, as 8-bit RGB.
TRgbImage MagickRgb(const std::string& Path);
// The alpha as ImageMagick decodes it (transparency keys included), one byte a pixel.
std::vector<uint8_t> MagickAlpha(const std::string& Path);
// Every pixel of Bitmap through GetPixelRGB.
TRgbImage BitmapRgb(TVXBitmap* Bitmap);
// Largest difference of any sample; -1 when the sizes differ.
int MaxDifference(const TRgbImage& A, const TRgbImage& B);

// A fixture file under tests/data.
std::string Fixture(const std::string& Name);

// A file name in the temporary folder, removed when the object goes.
class TTempPath {
 public:
  explicit TTempPath(const std::string& Suffix);
  ~TTempPath();
  const std::string& Get() const { return FPath; }

 private:
  std::string FPath;
};

// A stream that accepts only Limit bytes in all and then refuses writes.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t Limit) : FLimit(Limit) {}
  int64_t Write(const void* Buffer, int64_t Count) override;

 private:
  int64_t FLimit;
};

// A memory stream that counts the reads made of it.
class TCountingStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Reads = 0;
};

// A deterministic colourful vx24RGB picture.
std::unique_ptr<TVXBitmap> MakePicture(int32_t Width, int32_t Height, int32_t Colours = 0);

}  // namespace codec_oracle
