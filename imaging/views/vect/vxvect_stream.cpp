// The objects stream ("VXV" and a version character from '1' to 'P'), the combined
// layers-and-objects stream, objects files and the unit's start.
//
// The reader trusts nothing: it parses the whole stream into a temporary list,
// checking every count, length, index and nesting depth against the data left and
// against sane limits, and changes the view only when everything was read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bmpfilt.h"
#include "clipbrd.h"
#include "pngfilt.h"
#include "pngfiltw.h"
#include "safefile.h"
#include "sysutils.h"
#include "vxcodecbytes.h"
#include "vxcodepage.h"
#include "vxinit.h"
#include "vxstreams.h"
#include "vxvect.h"
#include "vxzlib.h"

namespace {

// The stream is refused; the view stays as it was.
class EObjectsStream : public Exception {
 public:
  using Exception::Exception;
};

// Versions are ordered by character code, so '9' is followed by ':', ';', '<', '=', '>', '?' and
// '@' (0x40) before 'A'. That gives 32 versions from 0x31 to 0x50, and every test such as V >= '?'
// relies on this order.
constexpr uint8_t FirstVersion = '1', LastVersion = 'P';
constexpr int32_t MaxSlots = 65536;
// ReadRecord calls itself for the members of a group, so this bounds the call stack. A record
// outside any group has depth 0; depth 32 is still read and depth 33 is refused.
constexpr int32_t MaxGroupDepth = 32;
constexpr int32_t MaxCharFormats = 1 << 20;
// Coordinates whose differences still fit in 32 bits: widths and heights of objects are
// worked out in 32-bit arithmetic.
constexpr int64_t MaxCoordinate = (int64_t{1} << 30) - 1;
// A stored font takes five 32-bit integers, eight single bytes and the face name: 20 + 8 + 32 = 60
// bytes.
constexpr size_t LogFontSize = 60, FaceSize = 32;

// ---- writing ------------------------------------------------------------------------

void PutDouble(TVXByteWriter& W, double v) {
  // The bit pattern is copied and split, low half first, which keeps the value exact.
  // TBlockReader::F64 joins the halves in the same order.
  uint64_t u;
  std::memcpy(&u, &v, 8);
  W.LE32(static_cast<uint32_t>(u));
  W.LE32(static_cast<uint32_t>(u >> 32));
}

// A missing text and an empty one both become a length of 0, so the difference is lost: the reader
// gives back an empty text for either.
void PutText(TVXByteWriter& W, const std::optional<std::string>& Text) {
  const size_t n = Text ? Text->size() : 0;
  W.LE32(static_cast<uint32_t>(n));
  if (n) W.Bytes(Text->data(), n);
}

// Writes a presence byte and, when it is 1, the 60 bytes that ReadFont takes in one piece. Order
// and widths here must match the offsets used there.
void PutFont(TVXByteWriter& W, const std::optional<LOGFONT>& Font) {
  W.U8(Font ? 1 : 0);
  if (!Font) return;
  const LOGFONT& f = *Font;
  for (int32_t v : {f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight}) W.LE32(static_cast<uint32_t>(v));
  for (uint8_t b : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
                    f.lfQuality, f.lfPitchAndFamily})
    W.U8(b);
  // At most 31 characters, so that the name stays terminated.
  std::string face = VXUtf8ToAnsi(f.lfFaceName).substr(0, FaceSize - 1);
  // Padding keeps the field at its fixed width: "Arial" is written as 5 characters and 27 zeros.
  face.resize(FaceSize, '\0');
  W.Bytes(face.data(), FaceSize);
}

// ---- reading ------------------------------------------------------------------------

