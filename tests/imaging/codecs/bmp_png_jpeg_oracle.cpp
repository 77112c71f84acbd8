// Oracle helpers of the BMP, PNG and JPEG codec tests.
#include "bmp_png_jpeg_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "testtools.h"

namespace codec_oracle {

namespace {

// Brings pictures decoded by outside tools and pictures held in a TVXBitmap to one packed RGB
// form, so that tests can compare them byte by byte. The Pillow helpers go through Python, which
// turns a non-zero exit into a test failure and an empty result. The ImageMagick helpers call Run
// directly and leave the exit status unchecked. Paths and program texts pass through Quote before
// they reach the shell. MakePicture supplies repeatable input, and MaxDifference reduces two
// decoded pictures to one number.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single-quoted shell string cannot hold a quote, so it is closed, an escaped quote is
      // added and it is opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Run(const std::string& Command, int& Status) {
  return CaptureCommand(Command, &Status);
}

// Splits a "width height" text line from the raw samples after it: "2 1", a newline and six bytes
// give a 2 x 1 picture. Without a newline, as with the empty text of a failed Python run, the
// result stays 0 x 0.
TRgbImage ParseSized(const std::string& Out) {
  TRgbImage img;
  const size_t nl = Out.find('\n');
  if (nl == std::string::npos) return img;
  std::istringstream head(Out.substr(0, nl));
  head >> img.Width >> img.Height;
  // Just the first newline separates; later bytes of value 10 are samples.
  img.Rgb.assign(Out.begin() + static_cast<ptrdiff_t>(nl) + 1, Out.end());
  return img;
}

}  // namespace

std::string Python(const std::string& Program, const std::vector<std::string>& Args) {
  std::string cmd = "/usr/bin/python3 -c " + Quote(Program);
  for (const auto& a : Args) {
    cmd += ' ';
    cmd += Quote(a);
  }
  int status = 0;
  std::string out = Run(cmd, status);
  EXPECT_EQ(status, 0) << "oracle failed: " << Program;
  // EXPECT_EQ does not stop the test, so partial output is dropped here rather than parsed as a
  // picture.
  return status == 0 ? out : std::string();
}

std::string Shell(const std::string& Command) {
  int status = 0;
  std::string out = Run(Command, status);
  EXPECT_EQ(status, 0) << "command failed: " << Command;
  return out;
}

TRgbImage PillowRgb(const std::string& Path) {
  return ParseSized(Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
      {Path}));
}

std::vector<uint8_t> PillowBand(const std::string& Path, const std::string& Mode, const std::string& Band) {
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert(sys.argv[2])\n"
      "sys.stdout.buffer.write(im.getchannel(sys.argv[3]).tobytes())",
      {Path, Mode, Band});
  return std::vector<uint8_t>(out.begin(), out.end());
}

TRgbImage MagickRgb(const std::string& Path) {
  // ImageMagick exits non-zero on some warnings while still decoding the picture.
  int status = 0;
  // The rgb:- output below has no header, so the size needs a run of its own.
  const std::string size = Run("/usr/bin/identify -format '%w %h' " + Quote(Path) + " 2>/dev/null", status);
  TRgbImage img;
  std::istringstream(size) >> img.Width >> img.Height;
  const std::string raw = Run("/usr/bin/convert " + Quote(Path) + " -depth 8 rgb:- 2>/dev/null", status);
  img.Rgb.assign(raw.begin(), raw.end());
  return img;
}

std::vector<uint8_t> MagickAlpha(const std::string& Path) {
  int status = 0;
  const std::string raw = Run("/usr/bin/convert " + Quote(Path) + " -alpha extract -depth 8 gray:- 2>/dev/null", status);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

TRgbImage BitmapRgb(TVXBitmap* Bitmap) {
  TRgbImage img;
  img.Width = Bitmap->GetWidth();
  img.Height = Bitmap->GetHeight();
  // Widening the first factor makes the whole product size_t, beyond the int32_t range.
  img.Rgb.reserve(static_cast<size_t>(img.Width) * img.Height * 3);
  for (int32_t y = 0; y < img.Height; ++y)
    for (int32_t x = 0; x < img.Width; ++x) {
      const TVXRGB c = Bitmap->GetPixelRGB(x, y);
      img.Rgb.insert(img.Rgb.end(), {c.r, c.g, c.b});
    }
  return img;
}

// Samples are promoted to int before subtracting, so 190 - 200 is -10 and counts as 10. Two empty
// pictures of equal size give 0.
int MaxDifference(const TRgbImage& A, const TRgbImage& B) {
  if (A.Width != B.Width || A.Height != B.Height || A.Rgb.size() != B.Rgb.size()) return -1;
  int worst = 0;
  for (size_t i = 0; i < A.Rgb.size(); ++i) worst = std::max(worst, std::abs(A.Rgb[i] - B.Rgb[i]));
  return worst;
}

std::string Fixture(const std::string& Name) { return std::string(TARNWICK_TEST_DATA) + "/" + Name; }

TTempPath::TTempPath(const std::string& Suffix) {
  String name;
  const int fd = CreateUniqueFile(GetTempDirectory(), "codectest", Suffix, name);
  // Just the name is needed from here on, so the descriptor is closed at once.
  if (fd >= 0) close(fd);
  FPath = name;
}

TTempPath::~TTempPath() {
  if (!FPath.empty()) std::remove(FPath.c_str());
}

int64_t TShortStream::Write(const void* Buffer, int64_t Count) {
  // Room is measured from the current position: with a limit of 10 and position 8, a write of 8
  // passes on 2. Beyond the limit it is 0, not negative.
  const int64_t room = std::max<int64_t>(0, FLimit - GetPosition());
  return TMemoryStream::Write(Buffer, std::min(Count, room));
}

std::unique_ptr<TVXBitmap> MakePicture(int32_t Width, int32_t Height, int32_t Colours) {
  auto bmp = std::make_unique<TVXBitmap>(Width, Height, vx24RGB);
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = bmp->Scanline(y);
    for (int32_t x = 0; x < Width; ++x) {
      // Without a colour limit, x = 1, y = 2 gives v = 219 and the bytes 219, 6, 5.
      uint32_t v = static_cast<uint32_t>(x * 37 + y * 91);
      // The index takes at most Colours values, and x / 2 makes neighbouring pixels equal in
      // pairs. The unsigned product wraps, spreading small indexes over the three bytes used.
      if (Colours > 0) v = static_cast<uint32_t>((x / 2 + y) % Colours) * 2654435761u;
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>((v >> 8) + y * 3);
      row[3 * x + 2] = static_cast<uint8_t>((v >> 16) ^ (x * 5));
      // The y * 3 and x * 5 terms above would break the colour limit, so both bytes are set again
      // from v alone.
      if (Colours > 0) {
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return bmp;
}

}  // namespace codec_oracle
