// Reading a film (see mediafile.h): a frame by index, found through the index and
// decoded from the key frame before it, the seeks that take the decoder there, and
// the waits for the indexer.
#include "mediafile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "filmconvert.h"
#include "filmindex.h"
#include "filmindexer.h"
#include "filmstate.h"
#include "rtlclock.h"
#include <cstdio>
#include <cstdlib>

using namespace film;

namespace {

// Packets a read may take without the decoder giving a frame, on top of the stall limit.
constexpr int32_t MaxPacketsPerFrame = 20000;
// Errors the decoder may report while giving one frame; in a film with foreign
// packets, one for each packet.
constexpr int32_t MaxErrorsPerFrame = 256;
int32_t MaxErrors(const auto& S) { return S.Foreigns ? MaxPacketsPerFrame : MaxErrorsPerFrame; }
// Groups before its own that a frame may be decoded from: an open group shows
// frames before its key frame, and a seek may land after the frame.
constexpr int64_t MaxGroupsBack = 2;
// Frames kept, all key frames together, that a decode from a key frame was found to
// make otherwise than the check (see TMediaFile::FOtherFrom).
constexpr size_t MaxOtherFrames = size_t{1} << 20;
// Packets a read may take besides two for each entry from where it starts decoding
// to the frame (a decoder holds frames back for reordering and on its threads).
constexpr int64_t BudgetSlack = 4 * ReorderMargin;

// Numbers a packet of the stream as counting asks (see TState::NextTag): false where
// it is passed over (read before the place a seek was to land on), or where the
// packets read are not those numbered (the state is then Lost).
bool NumberPacket(auto& S) {
  AVPacket* p = S.Packet;
  if (S.LandAt >= 0) {
    if (p->pos != S.LandAt) {
      if (p->pos > S.LandAt) S.Lost = true;
      return false;
    }
    S.LandAt = -1;
  }
  const std::vector<int64_t>& pos = *S.TagPos;
  // After a seek an MPEG program stream's parser may give a picture the place of
  // the packet before it (or none): a place between the packet before's and its
  // own is the next packet's. One past its own tells a packet passed over or split
  // otherwise than the pass split it: the reader is lost. The count is held to
  // what the decode from the start showed, picture by picture (see CountTo).
  const size_t tag = static_cast<size_t>(S.NextTag);
  const int64_t want = tag < pos.size() ? pos[tag] : -1;
  int64_t before = -1;
  for (size_t t = std::min(tag, pos.size()); t > 0 && before < 0;) before = pos[--t];
  if (want >= 0 && p->pos >= 0 && (p->pos > want || p->pos < before)) {
    S.Lost = true;
    return false;
  }
  p->pts = p->dts = S.NextTag++;
  return true;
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
      if (S.Pictures) ++*S.Pictures;
      if (S.Troubles && Damaged(S.Frame)) ++*S.Troubles;
      return true;
    }
    if (got == AVERROR_EOF) {
      S.Ended = true;
      return false;
    }
    // A damaged frame (reported late by a decoder on several threads) fails alone:
    // the decoder goes on with the frames after it.
    if (got != AVERROR(EAGAIN) && S.Troubles) ++*S.Troubles;
    if (got != AVERROR(EAGAIN) && ++Errors > MaxErrors(S)) return false;
    if (S.Flushed) {
      if (got == AVERROR(EAGAIN)) return false;
      continue;
    }
    if (S.TimeUp() || ++Packets > MaxPacketsPerFrame || S.Budget == 0) return false;
    if (S.Budget > 0) --S.Budget;
    const int read = S.ReadPacket();
    if (read < 0) {
      // A stall or a read the storage refused is no end of the film: the read
      // fails, and the next one seeks afresh.
      if (InputFailed(S.Format, read)) {
        S.InputFailed = true;
        return false;
      }
      S.Flushed = true;
      if (avcodec_send_packet(S.Codec, nullptr) < 0) return false;
      continue;
    }
    S.Touch();
    if (S.Packet->stream_index == S.Stream && S.NextTag >= 0 && !NumberPacket(S)) {
      av_packet_unref(S.Packet);
      if (S.Lost) return false;
      continue;
    }
    if (S.Packet->stream_index == S.Stream) {
      if (Index && Index->Parts.size() > 1) {
        S.Part = Index->PartAt(S.Packet->pos, S.Part);
        const int64_t shift = Index->Parts[S.Part].Shift;
        if (S.Packet->pts != AV_NOPTS_VALUE) S.Packet->pts += shift;
        if (S.Packet->dts != AV_NOPTS_VALUE) S.Packet->dts += shift;
      }
      // A frame shown before the one asked for is decoded only where another refers to it.
      S.Codec->skip_frame = S.SkipBefore != AV_NOPTS_VALUE && S.Packet->pts != AV_NOPTS_VALUE &&
                                    S.Packet->pts < S.SkipBefore
                                ? AVDISCARD_NONREF
                                : AVDISCARD_DEFAULT;
      // A damaged packet is passed over, counted among the errors (the decoder goes
      // on with the next one); a decoder that takes no more input fails the read.
      const int sent = avcodec_send_packet(S.Codec, S.Packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && S.Troubles) ++*S.Troubles;
      if (sent == AVERROR_EOF || sent == AVERROR(ENOMEM) || sent == AVERROR(EINVAL) ||
          (sent < 0 && ++Errors > MaxErrors(S))) {
        av_packet_unref(S.Packet);
        return false;
      }
    }
    av_packet_unref(S.Packet);
  }
}

// Puts S's decoder on one thread, or on as many as FFmpeg finds useful: a picture
// made of what lacks its references, or of a cut packet, is the one a decoder on one
// thread makes, which one on several may not make (ffmpeg's frame is one thread's).
// A decoder put otherwise is a fresh one, at no frame; so is one asked Fresh (what a
// decoder makes of damage may hang on all it decoded before); false where none opens.
bool UseOneThread(auto& S, bool One, bool Fresh = false) {
  if (S.OneThread == One && !Fresh) return true;
  const AVCodec* codec = S.Codec->codec;
  AVCodecContext* fresh = avcodec_alloc_context3(codec);
  if (fresh && avcodec_parameters_to_context(fresh, S.Format->streams[S.Stream]->codecpar) >= 0) {
    if (One) fresh->thread_count = 1;
    else ChooseThreads(fresh);
    CountLoggedErrors(fresh, &S.Logged);
    if (avcodec_open2(fresh, codec, nullptr) >= 0) {
      avcodec_free_context(&S.Codec);
      S.Codec = fresh;
      S.OneThread = One;
      S.Flushed = S.Ended = false;
      S.DecoderNext = -1;
      return true;
    }
  }
  avcodec_free_context(&fresh);
  return false;
}

