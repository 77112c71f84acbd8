// The count a film opens with before its index is whole: from the times read at a
// few places through the file and at its end (Matroska's from its clusters), at the
// frame interval of its first packets, or at the rate its frames come at a place
// where that is far from it (a film whose rate changes).
#include "mediafile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "filmindexer.h"
#include "filminput.h"
#include "filmstate.h"

using namespace film;

namespace {

// A time of the stream at a place in the file, and how its frames come there: the
// interval between them and the bytes of the file each takes (0 where not known),
// and the bytes of the first frame seen there that is no key frame (0 where none).
// Where its first frames come far slower than the rest it read (the last frames
// of a still stretch at a frame a second), Lead of them are counted as they come,
// LeadTime from its time on, and the interval is that of the rest.
struct TTimeAt {
  int64_t Pos;
  int64_t Time;
  double Interval = 0;
  double FrameBytes = 0;
  int64_t SeenBytes = 0;
  int64_t Lead = 0;
  int64_t LeadTime = 0;
  // Packets foreign to the stream's codec were met there (another codec's stream
  // joined to it: see film::TPacketTimes::Foreign), whose times are none of its.
  bool Foreign = false;
};

// A frame of a run read at a place: its time, where it lies in the file, its bytes
// there and whether it is a key frame.
struct TFrameAt {
  int64_t Time;
  int64_t Pos;
  int64_t Bytes;
  bool Key;
};

// The frames read after a place to learn their rate there, at most and at least,
// and the bytes read on for them at most: at each place probed, and where a slow
// part may lie (its frames large).
constexpr size_t RateFrames = 10, FewestRateFrames = 6;
constexpr int64_t RateBytes = int64_t{3} << 17, MoreRateBytes = int64_t{3} << 19;

// The frames read for a rate within Bytes: as few as give one where the frames are
// read on for further (each of them counts for the bytes read at open).
size_t FramesForRate(int64_t Bytes) { return Bytes > RateBytes ? FewestRateFrames + 1 : RateFrames; }

// Whether Run's frames are too large for enough of them to be read within Bytes
// (the heavy opening of a film, whose every frame counts for the bytes read at
// open), judged by its first frame that is no key frame.
bool TooLargeForRate(const std::vector<TFrameAt>& Run, int64_t Bytes) {
  for (const TFrameAt& f : Run)
    if (!f.Key) return f.Bytes * static_cast<int64_t>(FewestRateFrames - 1) > Bytes;
  return false;
}

// Learns At's interval and bytes per frame from Run, frames in the order of the
// file. The interval is the median of the first steps between their times in
// order (with Latest the last ones, for a place at the run's end), so that neither
// the ragged ends a decoder's reordering leaves nor a gap of a variable rate
// counts, and a run across a change of rate gives the rate at the place. Nothing
// is learnt from too few frames.
void LearnRate(const std::vector<TFrameAt>& Run, TTimeAt& At, bool Latest = false) {
  const auto seen = std::find_if(Run.begin(), Run.end(), [](const TFrameAt& F) { return !F.Key; });
  if (seen != Run.end()) At.SeenBytes = seen->Bytes;
  if (Run.size() < FewestRateFrames) return;
  std::vector<int64_t> times;
  int64_t low = Run.front().Pos, high = low;
  for (const TFrameAt& f : Run) {
    times.push_back(f.Time);
    low = std::min(low, f.Pos);
    high = std::max(high, f.Pos);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.size() < FewestRateFrames) return;
  std::vector<int64_t> steps;
  for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
  constexpr size_t Steps = FewestRateFrames - 1, NearSteps = 3;
  if (Latest) steps.erase(steps.begin(), steps.end() - Steps);
  else steps.resize(Steps);
  auto median = [](std::vector<int64_t> Of) {
    std::nth_element(Of.begin(), Of.begin() + Of.size() / 2, Of.end());
    return static_cast<double>(Of[Of.size() / 2]);
  };
  // A run that reaches a change of rate (a still stretch at a frame a second
  // ending just after the place) tells the rate at the place by its steps nearest
  // to it, where they differ from the run's by far more than a variable rate's gaps.
  double all = median(steps);
  constexpr double Change = 4;
  if (!Latest) {
    size_t lead = 0;
    while (lead + 1 < NearSteps && static_cast<double>(steps[lead]) > Change * all) ++lead;
    if (lead > 0 && times[lead] > At.Time) {
      At.LeadTime = times[lead] - At.Time;
      At.Lead = std::count_if(times.begin(), times.end(),
                              [&](int64_t T) { return T >= At.Time && T < times[lead]; });
      steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(lead));
      all = median(steps);
    }
  }
  const double near = median(Latest ? std::vector<int64_t>(steps.end() - NearSteps, steps.end())
                                    : std::vector<int64_t>(steps.begin(), steps.begin() + NearSteps));
  At.Interval = near > Change * all || all > Change * near ? near : all;
  At.FrameBytes = static_cast<double>(high - low) / static_cast<double>(Run.size() - 1);
}

