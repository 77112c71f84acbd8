// The camera-RAW reader: identification by signature and by file size, refusal of
// foreign and hostile files, and the development of a synthetic raster against a
// numpy model (white balance, bilinear interpolation, gamma table, output).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "jpegfilt.h"
#include "raw_packer.h"
#include "testtools.h"
#include "vxcodecbytes.h"
#include "vxraw.h"
#include "vxraw_context.h"

using namespace rawpack;

namespace {

uint16_t Sample16(int32_t Row, int32_t Col) {
  uint32_t x = static_cast<uint32_t>(Row * 7919 + Col * 104729 + 777);
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return static_cast<uint16_t>(x);
}

// A Leaf file: a big-endian TIFF whose tag 324 points at rows of 16-bit words.
std::vector<uint8_t> LeafFile(int32_t W, int32_t H, std::vector<uint16_t>* Plane = nullptr) {
  TBytes raster;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // Smooth values with some texture, well inside the range.
      const uint16_t v = static_cast<uint16_t>(8000 + 300 * x + 200 * y + (Sample16(y, x) & 1023));
      raster.U16(v);
      if (Plane) Plane->push_back(v);
    }
  TTiffBuilder t;
  t.Long(256, static_cast<uint32_t>(W));
  t.Long(257, static_cast<uint32_t>(H));
  t.Long(324, 0);
  uint32_t at = 0;
  t.Build(raster.D, at);
  t.SetValue(324, at);
  return t.Build(raster.D, at);
}

struct TResult {
  bool Aborted = false;
  TVXBitmap Bitmap;
  TIOParamsVals Params;
};

std::unique_ptr<TResult> ReadRaw(std::vector<uint8_t> Data, bool Preview = false,
                                 const std::function<void(TIOParamsVals&)>& Setup = nullptr) {
  auto r = std::make_unique<TResult>();
  if (Setup) Setup(r->Params);
  TFixedMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  ReadCameraRawStream(&s, &r->Bitmap, r->Params, progress, Preview);
  r->Aborted = aborting;
  return r;
}

bool Probe(std::vector<uint8_t> Data) {
  TFixedMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
  const bool ok = IsCameraRawStream(&s);
  EXPECT_EQ(s.GetPosition(), 0);
  return ok;
}

std::string TempPath(const std::string& Suffix) {
  char name[] = "/tmp/rawtest-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  std::remove(name);
  return std::string(name) + Suffix;
}

// The picture's samples as red, green, blue.
std::vector<int> Samples(TVXBitmap& B) {
  std::vector<int> v;
  for (int32_t y = 0; y < B.GetHeight(); ++y) {
    const uint8_t* row = B.Scanline(y);
    for (int32_t x = 0; x < B.GetWidth(); ++x)
      for (int c = 0; c < 3; ++c) {
        if (B.GetPixelFormat() == vxRGB48)
          v.push_back(reinterpret_cast<const uint16_t*>(row)[x * 3 + c]);
        else
          v.push_back(row[x * 3 + 2 - c]);
      }
  }
  return v;
}

// Develops a Leaf raster and compares it with the numpy model.
void CompareWithModel(int32_t W, int32_t H, bool Sixteen, bool Half, double RedScale, bool AutoBalance = false) {
  SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (Sixteen ? " 16-bit" : " 8-bit") + (Half ? " half" : ""));
  std::vector<uint16_t> plane;
  auto r = ReadRaw(LeafFile(W, H, &plane), false, [&](TIOParamsVals& P) {
    P.NativePixelFormat = Sixteen;
    P.RAWHalfSize = Half;
    P.RAWRedScale = RedScale;
    P.RAWAutoWhiteBalance = AutoBalance;
  });
  ASSERT_FALSE(r->Aborted);
  const std::string raw = TempPath(".raw");
  {
    std::ofstream f(raw, std::ios::binary);
    for (uint16_t v : plane) {
      const char b[2] = {static_cast<char>(v & 255), static_cast<char>(v >> 8)};
      f.write(b, 2);
    }
  }
  const uint32_t filters = W < H ? 0x16161616u : 0x94949494u;
  std::ostringstream cmd;
  cmd << "/usr/bin/python3 " << TARNWICK_SOURCE_DIR << "/tests/imaging/codecs/raw_develop_model.py " << raw << " " << H
      << " " << W << " " << filters << " 65535 " << RedScale << " 1 0.6 1 " << (Sixteen ? 1 : 0) << " " << (Half ? 1 : 0)
      << " " << (AutoBalance ? 1 : 0);
  std::istringstream out(CaptureCommand(cmd.str()));
  std::remove(raw.c_str());
  int32_t mw = 0, mh = 0;
  out >> mw >> mh;
  std::vector<int> want;
  int v;
  while (out >> v) want.push_back(v);
  ASSERT_EQ(r->Bitmap.GetWidth(), mw);
  ASSERT_EQ(r->Bitmap.GetHeight(), mh);
  EXPECT_EQ(r->Bitmap.GetPixelFormat(), Sixteen ? vxRGB48 : vx24RGB);
  EXPECT_EQ(r->Params.Width, mw);
  EXPECT_EQ(r->Params.Height, mh);
  const std::vector<int> got = Samples(r->Bitmap);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  // The power function of libm and numpy may differ in the last place.
  EXPECT_LE(worst, 1);
}

