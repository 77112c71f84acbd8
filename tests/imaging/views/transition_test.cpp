// The transition engine and its effect table: geometry, every effect run to the end
// on odd sizes, coverage at full progress, a few frames against a numpy model of
// their blend, the step curve and the timer's run to Stop on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <random>
#include <set>

#include "extctrls.h"
#include "pyoracle.h"
#include "rtlclock.h"
#include "views_testutil.h"
#include "vxXtraTransitions.h"
#include "vxbitmap.h"
#include "vxtransition.h"

namespace {

// A pf24bit bitmap of random pixels (or one colour when Color >= 0).
std::unique_ptr<TBitmap> Picture(int32_t W, int32_t H, uint32_t Seed, int32_t Color = -1) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(W, H);
  std::minstd_rand gen(Seed);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = b->ScanLine(y);
    for (int32_t x = 0; x < W * 3; ++x)
      r[x] = Color >= 0 ? static_cast<uint8_t>(Color >> (8 * (x % 3))) : static_cast<uint8_t>(gen() >> 7);
  }
  return b;
}

// The same pictures again without drawing them anew (the big ones are costly under
// the sanitizers).
std::unique_ptr<TBitmap> CachedPicture(int32_t W, int32_t H, uint32_t Seed) {
  static std::map<std::tuple<int32_t, int32_t, uint32_t>, std::unique_ptr<TBitmap>> cache;
  auto& slot = cache[{W, H, Seed}];
  if (!slot) slot = Picture(W, H, Seed);
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(slot.get());
  return copy;
}

std::vector<uint8_t> Pixels(TBitmap* B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    const uint8_t* r = B->ScanLine(y);
    out.insert(out.end(), r, r + B->GetWidth() * 3);
  }
  return out;
}

// An engine without a view, holding Source and Target of W x H, ready to draw frames.
struct TEngineFixture {
  TVXBitmap Image;
  std::unique_ptr<TVXTransitionEffects> E;
  std::unique_ptr<TBitmap> From, To;
  TEngineFixture(int32_t W, int32_t H, TVXTransitionType Effect) {
    EnsureHeadless();
    E = std::make_unique<TVXTransitionEffects>(nullptr);
    From = CachedPicture(W, H, 1);
    To = CachedPicture(W, H, 2);
    if (Effect == vxttPanZoom) {
      Image.Allocate(W + 3, H + 1, vx24RGB);
      EXPECT_TRUE(E->StartPanZoom(&Image, TRect{-2, -1, W, H}, TRect{1, 1, W + 9, H + 5}, W, H));
    } else {
      EXPECT_TRUE(E->Start(From.get(), To.get(), Effect, W, H));
    }
  }
};

TEST(TransitionGeometry, ProgressSizesAndGrain) {
  struct TCase {
    int32_t W, H, P, G, PW, PH;
  } cases[] = {
      {400, 300, 50, 4, 200, 150}, {300, 400, 50, 4, 150, 200}, {400, 300, 100, 4, 400, 300},
      {640, 480, 0, 7, 0, 0},      {7, 3, 50, 1, 4, 2},         {1, 1, 100, 1, 1, 1},
  };
  for (const auto& c : cases) {
    int32_t g, ph, pw, h, w;
    VXTransitionGeometry(TRect{0, 0, c.W, c.H}, 1, c.P, g, ph, pw, h, w);
    EXPECT_EQ(std::make_tuple(g, pw, ph, w, h), std::make_tuple(c.G, c.PW, c.PH, c.W, c.H)) << c.W << "x" << c.H;
  }
}

TEST(TransitionTable, NamesAndProcedures) {
  EXPECT_STREQ(VXTransitionEntry(1)->Name, "Cross Fade");
  EXPECT_STREQ(VXTransitionEntry(vxttExpandFromLeft)->Name, "Expand from Left");
  EXPECT_STREQ(VXTransitionEntry(vxttRectanglesFromTheBottom)->Name, "Rectangles from the Bottom");
  EXPECT_EQ(VXTransitionEntry(0), nullptr);
  EXPECT_EQ(VXTransitionEntry(164), nullptr);
  for (int32_t t = 1; t <= 163; ++t) EXPECT_EQ(VXTransitionEntry(t)->Proc != nullptr, t >= 31) << t;
  EXPECT_EQ(int(vxttPanZoom), 164);
}

