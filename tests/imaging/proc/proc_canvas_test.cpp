// Canvas resize, flip and wave: the operations the reflection is built with.
// Flips are checked against netpbm's pamflip, the wave against a numpy model of
// its formula.
#include <tuple>

#include "graphics.h"
#include "vxflipwave.h"
#include "proc_util.h"

using namespace proctest;

namespace {

// Runs resizes, flips, quarter turns, waves and a clear on small pictures, either through a
// TVistrelProc attached to the bitmap or by calling the VX functions directly. Apart from
// VXWaveMirrored, which fills a second bitmap, the operations rewrite the bitmap they get, so
// copies and input files have to be made before the call. One-pass routines are compared pixel by
// pixel with the step-by-step route to the same picture. Where a TEventLog is attached, it shows
// whether a call counted as an operation and how its progress ran.
TEST(ProcCanvas, ResizeWithRightAlignmentAddsTransparentColumns) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  auto b = MakeImage(100, 50, vx24RGB);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  p.SetBackground(0x0000FF);  // red as a TColor
  // Horizontal alignment 2 keeps the picture at the right edge, so the 210 - 100 = 110 new columns
  // go in on the left: x = 109 is the last background column and x = 110 shows old column 0. The
  // final 0 is the alpha given to the new area.
  p.ImageResize(210, 50, 2, 0, 0);
  ASSERT_EQ(b->GetWidth(), 210);
  ASSERT_EQ(b->GetHeight(), 50);
  ASSERT_TRUE(b->HasAlphaChannel());
  for (int y : {0, 25, 49}) {
    for (int x : {0, 50, 109}) {
      // TVXRGB lists blue first, so the TColor 0x0000FF, red in its low byte, reads back as {0, 0,
      // 255}.
      EXPECT_EQ(b->GetPixel24(x, y), (TVXRGB{0, 0, 255}));
      EXPECT_EQ(b->GetAlpha(x, y), 0);
    }
    for (int x : {110, 150, 209}) {
      EXPECT_EQ(b->GetPixel24(x, y), orig->GetPixel24(x - 110, y));
      EXPECT_EQ(b->GetAlpha(x, y), 255);
    }
  }
  EXPECT_EQ(p.GetUndoCaption(0), "ImageResize 210,50");
  EXPECT_EQ(log.Finishes, 1);
}

// The one-pass canvas resize gives what the buffer's own Resize gives, for every
// alignment, growing and shrinking, with and without an alpha channel.
TEST(ProcCanvas, OnePassResizeMatchesTheBufferResize) {
  // Starting from 20 x 11, the four sizes grow both sides, shrink both sides, grow one while
  // shrinking the other, and keep the width while growing the height.
  for (bool alpha : {false, true})
    for (int ha = 0; ha < 3; ++ha)
      for (int va = 0; va < 3; ++va)
        for (auto [nw, nh] : {std::pair{31, 17}, std::pair{12, 9}, std::pair{30, 8}, std::pair{20, 20}}) {
          auto a = MakeImage(20, 11, vx24RGB);
          if (alpha) a->SetAlpha(3, 4, 77);
          TVXBitmap b;
          // The copy must be taken before the one-pass resize below, which replaces the picture in
          // a.
          b.Assign(a.get());
          ASSERT_TRUE(VXCanvasResize24(a.get(), nw, nh, 0x336699, 40, ha, va));
          b.GetAlphaChannel();  // as ImageResize does for a fill below 255
          b.Resize(nw, nh, 0x336699, 40, ha, va);
          ASSERT_TRUE(SamePixels(a.get(), &b)) << nw << "x" << nh << " " << ha << va;
          ASSERT_TRUE(a->HasAlphaChannel());
          ASSERT_TRUE(SamePixels(a->GetAlphaChannel(), b.GetAlphaChannel())) << nw << "x" << nh << " " << ha << va;
        }
}

