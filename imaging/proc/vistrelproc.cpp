// TVistrelProc: lifetime, attachment, the operation frame and the shared small
// routines of the processing library.
#include "vistrelproc.h"

#include <cmath>
#include <cstring>

#include "clipbrd.h"
#include "extctrls.h"
#include "graphics.h"
#include "vxdib.h"
#include "vxinit.h"
#include "vxmask.h"
#include "vxprocrows.h"

// ---------------------------------------------------------------------------
// Dialog parameters

TIPDialogParams::TIPDialogParams() : Cache(std::make_unique<TMemoryStream>()) { Reset(); }

void TIPDialogParams::SetSelector(int i, int32_t v) {
  Selectors[i] = v;
  Cache->Clear();
}

void TIPDialogParams::Reset() {
  for (auto& s : Selectors) s = -1;
  for (auto& v : Values) v = 0;
  for (auto& m : Matrix) m = 0;
  Matrix[4] = 1;
  MatrixDivisor = 0;
  const TVXRGB black{0, 0, 0}, white{255, 255, 255};
  Colors[0] = black;
  Colors[1] = white;
  Colors[2] = black;
  Colors[3] = white;
  Ints1[0] = Ints1[1] = 0;
  Sizes1[0] = Sizes1[1] = 150;
  Color5 = white;
  Int2 = 0;
  Bool2 = true;
  Ints2[0] = Ints2[1] = 0;
  Sizes2[0] = Sizes2[1] = 150;
  Real3 = 1.7;
  Bool3 = true;
  Ints3[0] = Ints3[1] = 10;
  Int3 = 0;
  Bool3b = false;
  Int4a = 0;
  Int4b = 1;
  Ints4[0] = Ints4[1] = Ints4[2] = 0;
  Real4 = 1.0;
  Int5a = 1;
  Int5b = 4;
  Bool5 = true;
  Cache->Clear();
}

// ---------------------------------------------------------------------------
// Lifetime and attachment

TVistrelProc::TVistrelProc(TComponent* AOwner)
    : TComponent(AOwner), FPreviewFont(std::make_unique<TFont>()), FDialogParams(std::make_unique<TIPDialogParams>()) {
  FWorkBitmap = new TVXBitmap();
  FOwnsWorkBitmap = true;
  FPreviewsParams = {prppShowResetButton, prppHardReset};
  FAutoUndo = AOwner != nullptr;
}

TVistrelProc::~TVistrelProc() {
  DetachTImage();
  RemoveViewHandler();
  if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
  ClearAllUndo();
  ClearAllRedo();
  if (FOwnsWorkBitmap) delete FWorkBitmap;
}

void TVistrelProc::SetPreviewFont(TFont* Font) {
  if (Font) FPreviewFont->Assign(Font);
}

void TVistrelProc::RemoveViewHandler() {
  if (FAttachedVistrel && FHandlerHandle != -1) FAttachedVistrel->RemoveBitmapChangeHandler(FHandlerHandle);
  FHandlerHandle = -1;
}

void TVistrelProc::SetOwnedEmptyBitmap() {
  // A buffer that is not ours may already be gone: never touch it here.
  if (FOwnsWorkBitmap) delete FWorkBitmap;
  FWorkBitmap = new TVXBitmap();
  FOwnsWorkBitmap = true;
  FWrappedTBitmap = nullptr;
}

void TVistrelProc::DetachTImage() {
  if (FAttachedTImage) RemoveFreeNotification(FAttachedTImage);
  FAttachedTImage = nullptr;
}

void TVistrelProc::SetAttachedTImage(TImage* Image) {
  RemoveViewHandler();
  if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
  FAttachedComponent = nullptr;
  FAttachedVistrel = nullptr;
  DetachTImage();
  // The wrapper is always a buffer of ours, never the buffer of a former source.
  if (!FOwnsWorkBitmap) SetOwnedEmptyBitmap();
  FAttachedTImage = Image;
  if (!Image) {
    FWrappedTBitmap = nullptr;
    FWorkBitmap->FreeImage(true);
    return;
  }
  FWrappedTBitmap = Image->GetPicture()->GetBitmap();
  FWorkBitmap->WrapTBitmap(FWrappedTBitmap, true);
  FreeNotification(Image);
}

