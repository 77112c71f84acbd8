// Colour quantizers: exact palettes, the box split, the network and the
// quantizer object that chooses between them.
#include "vxquantize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "vxbitmap.h"
#include "vxdib.h"
#include "vxsettings.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Both macros exist only for GCC-style builds on x86-64. The target attribute lets the marked
// functions use AVX2 while the rest of the file still runs on processors without it, so those
// functions may be called only after the run-time check.
#define VX_NET_AVX2 1
#define VX_AVX2 __attribute__((target("avx2")))
#endif

namespace {

bool CpuHasAvx2() {
#if defined(VX_NET_AVX2)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Starts out as what the processor offers. NetLearn reads it once before its loop, so a change
// affects the next network and not one already learning.
std::atomic<bool> GNetSimd{CpuHasAvx2()};

// Whether to stop before row Y of a pass over the picture: the caller's abort flag is
// read every 16 rows, a fraction of a millisecond even on the widest pictures.
inline bool VXQuantStopped(const std::atomic<bool>* Aborting, int32_t Y) {
  // Row 0 passes the mask too, so a flag raised beforehand stops the pass before any pixel is
  // read. A null flag means the pass cannot be stopped.
  return Aborting && (Y & 15) == 0 && Aborting->load(std::memory_order_relaxed);
}

}  // namespace

bool VXNetSimd() { return GNetSimd.load(std::memory_order_relaxed); }

// Asking for AVX2 on a processor that lacks it leaves the switch off, so NetBestNeuron can rely on
// the flag alone.
void VXSetNetSimd(bool On) { GNetSimd.store(On && CpuHasAvx2(), std::memory_order_relaxed); }

// ===== exact colours ==========================================================

namespace {

// Open-addressing set of packed colours with their first-met index.
class TVXColorIndexTable {
 public:
  // The size is a power of two, so that masking can replace a modulo, and at least four times the
  // capacity: 256 colours give 1024 slots. With no more than capacity entries, three quarters of
  // the slots stay empty, which keeps probes short and guarantees that Find meets an empty slot
  // and ends.
  explicit TVXColorIndexTable(int32_t capacity) {
    size_t n = 16;
    while (n < static_cast<size_t>(capacity) * 4) n <<= 1;
    // Packed colours use 24 bits and are never negative, so -1 can mark an empty slot.
    keys_.assign(n, -1);
    values_.assign(n, 0);
  }
  // The index of the colour, or -1 when it is not in the table.
  int32_t Find(int32_t key) const {
    for (size_t i = Hash(key);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] < 0) return -1;
    }
  }
  // Does not look for an existing key: the caller must know the colour is new, and must not add
  // more colours than the capacity given to the constructor.
  void Add(int32_t key, int32_t value) {
    size_t i = Hash(key);
    while (keys_[i] >= 0) i = (i + 1) & (keys_.size() - 1);
    keys_[i] = key;
    values_[i] = value;
  }
  std::vector<int32_t>& Keys() { return keys_; }
  std::vector<int32_t>& Values() { return values_; }

  // Static so that TVXQuantizer::ExactLookup can follow the same probe sequence after the two
  // vectors have been moved out of the table. The product wraps at 32 bits, and the shift drops
  // its lowest bits, which are the least mixed. The mask must be the slot count minus one.
  static size_t HashOf(int32_t key, size_t mask) {
    return (static_cast<uint32_t>(key) * 2654435761u >> 8) & mask;
  }

 private:
  size_t Hash(int32_t key) const { return HashOf(key, keys_.size() - 1); }
  std::vector<int32_t> keys_, values_;
};

}  // namespace

std::unique_ptr<std::vector<TVXRGB>> VXExactPalette(TVXBitmap* Source, int32_t ColorCount,
                                                    std::span<TVXRGB> Palette,
                                                    const std::atomic<bool>* Aborting) {
  if (!Source || Source->GetPixelFormat() != vx24RGB || ColorCount < 1) return nullptr;
  auto colors = std::make_unique<std::vector<TVXRGB>>();
  colors->reserve(static_cast<size_t>(ColorCount));
  TVXColorIndexTable table(ColorCount);
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  // Remembers the previous pixel's colour, so a run of equal pixels costs one comparison each
  // instead of a hash probe. The start value -1 matches no colour.
  int32_t last = -1;
  for (int32_t y = 0; y < h; ++y) {
    if (VXQuantStopped(Aborting, y)) return nullptr;
    const uint8_t* p = Source->Scanline(y);
    for (int32_t x = 0; x < w; ++x, p += 3) {
      const int32_t c = p[2] << 16 | p[1] << 8 | p[0];
      if (c == last || table.Find(c) >= 0) {
        last = c;
        continue;
      }
      // Tested before the colour is added: with ColorCount 256 the 257th distinct colour ends the
      // scan at once, so pictures rich in colour are usually rejected early. Palette is still
      // untouched then.
      if (static_cast<int32_t>(colors->size()) == ColorCount) return nullptr;
      table.Add(c, static_cast<int32_t>(colors->size()));
      colors->push_back(TVXRGB{p[0], p[1], p[2]});
      last = c;
    }
  }
  // Palette may be shorter than the list; the returned vector still holds every colour.
  const size_t n = std::min(colors->size(), Palette.size());
  std::copy_n(colors->begin(), n, Palette.begin());
  return colors;
}

int32_t VXFindPaletteColor(const TVXRGB* Entries, int32_t Count, int32_t PackedColor) {
  for (int32_t i = 0; i < Count; ++i)
    if (static_cast<int32_t>(VXPackRGB(Entries[i])) == PackedColor) return i;
  return -1;
}

// ===== box split ==============================================================

