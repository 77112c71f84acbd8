// Building the index of a film from its packets' facts (see filmindex.h).
#include "filmindex.h"

#include <cstring>
#include <iterator>

namespace film {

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

namespace {

// Whether the NAL unit Nal (its header byte first) settles IntraRefreshPoint: Found
// is then its answer.
bool RefreshByUnit(const uint8_t* Nal, int Size, bool& Found) {
  const int type = Nal[0] & 0x1F;
  if (type == 5) {  // an IDR picture: the decoder starts afresh there
    Found = false;
    return true;
  }
  if (type != 1) return false;
  // The slice header's first_mb_in_slice and slice_type, Exp-Golomb coded, read
  // past the bytes that keep a start code out of the data (00 00 03).
  int at = 1, bit = 0, zeros = 0;
  bool ended = false;
  const auto next = [&]() -> int {
    if (at < Size && bit == 0 && zeros >= 2 && Nal[at] == 3) {
      zeros = 0;
      ++at;
    }
    if (at >= Size) {
      ended = true;
      return 0;
    }
    const int b = (Nal[at] >> (7 - bit)) & 1;
    if (++bit == 8) {
      zeros = Nal[at] == 0 ? zeros + 1 : 0;
      bit = 0;
      ++at;
    }
    return b;
  };
  const auto golomb = [&]() -> uint32_t {
    int leading = 0;
    while (!next() && !ended && leading < 31) ++leading;
    uint32_t v = 0;
    for (int k = 0; k < leading; ++k) v = (v << 1) | static_cast<uint32_t>(next());
    return (1u << leading) - 1 + v;
  };
  golomb();  // first_mb_in_slice
  const uint32_t sliceType = golomb() % 5;
  Found = !ended && sliceType != 2 && sliceType != 4;
  return true;
}

}  // namespace

bool AnyNalUnit(const uint8_t* Data, int Size, int Lengths, const std::function<bool(const uint8_t*, int)>& Unit) {
  if (!Data) return false;
  if (Lengths == 0) {
    for (int i = 0; i + 3 < Size; ++i)
      if (Data[i] == 0 && Data[i + 1] == 0 && Data[i + 2] == 1 && Unit(Data + i + 3, Size - i - 3)) return true;
    return false;
  }
  for (int at = 0; at + Lengths < Size;) {
    int64_t length = 0;
    for (int k = 0; k < Lengths; ++k) length = (length << 8) | Data[at + k];
    at += Lengths;
    if (length <= 0 || length > Size - at) return false;
    if (Unit(Data + at, static_cast<int>(length))) return true;
    at += static_cast<int>(length);
  }
  return false;
}

bool IntraRefreshPoint(const uint8_t* Data, int Size, int Lengths) {
  bool found = false;
  AnyNalUnit(Data, Size, Lengths, [&](const uint8_t* Nal, int N) { return RefreshByUnit(Nal, N, found); });
  return found;
}

bool HoldsPicture(const uint8_t* Data, int Size, bool Hevc) {
  // The units of a picture: H.264's slices and their partitions (1 to 5), HEVC's
  // video coding layer (0 to 31).
  return AnyNalUnit(Data, Size, 0, [Hevc](const uint8_t* Nal, int N) {
    return N > 0 && (Hevc ? (Nal[0] >> 1 & 0x3F) < 32 : (Nal[0] & 0x1F) >= 1 && (Nal[0] & 0x1F) <= 5);
  });
}

bool NalUnitsBroken(const uint8_t* Data, int Size, int Lengths) {
  constexpr int64_t MaxTrailingZeros = 3;
  if (!Data || Lengths <= 0 || Lengths > 4) return false;
  for (int at = 0; Size - at >= 4;) {
    int64_t length = 0;
    for (int k = 0; k < Lengths; ++k) length = (length << 8) | Data[at + k];
    at += Lengths;
    if (length <= 0 || length > Size - at) return true;
    const uint8_t* unit = Data + at;
    at += static_cast<int>(length);
    if (unit[0] & 0x80) return true;
    // A few zeros may end a unit where a muxer kept a byte stream's trailing zeros
    // in it; more are blanked bytes (the codecs end every unit in a byte that is not
    // 0).
    const uint8_t* end = unit + length;
    while (end > unit && end[-1] == 0) --end;
    if (unit + length - end > MaxTrailingZeros) return true;
    // Zero bytes are rare in coded data: they are found by memchr, at its speed.
    for (const uint8_t* p = unit; end - p >= 3;) {
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p - 2)));
      if (!zero) break;
      if (zero[1] == 0 && zero[2] <= 2) return true;
      p = zero + 1;
    }
  }
  return false;
}

