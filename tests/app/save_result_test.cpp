// The whole picture path in memory: a source of every pixel format and of very
// small sizes, with and without its own transparency, is reflected on every side
// with ordinary, overlapping and over-negative spacings, flattened onto white and
// compared with a model of the same steps written from the stated formulas.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "vistrelview.h"
#include "vxcolor.h"
#include "vxinit.h"

namespace {

struct TRGBA {
  int r = 0, g = 0, b = 0, a = 0;
};
using TPlane = std::vector<std::vector<TRGBA>>;  // [y][x]

int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// The source as 24-bit pixels with alpha (255 without a channel).
TPlane Read(TVXBitmap* Src) {
  TVXBitmap c;
  c.Assign(Src);
  if (c.GetPixelFormat() != vx24RGB) c.ConvertToPixelFormat(vx24RGB);
  TPlane p(static_cast<size_t>(c.GetHeight()), std::vector<TRGBA>(static_cast<size_t>(c.GetWidth())));
  for (int32_t y = 0; y < c.GetHeight(); ++y)
    for (int32_t x = 0; x < c.GetWidth(); ++x) {
      const TVXRGB q = c.GetPixel24(x, y);
      p[y][x] = {q.r, q.g, q.b, Src->HasAlphaChannel() ? Src->GetAlphaChannel()->GetPixel8(x, y) : 255};
    }
  return p;
}

// Canvas, mirror, fade, merge and the flattening onto white, step by step.
TPlane Model(TPlane P, int Side, int AB, int AE, int SP, int S, TRGBA Cleared) {
  const int H = static_cast<int>(P.size()), W = static_cast<int>(P[0].size());
  const bool horiz = Side == 1 || Side == 3;
  // Layer 0: the canvas; a non-positive size leaves it alone, a smaller one crops.
  int cw = horiz ? 2 * W + S : W, ch = horiz ? H : 2 * H + S;
  if (cw <= 0 || ch <= 0) cw = W, ch = H;
  // A canvas change of a picture below 2 x 2 pixels first clears it to the
  // background (alpha kept); the reflection still shows the picture.
  const TPlane original = P;
  if ((cw != W || ch != H) && W < 2 && H < 2)
    for (auto& row : P)
      for (auto& q : row) q = {Cleared.r, Cleared.g, Cleared.b, q.a};
  const bool far = Side == 1 || Side == 2;  // picture right/bottom-aligned
  auto place = [&](int oldLen, int newLen) { return far ? newLen - oldLen : 0; };  // offset of the old content
  const int ox = place(W, cw), oy = place(H, ch);
  TPlane canvas(static_cast<size_t>(ch), std::vector<TRGBA>(static_cast<size_t>(cw)));
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const int sx = x - ox, sy = y - oy;
      if (sx >= 0 && sx < W && sy >= 0 && sy < H) canvas[y][x] = P[sy][sx];
    }
  // Layer 1: mirrored and faded.
  const int L = horiz ? W : H;
  const double step = (L && SP) ? (AB - AE) / ((L * SP) / 100.0) : 0.0;
  double r = AB + step;
  std::vector<int> loss(static_cast<size_t>(L), 255);
  if (Side <= 2) {
    const int cut = RoundEven(L * (100 - SP) / 100.0);
    for (int i = L - 1; i >= 0; --i)
      if (i >= cut) r -= step, loss[i] = 255 - std::clamp(RoundEven(r), 0, 255);
  } else {
    const int cut = RoundEven(L * SP / 100.0);
    for (int i = 0; i < L; ++i)
      if (i <= cut) r -= step, loss[i] = 255 - std::clamp(RoundEven(r), 0, 255);
  }
  TPlane refl(static_cast<size_t>(H), std::vector<TRGBA>(static_cast<size_t>(W)));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      TRGBA q = horiz ? original[y][W - 1 - x] : original[H - 1 - y][x];
      q.a = std::max(0, q.a - loss[horiz ? x : y]);
      refl[y][x] = q;
    }
  // Merge: positions made non-negative together, extent from the origin.
  int xb = 0, yb = 0, xt = Side == 3 ? W + S : 0, yt = Side == 4 ? H + S : 0;
  if (xt < 0) xb -= xt, xt = 0;
  if (yt < 0) yb -= yt, yt = 0;
  const int MW = std::max(xb + cw, xt + W), MH = std::max(yb + ch, yt + H);
  TPlane out(static_cast<size_t>(MH), std::vector<TRGBA>(static_cast<size_t>(MW)));
  for (int y = 0; y < MH; ++y)
    for (int x = 0; x < MW; ++x) {
      const bool bc = x >= xb && x < xb + cw, tc = x >= xt && x < xt + W;
      const bool br = y >= yb && y < yb + ch, tr = y >= yt && y < yt + H;
      TRGBA b = bc && br ? canvas[y - yb][x - xb] : TRGBA{}, t = tc && tr ? refl[y - yt][x - xt] : TRGBA{};
      TRGBA o;
      if (!bc && !tc) o = {};
      else if (!tc) o = b;
      else if (!bc) o = t;
      else {
        const double At = t.a / 255.0, Ab = b.a / 255.0, K = (1 - At) * Ab, Ao = At + K;
        auto mix = [&](int pt, int pb) { return Ao != 0 ? std::clamp(RoundEven((pt * At + pb * K) / Ao), 0, 255) : pt; };
        o = {mix(t.r, b.r), mix(t.g, b.g), mix(t.b, b.b), std::clamp(RoundEven(Ao * 255), 0, 255)};
      }
      // Over white: c + floor((p - c) * a / 256).
      auto flat = [&](int p) { return 255 + static_cast<int>(std::floor((p - 255) * o.a / 256.0)); };
      out[y][x] = {flat(o.r), flat(o.g), flat(o.b), 255};
    }
  return out;
}