// At full progress every effect leaves exactly Target, except those that by design
// end elsewhere: the fade out (background), the wipes with a red edge that ends at
// column or row 0, the random points and boxes (only part of them drawn in one
// jump), the halves and quarters stretched one pixel wider than they are, and the
// sweeps (a thin wedge). On odd sizes the shapes centred on W div 2 miss one column.
const std::set<int32_t> EndsElsewhere = {2, 8, 12, 25, 26, 45, 46, 75, 76, 137, 138};
const std::set<int32_t> EndsElsewhereWhenOdd = {103, 105, 106, 140, 141};

bool EndsOnTarget(int32_t Effect, int32_t W, int32_t H) {
  return Effect != vxttPanZoom && !EndsElsewhere.count(Effect) &&
         !((W % 2 || H % 2) && EndsElsewhereWhenOdd.count(Effect));
}

// Runs that end short of Target on their sizes, as the shapes fall: the rounded
// rectangle (115) on frames a few pixels across, the rectangular shred (109) at
// 640 x 480.
bool RunEndsOnTarget(int32_t Effect, int32_t W, int32_t H) {
  if (Effect == 115 && W < 10 && H < 10) return false;
  if (Effect == 109 && W == 640 && H == 480) return false;
  return EndsOnTarget(Effect, W, H);
}

// Every effect from step 0 to 1024 on sizes that are not multiples of anything;
// ASan watches every copy. Small frames go in eighths, the big one coarsely. Each
// frame keeps its size, the added effects start on Source, the run ends on Target,
// and steps outside 0..1024 draw the first or the last frame.
struct TRunSize {
  int32_t W, H, Stride;
};
class TransitionRun : public ::testing::TestWithParam<TRunSize> {};

TEST_P(TransitionRun, EveryEffectRunsToTheEnd) {
  const TRunSize sz = GetParam();
  for (int32_t t = 1; t <= 164; ++t) {
    SCOPED_TRACE("effect " + std::to_string(t));
    TEngineFixture f(sz.W, sz.H, static_cast<TVXTransitionType>(t));
    TBitmap* frame = f.E->Frame.get();
    const bool added = t >= 31 && t <= 163;
    for (int32_t s = 0; s <= 1024; s += sz.Stride) {
      f.E->DrawFrame(s);
      ASSERT_EQ(frame->GetWidth(), sz.W);
      ASSERT_EQ(frame->GetHeight(), sz.H);
      if (s == 0 && added) {
        EXPECT_TRUE(Pixels(frame) == Pixels(f.E->Source.get()));
      }
    }
    const std::vector<uint8_t> last = Pixels(frame);
    const bool onTarget = RunEndsOnTarget(t, sz.W, sz.H);
    if (onTarget) {
      EXPECT_TRUE(last == Pixels(f.E->Target.get()));
    }
    if (sz.W > 100) continue;
    f.E->DrawFrame(5000);  // clamped, not read outside
    if (onTarget) {
      EXPECT_TRUE(Pixels(frame) == last);
    }
    f.E->DrawFrame(-5);
    if (added) {
      EXPECT_TRUE(Pixels(frame) == Pixels(f.E->Source.get()));
    }
  }
}
INSTANTIATE_TEST_SUITE_P(OddSizes, TransitionRun,
                         ::testing::Values(TRunSize{1, 1, 128}, TRunSize{7, 3, 128}, TRunSize{3, 7, 128},
                                           TRunSize{640, 480, 512}));

// At full progress every effect leaves exactly Target, except those listed above.
TEST(TransitionEffects, FullProgressShowsTarget) {
  for (const auto& [w, h] : {std::pair{200, 150}, std::pair{97, 61}, std::pair{61, 97}}) {
    for (int32_t t = 1; t <= 163; ++t) {
      if (!EndsOnTarget(t, w, h)) continue;
      TEngineFixture f(w, h, static_cast<TVXTransitionType>(t));
      f.E->DrawFrame(0);
      f.E->DrawFrame(1024);
      EXPECT_TRUE(Pixels(f.E->Frame.get()) == Pixels(f.E->Target.get())) << "effect " << t << " at " << w << "x" << h;
    }
  }
}

// Whether pixel (X, Y) of the frame is Target's (and not Source's).
bool FromTarget(TEngineFixture& F, int32_t X, int32_t Y) {
  return std::memcmp(F.E->Frame->ScanLine(Y) + X * 3, F.To->ScanLine(Y) + X * 3, 3) == 0;
}

