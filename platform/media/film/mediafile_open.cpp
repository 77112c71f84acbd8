// Opening a film (see mediafile.h): its container and the stream ffmpeg shows, a
// decoder for it, the facts it states, and its index, from the container's own list
// of frames or from the indexer's pass.
#include "mediafile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "fileerror.h"
#include "filmindex.h"
#include "filmindexer.h"
#include "filmstate.h"

using namespace film;

namespace {

// A file of at most this many bytes without a container index is indexed whole
// before it opens.
constexpr int64_t WholeIndexBytes = int64_t{16} << 20;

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

}  // namespace

std::atomic<int64_t> TMediaFile::FailReadsFrom{-1};

TMediaFile::TMediaFile() = default;
TMediaFile::~TMediaFile() { Close(); }

bool TMediaFile::IsOpen() const { return F != nullptr; }

void TMediaFile::Close() {
  FIndexer.reset();
  F.reset();
  FIndex.reset();
  FInfo = TMediaStreamInfo();
  FEstimate = 0;
  FFileSize = -1;
  FNextIndex = 0;
  FLast = TMediaFrame();
  FLastEntry = -1;
  FShownAs.clear();
  FKeysTaken = 0;
  FShownTotal = -1;
  FHashes.clear();
  FRound = 0;
  FNoSeek.clear();
  FNoSeekAt.clear();
  FOtherFrom.clear();
  FOtherKeys.clear();
  FOtherCount = 0;
  FThreadsDiffer = false;
  FBytes = 0;
  FPictures = 0;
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
    Packets.back().Size = e->size;
  }
  // A list of slots leaves drop frames out: its last entry, not its number of
  // entries, reaches the stream's length.
  const int64_t reach = Policy.Slots ? last - first + 1 : listed;
  return St->nb_frames > 0 && reach >= St->nb_frames;
}

// The presentation times of the entries ContainerEntries gave (MP4, MOV): the
// demultiplexer gives each packet its time from the container's composition offsets
// and edit list, which its index leaves out. The packets are read hollow (the sample
// tables say everything, the film is not read). Where any entry gets no time, none
// has one. False when the pass failed on its input (a stall): it tells nothing.
bool ContainerPresentationTimes(const String& FileName, int Stream, int32_t StallMs,
                                std::vector<TPacketTimes>& Packets) {
  TPass r(StallMs);
  if (!r.Open(FileName, Stream, false, nullptr) || !r.In.IO) return !r.Failed;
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
  return !r.Failed;
}

// Marks the listed key frame after the first as a recovery point of an intra
// refresh where its packet is one (H.264 whose NAL units come after Lengths bytes of
// length, 0: start codes): the film's key frames are then such points (see
// TIndex::RefreshKeys). Its data is read where the list places it; the container's
// reading position is kept.
void MarkRefreshKeys(AVFormatContext* Format, AVStream* St, int Lengths, std::vector<TPacketTimes>& Packets) {
  const int n = avformat_index_get_entries_count(St);
  const AVIndexEntry* second = nullptr;
  for (int i = 0, keys = 0; i < n && !second; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(St, i);
    if (e && (e->flags & AVINDEX_KEYFRAME) && ++keys == 2) second = e;
  }
  if (!second || second->pos < 0 || second->size <= 0 || !Format->pb) return;
  constexpr int MaxRead = 1 << 16;  // the slice header comes after a few small units
  std::vector<uint8_t> data(static_cast<size_t>(std::min(second->size, MaxRead)));
  const int64_t was = avio_tell(Format->pb);
  if (avio_seek(Format->pb, second->pos, SEEK_SET) < 0) return;
  const int got = avio_read(Format->pb, data.data(), static_cast<int>(data.size()));
  avio_seek(Format->pb, was, SEEK_SET);
  if (got <= 0 || !IntraRefreshPoint(data.data(), got, Lengths)) return;
  for (TPacketTimes& q : Packets)
    if (q.Key && q.Pos == second->pos) q.Refresh = true;
}

}  // namespace

