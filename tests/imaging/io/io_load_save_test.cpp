// Loading and saving by extension and by stream: round trips against Pillow, the
// 12-byte stream headers, refused formats, the atomic replacement of files, and
// the caller's image left unconverted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "io_testutil.h"
#include "extctrls.h"
#include "sysutils.h"
#include "testtools.h"

using namespace iotest;

class LoadSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

TEST_F(LoadSaveTest, RoundTripsByExtensionAgreeWithPillow) {
  TTempDir dir;
  auto pic = MakePicture(61, 37);
  struct Case {
    const char* Name;
    int32_t Type;
    int Tolerance;
  };
  for (const Case c : {Case{"a.bmp", vxftBMP, 0}, {"b.BMP", vxftBMP, 0}, {"c.Png", vxftPNG, 0},
                       {"d.png", vxftPNG, 0}, {"e.JPG", vxftJPEG, 12}, {"f.jpeg", vxftJPEG, 12},
                       {"g.Jpe", vxftJPEG, 12}, {"h.dib", vxftBMP, 0}}) {
    TVistrelIO io(nullptr);
    int finished = 0, hundred = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    io.OnProgress = [&](TObject*, int32_t p) { hundred += p == 100; };
    io.GetBitmap()->Assign(pic.get());
    const std::string path = dir / c.Name;
    io.SaveToFile(path);
    EXPECT_FALSE(io.GetAborting()) << c.Name;
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(io.GetParams()->FileType, c.Type);
    const TRgb oracle = PillowRgb(path);
    EXPECT_LE(MaxDifference(oracle, BitmapRgb(pic.get())), c.Tolerance) << c.Name;

    TVistrelIO back(nullptr);
    back.LoadFromFile(path);
    EXPECT_FALSE(back.GetAborting()) << c.Name;
    EXPECT_EQ(back.GetParams()->FileType, c.Type);
    EXPECT_EQ(back.GetParams()->FileName, path);
    // Our decoding and Pillow's agree (JPEG decoders may differ by rounding).
    EXPECT_LE(MaxDifference(BitmapRgb(back.GetBitmap()), oracle), c.Type == vxftJPEG ? 4 : 0) << c.Name;
  }
}

// With StreamHeaders, JPEG, PCX and TIFF stream saves frame each picture with a
// 12-byte header (tag, four zero bytes, the data's length), so that pictures saved one
// after another into a stream read back one after another.
TEST_F(LoadSaveTest, StreamHeadersFrameEachImage) {
  struct TCase {
    int32_t Type;
    const char* Tag;
    std::vector<uint8_t> DataStart;  // the format's own first bytes after the header
    bool ReaderHeaders;  // JPEG loads find the header by themselves, whatever StreamHeaders says
  };
  const TCase cases[] = {{vxftJPEG, "JFIF", {0xFF, 0xD8}, false},
                         {vxftPCX, "PCX2", {0x0A}, true},
                         {vxftTIFF, "TIFF", {'I', 'I'}, true}};
  auto a = MakePicture(30, 20), b = MakePicture(17, 9);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    TMemoryStream s;
    const std::string prefix(100, 'p');
    s.WriteBuffer(prefix.data(), 100);
    TVistrelIO io(nullptr);
    io.StreamHeaders = true;
    io.GetBitmap()->Assign(a.get());
    io.SaveToStream(&s, c.Type);
    ASSERT_FALSE(io.GetAborting());
    const int64_t end1 = s.GetPosition();
    io.GetBitmap()->Assign(b.get());
    io.SaveToStream(&s, c.Type);
    ASSERT_FALSE(io.GetAborting());
    const int64_t end2 = s.GetPosition();
    EXPECT_EQ(end2, s.GetSize());

    for (const int64_t at : {int64_t{100}, end1}) {
      const uint8_t* m = s.Memory() + at;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 4), c.Tag);
      EXPECT_EQ(m[4] | m[5] | m[6] | m[7], 0);
      const int32_t len = m[8] | m[9] << 8 | m[10] << 16 | m[11] << 24;
      EXPECT_EQ(len, (at == 100 ? end1 : end2) - at - 12);
      for (size_t i = 0; i < c.DataStart.size(); ++i) EXPECT_EQ(m[12 + i], c.DataStart[i]) << i;
    }

    TVistrelIO reader(nullptr);
    reader.StreamHeaders = c.ReaderHeaders;
    s.SetPosition(100);
    reader.LoadFromStream(&s);
    EXPECT_FALSE(reader.GetAborting());
    EXPECT_EQ(reader.GetParams()->FileType, c.Type);
    EXPECT_EQ(reader.GetBitmap()->GetWidth(), 30);
    EXPECT_EQ(s.GetPosition(), end1);
    reader.LoadFromStream(&s);
    EXPECT_FALSE(reader.GetAborting());
    EXPECT_EQ(reader.GetBitmap()->GetWidth(), 17);
    if (c.Type != vxftJPEG) {
      EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(b.get())), 0);
    }
    EXPECT_EQ(s.GetPosition(), end2);
    EXPECT_EQ(reader.GetParams()->FileName, "");
  }
}