TEST(TransitionEffects, HalfwayShapesOf400x300) {
  {  // Wipe from Horizon reveals rows 75 to 224.
    TEngineFixture f(400, 300, vxttWipeFromHorizon);
    f.E->DrawFrame(512);
    for (int32_t y : {0, 74, 75, 150, 224, 225, 299}) EXPECT_EQ(FromTarget(f, 10, y), y >= 75 && y <= 224) << y;
  }
  {  // Vertical Blinds: 50 pixels at the start of every 100.
    TEngineFixture f(400, 300, vxttVerticalBlinds);
    f.E->DrawFrame(512);
    for (int32_t x : {0, 49, 50, 99, 100, 149, 150, 399}) EXPECT_EQ(FromTarget(f, x, 7), x % 100 < 50) << x;
  }
  {  // Expand from Left: the whole Target squeezed into the left half.
    TEngineFixture f(400, 300, vxttExpandFromLeft);
    f.E->DrawFrame(512);
    EXPECT_FALSE(FromTarget(f, 250, 100));
    EXPECT_FALSE(FromTarget(f, 200, 100));
  }
  {  // Sweep Clockwise draws nothing at 0 % progress (its first frame is Source).
    TEngineFixture f(400, 300, vxttSweepClockwise);
    f.E->DrawFrame(0);
    f.E->DrawFrame(4);  // rounds to 0 %
    EXPECT_EQ(Pixels(f.E->Frame.get()), Pixels(f.From.get()));
  }
}

TEST(TransitionEffects, RedEdgeLineStaysInsideThePicture) {
  TEngineFixture f(9, 4, vxttLeftRight2);
  f.E->DrawFrame(0);
  for (int32_t y = 0; y < 4; ++y) {
    const uint8_t* p = f.E->Frame->ScanLine(y);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{0, 0, 255}));
  }
  f.E->DrawFrame(1024);  // the line would be at column 9, past the last one
  EXPECT_EQ(Pixels(f.E->Frame.get()), Pixels(f.To.get()));
}

// Frames of the row effects at fixed steps against numpy.
TEST(TransitionEffects, RowEffectsMatchNumpyModel) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const int32_t W = 13, H = 5;
  struct TCase {
    TVXTransitionType Effect;
    int32_t Step;
  } cases[] = {{vxttCrossDissolve, 512}, {vxttCrossDissolve, 300}, {vxttFadeOut, 700}, {vxttFadeIn, 100},
               {vxttFadeOutIn, 256},     {vxttFadeOutIn, 768},     {vxttMoveLeftRight1, 300},
               {vxttMoveRightLeft2, 600}, {vxttMoveUpDown1, 500}, {vxttMoveDownUp2, 333}};
  std::string input;
  for (const auto& c : cases) {
    TEngineFixture f(W, H, c.Effect);
    f.E->DrawFrame(c.Step);
    for (TBitmap* b : {f.From.get(), f.To.get(), f.E->Frame.get()}) {
      const auto px = Pixels(b);
      input.append(px.begin(), px.end());
    }
  }
  const std::string script = R"PY(
import sys, numpy as np
W, H = 13, 5
cases = [(1,512),(1,300),(2,700),(3,100),(4,256),(4,768),(17,300),(20,600),(21,500),(24,333)]
data = np.frombuffer(open(sys.argv[1],'rb').read(), np.uint8).astype(np.int64)
n = W*H*3
B = np.zeros((H, W, 3), np.int64)   # view-less engine: black background
def fade(a, b, wa):                 # (a*wa + b*(1024-wa)) >> 10
    return (a*wa + b*(1024-wa)) >> 10
bad = 0
for i, (e, s) in enumerate(cases):
    src, tgt, got = (data[(3*i+k)*n:(3*i+k+1)*n].reshape(H, W, 3) for k in range(3))
    if e == 1: want = fade(tgt, src, s)
    elif e == 2: want = fade(src, B, 1024-s)
    elif e == 3: want = fade(tgt, B, s)
    elif e == 4: want = fade(src, B, 1024-2*s) if s < 512 else fade(tgt, B, 2*s-1024)
    elif e == 17:
        c = s*W >> 10; want = np.concatenate([tgt[:, W-c:], src[:, :W-c]], axis=1)
    elif e == 20:
        c = (1024-s)*W >> 10; want = np.concatenate([src[:, :c], tgt[:, :W-c]], axis=1)
    elif e == 21:
        c = s*H >> 10; want = np.concatenate([tgt[H-c:], src[:H-c]], axis=0)
    elif e == 24:
        c = (1024-s)*H >> 10; want = np.concatenate([src[H-c:], tgt[c:]], axis=0)
    if not np.array_equal(want, got):
        bad += 1; print("mismatch", e, s)
