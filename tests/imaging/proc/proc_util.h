// Helpers of the processing tests: test images, PNM files for the netpbm and
// ImageMagick oracles, running oracle commands, and a small layered view that
// implements the view interfaces the processing component talks to.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classes.h"
#include "vistrelproc.h"
#include "vxbitmap.h"
#include "vxmask.h"
#include "vxviewintf.h"

namespace proctest {

// A fresh directory per test program, removed at exit.
inline const std::string& TempDir() {
  // The lambda initialises a static, so it runs once, on the first call; later calls return the
  // same directory.
  static std::string dir = [] {
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array, not a pointer to a literal.
    char tmpl[] = "/tmp/proctest-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    // atexit takes a plain function pointer, so its lambda can capture nothing and reaches the
    // path through this static. It is constructed before the handler is registered, which means it
    // is destroyed only after the handler has run.
    static std::string keep = s;
    std::atexit([] { std::system(("rm -rf '" + keep + "'").c_str()); });
    return s;
  }();
  return dir;
}
inline std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

// The result is the status of std::system, 0 for success; on Linux an exit code of 1 arrives as
// 256, so compare with 0 only.
inline int RunCommand(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }
inline bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

// Deterministic pixel noise.
inline uint8_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  // Unsigned arithmetic wraps modulo 2^32, so the same x, y and c give the same byte on each run
  // and platform. The shifts bring high bits down into the low byte that is returned.
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<uint8_t>(h ^ (h >> 16));
}

// A W x H image of the format filled with noise (or with a smooth pattern).
inline std::unique_ptr<TVXBitmap> MakeImage(int W, int H, TVXPixelFormat F, bool Smooth = false) {
  auto b = std::make_unique<TVXBitmap>(W, H, F);
  for (int y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    // One-bit rows round up to whole bytes: 9 pixels take 2 bytes. A 24-bit row of 27 pixels gives
    // 81. Row padding beyond that is not written.
    const int bytes = F == vx1g ? (W + 7) / 8 : W * b->GetBitCount() / 8;
    for (int i = 0; i < bytes; ++i) {
      if (!Smooth) {
        // The first argument is the byte index, not the pixel index, so the three channels of a
        // 24-bit pixel get different noise although c stays 0.
        r[i] = Noise(i, y, 0);
      } else {
        const int x = F == vx24RGB ? i / 3 : i;
        const int c = F == vx24RGB ? i % 3 : 0;
        // The waves add at most 90 + 30 to 127.5, so the value stays between 7.5 and 247.5 and the
        // cast needs no clamping. For 24-bit images c shifts the phase, which keeps the channels
        // from being equal.
        r[i] = static_cast<uint8_t>(127.5 + 90 * std::sin(x / 9.0 + c) * std::cos(y / 13.0 - c) + 30 * std::sin((x + y) / 31.0));
      }
    }
    // The leftmost pixel is the highest bit, so the unused bits are the low ones. With W = 9 one
    // pixel is left in the last byte and the mask is 0x80. Clearing the rest keeps byte-wise
    // digests independent of noise outside the picture.
    if (F == vx1g && W % 8) r[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - W % 8));
  }
  return b;
}

// PNM writing: P6 for vx24RGB, P5 for vx8g, P4 for vx1g (PBM 1 = black).
inline void WritePnm(TVXBitmap* B, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  const int W = B->GetWidth(), H = B->GetHeight();
  const TVXPixelFormat F = B->GetPixelFormat();
  f << (F == vx24RGB ? "P6" : F == vx8g ? "P5" : "P4") << "\n" << W << " " << H << "\n";
  // P4 has no maximum value in its header; its pixel data follows the size line directly.
  if (F != vx1g) f << "255\n";
  for (int y = 0; y < H; ++y) {
    const uint8_t* r = B->Scanline(y);
    if (F == vx24RGB) {
      for (int x = 0; x < W; ++x) {
        // Rows hold blue, green, red, while P6 wants red first.
        const char px[3] = {static_cast<char>(r[3 * x + 2]), static_cast<char>(r[3 * x + 1]), static_cast<char>(r[3 * x])};
        f.write(px, 3);
      }
    } else if (F == vx8g) {
      f.write(reinterpret_cast<const char*>(r), W);
    } else {
      for (int i = 0; i < (W + 7) / 8; ++i) {
        // A set bit is white in the bitmap and black in PBM, so the bits are inverted. That also
        // sets the unused bits of the last byte, which the mask then clears.
        uint8_t v = static_cast<uint8_t>(~r[i]);
        if (i == (W + 7) / 8 - 1 && W % 8) v &= static_cast<uint8_t>(0xFF << (8 - W % 8));
        f.put(static_cast<char>(v));
      }
    }
  }
}

