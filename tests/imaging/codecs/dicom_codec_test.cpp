// The DICOM reader against fixtures that pydicom writes and dcmtk converts (implicit
// VR, big endian, RLE, lossless and baseline JPEG, fragmented frames), with pydicom's
// decoding and a numpy model of rescale, window and stretch as the reference, and
// dcm2pnm as the judge of windowing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "classes.h"
#include "testtools.h"
#include "vxdicom.h"
#include "vxstreams.h"

namespace {

const std::string Oracle = std::string("/usr/bin/python3 ") + TARNWICK_SOURCE_DIR + "/tests/imaging/codecs/dicom_oracle.py";

class DicomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dicomtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { CaptureCommand("rm -rf '" + FDir + "'"); }

  std::string Path(const std::string& Name) const { return FDir + "/" + Name; }

  void Run(const std::string& Command) {
    int status = 0;
    const std::string out = CaptureCommand("cd '" + FDir + "' && " + Command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << Command << "\n" << out;
  }

  void Make(const std::string& Name, const std::string& Options) { Run(Oracle + " make " + Name + " " + Options); }

  // Runs the oracle's commands (one a line) in one Python process.
  void Batch(const std::string& Commands) {
    std::ofstream(Path("batch.txt")) << Commands;
    Run(Oracle + " batch < batch.txt");
  }

  std::string ReadText(const std::string& Name) {
    std::ifstream in(Path(Name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::vector<int> Numbers(const std::string& Text) {
    std::vector<int> v;
    std::istringstream in(Text);
    int x;
    while (in >> x) v.push_back(x);
    return v;
  }

  std::vector<int> Expected(const std::string& Name, int Frame = 0) {
    return Numbers(CaptureCommand("cd '" + FDir + "' && " + Oracle + " expect " + Name + " " + std::to_string(Frame)));
  }

  struct TRead {
    bool Aborted = false;
    TVXBitmap Bitmap;
    TIOParamsVals Params;
  };

  std::unique_ptr<TRead> Read(const std::string& Name, int Index = 0, bool Preview = false) {
    auto r = std::make_unique<TRead>();
    TVXWideFileStream f(Path(Name), fmOpenRead | fmShareDenyWrite);
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    r->Params.DICOMImageIndex = Index;
    ReadDicomStream(&f, r->Params, &r->Bitmap, progress, Preview);
    r->Aborted = aborting;
    return r;
  }

  // Grey samples as numbers; colour pixels as red, green, blue.
  static std::vector<int> Samples(TVXBitmap& B) {
    std::vector<int> v;
    for (int32_t y = 0; y < B.GetHeight(); ++y) {
      const uint8_t* row = B.Scanline(y);
      for (int32_t x = 0; x < B.GetWidth(); ++x) {
        switch (B.GetPixelFormat()) {
          case vx16g: v.push_back(reinterpret_cast<const uint16_t*>(row)[x]); break;
          case vx8g: v.push_back(row[x]); break;
          default:
            v.push_back(row[x * 3 + 2]);
            v.push_back(row[x * 3 + 1]);
            v.push_back(row[x * 3]);
        }
      }
    }
    return v;
  }

  std::string FDir;
};

int MaxDiff(const std::vector<int>& A, const std::vector<int>& B) {
  if (A.size() != B.size()) return -1;
  int d = 0;
  for (size_t i = 0; i < A.size(); ++i) d = std::max(d, std::abs(A[i] - B[i]));
  return d;
}

struct TVariant {
  const char* Options;  // for the source file
  const char* Convert;  // dcmtk command with IN and OUT for the file names, or ""
  int Frame;
  // How the model develops the samples: "" the stretch of grey data (colour data as
  // stored), "plain" grey data as stored, "stretch" colour data stretched.
  const char* Kind = "";
};

// Every transfer syntax and sample layout must give exactly the model's samples.
// Fixtures and references are made in one Python run and one shell run, to keep the
// test fast.
TEST_F(DicomTest, EverySyntaxDeliversTheModelSamples) {
  const TVariant cases[] = {
      {"stored=12 signed=1 noise=1 slope=2 intercept=-100", "", 0},
      {"stored=12 signed=1 noise=1 slope=2 intercept=-100", "dcmconv +ti IN OUT", 0},
      {"stored=12 signed=1 noise=1 slope=2 intercept=-100", "dcmconv +tb IN OUT", 0},
      {"stored=12 signed=1 slope=2 intercept=-100", "dcmcrle IN OUT", 0},
      {"stored=12", "dcmcjpeg +e1 IN OUT", 0},
      {"stored=16 rows=9 cols=11", "dcmcjpeg +el +sv 4 IN OUT", 0},
      {"stored=10 rows=9 cols=11", "dcmcjpeg +el +sv 5 IN OUT", 0},
      {"stored=14 rows=9 cols=11", "dcmcjpeg +el +sv 6 IN OUT", 0},
      {"stored=12 rows=9 cols=11", "dcmcjpeg +el +sv 7 IN OUT", 0},
      {"stored=12 rows=9 cols=11", "dcmcjpeg +el +sv 2 IN OUT", 0},
      {"stored=12 rows=9 cols=11", "dcmcjpeg +el +sv 3 IN OUT", 0},
      {"bits=8", "", 0, "plain"},
      {"bits=8 stored=6", "", 0, "plain"},
      {"photo=MONOCHROME1 bits=8 stored=7", "", 0, "plain"},
      {"bits=8", "dcmcrle IN OUT", 0},
      {"bits=8", "dcmcjpeg +e1 IN OUT", 0},
      {"photo=MONOCHROME1 stored=12", "", 0},
      {"photo=MONOCHROME1 bits=8", "dcmcrle IN OUT", 0},
      {"center=2000 width=1000 stored=12", "", 0},
      {"center=0 width=100 signed=1 stored=8 bits=16", "", 0, "plain"},
      {"center=-600 width=1 signed=1 stored=12 intercept=-1024", "", 0},
      {"frames=4 rows=20 cols=30", "", 2},
      {"frames=4 rows=20 cols=30", "dcmcrle IN OUT", 3},
      {"frames=4 rows=20 cols=30", "dcmcrle +fs 1 IN OUT", 1},
      {"frames=4 rows=20 cols=30", "dcmcrle -ot +fs 1 IN OUT", 2},
      {"spp=3 bits=8", "", 0},
      {"spp=3 bits=8 planar=1", "", 0},
      {"spp=3 bits=8", "dcmcrle IN OUT", 0, "stretch"},
      {"spp=3 bits=8", "dcmcjpeg +e1 IN OUT", 0},
      {"spp=3 stored=6 bits=8", "", 0},
  };
  std::string makes, expects, converts = "true";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string src = "s" + std::to_string(i) + ".dcm", out = "o" + std::to_string(i) + ".dcm";
    makes += "make " + src + " " + cases[i].Options + "\n";
    expects += "expect " + src + " " + std::to_string(cases[i].Frame) + " e" + std::to_string(i) + ".txt " +
               cases[i].Kind + "\n";
    std::string cmd = cases[i].Convert;
    if (cmd.empty()) continue;
    cmd.replace(cmd.find("IN"), 2, src);
    cmd.replace(cmd.find("OUT"), 3, out);
    converts += " && " + cmd;
  }
  Batch(makes + expects);
  Run(converts);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TVariant& c = cases[i];
    SCOPED_TRACE(std::string(c.Options) + " | " + c.Convert + " | frame " + std::to_string(c.Frame));
    auto r = Read((*c.Convert ? "o" : "s") + std::to_string(i) + ".dcm", c.Frame);
    ASSERT_FALSE(r->Aborted);
    std::vector<int> want = Numbers(ReadText("e" + std::to_string(i) + ".txt"));
    // Colour data stored with fewer than 8 bits is scaled up to bytes.
    if (std::string(c.Options) == "spp=3 stored=6 bits=8")
      for (int& v : want) v <<= 2;
    EXPECT_EQ(Samples(r->Bitmap), want);
  }
}

// Fragmented frames re-encapsulated by pydicom, with and without an offset table.
TEST_F(DicomTest, FragmentedFramesAreJoined) {
  Batch("make src.dcm frames=3 rows=16 cols=24 seed=5\nexpect src.dcm 0 e0.txt\nexpect src.dcm 1 e1.txt\n"
        "expect src.dcm 2 e2.txt\n");
  Run("dcmcrle src.dcm rle.dcm");
  for (const char* bot : {"0", "1"}) {
    Run(Oracle + " encaps rle.dcm out.dcm 3 " + bot);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(std::string("offset table ") + bot + ", frame " + std::to_string(frame));
      auto r = Read("out.dcm", frame);
      ASSERT_FALSE(r->Aborted);
      EXPECT_EQ(Samples(r->Bitmap), Numbers(ReadText("e" + std::to_string(frame) + ".txt")));
      EXPECT_EQ(r->Params.DICOMImageCount, 3);
      EXPECT_EQ(r->Params.DICOMImageIndex, frame);
    }
  }
}

// A frame index the file does not reach is refused, never read as the nearest frame
// there is; the bitmap is left as it was and the frame count is still reported.
TEST_F(DicomTest, FrameIndexOutsideTheFileIsRefused) {
  Make("src.dcm", "frames=3 rows=5 cols=6");
  for (const int index : {3, 9, INT32_MAX, -1}) {
    SCOPED_TRACE(index);
    auto r = Read("src.dcm", index);
    EXPECT_TRUE(r->Aborted);
    EXPECT_TRUE(r->Bitmap.IsEmpty());
    EXPECT_EQ(r->Params.DICOMImageCount, 3);
  }
  auto last = Read("src.dcm", 2);
  ASSERT_FALSE(last->Aborted);
  EXPECT_EQ(Samples(last->Bitmap), Expected("src.dcm", 2));
}

// dcm2pnm applies the file's window to the same data; a ramp that spans past both
// edges of the window leaves no room for the stretch to change it.
TEST_F(DicomTest, WindowMatchesDcm2pnm) {
  Make("src.dcm", "stored=12 rows=32 cols=64 gradient=1 center=2000 width=1000");
  Run("dcm2pnm +Wi 1 +op src.dcm ref.pgm");
  auto r = Read("src.dcm");
  ASSERT_FALSE(r->Aborted);
  ASSERT_EQ(r->Bitmap.GetPixelFormat(), vx16g);
  std::ifstream in(Path("ref.pgm"), std::ios::binary);
  // P5, width, height and maximum, with comment lines between them.
  std::vector<int> header;
  std::string word;
  while (header.size() < 4 && in >> word) {
    if (word[0] == '#') {
      std::getline(in, word);
      continue;
    }
    header.push_back(word == "P5" ? 5 : std::atoi(word.c_str()));
  }
  in.get();
  const int w = header.size() == 4 ? header[1] : 0, h = header.size() == 4 ? header[2] : 0;
  std::vector<uint8_t> pgm(static_cast<size_t>(w * h));
  in.read(reinterpret_cast<char*>(pgm.data()), w * h);
  ASSERT_EQ(w, 64);
  std::vector<int> ours, ref;
  for (int v : Samples(r->Bitmap)) ours.push_back(v >> 8);
  for (uint8_t v : pgm) ref.push_back(v);
  EXPECT_LE(MaxDiff(ours, ref), 1);
}

// Baseline JPEG decodes through the JPEG codec (libjpeg-turbo here, dcmtk's IJG code
// for the reference), then develops like every other syntax.
TEST_F(DicomTest, BaselineJpegIsDecoded) {
  Make("src.dcm", "bits=8 rows=24 cols=32 gradient=1");
  Run("dcmcjpeg +eb +q 95 src.dcm jpg.dcm && dcmdjpeg jpg.dcm ref.dcm");
  auto r = Read("jpg.dcm");
  ASSERT_FALSE(r->Aborted);
  ASSERT_EQ(r->Bitmap.GetPixelFormat(), vx8g);
  EXPECT_LE(MaxDiff(Samples(r->Bitmap), Expected("ref.dcm")), 4);
}

// A colour frame whose photometric interpretation is RGB holds RGB samples even when
// nothing in the JPEG data says so (no Adobe marker, components numbered 1, 2, 3),
// where a JPEG decoder left to itself would take them for YCbCr.
TEST_F(DicomTest, BaselineJpegRgbFollowsThePhotometricInterpretation) {
  Make("src.dcm", "bits=8 spp=3 rows=24 cols=32 gradient=1");
  Run("dcmcjpeg +eb +cr +q 95 src.dcm jpg.dcm && " + Oracle + " stripadobe jpg.dcm plain.dcm && dcmdjpeg plain.dcm ref.dcm");
  for (const char* name : {"jpg.dcm", "plain.dcm"}) {
    SCOPED_TRACE(name);
    auto r = Read(name);
    ASSERT_FALSE(r->Aborted);
    ASSERT_EQ(r->Bitmap.GetPixelFormat(), vx24RGB);
    EXPECT_LE(MaxDiff(Samples(r->Bitmap), Expected("ref.dcm")), 4);
  }
}

// Syntaxes without a decoder here fail instead of delivering garbage; the
// parameters read before the pixels stay.
TEST_F(DicomTest, UndecodableSyntaxesSetTheAbortFlag) {
  Make("src.dcm", "stored=12 rows=8 cols=8");
  Make("src8.dcm", "bits=8 rows=8 cols=8");
  for (const char* cmd : {"dcmcjpls src.dcm out.dcm", "dcmconv +td src.dcm out.dcm",
                          "dcmcjpeg +ee +bt src8.dcm out.dcm"}) {
    SCOPED_TRACE(cmd);
    Run(cmd);
    auto r = Read("out.dcm");
    EXPECT_TRUE(r->Aborted);
  }
}

TEST_F(DicomTest, ProbeCountAndPreview) {
  Make("src.dcm", "frames=5 rows=4 cols=3");
  TVXWideFileStream f(Path("src.dcm"), fmOpenRead | fmShareDenyWrite);
  EXPECT_TRUE(IsDicomStream(&f));
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(DicomImageCount(&f), 5);
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(DicomFileImageCount(Path("src.dcm")), 5);
  EXPECT_EQ(DicomFileImageCount(Path("missing.dcm")), 0);
  auto r = Read("src.dcm", 0, true);
  EXPECT_FALSE(r->Aborted);
  EXPECT_TRUE(r->Bitmap.IsEmpty());
  EXPECT_EQ(r->Params.Width, 3);
  EXPECT_EQ(r->Params.Height, 4);
  EXPECT_EQ(r->Params.BitsPerSample, 16);
  EXPECT_EQ(r->Params.SamplesPerPixel, 1);
  // Every element before the pixels is recorded, the patient's name among them.
  bool found = false;
  for (int32_t i = 0; i < r->Params.DICOMTags.GetCount(); ++i) {
    const TVXDICOMTag& t = r->Params.DICOMTags.GetTag(i);
    if (t.Group == 0x0010 && t.Element == 0x0010) {
      found = true;
      EXPECT_EQ(std::string(t.VR, 2), "PN");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Data.data())), "Test^Fixture");
    }
  }
  EXPECT_TRUE(found);
}

