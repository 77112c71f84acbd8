// Loads, operations and undo steps when memory really runs out: each row runs in a
// forked child whose address space is lowered to what it uses plus a headroom,
// stepping from a few megabytes to well past what the work needs, so that whatever
// fails first (the pixel store, a framework bitmap's surface, operator new, a
// container) fails as on a machine without room. Every run gives the whole result,
// or leaves the picture (pixels, alpha, size, format, palette) and the undo lists
// exactly as they were and says so by its result or the abort flag. The pictures
// live both in a view's framework bitmap (a view's default) and in memory of their
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "memlimit.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"

using namespace iotest;
using namespace memlimit;

namespace {

constexpr int64_t MB = int64_t{1} << 20;
constexpr int32_t W = 2000, H = 1500;
// The headrooms tried: from a few megabytes to past what a 3-megapixel load,
// resampling or rotation needs.
const int64_t kHeadrooms[] = {2 * MB, 6 * MB, 12 * MB, 20 * MB, 32 * MB, 48 * MB, 72 * MB, 110 * MB, 400 * MB};

// A picture's whole state, hashed without allocating (the child has no room to).
struct TFingerprint {
  int32_t Width = 0, Height = 0;
  TVXPixelFormat Format = vxNoFormat;
  bool Alpha = false;
  uint64_t Hash = 0;
  bool operator==(const TFingerprint&) const = default;
};

void Mix(uint64_t& H, const uint8_t* P, size_t N) {
  for (size_t i = 0; i < N; ++i) H = (H ^ P[i]) * 1099511628211ull;
}

TFingerprint Fingerprint(TVXBitmap* B) {
  TFingerprint f;
  f.Width = B->GetWidth();
  f.Height = B->GetHeight();
  f.Format = B->GetPixelFormat();
  f.Alpha = B->HasAlphaChannel();
  f.Hash = 14695981039346656037ull;
  const size_t bytes = static_cast<size_t>((int64_t{f.Width} * B->GetBitCount() + 7) / 8);
  for (int32_t y = 0; y < f.Height; ++y) Mix(f.Hash, B->Scanline(y), bytes);
  B->ReleaseMappedRows();
  for (int32_t i = 0; i < B->GetPaletteLen(); ++i) {
    const TVXRGB c = B->GetPaletteColor(i);
    Mix(f.Hash, &c.r, 1), Mix(f.Hash, &c.g, 1), Mix(f.Hash, &c.b, 1);
  }
  if (f.Alpha) {
    TVXBitmap* a = B->GetAlphaChannel();
    if (a->GetWidth() != f.Width || a->GetHeight() != f.Height) return TFingerprint{};
    for (int32_t y = 0; y < f.Height; ++y) Mix(f.Hash, a->Scanline(y), static_cast<size_t>(f.Width));
    a->ReleaseMappedRows();
  }
  return f;
}

// What a run left: the picture and the undo and redo counts.
struct TState {
  TFingerprint Picture;
  int32_t Undos = 0, Redos = 0;
  bool operator==(const TState&) const = default;
};

TState StateOf(TVistrelView& View) {
  return TState{Fingerprint(View.GetImageBitmap()), View.GetProc()->UndoCount(), View.GetProc()->RedoCount()};
}

// A view showing a W x H picture (kept in a framework bitmap unless Own) with an
// alpha channel, or none.
std::unique_ptr<TVistrelView> ShowingPicture(bool Own, bool Alpha) {
  auto view = std::make_unique<TVistrelView>(nullptr);
  if (Own) view->SetLegacyBitmap(false);
  std::unique_ptr<TVXBitmap> picture = MakePicture(W, H);
  view->GetImageBitmap()->Assign(picture.get());
  if (Alpha)
    for (int32_t y = 0; y < H; y += 7)
      for (int32_t x = 0; x < W; x += 3) view->GetImageBitmap()->SetAlpha(x, y, static_cast<uint8_t>(x + y));
  view->Update();
  return view;
}

struct TRow {
  std::string Name;
  // Makes the view the row starts from (in the parent, before the fork).
  std::function<std::unique_ptr<TVistrelView>()> Make;
  // The work; true when it reports success.
  std::function<bool(TVistrelView&)> Work;
};

// Runs Row with enough memory for the whole result, then under each headroom.
void Sweep(const TRow& Row) {
  SCOPED_TRACE(Row.Name);
  const TOneThreadBeforeFork oneThread;
  std::unique_ptr<TVistrelView> clean = Row.Make();
  const TState start = StateOf(*clean);
  ASSERT_TRUE(Row.Work(*clean)) << "with enough memory";
  const TState whole = StateOf(*clean);
  ASSERT_NE(whole.Picture, start.Picture) << "the work changes nothing";
  clean.reset();
  TTally tally;
  for (const int64_t headroom : kHeadrooms) {
    std::unique_ptr<TVistrelView> view = Row.Make();
    ASSERT_EQ(StateOf(*view), start);
    const TLimitRun run = RunUnderAddressLimit(headroom, [&] {
      oneThread.InChild();
      const bool ok = Row.Work(*view);
      const TState after = StateOf(*view);
      if (!ok) return after == start ? kRefusedKept : kWrong;
      // Work done without room for its undo step keeps no step rather than an empty one.
      const bool undos = after.Undos == whole.Undos || after.Undos == start.Undos;
      return after.Picture == whole.Picture && after.Redos == whole.Redos && undos ? kWhole : kWrong;
    });
    tally.Take(headroom, run, "neither the whole result nor the state as it was");
  }
  tally.ExpectBothEnds(Row.Name);
}

// The work of an operation that answers nothing, as a row's: true when it changed the picture.
std::function<bool(TVistrelView&)> Changed(std::function<void(TVistrelProc*)> Operation) {
  return [Operation](TVistrelView& V) {
    const TFingerprint before = Fingerprint(V.GetImageBitmap());
    Operation(V.GetProc());
    return !(Fingerprint(V.GetImageBitmap()) == before);
  };
}

class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  }
};

}  // namespace