void TVistrelProc::SetAttachedVistrel(IVXView* View) {
  RemoveViewHandler();
  if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
  FAttachedComponent = nullptr;
  FAttachedVistrel = View;
  if (!View) {
    SetOwnedEmptyBitmap();
    return;
  }
  if (FOwnsWorkBitmap) delete FWorkBitmap;
  FOwnsWorkBitmap = false;
  FWrappedTBitmap = View->GetLegacyBitmap();
  FWorkBitmap = View->GetImageBitmap();
  if (FWorkBitmap) {
    FWrappedTBitmap = nullptr;
  } else {
    // The view keeps only a framework bitmap: work on a buffer of ours wrapping it.
    FWorkBitmap = new TVXBitmap();
    FOwnsWorkBitmap = true;
    if (FWrappedTBitmap) FWorkBitmap->WrapTBitmap(FWrappedTBitmap, true);
  }
  FAttachedComponent = View->GetViewComponent();
  if (FAttachedComponent) FAttachedComponent->FreeNotification(this);
  DetachTImage();
  FHandlerHandle = View->AddBitmapChangeHandler(
      [this](TObject* Owner, IVXView* V, bool Destroying) { ViewBitmapChanged(Owner, V, Destroying); }, this);
}

void TVistrelProc::SetWorkBitmap(TVXBitmap* Bitmap) {
  FWrappedTBitmap = nullptr;
  if (FOwnsWorkBitmap && FWorkBitmap != Bitmap) delete FWorkBitmap;
  FOwnsWorkBitmap = false;
  FWorkBitmap = Bitmap;
}

void TVistrelProc::SetAttachedBitmap(TVXBitmap* Bitmap) {
  if (!Bitmap && FAttachedVistrel) {
    RemoveViewHandler();
    return;
  }
  RemoveViewHandler();
  if (!Bitmap && FAttachedTImage) return;
  if (Bitmap && FAttachedVistrel) {
    if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
    FAttachedComponent = nullptr;
    FAttachedVistrel = nullptr;
  }
  if (Bitmap) DetachTImage();
  SetWorkBitmap(Bitmap);
}

void TVistrelProc::ViewBitmapChanged(TObject*, IVXView* View, bool Destroying) {
  if (Destroying) {
    // The view goes: forget it and the buffer that was its own.
    FHandlerHandle = -1;
    FAttachedVistrel = nullptr;
    if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
    FAttachedComponent = nullptr;
    if (!FOwnsWorkBitmap) SetOwnedEmptyBitmap();
    return;
  }
  if (!View) return;
  if (TVXBitmap* image = View->GetImageBitmap()) {
    if (FOwnsWorkBitmap && FWorkBitmap != image) delete FWorkBitmap;
    FOwnsWorkBitmap = false;
    FWorkBitmap = image;
    FWrappedTBitmap = nullptr;
    return;
  }
  // No image buffer: a buffer of ours wraps the view's framework bitmap, if any.
  if (!FOwnsWorkBitmap) {
    FWorkBitmap = new TVXBitmap();
    FOwnsWorkBitmap = true;
  }
  FWrappedTBitmap = View->GetLegacyBitmap();
  if (FWrappedTBitmap) FWorkBitmap->WrapTBitmap(FWrappedTBitmap, true);
  else FWorkBitmap->FreeImage(true);
}

