// The film's input: a local file read through our own calls (so that the bytes read
// are counted, a reader asked to stop stops inside a read, a read the storage
// blocks is left at the reader's limit, and a pipe is read once, as it comes), a
// container opened over it or over the libraries' own input (a device), what tells a failing input from the end of a film, and a
// private pass over a film's packets, apart from the reader's.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <optional>
#include <thread>
#include <vector>

#include "filmstore.h"
#include "mediafile.h"
#include "rtltypes.h"
#include "stallclock.h"

namespace film {

// The next packet of Format, as av_read_frame gives it; an error of the input is
// told by this read alone (its AVIOContext keeps the last one it met).
inline int ReadPacket(AVFormatContext* Format, AVPacket* Packet) {
  if (Format->pb) Format->pb->error = 0;
  return av_read_frame(Format, Packet);
}

// Whether a read of Format (ReadPacket) that gave the error Result failed for its
// input (a stall, a read the storage refused, memory) rather than meeting the
// container's end or data it cannot demultiplex: the film goes on past it.
inline bool InputFailed(const AVFormatContext* Format, int Result) {
  return Result == AVERROR_EXIT || Result == AVERROR(ENOMEM) ||
         (Format->pb && Format->pb->error < 0 && Format->pb->error != AVERROR_EOF);
}

// Seeks Format by time to the key frame of stream Stream whose time (the stream's
// time base) is Time, at the place Pos where the demultiplexer finds it (a Matroska
// cluster without cues, an FLV tag), which it is told of first, with a place after
// it, so that it does not read on from the last place it knows looking for another.
// The first seek of a demultiplexer (First) reads the container's own list of key
// frames (Matroska's cues), which may list another place at the same time: the
// place is given again after it.
inline int SeekAtPlace(AVFormatContext* Format, int Stream, int64_t Pos, int64_t Time, bool First) {
  AVStream* st = Format->streams[Stream];
  int result = -1;
  for (int round = First ? 0 : 1; round < 2; ++round) {
    av_add_index_entry(st, Pos, Time, 0, 0, AVINDEX_KEYFRAME);
    const int known = avformat_index_get_entries_count(st);
    const AVIndexEntry* last = known > 0 ? avformat_index_get_entry(st, known - 1) : nullptr;
    if (last && last->timestamp <= Time && Time < INT64_MAX / 2) av_add_index_entry(st, Pos, Time + 1, 0, 0, 0);
    result = av_seek_frame(Format, Stream, Time, AVSEEK_FLAG_BACKWARD);
    if (result < 0) return result;
  }
  return result;
}

// The file of this machine that a film's name gives: the name itself (a path), or
// the path of a file: address, which is what follows "file:" (as FFmpeg's file
// protocol takes it: "file:///a/b" is "///a/b"), so that an address is read as its
// path is, through the same store and within the same limits. None for another
// address (a name with "://": a network stream, read by the libraries' own input).
inline std::optional<String> LocalPath(const String& Name) {
  constexpr char scheme[] = "file:";
  if (Name.compare(0, sizeof scheme - 1, scheme) == 0) return Name.substr(sizeof scheme - 1);
  if (Name.find("://") != String::npos) return std::nullopt;
  return Name;
}

// A file read through our own calls, so that the bytes read are counted, a reader
// asked to stop stops inside a read, and a read the storage does not answer is
// left at the reader's limit: a regular file through its store (see filmstore.h),
// a named pipe or a device file once, as its data comes, never opened again (a
// writer into a pipe that lost its reader is killed).
struct TFileIO {
  enum class TKind { None, Regular, Stream };
  TKind Kind = TKind::None;
  std::optional<TStore> Store;  // a regular file's
  int StreamFd = -1;            // a stream's
  int64_t Pos = 0;
  int64_t Size = 0;  // a regular file's, when it was opened
  // Where a read met the end before Size (the file shrank since it was opened);
  // -1 while none did.
  int64_t EndBefore = -1;
  // Where a read of a regular file last met its end; -1 while none did.
  int64_t EndAt = -1;
  // Why a read of a regular file was left unanswered by its storage: ETIMEDOUT
  // where the reader gave it up at its limit, TStore::Unanswered where the storage
  // already held too many calls; 0 while none was.
  int Unanswered = 0;
  std::atomic<int64_t>* Counter = nullptr;
  const std::atomic<bool>* Stop = nullptr;
  // Asked while a read waits: the reader's own limit (its stall clock).
  int (*Interrupt)(void*) = nullptr;
  void* InterruptOpaque = nullptr;
  // That clock, told once the file is open whether it is a regular file (see
  // TStallClock); its limit is what the store measures a stall of the storage by.
  TStallClock* Clock = nullptr;
  // Reads give zeros without touching the file: a pass that wants only what the
  // container's tables say of each packet does not read the film.
  bool Hollow = false;
  // An exception of a read, kept where it could not go on (see Read).
  std::exception_ptr Caught;
  // A stream's reads wait for its data until the reader is told to stop, whatever
  // its limit (see TStreamPackets).
  bool Patient = false;
  // A regular file is read as it was when opened, to Size, though it grows meanwhile
  // (a recording under way): a demultiplexer that cuts a bare stream into the
  // chunks its reads give places each packet by its chunk, and a read cut short at
  // the writer's end of the moment would move every place after it.
  bool AsOpened = false;
  // A stream's open keeps what it reads (Record, up to RecordMax bytes), so that a
  // demultiplexer whose read was cut at the limit inside the open (Cut) can be
  // opened afresh over those bytes (see TInput::Reopen), which are then given again
  // (Replay) before the stream's next ones.
  bool Record = false;
  bool RecordFull = false;
  bool Cut = false;
  std::vector<uint8_t> Recorded, Replay;
  size_t Replayed = 0;
  static constexpr size_t RecordMax = size_t{16} << 20;
  // Called as data comes: a seek that reads (scanning a file without an index of
  // its own) is no stall.
  void (*OnData)(void*) = nullptr;
  void* DataOpaque = nullptr;

