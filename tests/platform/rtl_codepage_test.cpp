// The Windows-1252 conversion, checked byte for byte against Python's codec.
#include <gtest/gtest.h>

#include "codepage.h"
#include "pyoracle.h"

TEST(CodePage, EveryByteMatchesPythonAndRoundTrips) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no system python";
  // Python leaves five bytes unassigned; the system's own conversion maps them to the
  // C1 control of the same number, and so do we.
  const std::string out = RunPyOracle(
      "for b in range(256):\n"
      "    try: print(ord(bytes([b]).decode('cp1252')))\n"
      "    except UnicodeDecodeError: print(b)\n");
  const std::vector<long> cps = ParseInts(out);
  ASSERT_EQ(cps.size(), 256u);
  std::string all;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(Cp1252ToUnicode(static_cast<uint8_t>(b)), static_cast<uint32_t>(cps[static_cast<size_t>(b)])) << b;
    all += static_cast<char>(b);
  }
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePage, UnmappableAndMalformedBecomeTheReplacement) {
  struct Case {
    const char* Utf8;
    const char* Bytes;
  };
  const Case cases[] = {
      {"a\xE2\x82\xAC" "b", "a\x80" "b"},  // euro sign
      {"\xE4\xB8\xAD", "?"},               // a character outside the page
      {"\xF0\x9F\x98\x80x", "?x"},         // outside the basic plane
      {"\xC3", "?"},                       // cut short
      {"\x80z", "?z"},                     // stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.Utf8), c.Bytes) << c.Utf8;
}
