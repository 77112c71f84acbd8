// Every writer stops soon after its caller raises the abort flag: raised at the
// writer's first progress report, and raised from another thread while the writer is
// deep in its work (colour reduction, mapping, compression). Judged by the work done
// after the flag went up (progress reports, bytes written, processor time of the
// whole process), compared with a whole write of the same picture.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>

#include "bmpfilt.h"
#include "formats_testutil.h"
#include "giffilter.h"
#include "giflzw.h"
#include "jpegfilt.h"
#include "pcxfilter.h"
#include "pngfiltw.h"
#include "tiffilt.h"
#include "vxj2000.h"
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
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePsdStream(S, P, Pr, B, {}); }},
    {"PPM", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) { WritePxmStream(S, B, P, Pr); }},
    {"ICO 256 x 256, 256 colours", [](TIOParamsVals&) {},
     [](TStream* S, TVXBitmap* B, TIOParamsVals& P, TVXCodecProgress& Pr) {
       WriteIcoStream(S, B, P, Pr, {TVXIconSize{256, 256}}, {8});
     },
     false},  // the resampling of the whole picture to the entry's size runs to its end
};

// What one write did: how long it took, how much it wrote and reported, and what
// of that came after the flag went up.
struct TWriteRun {
  double Cpu = 0, Wall = 0;
  int64_t Bytes = 0;
  int32_t Reports = 0;
  bool Failed = false;
  // After the flag: reports, bytes, processor seconds; whether the writer was still
  // at work when the flag went up.
  int32_t ReportsAfter = 0;
  int64_t BytesAfter = 0;
  double CpuAfter = 0;
  bool RaisedMidWrite = false;
};

// RaiseAt < 0: no cancel; 0: at the first report; > 0: from this thread after
// RaiseAt seconds, while the write runs on another.
TWriteRun RunWrite(const TWriterCase& C, TVXBitmap* Picture, double RaiseAt) {
  TCall call;
  C.Setup(call.Params);
  TCountingNulStream out;
  TWriteRun r;
  std::atomic<int32_t> reports{0};
  std::atomic<bool> raised{false}, done{false};
  int32_t reportsAtRaise = 0;
  int64_t bytesAtRaise = 0;
  call.Progress.OnProgress = [&](TObject*, int32_t) {
    reports.fetch_add(1);
    if (RaiseAt == 0 && !raised.load()) {
      reportsAtRaise = reports.load();
      bytesAtRaise = out.Written.load();
      raised.store(true);
      call.Aborting.store(true);
    }
  };
  const double cpu0 = ProcessSeconds(), wall0 = WallSeconds();
  double cpuAtRaise = 0;
  if (RaiseAt > 0) {
    std::thread writer([&] {
      C.Write(&out, Picture, call.Params, call.Progress);
      done.store(true);
    });
    while (!done.load() && WallSeconds() - wall0 < RaiseAt) std::this_thread::yield();
    r.RaisedMidWrite = !done.load();
    // The flag first, then what was done: a busy machine may keep this thread off
    // the processor for a while in between, and work done then is not the writer's
    // answer to the flag.
    raised.store(true);
    call.Aborting.store(true);
    cpuAtRaise = ProcessSeconds();
    reportsAtRaise = reports.load();
    bytesAtRaise = out.Written.load();
    writer.join();
  } else {
    C.Write(&out, Picture, call.Params, call.Progress);
    r.RaisedMidWrite = raised.load();
    cpuAtRaise = cpu0;
  }
  r.Cpu = ProcessSeconds() - cpu0;
  r.Wall = WallSeconds() - wall0;
  r.Bytes = out.Written.load();
  r.Reports = reports.load();
  r.Failed = call.Failed();
  r.ReportsAfter = r.Reports - reportsAtRaise;
  r.BytesAfter = r.Bytes - bytesAtRaise;
  r.CpuAfter = ProcessSeconds() - cpuAtRaise;
  return r;
}

TEST(WriterCancel, EachWriterStopsSoonAfterTheFlagIsRaised) {
  // Large enough that each writer works a good while, small enough for the sanitizers.
  auto picture = MakePicture(1600, 1200);
  for (const TWriterCase& c : kWriters) {
    SCOPED_TRACE(c.Name);
    const TWriteRun full = RunWrite(c, picture.get(), -1);
    ASSERT_FALSE(full.Failed);
    ASSERT_GT(full.Bytes, 0);

    // At the first report: at most one more report, and hardly any of the file.
    const TWriteRun first = RunWrite(c, picture.get(), 0);
    ASSERT_TRUE(first.RaisedMidWrite) << "the writer made no report";
    EXPECT_TRUE(first.Failed);
    EXPECT_LE(first.ReportsAfter, 1);
    EXPECT_LT(first.BytesAfter, full.Bytes / 10 + 1024);

    // From another thread, early and half-way through: what the writer does after
    // the flag is a small part of a whole write.
    // A busy machine may run a write faster than the whole one was: the flag then
    // goes up sooner, until it comes while the writer works.
    for (double at : {0.1, 0.45}) {
      if (!c.StopsMidWrite) break;
      SCOPED_TRACE(at);
      TWriteRun mid;
      for (double delay = full.Wall * at; delay > full.Wall / 200 && !mid.RaisedMidWrite; delay /= 2)
        mid = RunWrite(c, picture.get(), delay);
      ASSERT_TRUE(mid.RaisedMidWrite) << "the write ended before the flag went up";
      EXPECT_TRUE(mid.Failed);
      // An eighth of a whole write, and never less than the tenth of a second a
      // user would notice (the sanitizers alone spend a few hundredths starting and
      // ending the writing thread).
      EXPECT_LT(mid.CpuAfter, std::max(full.Cpu / 8, 0.1)) << "whole write " << full.Cpu << " s";
      EXPECT_LT(mid.BytesAfter, full.Bytes / 4 + 4096);
      std::printf("[ figures  ] %-28s at %.2f: whole write %.3f s (cpu %.3f), after the flag %.4f s cpu, %lld bytes\n",
                  c.Name, at, full.Wall, full.Cpu, mid.CpuAfter, static_cast<long long>(mid.BytesAfter));
    }
  }
}

}  // namespace