// Two pictures saved one after the other into one stream, behind other data, with
// and without stream headers: each save writes what it writes alone into a stream of
// its own and ends after it, and each picture loads back from where it begins as the
// lone one does, in every format that is written and read (but DCX, whose saves put a
// page into the DCX file that the stream holds).
TEST_F(LoadSaveTest, PicturesSavedOneAfterAnotherLoadBack) {
  const int32_t types[] = {vxftJPEG, vxftBMP,  vxftPNG, vxftTIFF, vxftGIF, vxftPCX, vxftTGA,
                           vxftPXM,  vxftWBMP, vxftICO, vxftJP2,  vxftJ2K, vxftPSD};
  std::unique_ptr<TVXBitmap> pictures[] = {MakePicture(30, 20), MakePicture(17, 9)};
  // Saves picture i into S at its position.
  auto save = [&](TStream* S, int32_t Type, bool Headers, int i) {
    TVistrelIO io(nullptr);
    io.StreamHeaders = Headers;
    io.GetBitmap()->Assign(pictures[i].get());
    io.GetParams()->ICOSizes[0] = TVXIconSize{pictures[i]->GetWidth(), pictures[i]->GetHeight()};
    io.GetParams()->ICOBitCounts[0] = 24;
    io.SaveToStream(S, Type);
    EXPECT_FALSE(io.GetAborting());
  };
  auto load = [](TStream* S, int64_t At, int32_t Type, TVXBitmap* Into) {
    TVistrelIO io(nullptr);
    io.AttachToBitmap(Into);
    S->SetPosition(At);
    io.LoadFromStreamType(S, Type);
    EXPECT_FALSE(io.GetAborting());
  };
  for (const int32_t type : types) {
    for (const bool headers : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (headers ? " with stream headers" : ""));
      TMemoryStream both;
      both.WriteBuffer("pref", 4);
      int64_t starts[3] = {4, 0, 0};
      for (int i = 0; i < 2; ++i) {
        save(&both, type, headers, i);
        starts[i + 1] = both.GetPosition();
      }
      EXPECT_EQ(starts[2], both.GetSize());
      for (int i = 0; i < 2; ++i) {
        TMemoryStream alone;
        save(&alone, type, headers, i);
        ASSERT_EQ(alone.GetSize(), starts[i + 1] - starts[i]) << "picture " << i;
        EXPECT_EQ(std::memcmp(alone.Memory(), both.Memory() + starts[i], alone.GetSize()), 0) << "picture " << i;
        TVXBitmap want, got;
        load(&alone, 0, type, &want);
        load(&both, starts[i], type, &got);
        EXPECT_EQ(got.GetWidth(), pictures[i]->GetWidth()) << "picture " << i;
        EXPECT_EQ(MaxDifference(BitmapRgb(&got), BitmapRgb(&want)), 0) << "picture " << i;
      }
    }
  }
}

