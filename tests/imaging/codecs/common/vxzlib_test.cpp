// Deflate streams and the one-shot inflate, checked against Python's zlib.
#include "vxzlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// In every 900 bytes the first 300 are random and the other 600 rise slowly, so the data mixes
// parts that barely compress with parts that compress well. The fixed seed makes each run
// identical.
std::vector<uint8_t> SampleData(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; ++i) v[i] = (i / 300) % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i / 7);
  return v;
}

// A file that cannot be opened comes back as an empty vector, not as an error.
std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the data is on disk before Python opens the file.
void WriteFile(const std::string& name, const std::vector<uint8_t>& v) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

// Runs a Python snippet that maps the file "in" to the file "out" with zlib.
std::vector<uint8_t> PythonZlib(const std::vector<uint8_t>& in, const std::string& expr) {
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char dir[] = "/tmp/vxzlibXXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  WriteFile(d + "/in", in);
  // The snippet stands inside double quotes for the shell, so an expression must use single quotes
  // only. It sees the input bytes as d.
  const std::string cmd = "/usr/bin/python3 -c \"import zlib; d=open('" + d + "/in','rb').read(); open('" + d +
                          "/out','wb').write(" + expr + ")\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto out = ReadFile(d + "/out");
  std::remove((d + "/in").c_str());
  std::remove((d + "/out").c_str());
  // The directory can be removed only once it is empty, hence after both files.
  std::remove(d.c_str());
  return out;
}

// Copies the whole stream from its start, whatever its current position.
std::vector<uint8_t> Contents(TMemoryStream& m) { return {m.Memory(), m.Memory() + m.GetSize()}; }

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int level) {
  TMemoryStream m;
  {
    TZCompressionStream z(&m, level);
    // Uneven pieces cross the 64 KB buffer boundary.
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(data.size() - at, 10007);
      EXPECT_EQ(z.Write(data.data() + at, static_cast<int64_t>(n)), static_cast<int64_t>(n));
      at += n;
    }
    // Until Finish has run, the output may lack data still held by the compressor and the closing
    // checksum.
    z.Finish();
  }
  return Contents(m);
}

}  // namespace

TEST(VXZlib, CompressionStreamIsReadByPythonAtEveryLevel) {
  const auto data = SampleData(300000);
  size_t stored = 0;
  for (int level = 0; level <= 3; ++level) {
    const auto packed = Compress(data, level);
    // Python raises on an incomplete stream or a wrong checksum, which fails the exit status check
    // as well as the comparison.
    EXPECT_EQ(PythonZlib(packed, "zlib.decompress(d)"), data) << "level " << level;
    // Level 0 runs first, so its size is there for the higher levels to be measured against.
    if (level == 0) stored = packed.size();
    else EXPECT_LT(packed.size(), stored);
  }
  EXPECT_GT(stored, data.size());  // level 0 stores
}

// After a full flush the bytes so far inflate to everything written so far, and the
// whole stays one zlib stream; stored data (level 0) makes a flush larger than the
// 64 KB buffer.
TEST(VXZlib, FullFlushesKeepOneStreamWhosePrefixesInflate) {
  const auto data = SampleData(300000);
  for (int level = 0; level <= 3; ++level) {
    TMemoryStream m;
    // Two parallel lists: input bytes written up to a flush, and output bytes present right after
    // it.
    std::vector<size_t> flushedAt, sizeAt;
    {
      TZCompressionStream z(&m, level);
      for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(data.size() - at, 100003);
        z.WriteBuffer(data.data() + at, static_cast<int64_t>(n));
        at += n;
        // No flush follows the last piece. With 300000 bytes in pieces of 100003, the flushes come
        // after 100003 and 200006.
        if (at < data.size()) {
          z.FullFlush();
          flushedAt.push_back(at);
          sizeAt.push_back(static_cast<size_t>(m.GetSize()));
        }
      }
      z.Finish();
      EXPECT_THROW(z.FullFlush(), EZCompressionError);
    }
    const auto packed = Contents(m);
    EXPECT_EQ(PythonZlib(packed, "zlib.decompress(d)"), data) << "level " << level;
    for (size_t i = 0; i < flushedAt.size(); ++i) {
      const std::vector<uint8_t> prefix(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(sizeAt[i]));
      // A prefix has no end of stream, which zlib.decompress would reject; a decompressobj returns
      // what it can inflate so far.
      EXPECT_EQ(PythonZlib(prefix, "zlib.decompressobj().decompress(d)"),
                std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(flushedAt[i])))
          << "level " << level << " flush " << i;
    }
  }
}