namespace {

// Marks an axis that could not be cut. A real score stays far below it: cells run from 0 to 31, so
// the variance of one axis is at most 15.5 squared, 240.25, and that of three axes together
// 720.75.
constexpr double kFailedCutScore = 17523.6;

// Sets the mean on each axis and the summed squared deviation, as the sum of squares less mean
// squared times count. Dividing by the pixels of the whole picture, not of the box, makes boxes
// comparable, so a crowded box outweighs a sparse one of equal spread. Example: three pixels in
// cell 10 and one in cell 14 give mean 11 and 496 - 484 = 12, which is 3 in a picture of four
// pixels.
void BoxStats(TVXBoxQuantRecord& rec, TVXQuantBox& box) {
  if (box.Count == 0) {
    box.Variance = 0;
    return;
  }
  double variance = 0;
  for (int a = 0; a < 3; ++a) {
    double s1 = 0, s2 = 0;
    for (int32_t j = box.Low[a]; j < box.High[a]; ++j) {
      const double h = box.AxisHistogram[a][static_cast<size_t>(j)];
      s1 += j * h;
      s2 += static_cast<double>(j) * j * h;
    }
    box.Mean[a] = s1 / static_cast<double>(box.Count);
    variance += s2 - box.Mean[a] * box.Mean[a] * static_cast<double>(box.Count);
  }
  box.Variance = variance / static_cast<double>(rec.PixelCount);
}

// Tries to cut the box in two across axis a, leaving the box itself unchanged. On success p1 and
// p2 are complete boxes with their own counts, histograms, tight bounds and statistics. On false
// their contents are not to be used.
bool SplitAxis(TVXBoxQuantRecord& rec, const TVXQuantBox& box, int a, TVXQuantBox& p1,
               TVXQuantBox& p2) {
  const int32_t lo = box.Low[a], hi = box.High[a];
  const double m = box.Mean[a];
  const double n = static_cast<double>(box.Count);
  const auto& h = box.AxisHistogram[a];
  if (lo + 1 == hi) return false;
  // Only cells between the midpoint of low bound and mean and the midpoint of mean and high bound
  // are tried. With bounds 0 and 32 and mean 12 these are cells 6 to 22.
  const int32_t start = Round((lo + m) * 0.5);
  // The upper search end may round up to hi itself; nothing lies at or past hi.
  const int32_t stop = std::min(Round((hi + m) * 0.5), hi - 1);
  int32_t cut = start;
  // Starting from the full count makes the second half empty if no candidate is ever scored, and
  // the count test below then reports failure.
  int64_t left = box.Count;
  double best = -1;
  int64_t s = 0;
  for (int32_t j = lo; j < start; ++j) s += h[static_cast<size_t>(j)];
  double acc = 0;
  for (int32_t j = start; j <= stop; ++j) {
    s += h[static_cast<size_t>(j)];
    // From here on the upper half would be empty and the score would divide by zero.
    if (s == box.Count) break;
    acc += h[static_cast<size_t>(j)] * static_cast<double>(j) / n;
    const double d = (m - acc) * (m - acc);
    const double score = static_cast<double>(s) / (n - static_cast<double>(s)) * d;
    if (score > best) {
      best = score;
      cut = j;
      left = s;
    }
  }
  // The best cell itself belongs to the lower half, while High is exclusive: a best cell of 9
  // gives p1 the cells up to 9 and lets p2 begin at 10.
  ++cut;
  p1 = box;
  p2 = box;
  p1.Count = left;
  p2.Count = box.Count - left;
  if (p1.Count == 0 || p2.Count == 0) return false;
  p1.High[a] = cut;
  p2.Low[a] = cut;
  // The cut changes the distribution on the other two axes as well, so the lower half is counted
  // afresh from the full colour histogram. The upper half began as a copy of the parent and only
  // has those counts subtracted, which saves a second walk.
  for (auto& axis : p1.AxisHistogram) axis.fill(0);
  for (int32_t r = p1.Low[0]; r < p1.High[0]; ++r)
    for (int32_t g = p1.Low[1]; g < p1.High[1]; ++g)
      for (int32_t b = p1.Low[2]; b < p1.High[2]; ++b) {
        const uint32_t c = rec.Histogram[static_cast<size_t>(r * 1024 + g * 32 + b)];
        if (c == 0) continue;
        p1.AxisHistogram[0][static_cast<size_t>(r)] += c;
        p1.AxisHistogram[1][static_cast<size_t>(g)] += c;
        p1.AxisHistogram[2][static_cast<size_t>(b)] += c;
        p2.AxisHistogram[0][static_cast<size_t>(r)] -= c;
        p2.AxisHistogram[1][static_cast<size_t>(g)] -= c;
        p2.AxisHistogram[2][static_cast<size_t>(b)] -= c;
      }
  // Shrinks both halves to the cells they really occupy, on all three axes. Later cuts then search
  // a narrower range, and a box one cell wide on an axis is recognised as uncuttable there.
  for (TVXQuantBox* p : {&p1, &p2})
    for (int ax = 0; ax < 3; ++ax) {
      int32_t low = 32, high = 0;
      for (int32_t j = 0; j < 32; ++j)
        if (p->AxisHistogram[ax][static_cast<size_t>(j)] != 0) {
          low = std::min(low, j);
          high = j + 1;
        }
      p->Low[ax] = low;
      p->High[ax] = high;
    }
  BoxStats(rec, p1);
  BoxStats(rec, p2);
  return true;
}

// Cuts box c along the axis that leaves the least variance in the two halves, putting the lower
// half in slot c and the upper in slot i. On failure the box's variance becomes 0, so
// VXBoxQuantCreate does not choose it again; without that its loop would never end.
bool SplitBox(TVXBoxQuantRecord& rec, int32_t c, int32_t i) {
  TVXQuantBox& box = rec.Boxes[static_cast<size_t>(c)];
  if (box.Variance == 0 || box.Count == 0) {
    box.Variance = 0;
    return false;
  }
  // Each axis works on its own copies, because the parent must stay intact until all three have
  // been tried.
  std::array<TVXQuantBox, 3> first, second;
  std::array<double, 3> score{};
  for (int a = 0; a < 3; ++a) {
    if (SplitAxis(rec, box, a, first[static_cast<size_t>(a)], second[static_cast<size_t>(a)]))
      score[static_cast<size_t>(a)] = first[static_cast<size_t>(a)].Variance + second[static_cast<size_t>(a)].Variance;
    else
      score[static_cast<size_t>(a)] = kFailedCutScore;
  }
  int axis;
  // Equal scores go to red before green and green before blue.
  if (score[0] < kFailedCutScore && score[0] <= score[1] && score[0] <= score[2]) axis = 0;
  else if (score[1] < kFailedCutScore && score[1] <= score[0] && score[1] <= score[2]) axis = 1;
  else if (score[2] < kFailedCutScore) axis = 2;
  else {
    box.Variance = 0;
    return false;
  }
  rec.Boxes[static_cast<size_t>(c)] = first[static_cast<size_t>(axis)];
  rec.Boxes[static_cast<size_t>(i)] = second[static_cast<size_t>(axis)];
  return true;
}

}  // namespace

