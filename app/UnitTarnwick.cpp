// Building, refreshing and fading the reflection layer of the display view, and
// flattening the result onto white for saving.
#include "UnitTarnwick.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "rtltypes.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "vxcolor.h"
#include "vxflipwave.h"
#include "vxparallel.h"
#include "vxrefuse.h"

int32_t TransparencyToAlpha(int32_t Percent) {
  return std::clamp(Round((100 - Percent) * 255 / 100.0), 0, 255);
}

namespace {

bool Horizontal(int32_t Side) { return Side == 1 || Side == 3; }

bool InMemoryRows(TVXBitmap* B) { return B->GetLocation() != vxFile || !B->GetFileBuffer()->IsAllocated(); }

// A bitmap with all its rows, and an alpha channel (when it has one, or Alpha asks
// for one) of its own size: what a step that allocated has to have got.
bool Whole(TVXBitmap* B, bool Alpha = false) {
  if (!B || B->IsEmpty()) return false;
  if (!B->HasAlphaChannel()) return !Alpha;
  TVXBitmap* a = B->GetAlphaChannel();
  return a && !a->IsEmpty() && a->GetWidth() == B->GetWidth() && a->GetHeight() == B->GetHeight();
}

// A reflection that memory did not allow is not shown in part: the display is left
// with one layer and no picture (the view's own empty state), which the save refuses.
bool Unbuilt(TVistrelView* View) {
  while (View->GetLayerCount() > 1) View->RemoveLayer(View->GetLayerCount() - 1);
  View->SetCurrentLayer(0);
  View->Clear();
  View->RemoveAlphaChannel(false);
  View->Update();
  return false;
}

// Makes Dest a copy of the source picture. A bitmap that already has the
// picture's size and format takes the rows over in place, so that a refresh on
// every slider step allocates nothing; an opaque picture leaves an all-opaque
// alpha channel behind, which the fade writes next. False when the copy could not
// get its memory.
bool CopyPicture(TVXBitmap* Dest, TVXBitmap* Src) {
  const bool sameShape = Dest->GetWidth() == Src->GetWidth() && Dest->GetHeight() == Src->GetHeight() &&
                         Dest->GetPixelFormat() == Src->GetPixelFormat() && Src->GetPaletteLen() == 0 &&
                         Dest->GetPaletteLen() == 0 && !Src->IsEmpty() && InMemoryRows(Dest) && InMemoryRows(Src);
  if (!sameShape) {
    Dest->Assign(Src);
    return Whole(Dest, Src->HasAlphaChannel());
  }
  TVXBitmap* da = Dest->GetAlphaChannel();
  if (!Whole(Dest, true)) return false;
  const size_t len = static_cast<size_t>(std::min(Dest->GetRowSize(), Src->GetRowSize()));
  for (int32_t y = 0; y < Src->GetHeight(); ++y) std::memcpy(Dest->Scanline(y), Src->Scanline(y), len);
  if (Src->HasAlphaChannel()) {
    TVXBitmap* sa = Src->GetAlphaChannel();
    const size_t alen = static_cast<size_t>(std::min(da->GetRowSize(), sa->GetRowSize()));
    for (int32_t y = 0; y < Src->GetHeight(); ++y) std::memcpy(da->Scanline(y), sa->Scanline(y), alen);
    da->SetAllMax(sa->GetAllMax());
  } else {
    for (int32_t y = 0; y < Src->GetHeight(); ++y) std::memset(da->Scanline(y), 255, static_cast<size_t>(Src->GetWidth()));
    da->SetAllMax(true);
  }
  return true;
}

// Makes B a W x H 24-bit buffer with an alpha channel for a caller that writes every
// pixel and alpha value next, in the memory it already has where that fits.
bool ShapeForOverwrite(TVXBitmap* B, int32_t W, int32_t H) {
  if (!B->ReshapeForOverwrite(W, H, vx24RGB)) return false;
  if (!B->HasAlphaChannel()) {
    // Made the same way as the pixels, with room to grow, not filled.
    auto channel = std::make_unique<TVXBitmap>();
    if (!channel->ReshapeForOverwrite(W, H, vx8g) || !B->AttachAlphaChannel(channel.get())) return false;
    channel.release();  // the image's own now
  }
  TVXBitmap* a = B->GetAlphaChannel();
  return a && a->GetWidth() == W && a->GetHeight() == H && InMemoryRows(B) && InMemoryRows(a);
}

// Lays the source picture on layer 0 (the view's current image) as a canvas of
// NW x NH with the picture at (PX, PY), in one pass into the layer's own memory
// (kept from the last build where it fits): the same pixels as copying the picture
// and enlarging the canvas with ImageResize (the added area in the background
// colour with alpha 0, the picture with its own alpha, 255 without a channel). A
// canvas no larger than the picture is the picture itself. Only for a 24-bit
// picture in memory on a layer in memory; false otherwise (and when the memory
// cannot be had), for the caller to take the general way.
bool LayPictureOnCanvas(TVistrelView* View, TVistrelView* Source, int32_t NW, int32_t NH, int32_t PX, int32_t PY) {
  TVXBitmap* src = Source->GetImageBitmap();
  TVXBitmap* dst = View->GetImageBitmap();
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  // A picture of one pixel is cleared to the background before ImageResize grows it.
  if (W < 1 || H < 1 || (W < 2 && H < 2) || src->GetPixelFormat() != vx24RGB || src->GetPaletteLen() != 0 ||
      !InMemoryRows(src) || dst->GetHostBitmapWrapped() || dst->GetMemoryWrapped() || dst->GetIsAlpha() ||
      dst->GetLocation() == vxTBitmap || dst->GetRowAlignBits() != src->GetRowAlignBits())
    return false;
  TVXBitmap* sa = src->HasAlphaChannel() ? src->GetAlphaChannel() : nullptr;
  if (sa && (sa->GetWidth() != W || sa->GetHeight() != H || !InMemoryRows(sa))) return false;
  // ImageResize leaves a canvas of no size, or of the picture's, as the picture.
  const bool grown = NW > 0 && NH > 0 && (NW != W || NH != H);
  if (!grown) {
    NW = W;
    NH = H;
    PX = PY = 0;
  } else if (NW < W || NH < H || PX < 0 || PY < 0 || PX + W > NW || PY + H > NH) {
    return false;
  }
  const bool alpha = grown || sa;
  if (!alpha) dst->RemoveAlphaChannel(false);
  if (alpha ? !ShapeForOverwrite(dst, NW, NH) : (!dst->ReshapeForOverwrite(NW, NH, vx24RGB) || !InMemoryRows(dst)))
    return false;
  TVXBitmap* da = alpha ? dst->GetAlphaChannel() : nullptr;
  const TVXRGB c = VXColorToRGB(Source->GetBackground());
  std::vector<uint8_t> line(static_cast<size_t>(NW) * 3);
  for (int32_t x = 0; x < NW; ++x) {
    line[3 * static_cast<size_t>(x)] = c.b;
    line[3 * static_cast<size_t>(x) + 1] = c.g;
    line[3 * static_cast<size_t>(x) + 2] = c.r;
  }
  const size_t pictureBytes = static_cast<size_t>(W) * 3;
  VXParallelRows(NH, VXRowWork({dst, da}), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* o = dst->Scanline(y);
      uint8_t* oa = da ? da->Scanline(y) : nullptr;
      if (y < PY || y >= PY + H) {
        std::memcpy(o, line.data(), line.size());
        if (oa) std::memset(oa, 0, static_cast<size_t>(NW));
        continue;
      }
      std::memcpy(o, line.data(), static_cast<size_t>(PX) * 3);
      std::memcpy(o + static_cast<size_t>(PX) * 3, src->Scanline(y - PY), pictureBytes);
      std::memcpy(o + static_cast<size_t>(PX) * 3 + pictureBytes, line.data(), static_cast<size_t>(NW - PX - W) * 3);
      if (!oa) continue;
      std::memset(oa, 0, static_cast<size_t>(PX));
      if (sa) std::memcpy(oa + PX, sa->Scanline(y - PY), static_cast<size_t>(W));
      else std::memset(oa + PX, 255, static_cast<size_t>(W));
      std::memset(oa + PX + W, 0, static_cast<size_t>(NW - PX - W));
    }
  });
  dst->SetAllMax(grown ? false : src->GetAllMax());
  if (da) da->SetAllMax(grown ? false : sa->GetAllMax());
  dst->SetTo1BitMethod(src->GetTo1BitMethod());
  // What the view takes from the source besides the image, as its Assign does.
  View->SetDPI(Source->GetDpiX(), Source->GetDpiY());
  View->SetBackground(Source->GetBackground());
  return true;
}