// Fields of a byte block, never read past its end. Over zlib data the block is its
// inflated form, inflated only as far as the fields read need: a count or a length
// is checked against data that exists, and what follows the last field is left alone.
class TBlockReader {
 public:
  // The block is borrowed, not copied, so Data has to outlive the reader.
  TBlockReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  struct TInflate {};
  // Nothing is inflated yet: FData is null and FSize is 0 until the first field is asked for. The
  // compressed bytes are borrowed too and must stay in place while the reader lives, since FZ
  // keeps pointing into them.
  TBlockReader(const uint8_t* Data, size_t Size, TInflate) : FInflating(true) {
    FZ.next_in = const_cast<Bytef*>(Data);
    FZ.avail_in = static_cast<uInt>(std::min<size_t>(Size, UINT32_MAX));
    VXCheckDecompressResult(VXInflateInit(FZ));
  }
  // A copy would share zlib's internal state with the original, and both destructors would then
  // end it.
  TBlockReader(const TBlockReader&) = delete;
  TBlockReader& operator=(const TBlockReader&) = delete;
  ~TBlockReader() {
    if (FInflating) inflateEnd(&FZ);
  }
  // Bytes left in a plain block.
  size_t Left() const { return FSize - FPos; }
  // Bytes left to the end of the data, over zlib data inflated that far first (within
  // the inflate limit).
  size_t Rest() {
    while (FInflating && !FEnded) Inflate(FSize - FPos + kStep);
    // By now the rest of the inflated data lies in one piece in FBuffer, so a following Take can
    // reach any part of it without inflating again.
    return FSize - FPos;
  }
  // True when at least n more bytes are there.
  bool Has(size_t n) { return n <= FSize - FPos || Inflate(n); }
  // The next n bytes; valid until the next call.
  const uint8_t* Take(size_t n) {
    if (!Has(n)) throw EObjectsStream("truncated objects stream");
    // The address is worked out after Has, because Inflate may move the bytes held, reallocate the
    // buffer and set FPos back to 0.
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  bool Bool() { return U8() != 0; }
  int32_t I32() { return static_cast<int32_t>(VXGetLE32(Take(4))); }
  double F64() {
    const uint8_t* p = Take(8);
    const uint64_t u = uint64_t{VXGetLE32(p)} | uint64_t{VXGetLE32(p + 4)} << 32;
    double d;
    std::memcpy(&d, &u, 8);
    // NaN and infinities are refused here, so the scale, radii, angles, margins and curve points
    // read through F64 are finite numbers.
    if (!std::isfinite(d)) throw EObjectsStream("bad number in objects stream");
    return d;
  }
  // A count of items of ItemSize bytes each that must be in the data.
  int32_t Count(size_t ItemSize, int64_t Cap = INT32_MAX) {
    // Callers size their vectors by the result, so the bytes must exist first: 1000 curve points
    // of 16 bytes need 16000 bytes left, or the count is refused before anything is allocated for
    // it. Over zlib data, Has inflates that far to find out.
    const int32_t n = I32();
    if (n < 0 || n > Cap || !Has(static_cast<size_t>(n) * ItemSize))
      throw EObjectsStream("bad count in objects stream");
    return n;
  }
  // A count of records, each checked as it is read.
  int32_t RecordCount() {
    // No minimum size is demanded here, so callers must not reserve memory by this number. They
    // loop instead, and a count that is too high ends in the exception Take throws when the data
    // runs out.
    const int32_t n = I32();
    if (n < 0) throw EObjectsStream("bad count in objects stream");
    return n;
  }
  std::string Text() {
    const int32_t n = Count(1);
    const uint8_t* p = Take(static_cast<size_t>(n));
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  // Over zlib data: the data must end right after the last field read, with its
  // checksum right. Nothing past the records is inflated beyond a first byte.
  void ExpectEnd() {
    // A plain block may well go on after the record, as in LoadObjectFromStream, so nothing is
    // demanded of it.
    if (!FInflating) return;
    if (FPos < FSize) throw EObjectsStream("data after the objects in the objects stream");
    if (FTruncated) throw EObjectsStream("truncated objects stream");
    // Inflate stops as soon as the wanted bytes are there, which can be before zlib has seen the
    // end mark and the checksum. This loop drives it to Z_STREAM_END with a small spare buffer; a
    // single byte of output means there was more data than records.
    while (!FEnded) {
      uint8_t spare[64];
      FZ.next_out = spare;
      FZ.avail_out = sizeof spare;
      const int code = VXInflate(FZ, Z_NO_FLUSH);
      if (FZ.next_out != spare) throw EObjectsStream("data after the objects in the objects stream");
      if (code == Z_STREAM_END) FEnded = true;
      else if (code == Z_BUF_ERROR) throw EObjectsStream("truncated objects stream");
      else VXCheckDecompressResult(code);
    }
  }
  // Last is the highest value accepted, itself included. The test comes before the cast, so a byte
  // outside the enumeration does not become an E.
  template <typename E>
  E Enum(uint8_t Last) {
    const uint8_t v = U8();
    if (v > Last) throw EObjectsStream("bad value in objects stream");
    return static_cast<E>(v);
  }

 private:
  // Inflates until n bytes are left, the data ends or its size limit is passed.
  bool Inflate(size_t n) {
    // A plain block cannot grow, so Has reports false and Take throws.
    if (!FInflating) return false;
    // What was taken is dropped, so that only the fields at hand are held.
    if (FPos > 0) {
      // The unread bytes move to the front, which is why a pointer from Take does not survive the
      // next call. The ranges can overlap, hence memmove.
      std::memmove(FBuffer.data(), FBuffer.data() + FPos, FSize - FPos);
      FSize -= FPos;
      FPos = 0;
    }
    while (FSize < n && !FEnded) {
      // Each pass needs kStep bytes of room. The buffer grows with the data really produced, not
      // at once to n: for n = 1000000 it goes from 0 to 65536, then, each time it is full, to
      // 131072 and 262144. A large count in a short stream therefore costs little memory before it
      // is refused.
      if (FBuffer.size() - FSize < kStep)
        FBuffer.resize(std::max(FSize + kStep, std::min(FBuffer.size() * 2, std::max(n, FSize + kStep))));
      FZ.next_out = FBuffer.data() + FSize;
      FZ.avail_out = static_cast<uInt>(std::min<size_t>(FBuffer.size() - FSize, UINT32_MAX));
      const int code = VXInflate(FZ, Z_NO_FLUSH);
      const size_t produced = static_cast<size_t>(FZ.next_out - (FBuffer.data() + FSize));
      FSize += produced;
      FInflated += static_cast<int64_t>(produced);
      // The limit applies to everything inflated over the reader's life, not to what is held now,
      // so dropping taken bytes does not reset it.
      if (FInflated > VXInflateDefaultLimit) throw EObjectsStream("objects stream inflates too far");
      // Z_BUF_ERROR with no input left means the data stopped before the zlib stream did. That
      // ends the loop without an exception, so fields already produced can still be read; Take or
      // ExpectEnd reports the loss.
      if (code == Z_STREAM_END || (code == Z_BUF_ERROR && FZ.avail_in == 0)) FEnded = true;
      else VXCheckDecompressResult(code);
      if (code != Z_STREAM_END && FEnded) FTruncated = true;
    }
    // The resize may have moved the buffer, so FData is set again on each call, even when fewer
    // than n bytes could be had.
    FData = FBuffer.data();
    return FSize >= n;
  }
  static constexpr size_t kStep = 65536;
  // Points at the caller's block, or at FBuffer over zlib data. The unread bytes are those from
  // FPos up to FSize.
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
  // FEnded says no more output will come; FTruncated says it ended because the input ran out and
  // not at the zlib end mark.
  bool FInflating = false, FEnded = false, FTruncated = false;
  z_stream FZ{};
  std::vector<uint8_t> FBuffer;
  int64_t FInflated = 0;
};

// The whole font is taken with one call, so p stays valid for all its fields. Without the presence
// byte set, nothing more is consumed and the object has no font.
std::optional<LOGFONT> ReadFont(TBlockReader& R) {
  if (!R.Bool()) return std::nullopt;
  const uint8_t* p = R.Take(LogFontSize);
  LOGFONT f;
  f.lfHeight = static_cast<int32_t>(VXGetLE32(p));
  f.lfWidth = static_cast<int32_t>(VXGetLE32(p + 4));
  f.lfEscapement = static_cast<int32_t>(VXGetLE32(p + 8));
  f.lfOrientation = static_cast<int32_t>(VXGetLE32(p + 12));
  f.lfWeight = static_cast<int32_t>(VXGetLE32(p + 16));
  f.lfItalic = p[20], f.lfUnderline = p[21], f.lfStrikeOut = p[22], f.lfCharSet = p[23];
  f.lfOutPrecision = p[24], f.lfClipPrecision = p[25], f.lfQuality = p[26], f.lfPitchAndFamily = p[27];
  // The face name ends at its first zero or at the end of its field.
  const char* face = reinterpret_cast<const char*>(p + 28);
  // strnlen stops at 32 characters, so a name that fills its field without a closing zero does not
  // run into the next one.
  f.lfFaceName = VXAnsiToUtf8(std::string_view(face, strnlen(face, FaceSize)));
  return f;
}

// The widest accepted pair, -1073741823 and 1073741823, is 2147483646 apart, which is one below
// the 32-bit maximum.
void CheckCoordinate(int64_t v) {
  if (v < -MaxCoordinate || v > MaxCoordinate) throw EObjectsStream("object outside the drawing area");
}

TPoint ReadPoint(TBlockReader& R, bool AllowUndefined = false) {
  // Braces fix the order of evaluation from left to right, so X is read before Y. With
  // AllowUndefined, an X equal to the marker exempts both coordinates from the range check.
  TPoint p{R.I32(), R.I32()};
  if (!(AllowUndefined && p.X == VXUndefinedAnglePoint)) {
    CheckCoordinate(p.X);
    CheckCoordinate(p.Y);
  }
  return p;
}

}  // namespace

// One object read from the stream, with its user data until it is handed over.
struct TReadObject {
  TVXVObject Record;
  // A copy, because the bytes in the reader's buffer are gone after the next field.
  std::vector<uint8_t> UserData;
};

namespace {

constexpr uint8_t LastPenStyle = static_cast<uint8_t>(TPenStyle::psAlternate);
constexpr uint8_t LastBrushStyle = static_cast<uint8_t>(TBrushStyle::bsDiagCross);

}  // namespace

// Reads the records of an objects stream into a list; the view only lends its
// template fonts for fields that older versions lack.
class TVXObjectsReader {
 public:
  TVXObjectsReader(TVistrelVect* View, uint8_t Version) : FView(View), V(Version) {}
  // Reads one record (a group with its members) into Out; returns its kind.
  TVXObjectKind ReadRecord(TBlockReader& R, int32_t Depth, int32_t SlotCount, std::vector<TReadObject>& Out);

