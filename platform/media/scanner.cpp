// Scanner access over SANE (see scanner.h).
#include "scanner.h"

#include <sane/sane.h>

#include <cstring>
#include <mutex>

namespace {

// Wraps the C interface of SANE: a start and stop pair around one process-wide flag, a device
// list, and a class that holds one open handle. The flag is read and changed under the mutex
// below, and both the device list and Open start the library on demand. Options are found by name
// on every call, then read or written as SANE words, with the conversions to and from double kept
// in two small helpers. A scan runs from start to end of data into a raw buffer, which is checked
// and then turned row by row into 8-bit samples.
std::mutex& SaneLock() {
  static std::mutex m;
  return m;
}
bool gSaneRunning = false;

// Fixed-point words carry 16 fraction bits, so the word 98304 becomes 1.5; integer and boolean
// words convert as they are.
double FromWord(SANE_Value_Type Type, SANE_Word W) {
  return Type == SANE_TYPE_FIXED ? SANE_UNFIX(W) : static_cast<double>(W);
}

SANE_Word ToWord(SANE_Value_Type Type, double V) {
  if (Type == SANE_TYPE_FIXED) return SANE_FIX(V);
  // The cast cuts toward zero, so half is added away from zero first: 299.6 becomes 300 and -2.5
  // becomes -3.
  return static_cast<SANE_Word>(V < 0 ? V - 0.5 : V + 0.5);
}

const char* UnitName(SANE_Unit U) {
  switch (U) {
    case SANE_UNIT_PIXEL: return "pel";
    case SANE_UNIT_BIT: return "bit";
    case SANE_UNIT_MM: return "mm";
    case SANE_UNIT_DPI: return "dpi";
    case SANE_UNIT_PERCENT: return "%";
    case SANE_UNIT_MICROSECOND: return "us";
    default: return "";
  }
}

TScannerValueKind KindOf(SANE_Value_Type T) {
  switch (T) {
    case SANE_TYPE_BOOL: return TScannerValueKind::Bool;
    case SANE_TYPE_INT: return TScannerValueKind::Int;
    case SANE_TYPE_FIXED: return TScannerValueKind::Fixed;
    case SANE_TYPE_STRING: return TScannerValueKind::String;
    case SANE_TYPE_BUTTON: return TScannerValueKind::Button;
    // A type not listed above also ends up as Group.
    default: return TScannerValueKind::Group;
  }
}

}  // namespace

bool ScannerInitialize() {
  std::lock_guard<std::mutex> g(SaneLock());
  if (!gSaneRunning) {
    SANE_Int version = 0;
    // A failed start leaves the flag false, so the next call tries again.
    gSaneRunning = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  return gSaneRunning;
}

// Handles held by TScanner objects are not tracked here. Close them first, since sane_exit ends
// them and a later Close would pass a dead handle to sane_close.
void ScannerFinalize() {
  std::lock_guard<std::mutex> g(SaneLock());
  if (gSaneRunning) sane_exit();
  gSaneRunning = false;
}

bool ScannerInitialized() {
  std::lock_guard<std::mutex> g(SaneLock());
  return gSaneRunning;
}

std::vector<TScannerDevice> ScannerDevices() {
  std::vector<TScannerDevice> out;
  // This takes and releases the lock itself, so it has to come before the guard below; the mutex
  // is not recursive and a nested call would deadlock.
  if (!ScannerInitialize()) return out;
  std::lock_guard<std::mutex> g(SaneLock());
  const SANE_Device** list = nullptr;
  // Local devices only: asking the network for scanners could take long.
  if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return out;
  for (const SANE_Device** d = list; *d; ++d) {
    auto text = [](const char* s) { return s ? String(s) : String(); };
    // The list and its strings belong to SANE and last only until the next sane_get_devices or
    // sane_exit, so the texts are copied while the lock is held.
    out.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
  }
  return out;
}

// ---- one device ------------------------------------------------------------------------------

TScanner::~TScanner() { Close(); }

bool TScanner::Open(const String& DeviceName) {
  // The old device is let go first, so a failed open leaves the object closed and not on its
  // former device.
  Close();
  if (!ScannerInitialize()) {
    LastError = "the scanner library cannot start";
    return false;
  }
  SANE_Handle h = nullptr;
  const SANE_Status st = sane_open(DeviceName.c_str(), &h);
  if (st != SANE_STATUS_GOOD || !h) {
    LastError = sane_strstatus(st);
    return false;
  }
  FHandle = h;
  return true;
}

void TScanner::Close() {
  if (FHandle) sane_close(static_cast<SANE_Handle>(FHandle));
  FHandle = nullptr;
}

// Returns the option's index, or -1 when no device is open or no name matches. Descriptor is set
// only on a match and points to memory owned by SANE. Counting starts at 1 because option 0 holds
// the number of options; a null descriptor marks the end.
int TScanner::FindOption(const String& Name, const void** Descriptor) {
  if (!FHandle) return -1;
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (!d) return -1;
    if (d->name && Name == d->name) {
      *Descriptor = d;
      return i;
    }
  }
}