// The caller owns the result and releases it with VXBoxQuantDestroy. The steps depend on each
// other: histogram, statistics of the first box, repeated splitting, then the palette and the
// lookup table from the final boxes.
TVXBoxQuantRecord* VXBoxQuantCreate(TVXBitmap* Source, std::span<TVXRGB> Palette,
                                    int32_t ColorCount, const std::atomic<bool>* Aborting) {
  auto rec = std::make_unique<TVXBoxQuantRecord>();
  rec->Histogram.assign(32768, 0);
  rec->Lookup.assign(32768, 0);
  rec->Source = Source;
  // The box array has 256 places and Lookup stores box numbers in bytes, so more boxes could not
  // be represented.
  rec->ColorCount = std::clamp(ColorCount, 1, 256);
  // Only 24-bit rows are read; any other source counts as a picture without pixels.
  const bool rgb = Source && Source->GetPixelFormat() == vx24RGB;
  rec->Width = rgb ? Source->GetWidth() : 0;
  rec->Height = rgb ? Source->GetHeight() : 0;
  rec->PixelCount = static_cast<int64_t>(rec->Width) * rec->Height;

  TVXQuantBox& box0 = rec->Boxes[0];
  for (int32_t y = 0; y < rec->Height; ++y) {
    if (VXQuantStopped(Aborting, y)) break;
    const uint8_t* p = Source->Scanline(y);
    for (int32_t x = 0; x < rec->Width; ++x, p += 3) {
      // Rows hold blue, green, red. Each channel keeps its upper five bits: red 200, green 100,
      // blue 50 become cells 25, 12 and 6, and histogram index 25 * 1024 + 12 * 32 + 6 = 25990.
      const int r = p[2] >> 3, g = p[1] >> 3, b = p[0] >> 3;
      ++rec->Histogram[static_cast<size_t>(r * 1024 + g * 32 + b)];
      ++box0.AxisHistogram[0][static_cast<size_t>(r)];
      ++box0.AxisHistogram[1][static_cast<size_t>(g)];
      ++box0.AxisHistogram[2][static_cast<size_t>(b)];
    }
  }
  box0.Low = {0, 0, 0};
  box0.High = {32, 32, 32};
  box0.Count = rec->PixelCount;
  BoxStats(*rec, box0);

  // i is both the number of boxes made and the slot for the next one. Each round takes the box
  // with the most variance; a failed split leaves i alone but zeroes that box, so every round
  // makes progress. When no box has variance left the loop stops early, with fewer boxes than
  // asked for.
  int32_t i = 1;
  while (i < rec->ColorCount) {
    int32_t c = -1;
    double best = 0;
    for (int32_t k = 0; k < i; ++k)
      if (rec->Boxes[static_cast<size_t>(k)].Variance > best) {
        best = rec->Boxes[static_cast<size_t>(k)].Variance;
        c = k;
      }
    if (c < 0) break;
    if (SplitBox(*rec, c, i)) ++i;
  }
  rec->BoxCount = i;

  for (int32_t k = 0; k < rec->BoxCount && k < static_cast<int32_t>(Palette.size()); ++k) {
    const TVXQuantBox& b = rec->Boxes[static_cast<size_t>(k)];
    // Means are in cell units and in red, green, blue order, while the entry is filled blue first.
    // A mean of 25.3 rounds to cell 25 and gives 200; the highest value possible is 31 * 8 = 248.
    Palette[static_cast<size_t>(k)] = TVXRGB{static_cast<uint8_t>(Round(b.Mean[2]) * 8),
                                             static_cast<uint8_t>(Round(b.Mean[1]) * 8),
                                             static_cast<uint8_t>(Round(b.Mean[0]) * 8)};
  }
  // Boxes do not overlap, so the order of filling does not matter. Cells outside every box keep
  // the 0 set at the start and map to the first entry.
  for (int32_t k = 0; k < rec->BoxCount; ++k) {
    const TVXQuantBox& b = rec->Boxes[static_cast<size_t>(k)];
    for (int32_t r = b.Low[0]; r < b.High[0]; ++r)
      for (int32_t g = b.Low[1]; g < b.High[1]; ++g)
        for (int32_t bl = b.Low[2]; bl < b.High[2]; ++bl)
          rec->Lookup[static_cast<size_t>(r * 1024 + g * 32 + bl)] = static_cast<uint8_t>(k);
  }
  return rec.release();
}

// Must form the cell index exactly as VXBoxQuantCreate does. Colours that agree in the upper five
// bits of each channel get the same entry.
int32_t VXBoxQuantMap(const TVXBoxQuantRecord* Record, int32_t PackedColor) {
  const int r = (PackedColor >> 16) & 0xFF, g = (PackedColor >> 8) & 0xFF, b = PackedColor & 0xFF;
  return Record->Lookup[static_cast<size_t>((r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3))];
}

void VXBoxQuantDestroy(TVXBoxQuantRecord* Record) { delete Record; }

// ===== network ================================================================

