// Sampled shapes, gradients and text for the program's pictures.
#include "artpaint.h"

#include <algorithm>
#include <cmath>

#include "classes.h"
#include "gdi.h"

namespace {

constexpr int32_t kSamples = 4;

uint8_t Lerp(uint8_t A, uint8_t B, double T) { return uint8_t(std::lround(A + (B - A) * std::clamp(T, 0.0, 1.0))); }

double SegmentDistance(double Px, double Py, double X0, double Y0, double X1, double Y1) {
  const double dx = X1 - X0, dy = Y1 - Y0;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((Px - X0) * dx + (Py - Y0) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = X0 + t * dx - Px, ey = Y0 + t * dy - Py;
  return std::sqrt(ex * ex + ey * ey);
}

// Grey coverage of a text drawn white on black: the face's own antialiasing.
std::vector<uint8_t> TextCoverage(const String& Text, const String& Face, int32_t Height, bool Bold, int32_t& W,
                                  int32_t& H) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  TCanvas* c = b.GetCanvas();
  c->GetFont()->SetName(Face);
  c->GetFont()->SetHeight(-Height);
  if (Bold) c->GetFont()->SetStyle(TFontStyles{TFontStyle::fsBold});
  W = std::max(1, c->TextWidth(Text));
  H = std::max(1, c->TextHeight(Text));
  b.SetSize(W, H);
  c = b.GetCanvas();
  c->GetBrush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, W, H));
  c->GetFont()->SetColor(clWhite);
  SetBkMode(c->GetHandle(), TRANSPARENT);
  c->TextOut(0, 0, Text);
  std::vector<uint8_t> cov(size_t(W) * size_t(H));
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < W; ++x) cov[size_t(y) * size_t(W) + size_t(x)] = row[x * 3 + 1];
  }
  return cov;
}

}  // namespace

COLORREF ArtMix(COLORREF A, COLORREF B, double T) {
  return RGB(Lerp(GetRValue(A), GetRValue(B), T), Lerp(GetGValue(A), GetGValue(B), T),
             Lerp(GetBValue(A), GetBValue(B), T));
}

TArtImage::TArtImage(int32_t W, int32_t H, COLORREF Fill)
    : FW(W), FH(H), FPixels(size_t(W) * size_t(H), Fill) {}

void TArtImage::Blend(int32_t X, int32_t Y, COLORREF C, double Alpha) {
  if (X < 0 || Y < 0 || X >= FW || Y >= FH || Alpha <= 0) return;
  COLORREF& p = FPixels[size_t(Y) * size_t(FW) + size_t(X)];
  if (FHasKey && p == FKey) {
    if (Alpha >= 0.5) p = C;
    return;
  }
  p = ArtMix(p, C, Alpha);
}

