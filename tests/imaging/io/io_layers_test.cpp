// The layers file: a well-formed file replaces the view's layer stack; truncated and
// hostile files are refused with the view exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "io_testutil.h"
#include "uibackend.h"
#include "testtools.h"
#include "vistrelview.h"
#include "vxvect.h"
#include "vxzlib.h"

using namespace iotest;

namespace {

void PutI32(TStream& S, int32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
  S.WriteBuffer(b, 4);
}
void PutU8(TStream& S, uint8_t v) { S.WriteBuffer(&v, 1); }
void PutF64(TStream& S, double d) { S.WriteBuffer(&d, 8); }
void PutU64(TStream& S, uint64_t v) {
  for (int i = 0; i < 8; ++i) PutU8(S, uint8_t(v >> (8 * i)));
}

struct TLayerSpec {
  int32_t PosX = 0, PosY = 0, Transparency = 255;
  int32_t Width = 0, Height = 0;  // display size
  bool Cropped = true;
  String Name;
  std::unique_ptr<TVXBitmap> Image;
};

// Writes a layers file as the reader expects it: header, entries, then the images.
// Fields offers hooks to spoil single values.
struct TWriterOptions {
  int32_t Version = 6;
  int32_t ImageFormat = -1;
  int32_t CountOverride = 0;
  int32_t NameLengthOverride = 0;
  int64_t ImagePosOverride = -1;
  int32_t TransparencyOverride = -1;
  int32_t ImageLengthOverride = 0;
  int32_t Prefix = 0;                // bytes before the file, which its positions count
  std::vector<uint8_t> ImageBytes{};  // written as the image instead of the layer's picture
  int64_t SharedImageShift = -1;     // from 0: only the first image is written, and every
                                     // later entry points this far into it
  std::vector<int64_t>* ImageStarts = nullptr;  // receives where each image was written
};

TMemoryStream* WriteLayersFile(const std::vector<TLayerSpec>& Layers, const TWriterOptions& O = {}) {
  auto* s = new TMemoryStream();
  s->WriteBuffer(std::string(static_cast<size_t>(O.Prefix), '\0').data(), O.Prefix);
  s->WriteBuffer("VISTRELLAYERS", 13);
  PutI32(*s, O.Version);
  PutI32(*s, O.ImageFormat);
  PutI32(*s, O.CountOverride ? O.CountOverride : static_cast<int32_t>(Layers.size()));
  std::vector<int64_t> posFields;
  for (const TLayerSpec& l : Layers) {
    PutU8(*s, 1);                              // Visible
    PutU8(*s, 0);                              // VisibleBox
    PutI32(*s, O.TransparencyOverride >= 0 ? O.TransparencyOverride : l.Transparency);
    PutI32(*s, l.PosX);
    PutI32(*s, l.PosY);
    PutU8(*s, l.Cropped);                      // Cropped
    PutU8(*s, 0);                              // Locked
    PutU8(*s, 0);                              // Magnify.Enabled
    PutF64(*s, 3.0);                           // Magnify.Rate
    PutU8(*s, 1);                              // Magnify.Shape
    if (O.Version >= 3) PutU8(*s, 0);          // Magnify.Source
    PutU8(*s, 0);                              // Operation
    PutI32(*s, l.Width);                       // Width
    PutI32(*s, l.Height);                      // Height
    if (O.Version >= 3) {
      PutU8(*s, 0);                            // ResampleFilter
      PutU8(*s, 0);                            // UseResampleFilter
      PutI32(*s, O.NameLengthOverride ? O.NameLengthOverride : static_cast<int32_t>(l.Name.size()));
      s->WriteBuffer(l.Name.data(), static_cast<int64_t>(l.Name.size()));
      PutI32(*s, 3);                           // UserDataLen
      s->WriteBuffer("abc", 3);
      PutU8(*s, 0);                            // IsMask
    }
    if (O.Version >= 4) PutU8(*s, 1);          // Selectable
    if (O.Version >= 6) PutU8(*s, 1);          // DrawOuter
    posFields.push_back(s->GetPosition());
    PutU64(*s, 0);
  }
  int64_t first = 0;
  for (size_t i = 0; i < Layers.size(); ++i) {
    const int64_t at = s->GetPosition();
    if (i == 0) first = at;
    if (O.ImageStarts) O.ImageStarts->push_back(at);
    if (i > 0 && O.SharedImageShift >= 0) {
      s->SetPosition(posFields[i]);
      PutU64(*s, static_cast<uint64_t>(first + O.SharedImageShift));
      s->SetPosition(at);
      continue;
    }
    if (!O.ImageBytes.empty()) {
      s->WriteBuffer(O.ImageBytes.data(), static_cast<int64_t>(O.ImageBytes.size()));
    } else if (O.ImageFormat == -1) {
      TMemoryStream raw;
      Layers[i].Image->SaveRawToStream(nullptr, 0, &raw);
      TMemoryStream packed;
      {
        TZCompressionStream z(&packed, 2);
        z.WriteBuffer(raw.Memory(), raw.GetSize());
        z.Finish();
      }
      PutI32(*s, O.ImageLengthOverride ? O.ImageLengthOverride : static_cast<int32_t>(packed.GetSize()));
      s->WriteBuffer(packed.Memory(), packed.GetSize());
    } else {
      TVistrelIO io(nullptr);
      io.GetBitmap()->Assign(Layers[i].Image.get());
      io.SaveToStream(s, O.ImageFormat);
    }
    const int64_t end = s->GetPosition();
    s->SetPosition(posFields[i]);
    PutU64(*s, O.ImagePosOverride >= 0 ? static_cast<uint64_t>(O.ImagePosOverride) : static_cast<uint64_t>(at));
    s->SetPosition(end);
  }
  s->SetPosition(0);
  return s;
}

// An 8192 x 4032 BMP of 8-bit run-length data, 1,072 bytes in all: the data ends the
// picture at once, and its length is the least that the BMP reader takes for a picture
// of that size.
std::vector<uint8_t> LargeRunLengthBmp() {
  TMemoryStream s;
  const int32_t dataBytes = 1010, dataAt = 14 + 40 + 8;
  s.WriteBuffer("BM", 2);
  PutI32(s, dataAt + dataBytes);
  PutI32(s, 0);
  PutI32(s, dataAt);
  for (const int32_t v : {40, 8192, 4032, 1 | 8 << 16, 1 /* RLE8 */, dataBytes, 0, 0, 2, 0}) PutI32(s, v);
  PutI32(s, 0x000000);
  PutI32(s, 0xFFFFFF);
  PutU8(s, 0);
  PutU8(s, 1);  // end of the picture
  s.WriteBuffer(std::string(dataBytes - 2, '\0').data(), dataBytes - 2);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// A layers file's compressed raw image that holds only the head of a Width x Height
// 24-bit raw bitmap stream (its rows missing): a length, then the zlib data.
std::vector<uint8_t> PackedRawHead(int32_t Width, int32_t Height) {
  TMemoryStream head;
  head.WriteBuffer("TVXBITMAPRAW", 12);
  for (const int32_t v : {0, 0, Width, Height}) PutI32(head, v);
  PutU8(head, vx24RGB);
  PutU8(head, 0);
  PutI32(head, 0);
  PutF64(head, 0.0);
  PutF64(head, 0.0);
  for (int i = 0; i < 4; ++i) PutI32(head, 0);
  PutU8(head, 0);
  PutI32(head, 0);
  PutI32(head, 32);
  TMemoryStream packed;
  {
    TZCompressionStream z(&packed, 2);
    z.WriteBuffer(head.Memory(), head.GetSize());
    z.Finish();
  }
  TMemoryStream out;
  PutI32(out, static_cast<int32_t>(packed.GetSize()));
  out.WriteBuffer(packed.Memory(), packed.GetSize());
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

// A layers-and-objects file: the objects' offset, the layers file, then the objects
// of a view that has none.
std::unique_ptr<TMemoryStream> CombinedFile(const std::vector<TLayerSpec>& Layers, TWriterOptions O) {
  O.Prefix = 4;
  std::unique_ptr<TMemoryStream> s(WriteLayersFile(Layers, O));
  const int64_t objects = s->GetSize();
  s->SetPosition(objects);
  TVistrelVect empty(nullptr);
  empty.SaveObjectsToStream(s.get());
  s->SetPosition(0);
  PutI32(*s, static_cast<int32_t>(objects));
  s->SetPosition(0);
  return s;
}

std::vector<TLayerSpec> TwoLayers() {
  std::vector<TLayerSpec> v(2);
  v[0].Image = MakePicture(40, 30);
  v[0].Name = "Bg";
  v[1].Image = MakePicture(20, 10);
  v[1].Image->SetAlpha(3, 4, 77);
  v[1].PosX = 5;
  v[1].PosY = 7;
  v[1].Transparency = 128;
  v[1].Name = "Top";
  return v;
}

// TIFF files of the layouts written by tests/tools/tiff_layouts.py (directory first,
// tags past the end, a fax page whose values follow its strips), made once.
const std::string& TiffLayouts() {
  static TTestFolder dir("layerstiffs");
  static const bool made = (Python("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')",
                                   {TARNWICK_TEST_DATA "/../tools/tiff_layouts.py", "make", dir.Path}),
                            true);
  (void)made;
  return dir.Path;
}

// The first Keep bytes of a file, or all of it but its last Drop bytes (Keep 0).
std::vector<uint8_t> FileHead(const std::string& Path, size_t Keep, size_t Drop = 0) {
  std::vector<uint8_t> b = ReadFileBytes(Path);
  b.resize(Keep ? std::min(Keep, b.size()) : b.size() - std::min(Drop, b.size()));
  return b;
}

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
    View = std::make_unique<TVistrelView>(nullptr);
    View->GetImageBitmap()->Assign(MakePicture(13, 11).get());
    View->Update();
  }
  // The view as it was before a refused load.
  void ExpectUnchanged() {
    EXPECT_EQ(View->GetLayerCount(), 1);
    EXPECT_EQ(View->GetImageBitmap()->GetWidth(), 13);
    EXPECT_EQ(MaxDifference(BitmapRgb(View->GetImageBitmap()), BitmapRgb(MakePicture(13, 11).get())), 0);
  }
  std::unique_ptr<TVistrelView> View;
};

}  // namespace

