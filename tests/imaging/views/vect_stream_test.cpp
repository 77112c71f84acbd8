// The objects stream: round trips of every kind, hand-built streams of older
// versions (python struct + zlib, Pillow for pictures), and damaged or hostile
// streams, which are refused with the view exactly as it was.
#include <gtest/gtest.h>

#include <cstring>

#include <zlib.h>

#include "vect_testutil.h"
#include "vistrelproc.h"
#include "vxcodecbytes.h"
#include "vxcodepage.h"
#include "vxstreams.h"

namespace {

std::vector<uint8_t> Bytes(TMemoryStream& S) {
  const auto* p = static_cast<const uint8_t*>(S.Memory());
  return std::vector<uint8_t>(p, p + S.GetSize());
}

std::vector<uint8_t> Save(TVistrelVect* V) {
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  return Bytes(s);
}

bool Load(TVistrelVect* V, const std::vector<uint8_t>& Data) {
  TMemoryStream s;
  if (!Data.empty()) s.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  s.SetPosition(0);
  return V->LoadObjectsFromStream(&s);
}

LOGFONT Face(const char* Name, int32_t Height) {
  LOGFONT f;
  f.lfHeight = Height;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfFaceName = Name;
  return f;
}

// One object of every kind, each with fields away from their defaults.
void FillEveryKind(TVistrelVect* V) {
  TVXBitmap pic(5, 4, vx24RGB);
  pic.Fill(0x336699);
  pic.GetAlphaChannel()->Fill(128);
  pic.GetAlphaChannel()->SetAllMax(false);
  V->SetMeasureScale(1.25);

  TVXVObject line = MakeObject(vxokLine, 90, 80, 10, 5);
  line.StartArrow = vxasArrow, line.EndArrow = vxasReversed, line.ArrowWidth = 7, line.ArrowLength = 9;
  line.PenWidth = 3, line.PenStyle = TPenStyle::psDash, line.Transparency = 200, line.KeepProportions = true;
  line.Name = std::string("the line");
  line.Reference = 77;
  line.SoftShadow.Enabled = true, line.SoftShadow.Radius = 4.5, line.SoftShadow.OffsetX = -3;
  line.SoftShadow.OffsetY = 6, line.SoftShadow.Intensity = 60, line.SoftShadow.Color = TVXRGB{1, 2, 3};
  const int32_t hl = V->AddObject(line);
  void* ud = std::malloc(3);
  std::memcpy(ud, "abc", 3);
  V->SetObjectUserData(hl, ud);
  V->SetObjectUserDataLength(hl, 3);

  TVXVObject box = MakeObject(vxokRectangle, 1, 2, 30, 40);
  box.BrushStyle = TBrushStyle::bsDiagCross, box.BrushColor = 0x00FF00, box.Highlight = true;
  box.Flags = vxofVisible | vxofMovable;
  V->AddObject(box);
  V->AddObject(MakeObject(vxokEllipse, 5, 6, 50, 70));
  TVXVObject arc = MakeObject(vxokArc, 5, 6, 50, 70);
  arc.ArcStart = 0.5, arc.ArcEnd = 2.75;
  V->AddObject(arc);
  TVXVObject picture = MakeObject(vxokPicture, 3, 3, 33, 23);
  picture.PictureFrame = true;
  V->SetObjectPicture(V->AddObject(picture), &pic);
  TVXVObject cap = MakeObject(vxokCaption, 10, 10, 90, 30);
  cap.Text = VXUtf8ToAnsi("Caf\xC3\xA9 \xE2\x82\xAC");
  cap.Font = Face("DejaVu Sans", -14);
  cap.TextAlign = 2, cap.AutoSize = true, cap.CurveAngle = 450;
  cap.CurvePoints = {{0, 0.5}, {0.5, 0}, {1, 0.5}};
  V->AddObject(cap);
  TVXVObject measure = MakeObject(vxokMeasure, 0, 50, 60, 50);
  measure.MeasureUnit = vxuCENTIMETERS, measure.MeasureStyle = vxmsGraduated;
  measure.Font = Face("Arial", 11);
  V->AddObject(measure);
  TVXVObject poly = MakeObject(vxokPolyline, 20, 20, 60, 50);
  poly.Points = {{0, 0}, {10, 5}, {3, 9}};
  poly.PointsBounds = Rect(0, 0, 10, 9);
  poly.Closed = true;
  V->AddObject(poly);
  TVXVObject angle = MakeObject(vxokAngle, 0, 0, 40, 40);
  angle.AnglePoints = {TPoint{1, 2}, TPoint{30, 4}, TPoint{VXUndefinedAnglePoint, 0}};
  angle.Font = Face("Arial", 10);
  V->AddObject(angle);
  TVXVObject memo = MakeObject(vxokMemo, 40, 40, 99, 79);
  memo.Text = std::string("ab\ncd");
  memo.Font = Face("Arial", -12);
  memo.CharFormatIndexes = std::vector<int32_t>{0, 1, 1, 0, 1};
  TVXCharFormatRecord f1{}, f2{};
  f1[4] = 5, f2[4] = 3, f2[264] = 1;
  memo.CharFormats = std::vector<TVXCharFormatRecord>{f1, f2};
  memo.UniformFormat = false, memo.MemoLineSpacing = 2, memo.MemoBorderColor = 0x123456;
  memo.MemoBorderStyle = TPenStyle::psDot, memo.TextAlign = 3, memo.MemoLineHeight = 15;
  memo.MemoHasPicture = true, memo.MemoMargins = {1.5, 2.5, 3.5, 4.5};
  memo.MemoBackStyle = TBrushStyle::bsClear, memo.TextEditable = false;
  V->SetObjectPicture(V->AddObject(memo), &pic);
  TVXVObject labelled = MakeObject(vxokLabeledLine, 70, 10, 20, 60);
  labelled.Text = std::string("label");
  labelled.LabelBrushColor = 0x00FFFF, labelled.LabelBrushStyle = TBrushStyle::bsCross;
  labelled.LabelAtEnd = 0, labelled.LabelBorder = vxlbEllipse, labelled.StartArrow = vxasArrow;
  V->AddObject(labelled);
  TVXVObject plugin = MakeObject(vxokPlugin, 2, 2, 9, 9);
  plugin.Text = std::string("plug");
  V->AddObject(plugin);
}

}  // namespace

