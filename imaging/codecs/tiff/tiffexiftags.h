// The EXIF and GPS tag set of the parameter record: which tag holds which field,
// how it is read and how it is written. One table serves the TIFF reader and the
// EXIF tag writer so that the two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

#include "vxiopar.h"

enum class TExifKind : uint8_t {
  Rational,        // one RATIONAL (SRATIONAL when Signed)
  Integer,         // one SHORT
  Text,            // ASCII, NUL-terminated
  Version,         // four characters, UNDEFINED
  ShortText,       // ASCII of up to 4 characters (GPS references)
  Rational3,       // three RATIONALs
};

struct TExifTag {
  uint16_t Tag;
  bool Gps;
  TExifKind Kind;
  bool Signed;      // SRATIONAL / SSHORT values
  bool MinusOneUnset;  // written only when not -1 (a fresh record's value); read as 0 when absent
  double TIOParamsVals::*Real;
  int32_t TIOParamsVals::*Int;
  String TIOParamsVals::*Str;
  std::array<double, 3> TIOParamsVals::*Triple;
  bool Always = false;  // text written also when empty
};

// Every field of the EXIF and GPS directories except the ISO speed pair, the user
// comment, the maker note, the GPS version and the GPS altitude reference, which
// the reader and writer handle by hand.
extern const TExifTag VXExifTags[];
extern const int32_t VXExifTagCount;