// Returns the next header word, skipping leading whitespace and # comments. It consumes exactly
// one whitespace character after the word, which is what separates a binary PNM header from its
// pixels, so after the last header word the stream stands on the first pixel byte. An empty result
// means the stream ended first.
inline std::string NextToken(std::istream& in) {
  std::string t;
  // An int, so that EOF stays distinct from a byte of 0xFF.
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (std::isspace(c)) {
      if (!t.empty()) break;
      continue;
    }
    t.push_back(static_cast<char>(c));
  }
  return t;
}

// Reads a binary PNM (P4, P5, P6, maxval 255) into B.
inline bool ReadPnm(const std::string& path, TVXBitmap* B) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  const std::string magic = NextToken(f);
  // The two declarators are evaluated in order, so the width is taken from the stream before the
  // height.
  const int W = std::stoi(NextToken(f)), H = std::stoi(NextToken(f));
  // The maximum value is dropped, but it must be read: this also consumes the whitespace in front
  // of the pixels.
  if (magic != "P4") NextToken(f);
  const TVXPixelFormat F = magic == "P6" ? vx24RGB : magic == "P5" ? vx8g : vx1g;
  if (!B->Allocate(W, H, F)) return false;
  for (int y = 0; y < H; ++y) {
    uint8_t* r = B->Scanline(y);
    if (F == vx24RGB) {
      for (int x = 0; x < W; ++x) {
        char px[3];
        f.read(px, 3);
        // Red comes first in the file and goes to the third byte, the reverse of the swap in
        // WritePnm.
        r[3 * x] = static_cast<uint8_t>(px[2]);
        r[3 * x + 1] = static_cast<uint8_t>(px[1]);
        r[3 * x + 2] = static_cast<uint8_t>(px[0]);
      }
    } else if (F == vx8g) {
      f.read(reinterpret_cast<char*>(r), W);
    } else {
      for (int i = 0; i < (W + 7) / 8; ++i) {
        // Undoes the inversion of WritePnm; the mask then zeroes the unused bits, as MakeImage
        // does.
        uint8_t v = static_cast<uint8_t>(~static_cast<uint8_t>(f.get()));
        if (i == (W + 7) / 8 - 1 && W % 8) v &= static_cast<uint8_t>(0xFF << (8 - W % 8));
        r[i] = v;
      }
    }
  }
  // A read past the end leaves the stream failed, so a truncated file gives false. B has by then
  // been reallocated and partly filled.
  return static_cast<bool>(f);
}

// Compares the pixels (not the row padding) of two buffers of the same format.
inline bool SamePixels(TVXBitmap* A, TVXBitmap* B) {
  // The loops below index both pictures with A's size and format, so any difference in shape must
  // end the comparison here.
  if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() || A->GetPixelFormat() != B->GetPixelFormat())
    return false;
  const int W = A->GetWidth();
  for (int y = 0; y < A->GetHeight(); ++y) {
    // A's row is copied, so the comparison does not depend on A's pointer staying valid across the
    // Scanline call on B.
    std::vector<uint8_t> ra(A->Scanline(y), A->Scanline(y) + A->GetRowSize());
    const uint8_t* rb = B->Scanline(y);
    if (A->GetPixelFormat() == vx1g) {
      // Bits are compared one by one because the unused bits of the last byte may differ. Pixel x
      // is bit 7 - (x & 7) of byte x >> 3: pixel 10 is bit 5 of byte 1.
      for (int x = 0; x < W; ++x)
        if (((ra[x >> 3] >> (7 - (x & 7))) & 1) != ((rb[x >> 3] >> (7 - (x & 7))) & 1)) return false;
    } else if (std::memcmp(ra.data(), rb, static_cast<size_t>(W) * A->GetBitCount() / 8) != 0) {
      return false;
    }
  }
  return true;
}