void TVistrelProc::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && FAttachedComponent && FAttachedComponent == AComponent) {
    // Also sent when the view only leaves a shared owner: a view that stays must not
    // keep our handler. A view being freed may be half destroyed and is not called;
    // it drops its handlers itself.
    if (!AComponent->GetComponentState().Contains(TComponentStateItem::csDestroying)) RemoveViewHandler();
    FHandlerHandle = -1;
    FAttachedComponent = nullptr;
    FAttachedVistrel = nullptr;
    if (!FOwnsWorkBitmap) SetOwnedEmptyBitmap();
  }
  if (Operation == TOperation::opRemove && FAttachedTImage && AComponent == FAttachedTImage) {
    // Its picture goes with it: stop wrapping it.
    FAttachedTImage = nullptr;
    FWrappedTBitmap = nullptr;
    if (FOwnsWorkBitmap) FWorkBitmap->FreeImage(true);
    else SetOwnedEmptyBitmap();
  }
}

TColor TVistrelProc::GetBackground() {
  return FAttachedVistrel ? FAttachedVistrel->GetBackground() : FBackground;
}

void TVistrelProc::SetBackground(TColor Value) {
  if (FAttachedVistrel) FAttachedVistrel->SetBackground(Value);
  else FBackground = Value;
}

// ---------------------------------------------------------------------------
// Operation frame

namespace {
// For each current format, the formats tried in order when it is not accepted.
constexpr uint8_t kFormatPreference[11][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {vx8g, vx16g, vx32f, vx24RGB, 0, 0, 0},
    {vx24RGB, vxCMYK, vxRGB48, vxCIELab, 0, 0, 0},
    {vx16g, vx32f, vx24RGB, vxCMYK, vxRGB48, 0, 0},
    {vx32f, vx8g, vxRGB48, vx24RGB, vxCMYK, 0, 0},
    {vxCMYK, vxCIELab, vxRGB48, vx8p, vx16g, vx8g, 0},
    {vx16g, vx8g, vx24RGB, vxRGB48, vxCIELab, 0, 0},
    {vx24RGB, vxRGB48, vxCIELab, vx8g, 0, 0, 0},
    {vx24RGB, vxCMYK, vxCIELab, vx16g, 0, 0, 0},
    {vx24RGB, vxCMYK, vxRGB48, vx8g, 0, 0, 0},
    {vx24RGB, vxCMYK, vxRGB48, vx8g, 0, 0, 0},
};
}  // namespace

bool TVistrelProc::CheckPixelFormat(TVXPixelFormatSet Accepted) {
  if (!FWorkBitmap) return false;
  const TVXPixelFormat cur = FWorkBitmap->GetPixelFormat();
  if (Accepted.Empty() || Accepted.Contains(cur)) return true;
  // A format the operation does not take: nothing is done, and nothing told.
  if (!FAutoConvertFormat) return Idle(false);
  const unsigned code = static_cast<unsigned>(cur);
  if (code <= 10) {
    for (uint8_t f : kFormatPreference[code]) {
      if (f == 0) break;
      if (Accepted.Contains(static_cast<TVXPixelFormat>(f))) return ConvertForOperation(static_cast<TVXPixelFormat>(f));
    }
  }
  for (int f = 10; f >= 0; --f) {
    if (Accepted.Contains(static_cast<TVXPixelFormat>(f))) return ConvertForOperation(static_cast<TVXPixelFormat>(f));
  }
  return false;
}

bool TVistrelProc::ConvertForOperation(TVXPixelFormat Format) {
  if (FOperationDepth > 0 && !FBeforeConversion) {
    // Kept beside until the operation ends: a conversion is a new picture anyway,
    // and the old one is what a failed operation must leave.
    auto kept = std::make_unique<TVXBitmap>();
    if (!VXCopyBeside(kept.get(), FWorkBitmap)) return false;
    FBeforeConversion = std::move(kept);
  }
  FWorkBitmap->SetPixelFormat(Format);
  // A conversion without its memory leaves the format as it was.
  return FWorkBitmap->GetPixelFormat() == Format;
}