TEST(RawReader, DevelopmentMatchesTheNumpyModel) {
  CompareWithModel(12, 9, false, false, 1.0);
  CompareWithModel(9, 12, true, false, 1.25);  // portrait: the other Leaf pattern
  CompareWithModel(11, 8, false, true, 1.0);   // half size: no interpolation, no trim
  CompareWithModel(10, 10, false, false, 1.1, true);  // automatic white balance
}

TEST(RawReader, PreviewReportsTheDeliveredSize) {
  auto r = ReadRaw(LeafFile(12, 9), true);
  ASSERT_FALSE(r->Aborted);
  EXPECT_TRUE(r->Bitmap.IsEmpty());
  EXPECT_EQ(r->Params.Width, 10);
  EXPECT_EQ(r->Params.Height, 7);
  EXPECT_EQ(r->Params.SamplesPerPixel, 3);
  EXPECT_EQ(r->Params.RAWCameraName, "Leaf  ");
  auto half = ReadRaw(LeafFile(12, 9), true, [](TIOParamsVals& P) { P.RAWHalfSize = true; });
  EXPECT_EQ(half->Params.Width, 6);
  EXPECT_EQ(half->Params.Height, 5);
}

// Builders of the other containers identification reads.
std::vector<uint8_t> TiffWith(const std::string& Make, const std::string& Model, const std::string& Software = "",
                              uint32_t Width = 0) {
  TTiffBuilder t;
  if (Width) {
    t.Long(256, Width);
    t.Long(257, 8);
  }
  t.Ascii(271, Make);
  t.Ascii(272, Model);
  if (!Software.empty()) t.Ascii(305, Software);
  uint32_t at = 0;
  std::vector<uint8_t> f = t.Build(std::vector<uint8_t>(4096, 0), at);
  return f;
}

std::vector<uint8_t> Ciff(const std::string& Make, const std::string& Model, uint16_t RawWidth) {
  // Header: "II", header length 26, "HEAPCCDR"; the heap: make/model record and
  // sensor-size record, the record table, its offset as the heap's last 4 bytes.
  TBytes b;
  b.BigEndian = false;
  b.Text("II");
  b.U32(26);
  b.Text("HEAPCCDR");
  b.PadTo(26);
  const size_t heap = b.Size();
  b.Text(Make);
  b.U8(0);
  b.Text(Model);
  b.U8(0);
  const uint32_t names = static_cast<uint32_t>(Make.size() + Model.size() + 2);
  const uint32_t sensor = static_cast<uint32_t>(b.Size() - heap);
  b.U16(0);
  b.U16(RawWidth);
  b.U16(1000);
  const uint32_t table = static_cast<uint32_t>(b.Size() - heap);
  b.U16(2);
  b.U16(0x080A);
  b.U32(names);
  b.U32(0);
  b.U16(0x1031);
  b.U32(6);
  b.U32(sensor);
  // Room for the raster that identification expects of such a camera; the heap's
  // last 4 bytes give its table.
  b.PadTo(40000 - 4);
  b.U32(table);
  return b.D;
}