TEST_F(LayersTest, WellFormedFilesReplaceTheStack) {
  for (const int32_t format : {-1, vxftPNG}) {
    for (const int32_t version : {2, 6, 7}) {
      SetUp();
      auto layers = TwoLayers();
      std::unique_ptr<TMemoryStream> s(WriteLayersFile(layers, {.Version = version, .ImageFormat = format}));
      EXPECT_TRUE(VXIsLayersStream(s.get()));
      EXPECT_EQ(VXFindStreamFormat(s.get()), vxftLayers);
      ASSERT_TRUE(VXLoadLayersFromStream(View.get(), s.get(), nullptr)) << format << " v" << version;
      ASSERT_EQ(View->GetLayerCount(), 2);
      EXPECT_EQ(View->GetCurrentLayerIndex(), 1);
      TVXLayer* top = View->GetLayer(1);
      EXPECT_EQ(top->PosX, 5);
      EXPECT_EQ(top->PosY, 7);
      EXPECT_EQ(top->Transparency, 128);
      EXPECT_FALSE(top->VisibleBox);
      EXPECT_TRUE(top->Cropped);
      EXPECT_EQ(top->Magnify.Rate, 3.0);
      EXPECT_EQ(top->Name, version >= 3 ? "Top" : "");
      EXPECT_EQ(top->UserDataLen, version >= 3 ? 3 : 0);
      EXPECT_EQ(top->DrawOuter, version >= 6);
      EXPECT_EQ(MaxDifference(BitmapRgb(View->GetLayer(0)->Bitmap), BitmapRgb(layers[0].Image.get())), 0);
      EXPECT_EQ(MaxDifference(BitmapRgb(top->Bitmap), BitmapRgb(layers[1].Image.get())), 0);
      EXPECT_EQ(top->Bitmap->GetAlpha(3, 4), 77);
    }
  }
}

