// The shared drawing routines: banded gradients in every direction against an
// independent numpy model of the band, doubling and mirroring rules, diagonal
// gradients by their corners and order, and the transparent blits.
#include <algorithm>

#include "QnGrafx.h"
#include "qn_testutil.h"

namespace {

// The gradient model, written from the rules of the bands, the doubling copies and
// the mirrored stretch copies (nearest source pixel, GDI's mirrored extents).
const char* const GradientModel = R"PY(
import sys
import numpy as np

def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q

class Walk:
    def __init__(self, f, t, n):
        f = [(f >> s) & 255 for s in (0, 8, 16)]
        t = [(t >> s) & 255 for s in (0, 8, 16)]
        self.acc = [a << 16 for a in f]
        self.inc = [tdiv((b << 16) - (a << 16), n) if n > 0 else 0 for a, b in zip(f, t)]
    def cur(self):
        return (self.acc[0] >> 16) | ((self.acc[1] >> 16) << 8) | ((self.acc[2] >> 16) << 16)
    def step(self):
        self.acc = [a + i for a, i in zip(self.acc, self.inc)]

def skip(n, base):
    q = base // n + 1 if n > 8 else n
    return max(q - 1, 0)

class Model:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.img = np.zeros((h, w), dtype=np.int64)
    def fill(self, l, t, r, b, c):
        if r <= l or b <= t:
            return
        l, t, r, b = max(l, 0), max(t, 0), min(r, self.w), min(b, self.h)
        if r > l and b > t:
            self.img[t:b, l:r] = c
    def band(self, walk, q, move, ended):
        band = walk.cur()
        count = q
        while True:
            walk.step(); move(); count -= 1
            if not ((walk.cur() == band or count >= 0) and not ended()):
                return band
    def bands(self, xs, ys, size, s, t, n):
        xaxis = xs != 0
        split = xs if xaxis else ys
        q = skip(n, 255)
        def run(cursor, end, f, to, steps):
            walk = Walk(f, to, steps)
            pos = [cursor]
            def move(): pos[0] -= 1
            while pos[0] >= end:
                before = pos[0]
                c = self.band(walk, q, move, lambda: pos[0] < end)
                if xaxis: self.fill(pos[0], 0, before, 8, c)
                else: self.fill(0, pos[0], 8, before, c)
        first = size if split < 0 else split + 1
        run(first, 1, t, s, first)
        if split > 0:
            run(size, split + 2, s, t, size - split - 1)
    def doubling(self, W, H, w, h):
        vertical = h < H
        while h < H or w < W:
            if vertical:
                n = min(h, H - h)
                self.img[h:h + n, 0:w] = self.img[0:n, 0:w].copy()
                h = min(2 * h, H); vertical = w >= W
            else:
                n = min(w, W - w)
                if n > 0:
                    self.img[0:h, w:w + n] = self.img[0:h, 0:n].copy()
                w = min(2 * w, W); vertical = h < H
    def box(self, W, H, xi, yi, s, t, n):
        if s == t or W <= 4 or H <= 4:
            self.fill(0, 0, W + 1, H + 1, s); return
        hw, hh = (W - 1) >> 1, (H - 1) >> 1
        xr, yr = hw - xi, hh - yi
        N = max(xr, yr) + 1
        walk = Walk(t, s, N)
        st = {'x': xr << 16, 'y': yr << 16}
        dx, dy = tdiv(xr << 16, N), tdiv(yr << 16, N)
        A = [0, hh + 1, hw + 1, 0]; B = [hw + 1, 0, 0, hh + 1]
        q = skip(n, 256)
        def move():
            st['x'] -= dx; st['y'] -= dy
        ended = lambda: st['x'] < 0 and st['y'] < 0
        while not ended():
            A[3] = A[1]; B[1] = A[1]; B[2] = B[0]
            c = self.band(walk, q, move, ended)
            if not ended():
                A[0] = B[0] = (st['x'] >> 16) & 0xFFFF
                A[1] = (st['y'] >> 16) & 0xFFFF
            if A[1] != A[3]: self.fill(*A, c)
            if B[0] != B[2]: self.fill(*B, c)
    def stretch(self, X, Y, W, H, SX, SY, SW, SH):
        snap = self.img.copy()
        aw, ah, asw, ash = abs(W), abs(H), abs(SW), abs(SH)
        if aw == 0 or ah == 0 or asw == 0 or ash == 0: return
        gw, gh = (-1 if W < 0 else 1), (-1 if H < 0 else 1)
        dl = X if gw > 0 else X + W + 1
        dt = Y if gh > 0 else Y + H + 1
        for y in range(max(dt, 0), min(dt + ah, self.h)):
            j = (y - Y) * gh
            sy = SY + ((2 * j + 1) * ash) // (2 * ah)
            for x in range(max(dl, 0), min(dl + aw, self.w)):
                i = (x - X) * gw
                sx = SX + ((2 * i + 1) * asw) // (2 * aw)
                if 0 <= sx < self.w and 0 <= sy < self.h:
                    self.img[y, x] = snap[sy, sx]
    def mirror(self, W, H):
        w2, h2 = W >> 1, H >> 1
        k = 1 if w2 & 1 else 0
        self.stretch(0, H - 1, w2 + 1, -h2, 0, 0, w2, h2)
        self.stretch(W - 1, 0, -(w2 + k), H, 0, 0, w2 - k, H)

def gradient(W, H, d, s, t):
    m = Model(W, H)
    if d == 2 or d == 3:
        m.bands(0, -1 if d == 2 else H // 2, H, s, t, 1); m.doubling(W, H, 8, H)
    elif d == 5 or d == 6:
        m.bands(-1 if d == 5 else W // 2, 0, W, s, t, 1); m.doubling(W, H, W, 8)
    elif d == 4:
        m.fill(0, 0, W, H, s); m.box(W, H, W >> 2, 0, s, t, 1); m.mirror(W, H)
    elif d == 7:
        m.box(W, H, 0, H >> 2, s, t, 1); m.mirror(W, H)
    elif d == 8:
        m.fill(0, 0, W, H, s); m.box(W, H, 0, 0, s, t, 1); m.mirror(W, H)
    elif d == 9:
        m.box(W, H, W >> 2, H >> 2, s, t, 1); m.mirror(W, H)
    return m.img

lines = sys.stdin.read().split('\n')
i = 0; bad = 0; cases = 0
while i < len(lines):
    if not lines[i].strip():
        i += 1; continue
    W, H, d, s, t = [int(v, 0) for v in lines[i].split()]
    got = np.array([[int(v, 16) for v in lines[i + 1 + y].split()] for y in range(H)], dtype=np.int64)
    i += 1 + H
    want = gradient(W, H, d, s, t)
    cases += 1
    if not np.array_equal(got, want):
        y, x = np.argwhere(got != want)[0]
        print('FAIL W=%d H=%d dir=%d at (%d,%d): got %06x want %06x' % (W, H, d, x, y, got[y, x], want[y, x]))
        bad += 1
print('OK %d' % cases if bad == 0 else 'BAD %d' % bad)
)PY";

// Draws one gradient and appends it to the model's input: a header line, then the pixels as H rows
// of hexadecimal values. A 37 x 23 case thus takes 24 lines, which is how far the model's reader
// moves on. The final 1 given to QnDrawGradient must agree with the 1 that the model passes as n;
// with it a band ends as soon as the colour changes.
void AddCase(std::ostringstream& Out, int32_t W, int32_t H, TGradientDirection D, TColor S, TColor T) {
  TBitmap b;
  b.SetSize(W, H);
  QnDrawGradient(b.GetCanvas(), TRect{0, 0, W, H}, D, S, T, 1);
  // The order must be the one the model unpacks: width, height, direction, start, stop. The
  // direction goes as its number, which the model's gradient function branches on.
  Out << W << ' ' << H << ' ' << int(D) << ' ' << S << ' ' << T << '\n';
  WritePixels(Out, b);
}

}  // namespace

// The drawn bitmaps are gathered into one text and checked by a single Python run, since starting
// the interpreter for each case would be slow.
TEST(QnGrafx, LinearAndBoxGradientsMatchTheBandModel) {
  struct TSizeCase {
    int32_t W, H;
  };
  // The sizes reach the model's special rules. 4 x 7, 1 x 9 and 13 x 1 have a side of at most 4,
  // where a box gradient is solid, and 5 x 5 is just past that limit. 90 is the one width whose
  // half, 45, is odd, which makes the mirroring copy shift by one column.
  const TSizeCase sizes[] = {{37, 23}, {64, 16}, {5, 5}, {4, 7}, {1, 9}, {13, 1}, {90, 61}, {16, 40}};
  // Colours are 0xBBGGRR. In the first pair red falls while green and blue rise; in the second the
  // channels rise by different amounts, 160, 192 and 224 for red, green and blue, so they change
  // at different rows. The third has equal ends and must come out solid.
  const std::pair<TColor, TColor> colours[] = {{0x0000FF, 0xFF8000}, {0x102030, 0xF0E0D0}, {0x00C0C0, 0x00C0C0}};
  std::ostringstream in;
  for (const auto& s : sizes)
    for (int d = gdHorizontalEnd; d <= gdBigSquareBox; ++d)
      for (const auto& c : colours) AddCase(in, s.W, s.H, TGradientDirection(d), c.first, c.second);
  const std::string out = RunPython(GradientModel, in.str());
  // 8 sizes times 8 directions times 3 colour pairs make 192, so a new size or pair changes this
  // number. The count also catches input that was cut short. On a mismatch the output names the
  // first differing pixel of each failing case.
  EXPECT_EQ(out, "OK 192\n");
}

TEST(QnGrafx, BlackToWhiteOver256RowsGivesOneGreyLevelPerRow) {
  TBitmap b;
  b.SetSize(3, 256);
  QnDrawGradient(b.GetCanvas(), TRect{0, 0, 3, 256}, gdHorizontalEnd, clBlack, clWhite, 1);
  // The model walks from the stop colour at row 255 upwards in 16.16 fixed point, by 255/256 of a
  // level a row. After k rows the level is 255 - k + k/256, whose whole part is 255 - k, so row y
  // gets exactly y.
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 3; ++x) ASSERT_EQ(PixelOf(b, x, y), RGB(uint8_t(y), uint8_t(y), uint8_t(y))) << y;
}

