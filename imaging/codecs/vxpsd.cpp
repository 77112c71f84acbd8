// The PSD codec: the section walk of the reader (header, colour-mode data, image
// resources, layer records and channel data, composite), the channel decoder per
// mode and depth, PackBits, and the writer of resources, layers and composite.
#include "vxpsd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "jpegfilt.h"
#include "vxcodecbytes.h"
#include "vxpicturetotal.h"
#include "vxicc.h"
#include "vxsettings.h"
#include "vxwritecopy.h"
#include "vxzlib.h"

namespace {

constexpr int64_t kMaxLayers = 4096;

bool HeaderOk(const uint8_t* h) {
  const int channels = VXGetBE16(h + 12), depth = VXGetBE16(h + 22), mode = VXGetBE16(h + 24);
  return std::memcmp(h, "8BPS", 4) == 0 && VXGetBE16(h + 4) == 1 && channels >= 1 && channels <= 24 &&
         depth >= 1 && depth <= 16 && mode <= 9;
}

// The pixel format of a mode and depth; vxNoFormat when nothing is decoded.
TVXPixelFormat FormatOf(int Mode, int Depth) {
  if (Depth == 1) return Mode == 0 ? vx1g : vxNoFormat;
  if (Depth == 8) {
    switch (Mode) {
      case 1: case 8: return vx8g;
      case 2: return vx8p;
      case 3: return vx24RGB;
      case 4: return vxCMYK;
      case 9: return vxCIELab;
      default: return vxNoFormat;
    }
  }
  if (Depth == 16) {
    switch (Mode) {
      case 1: case 8: return vx16g;
      case 3: return vxRGB48;
      case 4: return vxCMYK;
      case 9: return vxCIELab;
      default: return vxNoFormat;
    }
  }
  return vxNoFormat;
}

// Whether B keeps pixels of format F where it keeps its pixels: a TBitmap (a view's
// picture) holds 1, 8, 24 and 32-bit pixels only.
bool Holds(TVXBitmap* B, TVXPixelFormat F) {
  return B->GetLocation() != vxTBitmap || F == vx1g || F == vx8p || F == vx8g || F == vx24RGB || F == vx32RGB;
}

int ColourChannels(int Mode) {
  switch (Mode) {
    case 3: case 9: return 3;
    case 4: return 4;
    default: return 1;
  }
}

// A bounded view of the stream: reads past End fail.
class TSection {
 public:
  TSection(TStream* S, int64_t End) : FS(S), FEnd(std::min(End, S->GetSize())) {}
  int64_t Left() const { return FEnd - FS->GetPosition(); }
  bool Read(void* Dest, int64_t N) { return N >= 0 && N <= Left() && VXReadExact(FS, Dest, N); }
  bool U8(uint32_t& V) {
    uint8_t b;
    if (!Read(&b, 1)) return false;
    V = b;
    return true;
  }
  bool U16(uint32_t& V) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    V = VXGetBE16(b);
    return true;
  }
  bool U32(uint32_t& V) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    V = VXGetBE32(b);
    return true;
  }
  bool Skip(int64_t N) {
    if (N < 0 || N > Left()) return false;
    FS->Seek(N, TSeekOrigin::soCurrent);
    return true;
  }
  int64_t End() const { return FEnd; }

 private:
  TStream* FS;
  int64_t FEnd;
};

// Unpacks PackBits data into Out (Count bytes; missing bytes stay 0).
void UnpackBits(const uint8_t* In, size_t N, uint8_t* Out, size_t Count) {
  size_t i = 0, o = 0;
  while (i < N && o < Count) {
    const int n = static_cast<int8_t>(In[i++]);
    if (n >= 0) {
      const size_t len = std::min<size_t>(static_cast<size_t>(n) + 1, std::min(N - i, Count - o));
      std::memcpy(Out + o, In + i, len);
      i += static_cast<size_t>(n) + 1;
      o += len;
    } else if (n != -128) {
      if (i >= N) break;
      const size_t len = std::min<size_t>(static_cast<size_t>(1 - n), Count - o);
      std::memset(Out + o, In[i++], len);
      o += len;
    }
  }
}

// What a block of channel data can fill at best: raw bytes stand for themselves,
// PackBits gives at most 128 bytes for 2 (after its table of 2-byte row counts),
// deflate at most 1032 bytes for 1.
bool CanFill(uint32_t Compression, int64_t Available, size_t RowBytes, int64_t Rows) {
  const int64_t needed = static_cast<int64_t>(RowBytes) * Rows;
  switch (Compression) {
    case 0: return Available >= needed;
    case 1: return Available >= 2 * Rows && (Available - 2 * Rows) * 64 >= needed;
    case 2:
    case 3: return (Available + 1) * 1032 >= needed;
    default: return false;
  }
}

// Deflate data inflated a piece at a time from the packed block, as zlib reads it
// for a whole buffer: corrupt data, or data that stops before its stream ends and
// before the bytes asked for, is an error; a stream that ends early is short.
class TInflater {
 public:
  explicit TInflater(std::vector<uint8_t>& Packed) : FPacked(Packed) {}
  ~TInflater() {
    if (FOpen) inflateEnd(&FZ);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  // Starts over at the first byte of the data; false when zlib cannot start.
  bool Restart() {
    if (FOpen) inflateEnd(&FZ);
    FZ = z_stream{};
    FOpen = VXInflateInit(FZ) == Z_OK;
    FZ.next_in = FPacked.data();
    FZ.avail_in = static_cast<uInt>(std::min<size_t>(FPacked.size(), UINT32_MAX));
    FEnded = FFailed = !FOpen;
    return FOpen;
  }
  // Up to Count bytes into Out; returns how many came.
  size_t Read(uint8_t* Out, size_t Count) {
    FZ.next_out = Out;
    FZ.avail_out = static_cast<uInt>(Count);
    while (FZ.avail_out > 0 && !FEnded) {
      const int r = VXInflate(FZ, Z_NO_FLUSH);
      if (r == Z_STREAM_END) FEnded = true;
      else if (r < 0) FEnded = FFailed = true;
    }
    return Count - FZ.avail_out;
  }
  bool Failed() const { return FFailed; }

 private:
  std::vector<uint8_t>& FPacked;
  z_stream FZ{};
  bool FOpen = false, FEnded = false, FFailed = false;
};

// The rows of a block of channel data, one after another: raw, PackBits (the row
// counts of every row before the rows) or deflate, with or without prediction (one
// zlib stream for the whole block, inflated row by row). Rows the data does not
// reach stay 0.
class TChannelRows {
 public:
  TChannelRows(size_t RowBytes, int64_t Rows, int Depth) : FRowBytes(RowBytes), FRows(Rows), FDepth(Depth) {}
  // Reads the compression and what comes before the rows; false when the
  // compression is unknown, the data cannot fill the rows even at its best, or
  // deflated data is corrupt or cut (which is known before any row is taken).
  bool Open(TSection& In);
  // The next row into Row (RowBytes bytes).
  void Next(TSection& In, uint8_t* Row);
  // Whether a row was asked for that the data did not hold whole.
  bool RanShort() const { return FShort; }