 private:
  // Stands in for the font that older measure and angle records do not store: the template's font,
  // or an empty one if it has none, with its height and face replaced.
  LOGFONT TemplateFont(int32_t Height) {
    LOGFONT f = FView->FTemplate.Font.value_or(LOGFONT{});
    f.lfHeight = Height;
    f.lfFaceName = "Arial";
    return f;
  }
  // Keeps PictureIndex either -1 or a valid slot. With 3 slots, 0 to 2 are accepted, 3 is refused
  // and -7 becomes -1; with no slots, any index from 0 up is refused.
  void ReadPictureIndex(TBlockReader& R, TVXVObject& O, int32_t SlotCount) {
    const int32_t i = R.I32();
    if (i >= SlotCount) throw EObjectsStream("bad picture index in objects stream");
    O.PictureIndex = i < 0 ? -1 : i;
  }
  void ReadTextFields(TBlockReader& R, TVXVObject& O);
  void ReadMemoFields(TBlockReader& R, TVXVObject& O, int32_t SlotCount);
  TVistrelVect* FView;
  uint8_t V;
};

// Shared by captions, labeled lines and plug-in objects. The order follows the matching block of
// SaveObjectToStream; a field the version lacks keeps the value O already has.
void TVXObjectsReader::ReadTextFields(TBlockReader& R, TVXVObject& O) {
  if (V >= '4') O.TextAlign = R.Enum<uint8_t>(3);
  if (V >= '9') O.AutoSize = R.Bool();
  O.Text = R.Text();
  O.Font = ReadFont(R);
  if (V >= '?') {
    // A curve point is two doubles, 16 bytes. The angle is stored only after at least one point,
    // so with a count of 0 it must not be read.
    const int32_t k = R.Count(16);
    if (k > 0) {
      O.CurvePoints.resize(static_cast<size_t>(k));
      for (TVXDoublePoint& p : O.CurvePoints) {
        p.X = R.F64();
        p.Y = R.F64();
      }
      O.CurveAngle = R.I32();
    }
  }
}

void TVXObjectsReader::ReadMemoFields(TBlockReader& R, TVXVObject& O, int32_t SlotCount) {
  O.Text = R.Text();
  O.Font = ReadFont(R);
  // Before version 'C' there was no flag and the indexes were always stored.
  const bool hasIndexes = V >= 'C' ? R.Bool() : true;
  std::vector<int32_t> indexes;
  if (hasIndexes) {
    // One 32-bit index per byte of text: a text of 10 bytes needs 40 more. Checked before the list
    // is sized.
    if (!R.Has(O.Text->size() * 4)) throw EObjectsStream("truncated objects stream");
    indexes.resize(O.Text->size());
    for (int32_t& i : indexes) i = R.I32();
  }
  const int32_t formats = R.Count(VXCharFormatSize, MaxCharFormats);
  std::vector<TVXCharFormatRecord> list(static_cast<size_t>(formats));
  for (TVXCharFormatRecord& f : list) std::memcpy(f.data(), R.Take(VXCharFormatSize), VXCharFormatSize);
  // Every character names an existing format (an empty list stands for one default).
  const int32_t limit = std::max(formats, 1);
  // The formats come after the indexes in the stream, so the indexes can be checked only now. With
  // 3 formats 0 to 2 pass; with none, just 0 does. They are moved into the object after the check.
  for (int32_t i : indexes)
    if (i < 0 || i >= limit) throw EObjectsStream("bad format index in objects stream");
  if (hasIndexes) O.CharFormatIndexes = std::move(indexes);
  O.CharFormats = std::move(list);
  O.UniformFormat = R.Bool();
  O.AutoSize = R.Bool();
  O.MemoLineSpacing = R.I32();
  O.MemoBorderColor = R.I32();
  O.MemoBorderStyle = R.Enum<TPenStyle>(LastPenStyle);
  O.TextAlign = R.Enum<uint8_t>(3);
  O.MemoLineHeight = R.I32();
  if (V >= 'I') O.MemoHasPicture = R.Bool();
  if (O.MemoHasPicture) {
    ReadPictureIndex(R, O, SlotCount);
    if (V >= 'B') O.PictureFrame = R.Bool();
  }
  if (V >= 'H')
    for (double& m : O.MemoMargins) m = R.F64();
  if (V >= 'L') O.MemoBackStyle = R.Enum<TBrushStyle>(LastBrushStyle);
}

// Takes the fields strictly in stream order, each behind the version that introduced it. There are
// no field lengths to resynchronize by, so one field too many or too few shifts all that follows;
// a change here has to be matched in SaveObjectToStream.
TVXObjectKind TVXObjectsReader::ReadRecord(TBlockReader& R, int32_t Depth, int32_t SlotCount,
                                           std::vector<TReadObject>& Out) {
  if (Depth > MaxGroupDepth) throw EObjectsStream("groups nested too deep in objects stream");
  TReadObject item;
  TVXVObject& O = item.Record;
  // Fields an older version lacks take the template's values.
  O.MeasureUnit = FView->FTemplate.MeasureUnit;
  O.MeasureStyle = FView->FTemplate.MeasureStyle;
  O.AnglePoints = FView->FTemplate.AnglePoints;
  O.SoftShadow.OffsetX = O.SoftShadow.OffsetY = 2;
  // This is the handle the object had when it was saved. It is dropped, because AddObject gives
  // out a new one.
  if (V >= '<') R.I32();
  const TPoint a = ReadPoint(R), b = ReadPoint(R);
  O.Left = a.X, O.Top = a.Y, O.Right = b.X, O.Bottom = b.Y;
  O.Kind = R.Enum<TVXObjectKind>(VXLastObjectKind);
  if (V >= 'M') O.KeepProportions = R.Bool();
  if (V >= '=') {
    O.SoftShadow.Enabled = R.Bool();
    O.SoftShadow.Radius = R.F64();
    O.SoftShadow.OffsetX = R.I32();
    O.SoftShadow.OffsetY = R.I32();
  }
  if (V >= 'O') {
    O.SoftShadow.Intensity = R.I32();
    // SaveObjectToStream writes these three bytes in the order b, g, r.
    const uint8_t* c = R.Take(3);
    O.SoftShadow.Color = TVXRGB{c[0], c[1], c[2]};
  }
  O.Name = R.Text();
  O.Reference = R.I32();
  O.PenColor = R.I32();
  O.PenStyle = R.Enum<TPenStyle>(LastPenStyle);
  O.PenWidth = R.I32();
  O.BrushColor = R.I32();
  O.BrushStyle = R.Enum<TBrushStyle>(LastBrushStyle);
  O.Flags = R.U8();
  if (V >= '=') O.Transparency = R.I32();
  if (V >= 0x40) O.Highlight = R.Bool();
  if (V >= 'I') {
    const int32_t u = R.I32();
    // Zero or a negative length means there is no user data and no bytes follow.
    if (u > 0) {
      if (!R.Has(static_cast<size_t>(u))) throw EObjectsStream("bad user data length in objects stream");
      const uint8_t* p = R.Take(static_cast<size_t>(u));
      item.UserData.assign(p, p + u);
    }
  }
  // A group's member count stands here, but the members themselves start after the group's last
  // own field, TextEditable. The count is therefore kept until the end of the method.
  int32_t groupCount = 0;
  if (O.Kind == vxokNone) groupCount = R.RecordCount();
  if (O.Kind == vxokLabeledLine) {
    O.LabelBrushColor = R.I32();
    O.LabelBrushStyle = R.Enum<TBrushStyle>(LastBrushStyle);
    O.LabelAtEnd = R.U8();
    if (V >= 'P') O.LabelBorder = R.Enum<TVXLabelBorder>(vxlbEllipse);
  }
  if (O.Kind == vxokLine || O.Kind == vxokLabeledLine) {
    O.StartArrow = R.Enum<TVXArrowShape>(vxasArrow);
    O.EndArrow = R.Enum<TVXArrowShape>(vxasArrow);
    O.ArrowWidth = R.I32();
    O.ArrowLength = R.I32();
  }
  if (O.Kind == vxokArc) {
    O.ArcStart = R.F64();
    O.ArcEnd = R.F64();
  }
  if (O.Kind == vxokPicture) {
    ReadPictureIndex(R, O, SlotCount);
    if (V >= 'B') O.PictureFrame = R.Bool();
    // A text that is read to get past it and then discarded; the writer puts an empty one here.
    if (V >= 'F') R.Text();
  }
  if (O.Kind == vxokCaption || O.Kind == vxokLabeledLine || O.Kind == vxokPlugin) ReadTextFields(R, O);
  if (O.Kind == vxokMemo) ReadMemoFields(R, O, SlotCount);
  if (V >= 'J') O.TextEditable = R.Bool();
  if (O.Kind == vxokMeasure) {
    // Before version '5' the unit and style set from the template above remain.
    if (V >= '5') {
      O.MeasureUnit = R.Enum<TVXUnits>(vxuNANOMETERS);
      O.MeasureStyle = R.Enum<TVXMeasureStyle>(vxmsLabelAtEnd);
    }
    O.Font = V >= 'A' ? ReadFont(R) : std::optional<LOGFONT>(TemplateFont(12));
  }
  if (O.Kind == vxokPolyline && V >= '8') {
    // Each point is two 32-bit integers, 8 bytes. The bounds that follow are stored as two more
    // points and go through the same range check.
    const int32_t p = R.Count(8);
    O.Points.resize(static_cast<size_t>(p));
    for (TPoint& pt : O.Points) pt = ReadPoint(R);
    const TPoint tl = ReadPoint(R), br = ReadPoint(R);
    O.PointsBounds = Rect(tl.X, tl.Y, br.X, br.Y);
    if (V >= ';') O.Closed = R.Bool();
  }
  if (O.Kind == vxokAngle) {
    if (V >= ':')
      for (TPoint& pt : O.AnglePoints) pt = ReadPoint(R, true);
    O.Font = V >= 'K' ? ReadFont(R) : std::optional<LOGFONT>(TemplateFont(10));
  }
  // The order of the tests matters: the flag byte exists just for plug-in objects from version 'N'
  // on, and reading it for others would eat the next field.
  if (O.Kind == vxokPlugin && V >= 'N' && R.Bool()) {
    const int32_t n = R.Count(1);
    const uint8_t* p = R.Take(static_cast<size_t>(n));
    std::unique_ptr<TVXVPluginObject> plugin = VXCreatePluginObject(String(reinterpret_cast<const char*>(p), n));
    // Without its class nothing tells where the object's own data ends.
    if (!plugin) throw EObjectsStream("unknown plug-in object in objects stream");
    plugin->Owner = FView;
    plugin->Init();
    // The object reads its data from the bytes that follow its class name, and no
    // further than the records go.
    const size_t left = R.Rest();
    // Rest has to run first, since it may move the buffer; Take(0) then gives the address of the
    // unread bytes without consuming them. The plug-in reads straight from the reader's buffer,
    // with no copy.
    TFixedMemoryStream data(const_cast<uint8_t*>(R.Take(0)), static_cast<int64_t>(left));
    plugin->LoadFromStream(&data);
    const int64_t used = data.GetPosition();
    if (used < 0 || static_cast<uint64_t>(used) > left) throw EObjectsStream("plug-in object read past its data");
    // Moves past what the plug-in consumed, so the next record starts there. If it took 40 of 100
    // bytes, 60 remain for later records.
    R.Take(static_cast<size_t>(used));
    O.Plugin = std::move(plugin);
  }
  // O refers into item, which is moved away below, so the kind is copied first.
  const TVXObjectKind kind = O.Kind;
  if (kind == vxokNone) {
    // A group leaves no entry of its own: its fields were read and are dropped, and its members,
    // nested groups included, are added to the same flat list in stream order.
    for (int32_t i = 0; i < groupCount; ++i) ReadRecord(R, Depth + 1, SlotCount, Out);
    return kind;
  }
  Out.push_back(std::move(item));
  return kind;
}

// ---------------------------------------------------------------------------
// Pictures of the slots.

namespace {

// WritePicture converts other formats to vx24RGB beforehand, so the default case describes 8 bits
// in 3 channels.
void SetPictureParams(TVXBitmap* B, TIOParamsVals& P) {
  switch (B->GetPixelFormat()) {
    case vx1g: P.BitsPerSample = 1, P.SamplesPerPixel = 1; break;
    case vx8g: P.BitsPerSample = 8, P.SamplesPerPixel = 1; break;
    case vxRGB48: P.BitsPerSample = 16, P.SamplesPerPixel = 3; break;
    default: P.BitsPerSample = 8, P.SamplesPerPixel = 3; break;
  }
}

void WritePicture(TStream* Stream, TVXBitmap* Picture) {
  TVXBitmap work;
  TVXBitmap* b = Picture;
  const TVXPixelFormat f = Picture->GetPixelFormat();
  // Formats without a case in SetPictureParams are converted in a working copy; the view's own
  // picture keeps its format.
  if (f != vx1g && f != vx8g && f != vx24RGB && f != vxRGB48) {
    work.Assign(Picture);
    work.SetPixelFormat(vx24RGB);
    b = &work;
  }
  TIOParamsVals params;
  SetPictureParams(b, params);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TVXMask> mask;
  // The alpha channel is taken from the original picture, not from the converted copy.
  if (Picture->HasAlphaChannel()) {
    mask = std::make_unique<TVXMask>();
    Picture->GetAlphaChannel()->CopyToMask(mask.get());
  }
  WritePngStream(Stream, b, params, progress, mask.get());
  if (aborting) throw EWriteError("the picture of an object could not be written");
}

// The length of the PNG at Data: its chunks up to IEND; 0 when it is not whole.
size_t PngLength(const uint8_t* Data, size_t Size) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (Size < 8 || std::memcmp(Data, sig, 8) != 0) return 0;
  size_t pos = 8;
  // A chunk is 4 bytes of length, 4 of type, its data and 4 of checksum, so 12 + len bytes. An
  // IEND chunk with no data at position 100 gives a length of 112. Comparing len with what is
  // left, rather than adding to pos first, avoids overflow. Checksums are not looked at here.
  while (Size - pos >= 12) {
    const uint32_t len = VXGetBE32(Data + pos);
    if (len > Size - pos - 12) return 0;
    const bool end = std::memcmp(Data + pos + 4, "IEND", 4) == 0;
    pos += 12 + len;
    if (end) return pos;
  }
  return 0;
}

std::unique_ptr<TVXBitmap> DecodePicture(const uint8_t* Data, size_t Size, bool Bmp) {
  auto bitmap = std::make_unique<TVXBitmap>();
  TMemoryStream s;
  s.WriteBuffer(Data, static_cast<int64_t>(Size));
  s.SetPosition(0);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  if (Bmp) {
    TVXMask* mask = nullptr;
    ReadBmpStream(&s, bitmap.get(), static_cast<int32_t>(Size), params, progress, false, false, mask, true);
    delete mask;
  } else {
    ReadPngStream(&s, bitmap.get(), params, progress, false);
  }
  // A decoder that gives up without an exception is caught here, so a returned picture is not
  // empty.
  if (aborting || bitmap->IsEmpty()) throw EObjectsStream("bad picture in objects stream");
  return bitmap;
}

// One slot entry at R: the picture when the count is positive.
std::unique_ptr<TVXBitmap> ReadSlot(TBlockReader& R, uint8_t V) {
  // Only the sign counts: a positive number says that a picture follows. The number itself is not
  // kept, as ApplyParsedObjects starts the new slots at a reference count of 0.
  const int32_t c = R.I32();
  if (c <= 0) return nullptr;
  std::unique_ptr<TVXBitmap> pic;
  // Looks ahead without consuming: the length of the picture has to be found in its own bytes
  // before it can be taken.
  const uint8_t* start = R.Take(0);
  if (V <= '2') {
    // A BMP file: its header gives its length.
    if (R.Left() < 14) throw EObjectsStream("truncated objects stream");
    // Bytes 2 to 5 of a BMP file header hold the file's size. It must cover at least the 14-byte
    // header and fit in the data left.
    const uint32_t len = VXGetLE32(start + 2);
    if (len < 14 || len > R.Left()) throw EObjectsStream("bad picture in objects stream");
    pic = DecodePicture(R.Take(len), len, true);
  } else {
    const size_t len = PngLength(start, R.Left());
    if (len == 0) throw EObjectsStream("bad picture in objects stream");
    pic = DecodePicture(R.Take(len), len, false);
  }
  // These versions store the alpha channel as a separate zlib block after the PNG. Its size must
  // be exactly rows times row length.
  if (V >= '7' && V <= '<') {
    const int32_t z = R.Count(1);
    const uint8_t* packed = R.Take(static_cast<size_t>(z));
    TVXBitmap* alpha = pic->GetAlphaChannel();
    const int64_t rowLen = alpha->GetRowSize(), h = alpha->GetHeight();
    const int64_t want = rowLen * h;
    std::vector<uint8_t> rows;
    VXDecompressBuffer(packed, z, rows, static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX)), want + 1);
    if (static_cast<int64_t>(rows.size()) != want) throw EObjectsStream("bad alpha size in objects stream");
    for (int64_t y = 0; y < h; ++y)
      std::memcpy(alpha->Scanline(static_cast<int32_t>(h - 1 - y)), rows.data() + y * rowLen, static_cast<size_t>(rowLen));
    alpha->SetAllMax(false);
  }
  return pic;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing.