TEST(QnGrafx, CentreGradientOnOddHeightRunsThereAndBack) {
  TBitmap b;
  b.SetSize(2, 9);
  QnDrawGradient(b.GetCanvas(), TRect{0, 0, 2, 9}, gdHorizontalCenter, clBlack, TColor(0x0000FF), 1);
  EXPECT_EQ(PixelOf(b, 0, 4), RGB(255, 0, 0));  // the middle row is the stop colour
  // By the model the first half takes 5 steps and the second 4, so the two are not mirror images:
  // rows 0 to 4 hold red 51, 102, 153, 204, 255 and rows 5 to 8 hold 191, 127, 63, 0. That is why
  // only the direction of change is checked and not equal ends.
  for (int32_t y = 1; y <= 4; ++y) EXPECT_GE(GetRValue(PixelOf(b, 0, y)), GetRValue(PixelOf(b, 0, y - 1)));
  for (int32_t y = 5; y < 9; ++y) EXPECT_LE(GetRValue(PixelOf(b, 0, y)), GetRValue(PixelOf(b, 0, y - 1)));
}

// The diagonals have no part in the Python model, so they are checked by properties: colours near
// the ends at the two corners, and no step back between them.
TEST(QnGrafx, DiagonalGradientsRunFromCornerToCorner) {
  const int32_t w = 40, h = 30;
  struct TCase {
    TGradientDirection D;
    TPoint StartCorner, StopCorner;
  };
  const TCase cases[] = {{gdDiagonalUp, {0, h - 1}, {w - 1, 0}}, {gdDiagonalDown, {0, 0}, {w - 1, h - 1}}};
  for (const TCase& c : cases) {
    TBitmap b;
    b.SetSize(w, h);
    QnDrawGradient(b.GetCanvas(), TRect{0, 0, w, h}, c.D, clBlack, TColor(0x00FF00), 1);
    const int start = GetGValue(PixelOf(b, c.StartCorner.X, c.StartCorner.Y));
    const int stop = GetGValue(PixelOf(b, c.StopCorner.X, c.StopCorner.Y));
    // Each corner may miss its end colour by 8 levels of 255, as the band at a corner need not
    // hold the exact end colour.
    EXPECT_LE(start, 8) << int(c.D);
    EXPECT_GE(stop, 247) << int(c.D);
    // Along the line between the two corners the colour never falls back.
    int last = -1;
    for (int32_t k = 0; k <= 20; ++k) {
      // k = 0 and k = 20 hit the two corners exactly. Between them the division truncates towards
      // zero: for gdDiagonalUp, k = 1 gives x = 0 + 39 / 20 = 1 and y = 29 - 29 / 20 = 28.
      const int32_t x = c.StartCorner.X + (c.StopCorner.X - c.StartCorner.X) * k / 20;
      const int32_t y = c.StartCorner.Y + (c.StopCorner.Y - c.StartCorner.Y) * k / 20;
      const int g = GetGValue(PixelOf(b, x, y));
      EXPECT_GE(g, last) << int(c.D) << " step " << k;
      last = g;
      // Both end colours have no red, so red at a sampled point would mean that the channels were
      // mixed up.
      EXPECT_EQ(GetRValue(PixelOf(b, x, y)), 0);
    }
  }
}

