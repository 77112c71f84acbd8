// Globals of the definitions unit and the row-length rule.
#include "vxdefs.h"

int32_t VXGrayRedWeight = 21;
int32_t VXGrayGreenWeight = 71;
int32_t VXGrayBlueWeight = 8;
uint8_t VXDialogBackground = 0;

int64_t VXRowLength(int64_t Width, int64_t BitCount, int64_t AlignBits) {
  if (Width <= 0 || BitCount <= 0) return 0;
  // An alignment below one byte cannot be honoured; rows are at least byte aligned.
  if (AlignBits < 8) AlignBits = 8;
  const int64_t bits = Width * BitCount;
  return (bits + AlignBits - 1) / AlignBits * (AlignBits / 8);
}