TEST(VXZlib, EmptyCompressionStreamIsCompleteAndPositionCountsInput) {
  TMemoryStream m;
  {
    // Nothing is written and Finish is not called, so the destructor alone must produce a complete
    // stream. The inner scope makes it run before the contents are read.
    TZCompressionStream z(&m, 2);
  }
  EXPECT_TRUE(PythonZlib(Contents(m), "zlib.decompress(d)").empty());

  TMemoryStream m2;
  // Declared after its target, so it is destroyed first and can still write its ending there.
  TZCompressionStream z(&m2, 2);
  std::vector<uint8_t> buf(1000, 5);
  EXPECT_EQ(z.Write(buf.data(), 0), 0);
  z.Write(buf.data(), 1000);
  // The position counts bytes handed in, not the compressed bytes written.
  EXPECT_EQ(z.GetPosition(), 1000);
  EXPECT_THROW(z.SetPosition(0), EZCompressionError);
  uint8_t b;
  // Caught by hand because EXPECT_THROW cannot compare the message.
  try {
    z.Read(&b, 1);
    FAIL();
  } catch (const EZCompressionError& e) {
    EXPECT_EQ(e.Message, "Invalid ZStream operation!");
  }
}

TEST(VXZlib, DecompressionStreamReadsPythonDataAndStopsAtItsEnd) {
  const auto data = SampleData(200000);
  auto packed = PythonZlib(data, "zlib.compress(d, 9)");
  // Compressed data starts at 100 and is followed by other bytes.
  std::vector<uint8_t> file(100, 0xAA);
  file.insert(file.end(), packed.begin(), packed.end());
  const std::vector<uint8_t> tail = {'T', 'A', 'I', 'L'};
  file.insert(file.end(), tail.begin(), tail.end());
  TMemoryStream src;
  src.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  src.SetPosition(100);

  TZDecompressionStream z(&src);
  int progress = 0;
  z.OnProgress = [&](TObject*) { ++progress; };
  // Asking for 50 bytes more than exist shows that a read stops at the end of the compressed data
  // and returns the shorter count.
  std::vector<uint8_t> out(data.size() + 50);
  EXPECT_EQ(z.Read(out.data(), 0), 0);
  EXPECT_EQ(z.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(data.size()));
  out.resize(data.size());
  EXPECT_EQ(out, data);
  EXPECT_GE(progress, 1);
  // The source ends right behind the compressed data, so input read ahead but not used, such as
  // the tail, has to be given back.
  EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(100 + packed.size()));

  // Back to the start of the compressed data, not of the source.
  EXPECT_EQ(z.Seek(0, TSeekOrigin::soBeginning), 0);
  // Moving forward inflates and discards data. From 1234 the next seek to 2000 goes forward again.
  EXPECT_EQ(z.Seek(1234, TSeekOrigin::soCurrent), 1234);
  EXPECT_EQ(z.Seek(2000, TSeekOrigin::soBeginning), 2000);
  uint8_t b[4];
  z.ReadBuffer(b, 4);
  EXPECT_TRUE(std::equal(b, b + 4, data.begin() + 2000));
  // The position is now 2004. Going back is possible only to 0, where inflating can start afresh,
  // so 10 is refused, as is one step back.
  EXPECT_THROW(z.Seek(10, TSeekOrigin::soBeginning), EZDecompressionError);
  EXPECT_THROW(z.Seek(-1, TSeekOrigin::soCurrent), EZDecompressionError);
  EXPECT_THROW(z.Write(b, 1), EZDecompressionError);
  // The total size is not known in advance, so the stream inflates to its end to find it. One step
  // further has no byte to skip, which raises the read error.
  EXPECT_EQ(z.Seek(0, TSeekOrigin::soEnd), static_cast<int64_t>(data.size()));
  EXPECT_THROW(z.Seek(1, TSeekOrigin::soCurrent), EReadError);
}