TEST_F(MemoryLimitTest, LoadsGiveTheWholePictureOrKeepTheOneShown) {
  TTempDir dir;
  const std::string d = dir / "";
  Python(R"PY(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:1500, 0:2000]
rng = np.random.default_rng(5)
rgb = np.stack([(x // 7) % 256, (y // 5) % 256, ((x + y) // 9) % 256], -1) + rng.integers(0, 24, (1500, 2000, 3))
im = Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), 'RGB')
im.save(d + 'big.png')
im.save(d + 'big.jpg', quality=90)
im.save(d + 'big.tif', compression='tiff_lzw')
)PY",
         {d});
  const std::string make = "/usr/bin/convert '" + d + "big.png' -depth 16 '" + d + "big16.psd'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const char* file : {"big.png", "big.jpg", "big.tif", "big16.psd"})
    for (const bool own : {false, true})
      Sweep(TRow{std::string(file) + (own ? ", memory of its own" : ", framework bitmap"),
                 [own] { return ShowingPicture(own, true); },
                 [&d, file](TVistrelView& View) {
                   auto* io = dynamic_cast<TVistrelIO*>(View.GetIO());
                   io->LoadFromFile(d + file);
                   return !io->GetAborting();
                 }});
}

TEST_F(MemoryLimitTest, OperationsInAFrameworkBitmapGiveTheWholeResultOrKeepThePicture) {
  const TRow rows[] = {
      {"Resample", [] { return ShowingPicture(false, false); },
       [](TVistrelView& V) { return V.GetProc()->Resample(2600, 1900, rfTriangle); }},
      {"Rotate", [] { return ShowingPicture(false, false); },
       [](TVistrelView& V) { return V.GetProc()->Rotate(30, true, 0, 0xFFFFFF); }},
      {"canvas resize", [] { return ShowingPicture(false, false); },
       [](TVistrelView& V) { return V.GetProc()->ImageResize(2500, 1800, 1, 1, 255); }},
      {"Resample with alpha, own memory", [] { return ShowingPicture(true, true); },
       [](TVistrelView& V) { return V.GetProc()->Resample(2600, 1900, rfTriangle); }},
      // Operations that answer nothing: done when the picture changed, which must
      // then be the whole result.
      {"Crop", [] { return ShowingPicture(false, false); }, Changed([](TVistrelProc* P) { P->Crop(5, 4, 1905, 1404); })},
      {"Wave", [] { return ShowingPicture(false, false); }, Changed([](TVistrelProc* P) { P->Wave(6, 40, 0, true); })},
  };
  for (const TRow& row : rows) Sweep(row);
}

