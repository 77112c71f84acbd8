// What an open film holds: its container and stream, the decoder and where it is,
// and the stall clock of the call under way.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <vector>

#include "filmconvert.h"
#include "filmindex.h"
#include "filminput.h"
#include "filmpolicy.h"
#include "mediafile.h"

struct TMediaFile::TState {
  film::TInput In;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  std::unique_ptr<film::TFrameConverter> Converter = std::make_unique<film::TFrameConverter>();
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = -1;
  film::TOrientation Turn;  // how the stream's pictures are shown
  // The container's policy, decided at open; the indexer and the index read the same one.
  std::shared_ptr<const film::TContainerPolicy> Policy;
  // What the index is built with besides the packets, decided at open.
  film::TBuildFacts Facts;
  AVRational TimeBase{1, 1};
  int64_t Start = 0;      // the stream's first timestamp
  bool Flushed = false;   // the decoder has been told the input ended
  bool OneThread = false; // the decoder runs on one thread (see film::TIndex::Damaged)
  // The film has foreign packets (see film::TIndex::ForeignEntries), of which the
  // decoder makes an error each: a frame read through a stretch of them may meet as
  // many errors as packets.
  bool Foreigns = false;
  bool Ended = false;     // the decoder has given its last frame
  // The entry the decoder gives next, whole; -1 when that is not known (after a
  // seek, or a read that failed half-way).
  int64_t DecoderNext = 0;
  size_t Part = 0;        // the part of the file the last packet came from
  int64_t SoughtKey = -1; // the index's key frame (among the key frames) the last seek went to
  // Packets a read may still take (-1: no bound): what one frame costs is bounded by
  // the groups it is decoded from, whatever the container says of itself.
  int64_t Budget = -1;
  size_t PlacesGiven = 0; // key frame places of the indexer given to the demultiplexer
  TStallClock Clock;
  bool Local = false;     // a regular file of this machine (see TStallClock)
  // The last read stopped on its input (a stall, a read the storage refused), not
  // on what the film holds.
  bool InputFailed = false;
  bool Sought = false;    // the demultiplexer has been sought (and has read its own list of key frames)
  // The decoder may pass over the frames no other frame refers to (see
  // TMediaFile::ReadIndexed): an H.264 stream, until a read found it must not.
  bool SkipsUnreferenced = false;
  // After a seek the decoder shows no picture it has not made whole (FFmpeg's H.264
  // decoder passes over the pictures before a key frame, and those of an intra
  // refresh until its recovery point): the first it shows after a seek to a key
  // frame, at or after that frame, is where decoding starts, a key frame or not.
  bool ShowsOnlyWhole = false;
  // Packets of frames shown before this time (the index's timeline) that no frame
  // refers to are not decoded; AV_NOPTS_VALUE: every packet is.
  int64_t SkipBefore = AV_NOPTS_VALUE;
  // Counting (see film::TContainerPolicy::Counts): the number among the stream's
  // packets the next one read is given as its times (-1: packets keep their own),
  // which the decoder hands on to the picture it makes of it; the byte the first
  // packet must come from after a seek (-1: none awaited); whether the packets read
  // were found not to be those numbered (a seek that landed elsewhere).
  int64_t NextTag = -1;
  int64_t LandAt = -1;
  // What the numbers the decoder hands on are short of the packets' after a seek
  // that gave a piece of a packet first (see TMediaFile::CountTo).
  int64_t TagShift = 0;
  bool Lost = false;
  // The last read met a picture that is not the one the decode from the film's start
  // showed as its frame (see TMediaFile::AsLearnt).
  bool Mismatch = false;
  // The entry of the key frame the last read's seek came out at, where its picture
  // (on one thread) is not the one that decode showed there; -1 otherwise.
  int64_t OtherKey = -1;
  // The read decodes on one thread from a key frame through what the check showed
  // damaged, its decoder opened afresh at the seek: the pictures on the way are held
  // to the check's as well, and those that differ are kept against that key frame
  // (see TMediaFile::FOtherFrom).
  bool Learns = false;
  const std::vector<int64_t>* TagPos = nullptr;  // each numbered packet's byte position
  // The frame the decoder showed last, once a picture of known count came (-1 before).
  int64_t Shown = -1;
  int64_t AnchorFrom = 0;  // the first packet whose picture may give the count
  // What was opened, so that a file can be read again from its beginning.
  String FileName;
  bool Device = false;
  std::atomic<int64_t>* Counter = nullptr;
  int64_t* Pictures = nullptr;  // counts the pictures the decoder gives the reader
  // Counts the errors the decoder reports and the pictures it says it concealed.
  int64_t* Troubles = nullptr;
  // The errors the decoder logged (see film::CountLoggedErrors), not yet counted
  // among the troubles.
  std::atomic<int64_t> Logged{0};
  // The picture the last read kept was checked against the one the decode from the
  // film's start showed as its frame, and is it.
  bool Checked = false;
  // A stream's packets, read ahead of the reader (see film::TStreamPackets): the
  // last member, so that its thread is joined before anything its reads touch (the
  // input, the stall clock its data callback starts again) is gone.
  std::unique_ptr<film::TStreamPackets> Streamed;

  static int Interrupt(void* Opaque) { return static_cast<TState*>(Opaque)->Clock.TimeUp() ? 1 : 0; }
  // The limit is on a stall: every packet and every frame starts it again.
  void StartClock(int32_t Ms) {
    Clock.Start(Ms, Local);
    InputFailed = false;
  }
  void Touch() { Clock.Touch(); }
  bool TimeUp() const { return Clock.TimeUp(); }
  // The next packet of the film into Packet, as film::ReadPacket gives it.
  int ReadPacket() {
    return Streamed ? Streamed->Next(Packet, [this] { return TimeUp(); }) : film::ReadPacket(Format, Packet);
  }

  ~TState() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Codec);
  }
};

namespace film {

// Builds Index from the frames the container lists for Stream of Format, opened
// from FileName, as the file is now (a film cut short keeps those it holds);
// false where it lists none, or not all. Listed, where not null, gets the list's
// packets the index was built of.
bool IndexFromList(AVFormatContext* Format, int Stream, const String& FileName, const TBuildFacts& Facts,
                   int32_t StallMs, std::unique_ptr<TIndex>& Index, std::vector<TPacketTimes>* Listed = nullptr);

}  // namespace film
