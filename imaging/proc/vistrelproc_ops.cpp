// TVistrelProc operations: rotation, resampling, colour-count reduction, grey
// conversion, fill and crop. Each runs through the component's operation frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sysutils.h"
#include "vistrelproc.h"
#include "vxmask.h"
#include "vxprocrows.h"

namespace {

// The two-colour reduction of both ConvertTo calls: a threshold at the average
// grey for a non-zero DitherMethod, else the ordered dither. False, the picture
// as it was, when its memory could not be had.
bool ReduceToTwoColors(TVXBitmap* B, int32_t DitherMethod, TObject* Sender, const TVXProgressEvent& OnProgress) {
  TVXCodecProgress progress;
  progress.OnProgress = OnProgress;
  progress.Sender = Sender;
  if (DitherMethod != 0) VXThreshold1Bit(B, -1, progress);
  else VXOrderedDither1Bit(B, progress);
  return B->GetPixelFormat() == vx1g;
}

}  // namespace

bool TVistrelProc::Rotate(double Angle, bool AntiAlias, int32_t AntialiasMode, TColor Background) {
  if (Angle == 0) return true;
  return RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FAutoUndo) SaveUndoCaptioned("Rotate " + FloatToStr(Angle), vxuImage);
    if (Background == -1) Background = GetBackground();
    TVXBitmap* B = FWorkBitmap;
    const TVXPixelFormat f = B->GetPixelFormat();
    // Each rotator turns the alpha channel with its own geometry (new corners 0), so
    // that the channel keeps the size of the rotated image, and turns both or neither.
    bool ok;
    if (f == vx24RGB && AntiAlias && (AntialiasMode == 1 || AntialiasMode == 2) && !VXIsRightAngle(Angle)) {
      ok = VXRotateAntialiased24(B, VXColorToRGB(Background), AntialiasMode, this, OnProgress, Angle);
    } else if (f == vx24RGB || f == vx1g) {
      ok = VXShearRotate24(B, AntiAlias, this, OnProgress, VXColorToRGB(Background), Angle);
    } else {
      ok = VXRotateNearestAny(B, Background, this, OnProgress, Angle);
    }
    Update();
    return ok;
  });
}

bool TVistrelProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter) {
  return RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FWorkBitmap->GetWidth() == 0 || FWorkBitmap->GetHeight() == 0) return Idle(false);
    if (FAutoUndo)
      SaveUndoCaptioned("Resample " + std::to_string(NewWidth) + "," + std::to_string(NewHeight), vxuImage);
    // The result is built whole beside the picture, which takes it (pixels and alpha)
    // only then: a resampling without its memory leaves the picture as it was.
    TVXBitmap tmp;
    VXPrepareLike(&tmp, FWorkBitmap);
    const bool ok = ResampleTo(&tmp, NewWidth, NewHeight, Filter) && VXTakeImage(FWorkBitmap, &tmp);
    Update();
    return ok;
  });
}

bool TVistrelProc::ResampleTo(TVXBitmap* Dest, int32_t NewWidth, int32_t NewHeight, TResampleFilter Filter) {
  return RunOperation([&] {
    if (!Dest || !PrepareWorkBitmap({})) return false;
    const int32_t W = FWorkBitmap->GetWidth(), H = FWorkBitmap->GetHeight();
    if (W == 0 || H == 0 || (NewWidth < 0 && NewHeight < 0)) return Idle(false);
    // Sizes in 64 bits, limited to the 32-bit range (the allocation refuses what is too big).
    auto limit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); };
    const int32_t nw = limit(NewWidth == -1 ? int64_t{NewHeight} * W / H
                                            : (NewWidth != 0 ? std::abs(int64_t{NewWidth}) : int64_t{W}));
    const int32_t nh = limit(NewHeight == -1 ? int64_t{nw} * H / W
                                             : (NewHeight != 0 ? std::abs(int64_t{NewHeight}) : int64_t{H}));
    if (!Dest->Allocate(nw, nh, FWorkBitmap->GetPixelFormat())) return false;
    for (int32_t i = 0; i < FWorkBitmap->GetPaletteLen(); ++i)
      Dest->SetPaletteColor(i, FWorkBitmap->GetPaletteColor(i));
    return VXResample(FWorkBitmap, Dest, Filter, this, OnProgress);
  });
}

