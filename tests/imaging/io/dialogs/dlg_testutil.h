// Shared by the picture dialog tests: the I/O unit and the table of interface words.
#pragma once

#include "imaging/io/io_testutil.h"
#include "vxwords.h"

inline void StartLibrary() {
  iotest::StartIO();
  VXFillMessageTable();
}
