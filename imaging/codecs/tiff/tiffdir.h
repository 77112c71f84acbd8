// TIFF directories as the reader sees them: the walk along the chain of image file
// directories, and typed access to the entries of one loaded directory. Offsets are
// relative to the directory's Base (where the TIFF data starts in the stream), so
// the same code reads plain TIFF files, the EXIF block of JPEG files and camera-raw
// files. Every position read from the file is checked against the stream: values
// outside it read as zero.
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"
#include "vxdefs.h"

// One 12-byte directory entry. Big-endian entries are converted as whole numbers:
// a SHORT or BYTE stored inline then sits in the high half or top byte of Value.
struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t DataType = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
};

struct TTiffDirectory {
  bool LittleEndian = true;
  TStream* Source = nullptr;
  std::vector<TTiffEntry> Entries;  // empty when no directory is loaded
  int64_t Base = 0;
  // Set by the pixel decoding when a strip or tile the picture needs ends before its
  // bytes do: the page was cut. Values of a tag that the stream does not hold are
  // only a lost tag and leave it clear.
  mutable bool PixelsCut = false;
  // Set by the walk when the stream ends inside the loaded directory's entries: only
  // the entries it holds whole are kept, and what the lost ones said (strip offsets
  // or byte counts, often) is gone with the rest of the file, so the page was cut.
  bool EntriesCut = false;
  int32_t GetEntryCount() const { return static_cast<int32_t>(Entries.size()); }
};

// Byte size of one value of a TIFF data type (type 0 counts as 1; unknown types 0).
int32_t TiffTypeSize(uint32_t DataType);
// Whether the format defines a data type: BYTE (1) to DOUBLE (12), and IFD (13), the
// offset of a sub-directory that some writers give SubIFDs and the EXIF pointers.
bool TiffTypeDefined(uint32_t DataType);

// Walks the chain from FirstOffset and loads directory Index (0-based; -1 loads
// none); Count receives the number of directories walked. A chain that loops or
// leaves the stream ends the walk. False when directory Index was not found. A
// directory the stream ends inside keeps its whole entries and sets EntriesCut.
// Entries of a data type the format does not define are left out: such an entry holds
// no value, so its tag reads as absent (and a page that needs it, as its width, is
// refused) instead of as whatever four bytes it carries.
bool TiffReadDirectory(TTiffDirectory& Dir, int32_t Index, int64_t FirstOffset, int32_t& Count);
// The same without the count: the walk ends at directory Index.
bool TiffReadDirectory(TTiffDirectory& Dir, int32_t Index, int64_t FirstOffset);

int32_t TiffFindTag(const TTiffDirectory& Dir, uint16_t Tag);
// The first value of a tag as an integer; Default when the tag is absent.
int64_t TiffGetInteger(const TTiffDirectory& Dir, uint16_t Tag, int64_t Default);
// Value Index of a SHORT or LONG tag; 0 when absent, of another type or out of range.
int64_t TiffGetIntegerItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index);
// All values of a SHORT or LONG tag (as many as the stream holds).
std::vector<uint32_t> TiffGetIntegerArray(const TTiffDirectory& Dir, uint16_t Tag);
double TiffGetRational(const TTiffDirectory& Dir, uint16_t Tag);
double TiffGetRationalItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index);
// Signed rationals (SRATIONAL) give negative values; other types read as RATIONAL.
double TiffGetSignedRationalItem(const TTiffDirectory& Dir, uint16_t Tag, int64_t Index);
// Whether the stream holds every value of a tag (an absent tag holds nothing past it).
bool TiffTagValuesHeld(const TTiffDirectory& Dir, uint16_t Tag);
// The tag's raw bytes (Count x type size, as far as the stream holds them).
std::vector<uint8_t> TiffGetData(const TTiffDirectory& Dir, uint16_t Tag);
String TiffGetString(const TTiffDirectory& Dir, uint16_t Tag);
// UTF-16 text stored as BYTE data, as UTF-8.
String TiffGetWideString(const TTiffDirectory& Dir, uint16_t Tag);
// The UTF-16 code units of UTF-8 text (for the writer's wide-text tags).
std::vector<uint16_t> TiffUtf8ToUtf16(const String& Text);
String TiffGetInlineString(const TTiffDirectory& Dir, uint16_t Tag);

// Reads up to Count bytes at Base + Offset; what the stream does not hold reads as 0.
// Returns the number of bytes the stream gave.
int64_t TiffReadAt(const TTiffDirectory& Dir, int64_t Offset, void* Buffer, int64_t Count);
uint16_t TiffGet16(const uint8_t* p, bool LittleEndian);
uint32_t TiffGet32(const uint8_t* p, bool LittleEndian);