TEST_F(LoadSaveTest, EveryFailureSetsAbortingAndFinishes) {
  TTempDir dir;
  WriteFileBytes(dir / "x.tif", std::vector<uint8_t>(64, 7));
  WriteFileBytes(dir / "x.ps", std::vector<uint8_t>(64, 7));
  WriteFileBytes(dir / "junk.bin", std::vector<uint8_t>(64, 7));
  struct Case {
    const char* What;
    std::function<void(TVistrelIO&)> Run;
  };
  TMemoryStream junk;
  junk.WriteBuffer(std::string(64, '\x07').data(), 64);
  const std::vector<Case> cases = {
      {"load without extension", [&](TVistrelIO& io) { io.LoadFromFile(dir / "noext"); }},
      {"load empty name", [&](TVistrelIO& io) { io.LoadFromFile(""); }},
      {"load write-only type", [&](TVistrelIO& io) { io.LoadFromFile(dir / "x.ps"); }},
      {"load damaged TIFF", [&](TVistrelIO& io) { io.LoadFromFile(dir / "x.tif"); }},
      {"load unknown extension", [&](TVistrelIO& io) { io.LoadFromFile(dir / "junk.bin"); }},
      {"load unrecognised stream", [&](TVistrelIO& io) { junk.SetPosition(0); io.LoadFromStream(&junk); }},
      {"load type without record", [&](TVistrelIO& io) { io.LoadFromStreamFormat(&junk, 77); }},
      {"load bad PNG data", [&](TVistrelIO& io) { junk.SetPosition(0); io.LoadFromStreamFormat(&junk, vxftPNG); }},
      {"save cursor type", [&](TVistrelIO& io) { TMemoryStream m; io.SaveToStream(&m, vxftCUR); }},
      {"save layers file", [&](TVistrelIO& io) { io.SaveToFile(dir / "out.lyr"); }},
      {"save vector file", [&](TVistrelIO& io) { io.SaveToFile(dir / "out.VXV"); }},
      {"save unknown extension", [&](TVistrelIO& io) { io.SaveToFile(dir / "out.xyz"); }},
      {"save read-only type", [&](TVistrelIO& io) { io.SaveToFile(dir / "out.dcm"); }},
  };
  for (const Case& c : cases) {
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(8, 8).get());
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    c.Run(io);
    EXPECT_TRUE(io.GetAborting()) << c.What;
    EXPECT_EQ(finished, 1) << c.What;
  }
  // Refused saves leave no file behind.
  for (const char* n : {"out.lyr", "out.VXV", "out.xyz", "out.dcm"}) EXPECT_FALSE(FileExists(dir / n)) << n;
}

TEST_F(LoadSaveTest, MissingFileRaisesAfterTheFinish) {
  TVistrelIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_THROW(io.LoadFromFile("/nonexistent/dir/a.png"), EFOpenError);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(finished, 1);
  io.GetBitmap()->Assign(MakePicture(4, 4).get());
  EXPECT_THROW(io.SaveToFile("/nonexistent/dir/a.png"), EFCreateError);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(finished, 2);
  io.ParamsFromFile("/nonexistent/dir/a.png");
  EXPECT_EQ(io.GetParams()->FileType, 0);
}

TEST_F(LoadSaveTest, FailedSaveLeavesTheExistingFileByteIdentical) {
  TTempDir dir;
  for (const char* name : {"keep.bmp", "keep.png", "keep.jpg"}) {
    const std::string path = dir / name;
    const std::vector<uint8_t> before = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    WriteFileBytes(path, before);
    chmod(path.c_str(), 0640);
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(300, 200).get());
    // The writer stops at its first progress report: the codec fails half-way.
    io.OnProgress = [&](TObject*, int32_t p) {
      if (p < 100) io.SetAborting(true);
    };
    io.SaveToFile(path);
    EXPECT_TRUE(io.GetAborting()) << name;
    EXPECT_EQ(ReadFileBytes(path), before) << name;
    // No temporary file is left in the folder.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "")) ++files;
    EXPECT_EQ(files, 1) << name;
    // A successful save replaces it and keeps its permissions.
    io.OnProgress = nullptr;
    io.SaveToFile(path);
    EXPECT_FALSE(io.GetAborting());
    EXPECT_NE(ReadFileBytes(path), before);
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::remove(path.c_str());
  }
}