// The mean interval between the sorted Times of a film's first packets, the gaps
// of a variable rate counted, a change of rate inside them not: steps far above
// the median one (a still stretch at a frame a second begun among them, or one
// they begin with) are left out, as they tell the rate of another part.
double OpeningInterval(const std::vector<int64_t>& Times) {
  std::vector<int64_t> steps;
  for (size_t i = 1; i < Times.size(); ++i) steps.push_back(Times[i] - Times[i - 1]);
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  constexpr int64_t FarSteps = 8;
  int64_t sum = 0, kept = 0;
  for (const int64_t step : steps)
    if (median <= 0 || step <= FarSteps * median) {
      sum += step;
      ++kept;
    }
  return static_cast<double>(sum) / static_cast<double>(kept);
}

// A Matroska element's number (an ID with its length marker kept, or a size without
// it) at Data[At]; its length in bytes, 0 where none fits.
int EbmlNumber(const std::vector<uint8_t>& Data, size_t At, bool KeepMarker, uint64_t& Value) {
  if (At >= Data.size() || Data[At] == 0) return 0;
  int length = 1;
  while (!(Data[At] & (0x80 >> (length - 1)))) ++length;
  if (At + length > Data.size()) return 0;
  Value = KeepMarker ? Data[At] : Data[At] & (0xFF >> length);
  for (int i = 1; i < length; ++i) Value = (Value << 8) | Data[At + i];
  return length;
}

// Reads up to Bytes of File from From on (less at its end or on an error), counted.
std::vector<uint8_t> ReadFileAt(const TFileIO& File, int64_t From, int64_t Bytes) {
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(0, std::min(Bytes, File.Size - From))));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = File.ReadAt(data.data() + got, data.size() - got, From + static_cast<int64_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  if (File.Counter) File.Counter->fetch_add(static_cast<int64_t>(got));
  return data;
}

// The element at Data[At]: its ID and size, At moved to its data; false where its
// head does not fit.
bool EbmlElement(const std::vector<uint8_t>& Data, size_t& At, uint64_t& Id, uint64_t& Size) {
  const int n = EbmlNumber(Data, At, true, Id);
  if (!n) return false;
  const int m = EbmlNumber(Data, At + n, false, Size);
  At += n + m;
  return m > 0;
}

// The number of the Nth video track (0 first) of a Matroska file, from its list of
// tracks (Tracks, 16 54 AE 6B, in the segment before the first cluster; each entry
// AE holds its number D7 and its type 83, 1 for video), as its blocks name it: the
// demultiplexer does not tell it. -1 where the file's first bytes do not hold it.
int64_t MatroskaVideoTrack(const TFileIO& File, int Nth) {
  const std::vector<uint8_t> data = ReadFileAt(File, 0, int64_t{1} << 15);
  size_t at = 0;
  uint64_t id = 0, size = 0;
  if (!EbmlElement(data, at, id, size) || id != 0x1A45DFA3 || size > data.size() - at) return -1;
  at += size;
  if (!EbmlElement(data, at, id, size) || id != 0x18538067) return -1;  // the segment, entered
  while (EbmlElement(data, at, id, size) && id != 0x1F43B675 && size <= data.size() - at) {
    if (id != 0x1654AE6B) {
      at += size;
      continue;
    }
    int seen = 0;
    for (const size_t end = at + size; at < end && EbmlElement(data, at, id, size) && at <= end && size <= end - at;
         at += size) {
      if (id != 0xAE) continue;
      int64_t number = -1, type = -1;
      uint64_t field = 0, fieldSize = 0;
      const size_t entryEnd = at + size;
      for (size_t p = at; p < entryEnd && EbmlElement(data, p, field, fieldSize) && p <= entryEnd &&
                          fieldSize <= entryEnd - p;
           p += fieldSize) {
        if ((field != 0xD7 && field != 0x83) || fieldSize > 7) continue;
        int64_t value = 0;
        for (size_t i = 0; i < fieldSize; ++i) value = (value << 8) | data[p + i];
        (field == 0xD7 ? number : type) = value;
      }
      if (type == 1 && seen++ == Nth) return number;
    }
    return -1;
  }
  return -1;
}

// The cluster starting at Data[At] (Data read from the file's byte Base): its time,
// and with Greatest the greatest time of its blocks (as far as Data holds it; of any
// track, as the tracks run side by side). Run, when given, takes the blocks of
// track Track in it, as far as Data holds them (the first Most without Greatest; a
// block of a group is taken for no key frame). Next, when given, takes where the
// cluster ends (where the next one starts), 0 where Data ends first or the blocks
// taken end the reading. -1 when no cluster starts there.
int64_t MatroskaCluster(const std::vector<uint8_t>& Data, size_t At, int64_t Base, bool Greatest, int64_t Track,
                        std::vector<TFrameAt>* Run, size_t Most = RateFrames, size_t* Next = nullptr) {
  uint64_t id = 0, size = 0;
  if (Next) *Next = 0;
  if (EbmlNumber(Data, At, true, id) != 4 || id != 0x1F43B675) return -1;
  size_t at = At;
  if (!EbmlElement(Data, at, id, size)) return -1;
  const bool whole = size <= Data.size() - at;
  const size_t end = std::min(Data.size(), whole ? at + size : Data.size());
  // The timestamp comes first (CRC-32 may precede it).
  int64_t time = -1, greatest = -1;
  while (at < end) {
    const size_t head = at;
    if (!EbmlElement(Data, at, id, size)) break;
    if (id == 0xE7 && size <= 7 && at + size <= end) {
      uint64_t value = 0;
      for (size_t i = 0; i < size; ++i) value = (value << 8) | Data[at + i];
      time = static_cast<int64_t>(value);
      if (!Greatest && !Run) return time;
    } else if (id == 0xA0) {
      continue;  // a block group: its block is among its children
    } else if ((id == 0xA3 || id == 0xA1) && time >= 0) {
      uint64_t track = 0;
      const int t = EbmlNumber(Data, at, false, track);
      if (t && at + t + 2 <= end) {
        const auto rel = static_cast<int16_t>((Data[at + t] << 8) | Data[at + t + 1]);
        greatest = std::max(greatest, time + rel);
        if (Run && static_cast<int64_t>(track) == Track) {
          const bool key = id == 0xA3 && at + t + 2 < end && (Data[at + t + 2] & 0x80);
          Run->push_back({time + rel, Base + static_cast<int64_t>(head), static_cast<int64_t>(size), key});
          if (!Greatest && Run->size() >= Most) break;
        }
      }
    } else if (id == 0x1F43B675) {
      // The next cluster (this one's size unknown, as written live).
      if (Next) *Next = head;
      break;
    }
    if (size > end - at) break;
    at += size;
    if (at == end && whole && Next) *Next = end;
  }
  return Greatest ? std::max(time, greatest) : time;
}

