// The preset images' PNG data, encoded once from the frames' artwork with the
// library's own PNG writer: RGBA for the gold frame, RGB for the film strip and
// 8-bit palette for the wooden and chequered frames.
#include "vxpresetim.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "pngfiltw.h"
#include "presetart.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

namespace {

TVXRGB ToRGB(uint32_t Argb) {
  // The lowest byte goes to the first field and the top byte, the alpha, is dropped: 0xFF112233
  // gives {0x33, 0x22, 0x11}.
  return TVXRGB{static_cast<uint8_t>(Argb), static_cast<uint8_t>(Argb >> 8), static_cast<uint8_t>(Argb >> 16)};
}

void FillTrueColor(const TPresetFrameArt& Art, TVXBitmap& B) {
  B.Allocate(Art.Width, Art.Height, vx24RGB);
  for (int32_t y = 0; y < Art.Height; ++y)
    for (int32_t x = 0; x < Art.Width; ++x)
      B.SetPixel24(x, y, ToRGB(Art.Pixels[static_cast<std::size_t>(y) * Art.Width + x]));
}

// An 8-bit palette image of the art's colours (the art keeps to 256 of them).
void FillPalette(const TPresetFrameArt& Art, TVXBitmap& B) {
  B.Allocate(Art.Width, Art.Height, vx8p);
  std::map<uint32_t, uint8_t> index;
  for (int32_t y = 0; y < Art.Height; ++y) {
    for (int32_t x = 0; x < Art.Width; ++x) {
      // Alpha is masked off, so pixels that differ only in it share one palette entry.
      const uint32_t c = Art.Pixels[static_cast<std::size_t>(y) * Art.Width + x] & 0xFFFFFF;
      auto it = index.find(c);
      if (it == index.end()) {
        // Indexes follow the order in which colours first appear, row by row, and the limit keeps
        // the number within a byte. The size is read before the new entry goes in, so the first
        // colour gets 0.
        const auto i = static_cast<uint8_t>(std::min<std::size_t>(index.size(), 255));
        it = index.emplace(c, i).first;
        B.SetPaletteColor(i, ToRGB(c));
      }
      B.SetPixel8(x, y, it->second);
    }
  }
}

std::vector<uint8_t> EncodePng(const TPresetFrameArt& Art) {
  TVXBitmap b;
  TIOParamsVals params;
  std::unique_ptr<TVXMask> mask;
  if (Art.Kind == TPresetFrameArt::pkPalette) {
    FillPalette(Art, b);
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 8;
  } else {
    FillTrueColor(Art, b);
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 8;
  }
  // The bitmap has no room for alpha, so it travels as a separate 8-bit mask taken from the top
  // byte. For the other kinds the writer receives a null mask.
  if (Art.Kind == TPresetFrameArt::pkRGBA) {
    mask = std::make_unique<TVXMask>();
    mask->AllocateBits(Art.Width, Art.Height, 8);
    for (int32_t y = 0; y < Art.Height; ++y)
      for (int32_t x = 0; x < Art.Width; ++x)
        mask->SetPixel(x, y, static_cast<int32_t>(Art.Pixels[static_cast<std::size_t>(y) * Art.Width + x] >> 24));
    mask->AllMax = false;
  }
  TMemoryStream out;
  // The writer reaches this flag through a pointer in progress, so it has to outlive the call
  // below.
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  WritePngStream(&out, &b, params, progress, mask.get());
  // An aborted encoding yields no bytes instead of a cut-off PNG; the store then shows it as size
  // 0 with null data.
  if (aborting) return {};
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

// Each image points into a byte buffer owned by Data, so Data must stay unchanged for as long as
// the images are in use.
struct TPresetStore {
  std::vector<std::vector<uint8_t>> Data;
  std::vector<std::unique_ptr<TVXPresetImage>> Images;
  TPresetStore() {
    Data.reserve(4);
    for (const TPresetFrameArt& art : PresetFrameArt()) {
      Data.push_back(EncodePng(art));
      auto im = std::make_unique<TVXPresetImage>();
      im->DataSize = static_cast<int32_t>(Data.back().size());
      im->Data = Data.back().empty() ? nullptr : Data.back().data();
      im->InnerRect = art.Inner;
      Images.push_back(std::move(im));
    }
  }
};

}  // namespace

const std::vector<std::unique_ptr<TVXPresetImage>>& VXPresetImages() {
  static const TPresetStore store;  // made once, thread-safe, freed at exit
  return store.Images;
}