TEST(VistrelVectStream, EveryKindSurvivesARoundTrip) {
  TVectHost a(120, 100), b(120, 100);
  FillEveryKind(a.View);
  const std::vector<uint8_t> first = Save(a.View);
  ASSERT_EQ(std::string(first.begin(), first.begin() + 4), "VXVP");
  uint32_t len;
  std::memcpy(&len, first.data() + 4, 4);
  EXPECT_EQ(len, first.size());
  ASSERT_TRUE(Load(b.View, first));
  TVistrelVect* v = b.View;
  ASSERT_EQ(v->GetObjectsCount(), 12);
  // Written again, the loaded objects give the same bytes.
  EXPECT_EQ(Save(v), first);
  // A few fields looked at directly.
  EXPECT_EQ(v->GetMeasureScale(), 1.25);
  TVXVObject* line = v->GetObjectRecord(0);
  EXPECT_EQ((TRect{line->Left, line->Top, line->Right, line->Bottom}), Rect(90, 80, 10, 5));
  ASSERT_EQ(line->UserDataLength, 3);
  EXPECT_EQ(std::memcmp(line->UserData, "abc", 3), 0);
  EXPECT_EQ(line->SoftShadow.Color, (TVXRGB{1, 2, 3}));
  EXPECT_EQ(v->GetObjectText(5), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(v->GetObjectRecord(5)->Font->lfFaceName, "DejaVu Sans");
  EXPECT_EQ(v->GetObjectRecord(5)->CurvePoints.size(), 3u);
  EXPECT_EQ(v->GetObjectRecord(9)->CharFormats->size(), 2u);
  EXPECT_EQ(v->GetObjectRecord(9)->MemoMargins[3], 4.5);
  // The two picture users share one slot, with its alpha.
  const int32_t pi = v->GetObjectRecord(4)->PictureIndex;
  EXPECT_EQ(pi, v->GetObjectRecord(9)->PictureIndex);
  EXPECT_EQ(v->GetPictureRefCount(pi), 2);
  EXPECT_EQ(v->GetPicture(pi)->GetAlphaChannel()->GetPixel8(2, 2), 128);
  EXPECT_EQ(v->GetPicture(pi)->GetPixel24(1, 1), (TVXRGB{0x33, 0x66, 0x99}));
  // Reading the same stream twice gives the same handles in z-order.
  ASSERT_TRUE(Load(v, first));
  std::vector<int32_t> expected(12);
  for (int32_t i = 0; i < 12; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(v->GetZOrder(), expected);
}

TEST(VistrelVectStream, AnEmptyViewWritesOnlyTheTemplatePictureSlot) {
  TVectHost h(40, 40);
  const std::vector<uint8_t> data = Save(h.View);
  // Header, one slot with count 0 (the template's own picture is not written) and
  // the compressed count of objects.
  int32_t n, c;
  std::memcpy(&n, data.data() + 16, 4);
  std::memcpy(&c, data.data() + 20, 4);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c, 0);
  EXPECT_LT(data.size(), 40u);
  ASSERT_TRUE(Load(h.View, data));
  EXPECT_EQ(h.View->GetObjectsCount(), 0);
  EXPECT_NE(h.View->GetPicture(h.View->GetObjectRecord(VXTemplateHandle)->PictureIndex), nullptr);
}

TEST(VistrelVectStream, StreamTestsRestoreThePosition) {
  TVectHost h(40, 40);
  const std::vector<uint8_t> data = Save(h.View);
  TMemoryStream s;
  s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  s.SetPosition(0);
  EXPECT_TRUE(VXIsObjectsStream(&s));
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetPosition(3);
  const uint8_t q = 'Q';
  s.WriteBuffer(&q, 1);
  s.SetPosition(0);
  EXPECT_FALSE(VXIsObjectsStream(&s));
  // A combined stream whose offset lies beyond the end.
  TMemoryStream all;
  const int32_t far = 100000;
  all.WriteBuffer(&far, 4);
  all.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  all.SetPosition(0);
  EXPECT_FALSE(VXIsAllStream(&all));
  EXPECT_EQ(all.GetPosition(), 0);
}

TEST(VistrelVectStream, DamagedStreamsAreRefusedWithTheViewUnchanged) {
  TVectHost a(120, 100), b(120, 100);
  FillEveryKind(a.View);
  const std::vector<uint8_t> good = Save(a.View);
  TVistrelVect* v = b.View;
  v->AddObject(MakeObject(vxokRectangle, 1, 1, 5, 5));
  v->SetMeasureScale(2.0);
  const std::vector<uint8_t> before = Save(v);
  int changes = 0;
  v->OnVectorialChanged = [&](TObject*) { ++changes; };
  // Every truncation of a good stream.
  for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7)) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(Load(v, cut)) << n;
  }
  // Spoiled bytes: the version, the scale (not a number), the slot count, a slot's
  // count, the compressed records' checksum.
  for (size_t at : {size_t{3}, size_t{15}, size_t{16}, size_t{19}, size_t{27}, good.size() - 2}) {
    std::vector<uint8_t> bad = good;
    bad[at] = 0xFF;
    EXPECT_FALSE(Load(v, bad)) << at;
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(Save(v), before);
}

