// The framework-TBitmap location of a TVXBitmap: allocation in a TBitmap, wrapping
// one, resynchronisation after direct changes, palette exchange, taking pixels from
// a TBitmap or a DIB-section bitmap, and format changes of a TBitmap-located buffer.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "graphics.h"
#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxdibbitmap.h"
#include "vxrefuse.h"

using namespace vxbitmap_impl;

namespace {

bool TBitmapCanHold(TVXPixelFormat f) {
  return f == vx1g || f == vx8p || f == vx8g || f == vx16g || f == vx24RGB || f == vx32RGB;
}

}  // namespace

void VXSetGrayColorTable(TBitmap* Bitmap) {
  if (!Bitmap) return;
  std::vector<RGBQUAD> table(256);
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  Bitmap->SetColorTable(table);
}

bool VXIsGrayColorTable(TBitmap* Bitmap) {
  if (!Bitmap) return true;
  const std::vector<RGBQUAD> table = Bitmap->GetColorTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].rgbRed != i || table[i].rgbGreen != i || table[i].rgbBlue != i) return false;
  return true;
}

void VXCopyDIBColorTable(TBitmap* Bitmap, TVXBitmap* Buffer) {
  if (!Bitmap || !Buffer || Bitmap->GetPixelFormat() != TPixelFormat::pf8bit || Buffer->GetPixelFormat() != vx8p)
    return;
  const std::vector<RGBQUAD> table = Bitmap->GetColorTable();
  for (size_t i = 0; i < table.size() && i < 256; ++i)
    Buffer->SetPaletteColor(static_cast<int32_t>(i), VXCreateRGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
}

// ---------------------------------------------------------------------------

bool TVXBitmap::AllocateHostBitmap() {
  TPixelFormat pf;
  switch (FPixelFormat) {
    case vx1g: pf = TPixelFormat::pf1bit; break;
    case vx8p:
    case vx8g: pf = TPixelFormat::pf8bit; break;
    case vx16g:
      // A TBitmap has no 16-bit grey: the buffer becomes 8-bit grey.
      pf = TPixelFormat::pf8bit;
      FPixelFormat = vx8g;
      FBitCount = VXBitsOf(vx8g);
      FChannelCount = VXChannelsOf(vx8g);
      FRowSize = static_cast<int32_t>(VXRowLength(FWidth, FBitCount, FRowAlignBits));
      break;
    case vx24RGB: pf = TPixelFormat::pf24bit; break;
    case vx32RGB: pf = TPixelFormat::pf32bit; break;
    default: return false;  // float, CMYK, 48-bit and Lab pixels cannot live in a TBitmap
  }
  // A surface is a pixel block like any other for the counted allocations.
  if (VXAllocationRefused()) return false;
  const bool created = !FHostBitmap;
  if (created) {
    FHostBitmap = new TBitmap();
    FHostBitmapWrapped = false;
  }
  auto undo = [&] {
    FreeScanlineTable();
    if (created) DestroyHostBitmap();
  };
  bool made = false;
  try {
    made = VXRefuseOnExhaustion([&] {
      FHostBitmap->SetSize(1, 1);
      FHostBitmap->SetPixelFormat(pf);
      FHostBitmap->SetSize(FWidth, FHeight);
      if (FPixelFormat == vx8g) VXSetGrayColorTable(FHostBitmap);
      // Our rows must fit the TBitmap's rows: rows aligned wider cannot live in it,
      // which is no shortage of memory (false, and no refusal noted).
      if (FRowSize > FHostBitmap->RowSize()) return false;
      BuildScanlineTable();
      return true;
    });
  } catch (...) {
    undo();
    throw;
  }
  if (!made) undo();
  return made;
}

void TVXBitmap::DestroyHostBitmap() {
  if (!FHostBitmapWrapped) delete FHostBitmap;
  FHostBitmap = nullptr;
  FHostBitmapWrapped = false;
}

TBitmap* TVXBitmap::AsTBitmap(TObject* Object) { return dynamic_cast<TBitmap*>(Object); }

void TVXBitmap::SyncFromTBitmap() {
  if (!FHostBitmap) return;
  TBitmap* host = FHostBitmap;
  TPixelFormat pf = host->GetPixelFormat();
  if (pf != TPixelFormat::pf1bit && pf != TPixelFormat::pf8bit && pf != TPixelFormat::pf24bit &&
      pf != TPixelFormat::pf32bit && !host->GetEmpty()) {
    // Rows of other depths cannot be read as any of our formats: the bitmap is
    // turned into 24-bit pixels, keeping the picture.
    if (!VXRefuseOnExhaustion([&] {
          host->SetPixelFormat(TPixelFormat::pf24bit);
          return true;
        }))
      return;
    pf = TPixelFormat::pf24bit;
  }
  TVXPixelFormat f;
  switch (pf) {
    case TPixelFormat::pf1bit: f = vx1g; break;
    case TPixelFormat::pf8bit: f = (FIsAlpha || VXIsGrayColorTable(host)) ? vx8g : vx8p; break;
    case TPixelFormat::pf32bit: f = vx32RGB; break;
    default: f = vx24RGB; break;
  }
  const int32_t w = host->GetEmpty() ? 0 : host->GetWidth();
  const int32_t h = host->GetEmpty() ? 0 : host->GetHeight();
  bool rebuild = false;
  if (w != FWidth || h != FHeight || f != FPixelFormat) {
    FWidth = w;
    FHeight = h;
    FPixelFormat = f;
    FBitCount = w > 0 ? VXBitsOf(f) : 0;
    FChannelCount = w > 0 ? VXChannelsOf(f) : 0;
    const int64_t rowLength = VXRowLength(w, VXBitsOf(f), FRowAlignBits);
    FRowSize = static_cast<int32_t>(std::min<int64_t>(rowLength, host->RowSize()));
    if (FAlphaChannel && (FAlphaChannel->GetWidth() != w || FAlphaChannel->GetHeight() != h))
      FAlphaChannel->Allocate(w, h, vx8g);
    if (f == vx8p && !FPalette) {
      FPalette.reset(new TVXRGB[256]());
      FPaletteLen = 256;
    } else if (f != vx8p) {
      FPalette.reset();
      FPaletteLen = 0;
    }
    rebuild = true;
  }
  if (!rebuild && h > 0 && (FScanlineTable.size() != static_cast<size_t>(h) || FScanlineTable[0] != host->ScanLine(0)))
    rebuild = true;
  if (rebuild) BuildScanlineTable();
  if (FPixelFormat == vx8p && FPalette) {
    // Directly, not through the palette setters, which would resynchronise again.
    const std::vector<RGBQUAD> table = host->GetColorTable();
    for (size_t i = 0; i < table.size() && i < static_cast<size_t>(FPaletteLen); ++i)
      FPalette[i] = VXCreateRGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
  }
}

void TVXBitmap::BuildScanlineTable() {
  FScanlineTable.clear();
  if (!FHostBitmap || FHostBitmap->GetEmpty()) return;
  const int32_t h = FHostBitmap->GetHeight();
  FScanlineTable.resize(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) FScanlineTable[static_cast<size_t>(y)] = FHostBitmap->ScanLine(y);
}

void TVXBitmap::FreeScanlineTable() {
  FScanlineTable.clear();
  FScanlineTable.shrink_to_fit();
}

void TVXBitmap::SyncPaletteToTBitmap() {
  if (FLocation != vxTBitmap || !FHostBitmap || FPaletteLen < 1 || !FPalette) return;
  std::vector<RGBQUAD> table(static_cast<size_t>(FPaletteLen));
  for (int32_t i = 0; i < FPaletteLen; ++i) table[i] = RGBQUAD{FPalette[i].b, FPalette[i].g, FPalette[i].r, 0};
  FHostBitmap->SetColorTable(table);
}

TBitmap* TVXBitmap::GetTBitmap() {
  SetLocation(vxTBitmap);
  return FHostBitmap;
}

TCanvas* TVXBitmap::GetCanvas() {
  if (FLocation != vxTBitmap) SetLocation(vxTBitmap);
  return FHostBitmap ? FHostBitmap->GetCanvas() : nullptr;
}

void TVXBitmap::WrapTBitmap(TBitmap* Bitmap, bool FreeFirst) {
  // Storage of our own is released in any case, so that wrapping never leaks it.
  FreeImage(FreeFirst);
  if (!Bitmap) return;
  FHostBitmap = Bitmap;
  FHostBitmapWrapped = true;
  FLocation = vxTBitmap;
  switch (Bitmap->GetPixelFormat()) {
    case TPixelFormat::pf1bit: FPixelFormat = vx1g; break;
    case TPixelFormat::pf24bit: FPixelFormat = vx24RGB; break;
    case TPixelFormat::pf32bit: FPixelFormat = vx32RGB; break;
    default: break;
  }
  // Sizes, the exact format, the palette and the row table follow the bitmap.
  FWidth = FHeight = -1;
  SyncFromTBitmap();
}

void TVXBitmap::CopyFromTBitmap(TBitmap* Bitmap) {
  if (!Bitmap) return;
  if (FLocation == vxTBitmap) {
    if (!FHostBitmap) {
      FHostBitmap = new TBitmap();
      FHostBitmapWrapped = false;
    }
    if (FHostBitmap != Bitmap) FHostBitmap->Assign(Bitmap);
    FWidth = FHeight = -1;
    SyncFromTBitmap();
    FAllMax = false;
    return;
  }
  if (Bitmap->GetEmpty()) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const std::vector<RGBQUAD> table = Bitmap->GetColorTable();
  const TPixelFormat pf = Bitmap->GetPixelFormat();
  auto loadPalette = [&](size_t count) {
    for (size_t i = 0; i < count && i < table.size(); ++i)
      FPalette[i] = VXCreateRGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
  };
  const int32_t bitmapRow = Bitmap->RowSize();
  switch (pf) {
    case TPixelFormat::pf1bit: {
      const bool mono = table.size() >= 2 && table[0] == RGBQUAD{0, 0, 0, 0} &&
                        table[1] == RGBQUAD{255, 255, 255, 0};
      if (mono) {
        if (!Allocate(w, h, vx1g)) return;
        for (int32_t y = 0; y < h; ++y)
          std::memcpy(Scanline(y), Bitmap->ScanLine(y), static_cast<size_t>(std::min(FRowSize, bitmapRow)));
      } else {
        if (!Allocate(w, h, vx8p)) return;
        loadPalette(2);
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* s = Bitmap->ScanLine(y);
          uint8_t* d = Scanline(y);
          for (int32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        }
      }
      break;
    }
    case TPixelFormat::pf4bit:
      if (!Allocate(w, h, vx8p)) return;
      loadPalette(16);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Bitmap->ScanLine(y);
        uint8_t* d = Scanline(y);
        for (int32_t x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
      }
      break;
    case TPixelFormat::pf8bit:
      if (!Allocate(w, h, vx8p)) return;
      loadPalette(256);
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(Scanline(y), Bitmap->ScanLine(y), static_cast<size_t>(std::min(FRowSize, bitmapRow)));
      break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      if (!Allocate(w, h, vx24RGB)) return;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Bitmap->ScanLine(y);
        uint8_t* d = Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = LoadAt<uint16_t>(s + x * 2);
          TVXRGB c;
          if (pf == TPixelFormat::pf15bit)
            c = VXCreateRGB(uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t((v & 31) << 3));
          else
            c = VXCreateRGB(uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3));
          StoreAt(d + int64_t{x} * 3, c);
        }
      }
      break;
    case TPixelFormat::pf24bit:
    case TPixelFormat::pf32bit:
      if (!Allocate(w, h, pf == TPixelFormat::pf24bit ? vx24RGB : vx32RGB)) return;
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(Scanline(y), Bitmap->ScanLine(y), static_cast<size_t>(std::min(FRowSize, bitmapRow)));
      break;
    default: return;
  }
  ReleaseMappedRows();
  FAllMax = false;
}

