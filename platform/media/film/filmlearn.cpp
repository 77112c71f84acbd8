// The decode that learns a film's pictures: where the container cannot vouch that a
// seek lands where a decode from the start would (see film::TIndex::Unsure), the
// film is decoded once from its start in the background, on one thread, as ffmpeg
// shows it; a hash of every picture it shows is kept, and the frame each key frame
// is shown as. A read after a seek returns frame k only where the picture it
// decoded is the one that decode showed as k; otherwise it decodes from an earlier
// place, or fails. The reader's side of it is here too.
#include "filmindexer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "filminput.h"
#include "filmstate.h"

using namespace film;

std::atomic<int64_t> TMediaFile::HoldCheckAt{-1};
std::atomic<int64_t> TMediaFile::HoldIndexAt{-1};

uint64_t film::PictureHash(const AVFrame* Frame) {
  constexpr uint64_t Mix = 0x9E3779B97F4A7C15ull;
  uint64_t h = Mix ^ (static_cast<uint64_t>(static_cast<uint32_t>(Frame->width)) << 32) ^
               static_cast<uint32_t>(Frame->height) ^ (static_cast<uint64_t>(Frame->format) << 48);
  auto mix = [&h](uint64_t Word) {
    h = (h ^ Word) * Mix;
    h ^= h >> 29;
  };
  const auto format = static_cast<AVPixelFormat>(Frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || Frame->width <= 0 || Frame->height <= 0) return h;
  const int planes = av_pix_fmt_count_planes(format);
  for (int p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p) {
    const int bytes = av_image_get_linesize(format, Frame->width, p);
    // Planes 1 and 2 are the chroma planes, of fewer rows where the format says so.
    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(Frame->height, d->log2_chroma_h) : Frame->height;
    if (bytes <= 0 || !Frame->data[p]) continue;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = Frame->data[p] + static_cast<ptrdiff_t>(y) * Frame->linesize[p];
      int x = 0;
      for (; x + 8 <= bytes; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        mix(word);
      }
      uint64_t rest = 0;
      for (; x < bytes; ++x) rest = rest << 8 | row[x];
      mix(rest);
    }
  }
  return h;
}

void TMediaFile::TIndexer::LearnKeyFrames(String FileName, int Stream, int32_t StallMs) {
  if (!LearnFrom(FileName, Stream, StallMs, true) && !Stop) LearnFrom(FileName, Stream, StallMs, false);
  std::lock_guard<std::mutex> g(Lock);
  Learnt = true;
  Progress.notify_all();
}

