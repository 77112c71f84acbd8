// The layers file ("VISTRELLAYERS"): a whole layer stack with the image of every
// layer, read into a single-image view. The reader parses and decodes everything
// first, checking every count, length and position against the stream, and changes
// the view only when the whole file was good.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sysutils.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "vxstreams.h"
#include "vxzlib.h"

namespace {

// The file is refused; the view stays as it was.
class ELayersFile : public Exception {
 public:
  using Exception::Exception;
};

constexpr int32_t MaxLayers = 10000;

// Reads fields from the stream, never past its end.
class TFieldReader {
 public:
  explicit TFieldReader(TStream* S) : FStream(S), FSize(S->GetSize()) {}
  int64_t Position() { return FStream->GetPosition(); }
  int64_t Left() { return FSize - Position(); }
  int64_t Size() const { return FSize; }
  void Bytes(void* Out, int64_t Count) {
    if (Count < 0 || Count > Left() || FStream->Read(Out, Count) != Count) throw ELayersFile("truncated layers file");
  }
  uint8_t U8() {
    uint8_t v;
    Bytes(&v, 1);
    return v;
  }
  bool Bool() { return U8() != 0; }
  int32_t I32() {
    uint8_t b[4];
    Bytes(b, 4);
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  }
  uint64_t U64() {
    uint8_t b[8];
    Bytes(b, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
  }
  double F64() {
    const uint64_t u = U64();
    double d;
    std::memcpy(&d, &u, 8);
    if (!std::isfinite(d)) throw ELayersFile("bad number in layers file");
    return d;
  }
  // A length that must fit in what is left of the stream.
  int32_t Length() {
    const int32_t n = I32();
    if (n < 0 || n > Left()) throw ELayersFile("bad length in layers file");
    return n;
  }

 private:
  TStream* FStream;
  int64_t FSize;
};

struct TLayerEntry {
  bool Visible = true, VisibleBox = true, Cropped = false, Locked = false;
  int32_t Transparency = 255, PosX = 0, PosY = 0;
  TVXMagnify Magnify;
  bool HasMagnifySource = false;
  uint8_t Operation = 0;
  int32_t Width = 0, Height = 0;
  bool HasV3 = false, HasV4 = false, HasV6 = false;
  uint8_t ResampleFilter = 0;
  bool UseResampleFilter = false;
  String Name;
  std::vector<uint8_t> UserData;
  bool IsMask = false, Selectable = true, DrawOuter = false;
  std::unique_ptr<TVXBitmap> Bitmap;
};

void ReadEntry(TFieldReader& R, int32_t Version, TLayerEntry& E) {
  E.Visible = R.Bool();
  E.VisibleBox = R.Bool();
  E.Transparency = R.I32();
  E.PosX = R.I32();
  E.PosY = R.I32();
  E.Cropped = R.Bool();
  E.Locked = R.Bool();
  E.Magnify.Enabled = R.Bool();
  E.Magnify.Rate = R.F64();
  E.Magnify.Shape = R.U8();
  if (Version >= 3) {
    E.HasMagnifySource = true;
    E.Magnify.Source = R.U8();
  }
  E.Operation = R.U8();
  E.Width = R.I32();
  E.Height = R.I32();
  if (Version >= 3) {
    E.HasV3 = true;
    E.ResampleFilter = R.U8();
    E.UseResampleFilter = R.Bool();
    const int32_t n = R.Length();
    E.Name.resize(static_cast<size_t>(n));
    R.Bytes(E.Name.data(), n);
    const int32_t u = R.I32();
    if (u > 0) {
      if (u > R.Left()) throw ELayersFile("bad user data length in layers file");
      E.UserData.resize(static_cast<size_t>(u));
      R.Bytes(E.UserData.data(), u);
    }
    E.IsMask = R.Bool();
  }
  if (Version >= 4) {
    E.HasV4 = true;
    E.Selectable = R.Bool();
  }
  if (Version >= 6) {
    E.HasV6 = true;
    E.DrawOuter = R.Bool();
  }
  // Values the view could not draw are refused rather than stored.
  if (E.Transparency < 0 || E.Transparency > 255 || E.Width < 0 || E.Height < 0 || E.Operation > 37 ||
      E.Magnify.Shape > 1 || E.Magnify.Source > 1 || E.ResampleFilter > static_cast<uint8_t>(rfProjectWB))
    throw ELayersFile("bad layer field in layers file");
}

// Where one entry's image lies in the stream.
struct TImageSpan {
  int64_t Start = 0, Stop = 0;
};

// An entry's image data runs from its position to the next image's position (the
// last one to the end of the stream), and each image is decoded from those bytes
// alone. Entries that point at one image are refused: each would decode it again,
// and a small file could name a large picture many times over.
std::vector<TImageSpan> ImageSpans(const std::vector<uint64_t>& Positions, int64_t Size) {
  for (const uint64_t p : Positions)
    if (p >= static_cast<uint64_t>(Size)) throw ELayersFile("bad image position in layers file");
  std::vector<uint64_t> sorted = Positions;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw ELayersFile("layers share an image in layers file");
  std::vector<TImageSpan> spans;
  for (const uint64_t p : Positions) {
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), p);
    spans.push_back({static_cast<int64_t>(p), next == sorted.end() ? Size : static_cast<int64_t>(*next)});
  }
  return spans;
}