 private:
  size_t FRowBytes;
  int64_t FRows, FRow = 0;
  int FDepth;
  uint32_t FCompression = 0;
  bool FEnded = false;  // PackBits data ran out
  bool FShort = false;
  std::vector<uint32_t> FCounts;
  std::vector<uint8_t> FPacked;
  TInflater FInflater{FPacked};
};

bool TChannelRows::Open(TSection& In) {
  if (!In.U16(FCompression) || !CanFill(FCompression, In.Left(), FRowBytes, FRows)) return false;
  if (FCompression == 1) {
    FCounts.resize(static_cast<size_t>(FRows));
    for (auto& c : FCounts)
      if (!In.U16(c)) return false;
  } else if (FCompression >= 2) {
    FPacked.resize(static_cast<size_t>(std::min<int64_t>(In.Left(), INT32_MAX)));
    if (!In.Read(FPacked.data(), static_cast<int64_t>(FPacked.size()))) return false;
    // A first pass through the data, into a small buffer, finds whether it holds
    // what the rows need before anything is allocated for them.
    std::vector<uint8_t> scratch(size_t{1} << 16);
    int64_t left = static_cast<int64_t>(FRowBytes) * FRows;
    if (!FInflater.Restart()) return false;
    while (left > 0) {
      const size_t got = FInflater.Read(scratch.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(scratch.size()))));
      left -= static_cast<int64_t>(got);
      if (got == 0 || FInflater.Failed()) break;
    }
    if (FInflater.Failed() || !FInflater.Restart()) return false;
  }
  return true;
}

void TChannelRows::Next(TSection& In, uint8_t* Row) {
  std::memset(Row, 0, FRowBytes);
  const int64_t row = FRow++;
  if (row >= FRows) return;
  switch (FCompression) {
    case 0:
      FShort = FShort || In.Left() < static_cast<int64_t>(FRowBytes);
      In.Read(Row, std::min<int64_t>(static_cast<int64_t>(FRowBytes), In.Left()));
      break;
    case 1: {
      if (FEnded) break;
      FPacked.resize(FCounts[static_cast<size_t>(row)]);
      if (!In.Read(FPacked.data(), static_cast<int64_t>(FPacked.size()))) {
        FEnded = FShort = true;
        break;
      }
      UnpackBits(FPacked.data(), FPacked.size(), Row, FRowBytes);
      break;
    }
    default: {
      FShort = FInflater.Read(Row, FRowBytes) < FRowBytes || FShort;
      if (FCompression != 3) break;
      // Prediction: each sample is stored as its difference to the one before it.
      if (FDepth == 16) {
        for (size_t i = 2; i + 1 < FRowBytes; i += 2)
          VXPutBE16(Row + i, static_cast<uint32_t>(VXGetBE16(Row + i) + VXGetBE16(Row + i - 2)));
      } else {
        for (size_t i = 1; i < FRowBytes; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - 1]);
      }
      break;
    }
  }
}

struct TChannelTarget {
  TVXBitmap* B;
  int Mode, Depth;
  int32_t Width, Height;
  int TransparentIndex;
  const std::array<TVXRGB, 256>* Palette;
  bool* NoMemory;  // set when an alpha channel to store into cannot be had
};

// Whether a channel of the target goes to its alpha channel.
bool IsAlphaChannel(const TChannelTarget& T, int Channel) { return Channel == -1 || Channel == ColourChannels(T.Mode); }

// Writes row Y of one channel (unpacked, in file form) into the target.
void StoreRow(const TChannelTarget& T, int Channel, int32_t Y, const uint8_t* src) {
  TVXBitmap* b = T.B;
  const int colour = ColourChannels(T.Mode);
  const bool alpha = IsAlphaChannel(T, Channel);
  TVXBitmap* target = alpha ? b->GetAlphaChannel() : b;
  if (!target) {
    *T.NoMemory = true;
    return;
  }
  if (alpha) target->SetAllMax(false);
  uint8_t* dst = target->Scanline(Y);
  auto sample8 = [&](int32_t x) -> uint8_t { return T.Depth == 16 ? src[2 * x] : src[x]; };
  if (alpha) {
    // A 1-bit document's alpha is one bit a pixel, as its rows are, and a set bit
    // is 0 there too (transparent), as other readers take it.
    if (T.Depth == 1)
      for (int32_t x = 0; x < T.Width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    else
      for (int32_t x = 0; x < T.Width; ++x) dst[x] = sample8(x);
    return;
  }
  if (Channel < 0 || Channel >= colour) return;
  switch (b->GetPixelFormat()) {
    case vx1g:
      for (size_t i = 0; i < static_cast<size_t>((T.Width + 7) / 8); ++i) dst[i] = static_cast<uint8_t>(~src[i]);
      break;
    case vx8g:
    case vx8p:
      if (T.Depth == 16)
        for (int32_t x = 0; x < T.Width; ++x) dst[x] = sample8(x);
      else
        std::memcpy(dst, src, static_cast<size_t>(T.Width));
      break;
    case vx16g:
      for (int32_t x = 0; x < T.Width; ++x) reinterpret_cast<uint16_t*>(dst)[x] = VXGetBE16(src + 2 * x);
      break;
    case vx24RGB:
      for (int32_t x = 0; x < T.Width; ++x) dst[3 * x + 2 - Channel] = sample8(x);
      break;
    case vxRGB48:
      for (int32_t x = 0; x < T.Width; ++x) reinterpret_cast<uint16_t*>(dst)[3 * x + Channel] = VXGetBE16(src + 2 * x);
      break;
    case vxCMYK:
      for (int32_t x = 0; x < T.Width; ++x) dst[4 * x + Channel] = sample8(x);
      break;
    case vxCIELab:
      for (int32_t x = 0; x < T.Width; ++x)
        dst[3 * x + Channel] = Channel == 0 ? sample8(x) : static_cast<uint8_t>(sample8(x) - 128);
      break;
    default:
      break;
  }
  // An indexed image's transparent index becomes its alpha channel.
  if (T.Mode == 2 && Channel == 0 && T.TransparentIndex >= 0) {
    TVXBitmap* a = b->GetAlphaChannel();
    if (!a) {
      *T.NoMemory = true;
      return;
    }
    uint8_t* ar = a->Scanline(Y);
    for (int32_t x = 0; x < T.Width; ++x) ar[x] = src[x] == T.TransparentIndex ? 0 : 255;
    a->SetAllMax(false);
  }
}

class TPsdReader {
 public:
  TPsdReader(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  void Run(TVXBitmap* Bitmap, bool LoadLayers, TVXPsdLayers* Layers);

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  int Channels = 0, Depth = 0, Mode = 0;
  int32_t Width = 0, Height = 0;
  std::array<TVXRGB, 256> Palette{};
  int TransparentIndex = -1;
  // A picture, layer, mask or alpha channel that memory did not allow: the document
  // is refused rather than read without it.
  bool NoMemory = false;
  bool ThumbnailTaken = false;

  void Progress(int Percent) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, Percent);
  }
  size_t RowBytes(int32_t W) const { return Depth == 1 ? static_cast<size_t>((W + 7) / 8) : static_cast<size_t>(W) * (Depth / 8); }
  // The format B is decoded into: the document's own where B keeps it and the
  // caller asks for it; else 16-bit samples go by their high bytes straight into the
  // 8-bit format they would be converted to (no picture of twice the size between).
  TVXPixelFormat DecodeFormat(TVXBitmap* B) const;
  bool Prepare(TVXBitmap* B, int32_t W, int32_t H);
  void Resources(TSection& Sec, TVXBitmap* Bitmap, bool& LoadLayers);
  void Resource(uint32_t Id, const std::vector<uint8_t>& Data, TVXBitmap* Bitmap, bool& LoadLayers);
  // AlphaOnly: the one layer is wanted for its transparency alone (the composite is
  // the picture), so its colour channels and mask are not decoded.
  bool ReadLayers(TSection& Sec, TVXPsdLayers& Layers, bool LoadLayers, bool AlphaOnly);
  // Reads one channel's rows of W x H from its data, which ends at End (the stream is
  // left there), handing each to Row; false when they cannot be decoded.
  bool ReadChannel(int64_t End, int32_t W, int32_t H, const std::function<void(int32_t Y, const uint8_t* Row)>& Row);
  // Whether the channel data at the stream's position, ending at End, can fill W x H.
  bool ChannelCanFill(int64_t End, int32_t W, int32_t H);
  // What becomes of the composite whose data begins at the stream's position: read
  // (its rows are opened), left empty (a compression we do not know), or refused (its
  // data cannot fill it, or is corrupt).
  enum class TCompositeFate { Read, Empty, Refused };
  TCompositeFate OpenComposite();
  // Decodes the composite opened by OpenComposite.
  void Composite(TVXBitmap* B);
  std::unique_ptr<TChannelRows> CompositeRows;
  int64_t CompositeRowsAt = 0;
};

