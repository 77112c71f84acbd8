// The fuzz targets that the seed replay program can run, by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct TFuzzTarget {
  const char* Name;
  int (*Run)(const uint8_t* Data, size_t Size);
};

std::span<const TFuzzTarget> FuzzTargets();
