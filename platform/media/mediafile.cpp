// The video reader over libavformat, libavcodec and libswscale (see mediafile.h).
#include "mediafile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

// Frames larger than this are refused: a header may claim any size.
constexpr int64_t MaxFramePixels = int64_t{1} << 26;
constexpr int32_t MaxFrameSide = 32768;
// Packets a read may take without the decoder giving a frame, on top of the stall limit.
constexpr int32_t MaxPacketsPerFrame = 20000;
// Errors the decoder may report while giving one frame.
constexpr int32_t MaxErrorsPerFrame = 256;
// A file of at most this many bytes without a container index is indexed whole
// before it opens.
constexpr int64_t WholeIndexBytes = int64_t{16} << 20;
// Frames a decoder may hold back for reordering: the place of a frame this far from
// the end of the indexed packets is settled.
constexpr int64_t ReorderMargin = 64;
// Groups before its own that a frame may be decoded from: an open group shows
// frames before its key frame, and a seek may land after the frame.
constexpr int64_t MaxGroupsBack = 2;
// Packets a read may take besides two for each entry from where it starts decoding
// to the frame (a decoder holds frames back for reordering and on its threads).
constexpr int64_t BudgetSlack = 4 * ReorderMargin;

// The libraries' own messages would only repeat on the console what the calls
// report through their results.
void QuietLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

void RegisterDevicesOnce() {
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

int32_t RowSizeOf(int32_t Width) { return ((Width * 3) + 3) & ~3; }

// How a stream's pictures are shown: turned by quarter turns and mirrored, as its
// display matrix asks (a phone writes one for every film shot upright). Shown pixel
// (X, Y) is stored pixel (U0 + X * UX + Y * UY, V0 + X * VX + Y * VY), where U0 and
// V0 are 0 for a step of +1 and the last column or row for a step of -1.
struct TOrientation {
  bool Swap = false;  // shown columns are stored rows: the shown size is the stored one turned
  int UX = 1, UY = 0, VX = 0, VY = 1;
};

// The orientation of a display matrix (rows a b u, c d v, x y w in 16.16 and 2.30
// fixed point; a stored point (p, q) is shown at (a p + c q, b p + d q)), as ffmpeg
// applies it when it turns frames upright. A turn that is no quarter turn is not
// applied.
TOrientation OrientationOf(const int32_t* Matrix) {
  TOrientation o;
  if (!Matrix) return o;
  double turn = -av_display_rotation_get(Matrix);
  if (turn != turn) return o;  // a matrix without a scale (NaN)
  turn -= 360 * std::floor(turn / 360 + 0.9 / 360);
  const int quarter = static_cast<int>(std::lround(turn / 90)) % 4;
  if (std::fabs(turn - 90.0 * quarter) > 1.0 && std::fabs(turn - 360) > 1.0) return o;
  const auto sign = [](int32_t V) { return V < 0 ? -1 : 1; };
  const int32_t a = Matrix[0], b = Matrix[1], c = Matrix[3], d = Matrix[4];
  if (quarter % 2 == 0) {
    o.UX = sign(a);
    o.VY = sign(d);
  } else {
    o.Swap = true;
    o.UX = o.VY = 0;
    o.VX = sign(c);
    o.UY = sign(b);
  }
  return o;
}

// A file read through our own calls, so that the bytes read are counted and a
// reader asked to stop stops inside a read.
struct TFileIO {
  int Fd = -1;
  int64_t Pos = 0;
  int64_t Size = 0;
  std::atomic<int64_t>* Counter = nullptr;
  const std::atomic<bool>* Stop = nullptr;
  // Reads give zeros without touching the file: a pass that wants only what the
  // container's tables say of each packet does not read the film.
  bool Hollow = false;
  // Called as data comes: a seek that reads (scanning a file without an index of
  // its own) is no stall.
  void (*OnData)(void*) = nullptr;
  void* DataOpaque = nullptr;

  static int Read(void* Opaque, uint8_t* Buf, int Size) {
    auto* io = static_cast<TFileIO*>(Opaque);
    if (io->Stop && io->Stop->load()) return AVERROR_EXIT;
    if (io->Hollow) {
      const int64_t n = std::min<int64_t>(Size, io->Size - io->Pos);
      if (n <= 0) return AVERROR_EOF;
      std::memset(Buf, 0, static_cast<size_t>(n));
      io->Pos += n;
      return static_cast<int>(n);
    }
    const ssize_t got = pread(io->Fd, Buf, static_cast<size_t>(Size), io->Pos);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    io->Pos += got;
    if (io->Counter) io->Counter->fetch_add(got);
    if (io->OnData) io->OnData(io->DataOpaque);
    return static_cast<int>(got);
  }
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence) {
    auto* io = static_cast<TFileIO*>(Opaque);
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE) return io->Size;
    int64_t to;
    if (Whence == SEEK_SET) to = Offset;
    else if (Whence == SEEK_CUR) to = io->Pos + Offset;
    else if (Whence == SEEK_END) to = io->Size + Offset;
    else return AVERROR(EINVAL);
    if (to < 0) return AVERROR(EINVAL);
    io->Pos = to;
    return to;
  }
};

// A container opened for reading: a local file through TFileIO, anything else
// (a device) through the libraries' own input.
struct TInput {
  AVFormatContext* Format = nullptr;
  AVIOContext* IO = nullptr;
  TFileIO File;

  bool Open(const String& FileName, const AVInputFormat* Input, int (*Interrupt)(void*), void* Opaque,
            std::atomic<int64_t>* Counter, const std::atomic<bool>* Stop, void (*OnData)(void*) = nullptr) {
    Format = avformat_alloc_context();
    if (!Format) return false;
    Format->interrupt_callback.callback = Interrupt;
    Format->interrupt_callback.opaque = Opaque;
    if (!Input) {
      File.Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (File.Fd >= 0 && fstat(File.Fd, &st) == 0 && S_ISREG(st.st_mode)) {
        File.Size = st.st_size;
        File.Counter = Counter;
        File.Stop = Stop;
        File.OnData = OnData;
        File.DataOpaque = Opaque;
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
        if (!buffer) return false;
        IO = avio_alloc_context(buffer, bufferSize, 0, &File, &TFileIO::Read, nullptr, &TFileIO::Seek);
        if (!IO) {
          av_free(buffer);
          return false;
        }
        Format->pb = IO;
        Format->flags |= AVFMT_FLAG_CUSTOM_IO;
      } else if (File.Fd >= 0) {
        close(File.Fd);
        File.Fd = -1;
      }
    }
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&Format, FileName.c_str(), Input, nullptr) < 0) {
      Format = nullptr;
      return false;
    }
    return true;
  }
  ~TInput() {
    if (Format) avformat_close_input(&Format);
    if (IO) {
      av_freep(&IO->buffer);
      avio_context_free(&IO);
    }
    if (File.Fd >= 0) close(File.Fd);
  }
};

bool FormatIs(const AVFormatContext* Format, const char* Name) {
  const char* names = Format->iformat && Format->iformat->name ? Format->iformat->name : "";
  // The names are a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2").
  const size_t n = std::strlen(Name);
  for (const char* at = names; (at = std::strstr(at, Name)) != nullptr; at += n)
    if ((at == names || at[-1] == ',') && (at[n] == 0 || at[n] == ',')) return true;
  return false;
}

// The few ways in which the reader treats one kind of container otherwise than the
// rest, decided once when a film opens: the code asks these, never the container's
// name.
struct TContainerPolicy {
  // Where the index comes from.
  enum class TListing {
    None,            // a pass of the indexer over the packets (Matroska, MPEG, FLV, Ogg...)
    ByDecodeTime,    // the container's list of frames, which keeps decoding times only (AVI)
    ByPresentation,  // that list, with presentation times from a pass over its tables (MP4, MOV)
  };
  // How a key frame is sought in a film of one part (one of several parts is sought
  // by byte position, as its timestamps repeat).
  enum class TSeek {
    ByTime,          // the demultiplexer's own seek by time
    ByTimeAtPlaces,  // by time, through the places of the key frames the indexer found
                     // (a Matroska file without cues, FLV: the demultiplexer would scan)
    ByByte,          // by the byte position of the key frame's packet (MPEG streams,
                     // which have no index and find their way from any byte)
  };
  // How the times at places through the file are read for the count at open.
  enum class TProbe {
    None,      // the container cannot be read from a byte of its own choosing
    Packets,   // by the demultiplexer, from a byte
    Clusters,  // from the Matroska clusters found there (the demultiplexer, sent inside
               // a cluster, reads on to the file's end)
  };
  TListing Listing = TListing::None;  // where the list falls short, the indexer's pass
  TSeek Seek = TSeek::ByTime;
  TProbe Probe = TProbe::Packets;
  // AVI: a slot for every frame of the stream's length (a drop frame, left out of
  // the list, shows the picture before it).
  bool Slots = false;
  // MPEG streams: frames that are no key frames after a leap of the timestamps are
  // decoded to learn the order they are shown in (films joined by copying packets).
  bool CheckJoins = false;
  // MPEG streams: the last frame ends where the file does, and may be cut.
  bool LastMayBeCut = false;
  // FLV: each tag ends with its size, and a frame reaching past that is cut.
  bool TagSizeAfter = false;
};

// The policy of the container Format has opened; LocalFile: read through our own
// calls from a file on disk (not a device or a stream of the libraries' own).
TContainerPolicy PolicyOf(const AVFormatContext* Format, bool LocalFile) {
  using P = TContainerPolicy;
  TContainerPolicy p;
  const bool mpegStream =
      FormatIs(Format, "mpegts") || FormatIs(Format, "mpeg") || FormatIs(Format, "mpegvideo") || FormatIs(Format, "vob");
  if (FormatIs(Format, "avi")) {
    p.Listing = P::TListing::ByDecodeTime;
    p.Slots = true;
  } else if (FormatIs(Format, "mov")) {
    p.Listing = LocalFile ? P::TListing::ByPresentation : P::TListing::ByDecodeTime;
  } else if (FormatIs(Format, "matroska")) {
    p.Seek = P::TSeek::ByTimeAtPlaces;
  } else if (FormatIs(Format, "flv")) {
    p.Seek = P::TSeek::ByTimeAtPlaces;
    p.TagSizeAfter = true;
  } else if (mpegStream) {
    p.Seek = LocalFile ? P::TSeek::ByByte : P::TSeek::ByTime;
    p.CheckJoins = LocalFile;
    p.LastMayBeCut = true;
  }
  if (Format->iformat->flags & AVFMT_NO_BYTE_SEEK) p.Probe = P::TProbe::None;
  else if (FormatIs(Format, "matroska")) p.Probe = P::TProbe::Clusters;
  return p;
}

}  // namespace

struct TMediaFile::TState {
  TInput In;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  SwsContext* Scaler = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = -1;
  TOrientation Turn;      // how the stream's pictures are shown
  TContainerPolicy Policy;
  AVRational TimeBase{1, 1};
  int64_t Start = 0;      // the stream's first timestamp
  bool Flushed = false;   // the decoder has been told the input ended
  bool Ended = false;     // the decoder has given its last frame
  // The entry the decoder gives next, whole; -1 when that is not known (after a
  // seek, or a read that failed half-way).
  int64_t DecoderNext = 0;
  size_t Part = 0;        // the part of the file the last packet came from
  int64_t SoughtKey = -1; // the index's key frame (among the key frames) the last seek went to
  // Packets a read may still take (-1: no bound): what one frame costs is bounded by
  // the groups it is decoded from, whatever the container says of itself.
  int64_t Budget = -1;
  size_t PlacesGiven = 0; // key frame places of the indexer given to the demultiplexer
  int32_t LimitMs = 2000;
  TClock::time_point Deadline{};
  // What was opened, so that a file can be read again from its beginning.
  String FileName;
  bool Device = false;
  std::atomic<int64_t>* Counter = nullptr;

  static int Interrupt(void* Opaque) {
    return TClock::now() > static_cast<TState*>(Opaque)->Deadline ? 1 : 0;
  }
  // The limit is on a stall: every packet and every frame starts it again.
  void StartClock(int32_t Ms) {
    LimitMs = Ms;
    Touch();
  }
  void Touch() { Deadline = TClock::now() + std::chrono::milliseconds(LimitMs); }
  bool TimeUp() const { return TClock::now() > Deadline; }

  ~TState() {
    sws_freeContext(Scaler);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
  }
};