void TVistrelVect::SaveObjectToStream(TStream* Stream, int32_t hobj) {
  // Writes records in the newest layout, with no version tests, so the version character in the
  // stream's head must be the one this layout belongs to. Fields are gathered in w and go out
  // together, except around plug-in data.
  TVXByteWriter w;
  auto one = [&](int32_t h) {
    TVXVObject* o = GetObjectRecord(h);
    if (!o) return;
    w.LE32(static_cast<uint32_t>(h));
    for (int32_t v : {o->Left, o->Top, o->Right, o->Bottom}) w.LE32(static_cast<uint32_t>(v));
    w.U8(o->Kind);
    w.U8(o->KeepProportions);
    w.U8(o->SoftShadow.Enabled);
    PutDouble(w, o->SoftShadow.Radius);
    w.LE32(static_cast<uint32_t>(o->SoftShadow.OffsetX));
    w.LE32(static_cast<uint32_t>(o->SoftShadow.OffsetY));
    w.LE32(static_cast<uint32_t>(o->SoftShadow.Intensity));
    w.U8(o->SoftShadow.Color.b), w.U8(o->SoftShadow.Color.g), w.U8(o->SoftShadow.Color.r);
    PutText(w, o->Name);
    w.LE32(static_cast<uint32_t>(o->Reference));
    w.LE32(static_cast<uint32_t>(o->PenColor));
    w.U8(static_cast<uint8_t>(o->PenStyle));
    w.LE32(static_cast<uint32_t>(o->PenWidth));
    w.LE32(static_cast<uint32_t>(o->BrushColor));
    w.U8(static_cast<uint8_t>(o->BrushStyle));
    w.U8(o->Flags);
    w.LE32(static_cast<uint32_t>(o->Transparency));
    w.U8(o->Highlight);
    // Without a data pointer the length is written as 0, so it does not announce bytes that are
    // not there.
    const int32_t u = o->UserData ? o->UserDataLength : 0;
    w.LE32(static_cast<uint32_t>(u));
    if (u > 0) w.Bytes(o->UserData, static_cast<size_t>(u));
    // A group record is written with no members; objects stand in the stream one by one.
    if (o->Kind == vxokNone) w.LE32(0);
    if (o->Kind == vxokLabeledLine) {
      w.LE32(static_cast<uint32_t>(o->LabelBrushColor));
      w.U8(static_cast<uint8_t>(o->LabelBrushStyle));
      w.U8(o->LabelAtEnd);
      w.U8(o->LabelBorder);
    }
    if (o->Kind == vxokLine || o->Kind == vxokLabeledLine) {
      w.U8(o->StartArrow), w.U8(o->EndArrow);
      w.LE32(static_cast<uint32_t>(o->ArrowWidth));
      w.LE32(static_cast<uint32_t>(o->ArrowLength));
    }
    if (o->Kind == vxokArc) PutDouble(w, o->ArcStart), PutDouble(w, o->ArcEnd);
    if (o->Kind == vxokPicture) {
      w.LE32(static_cast<uint32_t>(o->PictureIndex));
      w.U8(o->PictureFrame);
      w.LE32(0);
    }
    if (o->Kind == vxokCaption || o->Kind == vxokLabeledLine || o->Kind == vxokPlugin) {
      w.U8(o->TextAlign), w.U8(o->AutoSize);
      PutText(w, o->Text);
      PutFont(w, o->Font);
      w.LE32(static_cast<uint32_t>(o->CurveCount()));
      if (o->CurveCount() > 0) {
        for (const TVXDoublePoint& p : o->CurvePoints) PutDouble(w, p.X), PutDouble(w, p.Y);
        w.LE32(static_cast<uint32_t>(o->CurveAngle));
      }
    }
    if (o->Kind == vxokMemo) {
      PutText(w, o->Text);
      PutFont(w, o->Font);
      w.U8(o->CharFormatIndexes ? 1 : 0);
      if (o->CharFormatIndexes) {
        // One index per stored character.
        const size_t n = o->Text ? o->Text->size() : 0;
        // The reader expects exactly one index for each byte of text. Missing ones are filled with
        // 0 and surplus ones left out: a text of 5 with 3 indexes gets two zeros.
        for (size_t i = 0; i < n; ++i)
          w.LE32(static_cast<uint32_t>(i < o->CharFormatIndexes->size() ? (*o->CharFormatIndexes)[i] : 0));
      }
      const size_t formats = o->CharFormats ? o->CharFormats->size() : 0;
      w.LE32(static_cast<uint32_t>(formats));
      for (size_t i = 0; i < formats; ++i) w.Bytes((*o->CharFormats)[i].data(), VXCharFormatSize);
      w.U8(o->UniformFormat), w.U8(o->AutoSize);
      w.LE32(static_cast<uint32_t>(o->MemoLineSpacing));
      w.LE32(static_cast<uint32_t>(o->MemoBorderColor));
      w.U8(static_cast<uint8_t>(o->MemoBorderStyle)), w.U8(o->TextAlign);
      w.LE32(static_cast<uint32_t>(o->MemoLineHeight));
      w.U8(o->MemoHasPicture);
      if (o->MemoHasPicture) {
        w.LE32(static_cast<uint32_t>(o->PictureIndex));
        w.U8(o->PictureFrame);
      }
      for (double m : o->MemoMargins) PutDouble(w, m);
      w.U8(static_cast<uint8_t>(o->MemoBackStyle));
    }
    w.U8(o->TextEditable);
    if (o->Kind == vxokMeasure) {
      w.U8(o->MeasureUnit), w.U8(o->MeasureStyle);
      PutFont(w, o->Font);
    }
    if (o->Kind == vxokPolyline) {
      w.LE32(static_cast<uint32_t>(o->PointCount()));
      for (const TPoint& p : o->Points) w.LE32(static_cast<uint32_t>(p.X)), w.LE32(static_cast<uint32_t>(p.Y));
      for (int32_t v : {o->PointsBounds.Left, o->PointsBounds.Top, o->PointsBounds.Right, o->PointsBounds.Bottom})
        w.LE32(static_cast<uint32_t>(v));
      w.U8(o->Closed);
    }
    if (o->Kind == vxokAngle) {
      for (const TPoint& p : o->AnglePoints) w.LE32(static_cast<uint32_t>(p.X)), w.LE32(static_cast<uint32_t>(p.Y));
      PutFont(w, o->Font);
    }
    if (o->Kind == vxokPlugin) {
      w.U8(o->Plugin ? 1 : 0);
      if (o->Plugin) {
        // The plug-in writes directly to Stream, so the fields gathered so far must go out first
        // or its data would precede its own record. Clearing w keeps them from being written
        // twice.
        Stream->WriteBuffer(w.Data.data(), static_cast<int64_t>(w.Data.size()));
        w.Data.clear();
        VXWriteStringToStream(Stream, VXGetPluginClassName(o->Plugin.get()));
        o->Plugin->SaveToStream(Stream);
      }
    }
  };
  // VXNoHandle stands for all objects, in the order of FObjects.
  if (hobj == VXNoHandle)
    for (int32_t h : FObjects) one(h);
  else
    one(hobj);
  if (!w.Data.empty()) Stream->WriteBuffer(w.Data.data(), static_cast<int64_t>(w.Data.size()));
}

