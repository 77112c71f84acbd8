// Progress of the codecs: the percentages each reader and writer reports for a small
// picture, step by step (GIF at its fixed stages, TGA after each row, PSD after each
// layer, JPEG 2000 before each row's share), with no final 100 unless the codec's
// own steps end there.
#include <gtest/gtest.h>

#include <functional>

#include "formats_testutil.h"
#include "giffilter.h"
#include "giflzw.h"
#include "vxj2000.h"
#include "vxpsd.h"
#include "vxtgafil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

struct TProgressCase {
  const char* Name;
  // Runs the codec on Call (its progress record already watched); writers write into
  // Out, readers read In (what the matching writer wrote).
  std::function<void(TCall& Call, TMemoryStream& Out, TStream* In)> Run;
  bool Reader;
  std::vector<int32_t> Steps;
};

std::vector<int32_t> StepsOf(const TProgressCase& C, TMemoryStream& Written) {
  TCall call;
  std::vector<int32_t> seen;
  call.Progress.OnProgress = [&](TObject*, int32_t Percent) { seen.push_back(Percent); };
  Written.SetPosition(0);
  TMemoryStream out;
  C.Run(call, out, &Written);
  EXPECT_FALSE(call.Failed()) << C.Name;
  if (!C.Reader) {
    Written.SetSize(0);
    Written.WriteBuffer(out.Memory(), out.GetSize());
  }
  return seen;
}

}  // namespace

// Each writer writes a 6 x 4 picture and its reader reads it back.
TEST(CodecProgress, EachCodecReportsItsSteps) {
  auto picture = MakePicture(6, 4, 5);
  TVXBitmap* pic = picture.get();
  const TProgressCase cases[] = {
      {"GIF write",
       [pic](TCall& c, TMemoryStream& o, TStream*) {
         c.Params.GIFLZWCompress = &GifLzwEncode;
         WriteGifStream(&o, pic, c.Params, c.Progress);
       },
       false, {0, 30, 70, 100}},
      {"GIF read",
       [](TCall& c, TMemoryStream&, TStream* in) {
         int32_t n = 0;
         c.Params.GIFLZWDecompress = &GifLzwDecode;
         ReadGifStream(in, c.Bitmap.get(), n, c.Params, c.Progress, false, c.Mask, false);
       },
       true, {0, 30, 70, 100}},
      {"TGA write",
       [pic](TCall& c, TMemoryStream& o, TStream*) { WriteTgaStream(&o, pic, c.Params, c.Progress, nullptr); },
       false, {25, 50, 75, 100}},
      {"TGA read",
       [](TCall& c, TMemoryStream&, TStream* in) {
         ReadTgaStream(in, c.Bitmap.get(), c.Params, c.Progress, false, c.Mask, false);
       },
       true, {25, 50, 75, 100}},
      {"PSD write",
       [pic](TCall& c, TMemoryStream& o, TStream*) { WritePsdStream(&o, c.Params, c.Progress, pic, {}); },
       false, {0}},  // the one layer standing for the picture
      {"PSD read",
       [](TCall& c, TMemoryStream&, TStream* in) {
         ReadPsdStream(in, c.Bitmap.get(), c.Params, c.Progress, false, nullptr);
       },
       true, {0}},
      {"JPEG 2000 write",
       [pic](TCall& c, TMemoryStream& o, TStream*) { WriteJpeg2000Stream(&o, pic, c.Params, c.Progress, 1); },
       false, {0, 25, 50, 75}},
      {"JPEG 2000 read",
       [](TCall& c, TMemoryStream&, TStream* in) {
         ReadJpeg2000Stream(in, c.Bitmap.get(), c.Params, c.Progress, false);
       },
       true, {0, 25, 50, 75}},
  };
  TMemoryStream written;
  for (const TProgressCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(StepsOf(c, written), c.Steps);
  }
}
