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
  int64_t NextIndex = 0;  // index of the frame ReadNextFrame decodes
  TClock::time_point Deadline{};
  // What was opened, so that a file can be read again from its beginning.
  String FileName;
  bool Device = false;
  // The frame ReadFrame gave last: asked for again, it is not decoded again.
  TMediaFrame Last;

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

TMediaFile::TMediaFile() = default;
TMediaFile::~TMediaFile() { Close(); }

bool TMediaFile::IsOpen() const { return F != nullptr; }

void TMediaFile::Close() {
  F.reset();
  FInfo = TMediaStreamInfo();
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

// Milliseconds a file whose container does not state its frame count may spend
// having its frames counted when it is opened.
constexpr int32_t CountLimitMs = 500;

// The video frames of a file counted from its packets (one frame each once parsed),
// read through a context of its own so that the one opened stays at its start.
// False when the file cannot be read to its end within the time limit.
bool CountFrames(const String& FileName, int Stream, int64_t& Count) {
  struct TCounter {
    AVFormatContext* Format = nullptr;
    AVPacket* Packet = av_packet_alloc();
    TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(CountLimitMs);
    ~TCounter() {
      av_packet_free(&Packet);
      if (Format) avformat_close_input(&Format);
    }
  } c;
  c.Format = avformat_alloc_context();
  if (!c.Format || !c.Packet) return false;
  c.Format->interrupt_callback.callback = [](void* Opaque) {
    return TClock::now() > static_cast<TCounter*>(Opaque)->Deadline ? 1 : 0;
  };
  c.Format->interrupt_callback.opaque = &c;
  if (avformat_open_input(&c.Format, FileName.c_str(), nullptr, nullptr) < 0) {
    c.Format = nullptr;
    return false;
  }
  if (avformat_find_stream_info(c.Format, nullptr) < 0 || Stream >= static_cast<int>(c.Format->nb_streams))
    return false;
  int64_t n = 0;
  for (;;) {
    if (TClock::now() > c.Deadline) return false;
    const int read = av_read_frame(c.Format, c.Packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) return false;
    if (c.Packet->stream_index == Stream) ++n;
    av_packet_unref(c.Packet);
  }
  Count = n;
  return n > 0;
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
  // A count the container does not state comes from its duration, which is only an
  // estimate (an MPEG program stream's misses its last frames): the frames are
  // counted instead where that is quick. A stream without any length has none.
  int64_t counted = 0;
  if (st->nb_frames > 0)
    info.FrameCount = st->nb_frames;
  else if (info.RateNum > 0 && info.DurationUs > 0)
    info.FrameCount = DeviceFormat.empty() && CountFrames(FileName, s->Stream, counted)
                          ? counted
                          : av_rescale_rnd(info.DurationUs, info.RateNum, int64_t{info.RateDen} * 1000000,
                                           AV_ROUND_NEAR_INF);
  info.SourceBitCount = SourceBits(par);
  info.SourceAlphaBits = SourceAlphaBits(par);
  info.CodecName = decoder->name ? decoder->name : "";
  info.CodecTag = par->codec_tag;
  F = std::move(s);
  FInfo = info;
  return true;
}

int64_t TMediaFile::FrameIndexAt(int64_t TimeUs) const {
  if (!F || FInfo.RateNum <= 0 || TimeUs <= 0) return 0;
  int64_t index = av_rescale_rnd(TimeUs, FInfo.RateNum, int64_t{FInfo.RateDen} * 1000000, AV_ROUND_UP);
  if (FInfo.FrameCount > 0 && index >= FInfo.FrameCount) index = FInfo.FrameCount - 1;
  return index;
}

namespace {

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

}  // namespace

namespace {

// The index of the decoded frame from its time stamp, Fallback when it has none.
int64_t IndexOfFrame(const AVFrame* Frame, AVRational TimeBase, int64_t Start, const TMediaStreamInfo& Info,
                     int64_t Fallback) {
  const int64_t ts = Frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE || Info.RateNum <= 0) return Fallback;
  const AVRational frameTime{Info.RateDen, Info.RateNum};
  return av_rescale_q_rnd(ts - Start, TimeBase, frameTime,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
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

bool TMediaFile::ReadNextFrame(TMediaFrame& Frame) {
  if (!F) return false;
  F->StartClock(TimeLimitMs);
  int32_t packets = 0;
  if (!DecodeNext(*F, packets)) return false;
  const int64_t index = IndexOfFrame(F->Frame, F->TimeBase, F->Start, FInfo, F->NextIndex);
  const int64_t ts = F->Frame->best_effort_timestamp;
  TMediaFrame out;
  const bool ok = ConvertFrame(F->Scaler, F->Frame, out);
  av_frame_unref(F->Frame);
  if (!ok) return false;
  out.Index = index;
  out.TimeUs = FrameTimeUs(ts, F->TimeBase, F->Start, FInfo, index);
  F->NextIndex = index + 1;
  Frame = std::move(out);
  return true;
}

bool TMediaFile::SeekTo(int64_t Index) {
  int64_t ts = F->Start;
  if (FInfo.RateNum > 0) ts += av_rescale_q(Index, AVRational{FInfo.RateDen, FInfo.RateNum}, F->TimeBase);
  if (av_seek_frame(F->Format, F->Stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(F->Codec);
  F->Flushed = F->Ended = false;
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

bool TMediaFile::ReadFrame(int64_t Index, TMediaFrame& Frame) {
  if (!F || Index < 0 || (FInfo.FrameCount > 0 && Index >= FInfo.FrameCount)) return false;
  if (F->Last.Index == Index) {
    Frame = F->Last;
    return true;
  }
  F->StartClock(TimeLimitMs);
  // Where decoding starts. Reading on from the previous frame needs no seek. Otherwise
  // a seek to a key frame before the wanted one; a container without an index (an
  // MPEG program or transport stream) may land after it, and the seek then goes
  // further back. Near the start the stream is read from its first frame: a seek to
  // the start that lands elsewhere opens the file again. Without a rate frames are
  // counted from the start.
  enum class TFrom { Next, Near, Start, Beginning };
  TFrom from = TFrom::Next;
  int64_t back = 0;  // how far before the wanted frame the seek aims
  if (Index != F->NextIndex) from = FInfo.RateNum > 0 && Index > 0 ? TFrom::Near : TFrom::Start;
  int32_t packets = 0;
  for (;;) {
    bool positioned = true;
    if (from == TFrom::Near) positioned = SeekTo(Index - back);
    if (from == TFrom::Start) positioned = SeekTo(0);
    if (from == TFrom::Beginning) positioned = Reopen();
    if (!positioned) {
      if (from == TFrom::Beginning) return false;
      from = from == TFrom::Near ? TFrom::Start : TFrom::Beginning;
      continue;
    }
    // After a seek into the stream the frames before the first key frame are decoded
    // from missing references: they are not shown.
    bool clean = from != TFrom::Near;
    bool first = true;
    int64_t counter = from == TFrom::Next ? F->NextIndex : 0;
    bool again = false;
    for (;;) {
      if (!DecodeNext(*F, packets)) {
        // No key frame until the end: the stream is read from its start.
        if (from == TFrom::Near && !clean) {
          from = TFrom::Start;
          again = true;
        }
        break;
      }
      const int64_t idx = IndexOfFrame(F->Frame, F->TimeBase, F->Start, FInfo, counter);
      counter = idx + 1;
      if (from == TFrom::Start && first && idx != 0) {
        from = TFrom::Beginning;
        again = true;
        break;
      }
      first = false;
      if (!clean) {
        if (!IsKeyFrame(F->Frame)) {
          av_frame_unref(F->Frame);
          continue;
        }
        clean = true;
        if (idx > Index) {
          back = back > 0 ? back * 2 : 16;
          from = Index - back > 0 ? TFrom::Near : TFrom::Start;
          again = true;
          break;
        }
      }
      if (idx < Index) {
        av_frame_unref(F->Frame);
        continue;
      }
      TMediaFrame out;
      const int64_t ts = F->Frame->best_effort_timestamp;
      const bool ok = ConvertFrame(F->Scaler, F->Frame, out);
      av_frame_unref(F->Frame);
      if (!ok) return false;
      out.Index = Index;
      out.TimeUs = FrameTimeUs(ts, F->TimeBase, F->Start, FInfo, Index);
      F->NextIndex = idx + 1;
      F->Last = out;
      Frame = std::move(out);
      return true;
    }
    av_frame_unref(F->Frame);
    if (!again || F->TimeUp()) return false;
  }
}
