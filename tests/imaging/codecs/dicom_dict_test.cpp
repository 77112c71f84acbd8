// The DICOM data dictionary against pydicom's, an independent copy of the standard's:
// every element it names, retired ones included, and the repeating ranges, whose
// wildcard digits are tried with several values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pyoracle.h"
#include "vxdicom_dict.h"

namespace {

// Prints "group element vr" per line: every element of pydicom's dictionary, and
// each repeating pattern with its wildcards set to 0, 1, 7 and F where that names no
// element of its own (0028,0400 is one, and 0028,04x0 a range); multi-valued and
// pseudo representations mapped as the reader names them.
const char* kDictionaryLines = R"(
from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary
def vr(v):
    if ' or ' in v: return 'xs'
    return '!!' if v == 'NONE' else v
for tag, e in DicomDictionary.items():
    print(tag >> 16, tag & 0xFFFF, vr(e[0]))
for pattern, e in RepeatersDictionary.items():
    for d in '017F':
        tag = int(pattern.replace('x', d), 16)
        if tag not in DicomDictionary:  # a named element comes before a range
            print(tag >> 16, tag & 0xFFFF, vr(e[0]))
)";

}  // namespace

TEST(DicomDictionary, AgreesWithPydicomOnEveryElementAndRange) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::istringstream lines(RunPyOracle(kDictionaryLines));
  int checked = 0;
  uint32_t group, element;
  std::string want;
  while (lines >> group >> element >> want) {
    ASSERT_EQ(VXDicomLookupVR(static_cast<uint16_t>(group), static_cast<uint16_t>(element)), want)
        << std::hex << group << "," << element;
    ++checked;
  }
  EXPECT_GT(checked, 4000);
}

TEST(DicomDictionary, UnknownTagsDependOnContext) {
  EXPECT_EQ(VXDicomLookupVR(0x0009, 0x0010), "xs");  // private creator: not in the standard
  EXPECT_EQ(VXDicomLookupVR(0x7FE0, 0x0010), "xs");  // pixel data: OB or OW
  EXPECT_EQ(VXDicomLookupVR(0xFFFE, 0xE000), "!!");
  EXPECT_EQ(VXDicomLookupVR(0x0028, 0x0010), "US");
}