void ReadImage(TStream* Stream, int32_t ImageFormat, const TImageSpan& Span, TLayerEntry& E) {
  std::vector<uint8_t> data(static_cast<size_t>(Span.Stop - Span.Start));
  Stream->SetPosition(Span.Start);
  if (Stream->Read(data.data(), static_cast<int64_t>(data.size())) != static_cast<int64_t>(data.size()))
    throw ELayersFile("truncated layers file");
  TFixedMemoryStream own(data.data(), static_cast<int64_t>(data.size()));
  E.Bitmap = std::make_unique<TVXBitmap>();
  if (ImageFormat == -1) {
    TFieldReader r(&own);
    const int32_t n = r.Length();
    std::vector<uint8_t> raw;
    VXDecompressBuffer(data.data() + 4, n, raw, 0);
    if (!E.Bitmap->LoadRawFromStream(raw.data(), static_cast<int64_t>(raw.size()), nullptr))
      throw ELayersFile("bad layer image in layers file");
    return;
  }
  TVistrelIO io(nullptr);
  io.AttachToBitmap(E.Bitmap.get());
  // A mask layer keeps its 8-bit grey pixels.
  io.SetNativePixelFormat(E.IsMask);
  io.LoadFromStreamFormat(&own, ImageFormat);
  if (io.GetAborting() || io.GetParams()->FileType != ImageFormat) throw ELayersFile("bad layer image in layers file");
}

void ApplyEntry(TVXLayer* L, TLayerEntry& E) {
  L->Visible = E.Visible;
  L->VisibleBox = E.VisibleBox;
  L->Transparency = E.Transparency;
  L->PosX = E.PosX;
  L->PosY = E.PosY;
  L->Cropped = E.Cropped;
  L->Locked = E.Locked;
  const uint8_t source = L->Magnify.Source;
  L->Magnify = E.Magnify;
  if (!E.HasMagnifySource) L->Magnify.Source = source;
  L->Operation = E.Operation;
  L->Width = E.Width;
  L->Height = E.Height;
  if (E.HasV3) {
    L->ResampleFilter = static_cast<TResampleFilter>(E.ResampleFilter);
    L->UseResampleFilter = E.UseResampleFilter;
    L->Name = E.Name;
    void* data = nullptr;
    if (!E.UserData.empty()) {
      data = std::malloc(E.UserData.size());
      if (data) std::memcpy(data, E.UserData.data(), E.UserData.size());
    }
    L->SetUserData(data, data ? static_cast<int32_t>(E.UserData.size()) : 0);
    L->IsMask = E.IsMask;
  }
  if (E.HasV4) L->Selectable = E.Selectable;
  if (E.HasV6) L->DrawOuter = E.DrawOuter;
  L->DrawnRect = TRect{};
  // Copied: the layer's bitmap may wrap a framework bitmap that the view keeps.
  L->Bitmap->Assign(E.Bitmap.get());
}

}  // namespace

bool VXLoadLayersFromStream(TVistrelView* View, TStream* Stream, TVistrelIO* IO) {
  if (!View || !Stream) return false;
  const int64_t start = Stream->GetPosition();
  std::vector<TLayerEntry> entries;
  try {
    TFieldReader r(Stream);
    char magic[13];
    if (r.Left() < 25) return false;
    r.Bytes(magic, 13);
    if (std::memcmp(magic, "VISTRELLAYERS", 13) != 0) {
      Stream->SetPosition(start);
      return false;
    }
    const int32_t version = r.I32();
    const int32_t imageFormat = r.I32();
    const int32_t count = r.I32();
    if (version <= 0) return false;
    // An image stored as layers, objects or both would bring this reader back in.
    if (imageFormat != -1 &&
        (imageFormat <= 0 || imageFormat == vxftVector || imageFormat == vxftLayers ||
         imageFormat == vxftLayersAndObjects))
      return false;
    // Every entry takes at least 43 bytes besides its image.
    // No entries at all leaves layer 0 alone and removes the others.
    if (count < 0 || count > MaxLayers || int64_t{count} * 43 > r.Left()) return false;
    entries.resize(static_cast<size_t>(count));
    std::vector<uint64_t> positions;
    for (TLayerEntry& e : entries) {
      ReadEntry(r, version, e);
      positions.push_back(r.U64());
    }
    const int64_t afterEntries = r.Position();
    const std::vector<TImageSpan> spans = ImageSpans(positions, r.Size());
    for (size_t i = 0; i < entries.size(); ++i) ReadImage(Stream, imageFormat, spans[i], entries[i]);
    Stream->SetPosition(afterEntries);
  } catch (const std::exception&) {
    return false;
  }
  // Everything was read: only now the view's stack is replaced.
  View->LockUpdate();
  for (int32_t i = View->GetLayerCount() - 1; i > 0; --i) View->RemoveLayer(i);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) View->AddLayer();
    ApplyEntry(View->GetLayer(static_cast<int32_t>(i)), entries[i]);
  }
  View->SetCurrentLayer(View->GetLayerCount() - 1);
  View->UnlockUpdateNoRefresh();
  if (IO) {
    IO->GetParams()->Width = View->GetLayer(0)->Bitmap->GetWidth();
    IO->GetParams()->Height = View->GetLayer(0)->Bitmap->GetHeight();
  }
  View->NotifyBitmapChange();
  View->Update();
  return true;
}

bool VXLoadLayersFromFile(TVistrelView* View, const String& FileName, TVistrelIO* IO) {
  TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return VXLoadLayersFromStream(View, &f, IO);
}
