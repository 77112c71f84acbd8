// The index of a film: its frames in presentation order, part after part, built
// from the facts of its packets (times, places, key frames) alone. Pure logic,
// without FFmpeg, so that it can be tested and fuzzed on made-up packets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "filmpolicy.h"

namespace film {

// A time a packet or a frame does not carry (FFmpeg's AV_NOPTS_VALUE).
constexpr int64_t NoTime = INT64_MIN;
// Frames a decoder may hold back for reordering: the place of a frame this far from
// the end of the indexed packets is settled.
constexpr int64_t ReorderMargin = 64;

// What the index keeps of a packet of the stream.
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
  // A key frame that is a recovery point of an intra refresh (H.264: no IDR, its
  // first slice predicted).
  bool Refresh = false;
  // The packet holds what no stream of its codec holds (another codec's stream
  // joined to it by bytes, or damage): never a key frame, its pictures are what the
  // decoder makes of it.
  bool Foreign = false;
  // The demultiplexer found the packet's data damaged (a transport stream lost some
  // of its packets) before the file's end: a key frame still, whose picture a read
  // holds to the check's like any other.
  bool Corrupt = false;
  // The packet's bytes where the container lists them (0 where it does not).
  int32_t Size = 0;
};

// Gives Unit each NAL unit of the H.264 packet Data (its header byte first, with the
// bytes that follow it in the packet) until Unit returns true: whether one did.
// Lengths: the bytes of the length before each NAL unit, 0 where start codes come
// before them.
bool AnyNalUnit(const uint8_t* Data, int Size, int Lengths, const std::function<bool(const uint8_t*, int)>& Unit);
// Whether the H.264 packet Data is a recovery point of an intra refresh: no IDR
// slice, and its first slice is no I or SI slice. Lengths as for AnyNalUnit.
bool IntraRefreshPoint(const uint8_t* Data, int Size, int Lengths);
// The first NAL unit of the H.264 packet Data (its units after start codes) that
// no H.264 stream has, as the number of units before it; -1 where there is none. Such
// a unit has its forbidden bit set, or is of type 0 (MPEG video's sequence,
// extension and picture headers read as NAL units).
int ForeignToH264(const uint8_t* Data, int Size);

// Whether the H.264 (or, with Hevc, HEVC) packet Data, its NAL units after start
// codes, holds a unit of a picture (a slice), of which the decoder makes one.
bool HoldsPicture(const uint8_t* Data, int Size, bool Hevc);

// Whether the H.264 or HEVC packet Data, its NAL units after Lengths bytes of length
// each (MP4, MOV, Matroska), holds what no whole packet of those codecs holds, so
// that the decoder fails on it or conceals damage: a length of 0 or past the
// packet's end, a unit whose forbidden bit is set, or inside a unit the bytes
// 00 00 00, 00 00 01 or 00 00 02, which the codecs never leave unescaped, or more
// than three zeros ending a unit (the codecs end a unit in a byte that is not 0; a
// few are let be, as some muxers keep a byte stream's trailing zeros in it). Fewer
// than four bytes after the last unit are let be too (the decoder ignores them).
bool NalUnitsBroken(const uint8_t* Data, int Size, int Lengths);

// The picture coding type and the open group of an MPEG-1 or MPEG-2 video packet,
// from its group and picture headers.
void MpegPictureFacts(const uint8_t* Data, int Size, TPacketTimes& Packet);