int ForeignToH264(const uint8_t* Data, int Size) {
  if (!Data) return -1;
  // A start code's 1 is found by memchr: the packet's bytes are scanned at its speed.
  int units = 0;
  for (const uint8_t* at = Data; Size - (at - Data) > 1;) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(at, 1, static_cast<size_t>(Size - (at - Data) - 1)));
    if (!one) return -1;
    if (one - Data >= 2 && one[-1] == 0 && one[-2] == 0) {
      if ((one[1] & 0x80) || (one[1] & 0x1F) == 0) return units;
      ++units;
    }
    at = one + 1;
  }
  return -1;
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

void TIndex::Build(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) {
  *this = TIndex();
  Complete = Facts.Complete;
  PacketCount = Packets.size();
  SeamCount = Facts.Seams.size();
  Unsettled = Facts.Unsettled;
  StartChecked = Facts.StartChecked;
  ChooseTimes(Packets);
  const std::vector<size_t> partStart = PartStarts(Packets, Facts);
  // Where the decoder was found to show a join otherwise than the times say, how it
  // shows the pictures there may hang on what it decoded before; by decoding time,
  // the decoder's times match the entries only in one part of MPEG-1 or MPEG-2 video:
  // elsewhere frames are counted.
  const TContainerPolicy& policy = *Facts.Policy;
  // A stretch of foreign packets is no join: its pictures are found by their times.
  const bool joins = std::any_of(Facts.Seams.begin(), Facts.Seams.end(),
                                 [](const TBuildFacts::TSeam& S) { return !S.Foreign; });
  Counted = policy.Counts ||
            (policy.CountsAtJoins &&
             (joins || (ByDecodeTime && (partStart.size() > 2 || !Facts.Codec.PictureHeaders))));
  if (Counted) {
    PacketPos.reserve(Packets.size());
    for (const TPacketTimes& q : Packets) PacketPos.push_back(q.Pos);
  }
  std::vector<TFrames> parts;
  int64_t lastPos = -1, beforeUnsettled = 0;
  std::vector<int64_t> unshownTimes;  // of the frames DropUnshown dropped
  bool keyBefore = false;  // an earlier part has a key frame to decode on from
  for (size_t p = 0; p + 1 < partStart.size(); ++p) {
    const size_t from = partStart[p], to = partStart[p + 1];
    // A later part goes on decoding from the part before it (its clock restarted,
    // the stream did not): its frames before its first key frame are the rest of a
    // group that began there, and every one of them is a frame.
    const bool goesOn = keyBefore;
    const size_t key = goesOn ? from : FirstWholeKey(Packets, from, to);
    TFrames frames = PartFrames(Packets, from, to, key, goesOn, Facts, lastPos, beforeUnsettled);
    keyBefore = keyBefore || std::any_of(frames.begin(), frames.end(), [](const TFrame& F) { return F.Key; });
    if (!ByDecodeTime && TimesRepeat(frames) && BuildByDecodeTime(Packets, Facts)) return;
    if (!ByDecodeTime) ShowSeamsAsDecoded(frames, from, to, Facts);
    if (ByDecodeTime) DropUnshown(frames, Facts, unshownTimes);
    // Only the file's first part: at a later one the decoder has the pictures of
    // the part before. A start decoded once tells what the decoder shows there.
    if (ByDecodeTime && p == 0 && Facts.StartChecked == 0) DropOpenGroupLead(frames, Packets, key, to);
    parts.push_back(std::move(frames));
  }
  const size_t unshown = Counted && !ByDecodeTime ? Unshown(parts, Facts) : 0;
  LayOut(parts, Packets, partStart, Facts);
  // Counted, frame k is the decoder's k-th picture wherever it lies: the count is
  // what matters of the entries.
  if (unshown > 0) KeepEntries(Times.size() - std::min(unshown, Times.size()));
  if (!std::is_sorted(Times.begin(), Times.end())) {
    for (size_t k = 0; k < Times.size(); ++k) ByTime.emplace_back(Times[k], static_cast<int64_t>(k));
    std::sort(ByTime.begin(), ByTime.end());
  }
  Tolerance = std::max<int64_t>(0, Facts.FrameTicks / 4);
  SettleSlots(beforeUnsettled, unshownTimes, Facts);
  Unsure = Counted || RefreshKeys || !Facts.Seams.empty() || Facts.StartChecked > 0 || partStart.size() > 2 ||
           (!Packets.empty() && !Packets[0].Key) ||
           std::any_of(Packets.begin(), Packets.end() - (Packets.empty() ? 0 : 1),
                       [](const TPacketTimes& P) { return P.Foreign || P.Cut || P.Corrupt || P.Refresh; }) ||
           ListLosesOrder(Packets, Facts);
}

