// The camera-RAW tests' own packer: byte buffers in either byte order, an MSB-first
// bit writer (with the 00 after FF that JPEG data needs), canonical Huffman codes
// from JPEG-style tables, and a TIFF directory builder. Fixtures are built from the
// formats' own rules, never taken from a camera or another decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rawpack {

struct TBytes {
  std::vector<uint8_t> D;
  bool BigEndian = true;

  size_t Size() const { return D.size(); }
  void U8(uint32_t v) { D.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    if (BigEndian) {
      U8(v >> 8);
      U8(v);
    } else {
      U8(v);
      U8(v >> 8);
    }
  }
  void U32(uint32_t v) {
    if (BigEndian) {
      U16(v >> 16);
      U16(v & 0xFFFF);
    } else {
      U16(v & 0xFFFF);
      U16(v >> 16);
    }
  }
  void Text(const std::string& s, size_t Width = 0) {
    for (char c : s) U8(static_cast<uint8_t>(c));
    for (size_t i = s.size(); i < Width; ++i) U8(0);
  }
  void PadTo(size_t n) {
    if (D.size() < n) D.resize(n, 0);
  }
  void Put16At(size_t At, uint32_t v) {
    PadTo(At + 2);
    D[At] = static_cast<uint8_t>(BigEndian ? v >> 8 : v);
    D[At + 1] = static_cast<uint8_t>(BigEndian ? v : v >> 8);
  }
  void Put32At(size_t At, uint32_t v) {
    if (BigEndian) {
      Put16At(At, v >> 16);
      Put16At(At + 2, v & 0xFFFF);
    } else {
      Put16At(At, v & 0xFFFF);
      Put16At(At + 2, v >> 16);
    }
  }
  void Append(const std::vector<uint8_t>& More) { D.insert(D.end(), More.begin(), More.end()); }
};

// Most significant bit first; Stuff inserts a 00 after every FF byte.
class TBitWriter {
 public:
  explicit TBitWriter(bool Stuff = false) : FStuff(Stuff) {}
  void Put(uint32_t Value, int Bits) {
    for (int i = Bits - 1; i >= 0; --i) {
      FAcc = static_cast<uint8_t>(FAcc << 1 | ((Value >> i) & 1));
      if (++FCount == 8) Emit();
    }
  }
  // Pads the last byte with zero bits (and appends Extra zero bytes, so that a
  // reader that reads ahead finds data).
  std::vector<uint8_t> Finish(size_t Extra = 8) {
    while (FCount != 0) Put(0, 1);
    for (size_t i = 0; i < Extra; ++i) FOut.push_back(0);
    return FOut;
  }

 private:
  void Emit() {
    FOut.push_back(FAcc);
    if (FStuff && FAcc == 0xFF) FOut.push_back(0);
    FAcc = 0;
    FCount = 0;
  }
  bool FStuff;
  uint8_t FAcc = 0;
  int FCount = 0;
  std::vector<uint8_t> FOut;
};

// Canonical codes of a table of 16 counts followed by the values.
struct THuffman {
  std::map<int, std::pair<uint32_t, int>> Codes;  // value -> (code, length)
  // Length: bytes of the table; codes past its values are not used.
  THuffman(const uint8_t* Table, int Length) {
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < Table[len - 1]; ++i, ++k, ++code)
        if (16 + k < Length && !Codes.count(Table[16 + k])) Codes[Table[16 + k]] = {code, len};
      code <<= 1;
    }
  }
  void Put(TBitWriter& W, int Value) const {
    const auto& c = Codes.at(Value);
    W.Put(c.first, c.second);
  }
};

// The JPEG difference coding: category and the category's bits.
inline int Category(int d) {
  int a = d < 0 ? -d : d, n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}
inline void PutDiff(TBitWriter& W, const THuffman& H, int d) {
  const int n = Category(d);
  H.Put(W, n);
  if (n) W.Put(static_cast<uint32_t>(d < 0 ? d + (1 << n) - 1 : d), n);
}