// The frame's time from its time stamp, else from its index and the rate.
int64_t FrameTimeUs(int64_t Ts, AVRational TimeBase, int64_t Start, const TMediaStreamInfo& Info, int64_t Index) {
  if (Ts != AV_NOPTS_VALUE) return av_rescale_q(Ts - Start, TimeBase, AVRational{1, 1000000});
  return Info.RateNum > 0 ? av_rescale(Index, int64_t{Info.RateDen} * 1000000, Info.RateNum) : 0;
}

}  // namespace

// Frames stamped by decoding time are matched to the index by how much later the
// decoder stamps the first of them.
void TMediaFile::Calibrate() {
  if (!FIndex || !FIndex->ByDecodeTime || FIndex->Counted || FIndex->Times.empty()) return;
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
  size_t passed = SIZE_MAX, seams = 0;
  TBuildFacts facts = FIndexer->Facts;
  // A pass that read a file still growing to its end has not read the film's end.
  const bool growing = Growing();
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    const bool complete = FIndexer->Done && !growing;
    const bool listed = !FIndexer->Listed.empty();
    if (FIndex && FIndexer->Packets.size() == FIndex->PacketCount && FIndex->Complete == complete &&
        FIndexer->Seams.size() == FIndex->SeamCount &&
        (listed || (FIndexer->UnsettledFrom() == FIndex->Unsettled && FIndexer->StartChecked == FIndex->StartChecked)))
      return;
    facts.Complete = complete;
    if (listed) {
      passed = FIndexer->Packets.size();
      seams = FIndexer->Seams.size();
      FIndexer->OnList(facts);
    } else {
      packets = FIndexer->Packets;
      facts.Seams = FIndexer->Seams;
      facts.Unsettled = FIndexer->UnsettledFrom();
      facts.StartChecked = FIndexer->StartChecked;
      facts.NeverShown = FIndexer->NeverShown;
    }
  }
  auto fresh = std::make_unique<TIndex>();
  // The list's packets do not change while the pass runs (see TIndexer::Listed):
  // the index counts those the pass has read, which a read waits for.
  if (passed != SIZE_MAX) {
    fresh->Build(FIndexer->Listed, facts);
    fresh->PacketCount = passed;
    fresh->SeamCount = seams;
  } else {
    fresh->Build(packets, facts);
  }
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
  const int64_t entry = static_cast<int64_t>(FIndex->Times.size()) - 1;
  F->StartClock(TimeLimitMs);
  // Already shown, or shown now.
  if ((FLastEntry == entry && FLast.Index >= 0) || ReadIndexed(entry)) {
    FIndex->LastCut = false;
    return;
  }
  F->DecoderNext = -1;
  // A stall or a failing read tells nothing of the frame: it is tried again when
  // the count is next asked for.
  if (F->TimeUp() || F->InputFailed) return;
  FIndex->LastCut = false;
  FIndex->KeepEntries(static_cast<size_t>(entry));
  FIndex->SettledFrames = FIndex->Frames();
}

// The count changes only when the reader learns something of the film, not when the
// indexer happens to get somewhere: it is exact once the index is asked for and whole
// or once a read finds the film has no such frame; a read of a frame the index has,
// at or past the count, raises it.
void TMediaFile::SyncCount() {
  LearnKeyFrames();
  TakeKeyFrames();
  if (FIndex && FIndex->Complete) FInfo.FrameCount = FIndex->Frames();
}

bool TMediaFile::Settle(int64_t Frame) {
  if (!FIndex) return true;
  bool resumed = false;
  for (;;) {
    if (FIndex->Complete) return Frame < FIndex->Frames();
    if (Frame < FIndex->SettledFrames) return true;
    if (!FIndexer) return false;
    // A pass that broke goes on, once for each read.
    if (!resumed) resumed = ResumeIndexer();
    // Waits for enough packets to settle the frame, as long as the pass goes on.
    const size_t want = FIndex->PacketCount + static_cast<size_t>(std::max<int64_t>(
                                                  4 * ReorderMargin, Frame - FIndex->SettledFrames + 2 * ReorderMargin));
    const bool waited = WaitIndexer([&] { return FIndexer->Packets.size() >= want; },
                                    [&] { return static_cast<int32_t>(FIndexer->Packets.size() * 100 / want); });
    if (FGaveUp) return false;
    Rebuild();
    // The pass has read all there is of a file that grows (see Rebuild). A frame it
    // has is given once what comes settles it, or the file goes quiet; one past its
    // end is not there.
    if (waited && !FIndex->Complete && Frame >= FIndex->SettledFrames && PassDone()) {
      if (Frame >= FIndex->Frames()) return false;
      FollowGrowth(GrowQuietMs, true);
      if (FGaveUp) return false;
      continue;
    }
    if (!waited && !FIndex->Complete && Frame >= FIndex->SettledFrames) {
      std::lock_guard<std::mutex> g(FIndexer->Lock);
      if (resumed || !FIndexer->Broken) return false;
    }
  }
}

bool TMediaFile::ResumeIndexer() {
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    if (!FIndexer->Broken) return false;
    FIndexer->Broken = false;
    FIndexer->Learning = false;
  }
  // A pass that ended may still be learning its key frames' counts: it stops, and
  // the pass that goes on learns them again.
  if (FIndexer->Thread.joinable()) {
    FIndexer->Stop = true;
    FIndexer->Thread.join();
    FIndexer->Stop = false;
  }
  FIndexer->Thread = std::thread(&TIndexer::Run, FIndexer.get(), F->FileName, F->Stream, IndexLimitMs);
  return true;
}

