// Flattening of two layers (and an optional mask layer) into one 24-bit bitmap
// with an alpha channel, each layer at its display size and position, the top one
// combined by its blend mode and composed over the bottom by alpha.
#include <algorithm>
#include <vector>

#include "vistrelview.h"
#include "vxblend.h"
#include "vxcolorreduce.h"
#include "vxdib.h"
#include "vxparallel.h"
#include "vxresample.h"

namespace {

// A layer's pixels at its display size, read row by row as 24-bit pixels and
// alpha values. The layer's own bitmap is only read: a different size or format
// is made in a private copy.
class TMergeSource {
 public:
  TMergeSource(TVXLayer* Layer, TResampleFilter Filter) {
    TVXBitmap* b = Layer->Bitmap;
    W = Layer->GetWidth();
    H = Layer->GetHeight();
    MaxAlpha = std::clamp(Layer->Transparency, 0, 255);
    Bitmap = b;
    const TVXPixelFormat f = b->GetPixelFormat();
    const bool alpha = b->HasAlphaChannel();
    if (f != vx24RGB && f != vx1g) {
      FCopy = std::make_unique<TVXBitmap>();
      FCopy->Assign(b);
      FCopy->SetPixelFormat(vx24RGB);
      Bitmap = FCopy.get();
      // A copy or conversion without its memory: the layer cannot be merged.
      if (Bitmap->GetPixelFormat() != vx24RGB || Bitmap->IsEmpty()) Ok = false;
    }
    if (Ok && (Bitmap->GetWidth() != W || Bitmap->GetHeight() != H)) {
      auto sized = std::make_unique<TVXBitmap>();
      Ok = sized->Allocate(std::max(W, 1), std::max(H, 1), Bitmap->GetPixelFormat()) &&
           VXResample(Bitmap, sized.get(), Filter, nullptr, TVXProgressEvent{});
      FCopy = std::move(sized);
      Bitmap = FCopy.get();
    }
    // Rows are read over the layer's size, alpha rows too.
    if (Ok && (Bitmap->IsEmpty() || Bitmap->GetWidth() < W || Bitmap->GetHeight() < H)) Ok = false;
    if (Ok && alpha) {
      TVXBitmap* a = Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
      Ok = a && a->GetWidth() == Bitmap->GetWidth() && a->GetHeight() == Bitmap->GetHeight();
    }
    FOpaque.assign(static_cast<size_t>(std::max(W, 1)), 255);
  }

  // Scratch: the calling band's own row, where 1-bit pixels are expanded.
  const TVXRGB* Row(int32_t Y, std::vector<TVXRGB>& Scratch) {
    if (Bitmap->GetPixelFormat() == vx1g) {
      Scratch.resize(static_cast<size_t>(std::max(W, 1)));
      VXExpand1BitRow(Bitmap->Scanline(Y), reinterpret_cast<uint8_t*>(Scratch.data()), W);
      return Scratch.data();
    }
    return reinterpret_cast<const TVXRGB*>(Bitmap->Scanline(Y));
  }
  TVXBitmap* Alpha() { return Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr; }
  const uint8_t* AlphaRow(int32_t Y) {
    return Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel()->Scanline(Y) : FOpaque.data();
  }

  TVXBitmap* Bitmap = nullptr;
  int32_t W = 0, H = 0, MaxAlpha = 255;
  // False when the copy the merge reads could not be had whole.
  bool Ok = true;

