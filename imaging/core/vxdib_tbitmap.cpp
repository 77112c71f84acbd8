// Whole copies of framework bitmaps.
#include <cstring>

#include "graphics.h"
#include "vxdib.h"

void VXCopyTBitmapPixels(TBitmap* Source, TBitmap* Dest) {
  if (!Source || !Dest || Source == Dest) return;
  const TPixelFormat format = Source->GetPixelFormat();
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  if (w == 0 || h == 0) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(format);
    return;
  }
  if (Dest->GetWidth() != w || Dest->GetHeight() != h || Dest->GetPixelFormat() != format) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(format);
    Dest->SetSize(w, h);
  }
  // Indexed pixels mean nothing without their table.
  const std::vector<RGBQUAD> table = Source->GetColorTable();
  if (!table.empty()) Dest->SetColorTable(table);
  const int64_t bytes = static_cast<int64_t>(Source->RowSize()) * h;
  if (Dest->RowSize() != Source->RowSize()) return;
  // Rows are bottom-up in one block: the last row has the lowest address.
  std::memcpy(Dest->ScanLine(h - 1), Source->ScanLine(h - 1), static_cast<size_t>(bytes));
}

std::unique_ptr<TBitmap> VXCopyTBitmap(TBitmap* Source) {
  auto copy = std::make_unique<TBitmap>();
  VXCopyTBitmapPixels(Source, copy.get());
  return copy;
}