bool TMediaFile::WaitIndexer(const std::function<bool()>& Enough, const std::function<int32_t()>& Percent) {
  using Clock = std::chrono::steady_clock;
  // On a local file the pass judges its own stalls (see TStallClock) and ends; the
  // wait only guards against one that never returns, and against one that shows no
  // sign of work for the waiter's own limit: an open or a read gives up at its
  // limit, whatever the pass's.
  const auto limit = std::chrono::milliseconds(
      std::min(TStallClock::LimitFor(IndexLimitMs, F->Local), TStallClock::LimitFor(TimeLimitMs, F->Local)));
  std::unique_lock<std::mutex> lock(FIndexer->Lock);
  size_t seen = FIndexer->Seen;
  auto worked = Clock::now();
  while (!FIndexer->Done && !Enough()) {
    if (FIndexer->Broken) return false;
    // Where the caller is told, it wakes to ask the caller at least every
    // WaitTellMs; the pass goes on whatever the caller says.
    if (OnWait) {
      const int32_t told = Percent ? Percent() : IndexedPercent();
      lock.unlock();
      const bool goOn = TellWait(told);
      lock.lock();
      if (!goOn) return false;
      if (FIndexer->Done || Enough()) break;
      if (FIndexer->Broken) return false;
    }
    const auto left = limit - (Clock::now() - worked);
    if (left <= Clock::duration::zero()) return false;  // no sign of the pass's work for the whole limit
    FIndexer->Progress.wait_for(lock, OnWait ? std::min<Clock::duration>(left, std::chrono::milliseconds(WaitTellMs)) : left,
                                [&] { return FIndexer->Done || FIndexer->Broken || FIndexer->Seen != seen; });
    if (FIndexer->Seen != seen) {
      seen = FIndexer->Seen;
      worked = Clock::now();
    }
  }
  return true;
}

bool TMediaFile::TellWait(int32_t Percent) {
  if (!OnWait || OnWait(std::clamp<int32_t>(Percent, 0, 99))) return true;
  FGaveUp = true;
  return false;
}

int32_t TMediaFile::IndexedPercent() const {
  const int64_t size = FSeenSize > 0 ? FSeenSize : FFileSize;
  if (size <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(99, FIndexer->Bytes.load() * 100 / size));
}

const TMediaStreamInfo& TMediaFile::Info() { return FInfo; }

bool TMediaFile::IndexComplete() {
  FollowShrink();
  if (FIndexer && FIndex && !FIndex->Complete && PassDone()) Rebuild();
  DropPicturelessEnd();
  SyncCount();
  return FIndex && FIndex->Complete;
}

bool TMediaFile::WaitForIndex() {
  if (!FIndex) return false;
  FGaveUp = false;
  FollowShrink();
  if (FIndexer && !FIndex->Complete) {
    ResumeIndexer();
    WaitIndexer([] { return false; });
    // A pass that met the end of a file cut under it goes on over the file as it
    // is now.
    if (!FGaveUp && FollowShrink()) {
      ResumeIndexer();
      WaitIndexer([] { return false; });
    }
    if (FGaveUp) return false;
  }
  Rebuild();
  // A file that grows: what comes is indexed until it goes quiet, within a bound.
  // One that went quiet since the index was built above is whole now: it is built
  // again (a growth seen just before that build left it not whole).
  if (FIndexer && !FIndex->Complete) {
    if (Growing()) FollowGrowth(GrowQuietMs + GrowQuietMs / 4, false);
    else Rebuild();
    if (FGaveUp) return false;
  }
  DropPicturelessEnd();
  SyncCount();
  return FIndex->Complete;
}

namespace {

// The film's own waits run on real time, whatever clock the runtime is given.
int64_t SteadyMs() { return static_cast<int64_t>(SystemClock()->NowMs()); }

}  // namespace

bool TMediaFile::PassDone() {
  std::lock_guard<std::mutex> g(FIndexer->Lock);
  return FIndexer->Done;
}

bool TMediaFile::Growing() {
  if (FGrewAtMs < 0) return false;
  if (SteadyMs() - FGrewAtMs < GrowQuietMs) return true;
  // Quiet as far as the reader saw: the file is looked at once more before its end
  // is taken for the film's.
  NoteSize();
  return SteadyMs() - FGrewAtMs < GrowQuietMs;
}

int64_t TMediaFile::NoteSize() {
  TFileIO& file = F->In.File;
  const int64_t size = file.Store->SizeNow(file.GiveUp());
  if (size >= 0) {
    if (FSeenSize >= 0 && size > FSeenSize) FGrewAtMs = SteadyMs();
    FSeenSize = size;
  }
  return size;
}