namespace {

// Tabulates how strongly a neighbour i places from the winner is pulled, falling off with the
// square of i. With alpha 1024 and rad 32, place 0 holds 262144 and place 16 holds 1024 * 192 =
// 196608, three quarters of it. NetMoveNeighbours divides by 262144 to get the fraction. A rad of
// 0 skips the loop, so nothing is divided by zero.
void NetRadPower(TVXNetRecord& net, int32_t alpha, int32_t rad) {
  const int64_t rad2 = static_cast<int64_t>(rad) * rad;
  for (int32_t i = 0; i < rad && i < static_cast<int32_t>(net.RadPower.size()); ++i)
    net.RadPower[static_cast<size_t>(i)] =
        static_cast<int32_t>(alpha * (((rad2 - static_cast<int64_t>(i) * i) * 256) / rad2));
}

// The learning state laid out by channel, so that the contest over all neurons
// compares eight of them at once.
struct TNetLanes {
  // Each array must start on a 32-byte boundary, because the AVX2 contest uses aligned loads and
  // stores, which fault on other addresses.
  alignas(32) std::array<int32_t, kVXMaxQuantColors> B{}, G{}, R{}, Bias{}, Freq{};
};

// The running winners of one contest: the nearest neuron and the nearest once
// its bias is counted. Ties keep the lower index.
struct TNetContest {
  int32_t BestD = std::numeric_limits<int32_t>::max(), BestPos = -1;
  int32_t BestBiasD = std::numeric_limits<int32_t>::max(), BestBiasPos = -1;
};

// Neurons From..To-1 enter the contest; each one's frequency decays into its bias.
void NetContestPortable(TNetLanes& s, int32_t From, int32_t To, int32_t b, int32_t g, int32_t r,
                        TNetContest& c) {
  for (int32_t i = From; i < To; ++i) {
    const size_t k = static_cast<size_t>(i);
    const int32_t dist = std::abs(s.B[k] - b) + std::abs(s.G[k] - g) + std::abs(s.R[k] - r);
    if (dist < c.BestD) {
      c.BestD = dist;
      c.BestPos = i;
    }
    // Bias is signed; its scaling keeps the sign.
    const int32_t biasdist = dist - Sar(s.Bias[k], 12);
    if (biasdist < c.BestBiasD) {
      c.BestBiasD = biasdist;
      c.BestBiasPos = i;
    }
    // A 1024th of the frequency is taken away and returned to the bias scaled up by 1024:
    // frequency 2048 falls to 2046 and the bias grows by 2048. A frequency below 1024 shifts to 0
    // and stays as it is.
    const int32_t betafreq = s.Freq[k] >> 10;
    s.Freq[k] -= betafreq;
    s.Bias[k] += betafreq << 10;
  }
}

#if defined(VX_NET_AVX2)
// Lane minima with the lowest index among equal values, folded into the contest.
VX_AVX2 void FoldLanes(__m256i Value, __m256i Index, int32_t& Best, int32_t& BestPos) {
  alignas(32) int32_t v[8], at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(v), Value);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), Index);
  // Lanes interleave the neurons, lane 0 holding 0, 8, 16 and so on, so lane order is not index
  // order. If lane 0 offers neuron 8 and lane 1 neuron 1 at the same distance, the index
  // comparison picks neuron 1. An index of -1 marks a lane that found nothing.
  for (int l = 0; l < 8; ++l)
    if (at[l] >= 0 && (v[l] < Best || (v[l] == Best && at[l] < BestPos))) {
      Best = v[l];
      BestPos = at[l];
    }
}

// The contest over neurons 0..Count-1 (a multiple of 8), eight at a time. Each
// lane keeps its first minimum, so the lowest index of the overall minimum wins
// as in the portable loop; the integer steps are the same.
VX_AVX2 void NetContestAvx2(TNetLanes& s, int32_t Count, int32_t b, int32_t g, int32_t r, TNetContest& c) {
  const __m256i vb = _mm256_set1_epi32(b), vg = _mm256_set1_epi32(g), vr = _mm256_set1_epi32(r);
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i minD = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  __m256i minBias = minD;
  __m256i atD = _mm256_set1_epi32(-1), atBias = atD;
  for (int32_t i = 0; i < Count; i += 8) {
    const auto lane = [&](std::array<int32_t, kVXMaxQuantColors>& a) {
      return reinterpret_cast<__m256i*>(a.data() + i);
    };
    const __m256i dist = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(_mm256_load_si256(lane(s.B)), vb)),
                         _mm256_abs_epi32(_mm256_sub_epi32(_mm256_load_si256(lane(s.G)), vg))),
        _mm256_abs_epi32(_mm256_sub_epi32(_mm256_load_si256(lane(s.R)), vr)));
    __m256i bias = _mm256_load_si256(lane(s.Bias));
    __m256i freq = _mm256_load_si256(lane(s.Freq));
    // Uses the bias as loaded, before this round's decay is added, just as the portable loop does.
    // Swapping the two steps would let the two versions pick different neurons.
    const __m256i biasdist = _mm256_sub_epi32(dist, _mm256_srai_epi32(bias, 12));
    const __m256i nearer = _mm256_cmpgt_epi32(minD, dist);
    minD = _mm256_blendv_epi8(minD, dist, nearer);
    atD = _mm256_blendv_epi8(atD, index, nearer);
    const __m256i nearerBias = _mm256_cmpgt_epi32(minBias, biasdist);
    minBias = _mm256_blendv_epi8(minBias, biasdist, nearerBias);
    atBias = _mm256_blendv_epi8(atBias, index, nearerBias);
    const __m256i betafreq = _mm256_srai_epi32(freq, 10);
    freq = _mm256_sub_epi32(freq, betafreq);
    bias = _mm256_add_epi32(bias, _mm256_slli_epi32(betafreq, 10));
    _mm256_store_si256(lane(s.Freq), freq);
    _mm256_store_si256(lane(s.Bias), bias);
    index = _mm256_add_epi32(index, eight);
  }
  FoldLanes(minD, atD, c.BestD, c.BestPos);
  FoldLanes(minBias, atBias, c.BestBiasD, c.BestBiasPos);
}
#endif