TEST_F(MemoryLimitTest, UndoAndRedoRestoreWholeOrLeaveThePictureAndTheListsAsTheyWere) {
  // The picture after a flip with its undo step saved; then after its undo.
  const auto flipped = [](bool Own) {
    auto view = ShowingPicture(Own, Own);
    view->GetProc()->SetUndoLimit(4);
    view->GetProc()->Flip(0);
    return view;
  };
  const auto undone = [flipped](bool Own) {
    auto view = flipped(Own);
    view->GetProc()->Undo(true);
    return view;
  };
  for (const bool own : {false, true}) {
    const std::string where = own ? ", memory of its own" : ", framework bitmap";
    Sweep(TRow{"Undo" + where, [&] { return flipped(own); },
               [](TVistrelView& V) {
                 const int32_t redos = V.GetProc()->RedoCount();
                 V.GetProc()->Undo(true);
                 return V.GetProc()->RedoCount() == redos + 1;
               }});
    Sweep(TRow{"Redo" + where, [&] { return undone(own); },
               [](TVistrelView& V) {
                 const TFingerprint before = Fingerprint(V.GetImageBitmap());
                 V.GetProc()->Redo();
                 return !(Fingerprint(V.GetImageBitmap()) == before);
               }});
  }
}

// A save that memory does not allow keeps the file it would have replaced, byte for
// byte, and sets the abort flag; one it allows writes the very file a save with
// room writes. The picture is not touched either way.
TEST_F(MemoryLimitTest, SavesWriteTheWholeFileOrKeepTheOldOne) {
  TTempDir dir;
  const TOneThreadBeforeFork oneThread;
  int refusedSaves = 0;
  for (const char* name : {"out.png", "out.jpg", "out.tif"})
    for (const bool own : {false, true}) {
      SCOPED_TRACE(std::string(name) + (own ? ", memory of its own" : ", framework bitmap"));
      const std::string path = dir / name;
      std::unique_ptr<TVistrelView> view = ShowingPicture(own, true);
      auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
      const TState start = StateOf(*view);
      io->SaveToFile(path);
      ASSERT_FALSE(io->GetAborting()) << "with enough memory";
      const uint64_t clean = FileHash(path);
      const std::vector<uint8_t> oldBytes = {'o', 'l', 'd'};
      WriteFileBytes(path, oldBytes);
      const uint64_t old = FileHash(path);
      ASSERT_NE(old, clean);
      TTally tally;
      // A save writes row by row: its work memory is small, so the headrooms start lower.
      for (const int64_t headroom : {MB / 8, MB / 2, MB, 2 * MB, 6 * MB, 20 * MB, 110 * MB}) {
        // Each run starts from the old file: a save refused after one that was let
        // through must keep the old file, not the one before it wrote (more room lets
        // more threads start, so a larger headroom may be refused after a smaller
        // one was not).
        WriteFileBytes(path, oldBytes);
        ASSERT_EQ(FileHash(path), old);
        const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
          oneThread.InChild();
          io->SaveToFile(path);
          if (!(StateOf(*view) == start)) return kWrong;
          const uint64_t file = FileHash(path);
          if (io->GetAborting()) return file == old ? kRefusedKept : kWrong;
          return file == clean ? kWhole : kWrong;
        });
        tally.Take(headroom, run, "neither the whole file nor the old one");
      }
      // Writers that go row by row may need less than the smallest headroom: only
      // the table as a whole must meet a refusal.
      refusedSaves += tally.Refused;
      EXPECT_GT(tally.Whole, 0);
      tally.Print(std::string("save ") + name + (own ? ", own memory" : ""));
    }
  EXPECT_GT(refusedSaves, 0);
}

// What a caller's memory stream holds, hashed without allocating.
struct TStreamPrint {
  int64_t Size = 0, Position = 0;
  uint64_t Hash = 0;
  bool operator==(const TStreamPrint&) const = default;
};

TStreamPrint PrintOf(TMemoryStream& S) {
  TStreamPrint p{S.GetSize(), S.GetPosition(), 14695981039346656037ull};
  Mix(p.Hash, static_cast<const uint8_t*>(S.Memory()), static_cast<size_t>(S.GetSize()));
  return p;
}