TVXPixelFormat TPsdReader::DecodeFormat(TVXBitmap* B) const {
  const TVXPixelFormat f = FormatOf(Mode, Depth);
  if (P.NativePixelFormat && Holds(B, f)) return f;
  if (f == vxRGB48) return vx24RGB;
  if (f == vx16g) return vx8g;
  return f;
}

bool TPsdReader::Prepare(TVXBitmap* B, int32_t W, int32_t H) {
  const TVXPixelFormat f = DecodeFormat(B);
  if (f == vxNoFormat || !VXSaneImageSize(W, H)) return false;
  if (B->GetWidth() != W || B->GetHeight() != H || B->GetPixelFormat() != f) {
    if (!B->Allocate(W, H, f)) {
      NoMemory = true;
      return false;
    }
    if (f == vx8p)
      for (int i = 0; i < 256; ++i) B->SetPaletteColor(i, Palette[static_cast<size_t>(i)]);
  }
  return true;
}

void TPsdReader::Resource(uint32_t Id, const std::vector<uint8_t>& D, TVXBitmap* Bitmap, bool& LoadLayers) {
  switch (Id) {
    case 1005:
      if (D.size() >= 12) {
        P.SetDpiX(static_cast<int32_t>(VXGetBE32(D.data()) >> 16));
        P.SetDpiY(static_cast<int32_t>(VXGetBE32(D.data() + 8) >> 16));
      }
      break;
    case 1028: P.IPTCInfo.LoadFromBuffer(D.data(), static_cast<int64_t>(D.size())); break;
    case 1036:
    case 1033:
      if (D.size() > 28) {
        if (!P.EXIFThumbnail) P.EXIFThumbnail = std::make_unique<TVXBitmap>();
        TFixedMemoryStream jpeg(const_cast<uint8_t*>(D.data()) + 28, static_cast<int64_t>(D.size()) - 28);
        TIOParamsVals fresh;
        std::atomic<bool> aborting{false};
        TVXCodecProgress progress;
        progress.Aborting = &aborting;
        try {
          ReadJpegStream(&jpeg, nullptr, P.EXIFThumbnail.get(), fresh, progress, false, false, false, false, true,
                         false, -1, false);
        } catch (...) {
          aborting = true;
        }
        if (P.PSDLoadThumbnail && Bitmap && !aborting) {
          LoadLayers = false;
          Bitmap->Assign(P.EXIFThumbnail.get());
          ThumbnailTaken = true;
        }
      }
      break;
    case 1039: P.GetInputICCProfile()->LoadFromBuffer(D.data(), static_cast<int32_t>(D.size())); break;
    case 1047:
      if (D.size() >= 2) TransparentIndex = VXGetBE16(D.data());
      break;
    case 1060: P.XMPPacket.assign(reinterpret_cast<const char*>(D.data()), D.size()); break;
    default: break;
  }
}

void TPsdReader::Resources(TSection& Sec, TVXBitmap* Bitmap, bool& LoadLayers) {
  while (Sec.Left() >= 12) {
    uint8_t sig[4];
    uint32_t id, nameLen, size;
    if (!Sec.Read(sig, 4) || std::memcmp(sig, "8BIM", 4) != 0 || !Sec.U16(id) || !Sec.U8(nameLen)) break;
    // The name: a length byte and characters, padded to an even size.
    if (!Sec.Skip(nameLen + ((nameLen + 1) & 1)) || !Sec.U32(size)) break;
    if (size == 0 || size > static_cast<uint64_t>(Sec.Left())) break;
    std::vector<uint8_t> data(size);
    if (!Sec.Read(data.data(), size)) break;
    if (size & 1) Sec.Skip(1);
    Resource(id, data, Bitmap, LoadLayers);
  }
}

bool TPsdReader::ReadChannel(int64_t End, int32_t W, int32_t H,
                             const std::function<void(int32_t Y, const uint8_t* Row)>& Row) {
  TSection ch(S, End);
  const size_t rowBytes = RowBytes(W);
  TChannelRows source(rowBytes, H, Depth);
  const bool ok = source.Open(ch);
  if (ok) {
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < H; ++y) {
      source.Next(ch, row.data());
      Row(y, row.data());
    }
  }
  S->SetPosition(End);
  return ok;
}

