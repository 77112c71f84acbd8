// The indexer's pass over a film's packets and its checks for joins (see
// filmindexer.h).
#include "filmindexer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "filminput.h"

using namespace film;

static_assert(NoTime == AV_NOPTS_VALUE, "the index's missing time is FFmpeg's");

// Damaged pictures one packet may let the decoder report before a decode fails.
constexpr int MaxDamagedPerPacket = 256;

bool film::SendTaking(AVCodecContext* Codec, const AVPacket* Packet, AVFrame* Frame,
                      const std::function<void(const AVFrame*)>& OnFrame, int64_t* Troubles) {
  auto trouble = [Troubles] {
    if (Troubles) ++*Troubles;
  };
  // A damaged picture (a decoder on several threads reports it when it would give
  // it) is passed over as the reader passes over it.
  auto take = [&] {
    for (int errors = 0;;) {
      const int got = avcodec_receive_frame(Codec, Frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        trouble();
        if (got == AVERROR(ENOMEM) || ++errors > MaxDamagedPerPacket) return false;
        continue;
      }
      if (Damaged(Frame)) trouble();
      OnFrame(Frame);
      av_frame_unref(Frame);
    }
  };
  for (int tries = 0; tries < 2; ++tries) {
    const int sent = avcodec_send_packet(Codec, Packet);
    if (sent == AVERROR(EAGAIN)) {
      if (!take()) return false;
      continue;
    }
    if (sent == AVERROR_EOF || sent == AVERROR(ENOMEM)) return false;
    if (sent < 0) trouble();
    return take();  // sent, or a damaged packet passed over
  }
  return false;
}

film::TDecoder::TDecoder(const AVCodecParameters* Par, bool OneThread) : Frame(av_frame_alloc()) {
  const AVCodec* decoder = avcodec_find_decoder(Par->codec_id);
  Codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (!Codec) return;
  if (OneThread) Codec->thread_count = 1;
  else ChooseThreads(Codec);
  if (avcodec_parameters_to_context(Codec, Par) < 0 || avcodec_open2(Codec, decoder, nullptr) < 0)
    avcodec_free_context(&Codec);
}

film::TDecoder::~TDecoder() {
  av_frame_free(&Frame);
  avcodec_free_context(&Codec);
}

namespace {

// The first bytes of the sequence header Packet carries (MPEG-1 and MPEG-2 video:
// the picture's size, aspect, rate; MPEG-4 part 2: its video object layer's), empty
// where it carries none: where they change, the decoder starts afresh, and may drop
// the pictures it held back for reordering.
std::string_view SequenceHeader(const uint8_t* d, int size, AVCodecID Codec) {
  const bool mpeg12 = Codec == AV_CODEC_ID_MPEG1VIDEO || Codec == AV_CODEC_ID_MPEG2VIDEO;
  if ((!mpeg12 && Codec != AV_CODEC_ID_MPEG4) || !d) return {};
  for (int i = 0; i + 3 < size; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    const uint8_t code = d[i + 3];
    if (mpeg12 ? code == 0xB3 : (code >= 0x20 && code <= 0x2F)) {
      const int length = std::min(size - i - 4, mpeg12 ? 8 : 16);
      return {reinterpret_cast<const char*>(d + i + 4), static_cast<size_t>(length)};
    }
    // The picture's own data follows: no sequence header comes after it.
    if (mpeg12 ? code == 0x00 : code == 0xB6) return {};
  }
  return {};
}

// Whether the decoder starts afresh at Packet, whose facts are Q, the film's first: a
// whole key frame, and in an H.264 stream an IDR picture (a recovery point is marked
// as a key frame too, in a cut of an intra refresh copied into Matroska as well, but
// the decoder withholds its pictures until the refresh it begins is whole).
bool StartsAfresh(const AVPacket& Packet, const TPacketTimes& Q, const AVCodecParameters* Par) {
  if (!Q.Key || Q.Cut) return false;
  if (Par->codec_id != AV_CODEC_ID_H264) return true;
  // Units after lengths where the stream's header is a configuration record.
  const int lengths = Par->extradata_size > 4 && Par->extradata[0] == 1 ? (Par->extradata[4] & 3) + 1 : 0;
  return AnyNalUnit(Packet.data, Packet.size, lengths, [](const uint8_t* Nal, int) { return (Nal[0] & 0x1F) == 5; });
}

// The time the decoder gives a frame it shows.
int64_t ShownTime(const AVFrame* Frame) {
  return Frame->pts != AV_NOPTS_VALUE ? Frame->pts : Frame->best_effort_timestamp;
}

// A decoder of the stream Par describes, decoding as the reader does from a key
// frame on (on one thread where OneThread, as the reader decodes what lacks its
// references), that notes the times of the frames it shows, in its order, while
// Noting.
struct TShownTimes : TDecoder {
  std::vector<int64_t>& Shown;
  bool Noting = true;
  // The byte positions of the packets the frames shown were made of, noted with
  // their times where not null.
  std::vector<int64_t>* ShownPos = nullptr;

