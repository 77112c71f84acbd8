// Camera-RAW container parsers: TIFF directory chains with their Kodak sub-directories,
// EXIF directories and Nikon/Olympus maker notes, Canon's CIFF heap with its white
// sample, and the "DSC-Image" text header. Chains and heaps are walked with cycle
// guards and depth limits, so that no file can make identification hang.
#include <algorithm>
#include <cstring>
#include <set>

#include "vxraw_context.h"

namespace {

// Fills in the context's make, model, sizes, data offset, curve position and white balance from a
// file's metadata. RawParseTiff follows the directory chain and hands over to the Kodak and EXIF
// parsers at the current file position; the EXIF parser passes on to RawParseMakerNote.
// RawParseCiff walks nested heaps and carries one white-balance index through them. Loops note the
// position after an entry and return to it when handling a value has moved the file. Make and
// Model steer later steps, so the order of entries matters.
constexpr int32_t MaxDirectories = 64;
constexpr int32_t MaxEntries = 1024;
constexpr int32_t MaxCiffDepth = 8;

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string ReadName(TVXRawContext& C) {
  char b[65] = {};
  RawRead(C, b, 64);
  return std::string(b);
}

// One directory entry: the value is 16 bits for a SHORT of count below 3.
struct TEntry {
  uint16_t Tag, Type;
  uint32_t Count, Value;
};

TEntry ReadEntry(TVXRawContext& C) {
  TEntry e{};
  e.Tag = RawGet2(C);
  e.Type = RawGet2(C);
  e.Count = RawGet4(C);
  if (e.Type == 3 && e.Count < 3) {
    // Two bytes of value and two of padding: the value sits in the first half of the field, so a
    // 32-bit read would shift it up in big-endian files. A second value, with Count 2, is dropped.
    e.Value = RawGet2(C);
    RawGet2(C);
  } else {
    e.Value = RawGet4(C);
  }
  return e;
}

}  // namespace

void RawParseTiff(TVXRawContext& C, int64_t Base) {
  RawSeek(C, Base);
  C.Order = RawGet2(C);
  RawGet2(C);
  int32_t width = 0, height = 0;
  int64_t stripValue = 0, firstStrip = 0;
  std::set<int64_t> seen;
  for (int32_t dirs = 0; dirs < MaxDirectories; ++dirs) {
    const int64_t offset = RawGet4(C);
    if (offset == 0 || offset + Base >= C.FileSize || !seen.insert(offset + Base).second) break;
    RawSeek(C, offset + Base);
    const int32_t entries = std::min<int32_t>(RawGet2(C), MaxEntries);
    for (int32_t i = 0; i < entries; ++i) {
      const TEntry e = ReadEntry(C);
      const int64_t next = RawTell(C);
      // Goes to the value's target before looking at the tag. For tags that hold a plain number
      // the move has no effect, as the seek after the switch undoes it.
      RawSeek(C, e.Value + Base);
      switch (e.Tag) {
        case 17: C.CameraRed = e.Value / 256.0f; break;
        case 18: C.CameraBlue = e.Value / 256.0f; break;
        case 256: width = static_cast<int32_t>(e.Value); break;
        case 257: height = static_cast<int32_t>(e.Value); break;
        case 271: C.Make = ReadName(C); break;
        case 272: C.Model = ReadName(C); break;
        case 273:
          // Both readings are kept: the entry's own value, and the first number of the list it may
          // point to. The make decides after the loop which one becomes DataOffset.
          stripValue = e.Value;
          firstStrip = RawGet4(C);
          break;
        case 291:
          C.CurveOffset = e.Value;
          C.CurveLength = e.Count;
          break;
        case 305:
          if (StartsWith(ReadName(C), "Adobe")) C.Make.clear();
          break;
        case 324:
          C.Make = "Leaf";
          C.RawWidth = width;
          C.RawHeight = height;
          C.DataOffset = e.Count < 2 ? e.Value : RawGet4(C);
          break;
        case 330: {
          uint32_t count = e.Count;
          if (count > 2 && C.Make == "Kodak") count = 2;
          // With one sub-directory the value itself is its offset and the file already stands
          // there; with more, the value leads to a list of offsets. Kodak files get their first
          // two visited, and the second overwrites what both define.
          if (count < 2) {
            RawParseKodakIfd(C, Base);
          } else {
            for (uint32_t k = 0; k < std::min<uint32_t>(count, MaxDirectories); ++k) {
              RawSeek(C, e.Value + 4 * int64_t{k} + Base);
              RawSeek(C, RawGet4(C) + Base);
              RawParseKodakIfd(C, Base);
            }
          }
          break;
        }
        case 33405: C.Model2 = ReadName(C); break;
        case 34665: RawParseExif(C, Base); break;
        default: break;
      }
      RawSeek(C, next);
    }
  }
  if (StartsWith(C.Make, "OLYMPUS")) {
    C.Make.resize(7);
    C.RawWidth = width;
    C.RawHeight = height + (height & 1);
    C.DataOffset = firstStrip;
  }
  if (C.Make == "Canon" && C.Model != "EOS D2000C") C.DataOffset = stripValue;
  if (C.Make.empty() && width == 680 && height == 680) {
    C.Make = "Imacon";
    C.Model = "Ixpress";
  }
}