// A digest of all a picture is (size, format, palette, pixels, alpha channel),
// computed without allocating: it is taken where memory has run out.
inline uint64_t StateDigest(TVXBitmap* B) {
  // Each byte is xored in and the result multiplied, so the digest depends on the order of the
  // bytes as well as on their values.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  // Every number is widened to 64 bits first, so it adds eight bytes whatever its own type.
  auto mixInt = [&](int64_t v) { mix(reinterpret_cast<const uint8_t*>(&v), sizeof v); };
  auto mixRows = [&](TVXBitmap* X) {
    const int32_t w = X->GetWidth(), hgt = X->GetHeight();
    // The size goes in ahead of the pixels, so a 2 x 8 and a 4 x 4 picture with equal bytes do not
    // feed the same sequence.
    mixInt(w);
    mixInt(hgt);
    mixInt(X->GetPixelFormat());
    // Rounded up for 1-bit rows, and computed in 64 bits so a wide row cannot overflow. Unlike
    // SamePixels, this takes in the unused bits of a 1-bit row's last byte.
    const size_t bytes = static_cast<size_t>((int64_t{w} * X->GetBitCount() + 7) / 8);
    for (int32_t y = 0; y < hgt; ++y) mix(X->Scanline(y), bytes);
  };
  mixRows(B);
  mixInt(B->GetPaletteLen());
  for (int32_t i = 0; i < B->GetPaletteLen(); ++i) {
    const TVXRGB c = B->GetPaletteColor(i);
    mix(reinterpret_cast<const uint8_t*>(&c), sizeof c);
  }
  // The flag itself is mixed in, and the channel is asked for only when it exists.
  mixInt(B->HasAlphaChannel());
  if (B->HasAlphaChannel()) mixRows(B->GetAlphaChannel());
  return h;
}

// Mean is taken over samples, not pixels: a 24-bit pixel counts three times. Max is the largest
// single difference.
struct TDiff {
  double Mean = 0;
  int Max = 0;
};
// Per-sample differences of two 8-bit-sample buffers over a centred window, B's
// window moved by (ShiftX, ShiftY).
inline TDiff CompareShifted(TVXBitmap* A, TVXBitmap* B, int Margin, int ShiftX, int ShiftY) {
  TDiff d;
  const int N = A->GetBitCount() / 8;
  const int W = std::min(A->GetWidth(), B->GetWidth()), H = std::min(A->GetHeight(), B->GetHeight());
  // Both windows have the common size and are centred in their own picture: widths 10 and 7 give W
  // = 7, ax = 1 and bx = 0.
  const int ax = (A->GetWidth() - W) / 2, ay = (A->GetHeight() - H) / 2;
  // Margin must be at least the size of each shift. Where B is the smaller picture its window
  // starts at the shift itself, so a shift of -2 with a margin of 1 would index column -1.
  const int bx = (B->GetWidth() - W) / 2 + ShiftX, by = (B->GetHeight() - H) / 2 + ShiftY;
  int64_t sum = 0, count = 0;
  for (int y = Margin; y < H - Margin; ++y) {
    std::vector<uint8_t> ra(A->Scanline(ay + y), A->Scanline(ay + y) + A->GetRowSize());
    const uint8_t* rb = B->Scanline(by + y);
    for (int x = Margin; x < W - Margin; ++x)
      for (int c = 0; c < N; ++c) {
        const int v = std::abs(ra[(ax + x) * N + c] - rb[(bx + x) * N + c]);
        sum += v;
        d.Max = std::max(d.Max, v);
        ++count;
      }
  }
  // A margin that leaves no window gives 0 for both values, the same as a perfect match.
  d.Mean = count ? static_cast<double>(sum) / count : 0;
  return d;
}