// A save cancelled from another thread while the writer is deep in its work (colour
// reduction, mapping, compression) leaves the file it would replace as it was, and
// no temporary file: the same writers that stop quickly for the parameters dialog
// serve the real saves.
TEST_F(LoadSaveTest, SaveCancelledMidWriteKeepsTheExistingFile) {
  TTempDir dir;
  auto picture = MakePicture(1200, 900);
  uint32_t seed = 7;
  for (int32_t y = 0; y < picture->GetHeight(); ++y) {
    uint8_t* row = picture->Scanline(y);
    for (int32_t i = 0; i < picture->GetWidth() * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(std::clamp(row[i] + static_cast<int>((seed >> 16) & 31) - 16, 0, 255));
    }
  }
  using TClock = std::chrono::steady_clock;
  for (const char* name : {"keep.gif", "keep.tif", "keep.png", "keep.bmp"}) {
    SCOPED_TRACE(name);
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(picture.get());
    // 256 colours: the slow way through each writer.
    io.GetParams()->BitsPerSample = 8;
    io.GetParams()->SamplesPerPixel = 1;
    const std::string whole = dir / (std::string("whole-") + name);
    const auto t0 = TClock::now();
    io.SaveToFile(whole);
    const auto wholeTime = TClock::now() - t0;
    ASSERT_FALSE(io.GetAborting());
    const std::vector<uint8_t> wholeBytes = ReadFileBytes(whole);
    const std::string path = dir / name;
    const std::vector<uint8_t> before = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The flag goes up from another thread a quarter of a whole save after the
    // writer's first report. A busy machine may hold that thread back until the
    // save has passed its last look at the flag: the save then replaces the file
    // whole, as it must, and the case has not happened; it is run again with the
    // flag raised sooner. A save that never meets the flag fails.
    bool met = false;
    for (int attempt = 0; attempt < 8 && !met; ++attempt) {
      WriteFileBytes(path, before);
      std::atomic<bool> started{false}, finished{false};
      const auto delay = wholeTime / (4 << attempt);
      std::thread canceller([&] {
        while (!started.load()) std::this_thread::yield();
        const auto at = TClock::now() + delay;
        while (!finished.load() && TClock::now() < at) std::this_thread::yield();
        io.SetAborting(true);
      });
      io.OnProgress = [&](TObject*, int32_t) { started.store(true); };
      io.SaveToFile(path);
      finished.store(true);
      started.store(true);
      canceller.join();
      EXPECT_TRUE(io.GetAborting());
      const std::vector<uint8_t> after = ReadFileBytes(path);
      met = after != wholeBytes;
      if (!met) continue;
      EXPECT_EQ(after, before);
      int files = 0;
      for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "")) ++files;
      EXPECT_EQ(files, 2);  // the whole save's file and the kept one
    }
    ASSERT_TRUE(met) << "every save ran to its end: none met the flag";
    std::filesystem::remove(whole);
    std::filesystem::remove(path);
  }
}

TEST_F(LoadSaveTest, SavingNeverConvertsTheCallersImage) {
  TTempDir dir;
  TVXBitmap grey(20, 10, vx8g);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) grey.SetPixel8(x, y, static_cast<uint8_t>(x * 12));
  TVistrelIO io(nullptr);
  io.AttachToBitmap(&grey);
  io.SaveToFile(dir / "g.jpg");
  EXPECT_FALSE(io.GetAborting());
  EXPECT_EQ(grey.GetPixelFormat(), vx8g);
  const TRgb oracle = PillowRgb(dir / "g.jpg");
  EXPECT_LE(MaxDifference(oracle, BitmapRgb(&grey)), 8);
}

TEST_F(LoadSaveTest, AlphaSurvivesPngAndBufferLoads) {
  auto pic = MakePicture(16, 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) pic->SetAlpha(x, y, static_cast<uint8_t>(x * 16));
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(pic.get());
  TMemoryStream s;
  io.SaveToStream(&s, vxftPNG);
  TVistrelIO back(nullptr);
  back.LoadFromBuffer(s.Memory(), s.GetSize(), 0);
  EXPECT_FALSE(back.GetAborting());
  ASSERT_TRUE(back.GetBitmap()->HasAlphaChannel());
  EXPECT_EQ(back.GetBitmap()->GetAlpha(5, 3), 80);
  s.SetPosition(0);
  back.ParamsFromStream(&s);
  EXPECT_EQ(back.GetParams()->FileType, vxftPNG);
}

