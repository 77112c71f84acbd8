// The container policy and the codec facts of a film, from what FFmpeg opened.
#include "filmpolicy.h"

#include "filmindex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace film {

namespace {

bool FormatIs(const AVFormatContext* Format, const char* Name) {
  const char* names = Format->iformat && Format->iformat->name ? Format->iformat->name : "";
  // The names are a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2").
  const size_t n = std::strlen(Name);
  for (const char* at = names; (at = std::strstr(at, Name)) != nullptr; at += n)
    if ((at == names || at[-1] == ',') && (at[n] == 0 || at[n] == ',')) return true;
  return false;
}

}  // namespace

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
    p.Counts = LocalFile && FormatIs(Format, "mpegvideo");
    p.CountsAtJoins = LocalFile;
  } else if (LocalFile && (FormatIs(Format, "h264") || FormatIs(Format, "hevc"))) {
    p.Counts = true;
  }
  if (Format->iformat->flags & AVFMT_NO_BYTE_SEEK) p.Probe = P::TProbe::None;
  else if (FormatIs(Format, "matroska")) p.Probe = P::TProbe::Clusters;
  return p;
}

TCodecFacts CodecFactsOf(const AVCodecParameters* Par) {
  TCodecFacts c;
  c.PictureHeaders = Par->codec_id == AV_CODEC_ID_MPEG1VIDEO || Par->codec_id == AV_CODEC_ID_MPEG2VIDEO;
  c.HeaderChanges = c.PictureHeaders || Par->codec_id == AV_CODEC_ID_MPEG4;
  c.CutIsNoFrame = (Par->codec_id == AV_CODEC_ID_H264 || Par->codec_id == AV_CODEC_ID_HEVC) &&
                   Par->extradata_size > 0 && Par->extradata[0] == 1;
  if (Par->codec_id == AV_CODEC_ID_H264)
    c.H264Lengths = Par->extradata_size >= 5 && Par->extradata[0] == 1 ? (Par->extradata[4] & 3) + 1 : 0;
  c.Hevc = Par->codec_id == AV_CODEC_ID_HEVC;
  c.StartCodeUnits = c.H264Lengths == 0 || (c.Hevc && !c.CutIsNoFrame);
  c.Reorders = Par->video_delay > 0;
  if (c.H264Lengths > 0) c.NalLengths = c.H264Lengths;
  // An HEVC decoder configuration record keeps its length's size at byte 21.
  if (c.Hevc && c.CutIsNoFrame && Par->extradata_size >= 23) c.NalLengths = (Par->extradata[21] & 3) + 1;
  return c;
}

// As many decoding threads as FFmpeg finds useful (a 4K frame or a long group
// decodes in a fraction of the time one thread takes), but no frames decoded side by
// side where the pictures after a seek then depend on which thread ran first: the
// Theora decoder's (VP3's and VP4's too) gives other pictures from run to run after a
// seek on frame threads; it has no slice threads, and decodes on one.
void ChooseThreads(AVCodecContext* Codec) {
  Codec->thread_count = 0;
  const AVCodecID id = Codec->codec_id;
  if (id == AV_CODEC_ID_THEORA || id == AV_CODEC_ID_VP3 || id == AV_CODEC_ID_VP4) Codec->thread_type = FF_THREAD_SLICE;
}

bool IsKeyFrame(const AVFrame* Frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
  return (Frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return Frame->key_frame != 0;
#endif
}

bool Damaged(const AVFrame* Frame) { return Frame->decode_error_flags != 0 || (Frame->flags & AV_FRAME_FLAG_CORRUPT) != 0; }

namespace {

// The libraries' log, as quiet as their own at its level, where a decoder's errors
// are counted for the decoders that asked (their context's opaque, which the copies
// a decoder on several threads works in share, points to the count).
void CountingLog(void* Avcl, int Level, const char* Format, va_list Args) {
  if (Level <= AV_LOG_ERROR && Avcl && *static_cast<const AVClass* const*>(Avcl) == avcodec_get_class()) {
    const auto* codec = static_cast<const AVCodecContext*>(Avcl);
    if (codec->opaque && codec->codec && av_codec_is_decoder(codec->codec))
      static_cast<std::atomic<int64_t>*>(codec->opaque)->fetch_add(1);
  }
  av_log_default_callback(Avcl, Level, Format, Args);
}

}  // namespace

void CountLoggedErrors(AVCodecContext* Codec, std::atomic<int64_t>* Errors) {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&CountingLog); });
  Codec->opaque = Errors;
}

TPacketHeaders::TPacketHeaders(const AVCodecParameters* Par) {
  FLengths = CodecFactsOf(Par).NalLengths;
  if (FLengths <= 0) return;
  const AVCodec* decoder = avcodec_find_decoder(Par->codec_id);
  FParser = av_parser_init(Par->codec_id);
  // The parser logs what it finds wrong through a context of the decoder's (not
  // opened), whose errors are counted as a decoder's.
  FCodec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (!FParser || !FCodec || avcodec_parameters_to_context(FCodec, Par) < 0) {
    if (FParser) av_parser_close(FParser);
    avcodec_free_context(&FCodec);
    FParser = nullptr;
    return;
  }
  FParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  CountLoggedErrors(FCodec, &FErrors);
}

TPacketHeaders::~TPacketHeaders() {
  if (FParser) av_parser_close(FParser);
  avcodec_free_context(&FCodec);
}

bool TPacketHeaders::Broken(const uint8_t* Data, int Size) {
  if (FLengths <= 0 || !Data || Size <= 0) return false;
  if (NalUnitsBroken(Data, Size, FLengths)) return true;
  if (!FParser) return false;
  // The parser reads as the decoder does, past the data into zeroed padding.
  FPadded.assign(Data, Data + Size);
  FPadded.resize(static_cast<size_t>(Size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const int64_t before = FErrors.load();
  uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(FParser, FCodec, &out, &outSize, FPadded.data(), Size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  return FErrors.load() != before;
}

}  // namespace film