bool TPsdReader::ReadLayers(TSection& Sec, TVXPsdLayers& Layers, bool LoadLayers, bool AlphaOnly) {
  uint32_t infoLen;
  if (!Sec.U32(infoLen)) return false;
  TSection info(S, S->GetPosition() + infoLen);
  uint32_t rawCount;
  if (!info.U16(rawCount)) return false;
  const int64_t count = std::abs(static_cast<int16_t>(rawCount));
  if (count > kMaxLayers || (!LoadLayers && count > 1)) return false;
  struct TRecord {
    int32_t Top, Left, Bottom, Right;
    std::vector<std::pair<int32_t, uint32_t>> Channels;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    bool HasMask = false;
    std::unique_ptr<TVXPsdLayer> Layer = std::make_unique<TVXPsdLayer>();
  };
  std::vector<TRecord> records(static_cast<size_t>(count));
  for (TRecord& r : records) {
    uint32_t v[4], n;
    for (uint32_t& x : v)
      if (!info.U32(x)) return false;
    r.Top = static_cast<int32_t>(v[0]);
    r.Left = static_cast<int32_t>(v[1]);
    r.Bottom = static_cast<int32_t>(v[2]);
    r.Right = static_cast<int32_t>(v[3]);
    if (!info.U16(n) || n > 56) return false;
    for (uint32_t c = 0; c < n; ++c) {
      uint32_t id, len;
      if (!info.U16(id) || !info.U32(len)) return false;
      r.Channels.emplace_back(static_cast<int16_t>(id), len);
    }
    uint8_t blend[8];
    uint32_t opacity, clipping, flags, filler, extra;
    if (!info.Read(blend, 8) || !info.U8(opacity) || !info.U8(clipping) || !info.U8(flags) || !info.U8(filler) ||
        !info.U32(extra) || static_cast<int64_t>(extra) > info.Left())
      return false;
    const int64_t extraEnd = S->GetPosition() + extra;
    TSection ex(S, extraEnd);
    uint32_t maskLen = 0, rangesLen = 0, nameLen = 0;
    if (ex.U32(maskLen) && maskLen >= 16 && maskLen <= static_cast<uint64_t>(ex.Left())) {
      uint32_t m[4];
      for (uint32_t& x : m) ex.U32(x);
      r.MaskTop = static_cast<int32_t>(m[0]);
      r.MaskLeft = static_cast<int32_t>(m[1]);
      r.MaskBottom = static_cast<int32_t>(m[2]);
      r.MaskRight = static_cast<int32_t>(m[3]);
      r.HasMask = true;
      ex.Skip(maskLen - 16);  // longer mask records carry the real-mask parameters
    } else if (maskLen > 0) {
      ex.Skip(std::min<int64_t>(maskLen, ex.Left()));
    }
    if (ex.U32(rangesLen)) ex.Skip(std::min<int64_t>(rangesLen, ex.Left()));
    if (ex.U8(nameLen)) {
      String name(nameLen, '\0');
      if (ex.Read(name.data(), nameLen)) r.Layer->Name = name;
    }
    S->SetPosition(extraEnd);
    r.Layer->PosX = r.Left;
    r.Layer->PosY = r.Top;
    r.Layer->Transparency = static_cast<int32_t>(opacity);
    r.Layer->Visible = (flags & 2) == 0;
    r.Layer->Cropped = clipping == 0;
  }
  // Channel data, record after record.
  const int colour = ColourChannels(Mode);
  // Layers and masks whose pixels together pass the picture bounds, in pixels or in
  // the memory they take, are all left out before any of them is allocated: the
  // composite stands for the document then.
  int64_t pixels = 0, bytes = 0;
  const int32_t bits = AlphaOnly ? 1 : VXBitsOf(FormatOf(Mode, Depth));
  for (const TRecord& r : records) {
    const int64_t w = int64_t{r.Right} - r.Left, h = int64_t{r.Bottom} - r.Top;
    const int64_t mw = int64_t{r.MaskRight} - r.MaskLeft, mh = int64_t{r.MaskBottom} - r.MaskTop;
    const bool alpha = std::any_of(r.Channels.begin(), r.Channels.end(),
                                   [&](const auto& C) { return C.first == -1 || C.first == colour; });
    if ((VXSaneImageSize(w, h) &&
         (!VXAddPicturePixels(pixels, w * h) || !VXAddPictureBytes(bytes, w * h * (bits + (alpha ? 8 : 0)) / 8))) ||
        (r.HasMask && !AlphaOnly && VXSaneImageSize(mw, mh) &&
         (!VXAddPicturePixels(pixels, mw * mh) || !VXAddPictureBytes(bytes, mw * mh))))
      return false;
  }
  // The channels that make a layer's pixels: its colour and its transparency, or only
  // the latter when that is all that is wanted of it.
  auto wanted = [&](int32_t Id) { return (Id == -1 || Id == colour) || (!AlphaOnly && Id >= 0 && Id < colour); };
  for (size_t i = 0; i < records.size(); ++i) {
    TRecord& r = records[i];
    const int64_t w = int64_t{r.Right} - r.Left, h = int64_t{r.Bottom} - r.Top;
    // Where each channel's data lies, and whether the channels that make the layer's
    // pixels can fill its rectangle: nothing is allocated for a layer they cannot.
    std::vector<int64_t> starts;
    int64_t at = S->GetPosition();
    bool usable = VXSaneImageSize(w, h) && FormatOf(Mode, Depth) != vxNoFormat;
    bool hasAlpha = false;
    for (const auto& [id, len] : r.Channels) {
      if (static_cast<int64_t>(len) > info.End() - at) return false;
      starts.push_back(at);
      // Every channel of the layer's pixels must be one that can be decoded, also
      // those not decoded here: a layer is taken whole or not at all.
      if (usable && id >= -1 && id <= colour) {
        S->SetPosition(at);
        usable = ChannelCanFill(at + len, static_cast<int32_t>(w), static_cast<int32_t>(h));
        hasAlpha = hasAlpha || id == -1 || id == colour;
      }
      at += len;
    }
    // A layer wanted for its transparency alone carries it on a bilevel picture of
    // its size; without transparency there is nothing to carry.
    if (AlphaOnly) {
      usable = usable && hasAlpha;
      if (usable && !r.Layer->Bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), vx1g))
        usable = false, NoMemory = true;
    } else {
      usable = usable && Prepare(r.Layer->Bitmap.get(), static_cast<int32_t>(w), static_cast<int32_t>(h));
    }
    std::unique_ptr<TVXPsdLayer> mask;
    for (size_t c = 0; c < r.Channels.size(); ++c) {
      const int32_t id = r.Channels[c].first;
      const int64_t end = starts[c] + r.Channels[c].second;
      S->SetPosition(starts[c]);
      if (id == -2 && r.HasMask && !AlphaOnly && (Depth == 8 || Depth == 16)) {
        const int64_t mw = int64_t{r.MaskRight} - r.MaskLeft, mh = int64_t{r.MaskBottom} - r.MaskTop;
        if (VXSaneImageSize(mw, mh) && ChannelCanFill(end, static_cast<int32_t>(mw), static_cast<int32_t>(mh))) {
          S->SetPosition(starts[c]);
          auto m = std::make_unique<TVXPsdLayer>();
          m->IsMask = true;
          m->Visible = false;
          m->PosX = r.MaskLeft;
          m->PosY = r.MaskTop;
          // A 16-bit document's mask is taken by its high bytes, as its alpha is.
          const size_t step = Depth / 8;
          TVXBitmap* mb = m->Bitmap.get();
          if (!mb->Allocate(static_cast<int32_t>(mw), static_cast<int32_t>(mh), vx8g))
            NoMemory = true;
          else if (ReadChannel(end, static_cast<int32_t>(mw), static_cast<int32_t>(mh), [&](int32_t Y, const uint8_t* Src) {
                uint8_t* dst = mb->Scanline(Y);
                for (int32_t x = 0; x < mw; ++x) dst[x] = Src[static_cast<size_t>(x) * step];
              }))
            mask = std::move(m);
        }
      } else if (usable && wanted(id)) {
        // A channel that cannot be decoded leaves the layer empty: its alpha must not
        // stand for one that was never read.
        const TChannelTarget target{r.Layer->Bitmap.get(), Mode, Depth, static_cast<int32_t>(w),
                                    static_cast<int32_t>(h), TransparentIndex, &Palette, &NoMemory};
        usable = ReadChannel(end, static_cast<int32_t>(w), static_cast<int32_t>(h),
                             [&](int32_t Y, const uint8_t* Row) { StoreRow(target, id, Y, Row); });
      }
      S->SetPosition(end);
    }
    S->SetPosition(at);
    Progress(static_cast<int>(static_cast<double>(i) / static_cast<double>(records.size()) * 100));
    // Layers without pixels are dropped together with their mask.
    if (!usable) continue;
    Layers.push_back(std::move(r.Layer));
    if (mask) Layers.push_back(std::move(mask));
  }
  return true;
}

