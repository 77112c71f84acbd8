// Pixel art to BMP and CUR bytes, written through the framework's own bitmap and
// icon writers so that the registry holds ordinary files.
#include "resbuild.h"

#include <stdexcept>

#include "classes.h"
#include "gdi.h"

namespace {

const char kStandardChars[16] = {'k', 'm', 'g', 'o', 'n', 'p', 't', 'G', 's', 'r', 'l', 'y', 'b', 'f', 'a', 'w'};
const COLORREF kStandardColors[16] = {
    RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0), RGB(0, 0, 128),   RGB(128, 0, 128),
    RGB(0, 128, 128), RGB(128, 128, 128), RGB(192, 192, 192), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 255, 0),
    RGB(0, 0, 255),   RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

int32_t ArtWidth(const TResArt& Art) {
  if (Art.empty()) throw std::invalid_argument("empty pixel art");
  for (const std::string& r : Art)
    if (r.size() != Art[0].size()) throw std::invalid_argument("ragged pixel art: " + r);
  return int32_t(Art[0].size());
}

COLORREF KeyColor(const TResKey& Key, char C) {
  if (C == ' ') return 0;
  auto it = Key.find(C);
  if (it == Key.end()) throw std::invalid_argument(std::string("pixel art colour not in key: ") + C);
  return it->second;
}

int32_t StandardIndex(char C) {
  if (C == ' ') return 0;
  for (int32_t i = 0; i < 16; ++i)
    if (kStandardChars[i] == C) return i;
  throw std::invalid_argument(std::string("pixel art colour not in the 16 colours: ") + C);
}

std::vector<uint8_t> BitmapFileBytes(TBitmap& B) {
  TMemoryStream s;
  B.SaveToStream(&s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

void NewBitmap(TBitmap& B, const TResArt& Art, TPixelFormat Format) {
  B.SetPixelFormat(Format);
  B.SetSize(ArtWidth(Art), int32_t(Art.size()));
}

}  // namespace

const TResKey& ResStandardKey() {
  static const TResKey key = [] {
    TResKey k;
    for (int i = 0; i < 16; ++i) k[kStandardChars[i]] = kStandardColors[i];
    return k;
  }();
  return key;
}

std::vector<uint8_t> ResBitmap4(const TResArt& Art) {
  TBitmap b;
  NewBitmap(b, Art, TPixelFormat::pf4bit);
  std::vector<RGBQUAD> table;
  for (COLORREF c : kStandardColors) table.push_back(RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0});
  b.SetColorTable(table);
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const uint8_t i = uint8_t(StandardIndex(Art[size_t(y)][size_t(x)]));
      row[x / 2] = (x & 1) ? uint8_t((row[x / 2] & 0xF0) | i) : uint8_t((row[x / 2] & 0x0F) | (i << 4));
    }
  }
  return BitmapFileBytes(b);
}

std::vector<uint8_t> ResBitmap24(const TResArt& Art, const TResKey& Key) {
  TBitmap b;
  NewBitmap(b, Art, TPixelFormat::pf24bit);
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const COLORREF c = KeyColor(Key, Art[size_t(y)][size_t(x)]);
      row[x * 3] = GetBValue(c);
      row[x * 3 + 1] = GetGValue(c);
      row[x * 3 + 2] = GetRValue(c);
    }
  }
  return BitmapFileBytes(b);
}

std::vector<uint8_t> ResMask1(const TResArt& Art) {
  TBitmap b;
  NewBitmap(b, Art, TPixelFormat::pf1bit);
  b.SetColorTable({RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}});
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      if (Art[size_t(y)][size_t(x)] == ' ') row[x / 8] |= bit;
      else row[x / 8] &= uint8_t(~bit);
    }
  }
  return BitmapFileBytes(b);
}

std::vector<uint8_t> ResCursor(const TResArt& Art, int32_t HotX, int32_t HotY) {
  constexpr int32_t kSize = 32;
  if (ArtWidth(Art) > kSize || int32_t(Art.size()) > kSize) throw std::invalid_argument("cursor art too large");
  auto* image = new TIconImage;
  image->IsIcon = false;
  image->HotSpot = TPoint{HotX, HotY};
  image->Color = std::make_unique<TSurface>(kSize, kSize, 32, false);
  image->Mask = std::make_unique<TSurface>(kSize, kSize, 1, false);
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      const bool inside = y < int32_t(Art.size()) && x < int32_t(Art[size_t(y)].size());
      const char c = inside ? Art[size_t(y)][size_t(x)] : ' ';
      const COLORREF v = KeyColor(ResStandardKey(), c);
      image->Color->SetRaw(x, y, (uint32_t(GetRValue(v)) << 16) | (uint32_t(GetGValue(v)) << 8) | GetBValue(v));
      image->Mask->SetRaw(x, y, c == ' ' ? 1 : 0);
    }
  TIcon icon;
  icon.SetHandle(image);
  TMemoryStream s;
  icon.SaveToStream(&s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  std::vector<uint8_t> bytes(p, p + s.GetSize());
  // A cursor file is an icon file of type 2 whose directory entry holds the hot
  // spot where an icon keeps its planes and bit count.
  bytes[2] = 2;
  bytes[6 + 4] = uint8_t(HotX);
  bytes[6 + 5] = 0;
  bytes[6 + 6] = uint8_t(HotY);
  bytes[6 + 7] = 0;
  return bytes;
}

TResArt ResRecolour(const TResArt& Art, const std::map<char, char>& Swap) {
  TResArt out = Art;
  for (std::string& row : out)
    for (char& c : row) {
      auto it = Swap.find(c);
      if (it != Swap.end()) c = it->second;
    }
  return out;
}

TResArt ResTranspose(const TResArt& Art) {
  const int32_t w = ArtWidth(Art), h = int32_t(Art.size());
  TResArt out(size_t(w), std::string(size_t(h), ' '));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[size_t(x)][size_t(y)] = Art[size_t(y)][size_t(x)];
  return out;
}
