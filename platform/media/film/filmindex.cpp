// Building the index of a film from its packets' facts (see filmindex.h).
#include "filmindex.h"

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
  ChooseTimes(Packets);
  const std::vector<size_t> partStart = PartStarts(Packets, Facts);
  std::vector<TFrames> parts;
  int64_t lastPos = -1, beforeUnsettled = 0;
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
void TIndex::ChooseTimes(const std::vector<TPacketTimes>& Packets) {
  ByDecodeTime =
      !std::all_of(Packets.begin(), Packets.end(), [](const TPacketTimes& P) { return P.Pts != NoTime; });
  SomeTimesLeftOut = ByDecodeTime && std::any_of(Packets.begin(), Packets.end(),
                                                 [](const TPacketTimes& P) { return P.Pts != NoTime; });
}

// Where each part's packets start, and the end: where the time falls back by more
// than a jump, the file goes on with another film whose timestamps started again.
std::vector<size_t> TIndex::PartStarts(const std::vector<TPacketTimes>& Packets, const TBuildFacts& Facts) const {
  const int64_t jump = Facts.Jump();
  std::vector<size_t> partStart{0};
  if (!Facts.Policy->Slots) {
    int64_t top = NoTime;
    for (size_t i = 0; i < Packets.size(); ++i) {
      const int64_t t = Packets[i].Dts != NoTime ? Packets[i].Dts : Packets[i].Pts;
      if (t == NoTime) continue;
      if (top != NoTime && t < top - jump && Packets[i].Pos >= 0) {
        partStart.push_back(i);
        top = t;
      } else {
        top = top == NoTime ? t : std::max(top, t);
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
  int64_t last = 0;
  for (size_t i = From; i < To; ++i) {
    const TPacketTimes& q = Packets[i];
    // A packet without a place of its own (MPEG streams leave some out) is sought
    // from the place of the one before it.
    if (q.Pos >= 0) LastPos = q.Pos;
    const int64_t t =
        ByDecodeTime ? (q.Dts != NoTime ? q.Dts : q.Pts != NoTime ? q.Pts : last + 1) : q.Pts;
    last = t;
    // Frames before the part's first whole key frame, and those shown before it,
    // have nothing to be decoded from: they are not frames.
    if (i < Key || q.Discard || (q.Cut && Facts.Codec.CutIsNoFrame)) continue;
    if (!ByDecodeTime && !GoesOn && Packets[Key].Key && q.Pts < Packets[Key].Pts) continue;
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
  int64_t end = NoTime;
  for (size_t p = 0; p < Frames.size(); ++p) {
    const TFrames& part = Frames[p];
    int64_t shift = 0;
    if (!part.empty() && end != NoTime)
      shift = end + Facts.Jump() + Facts.FrameTicks -
              std::min_element(part.begin(), part.end(), [](const TFrame& A, const TFrame& B) {
                return A.Time < B.Time;
              })->Time;
    // A pass that read no packets leaves one empty part, which starts nowhere.
    const int64_t firstByte = PartStart[p] < Packets.size() ? Packets[PartStart[p]].Pos : 0;
    Parts.push_back({p == 0 ? 0 : firstByte, shift});
    for (const TFrame& f : part) {
      if (f.Key) {
        Keys.push_back(static_cast<int64_t>(Times.size()));
        KeyPos.push_back(f.Pos);
      }
      Times.push_back(f.Time + shift);
      LastCut = f.Cut;
    }
    for (const TFrame& f : part) end = end == NoTime ? f.Time + shift : std::max(end, f.Time + shift);
  }
}

// The frames whose place is settled (BeforeUnsettled: the entries of packets before
// the first unsettled one); and where frames are slots (AVI), every frame of the
// stream's length has its slot, a drop frame (an empty chunk, left out of the list)
// the picture before it.
void TIndex::SettleSlots(int64_t BeforeUnsettled, const TBuildFacts& Facts) {
  const int64_t entries = static_cast<int64_t>(Times.size());
  const int64_t settledEntries =
      Complete ? entries : std::max<int64_t>(0, std::min(entries, BeforeUnsettled) - ReorderMargin);
  SettledFrames = settledEntries;
  if (!Facts.Policy->Slots || !ByDecodeTime || Times.empty()) return;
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

}  // namespace film
