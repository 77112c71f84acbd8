// The JPEG codec over libjpeg-turbo. libjpeg reports fatal errors through the error
// manager, which jumps back to the frame that called into the library; every
// resource of a read or write therefore lives in a state record owned by the frame
// above, and the frames that set a jump point hold nothing that needs a destructor.
// Rows travel in blue, green, red order through libjpeg-turbo's BGR colour spaces.
#include "jpegfilt.h"

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "rtltypes.h"
#include "vxexif.h"
#include "vxicc.h"
#include "vxmeta.h"
#include "vxorient.h"
#include "vxsettings.h"
#include "vxstreams.h"
#include "vxwritecopy.h"

namespace {

// One size serves both directions: the source record reads this many bytes at a time, and the
// destination buffer is written out whenever this many have gathered.
constexpr int kJpegBufferSize = 65536;
// Counts the offsets at which a start is tried, so FindJpegStart reads two bytes more to test all
// three bytes at the last one.
constexpr int kJpegSearchWindow = 100;
// Images above this many pixels are refused before decoding starts.
constexpr int64_t kMaxJpegPixels = int64_t{1} << 28;
// A progressive file needs far fewer scans than this; more is a hostile file.
constexpr int kMaxJpegScans = 1000;
// At least one byte of coded data per this many pixels (1/8 bit per 8 x 8 block).
constexpr int64_t kJpegPixelsPerByte = 4096;
// Our own message code for a file with too many scans (outside libjpeg's table).
constexpr int kTooManyScansCode = 100000;
static_assert(kJpegWarnDataSegmentEnded == JWRN_HIT_MARKER && kJpegWarnFileEnded == JWRN_JPEG_EOF,
              "the warning codes callers test are libjpeg's");

// ---------------------------------------------------------------------------
// Error manager

struct TVXJpegErrorMgr {
  jpeg_error_mgr Pub;  // first, so that libjpeg's pointer is also ours
  // Null when no flag is to be raised: the camera-RAW wrappers set it so, and FinishJpeg clears
  // it.
  std::atomic<bool>* Aborting = nullptr;
  // Must be armed by a setjmp in a frame that is still running. That is why each function that
  // calls a libjpeg routine which can fail arms it again instead of relying on an earlier one.
  jmp_buf Jump;
  // The code of the last warning: libjpeg's own message code moves on with every
  // trace message (the end-of-image marker that closes a cut file among them).
  int LastWarningCode = 0;
};

// libjpeg requires that this routine does not return. The flag is raised first because nothing
// after longjmp runs; the setjmp of the calling frame then returns 1 and takes its error branch.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TVXJpegErrorMgr*>(cinfo->err);
  if (err->Aborting != nullptr) err->Aborting->store(true);
  longjmp(err->Jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msg_level) {
  // Level -1 marks a warning about damaged data; trace messages have levels from 0 up and are
  // dropped. This routine replaces libjpeg's own, so it has to do the counting too.
  if (msg_level != -1) return;
  cinfo->err->num_warnings++;
  reinterpret_cast<TVXJpegErrorMgr*>(cinfo->err)->LastWarningCode = cinfo->err->msg_code;
}

// Empty so that libjpeg's default, which prints to stderr, is not used.
void JpegOutputMessage(j_common_ptr) {}

// libjpeg calls this at the start of each datastream, so warnings from a tables stream are not
// added to those of the image read after it.
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  reinterpret_cast<TVXJpegErrorMgr*>(cinfo->err)->LastWarningCode = 0;
}

void InitErrorMgr(TVXJpegErrorMgr& Err, std::atomic<bool>* Aborting) {
  // Fills in every default, the message table included, so the replacements below have to come
  // after it. libjpeg keeps the address of Pub, so the record must stay where it is while in use.
  jpeg_std_error(&Err.Pub);
  Err.Pub.error_exit = JpegErrorExit;
  Err.Pub.emit_message = JpegEmitMessage;
  Err.Pub.output_message = JpegOutputMessage;
  Err.Pub.reset_error_mgr = JpegResetErrorMgr;
  Err.Aborting = Aborting;
}

// libjpeg's text for the last message, each printf field shown as "?".
String JpegMessageText(const jpeg_error_mgr& Err) {
  // A code beyond libjpeg's table, such as kTooManyScansCode, has no text and gets the general
  // word.
  const int code = Err.msg_code;
  if (code < 0 || code > Err.last_jpeg_message || Err.jpeg_message_table == nullptr ||
      Err.jpeg_message_table[code] == nullptr)
    return "Corrupted";
  String out;
  for (const char* p = Err.jpeg_message_table[code]; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Steps over flags, width, precision and length up to the conversion letter: "0x%02x" becomes
    // "0x?", while "%%" gives a single percent sign.
    ++p;
    while (*p != 0 && std::strchr("-+ #0123456789.l", *p) != nullptr) ++p;
    // A field cut off by the end of the text leaves p on the terminator; the loop's own ++p would
    // step past it.
    if (*p == 0) break;
    out += *p == '%' ? "%" : "?";
  }
  return out;
}

// libjpeg calls this while it works, also inside jpeg_start_decompress, where a progressive file
// is read scan by scan before the first row comes out. That makes it the place where the scan
// limit can take effect.
void JpegProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    cinfo->err->msg_code = kTooManyScansCode;
    // Goes through JpegErrorExit, so it does not return: the read ends at DecodeJpeg's jump point
    // with the abort flag raised.
    cinfo->err->error_exit(cinfo);
  }
}

// ---------------------------------------------------------------------------
// Source and destination managers over the system's streams

struct TVXJpegSource {
  // First member, because the callbacks cast cinfo->src straight to this record.
  jpeg_source_mgr Pub;
  TStream* Stream = nullptr;
  // True from init_source until the first fill. It separates a stream that held nothing at all
  // from one that stopped part way.
  bool StartOfFile = false;
  // Set when the stream ran dry after its first bytes and an end-of-image marker
  // stood in for the rest: the one sure sign that the data stopped early, whatever
  // warning the decoder gives next (with restart markers it is not that the data
  // ended). A file that lacks only its end-of-image marker is cut too, as libjpeg's
  // own source manager and Pillow judge it.
  bool RanOut = false;
  std::atomic<bool>* Aborting = nullptr;
  // Bytes here have left the stream but may not have been used yet, so the stream's position can
  // be ahead of libjpeg's by up to one buffer.
  std::array<JOCTET, kJpegBufferSize> Buffer;
};

void JpegInitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<TVXJpegSource*>(cinfo->src)->StartOfFile = true;
}

// Returns TRUE on each path, so libjpeg does not suspend for want of input. At the end of the
// stream it hands over a made-up end-of-image marker, which lets the decoder finish with the rows
// it can still give.
boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TVXJpegSource*>(cinfo->src);
  int64_t got = 0;
  try {
    got = src->Stream->Read(src->Buffer.data(), kJpegBufferSize);
  } catch (...) {
    // A failing stream reads as the end of the data; the exception must not cross libjpeg.
    got = 0;
    if (src->Aborting != nullptr) src->Aborting->store(true);
  }
  if (got <= 0) {
    // No byte at the very start means there is no image, which is a failure. Later on, missing
    // data only sets RanOut and the read goes on.
    if (src->StartOfFile && src->Aborting != nullptr) src->Aborting->store(true);
    if (!src->StartOfFile) src->RanOut = true;
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->Pub.next_input_byte = src->Buffer.data();
  src->Pub.bytes_in_buffer = static_cast<size_t>(got);
  src->StartOfFile = false;
  return TRUE;
}

// Skips across buffer borders. With 1000 bytes left and 70000 to skip, it drops 1000, refills
// twice (69000, then 3464 to go) and moves 3464 bytes into the last buffer. At the end of the
// stream each refill still supplies two bytes, so the count keeps falling and the loop ends.
void JpegSkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  auto* src = reinterpret_cast<TVXJpegSource*>(cinfo->src);
  size_t n = static_cast<size_t>(num_bytes);
  while (n > src->Pub.bytes_in_buffer) {
    n -= src->Pub.bytes_in_buffer;
    JpegFillInputBuffer(cinfo);
  }
  src->Pub.next_input_byte += n;
  src->Pub.bytes_in_buffer -= n;
}

// Nothing to release here: the record belongs to its holder, and the stream stays where the last
// read left it, which may be past the end of the image.
void JpegTermSource(j_decompress_ptr) {}

void JpegStreamSrc(j_decompress_ptr cinfo, std::unique_ptr<TVXJpegSource>& Holder, TStream* Stream,
                   std::atomic<bool>* Aborting) {
  // Holder keeps the record alive as long as the decompressor may use it. A second call takes the
  // same record again with its buffer marked empty.
  if (!Holder) Holder = std::make_unique<TVXJpegSource>();
  TVXJpegSource* src = Holder.get();
  src->Pub.init_source = JpegInitSource;
  src->Pub.fill_input_buffer = JpegFillInputBuffer;
  src->Pub.skip_input_data = JpegSkipInputData;
  // libjpeg's standard recovery for a restart marker that is not the one expected.
  src->Pub.resync_to_restart = jpeg_resync_to_restart;
  src->Pub.term_source = JpegTermSource;
  src->Pub.next_input_byte = nullptr;
  // Zero bytes at hand makes libjpeg call JpegFillInputBuffer for its first byte.
  src->Pub.bytes_in_buffer = 0;
  src->Stream = Stream;
  src->RanOut = false;
  src->Aborting = Aborting;
  cinfo->src = &src->Pub;
}

// Pub comes first for the same cast as in the source record. Stream and Progress must both be set
// before compression starts, since DestWrite uses them without a test.
struct TVXJpegDestination {
  jpeg_destination_mgr Pub;
  TStream* Stream = nullptr;
  TVXCodecProgress* Progress = nullptr;
  std::vector<JOCTET> Buffer;
};

// Called from inside libjpeg, through which no exception may pass, so a failed write becomes the
// abort flag; the row loop in EncodeJpeg sees it and stops.
void DestWrite(TVXJpegDestination* dest, size_t Count) {
  try {
    VXSafeStreamWrite(dest->Stream, *dest->Progress, dest->Buffer.data(), static_cast<int64_t>(Count));
  } catch (...) {
    VXSetAborting(*dest->Progress);
  }
}

void JpegInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TVXJpegDestination*>(cinfo->dest);
  dest->Buffer.assign(kJpegBufferSize, 0);
  dest->Pub.next_output_byte = dest->Buffer.data();
  dest->Pub.free_in_buffer = kJpegBufferSize;
}

boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TVXJpegDestination*>(cinfo->dest);
  // The whole buffer is written without looking at free_in_buffer, as libjpeg calls this when the
  // buffer is full and does not keep that field current at this point.
  DestWrite(dest, kJpegBufferSize);
  dest->Pub.next_output_byte = dest->Buffer.data();
  dest->Pub.free_in_buffer = kJpegBufferSize;
  // TRUE even after a failed write: FALSE would ask libjpeg to suspend, which the row loop is not
  // made for. The abort flag carries the failure.
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TVXJpegDestination*>(cinfo->dest);
  // Writes the part filled since the last full buffer: with 60000 bytes free, 5536 go out.
  // jpeg_finish_compress is what calls this, so an aborted write leaves the tail unwritten.
  const size_t used = kJpegBufferSize - dest->Pub.free_in_buffer;
  if (used > 0) DestWrite(dest, used);
}

// ---------------------------------------------------------------------------
// Byte scanning of a JPEG stream (start search, length, ICC chunks)

// Reads a stream forward through the library's 8 KB read-ahead stream: markers byte
// by byte, payloads in one block.
class TJpegByteReader {
 public:
  explicit TJpegByteReader(TStream* Stream) : B(Stream, false, 8192) {}
  bool Next(uint8_t& b) { return B.Read(&b, 1) == 1; }
  bool Bytes(std::vector<uint8_t>& Out, int64_t n) {
    // Checked before the resize, so a length larger than the rest of the stream costs no
    // allocation.
    if (n > B.GetSize() - B.GetPosition()) return false;
    Out.resize(static_cast<size_t>(n));
    return B.Read(Out.data(), n) == n;
  }
  // Marker lengths are stored high byte first: 0x01 0x2C reads as 300.
  bool Word(uint32_t& w) {
    uint8_t hi, lo;
    if (!Next(hi) || !Next(lo)) return false;
    w = (uint32_t{hi} << 8) | lo;
    return true;
  }
  bool Skip(int64_t n) {
    // A skip past the end fails without moving, and the marker walks below take that as the end of
    // their search.
    if (n > B.GetSize() - B.GetPosition()) return false;
    B.Seek(n, TSeekOrigin::soCurrent);
    return true;
  }
  int64_t Position() { return B.GetPosition(); }

