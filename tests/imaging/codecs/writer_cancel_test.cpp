// Every writer stops soon after its caller raises the abort flag: raised from the
// writer's own progress callback at its first report and at reports further on, on
// one thread (a moment the write fixes, whatever the machine's load), and raised
// from another thread while the writer is deep in a step it makes no report in
// (colour reduction, mapping, compression). Judged by the work done after the flag
// went up (progress reports, bytes written, processor time of the whole process),
// compared with a whole write of the same picture; processor time over its bound is
// measured again, as the kernel's memory handling on a loaded machine can add to one
// write.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bmpfilt.h"
#include "formats_testutil.h"
#include "giffilter.h"
#include "giflzw.h"
#include "jpegfilt.h"
#include "pcxfilter.h"
#include "pngfiltw.h"
#include "tiffilt.h"
#include "vxj2000.h"
#include "vxparallel.h"
#include "vxpsd.h"
#include "vxstreams.h"
#include "vxtgafil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

// Counts what is written to it, and what was written by the time the flag went up.
class TCountingNulStream : public TNulStream {
 public:
  int64_t Write(const void* Buffer, int64_t Count) override {
    Written.fetch_add(Count);
    return TNulStream::Write(Buffer, Count);
  }
  std::atomic<int64_t> Written{0};
};

// Processor time of the whole process (the writers' helper threads count too), in
// seconds: unlike wall time it does not grow when the machine is busy.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TWriterCase {
  const char* Name;
  std::function<void(TIOParamsVals&)> Setup;
  std::function<void(TStream*, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&)> Write;
  // False where a step the writer hands to another routine cannot be stopped: the
  // writer then stops only at its next report (see the case).
  bool StopsMidWrite = true;
  // False where no report but the first has enough of the write after it to tell a
  // writer that stops from one that goes on (a report per layer or per entry).
  bool ReportsMidWrite = true;
};

const TWriterCase kWriters[] = {
    {"GIF 256 colours", [](TIOParamsVals& P) { P.BitsPerSample = 8; P.SamplesPerPixel = 1; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
       P.GIFLZWCompress = &GifLzwEncode;
       WriteGifStream(S, B, P, Pr);
     }},
    {"GIF 16 colours interlaced",
     [](TIOParamsVals& P) { P.BitsPerSample = 4; P.SamplesPerPixel = 1; P.GIFInterlaced = true; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
       P.GIFLZWCompress = &GifLzwEncode;
       WriteGifStream(S, B, P, Pr);
     }},
    {"TIFF LZW true colour", [](TIOParamsVals& P) { P.TIFFCompression = 5; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTiffStream(S, 0, B, P, Pr); }},
    {"TIFF PackBits 256 colours",
     [](TIOParamsVals& P) { P.TIFFCompression = 8; P.BitsPerSample = 8; P.SamplesPerPixel = 1; P.TIFFPhotometric = 3; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTiffStream(S, 0, B, P, Pr); }},
    {"TIFF ZIP", [](TIOParamsVals& P) { P.TIFFCompression = 9; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTiffStream(S, 0, B, P, Pr); }},
    {"BMP RLE 256 colours",
     [](TIOParamsVals& P) { P.BitsPerSample = 8; P.SamplesPerPixel = 1; P.BMPCompression = 1; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteBmpStream(S, B, P, Pr, false); }},
    {"BMP true colour", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteBmpStream(S, B, P, Pr, false); }},
    {"PCX 256 colours", [](TIOParamsVals& P) { P.BitsPerSample = 8; P.SamplesPerPixel = 1; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePcxStream(S, B, P, Pr); }},
    {"PCX true colour", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePcxStream(S, B, P, Pr); }},
    {"TGA 256 colours", [](TIOParamsVals& P) { P.BitsPerSample = 8; P.SamplesPerPixel = 1; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTgaStream(S, B, P, Pr, nullptr); }},
    {"TGA true colour RLE", [](TIOParamsVals& P) { P.TGACompressed = true; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteTgaStream(S, B, P, Pr, nullptr); }},
    {"PNG 256 colours", [](TIOParamsVals& P) { P.BitsPerSample = 8; P.SamplesPerPixel = 1; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePngStream(S, B, P, Pr, nullptr); }},
    {"PNG true colour", [](TIOParamsVals& P) { P.PNGCompression = 9; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePngStream(S, B, P, Pr, nullptr); }},
    {"JPEG", [](TIOParamsVals& P) { P.JPEGQuality = 90; },
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteJpegStream(S, B, P, Pr); }},
    {"JPEG 2000", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WriteJpeg2000Stream(S, B, P, Pr, 1); },
     false},  // stops between its tiles only
    {"PSD", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePsdStream(S, P, Pr, B, {}); },
     true, false},
    {"PPM", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePxmStream(S, B, P, Pr); }},
    {"ICO 256 x 256, 256 colours", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
       WriteIcoStream(S, B, P, Pr, {TVXIconSize{256, 256}}, {8});
     },
     false, false},  // the resampling of the whole picture to the entry's size runs to its end
};