// Two neurons come out of a contest. The nearest has its frequency raised and its bias cut by
// 65536, which adds 16 to its biased distance in later contests; the winner by biased distance is
// the one returned and moved. This keeps a few neurons from taking all the samples.
int32_t NetBestNeuron(TNetLanes& s, int32_t Count, bool Simd, int32_t b, int32_t g, int32_t r) {
  TNetContest c;
  int32_t from = 0;
#if defined(VX_NET_AVX2)
  if (Simd) {
    // With 250 neurons the AVX2 loop takes the first 248 and the portable one the last two,
    // carrying on with the same contest. Since later neurons must be strictly nearer to win, ties
    // still go to the lower index.
    from = Count & ~7;
    NetContestAvx2(s, from, b, g, r, c);
  }
#else
  (void)Simd;
#endif
  NetContestPortable(s, from, Count, b, g, r, c);
  s.Freq[static_cast<size_t>(c.BestPos)] += 64;
  s.Bias[static_cast<size_t>(c.BestPos)] -= 65536;
  return c.BestBiasPos;
}

// Moves neuron k the fraction alpha / 1024 of the way to the sample: at alpha 512 a value of 1600
// heading for 800 becomes 1200. At 1024 it lands on the sample.
void NetMoveNeuron(TNetLanes& s, size_t k, int64_t alpha, int32_t b, int32_t g, int32_t r) {
  s.B[k] -= static_cast<int32_t>((s.B[k] - b) * alpha / 1024);
  s.G[k] -= static_cast<int32_t>((s.G[k] - g) * alpha / 1024);
  s.R[k] -= static_cast<int32_t>((s.R[k] - r) * alpha / 1024);
}

// Pulls the neurons on both sides of winner j towards the sample, more weakly with distance. Both
// limits are exclusive: j = 10 and rad = 4 move 7 to 9 and 11 to 13. q starts at 1, as j itself is
// moved by NetMoveNeuron, and reaches rad - 1 at most, which stays inside RadPower because the
// radius never grows beyond its first value.
void NetMoveNeighbours(TNetLanes& s, const TVXNetRecord& net, int32_t rad, int32_t j, int32_t b, int32_t g,
                       int32_t r) {
  const int32_t lo = std::max(j - rad, -1), hi = std::min(j + rad, net.NetSize);
  int32_t k = j + 1, m = j - 1, q = 1;
  while (k < hi || m > lo) {
    const int64_t a = net.RadPower[static_cast<size_t>(q++)];
    auto move = [&](size_t n) {
      s.B[n] -= static_cast<int32_t>((s.B[n] - b) * a / 262144);
      s.G[n] -= static_cast<int32_t>((s.G[n] - g) * a / 262144);
      s.R[n] -= static_cast<int32_t>((s.R[n] - r) * a / 262144);
    };
    if (k < hi) move(static_cast<size_t>(k++));
    if (m > lo) move(static_cast<size_t>(m--));
  }
}

void NetToLanes(const TVXNetRecord& net, TNetLanes& s) {
  for (size_t i = 0; i < static_cast<size_t>(net.NetSize); ++i) {
    s.B[i] = net.Network[i][0];
    s.G[i] = net.Network[i][1];
    s.R[i] = net.Network[i][2];
    s.Bias[i] = net.Bias[i];
    s.Freq[i] = net.Freq[i];
  }
}

// The fourth value of each entry is left alone; VXNetCreate fills it in after learning.
void NetFromLanes(const TNetLanes& s, TVXNetRecord& net) {
  for (size_t i = 0; i < static_cast<size_t>(net.NetSize); ++i) {
    net.Network[i][0] = s.B[i];
    net.Network[i][1] = s.G[i];
    net.Network[i][2] = s.R[i];
    net.Bias[i] = s.Bias[i];
    net.Freq[i] = s.Freq[i];
  }
}

// The radius is kept in 64ths of a neuron so that it can shrink gradually. A reach of 1 would
// contain only the winner, so any radius below 128 counts as 0 and switches the neighbours off.
int32_t RadiusToRad(int32_t radius) {
  const int32_t rad = radius >> 6;
  return rad <= 1 ? 0 : rad;
}

// The position of a sample as the pixel number advances by a fixed step and wraps
// once past the picture's end: Row is pos / width, Column pos % width.
class TSampleCursor {
 public:
  // Divides by the width, so the picture must not be empty; VXNetCreate checks that before
  // learning. With width 100 and step 499 each advance adds 4 rows and 99 columns: position 499 is
  // row 4, column 99, and position 998 is row 9, column 98 after the carry.
  TSampleCursor(const TVXNetRecord& Net, int64_t Step)
      : FSource(Net.Source), FWidth(Net.Width), FHeight(Net.Height),
        FRowStep(Step / Net.Width), FColumnStep(Step % Net.Width) {}
  const uint8_t* Pixel() const {
    // Advance takes off at most one picture height, so in a picture smaller than the step the row
    // can remain past the end. In a 10 by 10 picture the first advance leaves row 39, which the
    // remainder turns into row 9, the right one for position 499.
    const int64_t y = FRow < FHeight ? FRow : FRow % FHeight;
    return FSource->Scanline(static_cast<int32_t>(y)) + 3 * FColumn;
  }
  void Advance() {
    FRow += FRowStep;
    FColumn += FColumnStep;
    if (FColumn >= FWidth) {
      FColumn -= FWidth;
      ++FRow;
    }
    if (FRow >= FHeight) FRow -= FHeight;  // the position wraps by a whole picture
  }

 private:
  TVXBitmap* FSource;
  int64_t FWidth, FHeight, FRowStep, FColumnStep;
  int64_t FRow = 0, FColumn = 0;
};