// Per-sample differences of two 8-bit-sample buffers over a centred window.
inline TDiff Compare(TVXBitmap* A, TVXBitmap* B, int Margin = 0) { return CompareShifted(A, B, Margin, 0, 0); }

// The smallest mean difference of Compare over shifts of B by up to Shift pixels.
inline TDiff BestShiftedCompare(TVXBitmap* A, TVXBitmap* B, int Margin, int Shift) {
  // The starting mean lies above the possible 255, so the first shift tried replaces it. On a tie
  // the earlier shift is kept. Shift = 2 tries 25 positions; Margin must be at least Shift, as
  // CompareShifted requires.
  TDiff best{1e9, 0};
  for (int sy = -Shift; sy <= Shift; ++sy)
    for (int sx = -Shift; sx <= Shift; ++sx) {
      const TDiff d = CompareShifted(A, B, Margin, sx, sy);
      if (d.Mean < best.Mean) best = d;
    }
  return best;
}

// A layer with its own bitmap and identifier; its record is: int32 length,
// 16-byte identifier, one flag byte, and the bitmap's size, format and rows when
// the flag is 1.
class TFakeLayer : public IVXLayer {
 public:
  explicit TFakeLayer(uint8_t IdByte) { FId.fill(IdByte); }
  TVXBitmap* GetLayerBitmap() override { return &Bitmap; }
  TVXLayerID GetLayerID() const override { return FId; }
  void SaveToStream(TStream* S, bool WithBitmap) override {
    // The length is known only at the end, so a zero is written first and overwritten later. It
    // counts its own four bytes: a record without a bitmap is 4 + 16 + 1 = 21 long.
    const int64_t start = S->GetPosition();
    int32_t len = 0;
    S->WriteBuffer(&len, 4);
    S->WriteBuffer(FId.data(), 16);
    const uint8_t flag = WithBitmap ? 1 : 0;
    S->WriteBuffer(&flag, 1);
    if (WithBitmap) {
      const int32_t hdr[3] = {Bitmap.GetWidth(), Bitmap.GetHeight(), Bitmap.GetPixelFormat()};
      S->WriteBuffer(hdr, sizeof hdr);
      for (int y = 0; y < hdr[1]; ++y) S->WriteBuffer(Bitmap.Scanline(y), Bitmap.GetRowSize());
    }
    const int64_t end = S->GetPosition();
    len = static_cast<int32_t>(end - start);
    S->SetPosition(start);
    S->WriteBuffer(&len, 4);
    // Back to the end, so that the next record is appended and does not overwrite this one.
    S->SetPosition(end);
  }
  void LoadFromStream(TStream* S) override {
    const int64_t start = S->GetPosition();
    int32_t len = 0;
    S->ReadBuffer(&len, 4);
    // Read only to step over it; the layer keeps its own identifier.
    TVXLayerID id;
    S->ReadBuffer(id.data(), 16);
    uint8_t flag = 0;
    S->ReadBuffer(&flag, 1);
    if (flag) {
      int32_t hdr[3];
      S->ReadBuffer(hdr, sizeof hdr);
      // Must come before the rows are read, as Scanline and GetRowSize depend on the new size. A
      // record with flag 0 leaves the bitmap as it was.
      Bitmap.Allocate(hdr[0], hdr[1], static_cast<TVXPixelFormat>(hdr[2]));
      for (int y = 0; y < hdr[1]; ++y) S->ReadBuffer(Bitmap.Scanline(y), Bitmap.GetRowSize());
    }
    ++Loads;
    // The position comes from the stored length, not from the bytes consumed, so the next record
    // is found by the header alone.
    S->SetPosition(start + len);
  }
  TVXBitmap Bitmap;
  int Loads = 0;

 private:
  TVXLayerID FId{};
};