// An X3F file: the raw size at 248, the camera's names as 16-bit characters, and the
// directory (found through the file's last 4 bytes) holding the "CAMF" mark and the
// offset o whose count at o + 8 places the names at o + count * 8 + 24.
std::vector<uint8_t> Foveon(const std::string& Make, const std::string& Model, uint32_t RawWidth = 1152,
                            uint32_t RawHeight = 763, const std::vector<uint8_t>& Tables = {}) {
  TBytes b;
  b.BigEndian = false;
  b.Text("FOVb");
  b.PadTo(248);
  b.U32(RawWidth);
  b.U32(RawHeight);
  b.PadTo(260);
  b.Append(Tables);
  const uint32_t o = static_cast<uint32_t>((b.Size() + 1023) & ~size_t{1023});
  b.PadTo(o + 8);
  b.U32(1);
  b.PadTo(o + 32);
  for (const std::string& s : {std::string("CAMMANUF"), Make, std::string("CAMMODEL"), Model}) {
    for (char c : s) b.U16(static_cast<uint8_t>(c));
    b.U16(0);
  }
  const uint32_t dir = static_cast<uint32_t>(b.Size());
  b.U32(0x464D4143);
  b.U32(o);
  b.PadTo(std::max<size_t>(b.Size(), size_t{RawWidth} * RawHeight / 16 + 16));
  b.U32(dir);
  return b.D;
}

