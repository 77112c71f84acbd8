// TIFF directory walk and entry access (see tiffdir.h).
#include "tiffdir.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "sysutils.h"
#include "vxstreams.h"

namespace {

// The string getters compare a tag's Count with this and return an empty string above it, so an
// over-long text is refused as a whole, not shortened.
constexpr int64_t kMaxStringBytes = 1048575;
// Bounds the walk even when a damaged chain keeps giving new, distinct offsets.
constexpr int32_t kMaxDirectories = 65536;

// The pointer leads into Dir.Entries, so it holds only until the next walk clears or refills that
// vector.
const TTiffEntry* Find(const TTiffDirectory& Dir, uint16_t Tag) {
  const int32_t i = TiffFindTag(Dir, Tag);
  return i < 0 ? nullptr : &Dir.Entries[static_cast<size_t>(i)];
}

// Value in file byte order.
void ValueBytes(const TTiffDirectory& Dir, const TTiffEntry& E, uint8_t* Out) {
  // Undoes the whole-number conversion made when the entry was loaded. A big-endian SHORT 5 has
  // Value 0x00050000 and comes out as 00 05 00 00, so TiffGet16 finds it in the first two bytes in
  // either byte order.
  for (int i = 0; i < 4; ++i)
    Out[i] = static_cast<uint8_t>(Dir.LittleEndian ? E.Value >> (8 * i) : E.Value >> (24 - 8 * i));
}

// The bytes of an entry's values: inline when they fit in 4 bytes, else at Value.
std::vector<uint8_t> EntryBytes(const TTiffDirectory& Dir, const TTiffEntry& E, int64_t Limit) {
  // The product is taken in 64 bits because Count can be close to 2^32, which would overflow 32
  // bits once multiplied by a type size of 8.
  const int64_t size = std::min<int64_t>(int64_t{E.Count} * std::max(TiffTypeSize(E.DataType), 1), Limit);
  if (size <= 4) {
    uint8_t b[4];
    ValueBytes(Dir, E, b);
    return std::vector<uint8_t>(b, b + std::max<int64_t>(size, 0));
  }
  // What the stream cannot hold is not allocated.
  const int64_t avail = std::max<int64_t>(Dir.Source->GetSize() - Dir.Base - E.Value, 0);
  // A Count in the billions with 1000 bytes left after Value allocates 1000 bytes, and a Value
  // past the end gives an empty vector.
  std::vector<uint8_t> out(static_cast<size_t>(std::min(size, avail)));
  TiffReadAt(Dir, E.Value, out.data(), static_cast<int64_t>(out.size()));
  return out;
}

}  // namespace