void TVistrelProc::ConvertTo(int32_t NumColors, int32_t DitherMethod) {
  RunOperation([&] {
    if (!PrepareWorkBitmap({vx24RGB})) return false;
    if (FAutoUndo) SaveUndoCaptioned("ConvertTo " + std::to_string(NumColors), vxuImage);
    bool ok = true;
    if (NumColors < 3) {
      ok = ReduceToTwoColors(FWorkBitmap, DitherMethod, this, OnProgress);
    } else if (NumColors <= 1024) {
      ok = VXQuantizeInPlace(FWorkBitmap, NumColors, nullptr, this, OnProgress);
    }
    Update();
    return ok;
  });
}

void TVistrelProc::ConvertToPalette(int32_t NumColors, TVXRGB* Palette, int32_t DitherMethod) {
  if (NumColors == 0) return;
  RunOperation([&] {
    if (!PrepareWorkBitmap({vx24RGB})) return false;
    if (FAutoUndo) SaveUndoCaptioned("ConvertToPalette", vxuImage);
    bool ok = true;
    if (NumColors < 3) {
      ok = ReduceToTwoColors(FWorkBitmap, DitherMethod, this, OnProgress);
      if (ok && Palette) {
        Palette[0] = TVXRGB{0, 0, 0};
        Palette[1] = TVXRGB{255, 255, 255};
      }
    } else if (NumColors <= 1024) {
      ok = VXQuantizeInPlace(FWorkBitmap, NumColors, Palette, this, OnProgress);
    }
    Update();
    return ok;
  });
}

void TVistrelProc::ConvertToGray() {
  RunOnArea({}, "ConvertToGray", [&](TVXBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    VXGrayRect(B, X1, Y1, X2, Y2, this, OnProgress);
    return true;
  });
}

void TVistrelProc::Fill(TVXRGB Color) {
  RunOnArea({}, "Fill", [&](TVXBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    VXFillRect(B, X1, Y1, X2, Y2, static_cast<int32_t>(VXPackRGB(Color)), OnProgress, this);
    return true;
  });
}

void TVistrelProc::Crop(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    TVXBitmap* B = FWorkBitmap;
    if (X1 == 0 && Y1 == 0 && X2 == B->GetWidth() - 1 && Y2 == B->GetHeight() - 1) return Idle(true);
    if (FAutoUndo) SaveUndoCaptioned("Crop", vxuImage);
    const int32_t w = X2 + 1 - X1, h = Y2 + 1 - Y1;
    bool ok = true;
    if (w >= 1 && h >= 1 && !B->IsEmpty()) {
      // The cut, and its alpha channel, are made whole beside the picture, which
      // takes both only then.
      TVXBitmap nb;
      VXPrepareLike(&nb, B);
      ok = nb.Allocate(w, h, B->GetPixelFormat());
      if (ok) {
        for (int32_t i = 0; i < B->GetPaletteLen(); ++i) nb.SetPaletteColor(i, B->GetPaletteColor(i));
        B->CopyRectTo(&nb, X1, Y1, 0, 0, w, h);
        if (B->HasAlphaChannel()) {
          TVXBitmap* na = nb.GetAlphaChannel();
          ok = na != nullptr;
          if (ok) {
            B->GetAlphaChannel()->CopyRectTo(na, X1, Y1, 0, 0, w, h);
            na->UpdateAllMax();
          }
        }
        ok = ok && VXTakeImage(B, &nb);
      }
    }
    Update();
    return ok;
  });
}

void TVistrelProc::CropToRect(const TRect& R) { Crop(R.Left, R.Top, R.Right, R.Bottom); }

void TVistrelProc::CropTransparentBorder() {
  RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    TRect r;
    VXFindOpaqueBounds(FWorkBitmap, r);
    const bool saved = FAutoUndo;
    FAutoUndo = false;
    // Restored on every way out.
    struct TRestore {
      bool& Flag;
      bool Value;
      ~TRestore() { Flag = Value; }
    } restore{FAutoUndo, saved};
    CropToRect(r);
    return true;
  });
}
