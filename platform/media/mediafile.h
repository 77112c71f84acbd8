// The platform's video reader: opens a video file (AVI and anything else FFmpeg's
// libraries can demultiplex and decode) or a capture device, tells its video
// stream's size, rate, duration and frame count, and decodes a frame by index or the
// next one in order as a bottom-up 24-bit device-independent bitmap (blue, green,
// red; rows padded to 32 bits) in the colours ffmpeg shows (the matrix and range the
// film states). The stream is the one ffmpeg shows (of several, the largest); its
// frames, and the size stated, are turned and mirrored as its display matrix asks (a
// phone's film shot upright), and every frame comes at the size stated, scaled where
// the stream changes size. A file's frames are found through an index: frame k is
// the k-th frame the decoder gives reading the file from its start. Where the
// container lists every frame (MP4, MOV, AVI) the index is taken from that list when
// the file opens (MP4 and MOV frames by the presentation times their composition
// offsets and edit list give; AVI keeps only decoding times, and a key frame's place
// is learnt from the decoder after a seek to it); elsewhere (Matroska, MPEG streams, FLV, Ogg...) a thread of the
// reader indexes the file's packets while it is read, and a frame beyond the indexed
// part waits for the indexer to reach it. A small file is indexed whole before it
// opens and has its exact count; a larger one opens with the count the time from its
// first frames to its end (read from its tail) gives at the mean interval of its first
// frames, guarded against timestamps that leap by the times at a few places through
// it, each stretch between them at the rate its frames come at where that is far
// from the first frames' (a film whose rate changes: a slow-motion part, a screen
// recording's idle stretch; a stretch where it changes is probed in its middle, in
// turn, within a budget of bytes) (the stated length, checked against the size,
// only where the end tells no time),
// and that count changes only by what the reader learns: a read of a frame at or past it
// raises it, a read the whole index has no frame for and a caller asking whether the
// index is whole make it exact. So a film opens with the same count in every run,
// however far its indexer got. A recording that starts where the decoder does not
// start afresh (inside a group, at a recovery point of an intra refresh) has its
// start decoded once from the file's first byte: its frames there are the pictures
// the decoder shows (an HEVC decoder shows those it makes before the first key
// frame; an H.264 decoder withholds them until a refresh is whole), so frame k is
// ffmpeg's frame k there too; a picture that may be made of what lacks its
// references, or of a packet the file ends inside, is decoded on one thread, as
// ffmpeg's is. Timestamps that start again (films
// joined end to end) begin a new part that follows the one before; where an MPEG
// stream's timestamps leap forward at a frame that is no key frame (films joined by
// copying their packets, the second starting inside a group), the indexer decodes
// that stretch once (a small leap only until two were found to be gaps of a variable
// rate) and the index holds the frames the decoder shows there, in its order. Where
// the times cannot tell frames apart (a bare elementary stream, a program stream
// that joins parts or holds video other than MPEG-1 and MPEG-2, a join the decoder
// shows otherwise than its times say), frame k is found by counting the pictures
// the decoder shows, each known by the packet it was made of, from the file's start
// or from a key frame whose picture's count a read learnt by decoding through it;
// the pictures the decoder drops where the picture's size changes are learnt by
// decoding that group once, and are no frames. A key frame of an
// MPEG stream is sought by its byte position, one of a Matroska file without cues
// or of an FLV file through the places the indexer found (in a film of several
// parts, whose times repeat, the place of that key frame itself); a read decodes
// from its own group or at most two before it (more than its own where a key frame
// just before the end shows no frame after it), and a bounded number of packets. An AVI stream
// keeps a slot for each frame of its length: a drop frame shows the picture before
// it. Every open, seek, decode and wait is limited by a stall: no progress for a
// time (for a local file at least a minute, as a busy machine is no stall: see
// film/stallclock.h). A local file is read by a thread of its own (film/filmstore.h):
// a read the storage blocks is left at that limit, and closing a film never waits
// for its storage. Every film with an index is decoded once from its start in the
// background, as ffmpeg decodes it on one thread (the check): a film is trusted, and
// read without waiting for it, until the reader has cause to doubt it, whatever its
// container: a decoder error or a concealed picture (the check's or a read's), a
// picture the decoder drops or withholds, a start that is not afresh, a list of
// frames that disagrees with the pictures the decoder shows. From then on a read of
// frame k returns a picture only where it is the one the check showed as frame k:
// it waits for the check to get there (within the limit) or fails; and where frames
// are known by their presentation times, the list's entries the check never showed
// leave the index. A read of the file that fails is no end of it: the index
// stays incomplete, and a later wait or read goes on from where it stopped. A file
// that shrinks while open (a read meets its end early, or a caller asks whether the
// index is whole) loses from its index what lies past its end: the index is whole
// no longer, the count is what is left, and a wait indexes the file as it is now.
// One that grows (a recording under way) has its index go on over what came, in an
// MPEG transport or program stream from a key frame near where it ended; once it
// was seen to grow, its end is the film's only after it went quiet for a while
// (GrowQuietMs), and till then a frame near the end that B-frames still to come
// would place otherwise is not given. A named pipe, or a device file, is read once as it comes, never opened again: its
// frames in order, none it has passed, whenever its writer pauses (a pause while it
// opens has its demultiplexer read again the bytes the open kept); one without a
// writer fails at the limit. The
// reader's units are in film/ beside this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtltypes.h"