  TFileIO() = default;
  TFileIO(const TFileIO&) = delete;
  TFileIO& operator=(const TFileIO&) = delete;
  ~TFileIO() {
    if (StreamFd >= 0) close(StreamFd);
  }

  bool Regular() const { return Kind == TKind::Regular; }
  // Read once, as it comes: it cannot be read again from its start.
  bool Piped() const { return Kind == TKind::Stream; }

  // Whether the reader gives a read up: it was told to stop, or its work stalled.
  static bool GivesUp(const void* Opaque) {
    const auto* io = static_cast<const TFileIO*>(Opaque);
    return (io->Stop && io->Stop->load()) || (io->Interrupt && io->Interrupt(io->InterruptOpaque));
  }
  TStore::TGiveUp GiveUp() const {
    return {&GivesUp, this, Clock ? TStallClock::LimitFor(Clock->LimitMs(), Clock->Local()) : 0};
  }

  // Opens FileName (no device, no network stream) as a regular file or a stream;
  // false with Error, the system's reason (ETIMEDOUT: the storage did not answer
  // within the reader's limit).
  bool Open(const String& FileName, int& Error) {
    struct stat st;
    Store.emplace();
    if (!Store->Open(FileName, st, Error, GiveUp())) return false;
    // What the file is, from the store's own fstat: nothing else asks its storage.
    if (Clock) Clock->SetLocal(S_ISREG(st.st_mode));
    if (S_ISREG(st.st_mode)) {
      Kind = TKind::Regular;
      Size = st.st_size;
      return true;
    }
    StreamFd = Store->TakeDescriptor();
    Store.reset();
    Kind = TKind::Stream;
    return StreamFd >= 0;
  }

  // Reads up to Size bytes of a regular file at Pos: the bytes read, 0 at the end,
  // -1 (errno set) on an error; ECANCELED where the reader gave the read up.
  ssize_t ReadAt(void* Buf, size_t Size, int64_t Pos) const {
    const int64_t failFrom = TMediaFile::FailReadsFrom.load();
    if (failFrom >= 0 && Pos + static_cast<int64_t>(Size) > failFrom) {
      errno = EIO;
      return -1;
    }
    if (!Store) {
      errno = EBADF;
      return -1;
    }
    return Store->Read(Buf, Size, Pos, GiveUp());
  }
  // Reads up to Size bytes of a stream as they come, waiting for them while the
  // reader does not give up: a pipe that no writer has opened yet waits for one.
  ssize_t ReadStream(void* Buf, size_t Size) const {
    for (;;) {
      const ssize_t got = read(StreamFd, Buf, Size);
      if (got > 0) return got;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) return -1;
      pollfd ready{StreamFd, POLLIN, 0};
      const int n = poll(&ready, 1, 10);
      if (n < 0 && errno != EINTR) return -1;
      // Nothing read from a file that says it is ready: the end (the writer left).
      // A pipe no writer has opened yet reads as ended too, but is not ready.
      if (n > 0 && got == 0) return 0;
      if (n <= 0 && (Patient ? Stop && Stop->load() : GivesUp(this))) {
        errno = ECANCELED;
        return -1;
      }
    }
  }