uint16_t TiffGet16(const uint8_t* p, bool LittleEndian) {
  return LittleEndian ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TiffGet32(const uint8_t* p, bool LittleEndian) {
  // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
  return LittleEndian ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
                      : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int32_t TiffTypeSize(uint32_t DataType) {
  switch (DataType) {
    case 0: case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

bool TiffTypeDefined(uint32_t DataType) { return DataType >= 1 && DataType <= 13; }

int64_t TiffReadAt(const TTiffDirectory& Dir, int64_t Offset, void* Buffer, int64_t Count) {
  // Must come before the memset, where a negative Count would turn into a huge size.
  if (Count <= 0) return 0;
  const int64_t pos = Dir.Base + Offset;
  int64_t got = 0;
  if (Offset >= 0 && pos < Dir.Source->GetSize()) {
    Dir.Source->SetPosition(pos);
    // A negative result from Read counts as nothing read; otherwise the memset below would start
    // before Buffer.
    got = std::clamp<int64_t>(Dir.Source->Read(Buffer, Count), 0, Count);
  }
  // Only what the data did not fill is cleared: strips are read through here.
  std::memset(static_cast<uint8_t*>(Buffer) + got, 0, static_cast<size_t>(Count - got));
  return got;
}

namespace {

// The walk along the chain. With CountAll false it ends at directory Index. The chain
// is read through a small buffer with the stream's size taken once: a file of tens of
// thousands of small pages is walked in a few reads instead of several system calls
// a directory.
bool WalkDirectories(TTiffDirectory& Dir, int32_t Index, int64_t FirstOffset, int32_t& Count, bool CountAll) {
  Dir.Entries.clear();
  Dir.EntriesCut = false;
  Count = 0;
  const int64_t size = Dir.Source->GetSize();
  TVXBufferedReadStream buffered(Dir.Source, false, 4096);
  // Follows the same contract as TiffReadAt, zero fill included, but goes through the buffered
  // stream and the size taken above.
  auto readAt = [&](int64_t Offset, void* Buffer, int64_t Bytes) -> int64_t {
    std::memset(Buffer, 0, static_cast<size_t>(Bytes));
    const int64_t pos = Dir.Base + Offset;
    if (Offset < 0 || pos >= size) return 0;
    buffered.Seek(pos, TSeekOrigin::soBeginning);
    return std::max<int64_t>(buffered.Read(Buffer, Bytes), 0);
  };
  int64_t offset = FirstOffset;
  bool found = false;
  std::set<int64_t> seen;
  // An offset of 0 marks the end of the chain. With CountAll the walk goes on past the wanted
  // directory, so that Count covers those behind it.
  while (offset > 0 && Count < kMaxDirectories && (CountAll || !found)) {
    // A chain that comes back to a directory already walked ends here.
    if (!seen.insert(offset).second) break;
    uint8_t b[4];
    if (readAt(offset, b, 2) < 2) break;
    const int64_t n = TiffGet16(b, Dir.LittleEndian);
    if (n == 0) break;
    const int64_t entriesAt = Dir.Base + offset + 2;
    // Only the wanted directory has its entries read; for the others the entry count and the next
    // offset are enough. An Index of -1 never matches.
    if (Count == Index) {
      std::vector<uint8_t> raw(static_cast<size_t>(n * 12));
      // The division drops an entry the stream holds only in part: of 10 entries (120 bytes) with
      // 100 bytes left, 8 are kept and EntriesCut is set.
      const int64_t held = readAt(offset + 2, raw.data(), n * 12) / 12;
      Dir.EntriesCut = held < n;
      Dir.Entries.reserve(static_cast<size_t>(held));
      for (int64_t i = 0; i < held; ++i) {
        const uint8_t* e = raw.data() + i * 12;
        TTiffEntry t;
        t.Tag = TiffGet16(e, Dir.LittleEndian);
        t.DataType = TiffGet16(e + 2, Dir.LittleEndian);
        t.Count = TiffGet32(e + 4, Dir.LittleEndian);
        t.Value = TiffGet32(e + 8, Dir.LittleEndian);
        if (TiffTypeDefined(t.DataType)) Dir.Entries.push_back(t);
      }
      found = true;
    }
    // Tested after the load above, so a directory that reaches the end of the stream keeps its
    // entries although the chain cannot be followed further.
    if (entriesAt + n * 12 >= size) break;
    if (readAt(offset + 2 + n * 12, b, 4) < 4) break;
    int64_t next = TiffGet32(b, Dir.LittleEndian);
    // A next offset that points to this directory, into the 8-byte TIFF header or past the stream
    // becomes 0, which ends the loop once this directory has been counted.
    if (next == offset || Dir.Base + next < Dir.Base + 8 || Dir.Base + next >= size) next = 0;
    ++Count;
    offset = next;
  }
  if (!found) Dir.Entries.clear();
  return found;
}

}  // namespace

bool TiffReadDirectory(TTiffDirectory& Dir, int32_t Index, int64_t FirstOffset, int32_t& Count) {
  return WalkDirectories(Dir, Index, FirstOffset, Count, true);
}

bool TiffReadDirectory(TTiffDirectory& Dir, int32_t Index, int64_t FirstOffset) {
  int32_t walked = 0;
  return WalkDirectories(Dir, Index, FirstOffset, walked, false);
}

// Entries are not assumed to be sorted, and when a tag occurs twice the first one wins.
int32_t TiffFindTag(const TTiffDirectory& Dir, uint16_t Tag) {
  for (size_t i = 0; i < Dir.Entries.size(); ++i)
    if (Dir.Entries[i].Tag == Tag) return static_cast<int32_t>(i);
  return -1;
}

int64_t TiffGetInteger(const TTiffDirectory& Dir, uint16_t Tag, int64_t Default) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e) return Default;
  uint8_t b[4];
  ValueBytes(Dir, *e, b);
  // Signed types are widened with their sign: an SBYTE of 0xFF gives -1 and an SSHORT of 0xFFFE
  // gives -2. A LONG stays unsigned, so 0xFFFFFFFF gives 4294967295.
  switch (e->DataType) {
    case 1: case 7: return b[0];
    case 6: return static_cast<int8_t>(b[0]);
    case 3: return TiffGet16(b, Dir.LittleEndian);
    case 8: return static_cast<int16_t>(TiffGet16(b, Dir.LittleEndian));
    case 9: return static_cast<int32_t>(e->Value);
    default: return e->Value;
  }
}

int64_t TiffGetIntegerItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || Index < 0 || Index >= e->Count) return 0;
  uint8_t b[4];
  if (e->DataType == 4 || e->DataType == 13) {
    // A single value sits in the entry itself; two or more need at least 8 bytes, so Value is then
    // their offset.
    if (e->Count == 1) return e->Value;
    TiffReadAt(Dir, int64_t{e->Value} + 4 * Index, b, 4);
    return TiffGet32(b, Dir.LittleEndian);
  }
  if (e->DataType == 3) {
    // Two SHORTs fill the 4 inline bytes, the second at b + 2. With three, Value is an offset, and
    // item 2 is read at Value + 4.
    if (e->Count <= 2) {
      ValueBytes(Dir, *e, b);
      return TiffGet16(b + 2 * Index, Dir.LittleEndian);
    }
    TiffReadAt(Dir, int64_t{e->Value} + 2 * Index, b, 2);
    return TiffGet16(b, Dir.LittleEndian);
  }
  return 0;
}