namespace {
struct TPacketTimes {
  int64_t Pts, Dts, Pos;
  bool Key;
  bool Cut;  // the packet's data is not whole (the file ends inside it)
  bool Discard = false;  // decoded but not shown (before the start of an edit list)
  bool MayBeWhole = false;  // Cut is assumed, not known (an MPEG stream's last packet)
  // MPEG-1 and MPEG-2 video: the picture's coding type (1 I, 2 P, 3 B; 0 not known)
  // and, for a picture that starts a group, whether the group is open (its first
  // B-frames refer to the group before).
  int8_t Picture = 0;
  bool OpenGroup = false;
};

// The picture coding type and the open group of an MPEG-1 or MPEG-2 video packet,
// from its group and picture headers.
void MpegPictureFacts(const uint8_t* Data, int Size, TPacketTimes& Packet) {
  for (int i = 0; Data && i + 7 < Size; ++i) {
    if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 1) continue;
    // Group: 25 bits of time code, then closed_gop and broken_link.
    if (Data[i + 3] == 0xB8) Packet.OpenGroup = (Data[i + 7] & 0x40) == 0;
    // Picture: 10 bits of temporal reference, then the coding type.
    if (Data[i + 3] == 0x00) {
      Packet.Picture = static_cast<int8_t>((Data[i + 5] >> 3) & 7);
      return;
    }
  }
}

// What building an index needs to know of the stream besides its packets.
struct TBuildFacts {
  bool Complete = false;  // the packets are all the file has
  bool Slots = false;     // AVI: a slot for every frame of the stream's length
  // The decoder makes no picture of a cut packet (H.264 and HEVC with NAL lengths:
  // the last NAL reaches past the packet's end); other codecs show what it holds.
  bool CutIsNoFrame = false;
  // MPEG-1 and MPEG-2 video: the packets' picture and group headers are read.
  bool PictureHeaders = false;
  int64_t Length = 0;     // the stream's length in frames when its container states it
  int64_t FrameTicks = 1; // one frame's duration in the stream's time base
  int64_t SecondTicks = 1;
  // How far timestamps fall back before the file goes on with another film whose
  // timestamps started again, and how far ahead a leap is surely no gap of a
  // variable rate.
  int64_t Jump() const { return std::max(SecondTicks, 8 * FrameTicks); }
  // Stretches of packets (From to To, a key frame to the next) whose frames the
  // decoder was found to show otherwise than their times say (films joined where a
  // group lost its start): the times of the frames it shows, in its order.
  struct TSeam {
    size_t From, To;
    std::vector<int64_t> Shown;
  };
  std::vector<TSeam> Seams;
  // The first packet of a stretch whose check for a join is still running: its
  // frames and those after it have no settled place yet.
  size_t Unsettled = SIZE_MAX;
};
}  // namespace

// The frames of a file in presentation order, part after part.
struct TMediaFile::TIndex {
  void Build(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts);

  std::vector<int64_t> Times;   // entry k's time in the stream's time base (moved by its part's shift), ascending but at a join
  std::vector<int64_t> Keys;    // the entries that are key frames, ascending
  std::vector<int64_t> KeyPos;  // the byte position of each key frame's packet
  std::vector<int64_t> Slots;   // frame k's entry where frames are slots (AVI); empty when frame k is entry k
  // Where the decoder shows frames in an order their times do not give (a join):
  // each time with its entry, by time. Empty where the times ascend.
  std::vector<std::pair<int64_t, int64_t>> ByTime;
  struct TPart {
    int64_t FirstByte;  // where the part's packets begin in the file
    int64_t Shift;      // what its timestamps are moved by
  };
  std::vector<TPart> Parts;
  // What a decoded frame's time is more than its entry's. 0 when the packets carry
  // presentation times; where they carry only decoding times (AVI, a container's
  // own index) the decoder stamps frames by them, later by the frames it holds back
  // for reordering.
  int64_t Offset = 0;
  // Where some packets carry no presentation time (MPEG program streams): the decoder
  // stamps frame k with the decoding time of entry k + Lag, which holds where the
  // decoding times do not rise evenly (a join); -1 when not known.
  int64_t Lag = -1;
  bool ByDecodeTime = false;
  bool SomeTimesLeftOut = false;  // some packets have presentation times, others none
  int64_t Tolerance = 0;   // by presentation time: how far a decoded time may be from its entry's
  bool Complete = false;
  // The last entry is a packet known to be cut that the decoder may show (codecs
  // other than H.264 and HEVC); whether it makes a picture of it is found once the
  // index is whole.
  bool LastCut = false;
  int64_t SettledFrames = 0;  // frames whose place no packet still to come can change
  size_t PacketCount = 0;     // packets the index was built from
  size_t SeamCount = 0;       // and the joins' stretches, and where a check was running
  size_t Unsettled = SIZE_MAX;

  int64_t Frames() const { return static_cast<int64_t>(Slots.empty() ? Times.size() : Slots.size()); }
  int64_t EntryOf(int64_t Frame) const { return Slots.empty() ? Frame : Slots[Frame]; }

  // The entry of a decoded frame's time Ts; -1 when no entry has that time (a frame
  // the decoder made up before a key frame, or between parts).
  int64_t PositionOf(int64_t Ts) const {
    if (Lag >= 0) {
      // A time that is an entry's own (the last frames of a part show times past
      // its entries', found by the offset).
      const int64_t e = Nearest(Ts);
      if (Times[e] == Ts && e >= Lag) return e - Lag;
    }
    const int64_t t = Ts - Offset;
    const int64_t e = Nearest(t);
    if (!ByDecodeTime && (t - Times[e] > Tolerance || Times[e] - t > Tolerance)) return -1;
    return e;
  }
  // The entry whose time is nearest T.
  int64_t Nearest(int64_t T) const {
    if (!ByTime.empty()) {
      auto at = std::lower_bound(ByTime.begin(), ByTime.end(), std::make_pair(T, INT64_MIN));
      if (at == ByTime.end() || (at != ByTime.begin() && T - at[-1].first < at->first - T)) --at;
      return at->second;
    }
    auto at = std::lower_bound(Times.begin(), Times.end(), T);
    if (at == Times.end() || (at != Times.begin() && T - at[-1] < *at - T)) --at;
    return at - Times.begin();
  }

  // The part a packet at byte Pos belongs to.
  size_t PartAt(int64_t Pos, size_t Last) const {
    if (Parts.size() < 2 || Pos < 0) return Last;
    auto at = std::upper_bound(Parts.begin(), Parts.end(), Pos,
                               [](int64_t P, const TPart& Part) { return P < Part.FirstByte; });
    return at == Parts.begin() ? 0 : static_cast<size_t>(at - Parts.begin() - 1);
  }

 private:
  // A frame of a part while the index is built.
  struct TFrame {
    int64_t Time, Pos;
    bool Key, Cut;
    size_t Packet = 0;  // the packet's place among the packets
  };
  using TFrames = std::vector<TFrame>;
  void ChooseTimes(const std::vector<TPacketTimes>& Packets);
  std::vector<size_t> PartStarts(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) const;
  TFrames PartFrames(const std::vector<TPacketTimes>& Packets, size_t From, size_t To, size_t Key,
                     const TBuildFacts& Facts, int64_t& LastPos, int64_t& BeforeUnsettled) const;
  static bool TimesRepeat(const TFrames& Frames);
  bool BuildByDecodeTime(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts);
  static void ShowSeamsAsDecoded(TFrames& Frames, size_t From, size_t To, const TBuildFacts& Facts);
  static void DropOpenGroupLead(TFrames& Frames, const std::vector<TPacketTimes>& Packets, size_t Key, size_t To);
  void LayOut(const std::vector<TFrames>& Frames, const std::vector<TPacketTimes>& Packets,
              const std::vector<size_t>& PartStart, const TBuildFacts& Facts);
  void SettleSlots(int64_t BeforeUnsettled, const TBuildFacts& Facts);
};

// The background pass over a file's packets, for a container that lists no frames.
struct TMediaFile::TIndexer {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Progress;
  std::vector<TPacketTimes> Packets;  // guarded by Lock
  bool Done = false;                  // guarded by Lock
  // Grows as the pass goes on, handing packets over or checking a join (guarded by
  // Lock): a read waiting for the index waits while it grows.
  size_t Seen = 0;
  size_t PendingFrom = SIZE_MAX;  // guarded by Lock: see TBuildFacts::Unsettled
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Bytes{0};
  // Matroska without cues, FLV: where the demultiplexer found each key frame (its
  // cluster, its tag) and its time (the stream's time base), guarded by Lock. A seek
  // by time finds a key frame from these at once instead of scanning the file; a
  // seek to a byte inside a Matroska cluster leaves that demultiplexer lost.
  std::vector<std::pair<int64_t, int64_t>> Places;
  std::vector<TBuildFacts::TSeam> Seams;  // guarded by Lock

  TBuildFacts Facts;  // what the index is built with besides the packets
  TContainerPolicy Policy;

  void Run(String FileName, int Stream, int32_t StallMs);
  ~TIndexer() {
    Stop = true;
    if (Thread.joinable()) Thread.join();
  }

 private:
  struct TJoins;
  // What the index keeps of a packet of the stream (FileSize: the file's, -1 when
  // not known).
  TPacketTimes FactsOf(const AVPacket& Packet, int64_t FileSize) const;
  // Takes the key frame places the demultiplexer has found since the last call
  // (Taken of them so far), where seeks go through them.
  void TakePlaces(AVStream* St, int& Taken);
  // Hands the packets read to the index and tells a waiting read how far the pass
  // has got; with Last, that the pass has ended.
  void HandOver(std::vector<TPacketTimes>& Batch, bool Last);
  // Tells a waiting read that the pass goes on.
  void TellProgress();
};

TMediaFile::TMediaFile() = default;
TMediaFile::~TMediaFile() { Close(); }

bool TMediaFile::IsOpen() const { return F != nullptr; }

void TMediaFile::Close() {
  FIndexer.reset();
  F.reset();
  FIndex.reset();
  FInfo = TMediaStreamInfo();
  FEstimate = 0;
  FNextIndex = 0;
  FLast = TMediaFrame();
  FLastEntry = -1;
  FBytes = 0;
}

namespace {

AVRational StreamRate(const AVStream* S) {
  if (S->avg_frame_rate.num > 0 && S->avg_frame_rate.den > 0) return S->avg_frame_rate;
  if (S->r_frame_rate.num > 0 && S->r_frame_rate.den > 0) return S->r_frame_rate;
  return AVRational{0, 1};
}

int32_t SourceBits(const AVCodecParameters* P) {
  if (P->codec_id != AV_CODEC_ID_RAWVIDEO) return 24;
  if (P->bits_per_coded_sample > 0) return P->bits_per_coded_sample;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(P->format));
  return d ? av_get_bits_per_pixel(d) : 24;
}

int32_t SourceAlphaBits(const AVCodecParameters* P) {
  if (P->codec_id != AV_CODEC_ID_RAWVIDEO) return 0;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(P->format));
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA) && d->nb_components == 4 ? d->comp[3].depth : 0;
}

// The stream's display matrix, nullptr when it has none.
const int32_t* DisplayMatrix(const AVStream* St) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 102)
  const AVPacketSideData* d = av_packet_side_data_get(St->codecpar->coded_side_data, St->codecpar->nb_coded_side_data,
                                                      AV_PKT_DATA_DISPLAYMATRIX);
  return d && d->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(d->data) : nullptr;
#else
  size_t size = 0;
  const uint8_t* d = av_stream_get_side_data(St, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return d && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(d) : nullptr;
#endif
}

// The video stream ffmpeg shows of a file: the one of most pixels, a stream marked
// as the default counting as five million pixels more (a transport stream of two
// programs lists a small one first, marking neither); the first of equals. Cover
// pictures and streams without a decoder are passed over. -1 when there is none.
int FilmStream(const AVFormatContext* Format, const AVCodec*& Decoder) {
  int best = -1;
  int64_t bestScore = 0;
  for (unsigned i = 0; i < Format->nb_streams; ++i) {
    const AVStream* st = Format->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) continue;
    const int64_t score = int64_t{std::max(par->width, 0)} * std::max(par->height, 0) +
                          ((st->disposition & AV_DISPOSITION_DEFAULT) ? 5000000 : 0) + 1;
    if (score > bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
      Decoder = decoder;
    }
  }
  return best;
}