// ---------------------------------------------------------------------------
// Hand-built streams: the python helpers write the header, the slots and the
// compressed records of the version asked for.

namespace {

const char* PythonHelpers = R"PY(
import struct, zlib, io, sys
def text(s): return struct.pack('<i', len(s)) + s
def font(face, h): return b'\x01' + struct.pack('<5i', h, 0, 0, 0, 400) + bytes(8) + face.ljust(32, b'\0')[:32]
def common(v, kind, l, t, r, b, name=b'', pen=0x0000FF, penw=1, brush=0xFFFFFF, bstyle=1, flags=15):
    out = b''
    if v >= b'<': out += struct.pack('<i', 0)
    out += struct.pack('<4iB', l, t, r, b, kind)
    if v >= b'M': out += b'\0'
    if v >= b'=': out += b'\0' + struct.pack('<d2i', 3.0, 2, 2)
    if v >= b'O': out += struct.pack('<i', 100) + b'\0\0\0'
    out += text(name) + struct.pack('<iiBiiBB', 0, pen, 0, penw, brush, bstyle, flags)
    if v >= b'=': out += struct.pack('<i', 255)
    if v >= b'@': out += b'\0'
    if v >= b'I': out += struct.pack('<i', 0)
    return out
def editable(v): return b'\x01' if v >= b'J' else b''
def stream(v, scale, slots, records):
    body = struct.pack('<i', len(records)) + b''.join(records)
    head = b'VXV' + v + struct.pack('<i', 0)
    head += struct.pack('<i', int(scale)) if v == b'1' else struct.pack('<d', scale)
    head += struct.pack('<i', len(slots)) + b''.join(slots)
    data = head + zlib.compress(body)
    return data[:4] + struct.pack('<i', len(data)) + data[8:]
)PY";

std::vector<uint8_t> MakeFixture(const std::string& Program) {
  const std::string dir = TempDirForTest();
  const bool ok = RunOracle(dir, std::string(PythonHelpers) + Program);
  std::vector<uint8_t> data = ok ? ReadFile(dir + "/fixture.vxv") : std::vector<uint8_t>();
  RemoveDir(dir);
  return data;
}

}  // namespace

