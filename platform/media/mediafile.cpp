// The video reader over libavformat, libavcodec and libswscale (see mediafile.h).
#include "mediafile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

// Frames larger than this are refused: a header may claim any size.
constexpr int64_t MaxFramePixels = int64_t{1} << 26;
constexpr int32_t MaxFrameSide = 32768;
// Packets a single seek-and-decode may read before giving up, on top of the time limit.
constexpr int32_t MaxPacketsPerRead = 20000;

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

}  // namespace

struct TMediaFile::TState {
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  SwsContext* Scaler = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = -1;
  AVRational TimeBase{1, 1};
  int64_t Start = 0;      // the stream's first timestamp
  bool Flushed = false;   // the decoder has been told the input ended
  bool Ended = false;     // the decoder has given its last frame
  // The frame the decoder gives next, whole; -1 when that is not known (after a
  // seek, or a read that failed half-way).
  int64_t DecoderNext = 0;
  TClock::time_point Deadline{};
  // What was opened, so that a file can be read again from its beginning.
  String FileName;
  bool Device = false;

  static int Interrupt(void* Opaque) {
    return TClock::now() > static_cast<TState*>(Opaque)->Deadline ? 1 : 0;
  }
  void StartClock(int32_t LimitMs) { Deadline = TClock::now() + std::chrono::milliseconds(LimitMs); }
  bool TimeUp() const { return TClock::now() > Deadline; }

  ~TState() {
    sws_freeContext(Scaler);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
    if (Format) avformat_close_input(&Format);
  }
};

namespace {
struct TPacketTimes;
}

// The frames of a file in presentation order, from one pass over its packets.
struct TMediaFile::TIndex {
  void Build(const std::vector<TPacketTimes>& Packets);

  std::vector<int64_t> Times;  // frame k's time in the stream's time base, ascending
  std::vector<int64_t> Keys;   // the frames that are key frames, ascending
  // What a decoded frame's time is more than its entry's. 0 when the packets carry
  // presentation times; where they carry only decoding times (AVI) the decoder
  // stamps frames by them, later by the frames it holds back for reordering.
  int64_t Offset = 0;
  bool ByDecodeTime = false;

  // The frame whose time is nearest to a decoded frame's time Ts.
  int64_t PositionOf(int64_t Ts) const {
    const int64_t t = Ts - Offset;
    auto at = std::lower_bound(Times.begin(), Times.end(), t);
    if (at == Times.end() || (at != Times.begin() && t - at[-1] < *at - t)) --at;
    return at - Times.begin();
  }
};

TMediaFile::TMediaFile() = default;
TMediaFile::~TMediaFile() { Close(); }

bool TMediaFile::IsOpen() const { return F != nullptr; }