void TVistrelProc::EndOperation(bool Ok, uint64_t Pushes, bool Tell) {
  if (!Ok) {
    // A refused operation leaves no undo step behind, and the step its push let go
    // at the limit takes its place again.
    DropUndoSince(Pushes);
    // The picture takes back what it was before the conversion: in its own memory
    // a swap, which cannot fail.
    if (FBeforeConversion && FWorkBitmap && VXTakeImage(FWorkBitmap, FBeforeConversion.get())) Update();
  } else {
    TrimStacks();
  }
  FBeforeConversion.reset();
  // The step let go at the limit is listed no more: its copy (a whole picture, often
  // a temporary file) goes now.
  FUndoLetGo.reset();
  const bool idle = FIdle;
  FIdle = false;
  if (Tell && !idle) DoFinishWork();
}

bool TVistrelProc::PrepareWorkBitmap(TVXPixelFormatSet Accepted) {
  if (!FWorkBitmap) return Idle(false);
  // The GUI may have changed the framework bitmap: read its size and format again.
  if (FWrappedTBitmap) FWorkBitmap->WrapTBitmap(FWrappedTBitmap, false);
  return CheckPixelFormat(Accepted);
}

void TVistrelProc::SaveUndoCaptioned(const String& Caption, TVXUndoSource Source) {
  RunUndoFrame([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FWorkBitmap->GetWidth() < 2 || FWorkBitmap->GetHeight() < 2) return false;
    const uint64_t pushes = FUndoPushes;
    String caption = Caption;  // copied before the step is pushed: nothing fails after it
    SaveUndo(Source);
    if (FUndoPushes != pushes && !FUndo.empty()) FUndo.back().Caption = std::move(caption);
    return true;
  });
}

void TVistrelProc::Update() {
  // A framework bitmap cannot hold an alpha channel.
  if (FWrappedTBitmap && FWorkBitmap) FWorkBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  if (FAttachedVistrel) {
    FAttachedVistrel->Update();
    FAttachedVistrel->DoImageChange();
  } else if (FWrappedTBitmap) {
    FWrappedTBitmap->SetModified(true);
  }
}

void TVistrelProc::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TVistrelProc::GetProcessingArea(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, const int32_t*& PolySel,
                                     int32_t& PolySelCount, TVXMask*& Mask) {
  X1 = Y1 = 0;
  if (FWrappedTBitmap && FWorkBitmap) FWorkBitmap->WrapTBitmap(FWrappedTBitmap, false);
  X2 = FWorkBitmap ? FWorkBitmap->GetWidth() : 0;
  Y2 = FWorkBitmap ? FWorkBitmap->GetHeight() : 0;
  Mask = nullptr;
  PolySel = nullptr;
  PolySelCount = 0;
  IVXLayeredView* lv = FAttachedVistrel ? FAttachedVistrel->AsLayeredView() : nullptr;
  if (!lv) return false;
  Mask = lv->GetSelectionMask();
  if (lv->GetHasSelection() && Mask && !Mask->IsEmpty()) {
    X1 = Mask->X1;
    Y1 = Mask->Y1;
    X2 = Mask->X2 + 1;
    Y2 = Mask->Y2 + 1;
  }
  PolySel = lv->GetSelectionPoints();
  PolySelCount = lv->GetSelectionPointCount();
  return true;
}