TEST(VistrelVectStream, OlderVersionsAreRead) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  // Version '1': an integer scale, a BMP picture, a line and a picture object.
  std::vector<uint8_t> data = MakeFixture(R"PY(
v = b'1'
px = bytes([0, 0, 255] * 2 + [0, 0]) * 2
bmp = b'BM' + struct.pack('<IHHI', 54 + len(px), 0, 0, 54) + struct.pack('<iiiHHIIiiII', 40, 2, 2, 1, 24, 0, len(px), 0, 0, 0, 0) + px
line = common(v, 1, 0, 0, 40, 30) + struct.pack('<BBii', 2, 0, 8, 12)
pic = common(v, 5, 5, 5, 25, 25) + struct.pack('<i', 0)
open('fixture.vxv', 'wb').write(stream(v, 3, [struct.pack('<i', 1) + bmp], [line, pic]))
)PY");
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(Load(v, data));
  EXPECT_EQ(v->GetMeasureScale(), 3.0);
  ASSERT_EQ(v->GetObjectsCount(), 2);
  EXPECT_EQ(v->GetObjectRecord(0)->StartArrow, vxasArrow);
  EXPECT_EQ(v->GetObjectRecord(0)->Transparency, 255);
  EXPECT_EQ(v->GetObjectRecord(0)->SoftShadow.OffsetX, 2);
  TVXBitmap* pic = v->GetPicture(v->GetObjectRecord(1)->PictureIndex);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->GetWidth(), 2);
  EXPECT_EQ(pic->GetPixel24(1, 1), (TVXRGB{0, 0, 255}));

  // Versions ':' and ';': the polyline's Closed byte comes with ';'; a measuring line
  // before 'A' and an angle before 'K' take the template's font.
  for (char ver : {':', ';'}) {
    data = MakeFixture(std::string("v = b'") + ver + R"PY('
poly = common(v, 8, 0, 0, 20, 20) + editable(v) + struct.pack('<i', 2) + struct.pack('<4i', 0, 0, 5, 5) + struct.pack('<4i', 0, 0, 5, 5)
if v >= b';': poly += b'\x01'
measure = common(v, 7, 0, 0, 50, 0) + editable(v) + b'\x01\x00'
angle = common(v, 9, 0, 0, 9, 9) + editable(v) + struct.pack('<6i', 0, 0, 5, 0, 5, 5)
open('fixture.vxv', 'wb').write(stream(v, 1.5, [], [poly, measure, angle]))
)PY");
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(Load(v, data)) << ver;
    ASSERT_EQ(v->GetObjectsCount(), 3);
    EXPECT_EQ(v->GetObjectRecord(0)->Closed, ver == ';');
    EXPECT_EQ(v->GetObjectRecord(0)->PointCount(), 2);
    EXPECT_EQ(v->GetObjectRecord(1)->MeasureUnit, vxuINCHES);
    EXPECT_EQ(v->GetObjectRecord(1)->Font->lfHeight, 12);
    EXPECT_EQ(v->GetObjectRecord(1)->Font->lfFaceName, "Arial");
    EXPECT_EQ(v->GetObjectRecord(2)->Font->lfHeight, 10);
    EXPECT_EQ(v->GetObjectRecord(2)->AnglePoints[2], (TPoint{5, 5}));
  }

  // Version '7': a PNG picture followed by its compressed alpha rows, bottom row
  // first; a caption inside a group.
  data = MakeFixture(R"PY(
from PIL import Image
v = b'7'
buf = io.BytesIO(); Image.new('RGB', (3, 2), (10, 20, 30)).save(buf, 'PNG')
alpha = zlib.compress(bytes([200, 200, 200, 0]) + bytes([50, 50, 50, 0]))
slot = struct.pack('<i', 1) + buf.getvalue() + struct.pack('<i', len(alpha)) + alpha
pic = common(v, 5, 0, 0, 9, 9) + struct.pack('<i', 0)
cap = common(v, 6, 1, 1, 30, 12) + b'\x00' + text(b'Gr\xfc\xdfe') + font(b'Arial', -11)
group = common(v, 0, 0, 0, 0, 0) + struct.pack('<i', 1)
open('fixture.vxv', 'wb').write(stream(v, 1.0, [slot], [pic, group + cap]))
)PY");
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(Load(v, data));
  ASSERT_EQ(v->GetObjectsCount(), 2);
  TVXBitmap* p7 = v->GetPicture(v->GetObjectRecord(0)->PictureIndex);
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(p7->GetPixel24(0, 0), (TVXRGB{30, 20, 10}));
  EXPECT_EQ(p7->GetAlphaChannel()->GetPixel8(0, 0), 50);
  EXPECT_EQ(p7->GetAlphaChannel()->GetPixel8(0, 1), 200);
  EXPECT_EQ(v->GetObjectText(1), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(v->GetObjectRecord(1)->CurveAngle, -10);
}

