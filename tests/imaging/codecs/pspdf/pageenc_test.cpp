// ASCII85 and run-length encoders: decoded by Python (base64.a85decode and a plain
// RunLengthDecode) for a spread of inputs, and the exact forms of the small cases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxpageenc.h"

namespace {

// Encodes into a buffer sized to the declared bound and then cut to the returned length. Chars is
// optional and receives the encoder's own count of characters, which leaves out line breaks and
// the end marker.
std::string A85(const std::vector<uint8_t>& In, int64_t* Chars = nullptr) {
  std::string out(static_cast<size_t>(VXASCII85EncodedBound(static_cast<int64_t>(In.size()))), '\0');
  const uint8_t* src = In.data();
  char* dest = out.data();
  int64_t chars = 0;
  const int64_t n = VXASCII85Encode(src, static_cast<int64_t>(In.size()), dest, chars);
  // The encoder moves both pointers it is given, so the returned length must match how far dest
  // went, and src must have gone through the whole input.
  EXPECT_EQ(dest - out.data(), n);
  EXPECT_EQ(src - In.data(), static_cast<int64_t>(In.size()));
  if (Chars) *Chars = chars;
  out.resize(static_cast<size_t>(n));
  return out;
}

// The encoder call is an argument of the second resize, so it fills the bound-sized buffer first
// and the resize then only trims the unused tail.
std::vector<uint8_t> Rle(const std::vector<uint8_t>& In) {
  std::vector<uint8_t> out(static_cast<size_t>(VXRunLengthBound(static_cast<int64_t>(In.size()))));
  out.resize(static_cast<size_t>(VXRunLengthEncode(In.data(), static_cast<int64_t>(In.size()), out.data())));
  return out;
}

// Inputs with zero groups, runs, noise and every tail length.
std::vector<std::vector<uint8_t>> Samples() {
  // The fixed seed makes each call return the same samples. The ASCII85 test relies on this when
  // it calls Samples() again to count the expected answers.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> v;
  for (int n = 1; n <= 9; ++n) v.emplace_back(static_cast<size_t>(n), static_cast<uint8_t>(n * 31));
  for (int n : {1, 2, 3, 5, 77, 300, 1001}) {
    std::vector<uint8_t> s(static_cast<size_t>(n));
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    v.push_back(s);
  }
  std::vector<uint8_t> mixed;
  // Forty stretches of 0 to 199 bytes, each either one repeated byte or noise. The repeated byte
  // is forced to zero about one time in three, so zero groups turn up at offsets that are not
  // multiples of four.
  for (int k = 0; k < 40; ++k) {
    const int len = static_cast<int>(rng() % 200);
    const bool run = rng() % 2;
    const uint8_t b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    for (int i = 0; i < len; ++i) mixed.push_back(run ? b : static_cast<uint8_t>(rng()));
  }
  v.push_back(mixed);
  v.push_back(std::vector<uint8_t>(1000, 0));
  return v;
}

// Two digits a byte keep binary data free of line feeds, which the oracles use to separate their
// input lines.
std::string Hex(const std::vector<uint8_t>& Bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : Bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// One hex line of input per sample, one of encoded text; the oracle prints "ok" or
// what went wrong, per pair.
const char* kAscii85Oracle = R"PY(
import base64, sys
lines = open(sys.argv[1]).read().split('\n')
for i in range(0, len(lines) - 1, 2):
    data = bytes.fromhex(lines[i]); text = bytes.fromhex(lines[i + 1])
    got = base64.a85decode(text.rstrip(b'\r\n'), adobe=True)
    print('ok' if got == data else 'bad %d' % (i // 2))
)PY";

// A length byte n below 128 copies the next n + 1 bytes, one above 128 repeats the next byte 257 -
// n times, and 128 ends the data. The end byte must also be the last one, so trailing bytes or a
// missing end count as bad.
const char* kRunLengthOracle = R"PY(
import sys
def run_length_decode(b):
    out, i = bytearray(), 0
    while i < len(b) and b[i] != 128:
        n = b[i]
        if n < 128: out += b[i + 1:i + 2 + n]; i += n + 2
        else: out += bytes([b[i + 1]]) * (257 - n); i += 2
    return bytes(out), i == len(b) - 1
lines = open(sys.argv[1]).read().split('\n')
for i in range(0, len(lines) - 1, 2):
    got, ended = run_length_decode(bytes.fromhex(lines[i + 1]))
    print('ok' if ended and got == bytes.fromhex(lines[i]) else 'bad %d' % (i // 2))
)PY";

TEST(PageEncoders, ASCII85DecodesBackWithPython) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::string input;
  for (const auto& s : Samples()) {
    const std::string text = A85(s);
    // The final line feed leaves an empty last item after Python's split, which is why the oracles
    // loop to len(lines) - 1.
    input += Hex(s) + "\n" + Hex(std::vector<uint8_t>(text.begin(), text.end())) + "\n";
    // Lines of at most 79 characters, each ending with CR LF.
    size_t start = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
      EXPECT_LE(p - start, 79u);
      start = p + 2;
    }
    EXPECT_EQ(start, text.size());
  }
  const std::string out = RunPyOracle(kAscii85Oracle, input);
  EXPECT_EQ(out, [] {
    std::string all;
    for (size_t i = 0; i < Samples().size(); ++i) all += "ok\n";
    return all;
  }());
}

TEST(PageEncoders, RunLengthDecodesBackWithPython) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::string input;
  size_t count = 0;
  for (const auto& s : Samples()) {
    const std::vector<uint8_t> packed = Rle(s);
    EXPECT_LE(packed.size(), static_cast<size_t>(VXRunLengthBound(static_cast<int64_t>(s.size()))));
    input += Hex(s) + "\n" + Hex(packed) + "\n";
    ++count;
  }
  std::string want;
  for (size_t i = 0; i < count; ++i) want += "ok\n";
  EXPECT_EQ(RunPyOracle(kRunLengthOracle, input), want);
}

TEST(PageEncoders, ASCII85SmallCases) {
  struct TCase {
    std::vector<uint8_t> In;
    std::string Out;
    int64_t Chars;
  };
  // Chars counts digits only: a full zero group shrinks to one z, a lone zero byte still takes two
  // digits, and empty input gives just the end marker.
  const TCase cases[] = {
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{0}, "!!~>\r\n", 2},
      {{0, 0, 0, 1}, "!!!!\"~>\r\n", 5},
      {{}, "~>\r\n", 0},
  };
  for (const TCase& c : cases) {
    int64_t chars = 0;
    EXPECT_EQ(A85(c.In, &chars), c.Out);
    EXPECT_EQ(chars, c.Chars);
  }
  // 19 groups without zeros: a break after the fifteenth group's 75 characters.
  int64_t chars = 0;
  // 76 bytes make 19 groups of 5, so 95 characters: 75 on the first line, CR LF, 20 more, then the
  // four characters of the marker line from offset 97.
  const std::string text = A85(std::vector<uint8_t>(76, 0x41), &chars);
  EXPECT_EQ(chars, 95);
  ASSERT_EQ(text.size(), 75u + 2 + 20 + 4);
  EXPECT_EQ(text.substr(75, 2), "\r\n");
  EXPECT_EQ(text.substr(97), "~>\r\n");
}