// A file without layers removes every layer above layer 0, which keeps its picture.
TEST_F(LayersTest, AFileWithoutLayersLeavesLayerZeroAlone) {
  View->AddLayer();
  View->AddLayer();
  ASSERT_EQ(View->GetLayerCount(), 3);
  std::unique_ptr<TMemoryStream> s(WriteLayersFile({}));
  EXPECT_TRUE(VXLoadLayersFromStream(View.get(), s.get(), nullptr));
  ExpectUnchanged();
  EXPECT_EQ(View->GetCurrentLayerIndex(), 0);
}

TEST_F(LayersTest, TruncatedFilesAreRefusedWithTheViewUnchanged) {
  std::unique_ptr<TMemoryStream> full(WriteLayersFile(TwoLayers()));
  for (const int64_t cut : {int64_t{20}, int64_t{26}, int64_t{60}, int64_t{120}, full->GetSize() / 2,
                            full->GetSize() - 1}) {
    TMemoryStream s;
    s.WriteBuffer(full->Memory(), cut);
    s.SetPosition(0);
    EXPECT_FALSE(VXLoadLayersFromStream(View.get(), &s, nullptr)) << cut;
    ExpectUnchanged();
  }
}

TEST_F(LayersTest, HostileFilesAreRefusedWithTheViewUnchanged) {
  const std::vector<std::pair<const char*, TWriterOptions>> cases = {
      {"huge count", {.CountOverride = 0x7FFFFFFF}},
      {"negative count", {.CountOverride = -3}},
      {"version 0", {.Version = 0}},
      {"negative name length", {.NameLengthOverride = -5}},
      {"name longer than the file", {.NameLengthOverride = 1 << 30}},
      {"image position past the end", {.ImagePosOverride = int64_t{1} << 40}},
      {"image length past the end", {.ImageLengthOverride = 1 << 30}},
      {"negative image length", {.ImageLengthOverride = -1}},
      {"layers inside layers", {.ImageFormat = vxftLayers}},
      {"objects inside layers", {.ImageFormat = vxftVector}},
      {"unknown image format", {.ImageFormat = 77}},
      {"transparency out of range", {.TransparencyOverride = 1000}},
  };
  for (const auto& [what, options] : cases) {
    auto layers = TwoLayers();
    std::unique_ptr<TMemoryStream> s(WriteLayersFile(layers, options.ImageFormat == vxftLayers ||
                                                                     options.ImageFormat == vxftVector ||
                                                                     options.ImageFormat == 77
                                                                 ? TWriterOptions{.ImageFormat = -1}
                                                                 : options));
    if (options.ImageFormat != -1) {
      // Patch the image format field in place (the images stay zlib data).
      s->SetPosition(17);
      PutI32(*s, options.ImageFormat);
      s->SetPosition(0);
    }
    EXPECT_FALSE(VXLoadLayersFromStream(View.get(), s.get(), nullptr)) << what;
    ExpectUnchanged();
  }
  // Garbage in place of the zlib data.
  auto layers = TwoLayers();
  std::unique_ptr<TMemoryStream> s(WriteLayersFile(layers));
  std::memset(s->Memory() + s->GetSize() - 40, 0x5A, 40);
  EXPECT_FALSE(VXLoadLayersFromStream(View.get(), s.get(), nullptr));
  ExpectUnchanged();
}

