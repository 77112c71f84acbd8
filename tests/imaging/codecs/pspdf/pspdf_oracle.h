// Shared by the PostScript and PDF writer tests: the pictures they write, the
// documents as bytes and files, and Ghostscript and poppler as the judges of what a
// document shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/bmp_png_jpeg_oracle.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

namespace pspdf_oracle {

using codec_oracle::TRgbImage;

// A 1-bit picture of noise, stripes and solid areas, width not a multiple of 8.
std::unique_ptr<TVXBitmap> MakeBilevel(int32_t Width, int32_t Height);
// A smooth colour picture, which JPEG keeps well.
std::unique_ptr<TVXBitmap> MakeSmooth(int32_t Width, int32_t Height);

// The bytes of a stream written by Write (a TMemoryStream), as a string.
template <typename F>
std::string Written(F&& Write) {
  TMemoryStream s;
  Write(&s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}
// What Writer (WritePostScriptStream or WritePdfStream) writes of Bitmap; Aborted,
// when given, receives the abort flag it left.
template <typename W>
std::string WrittenDocument(W&& Writer, TVXBitmap* Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr);
void SaveText(const std::string& Path, const std::string& Bytes);

// Each page of a PostScript or PDF file rendered by Ghostscript at Dpi on a page of
// Width x Height points.
std::vector<TRgbImage> GhostscriptPages(const std::string& Path, int32_t Width, int32_t Height, int32_t Dpi = 72);
// Peak signal-to-noise ratio in dB of B against A (same size).
double Psnr(const TRgbImage& A, const TRgbImage& B);
// The image as a grey picture (Pillow's L conversion), kept in RGB form.
TRgbImage Greyed(const TRgbImage& Image);

// A progress record with its own abort flag.
struct TProgressHolder {
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TProgressHolder() { Progress.Aborting = &Aborting; }
};

template <typename W>
std::string WrittenDocument(W&& Writer, TVXBitmap* Bitmap, TIOParamsVals& Params, bool* Aborted) {
  TProgressHolder p;
  std::string out = Written([&](TStream* s) { Writer(s, Bitmap, Params, p.Progress); });
  if (Aborted) *Aborted = p.Aborting;
  return out;
}

}  // namespace pspdf_oracle
