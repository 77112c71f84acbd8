// Helpers of the view tests: the headless window system, a shown form holding a
// borderless view, deterministic test pictures and the numpy oracle runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forms.h"
#include "uibackend.h"
#include "vistrelview.h"

inline void EnsureHeadless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
}

// A shown form with a borderless view filling W x H of it.
struct TViewHost {
  std::unique_ptr<TForm> Form;
  TVistrelView* View = nullptr;
  TViewHost(int32_t W, int32_t H) {
    EnsureHeadless();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(50, 50, W + 40, H + 60);
    Form->Show();
    View = new TVistrelView(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, W, H);
    Application->ProcessMessages();
  }
  void Pump() { Application->ProcessMessages(); }
};

// A vx24RGB picture of random pixels, with a random alpha channel when asked.
inline void FillRandom(TVXBitmap* B, int32_t W, int32_t H, uint32_t Seed, bool WithAlpha) {
  std::mt19937 gen(Seed);
  B->Allocate(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = B->Scanline(y);
    for (int32_t x = 0; x < W * 3; ++x) r[x] = static_cast<uint8_t>(gen());
  }
  if (WithAlpha) {
    TVXBitmap* a = B->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* r = a->Scanline(y);
      for (int32_t x = 0; x < W; ++x) r[x] = static_cast<uint8_t>(gen());
    }
    a->SetAllMax(false);
  }
}

// Rows of a bitmap top to bottom without padding (3 bytes per pixel for vx24RGB,
// 1 for vx8g), as the oracle scripts read them.
inline std::vector<uint8_t> PackedRows(TVXBitmap* B) {
  const int32_t bpp = B->GetPixelFormat() == vx24RGB ? 3 : 1;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    const uint8_t* r = B->Scanline(y);
    out.insert(out.end(), r, r + B->GetWidth() * bpp);
  }
  return out;
}

inline std::string TempDirForTest() {
  char tmpl[] = "/tmp/tarnwick-views-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

inline void WriteFile(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs a Python program (with numpy) in Dir; true on success.
inline bool RunOracle(const std::string& Dir, const std::string& Program) {
  const std::string script = Dir + "/oracle.py";
  std::ofstream(script) << Program;
  const std::string cmd = "cd '" + Dir + "' && /usr/bin/python3 oracle.py";
  return std::system(cmd.c_str()) == 0;
}

inline void RemoveDir(const std::string& Dir) { std::system(("rm -rf '" + Dir + "'").c_str()); }
