// Helpers of the I/O component tests.
#include "io_testutil.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "winuser.h"
#include "testtools.h"

namespace iotest {

namespace {
// A single quote can't stand inside a single-quoted shell word, so each one closes the word, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

void StartIO() {
  static bool started = false;
  if (!started) {
    VXIOInitialize();
    started = true;
  }
}

std::string Python(const std::string& Program, const std::vector<std::string>& Args) {
  std::string cmd = "/usr/bin/python3 -c " + Quote(Program);
  for (const auto& a : Args) {
    cmd += ' ';
    cmd += Quote(a);
  }
  int status = 0;
  std::string out = CaptureCommand(cmd, &status);
  EXPECT_EQ(status, 0) << "oracle failed";
  return out;
}

// Each page takes 115 bytes: a directory of 2 + 9 * 12 + 4 = 114, then its one pixel. Page 0
// starts at 8, so its pixel lies at 122 and the next directory at 123; the last one links to 0,
// which ends the chain. Short values get a zero half to fill the four-byte field.
void WriteManyPageTiff(const std::string& Path, int32_t Pages) {
  Python(
      "import struct, sys\n"
      "n = int(sys.argv[2])\n"
      "out = bytearray(b'II*\\0' + struct.pack('<I', 8))\n"
      "tags = [(256, 3, 1), (257, 3, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 0), (277, 3, 1),\n"
      "        (278, 3, 1), (279, 4, 1)]\n"
      "for i in range(n):\n"
      "    pixel = len(out) + 2 + len(tags) * 12 + 4\n"
      "    out += struct.pack('<H', len(tags))\n"
      "    for tag, kind, value in tags:\n"
      "        value = pixel if tag == 273 else value\n"
      "        out += struct.pack('<HHI', tag, kind, 1) + struct.pack('<HH' if kind == 3 else '<I', *((value, 0) if kind == 3 else (value,)))\n"
      "    out += struct.pack('<I', 0 if i == n - 1 else pixel + 1)\n"
      "    out.append(i % 256)\n"
      "open(sys.argv[1], 'wb').write(out)\n",
      {Path, std::to_string(Pages)});
}

TRgb PillowRgb(const std::string& Path) {
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
      {Path});
  TRgb r;
  // Just the first newline ends the size line; later bytes equal to 10 are pixels. Without a
  // newline the result stays 0 x 0, which MaxDifference reports as -1 against a real picture.
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return r;
  std::istringstream(out.substr(0, nl)) >> r.Width >> r.Height;
  r.Rgb.assign(out.begin() + static_cast<ptrdiff_t>(nl) + 1, out.end());
  return r;
}

TRgb BitmapRgb(TVXBitmap* B) {
  TRgb r;
  r.Width = B->GetWidth();
  r.Height = B->GetHeight();
  r.Rgb.reserve(static_cast<size_t>(r.Width) * r.Height * 3);
  for (int32_t y = 0; y < r.Height; ++y)
    for (int32_t x = 0; x < r.Width; ++x) {
      const TVXRGB c = B->GetPixelRGB(x, y);
      r.Rgb.push_back(c.r);
      r.Rgb.push_back(c.g);
      r.Rgb.push_back(c.b);
    }
  return r;
}

// Returns the largest difference of a single channel byte, or -1 if the shapes differ. A test that
// asks for "at most N" must rule out -1 as well, since it would pass.
int MaxDifference(const TRgb& A, const TRgb& B) {
  if (A.Width != B.Width || A.Height != B.Height || A.Rgb.size() != B.Rgb.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < A.Rgb.size(); ++i) m = std::max(m, std::abs(int(A.Rgb[i]) - int(B.Rgb[i])));
  return m;
}

TSnapshot SnapshotOf(TVXBitmap* B) {
  TSnapshot s;
  s.Width = B->GetWidth();
  s.Height = B->GetHeight();
  s.Format = B->GetPixelFormat();
  // Rounded up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2. Any padding behind the
  // row is left out, as it could make equal pictures compare unequal.
  const int64_t rowBytes = (int64_t{s.Width} * VXBitsOf(s.Format) + 7) / 8;
  for (int32_t y = 0; y < s.Height; ++y) {
    const uint8_t* row = B->Scanline(y);
    s.Rows.insert(s.Rows.end(), row, row + rowBytes);
  }
  if (B->HasAlphaChannel())
    for (int32_t y = 0; y < s.Height; ++y)
      for (int32_t x = 0; x < s.Width; ++x) s.Alpha.push_back(B->GetAlpha(x, y));
  for (int32_t i = 0; i < B->GetPaletteLen(); ++i) {
    const TVXRGB c = B->GetPaletteColor(i);
    s.Palette.insert(s.Palette.end(), {c.r, c.g, c.b});
  }
  return s;
}

std::unique_ptr<TVXBitmap> MakePicture(int32_t W, int32_t H) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      // Smooth gradients, so that JPEG stays close to the original.
      row[3 * x + 0] = static_cast<uint8_t>(x * 255 / std::max(1, W - 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(1, H - 1));
      // Blue runs along the diagonal from 64 to 191: the last pixel of a 13 x 9 picture gives 20 *
      // 127 / 20 + 64.
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / std::max(1, W + H - 2) + 64);
    }
  }
  return b;
}

TTempDir::TTempDir(const std::string& Parent) {
  std::string pattern = Parent + "/tarnwick-io-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern itself, so the result must be copied
  // before pattern goes.
  const char* made = mkdtemp(pattern.data());
  FPath = made ? made : "";
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

TTestView::TTestView(TComponent* AOwner) : TCustomControl(AOwner) {}

TTestView::~TTestView() {
  // Runs while Image and the other members still exist. Removed handlers are null and skipped. A
  // handler must not add another one here, because push_back can move the vector under the loop.
  for (auto& h : FHandlers)
    if (h) h(this, this, true);
}

TVXBitmapChangeHandle TTestView::AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject*) {
  FHandlers.push_back(std::move(Callback));
  return static_cast<TVXBitmapChangeHandle>(FHandlers.size() - 1);
}

void TTestView::RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) {
  // Emptied, not erased: erasing slot 0 would shift the rest, and handles 1 and 2 would then name
  // the wrong callbacks. Unknown handles and repeated removals do nothing.
  if (Handle >= 0 && static_cast<size_t>(Handle) < FHandlers.size()) FHandlers[static_cast<size_t>(Handle)] = nullptr;
}

void TTestView::WndProc(TMessage& Message) {
  if (Message.Msg >= VXM_IMAGEUPDATED && Message.Msg <= VXM_FINISHWORK) {
    // Recorded before the callback runs, so OnWorkerMessage finds its own message at the end of
    // Received. These messages don't go on to the base class.
    Received.push_back({Message.Msg, Message.WParam, IsMainThread(), Message.LParam});
    if (OnWorkerMessage) OnWorkerMessage(Message.Msg, Message.WParam);
    return;
  }
  TCustomControl::WndProc(Message);
}

}  // namespace iotest