void NetLearn(TVXNetRecord& net, const std::atomic<bool>* Aborting) {
  net.AlphaDec = 30 + (net.SampleFactor - 1) / 3;
  // One sample is taken for every SampleFactor pixels. A 640 by 480 picture with factor 29 gives
  // 10593 samples, and a delta of 105 then lowers the learning rate about a hundred times. The
  // minimum of 1 keeps the modulo in the loop from dividing by zero.
  const int64_t samples = net.LengthCount / (3 * static_cast<int64_t>(net.SampleFactor));
  const int64_t delta = std::max<int64_t>(samples / 100, 1);
  int32_t alpha = 1024;
  int32_t radius = net.InitRadius;
  int32_t rad = RadiusToRad(radius);
  NetRadPower(net, alpha, rad);
  int64_t step;
  // The step is a prime that does not divide the picture's length, so the walk meets every pixel
  // once before repeating any, while samples in a row come from distant places.
  if (net.LengthCount % 499 != 0) step = 499;
  else if (net.LengthCount % 491 != 0) step = 491;
  else if (net.LengthCount % 487 != 0) step = 487;
  else step = 503;
  const bool simd = VXNetSimd();
  auto lanes = std::make_unique<TNetLanes>();
  TNetLanes& s = *lanes;
  NetToLanes(net, s);
  // The samples lie far apart in the picture: each one is fetched from memory a
  // few samples before the network needs it. The cursors follow pos / width and
  // pos % width without dividing at every sample.
  TSampleCursor ahead(net, step), at(net, step);
  constexpr int kAhead = 16;
  for (int k = 0; k < kAhead; ++k) {
    __builtin_prefetch(ahead.Pixel());
    ahead.Advance();
  }
  for (int64_t i = 0; i < samples;) {
    __builtin_prefetch(ahead.Pixel());
    ahead.Advance();
    const uint8_t* p = at.Pixel();
    at.Advance();
    // Colours are learnt in sixteenths of a level, 0 to 4080, so that small moves survive integer
    // arithmetic. VXNetCreate starts the neurons on the same scale and shifts it back afterwards.
    const int32_t b = p[0] << 4, g = p[1] << 4, r = p[2] << 4;
    const int32_t j = NetBestNeuron(s, net.NetSize, simd, b, g, r);
    NetMoveNeuron(s, static_cast<size_t>(j), alpha, b, g, r);
    if (rad != 0) NetMoveNeighbours(s, net, rad, j, b, g, r);
    ++i;
    // Every 4096 samples, a millisecond or two of learning.
    if ((i & 4095) == 0 && Aborting && Aborting->load(std::memory_order_relaxed)) break;
    // Cools the learning. From alpha 1024 with AlphaDec 30 the first step gives 990; a radius of
    // 2048 becomes 1980, so rad goes from 32 to 30. The power table depends on both and must be
    // rebuilt whenever they change.
    if (i % delta == 0) {
      alpha -= alpha / net.AlphaDec;
      radius -= radius / 30;
      rad = RadiusToRad(radius);
      NetRadPower(net, alpha, rad);
    }
  }
  NetFromLanes(s, net);
}

// Sorts the entries by green and records, for each green level, where VXNetMap should begin. Whole
// entries are swapped, so each keeps its palette index. Green must already lie in 0 to 255, as it
// indexes the table. Example: greens 10, 10, 40 give start 0 for levels 0 to 9, 1 for level 10,
// and 2 for all higher levels.
void NetBuildIndex(TVXNetRecord& net) {
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < net.NetSize; ++i) {
    int32_t smallpos = i, smallval = net.Network[static_cast<size_t>(i)][1];
    for (int32_t j = i + 1; j < net.NetSize; ++j)
      if (net.Network[static_cast<size_t>(j)][1] < smallval) {
        smallpos = j;
        smallval = net.Network[static_cast<size_t>(j)][1];
      }
    if (smallpos != i) std::swap(net.Network[static_cast<size_t>(i)], net.Network[static_cast<size_t>(smallpos)]);
    if (smallval != previous) {
      net.NetIndex[static_cast<size_t>(previous)] = (start + i) / 2;
      for (int32_t j = previous + 1; j < smallval; ++j) net.NetIndex[static_cast<size_t>(j)] = i;
      previous = smallval;
      start = i;
    }
  }
  net.NetIndex[static_cast<size_t>(previous)] = (start + net.MaxNetPos) / 2;
  for (int32_t j = previous + 1; j < 256; ++j) net.NetIndex[static_cast<size_t>(j)] = net.MaxNetPos;
}

}  // namespace

// Larger pictures are sampled more thinly: 2000 pixels give 2, 150000 give 15, and the growth ends
// at 30.
int32_t VXNetSampleFactor(int64_t Pixels) {
  if (Pixels < 2000) return 1;
  return std::clamp(Round((static_cast<double>(Pixels) - 2000) * 13 / 148000 + 2), 1, 30);
}