// A data set without the preamble and "DICM" is read from its first byte, with the
// dictionary giving the representations of its implicit-VR elements.
TEST_F(DicomTest, DataSetWithoutPreamble) {
  Make("src.dcm", "stored=12 rows=5 cols=6");
  Run("dcmconv +ti -F src.dcm bare.dcm");
  TVXWideFileStream f(Path("bare.dcm"), fmOpenRead | fmShareDenyWrite);
  EXPECT_FALSE(IsDicomStream(&f));
  auto r = Read("bare.dcm");
  ASSERT_FALSE(r->Aborted);
  EXPECT_EQ(Samples(r->Bitmap), Expected("src.dcm"));
}

std::vector<uint8_t> LoadFile(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<TVXBitmap> ReadMemory(std::vector<uint8_t>& Data, bool& Aborted, int Index = 0) {
  auto b = std::make_unique<TVXBitmap>();
  TFixedMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
  TIOParamsVals p;
  p.DICOMImageIndex = Index;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  ReadDicomStream(&s, p, b.get(), progress, false);
  Aborted = aborting;
  return b;
}

// The tag list names each element by the dictionary's representation; the file's
// own names only those the dictionary leaves open (here the smallest pixel value,
// US or SS by context). The patient's name is relabelled LO in the file.
TEST_F(DicomTest, TagListKeepsTheDictionaryRepresentation) {
  Make("src.dcm", "rows=2 cols=2");
  Run("dcmodify -nb -i '(0028,0106)=3' src.dcm");
  std::vector<uint8_t> bytes = LoadFile(Path("src.dcm"));
  const uint8_t name[] = {0x10, 0x00, 0x10, 0x00, 'P', 'N'};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(name), std::end(name));
  ASSERT_NE(at, bytes.end());
  at[4] = 'L';
  at[5] = 'O';
  TIOParamsVals params;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> abort{false};
  TVXCodecProgress pr;
  pr.Aborting = &abort;
  ReadDicomStream(&s, params, nullptr, pr, true);
  ASSERT_FALSE(abort);
  std::string nameVR, smallestVR;
  for (int32_t i = 0; i < params.DICOMTags.GetCount(); ++i) {
    const TVXDICOMTag& t = params.DICOMTags.GetTag(i);
    if (t.Group == 0x0010 && t.Element == 0x0010) nameVR = std::string(t.VR, 2);
    if (t.Group == 0x0028 && t.Element == 0x0106) smallestVR = std::string(t.VR, 2);
  }
  EXPECT_EQ(nameVR, "PN");
  EXPECT_EQ(smallestVR, "US");
}