TEST(VXZlib, BadDataRaisesWithZlibsText) {
  const auto data = SampleData(5000);
  auto packed = PythonZlib(data, "zlib.compress(d)");
  auto corrupt = packed;
  // The damage starts at byte 10, behind the two-byte zlib header, so the header still passes and
  // the fault shows up while inflating.
  for (size_t i = 10; i < 40; ++i) corrupt[i] ^= 0x5A;
  // Data made with a preset dictionary asks for that dictionary, which neither reader has; both
  // treat this as an error.
  const auto dict = PythonZlib(data, "(lambda c: c.compress(d) + c.flush())(zlib.compressobj(zdict=b'dictionary'))");
  const std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    const char* bufferError;  // VXDecompressBuffer's message
    bool streamRaises;        // a stream read raises (else it returns fewer bytes)
  } cases[] = {
      {"corrupt", corrupt, "data error", true},
      {"needs a dictionary", dict, "data error", true},
      {"truncated", truncated, "buffer error", false},
      {"empty", {}, "buffer error", false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    try {
      // Input that ends early is an error for the one-shot call, which must deliver the whole
      // result. A stream read just returns the bytes it could produce.
      VXDecompressBuffer(c.input.data(), static_cast<int32_t>(c.input.size()), out, 0);
      ADD_FAILURE() << c.name;
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message, c.bufferError) << c.name;
    }
    TMemoryStream src;
    if (!c.input.empty()) src.WriteBuffer(c.input.data(), static_cast<int64_t>(c.input.size()));
    // Writing left the position at the end, and the decompressor reads from where the source
    // stands.
    src.SetPosition(0);
    TZDecompressionStream z(&src);
    std::vector<uint8_t> buf(data.size());
    if (c.streamRaises) {
      EXPECT_THROW(z.Read(buf.data(), static_cast<int64_t>(buf.size())), EZDecompressionError) << c.name;
    } else {
      EXPECT_LT(z.Read(buf.data(), static_cast<int64_t>(buf.size())), static_cast<int64_t>(data.size())) << c.name;
    }
  }
}

TEST(VXZlib, DecompressBufferSizesAndCaps) {
  const std::vector<uint8_t> zeros(3000000, 0);  // inflates ~1000 times its input
  const auto packed = PythonZlib(zeros, "zlib.compress(d)");
  const auto data = SampleData(70000);
  const auto packed2 = PythonZlib(data, "zlib.compress(d)");
  std::vector<uint8_t> out;
  // The estimate is only a hint for the first allocation: 100 must grow and 1000000 must shrink to
  // the real 70000 bytes.
  for (int32_t estimate : {0, 100, 70000, 1000000}) {
    VXDecompressBuffer(packed2.data(), static_cast<int32_t>(packed2.size()), out, estimate);
    EXPECT_EQ(out, data) << estimate;
  }
  // With no estimate at all the output has to grow to 3000000 bytes from a tiny input.
  VXDecompressBuffer(packed.data(), static_cast<int32_t>(packed.size()), out, 0);
  EXPECT_EQ(out.size(), zeros.size());
  // The caller expects 5000 bytes: nothing beyond them is produced.
  VXDecompressBuffer(packed.data(), static_cast<int32_t>(packed.size()), out, 0, 5000);
  EXPECT_EQ(out.size(), 5000u);
  // A cap equal to the true size must not cut anything, even when the estimate of 64 forces the
  // buffer to grow. The 5000 bytes from the previous call are replaced.
  VXDecompressBuffer(packed2.data(), static_cast<int32_t>(packed2.size()), out, 64, 70000);
  EXPECT_EQ(out, data);
}
