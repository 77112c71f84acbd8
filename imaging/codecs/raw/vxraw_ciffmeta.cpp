// The CIFF metadata reader of camera-RAW files without a TIFF header: descriptive
// strings, the image size, the smallest embedded JPEG as the thumbnail, and the
// white-balance records as a maker-note directory. It keeps its own byte order and
// walks the heap with the same guards as identification.
#include <algorithm>
#include <cstring>

#include "jpegfilt.h"
#include "vxraw.h"
#include "vxraw_context.h"

namespace {

// The root heap is depth 0 and only a depth above this limit is refused, so up to eight levels of
// sub-heaps are read below the root.
constexpr int32_t MaxDepth = 8;

// Walks the record heaps once. Heap puts strings and sizes straight into P, but only notes the
// best JPEG position and collects the white-balance payloads, which are used after the walk.
// BigEndian and Size must be set before Heap runs: with Size left at 0 every heap fails the bounds
// check.
struct TCiffReader {
  TCiffReader(TStream* Stream, TIOParamsVals& Params) : S(Stream), P(Params) {}
  TStream* S;
  TIOParamsVals& P;
  bool BigEndian = false;
  int64_t Size = 0;
  int64_t BestJpeg = -1;
  int32_t BestWidth = 0x7FFFFFFE, BestHeight = 0x7FFFFFFE;
  // Pairs of maker-note tag and payload in the order met; a repeated record is kept again.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Kept;