bool TVistrelProc::BeginImageProcessing(TVXPixelFormatSet Accepted, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2,
                                        const String& Caption, TVXBitmap*& ProcBitmap, TVXMask*& Mask) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  if (FAutoUndo) SaveUndoCaptioned(Caption, vxuImage);
  if (!PrepareWorkBitmap(Accepted)) return false;
  const int32_t* poly = nullptr;
  int32_t polyCount = 0;
  GetProcessingArea(X1, Y1, X2, Y2, poly, polyCount, Mask);
  // A mask that does not fit the image cannot select its pixels: treat it as none.
  if (Mask && (Mask->IsEmpty() || Mask->Width != FWorkBitmap->GetWidth() ||
               Mask->Height != FWorkBitmap->GetHeight())) {
    if (!Mask->IsEmpty()) {
      X1 = Y1 = 0;
      X2 = FWorkBitmap->GetWidth();
      Y2 = FWorkBitmap->GetHeight();
    }
    Mask = nullptr;
  }
  if (!Mask) {
    ProcBitmap = FWorkBitmap;
    return true;
  }
  auto pb = std::make_unique<TVXBitmap>();
  const int32_t bw = Mask->X2 - Mask->X1 + 1, bh = Mask->Y2 - Mask->Y1 + 1;
  if (!pb->Allocate(bw, bh, FWorkBitmap->GetPixelFormat())) return false;
  if (FWorkBitmap->GetPixelFormat() == vx8p)
    for (int32_t i = 0; i < FWorkBitmap->GetPaletteLen(); ++i) pb->SetPaletteColor(i, FWorkBitmap->GetPaletteColor(i));
  FWorkBitmap->CopyRectTo(pb.get(), Mask->X1, Mask->Y1, 0, 0, bw, bh);
  X1 = Y1 = 0;
  X2 = bw;
  Y2 = bh;
  ProcBitmap = pb.release();
  return true;
}

void TVistrelProc::EndImageProcessing(TVXBitmap* ProcBitmap, TVXMask* Mask) {
  if (ProcBitmap && ProcBitmap != FWorkBitmap) {
    std::unique_ptr<TVXBitmap> owned(ProcBitmap);
    if (Mask) {
      Mask->CopyBitmap(FWorkBitmap, ProcBitmap, false, true, false);
      if (ProcBitmap->HasAlphaChannel() && !ProcBitmap->GetAlphaChannel()->GetAllMax()) {
        if (TVXBitmap* wa = FWorkBitmap->GetAlphaChannel()) {
          Mask->CopyBitmap(wa, ProcBitmap->GetAlphaChannel(), false, true, false);
          wa->SetAllMax(false);
        }
      }
    }
  }
  Update();
}

// ---------------------------------------------------------------------------
// Canvas resize, clear, flip, wave

bool TVistrelProc::ImageResize(int32_t NewWidth, int32_t NewHeight, int32_t HorizAlign, int32_t VertAlign,
                               int32_t FillAlpha) {
  return RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    // A size at or below zero (a reflection spacing more negative than the picture)
    // leaves the image as it is.
    if (NewWidth <= 0 || NewHeight <= 0) return Idle(true);
    if (FWorkBitmap->GetWidth() == NewWidth && FWorkBitmap->GetHeight() == NewHeight) return Idle(true);
    if (FAutoUndo)
      SaveUndoCaptioned("ImageResize " + std::to_string(NewWidth) + "," + std::to_string(NewHeight), vxuImage);
    if (FWorkBitmap->GetWidth() < 2 && FWorkBitmap->GetHeight() < 2) Clear();
    bool ok = VXCanvasResize24(FWorkBitmap, NewWidth, NewHeight, GetBackground(), FillAlpha, HorizAlign, VertAlign);
    if (!ok) {
      // Other formats, or a 24-bit picture the fast way could not take: the new
      // canvas is made on a copy beside the picture (with the alpha channel a fill
      // below 255 needs), which the picture takes only when it is whole.
      TVXBitmap canvas;
      ok = VXCopyBeside(&canvas, FWorkBitmap) && (FillAlpha >= 255 || canvas.GetAlphaChannel()) &&
           canvas.Resize(NewWidth, NewHeight, static_cast<double>(GetBackground()), FillAlpha, HorizAlign,
                         VertAlign) &&
           VXTakeImage(FWorkBitmap, &canvas);
    }
    Update();
    return ok;
  });
}

void TVistrelProc::Clear() {
  RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FAutoUndo) SaveUndoCaptioned("Clear", vxuImage);
    FWorkBitmap->Fill(static_cast<double>(GetBackground()));
    Update();
    return true;
  });
}