bool TPsdReader::ChannelCanFill(int64_t End, int32_t W, int32_t H) {
  const int64_t at = S->GetPosition();
  TSection ch(S, End);
  uint32_t compression = 0;
  const bool ok = ch.U16(compression) && CanFill(compression, ch.Left(), RowBytes(W), H);
  S->SetPosition(at);
  return ok;
}

TPsdReader::TCompositeFate TPsdReader::OpenComposite() {
  // All channels are one block of rows: PackBits counts of every row of every channel
  // come first, deflate data is one stream.
  TSection sec(S, S->GetSize());
  const int64_t start = S->GetPosition();
  uint32_t compression = 0;
  if (sec.U16(compression) && compression > 3) return TCompositeFate::Empty;
  S->SetPosition(start);
  CompositeRows = std::make_unique<TChannelRows>(RowBytes(Width), int64_t{Channels} * Height, Depth);
  if (!CompositeRows->Open(sec)) return TCompositeFate::Refused;
  CompositeRowsAt = S->GetPosition();
  return TCompositeFate::Read;
}

void TPsdReader::Composite(TVXBitmap* B) {
  if (!Prepare(B, Width, Height)) {
    VXSetAborting(Pr);
    return;
  }
  S->SetPosition(CompositeRowsAt);
  TSection sec(S, S->GetSize());
  const TChannelTarget target{B, Mode, Depth, Width, Height, TransparentIndex, &Palette, &NoMemory};
  std::vector<uint8_t> row(RowBytes(Width));
  for (int c = 0; c < Channels; ++c)
    for (int32_t y = 0; y < Height; ++y) {
      CompositeRows->Next(sec, row.data());
      if (c <= ColourChannels(Mode)) StoreRow(target, c, y, row.data());
    }
  if (CompositeRows->RanShort()) P.DataEndedEarly = true;
}

void TPsdReader::Run(TVXBitmap* Bitmap, bool LoadLayers, TVXPsdLayers* Layers) {
  Progress(0);
  uint8_t h[26];
  if (!VXReadExact(S, h, 26) || !HeaderOk(h)) {
    VXSetAborting(Pr);
    return;
  }
  Channels = VXGetBE16(h + 12);
  Height = static_cast<int32_t>(VXGetBE32(h + 14));
  Width = static_cast<int32_t>(VXGetBE32(h + 18));
  Depth = VXGetBE16(h + 22);
  Mode = VXGetBE16(h + 24);
  P.Width = Width;
  P.Height = Height;
  P.BitsPerSample = Depth;
  P.SamplesPerPixel = Channels;
  P.SetDpiX(96);
  P.SetDpiY(96);
  TSection all(S, S->GetSize());
  uint32_t len;
  if (!all.U32(len) || static_cast<int64_t>(len) > all.Left()) {
    VXSetAborting(Pr);
    return;
  }
  if (len == 768) {
    uint8_t pal[768];
    all.Read(pal, 768);
    for (int i = 0; i < 256; ++i) Palette[static_cast<size_t>(i)] = TVXRGB{pal[512 + i], pal[256 + i], pal[i]};
  } else {
    all.Skip(len);
  }
  if (!all.U32(len) || static_cast<int64_t>(len) > all.Left()) {
    VXSetAborting(Pr);
    return;
  }
  {
    const int64_t end = S->GetPosition() + len;
    TSection res(S, end);
    Resources(res, Bitmap, LoadLayers);
    S->SetPosition(end);
  }
  if (!all.U32(len) || static_cast<int64_t>(len) > all.Left()) {
    VXSetAborting(Pr);
    return;
  }
  const int64_t layersAt = S->GetPosition(), layersEnd = layersAt + len;
  auto openComposite = [&] {
    if (!VXSaneImageSize(Width, Height) || FormatOf(Mode, Depth) == vxNoFormat) return TCompositeFate::Refused;
    S->SetPosition(layersEnd);
    return OpenComposite();
  };
  // Unless layers are asked for, the composite is the picture: one that will be
  // refused is refused before any layer is decoded, and the one layer there may be
  // is wanted only for its transparency.
  const bool compositeFirst = (!LoadLayers || !Layers) && Bitmap && !ThumbnailTaken;
  TCompositeFate fate = TCompositeFate::Empty;
  if (compositeFirst && (fate = openComposite()) == TCompositeFate::Refused) {
    VXSetAborting(Pr);
    return;
  }
  if (len > 0 && Layers) {
    S->SetPosition(layersAt);
    TSection sec(S, layersEnd);
    // (An indexed layer's transparency comes from its colour channel.)
    ReadLayers(sec, *Layers, LoadLayers,
               compositeFirst && fate == TCompositeFate::Read && !(Mode == 2 && TransparentIndex >= 0));
  }
  S->SetPosition(layersEnd);
  const bool noLayers = !LoadLayers || !Layers || Layers->empty();
  if (noLayers && Bitmap && !ThumbnailTaken) {
    if (!compositeFirst && (fate = openComposite()) == TCompositeFate::Refused) {
      VXSetAborting(Pr);
      return;
    }
    if (fate == TCompositeFate::Read) {
      // A bitmap that cannot keep what the document is decoded into (CMYK or Lab in
      // a TBitmap) takes the picture at the end, in a format it holds.
      if (Holds(Bitmap, DecodeFormat(Bitmap))) {
        Composite(Bitmap);
      } else {
        TVXBitmap own;
        Composite(&own);
        own.ConvertToPixelFormat(vx24RGB);
        if (own.IsEmpty() || own.GetPixelFormat() != vx24RGB) return VXSetAborting(Pr);
        // Taken whole, or the picture stays as it was and the read is refused.
        if (!Bitmap->TakeOver(&own)) return VXSetAborting(Pr);
      }
    }
  }
  if (!P.NativePixelFormat) {
    // False when the picture could not be converted for want of memory.
    auto to24 = [](TVXBitmap* B) {
      if (!B->IsEmpty() && B->GetPixelFormat() != vx24RGB && B->GetPixelFormat() != vx1g)
        B->ConvertToPixelFormat(vx24RGB);
      return B->IsEmpty() || B->GetPixelFormat() == vx24RGB || B->GetPixelFormat() == vx1g;
    };
    if (Layers)
      for (auto& l : *Layers)
        if (!l->IsMask && !to24(l->Bitmap.get())) NoMemory = true;
    if (Bitmap && !ThumbnailTaken && !to24(Bitmap)) VXSetAborting(Pr);
  }
  if (NoMemory) VXSetAborting(Pr);
}