// The reflection is rebuilt from the untouched source on every call, so undo
// entries of its steps restore nothing of value; saving them would copy the whole
// picture to a temporary file on every slider step.
class TUndoPause {
 public:
  explicit TUndoPause(TVistrelProc* Proc) : FProc(Proc), FSaved(Proc->GetAutoUndo()) { Proc->SetAutoUndo(false); }
  ~TUndoPause() { FProc->SetAutoUndo(FSaved); }
  TUndoPause(const TUndoPause&) = delete;
  TUndoPause& operator=(const TUndoPause&) = delete;

 private:
  TVistrelProc* FProc;
  bool FSaved;
};

// False when a copy or conversion could not get its memory.
bool MirrorSourceIntoLayer1(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t Amplitude,
                            int32_t WaveLength, int32_t Phase, bool WaveOn) {
  View->SetCurrentLayer(1);
  TVXBitmap* picture = Source->GetImageBitmap();
  if (!CopyPicture(View->GetImageBitmap(), picture)) return false;
  TVistrelProc* proc = View->GetProc();
  // Each step answers whether it was done: a layer the flip or the wave was refused
  // for is no reflection, and the build says so instead of showing what is there.
  if (!proc->Flip(Horizontal(Side) ? 0 : 1)) return false;
  if (WaveOn) {
    if (!proc->Wave(Amplitude, WaveLength, Phase, false)) return false;
    // The wave works on 24-bit pixels and converts the layer first: a layer left in
    // another format was not waved.
    if (Amplitude != 0 && WaveLength != 0 && View->GetImageBitmap()->GetPixelFormat() != vx24RGB) return false;
  }
  TVXBitmap* layer = View->GetImageBitmap();
  return Whole(layer, picture->HasAlphaChannel()) && layer->GetWidth() == picture->GetWidth() &&
         layer->GetHeight() == picture->GetHeight();
}

}  // namespace

