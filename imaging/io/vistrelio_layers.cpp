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
#include "vxrefuse.h"
#include "vxcodecbytes.h"
#include "vxpicturetotal.h"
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

// The bytes [Start, Stop) of another stream, read in place (a large stored picture
// is not copied first) as a stream of their own.
class TSpanStream : public TStream {
 public:
  TSpanStream(TStream* Source, int64_t Start, int64_t Stop) : FSource(Source), FStart(Start), FSize(Stop - Start) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::min(Count, FSize - FPosition);
    if (Count > 0 && n <= 0) FWantedMore = true;
    if (n <= 0) return 0;
    FSource->SetPosition(FStart + FPosition);
    const int64_t got = std::max<int64_t>(FSource->Read(Buffer, n), 0);
    FPosition += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("layer image is read-only"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    FPosition = std::max<int64_t>(base + Offset, 0);
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }
  // Whether a reader asked for bytes past the end: its data goes on beyond them.
  bool WantedMore() const { return FWantedMore; }

 private:
  TStream* FSource;
  int64_t FStart, FSize;
  int64_t FPosition = 0;
  bool FWantedMore = false;
};

// Inflated zlib data read forward. Its size is unknown until all of it is inflated,
// so asking for it raises: readers then take the data as it comes.
class TInflateStream : public TStream {
 public:
  explicit TInflateStream(TStream* Source) : FZ(Source) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FZ.Read(Buffer, Count); }
  int64_t Write(const void*, int64_t) override { throw EWriteError("layer image is read-only"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soEnd) throw EStreamError("size of inflated data unknown");
    return FZ.Seek(Offset, Origin);
  }
  int64_t GetSize() override { throw EStreamError("size of inflated data unknown"); }

 private:
  TZDecompressionStream FZ;
};

// An image stored as a compressed raw bitmap stream: a length, then that many bytes
// of zlib data. A length that runs past the image's span is a cut (or overlapping)
// image.
TSpanStream PackedRawImage(TStream* Stream, const TImageSpan& Span) {
  TSpanStream span(Stream, Span.Start, Span.Stop);
  TFieldReader r(&span);
  const int32_t n = r.Length();
  return TSpanStream(Stream, Span.Start + 4, Span.Start + 4 + n);
}

// The picture size an entry's image states before its pixels: the head of the raw
// bitmap stream, or what the format's reader takes from its header.
struct TPictureSize {
  int64_t Width = 0, Height = 0;
  int64_t Pixels() const { return Width * Height; }
};

// Deflate makes at most about 1032 bytes of 1: rows that the compressed data could not
// hold are refused before they are allocated.
constexpr int64_t MaxInflateRatio = 1032;

// The size the head of a compressed raw bitmap stream states.
TPictureSize RawStatedSize(TStream* Stream, const TImageSpan& Span) {
  TSpanStream packed = PackedRawImage(Stream, Span);
  TInflateStream raw(&packed);
  uint8_t head[20];
  if (raw.Read(head, 20) != 20 || std::memcmp(head, "TVXBITMAPRAW", 12) != 0)
    throw ELayersFile("bad layer image in layers file");
  const uint32_t paletteLen = VXGetLE32(head + 16);
  if (paletteLen > 256) throw ELayersFile("bad layer image in layers file");
  uint8_t rest[3 * 256 + 55];
  const int64_t want = int64_t{paletteLen} * 3 + 55;
  if (raw.Read(rest, want) != want) throw ELayersFile("bad layer image in layers file");
  const uint8_t* h = rest + want - 55;
  const auto width = static_cast<int32_t>(VXGetLE32(h)), height = static_cast<int32_t>(VXGetLE32(h + 4));
  const auto format = static_cast<TVXPixelFormat>(h[8]);
  const auto alignBits = static_cast<int32_t>(VXGetLE32(h + 51));
  if (width < 0 || height < 0 || h[8] > vx32RGB || alignBits < 8 || alignBits > 1024 || alignBits % 8 != 0)
    throw ELayersFile("bad layer image in layers file");
  if (VXRowLength(width, VXBitsOf(format), alignBits) * height > packed.GetSize() * MaxInflateRatio + 4096)
    throw ELayersFile("layer image larger than its data in layers file");
  return {width, height};
}

TPictureSize StatedSize(TStream* Stream, int32_t ImageFormat, const TImageSpan& Span, bool IsMask) {
  if (ImageFormat == -1) return RawStatedSize(Stream, Span);
  TSpanStream image(Stream, Span.Start, Span.Stop);
  TVistrelIO io(nullptr);
  io.SetNativePixelFormat(IsMask);
  io.ParamsFromStreamFormat(&image, ImageFormat);
  const TIOParamsVals* p = io.GetParams();
  if (io.GetAborting() || p->FileType != ImageFormat || p->Width <= 0 || p->Height <= 0)
    throw ELayersFile("bad layer image in layers file");
  return {p->Width, p->Height};
}