void TVistrelVect::SaveObjectsToStream(TStream* Stream) {
  // Has to come before the slot count, the slots and the records are written, since the records
  // refer to slots by their position in FPictures.
  PackPictures();
  const int64_t start = Stream->GetPosition();
  TVXByteWriter head;
  head.Bytes("VXV", 3);
  head.U8(static_cast<uint8_t>(VXObjectsStreamVersion));
  // Holds the place of the total length, which is known only at the end and is then written at
  // start + 4. The stream must therefore allow seeking back.
  head.LE32(0);
  PutDouble(head, MeasureScale);
  head.LE32(static_cast<uint32_t>(FPictures.size()));
  Stream->WriteBuffer(head.Data.data(), static_cast<int64_t>(head.Data.size()));
  for (size_t i = 0; i < FPictures.size(); ++i) {
    int32_t c = FPictures[i].Bitmap ? FPictures[i].RefCount : 0;
    // The template is not saved, so its own reference does not count: a slot used by it alone goes
    // from 1 to 0 and is written without a picture. The empty entry still has to be there, or the
    // later slots would shift under the records' indexes.
    if (FTemplate.PictureIndex == static_cast<int32_t>(i)) --c;
    uint8_t b[4];
    VXPutLE32(b, static_cast<uint32_t>(c));
    Stream->WriteBuffer(b, 4);
    if (c > 0) WritePicture(Stream, FPictures[i].Bitmap.get());
  }
  {
    // The inner block matters: the compressor has to be destroyed, and so finish its output,
    // before the end position is taken below.
    TZCompressionStream z(Stream, 2);
    uint8_t b[4];
    VXPutLE32(b, static_cast<uint32_t>(FObjects.size()));
    z.WriteBuffer(b, 4);
    SaveObjectToStream(&z, VXNoHandle);
  }
  const int64_t end = Stream->GetPosition();
  uint8_t len[4];
  // Counted from the first byte of the signature. Afterwards the position returns to the end, so
  // that a caller can write more behind it.
  VXPutLE32(len, static_cast<uint32_t>(end - start));
  Stream->SetPosition(start + 4);
  Stream->WriteBuffer(len, 4);
  Stream->SetPosition(end);
}