// The frames the container lists for the stream (the sample tables of MP4 and MOV,
// the index of AVI), which FFmpeg reads when it opens the file. False when it lists
// fewer than the stream's stated length, or states none (a fragmented MP4, whose
// fragments are read as it plays; an AVI without its index).
bool ContainerEntries(AVFormatContext* Format, AVStream* St, const TContainerPolicy& Policy,
                      std::vector<TPacketTimes>& Packets) {
  if (Policy.Listing == TContainerPolicy::TListing::None) return false;
  const int n = avformat_index_get_entries_count(St);
  if (n <= 0) return false;
  const int64_t size = Format->pb ? avio_size(Format->pb) : -1;
  int64_t listed = 0, last = AV_NOPTS_VALUE, first = AV_NOPTS_VALUE;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(St, i);
    if (!e) return false;
    ++listed;
    if (first == AV_NOPTS_VALUE) first = e->timestamp;
    last = e->timestamp;
    // A frame the container's edit list leaves out is none, but what comes after
    // its key frame decodes from it.
    const bool discard = (e->flags & AVINDEX_DISCARD_FRAME) != 0;
    // A frame whose data the file does not hold (a film cut short) is none; one it
    // holds in part is cut.
    if (size > 0 && (e->pos < 0 || e->pos >= size)) continue;
    const bool cut = size > 0 && e->pos + e->size > size;
    Packets.push_back({AV_NOPTS_VALUE, e->timestamp, e->pos, (e->flags & AVINDEX_KEYFRAME) != 0, cut, discard});
  }
  // A list of slots leaves drop frames out: its last entry, not its number of
  // entries, reaches the stream's length.
  const int64_t reach = Policy.Slots ? last - first + 1 : listed;
  return St->nb_frames > 0 && reach >= St->nb_frames;
}

// A private pass over a film's packets, apart from the reader's: the file opened
// afresh and read until the pass is done, is told to stop, or stalls.
struct TPass {
  TInput In;
  AVPacket* Packet = av_packet_alloc();
  int32_t StallMs;
  const std::atomic<bool>* Stop;
  TClock::time_point Deadline;

  explicit TPass(int32_t StallMs, const std::atomic<bool>* Stop = nullptr) : StallMs(StallMs), Stop(Stop) { Touch(); }
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;
  ~TPass() { av_packet_free(&Packet); }
  // The limit is on a stall: every packet starts it again.
  void Touch() { Deadline = TClock::now() + std::chrono::milliseconds(StallMs); }
  static int Interrupt(void* Opaque) {
    const auto* pass = static_cast<const TPass*>(Opaque);
    return (pass->Stop && pass->Stop->load()) || TClock::now() > pass->Deadline ? 1 : 0;
  }
  // Opens FileName, counting the bytes read in Counter, with its streams' facts
  // probed where FindInfo asks. Stream (-1: all) is the one read; the others are
  // passed over unread where the container allows. False on any failure.
  bool Open(const String& FileName, int Stream, bool FindInfo, std::atomic<int64_t>* Counter) {
    if (!Packet || !In.Open(FileName, nullptr, &Interrupt, this, Counter, Stop)) return false;
    if (FindInfo && avformat_find_stream_info(In.Format, nullptr) < 0) return false;
    if (Stream >= static_cast<int>(In.Format->nb_streams)) return false;
    for (unsigned i = 0; Stream >= 0 && i < In.Format->nb_streams; ++i)
      if (static_cast<int>(i) != Stream) In.Format->streams[i]->discard = AVDISCARD_ALL;
    return true;
  }
  // The next packet of Stream, left in Packet for the caller to unref; false at the
  // end, on an error or a stall.
  bool Next(int Stream) {
    for (;;) {
      Touch();
      if (av_read_frame(In.Format, Packet) < 0) return false;
      if (Packet->stream_index == Stream) return true;
      av_packet_unref(Packet);
    }
  }
};

// The presentation times of the entries ContainerEntries gave (MP4, MOV): the
// demultiplexer gives each packet its time from the container's composition offsets
// and edit list, which its index leaves out. The packets are read hollow (the sample
// tables say everything, the film is not read). False when any entry gets no time.
bool ContainerPresentationTimes(const String& FileName, int Stream, int32_t StallMs,
                                std::vector<TPacketTimes>& Packets) {
  TPass r(StallMs);
  if (!r.Open(FileName, Stream, false, nullptr) || !r.In.IO) return false;
  r.In.File.Hollow = true;
  size_t next = 0;
  while (next < Packets.size() && r.Next(Stream)) {
    if (r.Packet->pts != AV_NOPTS_VALUE) {
      // Entries the file holds no data of are not among the packets.
      for (size_t at = next; at < Packets.size() && at < next + 4; ++at)
        if (Packets[at].Pos == r.Packet->pos && Packets[at].Dts == r.Packet->dts) {
          Packets[at].Pts = r.Packet->pts;
          next = at + 1;
          break;
        }
    }
    av_packet_unref(r.Packet);
  }
  if (std::all_of(Packets.begin(), Packets.end(), [](const TPacketTimes& P) { return P.Pts != AV_NOPTS_VALUE; }))
    return true;
  for (TPacketTimes& q : Packets) q.Pts = AV_NOPTS_VALUE;
  return false;
}

// Hands Packet (nullptr: the end) to Codec, taking the frames it gives meanwhile
// (OnFrame(Frame) for each) where it will take no more input before giving them. A
// damaged packet is passed over; false only where the decoder fails for good.
template <typename TOnFrame>
bool SendTaking(AVCodecContext* Codec, const AVPacket* Packet, AVFrame* Frame, TOnFrame&& OnFrame) {
  auto take = [&] {
    int got;
    while ((got = avcodec_receive_frame(Codec, Frame)) == 0) {
      OnFrame(Frame);
      av_frame_unref(Frame);
    }
    return got == AVERROR(EAGAIN) || got == AVERROR_EOF;
  };
  for (int tries = 0; tries < 2; ++tries) {
    const int sent = avcodec_send_packet(Codec, Packet);
    if (sent == AVERROR(EAGAIN)) {
      if (!take()) return false;
      continue;
    }
    if (sent == AVERROR_EOF || sent == AVERROR(ENOMEM)) return false;
    return take();  // sent, or a damaged packet passed over
  }
  return false;
}

// The time the decoder gives a frame it shows.
int64_t ShownTime(const AVFrame* Frame) {
  return Frame->pts != AV_NOPTS_VALUE ? Frame->pts : Frame->best_effort_timestamp;
}

// A decoder of the stream Par describes, decoding as the reader does from a key
// frame on, that notes the times of the frames it shows, in its order, while
// Noting.
struct TShownTimes {
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = av_frame_alloc();
  std::vector<int64_t>& Shown;
  bool Noting = true;

  TShownTimes(const AVCodecParameters* Par, std::vector<int64_t>& Shown) : Shown(Shown) {
    const AVCodec* decoder = avcodec_find_decoder(Par->codec_id);
    Codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!Codec) return;
    Codec->thread_count = 0;  // as the reader decodes
    if (avcodec_parameters_to_context(Codec, Par) < 0 || avcodec_open2(Codec, decoder, nullptr) < 0)
      avcodec_free_context(&Codec);
  }
  TShownTimes(const TShownTimes&) = delete;
  TShownTimes& operator=(const TShownTimes&) = delete;
  ~TShownTimes() {
    av_frame_free(&Frame);
    avcodec_free_context(&Codec);
  }
  bool Ready() const { return Codec && Frame; }
  // Hands Packet (nullptr: the end) to the decoder; false where it fails for good.
  bool Send(const AVPacket* Packet) {
    return SendTaking(Codec, Packet, Frame, [this](const AVFrame* Shows) {
      if (Noting) Shown.push_back(ShownTime(Shows));
    });
  }
};

// The times of the frames the decoder shows of Count packets from the key frame at
// byte KeyPos whose decoding time is KeyDts, in its order, decoding them as reading
// the file from its start would (a key frame starts afresh). False on any failure.
bool ShownTimes(const String& FileName, int Stream, int64_t KeyPos, int64_t KeyDts, size_t Count, int32_t StallMs,
                const std::atomic<bool>& Stop, std::atomic<int64_t>* Counter, std::vector<int64_t>& Shown) {
  TPass r(StallMs, &Stop);
  if (!r.Open(FileName, Stream, true, Counter)) return false;
  TShownTimes decoder(r.In.Format->streams[Stream]->codecpar, Shown);
  if (!decoder.Ready() || av_seek_frame(r.In.Format, Stream, KeyPos, AVSEEK_FLAG_BYTE) < 0) return false;
  size_t sent = 0;
  while (sent < Count && r.Next(Stream)) {
    // Decoding starts at the key frame itself.
    if (sent > 0 || ((r.Packet->flags & AV_PKT_FLAG_KEY) && r.Packet->dts == KeyDts)) {
      ++sent;
      if (!decoder.Send(r.Packet)) {
        av_packet_unref(r.Packet);
        return false;
      }
    }
    av_packet_unref(r.Packet);
  }
  return sent > 0 && decoder.Send(nullptr);
}

// Decodes the next frame of the stream into S.Frame; false at the end, on an error or
// a stall. Packets of a later part of the file are moved onto the index's timeline.
bool DecodeNext(auto& S, const auto* Index, int32_t& Packets) {
  int32_t Errors = 0;
  for (;;) {
    if (S.Ended) return false;
    const int got = avcodec_receive_frame(S.Codec, S.Frame);
    if (got == 0) {
      S.Touch();
      Packets = 0;
      return true;
    }
    if (got == AVERROR_EOF) {
      S.Ended = true;
      return false;
    }
    // A damaged frame (reported late by a decoder on several threads) fails alone:
    // the decoder goes on with the frames after it.
    if (got != AVERROR(EAGAIN) && ++Errors > MaxErrorsPerFrame) return false;
    if (S.Flushed) {
      if (got == AVERROR(EAGAIN)) return false;
      continue;
    }
    if (S.TimeUp() || ++Packets > MaxPacketsPerFrame || S.Budget == 0) return false;
    if (S.Budget > 0) --S.Budget;
    const int read = av_read_frame(S.Format, S.Packet);
    if (read < 0) {
      if (read == AVERROR_EXIT) return false;  // interrupted by the stall limit
      S.Flushed = true;
      if (avcodec_send_packet(S.Codec, nullptr) < 0) return false;
      continue;
    }
    S.Touch();
    if (S.Packet->stream_index == S.Stream) {
      if (Index && Index->Parts.size() > 1) {
        S.Part = Index->PartAt(S.Packet->pos, S.Part);
        const int64_t shift = Index->Parts[S.Part].Shift;
        if (S.Packet->pts != AV_NOPTS_VALUE) S.Packet->pts += shift;
        if (S.Packet->dts != AV_NOPTS_VALUE) S.Packet->dts += shift;
      }
      // A damaged packet is passed over; the decoder goes on with the next one.
      avcodec_send_packet(S.Codec, S.Packet);
    }
    av_packet_unref(S.Packet);
  }
}

