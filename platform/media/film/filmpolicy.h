// How the reader treats one kind of container otherwise than the rest, and what it
// must know of the stream's codec to index its packets: decided once when a film
// opens, held by the open film, and read by the indexer and the index.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;
struct AVFrame;
struct AVFormatContext;

namespace film {

// The few ways in which the reader treats one kind of container otherwise than the
// rest, decided once when a film opens: the code asks these, never the container's
// name.
struct TContainerPolicy {
  // Where the index comes from.
  enum class TListing {
    None,            // a pass of the indexer over the packets (Matroska, MPEG, FLV, Ogg...)
    ByDecodeTime,    // the container's list of frames, which keeps decoding times only (AVI)
    ByPresentation,  // that list, with presentation times from a pass over its tables (MP4, MOV)
  };
  // How a key frame is sought.
  enum class TSeek {
    ByTime,          // the demultiplexer's own seek by time (in a film of several
                     // parts, whose times repeat, by byte position)
    ByTimeAtPlaces,  // by time, through the places of the key frames the indexer found
                     // (a Matroska file without cues, FLV: the demultiplexer would scan;
                     // in a film of several parts, the place of the key frame itself)
    ByByte,          // by the byte position of the key frame's packet (MPEG streams,
                     // which have no index and find their way from any byte)
  };
  // How the times at places through the file are read for the count at open.
  enum class TProbe {
    None,      // the container cannot be read from a byte of its own choosing
    Packets,   // by the demultiplexer, from a byte
    Clusters,  // from the Matroska clusters found there (the demultiplexer, sent inside
               // a cluster, reads on to the file's end)
  };
  TListing Listing = TListing::None;  // where the list falls short, the indexer's pass
  TSeek Seek = TSeek::ByTime;
  TProbe Probe = TProbe::Packets;
  // AVI: a slot for every frame of the stream's length (a drop frame, left out of
  // the list, shows the picture before it).
  bool Slots = false;
  // MPEG streams: frames that are no key frames after a leap of the timestamps are
  // decoded to learn the order they are shown in (films joined by copying packets).
  bool CheckJoins = false;
  // Bare video streams: the times of the frames cannot tell them apart (the
  // demultiplexer guesses them from the packets' order), so frame k is found by
  // counting the pictures the decoder shows from a place whose count is known (the
  // file's start, or a key frame decoded through before).
  bool Counts = false;
  // MPEG program and transport streams: so where a join was found whose pictures the
  // decoder shows otherwise than their times say, and in a program stream (which
  // leaves some times out) where its parts join or its video is other than MPEG-1 or
  // MPEG-2 (whose pictures' times the decoder finds as the index does).
  bool CountsAtJoins = false;
  // MPEG streams: the last frame ends where the file does, and may be cut.
  bool LastMayBeCut = false;
  // FLV: each tag ends with its size, and a frame reaching past that is cut.
  bool TagSizeAfter = false;
};

// What indexing needs to know of the stream's codec.
struct TCodecFacts {
  // The decoder makes no picture of a cut packet (H.264 and HEVC with NAL lengths:
  // the last NAL reaches past the packet's end); other codecs show what it holds.
  bool CutIsNoFrame = false;
  // MPEG-1 and MPEG-2 video: the packets' picture and group headers are read.
  bool PictureHeaders = false;
  // MPEG-1, MPEG-2 and MPEG-4 part 2 video: where the sequence header changes (parts
  // of other sizes joined), the decoder starts afresh and may drop the pictures it
  // held back for reordering.
  bool HeaderChanges = false;
  // H.264, whose key frames' slices are read: 0 where its packets carry NAL units
  // after start codes (a transport or program stream, a bare stream), else the
  // bytes of the length before each (Matroska, MP4); -1 for other codecs.
  int H264Lengths = -1;
  // H.264 and HEVC with NAL units after start codes (a bare stream, an MPEG stream):
  // a packet that holds no unit of a picture (parameter sets alone, as a stream cut
  // after them ends with) makes none, and is no frame.
  bool StartCodeUnits = false;
  bool Hevc = false;
  // H.264 and HEVC whose NAL units come after their lengths (MP4, MOV, Matroska):
  // the bytes of each length; 0 for other streams. Such packets can be looked over
  // for damage without decoding them (see film::NalUnitsBroken).
  int NalLengths = 0;
  // The decoder holds pictures back to show them in another order than it decodes
  // them (B-frames).
  bool Reorders = false;
};

// The policy of the container Format has opened; LocalFile: read through our own
// calls from a file on disk (not a device or a stream of the libraries' own).
TContainerPolicy PolicyOf(const AVFormatContext* Format, bool LocalFile);
// The codec facts of the stream Par describes.
TCodecFacts CodecFactsOf(const AVCodecParameters* Par);
// Looks a stream's packets over for damage without decoding them: each packet's
// NAL units (see NalUnitsBroken) and its headers, read by FFmpeg's parser of the
// codec as the decoder reads them (a parameter set that is not there, a slice header
// out of range: the decoder may make no picture of such a packet). Only for H.264
// and HEVC with NAL lengths (see TCodecFacts::NalLengths); the packets are given
// in decoding order, from the stream's start or a key frame.
class TPacketHeaders {
 public:
  explicit TPacketHeaders(const AVCodecParameters* Par);
  ~TPacketHeaders();
  TPacketHeaders(const TPacketHeaders&) = delete;
  TPacketHeaders& operator=(const TPacketHeaders&) = delete;
  // Whether packet Data holds damage its units or headers show.
  bool Broken(const uint8_t* Data, int Size);

 private:
  int FLengths = 0;
  AVCodecContext* FCodec = nullptr;
  AVCodecParserContext* FParser = nullptr;
  std::atomic<int64_t> FErrors{0};
  std::vector<uint8_t> FPadded;
};

// Sets the threads Codec (allocated for its decoder, not yet opened) decodes on.
void ChooseThreads(AVCodecContext* Codec);
// Whether a decoded picture is a key frame.
bool IsKeyFrame(const AVFrame* Frame);
// Whether the decoder says a picture is not whole (it concealed damage in it).
bool Damaged(const AVFrame* Frame);
// Has the decoder of Codec (not yet opened) count every error it logs into Errors,
// which must outlive it: a decoder on several threads conceals damage without
// always marking the picture (and makes other pictures of it than one thread
// makes), but it always logs it.
void CountLoggedErrors(AVCodecContext* Codec, std::atomic<int64_t>* Errors);

}  // namespace film