bool film::IndexFromList(AVFormatContext* Format, int Stream, const String& FileName, const TBuildFacts& Facts,
                         int32_t StallMs, std::unique_ptr<TIndex>& Index, std::vector<TPacketTimes>* Listed) {
  AVStream* st = Format->streams[Stream];
  std::vector<TPacketTimes> entries;
  bool listed = ContainerEntries(Format, st, *Facts.Policy, entries);
  // MP4 and MOV order frames by their composition offsets and edit list: the
  // index is by presentation time. A pass over the tables that stalls or fails
  // is tried again, and failing again leaves the film to the indexer's pass:
  // by decoding times its frames would come in the wrong order.
  if (listed && Facts.Policy->Listing == TContainerPolicy::TListing::ByPresentation)
    listed = ContainerPresentationTimes(FileName, Stream, StallMs, entries) ||
             ContainerPresentationTimes(FileName, Stream, StallMs, entries);
  if (!listed) return false;
  if (Facts.Codec.H264Lengths >= 0) MarkRefreshKeys(Format, st, Facts.Codec.H264Lengths, entries);
  TBuildFacts facts = Facts;
  facts.Complete = true;
  facts.Length = st->nb_frames;
  Index = std::make_unique<TIndex>();
  Index->Build(entries, facts);
  if (Listed) *Listed = std::move(entries);
  return true;
}

void TMediaFile::CheckListedChanges(std::vector<TPacketTimes> Listed) {
  // A picture the decoder drops where the sequence header changes (parts joined
  // without decoding) is one it held back for reordering, which no list tells.
  if (!F->Facts.Codec.HeaderChanges || F->Format->streams[F->Stream]->codecpar->video_delay <= 0) return;
  FIndexer = std::make_unique<TIndexer>();
  FIndexer->Facts = F->Facts;
  FIndexer->Facts.Length = F->Format->streams[F->Stream]->nb_frames;
  FIndexer->Listed = std::move(Listed);
  FIndexer->Thread = std::thread(&TIndexer::Run, FIndexer.get(), F->FileName, F->Stream, IndexLimitMs);
  // The index of the list is built again as the pass goes on, its frames' times
  // found afresh.
  FEstimate = FIndex->Frames();
  FIndex.reset();
  Rebuild();
}

void TMediaFile::CheckByDecoding(std::vector<TPacketTimes> Listed) {
  if (FIndexer || !FIndex || !FIndex->Complete || Listed.empty()) return;
  // No pass reads the file: the list is the film's packets, all there.
  FIndexer = std::make_unique<TIndexer>();
  FIndexer->Facts = F->Facts;
  FIndexer->Facts.Length = F->Format->streams[F->Stream]->nb_frames;
  FIndexer->Packets = Listed;
  FIndexer->Listed = std::move(Listed);
  FIndexer->Done = true;
  FIndexer->EndedAt = FFileSize;
  FIndex->PacketCount = FIndexer->Packets.size();
  FIndex->SeamCount = 0;
}

// Opens FileName (through Input when it names a device) into S: the container, its
// best video stream and a decoder for it, positioned at the start. False on any failure.
bool TMediaFile::OpenInput(TState& S, const String& FileName, const AVInputFormat* Input) {
  const bool opened = S.In.Open(FileName, Input, &TState::Interrupt, &S, &S.Clock, S.Counter, nullptr,
                                [](void* Opaque) { static_cast<TState*>(Opaque)->Touch(); });
  // A name of this machine's is a local file until its store says what it is.
  S.Local = S.In.File.Regular();
  if (!opened) return false;
  if (avformat_find_stream_info(S.In.Format, nullptr) < 0) return false;
  // A stream read once as it comes, whose writer paused past the limit while the
  // open probed it, lost the rest of the packet the cut read was in: the
  // demultiplexer reads it again from the start, from what the open kept (the
  // limit starts again with it). A stream that cannot be read again so is none.
  if (S.In.File.Cut) {
    S.Touch();
    if (!S.In.Reopen()) return false;
  }
  S.In.File.Record = false;
  S.In.File.Recorded = {};
  S.Format = S.In.Format;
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
  ChooseThreads(S.Codec);
  CountLoggedErrors(S.Codec, &S.Logged);
  if (avcodec_open2(S.Codec, decoder, nullptr) < 0) return false;
  S.SkipsUnreferenced = par->codec_id == AV_CODEC_ID_H264;
  S.ShowsOnlyWhole = par->codec_id == AV_CODEC_ID_H264;
  S.Packet = av_packet_alloc();
  S.Frame = av_frame_alloc();
  if (!S.Packet || !S.Frame) return false;
  S.Turn = OrientationOf(DisplayMatrix(st));
  S.TimeBase = st->time_base;
  if (S.TimeBase.num <= 0 || S.TimeBase.den <= 0) return false;
  S.Start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  S.FileName = FileName;
  S.Device = Input != nullptr;
  if (S.In.File.Piped()) S.Streamed = std::make_unique<TStreamPackets>(S.Format, S.In.File);
  return true;
}