// Format change of a TBitmap-located buffer. The TBitmap's pixels lie in memory of
// the framework's, which cannot grow where it lies: 24 to 32 bits is written
// straight from the old rows into a new TBitmap memory that then replaces the old
// (the old picture and the new one, no copy between). Formats a TBitmap cannot
// hold leave the pixels in memory of their own, the TBitmap kept wrapped (parked)
// without pixels; there a 24-bit picture widens where it lies. Otherwise the pixels
// are converted in memory and come back into a TBitmap of the new format. Without
// memory for a step the picture stays as it was.
void TVXBitmap::ConvertHostFormat(TVXPixelFormat NewFormat) {
  SyncFromTBitmap();
  if (IsEmpty()) {
    if (FHostBitmap && (NewFormat == vx1g || NewFormat == vx24RGB)) {
      FHostBitmap->SetPixelFormat(NewFormat == vx1g ? TPixelFormat::pf1bit : TPixelFormat::pf24bit);
      FPixelFormat = NewFormat;
    }
    return;
  }
  if (FPixelFormat == vx24RGB && NewFormat == vx32RGB && FHostBitmap) {
    TBitmap wide;
    if (!VXRefuseOnExhaustion([&] {
          wide.SetPixelFormat(TPixelFormat::pf32bit);
          wide.SetSize(FWidth, FHeight);
          return true;
        }))
      return;
    for (int32_t y = 0; y < FHeight; ++y) WidenRow24(FHostBitmap->ScanLine(y), wide.ScanLine(y), FWidth, vx32RGB);
    FHostBitmap->SetHandle(wide.ReleaseHandle());
    SyncFromTBitmap();
    FAllMax = false;
    FReallocate = true;
    return;
  }
  TVXBitmap work;
  work.FLocation = vxMemory;
  work.FFileStorageThreshold = FFileStorageThreshold;
  work.FTo1BitMethod = FTo1BitMethod;
  work.FQuantizeColorCount = FQuantizeColorCount;
  work.AssignImage(this);
  if (work.IsEmpty()) return;
  // The channel stands aside while the pixels change storage, and comes back however
  // the change ends: a conversion that runs out of memory keeps the transparency.
  struct TAlphaAside {
    TVXBitmap*& Slot;
    TVXBitmap* Alpha;
    ~TAlphaAside() {
      if (!Alpha) return;
      if (Slot) {
        delete Alpha;
      } else {
        Slot = Alpha;
      }
    }
    void Back() {
      Slot = Alpha;
      Alpha = nullptr;
    }
  } alpha{FAlphaChannel, FAlphaChannel};
  FAlphaChannel = nullptr;
  // Gives the pixels of Source to this buffer in memory; the TBitmap stays wrapped.
  const auto park = [this](TVXBitmap& Source) {
    TBitmap* host = FHostBitmapWrapped ? FHostBitmap : nullptr;
    if (host) FHostBitmapWrapped = false, FHostBitmap = nullptr;
    Source.MoveStorageTo(this);
    if (host) FHostBitmap = host, FHostBitmapWrapped = true;
    return host;
  };
  if (!TBitmapCanHold(NewFormat) || NewFormat == vx16g) {
    // The TBitmap gives up its copy of the pixels before they are converted, so that
    // the picture is never held twice besides the result. Should the conversion
    // fail, the picture stays whole, in memory.
    if (TBitmap* host = park(work)) host->SetSize(0, 0);
    alpha.Back();
    ConvertToPixelFormat(NewFormat);
    return;
  }
  work.ConvertToPixelFormat(NewFormat);
  if (work.IsEmpty() || work.FPixelFormat != NewFormat) {
    alpha.Back();
    return;
  }
  FReallocate = true;
  if (Allocate(work.FWidth, work.FHeight, work.FPixelFormat)) {
    CopyRowsFrom(&work);
    const int32_t n = std::min(FPaletteLen, work.FPaletteLen);
    if (n > 0) std::copy(work.FPalette.get(), work.FPalette.get() + n, FPalette.get());
    SyncPaletteToTBitmap();
    alpha.Back();
    return;
  }
  park(work);
  alpha.Back();
}