// A picture in a framework bitmap (its own or one it wraps) takes the new canvas's
// memory into the same TBitmap object: the pixels are the buffer Resize's, and the
// TBitmap, the buffer's rows and its alpha channel all have the new size.
TEST(ProcCanvas, OnePassResizeOfATBitmapPictureKeepsItsTBitmap) {
  for (bool wrapped : {false, true})
    for (bool alpha : {false, true})
      for (auto [nw, nh, ha, va] : {std::tuple{31, 17, 2, 0}, std::tuple{12, 9, 1, 2}, std::tuple{45, 11, 0, 1}}) {
        auto src = MakeImage(20, 11, vx24RGB);
        // Declared before the bitmap that may wrap it, so that it is destroyed after it: locals go
        // in reverse order.
        TBitmap host;
        TVXBitmap a;
        if (wrapped) {
          host.SetPixelFormat(TPixelFormat::pf24bit);
          host.SetSize(20, 11);
          a.WrapTBitmap(&host, true);
        } else {
          a.SetLocation(vxTBitmap);
        }
        a.Assign(src.get());
        ASSERT_EQ(a.GetLocation(), vxTBitmap);
        if (alpha) a.SetAlpha(3, 4, 77);
        // Read before the resize so that the pointer check further down can tell a resized TBitmap
        // from a newly created one.
        TBitmap* before = a.GetHostBitmap();
        TVXBitmap b;
        b.Assign(src.get());
        if (alpha) b.SetAlpha(3, 4, 77);
        ASSERT_TRUE(VXCanvasResize24(&a, nw, nh, 0x336699, 40, ha, va));
        b.GetAlphaChannel();
        b.Resize(nw, nh, 0x336699, 40, ha, va);
        EXPECT_EQ(a.GetLocation(), vxTBitmap);
        EXPECT_EQ(a.GetHostBitmap(), before);
        EXPECT_EQ(before->GetWidth(), nw);
        EXPECT_EQ(before->GetHeight(), nh);
        ASSERT_TRUE(SamePixels(&a, &b)) << nw << "x" << nh << " wrapped " << wrapped;
        ASSERT_TRUE(SamePixels(a.GetAlphaChannel(), b.GetAlphaChannel())) << nw << "x" << nh;
        // The rows are the TBitmap's own.
        EXPECT_EQ(a.Scanline(nh - 1), before->ScanLine(nh - 1));
      }
}

TEST(ProcCanvas, ResizeThatChangesNothingFiresNothing) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  auto b = MakeImage(20, 10, vx24RGB);
  p.SetAttachedBitmap(b.get());
  // With undo switched on, an undo count of zero at the end shows that the size checks come before
  // anything is saved.
  p.SetAutoUndo(true);
  // The picture already has this size; the next call asks for a width of zero. Both must return
  // without a finish event.
  p.ImageResize(20, 10, 0, 0, 0);
  p.ImageResize(0, 10, 0, 0, 0);
  // A very negative reflection spacing gives a size below zero: nothing happens.
  p.ImageResize(-30, 10, 2, 0, 0);
  p.ImageResize(20, -1, 0, 2, 0);
  EXPECT_EQ(b->GetWidth(), 20);
  EXPECT_EQ(b->GetHeight(), 10);
  EXPECT_EQ(log.Finishes, 0);
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ProcCanvas, ResizeOfOnePixelClearsItFirst) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  TVXBitmap b(1, 1, vx24RGB);
  b.SetPixel24(0, 0, TVXRGB{1, 2, 3});
  p.SetAttachedBitmap(&b);
  p.SetBackground(0xFFFFFF);
  // With left and top alignment the single pixel would stay at (0, 0) as {1, 2, 3}, so finding
  // white there proves that it was cleared first. The fill alpha of 255 is fully opaque, which is
  // why no alpha channel may appear.
  p.ImageResize(3, 2, 0, 0, 255);
  // The clearing it runs inside is part of it: one finish.
  EXPECT_EQ(log.Finishes, 1);
  EXPECT_EQ(b.GetPixel24(0, 0), (TVXRGB{255, 255, 255}));
  EXPECT_FALSE(b.HasAlphaChannel());
}

// One-bit pixels are packed from the high bit down, so the ten pixels take one full byte and the
// top two bits of the next. Mirroring maps x to 9 - x: pixels 0 and 9 trade places and row 0 looks
// unchanged, while pixel 2 moves to 7, the lowest bit of the first byte. Reversing whole bytes
// without allowing for the six unused bits would put it elsewhere.
TEST(ProcCanvas, HorizontalFlipOfTenOneBitPixels) {
  TVXBitmap b(10, 2, vx1g);
  b.Scanline(0)[0] = 0x80;  // pixel 0 white
  b.Scanline(0)[1] = 0x40;  // pixel 9 white
  b.Scanline(1)[0] = 0x20;  // pixel 2 white
  VXFlipBitmap(&b, 0);
  EXPECT_EQ(b.Scanline(0)[0], 0x80);
  EXPECT_EQ(b.Scanline(0)[1], 0x40);
  EXPECT_EQ(b.Scanline(1)[0], 0x01);  // pixel 7
  EXPECT_EQ(b.Scanline(1)[1], 0x00);  // the bits beyond the width stay clear
}