  // The demultiplexer's read. It is called from inside the libraries, whose C frames
  // no exception may cross (what they hold at that moment would be lost): one is
  // kept here and the read fails; the open raises it again once it has left the
  // libraries (TInput::Open), and a later read gives up as on any failed read.
  static int Read(void* Opaque, uint8_t* Buf, int Size) {
    auto* io = static_cast<TFileIO*>(Opaque);
    try {
      return ReadIn(io, Buf, Size);
    } catch (...) {
      io->Caught = std::current_exception();
      return AVERROR(ENOMEM);
    }
  }
  static int ReadIn(TFileIO* io, uint8_t* Buf, int Size) {
    if (io->Stop && io->Stop->load()) return AVERROR_EXIT;
    if (io->Hollow) {
      const int64_t n = std::min<int64_t>(Size, io->Size - io->Pos);
      if (n <= 0) return AVERROR_EOF;
      std::memset(Buf, 0, static_cast<size_t>(n));
      io->Pos += n;
      return static_cast<int>(n);
    }
    if (io->Replayed < io->Replay.size()) {
      const size_t n = std::min(io->Replay.size() - io->Replayed, static_cast<size_t>(std::max(Size, 0)));
      std::memcpy(Buf, io->Replay.data() + io->Replayed, n);
      io->Replayed += n;
      if (io->Replayed == io->Replay.size()) {
        io->Replay = {};
        io->Replayed = 0;
      }
      if (io->OnData) io->OnData(io->DataOpaque);
      return static_cast<int>(n);
    }
    if (io->AsOpened && io->Regular()) Size = static_cast<int>(std::clamp<int64_t>(io->Size - io->Pos, 0, Size));
    const ssize_t got = io->Piped() ? io->ReadStream(Buf, static_cast<size_t>(Size))
                        : Size == 0 ? 0
                                    : io->ReadAt(Buf, static_cast<size_t>(Size), io->Pos);
    if (got < 0) {
      const bool stopped = io->Stop && io->Stop->load();
      if (io->Piped() && errno == ECANCELED) io->Cut = true;
      if (io->Regular() && !stopped && (errno == ECANCELED || errno == TStore::Unanswered))
        io->Unanswered = errno == ECANCELED ? ETIMEDOUT : errno;
      return errno == ECANCELED ? AVERROR_EXIT : AVERROR(errno);
    }
    if (got == 0) {
      if (io->Regular() && io->Pos < io->Size && io->EndBefore < 0) io->EndBefore = io->Pos;
      if (io->Regular()) io->EndAt = io->Pos;
      return AVERROR_EOF;
    }
    io->Pos += got;
    if (io->Record) {
      if (io->Recorded.size() + static_cast<size_t>(got) > RecordMax) {
        io->Record = false;
        io->RecordFull = true;
        io->Recorded = {};
      } else {
        io->Recorded.insert(io->Recorded.end(), Buf, Buf + got);
      }
    }
    if (io->Counter) io->Counter->fetch_add(got);
    if (io->OnData) io->OnData(io->DataOpaque);
    return static_cast<int>(got);
  }
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence) {
    auto* io = static_cast<TFileIO*>(Opaque);
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE) return io->Size;
    int64_t to;
    if (Whence == SEEK_SET) to = Offset;
    else if (Whence == SEEK_CUR) to = io->Pos + Offset;
    else if (Whence == SEEK_END) to = io->Size + Offset;
    else return AVERROR(EINVAL);
    if (to < 0) return AVERROR(EINVAL);
    io->Pos = to;
    return to;
  }
};

// A container opened for reading: a file of this machine (a regular file, a pipe,
// a device file; see LocalPath) through TFileIO, a network stream or a device
// through the libraries' own input.
struct TInput {
  AVFormatContext* Format = nullptr;
  AVIOContext* IO = nullptr;
  TFileIO File;
  int Error = 0;  // why a local file could not be opened (errno), 0 when it could

