// Colour quantizers: a palette of at most N colours for an image and the index of
// the entry that stands for any colour. Exact colours when the image has few
// enough, else a variance-driven box split over a 32x32x32 colour histogram or a
// self-organising network (NeuQuant); palette images keep their palette and grey
// images get a grey ramp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "classes.h"
#include "vxdefs.h"

class TVXBitmap;

// The most colours a quantizer builds (the network; the box split makes at most 256).
constexpr int32_t kVXMaxQuantColors = 1024;

// --- box split ---------------------------------------------------------------

struct TVXQuantBox {
  double Variance = 0;
  std::array<double, 3> Mean{};                        // red, green, blue (cell units 0..31)
  int64_t Count = 0;
  std::array<std::array<uint32_t, 32>, 3> AxisHistogram{};
  std::array<int32_t, 3> Low{};                        // inclusive
  std::array<int32_t, 3> High{};                       // exclusive
};

struct TVXBoxQuantRecord {
  std::vector<uint32_t> Histogram;  // 32768 cells, r * 1024 + g * 32 + b
  std::array<TVXQuantBox, 256> Boxes{};
  std::vector<uint8_t> Lookup;      // 32768 box indexes
  int64_t PixelCount = 0;
  int32_t ColorCount = 0;
  int32_t BoxCount = 0;
  TVXBitmap* Source = nullptr;
  int32_t Width = 0, Height = 0;
};

// Builds the boxes of a vx24RGB image and writes one palette entry per box.
// Aborting (when given) is the caller's abort flag: once it is raised the picture
// is read no further and the boxes made so far stand.
TVXBoxQuantRecord* VXBoxQuantCreate(TVXBitmap* Source, std::span<TVXRGB> Palette,
                                    int32_t ColorCount, const std::atomic<bool>* Aborting = nullptr);
int32_t VXBoxQuantMap(const TVXBoxQuantRecord* Record, int32_t PackedColor);
void VXBoxQuantDestroy(TVXBoxQuantRecord* Record);

// --- network -------------------------------------------------------------------

struct TVXNetRecord {
  int32_t NetSize = 0;
  int32_t MaxNetPos = 0;
  int32_t InitRad = 0;
  int32_t InitRadius = 0;
  int32_t AlphaDec = 0;
  TVXBitmap* Source = nullptr;
  int64_t LengthCount = 0;
  int32_t SampleFactor = 1;
  std::vector<std::array<int32_t, 4>> Network;  // blue, green, red, palette index
  std::array<int32_t, 256> NetIndex{};
  std::vector<int32_t> Bias, Freq, RadPower;
  int32_t Width = 0, Height = 0;
};

// True when the network learns with the AVX2 contest (same results, chosen at
// run time); tests switch it off to compare it with the portable loop.
bool VXNetSimd();
void VXSetNetSimd(bool On);

// The sampling factor for a picture of Pixels pixels (1 below 2000, at most 30).
int32_t VXNetSampleFactor(int64_t Pixels);
// Quality -1 derives the sampling factor from the pixel count; 0..100 sets it.
// Aborting (when given) is the caller's abort flag: once it is raised the network
// learns no further and keeps what it has learnt.
TVXNetRecord* VXNetCreate(TVXBitmap* Source, std::span<TVXRGB> Palette, int32_t Quality,
                          int32_t ColorCount, const std::atomic<bool>* Aborting = nullptr);
int32_t VXNetMap(const TVXNetRecord* Record, int32_t PackedColor);
void VXNetDestroy(TVXNetRecord* Record);

// --- exact colours -------------------------------------------------------------

// The distinct colours of a vx24RGB image in the order first met, copied to the
// start of Palette; nil when the image has more than ColorCount colours or is not
// vx24RGB, or when Aborting (the caller's abort flag, when given) was raised first.
std::unique_ptr<std::vector<TVXRGB>> VXExactPalette(TVXBitmap* Source, int32_t ColorCount,
                                                    std::span<TVXRGB> Palette,
                                                    const std::atomic<bool>* Aborting = nullptr);
// The first index whose three bytes equal the packed colour, -1 when none.
int32_t VXFindPaletteColor(const TVXRGB* Entries, int32_t Count, int32_t PackedColor);

// --- the quantizer -------------------------------------------------------------

class TVXQuantizer : public TObject {
 public:
  // Builds the palette for Bitmap and writes it into Palette, which must hold at
  // least ColorCount entries. ColorCount must be 1..kVXMaxQuantColors (EConvertError
  // otherwise).
  // Bitmap must outlive the quantizer. Aborting (when given) is the caller's abort
  // flag, read as the palette is built: a large picture takes a good while, and a
  // caller that no longer wants the result gets a quantizer at once, whose palette
  // is then of no use (it may hold colours not yet learnt).
  TVXQuantizer(TVXBitmap* Bitmap, std::span<TVXRGB> Palette, int32_t ColorCount,
               const std::atomic<bool>* Aborting = nullptr);
  ~TVXQuantizer() override;

  // The palette index for a colour; always 0..ColorCount-1. Safe to call from
  // several threads at once (engines map the rows of one picture in bands).
  int32_t RGBToIndex(const TVXRGB& Color);
  // Maps Count colours to their indices in Out, each as RGBToIndex would. Memo is
  // the calling thread's own memo of network answers, kept between calls (start
  // with an empty one): bands mapping at once then never write to shared lines.
  // Indexes are bytes: only for quantizers of at most 256 colours (EConvertError).
  void MapColors(const TVXRGB* Colors, int32_t Count, uint8_t* Out, std::vector<uint32_t>& Memo);

  int32_t Method = -1;  // 0 network, 1 box split; meaningful while an algorithm is set
  bool IsGray = false;
  int32_t ColorCount = 0;
  TVXBitmap* Source = nullptr;

  bool HasExactPalette() const { return ExactPalette != nullptr; }
  const TVXNetRecord* GetNet() const { return Net; }
  const TVXBoxQuantRecord* GetBoxes() const { return Boxes; }

 private:
  TVXNetRecord* Net = nullptr;
  TVXBoxQuantRecord* Boxes = nullptr;
  std::unique_ptr<std::vector<TVXRGB>> ExactPalette;
  // Packed colour to exact-palette index, so mapping a pixel does not walk the list.
  std::vector<int32_t> ExactKeys, ExactValues;
  // Answers of the network search by colour (a direct-mapped memo: the search is
  // the slow part of mapping a picture, and pictures repeat their colours). Each
  // slot holds the colour and its answer in one word, so that bands mapping at
  // once never see a colour paired with another colour's answer; 0 is empty.
  std::vector<std::atomic<uint64_t>> NetMemo;
  int32_t ExactLookup(int32_t Packed) const;
  void BuildExactIndex();
};