struct AVInputFormat;
namespace film {
struct TIndex;
struct TPacketTimes;
}

// What the video stream says about itself. A field the file leaves open is 0.
struct TMediaStreamInfo {
  int32_t Width = 0;   // as the frames are shown (turned as the film asks)
  int32_t Height = 0;
  int32_t RateNum = 0;  // frames per second = RateNum / RateDen
  int32_t RateDen = 1;
  int64_t FrameCount = 0;
  int64_t DurationUs = 0;  // microseconds
  // Bits per pixel of the stored frames: their own for uncompressed video (8 for a
  // palettised stream, 16 for 5-5-5...), 24 for frames a codec decompresses.
  int32_t SourceBitCount = 24;
  int32_t SourceAlphaBits = 0;  // bits of alpha in those pixels, 0 when they have none
  String CodecName;   // FFmpeg's name of the codec ("rawvideo", "mjpeg", ...)
  uint32_t CodecTag = 0;  // the container's four-character code, 0 when none
};

// One decoded frame as a bottom-up 24-bit DIB.
struct TMediaFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RowSize = 0;     // bytes per row, a multiple of 4
  int64_t Index = -1;      // the frame's index in the stream
  int64_t TimeUs = 0;      // presentation time in microseconds from the stream's start
  std::vector<uint8_t> Bits;  // Height rows of RowSize bytes, bottom row first
};

class TMediaFile {
 public:
  TMediaFile();
  ~TMediaFile();
  TMediaFile(const TMediaFile&) = delete;
  TMediaFile& operator=(const TMediaFile&) = delete;

  // Opens FileName and the video stream ffmpeg would show of it. DeviceFormat, when not
  // empty, names a capture input of libavdevice ("video4linux2", "x11grab"...) and
  // FileName is then the device. False (and nothing stays open) on any failure.
  bool Open(const String& FileName, const String& DeviceFormat = String());
  void Close();
  bool IsOpen() const;
  // The count: see the top of this file.
  const TMediaStreamInfo& Info();
  // Whether the index holds every frame of the file (always for a file whose
  // container lists them; for the others once the indexing pass has ended). The
  // count is exact from then on.
  bool IndexComplete();
  // Waits for the indexing pass to end (or to stall); true when the index is whole,
  // and the count is then exact. A pass that ended on an error or a stall (a read
  // of the file failed) leaves the index incomplete and the count open: a later
  // wait, or a read that waits, goes on from where it stopped.
  bool WaitForIndex();
  // Waits for that index and for the decode that checks the film from its start
  // (see the top of this file) to end; true when it did (from then on every read of
  // a doubted film is checked against its pictures, and the count is ffmpeg's).
  bool WaitForPictures();
  // Bytes read from the file so far by the reader and by its indexer.
  int64_t BytesRead() const;
  int64_t IndexerBytesRead() const;
  // Pictures the decoder gave the reader so far (not the indexer's): what the reads
  // cost in decoding.
  int64_t PicturesDecoded() const;

  // Decodes frame Index (0 first). False when Index is outside the stream or the
  // frame cannot be decoded within the time limit; Frame is then unchanged.
  bool ReadFrame(int64_t Index, TMediaFrame& Frame);
  // Decodes the frame after the last one read or asked for (the first after Open):
  // a frame that cannot be decoded fails alone, and the next call goes past it.
  // False at the end of the stream or on an error.
  bool ReadNextFrame(TMediaFrame& Frame);
  // The index ReadNextFrame reads.
  int64_t NextIndex() const { return FNextIndex; }

