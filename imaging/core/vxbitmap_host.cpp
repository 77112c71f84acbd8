// The framework-TBitmap location of a TVXBitmap: allocation in a TBitmap, wrapping
// one, resynchronisation after direct changes and palette exchange.
#include "vxbitmap.h"

// Until the framework bitmap is available, this location cannot be allocated and
// buffers keep their memory or file storage.
bool TVXBitmap::AllocateHostBitmap() { return false; }

void TVXBitmap::DestroyHostBitmap() {
  FHostBitmap = nullptr;
  FHostBitmapWrapped = false;
}

TBitmap* TVXBitmap::AsTBitmap(TObject*) { return nullptr; }

void TVXBitmap::SyncFromTBitmap() {}

void TVXBitmap::BuildScanlineTable() { FScanlineTable.clear(); }

void TVXBitmap::FreeScanlineTable() {
  FScanlineTable.clear();
  FScanlineTable.shrink_to_fit();
}

void TVXBitmap::SyncPaletteToTBitmap() {}

TBitmap* TVXBitmap::GetTBitmap() {
  SetLocation(vxTBitmap);
  return FHostBitmap;
}

TCanvas* TVXBitmap::GetCanvas() {
  if (FLocation != vxTBitmap) SetLocation(vxTBitmap);
  return nullptr;
}

void TVXBitmap::WrapTBitmap(TBitmap* Bitmap, bool FreeFirst) {
  FreeImage(FreeFirst);
  (void)Bitmap;
}

void TVXBitmap::CopyFromTBitmap(TBitmap*) {}
