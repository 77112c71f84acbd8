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
  bool MinusOneUnset;  // the field's "not present" value is -1 instead of 0
  double TIOParamsVals::*Real;
  int32_t TIOParamsVals::*Int;
  String TIOParamsVals::*Str;
  std::array<double, 3> TIOParamsVals::*Triple;
};

// Every field of the EXIF and GPS directories except the ISO speed pair, the user
// comment, the maker note, the GPS version and the GPS altitude reference, which
// the reader and writer handle by hand.
extern const TExifTag VXExifTags[];
extern const int32_t VXExifTagCount;
