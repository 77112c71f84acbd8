// The count a film opens with before its index is whole: from the times read at a
// few places through the file and at its end (Matroska's from its clusters), at the
// frame interval of its first packets.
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

// A time of the stream at a place in the file.
struct TTimeAt {
  int64_t Pos;
  int64_t Time;
};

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

// The Matroska demultiplexer, sent to a byte inside a cluster, reads on to the end
// of the file to find its way: the clusters are found here instead. A cluster is
// its ID (1F 43 B6 75), its size and its timestamp (E7) first; its blocks (A3, or A1
// inside a group A0) carry their track and a time relative to it. The times are in
// the segment's timestamp unit, which is the stream's time base.
std::vector<TTimeAt> MatroskaTimesThroughFile(const TFileIO& File, const std::vector<int64_t>& Places, bool WithEnd) {
  auto readAt = [&](int64_t From, int64_t Bytes) {
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(0, std::min(Bytes, File.Size - From))));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = pread(File.Fd, data.data() + got, data.size() - got, From + static_cast<int64_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (File.Counter) File.Counter->fetch_add(static_cast<int64_t>(got));
    return data;
  };
  // The cluster starting at Data[At]: its time, and with Greatest the greatest time
  // of its blocks (as far as Data holds it; of any track, as FFmpeg does not tell
  // the track's number and the tracks run side by side). -1 when none starts there.
  auto clusterAt = [](const std::vector<uint8_t>& Data, size_t At, bool Greatest) -> int64_t {
    uint64_t id = 0, size = 0, value = 0;
    int n = EbmlNumber(Data, At, true, id);
    if (n != 4 || id != 0x1F43B675) return -1;
    size_t at = At + 4;
    if (!(n = EbmlNumber(Data, at, false, size))) return -1;
    at += n;
    const size_t end = std::min(Data.size(), size > Data.size() ? Data.size() : at + size);
    // The timestamp comes first (CRC-32 may precede it).
    int64_t time = -1, greatest = -1;
    while (at < end) {
      if (!(n = EbmlNumber(Data, at, true, id))) break;
      at += n;
      if (!(n = EbmlNumber(Data, at, false, size))) break;
      at += n;
      if (id == 0xE7 && size <= 8 && at + size <= end) {
        value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | Data[at + i];
        time = static_cast<int64_t>(value);
        if (!Greatest) return time;
      } else if (id == 0xA0) {
        continue;  // a block group: its block is among its children
      } else if ((id == 0xA3 || id == 0xA1) && time >= 0) {
        uint64_t track = 0;
        const int t = EbmlNumber(Data, at, false, track);
        if (t && at + t + 2 <= end) {
          const auto rel = static_cast<int16_t>((Data[at + t] << 8) | Data[at + t + 1]);
          greatest = std::max(greatest, time + rel);
        }
      } else if (id == 0x1F43B675) {
        break;  // the next cluster (this one's size unknown, as written live)
      }
      if (size > end - at) break;
      at += size;
    }
    return Greatest ? std::max(time, greatest) : time;
  };
  auto isCluster = [](const std::vector<uint8_t>& Data, size_t At) {
    return Data[At] == 0x1F && Data[At + 1] == 0x43 && Data[At + 2] == 0xB6 && Data[At + 3] == 0x75;
  };
  std::vector<TTimeAt> points;
  // The first cluster after each place is looked for a piece at a time, not far: a
  // place with none near it (clusters are up to 5 MB apart) is left out.
  constexpr int64_t Piece = int64_t{1} << 18, Reach = int64_t{1} << 20, Header = 64;
  for (const int64_t from : Places) {
    std::vector<uint8_t> data;
    size_t searched = 0;
    bool found = false;
    while (!found && static_cast<int64_t>(data.size()) < Reach) {
      const std::vector<uint8_t> more = readAt(from + static_cast<int64_t>(data.size()), Piece);
      if (more.empty()) break;
      data.insert(data.end(), more.begin(), more.end());
      const bool all = from + static_cast<int64_t>(data.size()) >= File.Size;
      for (; searched + 4 <= data.size() && (all || searched + Header <= data.size()); ++searched) {
        if (!isCluster(data, searched)) continue;
        const int64_t t = clusterAt(data, searched, false);
        if (t >= 0) {
          points.push_back({from + static_cast<int64_t>(searched), t});
          found = true;
          break;
        }
      }
    }
  }
  if (!WithEnd) return points;
  // The last cluster of the file's end with a time, and the blocks after it.
  std::vector<uint8_t> data;
  int64_t from = File.Size;
  for (int64_t window = int64_t{1} << 20; from > 0 && window <= (int64_t{16} << 20); window *= 2) {
    const int64_t start = std::max<int64_t>(0, File.Size - window);
    std::vector<uint8_t> more = readAt(start, from - start);
    const size_t fresh = more.size();
    more.insert(more.end(), data.begin(), data.end());
    data = std::move(more);
    from = start;
    for (size_t at = std::min(fresh + 3, data.size() >= 4 ? data.size() - 4 : 0) + 1; at-- > 0;) {
      if (at + 4 > data.size() || !isCluster(data, at)) continue;
      const int64_t t = clusterAt(data, at, true);
      if (t >= 0) {
        points.push_back({File.Size, t});
        return points;
      }
    }
  }
  return {};
}