// Saves to a caller's stream that holds bytes of its own, the save starting at the
// stream's end or in the middle of bytes it writes over: each run leaves the whole
// save in the stream, or the stream as it found it (its bytes, size and position)
// with the abort flag set.
TEST_F(MemoryLimitTest, SavesToAStreamWriteTheWholeSaveOrLeaveTheStreamAsItWas) {
  const TOneThreadBeforeFork oneThread;
  struct TCase {
    int32_t Type;
    const char* Name;
  };
  int refusedSaves = 0;
  for (const TCase c : {TCase{vxftPNG, "PNG"}, TCase{vxftJPEG, "JPEG"}, TCase{vxftTIFF, "TIFF"}})
    for (const bool own : {false, true})
      for (const int64_t start : {int64_t{4096}, int64_t{1000}}) {
        const std::string what = std::string("save to a stream as ") + c.Name + (own ? ", own memory" : "") +
                                 (start == 4096 ? ", at its end" : ", in its middle");
        SCOPED_TRACE(what);
        std::unique_ptr<TVistrelView> view = ShowingPicture(own, true);
        auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
        const TState picture = StateOf(*view);
        TMemoryStream stream;
        for (int i = 0; i < 4096; ++i) {
          const uint8_t b = static_cast<uint8_t>(i * 31 + 7);
          stream.WriteBuffer(&b, 1);
        }
        stream.SetPosition(start);
        const TStreamPrint before = PrintOf(stream);
        TStreamPrint clean;
        {
          TMemoryStream copy;
          copy.WriteBuffer(stream.Memory(), stream.GetSize());
          copy.SetPosition(start);
          io->SaveToStream(&copy, c.Type);
          ASSERT_FALSE(io->GetAborting()) << "with enough memory";
          clean = PrintOf(copy);
          ASSERT_GT(clean.Size, before.Size);
        }
        TTally tally;
        for (const int64_t headroom : {MB / 8, MB / 2, MB, 2 * MB, 6 * MB, 20 * MB, 110 * MB}) {
          const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
            oneThread.InChild();
            io->SaveToStream(&stream, c.Type);
            if (!(StateOf(*view) == picture)) return kWrong;
            const TStreamPrint after = PrintOf(stream);
            if (io->GetAborting()) return after == before ? kRefusedKept : kWrong;
            return after == clean ? kWhole : kWrong;
          });
          tally.Take(headroom, run, "neither the whole save nor the stream as it was");
        }
        refusedSaves += tally.Refused;
        EXPECT_GT(tally.Whole, 0);
        tally.Print(what);
      }
  EXPECT_GT(refusedSaves, 0);
}

// A load handed to a worker thread whose thread finds no room to start (its stack alone
// is several megabytes, far more than the small picture's load needs): the load is
// refused and the worker never listed, so the wait for the component's threads returns
// at once; with room it loads the whole picture. The finish is told once either way.
TEST_F(MemoryLimitTest, AsynchronousLoadsStartTheirWorkerOrAreRefused) {
  TTempDir dir;
  const std::string path = dir / "small.png";
  Python("import sys, numpy as np\nfrom PIL import Image\n"
         "Image.fromarray((np.arange(48*64*3) % 251).astype(np.uint8).reshape(48, 64, 3), 'RGB').save(sys.argv[1])\n",
         {path});
  const TOneThreadBeforeFork oneThread;
  TTally tally;
  for (const int64_t headroom : {2 * MB, 6 * MB, 20 * MB, 110 * MB}) {
    TVXBitmap picture;
    picture.Assign(MakePicture(32, 24).get());
    const TFingerprint start = Fingerprint(&picture);
    auto io = std::make_unique<TVistrelIO>(nullptr);
    io->AttachToBitmap(&picture);
    const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
      oneThread.InChild();
      std::atomic<int> finishes{0};
      io->OnFinishWork = [&finishes](TObject*) { ++finishes; };
      io->AsyncMode = true;
      io->LoadFromFile(path);
      io->WaitThreads(false);
      if (finishes.load() != 1) return kWrong;
      const TFingerprint after = Fingerprint(&picture);
      if (io->GetAborting()) return after == start ? kRefusedKept : kWrong;
      return after.Width == 64 && after.Height == 48 ? kWhole : kWrong;
    });
    tally.Take(headroom, run, "not one finish, or neither the picture nor the one before");
  }
  tally.ExpectBothEnds("asynchronous load");
}