bool TVXBitmap::TakeOver(TVXBitmap* Source) {
  if (!Source || Source == this) return false;
  if (Source->FLocation == vxTBitmap) Source->SyncFromTBitmap();
  if (Source->IsEmpty()) return false;
  const TVXPixelFormat from = Source->FPixelFormat;
  const bool hostBound = FLocation == vxTBitmap || FHostBitmapWrapped;
  if (!hostBound || !TBitmapCanHold(from) || from == vx16g) {
    // Storage moves whole. A framework bitmap that others point at stays wrapped
    // beside pixels in memory, and gives up its own copy of the old picture: so
    // does one given 16-bit grey, which its surface would narrow to 8 bits (as a
    // conversion to 16-bit grey keeps it beside, ConvertHostFormat).
    TBitmap* host = FHostBitmapWrapped ? FHostBitmap : nullptr;
    if (host) FHostBitmap = nullptr, FHostBitmapWrapped = false;
    Source->MoveStorageTo(this);
    if (host) {
      // Emptying a surface only runs out of memory (a refusal noted, the framework
      // bitmap keeps its old surface until its owner frees it).
      VXRefuseOnExhaustion([&] {
        host->SetSize(0, 0);
        return true;
      });
      FHostBitmap = host;
      FHostBitmapWrapped = true;
    }
    return true;
  }
  // The framework bitmap keeps its object and gets the new surface whole.
  const int32_t w = Source->FWidth, h = Source->FHeight;
  bool grey = from == vx8g || from == vx16g;
  if (from == vx8p && Source->FPaletteLen >= 256) {
    grey = true;
    for (int32_t i = 0; i < 256 && grey; ++i) grey = Source->FPalette[i] == TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  }
  const TVXPixelFormat shown = grey && from != vx1g ? vx8g : from;
  TPixelFormat pf = TPixelFormat::pf24bit;
  switch (shown) {
    case vx1g: pf = TPixelFormat::pf1bit; break;
    case vx8p:
    case vx8g: pf = TPixelFormat::pf8bit; break;
    case vx32RGB: pf = TPixelFormat::pf32bit; break;
    default: break;
  }
  TBitmap* sourceHost = Source->FLocation == vxTBitmap && !Source->FHostBitmapWrapped && Source->FHostBitmap &&
                                Source->FHostBitmap->GetPixelFormat() == pf && from != vx16g
                            ? Source->FHostBitmap
                            : nullptr;
  std::unique_ptr<TBitmap> newHost, fresh;
  std::unique_ptr<TVXRGB[]> palette;
  std::vector<uint8_t*> rows;
  int32_t rowSize = 0;
  // The new surface is made whole before anything of the old picture goes.
  const bool made = VXRefuseOnExhaustion([&] {
    if (!FHostBitmap) newHost = std::make_unique<TBitmap>();
    TBitmap* surface = sourceHost;
    if (!surface) {
      // A new surface is a pixel block like any other for the counted allocations.
      if (VXAllocationRefused()) return false;
      fresh = std::make_unique<TBitmap>();
      fresh->SetPixelFormat(pf);
      fresh->SetSize(w, h);
      surface = fresh.get();
    }
    if (shown == vx8g) {
      VXSetGrayColorTable(surface);
    } else if (shown == vx8p) {
      palette.reset(new TVXRGB[256]());
      std::vector<RGBQUAD> table(256);
      for (int32_t i = 0; i < 256 && i < Source->FPaletteLen; ++i) {
        palette[i] = Source->FPalette[i];
        table[i] = RGBQUAD{palette[i].b, palette[i].g, palette[i].r, 0};
      }
      surface->SetColorTable(table);
    }
    rowSize = static_cast<int32_t>(
        std::min<int64_t>(VXRowLength(w, VXBitsOf(shown), FRowAlignBits), surface->RowSize()));
    rows.resize(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = surface->ScanLine(y);
    if (fresh) {
      RowModesGuard sourceModes(Source, TVXRowMapModes{vxrmLoad});
      const size_t n = static_cast<size_t>(std::min(rowSize, Source->FRowSize));
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source->Scanline(y);
        uint8_t* d = rows[static_cast<size_t>(y)];
        if (from == vx16g) {
          for (int32_t x = 0; x < w; ++x) d[x] = s[x * 2 + 1];
        } else {
          std::memcpy(d, s, n);
        }
      }
      Source->ReleaseMappedRows();
    }
    return true;
  });
  if (!made) return false;
  // From here on nothing can fail: the old picture goes as the new one comes.
  const HBITMAP handle = fresh ? fresh->ReleaseHandle() : sourceHost->ReleaseHandle();
  delete FAlphaChannel;
  FAlphaChannel = Source->FAlphaChannel;
  Source->FAlphaChannel = nullptr;
  ReturnToHost();  // a parked picture's pixels in memory go
  if (!FHostBitmap) {
    FHostBitmap = newHost.release();
    FHostBitmapWrapped = false;
  }
  FHostBitmap->SetHandle(handle);
  FLocation = vxTBitmap;
  TakeShape(w, h, shown, rowSize);
  FScanlineTable = std::move(rows);
  FPalette = std::move(palette);
  FPaletteLen = FPalette ? 256 : 0;
  FAllMax = Source->FAllMax && from != vx16g;
  FReallocate = true;
  Source->FreeImage(true);
  return true;
}

void TVXBitmap::CopyFromDibbitmap(TVXDibbitmap* Dib) {
  if (!Dib) return;
  const int32_t bits = Dib->GetBitCount();
  if (bits != 1 && bits != 24) return;
  if (!Allocate(Dib->GetWidth(), Dib->GetHeight(), bits == 1 ? vx1g : vx24RGB)) return;
  const size_t n = static_cast<size_t>(std::min(FRowSize, Dib->GetRowSize()));
  for (int32_t y = 0; y < FHeight; ++y) std::memcpy(Scanline(y), Dib->Scanline(y), n);
  ReleaseMappedRows();
}