// An objects stream whose compressed part is Count followed by Zeros zero bytes,
// deflated a megabyte at a time.
std::vector<uint8_t> StreamOfZeros(int32_t Count, int64_t Zeros) {
  std::vector<uint8_t> out = {'V', 'X', 'V', 'P', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0};
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> zeros(1 << 20, 0), chunk(1 << 16);
  uint8_t head[4];
  VXPutLE32(head, static_cast<uint32_t>(Count));
  auto pump = [&](const uint8_t* In, size_t N, int Flush) {
    z.next_in = const_cast<uint8_t*>(In);
    z.avail_in = static_cast<uInt>(N);
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, Flush);
      out.insert(out.end(), chunk.data(), z.next_out);
    } while (z.avail_out == 0);
  };
  pump(head, 4, Z_NO_FLUSH);
  for (int64_t left = Zeros; left > 0; left -= static_cast<int64_t>(zeros.size()))
    pump(zeros.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size()))), Z_NO_FLUSH);
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// The compressed records are inflated only as far as the records need: a small
// stream that inflates to hundreds of megabytes after its record count is refused
// at the first byte past the records (it used to be inflated whole first), a huge
// record count fails at the first record the data does not hold, and the same
// record count with nothing after it is read.
TEST(VistrelVectStream, CompressedRecordsAreInflatedAsFarAsTheyGo) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  v->AddObject(MakeObject(vxokEllipse, 1, 1, 5, 5));
  const std::vector<uint8_t> before = Save(v);
  const std::vector<uint8_t> bomb = StreamOfZeros(0, int64_t{256} << 20);
  EXPECT_LT(bomb.size(), 300000u);
  EXPECT_FALSE(Load(v, bomb));
  EXPECT_FALSE(Load(v, StreamOfZeros(INT32_MAX, 1000)));
  EXPECT_EQ(Save(v), before);
  EXPECT_TRUE(Load(v, StreamOfZeros(0, 0)));
  EXPECT_EQ(v->GetObjectsCount(), 0);
}

// A compressed part made with a preset dictionary, which no reader of ours can give,
// is refused at once (the reader asked zlib for the dictionary again and again).
TEST(VistrelVectStream, ACompressedPartThatAsksForADictionaryIsRefused) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  v->AddObject(MakeObject(vxokEllipse, 1, 1, 5, 5));
  const std::vector<uint8_t> before = Save(v);
  std::vector<uint8_t> data = StreamOfZeros(0, 0);
  data.resize(20);  // the header; the compressed part follows
  z_stream z{};
  deflateInit(&z, 9);
  const uint8_t dictionary[] = "objects";
  deflateSetDictionary(&z, dictionary, sizeof dictionary);
  uint8_t count[4] = {0, 0, 0, 0}, out[256];
  z.next_in = count;
  z.avail_in = sizeof count;
  z.next_out = out;
  z.avail_out = sizeof out;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  data.insert(data.end(), out, z.next_out);
  deflateEnd(&z);
  EXPECT_FALSE(Load(v, data));
  EXPECT_EQ(Save(v), before);
}

TEST(VistrelVectStream, HostileStreamsAreRefused) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  v->AddObject(MakeObject(vxokEllipse, 1, 1, 5, 5));
  const std::vector<uint8_t> before = Save(v);
  const char* cases[] = {
      // A text longer than the data.
      "r = common(v, 6, 0, 0, 9, 9) + b'\\0\\0' + struct.pack('<i', 1 << 30)",
      // A picture index that names no slot.
      "r = common(v, 5, 0, 0, 9, 9) + struct.pack('<i', 3) + b'\\0' + text(b'') + editable(v)",
      // A memo format index beyond its formats.
      "r = common(v, 10, 0, 0, 9, 9) + text(b'ab') + b'\\0' + b'\\x01' + struct.pack('<2i', 0, 5) + struct.pack('<i', 1) + bytes(280) + bytes(2) + bytes(8) + bytes(2) + bytes(4) + b'\\0' + bytes(32) + b'\\0' + b'\\x01'",
      // Groups nested without end.
      "r = (common(v, 0, 0, 0, 0, 0) + struct.pack('<i', 1) + b'\\x01') * 200 + common(v, 1, 0, 0, 9, 9) + bytes(10) + b'\\x01'",
      // Corners so far apart that the object's width does not fit in 32 bits.
      "r = common(v, 2, -2000000000, 0, 2000000000, 9) + b'\\x01'",
      // A point count larger than the data.
      "r = common(v, 8, 0, 0, 9, 9) + b'\\x01' + struct.pack('<i', 100000000)",
      // A pen style that does not exist.
      "r = common(v, 2, 0, 0, 9, 9)[:-20] + b'\\x09' + common(v, 2, 0, 0, 9, 9)[-19:] + b'\\x01'",
      // Object kinds that do not exist.
      "r = common(v, 13, 0, 0, 9, 9) + b'\\x01'",
      "r = common(v, 255, 0, 0, 9, 9) + b'\\x01'",
      // A plug-in object of a class nobody registered.
      "r = common(v, 12, 0, 0, 9, 9) + b'\\0\\0' + text(b'') + b'\\0' + struct.pack('<i', 0) + b'\\x01' + b'\\x01' + text(b'TEvil')",
  };
  for (const char* c : cases) {
    const std::vector<uint8_t> data =
        MakeFixture(std::string("v = b'P'\n") + c + "\nopen('fixture.vxv', 'wb').write(stream(v, 1.0, [], [r]))\n");
    ASSERT_FALSE(data.empty()) << c;
    EXPECT_FALSE(Load(v, data)) << c;
    EXPECT_EQ(Save(v), before) << c;
  }
  // The same helpers make a stream that is read, so the cases above fail for their
  // own reason.
  const std::vector<uint8_t> fine = MakeFixture(
      "v = b'P'\nr = common(v, 2, 0, 0, 9, 9) + b'\\x01'\nopen('fixture.vxv', 'wb').write(stream(v, 1.0, [], [r]))\n");
  EXPECT_TRUE(Load(v, fine));
  EXPECT_EQ(v->GetObjectsCount(), 1);
}