TEST(QnGrafx, EmptyBoundsPaintNothingAndReversedBoundsUseTheirSize) {
  auto b = FilledBitmap(10, 10, clWhite);
  // The first rectangle has no width and the second no height. Black on a white bitmap would show
  // even a single painted pixel.
  QnDrawGradient(b->GetCanvas(), TRect{2, 2, 2, 8}, gdVerticalEnd, clBlack, clBlack, 1);
  QnDrawGradient(b->GetCanvas(), TRect{2, 2, 8, 2}, gdVerticalEnd, clBlack, clBlack, 1);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(PixelOf(*b, x, y), RGB(255, 255, 255));
  // Right < left: a 4 x 3 gradient drawn at (left, top).
  QnDrawGradient(b->GetCanvas(), TRect{5, 1, 1, 4}, gdHorizontalEnd, clRed, clRed, 1);
  // The width is 5 - 1 = 4, so columns 5 to 8 and rows 1 to 3 are painted. (8, 3) is the last
  // corner and (9, 3) lies just outside. (4, 1) would be red if the edges had been swapped to run
  // from 1 to 5. Equal end colours leave only the position to check.
  EXPECT_EQ(PixelOf(*b, 5, 1), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(*b, 8, 3), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(*b, 9, 3), RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(*b, 4, 1), RGB(255, 255, 255));
}