TEST(ProcCanvas, FlipMirrorsAlphaAndKeepsThePalette) {
  TVXBitmap b(5, 3, vx8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TVXRGB{uint8_t(i), 7, uint8_t(255 - i)});
  for (int x = 0; x < 5; ++x) b.SetPixel8(x, 1, static_cast<uint8_t>(x));
  b.SetAlpha(0, 0, 10);
  // The left-right flip takes the alpha of 10 from (0, 0) to (4, 0), and the top-bottom flip later
  // takes it on to (4, 2). Only the pixel indices move: index 4 arrives at x = 0, but palette
  // entry 3 still holds its colour.
  VXFlipBitmap(&b, 0);
  EXPECT_EQ(b.GetPixel8(0, 1), 4);
  EXPECT_EQ(b.GetAlpha(4, 0), 10);
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  EXPECT_EQ(b.GetPaletteColor(3), (TVXRGB{3, 7, 252}));
  VXFlipBitmap(&b, 1);
  EXPECT_EQ(b.GetAlpha(4, 2), 10);
}

TEST(ProcCanvas, WideFormatsFlipPixelByPixel) {
  auto b = MakeImage(7, 3, vxRGB48);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  VXFlipBitmap(b.get(), 0);
  // Column x must hold what was in column 6 - x; the middle column, 3, maps to itself.
  for (int x = 0; x < 7; ++x) EXPECT_EQ(b->GetPixel48(x, 1), orig->GetPixel48(6 - x, 1));
}

struct TOracleCase {
  TVXPixelFormat Format;
  int W, H;
};

class ProcFlipOracle : public ::testing::TestWithParam<TOracleCase> {};

