// The film's input: a local file read through our own calls (so that the bytes read
// are counted and a reader asked to stop stops inside a read), a container opened
// over it or over the libraries' own input (a device), and a private pass over a
// film's packets, apart from the reader's.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "rtltypes.h"

namespace film {

using TClock = std::chrono::steady_clock;

// A file read through our own calls, so that the bytes read are counted and a
// reader asked to stop stops inside a read.
struct TFileIO {
  int Fd = -1;
  int64_t Pos = 0;
  int64_t Size = 0;
  std::atomic<int64_t>* Counter = nullptr;
  const std::atomic<bool>* Stop = nullptr;
  // Reads give zeros without touching the file: a pass that wants only what the
  // container's tables say of each packet does not read the film.
  bool Hollow = false;
  // Called as data comes: a seek that reads (scanning a file without an index of
  // its own) is no stall.
  void (*OnData)(void*) = nullptr;
  void* DataOpaque = nullptr;

  static int Read(void* Opaque, uint8_t* Buf, int Size) {
    auto* io = static_cast<TFileIO*>(Opaque);
    if (io->Stop && io->Stop->load()) return AVERROR_EXIT;
    if (io->Hollow) {
      const int64_t n = std::min<int64_t>(Size, io->Size - io->Pos);
      if (n <= 0) return AVERROR_EOF;
      std::memset(Buf, 0, static_cast<size_t>(n));
      io->Pos += n;
      return static_cast<int>(n);
    }
    const ssize_t got = pread(io->Fd, Buf, static_cast<size_t>(Size), io->Pos);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    io->Pos += got;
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

// A container opened for reading: a local file through TFileIO, anything else
// (a device) through the libraries' own input.
struct TInput {
  AVFormatContext* Format = nullptr;
  AVIOContext* IO = nullptr;
  TFileIO File;

  bool Open(const String& FileName, const AVInputFormat* Input, int (*Interrupt)(void*), void* Opaque,
            std::atomic<int64_t>* Counter, const std::atomic<bool>* Stop, void (*OnData)(void*) = nullptr) {
    Format = avformat_alloc_context();
    if (!Format) return false;
    Format->interrupt_callback.callback = Interrupt;
    Format->interrupt_callback.opaque = Opaque;
    if (!Input) {
      File.Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (File.Fd >= 0 && fstat(File.Fd, &st) == 0 && S_ISREG(st.st_mode)) {
        File.Size = st.st_size;
        File.Counter = Counter;
        File.Stop = Stop;
        File.OnData = OnData;
        File.DataOpaque = Opaque;
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
        if (!buffer) return false;
        IO = avio_alloc_context(buffer, bufferSize, 0, &File, &TFileIO::Read, nullptr, &TFileIO::Seek);
        if (!IO) {
          av_free(buffer);
          return false;
        }
        Format->pb = IO;
        Format->flags |= AVFMT_FLAG_CUSTOM_IO;
      } else if (File.Fd >= 0) {
        close(File.Fd);
        File.Fd = -1;
      }
    }
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&Format, FileName.c_str(), Input, nullptr) < 0) {
      Format = nullptr;
      return false;
    }
    return true;
  }
  ~TInput() {
    if (Format) avformat_close_input(&Format);
    if (IO) {
      av_freep(&IO->buffer);
      avio_context_free(&IO);
    }
    if (File.Fd >= 0) close(File.Fd);
  }
};

// A private pass over a film's packets, apart from the reader's: the file opened
// afresh and read until the pass is done, is told to stop, or stalls.
struct TPass {
  TInput In;
  AVPacket* Packet = av_packet_alloc();
  int32_t StallMs;
  const std::atomic<bool>* Stop;
  TClock::time_point Deadline;

  explicit TPass(int32_t StallMs, const std::atomic<bool>* Stop = nullptr) : StallMs(StallMs), Stop(Stop) { Touch(); }
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;
  ~TPass() { av_packet_free(&Packet); }
  // The limit is on a stall: every packet starts it again.
  void Touch() { Deadline = TClock::now() + std::chrono::milliseconds(StallMs); }
  static int Interrupt(void* Opaque) {
    const auto* pass = static_cast<const TPass*>(Opaque);
    return (pass->Stop && pass->Stop->load()) || TClock::now() > pass->Deadline ? 1 : 0;
  }
  // Opens FileName, counting the bytes read in Counter, with its streams' facts
  // probed where FindInfo asks. Stream (-1: all) is the one read; the others are
  // passed over unread where the container allows. False on any failure.
  bool Open(const String& FileName, int Stream, bool FindInfo, std::atomic<int64_t>* Counter) {
    if (!Packet || !In.Open(FileName, nullptr, &Interrupt, this, Counter, Stop)) return false;
    if (FindInfo && avformat_find_stream_info(In.Format, nullptr) < 0) return false;
    if (Stream >= static_cast<int>(In.Format->nb_streams)) return false;
    for (unsigned i = 0; Stream >= 0 && i < In.Format->nb_streams; ++i)
      if (static_cast<int>(i) != Stream) In.Format->streams[i]->discard = AVDISCARD_ALL;
    return true;
  }
  // The next packet of Stream, left in Packet for the caller to unref; false at the
  // end, on an error or a stall.
  bool Next(int Stream) {
    for (;;) {
      Touch();
      if (av_read_frame(In.Format, Packet) < 0) return false;
      if (Packet->stream_index == Stream) return true;
      av_packet_unref(Packet);
    }
  }
};

}  // namespace film