namespace {

// What each line of the reflection loses of its alpha for the ramp and the size
// cut: 255 - V for a faded line, everything for a cleared one; lines across the
// reflection's length L (columns for a side reflection, rows otherwise).
std::vector<uint8_t> FadeLoss(int32_t L, int32_t AlphaBegin, int32_t AlphaEnd, int32_t Side, int32_t SizePercent) {
  const double step =
      (L != 0 && SizePercent != 0) ? (AlphaBegin - AlphaEnd) / ((L * SizePercent) / 100.0)
                                   : 0.0;
  double r = AlphaBegin + step;
  std::vector<uint8_t> loss(static_cast<size_t>(std::max(L, 0)), 255);
  auto fade = [&](int32_t line) {
    r -= step;
    const int32_t v = std::clamp(Round(r), 0, 255);
    loss[static_cast<size_t>(line)] = static_cast<uint8_t>(255 - v);
  };
  switch (Side) {
    case 1:
    case 2: {
      const int32_t cut = Round(L * (100 - SizePercent) / 100.0);
      for (int32_t i = L - 1; i >= 0; --i)
        if (i >= cut) fade(i);
      break;
    }
    case 3:
    case 4: {
      const int32_t cut = Round(L * SizePercent / 100.0);
      for (int32_t i = 0; i < L; ++i)
        if (i <= cut) fade(i);
      break;
    }
    default:
      // No line is visited.
      std::fill(loss.begin(), loss.end(), 0);
      break;
  }
  return loss;
}

// Writes each alpha row y of Alpha as Base(y) minus the loss of its line, in bands.
// Base(y) is the row's alpha before the fade (nullptr: fully opaque).
// Base may use the band's scratch row.
void WriteFadedAlpha(TVXBitmap* Alpha, int32_t W, int32_t H, bool Horizontal, const std::vector<uint8_t>& Loss,
                     const std::function<const uint8_t*(int32_t, std::vector<uint8_t>&)>& Base) {
  VXParallelRows(H, VXRowWork({Alpha}, 2), [&](int32_t y0, int32_t y1) {
    std::vector<uint8_t> scratch;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* row = Alpha->Scanline(y);
      const uint8_t* base = Base(y, scratch);
      if (Horizontal) {
        const uint8_t* s = Loss.data();
        if (base)
          for (int32_t x = 0; x < W; ++x) row[x] = base[x] > s[x] ? static_cast<uint8_t>(base[x] - s[x]) : 0;
        else
          for (int32_t x = 0; x < W; ++x) row[x] = static_cast<uint8_t>(255 - s[x]);
      } else {
        const uint8_t s = Loss[static_cast<size_t>(y)];
        if (base)
          for (int32_t x = 0; x < W; ++x) row[x] = base[x] > s ? static_cast<uint8_t>(base[x] - s) : 0;
        else
          std::memset(row, 255 - s, static_cast<size_t>(W));
      }
    }
  });
}

