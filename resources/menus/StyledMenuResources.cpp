// The styled menus' bitmap resources, authored here as pixel patterns ('#' the
// mark, '.' the transparent white) and a generated parchment texture, stored as BMP
// bytes in the resource table so that they load as any other bitmap resource.
#include "StyledMenuResources.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

namespace {

// The sub-menu arrow: a right-pointing triangle, centred on its 3 x 6 place; the
// blank bottom row gives the transparent colour (the bottom-left pixel).
constexpr std::array<std::string_view, 8> kSubMenuArrow = {
    "#...",
    "##..",
    "###.",
    "####",
    "###.",
    "##..",
    "#...",
    "....",
};

constexpr std::array<std::string_view, 16> kCheckMark = {
    "................",
    "................",
    "................",
    "................",
    "..........#.....",
    ".........##.....",
    "....#...###.....",
    "....##.###......",
    "....#####.......",
    ".....###........",
    "......#.........",
    "................",
    "................",
    "................",
    "................",
    "................",
};

constexpr std::array<std::string_view, 16> kRadioMark = {
    "................",
    "................",
    "................",
    "................",
    "................",
    "......###.......",
    ".....#####......",
    ".....#####......",
    ".....#####......",
    "......###.......",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
};

void PutPixel(TBitmap* B, int32_t X, int32_t Y, uint8_t R, uint8_t G, uint8_t Bl) {
  uint8_t* row = B->ScanLine(Y);
  row[X * 3 + 0] = Bl;
  row[X * 3 + 1] = G;
  row[X * 3 + 2] = R;
}

template <size_t N>
std::unique_ptr<TBitmap> FromPattern(const std::array<std::string_view, N>& Rows) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(static_cast<int32_t>(Rows[0].size()), static_cast<int32_t>(N));
  for (size_t y = 0; y < N; ++y)
    for (size_t x = 0; x < Rows[y].size(); ++x) {
      const uint8_t v = Rows[y][x] == '#' ? 0 : 255;
      PutPixel(b.get(), static_cast<int32_t>(x), static_cast<int32_t>(y), v, v, v);
    }
  return b;
}

// A small hash for the texture's grain: the same picture on every run.
uint32_t Grain(uint32_t X, uint32_t Y) {
  uint32_t h = X * 374761393u + Y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A parchment texture, 48 x 48, that tiles without seams: grain plus faint
// horizontal fibres repeating with the tile, light enough for the menu's black text.
// Its bottom-left pixel, the transparent colour, is a white no other pixel has.
std::unique_ptr<TBitmap> ParchmentTexture() {
  constexpr int32_t kSize = 48;
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(kSize, kSize);
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      int32_t d = static_cast<int32_t>(Grain(uint32_t(x), uint32_t(y)) % 13) - 6;
      if ((y % 12) == 5 && (x * 7 + y) % 9 != 0) d -= 7;  // fibres
      auto ch = [&](int32_t base) { return static_cast<uint8_t>(std::clamp(base + d, 0, 255)); };
      PutPixel(b.get(), x, y, ch(238), ch(222), ch(196));
    }
  PutPixel(b.get(), 0, kSize - 1, 255, 255, 255);
  return b;
}

void Register(const String& Name, TBitmap* B) {
  TMemoryStream s;
  B->SaveToStream(&s);
  std::vector<uint8_t> bytes(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  s.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  RegisterResource(Name, std::move(bytes));
}

}  // namespace

void RegisterStyledMenuResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register("STYLEDSUBMENUITEM", FromPattern(kSubMenuArrow).get());
    Register("STYLEDCHECKITEM", FromPattern(kCheckMark).get());
    Register("STYLEDRADIOITEM", FromPattern(kRadioMark).get());
    Register("MENUTEXTURE", ParchmentTexture().get());
  });
}

void LoadStyledMenuBitmap(TBitmap* Bitmap, const String& Name) {
  RegisterStyledMenuResources();
  const std::vector<uint8_t>* data = FindResource(Name);
  if (!data) throw EInvalidGraphic("Bitmap resource not found: " + Name);
  TMemoryStream s;
  s.WriteBuffer(data->data(), static_cast<int64_t>(data->size()));
  s.SetPosition(0);
  Bitmap->LoadFromStream(&s);
}