// A TIFF file with one directory; values that do not fit their entry go after it.
class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool BigEndian = true) { FOut.BigEndian = BigEndian; }
  void Short(uint16_t Tag, uint32_t v) { FEntries.push_back({Tag, 3, 1, v, {}}); }
  void Long(uint16_t Tag, uint32_t v, uint32_t Count = 1) { FEntries.push_back({Tag, 4, Count, v, {}}); }
  void Ascii(uint16_t Tag, const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    while (d.size() < 4) d.push_back(0);
    FEntries.push_back({Tag, 2, static_cast<uint32_t>(d.size()), 0, d});
  }
  void SetValue(uint16_t Tag, uint32_t v) {
    for (TEntry& e : FEntries)
      if (e.Tag == Tag) e.Value = v;
  }
  // The file: header, directory, the entries' data, then Tail at a 16-aligned
  // offset, which is returned in TailOffset.
  std::vector<uint8_t> Build(const std::vector<uint8_t>& Tail, uint32_t& TailOffset, uint32_t NextIfd = 0) {
    TBytes& o = FOut;
    o.D.clear();
    o.Text(o.BigEndian ? "MM" : "II");
    o.U16(42);
    o.U32(8);
    const size_t n = FEntries.size();
    size_t data = 8 + 2 + n * 12 + 4;
    o.U16(static_cast<uint32_t>(n));
    std::vector<std::pair<size_t, const TEntry*>> later;
    for (const TEntry& e : FEntries) {
      o.U16(e.Tag);
      o.U16(e.Type);
      o.U32(e.Count);
      if (!e.Data.empty() && e.Data.size() > 4) {
        o.U32(static_cast<uint32_t>(data));
        later.push_back({data, &e});
        data += e.Data.size();
      } else if (!e.Data.empty()) {
        for (uint8_t b : e.Data) o.U8(b);
      } else if (e.Type == 3) {
        o.U16(e.Value);
        o.U16(0);
      } else {
        o.U32(e.Value);
      }
    }
    o.U32(NextIfd);
    for (auto& [at, e] : later) {
      o.PadTo(at);
      o.D.insert(o.D.end(), e->Data.begin(), e->Data.end());
    }
    TailOffset = static_cast<uint32_t>((o.Size() + 15) & ~size_t{15});
    o.PadTo(TailOffset);
    o.Append(Tail);
    return o.D;
  }

 private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
    std::vector<uint8_t> Data;
  };
  std::vector<TEntry> FEntries;
  TBytes FOut;
};

// A TIFF with Make, Model (and Model2 when given) and a sub-directory (tag 330)
// giving the raw size, compression, photometric code and data offset 8192; Raster
// is placed there and the file padded to Size.
inline std::vector<uint8_t> TiffWithSubIfd(const std::string& Make, const std::string& Model, uint32_t RawWidth,
                                           uint32_t RawHeight, uint32_t Compression, size_t Size,
                                           uint32_t Photometric = 0, const std::vector<uint8_t>& Raster = {},
                                           const std::string& Model2 = "") {
  constexpr uint32_t RasterAt = 8192;
  auto build = [&](uint32_t SubIfd, uint32_t& Tail) {
    TBytes sub;
    sub.U16(5);
    for (auto [tag, value] : {std::pair<uint32_t, uint32_t>{256, RawWidth}, {257, RawHeight}, {259, Compression},
                              {262, Photometric}, {273, RasterAt}}) {
      sub.U16(tag);
      sub.U16(4);
      sub.U32(1);
      sub.U32(value);
    }
    sub.U32(0);
    TTiffBuilder t;
    t.Ascii(271, Make);
    t.Ascii(272, Model);
    if (!Model2.empty()) t.Ascii(33405, Model2);
    t.Long(330, SubIfd);
    std::vector<uint8_t> f = t.Build(sub.D, Tail);
    if (!Raster.empty()) {
      f.resize(RasterAt, 0);
      f.insert(f.end(), Raster.begin(), Raster.end());
    }
    f.resize(std::max(f.size(), Size), 0);
    return f;
  };
  uint32_t tail = 0;
  build(0, tail);
  return build(tail, tail);
}

}  // namespace rawpack