// Objects far from the origin are read wherever 32-bit arithmetic holds them, from a
// stream and through undo; only an objects file, whose image is sized by the objects'
// extent, refuses an extent no image could have.
TEST(VistrelVectStream, FarObjectsAreReadAndUndone) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  struct Case {
    int32_t L, T, R, B;
  };
  const Case cases[] = {
      {9000, 9000, 9100, 9050},             // on a picture of 10,000 x 10,000
      {-900000, 5, -899000, 60},            // far to the left
      {500000000, 400000000, 500000100, 400000100},
      {-(1 << 30) + 1, -(1 << 30) + 1, (1 << 30) - 1, (1 << 30) - 1},  // the widest that fits
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = MakeFixture(
        "v = b'P'\nr = common(v, 2, " + std::to_string(c.L) + ", " + std::to_string(c.T) + ", " + std::to_string(c.R) +
        ", " + std::to_string(c.B) + ") + b'\\x01'\nopen('fixture.vxv', 'wb').write(stream(v, 1.0, [], [r]))\n");
    ASSERT_TRUE(Load(v, data)) << c.L;
    ASSERT_EQ(v->GetObjectsCount(), 1) << c.L;
    const TVXVObject* o = v->GetObjectRecord(0);
    EXPECT_EQ(Rect(o->Left, o->Top, o->Right, o->Bottom), Rect(c.L, c.T, c.R, c.B));

    // Undo brings the far object back after it was moved and another was added.
    TVistrelProc* proc = v->GetProc();
    proc->SaveUndo(vxuObject);
    v->RemoveAllObjects();
    v->AddObject(MakeObject(vxokLine, 1, 1, 5, 5));
    proc->Undo(false);
    ASSERT_EQ(v->GetObjectsCount(), 1) << c.L;
    o = v->GetObjectRecord(0);
    EXPECT_EQ(Rect(o->Left, o->Top, o->Right, o->Bottom), Rect(c.L, c.T, c.R, c.B)) << c.L;
    EXPECT_EQ(o->Kind, vxokRectangle);
  }
}

// An undo step the view cannot read back says so, and the view stays as it was.
TEST(VistrelVectStream, AnUnreadableUndoStepRaises) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  v->AddObject(MakeObject(vxokRectangle, -2000000000, 0, 2000000000, 10));  // wider than 32 bits hold
  TVistrelProc* proc = v->GetProc();
  proc->SaveUndo(vxuObject);
  v->RemoveAllObjects();
  v->AddObject(MakeObject(vxokLine, 1, 1, 5, 5));
  const std::vector<uint8_t> before = Save(v);
  EXPECT_THROW(proc->Undo(false), EReadError);
  EXPECT_EQ(Save(v), before);
}

// An objects file gives its image the objects' extent: one larger than any image the
// library makes is refused before the view changes; a far but possible one is read.
TEST(VistrelVectStream, ObjectsFilesRefuseOnlyAnImpossibleImage) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  const std::string dir = TempDirForTest();
  struct Case {
    int32_t Right, Bottom;
    bool Read;
  };
  for (const Case c : {Case{9000, 9000, true}, Case{16000, 16000, true}, Case{20000, 20000, false},
                       Case{1000000, 2, true}, Case{1000000, 300, false}}) {
    TVectHost writer(120, 100);
    writer.View->AddObject(MakeObject(vxokRectangle, c.Right - 10, c.Bottom - 1, c.Right, c.Bottom));
    const String name = dir + "/far.vxv";
    writer.View->SaveObjectsToFile(name);
    v->RemoveAllObjects();
    v->AddObject(MakeObject(vxokLine, 1, 1, 5, 5));
    const std::vector<uint8_t> before = Save(v);
    EXPECT_EQ(v->LoadObjectsFromFile(name), c.Read) << c.Right << "x" << c.Bottom;
    if (c.Read) {
      ASSERT_EQ(v->GetObjectsCount(), 1);
      EXPECT_EQ(v->GetObjectRecord(0)->Right, c.Right);
    } else {
      EXPECT_EQ(Save(v), before);
    }
  }
  RemoveDir(dir);
}

