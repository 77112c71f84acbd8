// Layer merging: extents, placement and alpha composition against a numpy model;
// the layers it reads are left as they were.
#include <gtest/gtest.h>

#include "views_testutil.h"

namespace {
// Only the position is set besides the pixels; a test that wants the layer displayed at another
// size sets Width and Height itself.
std::unique_ptr<TVXLayer> MakeLayer(int32_t W, int32_t H, uint32_t Seed, bool Alpha, int32_t X, int32_t Y) {
  auto l = std::make_unique<TVXLayer>(nullptr, false, nullptr);
  FillRandom(l->Bitmap, W, H, Seed, Alpha);
  l->PosX = X;
  l->PosY = Y;
  return l;
}
}  // namespace

TEST(VXMergeLayers, ExtentsFollowPositionsAndCrop) {
  struct Case {
    int32_t tx, ty, bx;
    bool crop;
    int32_t w, h;
  };
  // The result spans the union of both 100 x 100 rectangles. With the bottom at x = -10 and the
  // top at (50, 50) it runs from -10 to 150 across and from 0 to 150 down, hence 160 x 150.
  for (Case c : {Case{0, 120, 0, false, 100, 220}, Case{50, 50, 0, true, 150, 150}, Case{50, 50, -10, false, 160, 150},
                 Case{0, 0, 0, false, 100, 100}}) {
    auto b = MakeLayer(100, 100, 1, false, c.bx, 0);
    auto t = MakeLayer(100, 100, 2, false, c.tx, c.ty);
    TVXBitmap dest;
    VXMergeLayers(b.get(), t.get(), nullptr, &dest, rfNone, clWhite, c.crop);
    EXPECT_EQ(dest.GetWidth(), c.w);
    EXPECT_EQ(dest.GetHeight(), c.h);
    // The bottom ends at row 99 and the top starts at row 120, so row 110 belongs to neither
    // layer: it has to be fully transparent yet carry the background colour given to the merge.
    if (c.ty == 120) {
      ASSERT_TRUE(dest.HasAlphaChannel());
      EXPECT_EQ(dest.GetAlpha(5, 110), 0);
      EXPECT_EQ(dest.GetPixel24(5, 110), (TVXRGB{255, 255, 255}));
    }
    if (c.tx == 0 && c.ty == 0) {
      // Two opaque layers: the top shows and no alpha channel is left.
      EXPECT_FALSE(dest.HasAlphaChannel());
      EXPECT_EQ(dest.GetPixel24(7, 9), t->Bitmap->GetPixel24(7, 9));
    }
  }
}

