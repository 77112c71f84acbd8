// The TIFF writer's entry list: out-of-line data is written as entries are added
// (each block at an even offset), then the directory is written with its entries
// sorted by tag. Offsets count from the TIFF header at Base. Private to the codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "classes.h"

class TTiffTagWriter {
 public:
  TTiffTagWriter(TStream* Stream, int64_t Base, std::atomic<bool>& Aborting)
      : FStream(Stream), FBase(Base), FAborting(Aborting) {}

  void Long(uint16_t Tag, uint32_t Value) { Add(Tag, 4, 1, Value); }
  void Short(uint16_t Tag, uint32_t Value) { Add(Tag, 3, 1, Value & 0xFFFF); }
  void Byte(uint16_t Tag, uint32_t Value) { Add(Tag, 1, 1, Value & 0xFF); }
  void SignedShort(uint16_t Tag, int32_t Value) { Add(Tag, 8, 1, static_cast<uint16_t>(Value)); }
  void Rational(uint16_t Tag, double Value) { Rationals(Tag, {Value}); }
  // One RATIONAL of exactly this numerator and denominator.
  void Fraction(uint16_t Tag, uint32_t Numerator, uint32_t Denominator);
  void Rationals(uint16_t Tag, const std::vector<double>& Values);
  void SignedRationals(uint16_t Tag, const std::vector<double>& Values);
  void Shorts(uint16_t Tag, const std::vector<uint32_t>& Values);
  void Longs(uint16_t Tag, const std::vector<uint32_t>& Values);
  // ASCII with its terminating NUL; nothing for empty text.
  void Text(uint16_t Tag, const String& Value);
  // Up to 4 bytes inline of the given type (ASCII references, versions).
  void InlineBytes(uint16_t Tag, uint16_t Type, const String& Value);
  // UTF-16 text with a terminating NUL character, as BYTE data; nothing for empty text.
  void WideText(uint16_t Tag, const String& Value);
  // Raw bytes of the given type (BYTE, UNDEFINED, LONG counted in 4-byte units).
  void Block(uint16_t Tag, uint16_t Type, const std::vector<uint8_t>& Bytes);
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value);

  // Pads the stream to an even offset and returns it.
  uint32_t AlignedOffset();
  uint32_t Offset() const;
  void Write(const void* Data, int64_t Count);
  // Writes the directory (count, sorted entries, NextOffset) at an even offset and
  // returns its offset; the entry list is emptied.
  uint32_t WriteDirectory(uint32_t NextOffset);
  bool Has(uint16_t Tag) const;
  bool Aborted() const { return FAborting.load(); }
  std::atomic<bool>* AbortFlag() const { return &FAborting; }
  TStream* Stream() const { return FStream; }
  int64_t Base() const { return FBase; }

 private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  uint32_t Out(const std::vector<uint8_t>& Bytes);
  TStream* FStream;
  int64_t FBase;
  std::atomic<bool>& FAborting;
  std::vector<TEntry> FEntries;
};

// Numerator and denominator of a double as the writer stores it: denominator
// 1,000,000, divided by ten while the numerator would not fit.
void TiffRationalOf(double Value, int64_t& Numerator, int64_t& Denominator);