bool TVistrelProc::Flip(int32_t Direction) {
  return RunOperation([&] {
    if (!PrepareWorkBitmap({})) return false;
    if (FAutoUndo) SaveUndoCaptioned("Flip", vxuImage);
    const bool ok = VXFlipBitmap(FWorkBitmap, Direction);
    Update();
    return ok;
  });
}

bool TVistrelProc::Wave(int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool Reflective) {
  return RunOnArea({vx24RGB}, "Wave", [&](TVXBitmap* B, int32_t, int32_t, int32_t, int32_t) {
    return VXWave(B, Amplitude, WaveLength, Phase, Reflective, this, OnProgress);
  });
}

// ---------------------------------------------------------------------------
// Shared small routines

int32_t VXCeil(double x) {
  int32_t r = Trunc(x);
  if (x - std::trunc(x) > 0) ++r;
  return r;
}

int32_t VXFloor(double x) {
  int32_t r = Trunc(x);
  if (x - std::trunc(x) < 0) --r;
  return r;
}

void VXSwapDouble(double& a, double& b) { std::swap(a, b); }

uint32_t VXPackBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) << 8) | (static_cast<uint32_t>(b2) << 16) |
         (static_cast<uint32_t>(b3) << 24);
}

int32_t VXRGBToGray(int32_t Packed) {
  const int32_t r = (Packed >> 16) & 0xFF, g = (Packed >> 8) & 0xFF, b = Packed & 0xFF;
  return (r * VXGrayRedWeight + g * VXGrayGreenWeight + b * VXGrayBlueWeight) / 100;
}

uint32_t VXSwapRedBlue(uint32_t v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }

uint32_t VXColorToARGB(TColor Color, uint8_t Alpha) {
  return (static_cast<uint32_t>(Alpha) << 24) | VXPackRGB(VXColorToRGB(Color));
}

double VXMinDouble(double a, double b) { return a < b ? a : b; }
double VXMaxDouble(double a, double b) { return a > b ? a : b; }
int32_t VXMax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t VXMin(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t VXLimit(int32_t Value, int32_t Min, int32_t Max) {
  if (Min >= Value) return Min;
  if (Value < Max) return Value;
  return Max;
}

int32_t VXClampByte(int32_t v) { return VXClampToByte(v); }
void VXSwapInt(int32_t& a, int32_t& b) { std::swap(a, b); }
void VXSwapByte(uint8_t& a, uint8_t& b) { std::swap(a, b); }
bool VXSameRGB(int32_t a, int32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }

void VXOrderCorners(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
}

int32_t VXGetBit(const void* Buffer, int64_t n) {
  return static_cast<const uint8_t*>(Buffer)[n >> 3] & (0x80 >> (n & 7));
}

void VXSetBit(void* Buffer, int64_t n, int32_t Value) {
  uint8_t& b = static_cast<uint8_t*>(Buffer)[n >> 3];
  if (Value) b |= static_cast<uint8_t>(0x80 >> (n & 7));
  else b &= static_cast<uint8_t>(~(0x80 >> (n & 7)));
}

// ---------------------------------------------------------------------------
// Unit start and end

uint32_t VXRawClipboardFormat = 0;

namespace {
int gProcInitCount = 0;
}

void VXProcInitialize() {
  if (gProcInitCount++ > 0) return;
  VXInit1BitExpansion();
  VXInitFilterPresets();
  VXRawClipboardFormat = RegisterClipboardFormat("VISTREL RAW FORMAT");
}

void VXProcFinalize() {
  if (gProcInitCount == 0 || --gProcInitCount > 0) return;
  VXFreeFilterPresets();
  VXRawClipboardFormat = 0;
}

void VXRegisterProcUnit() { TVXLibrary::Instance().AddUnit(TVXUnitSteps{"vistrelproc", VXProcInitialize, VXProcFinalize}); }
