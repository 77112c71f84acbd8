// The null stream, the buffered read stream, the file stream and string records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <numeric>
#include <vector>

#include "vxstreams.h"

TEST(NulStream, CountsWithoutStoring) {
  TNulStream s;
  EXPECT_EQ(s.Write(nullptr, 100), 100);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soBeginning), 0);
  // Ten bytes written at the start lie inside the 100 already counted, so the position moves but
  // the size stays.
  s.Write(nullptr, 10);
  EXPECT_EQ(s.GetSize(), 100);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soEnd), 90);  // the framework's end convention
  // 90 + 50 = 140 lies past the end, and the seek alone raises the size to that position.
  EXPECT_EQ(s.Seek(50, TSeekOrigin::soCurrent), 140);
  EXPECT_EQ(s.GetSize(), 140);
}

namespace {
// i * 7 alone repeats every 256 bytes. The slowly growing i / 251 breaks the period, for example
// byte 0 is 0 and byte 256 is 1, so data taken from a neighbouring block is noticed.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}
}  // namespace

TEST(BufferedReadStream, RelativePositionsAndSeeks) {
  auto data = Pattern(5000);
  TMemoryStream src;
  src.WriteBuffer(data.data(), 5000);
  src.SetPosition(1000);
  // Positions count from where the source stood, so 0 here is byte 1000 of the source and the size
  // is 5000 - 1000 = 4000.
  TVXBufferedReadStream b(&src, true, 64);
  EXPECT_EQ(b.GetPosition(), 0);
  EXPECT_EQ(b.GetSize(), 4000);
  uint8_t buf[100];
  // Small reads across buffer boundaries.
  for (int i = 0; i < 10; ++i) {
    // The buffer holds 64 bytes, so the third read, bytes 60 to 89, already needs data from both
    // sides of a refill.
    ASSERT_EQ(b.Read(buf, 30), 30);
    EXPECT_EQ(0, memcmp(buf, data.data() + 1000 + i * 30, 30)) << i;
  }
  // The ten reads end at 300, so -50 leads to 250. From the end, -16 leads to 3984, where a read
  // of 20 gets the last 16 bytes. The final seek would go far below zero and stops at 0.
  struct SeekCase { int64_t off; TSeekOrigin origin; int64_t want; };
  for (SeekCase c : {SeekCase{-50, TSeekOrigin::soCurrent, 250}, {10, TSeekOrigin::soBeginning, 10},
                     {-16, TSeekOrigin::soEnd, 3984}, {-99999, TSeekOrigin::soCurrent, 0}}) {
    EXPECT_EQ(b.Seek(c.off, c.origin), c.want);
    int64_t n = b.Read(buf, 20);
    EXPECT_EQ(n, std::min<int64_t>(20, 4000 - c.want));
    EXPECT_EQ(0, memcmp(buf, data.data() + 1000 + c.want, static_cast<size_t>(n))) << c.want;
  }
  b.Seek(0, TSeekOrigin::soEnd);
  EXPECT_EQ(b.Read(buf, 10), 0);
  EXPECT_THROW(b.Write(buf, 1), Exception);
}

TEST(BufferedReadStream, LargeReadEnlargesTheBufferAndIsServedAtOnce) {
  auto data = Pattern(100000);
  TMemoryStream src;
  src.WriteBuffer(data.data(), 100000);
  src.SetPosition(0);
  TVXBufferedReadStream b(&src, false, 1024);
  std::vector<uint8_t> out(100000);
  // A small read first leaves unread bytes in the buffer, which the large read must deliver before
  // the rest and not skip. After 90010 bytes, 9990 of the 100000 remain.
  ASSERT_EQ(b.Read(out.data(), 10), 10);
  ASSERT_EQ(b.Read(out.data() + 10, 90000), 90000);
  EXPECT_EQ(b.GetBufferSize(), 90000);
  ASSERT_EQ(b.Read(out.data() + 90010, 50000), 9990);
  EXPECT_EQ(out, data);
}

// A source that claims more bytes than it delivers.
class TShortStream : public TMemoryStream {
 public:
  int64_t GetSize() override { return TMemoryStream::GetSize() + 1000; }
};

TEST(BufferedReadStream, ShortSourceEndsTheReadWithoutStaleBytes) {
  TShortStream src;
  auto data = Pattern(300);
  src.WriteBuffer(data.data(), 300);
  src.SetPosition(0);
  TVXBufferedReadStream b(&src, false, 128);
  std::vector<uint8_t> out(2000, 0xEE);
  // The source claims 1300 bytes and has 300. The result must count what really arrived, or old
  // buffer contents would be passed on as data.
  EXPECT_EQ(b.Read(out.data(), 2000), 300);
  EXPECT_EQ(0, memcmp(out.data(), data.data(), 300));
}

TEST(WideFileStream, CreateOpenModesAndErrors) {
  char dir[] = "/tmp/tarnwick-wfs-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  String name = String(dir) + "/Пример 例子.bin";
  {
    TVXWideFileStream w(name, fmVXCreate);
    w.WriteBuffer("abc", 3);
  }
  {
    TVXWideFileStream r(name, fmOpenRead | fmShareDenyWrite);
    char buf[3];
    r.ReadBuffer(buf, 3);
    EXPECT_EQ(String(buf, 3), "abc");
    TVXWideFileStream r2(name, fmOpenRead | fmShareDenyWrite);  // two readers share
    // Two readers still hold the file, so an exclusive open has to fail.
    EXPECT_THROW(TVXWideFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
  }
  // The file exists, so -1 comes from the mode values being refused. This function reports by its
  // result, while the stream class throws.
  EXPECT_EQ(VXFileOpenW(name, 0x50), -1);
  EXPECT_EQ(VXFileOpenW(name, 0x03), -1);
  try {
    TVXWideFileStream missing(String(dir) + "/none", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file \"" + String(dir) + "/none\". No such file or directory");
  }
  // The parent directory does not exist. A failed creation has its own exception type, distinct
  // from a failed open.
  EXPECT_THROW(TVXWideFileStream(String(dir) + "/no/such/dir", fmVXCreate), EFCreateError);
  // The file goes first because rmdir removes only an empty directory.
  unlink(name.c_str());
  rmdir(dir);
}

TEST(StringRecords, RoundTripAndLengthIsCheckedAgainstTheData) {
  TMemoryStream m;
  VXWriteStringToStream(&m, "layer one");
  VXWriteStringToStream(&m, "");
  // A record is a four-byte length, low byte first, followed by the bytes. An empty string is just
  // its length.
  EXPECT_EQ(m.GetSize(), 4 + 9 + 4);
  EXPECT_EQ(m.Memory()[0], 9);
  m.SetPosition(0);
  String s;
  VXReadStringFromStream(&m, s);
  EXPECT_EQ(s, "layer one");
  VXReadStringFromStream(&m, s);
  EXPECT_EQ(s, "");
  // Four bytes follow each length. 5 is one too many, 0x7FFFFFFF is the largest signed value and
  // 0xFFFFFFFF is -1 when read as signed, so the length must be checked before memory is reserved
  // for it.
  for (uint32_t bad : {0x7FFFFFFFu, 0xFFFFFFFFu, 5u}) {
    TMemoryStream h;
    uint8_t rec[8] = {uint8_t(bad), uint8_t(bad >> 8), uint8_t(bad >> 16), uint8_t(bad >> 24), 'a', 'b', 'c', 'd'};
    h.WriteBuffer(rec, 8);
    h.SetPosition(0);
    EXPECT_THROW(VXReadStringFromStream(&h, s), EReadError) << bad;
  }
}
