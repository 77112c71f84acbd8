// Image lists: equally sized images with transparency, drawn normally or in the
// greyed look of a disabled command.
#pragma once

#include <memory>
#include <vector>

#include "classes.h"
#include "graphics.h"

class TCustomImageList;

// Tells one client that an image list changed; a list serves any number of links
// (several buttons may share one list). A link unregisters itself when destroyed.
class TChangeLink : public TObject {
 public:
  ~TChangeLink() override;
  TCustomImageList* GetSender() const { return FSender; }
  void Change();
  TNotifyEvent OnChange;

 private:
  friend class TCustomImageList;
  TCustomImageList* FSender = nullptr;
};

class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* AOwner);
  ~TCustomImageList() override;
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t v);
  int32_t GetHeight() const { return FHeight; }
  void SetHeight(int32_t v);
  int32_t GetCount() const { return static_cast<int32_t>(FImages.size()); }
  TColor GetBkColor() const { return FBkColor; }
  void SetBkColor(TColor v) { FBkColor = v; }
  // Adds Image (cut into pieces of the list's width when wider); Mask, when given,
  // marks transparent pixels with white. Returns the index of the first piece.
  int32_t Add(TBitmap* Image, TBitmap* Mask);
  // Adds Image with every pixel of MaskColor transparent.
  int32_t AddMasked(TBitmap* Image, TColor MaskColor);
  void Delete(int32_t Index);
  void Clear();
  // Draws image Index with its top-left at (X, Y); a disabled image is drawn embossed in grey.
  void Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, bool Enabled = true);
  // Copies image Index into Image (24-bit, the transparent pixels in the background colour).
  void GetBitmap(int32_t Index, TBitmap* Image);
  TNotifyEvent OnChange;
  void RegisterChanges(TChangeLink* Link);
  void UnRegisterChanges(TChangeLink* Link);

 private:
  std::vector<TChangeLink*> FLinks;
  struct TEntry {
    std::vector<COLORREF> Pixels;
    std::vector<bool> Transparent;
  };
  int32_t AddPieces(TBitmap* Image, const std::function<bool(int32_t, int32_t, COLORREF)>& IsTransparent);
  void Changed();
  int32_t FWidth = 16, FHeight = 16;
  TColor FBkColor = clNone;
  std::vector<TEntry> FImages;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};
