// Image lists kept as colour pixels with a transparency flag per pixel.
#include "imglist.h"

#include <algorithm>

#include "gdi.h"
#include "sysutils.h"

// Keeps equally sized images as row-by-row colours with a transparency flag per pixel, and paints
// them pixel by pixel. Both ways of adding hand a transparency test to AddPieces, which cuts up
// the bitmap and stores the entries. Adding, deleting and clearing end in Changed, which runs the
// list's own OnChange and then the registered links. A list and its links point at each other, so
// whichever is destroyed first clears the other's reference.
TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}
TCustomImageList::~TCustomImageList() {
  for (TChangeLink* l : FLinks) l->FSender = nullptr;
}

void TCustomImageList::Changed() {
  if (OnChange) OnChange(this);
  const std::vector<TChangeLink*> links = FLinks;  // a client may unregister while told
  for (TChangeLink* l : links) l->Change();
}

void TCustomImageList::RegisterChanges(TChangeLink* Link) {
  if (!Link || std::find(FLinks.begin(), FLinks.end(), Link) != FLinks.end()) return;
  // A link serves one list at a time, so it leaves its former list before joining this one.
  if (Link->FSender) Link->FSender->UnRegisterChanges(Link);
  Link->FSender = this;
  FLinks.push_back(Link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Link) {
  auto it = std::find(FLinks.begin(), FLinks.end(), Link);
  if (it == FLinks.end()) return;
  FLinks.erase(it);
  Link->FSender = nullptr;
}

void TChangeLink::Change() {
  if (OnChange) OnChange(FSender);
}

TChangeLink::~TChangeLink() {
  if (FSender) FSender->UnRegisterChanges(this);
}

void TCustomImageList::SetWidth(int32_t v) {
  // Stored pixels are indexed by the current width, so a new width empties the list. Refusing zero
  // and negative values keeps the division in AddPieces valid.
  if (v == FWidth || v <= 0) return;
  FWidth = v;
  Clear();
}

void TCustomImageList::SetHeight(int32_t v) {
  if (v == FHeight || v <= 0) return;
  FHeight = v;
  Clear();
}

int32_t TCustomImageList::AddPieces(TBitmap* Image, const std::function<bool(int32_t, int32_t, COLORREF)>& IsTransparent) {
  if (!Image || Image->GetEmpty()) return -1;
  int32_t first = GetCount();
  // With a list width of 16, a bitmap 40 wide gives 40 / 16 = 2 pieces and its last 8 columns are
  // not read; one 10 wide gives 0, raised to 1.
  int32_t pieces = std::max(1, Image->GetWidth() / FWidth);
  TCanvas* c = Image->GetCanvas();
  for (int32_t p = 0; p < pieces; ++p) {
    TEntry e;
    size_t n = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
    e.Pixels.assign(n, 0);
    // Pixels start out transparent, so the part of a piece that a smaller bitmap does not cover
    // stays unpainted.
    e.Transparent.assign(n, true);
    for (int32_t y = 0; y < FHeight && y < Image->GetHeight(); ++y)
      for (int32_t x = 0; x < FWidth && p * FWidth + x < Image->GetWidth(); ++x) {
        COLORREF col = static_cast<COLORREF>(ColorToRGB(c->GetPixel(p * FWidth + x, y)));
        size_t i = static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x);
        e.Pixels[i] = col;
        e.Transparent[i] = IsTransparent(p * FWidth + x, y, col);
      }
    FImages.push_back(std::move(e));
  }
  Changed();
  return first;
}

int32_t TCustomImageList::Add(TBitmap* Image, TBitmap* Mask) {
  TCanvas* m = Mask && !Mask->GetEmpty() ? Mask->GetCanvas() : nullptr;
  return AddPieces(Image, [&](int32_t x, int32_t y, COLORREF) {
    // Without a mask, or outside its bounds, a pixel is opaque; inside, any colour but black makes
    // it transparent, not just white.
    return m && x < Mask->GetWidth() && y < Mask->GetHeight() && (ColorToRGB(m->GetPixel(x, y)) & 0xFFFFFF) != 0;
  });
}

int32_t TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor) {
  COLORREF key = static_cast<COLORREF>(ColorToRGB(MaskColor));
  return AddPieces(Image, [&](int32_t, int32_t, COLORREF c) { return c == key; });
}

void TCustomImageList::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EInvalidOperation("Image list index out of bounds");
  // Later images move down one index, so numbers held by callers shift.
  FImages.erase(FImages.begin() + Index);
  Changed();
}

void TCustomImageList::Clear() {
  FImages.clear();
  Changed();
}

void TCustomImageList::Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, bool Enabled) {
  if (!Canvas || Index < 0 || Index >= GetCount()) return;
  const TEntry& e = FImages[static_cast<size_t>(Index)];
  HDC dc = Canvas->GetHandle();
  auto opaque = [&](int32_t x, int32_t y) {
    return !e.Transparent[static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)];
  };
  if (Enabled) {
    for (int32_t y = 0; y < FHeight; ++y)
      for (int32_t x = 0; x < FWidth; ++x)
        if (opaque(x, y)) SetPixel(dc, X + x, Y + y, e.Pixels[static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)]);
    return;
  }
  // The disabled look: the darker pixels of the image as a shadow over a highlight one pixel down-right.
  auto dark = [&](int32_t x, int32_t y) {
    if (!opaque(x, y)) return false;
    COLORREF c = e.Pixels[static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x)];
    // Weighted brightness from 0 to 255: pure red gives 255 * 30 / 100 = 76 and counts as dark,
    // while grey 192 gives exactly 0xC0 and is left out.
    int32_t lum = (static_cast<int32_t>(c & 0xFF) * 30 + static_cast<int32_t>((c >> 8) & 0xFF) * 59 +
                   static_cast<int32_t>((c >> 16) & 0xFF) * 11) / 100;
    return lum < 0xC0;
  };
  COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), sh = GetSysColor(COLOR_BTNSHADOW);
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x)
      if (dark(x, y)) SetPixel(dc, X + x + 1, Y + y + 1, hi);
  // The shadow goes on last so that it wins where the two overlap: dark pixels at (3,3) and (4,4)
  // leave highlight only at (5,5).
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x)
      if (dark(x, y)) SetPixel(dc, X + x, Y + y, sh);
}

void TCustomImageList::GetBitmap(int32_t Index, TBitmap* Image) {
  if (!Image || Index < 0 || Index >= GetCount()) return;
  Image->SetPixelFormat(TPixelFormat::pf24bit);
  Image->SetSize(FWidth, FHeight);
  TCanvas* c = Image->GetCanvas();
  const TEntry& e = FImages[static_cast<size_t>(Index)];
  // With no background chosen the button face stands in, because the resulting bitmap carries no
  // transparency flags.
  TColor bk = FBkColor == clNone ? clBtnFace : FBkColor;
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x) {
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(FWidth) + static_cast<size_t>(x);
      c->SetPixel(x, y, e.Transparent[i] ? ColorToRGB(bk) : static_cast<TColor>(e.Pixels[i]));
    }
}