bool TMediaFile::FollowGrowth(int32_t Ms, bool Once) {
  const int64_t from = SteadyMs(), until = from + Ms;
  while (Growing()) {
    if (FollowShrink()) {
      WaitIndexer([] { return false; });
      if (Once || FGaveUp) return false;
    }
    if (SteadyMs() >= until) return false;
    // How far the wait for the file to go quiet is: the caller may end it.
    if (!TellWait(static_cast<int32_t>((SteadyMs() - from) * 100 / std::max<int32_t>(1, Ms)))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Rebuild();
  return true;
}

// Follows a file whose size changed since its index was made, shrinking or growing
// (a recording under way). Where it shrank, what lies past its new end goes from
// the index, which is whole no longer, and the count is what is left; a container's
// own list keeps the frames it places before the new end, and stays whole. Where
// it grew, the index is whole no longer while the file is larger than what it
// indexed, and the pass goes on over what came. False when neither happened (or a
// pass still reads the file, which then ends broken or reads on).
bool TMediaFile::FollowShrink() {
  if (!F || !FIndex || !F->In.File.Store || FFileSize < 0) return false;
  TFileIO& file = F->In.File;
  F->Touch();
  const int64_t size = NoteSize();
  bool running = false;
  if (FIndexer) {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    // A whole pass read the file to its end, as large as it was then.
    if (FIndexer->Done && FIndexer->EndedAt >= 0) FFileSize = FIndexer->EndedAt;
    running = !FIndexer->Done && !FIndexer->Broken;
  }
  if (size < 0 || size == FFileSize) return false;
  file.Size = size;
  file.EndBefore = -1;
  // A pass still running meets the end early and ends broken by itself, what it
  // read past the end dropped once it has; or it reads on into what came since.
  if (running) return false;
  const bool shrank = size < FFileSize;
  FFileSize = size;
  FShownTotal = -1;  // the decoder's end is no longer where it was found
  if (!FIndexer || !FIndexer->Listed.empty()) {
    // A container's own list has its frames whatever comes after them; a file cut
    // short keeps those the list places before the cut.
    std::vector<TPacketTimes> listed;
    if (!shrank || !IndexFromList(F->Format, F->Stream, F->FileName, F->Facts, TimeLimitMs, FIndex, &listed))
      return false;
    FLastEntry = -1;
    FLast = TMediaFrame();
    if (F->DecoderNext != 0) F->DecoderNext = -1;
    FIndexer.reset();
    Calibrate();
    CheckListedChanges(listed);
    DropPicturelessEnd();
    CheckByDecoding(std::move(listed));
    SyncCount();
    if (FIndexer) FInfo.FrameCount = std::min(FInfo.FrameCount, FIndex->Frames());
    return true;
  }
  if (shrank) {
    {
      std::lock_guard<std::mutex> g(FIndexer->Lock);
      FIndexer->Broken = true;
    }
    FIndexer->DropPast(size);
    Rebuild();
    FInfo.FrameCount = std::min(FInfo.FrameCount, FIndex->Frames());
    return true;
  }
  // A file that grew (a recording under way): the pass goes on over what came. The
  // decoder may have met the old end (and shown what it held back as the film's
  // last pictures): the next read seeks afresh.
  FIndexer->Grew();
  FLastEntry = -1;
  FLast = TMediaFrame();
  if (F->DecoderNext != 0) F->DecoderNext = -1;
  Rebuild();
  ResumeIndexer();
  return true;
}

int64_t TMediaFile::BytesRead() const { return FBytes.load(); }

int64_t TMediaFile::IndexerBytesRead() const { return FIndexer ? FIndexer->Bytes.load() : 0; }

int64_t TMediaFile::PicturesDecoded() const { return FPictures; }

bool TMediaFile::KeepFrame(int64_t Entry) {
  const int64_t ts = F->Frame->best_effort_timestamp;
  // The frame is converted into the memory of the one before it (fresh pages for
  // every frame cost more than the conversion); it is that frame no longer.
  FLastEntry = -1;
  FLast.Index = -1;
  const bool ok = F->Converter->Convert(F->Frame, F->Turn, FInfo.Width, FInfo.Height, FLast);
  av_frame_unref(F->Frame);
  if (!ok) return false;
  FLast.TimeUs = FIndex ? av_rescale_q(FIndex->Times[Entry] - FIndex->Times[0], F->TimeBase, AVRational{1, 1000000})
                        : FrameTimeUs(ts, F->TimeBase, F->Start, FInfo, Entry);
  FLast.Index = Entry;
  FLastEntry = Entry;
  return true;
}

bool TMediaFile::ReadFrame(int64_t Index, TMediaFrame& Frame) {
  if (!F || Index < 0) return false;
  FGaveUp = false;
  // The film's check starts once its index is whole.
  if (FIndexer && FIndex && !FIndex->Complete && PassDone()) Rebuild();
  LearnKeyFrames();
  // A read whose decoder met damage in a film not doubted before is made again,
  // checked, and so is one of a film that came to be doubted while it read (the
  // check's findings taken on the way); so is one that those findings, taken as it
  // began, mapped anew.
  int remaps = 0;
  for (bool again = true;; again = false) {
    // Whether the picture read must be the one the decode from the start showed.
    bool checks = false;
    if (FIndex) {
      // A frame past the end of the index may lie in what the file grew by since.
      const bool settled = Settle(Index);
      // Given up by the caller while it waited for the indexer: the frame is still
      // to come, and reading on asks for it again.
      if (FGaveUp) {
        FNextIndex = Index;
        return false;
      }
      if (!settled && !(FollowShrink() && Settle(Index))) {
        if (FGaveUp) {
          FNextIndex = Index;
          return false;
        }
        // The index is whole (or stalled) without the frame: its count is the film's.
        SyncCount();
        return false;
      }
      // A listed film's packets before the frame are looked over first: damage
      // among them doubts it.
      if (!LookOverTo(Index)) {
        FNextIndex = FGaveUp ? Index : Index + 1;
        return false;
      }
      // A frame of a doubted film is read once that decode has shown its picture
      // (which may map the index anew), never before: it waits for it, within the
      // limit, or fails.
      if (Doubted()) {
        const int told = WaitLearnt(Index);
        // Given up by the caller: the frame was not judged, and reading on asks
        // for it again.
        if (told == GaveUp) {
          FNextIndex = Index;
          return false;
        }
        if (Index >= FIndex->Frames() && FIndex->Complete) {
          SyncCount();
          return false;
        }
        if (told == 0) {
          FNextIndex = Index + 1;
          return false;
        }
        checks = told == 1;
      }
      // The film has at least this frame, whatever its count said.
      if (Index >= FInfo.FrameCount) FInfo.FrameCount = Index + 1;
    }
    if (FInfo.FrameCount > 0 && Index >= FInfo.FrameCount) return false;
    const uint32_t maps = FMapped;
    const int64_t entry = FIndex ? FIndex->EntryOf(Index) : Index;
    // The frame read last is given again as it is, though the decoder may be past it;
    // so is the picture a drop frame repeats.
    if (FLastEntry != entry || FLast.Index < 0) {
      // A pipe is read once: a frame it has passed fails, and the decoder stays
      // where it is for the frames after.
      if (!FIndex && F->In.File.Piped() && F->DecoderNext > entry) return false;
      if (FIndex && FIndex->Foreign(entry)) {
        FNextIndex = Index + 1;
        return false;
      }
      F->Foreigns = FIndex && !FIndex->ForeignEntries.empty();
      F->StartClock(TimeLimitMs);
      F->Checked = false;
      const int64_t troubles = FTroubles;
      const bool doubted = Doubted();
      bool read = FIndex ? ReadIndexed(entry) : ReadCounted(entry);
      // What the decoder logged of the damage it met counts as much as what it said
      // of the picture.
      FTroubles += F->Logged.exchange(0);
      // The index was mapped to the check's pictures as the read began: the entry
      // it was asked for was the index's before, and the frame is read again (the
      // film is doubted now, and the read checked).
      if (FMapped != maps && ++remaps <= 2) {
        F->DecoderNext = -1;
        continue;
      }
      // (Not where the file grows: its end may cut a packet.)
      if (FIndex && !doubted && (FTroubles != troubles || Doubted()) && again && FGrewAtMs < 0 &&
          !FIndex->ByDecodeTime) {
        Doubt();
        // The picture just read is no checked frame (a doubt that came while it read
        // let go of the frame read before, not of this one).
        FLastEntry = -1;
        FLast.Index = -1;
        F->DecoderNext = -1;
        continue;
      }
      // An unchecked picture of a doubted film is none of its frames.
      if (read && checks && !F->Checked) {
        FLastEntry = -1;
        FLast.Index = -1;
        read = false;
      }
      if (!read) {
        // A stream's read cut at the limit left the decoder where it was, its packet
        // on the way: the next read goes on from there, for this frame again.
        if (F->In.File.Piped() && (F->InputFailed || F->TimeUp())) {
          FNextIndex = Index;
          return false;
        }
        // A read that met the end of a file before its size: the file shrank.
        if (F->In.File.EndBefore >= 0) FollowShrink();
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
      if (!known || !(IsKeyFrame(F->Frame) ? !FIndex || SoughtKeyAt(position, F->Frame->pts != AV_NOPTS_VALUE)
                                            : WholeAfterSeek(position))) {
        av_frame_unref(F->Frame);
        continue;
      }
      // A key frame whose picture is not the one the decode from the start showed
      // there (damage in it concealed from the pictures before it): on one thread,
      // no read starts at it (see ReadIndexed); on several, it is made again on one.
      // Only where frames are known by their presentation times: a key frame's place
      // by decoding time is learnt after the seek.
      if (IsKeyFrame(F->Frame) && FIndex && FIndex->Slots.empty() && !FIndex->ByDecodeTime &&
          AsLearnt(position) == 0) {
        av_frame_unref(F->Frame);
        if (F->OneThread) F->OtherKey = position;
        else F->Mismatch = true;
        return TFound::Earlier;
      }
      Clean = true;
      if (position > Index) {
        av_frame_unref(F->Frame);
        return TFound::Earlier;
      }
    }
    F->DecoderNext = position + 1;
    if (position < Index) {
      if (F->Learns && AsLearnt(position) == 0) NoteOther(position);
      av_frame_unref(F->Frame);
      continue;
    }
    // Past the frame without meeting it: the decoder and the index disagree.
    if (position > Index) {
      av_frame_unref(F->Frame);
      return TFound::No;
    }
    // A picture the decode from the film's start did not show as this frame is not it.
    const int learnt = AsLearnt(Index);
    if (learnt == 0) {
      if (F->Learns) NoteOther(Index);
      av_frame_unref(F->Frame);
      F->Mismatch = true;
      return TFound::Earlier;
    }
    F->Checked = learnt == 1;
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
  const bool byByte = F->Policy->Seek == TContainerPolicy::TSeek::ByByte;
  if (!FIndex->ByDecodeTime || (FIndex->SomeTimesLeftOut && !Timed && !byByte) || k < 0 ||
      k >= static_cast<int64_t>(keys.size()))
    return false;
  const size_t at = static_cast<size_t>(k);
  const int64_t next = at + 1 < keys.size() ? keys[at + 1] : static_cast<int64_t>(FIndex->Times.size());
  if (Position < keys[at] || Position >= next) return false;
  keys[at] = Position;
  return true;
}

bool TMediaFile::WholeAfterSeek(int64_t Position) const {
  const int64_t k = F->SoughtKey;
  return F->ShowsOnlyWhole && FIndex && !FIndex->ByDecodeTime && k >= 0 &&
         k < static_cast<int64_t>(FIndex->Keys.size()) && Position >= FIndex->Keys[static_cast<size_t>(k)];
}

bool TMediaFile::OtherFrom(int64_t KeyEntry, int64_t Entry) const {
  const auto key = static_cast<size_t>(KeyEntry);
  return key < FOtherFrom.size() && std::binary_search(FOtherFrom[key].begin(), FOtherFrom[key].end(), Entry);
}

void TMediaFile::NoteOther(int64_t Entry) {
  const int64_t k = F->SoughtKey;
  // What is kept is bounded: past the bound a read only tries more key frames.
  if (k < 0 || k >= static_cast<int64_t>(FIndex->Keys.size()) || FOtherCount >= MaxOtherFrames) return;
  const auto key = static_cast<size_t>(FIndex->Keys[static_cast<size_t>(k)]);
  if (FOtherFrom.size() <= key) FOtherFrom.resize(key + 1);
  std::vector<int64_t>& other = FOtherFrom[key];
  auto at = std::lower_bound(other.begin(), other.end(), Entry);
  if (at != other.end() && *at == Entry) return;
  other.insert(at, Entry);
  ++FOtherCount;
  const auto entry = static_cast<size_t>(Entry);
  if (FOtherKeys.size() <= entry) FOtherKeys.resize(entry + 1, 0);
  if (FOtherKeys[entry] < UINT8_MAX) ++FOtherKeys[entry];
}

bool TMediaFile::ReadIndexed(int64_t Index) {
  if (FIndex->Counted) return ReadByCount(Index);
  // What the check found is taken before anything of the index is looked at, and
  // only here: a list it maps to the decoder's pictures is another index, of
  // which Index is no entry (the caller reads again).
  const uint32_t maps = FMapped;
  TakeKeyFrames();
  if (FMapped != maps) return false;
  // Decoding starts at the last key frame at or before the frame; when the decoder
  // comes out after the frame there (a container without an index of its own lands
  // where it may, an open group shows frames before its key frame), at the key frame
  // before that one; before the first key frame, at the file's start.
  const std::vector<int64_t>& keys = FIndex->Keys;
  auto key = std::upper_bound(keys.begin(), keys.end(), Index);
  // A key frame that is a recovery point of an intra refresh makes a picture whole
  // only once the refresh begun there has swept it, which may be later than the
  // recovery count the stream gives, after which the decoder shows its pictures as
  // whole: a frame past the first key frame is decoded from the key frame before
  // its own, a whole refresh earlier, as a decode from the film's start makes it.
  if (FIndex->RefreshKeys && key - keys.begin() >= 2) --key;
  // A key frame whose picture a seek to it was found to make otherwise than the
  // decode from the start (damage in it concealed from the pictures before it) is
  // no place to start: decoding starts at the last key frame before it that is.
  auto noSeek = [&](auto At) {
    const auto entry = static_cast<size_t>(At[-1]);
    return (entry < FNoSeekAt.size() && FNoSeekAt[entry]) || OtherFrom(At[-1], Index);
  };
  while (key != keys.begin() && noSeek(key)) --key;
  auto own = key;
  // Reading on from the frame before needs no seek while no key frame comes between,
  // and the decoder runs on the threads the frame asks for.
  bool oneThread = FIndex->Damaged(Index) || FThreadsDiffer;
  F->Mismatch = false;
  // A decoder on one thread reads on whatever the frame asks (it makes ffmpeg's
  // pictures); one on several only where the check showed no damage on the way.
  bool readOn = F->DecoderNext >= 0 && F->DecoderNext <= Index && (key == keys.begin() || key[-1] <= F->DecoderNext) &&
                (F->OneThread || (!oneThread && !(FIndex->Slots.empty() && BrokenIn(F->DecoderNext, Index))));
  int32_t packets = 0;
  struct TUnbound {
    std::unique_ptr<TState>& S;  // the state, which a read from the start replaces
    ~TUnbound() {
      if (S) {
        S->Budget = -1;
        S->SkipBefore = AV_NOPTS_VALUE;
      }
    }
  } unbound{F};
  // The frames shown before this one that no frame refers to (the B-frames of an
  // H.264 stream outside the middle of a pyramid) need no decoding: what a read
  // costs is the frames it decodes, and passing them over changes no picture, as
  // none refers to them. Only where each frame is known by its own presentation
  // time, so that a frame not shown changes no other's place.
  const bool skippable = !FIndex->ByDecodeTime && !FIndex->SomeTimesLeftOut && FIndex->ByTime.empty() &&
                        FIndex->Lag < 0;
  // The check holds what a read gives: a frame no key frame near it gives as the
  // check did is decoded from the film's start rather than failed. Only where each
  // frame is known by its own presentation time (an AVI's frame the check could not
  // place, after a join whose group before it no decode shows, fails as before).
  const bool held = Doubted() && FIndex->Slots.empty() && !FIndex->ByDecodeTime;
  const int64_t spentBefore = FPictures;
  // A frame two key frames gave otherwise than the check: from the start at once.
  if (held && !readOn && static_cast<size_t>(Index) < FOtherKeys.size() && FOtherKeys[static_cast<size_t>(Index)] >= 2)
    key = keys.begin();
  for (;;) {
    if (F->TimeUp()) return false;
    // A frame is decoded from its own group or one a little before it, never from
    // further back: what one read costs does not grow with the film. Where the check
    // holds the read, from the film's start instead, which a decode from there
    // always makes as the check did; and so once the tries from key frames have cost
    // as much as the decode from the start.
    if (!readOn && key != keys.begin() &&
        (own - key > MaxGroupsBack || (held && FPictures - spentBefore + Index - key[-1] > Index))) {
      if (!held) return false;
      key = keys.begin();
    }
    const int64_t from = readOn ? F->DecoderNext : key == keys.begin() ? 0 : key[-1];
    F->Budget = 2 * (Index - from + 1) + BudgetSlack;
    bool clean = true;
    // Where the check showed a picture made of damage between there and the frame,
    // the frame is made on one thread, as ffmpeg's is, by a decoder opened afresh at
    // the seek (how it conceals damage hangs on all it decoded before), every frame
    // on the way decoded, and those on the way held to the check's too.
    const bool damaged = !readOn && FIndex->Slots.empty() && BrokenIn(from, Index);
    if (damaged) oneThread = true;
    F->Learns = false;
    F->Mismatch = false;
    if (!readOn) {
      if (key == keys.begin()) {
        if (!Reopen() || !UseOneThread(*F, oneThread)) return false;
      } else if (!UseOneThread(*F, oneThread, damaged)) {
        return false;
      } else if (SeekToKey(key - keys.begin() - 1)) {
        clean = false;
        F->Learns = damaged && held;
      } else {
        --key;
        continue;
      }
    }
    F->SkipBefore = skippable && F->SkipsUnreferenced && !damaged ? FIndex->Times[Index] - FIndex->Tolerance
                                                                  : AV_NOPTS_VALUE;
    F->OtherKey = -1;
    TFound found = DecodeTo(Index, clean, packets);
    if (found == TFound::Yes) return true;
    if (readOn) {
      readOn = false;
      continue;
    }
    // A picture that is not the film's frame, made on several threads: it is made
    // again from the same place on one thread, as ffmpeg's frames are.
    if (F->Mismatch && !oneThread) {
      oneThread = FThreadsDiffer = true;
      continue;
    }
    // The key frame the seek came out at made another picture than the decode from
    // the start: no read starts there again, and this one goes on from the key
    // frame before it.
    if (F->OtherKey >= 0) {
      const auto entry = static_cast<size_t>(F->OtherKey);
      if (FNoSeekAt.size() <= entry) FNoSeekAt.resize(entry + 1);
      FNoSeekAt[entry] = true;
      if (key == keys.begin()) return false;
      const bool wasOwn = key == own;
      --key;
      while (key != keys.begin() && noSeek(key)) --key;
      if (wasOwn) own = key;
      continue;
    }
    // A decode through damage from a key frame that never showed the frame (the
    // decoder made nothing of a packet the decode from the start made it of) tells
    // only that this key frame does not give it.
    if (found == TFound::No && F->Learns && !F->TimeUp() && !F->InputFailed) {
      NoteOther(Index);
      found = TFound::Earlier;
    }
    const bool givesUp = found == TFound::No || key == keys.begin() || own - key >= MaxGroupsBack;
    // A decoder that guesses how far it reorders frames may judge otherwise without
    // the frames passed over, and drop one it would have shown, or show another
    // picture in its place: before the read gives up, or goes further back for a
    // picture that is not the frame, it is made again from the same group with
    // every frame decoded, as the film is read from then on.
    if ((givesUp || F->Mismatch) && F->SkipBefore != AV_NOPTS_VALUE && !F->TimeUp() && !F->InputFailed) {
      F->SkipsUnreferenced = false;
      if (givesUp) key = own;
      continue;
    }
    if (found == TFound::No || key == keys.begin()) return false;
    --key;
    while (key != keys.begin() && noSeek(key)) --key;
  }
}

// Frames counted: the decoder numbers each picture by its packet (the packet's
// number among the stream's packets, given as its times). From the file's start the
// first picture shown is frame 0 and every picture after it the next frame; after
// a seek to a key frame, the first picture shown whose packet's frame was learnt
// before (and that is the picture learnt there) gives the count, and the pictures after it are counted on. Each picture
// counted teaches its packet's frame, so that a later read starts at the last key
// frame before it decoded through before. A read that finds no such place, or whose
// seek lands elsewhere, counts from the start; one that cannot count there fails.
bool TMediaFile::ReadByCount(int64_t Index) {
  const uint32_t maps = FMapped;
  TakeKeyFrames();
  if (FMapped != maps || (FShownTotal >= 0 && Index >= FShownTotal)) return false;
  const std::vector<int64_t>& keys = FIndex->KeyPacket;
  // The last key frame before key frame Below whose frame is known, at or before the
  // one asked for, and whose picture the check showed whole (a bare stream's damaged
  // key frame is seldom one a seek makes as the decode from the start did: trying
  // each costs more than it saves); SIZE_MAX where there is none.
  auto lastKnown = [&](size_t Below) {
    for (size_t key = Below; key > 0;) {
      --key;
      const size_t packet = static_cast<size_t>(keys[key]);
      if (packet < FShownAs.size() && FShownAs[packet] >= 0 && FShownAs[packet] <= Index &&
          (packet >= FNoSeek.size() || !FNoSeek[packet]) && !BrokenIn(FShownAs[packet], FShownAs[packet]))
        return key;
    }
    return SIZE_MAX;
  };
  int32_t packets = 0;
  // A frame that may be made of what lacks its references, or of foreign packets,
  // is counted on one thread, as ffmpeg's frames are.
  bool oneThread = FIndex->Damaged(Index) || FThreadsDiffer;
  F->Mismatch = false;
  bool readOn = F->NextTag >= 0 && F->Shown >= 0 && F->DecoderNext == F->Shown + 1 && F->Shown < Index && !F->Lost &&
                (F->OneThread || (!oneThread && !BrokenIn(F->Shown + 1, Index)));
  // Reading on never decodes past a key frame whose frame is known: decoding from
  // there costs its own group, reading on every frame between.
  if (readOn) {
    const size_t key = lastKnown(keys.size());
    readOn = key == SIZE_MAX || FShownAs[static_cast<size_t>(keys[key])] <= F->Shown + 1;
  }
  size_t below = keys.size();  // the key frames still to try are those before this one
  size_t tried = SIZE_MAX;     // the key frame this try went to
  for (;;) {
    if (F->TimeUp()) return false;
    bool fromStart = false;
    const bool wentOn = readOn;
    if (!readOn) {
      const size_t key = lastKnown(below);
      const bool known = key != SIZE_MAX;
      // Where the check showed a picture made of damage between there and the
      // frame, the frame is counted on one thread, as ffmpeg's is.
      if (!oneThread && BrokenIn(known ? FShownAs[static_cast<size_t>(keys[key])] : 0, Index)) oneThread = true;
      if (known && !UseOneThread(*F, oneThread)) return false;
      tried = known ? key : SIZE_MAX;
      fromStart = !known || av_seek_frame(F->Format, F->Stream, FIndex->KeyPos[key], AVSEEK_FLAG_BYTE) < 0;
      if (fromStart) {
        if (!Reopen() || !UseOneThread(*F, oneThread)) return false;
        F->AnchorFrom = 0;
      } else {
        avcodec_flush_buffers(F->Codec);
        F->Flushed = F->Ended = false;
        F->LandAt = FIndex->KeyPos[key];
        F->NextTag = FIndex->KeyLanding[key];
        F->AnchorFrom = keys[key];
        below = key;
      }
      if (fromStart) F->NextTag = 0;
      F->TagShift = 0;
      F->Shown = -1;
      F->Lost = false;
      F->DecoderNext = -1;
    }
    F->TagPos = &FIndex->PacketPos;  // the index may have been built again since
    F->Budget = -1;
    F->SkipBefore = AV_NOPTS_VALUE;
    const TFound found = CountTo(Index, fromStart || (readOn && F->AnchorFrom == 0), packets);
    if (found == TFound::Yes) return true;
    readOn = false;
    // A picture that is not the film's frame, counted on several threads: it is
    // counted again on one, as ffmpeg's frames are, from the same key frame.
    if (F->Mismatch && !oneThread) {
      oneThread = FThreadsDiffer = true;
      if (!wentOn && tried != SIZE_MAX) below = tried + 1;
      continue;
    }
    if (found == TFound::No || fromStart) return false;
    // A key frame whose packets after a seek are not those the pass numbered (the
    // demultiplexer split them otherwise), or whose count disagrees with the
    // check's, is sought no more: this read and the later ones start at the last
    // key frame before it that the check showed whole, and at the film's start
    // only where there is none.
    if (F->Lost && !F->Mismatch && !wentOn && tried != SIZE_MAX) {
      const size_t packet = static_cast<size_t>(keys[tried]);
      if (FNoSeek.size() <= packet) FNoSeek.resize(packet + 1);
      FNoSeek[packet] = true;
    }
  }
}

TMediaFile::TFound TMediaFile::CountTo(int64_t Index, bool FromStart, int32_t& Packets) {
  for (;;) {
    if (!DecodeNext(*F, static_cast<const TIndex*>(nullptr), Packets)) {
      // Decoded to the end from a known count: the film has every frame shown.
      if (F->Shown >= 0 && F->Ended && !F->Lost && !F->TimeUp() && !F->InputFailed) {
        CountedAll(F->Shown + 1);
        return TFound::No;
      }
      F->DecoderNext = -1;
      return F->TimeUp() || F->InputFailed ? TFound::No : TFound::Earlier;
    }
    const bool numbered = F->Frame->pts != AV_NOPTS_VALUE && F->Frame->pts + F->TagShift >= 0;
    int64_t tag = numbered ? F->Frame->pts + F->TagShift : F->Frame->pts;
    // After a seek by byte into the middle of a packet of the container (an MPEG
    // program stream's), the demultiplexer may first give what is left of the
    // picture before the key frame as a packet of its own, and every packet after
    // it is numbered one on: the key frame sought, known by its picture (the one
    // the decode from the start showed as its frame), puts the numbers right.
    if (F->Shown < 0 && !FromStart && numbered && tag != F->AnchorFrom && IsKeyFrame(F->Frame) &&
        std::abs(tag - F->AnchorFrom) <= 2 && static_cast<size_t>(F->AnchorFrom) < FShownAs.size() &&
        FShownAs[static_cast<size_t>(F->AnchorFrom)] >= 0 && AsLearnt(FShownAs[static_cast<size_t>(F->AnchorFrom)]) == 1) {
      F->TagShift += F->AnchorFrom - tag;
      tag = F->AnchorFrom;
    }
    if (numbered && static_cast<size_t>(tag) >= FShownAs.size()) FShownAs.resize(static_cast<size_t>(tag) + 1, -1);
    if (F->Shown < 0) {
      // From the file's start every picture the decoder shows is a frame, those it
      // makes before the first key frame too (it withholds what it cannot make).
      // After a seek, pictures before the first key frame, and those shown before
      // it, lack their references: the count starts at the first picture whose
      // frame is known that is the picture the decode from the start showed there
      // (before that decode has reached it, at the first key frame).
      const int64_t known = FromStart ? 0 : numbered && tag >= F->AnchorFrom ? FShownAs[tag] : -1;
      const int learnt = known >= 0 && !FromStart ? AsLearnt(known) : -1;
      // The key frame sought shown otherwise than from the start: no read seeks
      // there again, and this one decodes from further back.
      if (learnt == 0 && tag == F->AnchorFrom) {
        if (FNoSeek.size() <= static_cast<size_t>(tag)) FNoSeek.resize(static_cast<size_t>(tag) + 1);
        FNoSeek[static_cast<size_t>(tag)] = true;
        av_frame_unref(F->Frame);
        F->Lost = true;
        return TFound::Earlier;
      }
      if (known < 0 || learnt == 0 || (!FromStart && learnt < 0 && !IsKeyFrame(F->Frame))) {
        av_frame_unref(F->Frame);
        continue;
      }
      F->Shown = known;
      if (F->Shown > Index) {
        av_frame_unref(F->Frame);
        return TFound::Earlier;
      }
    } else {
      ++F->Shown;
    }
    if (numbered) {
      int64_t& learnt = FShownAs[tag];
      // A count that disagrees with one learnt from the start: this one is lost.
      if (!FromStart && learnt >= 0 && learnt != F->Shown) {
        av_frame_unref(F->Frame);
        F->Lost = true;
        return TFound::Earlier;
      }
      learnt = F->Shown;
    }
    F->DecoderNext = F->Shown + 1;
    if (F->Shown < Index) {
      av_frame_unref(F->Frame);
      continue;
    }
    // A picture the decode from the film's start did not show as this frame is not it.
    const int checked = AsLearnt(Index);
    if (checked == 0) {
      av_frame_unref(F->Frame);
      F->Mismatch = F->Lost = true;
      return TFound::Earlier;
    }
    F->Checked = checked == 1;
    return KeepFrame(Index) ? TFound::Yes : TFound::No;
  }
}

void TMediaFile::CountedAll(int64_t Total) {
  FShownTotal = Total;
  if (!FIndex || !FIndex->Complete) return;
  FIndex->KeepEntries(static_cast<size_t>(Total));
  FInfo.FrameCount = FIndex->Frames();
}

bool TMediaFile::ReadCounted(int64_t Index) {
  // A live device gives whatever comes next.
  if (F->Device && F->DecoderNext < 0) F->DecoderNext = Index;
  if ((F->DecoderNext < 0 || F->DecoderNext > Index) && !Reopen()) return false;
  int32_t packets = 0;
  return DecodeTo(Index, true, packets) == TFound::Yes;
}

bool TMediaFile::SeekToKey(int64_t Key) {
  using TSeek = TContainerPolicy::TSeek;
  const bool atPlaces = FIndexer && F->Policy->Seek == TSeek::ByTimeAtPlaces;
  int result;
  if (FIndex->Parts.size() > 1 && atPlaces) {
    result = SeekAtPlaceOf(Key);
  } else if (FIndex->Parts.size() > 1 || F->Policy->Seek == TSeek::ByByte) {
    // Timestamps repeat from part to part: a demultiplexer that finds its way only
    // by time is sent to the key frame's byte.
    result = av_seek_frame(F->Format, F->Stream, FIndex->KeyPos[Key], AVSEEK_FLAG_BYTE);
  } else {
    const int64_t time = FIndex->Times[FIndex->Keys[Key]];
    if (atPlaces) {
      // The key frames the indexer found, for a demultiplexer that would scan for them.
      std::lock_guard<std::mutex> g(FIndexer->Lock);
      AVStream* st = F->Format->streams[F->Stream];
      for (; F->PlacesGiven < FIndexer->Places.size(); ++F->PlacesGiven) {
        const TIndexer::TPlace& place = FIndexer->Places[F->PlacesGiven];
        av_add_index_entry(st, place.Pos, place.Time, 0, 0, AVINDEX_KEYFRAME);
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
  F->Part = FIndex->PartAt(FIndex->KeyPos[Key], 0);
  F->SoughtKey = Key;
  avcodec_flush_buffers(F->Codec);
  F->Flushed = F->Ended = false;
  F->DecoderNext = -1;
  return true;
}

int TMediaFile::SeekAtPlaceOf(int64_t Key) {
  TIndexer::TPlace place{};
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    const std::vector<TIndexer::TPlace>& places = FIndexer->Places;
    const int64_t packet = FIndex->KeyPos[Key];
    auto at = std::lower_bound(places.begin(), places.end(), packet,
                               [](const TIndexer::TPlace& P, int64_t Pos) { return P.PacketPos < Pos; });
    if (at == places.end() || at->PacketPos != packet) return -1;
    place = *at;
  }
  const int result = SeekAtPlace(F->Format, F->Stream, place.Pos, place.Time, !F->Sought);
  if (result >= 0) F->Sought = true;
  return result;
}

bool TMediaFile::Reopen() {
  // A device, and a pipe, give their data once.
  if (F->Device || F->In.File.Piped()) return false;
  auto fresh = std::make_unique<TState>();
  fresh->Counter = F->Counter;
  fresh->Pictures = F->Pictures;
  fresh->Troubles = F->Troubles;
  fresh->Local = F->Local;
  fresh->Clock = F->Clock;
  fresh->Budget = F->Budget;
  fresh->Foreigns = F->Foreigns;
  fresh->Policy = F->Policy;
  fresh->Facts = F->Facts;
  if (!OpenInput(*fresh, F->FileName, nullptr) || fresh->Stream != F->Stream) return false;
  fresh->SkipsUnreferenced = fresh->SkipsUnreferenced && F->SkipsUnreferenced;
  fresh->Converter = std::move(F->Converter);
  F = std::move(fresh);
  return true;
}