// What building an index needs to know of the stream besides its packets.
struct TBuildFacts {
  bool Complete = false;  // the packets are all the file has
  // The container's policy (AVI: a slot for every frame of the stream's length),
  // the one the open film holds; never null.
  std::shared_ptr<const TContainerPolicy> Policy = std::make_shared<const TContainerPolicy>();
  TCodecFacts Codec;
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
    // The packets of the stretch whose pictures the decoder never shows (those it
    // held back for reordering where the picture's size changes).
    std::vector<size_t> Dropped;
    // The stretch holds packets foreign to the stream's codec (see
    // TPacketTimes::Foreign): its pictures are what a decoder on one thread makes.
    bool Foreign = false;
    // And those are another codec's (a source that changed its codec: many of them
    // hold units no stream of the codec has), not a damaged stretch: what the
    // decoder makes of them is no picture of the film.
    bool OtherCodec = false;
  };
  std::vector<TSeam> Seams;
  // The first packet of a stretch whose check for a join is still running: its
  // frames and those after it have no settled place yet.
  size_t Unsettled = SIZE_MAX;
  // A film at whose first packet the decoder does not start afresh (a recording
  // begun mid-stream) has its first packets decoded once from the file's start: how
  // many. Those of them whose pictures the decoder never shows (it withholds them
  // until an intra refresh has made a picture whole, or makes none without their
  // references) are among NeverShown; the others are frames, those before the first
  // key frame too: ffmpeg shows them. So is the last packet, where the file may end
  // inside it and the decoder makes no picture of what is left.
  size_t StartChecked = 0;
  std::vector<size_t> NeverShown;  // ascending
};

// The frames of a file in presentation order, part after part.
struct TIndex {
  void Build(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts);

  std::vector<int64_t> Times;   // entry k's time in the stream's time base (moved by its part's shift), ascending but at a join
  std::vector<int64_t> Keys;    // the entries that are key frames, ascending
  std::vector<int64_t> KeyPos;  // the byte position of each key frame's packet
  // Where frames are found by counting (see TContainerPolicy::Counts): each key
  // frame's packet among the stream's packets, and the packet a seek to its byte
  // position lands on (the last one before it with a place of its own); each
  // packet's byte position, -1 where it has none.
  std::vector<int64_t> KeyPacket, KeyLanding;
  std::vector<int64_t> PacketPos;
  bool Counted = false;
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
  // Entries whose pictures may be made of what lacks its references (a start decoded
  // once: those before the second key frame), of a cut packet (the file ends inside
  // its last packet: those from the last key frame but one on) or of foreign packets
  // (those of a stretch that holds them, from its key frame on: ForeignSpans, from
  // one entry to the one after the last). A decoder on several threads may make
  // other pictures of them than one on one thread does.
  int64_t WholeFrom = 0, CutFrom = INT64_MAX;
  std::vector<std::pair<int64_t, int64_t>> ForeignSpans;
  bool Damaged(int64_t Entry) const {
    return Entry < WholeFrom || Entry >= CutFrom ||
           std::any_of(ForeignSpans.begin(), ForeignSpans.end(),
                       [Entry](const std::pair<int64_t, int64_t>& S) { return Entry >= S.first && Entry < S.second; });
  }
  // Entries made of another codec's packets (see TBuildFacts::TSeam::OtherCodec),
  // ascending: the film's count has them, as ffmpeg shows what the decoder makes of
  // those packets, but that is no picture of the film, and a read of one fails.
  std::vector<int64_t> ForeignEntries;
  bool Foreign(int64_t Entry) const {
    return std::binary_search(ForeignEntries.begin(), ForeignEntries.end(), Entry);
  }
  // Key frames after the first are recovery points of an intra refresh (see
  // TMediaFile::ReadIndexed).
  bool RefreshKeys = false;
  // The container cannot vouch that a seek lands where a decode from the film's
  // start would: frames are counted, or the packets hold a start without a whole key
  // frame, a join, a part whose clock starts again, damage, foreign packets or
  // recovery points of an intra refresh. The pictures of such a film are learnt by
  // decoding it once (see TMediaFile::LearnKeyFrames), and a read is checked
  // against them.
  bool Unsure = false;
  size_t PacketCount = 0;     // packets the index was built from
  size_t SeamCount = 0;       // and the joins' stretches, and where a check was running
  size_t Unsettled = SIZE_MAX;
  size_t StartChecked = 0;    // and the packets of the start decoded (see TBuildFacts)