TEST_F(LoadSaveTest, AdjustDpiMakesBothResolutionsAgreeAndClamps) {
  TVistrelIO io(nullptr);
  io.GetBitmap()->Allocate(100, 200, vx24RGB);
  io.GetParams()->SetDpiX(72);
  io.GetParams()->SetDpiY(144);
  io.AdjustDPI();
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 200);
  EXPECT_EQ(io.GetBitmap()->GetHeight(), 200);
  EXPECT_EQ(io.GetParams()->GetDpiX(), 144);
  EXPECT_EQ(io.GetParams()->GetDpiY(), 144);
  // An absurd pair of resolutions asks for no more than the clamp allows.
  io.GetBitmap()->Allocate(10, 20, vx8g);
  io.GetParams()->SetDpiX(1);
  io.GetParams()->SetDpiY(1000000);
  io.AdjustDPI();
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 65535);
  EXPECT_EQ(io.GetBitmap()->GetHeight(), 20);
}

// The same rule on a given picture and record: a new picture when the size changes,
// the given one untouched, and nothing new when the resolutions already agree.
TEST_F(LoadSaveTest, AdjustBitmapDpiGivesANewPictureAndLeavesTheGivenOne) {
  auto pic = MakePicture(100, 200);
  pic->SetAlpha(3, 3, 7);
  const TRgb before = BitmapRgb(pic.get());
  TIOParamsVals p;
  p.SetDpiX(72);
  p.SetDpiY(144);
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    p.SetDpiX(72);
    p.SetDpiY(144);
    p.Width = 100;
    std::unique_ptr<TVXBitmap> out = VXAdjustBitmapDPI(pic.get(), p, filtered);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetWidth(), 200);
    EXPECT_EQ(out->GetHeight(), 200);
    EXPECT_FALSE(out->HasAlphaChannel());
    EXPECT_EQ(p.GetDpiX(), 144);
    EXPECT_EQ(p.GetDpiY(), 144);
    EXPECT_EQ(p.Width, 200);
    EXPECT_EQ(MaxDifference(BitmapRgb(pic.get()), before), 0);
    // The same result as the component's own adjustment of that picture.
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(pic.get());
    io.GetParams()->SetDpiX(72);
    io.GetParams()->SetDpiY(144);
    io.FilteredAdjustDPI = filtered;
    io.AdjustDPI();
    EXPECT_EQ(MaxDifference(BitmapRgb(io.GetBitmap()), BitmapRgb(out.get())), 0);
  }
  // Now they agree: the given picture stands.
  EXPECT_EQ(VXAdjustBitmapDPI(pic.get(), p, false), nullptr);
  EXPECT_EQ(p.GetDpiX(), 144);
}

TEST_F(LoadSaveTest, APictureControlIsLoadedAndSavedInPlace) {
  TTempDir dir;
  auto pic = MakePicture(33, 21);
  {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(pic.get());
    writer.SaveToFile(dir / "p.png");
  }
  auto image = std::make_unique<TImage>(nullptr);
  TVistrelIO io(nullptr);
  io.SetAttachedTImage(image.get());
  io.LoadFromFile(dir / "p.png");
  EXPECT_FALSE(io.GetAborting());
  TBitmap* shown = image->GetPicture()->GetBitmap();
  EXPECT_EQ(shown->GetWidth(), 33);
  EXPECT_EQ(shown->GetHeight(), 21);
  EXPECT_EQ(io.GetTBitmap(), shown);
  // Saving reads the control's bitmap as it is now.
  io.SaveToFile(dir / "q.bmp");
  EXPECT_EQ(MaxDifference(PillowRgb(dir / "q.bmp"), BitmapRgb(pic.get())), 0);
  // The control goes first: the component forgets it and keeps working.
  image.reset();
  EXPECT_EQ(io.GetAttachedTImage(), nullptr);
  io.LoadFromFile(dir / "p.png");
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 33);
}

