// The DICOM data dictionary as the reader needs it: the value representation of each
// standard element, so that elements stored with implicit VR can be sized. The table
// itself is generated (vxdicom_dict.cpp, by scripts/gen-dicom-dict.py).
#pragma once

#include <cstdint>
#include <string_view>

struct TVXDicomDictEntry {
  uint16_t Group;
  uint16_t Element;
  char VR[3];
};

// Repeating groups (overlays, curves) and element ranges: a tag matches when its
// group and element, under their masks, equal the values (60xx is 0x6000 under 0xFF00).
struct TVXDicomDictRange {
  uint16_t Group, GroupMask, Element, ElementMask;
  char VR[3];
};

extern const TVXDicomDictEntry VXDicomDictionary[];
extern const int32_t VXDicomDictionaryCount;
extern const TVXDicomDictRange VXDicomDictionaryRanges[];
extern const int32_t VXDicomDictionaryRangeCount;

// The representation of (Group, Element): "xs" when the dictionary does not know it
// or when it depends on context, "!!" for the item and delimitation tags.
std::string_view VXDicomLookupVR(uint16_t Group, uint16_t Element);
