// Layers of the single-image view: the layer object (creation, reset, copy,
// geometry, its stream record) and the view's layer list operations.
#include <algorithm>
#include <cstring>
#include <random>

#include "sysutils.h"
#include "vistrelview.h"
#include "vxprocfx.h"
#include "vxutils.h"

namespace {

// The generator is seeded once, on the first call, and shared by all later ones. Each 64-bit draw
// fills eight bytes, lowest byte first.
TVXLayerID NewLayerID() {
  static std::random_device rd;
  static std::mt19937_64 gen(rd());
  TVXLayerID id{};
  for (size_t i = 0; i < id.size(); i += 8) {
    const uint64_t v = gen();
    for (size_t k = 0; k < 8; ++k) id[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits to binary 10, the standard UUID variant: 0xFF becomes 0xBF and 0x00
  // becomes 0x80.
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

void PutBytes(std::vector<uint8_t>& b, const void* p, size_t n) {
  const auto* s = static_cast<const uint8_t*>(p);
  b.insert(b.end(), s, s + n);
}
// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00. The
// cast to unsigned keeps the shifts well defined for negative values, so -1 becomes four FF bytes.
void PutI32(std::vector<uint8_t>& b, int32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}
void PutU8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
// The double's bits are copied into an integer so they can be shifted out lowest byte first;
// TRecordReader::F64 reverses this.
void PutF64(std::vector<uint8_t>& b, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

// Reads fields of a record held in memory; a short record raises EReadError.
class TRecordReader {
 public:
  TRecordReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  void Bytes(void* Out, size_t n) {
    // FPos never passes FSize, so the subtraction cannot wrap, whereas FPos + n could overflow for
    // a huge n. A failed read leaves the position where it was.
    if (n > FSize - FPos) throw EReadError("Layer record is truncated");
    std::memcpy(Out, FData + FPos, n);
    FPos += n;
  }
  int32_t I32() {
    uint8_t b[4];
    Bytes(b, 4);
    // Each byte is widened to unsigned before shifting, since moving a high bit into the sign of
    // an int is what the cast is there to avoid.
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  }
  uint8_t U8() {
    uint8_t v;
    Bytes(&v, 1);
    return v;
  }
  double F64() {
    uint8_t b[8];
    Bytes(b, 8);
    uint64_t u = 0;
    // Goes from the last byte to the first because the highest byte is stored last.
    for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  void Skip(size_t n) {
    if (n > FSize - FPos) throw EReadError("Layer record is truncated");
    FPos += n;
  }
  size_t Position() const { return FPos; }
  size_t Left() const { return FSize - FPos; }
  const uint8_t* Here() const { return FData + FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// An upper bound in bytes, 1048576, on the name length accepted from a record.
constexpr int32_t MaxLayerNameLength = 1 << 20;

}  // namespace

// Frees a layer's bitmap together with the TBitmap it wraps, then clears the caller's pointer. The
// wrapper is detached before the host is deleted, so it does not go on referring to freed memory.
void VXFreeLayerBitmap(TVXBitmap*& Bitmap) {
  if (!Bitmap) return;
  if (Bitmap->GetHostBitmapWrapped()) {
    TBitmap* host = Bitmap->GetHostBitmap();
    Bitmap->WrapTBitmap(nullptr, true);
    delete host;
  }
  delete Bitmap;
  Bitmap = nullptr;
}

// ---------------------------------------------------------------------------
// TVXLayer

TVXLayer::TVXLayer(TVistrelView* AOwner, bool UseGivenBitmap, TVXBitmap* Given) : Owner(AOwner) {
  GUID = NewLayerID();
  if (UseGivenBitmap) {
    Bitmap = Given;
  } else {
    // Held here until the layer is whole: a surface that memory refuses raises out of
    // the constructor, which frees nothing the layer has not taken yet.
    auto bitmap = std::make_unique<TVXBitmap>();
    if (Given) {
      // A pattern that wraps a TBitmap gets a layer of the same kind, with a new host of its own.
      if (Given->GetHostBitmapWrapped() && Given->GetHostBitmap()) {
        auto host = std::make_unique<TBitmap>();
        host->SetPixelFormat(Given->GetHostBitmap()->GetPixelFormat());
        host->SetSize(Given->GetWidth(), Given->GetHeight());
        // Wrapping reads the surface's rows, which can run out of memory: until it
        // is done the surface stays ours, and a wrap that fails lets go of it first.
        try {
          bitmap->WrapTBitmap(host.get(), true);
        } catch (...) {
          bitmap->WrapTBitmap(nullptr, true);
          throw;
        }
        // From here the host belongs to the layer's bitmap and is deleted by VXFreeLayerBitmap.
        host.release();
      } else {
        bitmap->SetLocation(Given->GetLocation());
        if (!Given->IsEmpty()) bitmap->Allocate(Given->GetWidth(), Given->GetHeight(), Given->GetPixelFormat());
      }
    }
    Bitmap = bitmap.release();
  }
  OwnsBitmap = true;
  SetDefaults();
}

TVXLayer::~TVXLayer() {
  if (OwnsBitmap) VXFreeLayerBitmap(Bitmap);
  FreeUserData();
}

// Only data with a positive length counts as owned and is freed; a pointer stored with length 0 is
// just forgotten.
void TVXLayer::FreeUserData() {
  if (UserDataLen > 0) std::free(UserData);
  UserData = nullptr;
  UserDataLen = 0;
}

// Takes ownership of Data without copying it. With a positive Len the block must come from malloc
// or a relative, since it is released with std::free. Passing the same pointer and length again
// changes nothing, which keeps the block from being freed while still in use.
void TVXLayer::SetUserData(void* Data, int32_t Len) {
  if (Data == UserData && Len == UserDataLen) return;
  FreeUserData();
  UserData = Data;
  UserDataLen = Data ? Len : 0;
}

// Resets the settings and frees the user data but leaves the bitmap, GUID, name and resample
// filter alone. The constructor and ClearLayers both rely on it.
void TVXLayer::SetDefaults() {
  Visible = true;
  Transparency = 255;
  PosX = PosY = 0;
  DrawnRect = TRect{};
  Width = Height = 0;
  Cropped = false;
  VisibleBox = true;
  Selectable = true;
  Locked = false;
  Magnify = TVXMagnify{};
  Operation = 0;
  FreeUserData();
  IsMask = false;
  DrawOuter = false;
  DrawnGeometry.fill(0);
  RotatedCorners.fill(TPoint{});
  Rotate = 0.0;
  RotateCenterX = RotateCenterY = 0.5;
}

// Pixels are copied only when both layers have a bitmap. The GUID is not copied, so the target
// keeps its own identity.
void TVXLayer::Assign(TVXLayer* Source) {
  if (!Source || Source == this) return;
  Width = Source->Width;
  Height = Source->Height;
  if (Bitmap && Source->Bitmap) Bitmap->Assign(Source->Bitmap);
  Visible = Source->Visible;
  VisibleBox = Source->VisibleBox;
  Selectable = Source->Selectable;
  Transparency = Source->Transparency;
  PosX = Source->PosX;
  PosY = Source->PosY;
  DrawnRect = Source->DrawnRect;
  Cropped = Source->Cropped;
  Locked = Source->Locked;
  Magnify = Source->Magnify;
  Operation = Source->Operation;
  // User data belongs to one layer: sharing its pointer would leave the copy
  // pointing at memory that the source frees.
  ResampleFilter = Source->ResampleFilter;
  UseResampleFilter = Source->UseResampleFilter;
  Name = Source->Name;
  IsMask = Source->IsMask;
  DrawOuter = Source->DrawOuter;
}

// A stored size of 0 means that no display size is set, and the bitmap's own size applies. Width
// and Height fall back separately.
int32_t TVXLayer::GetWidth() { return Width != 0 ? Width : (Bitmap ? Bitmap->GetWidth() : 0); }
int32_t TVXLayer::GetHeight() { return Height != 0 ? Height : (Bitmap ? Bitmap->GetHeight() : 0); }

void TVXLayer::SetRotate(double Angle) {
  const double ip = std::trunc(Angle);
  // Whole turns are stored as exactly 0, so the tests for Rotate against 0.0 see the layer as
  // unrotated: 720 becomes 0, while 360.5 and -90 are kept.
  if (ip == Angle && std::fmod(ip, 360.0) == 0.0)
    Rotate = 0.0;
  else
    Rotate = Angle;
}

int32_t TVXLayer::ViewToLayerX(int32_t X) {
  const int32_t dw = GetWidth();
  if (dw == 0 || !Owner) return 0;
  // The layer's offset is in image pixels, so it is scaled by the zoom before being taken from the
  // view position: PosX 100 at 50 percent removes 50 view pixels.
  const int32_t v = Owner->ViewToBitmapX(X - Trunc(PosX * Owner->GetZoomX() / 100.0));
  // Scales from display size to bitmap size: position 50 on a layer shown 200 wide, with a bitmap
  // 400 wide, is bitmap column 100.
  return Trunc(static_cast<double>(v) / dw * Bitmap->GetWidth());
}

int32_t TVXLayer::ViewToLayerY(int32_t Y) {
  const int32_t dh = GetHeight();
  if (dh == 0 || !Owner) return 0;
  const int32_t v = Owner->ViewToBitmapY(Y - Trunc(PosY * Owner->GetZoomY() / 100.0));
  return Trunc(static_cast<double>(v) / dh * Bitmap->GetHeight());
}

// The reverse of ViewToLayerX: bitmap column to display column, then to the view, then the zoomed
// offset. Both directions truncate, so a round trip can be off by a pixel.
int32_t TVXLayer::LayerToViewX(int32_t X) {
  if (!Owner || !Bitmap || Bitmap->GetWidth() == 0) return 0;
  return Owner->BitmapToViewX(Trunc(static_cast<double>(X) / Bitmap->GetWidth() * GetWidth())) +
         Trunc(PosX * Owner->GetZoomX() / 100.0);
}

int32_t TVXLayer::LayerToViewY(int32_t Y) {
  if (!Owner || !Bitmap || Bitmap->GetHeight() == 0) return 0;
  return Owner->BitmapToViewY(Trunc(static_cast<double>(Y) / Bitmap->GetHeight() * GetHeight())) +
         Trunc(PosY * Owner->GetZoomY() / 100.0);
}

// Builds all fields in memory, because the leading length is known only at the end, and then
// writes the raw bitmap after them. The field order, widths and padding must match LoadFromStream
// exactly; a change to one needs the same change in the other.
void TVXLayer::SaveToStream(TStream* Stream, bool WithBitmap) {
  std::vector<uint8_t> b;
  PutI32(b, 0);  // length, filled below
  PutBytes(b, GUID.data(), GUID.size());
  PutI32(b, Width);
  PutI32(b, Height);
  PutU8(b, Visible);
  PutU8(b, VisibleBox);
  PutU8(b, Selectable);
  PutI32(b, Transparency);
  PutI32(b, PosX);
  PutI32(b, PosY);
  PutI32(b, DrawnRect.Left);
  PutI32(b, DrawnRect.Top);
  PutI32(b, DrawnRect.Right);
  PutI32(b, DrawnRect.Bottom);
  PutU8(b, Cropped);
  PutU8(b, Locked);
  PutU8(b, Magnify.Enabled);
  // Zero padding; the reader skips the same 7 bytes here and 6 after Magnify.Source.
  b.insert(b.end(), 7, 0);
  PutF64(b, Magnify.Rate);
  PutU8(b, Magnify.Shape);
  PutU8(b, Magnify.Source);
  b.insert(b.end(), 6, 0);
  PutU8(b, Operation);
  // The user data field is kept in the layout but never carries an address.
  PutI32(b, 0);
  PutU8(b, ResampleFilter);
  PutU8(b, UseResampleFilter);
  PutI32(b, static_cast<int32_t>(Name.size()));
  PutBytes(b, Name.data(), Name.size());
  PutU8(b, IsMask);
  PutU8(b, DrawOuter);
  PutF64(b, Rotate);
  PutF64(b, RotateCenterX);
  PutF64(b, RotateCenterY);
  const bool withBitmap = WithBitmap && Bitmap;
  PutU8(b, withBitmap);
  int64_t bitmapSize = 0;
  if (withBitmap) bitmapSize = Bitmap->GetRawStreamSize();
  // The stored length counts its own four bytes and the bitmap. The limit is checked before the
  // first write, so a record that is too large leaves the stream untouched.
  const int64_t total = static_cast<int64_t>(b.size()) + bitmapSize;
  if (total > INT32_MAX) throw EWriteError("Layer record too large");
  const auto t = static_cast<uint32_t>(total);
  for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(t >> (8 * k));
  Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  if (withBitmap && !Bitmap->SaveRawToStream(nullptr, 0, Stream)) throw EWriteError("Cannot write the layer bitmap");
}

// Reads the whole record, parses it into locals, loads the bitmap and only then sets the fields. A
// truncated record or a bad name therefore raises with the layer unchanged, and a bad bitmap
// raises before any field is set.
void TVXLayer::LoadFromStream(TStream* Stream) {
  uint8_t lenBytes[4];
  Stream->ReadBuffer(lenBytes, 4);
  const uint32_t total =
      uint32_t{lenBytes[0]} | uint32_t{lenBytes[1]} << 8 | uint32_t{lenBytes[2]} << 16 | uint32_t{lenBytes[3]} << 24;
  const int64_t left = Stream->GetSize() - Stream->GetPosition();
  // The length includes its own four bytes, so less than 4 is impossible. Comparing with what the
  // stream still holds also stops a false length from causing a huge allocation.
  if (total < 4 || int64_t{total} - 4 > left) throw EReadError("Layer record is truncated");
  std::vector<uint8_t> data(total - 4);
  Stream->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  TRecordReader r(data.data(), data.size());
  TVXLayerID id;
  r.Bytes(id.data(), id.size());
  // Declarators in one declaration are evaluated left to right, so these reads follow the order of
  // the record.
  const int32_t w = r.I32(), h = r.I32();
  const bool visible = r.U8(), box = r.U8(), selectable = r.U8();
  const int32_t transparency = r.I32(), px = r.I32(), py = r.I32();
  TRect drawn;
  drawn.Left = r.I32();
  drawn.Top = r.I32();
  drawn.Right = r.I32();
  drawn.Bottom = r.I32();
  const bool cropped = r.U8(), locked = r.U8();
  TVXMagnify mag;
  mag.Enabled = r.U8();
  r.Skip(7);
  mag.Rate = r.F64();
  mag.Shape = r.U8();
  mag.Source = r.U8();
  r.Skip(6);
  const uint8_t op = r.U8();
  r.Skip(4);  // an address from another run means nothing here
  const uint8_t filter = r.U8();
  const bool useFilter = r.U8();
  const int32_t nameLen = r.I32();
  if (nameLen < 0 || nameLen > MaxLayerNameLength || static_cast<size_t>(nameLen) > r.Left())
    throw EReadError("Layer record has a bad name");
  String name(reinterpret_cast<const char*>(r.Here()), static_cast<size_t>(nameLen));
  r.Skip(static_cast<size_t>(nameLen));
  const bool isMask = r.U8(), drawOuter = r.U8();
  const double rot = r.F64(), rcx = r.F64(), rcy = r.F64();
  const bool hasBitmap = r.U8();
  // The bitmap takes all bytes left in the record. A layer without a bitmap of its own ignores
  // them; the stream is already past the record either way.
  if (hasBitmap && Bitmap) {
    if (!Bitmap->LoadRawFromStream(r.Here(), static_cast<int64_t>(r.Left()), nullptr))
      throw EReadError("Layer record has a bad bitmap");
  }
  GUID = id;
  Width = w;
  Height = h;
  Visible = visible;
  VisibleBox = box;
  Selectable = selectable;
  // Values from the record are brought into range: 300 becomes 255, and a filter number above
  // rfProjectWB becomes rfNone.
  Transparency = std::clamp(transparency, 0, 255);
  PosX = px;
  PosY = py;
  DrawnRect = drawn;
  Cropped = cropped;
  Locked = locked;
  Magnify = mag;
  Operation = op;
  ResampleFilter = filter <= rfProjectWB ? static_cast<TResampleFilter>(filter) : rfNone;
  UseResampleFilter = useFilter;
  Name = name;
  IsMask = isMask;
  DrawOuter = drawOuter;
  Rotate = rot;
  RotateCenterX = rcx;
  RotateCenterY = rcy;
}

// ---------------------------------------------------------------------------
// The view's layer list

void TVistrelView::ReplaceLayers(std::vector<std::unique_ptr<TVXLayer>>& Layers) {
  if (Layers.empty()) return;
  if (FCurrentLayer >= 0 && FCurrentLayer < GetLayerCount())
    FLayers[static_cast<size_t>(FCurrentLayer)]->Bitmap = FCurrentBitmap;
  // As in a change of the current layer, the selection follows the same image pixels;
  // it is saved before anything changes (saving it allocates).
  const bool carry = FSelectionExists;
  if (carry) PushSelection();
  FLayers.swap(Layers);
  // A null first entry means that the old bottom layer is to be kept: it is moved back from the
  // swapped-out list.
  if (!FLayers[0]) std::swap(FLayers[0], Layers[0]);
  EnterLayer(GetLayerCount() - 1, carry);
}

// Steps down to the nearest selectable layer: from 3, with 3 and 2 not selectable, it enters 1.
// Layer 0 is accepted in any case, so the current index may differ from the one asked for.
void TVistrelView::EnterLayer(int32_t Index, bool CarrySelection) {
  int32_t i = Index;
  while (i > 0 && !FLayers[static_cast<size_t>(i)]->Selectable) --i;
  FCurrentLayer = i;
  FCurrentBitmap = FLayers[static_cast<size_t>(i)]->Bitmap;
  FLegacyTBitmap = FCurrentBitmap->GetHostBitmapWrapped() ? FCurrentBitmap->GetHostBitmap() : nullptr;
  // The saved selection is restored only after the bitmap pointers have moved to the new layer.
  if (CarrySelection) PopSelection(true, 2);
  NotifyBitmapChange();
  Update();
}

TVXLayer* TVistrelView::GetLayer(int32_t Index) {
  // Raises on a bad index, where SetCurrentLayer and RemoveLayer just return. The returned layer
  // still belongs to the list.
  if (Index < 0 || Index >= GetLayerCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FLayers[static_cast<size_t>(Index)].get();
}

void TVistrelView::SetCurrentLayer(int32_t Index) {
  if (Index < 0 || Index >= GetLayerCount() || Index == FCurrentLayer) return;
  if (FCurrentLayer >= 0 && FCurrentLayer < GetLayerCount()) FLayers[static_cast<size_t>(FCurrentLayer)]->Bitmap = FCurrentBitmap;
  // The selection follows the same image pixels into the new layer.
  const bool carry = FSelectionExists;
  if (carry) PushSelection();
  EnterLayer(Index, carry);
}

int32_t TVistrelView::AddLayer() {
  // The new layer takes the size and format of the current bitmap, and goes on top of the list.
  FLayers.push_back(std::make_unique<TVXLayer>(this, false, FCurrentBitmap));
  const int32_t index = GetLayerCount() - 1;
  SetCurrentLayer(index);
  FillWithBackground();
  return index;
}

void TVistrelView::RemoveLayer(int32_t Index) {
  if (GetLayerCount() < 2 || Index < 0 || Index >= GetLayerCount()) return;
  // Done before erasing, so that a removed current layer frees the bitmap really in use.
  FLayers[static_cast<size_t>(FCurrentLayer)]->Bitmap = FCurrentBitmap;
  int32_t removed = 1;
  if (Index + 1 < GetLayerCount() && FLayers[static_cast<size_t>(Index) + 1]->IsMask) {
    // A mask directly above goes with its layer. It is erased first, so Index still points at the
    // layer itself.
    FLayers.erase(FLayers.begin() + Index + 1);
    removed = 2;
  }
  FLayers.erase(FLayers.begin() + Index);
  // The current bitmap may have gone with the removed layers: the view always
  // switches to a layer that exists, so it never keeps a freed bitmap.
  const int32_t old = FCurrentLayer;
  int32_t target;
  // Removing layer 1 and its mask 2 from five layers: a current layer 4 becomes 2, layer 0 stays
  // 0, and layer 2, itself removed, gives way to 1.
  if (old >= Index && old < Index + removed)
    target = std::min(Index, GetLayerCount() - 1);
  else if (old >= Index + removed)
    target = old - removed;
  else
    target = old;
  // With no current layer, SetCurrentLayer neither returns early on an equal index nor stores the
  // old, perhaps freed, bitmap pointer into a remaining layer.
  FCurrentLayer = -1;
  SetCurrentLayer(target);
}

void TVistrelView::ClearLayers() {
  if (GetLayerCount() > 1) {
    FLayers[static_cast<size_t>(FCurrentLayer)]->Bitmap = FCurrentBitmap;
    while (GetLayerCount() > 1) FLayers.pop_back();
    // As in RemoveLayer, this forces a real switch and keeps the old bitmap pointer out of layer
    // 0.
    FCurrentLayer = -1;
    SetCurrentLayer(0);
    FLayers[0]->SetDefaults();
  }
  FillWithBackground();
}

void TVistrelView::SyncLayers() {
  // Only a TBitmap that holds the pixels is re-wrapped: one kept aside while the
  // pixels live in memory (a format it cannot carry) would replace them.
  if (FCurrentBitmap->GetHostBitmapWrapped() && FCurrentBitmap->GetHostBitmap() &&
      FCurrentBitmap->GetLocation() == vxTBitmap)
    FCurrentBitmap->WrapTBitmap(FCurrentBitmap->GetHostBitmap(), false);
  if (FCurrentLayer >= 0 && FCurrentLayer < GetLayerCount())
    FLayers[static_cast<size_t>(FCurrentLayer)]->Bitmap = FCurrentBitmap;
  // The image size follows the bottom layer, whichever layer is current.
  FImageWidth = FLayers[0]->Bitmap->GetWidth();
  FImageHeight = FLayers[0]->Bitmap->GetHeight();
}

// Searches from the top layer down and returns -1 when nothing is hit. Where a layer has alpha, a
// fully transparent pixel lets the search go on below, unless vxsoSelectTranspLayers is set.
int32_t TVistrelView::FindLayerAt(int32_t X, int32_t Y, bool SelectableOnly) {
  for (int32_t i = GetLayerCount() - 1; i >= 0; --i) {
    TVXLayer* l = FLayers[static_cast<size_t>(i)].get();
    if (SelectableOnly && !l->Selectable) continue;
    if (!l->Visible) continue;
    if (X < l->DrawnRect.Left || X > l->DrawnRect.Right || Y < l->DrawnRect.Top || Y > l->DrawnRect.Bottom) continue;
    if (!l->Bitmap->HasAlphaChannel() || FSelectionOptions.Contains(vxsoSelectTranspLayers)) return i;
    // The drawn rectangle includes its right and bottom edges, which can map one past the last
    // pixel, so the position is clamped. The inner max keeps the range valid for an empty bitmap.
    const int32_t lx = std::clamp(l->ViewToLayerX(X), 0, std::max(0, l->Bitmap->GetWidth() - 1));
    const int32_t ly = std::clamp(l->ViewToLayerY(Y), 0, std::max(0, l->Bitmap->GetHeight() - 1));
    if (l->Bitmap->GetAlpha(lx, ly) != 0) return i;
  }
  return -1;
}

// Tests the shape only: a rotated layer by its four corners, any other by its drawn rectangle,
// edges included. Unlike FindLayerAt it ignores alpha and Selectable.
bool TVistrelView::IsOnLayer(int32_t X, int32_t Y, int32_t Index) {
  if (Index < 0 || Index >= GetLayerCount()) return false;
  TVXLayer* l = FLayers[static_cast<size_t>(Index)].get();
  if (!l->Visible) return false;
  if (l->Rotate != 0.0) return VXPointInPolygon(X, Y, std::span<const TPoint>(l->RotatedCorners.data(), 4));
  return X >= l->DrawnRect.Left && X <= l->DrawnRect.Right && Y >= l->DrawnRect.Top && Y <= l->DrawnRect.Bottom;
}

void TVistrelView::DoLayerNotify(int32_t Layer, TVXLayerEvent Event) {
  if (OnLayerNotify) OnLayerNotify(this, Layer, Event);
}

namespace {
// Makes each chosen layer current in turn and the old current layer current again
// afterwards, however the work ends.
struct TCurrentLayerKeeper {
  TVistrelView* View;
  int32_t Old;
  explicit TCurrentLayerKeeper(TVistrelView* V) : View(V), Old(V->GetCurrentLayerIndex()) {}
  // The index is capped in case the list became shorter during the work.
  ~TCurrentLayerKeeper() { View->SetCurrentLayer(std::min(Old, View->GetLayerCount() - 1)); }
};
}  // namespace

// Turns a display size into real pixels. An Index of -1 takes every layer, here and in the two
// methods below.
void TVistrelView::LayersFixSizes(int32_t Index) {
  TCurrentLayerKeeper keep(this);
  for (int32_t i = 0; i < GetLayerCount(); ++i) {
    if (Index != -1 && i != Index) continue;
    TVXLayer* l = GetLayer(i);
    if (l->Width == 0 && l->Height == 0) continue;
    SetCurrentLayer(i);
    const int32_t w = l->GetWidth(), h = l->GetHeight();
    GetProc()->Resample(w, h, l->UseResampleFilter ? l->ResampleFilter : FZoomFilter);
    // The pixels now have the display size, so the explicit size is dropped and the bitmap's own
    // applies.
    l->Width = l->Height = 0;
  }
}

void TVistrelView::LayersCropBorders(int32_t Index) {
  TCurrentLayerKeeper keep(this);
  for (int32_t i = 0; i < GetLayerCount(); ++i) {
    if (Index != -1 && i != Index) continue;
    SetCurrentLayer(i);
    GetProc()->CropTransparentBorder();
  }
}

void TVistrelView::LayersFixRotations(int32_t Index) {
  TCurrentLayerKeeper keep(this);
  for (int32_t i = 0; i < GetLayerCount(); ++i) {
    if (Index != -1 && i != Index) continue;
    TVXLayer* l = GetLayer(i);
    if (l->Rotate == 0.0) continue;
    LayersFixSizes(i);
    // LayersFixSizes puts the earlier current layer back when it returns, so this layer has to be
    // selected again.
    SetCurrentLayer(i);
    // Taken before the rotation enlarges the bitmap, since the corners below are those of the
    // unrotated layer.
    const int32_t w = l->GetWidth(), h = l->GetHeight();
    // Corners uncovered by the rotation become transparent.
    l->Bitmap->GetAlphaChannel();
    GetProc()->Rotate(l->Rotate, true, 0, -1);
    std::array<TPoint, 4> pts{TPoint{0, 0}, TPoint{w, 0}, TPoint{w, h}, TPoint{0, h}};
    VXRotatePoints(pts, Trunc(w * l->RotateCenterX), Trunc(h * l->RotateCenterY), l->Rotate);
    int32_t minX = pts[0].X, minY = pts[0].Y;
    for (const TPoint& p : pts) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
    }
    // The smallest rotated corner is where the enlarged bitmap begins relative to the old origin.
    // A 100 by 50 layer turned 90 degrees about its centre covers x 25 to 75 and y -25 to 75, so
    // it moves by 25 and -25.
    l->PosX += minX;
    l->PosY += minY;
    l->Width = l->Height = 0;
    l->Rotate = 0.0;
    TRect box;
    VXFindOpaqueBounds(l->Bitmap, box);
    GetProc()->CropToRect(box);
    // Cropping moves the bitmap's origin to the corner of the opaque box; adding that corner keeps
    // the visible pixels in place.
    l->PosX += box.Left;
    l->PosY += box.Top;
  }
}
