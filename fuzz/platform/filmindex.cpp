// Fuzz target of the film index: packets of made-up facts (times that rise, leap,
// repeat or start again; key frames, cut and discarded packets, open groups, joins
// found by decoding) build an index, never a crash, an overread or a hang, and the
// index holds together: key frames ascending among its entries, every frame an
// entry, every time found at an entry or none. Seeds: fuzz/corpus/filmindex.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "filmindex.h"

namespace {

// The input read as a stream of bytes, zeros past its end.
struct TBytes {
  const uint8_t* Data;
  size_t Size, At = 0;
  bool More() const { return At < Size; }
  uint8_t Next() { return At < Size ? Data[At++] : 0; }
};

film::TBuildFacts FactsFrom(TBytes& In) {
  const uint8_t flags = In.Next();
  film::TContainerPolicy policy;
  policy.Slots = flags & 1;
  film::TBuildFacts facts;
  facts.Policy = std::make_shared<const film::TContainerPolicy>(policy);
  facts.Complete = flags & 2;
  facts.Codec.CutIsNoFrame = flags & 4;
  facts.Codec.PictureHeaders = flags & 8;
  facts.FrameTicks = 1 + In.Next() % 64;
  facts.SecondTicks = 1 + In.Next() * 4;
  facts.Length = In.Next();
  return facts;
}

// Five bytes a packet: its flags, its picture type (its high bit: a packet foreign
// to the stream's codec; the next: one the demultiplexer found damaged), how far its decoding time moves (in frames, back or
// ahead), how far its presentation time lies from that, and how far on in the file
// it starts.
std::vector<film::TPacketTimes> PacketsFrom(TBytes& In, int64_t FrameTicks, size_t Count) {
  std::vector<film::TPacketTimes> packets;
  int64_t dts = 0, pos = 0;
  for (size_t i = 0; i < Count && In.More(); ++i) {
    const uint8_t flags = In.Next(), picture = In.Next();
    dts += static_cast<int8_t>(In.Next()) * FrameTicks;
    const int64_t pts = dts + static_cast<int8_t>(In.Next()) * FrameTicks;
    pos += In.Next();
    film::TPacketTimes q{flags & 0x20 ? film::NoTime : pts, flags & 0x40 ? film::NoTime : dts,
                         flags & 0x80 ? -1 : pos, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
    q.MayBeWhole = flags & 8;
    q.OpenGroup = flags & 0x10;
    q.Picture = static_cast<int8_t>(picture % 4);
    q.Foreign = picture & 0x80;
    q.Corrupt = picture & 0x40;
    packets.push_back(q);
  }
  return packets;
}

// Joins the decoder was found to show otherwise than their times say: stretches of
// the packets with the times of some of them, in an order of the input's choosing
// (stretches of foreign packets among them).
void SeamsFrom(TBytes& In, const std::vector<film::TPacketTimes>& Packets, film::TBuildFacts& Facts) {
  const size_t n = Packets.size() + 1;
  for (int seams = In.Next() % 4; seams > 0; --seams) {
    film::TBuildFacts::TSeam seam{In.Next() % n, In.Next() % n, {}, {}};
    const uint8_t shownBy = In.Next();
    seam.Foreign = shownBy & 0x80;
    seam.OtherCodec = shownBy & 0x40;
    for (int shown = shownBy % 16; shown > 0; --shown)
      if (!Packets.empty()) seam.Shown.push_back(Packets[In.Next() % Packets.size()].Pts);
    Facts.Seams.push_back(std::move(seam));
  }
  const uint8_t unsettled = In.Next();
  if (unsettled < n) Facts.Unsettled = unsettled;
}

void Require(bool Holds) {
  if (!Holds) std::abort();
}

void CheckIndex(const film::TIndex& Index, const std::vector<film::TPacketTimes>& Packets) {
  const int64_t entries = static_cast<int64_t>(Index.Times.size());
  Require(Index.Keys.size() == Index.KeyPos.size());
  for (size_t k = 0; k < Index.Keys.size(); ++k)
    Require(Index.Keys[k] >= 0 && Index.Keys[k] < entries && (k == 0 || Index.Keys[k - 1] < Index.Keys[k]));
  for (int64_t f = 0; f < Index.Frames(); ++f) Require(Index.EntryOf(f) >= 0 && Index.EntryOf(f) < entries);
  for (const auto& [first, after] : Index.ForeignSpans) Require(first >= 0 && first < after);
  for (size_t k = 0; k < Index.ForeignEntries.size(); ++k)
    Require(Index.ForeignEntries[k] >= 0 && Index.ForeignEntries[k] < entries &&
            (k == 0 || Index.ForeignEntries[k - 1] < Index.ForeignEntries[k]));
  if (entries == 0) return;
  for (const film::TPacketTimes& q : Packets) {
    for (const int64_t t : {q.Pts, q.Dts, q.Pts + 1}) {
      if (t == film::NoTime) continue;
      const int64_t e = Index.PositionOf(t);
      Require(e >= -1 && e < entries);
      Require(Index.Nearest(t) >= 0 && Index.Nearest(t) < entries);
    }
    Require(Index.PartAt(q.Pos, 0) < Index.Parts.size() || Index.Parts.size() < 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TBytes in{Data, Size};
  film::TBuildFacts facts = FactsFrom(in);
  const std::vector<film::TPacketTimes> packets = PacketsFrom(in, facts.FrameTicks, in.Next() * 16 + 1);
  SeamsFrom(in, packets, facts);
  film::TIndex index;
  index.Build(packets, facts);
  CheckIndex(index, packets);
  // The entries a decoder showed, in an order of the input's choosing that their
  // times do not give (damage): the index holds together, and each entry's time
  // finds it.
  const std::vector<int64_t>& times = index.Times;
  if (!index.ByDecodeTime && index.Parts.size() < 2 && index.ByTime.empty() && index.Slots.empty() &&
      !index.Counted && !times.empty() && std::adjacent_find(times.begin(), times.end(), [](int64_t A, int64_t B) {
                                            return B <= A;
                                          }) == times.end()) {
    std::vector<bool> taken(times.size(), false);
    std::vector<int64_t> order;
    for (int count = in.Next(); count > 0 && in.More(); --count) {
      const size_t e = in.Next() % times.size();
      if (taken[e]) continue;
      taken[e] = true;
      order.push_back(static_cast<int64_t>(e));
    }
    index.ShowInOrder(order);
    CheckIndex(index, packets);
    Require(index.Times.size() == order.size());
    for (size_t k = 0; k < index.Times.size(); ++k)
      Require(index.PositionOf(index.Times[k]) == static_cast<int64_t>(k));
  }
  // The facts an MPEG video packet's headers give, read from the input itself.
  film::TPacketTimes q{0, 0, 0, false, false};
  film::MpegPictureFacts(Data, static_cast<int>(Size), q);
  // The input itself as a packet of NAL units after lengths of 1 to 4 bytes.
  for (int lengths = 1; lengths <= 4; ++lengths) film::NalUnitsBroken(Data, static_cast<int>(Size), lengths);
  return 0;
}