bool TMediaFile::TIndexer::LearnFrom(const String& FileName, int Stream, int32_t StallMs, bool GoOn) {
  size_t drops, anchor = 0;
  int64_t anchorFrame = 0, anchorPos = -1;
  std::vector<bool> keyPacket;
  {
    std::lock_guard<std::mutex> g(Lock);
    drops = Drops;
    // A decode going on from the last key frame learnt (a file that grew since)
    // starts there: its count is known, and its picture and those after it are
    // learnt again from where it is shown. Only in a bare stream, where
    // every packet has a place of its own, and the packets read from there are
    // numbered as the pass numbered them.
    if (GoOn && !KeyShownAs.empty() && Policy().Counts) {
      std::tie(anchor, anchorFrame) = KeyShownAs.back();
      if (anchor < Packets.size() && anchorFrame >= 0 && static_cast<size_t>(anchorFrame) < ShownHashes.size()) {
        anchorPos = Packets[anchor].Pos;
      }
    }
    keyPacket.reserve(Packets.size());
    for (const TPacketTimes& q : Packets) keyPacket.push_back(q.Key);
  }
  // Nothing to go on from: the decode from the start is the one.
  if (GoOn && anchorPos < 0) return false;
  TPass r(StallMs, &Stop);
  if (!r.Open(FileName, Stream, true, &Bytes)) return true;
  TDecoder decoder(r.In.Format->streams[Stream]->codecpar, true);
  if (!decoder.Ready()) return true;
  if (GoOn && av_seek_frame(r.In.Format, Stream, anchorPos, AVSEEK_FLAG_BYTE) < 0) return false;
  // Each packet is numbered by its place among the stream's packets, as a read
  // numbers it. From the start every picture the decoder shows is a frame, those
  // before the first key frame too; going on, the key frame gone on from is its own
  // frame, the pictures shown before it lie before it, and each picture after it is
  // the next frame.
  int64_t shown = -1;
  bool first = true;
  std::vector<std::pair<size_t, int64_t>> learnt;
  std::vector<uint64_t> hashes;
  std::vector<size_t> made;
  // Whether each picture came out whole: no trouble since the picture before it
  // (an error reported while its packets, or those sent before it came out, were
  // decoded; or the picture itself concealed).
  std::vector<bool> wholes;
  int64_t troublesSeen = 0;
  // The time each packet carried, by its number.
  std::vector<int64_t> packetTimes, times;
  auto note = [&](const AVFrame* Picture) {
    const bool numbered = Picture->pts != AV_NOPTS_VALUE && Picture->pts >= 0;
    if (shown < 0 && GoOn) {
      if (!numbered || Picture->pts != static_cast<int64_t>(anchor)) return;
      // Its picture is learnt again with those after it: the old end may have cut
      // its packet, and the picture learnt then (the reads check each frame against
      // the pictures learnt).
      shown = anchorFrame - 1;
    }
    ++shown;
    hashes.push_back(PictureHash(Picture));
    wholes.push_back(decoder.Troubles == troublesSeen && !Damaged(Picture));
    troublesSeen = decoder.Troubles;
    const size_t tag = numbered ? static_cast<size_t>(Picture->pts) : SIZE_MAX;
    made.push_back(tag);
    times.push_back(tag < packetTimes.size() ? packetTimes[tag] : NoTime);
    if (tag < keyPacket.size() && keyPacket[tag]) learnt.emplace_back(tag, shown);
  };
  // What it learnt of a file whose packets were dropped meanwhile (it grew or
  // shrank under it) is not the film's. The first hand-over cuts back what was
  // learnt before: all of it from the start, going on the key frame gone on from
  // and what lies past it.
  auto handOver = [&] {
    std::lock_guard<std::mutex> g(Lock);
    if (Drops != drops) return;
    if (first) {
      const size_t keep = GoOn ? static_cast<size_t>(anchorFrame) : 0;
      if (ShownHashes.size() > keep) {
        ShownHashes.resize(keep);
        ShownPackets.resize(keep);
        ShownWhole.resize(keep);
      }
      ShownPacketTimes.resize(std::min(ShownPacketTimes.size(), keep), NoTime);
      Troubles = 0;
      std::erase_if(KeyShownAs, [&](const auto& K) { return static_cast<size_t>(K.second) >= keep; });
      ++Round;
      first = false;
    }
    KeyShownAs.insert(KeyShownAs.end(), learnt.begin(), learnt.end());
    ShownHashes.insert(ShownHashes.end(), hashes.begin(), hashes.end());
    ShownPackets.insert(ShownPackets.end(), made.begin(), made.end());
    ShownWhole.insert(ShownWhole.end(), wholes.begin(), wholes.end());
    ShownPacketTimes.resize(ShownHashes.size() - hashes.size(), NoTime);
    ShownPacketTimes.insert(ShownPacketTimes.end(), times.begin(), times.end());
    Troubles += decoder.Troubles;
    decoder.Troubles = 0;
    learnt.clear();
    times.clear();
    hashes.clear();
    made.clear();
    wholes.clear();
    troublesSeen = 0;
    Progress.notify_all();
  };
  bool whole = true;
  int64_t count = GoOn ? static_cast<int64_t>(anchor) : 0;
  for (bool landed = !GoOn; whole && r.Next(Stream);) {
    // A slow check, for tests: what was shown is handed over, and the decode waits.
    if (const int64_t hold = HoldCheckAt.load(); hold >= 0 && shown + 1 >= hold && (!GoOn || shown >= 0)) {
      handOver();
      while (HoldCheckAt.load() >= 0 && !Stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Going on, the decode starts at the key frame's packet (the demultiplexer may
    // give the rest of one before it first); a packet there that is not the one
    // handed over tells that the file is not what the pass read.
    if (!landed) {
      landed = r.Packet->pos == anchorPos;
      if (!landed) {
        const bool before = r.Packet->pos < anchorPos;
        av_packet_unref(r.Packet);
        if (before) continue;
        return false;
      }
    }
    if (packetTimes.size() <= static_cast<size_t>(count)) packetTimes.resize(static_cast<size_t>(count) + 1, NoTime);
    packetTimes[static_cast<size_t>(count)] = r.Packet->pts != AV_NOPTS_VALUE ? r.Packet->pts : NoTime;
    r.Packet->pts = r.Packet->dts = count++;
    whole = decoder.Send(r.Packet, note) && !Stop;
    av_packet_unref(r.Packet);
    if (hashes.size() >= 64 && (!GoOn || shown >= 0)) handOver();
  }
  whole = whole && !r.Failed && decoder.Send(nullptr, note) && !Stop;
  // Going on, a decode that never showed the key frame gone on from tells nothing.
  if (GoOn && shown < 0) return false;
  handOver();
  std::lock_guard<std::mutex> g(Lock);
  if (whole && Drops == drops) ShownTotal = shown + 1;
  return true;
}

// The reader's side.

bool TMediaFile::Doubted() const {
  // An AVI's slots are the packets it lists, each read as the decoder makes it after
  // a seek, a damaged one failing alone (a decode from the start shows no picture of
  // it, and so numbers the rest otherwise): only what the index is unsure of is
  // checked there.
  return FIndex && (FIndex->Unsure || (FDoubt && !FIndex->ByDecodeTime));
}

void TMediaFile::Doubt() {
  if (FDoubt) return;
  FDoubt = true;
  // The frame read last was not checked.
  FLastEntry = -1;
  FLast.Index = -1;
  LearnKeyFrames();
}

bool TMediaFile::LookOverTo(int64_t Index) {
  if (Doubted() || !FIndexer || !FIndex || FIndexer->Listed.empty() || F->Facts.Codec.NalLengths <= 0 ||
      !F->In.File.Regular() || FIndex->ByDecodeTime || Index < 0 || Index >= FIndex->Frames())
    return true;
  const std::vector<TPacketTimes>& listed = FIndexer->Listed;
  size_t& from = FIndexer->LookedOver;
  if (from >= listed.size()) return true;
  // Up to the packet of the first key frame after the frame's: every picture shown
  // before the frame comes of a packet before it.
  const int64_t entry = FIndex->EntryOf(Index);
  const auto next = std::upper_bound(FIndex->Keys.begin(), FIndex->Keys.end(), entry);
  size_t to = listed.size();
  if (next != FIndex->Keys.end()) {
    const int64_t pos = FIndex->KeyPos[static_cast<size_t>(next - FIndex->Keys.begin())];
    for (size_t k = from; k < listed.size(); ++k)
      if (listed[k].Key && listed[k].Pos == pos) {
        to = k;
        break;
      }
  }
  if (to <= from) return true;
  if (!FIndexer->LookingOver)
    FIndexer->LookingOver = std::make_unique<TPacketHeaders>(F->Format->streams[F->Stream]->codecpar);
  // The packets are read through a window of the file, as they mostly follow each
  // other (another stream's between them is read with them).
  constexpr int64_t Window = int64_t{1} << 20;
  std::vector<uint8_t> window;
  int64_t windowAt = 0;
  const size_t first = from;
  using Clock = std::chrono::steady_clock;
  auto told = Clock::now();
  F->StartClock(TimeLimitMs);
  for (; from < to; ++from) {
    const TPacketTimes& q = listed[from];
    // A packet the file's end cuts is known to be cut.
    if (q.Cut || q.Size <= 0 || q.Pos < 0) continue;
    if (q.Pos < windowAt || q.Pos + q.Size > windowAt + static_cast<int64_t>(window.size())) {
      window.resize(static_cast<size_t>(std::max<int64_t>(q.Size, Window)));
      windowAt = q.Pos;
      size_t got = 0;
      while (got < static_cast<size_t>(q.Size)) {
        const ssize_t n = F->In.File.ReadAt(window.data() + got, window.size() - got, windowAt + static_cast<int64_t>(got));
        if (n < 0) {
          window.clear();
          return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        F->Touch();
      }
      window.resize(got);
      FIndexer->Bytes += static_cast<int64_t>(got);
      // The file ends inside the packet now (it shrank): the reads that follow find
      // that out.
      if (got < static_cast<size_t>(q.Size)) {
        window.clear();
        return true;
      }
    }
    if (FIndexer->LookingOver->Broken(window.data() + (q.Pos - windowAt), q.Size)) {
      ++from;
      Doubt();
      return true;
    }
    if (OnWait && Clock::now() - told >= std::chrono::milliseconds(WaitTellMs)) {
      told = Clock::now();
      if (!TellWait(static_cast<int32_t>((from - first) * 100 / (to - first)))) return false;
    }
  }
  return true;
}

void TMediaFile::LearnKeyFrames() {
  // Every film is decoded once from its start, so that what it holds is checked
  // (damage, a start that is not afresh, a list the decoder disagrees with): a
  // film no cause was found in is read without waiting for it meanwhile.
  if (!FIndexer || !FIndex || !FIndex->Complete) return;
  // A recording found by its times is followed by the pass as it grows, not learnt.
  if (!FIndex->Counted && FGrewAtMs >= 0) return;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    if (FIndexer->Learning || !FIndexer->Done) return;
    FIndexer->Learning = true;
    FIndexer->Learnt = false;
  }
  // The pass that read the packets has ended.
  if (FIndexer->Thread.joinable()) FIndexer->Thread.join();
  FIndexer->Thread = std::thread(&TIndexer::LearnKeyFrames, FIndexer.get(), F->FileName, F->Stream, IndexLimitMs);
}

void TMediaFile::TakeKeyFrames() {
  if (!FIndexer || !FIndex) return;
  int64_t total;
  bool troubled;
  std::vector<int64_t> shownTimes;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    if (FRound != FIndexer->Round) {
      FRound = FIndexer->Round;
      FKeysTaken = 0;
      FHashes.clear();
      FWhole.clear();
      // What reads found against the pictures let go (a key frame whose picture was
      // not the one learnt, a picture that differed on several threads) tells
      // nothing of those learnt anew.
      FNoSeek.clear();
      FNoSeekAt.clear();
      FOtherFrom.clear();
      FOtherKeys.clear();
      FOtherCount = 0;
      FThreadsDiffer = false;
    }
    // What the decode from the start learnt holds over what reads found.
    const auto& learnt = FIndexer->KeyShownAs;
    for (; FKeysTaken < learnt.size(); ++FKeysTaken) {
      const auto [packet, frame] = learnt[FKeysTaken];
      if (packet >= FShownAs.size()) FShownAs.resize(packet + 1, -1);
      FShownAs[packet] = frame;
    }
    total = FIndexer->ShownTotal;
    troubled = FIndexer->Troubles > 0;
    if (total >= 0 && !FIndex->Counted && FHashes.size() < static_cast<size_t>(total)) shownTimes = FIndexer->ShownPacketTimes;
    // Frames found by their times are taken for the decode's pictures in its order
    // once it is whole: where the index holds entries that decode never showed (a
    // start it misjudged), a read of one is checked against the picture shown as
    // its frame, and fails.
    const std::vector<uint64_t>& hashes = FIndexer->ShownHashes;
    // Where frames are counted, the frame each picture of that decode was made of
    // the packet of, every picture's and not only the key frames': a read after a
    // seek holds each picture it counts to it, and may start counting at any of them
    // whose picture it made as that decode did.
    if (FIndex->Counted) {
      const std::vector<size_t>& made = FIndexer->ShownPackets;
      for (size_t k = FHashes.size(); k < hashes.size() && k < made.size(); ++k) {
        if (made[k] == SIZE_MAX) continue;
        if (made[k] >= FShownAs.size()) FShownAs.resize(made[k] + 1, -1);
        FShownAs[made[k]] = static_cast<int64_t>(k);
      }
    }
    if ((FIndex->Counted || total >= 0) && FHashes.size() < hashes.size()) {
      const std::vector<bool>& whole = FIndexer->ShownWhole;
      FWhole.insert(FWhole.end(), whole.begin() + static_cast<ptrdiff_t>(std::min(FHashes.size(), whole.size())),
                    whole.begin() + static_cast<ptrdiff_t>(std::min(hashes.size(), whole.size())));
      FHashes.insert(FHashes.end(), hashes.begin() + static_cast<ptrdiff_t>(FHashes.size()), hashes.end());
    }
  }
  if (troubled) Doubt();
  if (!shownTimes.empty()) MapToShown(shownTimes);
  // The count is the pictures ffmpeg shows, never more (an AVI's slots keep their
  // number: a damaged one fails alone).
  if (total >= 0 && FShownTotal < 0 &&
      (FIndex->Counted || (Doubted() && total < static_cast<int64_t>(FIndex->Times.size()))))
    CountedAll(total);
}

void TMediaFile::MapToShown(const std::vector<int64_t>& Shown) {
  const std::vector<int64_t>& times = FIndex->Times;
  // Only where each frame is known by its own presentation time in one part are
  // the decoder's pictures told by their times (elsewhere each read is checked
  // against the picture of its entry).
  if (FIndex->ByDecodeTime || FIndex->Parts.size() > 1 || !FIndex->ByTime.empty() || !FIndex->Slots.empty() ||
      !std::is_sorted(times.begin(), times.end()) || Shown == times)
    return;
  // The list disagrees with the decoder.
  Doubt();
  // The entries the decoder showed, alone and in their order, are the film; where
  // it showed some before others that come earlier by their times (damage), in the
  // order it showed them.
  if (Shown.size() > times.size()) return;
  std::vector<bool> keep(times.size(), false);
  std::vector<int64_t> order;
  bool ascending = true;
  for (const int64_t t : Shown) {
    auto at = std::lower_bound(times.begin(), times.end(), t);
    if (t == NoTime || at == times.end() || *at != t) return;
    const auto entry = static_cast<size_t>(at - times.begin());
    if (keep[entry]) return;
    keep[entry] = true;
    ascending = ascending && (order.empty() || static_cast<size_t>(order.back()) < entry);
    order.push_back(static_cast<int64_t>(entry));
  }
  if (ascending) FIndex->KeepOnly(keep);
  else FIndex->ShowInOrder(order);
  ++FMapped;
  FNoSeekAt.clear();
  FOtherFrom.clear();
  FOtherKeys.clear();
  FOtherCount = 0;
  FInfo.FrameCount = FIndex->Frames();
  FLastEntry = -1;
  FLast.Index = -1;
  F->DecoderNext = -1;
}

int TMediaFile::AsLearnt(int64_t Entry) const {
  if (!FIndex || Entry < 0 || (FIndex->ByDecodeTime && !FIndex->Unsure)) return -1;
  // Where frames are slots (AVI), an entry no slot shows is a picture the decoder
  // drops (where the size changes): the decode's pictures are the entries the
  // slots show, in order.
  int64_t picture = Entry;
  if (!FIndex->Slots.empty()) {
    const std::vector<int64_t>& slots = FIndex->Slots;
    picture = 0;
    size_t k = 0;
    for (; k < slots.size() && slots[k] < Entry; ++k)
      if (k == 0 || slots[k] != slots[k - 1]) ++picture;
    if (k == slots.size() || slots[k] != Entry) return -1;
  }
  if (static_cast<size_t>(picture) >= FHashes.size()) return -1;
  return PictureHash(F->Frame) == FHashes[static_cast<size_t>(picture)] ? 1 : 0;
}

bool TMediaFile::BrokenIn(int64_t From, int64_t To) const {
  const int64_t end = std::min(To + 1, static_cast<int64_t>(FWhole.size()));
  for (int64_t k = std::max<int64_t>(From, 0); k < end; ++k)
    if (!FWhole[static_cast<size_t>(k)]) return true;
  return false;
}

int TMediaFile::WaitLearnt(int64_t Entry) {
  if (!FIndexer) return -1;
  // A recording under way is followed as it grows, not learnt.
  if (!FIndex->Complete && FGrewAtMs >= 0) return -1;
  if (!FIndex->Complete && !WaitForIndex() && FGaveUp) return GaveUp;
  LearnKeyFrames();
  TakeKeyFrames();
  // Where frames are counted, the decode's pictures are taken as it goes; elsewhere
  // once it has ended (each read is checked against the picture of its entry).
  auto told = [&] {
    return FIndex->Counted ? static_cast<size_t>(Entry) < FHashes.size() : FIndexer->Learnt && !FHashes.empty();
  };
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    if (told()) return 1;
  }
  {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(TStallClock::LimitFor(TimeLimitMs, F->Local));
    std::unique_lock<std::mutex> lock(FIndexer->Lock);
    // No decode checks the film while its index is not whole (its pass stalled or
    // broke within the wait): no picture of it can be checked yet, and the read
    // fails rather than give one unchecked; a later read waits again.
    if (!FIndexer->Learning) return FIndex->Complete ? -1 : 0;
    // Pictures are taken one by one where frames are counted, all at once otherwise.
    auto enough = [&] {
      return FIndexer->Learnt || (FIndex->Counted && FIndexer->ShownHashes.size() > static_cast<size_t>(Entry));
    };
    // How far the decode is towards the frame: its pictures against the frame's
    // number, or against the film's frames where it must end first.
    auto percent = [&] {
      const int64_t goal = std::max<int64_t>(1, FIndex->Counted ? Entry + 1 : FIndex->Frames());
      return static_cast<int32_t>(std::min<int64_t>(99, static_cast<int64_t>(FIndexer->ShownHashes.size()) * 100 / goal));
    };
    // The wait lasts while the decode shows pictures, each within the limit; where
    // the caller is told, it wakes to ask the caller at least every WaitTellMs.
    size_t seen = FIndexer->ShownHashes.size();
    auto shown = Clock::now();
    while (!enough()) {
      if (OnWait) {
        const int32_t told = percent();
        lock.unlock();
        const bool goOn = TellWait(told);
        lock.lock();
        if (!goOn) return GaveUp;
        if (enough()) break;
      }
      const auto left = limit - (Clock::now() - shown);
      if (left <= Clock::duration::zero()) break;
      FIndexer->Progress.wait_for(lock, OnWait ? std::min<Clock::duration>(left, std::chrono::milliseconds(WaitTellMs)) : left,
                                  [&] { return enough() || FIndexer->ShownHashes.size() != seen; });
      if (FIndexer->ShownHashes.size() != seen) {
        seen = FIndexer->ShownHashes.size();
        shown = Clock::now();
      }
    }
  }
  TakeKeyFrames();
  std::lock_guard<std::mutex> g(FIndexer->Lock);
  return told() ? 1 : 0;
}

bool TMediaFile::WaitForPictures() {
  if (!WaitForIndex()) return false;
  if (FIndexer) {
    LearnKeyFrames();
    // As long as the decode shows signs of work within the pass's limit.
    const int32_t limitMs = TStallClock::LimitFor(IndexLimitMs, F->Local);
    std::unique_lock<std::mutex> lock(FIndexer->Lock);
    if (!FIndexer->Learning) return !FIndex->Unsure;
    for (size_t seen = SIZE_MAX; !FIndexer->Learnt && seen != FIndexer->ShownHashes.size();) {
      seen = FIndexer->ShownHashes.size();
      FIndexer->Progress.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        return FIndexer->Learnt || FIndexer->ShownHashes.size() != seen;
      });
    }
    if (!FIndexer->Learnt) return false;
  }
  SyncCount();
  return true;
}