TEST_F(LoadSaveTest, SavingThroughALinkReplacesTheLinkedFile) {
  TTempDir dir;
  WriteFileBytes(dir / "real.bmp", {1, 2, 3});
  ASSERT_EQ(symlink((dir / "real.bmp").c_str(), (dir / "link.bmp").c_str()), 0);
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(MakePicture(5, 4).get());
  io.SaveToFile(dir / "link.bmp");
  EXPECT_FALSE(io.GetAborting());
  struct stat st {};
  ASSERT_EQ(lstat((dir / "link.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(PillowRgb(dir / "real.bmp").Width, 5);
}

TEST_F(LoadSaveTest, BmpAlphaGoesIntoTheAlphaChannelAndTheColoursStay) {
  TTempDir dir;
  const std::string path = dir / "a.bmp";
  // Pillow writes RGBA as a 32-bit BMP with the alpha in each pixel's fourth byte.
  Python("import sys\nfrom PIL import Image\nImage.new('RGBA',(40,30),(200,50,10,100)).save(sys.argv[1])", {path});
  for (const bool alphaOption : {true, false}) {
    TVistrelIO io(nullptr);
    io.GetParams()->BMPAlpha = alphaOption;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.GetAborting());
    TVXBitmap* b = io.GetBitmap();
    ASSERT_EQ(b->GetPixelFormat(), vx24RGB);
    EXPECT_EQ(MaxDifference(BitmapRgb(b), PillowRgb(path)), 0) << alphaOption;
    EXPECT_EQ(b->HasAlphaChannel(), alphaOption);
    if (alphaOption) {
      EXPECT_EQ(b->GetAlpha(0, 0), 100);
      EXPECT_EQ(b->GetAlpha(39, 29), 100);
    }
  }
}

namespace {

int FilesIn(const std::string& Dir) {
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(Dir)) ++files;
  return files;
}

}  // namespace

TEST_F(LoadSaveTest, AReadOnlyFileIsRefusedAsADirectWriteWouldBe) {
  TTempDir dir;
  const std::string path = dir / "ro.png";
  WriteFileBytes(path, {1, 2, 3});
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The folder is writable, so a rename could replace the file.
  ASSERT_EQ(chmod((dir / "").c_str(), 0777), 0);
  const auto refused = [&] {
    String direct;
    try {
      TFileStream f(path, fmCreate);
    } catch (const EFCreateError& e) {
      direct = e.Message;
    }
    ASSERT_FALSE(direct.empty());
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(5, 4).get());
    try {
      io.SaveToFile(path);
      ADD_FAILURE() << "the save went through";
    } catch (const EFCreateError& e) {
      EXPECT_NE(e.Message.find(std::strerror(EACCES)), String::npos) << e.Message;
      EXPECT_NE(direct.find(std::strerror(EACCES)), String::npos) << direct;
    }
    EXPECT_TRUE(io.GetAborting());
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(FilesIn(dir / ""), 1);
  };
  // Tests run before this one may have started the font library, whose memory the
  // child, ending without the process's shut-down, would report as leaked: the child
  // is not leak-checked; a save refused the same way is, in this process, by the
  // dangling link case below.
  RunUnprivileged(refused, false);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(LoadSaveTest, ASaveKeepsTheOwnerOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TTempDir dir;
  const std::string path = dir / "theirs.bmp";
  WriteFileBytes(path, {1, 2, 3});
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(MakePicture(5, 4).get());
  io.SaveToFile(path);
  EXPECT_FALSE(io.GetAborting());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(PillowRgb(path).Width, 5);
}

TEST_F(LoadSaveTest, ADanglingLinkIsFollowedAndKept) {
  TTempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  struct Case {
    const char* Link;
    const char* Target;  // as stored in the link
    const char* Created;  // the file the save must create, or "" when it must refuse
  };
  const Case cases[] = {
      {"rel.bmp", "sub/new.bmp", "sub/new.bmp"},
      {"chain.bmp", "rel2.bmp", "sub/two.bmp"},
      {"missing.bmp", "nofolder/new.bmp", ""},
  };
  ASSERT_EQ(symlink("sub/two.bmp", (dir / "rel2.bmp").c_str()), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.Target, (dir / c.Link).c_str()), 0);
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(5, 4).get());
    if (*c.Created) {
      io.SaveToFile(dir / c.Link);
      EXPECT_FALSE(io.GetAborting()) << c.Link;
      EXPECT_EQ(PillowRgb(dir / c.Created).Width, 5) << c.Link;
    } else {
      EXPECT_THROW(io.SaveToFile(dir / c.Link), EFCreateError) << c.Link;
      EXPECT_FALSE(FileExists(dir / "nofolder"));
    }
    struct stat st {};
    ASSERT_EQ(lstat((dir / c.Link).c_str(), &st), 0) << c.Link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.Link;
  }
}