std::vector<TScannerOption> TScanner::Options() {
  std::vector<TScannerOption> out;
  if (!FHandle) return out;
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (!d) break;
    TScannerOption o;
    o.Name = d->name ? d->name : "";
    o.Title = d->title ? d->title : "";
    o.Kind = KindOf(d->type);
    o.Unit = UnitName(d->unit);
    o.Active = SANE_OPTION_IS_ACTIVE(d->cap);
    o.Settable = SANE_OPTION_IS_SETTABLE(d->cap);
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
      o.HasRange = true;
      o.Min = FromWord(d->type, d->constraint.range->min);
      o.Max = FromWord(d->type, d->constraint.range->max);
      // A step of 0 means that the device names no step within the range.
      o.Step = FromWord(d->type, d->constraint.range->quant);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
      const SANE_Word* w = d->constraint.word_list;
      // The first word is the count, not a value: {3, 75, 150, 300} gives 75, 150 and 300.
      for (SANE_Word k = 1; k <= w[0]; ++k) o.Numbers.push_back(FromWord(d->type, w[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
      for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) o.Strings.emplace_back(*s);
    }
    out.push_back(std::move(o));
  }
  return out;
}

bool TScanner::GetNumber(const String& Name, double& Value) {
  const void* p = nullptr;
  const int i = FindOption(Name, &p);
  if (i < 0) return false;
  const auto* d = static_cast<const SANE_Option_Descriptor*>(p);
  if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL) return false;
  if (d->size < static_cast<SANE_Int>(sizeof(SANE_Word))) return false;
  // The device writes the whole option, which may be an array, so one word is not enough room. The
  // extra word covers a size that is no multiple of four: 10 bytes give 2 + 1 words.
  std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word) + 1);
  if (sane_control_option(static_cast<SANE_Handle>(FHandle), i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return false;
  // Of an array option only the first element is reported.
  Value = FromWord(d->type, buf[0]);
  return true;
}

bool TScanner::GetString(const String& Name, String& Value) {
  const void* p = nullptr;
  const int i = FindOption(Name, &p);
  if (i < 0) return false;
  const auto* d = static_cast<const SANE_Option_Descriptor*>(p);
  if (d->type != SANE_TYPE_STRING || d->size <= 0) return false;
  // One byte more than the option's size, kept zero, ends the text even if the device fills the
  // whole buffer.
  std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
  if (sane_control_option(static_cast<SANE_Handle>(FHandle), i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return false;
  Value = String(buf.data());
  return true;
}

// The value is not checked against the option's range or list here. The info argument is null, so
// the caller is not told when the device rounds the value or changes other options; GetNumber
// reads back what was taken.
bool TScanner::SetNumber(const String& Name, double Value) {
  const void* p = nullptr;
  const int i = FindOption(Name, &p);
  if (i < 0) return false;
  const auto* d = static_cast<const SANE_Option_Descriptor*>(p);
  if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL) return false;
  if (!SANE_OPTION_IS_SETTABLE(d->cap) || d->size < static_cast<SANE_Int>(sizeof(SANE_Word))) return false;
  // An array option gets the value in each of its elements.
  std::vector<SANE_Word> buf(static_cast<size_t>(d->size) / sizeof(SANE_Word), ToWord(d->type, Value));
  return sane_control_option(static_cast<SANE_Handle>(FHandle), i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

bool TScanner::SetString(const String& Name, const String& Value) {
  const void* p = nullptr;
  const int i = FindOption(Name, &p);
  if (i < 0) return false;
  const auto* d = static_cast<const SANE_Option_Descriptor*>(p);
  if (d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
  // The size includes the closing zero, so an option of 8 bytes takes at most 7 bytes of text.
  if (Value.size() + 1 > static_cast<size_t>(d->size)) return false;
  // Full option size and zero-filled, so the copied text is terminated and the bytes after it are
  // defined.
  std::vector<char> buf(static_cast<size_t>(d->size), 0);
  std::memcpy(buf.data(), Value.data(), Value.size());
  return sane_control_option(static_cast<SANE_Handle>(FHandle), i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

namespace {

// Rows of one sample format as 8-bit samples.
void ConvertRow(const uint8_t* Src, uint8_t* Dst, int32_t Samples, int32_t Depth, bool Gray) {
  // Samples counts values, not pixels. For depth 1, sample 10 lies in byte 1 under the mask 0x20,
  // as the highest bit comes first.
  switch (Depth) {
    case 1:
      // Line art: a set bit is black.
      for (int32_t s = 0; s < Samples; ++s) Dst[s] = (Src[s >> 3] & (0x80 >> (s & 7))) ? (Gray ? 0 : 255) : (Gray ? 255 : 0);
      break;
    case 16:
      for (int32_t s = 0; s < Samples; ++s) {
        uint16_t v;
        std::memcpy(&v, Src + 2 * s, 2);  // in the machine's byte order
        // Dropping the low byte cuts without rounding: 0x12FF becomes 0x12.
        Dst[s] = static_cast<uint8_t>(v >> 8);
      }
      break;
    default:
      std::memcpy(Dst, Src, static_cast<size_t>(Samples));
  }
}

}  // namespace

bool TScanner::Scan(TScannedImage& Image, const std::function<bool(int32_t)>& Progress) {
  if (!FHandle) {
    LastError = "no device is open";
    return false;
  }
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  // Set up before sane_start so that every return below, good or bad, calls sane_cancel. SANE
  // wants that call after a complete scan too, before the device can be used for the next one.
  struct TCancel {
    SANE_Handle H;
    ~TCancel() { sane_cancel(H); }
  } cancel{h};
  SANE_Status st = sane_start(h);
  if (st != SANE_STATUS_GOOD) {
    LastError = sane_strstatus(st);
    return false;
  }
  SANE_Parameters par{};
  // Asked after sane_start because only then are the values exact; before it they are an estimate.
  st = sane_get_parameters(h, &par);
  if (st != SANE_STATUS_GOOD) {
    LastError = sane_strstatus(st);
    return false;
  }
  if ((par.format != SANE_FRAME_GRAY && par.format != SANE_FRAME_RGB) || !par.last_frame) {
    LastError = "scans in several passes are not supported";
    return false;
  }
  if (par.depth != 1 && par.depth != 8 && par.depth != 16) {
    LastError = "unsupported sample depth";
    return false;
  }
  const int32_t channels = par.format == SANE_FRAME_RGB ? 3 : 1;
  const int64_t samples = int64_t{par.pixels_per_line} * channels;
  // Bits rounded up to whole bytes: 2550 grey pixels of 1 bit need 319 bytes, 2550 colour pixels
  // of 8 bits need 7650. The device may send longer, padded lines but not shorter ones, or
  // ConvertRow would read past its row.
  const int64_t needed = (samples * par.depth + 7) / 8;
  // Passing this test also means bytes_per_line is at least 1, which the division into rows below
  // relies on.
  if (par.pixels_per_line <= 0 || par.bytes_per_line < needed || par.bytes_per_line > MaxImageBytes) {
    LastError = "the device gave a bad line size";
    return false;
  }
  // A hand scanner does not know its height (-1): lines are read until the end.
  const int64_t lines = par.lines;
  const int64_t expected = lines > 0 ? lines * par.bytes_per_line : -1;
  if (expected > MaxImageBytes) {
    LastError = "the picture is too large";
    return false;
  }
  std::vector<uint8_t> raw;
  if (expected > 0) raw.reserve(static_cast<size_t>(expected));
  std::vector<uint8_t> chunk(65536);
  // Starts at -1 so that 0 percent is reported as well.
  int32_t lastPercent = -1;
  for (;;) {
    SANE_Int len = 0;
    st = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &len);
    // The end of data is the only way out of the loop that goes on to build a picture.
    if (st == SANE_STATUS_EOF) break;
    if (st != SANE_STATUS_GOOD) {
      LastError = sane_strstatus(st);
      return false;
    }
    if (len < 0 || static_cast<size_t>(len) > chunk.size()) {
      LastError = "the device gave a bad read";
      return false;
    }
    raw.insert(raw.end(), chunk.begin(), chunk.begin() + len);
    // Tested after the append, so the buffer can pass the limit by at most one chunk before the
    // scan stops.
    if (static_cast<int64_t>(raw.size()) > (expected > 0 ? expected : MaxImageBytes)) {
      LastError = "the device sent more than it announced";
      return false;
    }
    if (Progress && expected > 0) {
      // Multiplied in 64 bits, since a large scan times 100 overflows 32. The check above keeps
      // the result at 100 or below.
      const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(raw.size()) * 100 / expected);
      if (percent != lastPercent) {
        lastPercent = percent;
        if (!Progress(percent)) {
          LastError = "cancelled";
          return false;
        }
      }
    }
  }
  // Whole division drops a partial last line: 2500 bytes at 1000 a line give 2 rows. With an
  // announced height, fewer rows than that count as a failure.
  const int64_t rows = static_cast<int64_t>(raw.size()) / par.bytes_per_line;
  if (rows <= 0 || (lines > 0 && rows < lines)) {
    LastError = "the scan ended early";
    return false;
  }
  TScannedImage out;
  out.Width = par.pixels_per_line;
  out.Height = static_cast<int32_t>(rows);
  out.Channels = channels;
  out.Bits.resize(static_cast<size_t>(samples * rows));
  // Source rows step by bytes_per_line and target rows by samples, which drops any padding at the
  // line ends.
  for (int64_t r = 0; r < rows; ++r)
    ConvertRow(raw.data() + r * par.bytes_per_line, out.Bits.data() + r * samples, static_cast<int32_t>(samples),
               par.depth, channels == 1);
  Image = std::move(out);
  return true;
}