// The stream's times at places of a file (a container that lists no frames, opened
// afresh and read by byte position): the first time after each of Places that has
// one near it, and with WithEnd the greatest time of its end. The end is read from
// the last megabyte (more where that holds no frame of the stream), as FFmpeg finds
// a transport stream's duration. Empty where the container cannot be read from a
// byte of its own choosing (Probe), or its end, asked for, holds no time.
std::vector<TTimeAt> TimesThroughFile(const String& FileName, TContainerPolicy::TProbe Probe, int StreamId,
                                      AVRational TimeBase, const std::vector<int64_t>& Places, bool WithEnd,
                                      int32_t StallMs, std::atomic<int64_t>* Counter) {
  std::vector<TTimeAt> points;
  TPass r(StallMs);
  if (Probe == TContainerPolicy::TProbe::None || !r.Open(FileName, -1, false, Counter) || !r.In.IO) return points;
  AVFormatContext* format = r.In.Format;
  const int64_t size = r.In.File.Size;
  if (Probe == TContainerPolicy::TProbe::Clusters) return MatroskaTimesThroughFile(r.In.File, Places, WithEnd);
  // Reads from From on, at most Limit bytes (to the end when Limit is 0): the first
  // time of the stream, or with Greatest the greatest one.
  auto timeFrom = [&](int64_t From, int64_t Limit, bool Greatest) -> int64_t {
    int64_t found = AV_NOPTS_VALUE;
    if (av_seek_frame(format, -1, From, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) < 0) return found;
    for (;;) {
      r.Touch();
      if (Limit > 0 && r.In.File.Pos - From > Limit) break;
      if (av_read_frame(format, r.Packet) < 0) break;
      const AVStream* st = format->streams[r.Packet->stream_index];
      int64_t t = r.Packet->pts != AV_NOPTS_VALUE ? r.Packet->pts : r.Packet->dts;
      if (st->id == StreamId && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && t != AV_NOPTS_VALUE &&
          !(r.Packet->flags & AV_PKT_FLAG_CORRUPT)) {
        t = av_rescale_q(t, st->time_base, TimeBase);
        found = found == AV_NOPTS_VALUE ? t : std::max(found, t);
        if (!Greatest) {
          av_packet_unref(r.Packet);
          break;
        }
      }
      av_packet_unref(r.Packet);
    }
    return found;
  };
  for (const int64_t at : Places) {
    const int64_t t = timeFrom(at, int64_t{1} << 20, false);
    if (t != AV_NOPTS_VALUE) points.push_back({at, t});
  }
  if (!WithEnd) return points;
  int64_t last = AV_NOPTS_VALUE;
  for (int64_t window = int64_t{1} << 20; last == AV_NOPTS_VALUE && window <= (int64_t{16} << 20); window *= 4) {
    last = timeFrom(std::max<int64_t>(0, size - window), 0, true);
    if (window >= size) break;
  }
  if (last == AV_NOPTS_VALUE) return {};
  points.push_back({size, last});
  return points;
}

}  // namespace