TEST(QnGrafx, BoxGradientFourPixelsWideIsSolid) {
  TBitmap b;
  b.SetSize(4, 12);
  QnDrawGradient(b.GetCanvas(), TRect{0, 0, 4, 12}, gdBigSquareBox, clBlue, clRed, 1);
  // The width alone decides here, as 12 rows would be enough for a gradient. The whole box takes
  // the start colour and none of the stop colour.
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(PixelOf(b, x, y), RGB(0, 0, 255));
}

// A 3 x 2 picture: red, green, the olive key; blue, the key, white.
std::unique_ptr<TBitmap> KeyedPicture() {
  // Filling with the key first leaves it at (2, 0) and (1, 1), the two pixels not set below.
  auto b = FilledBitmap(3, 2, clOlive);
  b->GetCanvas()->SetPixel(0, 0, clRed);
  b->GetCanvas()->SetPixel(1, 0, clLime);
  b->GetCanvas()->SetPixel(0, 1, clBlue);
  b->GetCanvas()->SetPixel(2, 1, clWhite);
  return b;
}

TEST(QnGrafx, TransparentBlitsLeaveTheKeyColourOut) {
  // The dot stands for the gray canvas. The olive key has no letter, so a key pixel that was
  // copied is not taken for one left out.
  const std::map<COLORREF, char> legend{{RGB(255, 0, 0), 'r'}, {RGB(0, 255, 0), 'g'}, {RGB(0, 0, 255), 'b'},
                                        {RGB(255, 255, 255), 'w'}, {RGB(128, 128, 128), '.'}};
  auto pic = KeyedPicture();
  const TRect src{0, 0, 3, 2};
  for (int way = 0; way < 2; ++way) {
    auto canvas = FilledBitmap(5, 4, clGray);
    // The target has the size of the source, so the stretching and the plain blit must give the
    // same picture. The offset of 1 leaves a gray rim that shows any pixel painted outside the
    // target.
    const TRect dest{1, 1, 4, 3};
    if (way == 0) QnStretchTransparent(canvas->GetCanvas(), pic.get(), dest, src, clOlive);
    else QnBlitTransparent(canvas->GetCanvas(), pic.get(), dest, src, clOlive);
    // The key at (2, 0) falls on canvas pixel (3, 1) and the one at (1, 1) on (2, 2); both stay
    // gray.
    EXPECT_EQ(PictureOf(*canvas, legend), JoinRows({".....", ".rg..", ".b.w.", "....."})) << way;
  }
  // Stretched to twice the size, each source pixel covers a 2 x 2 block.
  auto canvas = FilledBitmap(6, 4, clGray);
  QnStretchTransparent(canvas->GetCanvas(), pic.get(), TRect{0, 0, 6, 4}, src, clOlive);
  // The key at (1, 1) covers columns 2 and 3 of rows 2 and 3, hence the dots between blue and
  // white.
  EXPECT_EQ(PictureOf(*canvas, legend), JoinRows({"rrgg..", "rrgg..", "bb..ww", "bb..ww"}));
}