// ---- writer --------------------------------------------------------------------

int ModeOf(TVXPixelFormat F, int& Depth) {
  Depth = 8;
  switch (F) {
    case vx1g: Depth = 1; return 0;
    case vx8p: return 2;
    case vx8g: return 1;
    case vx16g: Depth = 16; return 1;
    case vx24RGB: return 3;
    case vxRGB48: Depth = 16; return 3;
    case vxCMYK: return 4;
    case vxCIELab: return 9;
    default: return -1;
  }
}

// Row Y of one channel of B (Channel -1: alpha), RowBytes, in file form.
void ChannelRow(TVXBitmap* B, int Channel, int Depth, size_t RowBytes, int32_t Y, uint8_t* O) {
  const int32_t w = B->GetWidth();
  if (TVXBitmap* a = Channel == -1 ? B->GetAlphaChannel() : nullptr) {
    const uint8_t* s = a->Scanline(Y);
    if (Depth == 1) std::memset(O, 0, RowBytes);
    for (int32_t x = 0; x < w; ++x) {
      if (Depth == 16)
        VXPutBE16(O + 2 * x, s[x] * 257u);
      else if (Depth == 1)
        O[x >> 3] |= s[x] < 128 ? static_cast<uint8_t>(0x80 >> (x & 7)) : 0;
      else
        O[x] = s[x];
    }
    return;
  }
  const uint8_t* s = B->Scanline(Y);
  switch (B->GetPixelFormat()) {
    case vx1g:
      for (size_t i = 0; i < RowBytes; ++i) O[i] = static_cast<uint8_t>(~s[i]);
      break;
    case vx8g: case vx8p: std::memcpy(O, s, static_cast<size_t>(w)); break;
    case vx16g:
      for (int32_t x = 0; x < w; ++x) VXPutBE16(O + 2 * x, reinterpret_cast<const uint16_t*>(s)[x]);
      break;
    case vx24RGB:
      for (int32_t x = 0; x < w; ++x) O[x] = s[3 * x + 2 - Channel];
      break;
    case vxRGB48:
      for (int32_t x = 0; x < w; ++x) VXPutBE16(O + 2 * x, reinterpret_cast<const uint16_t*>(s)[3 * x + Channel]);
      break;
    case vxCMYK:
      for (int32_t x = 0; x < w; ++x) O[x] = s[4 * x + Channel];
      break;
    case vxCIELab:
      for (int32_t x = 0; x < w; ++x) O[x] = Channel == 0 ? s[3 * x] : static_cast<uint8_t>(s[3 * x + Channel] + 128);
      break;
    default: std::memset(O, 0, RowBytes); break;
  }
}

// Writes Channels channels of H rows, each row formed by Form into RowBytes and
// packed, after the table of their packed lengths, which is filled in once the rows
// are out (the stream is left at their end).
void WritePackedChannels(TStream* S, TVXCodecProgress& Pr, int32_t H, size_t RowBytes, int Channels,
                         const std::function<void(int Channel, int32_t Y, uint8_t* Row)>& Form,
                         const std::function<void(int Channel)>& ChannelDone = nullptr) {
  const int64_t countsAt = S->GetPosition();
  std::vector<uint8_t> counts(static_cast<size_t>(Channels) * H * 2, 0);
  VXSafeStreamWrite(S, Pr, counts.data(), static_cast<int64_t>(counts.size()));
  constexpr size_t kBand = size_t{1} << 20;
  std::vector<uint8_t> row(RowBytes), packed;
  packed.reserve(kBand + 2 * RowBytes + 2);
  auto flush = [&] {
    VXSafeStreamWrite(S, Pr, packed.data(), static_cast<int64_t>(packed.size()));
    packed.clear();
  };
  for (int c = 0; c < Channels && !VXIsAborting(Pr); ++c) {
    for (int32_t y = 0; y < H && !VXIsAborting(Pr); ++y) {
      Form(c, y, row.data());
      const int32_t n = VXPackBitsRow(row.data(), static_cast<int32_t>(RowBytes), packed);
      VXPutBE16(&counts[2 * (static_cast<size_t>(c) * H + y)], static_cast<uint32_t>(n));
      if (packed.size() >= kBand) flush();
    }
    if (ChannelDone && !VXIsAborting(Pr)) ChannelDone(c);
  }
  flush();
  if (VXIsAborting(Pr)) return;
  const int64_t end = S->GetPosition();
  S->SetPosition(countsAt);
  VXSafeStreamWrite(S, Pr, counts.data(), static_cast<int64_t>(counts.size()));
  S->SetPosition(end);
}

bool HasTransparency(TVXBitmap* B) {
  if (!B->HasAlphaChannel()) return false;
  TVXBitmap* a = B->GetAlphaChannel();
  a->UpdateAllMax();
  return !a->GetAllMax();
}