// Refuses a stack whose pictures together pass the library's picture bound, or
// whose display sizes and positions make a flattened picture (layer 0 and every
// layer not cropped to it, from the origin) that passes it. Every layer, cropped or
// not, must lie within the widest picture side of the origin.
void CheckStack(const std::vector<TLayerEntry>& Entries, const std::vector<TPictureSize>& Sizes) {
  int64_t pixels = 0, right = 1, bottom = 1;
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TLayerEntry& e = Entries[i];
    if (!VXAddPicturePixels(pixels, Sizes[i].Pixels())) throw ELayersFile("layers too large in layers file");
    const int64_t w = e.Width != 0 ? e.Width : Sizes[i].Width, h = e.Height != 0 ? e.Height : Sizes[i].Height;
    const int64_t r = int64_t{e.PosX} + w, b = int64_t{e.PosY} + h;
    if (w * h > kVXMaxCodecPixels || e.PosX < -kVXMaxCodecSide || e.PosY < -kVXMaxCodecSide ||
        r > kVXMaxCodecSide || b > kVXMaxCodecSide)
      throw ELayersFile("layer placed out of bounds in layers file");
    if (i == 0 || !e.Cropped) {
      right = std::max(right, r);
      bottom = std::max(bottom, b);
    }
  }
  if (right * bottom > kVXMaxCodecPixels) throw ELayersFile("layers too large in layers file");
}

// Decodes an entry's image straight into the picture its layer keeps. An image whose
// data ends before its picture does (the reader asked for more than its bytes, or
// found them short) is cut: the readers keep such pictures, a layers file does not.
void ReadImage(TStream* Stream, int32_t ImageFormat, const TImageSpan& Span, bool IsMask, TVXBitmap* Bitmap) {
  if (ImageFormat == -1) {
    TSpanStream packed = PackedRawImage(Stream, Span);
    TInflateStream raw(&packed);
    if (!Bitmap->LoadRawFromStream(nullptr, 0, &raw)) throw ELayersFile("bad layer image in layers file");
    return;
  }
  TSpanStream image(Stream, Span.Start, Span.Stop);
  TVistrelIO io(nullptr);
  io.AttachToBitmap(Bitmap);
  // A mask layer keeps its 8-bit grey pixels.
  io.SetNativePixelFormat(IsMask);
  io.LoadFromStreamFormat(&image, ImageFormat);
  if (io.GetAborting() || io.GetParams()->FileType != ImageFormat) throw ELayersFile("bad layer image in layers file");
  if (image.WantedMore() || io.GetParams()->DataEndedEarly) throw ELayersFile("cut layer image in layers file");
}

// The fields that a layers file of an older version leaves out keep layer 0's values,
// as does what no version stores (its identity and rotation).
void KeepLayerZero(TVXLayer* Old, TVXLayer* L) {
  L->GUID = Old->GUID;
  L->Rotate = Old->Rotate;
  L->RotateCenterX = Old->RotateCenterX;
  L->RotateCenterY = Old->RotateCenterY;
  L->KeepScaledRender = Old->KeepScaledRender;
  L->Magnify.Source = Old->Magnify.Source;
  L->ResampleFilter = Old->ResampleFilter;
  L->UseResampleFilter = Old->UseResampleFilter;
  L->Name = Old->Name;
  L->IsMask = Old->IsMask;
  L->Selectable = Old->Selectable;
  L->DrawOuter = Old->DrawOuter;
}

void ApplyEntry(TVXLayer* L, const TLayerEntry& E) {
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
    if (!E.UserData.empty()) {
      void* data = std::malloc(E.UserData.size());
      if (!data) throw EOutOfMemory("Out of memory");
      std::memcpy(data, E.UserData.data(), E.UserData.size());
      L->SetUserData(data, static_cast<int32_t>(E.UserData.size()));
    }
    L->IsMask = E.IsMask;
  }
  if (E.HasV4) L->Selectable = E.Selectable;
  if (E.HasV6) L->DrawOuter = E.DrawOuter;
  L->DrawnRect = TRect{};
}

// Holds the view's updates while its stack is replaced.
struct TUpdateLock {
  TVistrelView* View;
  explicit TUpdateLock(TVistrelView* V) : View(V) { View->LockUpdate(); }
  ~TUpdateLock() { View->UnlockUpdateNoRefresh(); }
  TUpdateLock(const TUpdateLock&) = delete;
  TUpdateLock& operator=(const TUpdateLock&) = delete;
};