bool TIndex::ListLosesOrder(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) {
  // A list of MP4 or MOV gives each frame its presentation time as its decoding
  // time moved by its composition offset. Where every offset is 0 though the
  // decoder holds pictures back for reordering, the offsets are lost (damaged
  // tables): the decoder shows the pictures in another order than the times say.
  return Facts.Policy->Listing == TContainerPolicy::TListing::ByPresentation && Facts.Codec.Reorders &&
         Packets.size() > 1 && std::all_of(Packets.begin(), Packets.end(), [](const TPacketTimes& P) {
           return P.Pts != NoTime && P.Pts == P.Dts;
         });
}

// Presentation times where every packet has its own, distinct within its part;
// otherwise (AVI and a container's index keep none, an MPEG program stream leaves
// some out) decoding times, which come in the order the decoder gives frames, once
// the decoder's delay is known.
void TIndex::ChooseTimes(const std::vector<TPacketTimes>& Packets) {
  ByDecodeTime =
      !std::all_of(Packets.begin(), Packets.end(), [](const TPacketTimes& P) { return P.Pts != NoTime; });
  SomeTimesLeftOut = ByDecodeTime && std::any_of(Packets.begin(), Packets.end(),
                                                 [](const TPacketTimes& P) { return P.Pts != NoTime; });
}

// Where each part's packets start, and the end: where the time falls back, the file
// goes on with another film whose timestamps started again. Inside a part decoding
// times rise, but presentation times fall back by the frames reordered after each
// reference frame, and a decoding time the demultiplexer guessed for a packet that
// carries none follows them: a time falling back by less than a jump is no join,
// but at a key frame. A key frame is shown no earlier than it is decoded, after
// every packet before it: its own time falling below their decoding times is a
// join however little it falls (clips of one recording joined where they overlap),
// and so is its decoding time not rising past theirs. Its presentation time tells
// where its decoding time is one the demultiplexer guessed from the packets before
// it (Matroska keeps presentation times only), which still belongs to the old clock:
// the new part's times start from the lower of the two.
std::vector<size_t> TIndex::PartStarts(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) const {
  const int64_t jump = Facts.Jump();
  std::vector<size_t> partStart{0};
  if (!Facts.Policy->Slots) {
    int64_t top = NoTime, topDts = NoTime;
    for (size_t i = 0; i < Packets.size(); ++i) {
      const TPacketTimes& q = Packets[i];
      const int64_t t = q.Dts != NoTime ? q.Dts : q.Pts;
      if (t == NoTime) continue;
      const bool keyFalls = q.Key && topDts != NoTime &&
                            ((q.Dts != NoTime && q.Dts <= topDts) || (q.Pts != NoTime && q.Pts < topDts));
      const bool falls = keyFalls || (top != NoTime && t < top - jump);
      const int64_t own = q.Pts != NoTime ? std::min(q.Pts, t) : t;
      if (falls && q.Pos >= 0) {
        partStart.push_back(i);
        top = own;
        topDts = own;
      } else {
        top = top == NoTime ? t : std::max(top, t);
        if (q.Dts != NoTime) topDts = topDts == NoTime ? q.Dts : std::max(topDts, q.Dts);
      }
    }
  }
  partStart.push_back(Packets.size());
  return partStart;
}