void WritePsd(TStream* S, TIOParamsVals& P, TVXCodecProgress& Pr, TVXBitmap* Bitmap, const TVXPsdLayers& Layers) {
  // Steps: one after each layer's channels, and with layers one after each channel
  // of the composite; the caller reports the end.
  auto progress = [&](int v) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, v);
  };
  TVXBitmap* source = Bitmap ? Bitmap : (!Layers.empty() ? Layers.front()->Bitmap.get() : nullptr);
  int depth = 8;
  // A four-byte RGB picture is written as three-channel RGB from a 24-bit copy. So is
  // a palette picture with transparency: an indexed document with an alpha channel
  // is one that other readers refuse, and a transparent index cannot hold alpha.
  auto transparentPalette = [&] {
    if (source->GetPixelFormat() != vx8p) return false;
    if (HasTransparency(source)) return true;
    for (const auto& l : Layers)
      if (!l->IsMask && l->Bitmap && HasTransparency(l->Bitmap.get())) return true;
    return false;
  };
  std::unique_ptr<TVXBitmap> copy;
  if (source && (source->GetPixelFormat() == vx32RGB || transparentPalette()))
    source = VXPictureInFormat(source, vx24RGB, copy);
  const int mode = source && !source->IsEmpty() ? ModeOf(source->GetPixelFormat(), depth) : -1;
  if (mode < 0) {
    VXSetAborting(Pr);
    return;
  }
  const TVXPixelFormat format = source->GetPixelFormat();
  const int colour = ColourChannels(mode);
  const bool alpha = HasTransparency(source);
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  auto rowBytes = [depth](int32_t W) { return depth == 1 ? static_cast<size_t>((W + 7) / 8) : static_cast<size_t>(W) * (depth / 8); };
  TVXByteWriter f;
  f.Bytes("8BPS", 4);
  f.BE16(1);
  f.Zeros(6);
  f.BE16(static_cast<uint32_t>(colour + (alpha ? 1 : 0)));
  f.BE32(static_cast<uint32_t>(h));
  f.BE32(static_cast<uint32_t>(w));
  f.BE16(static_cast<uint32_t>(depth));
  f.BE16(static_cast<uint32_t>(mode));
  if (format == vx8p) {
    f.BE32(768);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        const TVXRGB e = source->GetPaletteColor(i);
        f.U8(c == 0 ? e.r : c == 1 ? e.g : e.b);
      }
  } else {
    f.BE32(0);
  }
  // Image resources.
  const size_t resAt = f.Data.size();
  f.BE32(0);
  auto resource = [&f](uint32_t Id, const uint8_t* Data, size_t Size) {
    f.Bytes("8BIM", 4);
    f.BE16(Id);
    f.BE16(0);  // empty name, padded
    f.BE32(static_cast<uint32_t>(Size));
    f.Bytes(Data, Size);
    if (Size & 1) f.U8(0);
  };
  {
    TVXByteWriter r;
    const int32_t dx = P.GetDpiX() > 0 ? P.GetDpiX() : VXDefaultDpiX, dy = P.GetDpiY() > 0 ? P.GetDpiY() : VXDefaultDpiY;
    r.BE32(static_cast<uint32_t>(dx) << 16);
    r.BE16(1);
    r.BE16(1);
    r.BE32(static_cast<uint32_t>(dy) << 16);
    r.BE16(1);
    r.BE16(1);
    resource(1005, r.Data.data(), r.Data.size());
  }
  if (P.IPTCInfo.GetCount() > 0) {
    std::vector<uint8_t> iptc;
    P.IPTCInfo.SaveToBuffer(iptc, false);
    if (!iptc.empty()) resource(1028, iptc.data(), iptc.size());
  }
  if (P.InputICCProfile && P.InputICCProfile->GetRawLength() > 0)
    resource(1039, P.InputICCProfile->GetRaw(), static_cast<size_t>(P.InputICCProfile->GetRawLength()));
  if (P.EXIFThumbnail && !P.EXIFThumbnail->IsEmpty()) {
    TMemoryStream jpeg;
    TIOParamsVals jp;
    std::atomic<bool> aborting{false};
    TVXCodecProgress jpr;
    jpr.Aborting = &aborting;
    try {
      WriteJpegStream(&jpeg, P.EXIFThumbnail.get(), jp, jpr);
    } catch (...) {
      aborting = true;
    }
    if (!aborting) {
      const uint32_t tw = static_cast<uint32_t>(P.EXIFThumbnail->GetWidth()), th = static_cast<uint32_t>(P.EXIFThumbnail->GetHeight());
      TVXByteWriter r;
      r.BE32(1);
      r.BE32(tw);
      r.BE32(th);
      r.BE32(tw * 3);
      r.BE32(tw * 3 * th);
      r.BE32(static_cast<uint32_t>(jpeg.GetSize()));
      r.BE16(24);
      r.BE16(1);
      r.Bytes(jpeg.Memory(), static_cast<size_t>(jpeg.GetSize()));
      resource(1036, r.Data.data(), r.Data.size());
    }
  }
  if (!P.XMPPacket.empty()) {
    std::vector<uint8_t> x(P.XMPPacket.begin(), P.XMPPacket.end());
    x.push_back(0);
    resource(1060, x.data(), x.size());
  }
  VXPutBE32(&f.Data[resAt], static_cast<uint32_t>(f.Data.size() - resAt - 4));
  // Layer and mask information.
  std::vector<TVXPsdLayer*> layers;
  TVXPsdLayer single;
  if (Layers.empty()) {
    single.Bitmap.reset();
    layers.push_back(&single);
  } else {
    for (const auto& l : Layers) layers.push_back(l.get());
  }
  // A layer in another format than the document is written from a copy in its
  // format; nil when the copy cannot be had, and the document is then refused, never
  // written without that layer.
  std::vector<std::unique_ptr<TVXBitmap>> converted;
  auto layerBitmap = [&](TVXPsdLayer* L) -> TVXBitmap* {
    TVXBitmap* b = L->Bitmap ? L->Bitmap.get() : source;
    if (L->IsMask || b->IsEmpty()) return b;
    converted.emplace_back();
    return VXPictureInFormat(b, format, converted.back());
  };
  const size_t sectionAt = f.Data.size();
  f.BE32(0);
  const size_t infoAt = f.Data.size();
  f.BE32(0);
  int16_t count = 0;
  for (TVXPsdLayer* l : layers) count += l->IsMask ? 0 : 1;
  // A negative count says that the composite's extra channel is its transparency;
  // readers that follow the sign ignore that channel otherwise.
  if (alpha) count = static_cast<int16_t>(-count);
  f.BE16(static_cast<uint32_t>(static_cast<uint16_t>(count)));
  struct TPending {
    std::vector<std::pair<int, TVXBitmap*>> Channels;  // channel id, bitmap
    std::vector<size_t> LengthAt;
  };
  std::vector<TPending> pending;
  for (size_t i = 0; i < layers.size(); ++i) {
    TVXPsdLayer* l = layers[i];
    if (l->IsMask) continue;
    TVXBitmap* b = layerBitmap(l);
    if (!b) {
      VXSetAborting(Pr);
      return;
    }
    TVXPsdLayer* mask = i + 1 < layers.size() && layers[i + 1]->IsMask ? layers[i + 1] : nullptr;
    const bool la = b->HasAlphaChannel() && mode != 2;  // an opaque palette layer needs none
    TPending p;
    if (la) p.Channels.emplace_back(-1, b);
    for (int c = 0; c < colour; ++c) p.Channels.emplace_back(c, b);
    if (mask && mask->Bitmap->GetPixelFormat() == vx8g) p.Channels.emplace_back(-2, mask->Bitmap.get());
    f.BE32(static_cast<uint32_t>(l->PosY));
    f.BE32(static_cast<uint32_t>(l->PosX));
    f.BE32(static_cast<uint32_t>(l->PosY + b->GetHeight()));
    f.BE32(static_cast<uint32_t>(l->PosX + b->GetWidth()));
    f.BE16(static_cast<uint32_t>(p.Channels.size()));
    for (const auto& ch : p.Channels) {
      f.BE16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(ch.first))));
      p.LengthAt.push_back(f.Data.size());
      f.BE32(0);
    }
    f.Bytes("8BIMnorm", 8);
    f.U8(static_cast<uint32_t>(std::clamp(l->Transparency, 0, 255)));
    f.U8(0);
    f.U8(l->Visible ? 0 : 2);
    f.U8(0);
    TVXByteWriter extra;
    if (mask && mask->Bitmap->GetPixelFormat() == vx8g) {
      extra.BE32(20);
      extra.BE32(static_cast<uint32_t>(mask->PosY));
      extra.BE32(static_cast<uint32_t>(mask->PosX));
      extra.BE32(static_cast<uint32_t>(mask->PosY + mask->Bitmap->GetHeight()));
      extra.BE32(static_cast<uint32_t>(mask->PosX + mask->Bitmap->GetWidth()));
      extra.Zeros(4);
    } else {
      extra.BE32(0);
    }
    extra.BE32(0);
    const String name = l->Name.substr(0, 255);
    extra.U8(static_cast<uint32_t>(name.size()));
    extra.Bytes(name.data(), name.size());
    while (extra.Data.size() % 4) extra.U8(1);
    f.BE32(static_cast<uint32_t>(extra.Data.size()));
    f.Bytes(extra.Data.data(), extra.Data.size());
    pending.push_back(std::move(p));
  }
  // From here the file goes out as it is formed: the layers' channels and the
  // composite are packed a row at a time into buffers used again and again, and the
  // lengths before them are written into the places kept for them once known.
  const int64_t base = S->GetPosition();
  VXSafeStreamWrite(S, Pr, f.Data.data(), static_cast<int64_t>(f.Data.size()));
  auto patch32 = [&](size_t At, int64_t Value) {
    const int64_t here = S->GetPosition();
    uint8_t v[4];
    VXPutBE32(v, static_cast<uint32_t>(Value));
    S->SetPosition(base + static_cast<int64_t>(At));
    VXSafeStreamWrite(S, Pr, v, 4);
    S->SetPosition(here);
  };
  const uint8_t packBits[2] = {0, 1};
  for (size_t i = 0; i < pending.size() && !VXIsAborting(Pr); ++i) {
    TPending& p = pending[i];
    for (size_t c = 0; c < p.Channels.size() && !VXIsAborting(Pr); ++c) {
      TVXBitmap* b = p.Channels[c].second;
      const int id = p.Channels[c].first;
      const bool maskChannel = id == -2;
      // A mask's samples have the document's depth: 16-bit ones as value x 257.
      const size_t rb = maskChannel && depth != 16 ? static_cast<size_t>(b->GetWidth()) : rowBytes(b->GetWidth());
      const int64_t start = S->GetPosition();
      VXSafeStreamWrite(S, Pr, packBits, 2);
      WritePackedChannels(S, Pr, b->GetHeight(), rb, 1, [&](int, int32_t Y, uint8_t* Row) {
        if (maskChannel && depth == 16) {
          const uint8_t* m = b->Scanline(Y);
          for (int32_t x = 0; x < b->GetWidth(); ++x) VXPutBE16(Row + 2 * x, m[x] * 257u);
        } else {
          ChannelRow(b, maskChannel ? 0 : id, maskChannel ? 8 : depth, rb, Y, Row);
        }
      });
      patch32(p.LengthAt[c], S->GetPosition() - start);
    }
    progress(static_cast<int>(static_cast<double>(i) / static_cast<double>(pending.size()) * 100));
  }
  if (VXIsAborting(Pr)) return;
  const uint8_t zeros[4] = {0, 0, 0, 0};
  if ((S->GetPosition() - base - static_cast<int64_t>(infoAt) - 4) & 1) VXSafeStreamWrite(S, Pr, zeros, 1);
  patch32(infoAt, S->GetPosition() - base - static_cast<int64_t>(infoAt) - 4);
  VXSafeStreamWrite(S, Pr, zeros, 4);  // global layer mask information
  patch32(sectionAt, S->GetPosition() - base - static_cast<int64_t>(sectionAt) - 4);
  // Composite.
  const int channels = colour + (alpha ? 1 : 0);
  const size_t rb = rowBytes(w);
  VXSafeStreamWrite(S, Pr, packBits, 2);
  // With layers the composite is a step of its own: it reports each channel.
  std::function<void(int)> channelDone;
  if (!Layers.empty())
    channelDone = [&](int C) { progress(static_cast<int>(static_cast<double>(C) / channels * 100)); };
  WritePackedChannels(
      S, Pr, h, rb, channels,
      [&](int C, int32_t Y, uint8_t* Row) { ChannelRow(source, C < colour ? C : -1, depth, rb, Y, Row); },
      channelDone);
}

}  // namespace