// Reads and checks the whole file and builds its layer stack aside; raises when the
// file is refused. Nothing of the view changes here.
std::vector<std::unique_ptr<TVXLayer>> ReadStack(TVistrelView* View, TStream* Stream, int32_t Version,
                                                 int32_t ImageFormat, std::vector<TLayerEntry>& Entries,
                                                 TFieldReader& R) {
  std::vector<uint64_t> positions;
  for (TLayerEntry& e : Entries) {
    ReadEntry(R, Version, e);
    positions.push_back(R.U64());
  }
  const std::vector<TImageSpan> spans = ImageSpans(positions, R.Size());
  // Every picture's size is known before any is decoded.
  std::vector<TPictureSize> sizes;
  for (size_t i = 0; i < Entries.size(); ++i)
    sizes.push_back(StatedSize(Stream, ImageFormat, spans[i], Entries[i].IsMask));
  CheckStack(Entries, sizes);

  std::vector<std::unique_ptr<TVXLayer>> stack;
  stack.reserve(std::max<size_t>(Entries.size(), 1));
  TVXLayer* old0 = View->GetLayer(0);
  for (size_t i = 0; i < Entries.size(); ++i) {
    // The picture is the library's own storage, decoded in place: wrapping a framework
    // bitmap would mean a copy into it.
    auto bitmap = std::make_unique<TVXBitmap>();
    ReadImage(Stream, ImageFormat, spans[i], Entries[i].IsMask, bitmap.get());
    // A reader may have found another size than its header stated.
    sizes[i] = {bitmap->GetWidth(), bitmap->GetHeight()};
    CheckStack(Entries, sizes);
    stack.push_back(std::make_unique<TVXLayer>(View, true, bitmap.release()));
    if (i == 0) KeepLayerZero(old0, stack.back().get());
    ApplyEntry(stack.back().get(), Entries[i]);
  }
  return stack;
}

}  // namespace

bool VXLoadLayersFromStream(TVistrelView* View, TStream* Stream, TVistrelIO* IO) {
  if (!View || !Stream) return false;
  bool read = false;
  try {
    // Running out while reading is a refusal, noted as one; the view stays as it was.
    read = VXRefuseOnExhaustion([&] {
      const int64_t start = Stream->GetPosition();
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
      if (count < 0 || count > MaxLayers || int64_t{count} * 43 > r.Left()) return false;
      std::vector<TLayerEntry> entries(static_cast<size_t>(count));
      std::vector<std::unique_ptr<TVXLayer>> stack = ReadStack(View, Stream, version, imageFormat, entries, r);
      const int64_t afterEntries = r.Position();
      // Everything was read: only now the view's stack is replaced, in one step.
      // No entries at all leave layer 0 alone and remove the others.
      TVXLayer* old0 = View->GetLayer(0);
      if (stack.empty()) stack.emplace_back();
      TVXLayer* new0 = stack[0].get();
      const bool carryUserData = new0 && version < 3;
      if (carryUserData) std::swap(new0->UserData, old0->UserData), std::swap(new0->UserDataLen, old0->UserDataLen);
      TVXLayer* newTop = stack.back() ? stack.back().get() : old0;
      TUpdateLock lock(View);
      try {
        View->ReplaceLayers(stack);
      } catch (...) {
        // Once the new stack is in place, only showing it failed; before that, nothing
        // changed and layer 0 takes its data back.
        if (View->GetLayer(View->GetLayerCount() - 1) != newTop) {
          if (carryUserData)
            std::swap(new0->UserData, old0->UserData), std::swap(new0->UserDataLen, old0->UserDataLen);
          throw;
        }
      }
      Stream->SetPosition(afterEntries);
      return true;
    });
  } catch (...) {
    // A damaged stream or a file that cannot be read is a failed load, no refusal:
    // the view stays as it was.
    return false;
  }
  if (!read) return false;
  try {
    if (IO) {
      IO->GetParams()->Width = View->GetLayer(0)->Bitmap->GetWidth();
      IO->GetParams()->Height = View->GetLayer(0)->Bitmap->GetHeight();
    }
    View->NotifyBitmapChange();
    View->Update();
  } catch (...) {
    // The new stack is in place and the load is whole; only showing it failed (the
    // next paint shows it), which is no refusal of the load.
  }
  return true;
}

bool VXLoadLayersFromFile(TVistrelView* View, const String& FileName, TVistrelIO* IO) {
  TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return VXLoadLayersFromStream(View, &f, IO);
}