// The Matroska demultiplexer, sent to a byte inside a cluster, reads on to the end
// of the file to find its way: the clusters are found here instead. A cluster is
// its ID (1F 43 B6 75), its size and its timestamp (E7) first; its blocks (A3, or A1
// inside a group A0) carry their track and a time relative to it. The times are in
// the segment's timestamp unit, which is the stream's time base. Where Track (the
// number of the stream's track) is not -1, each time comes with the rate of the
// track's blocks after it, read on for at most RunBytes.
std::vector<TTimeAt> MatroskaTimesThroughFile(const TFileIO& File, const std::vector<int64_t>& Places, bool WithEnd,
                                              int64_t Track, int64_t RunBytes) {
  auto isCluster = [](const std::vector<uint8_t>& Data, size_t At) {
    return Data[At] == 0x1F && Data[At + 1] == 0x43 && Data[At + 2] == 0xB6 && Data[At + 3] == 0x75;
  };
  std::vector<TFrameAt> run;
  std::vector<TFrameAt>* const withRun = Track >= 0 ? &run : nullptr;
  std::vector<TTimeAt> points;
  // The first cluster after each place is looked for a piece at a time, not far: a
  // place with none near it (clusters are up to 5 MB apart) is left out. Its rate
  // is learnt from the blocks that follow, read on for only as far as needed.
  constexpr int64_t Piece = int64_t{1} << 18, Reach = int64_t{1} << 20, Header = 64;
  const size_t most = FramesForRate(RunBytes);
  for (const int64_t from : Places) {
    std::vector<uint8_t> data;
    size_t searched = 0;
    bool found = false;
    while (!found && static_cast<int64_t>(data.size()) < Reach) {
      const std::vector<uint8_t> more = ReadFileAt(File, from + static_cast<int64_t>(data.size()), Piece);
      if (more.empty()) break;
      data.insert(data.end(), more.begin(), more.end());
      const bool all = from + static_cast<int64_t>(data.size()) >= File.Size;
      for (; searched + 4 <= data.size() && (all || searched + Header <= data.size()); ++searched) {
        if (!isCluster(data, searched)) continue;
        run.clear();
        const int64_t t = MatroskaCluster(data, searched, from, false, Track, withRun, most);
        if (t < 0) continue;
        // The blocks after the time, through the clusters that follow (a slow
        // part's clusters hold a few frames each).
        auto readRun = [&] {
          run.clear();
          for (size_t at = searched, next = 0; run.size() < most; at = next)
            if (MatroskaCluster(data, at, from, false, Track, withRun, most, &next) < 0 || next == 0) break;
        };
        if (withRun) readRun();
        for (;;) {
          const int64_t missing = static_cast<int64_t>(searched) + RunBytes - static_cast<int64_t>(data.size());
          if (!withRun || run.size() >= most || missing <= 0 || TooLargeForRate(run, RunBytes)) break;
          const std::vector<uint8_t> rest =
              ReadFileAt(File, from + static_cast<int64_t>(data.size()), std::min(missing, Piece));
          if (rest.empty()) break;
          data.insert(data.end(), rest.begin(), rest.end());
          readRun();
        }
        TTimeAt point{from + static_cast<int64_t>(searched), t};
        LearnRate(run, point);
        points.push_back(point);
        found = true;
        break;
      }
    }
  }
  if (!WithEnd) return points;
  // The last cluster of the file's end with a time, and the blocks after it. The
  // blocks of the clusters before it count for the rate too where it holds few
  // (a slow part's clusters hold few large frames): the end is read further back
  // for them, up to a few megabytes.
  constexpr int64_t RateWindow = int64_t{4} << 20;
  std::vector<uint8_t> data;
  int64_t from = File.Size, last = -1;
  run.clear();
  for (int64_t window = int64_t{1} << 20; from > 0 && window <= (int64_t{16} << 20); window *= 2) {
    const int64_t start = std::max<int64_t>(0, File.Size - window);
    std::vector<uint8_t> more = ReadFileAt(File, start, from - start);
    const size_t fresh = more.size();
    more.insert(more.end(), data.begin(), data.end());
    data = std::move(more);
    from = start;
    for (size_t at = std::min(fresh + 3, data.size() >= 4 ? data.size() - 4 : 0) + 1; at-- > 0;) {
      if (at + 4 > data.size() || !isCluster(data, at)) continue;
      std::vector<TFrameAt> blocks;
      const int64_t t = MatroskaCluster(data, at, start, true, Track, withRun ? &blocks : nullptr);
      if (t < 0) continue;
      if (last < 0) last = t;
      run.insert(run.begin(), blocks.begin(), blocks.end());
      if (run.size() >= RateFrames) break;
    }
    if (last >= 0 && (!withRun || run.size() >= FewestRateFrames || window >= RateWindow)) break;
  }
  if (last < 0) return {};
  TTimeAt point{File.Size, last};
  if (run.size() > RateFrames) run.erase(run.begin(), run.end() - RateFrames);
  LearnRate(run, point, true);
  points.push_back(point);
  return points;
}

