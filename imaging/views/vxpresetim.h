// The preset images: four picture frames carried as PNG data, each with the rectangle
// inside the frame where a picture goes. The list is made on first use and lives
// until the program ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "rtltypes.h"

class TVXPresetImage : public TObject {
 public:
  int32_t DataSize = 0;           // bytes of the PNG data
  const uint8_t* Data = nullptr;  // the PNG data (not owned: the unit keeps it)
  int32_t FileType = 8;           // PNG
  TRect InnerRect;
};

// The four frames, in their fixed order.
const std::vector<std::unique_ptr<TVXPresetImage>>& VXPresetImages();