TEST_F(LayersTest, TheIOComponentLoadsLayersFilesIntoItsView) {
  TTempDir dir;
  std::unique_ptr<TMemoryStream> s(WriteLayersFile(TwoLayers()));
  s->SaveToFile(dir / "stack.LYR");
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(View.get());
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  io.LoadFromFile(dir / "stack.LYR");
  EXPECT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->FileType, vxftLayers);
  EXPECT_EQ(io.GetParams()->Width, 40);
  EXPECT_EQ(View->GetLayerCount(), 2);
  EXPECT_EQ(finished, 1);
  // A truncated one fails like any other load.
  TMemoryStream cut;
  cut.WriteBuffer(s->Memory(), 60);
  cut.SaveToFile(dir / "cut.lyr");
  io.LoadFromFile(dir / "cut.lyr");
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(View->GetLayerCount(), 2);
  EXPECT_EQ(finished, 2);
  // So does a file that cannot be opened: no exception leaves the component.
  EXPECT_NO_THROW(io.LoadFromFileFormat(dir / "missing.lyr", vxftLayers));
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(View->GetLayerCount(), 2);
  EXPECT_EQ(finished, 3);
}

TEST_F(LayersTest, AViewsOwnIOComponentFollowsItsCurrentLayer) {
  TTempDir dir;
  {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(MakePicture(25, 15).get());
    writer.GetParams()->SetDpiX(150);
    writer.GetParams()->SetDpiY(150);
    writer.SaveToFile(dir / "p.png");
  }
  auto* io = dynamic_cast<TVistrelIO*>(View->GetIO());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->GetAttachedVistrel(), static_cast<IVXView*>(View.get()));
  int progress = 0, finished = 0;
  // Handlers set on the view after the component was made still reach it.
  View->SetOnProgress([&](TObject*, int32_t) { ++progress; });
  View->SetOnFinishWork([&](TObject*) { ++finished; });
  View->AddLayer();
  io->LoadFromFile(dir / "p.png");
  EXPECT_FALSE(io->GetAborting());
  EXPECT_EQ(View->GetLayer(1)->Bitmap->GetWidth(), 25);
  EXPECT_EQ(View->GetLayer(0)->Bitmap->GetWidth(), 13);
  EXPECT_EQ(View->GetDpiX(), 150);
  EXPECT_GT(progress, 0);
  EXPECT_EQ(finished, 1);
  // Back on layer 0, the component works on layer 0's image.
  View->SetCurrentLayer(0);
  EXPECT_EQ(io->GetBitmap(), View->GetLayer(0)->Bitmap);
}