// Reads the stream's times at places of a file (a container that lists no frames,
// opened afresh and read by byte position).
struct TTimesProbe {
  String FileName;
  TContainerPolicy::TProbe Probe;
  int StreamId;        // the stream's id (a transport stream's PID)
  int64_t Track = -1;  // a Matroska stream's track number, -1 where not known
  AVRational TimeBase;
  int32_t StallMs;
  std::atomic<int64_t>* Counter;
  bool H264StartCodes = false;  // an H.264 stream of NAL units after start codes

  // The first time after each of Places that has one near it, and with WithEnd the
  // greatest time of its end; with RunBytes (0 for none) each with the rate of the
  // frames there, read on for at most that many bytes. The end is read from the
  // last megabyte (more where that holds no frame of the stream), as FFmpeg finds a
  // transport stream's duration. Empty where the container cannot be read from a
  // byte of its own choosing (Probe), or its end, asked for, holds no time.
  std::vector<TTimeAt> operator()(const std::vector<int64_t>& Places, bool WithEnd, int64_t RunBytes) const;
};

std::vector<TTimeAt> TTimesProbe::operator()(const std::vector<int64_t>& Places, bool WithEnd, int64_t RunBytes) const {
  std::vector<TTimeAt> points;
  TPass r(StallMs);
  if (Probe == TContainerPolicy::TProbe::None || !r.Open(FileName, -1, false, Counter) || !r.In.IO) return points;
  AVFormatContext* format = r.In.Format;
  const int64_t size = r.In.File.Size;
  if (Probe == TContainerPolicy::TProbe::Clusters)
    return MatroskaTimesThroughFile(r.In.File, Places, WithEnd, RunBytes > 0 ? Track : -1, RunBytes);
  std::vector<TFrameAt> run;
  bool foreign = false;
  // Reads from From on, at most Limit bytes to a time (to the end when Limit is 0):
  // the first time of the stream, or with Greatest the greatest one. With RunBytes, the
  // frames after the first (as many as FramesForRate, or RunBytes on) are kept in
  // run, or with Greatest the last RateFrames. Foreign tells whether a packet of the
  // stream read was foreign to its codec.
  auto timeFrom = [&](int64_t From, int64_t Limit, bool Greatest) -> int64_t {
    int64_t found = AV_NOPTS_VALUE;
    run.clear();
    foreign = false;
    if (av_seek_frame(format, -1, From, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) < 0) return found;
    for (;;) {
      r.Touch();
      if (Limit > 0 && found == AV_NOPTS_VALUE && r.In.File.Pos - From > Limit) break;
      if (!Greatest && !run.empty() && (r.In.File.Pos - run.front().Pos > RunBytes || TooLargeForRate(run, RunBytes)))
        break;
      if (av_read_frame(format, r.Packet) < 0) break;
      const AVStream* st = format->streams[r.Packet->stream_index];
      if (H264StartCodes && st->id == StreamId && ForeignToH264(r.Packet->data, r.Packet->size) >= 0) foreign = true;
      int64_t t = r.Packet->pts != AV_NOPTS_VALUE ? r.Packet->pts : r.Packet->dts;
      if (st->id == StreamId && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && t != AV_NOPTS_VALUE &&
          !(r.Packet->flags & AV_PKT_FLAG_CORRUPT)) {
        t = av_rescale_q(t, st->time_base, TimeBase);
        if (found == AV_NOPTS_VALUE || Greatest) found = found == AV_NOPTS_VALUE ? t : std::max(found, t);
        if (RunBytes > 0)
          run.push_back({t, r.Packet->pos >= 0 ? r.Packet->pos : r.In.File.Pos, r.Packet->size,
                         (r.Packet->flags & AV_PKT_FLAG_KEY) != 0});
        if (!Greatest && (RunBytes <= 0 || run.size() >= FramesForRate(RunBytes))) {
          av_packet_unref(r.Packet);
          break;
        }
      }
      av_packet_unref(r.Packet);
    }
    if (run.size() > RateFrames) run.erase(run.begin(), run.end() - RateFrames);
    return found;
  };
  for (const int64_t at : Places) {
    const int64_t t = timeFrom(at, int64_t{1} << 20, false);
    if (t == AV_NOPTS_VALUE) continue;
    TTimeAt point{at, t};
    LearnRate(run, point);
    point.Foreign = foreign;
    points.push_back(point);
  }
  if (!WithEnd) return points;
  int64_t last = AV_NOPTS_VALUE;
  for (int64_t window = int64_t{1} << 20; last == AV_NOPTS_VALUE && window <= (int64_t{16} << 20); window *= 4) {
    last = timeFrom(std::max<int64_t>(0, size - window), 0, true);
    if (window >= size) break;
  }
  if (last == AV_NOPTS_VALUE) return {};
  TTimeAt point{size, last};
  LearnRate(run, point, true);
  point.Foreign = foreign;
  points.push_back(point);
  return points;
}