// The frames of packets From to To, a part whose first whole key frame is Key, by
// the times the index goes by (ascending by presentation time); where the part
// GoesOn from the one before, none is left out for coming before Key. LastPos carries
// the place of the last packet that has one from part to part; BeforeUnsettled
// counts the frames of packets before the first one whose place is unsettled.
TIndex::TFrames TIndex::PartFrames(const std::vector<TPacketTimes>& Packets, size_t From, size_t To, size_t Key,
                                   bool GoesOn, const TBuildFacts& Facts, int64_t& LastPos,
                                   int64_t& BeforeUnsettled) const {
  TFrames frames;
  // The packet LastPos is the place of (packets are numbered from 0 on).
  size_t LastLanding = std::min(From, Packets.empty() ? 0 : Packets.size() - 1);
  while (LastLanding > 0 && Packets[LastLanding].Pos < 0) --LastLanding;
  int64_t last = 0;
  for (size_t i = From; i < To; ++i) {
    const TPacketTimes& q = Packets[i];
    // A packet without a place of its own (MPEG streams leave some out) is sought
    // from the place of the one before it.
    if (q.Pos >= 0) {
      LastPos = q.Pos;
      LastLanding = i;
    }
    const int64_t t =
        ByDecodeTime ? (q.Dts != NoTime ? q.Dts : q.Pts != NoTime ? q.Pts : last + 1) : q.Pts;
    last = t;
    if (q.Discard || (q.Cut && Facts.Codec.CutIsNoFrame) ||
        std::binary_search(Facts.NeverShown.begin(), Facts.NeverShown.end(), i))
      continue;
    // The film's start, decoded once: its frames are the pictures the decoder shows.
    if (i >= Facts.StartChecked) {
      // Frames before the part's first whole key frame, and those shown before it,
      // have nothing to be decoded from: they are not frames.
      if (i < Key) continue;
      if (!ByDecodeTime && !GoesOn && Packets[Key].Key && q.Pts < Packets[Key].Pts) continue;
    }
    // A key frame cut by the file's end is decoded from the key frame before it. One
    // damaged within the file is a place to start all the same: which pictures a
    // decode from it makes as the decode from the start did, reads learn against the
    // check (a film damaged in every group has few key frames else).
    const bool key = q.Key && (!q.Cut || (q.Corrupt && i + 1 < Packets.size()));
    frames.push_back({t, LastPos, key, q.Cut && !q.MayBeWhole});
    frames.back().Packet = i;
    frames.back().Landing = LastLanding;
    if (i < Facts.Unsettled) ++BeforeUnsettled;
  }
  // By decoding time the decoder gives frames in the packets' order, whatever
  // their times (which a join may leave out of order).
  if (!ByDecodeTime)
    std::stable_sort(frames.begin(), frames.end(), Earlier);
  return frames;
}

bool TIndex::TimesRepeat(const TFrames& Frames) {
  return std::adjacent_find(Frames.begin(), Frames.end(),
                            [](const TFrame& A, const TFrame& B) { return A.Time == B.Time; }) != Frames.end();
}

// Presentation times that repeat cannot tell frames apart: the index is built by
// decoding time instead, where some packets have one. False where none has.
bool TIndex::BuildByDecodeTime(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) {
  std::vector<TPacketTimes> dtsOnly(Packets);
  for (TPacketTimes& q : dtsOnly)
    if (q.Dts != NoTime) q.Pts = NoTime;
  if (std::none_of(dtsOnly.begin(), dtsOnly.end(), [](const TPacketTimes& P) { return P.Pts == NoTime; }))
    return false;
  Build(dtsOnly, Facts);
  return true;
}

