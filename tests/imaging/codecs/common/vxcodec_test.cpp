// The codec progress record: the abort flag, progress steps and the guarded write.
#include "vxcodec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Accepts at most Room bytes in all.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t Room) : FRoom(Room) {}
  // Room shrinks with what is accepted: with 10 bytes of room, two writes of 8 store 8 and then 2.
  // The smaller return value is how the caller learns of the short write.
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t n = std::min(Count, FRoom);
    FRoom -= n;
    return TMemoryStream::Write(Buffer, n);
  }

 private:
  int64_t FRoom;
};

}  // namespace

TEST(VXCodecProgress, SafeWriteRaisesTheFlagOnShortWrites) {
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TShortStream s(10);
  const char data[8] = "abcdefg";
  // Seven letters and the terminating zero make 8 bytes, which leaves room for 2.
  VXSafeStreamWrite(&s, progress, data, 8);
  EXPECT_FALSE(VXIsAborting(progress));
  // Nothing asked and nothing written is not a short write, so the flag must stay down.
  VXSafeStreamWrite(&s, aborting, data, 0);
  EXPECT_FALSE(aborting);
  VXSafeStreamWrite(&s, aborting, data, 8);  // only 2 fit
  EXPECT_TRUE(aborting);
  EXPECT_EQ(s.GetSize(), 10);
}

TEST(VXCodecProgress, ProgressStepsAndAbortFromAnotherThread) {
  std::atomic<bool> aborting{false};
  std::vector<int32_t> seen;
  TObject sender;
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  progress.Sender = &sender;
  progress.OnProgress = [&](TObject* s, int32_t per) {
    EXPECT_EQ(s, &sender);
    seen.push_back(per);
  };
  VXStartProgress(progress, 3);
  for (int row = 1; row <= 3; ++row) VXDoProgress(progress, row);
  // Percentages are cut, not rounded: 200 / 3 is reported as 66.
  EXPECT_EQ(seen, (std::vector<int32_t>{33, 66, 100}));
  TVXCodecProgress silent;
  VXStartProgress(silent, 0);
  VXDoProgress(silent, 5);  // no handler, no flag: nothing happens
  EXPECT_FALSE(VXIsAborting(silent));
  VXSetAborting(silent);

  std::thread other([&] { aborting.store(true); });
  // Joining first guarantees that the store has happened before the flag is read.
  other.join();
  EXPECT_TRUE(VXIsAborting(progress));
}