// Layer 1 of a refresh in one pass over the rows: the picture mirrored for Side
// (Colour: else the colours stay as they are) and the alpha as the source's,
// mirrored, less the fade. The same bytes as copying, flipping and fading in turn,
// with one read of the source and one write of the layer. Only for a 24-bit
// picture of the layer's shape with its rows in memory; false otherwise.
bool MirrorAndFade(TVXBitmap* Dest, TVXBitmap* Src, int32_t Side, const std::vector<uint8_t>& Loss, bool Colour) {
  const int32_t W = Src->GetWidth(), H = Src->GetHeight();
  if (Side < 1 || Side > 4 || W < 1 || H < 1 || Src->GetPixelFormat() != vx24RGB ||
      Dest->GetPixelFormat() != vx24RGB || Dest->GetWidth() != W || Dest->GetHeight() != H ||
      Src->GetPaletteLen() != 0 || Dest->GetPaletteLen() != 0 || !InMemoryRows(Dest) || !InMemoryRows(Src))
    return false;
  TVXBitmap* da = Dest->GetAlphaChannel();
  TVXBitmap* sa = Src->HasAlphaChannel() ? Src->GetAlphaChannel() : nullptr;
  if (!da || da->GetWidth() != W || da->GetHeight() != H || !InMemoryRows(da) ||
      (sa && (sa->GetWidth() != W || sa->GetHeight() != H || !InMemoryRows(sa))))
    return false;
  const bool mirrorRows = !Horizontal(Side);
  if (Colour) {
    const size_t len = static_cast<size_t>(W) * 3;
    VXParallelRows(H, int64_t{H} * static_cast<int64_t>(len) * 2, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        if (mirrorRows) {
          std::memcpy(Dest->Scanline(H - 1 - y), Src->Scanline(y), len);
          continue;
        }
        const uint8_t* s = Src->Scanline(y);
        uint8_t* d = Dest->Scanline(y) + len;
        for (int32_t x = 0; x < W; ++x, s += 3) {
          d -= 3;
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    });
  }
  if (!sa) {
    WriteFadedAlpha(da, W, H, !mirrorRows, Loss, [](int32_t, std::vector<uint8_t>&) -> const uint8_t* { return nullptr; });
  } else {
    WriteFadedAlpha(da, W, H, !mirrorRows, Loss, [&](int32_t y, std::vector<uint8_t>& scratch) -> const uint8_t* {
      if (mirrorRows) return sa->Scanline(H - 1 - y);
      const uint8_t* r = sa->Scanline(y);
      scratch.resize(static_cast<size_t>(W));
      std::reverse_copy(r, r + W, scratch.begin());
      return scratch.data();
    });
  }
  da->SetAllMax(false);
  return true;
}