// What one write did: how long it took, how much it wrote and reported (the bytes
// written by each report, for a whole write), and what of that came after the flag
// went up.
struct TWriteRun {
  double Cpu = 0, Wall = 0;
  int64_t Bytes = 0;
  int32_t Reports = 0;
  std::vector<int32_t> Percents;
  std::vector<int64_t> BytesAtReport;
  // After the flag: reports, bytes, processor seconds; whether the flag went up
  // while the writer was still in its work.
  int32_t ReportsAfter = 0;
  int64_t BytesAfter = 0;
  double CpuAfter = 0;
  bool RaisedMidWrite = false;
  // Whether the writer left its work unfinished (fewer bytes or reports than a whole
  // write): the flag is the caller's own, so its state says nothing of the writer.
  bool Stopped(const TWriteRun& Whole) const { return Bytes < Whole.Bytes || Reports < Whole.Reports; }
};

// When the flag goes up: never; from the writer's own progress callback at its
// report number AtReport (counted from 1), so the moment is fixed by the write; or
// from this thread after Delay seconds, while the write runs on another (which
// reaches the steps a writer does not report from: colour reduction, mapping,
// compression in one go).
struct TRaise {
  int32_t AtReport = 0;
  double Delay = 0;
};

TWriteRun RunWrite(const TWriterCase& C, TVXBitmap* Picture, TRaise Raise) {
  TCall call;
  C.Setup(call.Params);
  TCountingNulStream out;
  TWriteRun r;
  std::atomic<int32_t> reports{0};
  std::atomic<bool> done{false};
  std::mutex reportsLock;
  int32_t reportsAtRaise = 0;
  int64_t bytesAtRaise = 0;
  double cpuAtRaise = 0;
  call.Progress.OnProgress = [&](TObject*, int32_t Percent) {
    const int32_t n = reports.fetch_add(1) + 1;
    if (Raise.Delay == 0) {
      // A writer may report from the threads its bands run on.
      std::lock_guard<std::mutex> g(reportsLock);
      r.Percents.push_back(Percent);
      r.BytesAtReport.push_back(out.Written.load());
    }
    if (n == Raise.AtReport) {
      call.Aborting.store(true);
      cpuAtRaise = ProcessSeconds();
      reportsAtRaise = n;
      bytesAtRaise = out.Written.load();
      r.RaisedMidWrite = true;
    }
  };
  const double cpu0 = ProcessSeconds(), wall0 = WallSeconds();
  if (Raise.Delay > 0) {
    std::thread writer([&] {
      C.Write(&out, Picture, call.Params, call.Progress);
      done.store(true);
    });
    while (!done.load() && WallSeconds() - wall0 < Raise.Delay) std::this_thread::yield();
    // The flag first, then what was done: a busy machine may keep this thread off
    // the processor for a while in between, and work done then is not the writer's
    // answer to the flag. Both stores are sequentially consistent: a write seen
    // unfinished after the raise was still running when the flag went up.
    call.Aborting.store(true);
    r.RaisedMidWrite = !done.load();
    cpuAtRaise = ProcessSeconds();
    reportsAtRaise = reports.load();
    bytesAtRaise = out.Written.load();
    writer.join();
  } else {
    C.Write(&out, Picture, call.Params, call.Progress);
  }
  r.Cpu = ProcessSeconds() - cpu0;
  r.Wall = WallSeconds() - wall0;
  r.Bytes = out.Written.load();
  r.Reports = reports.load();
  if (r.RaisedMidWrite) {
    r.ReportsAfter = r.Reports - reportsAtRaise;
    r.BytesAfter = r.Bytes - bytesAtRaise;
    r.CpuAfter = ProcessSeconds() - cpuAtRaise;
  }
  return r;
}

// What a writer may still do after the flag: an eighth of a whole write's processor
// time, and never less than the tenth of a second a user would notice (the
// sanitizers alone spend a few hundredths starting and ending a writing thread);
// a quarter of its bytes.
double CpuBound(const TWriteRun& Whole) { return std::max(Whole.Cpu / 8, 0.1); }
int64_t BytesBound(const TWriteRun& Whole) { return Whole.Bytes / 4 + 4096; }

// The processor time after the flag, judged against Bound: a write over it is made
// again with the flag raised alike (by Again), twice at most, and the least time of
// those that met the flag counts. On a loaded machine, and most under the
// sanitizers, the kernel's handling of the memory a stopping writer gives back
// (unmapping, page faults, other processors told of a changed mapping) can cost a
// tenth of a second of system time in one write and a hundredth in the next; a
// writer that goes on after the flag does its own work again in every write.
double LeastCpuAfter(const TWriteRun& Run, double Bound, const std::function<TWriteRun()>& Again) {
  double least = Run.CpuAfter;
  for (int attempt = 0; attempt < 2 && least >= Bound; ++attempt) {
    const TWriteRun again = Again();
    if (again.RaisedMidWrite) least = std::min(least, again.CpuAfter);
  }
  return least;
}