 private:
  TVXBufferedReadStream B;
};

// ---------------------------------------------------------------------------
// Reader

struct TJpegReadState {
  // The destructor's body runs before the members go, so the error manager and the sources that
  // Info points to still exist while libjpeg is destroyed.
  jpeg_decompress_struct Info{};
  // Set once jpeg_create_decompress has returned; without it there is nothing to destroy, and no
  // marker list to collect.
  bool Created = false;
  TVXJpegErrorMgr Err{};
  jpeg_progress_mgr ProgressMgr{};
  // Two records, because the tables stream and the image stream each need a buffer and a position
  // of their own.
  std::unique_ptr<TVXJpegSource> Source, TablesSource;
  std::vector<uint8_t> Work;
  // True when an input profile is present and profiles are to be applied; colour rows then pass
  // through the conversion routine instead of going straight into the bitmap.
  bool ProfilePath = false;
  bool Started = false;
  // Rows libjpeg has delivered. Kept here and not in a local of DecodeJpeg, so the count survives
  // a jump out of the decoder and a damaged file still reports the rows it gave.
  int32_t Rows = 0;
  ~TJpegReadState() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
};

// Header, parameters and rows; false after a libjpeg error (the jump lands here).
bool DecodeJpeg(TJpegReadState& St, TStream* Stream, TStream* TablesStream, TVXBitmap* Bitmap,
                TIOParamsVals& Params, TVXCodecProgress& Progress, bool Preview, bool RawYCbCr, bool InvertCMYK,
                int32_t RowLimit, bool NativeFormat) {
  j_decompress_ptr d = &St.Info;
  // Armed before the first libjpeg call. The branch uses no local changed since, as the value of
  // such a local is not defined after a jump.
  if (setjmp(St.Err.Jump)) return false;
  // Set before the create call, which reports its own errors through it. That call clears the rest
  // of the record except client_data, so the progress manager and the source are attached after
  // it.
  d->err = &St.Err.Pub;
  jpeg_create_decompress(d);
  St.Created = true;
  St.ProgressMgr.progress_monitor = JpegProgressMonitor;
  d->progress = &St.ProgressMgr;
  if (TablesStream != nullptr && TablesStream != Stream) {
    JpegStreamSrc(d, St.TablesSource, TablesStream, Progress.Aborting);
    // FALSE accepts a stream that holds tables and no image. The quantization and Huffman tables
    // stay in the decompressor and serve the image stream read next.
    jpeg_read_header(d, FALSE);
  }
  if (VXIsAborting(Progress)) return true;
  JpegStreamSrc(d, St.Source, Stream, Progress.Aborting);
  if (VXIsAborting(Progress)) return true;
  // Must come before the image's header is read, since markers are kept as they are parsed. The
  // limit 0xFFFF is above the largest payload, 65533 bytes, so none is cut short.
  jpeg_save_markers(d, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(d, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(d, TRUE);

  Params.BitsPerSample = 8;
  bool known = true;
  // The numbers stored here are the ones EncodeJpeg turns back into a colour space: 0 RGB, 1 grey,
  // 2 YCbCr, 3 CMYK, 4 YCCK.
  switch (d->jpeg_color_space) {
    case JCS_GRAYSCALE:
      Params.JPEGColorSpace = 1;
      Params.SamplesPerPixel = 1;
      d->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_RGB:
      Params.JPEGColorSpace = 0;
      Params.SamplesPerPixel = 3;
      d->out_color_space = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      Params.JPEGColorSpace = 2;
      Params.SamplesPerPixel = 3;
      // With RawYCbCr the samples go into the bitmap unconverted, three bytes per pixel, whether
      // or not there is a profile.
      d->out_color_space = RawYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      Params.JPEGColorSpace = 3;
      Params.SamplesPerPixel = 4;
      d->out_color_space = JCS_CMYK;
      break;
    case JCS_YCCK:
      Params.JPEGColorSpace = 4;
      Params.SamplesPerPixel = 4;
      // libjpeg turns YCCK into CMYK but not into RGB; the step to RGB is made row by row below.
      d->out_color_space = JCS_CMYK;
      break;
    // An unknown space still lets a preview return its header values; a full read is refused
    // further down.
    default: known = false; break;
  }
  switch (Params.JPEGDCTMethod) {
    case 0: d->dct_method = JDCT_ISLOW; break;
    case 1: d->dct_method = JDCT_IFAST; break;
    case 2: d->dct_method = JDCT_FLOAT; break;
    default: break;
  }
  // Unit 0 gives only an aspect ratio but is stored like dots per inch. A file with 1 x 1
  // therefore ends with a resolution of 1, which ReadJpegMetadata takes as none given.
  if (d->density_unit == 0 || d->density_unit == 1) {
    Params.SetDpiX(d->X_density);
    Params.SetDpiY(d->Y_density);
  } else if (d->density_unit == 2) {
    // Unit 2 is dots per centimetre: 118 gives 299.72 and is stored as 299.
    Params.SetDpiX(Trunc(d->X_density * 2.54));
    Params.SetDpiY(Trunc(d->Y_density * 2.54));
  }
  Params.FreeColorMap();
  Params.JPEGProgressive = d->progressive_mode != 0;
  Params.JPEGOriginalWidth = static_cast<int32_t>(d->image_width);
  Params.JPEGOriginalHeight = static_cast<int32_t>(d->image_height);

  d->scale_num = 1;
  switch (Params.JPEGScaleMode) {
    case 1: d->scale_denom = 1; break;
    case 2: d->scale_denom = 2; break;
    case 3: d->scale_denom = 4; break;
    case 4: d->scale_denom = 8; break;
    // Width and Height hold the size wanted on entry. The strongest reduction that still covers
    // both is taken: for 4000 x 3000 with 900 x 700 wanted, 1/8 gives 500 x 375 and fails, 1/4
    // gives 1000 x 750 and is used. If the image is smaller than the wanted size, it stays
    // unscaled.
    case 0: {
      d->scale_denom = 1;
      if (Params.Width > 0 && Params.Height > 0) {
        for (int n = 3; n >= 0; --n) {
          if (static_cast<int64_t>(d->image_width >> n) >= Params.Width &&
              static_cast<int64_t>(d->image_height >> n) >= Params.Height) {
            d->scale_denom = 1u << n;
            break;
          }
        }
      }
      break;
    }
    default: break;
  }
  Params.JPEGScaleDenominator = static_cast<int32_t>(d->scale_denom);
  // A preview reports the full size of the image, not the scaled one, and leaves the bitmap alone.
  if (Preview) {
    Params.Width = static_cast<int32_t>(d->image_width);
    Params.Height = static_cast<int32_t>(d->image_height);
    return true;
  }
  // Entropy-coded data takes at least a bit for every 8 x 8 block; a file that claims
  // far more blocks than its data could code is refused before the decoder runs.
  const int64_t dataLeft = static_cast<int64_t>(St.Source->Pub.bytes_in_buffer) +
                           std::max<int64_t>(Stream->GetSize() - Stream->GetPosition(), 0);
  const int64_t pixels = int64_t{d->image_width} * d->image_height;
  // With 1000 bytes left the limit is 1064 * 4096 = 4358144 pixels, so 2000 x 2000 passes and 3000
  // x 3000 is refused. The size tested is the unscaled one. Returning true with the flag raised
  // means "stopped by us"; false is kept for a libjpeg error.
  if (!known || pixels > kMaxJpegPixels || pixels > (dataLeft + 64) * kJpegPixelsPerByte) {
    VXSetAborting(Progress);
    return true;
  }

  jpeg_start_decompress(d);
  St.Started = true;
  if (VXIsAborting(Progress)) return true;
  // The output size is the scaled one and replaces the wanted size in Params.
  const int32_t W = static_cast<int32_t>(d->output_width), H = static_cast<int32_t>(d->output_height);
  Params.Width = W;
  Params.Height = H;
  const J_COLOR_SPACE out = d->out_color_space;
  TVXPixelFormat format = vx24RGB;
  if (NativeFormat) format = out == JCS_GRAYSCALE ? vx8g : out == JCS_CMYK ? vxCMYK : vx24RGB;
  // Four bytes per pixel is the widest row libjpeg delivers here, that of CMYK.
  if (!VXAllocWorkBuffer(St.Work, int64_t{W} * 4) || !Bitmap->Allocate(W, H, format)) {
    VXSetAborting(Progress);
    return true;
  }
  // A negative limit means all rows.
  const int32_t rowLimit = RowLimit < 0 ? H : RowLimit;
  VXStartProgress(Progress, H);
  Progress.RowCounter = 0;
  const TVXConvertColorProc convert = VXConvertColorHook != nullptr ? VXConvertColorHook : VXConvertColorRow;
  int32_t lastPercent = -1;
  JSAMPROW work = St.Work.data();

  // Three cases need a step after libjpeg: grey spread to three bytes, colour with a profile to
  // apply, and CMYK going into an RGB bitmap. In the others libjpeg writes straight into the
  // bitmap's rows.
  const bool viaWork = (out == JCS_GRAYSCALE && format != vx8g) || (out == JCS_EXT_BGR && St.ProfilePath) ||
                       (out == JCS_CMYK && format != vxCMYK);
  // Rows of a picture in memory stay valid together, so libjpeg may fill several at once.
  const int32_t batch = !viaWork && Bitmap->GetLocation() == vxMemory ? 16 : 1;
  JSAMPROW rows[16];
  while (d->output_scanline < d->output_height && St.Rows < rowLimit && !VXIsAborting(Progress)) {
    uint8_t* dst = Bitmap->Scanline(Progress.RowCounter);
    int32_t count = 1;
    rows[0] = viaWork ? work : dst;
    if (batch > 1) {
      // Keeps the batch inside both the row limit and the picture: with a limit of 20 the calls
      // ask for 16 rows, then at most 4 or what is still missing.
      count = std::min({batch, rowLimit - St.Rows, H - Progress.RowCounter});
      for (int32_t i = 1; i < count; ++i) rows[i] = Bitmap->Scanline(Progress.RowCounter + i);
    }
    // libjpeg may deliver fewer rows than asked for, so the counters move by what came back and
    // the next pass points at the first row still missing.
    const JDIMENSION got = jpeg_read_scanlines(d, rows, static_cast<JDIMENSION>(count));
    St.Rows += static_cast<int32_t>(got);
    Progress.RowCounter += static_cast<int32_t>(got);
    // Without this, a call that delivers nothing would repeat for ever.
    if (got == 0) break;
    // This path has a batch of 1, so work holds exactly one row; dst was taken before RowCounter
    // moved and still points at that row.
    if (viaWork) {
      if (out == JCS_GRAYSCALE) {
        for (int32_t x = 0; x < W; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = work[x];
      } else if (out == JCS_EXT_BGR) {
        // In these calls 1 stands for three-byte BGR rows and 2 for four-byte CMYK rows, the same
        // as in EncodeJpeg.
        convert(work, 1, dst, 1, W, &Params);
      } else {
        // The inversion is part of the conversion to RGB; a bitmap kept in CMYK receives the
        // samples as libjpeg gives them.
        if (InvertCMYK)
          for (int32_t i = 0; i < 4 * W; ++i) work[i] = static_cast<uint8_t>(255 - work[i]);
        convert(work, 2, dst, 1, W, &Params);
      }
    }
    if (Progress.OnProgress) {
      // The handler is called when the whole percentage changes, not on every pass; starting from
      // -1 makes the first value count as a change.
      const int32_t per = Trunc(Progress.RowCounter * Progress.PercentPerRow);
      if (per != lastPercent) {
        lastPercent = per;
        Progress.OnProgress(Progress.Sender, per);
      }
    }
  }
  // Covers a row loop left early for whatever reason, so a short picture is not reported as
  // complete.
  if (St.Rows < rowLimit) VXSetAborting(Progress);
  return true;
}

// Finishes decompression, ignoring anything libjpeg reports there.
void FinishJpeg(TJpegReadState& St) {
  // All wanted rows are already in the bitmap, so an error from here on must not raise the abort
  // flag.
  St.Err.Aborting = nullptr;
  // The jump point set in DecodeJpeg died with its frame and has to be set anew.
  if (setjmp(St.Err.Jump)) return;
  // With a row limit libjpeg reports an error here because rows are left unread; the jump above
  // takes it quietly.
  jpeg_finish_decompress(&St.Info);
}

void CollectMarkers(TJpegReadState& St, TIOParamsVals& Params) {
  Params.JPEGMarkers.Clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = St.Info.marker_list; m != nullptr; m = m->next) {
    // The first APP0 is normally the JFIF header, which libjpeg writes itself when a file is
    // saved; keeping it would give the new file two. Later APP0 markers are kept.
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    Params.JPEGMarkers.AddMarker(static_cast<uint8_t>(m->marker), m->data, static_cast<int32_t>(m->data_length));
  }
}

// False when the picture could not be turned upright for want of memory.
bool ReadJpegMetadata(TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview) {
  bool upright = true;
  TVXMarkerList& markers = Params.JPEGMarkers;
  for (int32_t i = 0; i < markers.GetCount(); ++i) {
    // The search ends at the first APP13 that loads as IPTC; one that does not is passed over.
    if (markers.MarkerType(i) == JPEG_APP0 + 13 &&
        Params.IPTCInfo.LoadFromBuffer(markers.MarkerData(i), markers.MarkerLength(i)))
      break;
  }
  const int32_t exif = markers.IndexOf(JPEG_APP0 + 1);
  if (exif >= 0) {
    // Noted before the EXIF block is read, since that can replace the resolution in Params.
    const int32_t dpiX = Params.GetDpiX(), dpiY = Params.GetDpiY();
    if (ReadExifBlock(markers.MarkerData(exif), markers.MarkerLength(exif), Params)) {
      // 1 x 1 means the file's header gave no real resolution, so the EXIF one is used. In the
      // other case the header's values are put back over whatever the EXIF reader stored.
      if (dpiX == 1 && dpiY == 1) {
        // The EXIF reader has already turned a per-centimetre resolution into dots
        // per inch; multiplying again would count the unit twice.
        const double x = Params.GetEXIFXResolution(), y = Params.GetEXIFYResolution();
        // The clamp keeps an absurd EXIF value within the range of a 32-bit integer.
        Params.SetDpiX(Trunc(std::clamp(x, 0.0, 2147483647.0)));
        Params.SetDpiY(Trunc(std::clamp(y, 0.0, 2147483647.0)));
      } else {
        Params.SetDpiX(dpiX);
        Params.SetDpiY(dpiY);
      }
    }
    // A picture that memory did not let turn upright is not the picture asked for.
    if (Params.JPEGApplyOrientation && !Preview && !Bitmap->IsEmpty())
      upright = VXApplyOrientation(Bitmap, Params.GetEXIFOrientation());
  }
  // XMP shares marker APP1 with EXIF, so it is looked for by content and not by taking the first
  // APP1.
  for (int32_t i = 0; i < markers.GetCount(); ++i) {
    if (markers.MarkerType(i) == JPEG_APP0 + 1 &&
        VXFindXMPPacket(markers.MarkerData(i), markers.MarkerLength(i)) != nullptr) {
      VXReadXMP(markers.MarkerData(i), markers.MarkerLength(i), Params);
      break;
    }
  }
  return upright;
}

int32_t ReadJpegImage(TStream* Stream, TStream* TablesStream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                      TVXCodecProgress& Progress, bool Preview, bool RawYCbCr, bool ReadMetadata,
                      bool InvertCMYK, bool DropAppliedProfile, bool ReadICC, int32_t RowLimit,
                      bool NativeFormat) {
  // Cleared first, so a clean read does not show the warnings of an earlier one.
  Params.JPEGWarningCount = 0;
  Params.JPEGWarningCode = 0;
  const int64_t start = FindJpegStart(Stream);
  if (start < 0) {
    VXSetAborting(Progress);
    return 0;
  }
  Stream->SetPosition(start);
  // Done before decoding because the rows are converted with the profile as they arrive. The
  // stream is back at the image's start afterwards.
  if (ReadICC) ReadJpegIccProfile(Stream, Params);

  TJpegReadState st;
  InitErrorMgr(st.Err, Progress.Aborting);
  // Has to follow the profile read above, which may be what fills InputICCProfile.
  st.ProfilePath = Params.InputICCProfile != nullptr && VXApplyImageProfiles;
  bool ok = false;
  try {
    ok = DecodeJpeg(st, Stream, TablesStream, Bitmap, Params, Progress, Preview, RawYCbCr, InvertCMYK, RowLimit,
                    NativeFormat);
  } catch (const Exception&) {
    // An exception from a progress handler or a colour conversion ends the read.
    VXSetAborting(Progress);
  }
  if (!ok) VXSetAborting(Progress);
  if (st.Created) {
    // Must come before FinishJpeg, since jpeg_finish_decompress drops the saved marker list. It
    // also runs after a failed decode, so the markers read up to then are kept.
    CollectMarkers(st, Params);
    TVXICC* profile = Params.InputICCProfile.get();
    // The profile's ICC markers go along with its transform, so they are not carried on with a
    // picture already converted. Counting down keeps the remaining indexes right while markers are
    // deleted.
    if (DropAppliedProfile && st.ProfilePath && profile != nullptr && profile->HasColorTransform()) {
      profile->FreeColorTransform();
      for (int32_t i = Params.JPEGMarkers.GetCount() - 1; i >= 0; --i)
        if (Params.JPEGMarkers.MarkerType(i) == JPEG_APP0 + 2) Params.JPEGMarkers.DeleteMarker(i);
    }
    if (!VXIsAborting(Progress) && !Preview && st.Started) FinishJpeg(st);
    // Read after finishing, which can add warnings of its own.
    if (st.Err.Pub.num_warnings > 0) {
      Params.JPEGWarningCount = static_cast<int32_t>(std::min<long>(st.Err.Pub.num_warnings, INT32_MAX));
      Params.JPEGWarningCode = st.Err.LastWarningCode;
    }
  }
  // Also after finishing, because the data that follows the last row, up to the end-of-image
  // marker, is read there.
  if (!Preview && st.Source && st.Source->RanOut) Params.DataEndedEarly = true;
  const int32_t rows = Preview ? 0 : st.Rows;
  // A picture that memory did not let turn upright is not the picture asked for.
  if (ReadMetadata && !ReadJpegMetadata(Bitmap, Params, Preview)) VXSetAborting(Progress);
  return rows;
}

// ---------------------------------------------------------------------------
// Writer

struct TJpegWriteState {
  jpeg_compress_struct Info{};
  bool Created = false;
  TVXJpegErrorMgr Err{};
  TVXJpegDestination Dest;
  std::vector<uint8_t> Work;
  // Runs before the members go, so the destination and error records are still there for libjpeg.
  ~TJpegWriteState() {
    if (Created) jpeg_destroy_compress(&Info);
  }
};

// The libjpeg part of a write; false after a libjpeg error.
bool EncodeJpeg(TJpegWriteState& St, TStream* Stream, TVXBitmap* Image, TIOParamsVals& Params,
                TVXCodecProgress& Progress) {
  j_compress_ptr c = &St.Info;
  if (setjmp(St.Err.Jump)) return false;
  c->err = &St.Err.Pub;
  jpeg_create_compress(c);
  St.Created = true;
  St.Dest.Stream = Stream;
  St.Dest.Progress = &Progress;
  St.Dest.Pub.init_destination = JpegInitDestination;
  St.Dest.Pub.empty_output_buffer = JpegEmptyOutputBuffer;
  St.Dest.Pub.term_destination = JpegTermDestination;
  c->dest = &St.Dest.Pub;
  if (VXIsAborting(Progress)) return true;

  const int32_t W = Image->GetWidth(), H = Image->GetHeight();
  c->image_width = static_cast<JDIMENSION>(W);
  c->image_height = static_cast<JDIMENSION>(H);
  // Components and input colour space must be set before jpeg_set_defaults, which builds its
  // defaults from them. jpeg_set_colorspace then replaces the stored space it chose.
  c->input_components = 3;
  c->in_color_space = JCS_EXT_BGR;
  J_COLOR_SPACE target = JCS_RGB;
  bool cmykInput = false;
  switch (Params.JPEGColorSpace) {
    case 1: target = JCS_GRAYSCALE; break;
    case 2: target = JCS_YCbCr; break;
    case 3: target = JCS_CMYK; cmykInput = true; break;
    case 4: target = JCS_YCCK; cmykInput = true; break;
    default: target = JCS_RGB; break;
  }
  if (cmykInput) {
    c->input_components = 4;
    c->in_color_space = JCS_CMYK;
  }
  jpeg_set_defaults(c);
  jpeg_set_colorspace(c, target);
  const int32_t dpiX = Params.GetDpiX() > 0 ? Params.GetDpiX() : VXDefaultDpiX;
  const int32_t dpiY = Params.GetDpiY() > 0 ? Params.GetDpiY() : VXDefaultDpiY;
  c->density_unit = 1;
  // The file holds 16 bits for each density, so 70000 is stored as 65535.
  c->X_density = static_cast<UINT16>(std::clamp(dpiX, 1, 65535));
  c->Y_density = static_cast<UINT16>(std::clamp(dpiY, 1, 65535));
  switch (Params.JPEGDCTMethod) {
    case 0: c->dct_method = JDCT_ISLOW; break;
    case 1: c->dct_method = JDCT_IFAST; break;
    case 2: c->dct_method = JDCT_FLOAT; break;
    default: break;
  }
  c->optimize_coding = Params.JPEGOptimalHuffman ? TRUE : FALSE;
  c->smoothing_factor = std::clamp(Params.JPEGSmooth, 0, 100);
  // TRUE limits quantization values to 255, which baseline decoders need at low quality settings.
  jpeg_set_quality(c, std::clamp(Params.JPEGQuality, 1, 100), TRUE);
  // jpeg_set_colorspace switches the JFIF header off for CMYK, and the density is stored in that
  // header, so it is switched on again after that call.
  if (target == JCS_CMYK) c->write_JFIF_header = TRUE;
  // The scan script depends on the component count and the stored colour space, so it is made once
  // both are settled.
  if (Params.JPEGProgressive) jpeg_simple_progression(c);

  // TRUE writes all tables, making the file complete in itself. Extra markers can be written only
  // between this call and the first row.
  jpeg_start_compress(c, TRUE);
  Params.JPEGMarkers.SortMarkers();
  for (int32_t i = 0; i < Params.JPEGMarkers.GetCount(); ++i) {
    const uint8_t type = Params.JPEGMarkers.MarkerType(i);
    // APP14 is the Adobe marker that states the colour transform. libjpeg writes its own where the
    // stored space needs one, and a copy from another file could contradict it.
    if (type == JPEG_APP0 + 14) continue;
    jpeg_write_marker(c, type, Params.JPEGMarkers.MarkerData(i),
                      static_cast<unsigned int>(Params.JPEGMarkers.MarkerLength(i)));
  }
  VXStartProgress(Progress, H);
  Progress.RowCounter = 0;
  const TVXConvertColorProc convert = VXConvertColorHook != nullptr ? VXConvertColorHook : VXConvertColorRow;
  if (cmykInput && !VXAllocWorkBuffer(St.Work, int64_t{W} * 4)) {
    VXSetAborting(Progress);
    return true;
  }
  int32_t lastPercent = -1;
  const int32_t batch = !cmykInput && Image->GetLocation() == vxMemory ? 16 : 1;
  JSAMPROW rows[16];
  for (int32_t y = 0; y < H && !VXIsAborting(Progress);) {
    const int32_t count = std::min(batch, H - y);
    rows[0] = Image->Scanline(y);
    if (cmykInput) {
      // The bitmap's BGR row becomes CMYK in the work buffer, and libjpeg gets that buffer in its
      // place; one buffer means one row per call.
      convert(rows[0], 1, St.Work.data(), 2, W, &Params);
      rows[0] = St.Work.data();
    }
    for (int32_t i = 1; i < count; ++i) rows[i] = Image->Scanline(y + i);
    // The result needs no check: the destination does not suspend, so all rows handed over are
    // taken.
    jpeg_write_scanlines(c, rows, static_cast<JDIMENSION>(count));
    y += count;
    Progress.RowCounter += count;
    if (Progress.OnProgress) {
      const int32_t per = Trunc(Progress.RowCounter * Progress.PercentPerRow);
      if (per != lastPercent) {
        lastPercent = per;
        Progress.OnProgress(Progress.Sender, per);
      }
    }
  }
  // After an abort the compressor is just destroyed; finishing with rows missing would be a
  // libjpeg error.
  if (!VXIsAborting(Progress)) jpeg_finish_compress(c);
  return true;
}

}  // namespace

// Returns the absolute position of the first FF D8 FF at or shortly after the current one, or -1.
// From position 10 with four foreign bytes in front, the result is 14. The stream's position is
// put back.
int64_t FindJpegStart(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t buf[kJpegSearchWindow + 2] = {};
  const int64_t got = std::max<int64_t>(Stream->Read(buf, sizeof(buf)), 0);
  Stream->SetPosition(pos);
  for (int64_t i = 0; i + 2 < got && i < kJpegSearchWindow; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return pos + i;
  return -1;
}

int32_t ReadJpegStream(TStream* Stream, TStream* TablesStream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                       TVXCodecProgress& Progress, bool Preview, bool RawYCbCr, bool ReadMetadata,
                       bool InvertCMYK, bool DropAppliedProfile, bool ReadICC, int32_t RowLimit,
                       bool NativeFormat) {
  if (Params.JPEGReadExifThumbnail) {
    const int64_t start = Stream->GetPosition();
    Params.EXIFThumbnail.reset();
    // Off for the preview pass and set again after it, so the caller's setting is unchanged.
    Params.JPEGReadExifThumbnail = false;
    // The preview stores the image's own size in Params, while the full read with scale mode 0
    // takes those fields as the size wanted; they are put back before it.
    const int32_t wantW = Params.Width, wantH = Params.Height;
    ReadJpegImage(Stream, TablesStream, Bitmap, Params, Progress, true, RawYCbCr, true, InvertCMYK,
                  DropAppliedProfile, false, -1, NativeFormat);
    Stream->SetPosition(start);
    Params.JPEGReadExifThumbnail = true;
    if (Params.EXIFThumbnail && !Params.EXIFThumbnail->IsEmpty()) {
      // The thumbnail takes the place of the picture, and 0 is returned as no row of the main
      // image was decoded. With no thumbnail the full read follows.
      Bitmap->Assign(Params.EXIFThumbnail.get());
      return 0;
    }
    Params.Width = wantW;
    Params.Height = wantH;
  }
  return ReadJpegImage(Stream, TablesStream, Bitmap, Params, Progress, Preview, RawYCbCr, ReadMetadata, InvertCMYK,
                       DropAppliedProfile, ReadICC, RowLimit, NativeFormat);
}

void WriteJpegStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  if (Bitmap->IsEmpty()) return VXSetAborting(Progress);
  // A payload a segment cannot carry is refused before anything is written.
  for (int32_t i = 0; i < Params.JPEGMarkers.GetCount(); ++i)
    if (Params.JPEGMarkers.MarkerLength(i) > VXMaxMarkerPayload) return VXSetAborting(Progress);
  // Declared here so that a converted picture, if one is made, outlives the encoding.
  std::unique_ptr<TVXBitmap> temp;
  TVXBitmap* image = VXPictureInFormat(Bitmap, vx24RGB, temp);
  if (!image) return VXSetAborting(Progress);
  TJpegWriteState st;
  InitErrorMgr(st.Err, Progress.Aborting);
  if (!EncodeJpeg(st, Stream, image, Params, Progress)) {
    // libjpeg gives this code when a compression is finished with rows missing; it ends quietly
    // with the abort flag raised and without an exception.
    if (st.Err.Pub.msg_code == JERR_TOO_LITTLE_DATA) return;
    throw EVXJpegException(JpegMessageText(st.Err.Pub));
  }
}

// Walks the markers up to the end-of-image marker and returns the bytes from the current position
// to just behind it, or to where the walk had to stop. Coded data has no length, so it is searched
// byte by byte; the stuffed FF 00 and the restart markers in it fall outside the ranges below and
// are passed over.
int64_t JpegStreamLength(TStream* Stream) {
  const int64_t start = Stream->GetPosition();
  TJpegByteReader r(Stream);
  uint8_t b = 0;
  while (r.Next(b)) {
    if (b != 0xFF) continue;
    uint8_t m;
    if (!r.Next(m)) break;
    if (m == JPEG_EOI) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      uint32_t len;
      // The length counts its own two bytes: 67 means 65 more to skip, and less than 2 is invalid.
      if (!r.Word(len) || len < 2 || !r.Skip(len - 2)) break;
    }
  }
  const int64_t end = r.Position();
  Stream->SetPosition(start);
  return end - start;
}

