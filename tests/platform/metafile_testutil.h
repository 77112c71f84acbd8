// Helpers of the metafile playback tests: EMF and WMF data built from records, and
// the ink of one colour that a playback leaves in a small picture.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "gfx_testutil.h"
#include "metafile.h"

namespace mftest {

// An EMF with the header bounds given and the records after it.
inline std::vector<uint8_t> Emf(int32_t L, int32_t T, int32_t R, int32_t B, const std::vector<std::vector<int32_t>>& Records) {
  std::vector<int32_t> w{1, 88, L, T, R, B, 0, 0, 1000, 1000, 0x464D4520, 0x10000, 0, 0, 0, 0, 0, 0, 0, 1024, 768, 270, 203};
  w.resize(22);
  for (const auto& r : Records) w.insert(w.end(), r.begin(), r.end());
  std::vector<uint8_t> d(w.size() * 4);
  std::memcpy(d.data(), w.data(), d.size());
  return d;
}

// A placeable WMF of W x H units at 96 per inch (one unit, one pixel) with the records
// after it; each record is its function number and its parameter words.
inline std::vector<uint8_t> Wmf(int16_t W, int16_t H, const std::vector<std::vector<uint16_t>>& Records) {
  std::vector<uint16_t> w{0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(W), static_cast<uint16_t>(H), 96, 0, 0, 0};
  uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= w[static_cast<size_t>(i)];
  w[10] = sum;
  std::vector<uint16_t> body;
  size_t largest = 3;
  for (const auto& r : Records) {
    const size_t words = 3 + r.size() - 1;
    largest = std::max(largest, words);
    body.push_back(static_cast<uint16_t>(words));
    body.push_back(static_cast<uint16_t>(words >> 16));
    body.insert(body.end(), r.begin(), r.end());
  }
  body.insert(body.end(), {3, 0, 0});
  const size_t total = 9 + body.size();
  w.insert(w.end(), {1, 9, 0x300, static_cast<uint16_t>(total), static_cast<uint16_t>(total >> 16), 8,
                     static_cast<uint16_t>(largest), static_cast<uint16_t>(largest >> 16), 0});
  w.insert(w.end(), body.begin(), body.end());
  std::vector<uint8_t> d(w.size() * 2);
  std::memcpy(d.data(), w.data(), d.size());
  return d;
}

// Pixels near colour C (each channel within 64, so antialiased glyph cores count) in
// the 64 x 48 picture of Data, and their bounding box.
inline bool Near(COLORREF A, COLORREF B) {
  return std::abs(GetRValue(A) - GetRValue(B)) <= 64 && std::abs(GetGValue(A) - GetGValue(B)) <= 64 &&
         std::abs(GetBValue(A) - GetBValue(B)) <= 64;
}
struct TInk {
  int Area = 0;
  TRect Box{1 << 20, 1 << 20, -1, -1};
};
// Prepare, when given, draws on the picture before the playback.
inline TInk Ink(const std::vector<uint8_t>& Data, COLORREF C, const std::function<void(HDC)>& Prepare = nullptr) {
  TTestDC t(64, 48);
  if (Prepare) Prepare(t.DC);
  PlayMetafile(t.DC, Data, TRect{0, 0, 64, 48});
  TInk ink;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (Near(t.At(x, y), C)) {
        ++ink.Area;
        ink.Box = TRect{std::min(ink.Box.Left, x), std::min(ink.Box.Top, y), std::max(ink.Box.Right, x + 1),
                        std::max(ink.Box.Bottom, y + 1)};
      }
  return ink;
}


}  // namespace mftest