TEST(PageEncoders, RunLengthSmallCases) {
  struct TCase {
    std::vector<uint8_t> In;
    std::vector<uint8_t> Out;
  };
  // The pair at the end of "abcc" is not packed as a run: its first byte closes the literal and
  // the second becomes a literal of one. Five equal bytes do form a run, with 257 - 5 = 252.
  const TCase cases[] = {
      {{'a', 'b', 'c', 'c'}, {2, 'a', 'b', 'c', 0, 'c', 128}},
      {{'x', 'x', 'x', 'x', 'x'}, {252, 'x', 128}},
      {{'a', 'b', 'b'}, {1, 'a', 'b', 0, 'b', 128}},
      {{}, {128}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rle(c.In), c.Out);
  // A run holds at most 128 bytes, so 300 splits into 128, 128 and 44, with length bytes 257 - 128
  // = 129 twice and 257 - 44 = 213.
  const std::vector<uint8_t> runs = Rle(std::vector<uint8_t>(300, 7));
  EXPECT_EQ(runs, (std::vector<uint8_t>{129, 7, 129, 7, 213, 7, 128}));
}

TEST(PageEncoders, LineWriterEndsWithCrLf) {
  TStringStream s;
  VXWriteLineCRLF(&s, "%%EOF");
  VXWriteLineCRLF(&s, "");
  EXPECT_EQ(s.DataString(), "%%EOF\r\n\r\n");
}

}  // namespace