// Entries whose image data is shared are refused before a picture is decoded, however
// large the shared picture is: in a layers file of 22 entries (2.4 KB) that all name one
// picture of 33 million pixels, in an entry that starts inside another's image, and
// in the layers part of a layers-and-objects file.
TEST_F(LayersTest, EntriesSharingImageDataAreRefused) {
  std::vector<uint8_t> large = LargeRunLengthBmp();
  {
    // The picture itself is good.
    TFixedMemoryStream bmp(large.data(), static_cast<int64_t>(large.size()));
    TVistrelIO io(nullptr);
    io.SetNativePixelFormat(true);
    io.LoadFromStreamType(&bmp, vxftBMP);
    ASSERT_FALSE(io.GetAborting());
    ASSERT_EQ(io.GetBitmap()->GetWidth(), 8192);
    ASSERT_EQ(io.GetBitmap()->GetHeight(), 4032);
  }
  std::vector<TLayerSpec> many(22), two(2);
  const TWriterOptions shared{.ImageFormat = vxftBMP, .ImageBytes = large, .SharedImageShift = 0};
  const TWriterOptions inside{.ImageFormat = vxftBMP, .ImageBytes = large, .SharedImageShift = 2};
  std::unique_ptr<TMemoryStream> files[] = {std::unique_ptr<TMemoryStream>(WriteLayersFile(many, shared)),
                                            std::unique_ptr<TMemoryStream>(WriteLayersFile(two, inside))};
  EXPECT_LT(files[0]->GetSize(), 2500);
  for (auto& s : files) {
    EXPECT_LT(LargestAllocationOf([&] { EXPECT_FALSE(VXLoadLayersFromStream(View.get(), s.get(), nullptr)); }),
              size_t{1} << 20);
    ExpectUnchanged();
  }

  // The layers part of a layers-and-objects file; the same file with an image for
  // every entry loads.
  TVistrelVect target(nullptr);
  target.GetImageBitmap()->Assign(MakePicture(13, 11).get());
  std::unique_ptr<TMemoryStream> combined = CombinedFile(many, shared);
  EXPECT_LT(LargestAllocationOf([&] { EXPECT_FALSE(target.LoadAllFromStream(combined.get())); }), size_t{1} << 20);
  EXPECT_EQ(target.GetLayerCount(), 1);
  EXPECT_EQ(target.GetImageBitmap()->GetWidth(), 13);
  ASSERT_TRUE(target.LoadAllFromStream(CombinedFile(TwoLayers(), {.ImageFormat = vxftPNG}).get()));
  EXPECT_EQ(target.GetLayerCount(), 2);
}