void TVistrelVect::SaveObjectsToFile(const String& FileName) {
  TSafeFileWriter file(FileName);
  SaveObjectsToStream(file.Stream());
  // An exception during writing leaves before Commit is reached; a Commit that fails is turned
  // into an exception here.
  if (!file.Commit()) throw EFCreateError(Format("Cannot create file \"%s\".", FileName.c_str()));
}

// ---------------------------------------------------------------------------
// Reading.

bool VXIsObjectsStream(TStream* Stream) {
  if (!Stream) return false;
  // The position is put back afterwards, so a caller can test a stream and then load it from the
  // same place. Just the four header bytes are tested, not what follows.
  const int64_t p = Stream->GetPosition();
  uint8_t h[4] = {};
  const bool ok = Stream->Read(h, 4) == 4 && std::memcmp(h, "VXV", 3) == 0 && h[3] >= FirstVersion &&
                  h[3] <= LastVersion;
  Stream->SetPosition(p);
  return ok;
}

// Everything an objects stream holds, read and checked.
struct TVXParsedObjects {
  double Scale = 1.0;
  // An entry without a picture stays as a null pointer, which keeps the slot numbers in step with
  // the records.
  std::vector<std::unique_ptr<TVXBitmap>> Slots;
  std::vector<TReadObject> Objects;
};