// 8-bit uncompressed grey data is taken as stored: 10, 20, 30, 40 stay as they are
// (they used to be stretched to 0, 85, 170, 255).
TEST_F(DicomTest, EightBitUncompressedGreyIsNotStretched) {
  Make("src.dcm", "bits=8 rows=2 cols=2 gradient=1");
  std::vector<uint8_t> bytes = LoadFile(Path("src.dcm"));
  ASSERT_GE(bytes.size(), 4u);
  const uint8_t values[] = {10, 20, 30, 40};
  std::copy(std::begin(values), std::end(values), bytes.end() - 4);
  bool aborted = true;
  auto b = ReadMemory(bytes, aborted);
  ASSERT_FALSE(aborted);
  ASSERT_EQ(b->GetPixelFormat(), vx8g);
  EXPECT_EQ((std::vector<int>{b->Scanline(0)[0], b->Scanline(0)[1], b->Scanline(1)[0], b->Scanline(1)[1]}),
            (std::vector<int>{10, 20, 30, 40}));
}

// Damaged files: truncated pixel data, an offset table pointing nowhere, sizes the
// data cannot hold, and many single-byte corruptions: each fails cleanly.
TEST_F(DicomTest, HostileFilesFailCleanly) {
  Make("src.dcm", "frames=3 rows=20 cols=30");
  Run("dcmcrle src.dcm rle.dcm && dcmcjpeg +e1 src.dcm ll.dcm");
  bool aborted = false;

  std::vector<uint8_t> cut = LoadFile(Path("src.dcm"));
  ASSERT_GT(cut.size(), 200u);
  cut.erase(cut.end() - 100, cut.end());
  ReadMemory(cut, aborted);
  EXPECT_TRUE(aborted) << "truncated";

  std::vector<uint8_t> rle = LoadFile(Path("rle.dcm"));
  // The offset table follows the pixel data tag's item: FE FF 00 E0, length 12.
  const uint8_t item[] = {0xFE, 0xFF, 0x00, 0xE0, 12, 0, 0, 0};
  auto at = std::search(rle.begin(), rle.end(), std::begin(item), std::end(item));
  ASSERT_NE(at, rle.end());
  std::vector<uint8_t> badTable = rle;
  badTable[static_cast<size_t>(at - rle.begin()) + 12] = 0x77;  // frame 1's offset
  ReadMemory(badTable, aborted, 1);
  EXPECT_TRUE(aborted) << "offset table";

  // Rows and columns (US 0028,0010 and 0028,0011) raised to 65535.
  std::vector<uint8_t> huge = rle;
  for (uint8_t el : {0x10, 0x11}) {
    const uint8_t tag[] = {0x28, 0x00, el, 0x00, 'U', 'S', 2, 0};
    auto t = std::search(huge.begin(), huge.end(), std::begin(tag), std::end(tag));
    ASSERT_NE(t, huge.end());
    t[8] = t[9] = 0xFF;
  }
  ReadMemory(huge, aborted);
  EXPECT_TRUE(aborted) << "huge size";

  for (const char* name : {"src.dcm", "rle.dcm", "ll.dcm"}) {
    const std::vector<uint8_t> good = LoadFile(Path(name));
    for (size_t i = 0; i < good.size(); i += 7) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= static_cast<uint8_t>(0x5A + i);
      ReadMemory(bad, aborted, static_cast<int>(i % 3));
      std::vector<uint8_t> shortened(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i));
      ReadMemory(shortened, aborted);
    }
  }
}