// The row is cut where its bytes change (and every 128 equal bytes); a piece of four
// or more is a repeat packet, shorter pieces gather into literal packets of at most
// 128 bytes. Written through a pointer into room made once for the longest result.
int32_t VXPackBitsRow(const uint8_t* Row, int32_t Count, std::vector<uint8_t>& Out) {
  const size_t start = Out.size();
  if (Count <= 0) return 0;
  Out.resize(start + static_cast<size_t>(Count) + static_cast<size_t>(Count) / 128 + 2);
  uint8_t* o = Out.data() + start;
  auto literal = [&](int32_t From, int32_t To) {
    for (int32_t n; From < To; From += n) {
      n = std::min(To - From, 128);
      *o++ = static_cast<uint8_t>(n - 1);
      std::memcpy(o, Row + From, static_cast<size_t>(n));
      o += n;
    }
  };
  int32_t pending = 0;  // where the bytes not yet written begin
  for (int32_t i = 0; i < Count;) {
    // The next four equal bytes: a pair that differs rules out every window holding it.
    int32_t j = i;
    while (j + 3 < Count) {
      if (Row[j + 3] != Row[j + 2]) j += 3;
      else if (Row[j + 2] != Row[j + 1]) j += 2;
      else if (Row[j + 1] != Row[j]) j += 1;
      else break;
    }
    if (j + 3 >= Count) break;
    // The piece holding them begins where its bytes began, not before i.
    while (j > i && Row[j - 1] == Row[j]) --j;
    int32_t run = 4;
    while (j + run < Count && run < 128 && Row[j + run] == Row[j]) ++run;
    literal(pending, j);
    *o++ = static_cast<uint8_t>(1 - run);
    *o++ = Row[j];
    i = pending = j + run;
  }
  literal(pending, Count);
  Out.resize(static_cast<size_t>(o - Out.data()));
  return static_cast<int32_t>(Out.size() - start);
}

bool IsPsdStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t h[26];
  const bool ok = VXReadExact(Stream, h, 26) && HeaderOk(h);
  Stream->SetPosition(pos);
  return ok;
}

void ReadPsdStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool LoadLayers, TVXPsdLayers* Layers) {
  TPsdReader(Stream, Params, Progress).Run(Bitmap, LoadLayers, Layers);
}

void WritePsdStream(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress, TVXBitmap* Bitmap,
                    const TVXPsdLayers& Layers) {
  WritePsd(Stream, Params, Progress, Bitmap, Layers);
}