TVXNetRecord* VXNetCreate(TVXBitmap* Source, std::span<TVXRGB> Palette, int32_t Quality,
                          int32_t ColorCount, const std::atomic<bool>* Aborting) {
  auto net = std::make_unique<TVXNetRecord>();
  const int32_t n = std::clamp(ColorCount, 1, kVXMaxQuantColors);
  net->NetSize = n;
  net->MaxNetPos = n - 1;
  net->InitRad = n / 8;
  net->InitRadius = net->InitRad * 64;
  net->Source = Source;
  const bool rgb = Source && Source->GetPixelFormat() == vx24RGB;
  net->Width = rgb ? Source->GetWidth() : 0;
  net->Height = rgb ? Source->GetHeight() : 0;
  net->LengthCount = static_cast<int64_t>(net->Width) * net->Height * 3;
  // A given quality runs the other way from the factor: 100 gives 1, so as many samples as pixels,
  // 50 gives 15 and 0 gives 30.
  if (Quality == -1)
    net->SampleFactor = VXNetSampleFactor(static_cast<int64_t>(net->Width) * net->Height);
  else
    net->SampleFactor = std::clamp(Trunc((100.0 - Quality) / 100 * 29) + 1, 1, 30);
  net->AlphaDec = 30 + (net->SampleFactor - 1) / 3;
  net->Network.assign(static_cast<size_t>(n), {0, 0, 0, 0});
  net->Bias.assign(static_cast<size_t>(n), 0);
  net->Freq.assign(static_cast<size_t>(n), 65536 / n);
  // One place per neuron of starting reach. With fewer than 16 colours the reach is 0 or 1, which
  // RadiusToRad turns into 0, so neighbours never move.
  net->RadPower.assign(static_cast<size_t>(net->InitRad), 0);
  // The neurons start as an even grey ramp; with 256 of them neuron i stands for grey level i. A
  // source without readable pixels skips learning and keeps this ramp as its palette.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = i * 4096 / n;
    net->Network[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  if (net->Width > 0 && net->Height > 0) NetLearn(*net, Aborting);
  for (int32_t i = 0; i < n; ++i) {
    auto& ne = net->Network[static_cast<size_t>(i)];
    for (int c = 0; c < 3; ++c) ne[static_cast<size_t>(c)] = std::clamp(ne[static_cast<size_t>(c)] >> 4, 0, 255);
    ne[3] = i;
  }
  // Written before NetBuildIndex reorders the entries, so that a palette position equals the index
  // stored in the entry's fourth value.
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(Palette.size()); ++i) {
    const auto& ne = net->Network[static_cast<size_t>(i)];
    Palette[static_cast<size_t>(i)] = TVXRGB{static_cast<uint8_t>(ne[0]), static_cast<uint8_t>(ne[1]),
                                             static_cast<uint8_t>(ne[2])};
  }
  NetBuildIndex(*net);
  return net.release();
}

// Searches outwards from the starting place for the entry with the smallest sum of channel
// differences. Because entries are sorted by green, a direction can be dropped once its green
// difference alone reaches the best distance: with green 100 and a best of 12, the upward search
// ends at green 112. The starting best of 1000 exceeds the largest possible sum, 765, so the first
// entry examined is taken.
int32_t VXNetMap(const TVXNetRecord* Record, int32_t PackedColor) {
  const int32_t r = (PackedColor >> 16) & 0xFF, g = (PackedColor >> 8) & 0xFF, b = PackedColor & 0xFF;
  const auto& net = Record->Network;
  const int32_t n = Record->NetSize;
  int32_t bestd = 1000, best = -1;
  // Entry p, whose green distance is greenDist, replaces the best when it is nearer.
  auto consider = [&](const auto& p, int32_t greenDist) {
    // Red is added only if green and blue alone are still below the best. The green difference may
    // be negative: for a level above every entry the search begins at the last one, so 40 against
    // 200 gives -160.
    int32_t dist = std::abs(greenDist) + std::abs(p[0] - b);
    if (dist >= bestd) return;
    dist += std::abs(p[2] - r);
    if (dist < bestd) {
      bestd = dist;
      best = p[3];
    }
  };
  int32_t i = Record->NetIndex[static_cast<size_t>(g)], j = i - 1;
  while (i < n || j >= 0) {
    if (i < n) {
      const auto& p = net[static_cast<size_t>(i)];
      const int32_t dist = p[1] - g;
      if (dist >= bestd) {
        i = n;
      } else {
        ++i;
        consider(p, dist);
      }
    }
    if (j >= 0) {
      const auto& p = net[static_cast<size_t>(j)];
      const int32_t dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        consider(p, dist);
      }
    }
  }
  return best < 0 ? 0 : best;
}

void VXNetDestroy(TVXNetRecord* Record) { delete Record; }

// ===== the quantizer ==========================================================

TVXQuantizer::TVXQuantizer(TVXBitmap* Bitmap, std::span<TVXRGB> Palette, int32_t AColorCount,
                           const std::atomic<bool>* Aborting) {
  if (AColorCount < 1 || AColorCount > kVXMaxQuantColors)
    throw EConvertError("TVXQuantizer: the colour count must be 1 to " + std::to_string(kVXMaxQuantColors));
  if (static_cast<int64_t>(Palette.size()) < AColorCount)
    throw EConvertError("TVXQuantizer: the palette is shorter than the colour count");
  if (!Bitmap) throw EConvertError("TVXQuantizer: no image");
  Source = Bitmap;
  ColorCount = AColorCount;
  IsGray = Bitmap->IsGrayScale();
  const TVXPixelFormat format = Bitmap->GetPixelFormat();
  // Exact colours are tried first and end the construction when they fit. Null from VXExactPalette
  // also means an abort; the chosen method is then still entered and sees the raised flag itself.
  if (!IsGray && format == vx24RGB) {
    ExactPalette = VXExactPalette(Bitmap, ColorCount, Palette, Aborting);
    if (ExactPalette) {
      BuildExactIndex();
      return;
    }
    // With the setting at -1, 64 colours use the box split and 256 the network. Any other value
    // except 1 selects the network.
    int32_t method = VXQuantizerMethod;
    if (method == -1) method = ColorCount < 128 ? 1 : 0;
    else if (method != 1) method = 0;
    Method = method;
    if (method == 0) {
      // The memo first: the network is freed only by the destructor, which a
      // constructor that raises after making it would never reach.
      NetMemo = std::vector<std::atomic<uint64_t>>(size_t{1} << 16);
      Net = VXNetCreate(Bitmap, Palette, VXNeuQuantQuality, ColorCount, Aborting);
    }
    else Boxes = VXBoxQuantCreate(Bitmap, Palette, ColorCount, Aborting);
  } else if (format == vx8p) {
    for (int32_t i = 0; i < ColorCount; ++i) {
      Palette[static_cast<size_t>(i)] = Bitmap->GetPaletteColor(i);
    }
  } else if (IsGray) {
    // Entry i is the lowest grey of its band: 16 colours give 0, 16, 32 up to 240. RGBToIndex
    // reverses this, so grey 255 maps to 255 * 16 / 256 = 15.
    for (int32_t i = 0; i < ColorCount; ++i) {
      const uint8_t v = static_cast<uint8_t>(Trunc(256.0 / ColorCount * i));
      Palette[static_cast<size_t>(i)] = TVXRGB{v, v, v};
    }
  }
}