// Files that ask for more than they hold are refused before their pictures take the
// memory they ask for, with the view as it was: pictures that together pass the
// picture bound (each one within it), layers shown at sizes or places that no
// flattening could hold, and an image cut short in any of its storage formats (the
// format's reader keeps such a picture; a layers file does not). A file that loads is
// then loaded with every allocation in turn failing: each failure leaves the view's
// three layers as they were.
TEST_F(LayersTest, FilesAskingForMoreThanTheyHoldAreRefused) {
  struct TCase {
    String What;
    std::function<std::unique_ptr<TMemoryStream>()> File;
  };
  std::vector<TCase> cases;
  // Nine run-length BMP pictures of 33 million pixels each, 10 KB in all.
  cases.push_back({"pictures together past the bound", [] {
                     std::vector<TLayerSpec> nine(9);
                     std::unique_ptr<TMemoryStream> s(
                         WriteLayersFile(nine, {.ImageFormat = vxftBMP, .ImageBytes = LargeRunLengthBmp()}));
                     EXPECT_LT(s->GetSize(), 10500);
                     return s;
                   }});
  cases.push_back({"a raw picture larger than its data", [] {
                     return std::unique_ptr<TMemoryStream>(
                         WriteLayersFile(std::vector<TLayerSpec>(1), {.ImageBytes = PackedRawHead(16384, 16384)}));
                   }});
  auto placed = [](int32_t PosX, int32_t PosY, int32_t Width, int32_t Height, bool Cropped) {
    return [=] {
      auto layers = TwoLayers();
      layers[1].PosX = PosX;
      layers[1].PosY = PosY;
      layers[1].Width = Width;
      layers[1].Height = Height;
      layers[1].Cropped = Cropped;
      return std::unique_ptr<TMemoryStream>(WriteLayersFile(layers));
    };
  };
  cases.push_back({"shown at 200000 x 200000", placed(0, 0, 200000, 200000, true)});
  cases.push_back({"shown at the 32-bit limits", placed(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, false)});
  cases.push_back({"placed far to the left", placed(-(1 << 21), 0, 0, 0, true)});
  cases.push_back({"flattened past the bound", placed(20000, 20000, 0, 0, false)});
  for (const int32_t format : {-1, vxftGIF, vxftJPEG, vxftPCX, vxftPXM, vxftWBMP, vxftDCX, vxftPSD, vxftTIFF,
                               vxftICO, vxftPNG}) {
    for (const int part : {1, 2, 3}) {
      cases.push_back({"format " + std::to_string(format) + " cut at " + std::to_string(part) + "/4 of its last image",
                       [format, part] {
                         std::vector<TLayerSpec> layers = TwoLayers();
                         layers[1].Image = MakePicture(40, 30);
                         std::vector<int64_t> starts;
                         std::unique_ptr<TMemoryStream> whole(
                             WriteLayersFile(layers, {.ImageFormat = format, .ImageStarts = &starts}));
                         const int64_t cut = starts.back() + (whole->GetSize() - starts.back()) * part / 4;
                         auto s = std::make_unique<TMemoryStream>();
                         s->WriteBuffer(whole->Memory(), cut);
                         s->SetPosition(0);
                         return s;
                       }});
    }
  }
  // TIFF pictures with their directory first, cut inside their strips.
  for (const char* name : {"first_none.tif", "first_lzw.tif", "first_packbits.tif", "first_g4.tif"})
    for (const int part : {1, 3})
      cases.push_back({String(name) + " cut at " + std::to_string(part) + "/4", [name, part] {
                         const std::vector<uint8_t> whole = ReadFileBytes(TiffLayouts() + name);
                         return std::unique_ptr<TMemoryStream>(WriteLayersFile(
                             TwoLayers(), {.ImageFormat = vxftTIFF,
                                           .ImageBytes = FileHead(TiffLayouts() + name, whole.size() * part / 4)}));
                       }});
  for (const TCase& c : cases) {
    SetUp();
    std::unique_ptr<TMemoryStream> s = c.File();
    bool loaded = true;
    EXPECT_LT(LargestAllocationOf([&] { loaded = VXLoadLayersFromStream(View.get(), s.get(), nullptr); }),
              size_t{16} << 20)
        << c.What;
    EXPECT_FALSE(loaded) << c.What;
    ExpectUnchanged();
  }

  std::unique_ptr<TMemoryStream> good(WriteLayersFile(TwoLayers(), {.ImageFormat = vxftPNG}));
  int64_t refused = 0;
  for (int64_t k = 1;; ++k) {
    SetUp();
    View->AddLayer();
    View->AddLayer();
    std::vector<TVXLayer*> before;
    for (int32_t i = 0; i < View->GetLayerCount(); ++i) before.push_back(View->GetLayer(i));
    TVXBitmap* current = View->GetImageBitmap();
    good->SetPosition(0);
    bool loaded = false;
    VXFailAllocationAt(k);
    EXPECT_NO_THROW(loaded = VXLoadLayersFromStream(View.get(), good.get(), nullptr)) << "allocation " << k;
    const int64_t counted = VXCountedAllocations();
    VXFailAllocationAt(0);
    if (loaded) {
      EXPECT_EQ(View->GetLayerCount(), 2) << "allocation " << k;
      EXPECT_EQ(View->GetLayer(0)->Bitmap->GetWidth(), 40) << "allocation " << k;
      EXPECT_EQ(View->GetLayer(1)->Bitmap->GetAlpha(3, 4), 77) << "allocation " << k;
      // Every allocation of a whole load has failed once.
      if (counted < k) break;
      continue;
    }
    ++refused;
    ASSERT_EQ(View->GetLayerCount(), 3) << "allocation " << k;
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(View->GetLayer(i), before[static_cast<size_t>(i)]) << "allocation " << k;
    EXPECT_EQ(View->GetImageBitmap(), current) << "allocation " << k;
    EXPECT_EQ(MaxDifference(BitmapRgb(View->GetLayer(0)->Bitmap), BitmapRgb(MakePicture(13, 11).get())), 0);
  }
  EXPECT_GT(refused, 0);
}