bool IsKeyFrame(const AVFrame* Frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
  return (Frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return Frame->key_frame != 0;
#endif
}

// The frame's time from its time stamp, else from its index and the rate.
int64_t FrameTimeUs(int64_t Ts, AVRational TimeBase, int64_t Start, const TMediaStreamInfo& Info, int64_t Index) {
  if (Ts != AV_NOPTS_VALUE) return av_rescale_q(Ts - Start, TimeBase, AVRational{1, 1000000});
  return Info.RateNum > 0 ? av_rescale(Index, int64_t{Info.RateDen} * 1000000, Info.RateNum) : 0;
}

bool ConvertFrame(SwsContext*& Scaler, const AVFrame* Src, const TOrientation& Turn, TMediaFrame& Out) {
  const int w = Src->width, h = Src->height;
  if (w <= 0 || h <= 0 || w > MaxFrameSide || h > MaxFrameSide || int64_t{w} * h > MaxFramePixels) return false;
  if (Src->format < 0) return false;
  Scaler = sws_getCachedContext(Scaler, w, h, static_cast<AVPixelFormat>(Src->format), w, h, AV_PIX_FMT_BGR24,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!Scaler) return false;
  const int32_t rowSize = RowSizeOf(w);
  std::vector<uint8_t> topDown(static_cast<size_t>(rowSize) * h + 64);
  uint8_t* dst[4] = {topDown.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {rowSize, 0, 0, 0};
  if (sws_scale(Scaler, Src->data, Src->linesize, 0, h, dst, dstStride) != h) return false;
  const int outW = Turn.Swap ? h : w, outH = Turn.Swap ? w : h;
  const int32_t outRowSize = RowSizeOf(outW);
  Out.Width = outW;
  Out.Height = outH;
  Out.RowSize = outRowSize;
  Out.Bits.assign(static_cast<size_t>(outRowSize) * outH, 0);
  if (!Turn.Swap && Turn.UX > 0 && Turn.VY > 0) {
    for (int y = 0; y < h; ++y)
      std::memcpy(Out.Bits.data() + static_cast<size_t>(h - 1 - y) * rowSize,
                  topDown.data() + static_cast<size_t>(y) * rowSize, static_cast<size_t>(rowSize));
    return true;
  }
  // Byte steps through the stored picture for a step right and a step down the shown one.
  const ptrdiff_t stepX = ptrdiff_t{3} * Turn.UX + ptrdiff_t{rowSize} * Turn.VX;
  const ptrdiff_t stepY = ptrdiff_t{3} * Turn.UY + ptrdiff_t{rowSize} * Turn.VY;
  const int u0 = Turn.UX < 0 || Turn.UY < 0 ? w - 1 : 0, v0 = Turn.VX < 0 || Turn.VY < 0 ? h - 1 : 0;
  const uint8_t* origin = topDown.data() + static_cast<ptrdiff_t>(v0) * rowSize + ptrdiff_t{3} * u0;
  for (int y = 0; y < outH; ++y) {
    const uint8_t* from = origin + stepY * y;
    uint8_t* to = Out.Bits.data() + static_cast<size_t>(outH - 1 - y) * outRowSize;
    for (int x = 0; x < outW; ++x, from += stepX, to += 3) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return true;
}

}  // namespace

// Joins: where the timestamps leap at a frame that is no key frame, the film may go
// on from a group that lost its start (films joined by copying their packets),
// whose frames the decoder makes of pictures from before the join and shows in an
// order their times do not give. The packets from the key frame before the leap to
// the next one are decoded once to learn what the decoder shows, from copies kept
// of them (the file is read once), starting at the key frame before that one so
// that the pictures leading it (an open group's) are kept as reading on keeps them.
// The packets go to the index at once; at a leap back or far ahead the frames from
// the stretch on have no settled place until the check ends. A small leap
// forward is also the gap of a variable rate (frames dropped): once two were found
// to show their frames in the order of their times, small leaps are no joins; a
// leap back, or far ahead, always is one.
struct TMediaFile::TIndexer::TJoins {
  static constexpr int MaxJoins = 64, PlainGapsEnough = 2;
  static constexpr int64_t MaxHeldBytes = int64_t{64} << 20;

  TIndexer& Owner;
  const String& FileName;
  int Stream;
  int32_t StallMs;
  const AVCodecParameters* Par;
  int64_t FarAhead;
  // Copies of the stream's packets from packet From on.
  std::vector<AVPacket*> Held;
  size_t HeldFrom = 0;
  int64_t HeldBytes = 0;
  bool HeldWhole = true;  // false once they would take too much memory
  size_t KeyAt = SIZE_MAX, KeyBefore = SIZE_MAX;  // the last key frame's packet, the one before
  int64_t KeyPos = -1, KeyDts = AV_NOPTS_VALUE, LastDts = AV_NOPTS_VALUE, LastPos = -1;
  std::vector<int64_t> GroupTimes;  // the presentation times of the packets from KeyAt on
  bool Leapt = false;  // the timestamps leapt in the group from KeyAt: a join to check
  int Checked = 0, PlainGaps = 0;

  TJoins(TIndexer& Owner, const String& FileName, int Stream, int32_t StallMs, const AVCodecParameters* Par)
      : Owner(Owner), FileName(FileName), Stream(Stream), StallMs(StallMs), Par(Par),
        FarAhead(Owner.Facts.Jump()) {}
  TJoins(const TJoins&) = delete;
  TJoins& operator=(const TJoins&) = delete;
  ~TJoins() { Release(0); }

  // Takes packet Count of the stream, whose facts are Q.
  void Take(const AVPacket* Packet, const TPacketTimes& Q, size_t Count) {
    if (Q.Pos >= 0) LastPos = Q.Pos;
    if (Q.Key && !Q.Cut) {
      if (Leapt) Check(Count);
      StartGroup(Count, Q);
    } else if (!Leapt) {
      NoteLeap(Q);
    }
    if (Q.Pts != AV_NOPTS_VALUE) GroupTimes.push_back(Q.Pts);
    Hold(Packet, Count);
    if (Q.Dts != AV_NOPTS_VALUE) LastDts = Q.Dts;
  }
  // The pass has read all Count packets.
  void End(size_t Count) {
    if (Leapt) Check(Count);
  }

 private:
  void Release(size_t At) {
    for (AVPacket*& q : Held) av_packet_free(&q);
    Held.clear();
    HeldFrom = At;
    HeldBytes = 0;
  }
  // A group starts at key frame Count: the copies kept reach back to the key frame
  // before it.
  void StartGroup(size_t Count, const TPacketTimes& Q) {
    if (!HeldWhole || KeyAt == SIZE_MAX) {
      Release(Count);
      HeldWhole = true;
    } else {
      const size_t drop = std::min(Held.size(), KeyAt - HeldFrom);
      for (size_t i = 0; i < drop; ++i) {
        HeldBytes -= Held[i]->size;
        av_packet_free(&Held[i]);
      }
      Held.erase(Held.begin(), Held.begin() + static_cast<ptrdiff_t>(drop));
      HeldFrom += drop;
    }
    KeyBefore = KeyAt;
    KeyAt = Count;
    KeyPos = LastPos;
    KeyDts = Q.Dts;
    GroupTimes.clear();
  }
  // Whether the timestamps leap at Q, a frame that is no key frame.
  void NoteLeap(const TPacketTimes& Q) {
    if (KeyAt == SIZE_MAX || Checked >= MaxJoins || Q.Dts == AV_NOPTS_VALUE || LastDts == AV_NOPTS_VALUE) return;
    const uint64_t ahead = static_cast<uint64_t>(Q.Dts) - static_cast<uint64_t>(LastDts);
    const bool back = Q.Dts < LastDts, far = !back && ahead > static_cast<uint64_t>(FarAhead);
    const bool gap = !back && ahead > static_cast<uint64_t>(5 * Owner.Facts.FrameTicks / 2);
    if (!(back || far || (gap && PlainGaps < PlainGapsEnough))) return;
    Leapt = true;
    // A small leap is most likely a gap: the frames around it keep their places
    // meanwhile, so that opening never waits on its check.
    if (back || far) {
      std::lock_guard<std::mutex> g(Owner.Lock);
      Owner.PendingFrom = KeyAt;
    }
  }
  void Hold(const AVPacket* Packet, size_t Count) {
    if (!HeldWhole) return;
    AVPacket* copy = av_packet_clone(Packet);
    if (copy) {
      Held.push_back(copy);
      HeldBytes += copy->size;
    }
    if (!copy || HeldBytes > MaxHeldBytes) {
      Release(Count + 1);
      HeldWhole = false;
    }
  }
  // What the decoder shows of the copies kept from the key frame before KeyAt (or
  // KeyAt itself where that one is not kept) to the end, counted from KeyAt on.
  bool ShownFromHeld(std::vector<int64_t>& Shown) {
    if (!HeldWhole || KeyAt < HeldFrom) return false;
    const size_t from = KeyBefore != SIZE_MAX && KeyBefore >= HeldFrom ? KeyBefore : KeyAt;
    TShownTimes decoder(Par, Shown);
    bool ok = decoder.Ready();
    for (size_t i = from; ok && i < HeldFrom + Held.size() && !Owner.Stop; ++i) {
      decoder.Noting = i >= KeyAt;
      ok = decoder.Send(Held[i - HeldFrom]);
      // A read waiting for the index sees the check go on.
      if (i % 16 == 0) Owner.TellProgress();
    }
    return ok && decoder.Send(nullptr);
  }
  // Checks the group from KeyAt to packet Count for a join.
  void Check(size_t Count) {
    std::vector<int64_t> shown;
    bool found = ShownFromHeld(shown);
    if (!found) {
      shown.clear();
      found = ShownTimes(FileName, Stream, KeyPos, KeyDts, Count - KeyAt, StallMs, Owner.Stop, &Owner.Bytes, shown);
    }
    // Frames shown in the order of their times, none lost: a gap, no join.
    std::vector<int64_t> times(GroupTimes);
    std::sort(times.begin(), times.end());
    std::vector<int64_t> ours;
    for (const int64_t t : shown)
      if (std::binary_search(times.begin(), times.end(), t)) ours.push_back(t);
    const bool plain = found && ours == times;
    if (plain) ++PlainGaps;
    std::lock_guard<std::mutex> g(Owner.Lock);
    if (found && !plain) Owner.Seams.push_back({KeyAt, Count, std::move(shown)});
    Owner.PendingFrom = SIZE_MAX;
    Owner.Progress.notify_all();
    Leapt = false;
    ++Checked;
  }
};

TPacketTimes TMediaFile::TIndexer::FactsOf(const AVPacket& Packet, int64_t FileSize) const {
  const bool cut = (Packet.flags & AV_PKT_FLAG_CORRUPT) ||
                   (Policy.TagSizeAfter && FileSize > 0 && Packet.pos >= 0 && Packet.pos + Packet.size + 4 > FileSize);
  TPacketTimes q{Packet.pts, Packet.dts, Packet.pos, (Packet.flags & AV_PKT_FLAG_KEY) != 0, cut,
                 (Packet.flags & AV_PKT_FLAG_DISCARD) != 0};
  if (Facts.PictureHeaders) MpegPictureFacts(Packet.data, Packet.size, q);
  return q;
}

void TMediaFile::TIndexer::TakePlaces(AVStream* St, int& Taken) {
  const int n = Policy.Seek == TContainerPolicy::TSeek::ByTimeAtPlaces ? avformat_index_get_entries_count(St) : 0;
  if (n <= Taken) return;
  std::lock_guard<std::mutex> g(Lock);
  for (; Taken < n; ++Taken) {
    const AVIndexEntry* e = avformat_index_get_entry(St, Taken);
    if (e && (e->flags & AVINDEX_KEYFRAME)) Places.emplace_back(e->pos, e->timestamp);
  }
}

void TMediaFile::TIndexer::HandOver(std::vector<TPacketTimes>& Batch, bool Last) {
  std::lock_guard<std::mutex> g(Lock);
  Packets.insert(Packets.end(), Batch.begin(), Batch.end());
  Batch.clear();
  ++Seen;
  // A last frame that may be cut is decoded, as a key frame, from the key frame
  // before it, so that what it lacks comes from the picture before it as it does
  // reading on.
  if (Last && Policy.LastMayBeCut && !Packets.empty() && !Packets.back().Cut) {
    Packets.back().Cut = true;
    Packets.back().MayBeWhole = true;
  }
  Done = Done || Last;
  Progress.notify_all();
}

void TMediaFile::TIndexer::TellProgress() {
  std::lock_guard<std::mutex> g(Lock);
  ++Seen;
  Progress.notify_all();
}

void TMediaFile::TIndexer::Run(String FileName, int Stream, int32_t StallMs) {
  constexpr size_t PacketsPerHandOver = 256;
  std::vector<TPacketTimes> batch;
  TPass r(StallMs, &Stop);
  if (!r.Open(FileName, Stream, true, &Bytes)) {
    HandOver(batch, true);
    return;
  }
  AVStream* const st = r.In.Format->streams[Stream];
  const int64_t size = avio_size(r.In.Format->pb);
  TJoins joins(*this, FileName, Stream, StallMs, st->codecpar);
  int places = 0;
  size_t count = 0;
  // A file cut short ends where its data does; so does one that stalls.
  while (r.Next(Stream)) {
    batch.push_back(FactsOf(*r.Packet, size));
    if (Policy.CheckJoins) joins.Take(r.Packet, batch.back(), count);
    av_packet_unref(r.Packet);
    if (++count % PacketsPerHandOver == 0) {
      TakePlaces(st, places);
      HandOver(batch, false);
    }
  }
  joins.End(count);
  TakePlaces(st, places);
  HandOver(batch, true);
}

namespace {

// The first whole key frame of packets From to To; From where there is none (every
// frame then counts).
size_t FirstWholeKey(const std::vector<TPacketTimes>& Packets, size_t From, size_t To) {
  size_t key = From;
  while (key < To && !(Packets[key].Key && !Packets[key].Cut)) ++key;
  return key == To ? From : key;
}

}  // namespace

void TMediaFile::TIndex::Build(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) {
  *this = TIndex();
  Complete = Facts.Complete;
  PacketCount = Packets.size();
  SeamCount = Facts.Seams.size();
  Unsettled = Facts.Unsettled;
  ChooseTimes(Packets);
  const std::vector<size_t> partStart = PartStarts(Packets, Facts);
  std::vector<TFrames> parts;
  int64_t lastPos = -1, beforeUnsettled = 0;
  for (size_t p = 0; p + 1 < partStart.size(); ++p) {
    const size_t from = partStart[p], to = partStart[p + 1], key = FirstWholeKey(Packets, from, to);
    TFrames frames = PartFrames(Packets, from, to, key, Facts, lastPos, beforeUnsettled);
    if (!ByDecodeTime && TimesRepeat(frames) && BuildByDecodeTime(Packets, Facts)) return;
    if (!ByDecodeTime) ShowSeamsAsDecoded(frames, from, to, Facts);
    // Only the file's first part: at a later one the decoder has the pictures of
    // the part before.
    if (ByDecodeTime && p == 0) DropOpenGroupLead(frames, Packets, key, to);
    parts.push_back(std::move(frames));
  }
  LayOut(parts, Packets, partStart, Facts);
  if (!std::is_sorted(Times.begin(), Times.end())) {
    for (size_t k = 0; k < Times.size(); ++k) ByTime.emplace_back(Times[k], static_cast<int64_t>(k));
    std::sort(ByTime.begin(), ByTime.end());
  }
  Tolerance = std::max<int64_t>(0, Facts.FrameTicks / 4);
  SettleSlots(beforeUnsettled, Facts);
}

// Presentation times where every packet has its own, distinct within its part;
// otherwise (AVI and a container's index keep none, an MPEG program stream leaves
// some out) decoding times, which come in the order the decoder gives frames, once
// the decoder's delay is known.
void TMediaFile::TIndex::ChooseTimes(const std::vector<TPacketTimes>& Packets) {
  ByDecodeTime =
      !std::all_of(Packets.begin(), Packets.end(), [](const TPacketTimes& P) { return P.Pts != AV_NOPTS_VALUE; });
  SomeTimesLeftOut = ByDecodeTime && std::any_of(Packets.begin(), Packets.end(),
                                                 [](const TPacketTimes& P) { return P.Pts != AV_NOPTS_VALUE; });
}

// Where each part's packets start, and the end: where the time falls back by more
// than a jump, the file goes on with another film whose timestamps started again.
std::vector<size_t> TMediaFile::TIndex::PartStarts(const std::vector<TPacketTimes>& Packets,
                                                   const TBuildFacts& Facts) const {
  const int64_t jump = Facts.Jump();
  std::vector<size_t> partStart{0};
  if (!Facts.Slots) {
    int64_t top = AV_NOPTS_VALUE;
    for (size_t i = 0; i < Packets.size(); ++i) {
      const int64_t t = Packets[i].Dts != AV_NOPTS_VALUE ? Packets[i].Dts : Packets[i].Pts;
      if (t == AV_NOPTS_VALUE) continue;
      if (top != AV_NOPTS_VALUE && t < top - jump && Packets[i].Pos >= 0) {
        partStart.push_back(i);
        top = t;
      } else {
        top = top == AV_NOPTS_VALUE ? t : std::max(top, t);
      }
    }
  }
  partStart.push_back(Packets.size());
  return partStart;
}

// The frames of packets From to To, a part whose first whole key frame is Key, by
// the times the index goes by (ascending by presentation time). LastPos carries
// the place of the last packet that has one from part to part; BeforeUnsettled
// counts the frames of packets before the first one whose place is unsettled.
TMediaFile::TIndex::TFrames TMediaFile::TIndex::PartFrames(const std::vector<TPacketTimes>& Packets, size_t From,
                                                           size_t To, size_t Key, const TBuildFacts& Facts,
                                                           int64_t& LastPos, int64_t& BeforeUnsettled) const {
  TFrames frames;
  int64_t last = 0;
  for (size_t i = From; i < To; ++i) {
    const TPacketTimes& q = Packets[i];
    // A packet without a place of its own (MPEG streams leave some out) is sought
    // from the place of the one before it.
    if (q.Pos >= 0) LastPos = q.Pos;
    const int64_t t =
        ByDecodeTime ? (q.Dts != AV_NOPTS_VALUE ? q.Dts : q.Pts != AV_NOPTS_VALUE ? q.Pts : last + 1) : q.Pts;
    last = t;
    // Frames before the part's first whole key frame, and those shown before it,
    // have nothing to be decoded from: they are not frames.
    if (i < Key || q.Discard || (q.Cut && Facts.CutIsNoFrame)) continue;
    if (!ByDecodeTime && Packets[Key].Key && q.Pts < Packets[Key].Pts) continue;
    // A damaged key frame is decoded from the key frame before it.
    frames.push_back({t, LastPos, q.Key && !q.Cut, q.Cut && !q.MayBeWhole});
    frames.back().Packet = i;
    if (i < Facts.Unsettled) ++BeforeUnsettled;
  }
  // By decoding time the decoder gives frames in the packets' order, whatever
  // their times (which a join may leave out of order).
  if (!ByDecodeTime)
    std::stable_sort(frames.begin(), frames.end(), [](const TFrame& A, const TFrame& B) { return A.Time < B.Time; });
  return frames;
}

bool TMediaFile::TIndex::TimesRepeat(const TFrames& Frames) {
  return std::adjacent_find(Frames.begin(), Frames.end(),
                            [](const TFrame& A, const TFrame& B) { return A.Time == B.Time; }) != Frames.end();
}

// Presentation times that repeat cannot tell frames apart: the index is built by
// decoding time instead, where some packets have one. False where none has.
bool TMediaFile::TIndex::BuildByDecodeTime(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) {
  std::vector<TPacketTimes> dtsOnly(Packets);
  for (TPacketTimes& q : dtsOnly)
    if (q.Dts != AV_NOPTS_VALUE) q.Pts = AV_NOPTS_VALUE;
  if (std::none_of(dtsOnly.begin(), dtsOnly.end(), [](const TPacketTimes& P) { return P.Pts == AV_NOPTS_VALUE; }))
    return false;
  Build(dtsOnly, Facts);
  return true;
}

// Where the decoder was found to show a stretch of packets otherwise than their
// times say (a join), its frames are those it shows, in its order.
void TMediaFile::TIndex::ShowSeamsAsDecoded(TFrames& Frames, size_t From, size_t To, const TBuildFacts& Facts) {
  for (const TBuildFacts::TSeam& seam : Facts.Seams) {
    if (seam.From < From || seam.From >= To) continue;
    TFrames stretch, rest;
    size_t first = SIZE_MAX;
    for (const TFrame& f : Frames) {
      if (f.Packet >= seam.From && f.Packet < seam.To) {
        if (first == SIZE_MAX) first = rest.size();
        stretch.push_back(f);
      } else {
        rest.push_back(f);
      }
    }
    TFrames shown;
    std::vector<bool> used(stretch.size(), false);
    for (const int64_t t : seam.Shown) {
      auto at = std::lower_bound(stretch.begin(), stretch.end(), t,
                                 [](const TFrame& F, int64_t T) { return F.Time < T; });
      const size_t k = static_cast<size_t>(at - stretch.begin());
      if (at == stretch.end() || at->Time != t || used[k]) continue;
      used[k] = true;
      shown.push_back(*at);
    }
    if (shown.empty()) continue;
    rest.insert(rest.begin() + static_cast<ptrdiff_t>(first), shown.begin(), shown.end());
    Frames = std::move(rest);
  }
}

// A decoder starting at an open group's key frame has nothing the B-frames after
// it refer to and shows none of them. By decoding time the entries are slots that
// the decoder's frames fill in order: the part has as many fewer as it passes over.
void TMediaFile::TIndex::DropOpenGroupLead(TFrames& Frames, const std::vector<TPacketTimes>& Packets, size_t Key,
                                           size_t To) {
  if (Key >= To || !Packets[Key].OpenGroup) return;
  size_t lead = 0;
  for (size_t i = Key + 1; i < To && Packets[i].Picture == 3; ++i) ++lead;
  if (lead > 0 && lead < Frames.size()) {
    const bool cutEnd = Frames.back().Cut;
    Frames.resize(Frames.size() - lead);
    Frames.back().Cut = cutEnd;
  }
}

// The entries, each part following the one before on one rising timeline.
void TMediaFile::TIndex::LayOut(const std::vector<TFrames>& Frames, const std::vector<TPacketTimes>& Packets,
                                const std::vector<size_t>& PartStart, const TBuildFacts& Facts) {
  int64_t end = AV_NOPTS_VALUE;
  for (size_t p = 0; p < Frames.size(); ++p) {
    const TFrames& part = Frames[p];
    int64_t shift = 0;
    if (!part.empty() && end != AV_NOPTS_VALUE)
      shift = end + Facts.Jump() + Facts.FrameTicks -
              std::min_element(part.begin(), part.end(), [](const TFrame& A, const TFrame& B) {
                return A.Time < B.Time;
              })->Time;
    const int64_t firstByte = Packets[PartStart[p]].Pos;
    Parts.push_back({p == 0 ? 0 : firstByte, shift});
    for (const TFrame& f : part) {
      if (f.Key) {
        Keys.push_back(static_cast<int64_t>(Times.size()));
        KeyPos.push_back(f.Pos);
      }
      Times.push_back(f.Time + shift);
      LastCut = f.Cut;
    }
    for (const TFrame& f : part) end = end == AV_NOPTS_VALUE ? f.Time + shift : std::max(end, f.Time + shift);
  }
}

// The frames whose place is settled (BeforeUnsettled: the entries of packets before
// the first unsettled one); and where frames are slots (AVI), every frame of the
// stream's length has its slot, a drop frame (an empty chunk, left out of the list)
// the picture before it.
void TMediaFile::TIndex::SettleSlots(int64_t BeforeUnsettled, const TBuildFacts& Facts) {
  const int64_t entries = static_cast<int64_t>(Times.size());
  const int64_t settledEntries =
      Complete ? entries : std::max<int64_t>(0, std::min(entries, BeforeUnsettled) - ReorderMargin);
  SettledFrames = settledEntries;
  if (!Facts.Slots || !ByDecodeTime || Times.empty()) return;
  const int64_t base = Times.front();
  int64_t count = Times.back() - base + 1;
  if (Complete) count = std::max(count, Facts.Length);
  if (count == entries || count <= 0 || count > 16 * entries + 1024) return;
  Slots.resize(static_cast<size_t>(count));
  int64_t e = 0;
  for (int64_t k = 0; k < count; ++k) {
    while (e + 1 < entries && Times[e + 1] - base <= k) ++e;
    Slots[k] = e;
  }
  SettledFrames = Complete ? count : settledEntries > 0 ? Times[settledEntries - 1] - base + 1 : 0;
}

// Opens FileName (through Input when it names a device) into S: the container, its
// best video stream and a decoder for it, positioned at the start. False on any failure.
bool TMediaFile::OpenInput(TState& S, const String& FileName, const AVInputFormat* Input) {
  if (!S.In.Open(FileName, Input, &TState::Interrupt, &S, S.Counter, nullptr,
                 [](void* Opaque) { static_cast<TState*>(Opaque)->Touch(); }))
    return false;
  S.Format = S.In.Format;
  if (avformat_find_stream_info(S.Format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  S.Stream = FilmStream(S.Format, decoder);
  if (S.Stream < 0 || !decoder) return false;
  AVStream* st = S.Format->streams[S.Stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0 || par->width > MaxFrameSide || par->height > MaxFrameSide ||
      int64_t{par->width} * par->height > MaxFramePixels)
    return false;
  // The other streams are not read further than the container needs.
  if (!Input)
    for (unsigned i = 0; i < S.Format->nb_streams; ++i)
      if (static_cast<int>(i) != S.Stream) S.Format->streams[i]->discard = AVDISCARD_ALL;
  S.Codec = avcodec_alloc_context3(decoder);
  if (!S.Codec || avcodec_parameters_to_context(S.Codec, par) < 0) return false;
  // As many threads as FFmpeg finds useful: a 4K frame or a long group decodes in
  // a fraction of the time one thread takes.
  S.Codec->thread_count = 0;
  if (avcodec_open2(S.Codec, decoder, nullptr) < 0) return false;
  S.Packet = av_packet_alloc();
  S.Frame = av_frame_alloc();
  if (!S.Packet || !S.Frame) return false;
  S.Turn = OrientationOf(DisplayMatrix(st));
  S.TimeBase = st->time_base;
  if (S.TimeBase.num <= 0 || S.TimeBase.den <= 0) return false;
  S.Start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  S.FileName = FileName;
  S.Device = Input != nullptr;
  return true;
}

bool TMediaFile::Open(const String& FileName, const String& DeviceFormat) {
  Close();
  QuietLogOnce();
  auto s = std::make_unique<TState>();
  s->Counter = &FBytes;
  s->StartClock(TimeLimitMs);
  const AVInputFormat* input = nullptr;
  if (!DeviceFormat.empty()) {
    RegisterDevicesOnce();
    input = av_find_input_format(DeviceFormat.c_str());
    if (!input) return false;
  }
  if (!OpenInput(*s, FileName, input)) return false;
  AVStream* st = s->Format->streams[s->Stream];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* decoder = s->Codec->codec;

  TMediaStreamInfo info;
  // The size the frames are given in, turned as the film asks.
  info.Width = s->Turn.Swap ? par->height : par->width;
  info.Height = s->Turn.Swap ? par->width : par->height;
  const AVRational rate = StreamRate(st);
  info.RateNum = rate.num;
  info.RateDen = rate.num > 0 ? rate.den : 1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    info.DurationUs = av_rescale_q(st->duration, s->TimeBase, AVRational{1, 1000000});
  else if (s->Format->duration != AV_NOPTS_VALUE && s->Format->duration > 0)
    info.DurationUs = av_rescale_q(s->Format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000000});
  info.SourceBitCount = SourceBits(par);
  info.SourceAlphaBits = SourceAlphaBits(par);
  info.CodecName = decoder->name ? decoder->name : "";
  info.CodecTag = par->codec_tag;

  s->Policy = PolicyOf(s->Format, s->In.File.Fd >= 0);
  TBuildFacts facts;
  facts.Slots = s->Policy.Slots;
  facts.PictureHeaders = par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO;
  facts.CutIsNoFrame = (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) &&
                       par->extradata_size > 0 && par->extradata[0] == 1;
  facts.SecondTicks = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, s->TimeBase));
  if (rate.num > 0) facts.FrameTicks = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), s->TimeBase));
  if (info.RateNum > 0 && info.DurationUs > 0)
    FEstimate = av_rescale_rnd(info.DurationUs, info.RateNum, int64_t{info.RateDen} * 1000000, AV_ROUND_NEAR_INF);
  // A file's frames are those of its index, whatever its header states (a file cut
  // short has fewer, a recording written live states no length at all); a device,
  // and a stream read from anything but a file that states no length, have no count
  // and are read in order.
  const bool indexed =
      DeviceFormat.empty() && (st->nb_frames > 0 || info.DurationUs > 0 || s->In.File.Fd >= 0);
  F = std::move(s);
  FInfo = info;
  if (indexed) {
    std::vector<TPacketTimes> entries;
    if (ContainerEntries(F->Format, st, F->Policy, entries)) {
      // MP4 and MOV order frames by their composition offsets and edit list: the
      // index is by presentation time.
      if (F->Policy.Listing == TContainerPolicy::TListing::ByPresentation)
        ContainerPresentationTimes(FileName, F->Stream, TimeLimitMs, entries);
      facts.Complete = true;
      facts.Length = st->nb_frames;
      FIndex = std::make_unique<TIndex>();
      FIndex->Build(entries, facts);
    } else {
      FIndexer = std::make_unique<TIndexer>();
      FIndexer->Facts = facts;
      FIndexer->Policy = F->Policy;
      FIndexer->Thread = std::thread(&TIndexer::Run, FIndexer.get(), FileName, F->Stream, IndexLimitMs);
      FIndex = std::make_unique<TIndex>();
    }
    // The file opens once its first frame has its place; a small file (which takes
    // a moment to read on any disk) once its whole index is there.
    const bool small = F->In.File.Fd >= 0 && F->In.File.Size <= WholeIndexBytes;
    if (!(small && FIndexer ? WaitForIndex() && FIndex->Frames() > 0 : Settle(0))) {
      Close();
      return false;
    }
    // A film that opens before its index is whole counts what the file itself gives,
    // never how far the indexer got by then: the same film has the same count in
    // every run.
    if (FIndexer && !small) {
      FEstimate = EstimateFrames(FEstimate);
      FInfo.FrameCount = FEstimate > 0 ? FEstimate : std::max<int64_t>(1, FIndex->SettledFrames);
    } else {
      SyncCount();
    }
  }
  if (FIndex && !FIndexer) {
    Calibrate();
    DropPicturelessEnd();
    SyncCount();
  }
  return true;
}