TEST(WriterCancel, EachWriterStopsSoonAfterTheFlagIsRaised) {
  // Large enough that each writer works a good while, small enough for the sanitizers.
  auto picture = MakePicture(1600, 1200);
  for (const TWriterCase& c : kWriters) {
    SCOPED_TRACE(c.Name);
    {
      // Raised from the writer's own callback, on one thread: its reports are then
      // the rows it has done, the same in every write of the picture, so the raise at
      // a report of the whole write comes at that point of the write however busy the
      // machine is. (On several threads the caller reports after the bands it ran
      // itself, and how many those are depends on what else the machine runs.)
      TVXParallelModeScope oneThread(vxpmSerial);
      const TWriteRun full = RunWrite(c, picture.get(), {});
      ASSERT_FALSE(full.Percents.empty()) << "the writer made no report";
      ASSERT_GT(full.Bytes, 0);

      // At the first report: at most one more report, and hardly any of the file.
      const TWriteRun first = RunWrite(c, picture.get(), {.AtReport = 1});
      ASSERT_TRUE(first.RaisedMidWrite);
      EXPECT_TRUE(first.Stopped(full));
      EXPECT_LE(first.ReportsAfter, 1);
      EXPECT_LT(first.BytesAfter, full.Bytes / 10 + 1024);

      // At the report a tenth and nearly half-way through the whole write's reports:
      // a writer that went on would make the reports and bytes that followed that
      // report in the whole write.
      int32_t midCases = 0;
      for (int32_t percent : {10, 45}) {
        SCOPED_TRACE(percent);
        const auto at = std::find_if(full.Percents.begin() + 1, full.Percents.end(),
                                     [&](int32_t p) { return p >= percent && p < 100; });
        if (at == full.Percents.end()) continue;
        const size_t k = static_cast<size_t>(at - full.Percents.begin());
        // A report with too little after it cannot tell a writer that stops from one
        // that goes on: that case has not happened.
        if (full.Percents.size() - k < 3 && full.Bytes - full.BytesAtReport[k] <= BytesBound(full)) continue;
        const TRaise raise{.AtReport = static_cast<int32_t>(k + 1)};
        const TWriteRun mid = RunWrite(c, picture.get(), raise);
        ASSERT_TRUE(mid.RaisedMidWrite) << "the write made fewer reports than the whole one on one thread";
        ++midCases;
        EXPECT_TRUE(mid.Stopped(full));
        EXPECT_LE(mid.ReportsAfter, 1);
        EXPECT_LT(mid.BytesAfter, BytesBound(full));
        EXPECT_LT(LeastCpuAfter(mid, CpuBound(full), [&] { return RunWrite(c, picture.get(), raise); }),
                  CpuBound(full))
            << "whole write " << full.Cpu << " s";
      }
      if (c.ReportsMidWrite) {
        EXPECT_GE(midCases, 1) << "no report of the whole write had enough work after it";
      }
    }

    // From another thread, early and half-way through the whole write's time, so
    // that the flag also meets the steps the writer makes no report in. The raise
    // may come late on a busy machine, after the writer's last look at the flag or
    // its end: a write that ran to its end (all its bytes and reports) did not meet
    // the flag, and is run again with the flag raised sooner; a writer that never
    // stops fails here. Judged by processor time only: a writer that codes its
    // output in memory writes it all after its last look at the flag, so its bytes
    // after a late raise tell when the raise came, not how the writer answered.
    // The whole write here as the writer makes it, on the threads the machine leaves it.
    const TWriteRun full = RunWrite(c, picture.get(), {});
    for (double at : {0.1, 0.45}) {
      if (!c.StopsMidWrite) break;
      SCOPED_TRACE(at);
      TWriteRun mid;
      TRaise raise;
      bool met = false;
      for (int attempt = 0; attempt < 12 && !met; ++attempt) {
        raise.Delay = std::max(full.Wall * at / (1 << attempt), 1e-6);
        mid = RunWrite(c, picture.get(), raise);
        met = mid.RaisedMidWrite && mid.Stopped(full);
      }
      ASSERT_TRUE(met) << "no write stopped when the flag went up during it";
      const double cpuAfter = LeastCpuAfter(mid, CpuBound(full), [&] { return RunWrite(c, picture.get(), raise); });
      EXPECT_LT(cpuAfter, CpuBound(full)) << "whole write " << full.Cpu << " s";
      std::printf("[ figures  ] %-28s at %.2f: whole write %.3f s (cpu %.3f), after the flag %.4f s cpu, %lld bytes\n",
                  c.Name, at, full.Wall, full.Cpu, cpuAfter, static_cast<long long>(mid.BytesAfter));
    }
  }
}

}  // namespace