void ReadJpegIccProfile(TStream* Stream, TIOParamsVals& Params) {
  const int64_t start = Stream->GetPosition();
  TJpegByteReader r(Stream);
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> present;
  int stored = 0, expected = 0;
  uint8_t b = 0;
  while (r.Next(b)) {
    if (b != 0xFF) continue;
    uint8_t m;
    if (!r.Next(m)) break;
    // A frame header ends the search, so only profile chunks placed before it are found. C4, C8
    // and CC lie in the same range but are no frame headers.
    const bool ends = (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == JPEG_EOI;
    if (ends) break;
    if (m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xE1) || (m >= 0xE3 && m <= 0xFE)) {
      uint32_t len;
      if (!r.Word(len) || len < 2 || !r.Skip(len - 2)) break;
    } else if (m == 0xE2) {
      uint32_t len;
      if (!r.Word(len) || len < 2) break;
      std::vector<uint8_t> payload;
      if (!r.Bytes(payload, len - 2)) break;
      // Twelve bytes of signature with its closing zero, then the chunk's number, counted from 1,
      // and the number of chunks; the profile data starts at byte 14.
      if (payload.size() >= 14 && std::memcmp(payload.data(), "ICC_PROFILE", 12) == 0 && payload[12] >= 1) {
        const size_t index = payload[12] - 1u;
        expected = payload[13];
        // Chunks may come in any order: number 3 arriving first makes room for three and goes into
        // slot 2.
        if (chunks.size() <= index) {
          chunks.resize(index + 1);
          present.resize(index + 1, false);
        }
        // A repeated number replaces the earlier data but is not counted again, so the total still
        // means different chunks.
        if (!present[index]) ++stored;
        present[index] = true;
        chunks[index].assign(payload.begin() + 14, payload.end());
        if (stored >= expected) break;
      }
    }
  }
  std::vector<uint8_t> profile;
  // Joined by chunk number, not by order in the file.
  for (const auto& c : chunks) profile.insert(profile.end(), c.begin(), c.end());
  if (!profile.empty()) Params.GetInputICCProfile()->LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  Stream->SetPosition(start);
}