// Frames stamped by decoding time are matched to the index by how much later the
// decoder stamps the first of them.
void TMediaFile::Calibrate() {
  if (!FIndex || !FIndex->ByDecodeTime || FIndex->Times.empty()) return;
  F->StartClock(TimeLimitMs);
  if (F->DecoderNext != 0 && !Reopen()) return;
  int32_t packets = 0;
  F->DecoderNext = -1;
  if (DecodeNext(*F, FIndex.get(), packets) && F->Frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    FIndex->Offset = F->Frame->best_effort_timestamp - FIndex->Times[0];
    if (FIndex->SomeTimesLeftOut) {
      const int64_t at = FIndex->Nearest(F->Frame->best_effort_timestamp);
      if (FIndex->Times[at] == F->Frame->best_effort_timestamp) FIndex->Lag = at;
    }
    if (KeepFrame(0)) {
      F->DecoderNext = 1;
      FLast.Index = 0;
    }
  }
  av_frame_unref(F->Frame);
}

void TMediaFile::Rebuild() {
  if (!FIndexer) return;
  std::vector<TPacketTimes> packets;
  TBuildFacts facts = FIndexer->Facts;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    if (FIndex && FIndexer->Packets.size() == FIndex->PacketCount && FIndex->Complete == FIndexer->Done &&
        FIndexer->Seams.size() == FIndex->SeamCount && FIndexer->PendingFrom == FIndex->Unsettled)
      return;
    packets = FIndexer->Packets;
    facts.Complete = FIndexer->Done;
    facts.Seams = FIndexer->Seams;
    facts.Unsettled = FIndexer->PendingFrom;
  }
  auto fresh = std::make_unique<TIndex>();
  fresh->Build(packets, facts);
  // The frames already placed keep their places, and what the decoder's times were
  // found to be holds; unless the packets that came since changed how frames are
  // told apart (some without a presentation time), or the first frame.
  const bool same = FIndex && FIndex->ByDecodeTime == fresh->ByDecodeTime && !FIndex->Times.empty() &&
                    !fresh->Times.empty() && FIndex->Times[0] == fresh->Times[0];
  if (same) {
    fresh->Offset = FIndex->Offset;
    fresh->Lag = FIndex->Lag;
  }
  FIndex = std::move(fresh);
  if (!same) {
    FLastEntry = -1;
    FLast = TMediaFrame();
    // A decoder that has not started stays at the file's start.
    if (F->DecoderNext != 0) F->DecoderNext = -1;
    Calibrate();
  }
  DropPicturelessEnd();
}

