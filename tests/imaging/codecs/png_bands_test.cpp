// The PNG writer's banded image data: every row kind it takes (RGB, RGB with an
// 8-bit or 1-bit mask, grey of 1, 8 and 16 bits), every filter choice and a few
// levels, written in bands and in one stream; the banded file must be one valid
// zlib stream (Adler-32 checked by Python's zlib), read by Pillow as the same
// pixels, and, with bands of the usual size, within 2 % of the one-stream size.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_png_jpeg_oracle.h"
#include "pngfiltw.h"
#include "vxmask.h"
#include "vxparallel.h"

using namespace codec_oracle;

namespace {

struct TRowKind {
  const char* Name;
  TVXPixelFormat Format;
  int Bits;      // BitsPerSample for one plane, 0 for RGB
  int MaskBits;  // 0: no mask
};

std::unique_ptr<TVXMask> Mask(int32_t W, int32_t H, int32_t Bits) {
  auto m = std::make_unique<TVXMask>();
  m->AllocateBits(W, H, Bits);
  m->Fill(255);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if ((x * 7 + y * 3) % 5 == 0) m->SetPixel(x, y, Bits == 8 ? (x * 20 + y) & 255 : 0);
  return m;
}

// Writes the picture with the banded path (Parallel) or the one-stream path.
bool Write(const std::string& Path, TVXBitmap* B, TVXMask* M, const TRowKind& K, int Filter, int Level,
           bool Parallel, int64_t Threshold) {
  TVXParallelModeScope mode(Parallel ? vxpmParallel : vxpmSerial, Threshold);
  TIOParamsVals p;
  if (K.Bits) {
    p.SamplesPerPixel = 1;
    p.BitsPerSample = K.Bits;
  }
  p.PNGFilter = static_cast<uint8_t>(Filter);
  p.PNGCompression = Level;
  std::atomic<bool> aborting{false};
  TVXCodecProgress pr;
  pr.Aborting = &aborting;
  TFileStream f(Path, fmCreate);
  WritePngStream(&f, B, p, pr, M);
  return !aborting;
}

// Python: for each pair "banded one-stream", the banded file's IDAT data inflates as
// one zlib stream and Pillow reads both as the same mode and pixels. Prints the
// size ratio banded / one-stream per pair, or the fault.
constexpr const char* kCheck = R"(
import sys, struct, zlib
import numpy as np
from PIL import Image
def idat(path):
    d = open(path, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n'
    i, out = 8, b''
    while i < len(d):
        n, t = struct.unpack('>I4s', d[i:i + 8])
        if t == b'IDAT':
            out += d[i + 8:i + 8 + n]
        i += 12 + n
    return out
args = sys.argv[1:]
for a, b in zip(args[::2], args[1::2]):
    z = zlib.decompressobj()
    raw = z.decompress(idat(a)) + z.flush()
    ok = z.eof and not z.unused_data
    ia, ib = Image.open(a), Image.open(b)
    same = ia.mode == ib.mode and np.array_equal(np.asarray(ia), np.asarray(ib))
    print('%s %s %.4f' % ('stream' if ok else 'BADSTREAM', 'same' if same else 'DIFFERENT',
                          len(open(a, 'rb').read()) / len(open(b, 'rb').read())))
)";

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream s(Text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(PngWriteBands, EveryRowKindAndFilterReadsBackAsTheOneStreamFile) {
  const TRowKind kinds[] = {
      {"rgb", vx24RGB, 0, 0},        {"rgb with 8-bit mask", vx24RGB, 0, 8}, {"rgb with 1-bit mask", vx24RGB, 0, 1},
      {"grey 8", vx8g, 8, 0},        {"grey 16", vx16g, 16, 0},              {"grey from rgb", vx24RGB, 8, 0},
      {"one bit", vx1g, 1, 0},
  };
  struct TRun {
    const TRowKind* Kind;
    int Filter, Level;
  };
  std::vector<TRun> runs;
  for (const TRowKind& k : kinds)
    for (int filter : {0, 1, 2, 9}) runs.push_back({&k, filter, 5});
  runs.push_back({&kinds[0], 9, 0});
  runs.push_back({&kinds[0], 0, 9});
  std::vector<std::unique_ptr<TTempPath>> paths;
  std::vector<std::string> args, names;
  for (const TRun& r : runs) {
    auto src = MakePicture(53, 37);
    if (r.Kind->Format == vx1g) src = MakePicture(53, 37, 2);
    if (r.Kind->Format != vx24RGB) src->ConvertToPixelFormat(r.Kind->Format);
    auto mask = r.Kind->MaskBits ? Mask(53, 37, r.Kind->MaskBits) : nullptr;
    paths.push_back(std::make_unique<TTempPath>(".png"));
    const std::string banded = paths.back()->Get();
    paths.push_back(std::make_unique<TTempPath>(".png"));
    const std::string single = paths.back()->Get();
    const std::string name = std::string(r.Kind->Name) + " filter " + std::to_string(r.Filter) + " level " +
                             std::to_string(r.Level);
    // Threshold 0: bands of single rows, the hardest case for the seams.
    ASSERT_TRUE(Write(banded, src.get(), mask.get(), *r.Kind, r.Filter, r.Level, true, 0)) << name;
    ASSERT_TRUE(Write(single, src.get(), mask.get(), *r.Kind, r.Filter, r.Level, false, 0)) << name;
    args.push_back(banded);
    args.push_back(single);
    names.push_back(name);
  }
  const auto lines = Lines(Python(kCheck, args));
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 11), "stream same") << names[i] << ": " << lines[i];
}

TEST(PngWriteBands, UsualBandsStayWithinTwoPercentOfOneStream) {
  const TRowKind rgb{"rgb", vx24RGB, 0, 0};
  auto src = MakePicture(1200, 900);
  TTempPath banded(".png"), single(".png");
  // The usual threshold: bands of at least a quarter of a megabyte.
  const int64_t usual = VXGetParallelThreshold();
  for (int filter : {0, 9}) {
    ASSERT_TRUE(Write(banded.Get(), src.get(), nullptr, rgb, filter, 5, true, usual));
    ASSERT_TRUE(Write(single.Get(), src.get(), nullptr, rgb, filter, 5, false, usual));
    const auto lines = Lines(Python(kCheck, {banded.Get(), single.Get()}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 11), "stream same") << filter;
    EXPECT_LE(std::stod(lines[0].substr(12)), 1.02) << filter;
  }
}

TEST(PngWriteBands, AShortWriteSetsTheAbortFlag) {
  TVXParallelModeScope mode(vxpmParallel, 0);
  auto src = MakePicture(64, 64);
  TShortStream s(300);
  TIOParamsVals p;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  EXPECT_NO_THROW(WritePngStream(&s, src.get(), p, pr, nullptr));
  EXPECT_TRUE(a);
}

TEST(PngWriteBands, AnAbortAtTheFirstProgressReportStopsTheBands) {
  TVXParallelModeScope mode(vxpmParallel, 0);
  auto src = MakePicture(64, 300);
  TMemoryStream out;
  TIOParamsVals p;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  int reports = 0;
  pr.OnProgress = [&](TObject*, int32_t) {
    ++reports;
    a = true;
  };
  WritePngStream(&out, src.get(), p, pr, nullptr);
  EXPECT_TRUE(a);
  EXPECT_GE(reports, 1);
  // No image data and no closing chunk were written after the abort.
  const std::string bytes(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
  EXPECT_EQ(bytes.find("IEND"), std::string::npos);
}