void TMediaFile::Close() {
  F.reset();
  FIndex.reset();
  FInfo = TMediaStreamInfo();
  FNextIndex = 0;
  FLast = TMediaFrame();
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

struct TPacketTimes {
  int64_t Pts, Dts;
  bool Key;
};

// The video packets of a file (one frame each once parsed) with their times and key
// flags, in the order they are stored, read without decoding through a context of
// its own so that the one opened stays at its start. False when the file cannot be
// read to its end within LimitMs.
bool ReadPacketTimes(const String& FileName, int Stream, int32_t LimitMs, std::vector<TPacketTimes>& Packets) {
  struct TReader {
    AVFormatContext* Format = nullptr;
    AVPacket* Packet = av_packet_alloc();
    TClock::time_point Deadline;
    ~TReader() {
      av_packet_free(&Packet);
      if (Format) avformat_close_input(&Format);
    }
  } r;
  r.Deadline = TClock::now() + std::chrono::milliseconds(LimitMs);
  r.Format = avformat_alloc_context();
  if (!r.Format || !r.Packet) return false;
  r.Format->interrupt_callback.callback = [](void* Opaque) {
    return TClock::now() > static_cast<TReader*>(Opaque)->Deadline ? 1 : 0;
  };
  r.Format->interrupt_callback.opaque = &r;
  if (avformat_open_input(&r.Format, FileName.c_str(), nullptr, nullptr) < 0) {
    r.Format = nullptr;
    return false;
  }
  if (avformat_find_stream_info(r.Format, nullptr) < 0 || Stream >= static_cast<int>(r.Format->nb_streams))
    return false;
  // The other streams' packets are passed over unread where the container allows.
  for (unsigned i = 0; i < r.Format->nb_streams; ++i)
    if (static_cast<int>(i) != Stream) r.Format->streams[i]->discard = AVDISCARD_ALL;
  for (;;) {
    const int read = av_read_frame(r.Format, r.Packet);
    if (read == AVERROR_EOF) break;
    // A file cut short ends where its data does; only running out of time fails.
    if (read < 0) {
      if (read == AVERROR_EXIT || TClock::now() > r.Deadline) return false;
      break;
    }
    if (r.Packet->stream_index == Stream && !(r.Packet->flags & AV_PKT_FLAG_DISCARD))
      Packets.push_back({r.Packet->pts, r.Packet->dts, (r.Packet->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(r.Packet);
  }
  return true;
}

// Sorts the frames' times into presentation order, carrying their key flags along.
void SortFrames(std::vector<std::pair<int64_t, bool>>& Frames) {
  std::stable_sort(Frames.begin(), Frames.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
}

bool AllDistinct(const std::vector<std::pair<int64_t, bool>>& Sorted) {
  return std::adjacent_find(Sorted.begin(), Sorted.end(),
                            [](const auto& A, const auto& B) { return A.first == B.first; }) == Sorted.end();
}

// Decodes the next frame of the stream into S.Frame; false at the end, on an error or
// when the time or packet budget is spent.
bool DecodeNext(auto& S, int32_t& Packets) {
  for (;;) {
    if (S.Ended) return false;
    const int got = avcodec_receive_frame(S.Codec, S.Frame);
    if (got == 0) return true;
    if (got == AVERROR_EOF) {
      S.Ended = true;
      return false;
    }
    if (got != AVERROR(EAGAIN)) return false;
    if (S.Flushed) return false;
    if (S.TimeUp() || ++Packets > MaxPacketsPerRead) return false;
    const int read = av_read_frame(S.Format, S.Packet);
    if (read < 0) {
      if (read == AVERROR_EXIT) return false;  // interrupted by the time limit
      S.Flushed = true;
      if (avcodec_send_packet(S.Codec, nullptr) < 0) return false;
      continue;
    }
    if (S.Packet->stream_index == S.Stream) {
      const int sent = avcodec_send_packet(S.Codec, S.Packet);
      // A damaged packet is skipped; the decoder goes on with the next one.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(S.Packet);
        return false;
      }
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

bool ConvertFrame(SwsContext*& Scaler, const AVFrame* Src, TMediaFrame& Out) {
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
  Out.Width = w;
  Out.Height = h;
  Out.RowSize = rowSize;
  Out.Bits.assign(static_cast<size_t>(rowSize) * h, 0);
  for (int y = 0; y < h; ++y)
    std::memcpy(Out.Bits.data() + static_cast<size_t>(h - 1 - y) * rowSize,
                topDown.data() + static_cast<size_t>(y) * rowSize, static_cast<size_t>(rowSize));
  return true;
}

}  // namespace

// Opens FileName (through Input when it names a device) into S: the container, its
// best video stream and a decoder for it, positioned at the start. False on any failure.
bool TMediaFile::OpenInput(TState& S, const String& FileName, const AVInputFormat* Input) {
  S.Format = avformat_alloc_context();
  if (!S.Format) return false;
  S.Format->interrupt_callback.callback = &TState::Interrupt;
  S.Format->interrupt_callback.opaque = &S;
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&S.Format, FileName.c_str(), Input, nullptr) < 0) {
    S.Format = nullptr;
    return false;
  }
  if (avformat_find_stream_info(S.Format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  S.Stream = av_find_best_stream(S.Format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (S.Stream < 0 || !decoder) return false;
  AVStream* st = S.Format->streams[S.Stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0 || par->width > MaxFrameSide || par->height > MaxFrameSide ||
      int64_t{par->width} * par->height > MaxFramePixels)
    return false;
  S.Codec = avcodec_alloc_context3(decoder);
  if (!S.Codec || avcodec_parameters_to_context(S.Codec, par) < 0) return false;
  S.Codec->thread_count = 1;
  if (avcodec_open2(S.Codec, decoder, nullptr) < 0) return false;
  S.Packet = av_packet_alloc();
  S.Frame = av_frame_alloc();
  if (!S.Packet || !S.Frame) return false;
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
  info.Width = par->width;
  info.Height = par->height;
  const AVRational rate = StreamRate(st);
  info.RateNum = rate.num;
  info.RateDen = rate.num > 0 ? rate.den : 1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    info.DurationUs = av_rescale_q(st->duration, s->TimeBase, AVRational{1, 1000000});
  else if (s->Format->duration != AV_NOPTS_VALUE && s->Format->duration > 0)
    info.DurationUs = av_rescale_q(s->Format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000000});
  // A file's frames are those of its index, whatever its header states (a file cut
  // short has fewer); a stream that states no length at all, and a device, have no
  // count and are read in order.
  std::unique_ptr<TIndex> index;
  if (DeviceFormat.empty() && (st->nb_frames > 0 || info.DurationUs > 0)) {
    std::vector<TPacketTimes> packets;
    if (!ReadPacketTimes(FileName, s->Stream, IndexLimitMs, packets) || packets.empty()) return false;
    index = std::make_unique<TIndex>();
    index->Build(packets);
    info.FrameCount = static_cast<int64_t>(index->Times.size());
  }
  info.SourceBitCount = SourceBits(par);
  info.SourceAlphaBits = SourceAlphaBits(par);
  info.CodecName = decoder->name ? decoder->name : "";
  info.CodecTag = par->codec_tag;
  F = std::move(s);
  FInfo = info;
  FIndex = std::move(index);
  // Frames stamped by decoding time are matched to the index by how much later the
  // decoder stamps the first of them.
  if (FIndex && FIndex->ByDecodeTime) {
    F->StartClock(TimeLimitMs);
    int32_t packets = 0;
    F->DecoderNext = -1;
    if (DecodeNext(*F, packets) && F->Frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      FIndex->Offset = F->Frame->best_effort_timestamp - FIndex->Times[0];
      if (KeepFrame(0)) F->DecoderNext = 1;
    }
    av_frame_unref(F->Frame);
  }
  return true;
}

void TMediaFile::TIndex::Build(const std::vector<TPacketTimes>& Packets) {
  std::vector<std::pair<int64_t, bool>> frames;
  frames.reserve(Packets.size());
  // Presentation times where every packet has its own; otherwise (AVI keeps none, an
  // MPEG program stream leaves some out) decoding times, which come in the order
  // the decoder gives frames, once the decoder's delay is known.
  ByDecodeTime = !std::all_of(Packets.begin(), Packets.end(),
                              [](const TPacketTimes& P) { return P.Pts != AV_NOPTS_VALUE; });
  if (!ByDecodeTime) {
    for (const TPacketTimes& p : Packets) frames.emplace_back(p.Pts, p.Key);
    SortFrames(frames);
    ByDecodeTime = !AllDistinct(frames);
  }
  if (ByDecodeTime) {
    frames.clear();
    int64_t last = 0;
    for (const TPacketTimes& p : Packets) {
      last = p.Dts != AV_NOPTS_VALUE ? p.Dts : p.Pts != AV_NOPTS_VALUE ? p.Pts : last + 1;
      frames.emplace_back(last, p.Key);
    }
    SortFrames(frames);
  }
  Times.clear();
  Keys.clear();
  for (const auto& [time, key] : frames) {
    if (key) Keys.push_back(static_cast<int64_t>(Times.size()));
    Times.push_back(time);
  }
}

bool TMediaFile::KeepFrame(int64_t Index) {
  const int64_t ts = F->Frame->best_effort_timestamp;
  TMediaFrame out;
  const bool ok = ConvertFrame(F->Scaler, F->Frame, out);
  av_frame_unref(F->Frame);
  if (!ok) return false;
  out.Index = Index;
  out.TimeUs = FIndex ? av_rescale_q(FIndex->Times[Index] - FIndex->Times[0], F->TimeBase, AVRational{1, 1000000})
                      : FrameTimeUs(ts, F->TimeBase, F->Start, FInfo, Index);
  FLast = std::move(out);
  return true;
}

bool TMediaFile::ReadFrame(int64_t Index, TMediaFrame& Frame) {
  if (!F || Index < 0 || (FInfo.FrameCount > 0 && Index >= FInfo.FrameCount)) return false;
  // The frame read last is given again as it is, though the decoder may be past it.
  if (FLast.Index != Index) {
    F->StartClock(TimeLimitMs);
    if (!(FIndex ? ReadIndexed(Index) : ReadCounted(Index))) {
      // Where a failed read left the decoder is not known: the next read seeks.
      F->DecoderNext = -1;
      return false;
    }
  }
  Frame = FLast;
  FNextIndex = Index + 1;
  return true;
}

bool TMediaFile::ReadNextFrame(TMediaFrame& Frame) { return ReadFrame(FNextIndex, Frame); }

TMediaFile::TFound TMediaFile::DecodeTo(int64_t Index, bool Clean, int32_t& Packets) {
  // Position of the frame decoded last, known from the start, from reading on, or
  // from a frame's time; counted on from there for a frame that has no time.
  bool known = Clean;
  int64_t position = F->DecoderNext - 1;
  for (;;) {
    if (!DecodeNext(*F, Packets)) {
      // Decoded to the end without meeting a key frame: the seek landed too late.
      return !Clean && !F->TimeUp() && F->Ended ? TFound::Earlier : TFound::No;
    }
    const int64_t ts = F->Frame->best_effort_timestamp;
    if (FIndex && ts != AV_NOPTS_VALUE) {
      position = FIndex->PositionOf(ts);
      known = true;
    } else if (known) {
      ++position;
    }
    if (!Clean) {
      // After a seek the frames before the first key frame miss their references,
      // and so do those shown before it: the frame must come at or after it.
      if (!known || !IsKeyFrame(F->Frame)) {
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

bool TMediaFile::ReadIndexed(int64_t Index) {
  // Decoding starts at the last key frame at or before the frame; when the decoder
  // comes out after the frame there (a container without an index of its own lands
  // where it may, an open group shows frames before its key frame), at the key frame
  // before that one; before the first key frame, at the file's start.
  const std::vector<int64_t>& keys = FIndex->Keys;
  auto key = std::upper_bound(keys.begin(), keys.end(), Index);
  // Reading on from the frame before needs no seek while no key frame comes between.
  bool readOn = F->DecoderNext >= 0 && F->DecoderNext <= Index && (key == keys.begin() || key[-1] <= F->DecoderNext);
  int32_t packets = 0;
  for (;;) {
    if (F->TimeUp()) return false;
    bool clean = true;
    if (!readOn) {
      if (key == keys.begin()) {
        if (!Reopen()) return false;
      } else if (SeekToEntry(key[-1])) {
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

bool TMediaFile::SeekToEntry(int64_t Entry) {
  if (av_seek_frame(F->Format, F->Stream, FIndex->Times[Entry], AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(F->Codec);
  F->Flushed = F->Ended = false;
  F->DecoderNext = -1;
  return true;
}

bool TMediaFile::Reopen() {
  if (F->Device) return false;
  auto fresh = std::make_unique<TState>();
  fresh->Deadline = F->Deadline;
  if (!OpenInput(*fresh, F->FileName, nullptr) || fresh->Stream != F->Stream) return false;
  fresh->Scaler = std::exchange(F->Scaler, nullptr);
  F = std::move(fresh);
  return true;
}