  // Clock: the stall clock Interrupt asks, which the file's kind sets as local or not.
  bool Open(const String& FileName, const AVInputFormat* Input, int (*Interrupt)(void*), void* Opaque,
            TStallClock* Clock, std::atomic<int64_t>* Counter, const std::atomic<bool>* Stop,
            void (*OnData)(void*) = nullptr) {
    File.Stop = Stop;
    File.Interrupt = Interrupt;
    File.InterruptOpaque = Opaque;
    File.Clock = Clock;
    // A file that cannot be opened is not handed on to be taken for a protocol's
    // name ("a:b.mp4"); the system's reason is kept.
    const std::optional<String> path = Input ? std::nullopt : LocalPath(FileName);
    if (path && !File.Open(*path, Error)) return false;
    if (File.Kind != TFileIO::TKind::None) {
      File.Counter = Counter;
      File.OnData = OnData;
      File.DataOpaque = Opaque;
    }
    File.Record = File.Piped();
    Name = path ? *path : FileName;
    return OpenFormat(Input, Interrupt, Opaque);
  }

  // A stream whose read was cut at the limit inside the open (the demultiplexer
  // handed on the part of a packet it had as a whole one, and lost the rest): the
  // demultiplexer is opened afresh over the bytes read so far, then the stream as it
  // comes, and its streams take the facts the first one probed. False where it
  // cannot be (the bytes were more than kept, the streams differ, or its own
  // open was cut too).
  bool Reopen() {
    if (!File.Piped() || File.RecordFull || !Format) return false;
    AVFormatContext* old = std::exchange(Format, nullptr);
    AVIOContext* oldIO = std::exchange(IO, nullptr);
    File.Replay = std::exchange(File.Recorded, {});
    File.Replayed = 0;
    File.Record = false;
    File.Cut = false;
    bool ok = OpenFormat(old->iformat, old->interrupt_callback.callback, old->interrupt_callback.opaque) &&
              !File.Cut && Format->nb_streams == old->nb_streams;
    for (unsigned i = 0; ok && i < Format->nb_streams; ++i) {
      const AVStream* from = old->streams[i];
      AVStream* to = Format->streams[i];
      ok = from->codecpar->codec_type == to->codecpar->codec_type &&
           avcodec_parameters_copy(to->codecpar, from->codecpar) >= 0;
      to->time_base = from->time_base;
      to->start_time = from->start_time;
      to->duration = from->duration;
      to->avg_frame_rate = from->avg_frame_rate;
      to->r_frame_rate = from->r_frame_rate;
      to->sample_aspect_ratio = from->sample_aspect_ratio;
    }
    avformat_close_input(&old);
    av_freep(&oldIO->buffer);
    avio_context_free(&oldIO);
    return ok;
  }

  ~TInput() {
    if (Format) avformat_close_input(&Format);
    if (IO) {
      av_freep(&IO->buffer);
      avio_context_free(&IO);
    }
  }

 private:
  String Name;  // as the demultiplexer was given it

  bool OpenFormat(const AVInputFormat* Input, int (*Interrupt)(void*), void* Opaque) {
    Format = avformat_alloc_context();
    if (!Format) return false;
    Format->interrupt_callback.callback = Interrupt;
    Format->interrupt_callback.opaque = Opaque;
    if (File.Kind != TFileIO::TKind::None) {
      constexpr int bufferSize = 1 << 16;
      auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
      if (!buffer) return false;
      // A stream cannot seek: the demultiplexer reads it in order.
      IO = avio_alloc_context(buffer, bufferSize, 0, &File, &TFileIO::Read, nullptr,
                              File.Regular() ? &TFileIO::Seek : nullptr);
      if (!IO) {
        av_free(buffer);
        return false;
      }
      Format->pb = IO;
      Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure avformat_open_input frees the context itself.
    File.Caught = nullptr;
    const int opened = avformat_open_input(&Format, Name.c_str(), Input, nullptr);
    if (opened < 0) Format = nullptr;
    if (File.Caught) std::rethrow_exception(std::exchange(File.Caught, nullptr));
    return opened >= 0;
  }
};

// The packets of a stream read once as it comes (a named pipe), which the
// demultiplexer reads on a thread of its own. A read cut inside the demultiplexer
// would have it hand on what it had of a frame as a whole one and lose the rest;
// here a read that the reader gives up at its limit leaves the demultiplexer
// waiting for the data, and the packet it then gives is the next read's.
class TStreamPackets {
 public:
  // Reads Format (over File, a stream) on the thread from now on.
  TStreamPackets(AVFormatContext* Format, TFileIO& File) : FFormat(Format) {
    File.Stop = &FStop;
    File.Patient = true;
    if (FGot) FThread = std::thread(&TStreamPackets::Serve, this);
  }
  TStreamPackets(const TStreamPackets&) = delete;
  TStreamPackets& operator=(const TStreamPackets&) = delete;
  ~TStreamPackets() {
    FStop = true;
    {
      std::lock_guard<std::mutex> g(FLock);
      FQuit = true;
    }
    FAsked.notify_all();
    if (FThread.joinable()) FThread.join();
    av_packet_free(&FGot);
  }