// Expects the file to stand at the directory's entry count and leaves it after the entries; the
// caller seeks back.
void RawParseKodakIfd(TVXRawContext& C, int64_t Base) {
  const int32_t entries = std::min<int32_t>(RawGet2(C), MaxEntries);
  for (int32_t i = 0; i < entries; ++i) {
    const TEntry e = ReadEntry(C);
    switch (e.Tag) {
      case 256: C.RawWidth = static_cast<int32_t>(e.Value); break;
      case 257: C.RawHeight = static_cast<int32_t>(e.Value); break;
      case 259: C.Compression = static_cast<int32_t>(e.Value); break;
      case 262: C.Photometric = static_cast<int32_t>(e.Value); break;
      case 273:
        if (e.Count == 1) {
          C.DataOffset = e.Value;
        } else {
          const int64_t back = RawTell(C);
          RawSeek(C, e.Value + Base);
          C.DataOffset = RawGet4(C);
          RawSeek(C, back);
        }
        break;
      case 291:
        C.CurveOffset = e.Value;
        C.CurveLength = e.Count;
        break;
      default: break;
    }
  }
}

void RawParseExif(TVXRawContext& C, int64_t Base) {
  const int32_t entries = std::min<int32_t>(RawGet2(C), MaxEntries);
  for (int32_t i = 0; i < entries; ++i) {
    const uint16_t tag = RawGet2(C);
    RawGet2(C);
    RawGet4(C);
    const uint32_t value = RawGet4(C);
    const int64_t next = RawTell(C);
    RawSeek(C, value + Base);
    // A maker note is read for these two makes only, so Make must have been set by the directory
    // that led here.
    if (tag == 37500 && (StartsWith(C.Make, "NIKON") || StartsWith(C.Make, "OLYMPUS")) && C.Step < 2) {
      ++C.Step;
      RawParseMakerNote(C);
      --C.Step;
    }
    RawSeek(C, next);
  }
}

void RawParseMakerNote(TVXRawContext& C) {
  const uint16_t order = C.Order;
  uint8_t buf[10] = {};
  RawRead(C, buf, 10);
  int64_t base = 0;
  // The six compared characters include the closing zero.
  if (std::strncmp(reinterpret_cast<char*>(buf), "Nikon", 6) == 0) {
    base = RawTell(C);
    C.Order = RawGet2(C);
    RawGet2(C);
    const uint32_t skip = RawGet4(C);
    // The offset counts from base, and 8 bytes from there have been read already, so an offset of
    // 8 gives no move.
    RawSeek(C, RawTell(C) + static_cast<int64_t>(skip) - 8);
  } else if (std::memcmp(buf, "OLYMP", 5) == 0) {
    // Only 8 of the 10 bytes belong to this header.
    RawSeek(C, RawTell(C) - 2);
  } else {
    RawSeek(C, RawTell(C) - 10);
  }
  const int32_t entries = std::min<int32_t>(RawGet2(C), MaxEntries);
  for (int32_t i = 0; i < entries; ++i) {
    const TEntry e = ReadEntry(C);
    const int64_t next = RawTell(C);
    auto ratio = [](float a, float b) { return b != 0 ? a / b : 0.0f; };
    switch (e.Tag) {
      case 12: {
        RawSeek(C, e.Value + base);
        const float a = RawGet4(C), b = RawGet4(C), c = RawGet4(C), d = RawGet4(C);
        C.CameraRed = ratio(a, b);
        C.CameraBlue = ratio(c, d);
        break;
      }
      case 140: C.CurveOffset = e.Value + base + 2112; break;
      case 150: C.CurveOffset = e.Value + base + 2; break;
      case 151:
        if (C.Model == "NIKON D100 ") {
          RawSeek(C, e.Value + base + 72);
          C.CameraRed = RawGet2(C) / 256.0f;
          C.CameraBlue = RawGet2(C) / 256.0f;
        } else if (C.Model == "NIKON D2H" || C.Model == "NIKON D70") {
          RawSeek(C, e.Value + base + (C.Model == "NIKON D2H" ? 10 : 20));
          const float a = RawGet2(C), b = RawGet2(C), c = RawGet2(C), d = RawGet2(C);
          C.CameraRed = ratio(a, b);
          C.CameraBlue = C.Model == "NIKON D2H" ? ratio(d, c) : ratio(c, d);
        }
        break;
      case 4119: C.CameraRed = e.Value / 256.0f; break;
      case 4120: C.CameraBlue = e.Value / 256.0f; break;
      default: break;
    }
    RawSeek(C, next);
  }
  // The note may have switched the byte order; the directory it was called from still needs the
  // old one.
  C.Order = order;
}