// Where the decoder was found to show a stretch of packets otherwise than their
// times say (a join), its frames are those it shows, in its order.
void TIndex::ShowSeamsAsDecoded(TFrames& Frames, size_t From, size_t To, const TBuildFacts& Facts) {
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

// The frames of a join's stretches, in every part they lie in, that the decoder
// was found not to show there.
size_t TIndex::Unshown(const std::vector<TFrames>& Parts, const TBuildFacts& Facts) {
  size_t unshown = 0;
  for (const TBuildFacts::TSeam& seam : Facts.Seams) {
    if (seam.Shown.empty()) continue;
    std::vector<int64_t> stretch;
    for (const TFrames& part : Parts)
      for (const TFrame& f : part)
        if (f.Packet >= seam.From && f.Packet < seam.To) stretch.push_back(f.Time);
    std::vector<int64_t> shown(seam.Shown);
    std::sort(stretch.begin(), stretch.end());
    std::sort(shown.begin(), shown.end());
    std::vector<int64_t> both;
    std::set_intersection(stretch.begin(), stretch.end(), shown.begin(), shown.end(), std::back_inserter(both));
    unshown += stretch.size() - both.size();
  }
  return unshown;
}

// Frames whose pictures the decoder was found never to show (held back for
// reordering where the picture's size changes) are no frames; their times are added
// to Times. By decoding time entry k is the decoder's k-th picture wherever it was
// made: the pictures it drops at a join are the last it held back, the last entries
// before the join whichever packets they were made of; a foreign packet it makes no
// picture of is its own entry.
void TIndex::DropUnshown(TFrames& Frames, const TBuildFacts& Facts, std::vector<int64_t>& Times) {
  if (Frames.empty()) return;
  std::vector<bool> unshown(Frames.size());
  bool any = false;
  for (const TBuildFacts::TSeam& seam : Facts.Seams) {
    size_t left = seam.Dropped.size();
    for (size_t i = Frames.size(); i > 0 && left > 0; --i) {
      const size_t packet = Frames[i - 1].Packet;
      const bool named = std::binary_search(seam.Dropped.begin(), seam.Dropped.end(), packet);
      if (packet < seam.From || packet >= seam.To || unshown[i - 1] || (seam.Foreign && !named)) continue;
      unshown[i - 1] = any = true;
      --left;
    }
  }
  if (!any) return;
  const bool cutEnd = Frames.back().Cut;
  size_t i = 0;
  std::erase_if(Frames, [&](const TFrame& F) {
    if (!unshown[i++]) return false;
    Times.push_back(F.Time);
    return true;
  });
  if (!Frames.empty()) Frames.back().Cut = cutEnd;
}

// A decoder starting at an open group's key frame has nothing the B-frames after
// it refer to and shows none of them. By decoding time the entries are slots that
// the decoder's frames fill in order: the part has as many fewer as it passes over.
void TIndex::DropOpenGroupLead(TFrames& Frames, const std::vector<TPacketTimes>& Packets, size_t Key, size_t To) {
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
void TIndex::LayOut(const std::vector<TFrames>& Frames, const std::vector<TPacketTimes>& Packets,
                    const std::vector<size_t>& PartStart, const TBuildFacts& Facts) {
  TFrames laid;  // every part's frames, their times moved by their part's shift
  int64_t end = NoTime;
  for (size_t p = 0; p < Frames.size(); ++p) {
    const TFrames& part = Frames[p];
    int64_t shift = 0;
    size_t mergeFrom = SIZE_MAX;
    if (!part.empty() && end != NoTime &&
        !GoesOnAmong(laid, part, Packets, PartStart[p], Facts.FrameTicks, shift, mergeFrom))
      shift = end + Facts.Jump() + Facts.FrameTicks - std::min_element(part.begin(), part.end(), Earlier)->Time;
    // A pass that read no packets leaves one empty part, which starts nowhere.
    const int64_t firstByte = PartStart[p] < Packets.size() ? Packets[PartStart[p]].Pos : 0;
    Parts.push_back({p == 0 ? 0 : firstByte, shift});
    const size_t partFrom = laid.size();
    for (const TFrame& f : part) {
      laid.push_back(f);
      laid.back().Time += shift;
      end = end == NoTime ? laid.back().Time : std::max(end, laid.back().Time);
    }
    if (mergeFrom != SIZE_MAX)
      std::inplace_merge(laid.begin() + static_cast<ptrdiff_t>(mergeFrom),
                         laid.begin() + static_cast<ptrdiff_t>(partFrom), laid.end(), Earlier);
  }
  // The frames of a stretch of foreign packets are decoded on one thread; those
  // another codec's packets make are no pictures of the film.
  std::vector<const TBuildFacts::TSeam*> foreign;
  for (const TBuildFacts::TSeam& seam : Facts.Seams)
    if (seam.Foreign) foreign.push_back(&seam);
  ForeignSpans.assign(foreign.size(), {INT64_MAX, INT64_MIN});
  for (const TFrame& f : laid) {
    const auto entry = static_cast<int64_t>(Times.size());
    bool otherCodec = false;
    for (size_t s = 0; s < foreign.size(); ++s) {
      if (f.Packet < foreign[s]->From || f.Packet >= foreign[s]->To) continue;
      ForeignSpans[s] = {std::min(ForeignSpans[s].first, entry), std::max(ForeignSpans[s].second, entry + 1)};
      otherCodec = otherCodec || foreign[s]->OtherCodec;
    }
    if (otherCodec && f.Packet < Packets.size() && Packets[f.Packet].Foreign) ForeignEntries.push_back(entry);
    if (f.Key) {
      if (!Keys.empty() && f.Packet < Packets.size() && Packets[f.Packet].Refresh) RefreshKeys = true;
      Keys.push_back(static_cast<int64_t>(Times.size()));
      KeyPos.push_back(f.Pos);
      if (Counted) {
        KeyPacket.push_back(static_cast<int64_t>(f.Packet));
        KeyLanding.push_back(static_cast<int64_t>(f.Landing));
      }
    }
    Times.push_back(f.Time);
    LastCut = f.Cut;
  }
  if (Facts.StartChecked > 0) WholeFrom = Keys.size() > 1 ? Keys[1] : static_cast<int64_t>(Times.size());
  if (!Packets.empty() && Packets.back().Cut) CutFrom = Keys.size() > 1 ? Keys[Keys.size() - 2] : 0;
  std::erase_if(ForeignSpans, [](const std::pair<int64_t, int64_t>& S) { return S.first >= S.second; });
}

// Where a part's clock restarted inside a group (at a packet that is no key frame),
// frames decoded after the restart may be shown before some decoded before it (the
// B-frames of a frame just before it): the decoder shows them in the order of the
// film's own time. Where the decoding times tell that time (the part goes on one
// frame after the packet before it), and the part's frames then fall among the last
// frames Laid, each at least half a frame from the next and after the key frame
// they are decoded from, Shift moves the part onto it and its frames are to be
// merged with those Laid from MergeFrom on. False where any of that does not hold:
// the part then follows the one before.
bool TIndex::GoesOnAmong(const TFrames& Laid, const TFrames& Part, const std::vector<TPacketTimes>& Packets,
                         size_t Start, int64_t FrameTicks, int64_t& Shift, size_t& MergeFrom) const {
  if (ByDecodeTime || Part.empty() || Start == 0 || Start >= Packets.size() || Packets[Start].Key) return false;
  const int64_t before = Packets[Start - 1].Dts, first = Packets[Start].Dts;
  int64_t shift, lowest, highest;
  if (before == NoTime || first == NoTime || __builtin_add_overflow(before, FrameTicks, &shift) ||
      __builtin_sub_overflow(shift, first, &shift) || !std::is_sorted(Part.begin(), Part.end(), Earlier) ||
      __builtin_add_overflow(Part.front().Time, shift, &lowest) ||
      __builtin_add_overflow(Part.back().Time, shift, &highest))
    return false;
  size_t from = Laid.size();
  while (from > 0 && Laid[from - 1].Time >= lowest) --from;
  // Nothing shown among the frames before: the part follows them as any part does.
  if (from == Laid.size() || !std::is_sorted(Laid.begin() + static_cast<ptrdiff_t>(from), Laid.end(), Earlier))
    return false;
  bool keyBefore = false;
  for (size_t k = 0; k < from; ++k) {
    if (Laid[k].Time >= lowest) return false;
    keyBefore = keyBefore || Laid[k].Key;
  }
  if (!keyBefore) return false;
  std::vector<int64_t> times;
  for (size_t k = from; k < Laid.size(); ++k) times.push_back(Laid[k].Time);
  for (const TFrame& f : Part) times.push_back(f.Time + shift);
  std::inplace_merge(times.begin(), times.begin() + static_cast<ptrdiff_t>(Laid.size() - from), times.end());
  const uint64_t apart = static_cast<uint64_t>(std::max<int64_t>(1, FrameTicks / 2));
  for (size_t k = 1; k < times.size(); ++k)
    if (static_cast<uint64_t>(times[k]) - static_cast<uint64_t>(times[k - 1]) < apart) return false;
  Shift = shift;
  MergeFrom = from;
  return true;
}

// The frames whose place is settled (BeforeUnsettled: the entries of packets before
// the first unsettled one); and where frames are slots (AVI), every frame of the
// stream's length has its slot, a drop frame (an empty chunk, left out of the list)
// the picture before it, but for the Unshown times (pictures the decoder drops).
void TIndex::SettleSlots(int64_t BeforeUnsettled, std::vector<int64_t> Unshown, const TBuildFacts& Facts) {
  const int64_t entries = static_cast<int64_t>(Times.size());
  const int64_t settledEntries =
      Complete ? entries : std::max<int64_t>(0, std::min(entries, BeforeUnsettled) - ReorderMargin);
  SettledFrames = settledEntries;
  if (!Facts.Policy->Slots || !ByDecodeTime || Times.empty()) return;
  const int64_t base = Times.front();
  int64_t count = Times.back() - base + 1;
  if (Complete) count = std::max(count, Facts.Length);
  if (count <= 0 || count > 16 * entries + 1024) return;
  std::sort(Unshown.begin(), Unshown.end());
  Unshown.erase(std::unique(Unshown.begin(), Unshown.end()), Unshown.end());
  std::erase_if(Unshown, [&](int64_t T) { return T < base || T - base >= count; });
  auto unshownBefore = [&](int64_t T) {
    return static_cast<int64_t>(std::lower_bound(Unshown.begin(), Unshown.end(), T) - Unshown.begin());
  };
  const int64_t slots = count - static_cast<int64_t>(Unshown.size());
  if (slots == entries) return;
  Slots.reserve(static_cast<size_t>(slots));
  int64_t e = 0;
  for (int64_t k = 0; k < count; ++k) {
    if (std::binary_search(Unshown.begin(), Unshown.end(), base + k)) continue;
    while (e + 1 < entries && Times[e + 1] - base <= k) ++e;
    Slots.push_back(e);
  }
  if (Complete) {
    SettledFrames = slots;
  } else if (settledEntries > 0) {
    const int64_t last = Times[settledEntries - 1];
    SettledFrames = last - base + 1 - unshownBefore(last + 1);
  } else {
    SettledFrames = 0;
  }
}

// Each old entry's new place is Before[entry] (the entries kept before it); an
// entry at or past the old end moves with the last. The tables given are the kept
// entries' own, already in their new places.
void TIndex::Renumber(const std::vector<int64_t>& Before, std::vector<int64_t> KeysNow,
                      std::vector<int64_t> KeyPosNow, std::vector<int64_t> KeyPacketNow,
                      std::vector<int64_t> KeyLandingNow, std::vector<int64_t> ForeignNow,
                      std::vector<int64_t> TimesNow) {
  const auto n = static_cast<int64_t>(Times.size());
  auto moved = [&](int64_t E) {
    return E <= 0 ? E : E >= n ? Before.back() + (E - n) : Before[static_cast<size_t>(E)];
  };
  const bool settled = SettledFrames >= Frames();
  WholeFrom = moved(WholeFrom);
  if (CutFrom != INT64_MAX) CutFrom = moved(CutFrom);
  for (auto& span : ForeignSpans) span = {moved(span.first), moved(span.second)};
  Keys = std::move(KeysNow);
  KeyPos = std::move(KeyPosNow);
  KeyPacket = std::move(KeyPacketNow);
  KeyLanding = std::move(KeyLandingNow);
  ForeignEntries = std::move(ForeignNow);
  Times = std::move(TimesNow);
  SettledFrames = settled ? Frames() : std::min(SettledFrames, Frames());
}

void TIndex::KeepOnly(const std::vector<bool>& Keep) {
  // Each old entry's new place: the entries kept before it.
  std::vector<int64_t> before(Times.size() + 1, 0);
  for (size_t e = 0; e < Times.size(); ++e) before[e + 1] = before[e] + (e < Keep.size() && Keep[e] ? 1 : 0);
  auto kept = [&](int64_t E) {
    return E >= 0 && static_cast<size_t>(E) < Times.size() && static_cast<size_t>(E) < Keep.size() &&
           Keep[static_cast<size_t>(E)];
  };
  std::vector<int64_t> keys, keyPos, keyPacket, keyLanding, foreign;
  for (size_t k = 0; k < Keys.size(); ++k) {
    if (!kept(Keys[k])) continue;
    keys.push_back(before[static_cast<size_t>(Keys[k])]);
    keyPos.push_back(KeyPos[k]);
    if (k < KeyPacket.size()) keyPacket.push_back(KeyPacket[k]);
    if (k < KeyLanding.size()) keyLanding.push_back(KeyLanding[k]);
  }
  for (const int64_t e : ForeignEntries)
    if (kept(e)) foreign.push_back(before[static_cast<size_t>(e)]);
  std::vector<int64_t> times;
  for (size_t e = 0; e < Times.size(); ++e)
    if (kept(static_cast<int64_t>(e))) times.push_back(Times[e]);
  Renumber(before, std::move(keys), std::move(keyPos), std::move(keyPacket), std::move(keyLanding),
           std::move(foreign), std::move(times));
}

void TIndex::ShowInOrder(const std::vector<int64_t>& Order) {
  // The entries shown before an old place (for the stretches the index marks).
  std::vector<int64_t> before(Times.size() + 1, 0);
  for (const int64_t e : Order) ++before[static_cast<size_t>(e) + 1];
  for (size_t e = 0; e < Times.size(); ++e) before[e + 1] += before[e];
  std::vector<int64_t> keys, keyPos, keyPacket, keyLanding, foreign, times;
  for (size_t i = 0; i < Order.size(); ++i) {
    const int64_t e = Order[i];
    times.push_back(Times[static_cast<size_t>(e)]);
    auto key = std::lower_bound(Keys.begin(), Keys.end(), e);
    if (key != Keys.end() && *key == e) {
      const auto k = static_cast<size_t>(key - Keys.begin());
      keys.push_back(static_cast<int64_t>(i));
      keyPos.push_back(KeyPos[k]);
      if (k < KeyPacket.size()) keyPacket.push_back(KeyPacket[k]);
      if (k < KeyLanding.size()) keyLanding.push_back(KeyLanding[k]);
    }
    if (std::binary_search(ForeignEntries.begin(), ForeignEntries.end(), e)) foreign.push_back(static_cast<int64_t>(i));
  }
  Renumber(before, std::move(keys), std::move(keyPos), std::move(keyPacket), std::move(keyLanding),
           std::move(foreign), std::move(times));
  // A frame's time finds its entry through the times in order.
  ByTime.clear();
  for (size_t k = 0; k < Times.size(); ++k) ByTime.emplace_back(Times[k], static_cast<int64_t>(k));
  std::sort(ByTime.begin(), ByTime.end());
}

}  // namespace film