// Layer 1's picture and alpha written straight from the source: mirrored for
// Side, waved when the wave is on (and is one), faded. The same bytes as copying,
// flipping, waving and fading in turn, without a copy of the picture. False where
// only the general way serves.
bool MirrorInto(TVXBitmap* Dest, TVXBitmap* Src, int32_t Side, const std::vector<uint8_t>& Loss, bool WaveOn,
                int32_t Amplitude, int32_t WaveLength, int32_t Phase) {
  if (Side < 1 || Side > 4) return false;
  const bool waved = WaveOn && Amplitude != 0 && WaveLength != 0;
  if (waved && !VXWaveMirrored(Dest, Src, Horizontal(Side) ? 0 : 1, Amplitude, WaveLength, Phase, false)) return false;
  return MirrorAndFade(Dest, Src, Side, Loss, !waved);
}

}  // namespace

bool FadeReflection(TVistrelView* View, int32_t AlphaBegin, int32_t AlphaEnd, int32_t Side, int32_t SizePercent) {
  if (View->GetLayerCount() < 2) return true;
  View->SetCurrentLayer(1);
  TVXBitmap* image = View->GetImageBitmap();
  const int32_t W = image->GetWidth(), H = image->GetHeight();
  const int32_t L = Horizontal(Side) ? W : H;
  const std::vector<uint8_t> loss = FadeLoss(L, AlphaBegin, AlphaEnd, Side, SizePercent);
  TVXBitmap* alpha = View->GetAlphaChannel();
  if (!Whole(image, true)) return false;
  if (Side >= 1 && Side <= 4 && W > 0 && H > 0) {
    // In place: each row is its own base.
    WriteFadedAlpha(alpha, W, H, Horizontal(Side), loss,
                    [&](int32_t y, std::vector<uint8_t>&) -> const uint8_t* { return alpha->Scanline(y); });
    alpha->SetAllMax(false);
  }
  View->Update();
  return true;
}

namespace {

bool BuildWholeReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin,
                          int32_t AlphaEnd, int32_t SizePercent, int32_t Spacing, int32_t Amplitude,
                          int32_t WaveLength, int32_t Phase, bool WaveOn) {
  View->SetCurrentLayer(0);
  TVXBitmap* source = Source->GetImageBitmap();
  if (Side < 1 || Side > 4) {
    View->AssignView(Source);
    return Whole(View->GetImageBitmap(), source->HasAlphaChannel()) || Unbuilt(View);
  }
  TVXBitmap* picture = Source->GetImageBitmap();
  const int32_t W = picture->GetWidth(), H = picture->GetHeight();
  TUndoPause pause(View->GetProc());
  const int32_t align = (Side == 1 || Side == 2) ? 2 : 0;
  const int32_t newW = Horizontal(Side) ? 2 * W + Spacing : W;
  const int32_t newH = Horizontal(Side) ? H : 2 * H + Spacing;
  // The reflection's layer is added while layer 0 still holds the last build's image
  // (or the cleared one): it takes its final size only when the mirrored picture is
  // written into it.
  if (View->GetLayerCount() <= 1) {
    const int32_t index = View->AddLayer();
    View->GetLayer(index)->Locked = true;
    View->SetCurrentLayer(0);
  }
  // A spacing that would leave no canvas keeps the picture's own size: the
  // reflection then lies over the picture.
  if (!LayPictureOnCanvas(View, Source, newW, newH, align == 2 ? newW - W : 0, align == 2 ? newH - H : 0)) {
    View->AssignView(Source);
    if (!Whole(View->GetImageBitmap(), source->HasAlphaChannel())) return Unbuilt(View);
    if (newW > 0 && newH > 0 && !View->GetProc()->ImageResize(newW, newH, align, align, 0)) return Unbuilt(View);
  }
  TVXLayer* layer = View->GetLayer(1);
  // A slider tick changes layer 1 alone: the fitted view keeps the resampled
  // picture of layer 0, and layer 1's resampling buffer, between ticks.
  View->GetLayer(0)->KeepScaledRender = true;
  layer->KeepScaledRender = true;
  layer->PosX = Side == 3 ? W + Spacing : 0;
  layer->PosY = Side == 4 ? H + Spacing : 0;
  layer->Width = W;
  layer->Height = H;
  if (picture->GetPixelFormat() == vx24RGB && picture->GetPaletteLen() == 0 && InMemoryRows(picture)) {
    // Mirrored, waved and faded straight into the layer's own memory.
    View->SetCurrentLayer(1);
    TVXBitmap* mirrored = View->GetImageBitmap();
    if (ShapeForOverwrite(mirrored, W, H) &&
        MirrorInto(mirrored, picture, Side, FadeLoss(Horizontal(Side) ? W : H, AlphaBegin, AlphaEnd, Side, SizePercent),
                   WaveOn, Amplitude, WaveLength, Phase)) {
      View->Update();
      return true;
    }
  }
  if (!MirrorSourceIntoLayer1(View, Source, Side, Amplitude, WaveLength, Phase, WaveOn) ||
      !FadeReflection(View, AlphaBegin, AlphaEnd, Side, SizePercent))
    return Unbuilt(View);
  return true;
}

}  // namespace