namespace {

void ReadRatioBlock(TVXRawContext& C) {
  // Words 256, 512, 384 and 256 give red 512 / 256 = 2 and blue 384 / 256 = 1.5.
  const float a = RawGet2(C);
  C.CameraRed = a;
  if (a != 0) C.CameraRed = RawGet2(C) / a;
  C.CameraBlue = RawGet2(C);
  const float d = RawGet2(C);
  if (d != 0) C.CameraBlue /= d;
}

// A heap walk that knows the bounds of its heap, so that a sub-heap must lie
// strictly inside its parent.
void ParseCiffHeap(TVXRawContext& C, int64_t Offset, int64_t Length, int32_t Depth, int32_t& W) {
  if (Depth > MaxCiffDepth || Offset < 0 || Length < 6 || Offset + Length > C.FileSize) return;
  // The last four bytes of a heap hold the offset of its record table, counted from the heap's
  // start.
  RawSeek(C, Offset + Length - 4);
  const int64_t table = int64_t{RawGet4(C)} + Offset;
  if (table < Offset || table + 2 > Offset + Length) return;
  RawSeek(C, table);
  // Records take 10 bytes, so the room from the table to the heap's end bounds the count: 45 bytes
  // allow 4 at most.
  const int32_t count = std::min<int32_t>(RawGet2(C), static_cast<int32_t>((Offset + Length - table) / 10));
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t type = RawGet2(C);
    const uint32_t len = RawGet4(C);
    const uint32_t off = RawGet4(C);
    const int64_t pos = Offset + off;
    const int64_t next = RawTell(C);
    switch (type) {
      case 0x080A: {
        RawSeek(C, pos);
        C.Make = [&] {
          char b[65] = {};
          RawRead(C, b, 64);
          return std::string(b);
        }();
        // Make and model are neighbouring zero-ended strings: after "Canon" the model starts 5 + 1
        // = 6 bytes on.
        RawSeek(C, pos + static_cast<int64_t>(C.Make.size()) + 1);
        char b[65] = {};
        RawRead(C, b, 64);
        C.Model = b;
        break;
      }
      case 0x102A:
        RawSeek(C, pos + 14);
        W = RawGet2(C);
        if ((C.Model == "Canon EOS DIGITAL REBEL" || C.Model == "Canon EOS 300D DIGITAL") && W == 6) W = 7;
        break;
      case 0x102C:
        if (C.Model == "Canon PowerShot G1" || C.Model == "Canon PowerShot Pro90 IS") {
          RawSeek(C, pos + 120);
          C.WhiteSample[0][1] = static_cast<uint16_t>(RawGet2(C) << 4);
          C.WhiteSample[0][0] = static_cast<uint16_t>(RawGet2(C) << 4);
          C.WhiteSample[1][0] = static_cast<uint16_t>(RawGet2(C) << 4);
          C.WhiteSample[1][1] = static_cast<uint16_t>(RawGet2(C) << 4);
        } else {
          RawSeek(C, pos + 100);
          // Index 6 with an empty first field turns into 15, which makes a later 0x1030 record
          // supply the white sample; otherwise the tested bytes are read again as ratios.
          if (W == 6 && RawGet4(C) == 0) {
            W = 15;
          } else {
            RawSeek(C, pos + 100);
            ReadRatioBlock(C);
          }
        }
        break;
      case 0x0032:
        if (C.Model == "Canon EOS D30") {
          RawSeek(C, pos + 72);
          ReadRatioBlock(C);
        } else {
          static constexpr int32_t R[] = {1, 2, 3, 4, 5, 1};
          // An index from 0 to 5 picks an 8-byte block: W = 4 reads at pos + 80 + 8 * 5 = pos +
          // 120. A W outside that range reads at pos + 80.
          RawSeek(C, pos + 80 + (W >= 0 && W <= 5 ? 8 * R[W] : 0));
          if (C.CameraRed == 0) ReadRatioBlock(C);
        }
        break;
      case 0x10A9: {
        if (C.Model == "Canon EOS 10D") {
          static constexpr int32_t T[] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
          // An index past the table keeps its value.
          if (W >= 0 && W <= 9) W = T[W];
        }
        // Four words per index after a 2-byte head: W = 3 reads at pos + 26. A W of -1, no index
        // known, counts as 0.
        RawSeek(C, pos + 2 + 8 * int64_t{std::max(W, 0)});
        const float a = RawGet2(C), b = RawGet2(C), c = RawGet2(C), d = RawGet2(C);
        if (b != 0) C.CameraRed = a / b;
        if (c != 0) C.CameraBlue = d / c;
        break;
      }
      case 0x1030:
        if (W > 14) {
          RawSeek(C, pos);
          RawReadWhiteSample(C);
        }
        break;
      case 0x1031:
        RawSeek(C, pos + 2);
        C.RawWidth = RawGet2(C);
        C.RawHeight = RawGet2(C);
        break;
      case 0x1835:
        RawSeek(C, pos);
        RawInitCanonTables(C, static_cast<int32_t>(RawGet4(C)));
        break;
      default:
        if ((type >> 8) == 0x28 || (type >> 8) == 0x30) {
          // A sub-heap must lie strictly inside this heap.
          if (pos > Offset && pos + len < Offset + Length) ParseCiffHeap(C, pos, len, Depth + 1, W);
        }
        break;
    }
    RawSeek(C, next);
  }
}

}  // namespace

