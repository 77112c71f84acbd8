// Huge-page advice for large blocks of pixels, surfaces or work memory.
#pragma once

#include <cstdint>

// Asks the system to back the large block P..P+Size (not yet written) with huge
// pages where it can: the first write to fresh memory costs a fault per page, and
// on virtual machines far more than the write itself. Small blocks are left alone;
// where the system has no huge pages the block works as before.
void VXAdviseHugePages(void* P, int64_t Size);