bool BuildReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                     int32_t SizePercent, int32_t Spacing, int32_t Amplitude, int32_t WaveLength, int32_t Phase,
                     bool WaveOn) {
  // Memory that runs out in a step of the build that raises rather than refuses
  // leaves the display as a refused build does.
  bool built = false;
  if (VXRefuseOnExhaustion([&] {
        built = BuildWholeReflection(View, Source, Side, AlphaBegin, AlphaEnd, SizePercent, Spacing, Amplitude,
                                     WaveLength, Phase, WaveOn);
        return true;
      }))
    return built;
  return Unbuilt(View);
}

namespace {

bool RefreshWholeReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin,
                            int32_t AlphaEnd, int32_t SizePercent, int32_t Amplitude, int32_t WaveLength,
                            int32_t Phase, bool WaveOn) {
  View->SetCurrentLayer(1);
  TVXBitmap* layer = View->GetImageBitmap();
  const int32_t L = Horizontal(Side) ? layer->GetWidth() : layer->GetHeight();
  if (MirrorInto(layer, Source->GetImageBitmap(), Side, FadeLoss(L, AlphaBegin, AlphaEnd, Side, SizePercent), WaveOn,
                 Amplitude, WaveLength, Phase)) {
    View->UpdateLayer(1);
    return true;
  }
  TUndoPause pause(View->GetProc());
  if (!MirrorSourceIntoLayer1(View, Source, Side, Amplitude, WaveLength, Phase, WaveOn) ||
      !FadeReflection(View, AlphaBegin, AlphaEnd, Side, SizePercent))
    return Unbuilt(View);
  return true;
}

}  // namespace

bool RefreshReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                       int32_t SizePercent, int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool WaveOn) {
  if (View->GetLayerCount() < 2) return false;
  // As a build: memory that runs out in a step that raises rather than refuses
  // leaves the display as a refused refresh does.
  bool refreshed = false;
  if (VXRefuseOnExhaustion([&] {
        refreshed = RefreshWholeReflection(View, Source, Side, AlphaBegin, AlphaEnd, SizePercent, Amplitude,
                                           WaveLength, Phase, WaveOn);
        return true;
      }))
    return refreshed;
  return Unbuilt(View);
}

