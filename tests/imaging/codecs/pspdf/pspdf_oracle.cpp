// Oracle helpers of the PostScript and PDF writer tests.
#include "pspdf_oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace pspdf_oracle {

// Three bands of equal height, noise, stripes and solid halves. The seed is fixed, so each run
// gets the same picture.
std::unique_ptr<TVXBitmap> MakeBilevel(int32_t Width, int32_t Height) {
  auto b = std::make_unique<TVXBitmap>(Width, Height, vx1g);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < Width; ++x) {
      seed = seed * 1103515245u + 12345u;
      bool white;
      // Takes bit 16 because the lowest bit of this generator merely alternates from one step to
      // the next.
      if (y < Height / 3) white = (seed >> 16) & 1;                   // noise
      else if (y < 2 * Height / 3) white = (x / 5 + y / 3) % 2;       // stripes
      else white = x < Width / 2;                                     // solid halves
      // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under the mask 0x20.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x / 8] = static_cast<uint8_t>(white ? row[x / 8] | bit : row[x / 8] & ~bit);
    }
  }
  return b;
}

std::unique_ptr<TVXBitmap> MakeSmooth(int32_t Width, int32_t Height) {
  auto b = std::make_unique<TVXBitmap>(Width, Height, vx24RGB);
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < Width; ++x) {
      // The divisor is at least 1, so a picture one pixel wide does not divide by zero.
      row[3 * x] = static_cast<uint8_t>(255 * x / std::max(1, Width - 1));
      row[3 * x + 1] = static_cast<uint8_t>(255 * y / std::max(1, Height - 1));
      // The sine keeps this between 28 and 228, so the cast cannot wrap.
      row[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 9.0));
    }
  }
  return b;
}

void SaveText(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<TRgbImage> GhostscriptPages(const std::string& Path, int32_t Width, int32_t Height, int32_t Dpi) {
  codec_oracle::TTempPath dir("");
  const std::string pattern = dir.Get() + "-page%d.png";
  // Ghostscript replaces %d by the page number, counting from 1. Fixed media keeps the given page
  // size over the document's own, and one alpha bit turns smoothing off, so edges stay hard. At 72
  // dpi a point is one pixel.
  codec_oracle::Shell("/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r" + std::to_string(Dpi) +
                      " -dDEVICEWIDTHPOINTS=" + std::to_string(Width) + " -dDEVICEHEIGHTPOINTS=" +
                      std::to_string(Height) + " -dFIXEDMEDIA -dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile='" +
                      pattern + "' '" + Path + "' 2>&1");
  std::vector<TRgbImage> pages;
  // The first number without a file ends the list, so a failed rendering gives an empty vector.
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "-page%d.png", n);
    const std::string file = dir.Get() + name;
    if (access(file.c_str(), R_OK) != 0) break;
    pages.push_back(codec_oracle::PillowRgb(file));
    unlink(file.c_str());
  }
  return pages;
}

double Psnr(const TRgbImage& A, const TRgbImage& B) {
  // Pictures that cannot be compared score 0, which fails a minimum asked of the result.
  if (A.Rgb.size() != B.Rgb.size() || A.Rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < A.Rgb.size(); ++i) {
    const double d = double(A.Rgb[i]) - B.Rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(A.Rgb.size());
  // Equal pictures have no error to divide by and score 99. An error of 1 in each byte gives about
  // 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TRgbImage Greyed(const TRgbImage& Image) {
  TRgbImage g = Image;
  for (size_t i = 0; i + 2 < g.Rgb.size(); i += 3) {
    // The weights add up to 1000 and the 500 rounds to nearest: pure red gives 76745 / 1000 = 76,
    // and a grey pixel keeps its value.
    const int l = (Image.Rgb[i] * 299 + Image.Rgb[i + 1] * 587 + Image.Rgb[i + 2] * 114 + 500) / 1000;
    g.Rgb[i] = g.Rgb[i + 1] = g.Rgb[i + 2] = static_cast<uint8_t>(l);
  }
  return g;
}

}  // namespace pspdf_oracle