// ---------------------------------------------------------------------------
// Camera-RAW wrappers. Each sets its own jump point, so that a libjpeg error becomes
// an exception raised from a frame of ours.

namespace {

// The source of a wrapper-made decompressor, kept with it so that destroying frees it.
struct TJpegRawSource {
  std::unique_ptr<TVXJpegSource> Source;
};

// Valid only for a decompressor whose error manager came from JpegNewErrorMgr, as the cast relies
// on the larger record.
TVXJpegErrorMgr* WrapperErr(j_decompress_ptr d) { return reinterpret_cast<TVXJpegErrorMgr*>(d->err); }

[[noreturn]] void RaiseJpegError(j_decompress_ptr d) { throw EVXJpegException(JpegMessageText(*d->err)); }

}  // namespace

// The order of use is: allocate, JpegNewErrorMgr, JpegCreateDecompress, a source, the header,
// start, rows, finish; then destroy, free the error manager and free the record.
jpeg_decompress_struct* JpegAllocDecompress() { return new jpeg_decompress_struct{}; }

// Frees the bare record; what libjpeg allocated for it has to be released first by
// JpegDestroyDecompress.
void JpegFreeDecompress(jpeg_decompress_struct* Decompressor) { delete Decompressor; }

void JpegNewErrorMgr(jpeg_decompress_struct* Decompressor) {
  auto* err = new TVXJpegErrorMgr{};
  // No abort flag here: an error reaches the caller as an exception.
  InitErrorMgr(*err, nullptr);
  Decompressor->err = &err->Pub;
}