// A cut packet holds what the file kept of its frame, which the decoder shows; but
// a cut inside the frame's header leaves it nothing to make a picture of, and the
// frame is none. Which of the two only decoding tells: the last entry is decoded
// once, from the key frame before it, when the index is whole.
void TMediaFile::DropPicturelessEnd() {
  if (!FIndex || !FIndex->Complete || !FIndex->LastCut || FIndex->Times.empty()) return;
  FIndex->LastCut = false;
  const int64_t entry = static_cast<int64_t>(FIndex->Times.size()) - 1;
  if (FLastEntry == entry && FLast.Index >= 0) return;  // already shown
  F->StartClock(TimeLimitMs);
  if (ReadIndexed(entry)) return;
  F->DecoderNext = -1;
  // A stall tells nothing of the frame.
  if (F->TimeUp()) return;
  FIndex->Times.pop_back();
  if (!FIndex->Keys.empty() && FIndex->Keys.back() == entry) {
    FIndex->Keys.pop_back();
    FIndex->KeyPos.pop_back();
  }
  while (!FIndex->Slots.empty() && FIndex->Slots.back() == entry) FIndex->Slots.pop_back();
  FIndex->SettledFrames = FIndex->Frames();
}

// The count changes only when the reader learns something of the film, not when the
// indexer happens to get somewhere: it is exact once the index is asked for and whole
// or once a read finds the film has no such frame; a read of a frame the index has,
// at or past the count, raises it.
void TMediaFile::SyncCount() {
  if (FIndex && FIndex->Complete) FInfo.FrameCount = FIndex->Frames();
}

namespace {

// A time of the stream at a place in the file.
struct TTimeAt {
  int64_t Pos;
  int64_t Time;
};

// A Matroska element's number (an ID with its length marker kept, or a size without
// it) at Data[At]; its length in bytes, 0 where none fits.
int EbmlNumber(const std::vector<uint8_t>& Data, size_t At, bool KeepMarker, uint64_t& Value) {
  if (At >= Data.size() || Data[At] == 0) return 0;
  int length = 1;
  while (!(Data[At] & (0x80 >> (length - 1)))) ++length;
  if (At + length > Data.size()) return 0;
  Value = KeepMarker ? Data[At] : Data[At] & (0xFF >> length);
  for (int i = 1; i < length; ++i) Value = (Value << 8) | Data[At + i];
  return length;
}

// The Matroska demultiplexer, sent to a byte inside a cluster, reads on to the end
// of the file to find its way: the clusters are found here instead. A cluster is
// its ID (1F 43 B6 75), its size and its timestamp (E7) first; its blocks (A3, or A1
// inside a group A0) carry their track and a time relative to it. The times are in
// the segment's timestamp unit, which is the stream's time base.
std::vector<TTimeAt> MatroskaTimesThroughFile(const TFileIO& File, const std::vector<int64_t>& Places, bool WithEnd) {
  auto readAt = [&](int64_t From, int64_t Bytes) {
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(0, std::min(Bytes, File.Size - From))));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = pread(File.Fd, data.data() + got, data.size() - got, From + static_cast<int64_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (File.Counter) File.Counter->fetch_add(static_cast<int64_t>(got));
    return data;
  };
  // The cluster starting at Data[At]: its time, and with Greatest the greatest time
  // of its blocks (as far as Data holds it; of any track, as FFmpeg does not tell
  // the track's number and the tracks run side by side). -1 when none starts there.
  auto clusterAt = [](const std::vector<uint8_t>& Data, size_t At, bool Greatest) -> int64_t {
    uint64_t id = 0, size = 0, value = 0;
    int n = EbmlNumber(Data, At, true, id);
    if (n != 4 || id != 0x1F43B675) return -1;
    size_t at = At + 4;
    if (!(n = EbmlNumber(Data, at, false, size))) return -1;
    at += n;
    const size_t end = std::min(Data.size(), size > Data.size() ? Data.size() : at + size);
    // The timestamp comes first (CRC-32 may precede it).
    int64_t time = -1, greatest = -1;
    while (at < end) {
      if (!(n = EbmlNumber(Data, at, true, id))) break;
      at += n;
      if (!(n = EbmlNumber(Data, at, false, size))) break;
      at += n;
      if (id == 0xE7 && size <= 8 && at + size <= end) {
        value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | Data[at + i];
        time = static_cast<int64_t>(value);
        if (!Greatest) return time;
      } else if (id == 0xA0) {
        continue;  // a block group: its block is among its children
      } else if ((id == 0xA3 || id == 0xA1) && time >= 0) {
        uint64_t track = 0;
        const int t = EbmlNumber(Data, at, false, track);
        if (t && at + t + 2 <= end) {
          const auto rel = static_cast<int16_t>((Data[at + t] << 8) | Data[at + t + 1]);
          greatest = std::max(greatest, time + rel);
        }
      } else if (id == 0x1F43B675) {
        break;  // the next cluster (this one's size unknown, as written live)
      }
      if (size > end - at) break;
      at += size;
    }
    return Greatest ? std::max(time, greatest) : time;
  };
  auto isCluster = [](const std::vector<uint8_t>& Data, size_t At) {
    return Data[At] == 0x1F && Data[At + 1] == 0x43 && Data[At + 2] == 0xB6 && Data[At + 3] == 0x75;
  };
  std::vector<TTimeAt> points;
  // The first cluster after each place is looked for a piece at a time, not far: a
  // place with none near it (clusters are up to 5 MB apart) is left out.
  constexpr int64_t Piece = int64_t{1} << 18, Reach = int64_t{1} << 20, Header = 64;
  for (const int64_t from : Places) {
    std::vector<uint8_t> data;
    size_t searched = 0;
    bool found = false;
    while (!found && static_cast<int64_t>(data.size()) < Reach) {
      const std::vector<uint8_t> more = readAt(from + static_cast<int64_t>(data.size()), Piece);
      if (more.empty()) break;
      data.insert(data.end(), more.begin(), more.end());
      const bool all = from + static_cast<int64_t>(data.size()) >= File.Size;
      for (; searched + 4 <= data.size() && (all || searched + Header <= data.size()); ++searched) {
        if (!isCluster(data, searched)) continue;
        const int64_t t = clusterAt(data, searched, false);
        if (t >= 0) {
          points.push_back({from + static_cast<int64_t>(searched), t});
          found = true;
          break;
        }
      }
    }
  }
  if (!WithEnd) return points;
  // The last cluster of the file's end with a time, and the blocks after it.
  std::vector<uint8_t> data;
  int64_t from = File.Size;
  for (int64_t window = int64_t{1} << 20; from > 0 && window <= (int64_t{16} << 20); window *= 2) {
    const int64_t start = std::max<int64_t>(0, File.Size - window);
    std::vector<uint8_t> more = readAt(start, from - start);
    const size_t fresh = more.size();
    more.insert(more.end(), data.begin(), data.end());
    data = std::move(more);
    from = start;
    for (size_t at = std::min(fresh + 3, data.size() >= 4 ? data.size() - 4 : 0) + 1; at-- > 0;) {
      if (at + 4 > data.size() || !isCluster(data, at)) continue;
      const int64_t t = clusterAt(data, at, true);
      if (t >= 0) {
        points.push_back({File.Size, t});
        return points;
      }
    }
  }
  return {};
}