  TShownTimes(const AVCodecParameters* Par, std::vector<int64_t>& Shown, bool OneThread = false)
      : TDecoder(Par, OneThread), Shown(Shown) {}
  // Hands Packet (nullptr: the end) to the decoder; false where it fails for good.
  bool Send(const AVPacket* Packet) {
    return TDecoder::Send(Packet, [this](const AVFrame* Shows) {
      if (Noting) Shown.push_back(ShownTime(Shows));
      if (Noting && ShownPos) ShownPos->push_back(Shows->pkt_pos);
    });
  }
};

// The times of the frames the decoder shows of Count packets from the key frame at
// byte KeyPos whose decoding time is KeyDts, in its order, decoding them as reading
// the file from its start would (a key frame starts afresh); Progress is told of
// each packet decoded. False on any failure; Failed tells one of the input (a
// stall, a failing read), which says nothing of the film.
bool ShownTimes(const String& FileName, int Stream, int64_t KeyPos, int64_t KeyDts, size_t Count, int32_t StallMs,
                const std::atomic<bool>& Stop, std::atomic<int64_t>* Counter, const std::function<void()>& Progress,
                std::vector<int64_t>& Shown, bool OneThread, bool& Failed) {
  TPass r(StallMs, &Stop);
  Failed = false;
  if (!r.Open(FileName, Stream, true, Counter)) {
    Failed = r.Failed;
    return false;
  }
  TShownTimes decoder(r.In.Format->streams[Stream]->codecpar, Shown, OneThread);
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
      Progress();
    }
    av_packet_unref(r.Packet);
  }
  Failed = r.Failed;
  return !Failed && sent > 0 && decoder.Send(nullptr);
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
// At a key frame that starts another film (the timestamps leap back or far ahead,
// the sequence header changes), the decoder may drop pictures of the group before
// that it held back for reordering (FFmpeg's MPEG-1, MPEG-2 and MPEG-4 decoders at a
// change of the picture's size): that group is decoded with the key frame after it
// to learn which of its frames are shown.
// A film that does not start at a whole key frame (a recording begun mid-stream) has
// its start decoded once, as reading it from its start decodes it, until the decoder
// has shown a picture of its first whole key frame or one after it and another key
// frame comes: the pictures it shows there are frames (an HEVC decoder shows those it
// makes before the first key frame), those it never shows are none (an H.264 decoder
// withholds them until an intra refresh has made a picture whole).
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
  std::string Header;  // the last sequence header met (see SequenceHeader)
  bool Leapt = false;  // the timestamps leapt in the group from KeyAt: a join to check
  // The group from KeyAt holds a foreign packet (see TPacketTimes::Foreign): it is
  // checked as a join is, on one thread, to the next key frame (the stream's own
  // codec coming back) or the end. Packets of it that hold a unit no stream of the
  // codec has: a few tell a damaged stretch, many another codec's bytes (MPEG video
  // has such units in every picture).
  bool Foreign = false;
  int ForeignUnits = 0;
  static constexpr int OtherCodecUnits = 3;
  int Checked = 0, PlainGaps = 0;
  // The groups that end before this packet were checked by a pass before this one.
  size_t CheckedBefore = 0;
  // Where the timestamps leap a join is checked (MPEG streams); a change of the
  // sequence header is checked in every container, its packets held for it.
  const bool Leaps = Owner.Policy().CheckJoins;
  // Foreign packets (H.264's) are checked where the decoder is fed a stream of
  // bytes that may go on in another codec (an MPEG stream, a bare stream).
  const bool Foreigns = (Leaps || Owner.Policy().Counts) && Owner.Facts.Codec.H264Lengths == 0;
  const bool Holds = Leaps || Foreigns || Owner.Facts.Codec.HeaderChanges;
  // The decoding of the film's start, while it runs: the packets it showed a
  // picture of, the first whole key frame, the bytes it was given.
  std::unique_ptr<std::vector<int64_t>> StartTimes;
  std::unique_ptr<TShownTimes> Start;
  std::vector<int64_t> StartShown;
  size_t StartKey = SIZE_MAX;
  int64_t StartBytes = 0;

  TJoins(TIndexer& Owner, const String& FileName, int Stream, int32_t StallMs, const AVCodecParameters* Par,
         size_t CheckedBefore)
      : Owner(Owner), FileName(FileName), Stream(Stream), StallMs(StallMs), Par(Par),
        FarAhead(Owner.Facts.Jump()), CheckedBefore(CheckedBefore) {}
  TJoins(const TJoins&) = delete;
  TJoins& operator=(const TJoins&) = delete;
  ~TJoins() {
    Release(0);
    if (Start) StopStart(false, 0);
  }

  // Takes packet Count of the stream, whose facts are Q. False where the check of
  // a join it ends failed on its input: the packet is to be taken again.
  bool Take(const AVPacket* Packet, const TPacketTimes& Q, size_t Count) {
    if (Count == 0) BeginStart(*Packet, Q);
    if (Start) TakeStart(Packet, Q, Count);
    if (Q.Pos >= 0) LastPos = Q.Pos;
    const std::string_view header = SequenceHeader(Packet->data, Packet->size, Par->codec_id);
    if (Q.Key && !Q.Cut) {
      const bool joins = JoinsAt(Q, header);
      if ((Leapt || joins) && !Check(Count, joins ? Packet : nullptr)) return false;
      StartGroup(Count, Q);
    } else if (Q.Foreign && Foreigns) {
      NoteForeign();
      if (Foreign && ForeignToH264(Packet->data, Packet->size) >= 0) ++ForeignUnits;
    } else if (!Leapt && Leaps) {
      NoteLeap(Q);
    }
    if (!header.empty() && header != Header) {
      Header.assign(header);
      // A pass that goes on from a key frame after it knows the header then.
      std::lock_guard<std::mutex> g(Owner.Lock);
      if (Owner.Headers.empty() || Owner.Headers.back().first < Count) Owner.Headers.emplace_back(Count, Header);
    }
    if (Q.Pts != AV_NOPTS_VALUE) GroupTimes.push_back(Q.Pts);
    if (Holds) Hold(Packet, Count);
    if (Q.Dts != AV_NOPTS_VALUE) LastDts = Q.Dts;
    return true;
  }
  // The pass goes on from packet From, after packets whose last decoding time was
  // LastDts: the sequence header then is the last one met before it.
  void GoOnFrom(size_t From, int64_t Dts) {
    LastDts = Dts;
    std::lock_guard<std::mutex> g(Owner.Lock);
    auto at = std::lower_bound(Owner.Headers.begin(), Owner.Headers.end(), From,
                               [](const auto& H, size_t P) { return H.first < P; });
    if (at != Owner.Headers.begin()) Header = at[-1].second;
  }
  // The pass has read all Count packets. False as Take.
  bool End(size_t Count) {
    if (Start) StopStart(true, Count);
    if (Leapt && !Check(Count, nullptr)) return false;
    CheckEnd(Count);
    return true;
  }

 private:
  // The start is decoded where the decoder does not start afresh at the film's first
  // packet, whose facts are Q, unless a pass before this one did it.
  void BeginStart(const AVPacket& Packet, const TPacketTimes& Q) {
    std::lock_guard<std::mutex> g(Owner.Lock);
    Owner.StartKnown = StartsAfresh(Packet, Q, Par) || Owner.StartChecked > 0;
    if (Owner.StartKnown) return;
    StartTimes = std::make_unique<std::vector<int64_t>>();
    Start = std::make_unique<TShownTimes>(Par, *StartTimes);
    Start->ShownPos = &StartShown;
    if (!Start->Ready()) {
      Start.reset();
      return;
    }
    Owner.StartPending = true;
  }
  // Gives packet Count to the decoding of the start, which ends at a whole key frame
  // once a picture of the first whole key frame or one after it was shown.
  void TakeStart(const AVPacket* Packet, const TPacketTimes& Q, size_t Count) {
    if (Q.Key && !Q.Cut) {
      if (StartKey == SIZE_MAX) {
        StartKey = Count;
      } else if (std::any_of(StartShown.begin(), StartShown.end(),
                             [this](int64_t Tag) { return Tag >= static_cast<int64_t>(StartKey); })) {
        StopStart(true, Count);
        return;
      }
    }
    AVPacket* q = av_packet_clone(Packet);
    StartBytes += Packet->size;
    const bool sent = q && (q->pos = static_cast<int64_t>(Count), Start->Send(q));
    av_packet_free(&q);
    Owner.TellProgress();
    // A start that shows nothing whole for too long tells nothing.
    if (!sent || StartBytes > MaxHeldBytes || Owner.Stop) StopStart(false, Count);
  }
  // Decodes the held packets From to End (numbers among the stream's packets), each
  // given its number as its place, which the decoder hands on to the picture made
  // of it; the pictures of packets before NoteFrom are not noted. False where the
  // decoder failed or the pass was stopped.
  bool SendHeld(TShownTimes& Decoder, size_t From, size_t End, size_t NoteFrom) {
    for (size_t i = From; i < End; ++i) {
      if (Owner.Stop) return false;
      Decoder.Noting = i >= NoteFrom;
      AVPacket* q = Held[i - HeldFrom];
      const int64_t pos = q->pos;
      q->pos = static_cast<int64_t>(i);
      const bool sent = Decoder.Send(q);
      q->pos = pos;
      // A read waiting for the index sees the check go on, however slowly a busy
      // machine lets it.
      Owner.TellProgress();
      if (!sent) return false;
    }
    return true;
  }

  // Where the film's last packet (of Count) may be cut, as an MPEG stream ends where
  // the file does, its last groups are decoded once from the copies kept: a packet
  // cut inside its picture's header is no frame.
  void CheckEnd(size_t Count) {
    if (!Owner.Policy().LastMayBeCut || Count == 0 || !HeldWhole || KeyAt == SIZE_MAX || KeyAt < HeldFrom ||
        HeldFrom + Held.size() != Count)
      return;
    std::vector<int64_t> times, tags;
    TShownTimes decoder(Par, times);
    decoder.ShownPos = &tags;
    bool ok = decoder.Ready() &&
              SendHeld(decoder, KeyBefore != SIZE_MAX && KeyBefore >= HeldFrom ? KeyBefore : KeyAt, Count, 0);
    ok = ok && !Owner.Stop && decoder.Send(nullptr);
    // A decoder that showed nothing failed, and tells nothing.
    if (!ok || tags.empty() || std::find(tags.begin(), tags.end(), static_cast<int64_t>(Count - 1)) != tags.end())
      return;
    std::lock_guard<std::mutex> g(Owner.Lock);
    if (Owner.NeverShown.empty() || Owner.NeverShown.back() < Count - 1) Owner.NeverShown.push_back(Count - 1);
    ++Owner.Seen;
    Owner.Progress.notify_all();
  }
  // Ends the decoding of the start at packet Count: Learnt, what it found of the
  // packets before Count holds (the decoder is drained first).
  void StopStart(bool Learnt, size_t Count) {
    Learnt = Learnt && !Owner.Stop && Start->Send(nullptr);
    std::vector<size_t> unshown;
    if (Learnt) {
      std::sort(StartShown.begin(), StartShown.end());
      for (size_t i = 0; i < Count; ++i)
        if (!std::binary_search(StartShown.begin(), StartShown.end(), static_cast<int64_t>(i))) unshown.push_back(i);
    }
    Start.reset();
    StartTimes.reset();
    std::lock_guard<std::mutex> g(Owner.Lock);
    if (Learnt) {
      Owner.StartChecked = Count;
      Owner.NeverShown = std::move(unshown);
      Owner.StartKnown = true;
    }
    Owner.StartPending = false;
    ++Owner.Seen;
    Owner.Progress.notify_all();
  }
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
  // Whether another film starts at Q, a key frame whose sequence header (empty
  // where it has none) is NewHeader.
  bool JoinsAt(const TPacketTimes& Q, std::string_view NewHeader) const {
    if (KeyAt == SIZE_MAX || Checked >= MaxJoins) return false;
    if (!NewHeader.empty() && !Header.empty() && NewHeader != Header) return true;
    if (!Leaps || Q.Dts == AV_NOPTS_VALUE || LastDts == AV_NOPTS_VALUE) return false;
    return Q.Dts <= LastDts ||
           static_cast<uint64_t>(Q.Dts) - static_cast<uint64_t>(LastDts) > static_cast<uint64_t>(FarAhead);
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
  // The group from KeyAt holds a foreign packet: its frames have no settled place
  // until it is checked.
  void NoteForeign() {
    if (KeyAt == SIZE_MAX || Checked >= MaxJoins || Foreign) return;
    Foreign = Leapt = true;
    std::lock_guard<std::mutex> g(Owner.Lock);
    Owner.PendingFrom = KeyAt;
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
  // KeyAt itself where that one is not kept) to the end, and of NewKey after them
  // where it is not null, counted from KeyAt on; and, where NewKey starts another
  // film or the group holds foreign packets, the packets from KeyAt on it never
  // shows a picture of (Dropped).
  bool ShownFromHeld(std::vector<int64_t>& Shown, const AVPacket* NewKey, std::vector<size_t>& Dropped) {
    if (!HeldWhole || KeyAt < HeldFrom) return false;
    const size_t from = KeyBefore != SIZE_MAX && KeyBefore >= HeldFrom ? KeyBefore : KeyAt;
    const size_t end = HeldFrom + Held.size();
    TShownTimes decoder(Par, Shown, Foreign);
    // Each packet is given its number as its place, which the decoder hands on to
    // the picture made of it.
    std::vector<int64_t> shownPos;
    const bool dropping = NewKey || Foreign;
    if (dropping) decoder.ShownPos = &shownPos;
    bool ok = decoder.Ready() && SendHeld(decoder, from, end, KeyAt);
    if (ok && NewKey) {
      AVPacket* q = av_packet_clone(NewKey);
      ok = q && (q->pos = static_cast<int64_t>(end), decoder.Send(q));
      av_packet_free(&q);
    }
    ok = ok && !Owner.Stop && decoder.Send(nullptr);
    if (ok && dropping) {
      std::sort(shownPos.begin(), shownPos.end());
      for (size_t i = KeyAt; i < end; ++i)
        if (!std::binary_search(shownPos.begin(), shownPos.end(), static_cast<int64_t>(i))) Dropped.push_back(i);
      // A group none of whose pictures came tells nothing (a decoder that failed).
      if (Dropped.size() == end - KeyAt) Dropped.clear();
      // The decoder may make two pictures of one foreign packet, which has one
      // entry: the next packet after it that made none stands for the second.
      for (size_t i = 1; Foreign && i < shownPos.size(); ++i) {
        if (shownPos[i] != shownPos[i - 1] || shownPos[i] < static_cast<int64_t>(KeyAt)) continue;
        const auto next = std::upper_bound(Dropped.begin(), Dropped.end(), static_cast<size_t>(shownPos[i]));
        if (next != Dropped.end()) Dropped.erase(next);
      }
    }
    return ok;
  }
  // Checks the group from KeyAt to packet Count for a join; where NewKey, packet
  // Count, starts another film, decoded with it. False where that failed on its
  // input (the check is to be made again).
  bool Check(size_t Count, const AVPacket* NewKey) {
    if (Count < CheckedBefore) {
      // Checked before, by the pass that handed this packet over.
      std::lock_guard<std::mutex> g(Owner.Lock);
      if (Owner.PendingFrom == KeyAt) Owner.PendingFrom = SIZE_MAX;
      Leapt = Foreign = false;
      ForeignUnits = 0;
      ++Checked;
      return true;
    }
    std::vector<int64_t> shown;
    std::vector<size_t> dropped;
    bool found = ShownFromHeld(shown, NewKey, dropped);
    if (!found) {
      shown.clear();
      dropped.clear();
      bool failed = false;
      found = ShownTimes(FileName, Stream, KeyPos, KeyDts, Count - KeyAt + (NewKey ? 1 : 0), StallMs, Owner.Stop,
                         &Owner.Bytes, [this] { Owner.TellProgress(); }, shown, Foreign, failed);
      if (failed || Owner.Stop) return false;
    }
    // The key frame the next film starts with, shown last, is none of the group's.
    if (NewKey && !shown.empty() && shown.back() == NewKey->pts) shown.pop_back();
    // Frames shown in the order of their times, none lost: a gap, no join.
    std::vector<int64_t> times(GroupTimes);
    std::sort(times.begin(), times.end());
    std::vector<int64_t> ours;
    for (const int64_t t : shown)
      if (std::binary_search(times.begin(), times.end(), t)) ours.push_back(t);
    const bool plain = found && ours == times;
    if (plain && Leapt) ++PlainGaps;
    std::lock_guard<std::mutex> g(Owner.Lock);
    if (found && (!plain || !dropped.empty() || Foreign))
      Owner.Seams.push_back(
          {KeyAt, Count, std::move(shown), std::move(dropped), Foreign, Foreign && ForeignUnits >= OtherCodecUnits});
    Owner.PendingFrom = SIZE_MAX;
    Owner.Progress.notify_all();
    Leapt = Foreign = false;
    ForeignUnits = 0;
    ++Checked;
    return true;
  }
};

namespace {

// Whether the H.264 packet Data, its NAL units after start codes, carries a
// sequence parameter set, as the key frames of a stream that may be entered anywhere
// (a broadcast) do.
bool CarriesSequenceParameters(const uint8_t* Data, int Size) {
  return AnyNalUnit(Data, Size, 0, [](const uint8_t* Nal, int) { return (Nal[0] & 0x1F) == 7 && (Nal[0] & 0x60); });
}

}  // namespace

TPacketTimes TMediaFile::TIndexer::FactsOf(const AVPacket& Packet, int64_t FileSize, bool& Foreign,
                                           TPacketHeaders& Headers) const {
  const bool cut = (Packet.flags & AV_PKT_FLAG_CORRUPT) ||
                   (Policy().TagSizeAfter && FileSize > 0 && Packet.pos >= 0 && Packet.pos + Packet.size + 4 > FileSize);
  TPacketTimes q{Packet.pts, Packet.dts, Packet.pos, (Packet.flags & AV_PKT_FLAG_KEY) != 0, cut,
                 (Packet.flags & AV_PKT_FLAG_DISCARD) != 0};
  q.Corrupt = (Packet.flags & AV_PKT_FLAG_CORRUPT) != 0;
  // NAL units or headers no whole packet holds are damage the demultiplexer did not
  // see (bytes blanked inside a Matroska block, bits flipped in a slice header): the
  // decoder may show no picture of them.
  if (Facts.Codec.NalLengths > 0 && !q.Cut && Headers.Broken(Packet.data, Packet.size)) q.Corrupt = true;
  if (Facts.Codec.PictureHeaders) MpegPictureFacts(Packet.data, Packet.size, q);
  if (Facts.Codec.H264Lengths == 0) {
    // Another codec's stream, cut into pieces by the H.264 parser, has pieces that
    // look like NAL units of its own, key frames among them: once a packet holds a
    // foreign unit, those after it are foreign until a key frame of the stream's own
    // codec comes that carries its sequence parameters (as a broadcast's key frames
    // do, after a damaged stretch too). A packet whose units before the first
    // foreign one are its own makes its own picture.
    const int foreignAt = ForeignToH264(Packet.data, Packet.size);
    if (foreignAt < 0 && Foreign && q.Key && CarriesSequenceParameters(Packet.data, Packet.size)) Foreign = false;
    q.Foreign = Foreign || foreignAt == 0;
    Foreign = Foreign || foreignAt >= 0;
    q.Key = q.Key && !q.Foreign;
  }
  if (Facts.Codec.StartCodeUnits && !q.Foreign && !HoldsPicture(Packet.data, Packet.size, Facts.Codec.Hevc))
    q.Discard = true;
  if (Facts.Codec.H264Lengths >= 0 && q.Key && !q.Cut)
    q.Refresh = IntraRefreshPoint(Packet.data, Packet.size, Facts.Codec.H264Lengths);
  return q;
}

void TMediaFile::TIndexer::NotePlace(AVStream* St, const AVPacket& Packet) {
  if (Policy().Seek != TContainerPolicy::TSeek::ByTimeAtPlaces || !(Packet.flags & AV_PKT_FLAG_KEY) || Packet.pos < 0)
    return;
  // The demultiplexer has just listed the key frame by its time (Matroska by its
  // presentation time, FLV by its decoding time); where times repeat (a film of
  // several parts) the entry is now this frame's.
  for (const int64_t t : {Packet.pts, Packet.dts}) {
    if (t == AV_NOPTS_VALUE) continue;
    const int at = av_index_search_timestamp(St, t, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    const AVIndexEntry* e = at >= 0 ? avformat_index_get_entry(St, at) : nullptr;
    if (e && e->timestamp == t && (e->flags & AVINDEX_KEYFRAME)) {
      std::lock_guard<std::mutex> g(Lock);
      Places.push_back({Packet.pos, e->pos, t});
      return;
    }
  }
}

void TMediaFile::TIndexer::HandOver(std::vector<TPacketTimes>& Batch, TEnd End) {
  std::lock_guard<std::mutex> g(Lock);
  Packets.insert(Packets.end(), Batch.begin(), Batch.end());
  Batch.clear();
  ++Seen;
  // A last frame that may be cut is decoded, as a key frame, from the key frame
  // before it, so that what it lacks comes from the picture before it as it does
  // reading on.
  if (End == TEnd::Done && Policy().LastMayBeCut && !Packets.empty() && !Packets.back().Cut) {
    Packets.back().Cut = true;
    Packets.back().MayBeWhole = true;
  }
  Done = Done || End == TEnd::Done;
  Broken = End == TEnd::Broken;
  Progress.notify_all();
}

void TMediaFile::TIndexer::TellProgress() {
  std::lock_guard<std::mutex> g(Lock);
  ++Seen;
  Progress.notify_all();
}

void TMediaFile::TIndexer::DropPast(int64_t FileSize) {
  std::lock_guard<std::mutex> g(Lock);
  auto past = std::find_if(Packets.begin(), Packets.end(), [&](const TPacketTimes& P) { return P.Pos >= FileSize; });
  if (past == Packets.end()) return;
  if (past != Packets.begin()) --past;
  DropFrom(static_cast<size_t>(past - Packets.begin()));
}

void TMediaFile::TIndexer::Grew() {
  std::lock_guard<std::mutex> g(Lock);
  // The last packets the end cut are read again whole.
  size_t kept = Packets.size();
  if (kept > 0) --kept;
  while (kept > 0 && Packets[kept - 1].Cut) --kept;
  if (kept < Packets.size()) DropFrom(kept);
  Broken = true;
}

void TMediaFile::TIndexer::DropFrom(size_t Kept) {
  const int64_t from = Packets[Kept].Pos;
  Packets.erase(Packets.begin() + static_cast<ptrdiff_t>(Kept), Packets.end());
  std::erase_if(Places, [&](const TPlace& P) { return from >= 0 && P.PacketPos >= from; });
  std::erase_if(Seams, [&](const film::TBuildFacts::TSeam& S) { return S.To > Kept; });
  if (PendingFrom != SIZE_MAX && PendingFrom >= Kept) PendingFrom = SIZE_MAX;
  // A start decoded past where the packets now end is decoded again.
  if (StartChecked > Kept) {
    StartChecked = 0;
    NeverShown.clear();
    StartKnown = false;
  }
  std::erase_if(Headers, [&](const auto& H) { return H.first >= Kept; });
  std::erase_if(NeverShown, [&](size_t P) { return P >= Kept; });
  Done = false;
  EndedAt = -1;
  ShownTotal = -1;
  // The pictures learnt of the file as it was end with what its old end cut (a
  // picture made of part of its packet, or of one that referred to it). Where the
  // learning decode goes on from a key frame learnt (frames counted), those before
  // the first picture made of a packet dropped are kept, and it goes on from the
  // last key frame shown before that picture (a decoder started at a key frame never
  // shows the leading pictures of its open group, which are sent after it).
  // Elsewhere none of them is kept: that decode starts again from the file's start.
  size_t keep = 0;
  if (Policy().Counts)
    while (keep < ShownPackets.size() && ShownPackets[keep] < Kept) ++keep;
  std::erase_if(KeyShownAs, [&](const auto& K) { return static_cast<size_t>(K.second) >= keep; });
  if (ShownHashes.size() > keep) {
    ShownHashes.resize(keep);
    ShownPackets.resize(keep);
    ShownWhole.resize(keep);
    ++Round;
  }
  ShownPacketTimes.resize(std::min(ShownPacketTimes.size(), keep));
  // The trouble may have been the old end's, cut inside a packet.
  Troubles = 0;
  ++Drops;
  ++Seen;
  Progress.notify_all();
}

void TMediaFile::TIndexer::Run(String FileName, int Stream, int32_t StallMs) {
  if (!Listed.empty()) {
    CheckList(FileName, Stream, StallMs);
    return;
  }
  if (Pass(FileName, Stream, StallMs, true)) return;
  // A stream whose demultiplexer makes up its timestamps from where it starts (a
  // bare stream), or whose packets a parser cuts otherwise there, is read from its
  // start from now on.
  {
    std::lock_guard<std::mutex> g(Lock);
    Resumes = false;
  }
  Pass(FileName, Stream, StallMs, false);
}

TMediaFile::TIndexer::TResume TMediaFile::TIndexer::ResumePoint(size_t Had) const {
  TResume at;
  // Only where the reader itself enters the container at a key frame's byte (an
  // MPEG stream, a bare stream, whose frames are counted) or by its time at the
  // place the demultiplexer found it (an FLV tag, a Matroska cluster), and the film's
  // start is known (its decoding would begin there).
  using TSeek = TContainerPolicy::TSeek;
  const bool atPlaces = Policy().Seek == TSeek::ByTimeAtPlaces;
  if ((Policy().Seek != TSeek::ByByte && !atPlaces && !Policy().Counts) || !Resumes || !StartKnown ||
      PendingFrom != SIZE_MAX || Had > Packets.size())
    return at;
  auto whole = [&](size_t P) { return Packets[P].Key && !Packets[P].Cut; };
  size_t keys = 0, from = Had;
  while (from > 0 && keys < 2)
    if (whole(--from)) ++keys;
  // A resumption worth its probing starts well past the file's start.
  if (keys < 2 || from < 2 * static_cast<size_t>(ReorderMargin) || from < StartChecked) return at;
  if (atPlaces) {
    const int64_t key = Packets[from].Pos;
    auto place = std::find_if(Places.begin(), Places.end(), [&](const TPlace& P) { return P.PacketPos == key; });
    if (key < 0 || place == Places.end()) return at;
    at.Pos = place->Pos;
    at.Time = place->Time;
  } else {
    // The demultiplexer is sent a few packets with a place of their own before it
    // (in a program stream of small pictures most packets have none).
    for (size_t back = from + 1, steps = 0; back-- > 0 && steps < 4;) {
      const int64_t pos = Packets[back].Pos;
      if (pos >= 0 && (steps == 0 || pos < at.Pos)) {
        at.Pos = pos;
        ++steps;
      }
    }
  }
  if (at.Pos < 0) return at;
  at.From = from;
  at.Again.assign(Packets.begin() + static_cast<ptrdiff_t>(from), Packets.begin() + static_cast<ptrdiff_t>(Had));
  return at;
}

namespace {

// Whether a packet read again has the facts the pass before handed over of it.
bool SameFacts(const TPacketTimes& A, const TPacketTimes& B) {
  return A.Pts == B.Pts && A.Dts == B.Dts && A.Pos == B.Pos && A.Key == B.Key && A.Cut == B.Cut &&
         A.Discard == B.Discard && A.Picture == B.Picture && A.OpenGroup == B.OpenGroup && A.Refresh == B.Refresh &&
         A.Foreign == B.Foreign && A.Corrupt == B.Corrupt;
}

}  // namespace

bool TMediaFile::TIndexer::Pass(const String& FileName, int Stream, int32_t StallMs, bool Resume) {
  constexpr size_t PacketsPerHandOver = 256;
  std::vector<TPacketTimes> batch;
  TPass r(StallMs, &Stop);
  if (!r.Open(FileName, Stream, true, &Bytes)) {
    HandOver(batch, r.Failed ? TEnd::Broken : TEnd::Done);
    return true;
  }
  AVStream* const st = r.In.Format->streams[Stream];
  const int64_t size = avio_size(r.In.Format->pb);
  // A file cut since a pass before this one read it: what it read past the end is
  // gone, and this pass reads it again from there.
  if (size >= 0) DropPast(size);
  size_t had;
  TResume resume;
  int64_t lastDts = AV_NOPTS_VALUE;
  {
    std::lock_guard<std::mutex> g(Lock);
    had = Packets.size();
    if (Resume) resume = ResumePoint(had);
    for (size_t i = resume.From; i-- > 0 && lastDts == AV_NOPTS_VALUE;) lastDts = Packets[i].Dts;
  }
  if (resume.From == 0) Resume = false;
  if (Resume && (resume.Time != NoTime ? SeekAtPlace(r.In.Format, Stream, resume.Pos, resume.Time, true)
                                       : av_seek_frame(r.In.Format, Stream, resume.Pos, AVSEEK_FLAG_BYTE)) < 0)
    return false;
  TJoins joins(*this, FileName, Stream, StallMs, st->codecpar, had);
  TPacketHeaders headers(st->codecpar);
  if (Resume) joins.GoOnFrom(resume.From, lastDts);
  size_t count = resume.From;
  // The demultiplexer enters the container a few packets before the key frame,
  // which are passed over (a parser's first packet after the byte is the rest of
  // the one it lies in, which may take the timestamps that are the next one's when
  // read on); the key frame must come among the first few.
  constexpr int MaxPassedOver = 64;
  int passedOver = 0;
  // Whether the packets read are foreign (see FactsOf); a pass goes on from a key
  // frame, where they are not.
  bool foreign = false;
  // A bare stream's times are made up by the demultiplexer from where it starts
  // reading: going on, they are moved by what the key frame's differ from those the
  // pass before gave it.
  bool shiftFound = !Resume || !Policy().Counts;
  int64_t shift = 0;
  bool checked = true;
  // A file cut short ends where its data does; one that stalls or fails to be read
  // has not ended.
  while (r.Next(Stream)) {
    if (!shiftFound && r.Packet->pos == resume.Again[0].Pos) {
      const TPacketTimes& key = resume.Again[0];
      const int64_t dts = r.Packet->dts, pts = r.Packet->pts;
      shift = key.Dts != NoTime && dts != AV_NOPTS_VALUE ? key.Dts - dts
              : key.Pts != NoTime && pts != AV_NOPTS_VALUE ? key.Pts - pts
                                                           : 0;
      shiftFound = true;
    }
    if (shift != 0) {
      if (r.Packet->pts != AV_NOPTS_VALUE) r.Packet->pts += shift;
      if (r.Packet->dts != AV_NOPTS_VALUE) r.Packet->dts += shift;
    }
    const TPacketTimes q = FactsOf(*r.Packet, size, foreign, headers);
    if (Resume && count < had) {
      // What the demultiplexer gives before the key frame (the rest of a packet
      // the byte lies in) is passed over; after it, the packets handed over before.
      const TPacketTimes& again = resume.Again[count - resume.From];
      const bool same = SameFacts(q, again);
      const bool before = count == resume.From && !same && ++passedOver <= MaxPassedOver;
      if (!same) {
        av_packet_unref(r.Packet);
        if (before) continue;
        return false;
      }
    }
    // A pass going on after one that broke has noted the places before.
    if (count >= had) NotePlace(st, *r.Packet);
    checked = joins.Take(r.Packet, q, count);
    av_packet_unref(r.Packet);
    if (!checked) break;
    if (count >= had) batch.push_back(q);
    if (++count % PacketsPerHandOver == 0) HandOver(batch, TEnd::Going);
    // A slow indexer, for tests: what was read is handed over, and the pass waits;
    // the wait is no stall of its input.
    if (const int64_t hold = HoldIndexAt.load(); hold >= 0 && count >= static_cast<size_t>(hold)) {
      HandOver(batch, TEnd::Going);
      while (HoldIndexAt.load() >= 0 && !Stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      r.Touch();
    }
  }
  // A resumed pass that met the end before the packets handed over, not on its
  // input: the file is not what that pass read.
  if (Resume && count < had && !r.Failed && !Stop) return false;
  // A read that met the end before the size the file had when the pass began: the
  // file shrank under it, and what it handed over may reach past the new end.
  const bool shrank = r.In.File.EndBefore >= 0;
  const bool done = checked && !r.Failed && !shrank && joins.End(count) && !Stop;
  if (done) {
    // Where the demultiplexer stopped before the file's end, the file as it was
    // opened.
    std::lock_guard<std::mutex> g(Lock);
    EndedAt = r.In.File.EndAt >= 0 ? r.In.File.EndAt : r.In.File.Size;
  }
  HandOver(batch, done ? TEnd::Done : TEnd::Broken);
  return true;
}

void TMediaFile::TIndexer::OnList(TBuildFacts& Out) const {
  Out.Seams = Seams;
  Out.Unsettled = SIZE_MAX;
  // The frames from the last key frame checked on may still lose one where the key
  // frame after it changes the header.
  if (!Done) {
    size_t key = Packets.size();
    while (key > 0 && !(Packets[key - 1].Key && !Packets[key - 1].Cut)) --key;
    Out.Unsettled = key > 0 ? key - 1 : 0;
  }
}

namespace {

// The sequence header of the packet whose data (or the container's header of it, as
// an AVI chunk's) begins at byte Pos, empty where it has none; Failed tells a read
// that failed.
std::string HeaderAt(AVIOContext* Pb, int64_t Pos, AVCodecID Codec, bool& Failed) {
  // The header comes before the picture's own data, in its first few hundred bytes
  // (a stream's user data, an MPEG-2 sequence's quantiser matrices).
  uint8_t data[2048];
  Failed = false;
  if (Pos < 0) return {};
  if (avio_seek(Pb, Pos, SEEK_SET) < 0) {
    Failed = true;
    return {};
  }
  const int got = avio_read(Pb, data, static_cast<int>(sizeof data));
  if (got < 0) {
    Failed = got != AVERROR_EOF;
    return {};
  }
  return std::string(SequenceHeader(data, got, Codec));
}

}  // namespace

bool TMediaFile::TIndexer::DroppedAt(const String& FileName, int Stream, int32_t StallMs, size_t From, size_t Key,
                                     size_t Change, TBuildFacts::TSeam& Seam, bool& Failed) {
  TPass r(StallMs, &Stop);
  Failed = false;
  if (!r.Open(FileName, Stream, true, &Bytes)) {
    Failed = r.Failed;
    return false;
  }
  std::vector<int64_t> times, tags;
  TShownTimes decoder(r.In.Format->streams[Stream]->codecpar, times);
  decoder.ShownPos = &tags;
  if (!decoder.Ready() || av_seek_frame(r.In.Format, Stream, Listed[From].Dts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  size_t n = From;
  while (n <= Change && r.Next(Stream)) {
    const int64_t dts = r.Packet->dts;
    // What comes before the key frame (where the seek landed), and what the list
    // leaves out (an empty chunk), is passed over; any other packet than the list's
    // next tells that the two do not agree.
    const bool before = dts == AV_NOPTS_VALUE || dts < Listed[n].Dts ||
                        (n == From && !(r.Packet->flags & AV_PKT_FLAG_KEY));
    bool sent = !before && dts == Listed[n].Dts;
    if (sent) {
      // Each packet is given its number as its place, which the decoder hands on to
      // the picture made of it.
      decoder.Noting = n >= Key;
      r.Packet->pos = static_cast<int64_t>(n++);
      sent = decoder.Send(r.Packet);
      TellProgress();
    }
    av_packet_unref(r.Packet);
    if (!before && !sent) return false;
  }
  if (n <= Change) {
    Failed = r.Failed;
    return false;
  }
  if (Stop || !decoder.Send(nullptr)) return false;
  Seam = {Key, Change, {}, {}};
  for (size_t i = 0; i < times.size(); ++i)
    if (tags[i] != static_cast<int64_t>(Change)) Seam.Shown.push_back(times[i]);
  std::sort(tags.begin(), tags.end());
  for (size_t i = Key; i < Change; ++i)
    if (!std::binary_search(tags.begin(), tags.end(), static_cast<int64_t>(i))) Seam.Dropped.push_back(i);
  // A group none of whose pictures came tells nothing (a decoder that failed).
  return Seam.Dropped.size() < Change - Key;
}

void TMediaFile::TIndexer::CheckList(const String& FileName, int Stream, int32_t StallMs) {
  std::vector<TPacketTimes> none;
  TPass r(StallMs, &Stop);
  if (!r.Open(FileName, Stream, false, &Bytes)) {
    HandOver(none, r.Failed ? TEnd::Broken : TEnd::Done);
    return;
  }
  const AVCodecID codec = r.In.Format->streams[Stream]->codecpar->codec_id;
  // Each read takes the few bytes asked for, not a buffer's worth: the key frames
  // lie far apart.
  r.In.Format->pb->direct = 1;
  std::vector<size_t> keys;
  for (size_t i = 0; i < Listed.size(); ++i)
    if (Listed[i].Key && !Listed[i].Cut) keys.push_back(i);
  size_t had;
  {
    std::lock_guard<std::mutex> g(Lock);
    had = Packets.size();
  }
  // A check going on after one that broke starts after the last key frame it
  // handed over, whose header it reads again.
  size_t k = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), had) - keys.begin());
  size_t keyAt = SIZE_MAX, keyBefore = SIZE_MAX;
  std::string header;
  bool failed = false;
  if (k > 0) {
    keyAt = keys[k - 1];
    if (k > 1) keyBefore = keys[k - 2];
    header = HeaderAt(r.In.Format->pb, Listed[keyAt].Pos, codec, failed);
  }
  for (; k < keys.size() && !failed && !Stop; ++k) {
    const size_t key = keys[k];
    const std::string now = HeaderAt(r.In.Format->pb, Listed[key].Pos, codec, failed);
    if (failed) break;
    if (!now.empty() && !header.empty() && now != header && keyAt != SIZE_MAX) {
      TBuildFacts::TSeam seam;
      const bool found = DroppedAt(FileName, Stream, StallMs, keyBefore != SIZE_MAX ? keyBefore : keyAt, keyAt, key,
                                   seam, failed);
      if (failed) break;
      // The decode was progress of this pass too: its own reads go on within their
      // limit however long it took.
      r.Touch();
      // A join the decode could not tell of (a seek or the decoder failed there) is
      // kept as a seam all the same: where its frames lie is then not known, so the
      // film's reads are checked against its decode from the start.
      if (!found) seam = {keyAt, key, {}, {}};
      if (!found || !seam.Dropped.empty()) {
        std::lock_guard<std::mutex> g(Lock);
        Seams.push_back(std::move(seam));
      }
    }
    if (!now.empty()) header = now;
    keyBefore = keyAt;
    keyAt = key;
    std::vector<TPacketTimes> checked(Listed.begin() + static_cast<ptrdiff_t>(had),
                                      Listed.begin() + static_cast<ptrdiff_t>(key + 1));
    had = key + 1;
    HandOver(checked, TEnd::Going);
  }
  failed = failed || Stop || r.Failed;
  std::vector<TPacketTimes> rest;
  if (!failed) rest.assign(Listed.begin() + static_cast<ptrdiff_t>(had), Listed.end());
  HandOver(rest, failed ? TEnd::Broken : TEnd::Done);
}