// The other wrappers find their jump point through this record, so it goes after the last of them
// has been called.
void JpegFreeErrorMgr(jpeg_decompress_struct* Decompressor) {
  delete WrapperErr(Decompressor);
  Decompressor->err = nullptr;
}

void JpegCreateDecompress(jpeg_decompress_struct* Decompressor) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  jpeg_create_decompress(Decompressor);
  // jpeg_create_decompress leaves client_data as it was, and JpegSetStreamSource takes a non-null
  // value for its own holder.
  Decompressor->client_data = nullptr;
}

void JpegDestroyDecompress(jpeg_decompress_struct* Decompressor) {
  jpeg_destroy_decompress(Decompressor);
  // Freed after libjpeg is done with the source; with no source set the pointer is null and the
  // delete does nothing.
  delete static_cast<TJpegRawSource*>(Decompressor->client_data);
  Decompressor->client_data = nullptr;
}

void JpegSetStreamSource(jpeg_decompress_struct* Decompressor, TStream* Stream) {
  auto* holder = static_cast<TJpegRawSource*>(Decompressor->client_data);
  if (holder == nullptr) {
    holder = new TJpegRawSource;
    Decompressor->client_data = holder;
  }
  // Without a flag, a read that throws looks to the caller just like the end of the data.
  JpegStreamSrc(Decompressor, holder->Source, Stream, nullptr);
}

