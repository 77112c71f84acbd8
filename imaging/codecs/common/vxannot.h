// Annotation marks of the Wang imaging format that TIFF pages carry in tag 32932
// (lines, freehand strokes, text notes, embedded images). The library keeps them with
// the image's parameter record so that they travel from file to file; nothing draws
// or edits them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"

class TIOParamsVals;

struct TVXAnnotPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TVXAnnotPoint&) const = default;
};

class TVXImagingObject : public TObject {
 public:
  TVXImagingObject() = default;
  ~TVXImagingObject() override = default;
  int32_t MarkType() const;

  // The 164-byte mark attribute record, byte for byte (type first, a LOGFONTA at 48).
  std::array<uint8_t, 164> MarkRecord{};
  std::vector<TVXAnnotPoint> Vertices;
  bool HasNoteText = false;
  String NoteText;
  std::unique_ptr<TVXBitmap> MarkBitmap;
};

class TVXImagingAnnot : public TObject {
 public:
  TVXImagingAnnot() = default;
  ~TVXImagingAnnot() override = default;

  void Clear() { Marks.clear(); }
  void Assign(const TVXImagingAnnot* Source);
  // Appends the marks found in the annotation data; truncated or inconsistent data
  // ends the scan quietly.
  void LoadFromBuffer(const uint8_t* Buffer, int64_t Size);
  // The annotation data of all marks; empty when there are none.
  std::vector<uint8_t> SaveToBuffer() const;

  TIOParamsVals* OwnerParams = nullptr;
  std::vector<std::unique_ptr<TVXImagingObject>> Marks;
};