// The constructor adds one layer, so Current = 0 is valid from the start. GetImageBitmap indexes
// with Current unchecked, so a test that shrinks Layers has to select an existing layer.
class TFakeView : public TComponent, public IVXVectorView {
 public:
  TFakeView() : TComponent(nullptr) { AddLayer(); }
  ~TFakeView() override {
    // Tell every handler that the view goes.
    auto handlers = FHandlers;
    // Cleared before the calls, which walk the local copy, so a handler may remove itself without
    // disturbing the loop.
    FHandlers.clear();
    for (auto& h : handlers) h.second.first(h.second.second, this, true);
  }
  TVXBitmap* AddLayer() {
    // Identifiers follow the count: 0x10, 0x11, 0x12. They stay distinct as long as layers are
    // only added. Each layer is allocated by itself, so the returned pointer survives growth of
    // the vector.
    Layers.push_back(std::make_unique<TFakeLayer>(static_cast<uint8_t>(0x10 + Layers.size())));
    return &Layers.back()->Bitmap;
  }
  void SelectLayer(int i) {
    // Set before notifying, so that a handler asking for the image bitmap gets the new layer's.
    Current = i;
    NotifyBitmapChange();
  }
  void NotifyBitmapChange() {
    auto handlers = FHandlers;
    for (auto& h : handlers) h.second.first(h.second.second, this, false);
  }
  TComponent* GetViewComponent() override { return this; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override {
    // Handles count up from 1 and are not reused, so a stale one cannot remove a later handler.
    FHandlers.push_back({++FNext, {std::move(Callback), Owner}});
    return FNext;
  }
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override {
    std::erase_if(FHandlers, [&](auto& h) { return h.first == Handle; });
  }
  int32_t GetBackground() override { return Background; }
  void SetBackground(int32_t v) override { Background = v; }
  TBitmap* GetLegacyBitmap() override { return Legacy; }
  TVXBitmap* GetImageBitmap() override { return Legacy ? nullptr : &Layers[static_cast<size_t>(Current)]->Bitmap; }
  void DoImageChange() override { ++ImageChanges; }
  void SetDpiX(int32_t) override {}
  void SetDpiY(int32_t) override {}
  void Update() override { ++Updates; }
  bool GetHasSelection() override { return HasSelection; }
  TVXMask* GetSelectionMask() override { return &Mask; }
  const int32_t* GetSelectionPoints() override { return nullptr; }
  int32_t GetSelectionPointCount() override { return 0; }
  void SaveSelectionToStream(TStream* S) override { S->WriteBuffer(&SelectionState, 4); }
  void LoadSelectionFromStream(TStream* S, int32_t) override { S->ReadBuffer(&SelectionState, 4); }
  int32_t GetLayerCount() override { return static_cast<int32_t>(Layers.size()); }
  IVXLayer* GetLayer(int32_t i) override {
    return i >= 0 && i < GetLayerCount() ? Layers[static_cast<size_t>(i)].get() : nullptr;
  }
  int32_t GetCurrentLayerIndex() override { return Current; }
  void SaveObjectsToStream(TStream* S) override { S->WriteBuffer(&ObjectState, 4); }
  bool LoadObjectsFromStream(TStream* S) override {
    S->ReadBuffer(&ObjectState, 4);
    return true;
  }

  std::vector<std::unique_ptr<TFakeLayer>> Layers;
  int Current = 0;
  int32_t Background = 0;
  int ImageChanges = 0, Updates = 0;
  bool HasSelection = false;
  TVXMask Mask;
  int32_t SelectionState = 0, ObjectState = 0;
  TBitmap* Legacy = nullptr;  // set: the view offers only this framework bitmap

 private:
  std::vector<std::pair<TVXBitmapChangeHandle, std::pair<TVXBitmapChangeEvent, TObject*>>> FHandlers;
  TVXBitmapChangeHandle FNext = 0;
};

// Counts the events of a component.
struct TEventLog {
  std::vector<int> Progress;
  int Finishes = 0;
  std::vector<TVXUndoSource> SavedUndo;
  // The handlers capture this, so the log must stay at its address while the component can still
  // fire events. Attaching replaces handlers set earlier.
  void Attach(TVistrelProc& p) {
    p.OnProgress = [this](TObject*, int per) { Progress.push_back(per); };
    p.OnFinishWork = [this](TObject*) { ++Finishes; };
    p.OnSaveUndo = [this](TObject*, TVXUndoSource s) { SavedUndo.push_back(s); };
  }
};

}  // namespace proctest