void JpegSetFillInputBuffer(jpeg_decompress_struct* Decompressor, TVXJpegFillInputProc Routine) {
  // A source must be set first, since src is used without a test.
  Decompressor->src->fill_input_buffer = reinterpret_cast<boolean (*)(j_decompress_ptr)>(Routine);
}

// Lets libjpeg read straight from the caller's memory, which must stay valid until the bytes are
// used. A count of zero or less makes it ask the fill routine at once. A source must already be
// set.
void JpegSetSourceBuffer(jpeg_decompress_struct* Decompressor, const uint8_t* Data, int64_t Count) {
  Decompressor->src->next_input_byte = Data;
  Decompressor->src->bytes_in_buffer = static_cast<size_t>(std::max<int64_t>(Count, 0));
}

int32_t JpegReadHeader(jpeg_decompress_struct* Decompressor, bool RequireImage) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  // The result is libjpeg's own code. With RequireImage a stream of tables alone is an error;
  // without it that case is told apart by the result.
  return jpeg_read_header(Decompressor, RequireImage ? TRUE : FALSE);
}

bool JpegStartDecompress(jpeg_decompress_struct* Decompressor) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  // False means the source suspended, which a fill routine set by the caller can do.
  return jpeg_start_decompress(Decompressor) != 0;
}