// Images whose pixels are all there load, though something after them is missing: a
// TIFF tag whose values lie past the end, a fax page cut inside the resolution that
// follows its strips, a GIF without its closing block and trailer, a 32-bit icon
// without its mask, run-length BMP data without its end markers. The same cut inside
// their pixels is refused.
TEST_F(LayersTest, ImagesMissingOnlyWhatFollowsTheirPixelsLoad) {
  auto ownGif = [] {
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(40, 30).get());
    TMemoryStream m;
    io.SaveToStream(&m, vxftGIF);
    return std::vector<uint8_t>(m.Memory(), m.Memory() + m.GetSize());
  };
  const std::vector<uint8_t> gif = ownGif();
  ASSERT_EQ(gif.back(), ';');
  std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, 4, 3, 0, 0, 1, 0, 32, 0, 88, 0, 0, 0, 22, 0, 0, 0};
  for (const uint32_t v : {40u, 4u, 6u, 32u << 16 | 1u, 0u, 0u, 0u, 0u, 0u, 0u})
    for (int i = 0; i < 4; ++i) icon.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (int i = 0; i < 4 * 3 * 4; ++i) icon.push_back(static_cast<uint8_t>(i % 4 == 3 ? 200 : i * 5));
  // 4 x 2 pixels of 8-bit run-length data (runs of 5s and 7s, each row closed, then
  // the end of the bitmap), the header's sizes counting every byte.
  const std::vector<uint8_t> rle = {4, 5, 0, 0, 4, 7, 0, 0, 0, 1};
  std::vector<uint8_t> rle8 = {'B', 'M'};
  for (const uint32_t v : {14u + 40u + 8u + 10u, 0u, 14u + 40u + 8u, 40u, 4u, 2u, 1u | 8u << 16, 1u, 10u, 0u, 0u, 2u,
                           0u, 0x000000u, 0xFFFFFFu})
    for (int i = 0; i < 4; ++i) rle8.push_back(static_cast<uint8_t>(v >> (8 * i)));
  rle8.insert(rle8.end(), rle.begin(), rle.end());
  struct TCase {
    String What;
    int32_t Format;
    std::vector<uint8_t> Image;
    bool Loads;
    int32_t Width;
  };
  const TCase cases[] = {
      {"TIFF software tag past the end", vxftTIFF, ReadFileBytes(TiffLayouts() + "late_software.tif"), true, 40},
      {"TIFF ICC profile past the end", vxftTIFF, ReadFileBytes(TiffLayouts() + "late_icc.tif"), true, 40},
      {"fax page cut inside its resolution", vxftTIFF, FileHead(TiffLayouts() + "g4_values_last.tif", 0, 5), true, 96},
      {"fax page cut inside its strips", vxftTIFF, FileHead(TiffLayouts() + "g4_values_last.tif", 400), false, 0},
      {"GIF without its closing block and trailer", vxftGIF, {}, true, 40},
      {"GIF cut inside its image data", vxftGIF, {}, false, 0},
      {"32-bit icon without its mask", vxftICO, icon, true, 4},
      {"run-length BMP without its end markers", vxftBMP, {rle8.begin(), rle8.end() - 4}, true, 4},
      {"run-length BMP cut before its last row", vxftBMP, {rle8.begin(), rle8.end() - 6}, false, 0},
  };
  for (TCase c : cases) {
    if (c.Format == vxftGIF) c.Image.assign(gif.begin(), gif.end() - (c.Loads ? 2 : 60));
    SetUp();
    std::unique_ptr<TMemoryStream> s(WriteLayersFile(TwoLayers(), {.ImageFormat = c.Format, .ImageBytes = c.Image}));
    bool loaded = false;
    EXPECT_LT(LargestAllocationOf([&] { loaded = VXLoadLayersFromStream(View.get(), s.get(), nullptr); }),
              size_t{16} << 20)
        << c.What;
    EXPECT_EQ(loaded, c.Loads) << c.What;
    if (!c.Loads) {
      ExpectUnchanged();
      continue;
    }
    ASSERT_EQ(View->GetLayerCount(), 2) << c.What;
    EXPECT_EQ(View->GetLayer(1)->Bitmap->GetWidth(), c.Width) << c.What;
  }
}