// The count of a film that opens before its index is whole, from what the file
// itself gives and so the same in every run: the time from its first frames to its
// end, read from its tail, at the mean frame interval of its first packets. Frames
// heavy at the start (titles, a noisy opening) do not matter, as a count by bytes
// would make them. Against timestamps that leap ahead (films joined by copying
// their packets), the file's time is also read at a few places between: a stretch
// whose time per byte is far above that of the stretches beside it, and whose time
// lies at one place of it, holds a leap, and is counted at their rate (its time
// spread over its bytes is a still rest after a heavy opening, and counts). Where the end gives no time, the stated length
// (Stated frames, 0 when none) checked against what the file's size gives at the
// bytes per packet of its first packets: where they disagree by much the smaller
// is taken, as a count too small costs only a wait for the indexer when a frame
// past it is read, one too large gives frames that fail.
int64_t TMediaFile::EstimateFrames(int64_t Stated) {
  constexpr size_t Sample = 4 * ReorderMargin;
  int64_t first = -1, last = -1, between = 0;
  std::vector<int64_t> times;
  {
    std::lock_guard<std::mutex> g(FIndexer->Lock);
    // The same first packets in every run: the opening wait has at least these
    // (or the file has no more).
    for (size_t i = 0; i < FIndexer->Packets.size() && i < Sample; ++i) {
      const TPacketTimes& q = FIndexer->Packets[i];
      const int64_t t = q.Pts != AV_NOPTS_VALUE ? q.Pts : q.Dts;
      if (t != AV_NOPTS_VALUE) times.push_back(t);
      const int64_t pos = q.Pos;
      if (pos < 0) continue;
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
    const double interval = static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
    const AVStream* st = F->Format->streams[F->Stream];
    constexpr int Probes = 7;
    std::vector<int64_t> places;
    for (int i = 1; i <= Probes; ++i) places.push_back(size / (Probes + 1) * i);
    std::vector<TTimeAt> points =
        TimesThroughFile(F->FileName, F->Policy->Probe, st->id, F->TimeBase, places, true, TimeLimitMs, F->Counter);
    const int bits = st->pts_wrap_bits;
    // Whether the time of the stretch from A to B is spread over its bytes (a still
    // rest after a heavy opening: the stretch's time per byte is far above that of
    // the stretches before it, and yet true) rather than gathered at one place (a
    // leap). Its middle is probed (a quarter on either side where no time is near
    // the middle: Matroska clusters of a heavy stretch lie far apart), and the half
    // holding most of its time in turn, until both halves hold a fair share or the
    // stretch is too short to split.
    auto spread = [&](TTimeAt A, TTimeAt B) {
      constexpr int64_t ShortestSplit = 4096;
      for (int depth = 0; depth < 32 && B.Pos - A.Pos > ShortestSplit; ++depth) {
        std::vector<TTimeAt> mid;
        for (const int quarter : {2, 3, 1}) {
          mid = TimesThroughFile(F->FileName, F->Policy->Probe, st->id, F->TimeBase,
                                 {A.Pos + (B.Pos - A.Pos) / 4 * quarter}, false, TimeLimitMs, F->Counter);
          if (!mid.empty() && mid[0].Pos > A.Pos && mid[0].Pos < B.Pos) break;
          mid.clear();
        }
        if (mid.empty()) return false;
        TTimeAt at = mid[0];
        if (bits > 0 && bits < 63)
          while (at.Time < A.Time - (int64_t{1} << (bits - 1))) at.Time += int64_t{1} << bits;
        if (at.Time < A.Time || at.Time > B.Time) return false;
        const int64_t before = at.Time - A.Time, after = B.Time - at.Time;
        if (4 * std::min(before, after) >= B.Time - A.Time) return true;
        (before > after ? B : A) = at;
      }
      return false;
    };
    if (interval > 0 && !points.empty()) {
      points.insert(points.begin(), TTimeAt{first, times.front()});
      // Timestamps that wrap (a transport stream's 33 bits) go on past the wrap.
      if (bits > 0 && bits < 63) {
        int64_t add = 0;
        for (size_t i = 1; i < points.size(); ++i) {
          points[i].Time += add;
          if (points[i].Time < points[i - 1].Time - (int64_t{1} << (bits - 1))) {
            add += int64_t{1} << bits;
            points[i].Time += int64_t{1} << bits;
          }
        }
      }
      // Time per byte of each stretch between two places; a stretch going back in
      // time (timestamps that start again) has none of its own.
      const size_t n = points.size() - 1;
      std::vector<double> perByte(n, -1);
      for (size_t i = 0; i < n; ++i) {
        const int64_t bytes = points[i + 1].Pos - points[i].Pos, time = points[i + 1].Time - points[i].Time;
        if (bytes > 0 && time >= 0) perByte[i] = static_cast<double>(time) / static_cast<double>(bytes);
      }
      double total = 0;
      bool judged = true;
      for (size_t i = 0; i < n; ++i) {
        const double beside = std::max(i > 0 ? perByte[i - 1] : -1, i + 1 < n ? perByte[i + 1] : -1);
        const int64_t bytes = std::max<int64_t>(0, points[i + 1].Pos - points[i].Pos);
        if (perByte[i] >= 0 && (beside < 0 || perByte[i] <= 4 * beside || spread(points[i], points[i + 1]))) {
          total += static_cast<double>(points[i + 1].Time - points[i].Time);
        } else if (beside > 0) {
          total += beside * static_cast<double>(bytes);
        } else {
          judged = false;
        }
      }
      // A single stretch has nothing to be judged against but the size.
      if (judged && n == 1 && bySize > 0 && total / interval > 4.0 * static_cast<double>(bySize)) judged = false;
      if (judged) return std::max<int64_t>(between + 1, std::llround(total / interval) + 1);
    }
  }
  if (Stated <= 0) return bySize;
  return bySize > 0 && Stated > 4 * bySize ? bySize : Stated;
}