bool TMediaFile::Open(const String& FileName, const String& DeviceFormat) {
  Close();
  FOpenError = 0;
  QuietLogOnce();
  auto s = std::make_unique<TState>();
  s->Counter = &FBytes;
  s->Pictures = &FPictures;
  s->Troubles = &FTroubles;
  // A name of a file of this machine's, asked nothing of its storage here (see
  // OpenInput).
  s->Local = DeviceFormat.empty() && LocalPath(FileName).has_value();
  s->StartClock(TimeLimitMs);
  const AVInputFormat* input = nullptr;
  if (!DeviceFormat.empty()) {
    RegisterDevicesOnce();
    input = av_find_input_format(DeviceFormat.c_str());
    if (!input) return false;
  }
  // Storage that stopped answering while the container was probed fails the open
  // then, though the probing may have had enough before it: every later step would
  // wait for the same storage again.
  const bool opened = OpenInput(*s, FileName, input);
  if (!opened || s->In.File.Unanswered != 0) {
    // The reason is the thread's last file error too, as for any file that cannot
    // be opened, so that a caller several layers up can tell it.
    FOpenError = s->In.Error != 0 ? s->In.Error : s->In.File.Unanswered;
    if (FOpenError != 0) SetLastFileError(FOpenError);
    return false;
  }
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

  s->Policy = std::make_shared<const TContainerPolicy>(PolicyOf(s->Format, s->In.File.Regular()));
  TBuildFacts facts;
  facts.Policy = s->Policy;
  facts.Codec = CodecFactsOf(par);
  facts.SecondTicks = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, s->TimeBase));
  if (rate.num > 0) facts.FrameTicks = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), s->TimeBase));
  if (info.RateNum > 0 && info.DurationUs > 0)
    FEstimate = av_rescale_rnd(info.DurationUs, info.RateNum, int64_t{info.RateDen} * 1000000, AV_ROUND_NEAR_INF);
  // A file's frames are those of its index, whatever its header states (a file cut
  // short has fewer, a recording written live states no length at all); a device,
  // a pipe (read once: no pass may open it again), and a stream read from anything
  // but a file that states no length, have no count and are read in order.
  const bool indexed = DeviceFormat.empty() && !s->In.File.Piped() &&
                       (st->nb_frames > 0 || info.DurationUs > 0 || s->In.File.Regular());
  FFileSize = s->In.File.Regular() ? s->In.File.Size : -1;
  FSeenSize = FFileSize;
  FGrewAtMs = -1;
  F = std::move(s);
  FInfo = info;
  F->Facts = facts;
  std::vector<TPacketTimes> listed;
  if (indexed) {
    if (IndexFromList(F->Format, F->Stream, FileName, F->Facts, TimeLimitMs, FIndex, &listed)) {
      CheckListedChanges(listed);
    } else {
      FIndexer = std::make_unique<TIndexer>();
      FIndexer->Facts = facts;
      FIndexer->Thread = std::thread(&TIndexer::Run, FIndexer.get(), FileName, F->Stream, IndexLimitMs);
      FIndex = std::make_unique<TIndex>();
    }
    // The file opens once its first frame has its place; a small file (which takes
    // a moment to read on any disk) once its whole index is there, or as a large
    // one where reading it failed.
    const bool small = F->In.File.Regular() && F->In.File.Size <= WholeIndexBytes && HoldIndexAt.load() < 0;
    const bool whole = small && FIndexer && WaitForIndex();
    if (!(whole ? FIndex->Frames() > 0 : Settle(0))) {
      // Where the storage stopped answering the reader's own reads, that is why.
      FOpenError = F->In.File.Unanswered;
      if (FOpenError != 0) SetLastFileError(FOpenError);
      Close();
      return false;
    }
    // A film that opens before its index is whole counts what the file itself gives,
    // never how far the indexer got by then: the same film has the same count in
    // every run.
    if (FIndexer && !whole) {
      // A list's count is the count of its frames.
      if (FIndexer->Listed.empty()) FEstimate = EstimateFrames(FEstimate);
      FInfo.FrameCount = FEstimate > 0 ? FEstimate : std::max<int64_t>(1, FIndex->SettledFrames);
    } else {
      SyncCount();
    }
  }
  if (FIndex && !FIndexer) {
    Calibrate();
    DropPicturelessEnd();
    CheckByDecoding(std::move(listed));
    SyncCount();
  }
  return true;
}