  // Longest time opening, seeking or decoding may go without data or a frame
  // (milliseconds): a stall, not a total time. For a local file at least a minute,
  // as a busy machine is no stall (see film/stallclock.h).
  int32_t TimeLimitMs = 2000;
  // Longest time the indexer may go without a packet, as TimeLimitMs. A read
  // waiting for it waits while it shows any sign of work (a packet, a frame
  // decoded to check a join) and until it ends.
  int32_t IndexLimitMs = 10000;
  // How long a file seen to grow while open (a recording under way) must go without
  // growing before its end is the film's (milliseconds). Until then its index is not
  // whole, and a frame near its end whose place packets still to come may change
  // (B-frames written after it) is not given: a read of it waits for the file to
  // grow far enough or to go quiet this long, and a wait for the index waits this
  // long at most for it to go quiet.
  int32_t GrowQuietMs = 2000;
  // Why the last Open failed where the file could not be opened (an errno value,
  // kept as the thread's last file error too); 0 when it opened, or failed for
  // another reason. ETIMEDOUT: the file's storage did not answer within the limit;
  // EHOSTDOWN: the open was refused at once, as the storage the file lies on holds
  // as many calls as it may that it left unanswered (see film/filmstore.h).
  int32_t OpenError() const { return FOpenError; }

  // Told while a read waits, for the check to show its frame (a doubted film's, see
  // the top of this file) or for the indexer to reach it (a large film read before
  // its index is whole; a recording under way, until its end settles): how far the
  // check or the indexer has got towards it (0 to 99), as the wait begins and again
  // at least every WaitTellMs while it lasts. False ends the wait at once: the read
  // fails, the frame held before stays, and the check and the indexer go on for
  // later reads. Called on the reading thread, with nothing of the reader's locked.
  std::function<bool(int32_t Percent)> OnWait;
  static constexpr int32_t WaitTellMs = 50;

  // Failing storage, for tests: while it is 0 or more, every read of a local
  // film's file (the reader's and its indexer's) from that byte on fails with EIO.
  static std::atomic<int64_t> FailReadsFrom;
  // A slow check, for tests: while it is 0 or more, the decode that checks a film
  // from its start stops once it has shown that many pictures (those handed over),
  // until it is set back to -1 or the film closes.
  static std::atomic<int64_t> HoldCheckAt;
  // A slow indexer, for tests: while it is 0 or more, the pass over a film's packets
  // stops once it has handed that many over, until it is set back to -1 or the film
  // closes; a film opened meanwhile opens as a large one does, once its first frame
  // has its place, whatever its size.
  static std::atomic<int64_t> HoldIndexAt;

