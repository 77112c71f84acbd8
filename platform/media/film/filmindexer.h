// The indexer: a thread of the reader that reads a film's packets (for a container
// that lists no frames) and hands their facts to the index, checking by decoding
// where the timestamps leap whether the film goes on from a group that lost its start;
// or, for a container that lists them, checks where the sequence header changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filmindex.h"
#include "mediafile.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace film {

// Hands Packet (nullptr: the end) to Codec, taking the frames it gives meanwhile
// (OnFrame(Frame) for each) where it will take no more input before giving them. A
// damaged packet is passed over; false only where the decoder fails for good.
// Troubles, where not null, counts what the decoder met that a whole film never
// gives it: a packet or a picture it reported an error of, a picture it concealed.
bool SendTaking(AVCodecContext* Codec, const AVPacket* Packet, AVFrame* Frame,
                const std::function<void(const AVFrame*)>& OnFrame, int64_t* Troubles = nullptr);

// A decoder of the stream Par describes, on one thread where OneThread (as ffmpeg's
// frames are made: on several, a decoder makes other pictures of what lacks its
// references), on the reader's threads otherwise.
struct TDecoder {
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;

  TDecoder(const AVCodecParameters* Par, bool OneThread);
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  ~TDecoder();
  bool Ready() const { return Codec && Frame; }
  // SendTaking with this decoder.
  bool Send(const AVPacket* Packet, const std::function<void(const AVFrame*)>& OnFrame) {
    return SendTaking(Codec, Packet, Frame, OnFrame, &Troubles);
  }
  int64_t Troubles = 0;  // see SendTaking
};
// A hash of the picture Frame holds (its format, size and the pixels of its planes),
// by which a picture decoded after a seek is told to be the one a decode from the
// film's start showed.
uint64_t PictureHash(const AVFrame* Frame);

}  // namespace film