// The stream's times at places of a file (a container that lists no frames, opened
// afresh and read by byte position): the first time after each of Places that has
// one near it, and with WithEnd the greatest time of its end. The end is read from
// the last megabyte (more where that holds no frame of the stream), as FFmpeg finds
// a transport stream's duration. Empty where the container cannot be read from a
// byte of its own choosing (Probe), or its end, asked for, holds no time.
std::vector<TTimeAt> TimesThroughFile(const String& FileName, TContainerPolicy::TProbe Probe, int StreamId,
                                      AVRational TimeBase, const std::vector<int64_t>& Places, bool WithEnd,
                                      int32_t StallMs, std::atomic<int64_t>* Counter) {
  std::vector<TTimeAt> points;
  TPass r(StallMs);
  if (Probe == TContainerPolicy::TProbe::None || !r.Open(FileName, -1, false, Counter) || !r.In.IO) return points;
  AVFormatContext* format = r.In.Format;
  const int64_t size = r.In.File.Size;
  if (Probe == TContainerPolicy::TProbe::Clusters) return MatroskaTimesThroughFile(r.In.File, Places, WithEnd);
  // Reads from From on, at most Limit bytes (to the end when Limit is 0): the first
  // time of the stream, or with Greatest the greatest one.
  auto timeFrom = [&](int64_t From, int64_t Limit, bool Greatest) -> int64_t {
    int64_t found = AV_NOPTS_VALUE;
    if (av_seek_frame(format, -1, From, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) < 0) return found;
    for (;;) {
      r.Touch();
      if (Limit > 0 && r.In.File.Pos - From > Limit) break;
      if (av_read_frame(format, r.Packet) < 0) break;
      const AVStream* st = format->streams[r.Packet->stream_index];
      int64_t t = r.Packet->pts != AV_NOPTS_VALUE ? r.Packet->pts : r.Packet->dts;
      if (st->id == StreamId && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && t != AV_NOPTS_VALUE &&
          !(r.Packet->flags & AV_PKT_FLAG_CORRUPT)) {
        t = av_rescale_q(t, st->time_base, TimeBase);
        found = found == AV_NOPTS_VALUE ? t : std::max(found, t);
        if (!Greatest) {
          av_packet_unref(r.Packet);
          break;
        }
      }
      av_packet_unref(r.Packet);
    }
    return found;
  };
  for (const int64_t at : Places) {
    const int64_t t = timeFrom(at, int64_t{1} << 20, false);
    if (t != AV_NOPTS_VALUE) points.push_back({at, t});
  }
  if (!WithEnd) return points;
  int64_t last = AV_NOPTS_VALUE;
  for (int64_t window = int64_t{1} << 20; last == AV_NOPTS_VALUE && window <= (int64_t{16} << 20); window *= 4) {
    last = timeFrom(std::max<int64_t>(0, size - window), 0, true);
    if (window >= size) break;
  }
  if (last == AV_NOPTS_VALUE) return {};
  points.push_back({size, last});
  return points;
}

}  // namespace

// The count of a film that opens before its index is whole, from what the file
// itself gives and so the same in every run: the time from its first frames to its
// end, read from its tail, at the mean frame interval of its first packets. Frames
// heavy at the start (titles, a noisy opening) do not matter, as a count by bytes
// would make them. Against timestamps that leap ahead (films joined by copying
// their packets), the file's time is also read at a few places between: a stretch
// whose time per byte is far above that of the stretches beside it, and whose time
// lies at one place of it, holds a leap, and is counted at their rate (its time
// spread over its bytes is a still rest after a heavy opening, and counts). Where the end gives no time, the stated length
// (Stated frames, 0 when none) checked against what the file's size gives at the
// bytes per packet of its first packets: where they disagree by much the smaller
// is taken, as a count too small costs only a wait for the indexer when a frame
// past it is read, one too large gives frames that fail.
int64_t TMediaFile::EstimateFrames(int64_t Stated) {
  constexpr size_t Sample = 4 * ReorderMargin;
  int64_t first = -1, last = -1, between = 0;
  std::vector<int64_t> times;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    // The same first packets in every run: the opening wait has at least these
    // (or the file has no more).
    for (size_t i = 0; i < FIndexer->Packets.size() && i < Sample; ++i) {
      const TPacketTimes& q = FIndexer->Packets[i];
      const int64_t t = q.Pts != AV_NOPTS_VALUE ? q.Pts : q.Dts;
      if (t != AV_NOPTS_VALUE) times.push_back(t);
      const int64_t pos = q.Pos;
      if (pos < 0) continue;
      if (first < 0) first = pos;
      else ++between;
      last = pos;
    }
  }
  const int64_t size = F->In.File.Size;
  int64_t bySize = 0;
  if (between > 0 && last > first && size > first)
    bySize = std::max<int64_t>(between + 1, av_rescale(size - first, between, last - first));
  if (times.size() >= 2 && first >= 0) {
    std::sort(times.begin(), times.end());
    const double interval = static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
    const AVStream* st = F->Format->streams[F->Stream];
    constexpr int Probes = 7;
    std::vector<int64_t> places;
    for (int i = 1; i <= Probes; ++i) places.push_back(size / (Probes + 1) * i);
    std::vector<TTimeAt> points =
        TimesThroughFile(F->FileName, F->Policy.Probe, st->id, F->TimeBase, places, true, TimeLimitMs, F->Counter);
    const int bits = st->pts_wrap_bits;
    // Whether the time of the stretch from A to B is spread over its bytes (a still
    // rest after a heavy opening: the stretch's time per byte is far above that of
    // the stretches before it, and yet true) rather than gathered at one place (a
    // leap). Its middle is probed (a quarter on either side where no time is near
    // the middle: Matroska clusters of a heavy stretch lie far apart), and the half
    // holding most of its time in turn, until both halves hold a fair share or the
    // stretch is too short to split.
    auto spread = [&](TTimeAt A, TTimeAt B) {
      constexpr int64_t ShortestSplit = 4096;
      for (int depth = 0; depth < 32 && B.Pos - A.Pos > ShortestSplit; ++depth) {
        std::vector<TTimeAt> mid;
        for (const int quarter : {2, 3, 1}) {
          mid = TimesThroughFile(F->FileName, F->Policy.Probe, st->id, F->TimeBase,
                                 {A.Pos + (B.Pos - A.Pos) / 4 * quarter}, false, TimeLimitMs, F->Counter);
          if (!mid.empty() && mid[0].Pos > A.Pos && mid[0].Pos < B.Pos) break;
          mid.clear();
        }
        if (mid.empty()) return false;
        TTimeAt at = mid[0];
        if (bits > 0 && bits < 63)
          while (at.Time < A.Time - (int64_t{1} << (bits - 1))) at.Time += int64_t{1} << bits;
        if (at.Time < A.Time || at.Time > B.Time) return false;
        const int64_t before = at.Time - A.Time, after = B.Time - at.Time;
        if (4 * std::min(before, after) >= B.Time - A.Time) return true;
        (before > after ? B : A) = at;
      }
      return false;
    };
    if (interval > 0 && !points.empty()) {
      points.insert(points.begin(), TTimeAt{first, times.front()});
      // Timestamps that wrap (a transport stream's 33 bits) go on past the wrap.
      if (bits > 0 && bits < 63) {
        int64_t add = 0;
        for (size_t i = 1; i < points.size(); ++i) {
          points[i].Time += add;
          if (points[i].Time < points[i - 1].Time - (int64_t{1} << (bits - 1))) {
            add += int64_t{1} << bits;
            points[i].Time += int64_t{1} << bits;
          }
        }
      }
      // Time per byte of each stretch between two places; a stretch going back in
      // time (timestamps that start again) has none of its own.
      const size_t n = points.size() - 1;
      std::vector<double> perByte(n, -1);
      for (size_t i = 0; i < n; ++i) {
        const int64_t bytes = points[i + 1].Pos - points[i].Pos, time = points[i + 1].Time - points[i].Time;
        if (bytes > 0 && time >= 0) perByte[i] = static_cast<double>(time) / static_cast<double>(bytes);
      }
      double total = 0;
      bool judged = true;
      for (size_t i = 0; i < n; ++i) {
        const double beside = std::max(i > 0 ? perByte[i - 1] : -1, i + 1 < n ? perByte[i + 1] : -1);
        const int64_t bytes = std::max<int64_t>(0, points[i + 1].Pos - points[i].Pos);
        if (perByte[i] >= 0 && (beside < 0 || perByte[i] <= 4 * beside || spread(points[i], points[i + 1]))) {
          total += static_cast<double>(points[i + 1].Time - points[i].Time);
        } else if (beside > 0) {
          total += beside * static_cast<double>(bytes);
        } else {
          judged = false;
        }
      }
      // A single stretch has nothing to be judged against but the size.
      if (judged && n == 1 && bySize > 0 && total / interval > 4.0 * static_cast<double>(bySize)) judged = false;
      if (judged) return std::max<int64_t>(between + 1, std::llround(total / interval) + 1);
    }
  }
  if (Stated <= 0) return bySize;
  return bySize > 0 && Stated > 4 * bySize ? bySize : Stated;
}

bool TMediaFile::Settle(int64_t Frame) {
  if (!FIndex) return true;
  for (;;) {
    if (FIndex->Complete) return Frame < FIndex->Frames();
    if (Frame < FIndex->SettledFrames) return true;
    if (!FIndexer) return false;
    // Waits for enough packets to settle the frame, as long as packets keep coming.
    const size_t want = FIndex->PacketCount + static_cast<size_t>(std::max<int64_t>(
                                                  4 * ReorderMargin, Frame - FIndex->SettledFrames + 2 * ReorderMargin));
    {
      std::unique_lock<std::mutex> lock(FIndexer->Lock);
      size_t seen = FIndexer->Seen;
      while (!FIndexer->Done && FIndexer->Packets.size() < want) {
        if (!FIndexer->Progress.wait_for(lock, std::chrono::milliseconds(IndexLimitMs), [&] {
              return FIndexer->Done || FIndexer->Seen != seen;
            }))
          return false;  // no packet for the whole stall limit
        seen = FIndexer->Seen;
      }
    }
    Rebuild();
  }
}

const TMediaStreamInfo& TMediaFile::Info() { return FInfo; }

bool TMediaFile::IndexComplete() {
  if (FIndexer && FIndex && !FIndex->Complete) {
    bool done;
    {
      std::lock_guard<std::mutex> g(FIndexer->Lock);
      done = FIndexer->Done;
    }
    if (done) Rebuild();
    SyncCount();
  }
  return FIndex && FIndex->Complete;
}