 private:
  struct TState;
  struct TIndexer;
  static bool OpenInput(TState& S, const String& FileName, const AVInputFormat* Input);
  // Decodes frames until frame Index, from where the decoder is: at a known frame
  // (Clean) or after a seek. Earlier when decoding must start before that seek.
  enum class TFound { Yes, Earlier, No };
  TFound DecodeTo(int64_t Index, bool Clean, int32_t& Packets);
  bool ReadIndexed(int64_t Entry);
  // Timed: the frame carries its own time, not one the decoder guessed.
  bool SoughtKeyAt(int64_t Position, bool Timed);
  // Whether a picture that is no key frame, the first the decoder shows after a seek,
  // at entry Position, is where decoding starts (see TState::ShowsOnlyWhole).
  bool WholeAfterSeek(int64_t Position) const;
  // Makes the index settle the place of index entry Entry, waiting for the indexer
  // while it makes progress; false when the file has no such frame.
  bool Settle(int64_t Frame);
  // Starts the indexer's pass again where it broke; false when it did not.
  bool ResumeIndexer();
  // Waits while the indexer's pass goes on until Enough() holds (asked under its
  // lock) or the pass has read the whole file; false when it broke, or showed no
  // sign of work for its stall limit.
  // Where the read's caller is told (OnWait), it is told how far the pass is
  // (Percent, asked under its lock) and may end the wait (see GaveUpWaiting).
  bool WaitIndexer(const std::function<bool()>& Enough, const std::function<int32_t()>& Percent = nullptr);
  // Tells the read's caller of its wait (OnWait), where one is told; false where
  // the caller ends it, which the read then ends with (FGaveUp).
  bool TellWait(int32_t Percent);
  // How far the indexer has read the file, 0 to 99 (under its lock).
  int32_t IndexedPercent() const;
  void Rebuild();
  // Where a container's list of packets Listed may hold pictures the decoder drops,
  // a pass checks it (see TIndexer::Listed), and the index is built anew as it
  // goes on.
  void CheckListedChanges(std::vector<film::TPacketTimes> Listed);
  // Where no pass checks a listed film, its packets are handed to the indexer as
  // all there is, so that the decode that learns its pictures checks it (see
  // LearnKeyFrames).
  void CheckByDecoding(std::vector<film::TPacketTimes> Listed);
  // Finds what the decoder's times are more than the index's decoding times.
  void Calibrate();
  // Drops a whole index's last entry when it is a cut packet the decoder makes no
  // picture of.
  void DropPicturelessEnd();
  void SyncCount();
  int64_t EstimateFrames(int64_t Stated);
  bool ReadCounted(int64_t Index);
  // Frame Index of a film whose frames are found by counting what the decoder
  // shows (see film::TContainerPolicy::Counts), and the count from where the
  // decoder is: at the file's start (FromStart) or after a seek to a key frame.
  bool ReadByCount(int64_t Index);
  TFound CountTo(int64_t Index, bool FromStart, int32_t& Packets);
  // The decoder has shown every frame: the film has Total.
  void CountedAll(int64_t Total);
  // Where a seek may land otherwise than a decode from the start (see
  // film::TIndex::Unsure) and the index is whole, the background pass goes on to
  // learn the film's pictures (a hash of each), the frame of each key frame and the
  // film's count, by decoding the film from its start (once for the index); what it
  // learnt is taken as reads learn it (see filmlearn.cpp).
  void LearnKeyFrames();
  void TakeKeyFrames();
  // Whether the picture the decoder gave is the one that decode showed as Frame: 1
  // it is, 0 it is not, -1 that decode has not shown it yet.
  int AsLearnt(int64_t Frame) const;
  // Whether that decode showed a picture made of damage (an error, a concealed
  // part) among pictures From to To.
  bool BrokenIn(int64_t From, int64_t To) const;
  // Whether the reader has cause to doubt that a seek lands where a decode from the
  // film's start would: the index is unsure of it, or the film gave cause (see
  // FDoubt).
  bool Doubted() const;
  // A film whose container lists its packets is sure until they give cause to
  // doubt it, but a picture dropped anywhere before a frame numbers it otherwise:
  // before frame Index of such a film is read, its packets up to the end of the
  // frame's group are looked over for damage without decoding them (see
  // film::NalUnitsBroken; H.264 and HEVC), once, at the speed of reading; damage
  // met doubts the film. False where the read cannot go on: its caller gave it up
  // (FGaveUp), or the file could not be read.
  bool LookOverTo(int64_t Index);
  // Waits, within the read's limit, for the decode that learns the film's pictures
  // to have shown Entry (a counted film's), or to end: 1 where it has shown it, 0
  // where it has not (it ended before, or stalled), -1 where no such decode runs
  // (a recording found by its times, followed as it grows), GaveUp where OnWait
  // ended the wait.
  static constexpr int GaveUp = -2;
  int WaitLearnt(int64_t Entry);
  // Where the pictures that decode showed are fewer than the index's entries, or
  // others, the entries it never showed leave the index (a list's places mapped to
  // the decoder's pictures), where every picture it showed is an entry's.
  void MapToShown(const std::vector<int64_t>& Shown);
  // The film gave cause to doubt it: every read from then on is checked.
  void Doubt();
  // Moves the decoder to the index's key frame Key (counted among the key frames).
  bool SeekToKey(int64_t Key);
  // Sends the demultiplexer to the place where the indexer found key frame Key, by
  // its own time, in a film of several parts whose times repeat; its result.
  int SeekAtPlaceOf(int64_t Key);
  // Opens the file again, at its start (not for a device).
  bool Reopen();
  // Follows a file that shrank since its index was made: what lies past its new end
  // goes from the index, which is whole no longer, and the count is what is left;
  // false when it did not shrink (or a pass still reads it, which then ends broken).
  bool FollowShrink();
  // Whether the indexer's pass has read the file to its end.
  bool PassDone();
  // Whether the file was seen to grow within the last GrowQuietMs (looking at it
  // again where it was seen to grow before).
  bool Growing();
  // The file's size now (-1 when not known), noting whether it grew.
  int64_t NoteSize();
  // Follows a file that grows, indexing what comes, for at most Ms (with Once, until
  // it has indexed what came once): true once it has gone quiet (its index is whole
  // then, or a pass that broke goes on).
  bool FollowGrowth(int32_t Ms, bool Once);
  // Keeps the decoded frame as index entry Entry, the last one read.
  bool KeepFrame(int64_t Entry);
  std::unique_ptr<TState> F;
  std::unique_ptr<film::TIndex> FIndex;  // empty for a device and a stream of no stated length
  // The background pass, for a container without a full index (or the check of a
  // listed film's key frames).
  std::unique_ptr<TIndexer> FIndexer;
  TMediaStreamInfo FInfo;
  int64_t FEstimate = 0;  // the count the film opened with before its index was whole
  int64_t FFileSize = -1;  // the size of the file the index was made of, -1 when not known
  // The file's size when the reader last looked, and when (a steady clock's
  // milliseconds) it last saw it larger than before; -1 while it never did.
  int64_t FSeenSize = -1;
  int64_t FGrewAtMs = -1;
  int64_t FLastEntry = -1;  // the index entry of FLast
  // Where frames are counted: the frame the decoder showed of each of the stream's
  // packets (-1: not known yet), learnt while decoding on from a known place; and
  // how many the decoder shows in all, once it decoded to the end (-1 before).
  std::vector<int64_t> FShownAs;
  int64_t FShownTotal = -1;
  size_t FKeysTaken = 0;  // the key frames' counts taken from the background pass
  // The hashes of the pictures that decode showed, frame k's at k, as far as taken;
  // the round of its learning they were taken in (see TIndexer::Round).
  std::vector<uint64_t> FHashes;
  uint32_t FRound = 0;
  // How often the index was mapped to the pictures the check showed (see
  // MapToShown): an entry fixed before a map is none of the index after it.
  uint32_t FMapped = 0;
  // Whether each of those pictures came out whole (see TIndexer::ShownWhole), as
  // far as taken.
  std::vector<bool> FWhole;
  // Where frames are counted: the key frames (by packet) that a decoder sought there
  // shows otherwise than the decode from the start, which no read seeks to.
  std::vector<bool> FNoSeek;
  // Elsewhere the key frames (by entry) whose picture a decoder on one thread sought
  // there made otherwise than that decode (damage in it concealed from the pictures
  // before it, which a seek does not give), which no read starts at.
  std::vector<bool> FNoSeekAt;
  // And, where the check showed damage, for each key frame (by entry) the frames a
  // decode from it on one thread, its decoder fresh, was found to make otherwise than
  // that decode, ascending: how damage is concealed hangs on what the decoder went
  // through before, so the same key frame may give one frame right and the next
  // wrong. A read of one of those frames starts at another key frame.
  std::vector<std::vector<int64_t>> FOtherFrom;
  size_t FOtherCount = 0;  // the frames FOtherFrom holds, all key frames together
  // For each frame (by entry), how many key frames were found to give it otherwise
  // (up to 255): where damage is concealed from what the decode went through since
  // long before, no key frame near it gives it, and a read of a frame two gave
  // otherwise decodes from the film's start at once.
  std::vector<uint8_t> FOtherKeys;
  bool OtherFrom(int64_t KeyEntry, int64_t Entry) const;
  // Keeps Entry among the frames the key frame the last seek went to gives otherwise.
  void NoteOther(int64_t Entry);
  // A decoder on several threads made another picture than that decode: the film's
  // pictures hang on the threads (damage), and are read on one.
  bool FThreadsDiffer = false;
  // A cause to doubt the film was found since it opened, whatever its container: a
  // decoder error or a concealed picture (a read's or the learning decode's), a
  // picture dropped or withheld, a list of frames that disagrees with the pictures
  // the decoder gives. From then on a read returns a frame only where its picture
  // is the one the decode from the start showed as that frame.
  bool FDoubt = false;
  int64_t FTroubles = 0;  // what the reader's decoder met (see film::SendTaking)
  std::atomic<int64_t> FBytes{0};  // bytes the reader has read from the file
  int64_t FPictures = 0;  // pictures the decoder gave the reader
  int64_t FNextIndex = 0;  // the frame ReadNextFrame gives
  // The caller of the read under way ended one of its waits (see OnWait): the read
  // fails at once, and the next asks for the same frame.
  bool FGaveUp = false;
  int32_t FOpenError = 0;
  // The frame read last: asked for again, it is not decoded again.
  TMediaFrame FLast;
};