TEST(VXMergeLayers, CompositionMatchesANumpyModelAndLeavesTheLayersAlone) {
  auto b = MakeLayer(70, 50, 21, true, 0, 0);
  auto t = MakeLayer(30, 20, 22, true, 25, 15);
  t->Width = 60;  // displayed at twice its width
  t->Height = 40;
  // The model treats Transparency as a ceiling on each pixel's alpha, not as a factor: with 180,
  // an alpha of 200 becomes 180 and an alpha of 100 stays 100.
  t->Transparency = 180;
  b->Transparency = 230;
  TVXBitmap topBefore;
  topBefore.Assign(t->Bitmap);
  TVXBitmap dest;
  VXMergeLayers(b.get(), t.get(), nullptr, &dest, rfNone, 0x102030, false);
  EXPECT_TRUE(VXSameBitmaps(&topBefore, t->Bitmap));
  EXPECT_EQ(t->Width, 60);
  // The top reaches from 25 to 25 + 60 = 85 and from 15 to 15 + 40 = 55, past the 70 x 50 bottom
  // on both axes.
  ASSERT_EQ(dest.GetWidth(), 85);
  ASSERT_EQ(dest.GetHeight(), 55);
  ASSERT_TRUE(dest.HasAlphaChannel());

  const std::string dir = TempDirForTest();
  WriteFile(dir + "/b.rgb", PackedRows(b->Bitmap));
  WriteFile(dir + "/b.a", PackedRows(b->Bitmap->GetAlphaChannel()));
  WriteFile(dir + "/t.rgb", PackedRows(t->Bitmap));
  WriteFile(dir + "/t.a", PackedRows(t->Bitmap->GetAlphaChannel()));
  // The model works by column: where one layer covers it, that layer is copied; where both do, the
  // bottom weighs K = (1 - At) * Ab. At the ceilings of 180 and 230, K is about 0.265 and the
  // joint alpha 0.971, stored as 248.
  ASSERT_TRUE(RunOracle(dir, R"(
import numpy as np
def load(n, w, h, c):
    a = np.fromfile(n, dtype=np.uint8)
    return a.reshape(h, w, c).astype(np.float64) if c > 1 else a.reshape(h, w).astype(np.float64)
pb, ab = load('b.rgb', 70, 50, 3), np.minimum(load('b.a', 70, 50, 1), 230)
pt, at = load('t.rgb', 30, 20, 3), np.minimum(load('t.a', 30, 20, 1), 180)
# Nearest-neighbour doubling of the top layer's width and height; the resampler
# turns fully transparent pixels mid grey.
pt[load('t.a', 30, 20, 1) == 0] = 128
pt = pt[np.arange(40) // 2][:, np.arange(60) // 2]
at = at[np.arange(40) // 2][:, np.arange(60) // 2]
W, H = 85, 55
bg = np.array([0x10, 0x20, 0x30], float)  # b, g, r of 0x102030
def rows(p, a, y0, h):
    # A layer's pixels and alphas on every row of the result; missing rows give
    # the background colour and alpha 0.
    P = np.zeros((H,) + p.shape[1:]); P[:] = bg; A = np.zeros((H, p.shape[1]))
    P[y0:y0 + h] = p; A[y0:y0 + h] = a
    return P, A
PB, AB = rows(pb, ab, 0, 50)
PT, AT = rows(pt, at, 15, 40)
out = np.zeros((H, W, 3)); out[:] = bg; oa = np.zeros((H, W))
bcov = np.zeros(W, bool); bcov[0:70] = True
tcov = np.zeros(W, bool); tcov[25:85] = True
for X in range(W):
    if bcov[X] and not tcov[X]:
        out[:, X] = PB[:, X]; oa[:, X] = AB[:, X]
    elif tcov[X] and not bcov[X]:
        out[:, X] = PT[:, X - 25]; oa[:, X] = AT[:, X - 25]
    elif bcov[X] and tcov[X]:
        At, Ab = AT[:, X - 25] / 255.0, AB[:, X] / 255.0
        K = (1 - At) * Ab
        A = At + K
        Pt, Pb = PT[:, X - 25], PB[:, X]
        safe = np.where(A == 0, 1, A)[:, None]
        mix = np.round((Pt * At[:, None] + Pb * K[:, None]) / safe)
        out[:, X] = np.where((A != 0)[:, None], np.clip(mix, 0, 255), Pt)
        oa[:, X] = np.clip(np.round(A * 255), 0, 255)
out.astype(np.uint8).tofile('expected.rgb'); oa.astype(np.uint8).tofile('expected.a')
)"));
  const auto er = ReadFile(dir + "/expected.rgb"), ea = ReadFile(dir + "/expected.a");
  const auto gr = PackedRows(&dest), ga = PackedRows(dest.GetAlphaChannel());
  // The loops below index both buffers with one counter, so unequal sizes have to stop the test
  // here.
  ASSERT_EQ(er.size(), gr.size());
  ASSERT_EQ(ea.size(), ga.size());
  int32_t bad = 0;
  for (size_t i = 0; i < er.size(); ++i) {
    // Only the first eight differences are printed, though all are counted. Byte 260, for example,
    // is channel 2 of pixel 86, which is column 1 of row 1.
    if (er[i] != gr[i] && bad < 8)
      ADD_FAILURE() << "pixel " << (i / 3) % 85 << "," << (i / 3) / 85 << " channel " << i % 3 << ": "
                    << int(gr[i]) << " expected " << int(er[i]);
    bad += er[i] != gr[i];
  }
  // Alpha differences go into the same total but print no position.
  for (size_t i = 0; i < ea.size(); ++i) bad += ea[i] != ga[i];
  EXPECT_EQ(bad, 0);
  RemoveDir(dir);
}