  // The next packet into Packet, with what ReadPacket gives; AVERROR_EXIT where
  // GiveUp() said so first (its packet comes with a later call).
  template <typename TGiveUp>
  int Next(AVPacket* Packet, const TGiveUp& GiveUp) {
    if (!FThread.joinable()) return AVERROR(ENOMEM);
    std::unique_lock<std::mutex> lock(FLock);
    if (!FReady && !FWanted) {
      FWanted = true;
      FAsked.notify_all();
    }
    while (!FCame.wait_for(lock, std::chrono::milliseconds(10), [this] { return FReady; }))
      if (GiveUp()) return AVERROR_EXIT;
    av_packet_move_ref(Packet, FGot);
    FReady = false;
    return FResult;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FAsked.wait(lock, [this] { return FQuit || FWanted; });
      if (FQuit) return;
      lock.unlock();
      const int result = ReadPacket(FFormat, FGot);
      lock.lock();
      FResult = result;
      FWanted = false;
      FReady = true;
      FCame.notify_all();
    }
  }

  AVFormatContext* FFormat;
  AVPacket* FGot = av_packet_alloc();
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::condition_variable FAsked, FCame;
  // Guarded by FLock: a packet is asked for, it came (in FGot, with FResult), the
  // thread is to end.
  bool FWanted = false, FReady = false, FQuit = false;
  int FResult = 0;
  std::thread FThread;
};

// A private pass over a film's packets, apart from the reader's: the file opened
// afresh and read until the pass is done, is told to stop, or stalls.
struct TPass {
  TInput In;
  AVPacket* Packet = av_packet_alloc();
  int32_t StallMs;
  const std::atomic<bool>* Stop;
  TStallClock Clock;
  // The pass ended on its input (it could not be opened again, stalled, a read
  // failed, it was told to stop), not at the container's end.
  bool Failed = false;

  explicit TPass(int32_t StallMs, const std::atomic<bool>* Stop = nullptr) : StallMs(StallMs), Stop(Stop) {
    Clock.Start(StallMs, false);
  }
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;
  ~TPass() { av_packet_free(&Packet); }
  // The limit is on a stall: every packet, and data read, starts it again.
  void Touch() { Clock.Touch(); }
  static int Interrupt(void* Opaque) {
    const auto* pass = static_cast<const TPass*>(Opaque);
    return (pass->Stop && pass->Stop->load()) || pass->Clock.TimeUp() ? 1 : 0;
  }
  // Opens FileName, counting the bytes read in Counter, with its streams' facts
  // probed where FindInfo asks. Stream (-1: all) is the one read; the others are
  // passed over unread where the container allows. False on any failure.
  bool Open(const String& FileName, int Stream, bool FindInfo, std::atomic<int64_t>* Counter) {
    // The file opened before (a pass never reads a pipe twice): a name is a
    // file of this machine's, until its store tells what it is.
    Clock.Start(StallMs, LocalPath(FileName).has_value());
    // The file opened before: failing now, it fails on its input.
    Failed = true;
    // Where a pass finds each packet is where any later pass finds it.
    In.File.AsOpened = true;
    if (!Packet || !In.Open(FileName, nullptr, &Interrupt, this, &Clock, Counter, Stop,
                            [](void* Opaque) { static_cast<TPass*>(Opaque)->Touch(); }))
      return false;
    if (FindInfo && avformat_find_stream_info(In.Format, nullptr) < 0) return false;
    Failed = false;
    if (Stream >= static_cast<int>(In.Format->nb_streams)) return false;
    for (unsigned i = 0; Stream >= 0 && i < In.Format->nb_streams; ++i)
      if (static_cast<int>(i) != Stream) In.Format->streams[i]->discard = AVDISCARD_ALL;
    return true;
  }
  // The next packet of Stream, left in Packet for the caller to unref; false at the
  // end, on an error or a stall (Failed tells which).
  bool Next(int Stream) {
    for (;;) {
      Touch();
      const int read = ReadPacket(In.Format, Packet);
      if (read < 0) {
        Failed = InputFailed(In.Format, read) || (Stop && Stop->load());
        return false;
      }
      if (Packet->stream_index == Stream) return true;
      av_packet_unref(Packet);
    }
  }
};

}  // namespace film