  // The zeroed buffer makes a read at the end of the stream give 0 instead of garbage.
  uint16_t Get2() {
    uint8_t b[2] = {};
    S->Read(b, 2);
    return BigEndian ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t Get4() {
    // The two declarators are evaluated in order, so a holds the first pair in the file.
    // Little-endian bytes 01 02 03 04 give a = 0x0201 and b = 0x0403, hence 0x04030201.
    const uint32_t a = Get2(), b = Get2();
    return BigEndian ? a << 16 | b : b << 16 | a;
  }
  // The terminating zero is consumed, so a second call continues with the next string; the make
  // and model record relies on this.
  String Text(int64_t Max) {
    String s;
    for (int64_t i = 0; i < Max; ++i) {
      uint8_t c = 0;
      if (S->Read(&c, 1) != 1 || c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }

  // The size of the JPEG at Position, through the JPEG codec's parameter read.
  void ConsiderJpeg(int64_t Position) {
    // Separate parameters keep the embedded JPEG's values from overwriting those of the RAW file
    // in P.
    TIOParamsVals params(P.GetOwner());
    TVXBitmap dummy;
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    S->SetPosition(Position);
    try {
      ReadJpegStream(S, nullptr, &dummy, params, progress, true, false, false, false, false, false, -1, false);
    } catch (const Exception&) {
      return;  // an invalid embedded JPEG gives no size
    }
    if (aborting || params.Width <= 0 || params.Height <= 0) return;
    // Both sides must shrink: after 640 x 480, 160 x 120 wins but 100 x 500 does not. Equal sizes
    // keep the earlier one.
    if (params.Width < BestWidth && params.Height < BestHeight) {
      BestJpeg = Position;
      BestWidth = params.Width;
      BestHeight = params.Height;
    }
  }

  // The last four bytes of a heap give the offset of its table from Start. The table is a two-byte
  // count followed by ten-byte entries of type, length and offset.
  void Heap(int64_t Start, int64_t Length, int32_t Depth) {
    if (Depth > MaxDepth || Start < 0 || Length < 6 || Start + Length > Size) return;
    S->SetPosition(Start + Length - 4);
    const int64_t table = Start + Get4();
    if (table < Start || table + 2 > Start + Length) return;
    S->SetPosition(table);
    // The claimed count is capped at 256 and by the room left: a 100-byte heap with its table at
    // 70 has space for (100 - 70 - 2) / 10 = 2 entries.
    const int32_t count = std::min<int32_t>({Get2(), 256, static_cast<int32_t>((Start + Length - table - 2) / 10)});
    for (int32_t i = 0; i < count; ++i) {
      // Handling a record moves the stream, so each entry is sought afresh.
      S->SetPosition(table + 2 + int64_t{i} * 10);
      const uint16_t t = Get2();
      int64_t n = Get4();
      const int64_t o = Get4();
      const int64_t p = S->GetPosition();
      int64_t at = Start + o;
      // These types keep their data inside the entry, in the eight bytes after the type. For an
      // entry at 200, p is 210 and the data starts at 202.
      if (t >= 0x4000) {
        n = 8;
        at = p - 8;
      }
      if (at < 0 || at > Size) continue;
      n = std::min(n, Size - at);
      S->SetPosition(at);
      switch (t & 0x3FFF) {
        case 0x0805: P.EXIFImageDescription = Text(n); break;
        case 0x080A:
          P.EXIFMake = Text(n);
          P.EXIFModel = Text(n);
          break;
        case 0x080B: P.EXIFSoftware = Text(n); break;
        // Type 0x102A becomes tag 4 and 0x102D tag 1. The payload is capped at 64 KB, and bytes
        // that cannot be read stay zero.
        case 0x102A:
        case 0x102D: {
          std::vector<uint8_t> data(static_cast<size_t>(std::min<int64_t>(n, 65536)));
          S->Read(data.data(), static_cast<int64_t>(data.size()));
          Kept.push_back({static_cast<uint16_t>((t & 0x3FFF) == 0x102A ? 4 : 1), std::move(data)});
          break;
        }
        case 0x1810:
          P.EXIFPixelXDimension = static_cast<int32_t>(Get4());
          P.EXIFPixelYDimension = static_cast<int32_t>(Get4());
          break;
        case 0x2007:
        case 0x2008: ConsiderJpeg(at); break;
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        case 0x300B:
          // A sub-heap must lie strictly inside its parent.
          if (at > Start && at + n < Start + Length) Heap(at, n, Depth + 1);
          break;
        default: break;
      }
    }
  }

  // Serialises Kept as a little-endian directory of a count, 12-byte entries and then the
  // payloads, and has the handler parse it. Payloads of 64 and 20 bytes get offsets 2 + 24 = 26
  // and 26 + 64 = 90.
  void WriteMakerNote() {
    TVXTagsHandler& h = P.EXIFMakerNote;
    h.Clear();
    auto put = [&](uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) {
        const uint8_t b = static_cast<uint8_t>(v >> (8 * k));
        h.Data->Write(&b, 1);
      }
    };
    put(static_cast<uint32_t>(Kept.size()), 2);
    uint32_t offset = static_cast<uint32_t>(2 + 12 * Kept.size());
    for (const auto& [tag, data] : Kept) {
      put(tag, 2);
      // Field type 3 is the 16-bit integer of TIFF, which is why the count is half the byte size.
      put(3, 2);
      put(static_cast<uint32_t>(data.size() / 2), 4);
      put(offset, 4);
      offset += static_cast<uint32_t>(data.size());
    }
    // The payloads must follow in the same order in which the offsets were handed out.
    for (const auto& kept : Kept) h.Data->Write(kept.second.data(), static_cast<int64_t>(kept.second.size()));
    h.ReadDirectory();
  }
};

}  // namespace

void ReadCiffMetadata(TStream* Stream, TIOParamsVals& Params) {
  uint8_t head[14] = {};
  if (Stream->Read(head, 14) != 14) return;
  const bool ii = head[0] == 'I' && head[1] == 'I', mm = head[0] == 'M' && head[1] == 'M';
  if (!ii && !mm && std::memcmp(head + 6, "HEAPCCDR", 8) != 0) return;
  TCiffReader r(Stream, Params);
  r.BigEndian = mm;
  r.Size = Stream->GetSize();
  const uint32_t length = mm ? uint32_t{head[2]} << 24 | uint32_t{head[3]} << 16 | uint32_t{head[4]} << 8 | head[5]
                             : uint32_t{head[2]} | uint32_t{head[3]} << 8 | uint32_t{head[4]} << 16 | uint32_t{head[5]} << 24;
  // The root heap runs from the end of the header to the end of the file. A header length beyond
  // the file makes Length negative, which Heap rejects.
  r.Heap(length, r.Size - length, 0);
  if (!Params.EXIFThumbnail) Params.EXIFThumbnail = std::make_unique<TVXBitmap>();
  // Emptied even when no JPEG was found, so a picture from an earlier read does not remain.
  Params.EXIFThumbnail->FreeImage();
  if (r.BestJpeg >= 1) {
    TIOParamsVals params(Params.GetOwner());
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    Stream->SetPosition(r.BestJpeg);
    ReadJpegStream(Stream, nullptr, Params.EXIFThumbnail.get(), params, progress, false, false, false, false, true,
                   false, -1, false);
    if (aborting) Params.EXIFThumbnail->FreeImage();
  }
  r.WriteMakerNote();
}