// Flips and quarter turns agree exactly with netpbm's pamflip.
TEST_P(ProcFlipOracle, AgreesWithPamflip) {
  if (!HaveTool("/usr/bin/pamflip")) GTEST_SKIP() << "pamflip missing";
  const TOracleCase c = GetParam();
  auto src = MakeImage(c.W, c.H, c.Format);
  const std::string in = TempPath("flip-in-" + std::to_string(c.Format) + ".pnm");
  WritePnm(src.get(), in);
  struct TOp {
    const char* Flag;
    std::function<void(TVXBitmap*)> Do;
  };
  // pamflip counts its turns counter-clockwise, as Rotate does for positive angles, so -r270 is
  // matched by -90. The remaining Rotate arguments differ from entry to entry, and the turn has to
  // be exact with each combination used here.
  const std::vector<TOp> ops = {
      {"-lr", [](TVXBitmap* b) { VXFlipBitmap(b, 0); }},
      {"-tb", [](TVXBitmap* b) { VXFlipBitmap(b, 1); }},
      {"-r90", [](TVXBitmap* b) { TVistrelProc p(nullptr); p.SetAttachedBitmap(b); p.Rotate(90, false, 0, 0); }},
      {"-r270", [](TVXBitmap* b) { TVistrelProc p(nullptr); p.SetAttachedBitmap(b); p.Rotate(-90, true, 1, 0); }},
      {"-r180", [](TVXBitmap* b) { TVistrelProc p(nullptr); p.SetAttachedBitmap(b); p.Rotate(180, true, 2, 0); }},
  };
  for (const TOp& op : ops) {
    const std::string out = TempPath(std::string("flip-out") + op.Flag + ".pnm");
    // pamflip writes the picture to its standard output, so the shell redirects it to the file
    // read next.
    ASSERT_EQ(RunCommand("/usr/bin/pamflip " + std::string(op.Flag) + " " + in + " > " + out), 0);
    TVXBitmap expected;
    ASSERT_TRUE(ReadPnm(out, &expected));
    TVXBitmap ours;
    // Each operation starts from a fresh copy; otherwise the flips and turns would pile up and no
    // longer match pamflip, which reads the same input file each time.
    ours.Assign(src.get());
    op.Do(&ours);
    EXPECT_TRUE(SamePixels(&ours, &expected)) << op.Flag << " format " << int(c.Format);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ProcFlipOracle,
                         ::testing::Values(TOracleCase{vx24RGB, 37, 23}, TOracleCase{vx8g, 30, 17},
                                           TOracleCase{vx1g, 29, 13}));

// The wave against an independent numpy model of its formula.
TEST(ProcCanvas, WaveAgreesWithNumpyModel) {
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  struct TWaveCase {
    int W, H, A, L, P;
    bool Refl;
  };
  // The wide, tall and square sizes take the model through its three scaling branches. For 61 x 41
  // the vertical distances are multiplied by 61 / 41, about 1.49, which makes the rings follow the
  // picture's shape. The square case also uses the reflective formula.
  for (const TWaveCase& c : {TWaveCase{61, 41, 10, 30, 0, false}, TWaveCase{40, 64, 7, 9, 45, false},
                             TWaveCase{50, 50, 1, 12, 90, true}}) {
    auto src = MakeImage(c.W, c.H, vx24RGB);
    const std::string in = TempPath("wave-in.ppm"), out = TempPath("wave-out.ppm"), py = TempPath("wave.py");
    WritePnm(src.get(), in);
    // The stream is a temporary, so it is closed at the end of this statement and the script is
    // complete on disk before Python starts. The script splits the input at the first three line
    // breaks only, because pixel bytes may also have the value of a line break. It limits i to W -
    // 2 and j to H - 2 so that the neighbours i + 1 and j + 1 exist.
    std::ofstream(py) << R"(
import sys, numpy as np
inp, outp, A, L, P, refl = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == '1'
data = open(inp, 'rb').read().split(b'\n', 3)
W, H = map(int, data[1].split())
img = np.frombuffer(data[3], dtype=np.uint8).reshape(H, W, 3).astype(np.float64)
S = img[::-1]                      # y counted from the bottom row
cx, cy, hw, hh = (W - 1) / 2, (H - 1) / 2, W / 2, H / 2
sx, sy = (hh / hw, 1.0) if hw < hh else ((1.0, hw / hh) if hw > hh else (1.0, 1.0))
y, x = np.mgrid[0:H, 0:W].astype(np.float64)
dx, dy = (x - cx) * sx, (y - cy) * sy
s = np.sin(np.sqrt(dx * dx + dy * dy) / (2 * L) * 2 * np.pi + P * np.pi / 180)
if refl:
    r = np.abs(s) * A; u = cx + r * dx / sx; v = cy + r * dy / sy
else:
    r = s * A; u = (r + dx) / sx + cx; v = (r + dy) / sy + cy
i = np.clip(np.trunc(u), 0, W - 2).astype(int); j = np.clip(np.trunc(v), 0, H - 2).astype(int)
fu = u - np.trunc(u); fu[fu < 0] += 1
fv = v - np.trunc(v); fv[fv < 0] += 1
def smp(ii, jj):
    ok = (ii >= 0) & (ii < W) & (jj >= 0) & (jj < H)
    return np.where(ok[..., None], S[np.clip(jj, 0, H - 1), np.clip(ii, 0, W - 1)], 0)
fu, fv = fu[..., None], fv[..., None]
top = (1 - fu) * smp(i, j) + fu * smp(i + 1, j)
bot = (1 - fu) * smp(i, j + 1) + fu * smp(i + 1, j + 1)
D = np.trunc((1 - fv) * top + fv * bot).astype(np.uint8)[::-1]
open(outp, 'wb').write(b'P6\n%d %d\n255\n' % (W, H) + D.tobytes())
)";
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + py + " " + in + " " + out + " " + std::to_string(c.A) + " " +
                  std::to_string(c.L) + " " + std::to_string(c.P) + " " + (c.Refl ? "1" : "0")),
              0);
    TVXBitmap expected;
    ASSERT_TRUE(ReadPnm(out, &expected));
    TVistrelProc p(nullptr);
    TEventLog log;
    log.Attach(p);
    p.SetAttachedBitmap(src.get());
    // Works in place on src, which is why the script's input had to be written out first.
    p.Wave(c.A, c.L, c.P, c.Refl);
    // Exact but for a rare truncation at an integer boundary (the two sides use
    // different sine implementations).
    const TDiff d = Compare(src.get(), &expected);
    EXPECT_LE(d.Max, 1) << c.W << "x" << c.H;
    EXPECT_LT(d.Mean, 0.01);
    // Guards the next check, which reads the entry before the last.
    ASSERT_GE(log.Progress.size(), 2u);
    // Progress while rows are being worked on stops short of the end: with 41 rows the limit is 40
    // * 100 / 41 = 97. The 100 comes as a separate last report.
    EXPECT_LE(log.Progress[log.Progress.size() - 2], (c.H - 1) * 100 / c.H);
    EXPECT_EQ(log.Progress.back(), 100);
  }
}

