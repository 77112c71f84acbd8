// Graphics benchmarks on 4000 x 3000 surfaces: blitting, stretching (nearest,
// mirrored and halftone) and gradient fills; a metafile's wide polyline on 1000 x 1000.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "metafile.h"

namespace {

// Times GDI drawing calls on in-memory surfaces. Every benchmark prepares its surfaces, pens,
// fonts or metafile before the timed loop, so that the loop holds little but the drawing calls,
// and then reports the work done as items. TBenchSurface pairs a patterned surface with the device
// context that draws on it, and the stretch cases mostly share one helper that takes mode,
// mirroring and target size.
constexpr int kW = 4000, kH = 3000;

// Surface must stay declared before DC: members are initialised in that order and DC is made from
// Surface's address. The destructor body deletes DC while Surface still exists.
struct TBenchSurface {
  TSurface Surface;
  HDC DC;
  TBenchSurface(int w, int h, int bpp = 32) : Surface(w, h, bpp, true), DC(CreateDCForSurface(&Surface)) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = Surface.ScanLine(y);
      // The cast wraps at 256, so in row 0 byte 40 is 280 - 256 = 24. Neighbouring bytes and rows
      // differ, whatever the pixel depth.
      for (int i = 0; i < Surface.RowSize(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
    }
  }
  ~TBenchSurface() { DeleteDC(DC); }
};

// The unit is the caller's choice: most pass pixels, the caption benchmark passes captions.
void SetPixels(benchmark::State& state, int64_t perIteration) {
  state.SetItemsProcessed(state.iterations() * perIteration);
}

void BM_BitBltCopy(benchmark::State& state) {
  TBenchSurface src(kW, kH), dst(kW, kH);
  for (auto _ : state) BitBlt(dst.DC, 0, 0, kW, kH, src.DC, 0, 0, SRCCOPY);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_BitBltCopy)->Unit(benchmark::kMillisecond);

void BM_BitBltXor(benchmark::State& state) {
  TBenchSurface src(kW, kH), dst(kW, kH);
  // SRCINVERT XORs the source into the target. Both start with the same pattern, so the first pass
  // clears the colours, the second brings them back, and so on.
  for (auto _ : state) BitBlt(dst.DC, 0, 0, kW, kH, src.DC, 0, 0, SRCINVERT);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_BitBltXor)->Unit(benchmark::kMillisecond);

void BM_BitBlt24To32(benchmark::State& state) {
  TBenchSurface src(kW, kH, 24), dst(kW, kH);
  for (auto _ : state) BitBlt(dst.DC, 0, 0, kW, kH, src.DC, 0, 0, SRCCOPY);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_BitBlt24To32)->Unit(benchmark::kMillisecond);

// Stretches the whole source onto dw x dh pixels in the given mode, mirrored
// horizontally when asked.
void Stretch(benchmark::State& state, int mode, bool mirror, int dw, int dh) {
  TBenchSurface src(kW, kH), dst(dw, dh);
  // The stretch mode belongs to the target's device context and holds for all the passes below.
  SetStretchBltMode(dst.DC, mode);
  for (auto _ : state) {
    // A negative width runs leftwards from the start column: for dw = 4000 from column 3999 down
    // to 0.
    if (mirror) StretchBlt(dst.DC, dw - 1, 0, -dw, dh, src.DC, 0, 0, kW, kH, SRCCOPY);
    else StretchBlt(dst.DC, 0, 0, dw, dh, src.DC, 0, 0, kW, kH, SRCCOPY);
  }
  // Target pixels are counted, not source pixels: a halving counts 2000 x 1500 = 3,000,000
  // although the source has 12,000,000.
  SetPixels(state, int64_t(dw) * dh);
}

void BM_StretchSameSize(benchmark::State& state) { Stretch(state, COLORONCOLOR, false, kW, kH); }
BENCHMARK(BM_StretchSameSize)->Unit(benchmark::kMillisecond);
void BM_StretchHalfNearest(benchmark::State& state) { Stretch(state, COLORONCOLOR, false, kW / 2, kH / 2); }
BENCHMARK(BM_StretchHalfNearest)->Unit(benchmark::kMillisecond);
void BM_StretchMirror(benchmark::State& state) { Stretch(state, COLORONCOLOR, true, kW, kH); }
BENCHMARK(BM_StretchMirror)->Unit(benchmark::kMillisecond);
void BM_StretchHalftoneHalf(benchmark::State& state) { Stretch(state, HALFTONE, false, kW / 2, kH / 2); }
BENCHMARK(BM_StretchHalftoneHalf)->Unit(benchmark::kMillisecond);
void BM_StretchHalftoneSameSize(benchmark::State& state) { Stretch(state, HALFTONE, false, kW, kH); }
BENCHMARK(BM_StretchHalftoneSameSize)->Unit(benchmark::kMillisecond);
void BM_StretchEnlargeTwice(benchmark::State& state) {
  // Stretch takes a full-size source, so enlarging sets up its own quarter-area one.
  TBenchSurface src(kW / 2, kH / 2), dst(kW, kH);
  for (auto _ : state) StretchBlt(dst.DC, 0, 0, kW, kH, src.DC, 0, 0, kW / 2, kH / 2, SRCCOPY);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_StretchEnlargeTwice)->Unit(benchmark::kMillisecond);

void BM_GradientFill(benchmark::State& state) {
  TBenchSurface dst(kW, kH);
  // Colour channels are 16 bits wide with the intensity in the high byte: 0xFF00 is full, 0x4000 a
  // quarter.
  TRIVERTEX v[2] = {TRIVERTEX{0, 0, 0x0000, 0x4000, 0xFF00, 0}, TRIVERTEX{kW, kH, 0xFF00, 0x8000, 0x0000, 0}};
  // These are indices into v, the two opposite corners, not coordinates.
  GRADIENT_RECT r{0, 1};
  const UINT mode = UINT(state.range(0));
  for (auto _ : state) GradientFill(dst.DC, v, 2, &r, 1, mode);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_GradientFill)->Arg(GRADIENT_FILL_RECT_H)->Arg(GRADIENT_FILL_RECT_V)->Unit(benchmark::kMillisecond);

void BM_FillRect(benchmark::State& state) {
  TBenchSurface dst(kW, kH);
  HBRUSH b = CreateSolidBrush(RGB(10, 20, 30));
  TRect r{0, 0, kW, kH};
  for (auto _ : state) FillRect(dst.DC, &r, b);
  DeleteObject(b);
  SetPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A menu's worth of text: thirty short captions drawn and measured.
void BM_TextOutCaptions(benchmark::State& state) {
  TBenchSurface dst(400, 600);
  HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
  SelectObject(dst.DC, f);
  SetBkMode(dst.DC, TRANSPARENT);
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      // Captions are 18 pixels apart; the last (i = 29) spans 526 to 544, inside the 600 rows.
      TRect r{4, 4 + i * 18, 396, 22 + i * 18};
      DrawText(dst.DC, "&Open picture...\tCtrl+O", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS);
    }
  }
  // The font must be deselected before it is deleted, as a context should not hold a deleted
  // object.
  SelectObject(dst.DC, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  SetPixels(state, 30);
}
BENCHMARK(BM_TextOutCaptions)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// An EMF of a 1000 x 1000 frame holding one polyline of Points random points drawn
// with a geometric pen Width pixels wide (round ends and joins).
std::vector<uint8_t> PolylineEmf(int Points, int Width) {
  std::vector<int32_t> w{1, 88, 0, 0, 999, 999, 0, 0, 26458, 26458, 0x464D4520, 0x10000, 0, 0, 3, 0, 0, 0, 0, 1024, 768, 270, 203};
  w.resize(22);
  // A record starts with its type and its length in bytes, which must match the values listed: 13
  // values of 4 bytes are 52 here. The third value is the handle that the next record selects.
  w.insert(w.end(), {95, 52, 1, 0, 0, 0, 0, PS_GEOMETRIC | PS_SOLID, Width, BS_SOLID, 0xFF0000, 0, 0});
  w.insert(w.end(), {37, 12, 1});
  // Seven leading values (28 bytes) and 8 bytes per point: 5000 points give 40028.
  w.insert(w.end(), {4, 28 + 8 * Points, 0, 0, 999, 999, Points});
  uint32_t seed = 12345;
  for (int i = 0; i < 2 * Points; ++i) {
    // The fixed seed and the unsigned wrap-around give the same points on each run.
    seed = seed * 1664525 + 1013904223;
    // The shift leaves 24 bits, so the value cannot turn negative and the remainder stays within 0
    // to 999, inside the frame.
    w.push_back(int32_t(seed >> 8) % 1000);
  }
  w.insert(w.end(), {14, 20, 0, 16, 20});
  std::vector<uint8_t> d(w.size() * 4);
  std::memcpy(d.data(), w.data(), d.size());
  return d;
}

// A metafile's wide polyline is one outline: its time grows with the points, not
// with the points times the canvas (args: points, pen width).
void BM_MetafileWidePolyline(benchmark::State& state) {
  const std::vector<uint8_t> emf = PolylineEmf(int(state.range(0)), int(state.range(1)));
  TBenchSurface target(1000, 1000, 24);
  for (auto _ : state) PlayMetafile(target.DC, emf, TRect{0, 0, 1000, 1000});
  // Items are points, so a steady rate from 20000 to 100000 points means linear time.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MetafileWidePolyline)
    ->ArgNames({"points", "width"})
    ->Args({5000, 1})
    ->Args({5000, 20})
    ->Args({20000, 20})
    ->Args({100000, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