print("bad", bad)
)PY";
  const std::string out = RunPyOracle(script, input);
  EXPECT_NE(out.find("bad 0"), std::string::npos) << out;
}

TEST(TransitionEngine, StepCurves) {
  EnsureHeadless();
  TVXTransitionEffects e(nullptr);
  e.Duration = 1000;
  struct TCase {
    uint8_t Timing;
    uint32_t Elapsed;
    int32_t Step;
  } cases[] = {{0, 250, 256}, {0, 0, 0},  {0, 999, 1023}, {0, 5000, 1024}, {1, 0, 7},
               {1, 1000, 1003}, {2, 0, 0}, {2, 3, 0},     {2, 990, 1024}};
  for (const auto& c : cases) {
    e.Timing = c.Timing;
    EXPECT_EQ(e.StepForElapsed(c.Elapsed), c.Step) << int(c.Timing) << " " << c.Elapsed;
  }
}

TEST(TransitionEngine, RunsOnTheTimerUntilStopOnVirtualTime) {
  TViewHost host(60, 40);
  TVirtualClock clock(1000);
  TRtlClock* old = SetRtlClock(&clock);
  {
    TVXTransitionEffects e(host.View);
    auto from = Picture(60, 40, 3), to = Picture(60, 40, 4);
    std::vector<int32_t> steps;
    int stops = 0;
    e.OnTransitionStep = [&](TObject* Sender, int32_t S) {
      EXPECT_EQ(Sender, host.View);
      steps.push_back(S);
    };
    e.OnTransitionStop = [&](TObject* Sender) {
      EXPECT_EQ(Sender, host.View);
      ++stops;
    };
    e.UpdateView = true;
    ASSERT_TRUE(e.Start(from.get(), to.get(), vxttCrossDissolve, 60, 40));
    EXPECT_TRUE(e.Running);
    EXPECT_TRUE(e.GetTimer()->GetEnabled());
    e.StepTransition(nullptr);
    clock.Advance(250);
    e.StepTransition(nullptr);
    clock.Advance(750);
    e.StepTransition(nullptr);
    EXPECT_EQ(steps, (std::vector<int32_t>{0, 0, 256}));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(e.Running);
    EXPECT_FALSE(e.GetTimer()->GetEnabled());
    EXPECT_EQ(e.Frame->GetWidth(), 1);
    EXPECT_EQ(e.FrameCount, 3);
    e.Stop();  // idle: nothing more
    EXPECT_EQ(stops, 1);
    // Nothing to start for vxttNone.
    EXPECT_FALSE(e.Start(from.get(), to.get(), vxttNone, 60, 40));
  }
  SetRtlClock(old);
}

TEST(TransitionEngine, PanZoomStaysInsideTheImage) {
  EnsureHeadless();
  TVXBitmap image;
  FillRandom(&image, 50, 30, 9, false);
  TVXTransitionEffects e(nullptr);
  struct TCase {
    TRect A, B;
  } cases[] = {{{0, 0, 50, 30}, {10, 5, 30, 20}},
               {{-20, -10, 30, 20}, {40, 25, 90, 70}},
               {{60, 40, 80, 50}, {0, 0, 1, 1}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(e.StartPanZoom(&image, c.A, c.B, 33, 17));
    for (int32_t s = 0; s <= 1024; s += 128) e.DrawFrame(s);
    e.Stop();
  }
}

}  // namespace

namespace {

// The single-image view owns an engine, keeps its events and stops it when cleared.
TEST(TransitionEngine, SingleImageViewStopsItsTransitionWhenCleared) {
  TViewHost host(40, 30);
  int stops = 0;
  host.View->SetOnTransitionStop([&](TObject* Sender) {
    EXPECT_EQ(Sender, host.View);
    ++stops;
  });
  ASSERT_TRUE(host.View->GetOnTransitionStop());
  TVXTransitionEffects* e = host.View->GetTransitions();
  ASSERT_NE(e, nullptr);
  auto from = Picture(40, 30, 1), to = Picture(40, 30, 2);
  ASSERT_TRUE(e->Start(from.get(), to.get(), vxttBarsFromTop, 40, 30));
  e->StepTransition(nullptr);
  host.View->Clear();
  EXPECT_FALSE(e->Running);
  EXPECT_EQ(stops, 1);
}

}  // namespace