// Reads all that is left in Stream into memory and fills Out without changing the view's objects
// or slots. On failure Out may be partly filled, so callers drop it. Exceptions end here as false.
bool TVistrelVect::ParseObjectsStream(TStream* Stream, TVXParsedObjects& Out) {
  if (!Stream) return false;
  uint8_t h[4] = {};
  if (Stream->Read(h, 4) != 4 || std::memcmp(h, "VXV", 3) != 0 || h[3] < FirstVersion || h[3] > LastVersion)
    return false;
  const uint8_t v = h[3];
  try {
    const int64_t left = Stream->GetSize() - Stream->GetPosition();
    if (left <= 0 || left > INT32_MAX) throw EObjectsStream("bad objects stream size");
    std::vector<uint8_t> data(static_cast<size_t>(left));
    if (Stream->Read(data.data(), left) != left) throw EObjectsStream("truncated objects stream");
    TBlockReader r(data.data(), data.size());
    r.I32();  // the length, not needed
    // Version '1' stores the scale as a 32-bit integer, later ones as a double. Reading the wrong
    // width would misplace the slot count.
    Out.Scale = v == '1' ? r.I32() : r.F64();
    // Even an empty slot takes 4 bytes, so the count must fit the data left as well as MaxSlots.
    const int32_t n = r.Count(4, MaxSlots);
    Out.Slots.resize(static_cast<size_t>(n));
    for (auto& s : Out.Slots) s = ReadSlot(r, v);
    // The records: one zlib stream to the end of the data.
    const size_t packedAt = data.size() - r.Left();
    TBlockReader rr(data.data() + packedAt, r.Left(), TBlockReader::TInflate{});
    const int32_t m = rr.RecordCount();
    TVXObjectsReader reader(this, v);
    for (int32_t i = 0; i < m; ++i) reader.ReadRecord(rr, 0, n, Out.Objects);
    // Without this, surplus data or a wrong checksum behind the last record would go unnoticed.
    rr.ExpectEnd();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

namespace {

// An objects file sizes its image by the objects' extent: one that no image of the
// library can take is refused before the view changes. Elsewhere (undo, streams,
// combined files) the extent sizes nothing and any extent is read.
bool FitsAnImage(const TVXParsedObjects& Objects) {
  // Right and bottom edges are inclusive: a box ending at 799 and 599 needs 800 x 600 = 480000
  // pixels. In 64 bits neither the added 1 nor the product can overflow. Starting at 0 means
  // objects left of or above the origin add nothing, and an empty list fits.
  int64_t maxX = 0, maxY = 0;
  for (const TReadObject& o : Objects.Objects) {
    const TRect box = VXObjectBox(o.Record);
    maxX = std::max<int64_t>(maxX, box.Right + int64_t{1});
    maxY = std::max<int64_t>(maxY, box.Bottom + int64_t{1});
  }
  return maxX * maxY <= kVXMaxCodecPixels;
}

}  // namespace

// Replaces the view's objects and slots by the parsed ones, which are moved out of In. Call it
// after all checks have passed, because it has no way back.
void TVistrelVect::ApplyParsedObjects(TVXParsedObjects& In) {
  const bool share = FShareBitmaps, autoUndo = FObjAutoUndo;
  FShareBitmaps = true;
  std::unique_ptr<TVXBitmap> templatePicture;
  // Clearing FPictures below destroys the bitmaps it owns, so the template's picture is copied
  // first and set again at the end.
  if (TVXBitmap* p = GetPicture(FTemplate.PictureIndex)) {
    templatePicture = std::make_unique<TVXBitmap>();
    templatePicture->Assign(p);
  }
  FObjAutoUndo = false;
  RemoveAllObjects();
  FObjAutoUndo = autoUndo;
  // The template must let go of its slot before the table is replaced; its old index would
  // otherwise point into the new slots.
  SetObjectPicture(VXTemplateHandle, nullptr);
  FPictures.clear();
  // The order is kept, so the indexes checked while reading fit this table. Counts start at 0, and
  // slots still at 0 after the objects are added lose their bitmap but keep their place, so no
  // index has to change.
  for (auto& s : In.Slots) FPictures.push_back({std::move(s), 0});
  MeasureScale = In.Scale;
  ComputeUnitScale(FMUnit, FUnitScaleX, FUnitScaleY);
  for (TReadObject& o : In.Objects) AddReadObject(o);
  // Slots no object uses are dropped.
  for (TVXVPictureSlot& s : FPictures)
    if (s.RefCount == 0) s.Bitmap.reset();
  FShareBitmaps = share;
  if (templatePicture) SetObjectPicture(VXTemplateHandle, templatePicture.get());
  Update();
}

int32_t TVistrelVect::AddReadObject(TReadObject& Object) {
  // The plug-in object that read the record's data becomes the new object's own
  // rather than a copy of it.
  std::unique_ptr<TVXVPluginObject> plugin = std::move(Object.Record.Plugin);
  // The plug-in has been moved out of the record by now, so AddObject finds none in it to
  // duplicate.
  const int32_t hobj = AddObject(Object.Record);
  TVXVObject* rec = GetObjectRecord(hobj);
  if (plugin) {
    plugin->Owner = this;
    plugin->OwnerRecord = rec;
    plugin->SetHandle(hobj);
    rec->Plugin = std::move(plugin);
  }
  if (!Object.UserData.empty()) {
    void* data = std::malloc(Object.UserData.size());
    // If the memory cannot be had, the object stays without user data: a null pointer and a length
    // of 0.
    if (data) std::memcpy(data, Object.UserData.data(), Object.UserData.size());
    rec->UserData = data;
    rec->UserDataLength = data ? static_cast<int32_t>(Object.UserData.size()) : 0;
  }
  return hobj;
}

// Loads one record, or one group with its members, from uncompressed data with no header, which is
// why the caller supplies the version. Picture indexes are checked against the slots this view has
// now. Objects are added only after the whole record was read; on a refused record the position
// goes back to the start.
int32_t TVistrelVect::LoadObjectFromStream(TStream* Stream, uint8_t Version) {
  if (!Stream || Version < FirstVersion || Version > LastVersion) return VXNoHandle;
  const int64_t start = Stream->GetPosition();
  const int64_t left = Stream->GetSize() - start;
  if (left <= 0 || left > INT32_MAX) return VXNoHandle;
  std::vector<uint8_t> data(static_cast<size_t>(left));
  std::vector<TReadObject> read;
  TBlockReader r(data.data(), data.size());
  TVXObjectKind kind = vxokNone;
  try {
    if (Stream->Read(data.data(), left) != left) throw EObjectsStream("truncated objects stream");
    TVXObjectsReader reader(this, Version);
    kind = reader.ReadRecord(r, 0, static_cast<int32_t>(FPictures.size()), read);
  } catch (const std::exception&) {
    Stream->SetPosition(start);
    return VXNoHandle;
  }
  // The rest of the stream was read ahead, so the position is set right behind the record: with
  // 500 bytes read and 380 left over, it is start + 120. Records can thus be loaded one after
  // another.
  Stream->SetPosition(start + static_cast<int64_t>(data.size() - r.Left()));
  int32_t hobj = VXNoHandle;
  for (TReadObject& o : read) hobj = AddReadObject(o);
  // A group returns VXGroupHandle, even an empty one; a single object returns its new handle.
  return kind == vxokNone ? VXGroupHandle : hobj;
}

bool TVistrelVect::LoadObjectsFromStream(TStream* Stream) {
  TVXParsedObjects parsed;
  if (!ParseObjectsStream(Stream, parsed)) return false;
  ApplyParsedObjects(parsed);
  return true;
}

bool TVistrelVect::LoadObjectsFromFile(const String& FileName) {
  if (FileName.empty()) return false;
  TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  TVXParsedObjects parsed;
  // Both tests come before the view is touched, so a refused file changes nothing.
  if (!ParseObjectsStream(&f, parsed) || !FitsAnImage(parsed)) return false;
  ApplyParsedObjects(parsed);
  return true;
}

bool VXIsAllStream(TStream* Stream) {
  if (!Stream) return false;
  const int64_t p = Stream->GetPosition();
  uint8_t b[4];
  bool ok = false;
  if (Stream->Read(b, 4) == 4) {
    // The first four bytes give the position of the objects part, counted from the beginning of
    // the stream and not from p. Going through int32_t makes a value with the top bit set
    // negative, and it is refused.
    const int64_t offset = static_cast<int32_t>(VXGetLE32(b));
    // The layers test is a hook that may not be set; without it no stream is recognized. It is
    // called with the position right after the offset, where the layers start.
    if (offset >= 0 && offset <= Stream->GetSize() && VXLayersStreamTest && VXLayersStreamTest(Stream)) {
      Stream->SetPosition(offset);
      ok = VXIsObjectsStream(Stream);
    }
  }
  Stream->SetPosition(p);
  return ok;
}

bool TVistrelVect::LoadAllFromStream(TStream* Stream) {
  if (!Stream || !VXLayersStreamReader) return false;
  const int64_t start = Stream->GetPosition();
  uint8_t b[4];
  if (Stream->Read(b, 4) != 4) return false;
  const int64_t offset = static_cast<int32_t>(VXGetLE32(b));
  if (offset < 0 || offset > Stream->GetSize()) return false;
  // The objects are read and checked before the layers replace the view's stack,
  // so that a damaged objects part leaves the view as it was.
  Stream->SetPosition(offset);
  TVXParsedObjects parsed;
  if (!ParseObjectsStream(Stream, parsed)) return false;
  // Parsing left the position behind the objects, so it returns to the layers, right after the
  // four offset bytes.
  Stream->SetPosition(start + 4);
  if (!VXLayersStreamReader(this, Stream)) return false;
  // The objects go in last, once the layers are in place. If the layers reader fails, the parsed
  // objects are dropped and the view's own stay.
  ApplyParsedObjects(parsed);
  return true;
}

bool TVistrelVect::LoadAllFromFile(const String& FileName) {
  if (FileName.empty()) return false;
  TVXWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadAllFromStream(&f);
}

// ---------------------------------------------------------------------------
// Unit start.

void VXVectInitialize() { VXVECT_CLIPFORMAT = RegisterClipboardFormat("VISTREL VECT"); }

// Just the stored number is cleared; the format is not unregistered.
void VXVectFinalize() { VXVECT_CLIPFORMAT = 0; }