TVXQuantizer::~TVXQuantizer() {
  VXNetDestroy(Net);
  VXBoxQuantDestroy(Boxes);
}

// Packs the entries with VXPackRGB, as RGBToIndex does with its argument, so equal colours have
// equal keys. The list holds no duplicates, which Add requires, and even an empty one yields 16
// slots, so the mask stays valid.
void TVXQuantizer::BuildExactIndex() {
  TVXColorIndexTable table(static_cast<int32_t>(ExactPalette->size()) + 1);
  for (size_t i = 0; i < ExactPalette->size(); ++i)
    table.Add(static_cast<int32_t>(VXPackRGB((*ExactPalette)[i])), static_cast<int32_t>(i));
  ExactKeys = std::move(table.Keys());
  ExactValues = std::move(table.Values());
}

// The probe ends because the table was built with most slots empty; nothing may be added to these
// vectors later.
int32_t TVXQuantizer::ExactLookup(int32_t Packed) const {
  const size_t mask = ExactKeys.size() - 1;
  for (size_t i = TVXColorIndexTable::HashOf(Packed, mask);; i = (i + 1) & mask) {
    if (ExactKeys[i] == Packed) return ExactValues[i];
    if (ExactKeys[i] < 0) return -1;
  }
}

int32_t TVXQuantizer::RGBToIndex(const TVXRGB& Color) {
  const int32_t packed = static_cast<int32_t>(VXPackRGB(Color));
  if (ExactPalette) {
    const int32_t i = ExactLookup(packed);
    if (i >= 0) return i;
    // A colour the picture does not hold gets the nearest of its colours.
    return VXNearestColorIndex(ExactPalette->data(), static_cast<int32_t>(ExactPalette->size()), packed);
  }
  if (IsGray) return std::min(Color.r * ColorCount / 256, ColorCount - 1);
  if (Net) {
    // A memo word has the colour in bits 16 to 39, the answer in the low 16 bits and bit 40 set.
    // That bit tells a stored colour 0 from an empty slot. Colour 0x0000FF with answer 7 is stored
    // as 0x10000FF0007.
    constexpr uint64_t kFilled = uint64_t{1} << 40;
    const uint64_t key = kFilled | uint64_t{static_cast<uint32_t>(packed)} << 16;
    // The top 16 bits of the wrapped product choose one of the 65536 slots, so the shift and the
    // memo's size must change together.
    std::atomic<uint64_t>& slot = NetMemo[(static_cast<uint32_t>(packed) * 2654435761u) >> 16];
    const uint64_t seen = slot.load(std::memory_order_relaxed);
    if ((seen & ~uint64_t{0xFFFF}) == key) return static_cast<int32_t>(seen & 0xFFFF);
    const int32_t i = std::min(VXNetMap(Net, packed), ColorCount - 1);
    // Relaxed order is enough, since the word is complete in itself. Threads that race on a slot,
    // or colours that share one, only cost another search.
    slot.store(key | static_cast<uint16_t>(i), std::memory_order_relaxed);
    return i;
  }
  if (Boxes) return std::min(VXBoxQuantMap(Boxes, packed), ColorCount - 1);
  if (Source->GetPixelFormat() == vx8p) {
    // The first equal entry; a colour absent from the palette gets the nearest
    // entry instead of an index past the palette.
    const int32_t n = std::min(Source->GetPaletteLen(), ColorCount);
    int32_t nearest = 0, bestd = 1000;
    for (int32_t i = 0; i < n; ++i) {
      const TVXRGB e = Source->GetPaletteColor(i);
      const int32_t d = std::abs(e.r - Color.r) + std::abs(e.g - Color.g) + std::abs(e.b - Color.b);
      if (d == 0) return i;
      if (d < bestd) {
        bestd = d;
        nearest = i;
      }
    }
    return nearest;
  }
  // Reached when the constructor had no way to build a palette for the format.
  return 0;
}

void TVXQuantizer::MapColors(const TVXRGB* Colors, int32_t Count, uint8_t* Out, std::vector<uint32_t>& Memo) {
  if (ColorCount > 256) throw EConvertError("TVXQuantizer: byte indexes hold at most 256 colours");
  if (!Net) {
    for (int32_t x = 0; x < Count; ++x) Out[x] = static_cast<uint8_t>(RGBToIndex(Colors[x]));
    return;
  }
  // A slot holds the colour above its answer. An empty slot claims colour 0, which
  // only ever looks in slot 0; slot 0 itself claims colour 1, which never looks there.
  constexpr size_t kSlots = size_t{1} << 16;
  auto slotOf = [](uint32_t packed) { return (packed * 2654435761u) >> 16; };
  // A memo of the right size is taken as it is, so it must not be carried over from another
  // quantizer, whose answers it would return.
  if (Memo.size() != kSlots) {
    Memo.assign(kSlots, 0);
    Memo[slotOf(0)] = uint32_t{1} << 8;
  }
  for (int32_t x = 0; x < Count; ++x) {
    const uint32_t packed = VXPackRGB(Colors[x]);
    uint32_t& slot = Memo[slotOf(packed)];
    if ((slot >> 8) != packed) {
      const int32_t i = std::min(VXNetMap(Net, static_cast<int32_t>(packed)), ColorCount - 1);
      // Colour in the upper 24 bits, index in the low byte: 0x123456 with index 5 is kept as
      // 0x12345605, and the output below takes just that byte.
      slot = packed << 8 | static_cast<uint8_t>(i);
    }
    Out[x] = static_cast<uint8_t>(slot);
  }
}