// ---------------------------------------------------------------------------
// Plug-in objects and single records.

namespace {

// A plug-in class of the test: its data is a number and a word; it notes what the
// reader did with it and in which order.
class TTestPlugin : public TVXVPluginObject {
 public:
  int32_t Number = 0;
  String Word;
  std::vector<String> Calls;
  TVistrelVect* OwnerAtInit = nullptr;
  void Init() override {
    Calls.push_back("Init");
    OwnerAtInit = Owner;
  }
  void SaveToStream(TStream* Stream) override {
    Stream->WriteBuffer(&Number, 4);
    VXWriteStringToStream(Stream, Word);
  }
  void LoadFromStream(TStream* Stream) override {
    Calls.push_back("Load");
    Stream->ReadBuffer(&Number, 4);
    VXReadStringFromStream(Stream, Word);
  }
  std::unique_ptr<TVXVPluginObject> Clone() override {
    auto copy = std::make_unique<TTestPlugin>();
    copy->Number = Number;
    copy->Word = Word;
    copy->Calls = Calls;
    copy->OwnerAtInit = OwnerAtInit;
    copy->Owner = Owner;
    copy->Handle = Handle;
    return copy;
  }
  void Draw(TBitmap*, int32_t, int32_t, int32_t, int32_t, double, double, bool) override {}
};

void RegisterTestPlugin() {
  static const bool once = [] {
    VXRegisterPluginClass("TTestPlugin", [] { return std::make_unique<TTestPlugin>(); }, typeid(TTestPlugin));
    return true;
  }();
  (void)once;
}

TTestPlugin* PluginOf(TVistrelVect* V, int32_t hobj) {
  TVXVObject* r = V->GetObjectRecord(hobj);
  return r ? dynamic_cast<TTestPlugin*>(r->Plugin.get()) : nullptr;
}

}  // namespace

TEST(VistrelVectStream, RegisteredPluginObjectsAreReadBack) {
  RegisterTestPlugin();
  TVectHost a(120, 100), b(120, 100);
  TVXVObject rec = MakeObject(vxokPlugin, 2, 3, 40, 50);
  rec.Text = std::string("plug");
  auto plugin = std::make_unique<TTestPlugin>();
  plugin->Number = 4711;
  plugin->Word = "mirror";
  rec.Plugin = std::move(plugin);
  a.View->AddObject(rec);
  // An object after the plug-in's own data is read from where that data ends.
  a.View->AddObject(MakeObject(vxokEllipse, 7, 8, 9, 10));
  const std::vector<uint8_t> data = Save(a.View);
  ASSERT_TRUE(Load(b.View, data));
  ASSERT_EQ(b.View->GetObjectsCount(), 2);
  TTestPlugin* p = PluginOf(b.View, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Number, 4711);
  EXPECT_EQ(p->Word, "mirror");
  // Made from the registry, given its view, initialised, then read.
  EXPECT_EQ(p->Calls, (std::vector<String>{"Init", "Load"}));
  EXPECT_EQ(p->OwnerAtInit, b.View);
  EXPECT_EQ(p->Owner, b.View);
  EXPECT_EQ(p->OwnerRecord, b.View->GetObjectRecord(0));
  EXPECT_EQ(p->Handle, 0);
  EXPECT_EQ(b.View->GetObjectText(0), "plug");
  EXPECT_EQ(b.View->GetObjectRecord(1)->Kind, vxokEllipse);
  EXPECT_EQ(b.View->GetObjectRecord(1)->Right, 9);
  EXPECT_EQ(Save(b.View), data);

  // The same record built by hand: the class name and the object's own data follow
  // the record's fields.
  const std::vector<uint8_t> hand = MakeFixture(
      "v = b'P'\n"
      "r = common(v, 12, 0, 0, 9, 9) + b'\\0\\0' + text(b'') + b'\\0' + struct.pack('<i', 0) + b'\\x01'"
      " + b'\\x01' + text(b'TTestPlugin') + struct.pack('<i', -5) + text(b'hand')\n"
      "e = common(v, 3, 1, 1, 4, 4) + b'\\x01'\n"
      "open('fixture.vxv', 'wb').write(stream(v, 1.0, [], [r, e]))\n");
  ASSERT_FALSE(hand.empty());
  ASSERT_TRUE(Load(b.View, hand));
  ASSERT_EQ(b.View->GetObjectsCount(), 2);
  ASSERT_NE(PluginOf(b.View, 0), nullptr);
  EXPECT_EQ(PluginOf(b.View, 0)->Number, -5);
  EXPECT_EQ(PluginOf(b.View, 0)->Word, "hand");
  EXPECT_EQ(b.View->GetObjectRecord(1)->Kind, vxokEllipse);

  // Data that claims more than the records hold refuses the whole stream.
  const std::vector<uint8_t> before = Save(b.View);
  const std::vector<uint8_t> longer = MakeFixture(
      "v = b'P'\n"
      "r = common(v, 12, 0, 0, 9, 9) + b'\\0\\0' + text(b'') + b'\\0' + struct.pack('<i', 0) + b'\\x01'"
      " + b'\\x01' + text(b'TTestPlugin') + struct.pack('<i', 1) + struct.pack('<i', 1000)\n"
      "open('fixture.vxv', 'wb').write(stream(v, 1.0, [], [r]))\n");
  ASSERT_FALSE(longer.empty());
  EXPECT_FALSE(Load(b.View, longer));
  EXPECT_EQ(Save(b.View), before);
}