// A time read at a place, carried past the wrap of timestamps of Bits bits (a
// transport stream's 33) so that it follows After's.
int64_t Unwrapped(int64_t Time, int64_t After, int Bits) {
  if (Bits > 0 && Bits < 63)
    while (Time < After - (int64_t{1} << (Bits - 1))) Time += int64_t{1} << Bits;
  return Time;
}

// Counts the frames of stretches of a film between places whose times are known,
// where the rate its frames come at may change: a slow-motion part, the idle
// stretches of a screen recording. The frames come at the film's interval (that of
// its first packets) unless the frames at a place come at a rate far from it, by far
// more than the gaps of a variable rate make a few frames differ from the mean. A
// stretch whose ends differ so holds a change of rate: its middle is probed, and
// each half in turn, within a budget of bytes read, and a stretch left is shared
// between its ends' rates by its bytes and time.
class TStretchCounter {
 public:
  TStretchCounter(const TTimesProbe& Probe, double Interval, int WrapBits, int64_t ByteBudget)
      : FProbe(Probe), FInterval(Interval), FWrapBits(WrapBits), FBudget(ByteBudget) {}

  // The interval At's frames are counted at.
  double IntervalAt(const TTimeAt& At) const { return FarFromFilms(At) ? At.Interval : FInterval; }
  // Learns the rate at the places among Points (between the opening and the end)
  // that tell none where a slow part may lie: beside a place whose rate is far
  // from the film's, or at either end of a stretch too short in bytes for its
  // time at the film's rate. The frames of a slow part are large, and are read on
  // for further there; past the budget, a place at the end of such a stretch is
  // taken to come at the rate its bytes give at the size of the frame seen there.
  void LearnWhereSlow(std::vector<TTimeAt>& Points) {
    std::vector<bool> tried(Points.size(), false);
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 1; i + 1 < Points.size(); ++i) {
        if (Points[i].Interval > 0 || tried[i] || Spent() >= FBudget) continue;
        if (!FarFromFilms(Points[i - 1]) && !FarFromFilms(Points[i + 1]) && !Crowded(Points[i - 1], Points[i]) &&
            !Crowded(Points[i], Points[i + 1]))
          continue;
        tried[i] = true;
        const std::vector<TTimeAt> again = FProbe({Points[i].Pos}, false, MoreRateBytes);
        if (again.empty() || again[0].Interval <= 0) continue;
        Points[i].Interval = again[0].Interval;
        Points[i].FrameBytes = again[0].FrameBytes;
        more = true;
      }
    }
    for (size_t i = 1; i + 1 < Points.size(); ++i) {
      if (Points[i].Interval > 0) continue;
      // The stretch on the side that tells no rate either lies wholly in the slow part.
      const bool before = Crowded(Points[i - 1], Points[i]), after = Crowded(Points[i], Points[i + 1]);
      if (!before && !after) continue;
      const TTimeAt& a = before && (!after || Points[i - 1].Interval <= 0) ? Points[i - 1] : Points[i];
      const TTimeAt& b = &a == &Points[i] ? Points[i + 1] : Points[i];
      const double interval = static_cast<double>(b.Time - a.Time) / static_cast<double>(b.Pos - a.Pos) *
                              static_cast<double>(Points[i].SeenBytes);
      if (!Far(interval, FInterval)) continue;
      Points[i].Interval = interval;
      Points[i].FrameBytes = static_cast<double>(Points[i].SeenBytes);
    }
  }
  // The frames of the stretch from A to B through the places Inside it: Whole (its
  // frames at its ends' rates) unless one of them comes at a rate far from the
  // film's, else the sum of the stretches between them in the order of the file.
  double FramesThrough(const TTimeAt& A, std::vector<TTimeAt> Inside, const TTimeAt& B, double Whole) {
    if (std::none_of(Inside.begin(), Inside.end(), [this](const TTimeAt& At) { return FarFromFilms(At); }))
      return Whole;
    std::sort(Inside.begin(), Inside.end(), [](const TTimeAt& X, const TTimeAt& Y) { return X.Pos < Y.Pos; });
    Inside.insert(Inside.begin(), A);
    Inside.push_back(B);
    double frames = 0;
    for (size_t i = 0; i + 1 < Inside.size(); ++i)
      if (Inside[i + 1].Time >= Inside[i].Time) frames += Frames(Inside[i], Inside[i + 1]);
    return frames;
  }
  // The frames of the stretch from A to B (B's time not before A's).
  double Frames(const TTimeAt& A, const TTimeAt& B) {
    if (A.Lead > 0 && A.Time + A.LeadTime <= B.Time) {
      TTimeAt after = A;
      after.Time += A.LeadTime;
      after.Lead = 0;
      return static_cast<double>(A.Lead) + Frames(after, B);
    }
    const double ia = IntervalAt(A), ib = IntervalAt(B), time = static_cast<double>(B.Time - A.Time);
    if (!Far(ia, ib)) return time * 2 / (ia + ib);
    // Where the middle tells nothing (Matroska clusters lie far apart), a quarter
    // on either side.
    for (const int quarter : {2, 1, 3}) {
      if (FProbes >= MostProbes || B.Pos - A.Pos <= ShortestSplit || Spent() >= FBudget) break;
      ++FProbes;
      const std::vector<TTimeAt> mid = FProbe({A.Pos + (B.Pos - A.Pos) / 4 * quarter}, false, MoreRateBytes);
      if (mid.empty() || mid[0].Interval <= 0) continue;
      TTimeAt at = mid[0];
      at.Time = Unwrapped(at.Time, A.Time, FWrapBits);
      if (at.Pos > A.Pos && at.Pos < B.Pos && at.Time >= A.Time && at.Time <= B.Time)
        return Frames(A, at) + Frames(at, B);
    }
    return Shared(A, ia, B, ib);
  }

 private:
  // Rates this far apart differ; a variable rate's gaps make a few frames' rate
  // differ from the mean by up to a third.
  static bool Far(double A, double B) { return A > 1.6 * B || B > 1.6 * A; }
  bool FarFromFilms(const TTimeAt& At) const { return At.Interval > 0 && Far(At.Interval, FInterval); }
  // Whether the stretch from A to B, one of which at least tells no rate, holds far
  // fewer bytes than its time at the film's rate would take in frames of the size
  // found at its ends (a still rest has small frames, and tells its rate where it
  // lies).
  bool Crowded(const TTimeAt& A, const TTimeAt& B) const {
    auto frameBytes = [](const TTimeAt& At) {
      return At.Interval > 0 ? At.FrameBytes : static_cast<double>(At.SeenBytes);
    };
    const double smallest = std::min(frameBytes(A), frameBytes(B));
    if ((A.Interval > 0 && B.Interval > 0) || smallest <= 0 || B.Time <= A.Time || B.Pos <= A.Pos) return false;
    const double frames = static_cast<double>(B.Time - A.Time) / FInterval;
    return 2 * static_cast<double>(B.Pos - A.Pos) < frames * smallest;
  }
  // The frames of a stretch whose rate changes from IA to IB somewhere inside: as
  // many at each rate as its bytes (at the bytes per frame at either end) and its
  // time allow together; half its time at either rate where they cannot tell.
  static double Shared(const TTimeAt& A, double IA, const TTimeAt& B, double IB) {
    const double time = static_cast<double>(B.Time - A.Time), bytes = static_cast<double>(B.Pos - A.Pos);
    const double halves = time * (1 / IA + 1 / IB) / 2;
    const double ba = A.FrameBytes, bb = B.FrameBytes;
    const double det = ba * IB - bb * IA;
    if (ba <= 0 || bb <= 0 || std::abs(det) < 1e-6 * ba * IB) return halves;
    const double na = (bytes * IB - time * bb) / det, nb = (time * ba - bytes * IA) / det;
    if (na < 0) return time / IB;
    if (nb < 0) return time / IA;
    return na + nb;
  }
  int64_t Spent() const { return FProbe.Counter ? FProbe.Counter->load() - FStart : 0; }

  static constexpr int MostProbes = 12;
  static constexpr int64_t ShortestSplit = int64_t{1} << 16;
  const TTimesProbe& FProbe;
  double FInterval;
  int FWrapBits;
  int64_t FBudget;
  int64_t FStart = FProbe.Counter ? FProbe.Counter->load() : 0;
  int FProbes = 0;
};

}  // namespace