std::unique_ptr<TVistrelView> MakeSource(int32_t W, int32_t H, TVXPixelFormat Format, bool Alpha, uint32_t Seed) {
  auto v = std::make_unique<TVistrelView>(nullptr);
  TVXBitmap* b = v->GetImageBitmap();
  b->Allocate(W, H, vx24RGB);
  std::mt19937 gen(Seed);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < W * 3; ++x) row[x] = static_cast<uint8_t>(gen());
  }
  if (Alpha)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) b->SetAlpha(x, y, static_cast<uint8_t>(gen()));
  if (Format != vx24RGB) b->ConvertToPixelFormat(Format);
  return v;
}

// The library's start-up builds the tables the 1-bit paths read.
class SaveResult : public testing::Test {
 protected:
  static void SetUpTestSuite() { TarnwickRegisterLibraryUnits(); }
  TVXLibraryScope FScope;
};

}  // namespace

TEST_F(SaveResult, EveryFormatSizeSideAndSpacingFlattensAsModelled) {
  const TVXPixelFormat formats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vxRGB48, vx32RGB};
  // 1 x 1 pictures are cleared by the canvas change (a documented quirk of the
  // resize below 2 x 2 pixels); the other test runs them through the path.
  const std::pair<int32_t, int32_t> sizes[] = {{1, 2}, {1, 5}, {5, 1}, {6, 4}};
  uint32_t seed = 1;
  int failures = 0;
  for (TVXPixelFormat f : formats)
    for (bool alpha : {false, true})
      for (auto [W, H] : sizes) {
        auto source = MakeSource(W, H, f, alpha, seed++);
        const TPlane p = Read(source->GetImageBitmap());
        // The background as the source's own format holds it.
        TVXBitmap fill;
        fill.Assign(source->GetImageBitmap());
        fill.Fill(static_cast<double>(source->GetBackground()));
        const TRGBA cleared = Read(&fill)[0][0];
        TVistrelView display(nullptr);
        for (int32_t side = 1; side <= 4; ++side) {
          const int32_t L = side == 1 || side == 3 ? W : H;
          for (int32_t S : {0, 3, -1, -L, -L - 1, -2 * L, -2 * L - 2}) {
            SCOPED_TRACE(testing::Message() << "format " << int(f) << " alpha " << alpha << " " << W << "x" << H
                                            << " side " << side << " spacing " << S);
            BuildReflection(&display, source.get(), side, 230, 26, 80, S, 0, 0, 0, false);
            TVistrelView merged(nullptr);
            MergeLayersOnWhite(&display, &merged);
            TVXBitmap* m = merged.GetImageBitmap();
            const TPlane want = Model(p, side, 230, 26, 80, S, cleared);
            ASSERT_EQ(m->GetHeight(), static_cast<int32_t>(want.size()));
            ASSERT_EQ(m->GetWidth(), static_cast<int32_t>(want[0].size()));
            ASSERT_FALSE(m->HasAlphaChannel());
            const TPlane got = Read(m);
            int worst = 0;
            for (size_t y = 0; y < want.size(); ++y)
              for (size_t x = 0; x < want[0].size(); ++x)
                worst = std::max({worst, std::abs(got[y][x].r - want[y][x].r), std::abs(got[y][x].g - want[y][x].g),
                                  std::abs(got[y][x].b - want[y][x].b)});
            EXPECT_EQ(worst, 0);
            if (worst) ++failures;
            ASSERT_LT(failures, 8);
          }
        }
      }
}

TEST_F(SaveResult, WaveOnTinyAndOddPicturesKeepsTheirSize) {
  for (TVXPixelFormat f : {vx1g, vx8p, vx16g, vx24RGB})
    for (auto [W, H] : {std::pair{1, 1}, {1, 7}, {7, 1}, {2, 2}}) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " " << W << "x" << H);
      auto source = MakeSource(W, H, f, true, 9);
      TVistrelView display(nullptr);
      for (int32_t side = 1; side <= 4; ++side) {
        BuildReflection(&display, source.get(), side, 255, 0, 100, 2, 10, 30, 45, true);
        ASSERT_EQ(display.GetLayerCount(), 2);
        EXPECT_EQ(display.GetLayer(1)->Bitmap->GetWidth(), W);
        EXPECT_EQ(display.GetLayer(1)->Bitmap->GetHeight(), H);
        RefreshReflection(&display, source.get(), side, 200, 10, 50, -10, 0, 90, true);
        TVistrelView merged(nullptr);
        MergeLayersOnWhite(&display, &merged);
        EXPECT_FALSE(merged.GetImageBitmap()->HasAlphaChannel());
      }
    }
}