  // Keeps the first N entries (a count learnt otherwise than from the packets), and
  // what every table holds of them: the key frames and their places, the slots.
  void KeepEntries(size_t N) {
    Times.resize(std::min(N, Times.size()));
    const auto kept = static_cast<int64_t>(Times.size());
    while (!Keys.empty() && Keys.back() >= kept) {
      Keys.pop_back();
      KeyPos.pop_back();
      if (!KeyPacket.empty()) KeyPacket.pop_back();
      if (!KeyLanding.empty()) KeyLanding.pop_back();
    }
    while (!Slots.empty() && Slots.back() >= kept) Slots.pop_back();
    while (!ForeignEntries.empty() && ForeignEntries.back() >= kept) ForeignEntries.pop_back();
    SettledFrames = std::min(SettledFrames, Frames());
  }
  // Keeps the entries Keep marks (those the decoder shows), in their order, and
  // what every table holds of them; a key frame whose entry goes goes with it. Only
  // where frames are entries (no slots) by their own times.
  void KeepOnly(const std::vector<bool>& Keep);
  // Keeps the entries Order names (distinct, those the decoder shows), in that order,
  // which their times do not give (damage: the decoder showed some frames before
  // others that come earlier by their times), and what every table holds of them.
  // Only where frames are entries by their own times, not counted.
  void ShowInOrder(const std::vector<int64_t>& Order);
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
  // The end of KeepOnly and ShowInOrder: the marks the index keeps by entry move to
  // their new places and the kept entries' tables take the old ones' place.
  void Renumber(const std::vector<int64_t>& Before, std::vector<int64_t> KeysNow, std::vector<int64_t> KeyPosNow,
                std::vector<int64_t> KeyPacketNow, std::vector<int64_t> KeyLandingNow,
                std::vector<int64_t> ForeignNow, std::vector<int64_t> TimesNow);
  // A frame of a part while the index is built.
  struct TFrame {
    int64_t Time, Pos;
    bool Key, Cut;
    size_t Packet = 0;  // the packet's place among the packets
    size_t Landing = 0;  // the packet Pos is the place of
  };
  using TFrames = std::vector<TFrame>;
  // The order of frames by their times.
  static bool Earlier(const TFrame& A, const TFrame& B) { return A.Time < B.Time; }
  void ChooseTimes(const std::vector<TPacketTimes>& Packets);
  std::vector<size_t> PartStarts(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) const;
  TFrames PartFrames(const std::vector<TPacketTimes>& Packets, size_t From, size_t To, size_t Key, bool GoesOn,
                     const TBuildFacts& Facts, int64_t& LastPos, int64_t& BeforeUnsettled) const;
  static bool TimesRepeat(const TFrames& Frames);
  bool BuildByDecodeTime(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts);
  static void ShowSeamsAsDecoded(TFrames& Frames, size_t From, size_t To, const TBuildFacts& Facts);
  static void DropUnshown(TFrames& Frames, const TBuildFacts& Facts, std::vector<int64_t>& Times);
  // Whether a container's list has lost the order its frames are shown in.
  static bool ListLosesOrder(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts);
  static size_t Unshown(const std::vector<TFrames>& Parts, const TBuildFacts& Facts);
  static void DropOpenGroupLead(TFrames& Frames, const std::vector<TPacketTimes>& Packets, size_t Key, size_t To);
  void LayOut(const std::vector<TFrames>& Frames, const std::vector<TPacketTimes>& Packets,
              const std::vector<size_t>& PartStart, const TBuildFacts& Facts);
  bool GoesOnAmong(const TFrames& Laid, const TFrames& Part, const std::vector<TPacketTimes>& Packets, size_t Start,
                   int64_t FrameTicks, int64_t& Shift, size_t& MergeFrom) const;
  void SettleSlots(int64_t BeforeUnsettled, std::vector<int64_t> Unshown, const TBuildFacts& Facts);
};

}  // namespace film