// The count of a film that opens before its index is whole, from what the file
// itself gives and so the same in every run: the time from its first frames to its
// end, read from its tail, at the mean frame interval of its first packets (their
// steps far above the median one left out: a slow part begun among them). Frames
// heavy at the start (titles, a noisy opening) do not matter, as a count by bytes
// would make them. The file's time is also read at a few places between, with the
// rate its frames come at there: a stretch whose ends' frames come at a rate far
// from that of the first packets is counted at theirs (a film whose rate changes).
// Against timestamps that leap ahead (films joined by copying their packets), a
// stretch whose frames per byte are far above those of the stretches beside it,
// and whose time lies at one place of it, holds a leap, and is counted at their
// density (its time spread over its bytes is a still rest after a heavy opening,
// and counts). Parts joined by bytes, each with its clock from its own start, are
// sought where the time goes back, so that each is counted by its own times and
// rate. Where the end gives no time, the stated length
// (Stated frames, 0 when none) checked against what the file's size gives at the
// bytes per packet of its first packets: where they disagree by much the smaller
// is taken, as a count too small costs only a wait for the indexer when a frame
// past it is read, one too large gives frames that fail.
int64_t TMediaFile::EstimateFrames(int64_t Stated) {
  constexpr size_t Sample = 4 * ReorderMargin;
  int64_t first = -1, last = -1, between = 0;
  std::vector<int64_t> times;
  std::vector<TFrameAt> opening;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    // The same first packets in every run: the opening wait has at least these
    // (or the file has no more). Their times tell the rate only up to where the
    // clock starts again (films joined, each from its own start), as the index
    // tells the parts apart.
    int64_t top = AV_NOPTS_VALUE;
    bool restarted = false;
    for (size_t i = 0; i < FIndexer->Packets.size() && i < Sample; ++i) {
      const TPacketTimes& q = FIndexer->Packets[i];
      const int64_t t = q.Pts != AV_NOPTS_VALUE ? q.Pts : q.Dts;
      if (t != AV_NOPTS_VALUE) {
        restarted = restarted || (top != AV_NOPTS_VALUE && t < top - F->Facts.Jump());
        top = top == AV_NOPTS_VALUE ? t : std::max(top, t);
      }
      if (t != AV_NOPTS_VALUE && !restarted) times.push_back(t);
      const int64_t pos = q.Pos;
      if (pos < 0) continue;
      if (t != AV_NOPTS_VALUE && !restarted && opening.size() < RateFrames) opening.push_back({t, pos, 0, q.Key});
      if (first < 0) first = pos;
      else ++between;
      last = pos;
    }
  }
  const int64_t size = F->In.File.Size;
  int64_t bySize = 0;
  if (between > 0 && last > first && size > first)
    bySize = std::max<int64_t>(between + 1, av_rescale(size - first, between, last - first));
  if (times.size() >= 2 && first >= 0) {
    std::sort(times.begin(), times.end());
    const double interval = OpeningInterval(times);
    const AVStream* st = F->Format->streams[F->Stream];
    TTimesProbe probe{F->FileName, F->Policy->Probe, st->id, -1, F->TimeBase, TimeLimitMs, F->Counter,
                      F->Facts.Codec.H264Lengths == 0};
    if (probe.Probe == TContainerPolicy::TProbe::Clusters) {
      int nth = 0;
      for (int i = 0; i < F->Stream; ++i) nth += F->Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      probe.Track = MatroskaVideoTrack(F->In.File, nth);
    }
    constexpr int Probes = 7;
    std::vector<int64_t> places;
    for (int i = 1; i <= Probes; ++i) places.push_back(size / (Probes + 1) * i);
    std::vector<TTimeAt> points = probe(places, true, RateBytes);
    // Where the stream goes on in another codec (its source changed codec), its
    // frames end between the last place of its own and the first foreign one, where
    // the change is sought a few probes deep: the film is counted to the last place
    // of its own, and half the stretch after it at the frames per byte before it
    // (ffmpeg's decoder makes pictures of some of the foreign bytes, which the index
    // counts once it is whole).
    int64_t foreignBytes = -1;
    const auto foreignAt =
        std::find_if(points.begin(), points.end(), [](const TTimeAt& At) { return At.Foreign; });
    if (foreignAt != points.end()) {
      int64_t own = foreignAt == points.begin() ? first : foreignAt[-1].Pos, alien = foreignAt->Pos;
      points.erase(foreignAt, points.end());
      for (int depth = 0; depth < 4 && alien - own > size / 64; ++depth) {
        const std::vector<TTimeAt> mid = probe({own + (alien - own) / 2}, false, RateBytes);
        if (mid.empty() || mid[0].Pos <= own || mid[0].Pos >= alien) break;
        if (mid[0].Foreign) {
          alien = mid[0].Pos;
        } else {
          points.push_back(mid[0]);
          own = mid[0].Pos;
        }
      }
      foreignBytes = (alien - own) / 2;
      // With no place of its own, at the frames per byte of its first packets.
      if (points.empty())
        return last > first ? std::max<int64_t>(between + 1, av_rescale(alien - first, between, last - first) / 2)
                            : between + 1;
    }
    const int bits = st->pts_wrap_bits;
    // Whether the time of the stretch from A to B is spread over its bytes (a still
    // rest after a heavy opening: the stretch's frames per byte are far above those
    // of the stretches before it, and yet true) rather than gathered at one place (a
    // leap). Its middle is probed (a quarter on either side where no time is near
    // the middle: Matroska clusters of a heavy stretch lie far apart), and the half
    // holding most of its time in turn, until both halves hold a fair share or the
    // stretch is too short to split. The places probed, with the rate their frames
    // come at, go to Inside: the probes go where the stretch's time lies, which is
    // where a slow part lies too (a still picture at a frame a second, so small in
    // bytes that no place spread over the file's bytes comes near it).
    auto spread = [&](TTimeAt A, TTimeAt B, std::vector<TTimeAt>& Inside) {
      constexpr int64_t ShortestSplit = 4096;
      for (int depth = 0; depth < 32 && B.Pos - A.Pos > ShortestSplit; ++depth) {
        std::vector<TTimeAt> mid;
        for (const int quarter : {2, 3, 1}) {
          mid = probe({A.Pos + (B.Pos - A.Pos) / 4 * quarter}, false, RateBytes);
          if (!mid.empty() && mid[0].Pos > A.Pos && mid[0].Pos < B.Pos) break;
          mid.clear();
        }
        if (mid.empty()) return false;
        TTimeAt at = mid[0];
        at.Time = Unwrapped(at.Time, A.Time, bits);
        if (at.Time < A.Time || at.Time > B.Time) return false;
        Inside.push_back(at);
        const int64_t before = at.Time - A.Time, after = B.Time - at.Time;
        if (4 * std::min(before, after) >= B.Time - A.Time) return true;
        (before > after ? B : A) = at;
      }
      return false;
    };
    if (interval > 0 && !points.empty()) {
      TTimeAt start{first, times.front()};
      LearnRate(opening, start);
      points.insert(points.begin(), start);
      // Timestamps that wrap (a transport stream's 33 bits) go on past the wrap.
      for (size_t i = 1; i < points.size(); ++i) points[i].Time = Unwrapped(points[i].Time, points[i - 1].Time, bits);
      // Parts joined by bytes, each with its clock from its own start and a rate
      // and frame size of its own: where the time goes back between two places, a
      // part starts between them, or more (whole parts smaller than the stretch).
      // In such a film a stretch far larger in bytes than its time takes in frames
      // of the size found at its ends holds parts too (its time goes back and on
      // again to about where it was). Such a stretch's middle is probed, and each
      // half that holds parts in turn, down to a small share of the file and within
      // a budget of bytes read, so that each part is counted by its own times, and
      // only the bytes about each start by its neighbours' frames per byte.
      {
        constexpr int MostSeamProbes = 24;
        // The rate at a place probed here is learnt only where its frames are small
        // (a part of a low rate of bytes, whose frames per byte tell most).
        constexpr int64_t SeamRateBytes = RateBytes / 4;
        const int64_t shortest = std::max<int64_t>(size / 128, int64_t{1} << 16);
        const int64_t budget = size / 4, spentBefore = F->Counter ? F->Counter->load() : 0;
        bool restarts = false;
        for (size_t i = 0; i + 1 < points.size(); ++i) restarts = restarts || points[i + 1].Time < points[i].Time;
        auto holdsParts = [&](const TTimeAt& A, const TTimeAt& B) {
          if (B.Time < A.Time) return true;
          const double frameBytes = A.FrameBytes > 0 && B.FrameBytes > 0 ? std::min(A.FrameBytes, B.FrameBytes)
                                                                         : std::max(A.FrameBytes, B.FrameBytes);
          const double frames = static_cast<double>(B.Time - A.Time) / interval + 2;
          return frameBytes > 0 && static_cast<double>(B.Pos - A.Pos) > 2 * frameBytes * frames;
        };
        int seamProbes = 0;
        for (size_t i = 0; restarts && i + 1 < points.size();) {
          const TTimeAt a = points[i], b = points[i + 1];
          const int64_t spent = F->Counter ? F->Counter->load() - spentBefore : 0;
          if (b.Pos - a.Pos <= shortest || seamProbes >= MostSeamProbes || spent >= budget || !holdsParts(a, b)) {
            ++i;
            continue;
          }
          ++seamProbes;
          const std::vector<TTimeAt> mid = probe({a.Pos + (b.Pos - a.Pos) / 2}, false, SeamRateBytes);
          if (mid.empty() || mid[0].Pos <= a.Pos || mid[0].Pos >= b.Pos) {
            ++i;
            continue;
          }
          TTimeAt at = mid[0];
          at.Time = Unwrapped(at.Time, a.Time, bits);
          points.insert(points.begin() + static_cast<std::ptrdiff_t>(i) + 1, at);
        }
      }
      // The frames of each stretch between two places, and their number per byte;
      // a stretch going back in time (timestamps that start again) has none of its own.
      TStretchCounter stretches(probe, interval, bits, size / 12);
      stretches.LearnWhereSlow(points);
      const size_t n = points.size() - 1;
      std::vector<double> frames(n, 0), perByte(n, -1);
      for (size_t i = 0; i < n; ++i) {
        const int64_t bytes = points[i + 1].Pos - points[i].Pos, time = points[i + 1].Time - points[i].Time;
        if (bytes <= 0 || time < 0) continue;
        frames[i] = stretches.Frames(points[i], points[i + 1]);
        perByte[i] = frames[i] / static_cast<double>(bytes);
      }
      double total = 0;
      bool judged = true;
      for (size_t i = 0; i < n; ++i) {
        const double beside = std::max(i > 0 ? perByte[i - 1] : -1, i + 1 < n ? perByte[i + 1] : -1);
        const int64_t bytes = std::max<int64_t>(0, points[i + 1].Pos - points[i].Pos);
        std::vector<TTimeAt> inside;
        if (perByte[i] >= 0 && (beside < 0 || perByte[i] <= 4 * beside)) {
          total += frames[i];
        } else if (perByte[i] >= 0 && spread(points[i], points[i + 1], inside)) {
          // Its time is spread over it: at the film's rate (a still rest), or where
          // a place inside comes at a rate far from it, stretch by stretch between
          // the places probed (a slow part).
          total += stretches.FramesThrough(points[i], inside, points[i + 1], frames[i]);
        } else if (points[i + 1].Time < points[i].Time) {
          // A part's start: the bytes are the end of one part and the start of
          // the next, counted at the mean of their frames per byte (a share of the
          // file too small to matter).
          const double left = i > 0 && perByte[i - 1] >= 0 ? perByte[i - 1] : beside;
          const double right = i + 1 < n && perByte[i + 1] >= 0 ? perByte[i + 1] : beside;
          total += std::max(0.0, (left + right) / 2) * static_cast<double>(bytes);
        } else if (beside > 0) {
          total += beside * static_cast<double>(bytes);
        } else {
          judged = false;
        }
      }
      if (foreignBytes > 0 && n > 0 && perByte[n - 1] > 0) total += perByte[n - 1] * static_cast<double>(foreignBytes);
      // A single stretch has nothing to be judged against but the size.
      if (judged && n == 1 && bySize > 0 && total > 4.0 * static_cast<double>(bySize)) judged = false;
      if (judged) return std::max<int64_t>(between + 1, std::llround(total) + 1);
    }
  }
  if (Stated <= 0) return bySize;
  return bySize > 0 && Stated > 4 * bySize ? bySize : Stated;
}