// The background pass over a file's packets, for a container that lists no frames
// (or over a listed film's key frames: see Listed).
struct TMediaFile::TIndexer {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Progress;
  std::vector<film::TPacketTimes> Packets;  // guarded by Lock
  // Guarded by Lock: the pass has read the file to its end (Packets are all it
  // has), or ended on its input (a stall, a read that failed) before that: a
  // pass started again goes on from there.
  bool Done = false;
  bool Broken = false;
  // Guarded by Lock: how large the file was when a whole pass met its end (-1 while
  // none did).
  int64_t EndedAt = -1;
  // Grows as the pass goes on, handing packets over or checking a join (guarded by
  // Lock): a read waiting for the index waits while it grows.
  size_t Seen = 0;
  size_t PendingFrom = SIZE_MAX;  // guarded by Lock: see film::TBuildFacts::Unsettled
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Bytes{0};
  // Matroska without cues, FLV: where the demultiplexer found each key frame (its
  // cluster, its tag) and its time (the stream's time base), in the order of the
  // packets, guarded by Lock. A seek by time finds a key frame from these at once
  // instead of scanning the file; a seek to a byte inside a Matroska cluster leaves
  // that demultiplexer lost.
  struct TPlace {
    int64_t PacketPos;  // the key frame's packet
    int64_t Pos;        // where the demultiplexer finds it
    int64_t Time;
  };
  std::vector<TPlace> Places;
  std::vector<film::TBuildFacts::TSeam> Seams;  // guarded by Lock
  // Guarded by Lock: what decoding the film's start once found (see
  // film::TBuildFacts::StartChecked), and whether that decoding still runs (no
  // frame has a settled place meanwhile).
  size_t StartChecked = 0;
  std::vector<size_t> NeverShown;
  bool StartPending = false;
  // Guarded by Lock: what is to be known of the film's start is known (it starts
  // afresh, or its decoding ended with what it learnt).
  bool StartKnown = false;
  // Guarded by Lock: where the sequence header changes (see TJoins), by the packet
  // that carries the new one, in the order of the packets.
  std::vector<std::pair<size_t, std::string>> Headers;
  // Guarded by Lock: a pass may go on from a key frame (see Run); false once one
  // that did met other packets there than the pass before.
  bool Resumes = true;
  // Guarded by Lock: the first packet whose frames have no settled place yet.
  size_t UnsettledFrom() const { return StartPending ? 0 : PendingFrom; }
  // Where frames are counted (see film::TContainerPolicy::Counts): the frame each key
  // frame is shown as, by its packet's number among the stream's packets, learnt by
  // decoding the film from its start once its packets are all handed over, in the
  // order of the packets; guarded by Lock. A read far into the film seeks to the key
  // frame before it instead of counting from the start.
  std::vector<std::pair<size_t, int64_t>> KeyShownAs;
  // Guarded by Lock: the pictures that decode showed in all (-1 until it reached the
  // file's end); whether it was started for the index as it is now (see
  // TMediaFile::LearnKeyFrames).
  int64_t ShownTotal = -1;
  bool Learning = false;
  bool Learnt = false;  // guarded by Lock: that decode has ended, whole or not
  // Guarded by Lock: a hash of each picture that decode showed (film::PictureHash),
  // frame k's at k, as a decoder on one thread shows them from the file's start:
  // ffmpeg's frames. Where a seek may land otherwise than that decode (frames are
  // counted, or the index met a start without a key frame, a join, damage), a read
  // returns a frame only where it is this picture. Cut back (Round counts how often)
  // where the decode starts again or goes on from a frame before the end.
  std::vector<uint64_t> ShownHashes;
  // Guarded by Lock: the packet each of those pictures was made of (its number among
  // the stream's packets; SIZE_MAX where the decoder did not tell), frame k's at k.
  std::vector<size_t> ShownPackets;
  // Guarded by Lock: whether each of those pictures came out whole, frame k's at k:
  // the decoder reported no error while making it and concealed nothing in it. A
  // read starts only at a key frame whose picture did (a damaged key frame's picture
  // is made of what the decoder held before it, which a seek to it does not give).
  std::vector<bool> ShownWhole;
  // Guarded by Lock: the time each of those pictures' packets carried in the file
  // (film::NoTime where it carried none), frame k's at k, by which a list's places
  // are mapped to the pictures the decoder shows; and how much trouble that decode
  // met (see film::SendTaking), the first cause to doubt a film.
  std::vector<int64_t> ShownPacketTimes;
  int64_t Troubles = 0;
  uint32_t Round = 0;
  size_t Drops = 0;  // guarded by Lock: how often packets were dropped (see DropFrom)

  // Where the container lists every packet (AVI, MP4) but the decoder may drop a
  // picture it held back where the sequence header changes: the list's packets, of
  // which the index is built. The pass then reads the header of each key frame
  // where the list places it (see CheckList), and hands over the list's packets as
  // far as it has checked them. Empty otherwise; set before the pass starts.
  std::vector<film::TPacketTimes> Listed;
  // The reader's own (not guarded): how many of Listed it has looked over for
  // damage (see TMediaFile::LookOverTo), and its look at their headers.
  size_t LookedOver = 0;
  std::unique_ptr<film::TPacketHeaders> LookingOver;
  // Under Lock, where the index is built of Listed: the seams the pass found and the
  // first packet whose frames have no settled place.
  void OnList(film::TBuildFacts& Facts) const;

  film::TBuildFacts Facts;  // what the index is built with besides the packets
  // The container's policy: the open film's, which the facts carry.
  const film::TContainerPolicy& Policy() const { return *Facts.Policy; }