 private:
  std::unique_ptr<TVXBitmap> FCopy;
  std::vector<uint8_t> FOpaque;
};

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

bool VXMergeLayers(TVXLayer* Bottom, TVXLayer* Top, TVXLayer* Mask, TVXBitmap* Destination, TResampleFilter Filter,
                   TColor BackgroundColor, bool Crop) {
  if (!Bottom || !Top || !Destination || !Bottom->Bitmap || !Top->Bitmap) return false;
  TMergeSource B(Bottom, Filter), T(Top, Filter);
  if (!B.Ok || !T.Ok) return false;
  std::unique_ptr<TVXBitmap> maskBits;
  int32_t wm = 0, hm = 0;
  if (Mask) {
    maskBits = std::make_unique<TVXBitmap>();
    maskBits->Assign(Mask->Bitmap);
    maskBits->RemoveAlphaChannel(false);
    if (maskBits->GetPixelFormat() != vx8g) maskBits->SetPixelFormat(vx8g);
    wm = Mask->GetWidth();
    hm = Mask->GetHeight();
    if (maskBits->GetWidth() != wm || maskBits->GetHeight() != hm) {
      auto sized = std::make_unique<TVXBitmap>(std::max(wm, 1), std::max(hm, 1), vx8g);
      if (sized->IsEmpty()) return false;
      VXStretchNearest(maskBits.get(), sized.get(), nullptr, TVXProgressEvent{});
      maskBits = std::move(sized);
    }
    if (maskBits->IsEmpty() || maskBits->GetPixelFormat() != vx8g) return false;
  }

  int32_t xb = Bottom->PosX, yb = Bottom->PosY, xt = Top->PosX, yt = Top->PosY;
  int32_t xm = Mask ? Mask->PosX : 0, ym = Mask ? Mask->PosY : 0;
  if (xb < 0) { xt -= xb; xm -= xb; xb = 0; }
  if (yb < 0) { yt -= yb; ym -= yb; yb = 0; }
  if (xt < 0) { xb -= xt; xm -= xt; xt = 0; }
  if (yt < 0) { yb -= yt; ym -= yt; yt = 0; }
  const int32_t right = std::max(xb + B.W, xt + T.W), bottom = std::max(yb + B.H, yt + T.H);
  const int32_t left = Crop ? std::min(xb, xt) : 0, top = Crop ? std::min(yb, yt) : 0;
  const int32_t W = right - left, H = bottom - top;
  if (W <= 0 || H <= 0) return false;
  if (Destination->GetWidth() != W || Destination->GetHeight() != H || Destination->GetPixelFormat() != vx24RGB ||
      Destination->IsEmpty())
    if (!Destination->Allocate(W, H, vx24RGB)) return false;
  TVXBitmap* destAlpha = Destination->GetAlphaChannel();
  if (!destAlpha) return false;
  destAlpha->SetAllMax(false);

  const TVXRGB bg = VXColorToRGB(BackgroundColor);
  const uint8_t op = Top->Operation;
  // Each output row reads rows of the sources and writes only itself: bands of rows.
  const int64_t work = VXRowWork({B.Bitmap, B.Alpha(), T.Bitmap, T.Alpha(), maskBits.get(), Destination, destAlpha}, 3);
  VXParallelRows(H, work, [&](int32_t r0, int32_t r1) {
  std::vector<TVXRGB> rowB, rowT;
  for (int32_t Y = top + r0; Y < top + r1; ++Y) {
    auto* out = reinterpret_cast<TVXRGB*>(Destination->Scanline(Y - top));
    uint8_t* outA = destAlpha->Scanline(Y - top);
    const bool bRow = Y - yb >= 0 && Y - yb < B.H;
    const bool tRow = Y - yt >= 0 && Y - yt < T.H;
    const TVXRGB* pb = bRow ? B.Row(Y - yb, rowB) : nullptr;
    const uint8_t* ab = bRow ? B.AlphaRow(Y - yb) : nullptr;
    const TVXRGB* pt = tRow ? T.Row(Y - yt, rowT) : nullptr;
    const uint8_t* at = tRow ? T.AlphaRow(Y - yt) : nullptr;
    const uint8_t* mrow = nullptr;
    if (maskBits && Y - ym >= 0 && Y - ym < hm) mrow = maskBits->Scanline(Y - ym);
    for (int32_t X = left; X < left + W; ++X) {
      const bool bCovers = X >= xb && X < xb + B.W;
      const bool tCovers = X >= xt && X < xt + T.W;
      TVXRGB Pb = bg, Pt = bg;
      int32_t aB = 0, aT = 0;
      if (bCovers && pb) {
        Pb = pb[X - xb];
        aB = std::min<int32_t>(ab[X - xb], B.MaxAlpha);
      }
      if (tCovers && pt) {
        Pt = pt[X - xt];
        aT = std::min<int32_t>(at[X - xt], T.MaxAlpha);
        if (maskBits) {
          if (X - xm < 0 || X - xm >= wm)
            aT = 0;
          else
            aT = std::min<int32_t>(aT, mrow ? mrow[X - xm] : 0);
        }
      }
      TVXRGB& o = out[X - left];
      uint8_t& oa = outA[X - left];
      if (!bCovers && !tCovers) {
        o = bg;
        oa = 0;
      } else if (!tCovers) {
        o = Pb;
        oa = static_cast<uint8_t>(aB);
      } else if (!bCovers) {
        o = Pt;
        oa = static_cast<uint8_t>(aT);
      } else if (aT == 0 || aB == 0) {
        // One side contributes nothing: the general formula below reduces to the
        // other side exactly (x * a / a rounds back to x), so skip the arithmetic.
        TVXRGB blended = Pt;
        if (op != 0) {
          blended = Pb;
          VXBlendPixel(Pt, blended, op);
        }
        if (aT == 0 && aB != 0) {
          o = Pb;
          oa = static_cast<uint8_t>(aB);
        } else {
          o = blended;
          oa = static_cast<uint8_t>(aT);
        }
      } else {
        const double At = aT / 255.0, Ab = aB / 255.0;
        const double K = (1.0 - At) * Ab;
        const double Aout = At + K;
        TVXRGB blended = Pt;
        if (op != 0) {
          blended = Pb;
          VXBlendPixel(Pt, blended, op);
        }
        if (Aout != 0.0) {
          o.r = ClampByte(Round((blended.r * At + Pb.r * K) / Aout));
          o.g = ClampByte(Round((blended.g * At + Pb.g * K) / Aout));
          o.b = ClampByte(Round((blended.b * At + Pb.b * K) / Aout));
        } else {
          o = blended;
        }
        oa = ClampByte(Round(Aout * 255.0));
      }
    }
  }
  });
  Destination->GetAlphaChannel()->UpdateAllMax();
  if (Destination->GetAlphaChannel()->GetAllMax()) Destination->RemoveAlphaChannel(false);
  return true;
}