TEST(ProcCanvas, WaveKeepsTheCentreAndZeroAmplitudeChangesNothing) {
  auto b = MakeImage(31, 31, vx24RGB);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedBitmap(b.get());
  // An amplitude of zero moves no pixel, yet the call still counts as an operation and fires its
  // finish event.
  p.Wave(0, 30, 0, false);
  EXPECT_TRUE(SamePixels(b.get(), orig.get()));
  EXPECT_EQ(log.Finishes, 1);
  p.Wave(10, 30, 0, false);
  // The odd size puts a pixel exactly on the centre, where the distance is 0. With phase 0 the
  // sine is 0 as well, so nothing is displaced there; another phase would shift even this pixel.
  EXPECT_EQ(b->GetPixel24(15, 15), orig->GetPixel24(15, 15));
  EXPECT_FALSE(SamePixels(b.get(), orig.get()));
}

// The one-pass wave of a mirrored picture against its definition: copy, flip, wave.
TEST(ProcCanvas, WaveOfAMirroredPictureIsTheWaveOfTheFlippedCopy) {
  struct TCase {
    int W, H, Direction, Amplitude, WaveLength, Phase;
    bool Reflective;
  };
  // Direction -1 stands for no mirroring. The 2 x 17 and 17 x 2 pictures are as narrow as the
  // interpolation between two neighbours allows, and an amplitude of 40 on a width of 2 sends
  // samples far outside the picture. One case has a negative amplitude.
  const TCase cases[] = {{40, 31, 0, 7, 11, 30, false}, {31, 40, 1, 7, 11, 30, false}, {33, 33, -1, 5, 4, 200, false},
                         {40, 31, 1, 9, 6, 0, true},     {2, 17, 0, 40, 3, 90, false},  {17, 2, 1, -6, 5, 10, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " direction " << c.Direction << " amplitude " << c.Amplitude
                                    << (c.Reflective ? " reflective" : ""));
    auto src = MakeImage(c.W, c.H, vx24RGB);
    TVXBitmap want;
    want.Assign(src.get());
    if (c.Direction == 0 || c.Direction == 1) VXFlipBitmap(&want, c.Direction);
    VXWave(&want, c.Amplitude, c.WaveLength, c.Phase, c.Reflective, nullptr, nullptr);
    TVXBitmap got;
    // The destination needs the source's size and format beforehand, since VXWaveMirrored refuses
    // any other.
    ASSERT_TRUE(got.Allocate(c.W, c.H, vx24RGB));
    ASSERT_TRUE(VXWaveMirrored(&got, src.get(), c.Direction, c.Amplitude, c.WaveLength, c.Phase, c.Reflective));
    EXPECT_TRUE(SamePixels(&got, &want));
  }
  // No wave, another format or another size: false, and nothing written.
  auto src = MakeImage(8, 8, vx24RGB);
  TVXBitmap other;
  ASSERT_TRUE(other.Allocate(8, 8, vx24RGB));
  EXPECT_FALSE(VXWaveMirrored(&other, src.get(), 0, 0, 5, 0, false));
  // Here the wave length is 0, by which the formula would divide; the call above has an amplitude
  // of 0 instead.
  EXPECT_FALSE(VXWaveMirrored(&other, src.get(), 0, 5, 0, 0, false));
  auto grey = MakeImage(8, 8, vx8g);
  EXPECT_FALSE(VXWaveMirrored(&other, grey.get(), 0, 5, 5, 0, false));
  TVXBitmap small;
  ASSERT_TRUE(small.Allocate(7, 8, vx24RGB));
  EXPECT_FALSE(VXWaveMirrored(&small, src.get(), 0, 5, 5, 0, false));
}

TEST(ProcCanvas, WaveConvertsGreyImagesWhenAllowed) {
  auto b = MakeImage(16, 16, vx8g);
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  // No option is set on the processor, so turning grey into 24-bit colour is what it does by
  // default.
  p.Wave(3, 5, 0, false);
  EXPECT_EQ(b->GetPixelFormat(), vx24RGB);
}

TEST(ProcCanvas, ClearFillsWithTheBackgroundAndKeepsAlpha) {
  auto b = MakeImage(6, 4, vx24RGB);
  b->SetAlpha(1, 1, 9);
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  p.SetBackground(0x00FF00);
  // Replaces the colours only: the alpha of 9 set above has to survive.
  p.Clear();
  EXPECT_EQ(b->GetPixel24(5, 3), (TVXRGB{0, 255, 0}));
  EXPECT_EQ(b->GetAlpha(1, 1), 9);
}

}  // namespace