std::vector<uint32_t> TiffGetIntegerArray(const TTiffDirectory& Dir, uint16_t Tag) {
  std::vector<uint32_t> out;
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || e->Count == 0) return out;
  // Going through TiffGetInteger lets a lone BYTE give its value, while several BYTEs give an
  // empty array below.
  if (e->Count == 1) {
    out.push_back(static_cast<uint32_t>(TiffGetInteger(Dir, Tag, 0)));
    return out;
  }
  const int size = e->DataType == 3 ? 2 : e->DataType == 4 || e->DataType == 13 ? 4 : 0;
  if (size == 0) return out;
  const std::vector<uint8_t> bytes = EntryBytes(Dir, *e, int64_t{e->Count} * size);
  // Counts whole values only: 7 bytes of SHORTs give 3 items.
  const size_t n = bytes.size() / static_cast<size_t>(size);
  out.resize(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = size == 2 ? TiffGet16(bytes.data() + 2 * i, Dir.LittleEndian) : TiffGet32(bytes.data() + 4 * i, Dir.LittleEndian);
  return out;
}

double TiffGetRationalItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || Index < 0 || Index >= e->Count) return 0;
  uint8_t b[8];
  // A rational takes 8 bytes and never fits inline, so Value is an offset even when Count is 1.
  TiffReadAt(Dir, int64_t{e->Value} + 8 * Index, b, 8);
  const uint32_t num = TiffGet32(b, Dir.LittleEndian);
  uint32_t den = TiffGet32(b + 4, Dir.LittleEndian);
  // A zero denominator counts as 1, so 72/0 reads as 72 instead of infinity.
  if (den == 0) den = 1;
  return static_cast<double>(num) / den;
}

double TiffGetRational(const TTiffDirectory& Dir, uint16_t Tag) { return TiffGetRationalItem(Dir, Tag, 0); }

double TiffGetSignedRationalItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || e->DataType != 10) return TiffGetRationalItem(Dir, Tag, Index);
  if (Index < 0 || Index >= e->Count) return 0;
  uint8_t b[8];
  TiffReadAt(Dir, int64_t{e->Value} + 8 * Index, b, 8);
  const auto num = static_cast<int32_t>(TiffGet32(b, Dir.LittleEndian));
  auto den = static_cast<int32_t>(TiffGet32(b + 4, Dir.LittleEndian));
  if (den == 0) den = 1;
  // Converting before the division keeps the fraction and avoids the integer overflow of
  // -2147483648 / -1.
  return static_cast<double>(num) / den;
}

bool TiffTagValuesHeld(const TTiffDirectory& Dir, uint16_t Tag) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e) return true;
  const int64_t size = int64_t{e->Count} * std::max(TiffTypeSize(e->DataType), 1);
  // Values of up to 4 bytes travel inside the entry and are held with it. Otherwise their end is
  // compared with the data after Base: 10 RATIONALs at offset 1000 need 1080 bytes there.
  return size <= 4 || int64_t{e->Value} + size <= Dir.Source->GetSize() - Dir.Base;
}

std::vector<uint8_t> TiffGetData(const TTiffDirectory& Dir, uint16_t Tag) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e) return {};
  // With no limit of its own, the result is bounded only by what the stream holds after Value.
  return EntryBytes(Dir, *e, INT64_MAX);
}

String TiffGetInlineString(const TTiffDirectory& Dir, uint16_t Tag) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || e->Count < 1 || e->Count > kMaxStringBytes) return String();
  uint8_t b[4];
  ValueBytes(Dir, *e, b);
  // NULs among the inline bytes stay in the result; TiffGetString strips the trailing ones.
  String s(reinterpret_cast<const char*>(b), std::min<uint32_t>(e->Count, 4));
  return s;
}

String TiffGetString(const TTiffDirectory& Dir, uint16_t Tag) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || e->Count > kMaxStringBytes) return String();
  if (e->Count <= 4) {
    String s = TiffGetInlineString(Dir, Tag);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
  std::vector<uint8_t> bytes = EntryBytes(Dir, *e, e->Count);
  if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  // Text ends at its first NUL, as every reader of these tags treats it.
  const auto nul = std::find(bytes.begin(), bytes.end(), 0);
  return String(bytes.begin(), nul);
}

String TiffGetWideString(const TTiffDirectory& Dir, uint16_t Tag) {
  const TTiffEntry* e = Find(Dir, Tag);
  if (!e || e->Count > kMaxStringBytes) return String();
  const std::vector<uint8_t> bytes = EntryBytes(Dir, *e, e->Count);
  String out;
  // An odd last byte has no partner and is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Units are read low byte first, whatever Dir.LittleEndian says.
    uint32_t c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t lo = bytes[i + 2] | (bytes[i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of i passes the second half; a half without its partner goes on as it is.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::vector<uint16_t> TiffUtf8ToUtf16(const String& Text) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < Text.size();) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the lead byte tests
    // below.
    const auto b = static_cast<uint8_t>(Text[i]);
    uint32_t c = b;
    size_t n = 1;
    // Lead bytes are tested from the highest range down, since each test has only a lower bound.
    // The length checks keep the reads inside Text.
    if (b >= 0xF0 && i + 3 < Text.size()) {
      c = ((b & 0x07u) << 18) | ((Text[i + 1] & 0x3Fu) << 12) | ((Text[i + 2] & 0x3Fu) << 6) | (Text[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < Text.size()) {
      // For example, E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. The masks also remove the sign
      // extension of a signed char.
      c = ((b & 0x0Fu) << 12) | ((Text[i + 1] & 0x3Fu) << 6) | (Text[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < Text.size()) {
      c = ((b & 0x1Fu) << 6) | (Text[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    if (c >= 0x10000) {
      // The reverse of the joining in TiffGetWideString: 0x1F600 leaves 0xF600, whose upper bits
      // 0x3D give D83D and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  // No terminating zero unit is added.
  return out;
}