bool RefadeReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                      int32_t SizePercent) {
  if (View->GetLayerCount() < 2) return false;
  View->SetCurrentLayer(1);
  TVXBitmap* layer = View->GetImageBitmap();
  const int32_t L = Horizontal(Side) ? layer->GetWidth() : layer->GetHeight();
  if (!MirrorAndFade(layer, Source->GetImageBitmap(), Side, FadeLoss(L, AlphaBegin, AlphaEnd, Side, SizePercent),
                     false))
    return false;
  View->UpdateLayer(1);
  return true;
}

bool MergeLayersOnWhite(TVistrelView* Display, TVistrelView* MergeView) {
  TVXBitmap buffer;
  // The display's current layer may hold its newest image outside the layer list.
  Display->SyncLayers();
  MergeView->SetCurrentLayer(0);
  TVXBitmap* merged = MergeView->GetImageBitmap();
  // A display left without a picture, or a layer without its rows (a build that
  // memory did not allow), is nothing to save.
  if (Display->GetLayerCount() < 2 && Display->IsEmpty()) return false;
  for (int32_t i = 0; i < Display->GetLayerCount(); ++i)
    if (!Whole(Display->GetLayer(i)->Bitmap)) return false;
  TVXLayer* base = Display->GetLayer(0);
  int32_t next = 1;
  // Layer 0 lying as a new layer would (at the origin, at its own size, opaque as
  // its pixels say) is merged with layer 1 where it is, straight into the merge
  // view's image: no copy of the whole picture before and after.
  if (Display->GetLayerCount() > 1 && base->PosX == 0 && base->PosY == 0 &&
      base->GetWidth() == base->Bitmap->GetWidth() && base->GetHeight() == base->Bitmap->GetHeight() &&
      base->Transparency >= 255) {
    if (!VXMergeLayers(base, Display->GetLayer(1), nullptr, merged, rfNone, 0, false)) return false;
    next = 2;
  } else {
    merged->Assign(base->Bitmap);
    if (!Whole(merged, base->Bitmap->HasAlphaChannel())) return false;
  }
  for (int32_t i = next; i < Display->GetLayerCount(); ++i) {
    if (!VXMergeLayers(MergeView->GetLayer(0), Display->GetLayer(i), nullptr, &buffer, rfNone, 0, false)) return false;
    merged->Assign(&buffer);
    if (!Whole(merged, buffer.HasAlphaChannel())) return false;
  }
  MergeView->SetBackground(0xFFFFFF);
  MergeView->RemoveAlphaChannel(true);
  return Whole(merged);
}

bool SaveResult(TVistrelView* Display, const String& FileName) {
  return VXRefuseOnExhaustion([&] {
    TVistrelView merge(nullptr);
    if (!MergeLayersOnWhite(Display, &merge)) return false;
    auto* io = dynamic_cast<TVistrelIO*>(merge.GetIO());
    if (!io) return false;
    io->SaveToFile(FileName);
    return !io->GetAborting();
  });
}

int32_t GetSaveFilterIndex(const String& FileName) {
  String ext = UpperCase(ExtractFileExt(FileName));
  if (ext.empty()) return 0;
  if (ext[0] == '.') ext.erase(0, 1);
  ext += ';';
  auto in = [&](std::string_view list) { return list.find(ext) != std::string_view::npos; };
  struct TRule {
    bool Contained;
    std::string_view List;
  };
  static constexpr TRule rules[] = {
      {true, "TIF;TIFF;FAX;"}, {false, "GIF;"}, {true, "JPG;JPEG;JPE;"}, {false, "PCX;"},
      {true, "BMP;DIB;RLE;"},  {false, "ICO;"}, {false, "PNG;"},         {true, "TGA;TARGA;VDA;ICB;VST;PIX;"},
      {true, "PXM;PPM;PGM;PBM;"}, {false, "WBMP;"}, {false, "JP2;"},     {true, "J2K;JPC;J2C;"},
      {true, "PS;EPS;"},       {false, "PDF;"}, {false, "DCX;"},         {false, "AVI;"}};
  for (size_t i = 0; i < std::size(rules); ++i)
    if (rules[i].Contained ? in(rules[i].List) : ext == rules[i].List) return static_cast<int32_t>(i) + 1;
  return 0;
}