bool JpegFinishDecompress(jpeg_decompress_struct* Decompressor) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  // Raises an error if rows are still unread.
  return jpeg_finish_decompress(Decompressor) != 0;
}

int32_t JpegOutputWidth(jpeg_decompress_struct* Decompressor) {
  // The output sizes are settled once JpegStartDecompress has run, with scaling counted in.
  return static_cast<int32_t>(Decompressor->output_width);
}

int32_t JpegOutputHeight(jpeg_decompress_struct* Decompressor) {
  return static_cast<int32_t>(Decompressor->output_height);
}

int32_t JpegOutputComponents(jpeg_decompress_struct* Decompressor) { return Decompressor->output_components; }

int32_t JpegOutputScanline(jpeg_decompress_struct* Decompressor) {
  return static_cast<int32_t>(Decompressor->output_scanline);
}

uint8_t** JpegAllocSampleArray(jpeg_decompress_struct* Decompressor, int32_t Pool, int32_t SamplesPerRow,
                               int32_t Rows) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  // The rows belong to the decompressor's memory pool and go with it, so the caller does not free
  // them. SamplesPerRow counts samples, not pixels: width times components.
  return Decompressor->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(Decompressor), Pool,
                                         static_cast<JDIMENSION>(SamplesPerRow), static_cast<JDIMENSION>(Rows));
}

int32_t JpegReadScanlines(jpeg_decompress_struct* Decompressor, uint8_t** Rows, int32_t Count) {
  if (setjmp(WrapperErr(Decompressor)->Jump)) RaiseJpegError(Decompressor);
  // May be fewer than Count, and is 0 when the source suspended or all rows have been read, so
  // callers go by the result.
  return static_cast<int32_t>(jpeg_read_scanlines(Decompressor, Rows, static_cast<JDIMENSION>(Count)));
}