bool TMediaFile::WaitForIndex() {
  if (!FIndex) return false;
  if (FIndexer && !FIndex->Complete) {
    std::unique_lock<std::mutex> lock(FIndexer->Lock);
    size_t seen = FIndexer->Seen;
    while (!FIndexer->Done) {
      if (!FIndexer->Progress.wait_for(lock, std::chrono::milliseconds(IndexLimitMs), [&] {
            return FIndexer->Done || FIndexer->Seen != seen;
          }))
        break;  // no packet for the whole stall limit
      seen = FIndexer->Seen;
    }
  }
  Rebuild();
  SyncCount();
  return FIndex->Complete;
}

int64_t TMediaFile::BytesRead() const { return FBytes.load(); }

int64_t TMediaFile::IndexerBytesRead() const { return FIndexer ? FIndexer->Bytes.load() : 0; }

bool TMediaFile::KeepFrame(int64_t Entry) {
  const int64_t ts = F->Frame->best_effort_timestamp;
  TMediaFrame out;
  const bool ok = ConvertFrame(F->Scaler, F->Frame, F->Turn, out);
  av_frame_unref(F->Frame);
  if (!ok) return false;
  out.Index = Entry;
  out.TimeUs = FIndex ? av_rescale_q(FIndex->Times[Entry] - FIndex->Times[0], F->TimeBase, AVRational{1, 1000000})
                      : FrameTimeUs(ts, F->TimeBase, F->Start, FInfo, Entry);
  FLast = std::move(out);
  FLastEntry = Entry;
  return true;
}

bool TMediaFile::ReadFrame(int64_t Index, TMediaFrame& Frame) {
  if (!F || Index < 0) return false;
  if (FIndex) {
    if (!Settle(Index)) {
      // The index is whole (or stalled) without the frame: its count is the film's.
      SyncCount();
      return false;
    }
    // The film has at least this frame, whatever its count said.
    if (Index >= FInfo.FrameCount) FInfo.FrameCount = Index + 1;
  }
  if (FInfo.FrameCount > 0 && Index >= FInfo.FrameCount) return false;
  const int64_t entry = FIndex ? FIndex->EntryOf(Index) : Index;
  // The frame read last is given again as it is, though the decoder may be past it;
  // so is the picture a drop frame repeats.
  if (FLastEntry != entry || FLast.Index < 0) {
    F->StartClock(TimeLimitMs);
    if (!(FIndex ? ReadIndexed(entry) : ReadCounted(entry))) {
      // Where a failed read left the decoder is not known: the next read seeks.
      F->DecoderNext = -1;
      // Reading on goes past a frame that cannot be decoded.
      FNextIndex = Index + 1;
      return false;
    }
  }
  FLast.Index = Index;
  if (FIndex && FInfo.RateNum > 0 && !FIndex->Slots.empty())
    FLast.TimeUs = av_rescale(Index, int64_t{FInfo.RateDen} * 1000000, FInfo.RateNum);
  Frame = FLast;
  FNextIndex = Index + 1;
  return true;
}

bool TMediaFile::ReadNextFrame(TMediaFrame& Frame) { return ReadFrame(FNextIndex, Frame); }

TMediaFile::TFound TMediaFile::DecodeTo(int64_t Index, bool Clean, int32_t& Packets) {
  // Position of the frame decoded last, known from the start, from reading on, or
  // from a frame's time; counted on from there for a frame that has no time.
  bool known = Clean;
  const bool sought = !Clean;
  int64_t position = F->DecoderNext - 1;
  for (;;) {
    if (!DecodeNext(*F, FIndex.get(), Packets)) {
      // Decoded to the end without meeting a key frame: the seek landed too late.
      // Or without the frame after a seek: a decoder started at a key frame that
      // only promises a whole picture some frames on (an open group's, marked by a
      // recovery point) shows the frames after it only once that picture has passed
      // its reordering, which a film ending within a few frames never lets happen.
      // Decoding from a key frame before it shows them.
      return sought && !F->TimeUp() && F->Ended ? TFound::Earlier : TFound::No;
    }
    // The decoder's best guess puts a frame it shows out of order (at a join) at the
    // time of the one before it; the index knows that order, and the frame's own time.
    const int64_t ts = FIndex && !FIndex->ByTime.empty() && F->Frame->pts != AV_NOPTS_VALUE
                           ? F->Frame->pts
                           : F->Frame->best_effort_timestamp;
    // Where some packets carry no presentation time (an MPEG program stream), the
    // decoder guesses a frame's time from the packet it reads then, which is another
    // frame's at a part's end: a frame after a known one is counted on instead.
    const bool guessed = known && FIndex && FIndex->SomeTimesLeftOut && F->Frame->pts == AV_NOPTS_VALUE;
    if (FIndex && ts != AV_NOPTS_VALUE && !guessed) {
      const int64_t at = FIndex->PositionOf(ts);
      // A picture the decoder made up without its references is no frame.
      if (at < 0) {
        av_frame_unref(F->Frame);
        continue;
      }
      position = at;
      known = true;
    } else if (known) {
      ++position;
    }
    if (!Clean) {
      // After a seek the frames before the first key frame miss their references,
      // and so do those shown before it: the frame must come at or after it. A key
      // frame the index does not seek to (cut short) is not where decoding starts.
      // A frame past the one asked for before any key frame: the seek landed after
      // it, and decoding on would only go further.
      if (known && position > Index && !IsKeyFrame(F->Frame)) {
        av_frame_unref(F->Frame);
        return TFound::Earlier;
      }
      if (!known || !IsKeyFrame(F->Frame) || (FIndex && !SoughtKeyAt(position, F->Frame->pts != AV_NOPTS_VALUE))) {
        av_frame_unref(F->Frame);
        continue;
      }
      Clean = true;
      if (position > Index) {
        av_frame_unref(F->Frame);
        return TFound::Earlier;
      }
    }
    F->DecoderNext = position + 1;
    if (position < Index) {
      av_frame_unref(F->Frame);
      continue;
    }
    // Past the frame without meeting it: the decoder and the index disagree.
    if (position > Index) {
      av_frame_unref(F->Frame);
      return TFound::No;
    }
    return KeepFrame(Index) ? TFound::Yes : TFound::No;
  }
}

// Whether a key frame the decoder gives at entry Position, just after a seek, is
// where decoding starts. By decoding time the container marks a key frame's packet,
// whose entry is that of its decoding slot: the decoder shows it later, after the
// frames it holds back (the B-frames of an open group), and its place is known once
// it comes out of the decoder after a seek to it. (AVI keeps no presentation times.)
bool TMediaFile::SoughtKeyAt(int64_t Position, bool Timed) {
  std::vector<int64_t>& keys = FIndex->Keys;
  if (std::binary_search(keys.begin(), keys.end(), Position)) return true;
  const int64_t k = F->SoughtKey;
  // Where some frames carry a time and others none (an MPEG program stream), the
  // decoder guesses the missing ones differently after a seek that lands where it
  // may: no place is learnt from such a guess, only from a key frame's own time or
  // after a seek to the key frame's packet itself.
  const bool byByte = F->Policy.Seek == TContainerPolicy::TSeek::ByByte;
  if (!FIndex->ByDecodeTime || (FIndex->SomeTimesLeftOut && !Timed && !byByte) || k < 0 ||
      k >= static_cast<int64_t>(keys.size()))
    return false;
  const size_t at = static_cast<size_t>(k);
  const int64_t next = at + 1 < keys.size() ? keys[at + 1] : static_cast<int64_t>(FIndex->Times.size());
  if (Position < keys[at] || Position >= next) return false;
  keys[at] = Position;
  return true;
}

bool TMediaFile::ReadIndexed(int64_t Index) {
  // Decoding starts at the last key frame at or before the frame; when the decoder
  // comes out after the frame there (a container without an index of its own lands
  // where it may, an open group shows frames before its key frame), at the key frame
  // before that one; before the first key frame, at the file's start.
  const std::vector<int64_t>& keys = FIndex->Keys;
  auto key = std::upper_bound(keys.begin(), keys.end(), Index);
  const auto own = key;
  // Reading on from the frame before needs no seek while no key frame comes between.
  bool readOn = F->DecoderNext >= 0 && F->DecoderNext <= Index && (key == keys.begin() || key[-1] <= F->DecoderNext);
  int32_t packets = 0;
  struct TUnbound {
    std::unique_ptr<TState>& S;  // the state, which a read from the start replaces
    ~TUnbound() {
      if (S) S->Budget = -1;
    }
  } unbound{F};
  for (;;) {
    if (F->TimeUp()) return false;
    // A frame is decoded from its own group or one a little before it, never from
    // further back: what one read costs does not grow with the film.
    if (own - key > MaxGroupsBack) return false;
    const int64_t from = readOn ? F->DecoderNext : key == keys.begin() ? 0 : key[-1];
    F->Budget = 2 * (Index - from + 1) + BudgetSlack;
    bool clean = true;
    if (!readOn) {
      if (key == keys.begin()) {
        if (!Reopen()) return false;
      } else if (SeekToKey(key - keys.begin() - 1)) {
        clean = false;
      } else {
        --key;
        continue;
      }
    }
    const TFound found = DecodeTo(Index, clean, packets);
    if (found == TFound::Yes) return true;
    if (readOn) {
      readOn = false;
      continue;
    }
    if (found == TFound::No || key == keys.begin()) return false;
    --key;
  }
}

bool TMediaFile::ReadCounted(int64_t Index) {
  // A live device gives whatever comes next.
  if (F->Device && F->DecoderNext < 0) F->DecoderNext = Index;
  if ((F->DecoderNext < 0 || F->DecoderNext > Index) && !Reopen()) return false;
  int32_t packets = 0;
  return DecodeTo(Index, true, packets) == TFound::Yes;
}

bool TMediaFile::SeekToKey(int64_t Key) {
  int result;
  if (FIndex->Parts.size() > 1 || F->Policy.Seek == TContainerPolicy::TSeek::ByByte) {
    // Timestamps repeat from part to part: the key frame is found by its place.
    result = av_seek_frame(F->Format, F->Stream, FIndex->KeyPos[Key], AVSEEK_FLAG_BYTE);
    F->Part = FIndex->PartAt(FIndex->KeyPos[Key], 0);
  } else {
    const int64_t time = FIndex->Times[FIndex->Keys[Key]];
    if (FIndexer && F->Policy.Seek == TContainerPolicy::TSeek::ByTimeAtPlaces) {
      // The key frames the indexer found, for a demultiplexer that would scan for them.
      std::lock_guard<std::mutex> g(FIndexer->Lock);
      AVStream* st = F->Format->streams[F->Stream];
      for (; F->PlacesGiven < FIndexer->Places.size(); ++F->PlacesGiven) {
        const auto& [pos, ts] = FIndexer->Places[F->PlacesGiven];
        av_add_index_entry(st, pos, ts, 0, 0, AVINDEX_KEYFRAME);
      }
      // Asked for the last key frame it knows (the only one of a film of one group),
      // such a demultiplexer reads on from it until it meets another, to the film's
      // end if need be: a frame after the key frame, never sought itself, tells it
      // the key frame is not the last.
      const int known = avformat_index_get_entries_count(st);
      const AVIndexEntry* last = known > 0 ? avformat_index_get_entry(st, known - 1) : nullptr;
      if (last && last->timestamp <= time && time < INT64_MAX / 2)
        av_add_index_entry(st, FIndex->KeyPos[Key], time + 1, 0, 0, 0);
    }
    result = av_seek_frame(F->Format, F->Stream, time, AVSEEK_FLAG_BACKWARD);
  }
  if (result < 0) return false;
  F->SoughtKey = Key;
  avcodec_flush_buffers(F->Codec);
  F->Flushed = F->Ended = false;
  F->DecoderNext = -1;
  return true;
}

bool TMediaFile::Reopen() {
  if (F->Device) return false;
  auto fresh = std::make_unique<TState>();
  fresh->Counter = F->Counter;
  fresh->LimitMs = F->LimitMs;
  fresh->Deadline = F->Deadline;
  fresh->Budget = F->Budget;
  fresh->Policy = F->Policy;
  if (!OpenInput(*fresh, F->FileName, nullptr) || fresh->Stream != F->Stream) return false;
  fresh->Scaler = std::exchange(F->Scaler, nullptr);
  F = std::move(fresh);
  return true;
}