// The lossless decoder's own entry over a stream refuses an image of another size.
TEST_F(DicomTest, LosslessDecoderChecksTheSize) {
  // A lossless stream made by hand: 2 x 2 samples of precision 8, one table with the
  // single category 0 (code "0"), predictor 1: every sample is 128.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 2, 0, 2, 1, 1, 0x11, 0,
                                     0xFF, 0xC4, 0, 20, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0, 0x00, 0xFF, 0xD9};
  std::vector<uint8_t> data = jpeg;
  TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  uint8_t bytes[4] = {};
  EXPECT_TRUE(DicomDecodeLosslessJpeg(&s, nullptr, bytes, static_cast<int64_t>(data.size()), 2, 2, 1));
  for (uint8_t b : bytes) EXPECT_EQ(b, 128);
  s.SetPosition(0);
  EXPECT_FALSE(DicomDecodeLosslessJpeg(&s, nullptr, bytes, static_cast<int64_t>(data.size()), 3, 2, 1));
}

// PackBits runs are cut at the caller's count.
TEST(DicomRle, RunsStopAtTheCount) {
  std::vector<uint8_t> data = {0x02, 1, 2, 3, 0xFE, 9, 0x80, 0xF0, 7};
  uint8_t out[6] = {};
  TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(DicomDecodeRle(&s, out, 5), 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 9, 9, 0}));
  uint8_t all[32] = {};
  EXPECT_EQ(VXDecodeDicomRle(data.data(), static_cast<int64_t>(data.size()), all, 32), 23);
}

}  // namespace