TEST(RawReader, IdentificationBySignatureAndSize) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
    bool Known;
  };
  std::vector<uint8_t> dc20(62464, 0x11);
  std::vector<uint8_t> bmp(62464, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::vector<uint8_t> bmp72(5000, 0);
  bmp72[0] = 'B';
  bmp72[1] = 'M';
  for (int k : {38, 42}) {
    bmp72[static_cast<size_t>(k)] = 2834 & 255;
    bmp72[static_cast<size_t>(k) + 1] = 2834 >> 8;
  }
  TBytes phase;
  phase.Text("MMMMRawT");
  phase.U32(0);
  phase.PadTo(8 + 4 + 136);
  phase.U32(2000);
  phase.PadTo(phase.Size() + 12);
  phase.U32(2682);
  phase.PadTo(2000 * 2682 / 16 + 16);
  const TCase cases[] = {
      {"Leaf", LeafFile(8, 6), true},
      {"Canon PowerShot 600 in a CIFF heap", Ciff("Canon", "Canon PowerShot 600", 896), true},
      {"an unknown Canon", Ciff("Canon", "Canon PowerShot X99", 896), false},
      {"NIKON without raw width", TiffWith("NIKON CORPORATION", "NIKON D1X"), false},
      {"Adobe software", TiffWith("Leaf", "Valeo", "Adobe Photoshop", 8), false},
      {"an unknown maker", TiffWith("SONY", "DSC-X", "", 8), false},
      {"Phase One H10", phase.D, true},
      {"Kodak DC20 by size", dc20, true},
      {"a BMP of a listed size", bmp, false},
      {"a 72-dpi BMP", bmp72, false},
      {"Sigma SD9", Foveon("SIGMA", "SIGMA SD9"), true},
      {"empty", {}, false},
      {"short", {'I', 'I'}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(Probe(c.Data), c.Known) << c.Name;
  // Maker simplification: the maker word, and a model that repeats it loses it.
  std::vector<uint8_t> canon = Ciff("Canon Inc.", "Canon PowerShot 600", 896);
  TFixedMemoryStream cs(canon.data(), static_cast<int64_t>(canon.size()));
  TVXRawContext C;
  C.Stream = &cs;
  ASSERT_EQ(IdentifyCameraRaw(C), 0);
  EXPECT_EQ(C.Make, "Canon");
  EXPECT_EQ(C.Model, "PowerShot 600");
  EXPECT_EQ(C.Loader, &RawLoadCanon600);
  EXPECT_EQ(C.Filters, 0xE1E4E1E4u);
  EXPECT_EQ(C.Colors, 4);
  EXPECT_EQ(C.UseCoeff, 1);  // four colours without a matrix get the complementary one
}

// Hostile containers are refused quickly: a directory chain that points at itself,
// a heap that contains itself, sizes far beyond the data.
TEST(RawReader, HostileContainersAreRefusedQuickly) {
  const auto start = std::chrono::steady_clock::now();
  TTiffBuilder loop;
  loop.Ascii(271, "NIKON");
  uint32_t at = 0;
  std::vector<uint8_t> selfLinked = loop.Build({}, at, 8);
  EXPECT_FALSE(Probe(selfLinked));

  std::vector<uint8_t> heap = Ciff("Canon", "Canon PowerShot 600", 896);
  // Make the sensor record a sub-heap (type 0x300A) spanning the whole heap.
  for (size_t i = 0; i + 10 < heap.size(); ++i)
    if (heap[i] == 0x31 && heap[i + 1] == 0x10) {
      heap[i] = 0x0A;
      heap[i + 1] = 0x30;
      const uint32_t len = static_cast<uint32_t>(heap.size() - 26);
      for (int k = 0; k < 4; ++k) {
        heap[i + 2 + k] = static_cast<uint8_t>(len >> (8 * k));
        heap[i + 6 + k] = 0;
      }
      break;
    }
  Probe(heap);

  TTiffBuilder huge;
  huge.Long(256, 60000);
  huge.Long(257, 60000);
  huge.Long(324, 64);
  EXPECT_FALSE(Probe(huge.Build(std::vector<uint8_t>(64, 0), at)));
  auto r = ReadRaw(huge.Build(std::vector<uint8_t>(64, 0), at));
  EXPECT_TRUE(r->Aborted);

  // Found by fuzzing: a Foveon header whose height doubled passes the 32-bit range.
  std::vector<uint8_t> tall = Foveon("SIGMA", "SIGMA SD9");
  ASSERT_TRUE(Probe(tall));
  VXPutLE32(&tall[252], 0x5B7802FBu);
  EXPECT_FALSE(Probe(tall));
  EXPECT_TRUE(ReadRaw(tall)->Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Every prefix and many single-byte corruptions of a recognised file read without
// a fault (the sanitizers judge).
TEST(RawReader, DamagedFilesFailCleanly) {
  const std::vector<uint8_t> leaf = LeafFile(10, 8);
  for (size_t i = 0; i < leaf.size(); i += 5) {
    std::vector<uint8_t> bad = leaf;
    bad[i] ^= 0xA5;
    ReadRaw(bad);
    ReadRaw(std::vector<uint8_t>(leaf.begin(), leaf.begin() + static_cast<std::ptrdiff_t>(i)), true);
  }
  // The heap's records and table (its raster is only padding).
  const std::vector<uint8_t> heap = Ciff("Canon", "Canon PowerShot 600", 896);
  for (size_t i = 0; i < 90; ++i) {
    std::vector<uint8_t> bad = heap;
    bad[i] ^= 0x5A;
    bad[bad.size() - 1 - i % 4] ^= static_cast<uint8_t>(i);
    Probe(bad);
  }
}

TEST(RawReader, CmygMatrixInvertsTheResponseTable) {
  // Oracle: numpy's inverse of each 3 x 3 choice of the response rows, summed and
  // normalised as the identification step does.
  const std::string program =
      "import numpy as np\n"
      "G=np.array([[0.11,0.86,0.08],[0.50,0.29,0.51],[0.11,0.92,0.75],[0.81,0.98,0.08]])\n"
      "M=np.zeros((3,4))\n"
      "for i in range(4):\n"
      "  t=[k for k in range(4) if k!=i]\n"
      "  inv=np.linalg.inv(G[t])\n"
      "  for j in range(3): M[:,t[j]]+=inv[:,j]\n"
      "M/=M.sum(axis=1,keepdims=True)\n"
      "print(' '.join('%.9f'%v for v in M.reshape(-1)))\n";
  const std::string path = TempPath(".py");
  std::ofstream(path) << program;
  std::istringstream out(CaptureCommand("/usr/bin/python3 " + path));
  std::remove(path.c_str());
  TVXRawContext C;
  RawSetCmygMatrix(C);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      out >> v;
      EXPECT_NEAR(C.Coeff[i][j], v, 1e-4) << i << "," << j;
    }
}

}  // namespace

namespace {

std::vector<uint8_t> JpegOf(int32_t W, int32_t H) {
  TVXBitmap b;
  b.Allocate(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) std::memset(b.Scanline(y), 40 + y, static_cast<size_t>(W) * 3);
  TMemoryStream s;
  TIOParamsVals p;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  WriteJpegStream(&s, &b, p, progress);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// A CIFF file of the given records (type, data), padded to Size.
std::vector<uint8_t> CiffRecords(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& Records, size_t Size) {
  TBytes b;
  b.BigEndian = false;
  b.Text("II");
  b.U32(26);
  b.Text("HEAPCCDR");
  b.PadTo(26);
  std::vector<uint32_t> offsets;
  for (const auto& r : Records) {
    offsets.push_back(static_cast<uint32_t>(b.Size() - 26));
    b.Append(r.second);
  }
  const uint32_t table = static_cast<uint32_t>(b.Size() - 26);
  b.U16(static_cast<uint32_t>(Records.size()));
  for (size_t i = 0; i < Records.size(); ++i) {
    b.U16(Records[i].first);
    b.U32(static_cast<uint32_t>(Records[i].second.size()));
    b.U32(offsets[i]);
  }
  b.PadTo(Size - 4);
  b.U32(table);
  return b.D;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// CIFF metadata: strings, size, the smallest JPEG (smaller in both dimensions) as the
// thumbnail, and the preview load that returns it.
TEST(RawReader, CiffMetadataAndThumbnail) {
  TBytes dims;
  dims.BigEndian = false;
  dims.U32(854);
  dims.U32(613);
  TBytes sensor;
  sensor.BigEndian = false;
  sensor.U16(0);
  sensor.U16(896);
  sensor.U16(613);
  const std::vector<uint8_t> file = CiffRecords(
      {{0x080A, Bytes(std::string("Canon\0Canon PowerShot 600\0", 26))},
       {0x0805, Bytes(std::string("holiday\0", 8))},
       {0x1810, dims.D},
       {0x1031, sensor.D},
       {0x2007, JpegOf(64, 48)},
       {0x2008, JpegOf(40, 30)},
       {0x2008, JpegOf(20, 60)}},  // smaller in one dimension only
      40000);
  auto r = ReadRaw(file, true);
  ASSERT_FALSE(r->Aborted);
  EXPECT_EQ(r->Params.EXIFMake, "Canon");
  EXPECT_EQ(r->Params.EXIFModel, "Canon PowerShot 600");
  EXPECT_EQ(r->Params.EXIFImageDescription, "holiday");
  EXPECT_EQ(r->Params.EXIFPixelXDimension, 854);
  ASSERT_TRUE(r->Params.EXIFThumbnail);
  EXPECT_EQ(r->Params.EXIFThumbnail->GetWidth(), 40);
  EXPECT_EQ(r->Params.EXIFThumbnail->GetHeight(), 30);
  auto thumb = ReadRaw(file, false, [](TIOParamsVals& P) { P.RAWLoadThumbnail = true; });
  EXPECT_FALSE(thumb->Aborted);
  EXPECT_EQ(thumb->Bitmap.GetWidth(), 40);
  EXPECT_EQ(thumb->Params.Width, 40);
}

// The 45-degree rotation of a diagonal sensor's picture against a Python model of the
// grid and its interpolation.
TEST(RawReader, DiagonalRotationMatchesTheModel) {
  const int32_t W = 11, H = 9;
  TVXBitmap b;
  ASSERT_TRUE(b.Allocate(W, H, vx24RGB));
  std::ostringstream pixels;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        // The top row is black left of column 2 and right of column 8.
        const int v = y == 0 && (x < 2 || x > 8) ? 0 : 20 + ((x * 31 + y * 17 + c * 7) % 200);
        b.Scanline(y)[x * 3 + c] = static_cast<uint8_t>(v);
        pixels << v << ' ';
      }
  const std::string program =
      "import sys\n"
      "W,H=11,9\n"
      "v=list(map(int,sys.stdin.read().split()))\n"
      "img=[[v[(y*W+x)*3:(y*W+x)*3+3] for x in range(W)] for y in range(H)]\n"
      "black=lambda p: p==[0,0,0]\n"
      "L=next((x for x in range(W) if not black(img[0][x])),W)\n"
      "R=next((x for x in range(W-1,0,-1) if not black(img[0][x])),0)\n"
      "E=2*(W-L)-4\n"
      "grid=[[[0,0,0] for o in range(R)] for g in range(E)]\n"
      "for y in range(H):\n"
      "  for x in range(W):\n"
      "    g=(y+x-R+5)&0xFFFF; o=int((x-y+R-1)/2)&0xFFFF\n"
      "    if g<E and o<R: grid[g][o]=img[y][x]\n"
      "line=[[0,0,0] for l in range(2*R)]\n"
      "out=[]\n"
      "for j in range(1,E):\n"
      "  for l in range(1,2*R):\n"
      "    o=l//2\n"
      "    if (j+l)%2==0: line[l]=list(grid[j][o])\n"
      "    elif j-1<E-2 and l-1<2*R-2:\n"
      "      h0,h1=(o-1,o) if j%2 else (o,o+1)\n"
      "      if h0<0 or h1>=R: continue\n"
      "      line[l]=[(grid[j-1][o][c]+grid[j+1][o][c]+grid[j][h0][c]+grid[j][h1][c])>>2 for c in range(3)]\n"
      "  out.append([list(p) for p in line])\n"
      "print(2*R,E)\n"
      "print(' '.join(str(c) for row in out for p in row for c in p))\n";
  const std::string path = TempPath(".py"), input = TempPath(".txt");
  std::ofstream(path) << program;
  std::ofstream(input) << pixels.str();
  std::istringstream out(CaptureCommand("/usr/bin/python3 " + path + " < " + input));
  std::remove(path.c_str());
  std::remove(input.c_str());
  int32_t w = 0, h = 0;
  out >> w >> h;
  RawRotateDiagonal(&b);
  ASSERT_EQ(b.GetWidth(), w);
  ASSERT_EQ(b.GetHeight(), h);
  // Rows 0 .. E - 2 are written; the last row is the allocation's.
  for (int32_t y = 0; y + 1 < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int v = 0;
        out >> v;
        ASSERT_EQ(b.Scanline(y)[x * 3 + c], v) << y << "," << x << "," << c;
      }
  // Column 0 stays black.
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(b.Scanline(y)[0] | b.Scanline(y)[1] | b.Scanline(y)[2], 0);
}

// Rows of the camera table: the values each sets.
TEST(RawReader, CameraRowsSetTheirValues) {
  struct TCase {
    std::vector<uint8_t> File;
    const char* Model;
    int32_t Width, Height, YMag;
    uint32_t Filters;
    TVXRawLoader Loader;
    float Red, Blue;
    int32_t Maximum;
  };
  std::vector<uint8_t> kd400 = TiffWithSubIfd("Konica Minolta", "Digital Camera KD-400Z", 64, 48, 1, 8192);
  for (int i = 0; i < 4; ++i) kd400[2032 + 2 * i + 1] = static_cast<uint8_t>(10 * (i + 1));  // a, b, c, d = 10, 20, 30, 40
  const TCase cases[] = {
      {TiffWithSubIfd("NIKON CORPORATION", "NIKON D1X", 4028, 100, 34713, 40000), "D1X", 4024, 100, 2, 0x16161616,
       RawLoadNikonPacked, 1.91f, 1.22f, 0x4000},
      {TiffWithSubIfd("NIKON CORPORATION", "NIKON D100 ", 3034, 100, 34713, 40000), "D100", 3037, 100, 1, 0x61616161,
       RawLoadNikonPacked, 2.374f, 1.677f, 15632},
      {kd400, "Digital Camera KD-400Z", 64, 48, 1, 0x94949494, RawLoadUnpacked4, 1.42f, 1.25f, 15856},
      {TiffWithSubIfd("Canon", "Canon EOS 20D", 0, 0, 6, 600000), "EOS 20D", 3522, 2348, 1, 0x94949494,
       RawLoadLosslessJpeg, 1.95f, 1.36f, 0x4000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Model);
    std::vector<uint8_t> data = c.File;
    TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
    TVXRawContext C;
    C.Stream = &s;
    ASSERT_EQ(IdentifyCameraRaw(C), 0);
    EXPECT_EQ(C.Model, c.Model);
    EXPECT_EQ(C.Width, c.Width);
    EXPECT_EQ(C.Height, c.Height);
    EXPECT_EQ(C.YMag, c.YMag);
    EXPECT_EQ(C.Filters, c.Filters);
    EXPECT_EQ(C.Loader, c.Loader);
    EXPECT_FLOAT_EQ(C.PreMul[0], c.Red);
    EXPECT_FLOAT_EQ(C.PreMul[2], c.Blue);
    EXPECT_EQ(C.Maximum, c.Maximum);
  }
  // The Konica row reads the camera's ratios: a / c and b / d.
  TFixedMemoryStream s(kd400.data(), static_cast<int64_t>(kd400.size()));
  TVXRawContext C;
  C.Stream = &s;
  ASSERT_EQ(IdentifyCameraRaw(C), 0);
  EXPECT_FLOAT_EQ(C.CameraRed, 10.0f / 30);
  EXPECT_FLOAT_EQ(C.CameraBlue, 20.0f / 40);
  EXPECT_EQ(C.DataOffset, 4034);
  // The DiMAGE G models read them too: at a place of their own for the G400, G500 and
  // G600, where the stream stands for the others, with the data offset kept (in this
  // file the walk through the directories leaves it at byte 50).
  for (const char* model : {"DiMAGE G500", "DiMAGE GX"}) {
    SCOPED_TRACE(model);
    std::vector<uint8_t> g = TiffWithSubIfd("MINOLTA", model, 64, 48, 1, 8192);
    const bool g500 = model[8] == '5';
    if (g500)
      for (int i = 0; i < 4; ++i) g[1936 + 2 * i + 1] = static_cast<uint8_t>(10 * (i + 1));
    const size_t at = g500 ? 1936 : 50;
    auto word = [&](int i) { return static_cast<float>(g[at + 2 * i] << 8 | g[at + 2 * i + 1]); };
    ASSERT_NE(word(2), 0);
    ASSERT_NE(word(3), 0);
    TFixedMemoryStream gs(g.data(), static_cast<int64_t>(g.size()));
    TVXRawContext G;
    G.Stream = &gs;
    ASSERT_EQ(IdentifyCameraRaw(G), 0);
    EXPECT_FLOAT_EQ(G.CameraRed, word(0) / word(2));
    EXPECT_FLOAT_EQ(G.CameraBlue, word(1) / word(3));
    EXPECT_EQ(G.DataOffset, g500 ? 4016 : 8192);
  }
}

// A whole Foveon development: the loader, the Foveon processing, the Foveon matrix and
// the output, on a small raster of random codes.
TEST(RawReader, FoveonDevelops) {
  TBytes tables;
  tables.BigEndian = false;
  for (int i = 0; i < 1024; ++i) tables.U16(i == 0 ? 900 : i == 1 ? 7 : 0);
  for (int i = 0; i < 1024; ++i) tables.U32(i == 0 ? 1u << 27 : i == 1 ? (1u << 27) | 1 : 0);
  std::vector<uint8_t> file = Foveon("SIGMA", "SIGMA SD10", 40, 30, tables.D);
  // The raster starts after the tables; random bits make a textured picture.
  const size_t raster = 260 + tables.Size();
  for (size_t i = raster; i < raster + 700; ++i) file[i] ^= static_cast<uint8_t>(i * 131 + (i >> 3));
  auto r = ReadRaw(file);
  ASSERT_FALSE(r->Aborted);
  EXPECT_EQ(r->Bitmap.GetWidth(), 40);
  EXPECT_EQ(r->Bitmap.GetHeight(), 30);
  EXPECT_EQ(r->Params.RAWCameraName, "SIGMA SD10 ");
}

// A camera file built on TIFF hands its tags to the EXIF fields before development.
TEST(RawReader, TiffBasedFilesReadTheirExifTags) {
  TBytes raster;
  for (int32_t i = 0; i < 12 * 9; ++i) raster.U16(static_cast<uint16_t>(8000 + 37 * i));
  TTiffBuilder t;
  t.Long(256, 12);
  t.Long(257, 9);
  t.Ascii(271, "Leaf");
  t.Ascii(305, "Capture Test 1.0");
  t.Long(324, 0);
  uint32_t at = 0;
  t.Build(raster.D, at);
  t.SetValue(324, at);
  auto r = ReadRaw(t.Build(raster.D, at), true);
  ASSERT_FALSE(r->Aborted);
  EXPECT_TRUE(r->Params.EXIFPresent);
  EXPECT_EQ(r->Params.EXIFMake, "Leaf");
  EXPECT_EQ(r->Params.EXIFSoftware, "Capture Test 1.0");
}