void TArtImage::Shape(double X0, double Y0, double X1, double Y1, const std::function<bool(double, double)>& Inside,
                      const std::function<COLORREF(double, double)>& Colour, double Alpha) {
  const int32_t xa = std::max(0, int32_t(std::floor(X0))), ya = std::max(0, int32_t(std::floor(Y0)));
  const int32_t xb = std::min(FW, int32_t(std::ceil(X1)) + 1), yb = std::min(FH, int32_t(std::ceil(Y1)) + 1);
  for (int32_t y = ya; y < yb; ++y)
    for (int32_t x = xa; x < xb; ++x) {
      int32_t hits = 0;
      for (int32_t sy = 0; sy < kSamples; ++sy)
        for (int32_t sx = 0; sx < kSamples; ++sx)
          if (Inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++hits;
      if (hits) Blend(x, y, Colour(x + 0.5, y + 0.5), Alpha * hits / double(kSamples * kSamples));
    }
}

void TArtImage::RoundRect(double X0, double Y0, double X1, double Y1, double R, COLORREF C, double Alpha) {
  RoundRectV(X0, Y0, X1, Y1, R, C, C, Alpha);
}

void TArtImage::RoundRectV(double X0, double Y0, double X1, double Y1, double R, COLORREF Top, COLORREF Bottom,
                           double Alpha) {
  auto inside = [=](double x, double y) {
    if (x < X0 || x > X1 || y < Y0 || y > Y1) return false;
    const double cx = std::clamp(x, X0 + R, X1 - R), cy = std::clamp(y, Y0 + R, Y1 - R);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R;
  };
  auto colour = [=](double, double y) { return ArtMix(Top, Bottom, (y - Y0) / std::max(1.0, Y1 - Y0)); };
  Shape(X0, Y0, X1, Y1, inside, colour, Alpha);
}

void TArtImage::Ellipse(double CX, double CY, double RX, double RY, COLORREF C, double Alpha) {
  auto inside = [=](double x, double y) {
    const double dx = (x - CX) / RX, dy = (y - CY) / RY;
    return dx * dx + dy * dy <= 1.0;
  };
  Shape(CX - RX, CY - RY, CX + RX, CY + RY, inside, [C](double, double) { return C; }, Alpha);
}

void TArtImage::Ring(double CX, double CY, double R, double Width, COLORREF C) {
  auto inside = [=](double x, double y) {
    const double d = std::hypot(x - CX, y - CY);
    return d <= R && d >= R - Width;
  };
  Shape(CX - R, CY - R, CX + R, CY + R, inside, [C](double, double) { return C; });
}

void TArtImage::Line(double X0, double Y0, double X1, double Y1, double Width, COLORREF C, double Alpha) {
  const double h = Width / 2;
  auto inside = [=](double x, double y) { return SegmentDistance(x, y, X0, Y0, X1, Y1) <= h; };
  Shape(std::min(X0, X1) - h, std::min(Y0, Y1) - h, std::max(X0, X1) + h, std::max(Y0, Y1) + h, inside,
        [C](double, double) { return C; }, Alpha);
}

void TArtImage::Polygon(const std::vector<std::pair<double, double>>& Points, COLORREF C, double Alpha) {
  if (Points.size() < 3) return;
  double x0 = Points[0].first, x1 = x0, y0 = Points[0].second, y1 = y0;
  for (auto& p : Points) {
    x0 = std::min(x0, p.first);
    x1 = std::max(x1, p.first);
    y0 = std::min(y0, p.second);
    y1 = std::max(y1, p.second);
  }
  auto inside = [&Points](double x, double y) {
    bool in = false;
    for (size_t i = 0, j = Points.size() - 1; i < Points.size(); j = i++) {
      const auto& a = Points[i];
      const auto& b = Points[j];
      if ((a.second > y) != (b.second > y) && x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
        in = !in;
    }
    return in;
  };
  Shape(x0, y0, x1, y1, inside, [C](double, double) { return C; }, Alpha);
}

void TArtImage::Gradient(COLORREF Start, COLORREF Stop, bool Vertical) {
  const int32_t n = Vertical ? FH : FW;
  for (int32_t y = 0; y < FH; ++y)
    for (int32_t x = 0; x < FW; ++x) Set(x, y, ArtMix(Start, Stop, (Vertical ? y : x) / double(std::max(1, n - 1))));
}

int32_t TArtImage::TextWidth(const String& Text, const String& Face, int32_t Height, bool Bold) {
  int32_t w = 0, h = 0;
  TextCoverage(Text, Face, Height, Bold, w, h);
  return w;
}

void TArtImage::Text(int32_t X, int32_t Y, const String& Text, const String& Face, int32_t Height, bool Bold,
                     COLORREF C, double Alpha, bool Mirror) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> cov = TextCoverage(Text, Face, Height, Bold, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t c = cov[size_t(y) * size_t(w) + size_t(x)];
      if (!c) continue;
      if (Mirror) {
        const int32_t ty = Y + (h - 1 - y);
        const double fade = Alpha * (1.0 - double(h - 1 - y) / h);
        Blend(X + x, ty, C, fade * c / 255.0);
      } else {
        Blend(X + x, Y + y, C, Alpha * c / 255.0);
      }
    }
}

TArtImage TArtImage::Disabled() const {
  TArtImage out = *this;
  for (COLORREF& p : out.FPixels) {
    if (FHasKey && p == FKey) continue;
    const int32_t grey = (GetRValue(p) * 30 + GetGValue(p) * 59 + GetBValue(p) * 11) / 100;
    const uint8_t g = uint8_t(std::min(255, 120 + grey / 2));
    p = RGB(g, g, g);
  }
  return out;
}

std::vector<uint8_t> TArtImage::Bmp24() const {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(FW, FH);
  for (int32_t y = 0; y < FH; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < FW; ++x) {
      const COLORREF c = Get(x, y);
      row[x * 3] = GetBValue(c);
      row[x * 3 + 1] = GetGValue(c);
      row[x * 3 + 2] = GetRValue(c);
    }
  }
  TMemoryStream s;
  b.SaveToStream(&s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}