  // The pass. One going on after a pass that broke, or that met the end of a file
  // that grew since, starts again at a whole key frame before where that one ended
  // where the container can be entered at a byte; from the file's start otherwise
  // (the demultiplexer finds its way only from there), reading the packets handed
  // over before again. It goes on after them.
  void Run(String FileName, int Stream, int32_t StallMs);
  // Learns ShownHashes, KeyShownAs (past what a decode before learnt) and
  // ShownTotal, counting the pictures the decoder shows from the file's start as a
  // read from there counts them; once the packets are all handed over, where a seek
  // may land otherwise than that decode (see TMediaFile::LearnKeyFrames).
  void LearnKeyFrames(String FileName, int Stream, int32_t StallMs);
  // One such decode: going on from the last key frame learnt (GoOn), or from the
  // file's start. False where going on could not (nothing learnt, a file that is
  // not what the pass read): the decode from the start is to be made.
  bool LearnFrom(const String& FileName, int Stream, int32_t StallMs, bool GoOn);
  ~TIndexer() {
    Stop = true;
    if (Thread.joinable()) Thread.join();
  }

 private:
  struct TJoins;
  // Where a pass goes on after one before it: its first packet, the number of the
  // stream's packets before it (0: the file's start), and the facts the pass before
  // handed over of the packets from it on, which the pass must meet again.
  struct TResume {
    size_t From = 0;
    int64_t Pos = -1;  // where the demultiplexer is sent: a few packets before it
    // Where seeks go through the places the pass found: the key frame's time, by
    // which the demultiplexer is sent to its place Pos; NoTime where it is sent to
    // the byte Pos.
    int64_t Time = film::NoTime;
    std::vector<film::TPacketTimes> Again;
  };
  // Under Lock: the key frame a pass going on after the Had packets handed over
  // starts from (the one before the last whole one, so that a join at the last is
  // checked as a pass from the start checks it), or From 0.
  TResume ResumePoint(size_t Had) const;
  // One pass, from Resume; false where what it read there is not what a pass before
  // handed over (nothing of it is handed over then).
  bool Pass(const String& FileName, int Stream, int32_t StallMs, bool Resume);
  // What the index keeps of a packet of the stream (FileSize: the file's, -1 when
  // not known). Foreign: the packets before it were foreign (see
  // film::TPacketTimes::Foreign), and whether it and those after it are.
  // Headers: the pass's look at the packets' NAL units and headers for damage.
  film::TPacketTimes FactsOf(const AVPacket& Packet, int64_t FileSize, bool& Foreign,
                             film::TPacketHeaders& Headers) const;
  // Notes where the demultiplexer found key frame Packet, where seeks go through
  // such places.
  void NotePlace(AVStream* St, const AVPacket& Packet);
  // How a hand-over leaves the pass.
  enum class TEnd { Going, Done, Broken };
  // Hands the packets read to the index and tells a waiting read how far the pass
  // has got, or how it ended.
  void HandOver(std::vector<film::TPacketTimes>& Batch, TEnd End);
  // Tells a waiting read that the pass goes on.
  void TellProgress();

 public:
  // The file is FileSize bytes now, fewer than a pass read: the packets past its
  // end are dropped, with the last one before it (it may be cut there: it is read
  // again), and what the pass found of them; the index is whole no longer. Only
  // while no pass runs (a pass that meets the end early ends broken by itself).
  void DropPast(int64_t FileSize);
  // The file grew past where a pass ended: its last packet, and those before it the
  // old end cut (they are read again), are dropped with what the pass found of them,
  // and the pass is to go on over what came (it is broken, not done). Only while no
  // pass runs.
  void Grew();

 private:
  // Drops the packets from Kept on and what the pass found of them, under Lock.
  void DropFrom(size_t Kept);
  // The pass over Listed: where a key frame's sequence header is another than the
  // one before it, the groups before it are decoded with it to learn which of their
  // pictures the decoder drops. It goes on from where one that broke ended.
  void CheckList(const String& FileName, int Stream, int32_t StallMs);
  // Decodes the list's packets From (a key frame) to Change (the key frame with
  // another header), noting the pictures of those from Key on: Seam tells which of
  // them the decoder shows, in its order, and which it drops. False where that
  // failed (Failed: on its input; otherwise the decoder failed or showed none of
  // those pictures, or the file holds other packets than the list).
  bool DroppedAt(const String& FileName, int Stream, int32_t StallMs, size_t From, size_t Key, size_t Change,
                 film::TBuildFacts::TSeam& Seam, bool& Failed);
};