void RawParseCiff(TVXRawContext& C, int64_t Offset, int64_t Length) {
  int32_t w = -1;
  ParseCiffHeap(C, Offset, Length, 0, w);
  if (w == 0 && C.Model == "Canon EOS D30") C.CameraRed = -1;
}

void RawReadWhiteSample(TVXRawContext& C) {
  RawGet2(C);
  // Both 16-bit halves are 8, so this asks for an 8 by 8 sample. A mismatch returns with
  // WhiteSample unchanged.
  if (RawGet4(C) != 0x00080008 || RawGet4(C) == 0) return;
  const int32_t bits = RawGet2(C);
  if (bits != 10 && bits != 12) return;
  uint32_t buffer = 0;
  int32_t held = 0, words = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      if (held < bits) {
        const uint32_t w = RawGet2(C) ^ (words++ % 2 == 0 ? 0x2B7C : 0x61D9);
        // At most 11 bits are left when a word comes in, so no more than 27 are in use and the
        // 32-bit buffer is enough; older bits fall off the top or are masked.
        buffer = (buffer << 16) | w;
        held += 16;
      }
      const uint32_t v = (buffer >> (held - bits)) & ((1u << bits) - 1);
      held -= bits;
      // Scales to 14 bits: 10-bit values move up by 4, 12-bit ones by 2.
      C.WhiteSample[r][c] = static_cast<uint16_t>(v << (14 - bits));
    }
}

void RawParseTextHeader(TVXRawContext& C) {
  RawSeek(C, 0);
  int32_t tx = 0, ty = 0;
  for (int32_t records = 0; records < 4096; ++records) {
    char rec[129] = {};
    if (RawRead(C, rec, 128) < 128) break;
    const std::string text(rec);
    const size_t eq = text.find('=');
    // Keys keep their padding blanks, so X is matched as three characters. Without an equals sign
    // the whole text is the key and the value stays 0.
    const std::string key = text.substr(0, eq);
    int32_t value = 0;
    if (eq != std::string::npos && !TryStrToInt(Trim(text.substr(eq + 1)), value)) value = 0;
    if (key == "HDR") C.DataOffset = value;
    if (key == "X  ") C.RawWidth = value;
    if (key == "Y  ") C.RawHeight = value;
    if (key == "TX ") tx = value;
    if (key == "TY ") ty = value;
    if (key.rfind("EOHD", 0) == 0) break;
  }
  // Added after the loop because HDR, TX and TY may come in any order: 320 by 240 moves the data
  // start on by 153600 bytes.
  C.DataOffset += int64_t{tx} * ty * 2;
  C.Make = "Rollei";
  C.Model = "d530flex";
}
