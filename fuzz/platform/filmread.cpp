// Fuzz target of whole films: the input, after a header of a few bytes, is a film
// written to a file and opened by the video reader (as a local file, where bare
// streams and MPEG streams with joins are read by counting the decoder's pictures,
// by its path or by a file: address) or by the I/O component's film loads; its
// frames are read in an order the header gives. The film may be joined to its own
// bytes or cut inside a packet.
// Any input opens or is refused, and every read gives a frame of the stated size
// or fails: never a crash, an overread, a hang or a leak. Seeds: small films of
// each kind the reader handles (bare H.264, HEVC, MPEG-2 and MPEG-4 streams, MPEG
// program and transport streams, AVI, Matroska, MP4), some joined by bytes, under
// fuzz/corpus/filmread.
//
// The header (16 bytes, zeros past the input's end):
//   byte 0: bit 0 opens by a file: address; bit 1 reads through the I/O component;
//           bit 2 joins the film to its own bytes; bit 3 cuts byte 1's share of it
//           away from its end; bits 4-7 choose the file name's extension.
//   byte 1: how much the cut takes (in 256ths of the film).
//   bytes 2-15: the reads, one a byte: bits 6-7 say what (frame k, frame k from
//           the end of the count, the next frame, a wait for the index), bits 0-5
//           are k.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzstart.h"
#include "mediafile.h"
#include "vistrelio.h"

namespace {

constexpr size_t HeaderBytes = 16;

// The names the reader and the I/O component meet films by: some of FFmpeg's
// probes go by the extension, the I/O component's loads always do.
const char* const Extensions[16] = {".avi", ".mpg", ".ts",  ".mkv", ".mp4", ".h264", ".hevc", ".m2v",
                                    ".m4v", ".mpeg", ".wmv", ".mov", ".vob", ".264",  ".bin",  ""};

void Require(bool Holds) {
  if (!Holds) std::abort();
}

// A folder of this process's own for the film, on a memory file system where there
// is one.
struct TFolder {
  std::string Name = access("/dev/shm", W_OK) == 0 ? "/dev/shm/filmread.XXXXXX" : "/tmp/filmread.XXXXXX";
  TFolder() {
    if (!mkdtemp(Name.data())) std::abort();
  }
  ~TFolder() { rmdir(Name.c_str()); }
};

const std::string& Folder() {
  static const TFolder folder;
  return folder.Name;
}

bool WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  const int fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == Bytes.size();
}

void CheckFrame(TMediaFile& Film, const TMediaFrame& Frame, int64_t Index) {
  const TMediaStreamInfo& info = Film.Info();
  Require(Frame.Width == info.Width && Frame.Height == info.Height);
  Require(Frame.RowSize >= Frame.Width * 3 && Frame.RowSize % 4 == 0);
  Require(Frame.Bits.size() == static_cast<size_t>(Frame.RowSize) * static_cast<size_t>(Frame.Height));
  Require(Index < 0 || Frame.Index == Index);
}

void ReadWithReader(const std::string& Name, const uint8_t* Plan) {
  TMediaFile film;
  if (!film.Open(Name)) return;
  Require(film.Info().Width > 0 && film.Info().Height > 0);
  TMediaFrame frame;
  for (size_t i = 0; i < HeaderBytes - 2; ++i) {
    const int64_t k = Plan[i] & 63;
    const int64_t count = film.Info().FrameCount;
    switch (Plan[i] >> 6) {
      case 0:
        if (film.ReadFrame(k, frame)) CheckFrame(film, frame, k);
        break;
      case 1:
        if (film.ReadFrame(count - 1 - k, frame)) CheckFrame(film, frame, count - 1 - k);
        break;
      case 2: {
        const int64_t next = film.NextIndex();
        if (film.ReadNextFrame(frame)) CheckFrame(film, frame, next);
        break;
      }
      default:
        // A whole index has its count exact: no frame past it.
        if (film.WaitForIndex()) Require(!film.ReadFrame(film.Info().FrameCount + k, frame));
        break;
    }
  }
}

void ReadWithIO(const std::string& Name, bool Avi, const uint8_t* Plan) {
  TVistrelIO io(nullptr);
  const int32_t count = Avi ? io.OpenAVIFile(Name) : io.OpenVideoFile(Name);
  if (count <= 0) return;
  for (size_t i = 0; i < HeaderBytes - 2; ++i) {
    const int32_t k = Plan[i] & 63;
    const int32_t index = (Plan[i] >> 6) & 1 ? count - 1 - k : k;
    if (Avi) io.LoadFromAVI(index);
    else io.LoadFromVideoFile(index);
  }
  if (Avi) io.CloseAVIFile();
  else io.CloseVideoFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartHeadlessIO();
  uint8_t header[HeaderBytes] = {};
  for (size_t i = 0; i < HeaderBytes && i < Size; ++i) header[i] = Data[i];
  if (Size <= HeaderBytes) return 0;
  std::vector<uint8_t> film(Data + HeaderBytes, Data + Size);
  const uint8_t flags = header[0];
  if (flags & 4) film.insert(film.end(), Data + HeaderBytes, Data + Size);
  if (flags & 8) film.resize(film.size() - film.size() * header[1] / 256);
  const std::string name = Folder() + "/film" + Extensions[flags >> 4];
  if (!WriteFile(name, film)) std::abort();
  const std::string opened = flags & 1 ? "file://" + name : name;
  if (flags & 2) ReadWithIO(opened, std::string(Extensions[flags >> 4]) == ".avi", header + 2);
  else ReadWithReader(opened, header + 2);
  unlink(name.c_str());
  return 0;
}