TEST(QnGrafx, BlitTransparentLeavesTheOrCopyMode) {
  auto pic = KeyedPicture();
  auto canvas = FilledBitmap(3, 2, clGray);
  QnBlitTransparentWhole(canvas->GetCanvas(), pic.get(), TRect{0, 0, 3, 2}, clOlive);
  // The changed copy mode is part of what callers see: a later copy onto this canvas combines by
  // OR unless its caller sets the mode again.
  EXPECT_EQ(canvas->GetCanvas()->GetCopyMode(), cmSrcPaint);
  EXPECT_EQ(PixelOf(*canvas, 2, 0), RGB(128, 128, 128));
  // Red combined by OR with the gray canvas would give (255, 128, 128). Pure red shows that the
  // canvas was blanked under the picture's own pixels first.
  EXPECT_EQ(PixelOf(*canvas, 0, 0), RGB(255, 0, 0));
}

TEST(QnGrafx, BlackKeySkipsTheMaskingOfTheImage) {
  auto pic = FilledBitmap(2, 1, clBlack);
  pic->GetCanvas()->SetPixel(1, 0, clRed);
  auto canvas = FilledBitmap(2, 1, clGray);
  QnBlitTransparent(canvas->GetCanvas(), pic.get(), TRect{0, 0, 2, 1}, TRect{0, 0, 2, 1}, clBlack);
  // Black is both the key and a value that adds nothing under OR, so the first pixel must keep the
  // canvas gray and not turn black.
  EXPECT_EQ(PixelOf(*canvas, 0, 0), RGB(128, 128, 128));
  EXPECT_EQ(PixelOf(*canvas, 1, 0), RGB(255, 0, 0));
}

TEST(QnGrafx, TilingCutsTheLastTiles) {
  // A 10 x 10 tile with one red pixel at (9, 9) and the key elsewhere.
  auto tile = FilledBitmap(10, 10, clOlive);
  tile->GetCanvas()->SetPixel(9, 9, clRed);
  tile->GetCanvas()->SetPixel(0, 0, clBlue);
  auto canvas = FilledBitmap(25, 25, clWhite);
  // Tiles start at 0, 10 and 20 each way, and the third has only 5 pixels left. Blue at a tile's
  // origin shows in all 3 x 3 tiles; red at offset 9 falls on 9, 19 and 29, and 29 is outside,
  // which leaves 2 x 2.
  QnBlitTransparentTiled(canvas->GetCanvas(), tile.get(), TRect{0, 0, 25, 25}, clOlive);
  int red = 0, blue = 0;
  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 25; ++x) {
      red += PixelOf(*canvas, x, y) == RGB(255, 0, 0);
      blue += PixelOf(*canvas, x, y) == RGB(0, 0, 255);
    }
  EXPECT_EQ(blue, 9);  // nine tiles
  EXPECT_EQ(red, 4);   // the cut ones (5 pixels wide or high) lose their corner
  // These two pixels touch diagonally across a tile border: the red corner of the tile that starts
  // at (10, 10), then the blue origin of the cut tile at (20, 20). A tile placed one pixel off
  // would fail here even with the right counts.
  EXPECT_EQ(PixelOf(*canvas, 19, 19), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(*canvas, 20, 20), RGB(0, 0, 255));
}