// The records are inflated as they are read: a plug-in's own data reaches past what
// was inflated before it, whether the data is long or starts late in the records.
TEST(VistrelVectStream, PluginDataBeyondTheFirstInflatedBytesIsReadBack) {
  RegisterTestPlugin();
  TVectHost a(120, 100), b(120, 100);
  for (int i = 0; i < 2; ++i) {
    TVXVObject rec = MakeObject(vxokPlugin, 2, 3, 40, 50);
    auto plugin = std::make_unique<TTestPlugin>();
    plugin->Number = 10 + i;
    for (int k = 0; k < 30000; ++k) plugin->Word += IntToStr(k * (i + 1));
    rec.Plugin = std::move(plugin);
    a.View->AddObject(rec);
  }
  const std::vector<uint8_t> data = Save(a.View);
  ASSERT_TRUE(Load(b.View, data));
  ASSERT_EQ(b.View->GetObjectsCount(), 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(PluginOf(b.View, i), nullptr);
    EXPECT_EQ(PluginOf(b.View, i)->Number, 10 + i);
    EXPECT_EQ(PluginOf(b.View, i)->Word, PluginOf(a.View, i)->Word);
  }
}

TEST(VistrelVectStream, OneRecordIsReadFromAStreamByItsVersion) {
  TVectHost h(120, 100);
  TVistrelVect* v = h.View;
  // A rectangle of version 'P', a group of two of version 'O' and a damaged record.
  const std::vector<uint8_t> records = MakeFixture(
      "rect = common(b'P', 2, 1, 2, 30, 40, name=b'box') + b'\\x01'\n"
      "w = b'O'\n"
      "group = common(w, 0, 0, 0, 0, 0) + struct.pack('<i', 2) + b'\\x01'"
      " + common(w, 3, 5, 5, 9, 9) + b'\\x01' + common(w, 2, 6, 6, 8, 8) + b'\\x01'\n"
      "open('fixture.vxv', 'wb').write(rect + group + common(b'P', 2, 0, 0, 9, 9)[:10])\n");
  ASSERT_FALSE(records.empty());
  TMemoryStream s;
  s.WriteBuffer(records.data(), static_cast<int64_t>(records.size()));
  s.SetPosition(0);
  EXPECT_EQ(v->LoadObjectFromStream(&s, 'P'), 0);
  EXPECT_EQ(v->GetObjectsCount(), 1);
  EXPECT_EQ(v->GetObjectRecord(0)->Kind, vxokRectangle);
  EXPECT_EQ(*v->GetObjectRecord(0)->Name, "box");
  const int64_t afterRect = s.GetPosition();
  EXPECT_EQ(v->LoadObjectFromStream(&s, 'O'), VXGroupHandle);
  ASSERT_EQ(v->GetObjectsCount(), 3);
  EXPECT_EQ(v->GetObjectRecord(1)->Kind, vxokEllipse);
  EXPECT_EQ(v->GetObjectRecord(2)->Kind, vxokRectangle);
  const int64_t beforeDamage = s.GetPosition();
  EXPECT_GT(beforeDamage, afterRect);
  EXPECT_EQ(records.size() - static_cast<size_t>(beforeDamage), 10u);
  EXPECT_EQ(v->LoadObjectFromStream(&s, 'P'), VXNoHandle);
  EXPECT_EQ(s.GetPosition(), beforeDamage);
  EXPECT_EQ(v->GetObjectsCount(), 3);
  // A version outside '1'..'P' reads nothing.
  s.SetPosition(0);
  EXPECT_EQ(v->LoadObjectFromStream(&s, 'Q'), VXNoHandle);
  EXPECT_EQ(v->GetObjectsCount(), 3);
}
