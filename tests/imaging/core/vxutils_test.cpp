// Shared utility routines: number text, Base64 against coreutils, the quicksort's
// pivot rule, bits, powers, geometry, directories and the window-service seam.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

#include "clipbrd.h"
#include "controls.h"
#include "forms.h"
#include "uibackend.h"
#include "vxutils.h"
#include "testtools.h"

namespace {
// Runs a shell command and returns what it printed.
String Capture(const String& cmd) {
  return CaptureCommand(cmd);
}

// Switches to a locale with a decimal comma when the machine has one.
struct CommaLocale {
  // The initializer runs before the constructor body, so the present locale is read before the
  // switch. It is copied into a String because later setlocale calls may overwrite the buffer
  // returned here.
  String old = setlocale(LC_ALL, nullptr);
  CommaLocale() {
    // The first locale installed on the machine wins. When none is, every call returns null, the
    // locale stays as it was, and the test still runs but proves less.
    for (const char* l : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"})
      if (setlocale(LC_ALL, l)) break;
  }
  ~CommaLocale() { setlocale(LC_ALL, old.c_str()); }
};
}  // namespace

TEST(VXUtilsText, FloatTextIgnoresTheLocale) {
  CommaLocale comma;
  struct Case { double v; const char* text; };
  // The cases fix 15 significant digits: 0.1 + 0.2 is stored as 0.30000000000000004 and must print
  // as 0.3. They also pin the switch to an exponent, at 1e15 for large values and below 0.0001 for
  // small ones.
  for (Case c : {Case{2.5, "2.5"}, {0.1 + 0.2, "0.3"}, {-1234.5678, "-1234.5678"}, {1e15, "1E15"}, {1e14, "100000000000000"},
                 {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.0 / 3, "0.333333333333333"}, {0, "0"}, {-2.5e-20, "-2.5E-20"}}) {
    EXPECT_EQ(VXFloatToStrDot(c.v), c.text) << c.v;
  }
  // Parsing takes a comma as the decimal separator and ignores surrounding blanks. Text that is no
  // number, including one with two commas, yields the default, here -1.
  EXPECT_DOUBLE_EQ(VXStrToFloatDef("1,5", -1), 1.5);
  EXPECT_DOUBLE_EQ(VXStrToFloatDef(" 2.25 ", -1), 2.25);
  EXPECT_DOUBLE_EQ(VXStrToFloatDef("abc", -1), -1);
  EXPECT_DOUBLE_EQ(VXStrToFloatDef("1,5,5", -1), -1);
}

TEST(VXUtilsBase64, GroupsFollowRfc4648) {
  const uint8_t src[3] = {'M', 'a', 'n'};
  // The fifth byte stays zero and ends the string, since a group fills four characters.
  char d[5] = {};
  const uint8_t one[3] = {'M', 0, 0}, two[3] = {'M', 'a', 0};
  // The bytes 4D 61 6E split into the six-bit values 19, 22, 5 and 46, which are T, W, F and u.
  // With fewer source bytes the missing characters become "=".
  VXBase64EncodeGroup(src, d, 3);
  EXPECT_STREQ(d, "TWFu");
  VXBase64EncodeGroup(two, d, 2);
  EXPECT_STREQ(d, "TWE=");
  VXBase64EncodeGroup(one, d, 1);
  EXPECT_STREQ(d, "TQ==");
}

TEST(VXUtilsBase64, StreamMatchesCoreutils) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  char dir[] = "/tmp/tarnwick-b64-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  String file = String(dir) + "/data.bin";
  // A line of 76 characters holds 19 groups, or 57 bytes. The sizes 56, 57 and 58 therefore lie
  // around one full line, and 114 fills exactly two.
  for (size_t size : {0u, 3u, 4u, 56u, 57u, 58u, 114u, 1000u, 40000u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    TMemoryStream in;
    in.WriteBuffer(data.data(), static_cast<int64_t>(size));
    in.SaveToFile(file);
    // Encoding begins at the stream's current position, which writing left at the end. Without the
    // rewind there would be nothing to encode.
    in.SetPosition(0);
    TStringStream out;
    VXBase64EncodeStream(&in, &out, 76);
    EXPECT_EQ(out.DataString(), Capture("base64 -w 76 '" + file + "'")) << size;
  }
  // The file goes first because rmdir removes only an empty directory.
  unlink(file.c_str());
  rmdir(dir);
}

TEST(VXUtilsBase64, StartsAtThePositionAndHonoursShortLines) {
  TStringStream in("xyzMan");
  in.SetPosition(3);
  TStringStream out;
  VXBase64EncodeStream(&in, &out, 10);  // 2.5 groups: a line ends after 3
  EXPECT_EQ(out.DataString(), "TWFu\n");
  TStringStream in2("abcdefghijklm");
  in2.SetPosition(0);
  TStringStream out2;
  // Eight characters are two groups, so a line takes 6 bytes. The 13 bytes split into 6, 6 and 1,
  // and the short last line also ends with a line break.
  VXBase64EncodeStream(&in2, &out2, 8);
  EXPECT_EQ(out2.DataString(), "YWJjZGVm\nZ2hpamts\nbQ==\n");
}

TEST(VXUtilsSort, PivotIsFollowedThroughExchanges) {
  std::vector<int> v{3, 1, 2};
  std::vector<std::pair<int, int>> swaps;
  // The sort sees only indices; both callbacks reach the values through a reference to v. That
  // lets the same cmp serve the random arrays below once they are assigned to v.
  auto cmp = [&](int32_t i, int32_t j) { return v[size_t(i)] - v[size_t(j)]; };
  auto xch = [&](int32_t i, int32_t j) { swaps.emplace_back(i, j); std::swap(v[size_t(i)], v[size_t(j)]); };
  // The middle index 1 is the pivot. Exchanging 0 and 1 gives {1, 3, 2} and carries the pivot to
  // index 0. The remaining range 1 to 2 then needs one exchange, which gives {1, 2, 3}.
  VXQuickSort(3, cmp, xch);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  // The first pass moves the pivot (value 1) from index 1 to 0 and must follow it;
  // comparing against the stale index would pair other elements.
  EXPECT_EQ(swaps, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));

  int calls = 0;
  auto counting = [&](int32_t, int32_t) { ++calls; return 0; };
  // Both callbacks raise the same counter, so zero shows that lists of no or one element cause
  // neither a comparison nor an exchange.
  VXQuickSort(0, counting, [&](int32_t, int32_t) { ++calls; });
  VXQuickSort(1, counting, [&](int32_t, int32_t) { ++calls; });
  EXPECT_EQ(calls, 0);

  std::mt19937 rng(3);
  for (int n : {2, 5, 17, 100, 1000}) {
    std::vector<int> a(static_cast<size_t>(n));
    for (int& x : a) x = static_cast<int>(rng() % 10);  // many duplicates
    std::vector<int> want = a;
    // Equal integers cannot be told apart, so std::sort is a valid reference although quicksort
    // need not keep equal elements in order.
    std::sort(want.begin(), want.end());
    v = a;
    VXQuickSort(n, cmp, [&](int32_t i, int32_t j) { std::swap(v[size_t(i)], v[size_t(j)]); });
    EXPECT_EQ(v, want) << n;
  }
}

TEST(VXUtilsBits, MasksSwapsAndCounts) {
  struct EndBit { uint32_t v; int32_t want; };
  // A single set bit gives its own index, so 256 gives 8. A run of bits gives the index just above
  // its top bit: 0x7C00 ends at bit 14 and gives 15. Zero has no bit and gives -1.
  for (EndBit c : {EndBit{0, -1}, {1, 0}, {256, 8}, {255, 8}, {0x7C00, 15}, {16, 4}, {3, 2}, {0xF800, 16}, {0x80000000u, 31}})
    EXPECT_EQ(VXMaskEndBit(c.v), c.want) << c.v;
  struct BitCount { uint32_t v; int32_t want; };
  for (BitCount c : {BitCount{0x07E0, 6}, {0, 0}, {0xF800, 5}, {0xFF000000u, 8}, {0x80000000u, 0}, {0xFFFFFFFFu, 32}})
    EXPECT_EQ(VXMaskBitCount(c.v), c.want) << c.v;
  EXPECT_EQ(VXSwapWordIf(0x1234, true), 0x3412);
  // The conditional swap cuts its result to 16 bits even when it does not swap, whereas VXSwapWord
  // below keeps the upper half and exchanges only the two low bytes.
  EXPECT_EQ(VXSwapWordIf(0xAB1234, false), 0x1234);
  EXPECT_EQ(VXSwapDWordIf(0x04030201, true), 0x01020304u);
  EXPECT_EQ(VXSwapWord(0xAABB1234), 0xAABB3412u);
  uint8_t b = 0x01;
  VXReverseBits(b);
  EXPECT_EQ(b, 0x80);
  uint32_t w = 0x00000003;
  VXReverseBits32(w);
  EXPECT_EQ(w, 0xC0000000u);
  const std::pair<TPixelFormat, int32_t> bits[] = {
      {TPixelFormat::pfDevice, 0}, {TPixelFormat::pf1bit, 1},   {TPixelFormat::pf4bit, 4},
      {TPixelFormat::pf8bit, 8},   {TPixelFormat::pf15bit, 15}, {TPixelFormat::pf16bit, 16},
      {TPixelFormat::pf24bit, 24}, {TPixelFormat::pf32bit, 32}, {TPixelFormat::pfCustom, 0}};
  for (auto [f, n] : bits) EXPECT_EQ(VXPixelFormatBits(f), n) << n;
  // Rows are padded to a multiple of 4 bytes: 3 bits need 1 byte and take 4, and 75 bits need 10
  // bytes and take 12. A format of 0 bits has no row length.
  EXPECT_EQ(VXPixelFormatRowLength(3, TPixelFormat::pf1bit), 4);
  EXPECT_EQ(VXPixelFormatRowLength(5, TPixelFormat::pf15bit), 12);
  EXPECT_EQ(VXPixelFormatRowLength(5, TPixelFormat::pfDevice), 0);
  EXPECT_EQ(VXColorCount(8, 3), 16777216u);
  // Four samples of 8 bits would be 2 to the 32nd, which does not fit the unsigned 32-bit result
  // and comes out as 0. A caller must not read that as no colours. In the next case 33 bits act
  // like 33 modulo 32, or 1.
  EXPECT_EQ(VXColorCount(8, 4), 0u);
  EXPECT_EQ(VXColorCount(33, 1), 2u);
  EXPECT_EQ(VXURLKind("HTTPS://example.org"), 2);
  EXPECT_EQ(VXURLKind("http://x"), 1);
  EXPECT_EQ(VXURLKind("Ftp://x"), 3);
  EXPECT_EQ(VXURLKind("file:///tmp/a.png"), 0);
  EXPECT_EQ(VXWindowsVersionCode(2, 6, 1), 0);
  EXPECT_EQ(VXWindowsVersionCode(1, 4, 90), 3);
  EXPECT_EQ(VXWindowsVersion(), 6);
}

TEST(VXUtilsPower, IntegralFractionalAndZero) {
  EXPECT_DOUBLE_EQ(double(VXIntPower(2, 10)), 1024);
  EXPECT_DOUBLE_EQ(double(VXIntPower(2, -2)), 0.25);
  EXPECT_DOUBLE_EQ(double(VXIntPower(7, 0)), 1);
  EXPECT_DOUBLE_EQ(double(VXPower(0, 2.5)), 0);
  EXPECT_DOUBLE_EQ(double(VXPower(-2, 3)), -8);
  EXPECT_NEAR(double(VXPower(2, 0.5)), std::sqrt(2.0), 1e-15);
  // A negative base is accepted with an integral exponent, as in the cube of -2 above, but a
  // fractional one has no real result and raises the exception.
  EXPECT_THROW(VXPower(-2, 0.5), EInvalidOp);
  struct Case { double b, e, want; };
  // The exponent 3e9 does not fit a signed 32-bit integer, so this case covers integral values too
  // large for an int conversion. Zero to the power of zero counts as 1.
  for (Case c : {Case{0, 0, 1}, {0, 3, 0}, {3, 1, 3}, {3, 2, 9}, {4, -1, 0.25}, {2, -2, 0.25}, {2, 5, 32}, {2, -3, 0.125},
                 {9, 0.5, 3}, {0, 3e9, 0}})
    EXPECT_NEAR(VXFastPower(c.b, c.e), c.want, 1e-12) << c.b << "^" << c.e;
}

TEST(VXUtilsGeometry, SnapRelationsAndDistances) {
  struct Snap { int32_t x, y, wx, wy; };
  for (Snap s : {Snap{100, 10, 100, 0}, {10, 100, 0, 100}, {100, 90, 100, 100}, {-100, -90, -90, -90}, {-100, 90, -100, 100}, {90, -100, 100, -100}}) {
    // The end point is changed in place, so it is copied first and the messages can still name the
    // input. (100, 10) lies about 6 degrees off the axis and becomes horizontal, while (100, 90)
    // lies about 42 degrees off and becomes diagonal.
    int32_t x = s.x, y = s.y;
    VXSnapLine45(0, 0, x, y);
    EXPECT_EQ(x, s.wx) << s.x << "," << s.y;
    EXPECT_EQ(y, s.wy) << s.x << "," << s.y;
  }
  EXPECT_EQ(VXRectRelation(0, 0, 10, 10, 2, 2, 5, 5), 2);
  EXPECT_EQ(VXRectRelation(0, 0, 10, 10, 5, 5, 20, 20), 1);
  // Zero does not mean that the rectangles are apart: here the second one surrounds the first. The
  // result is 2 when the second lies within the first and 1 when it reaches out of it.
  EXPECT_EQ(VXRectRelation(0, 0, 10, 10, -5, -5, 20, 20), 0);
  // The first box is given with its larger corner first, so the corners may come in either order.
  EXPECT_TRUE(VXBoxesOverlap(20, 20, 10, 10, 0, 0, 10, 10));  // touching counts
  EXPECT_FALSE(VXBoxesOverlap(11, 0, 20, 5, 0, 0, 10, 10));
  EXPECT_TRUE(VXPointInBox(5, 5, 10, 10, 0, 0));
  EXPECT_DOUBLE_EQ(VXDistanceToSegment(0, 0, 10, 0, 20, 0), 10);
  // The nearer end is 49980 away, yet the result is 1000000, the value also returned for a
  // polyline without a segment. Callers should read it as out of reach, not as a measured
  // distance.
  EXPECT_DOUBLE_EQ(VXDistanceToSegment(50000, 0, 10, 0, 20, 0), 1000000);
  EXPECT_DOUBLE_EQ(VXDistanceToSegment(15, 7, 10, 0, 20, 0), 7);
  // Far-apart ends whose squares overflow 32 bits.
  EXPECT_DOUBLE_EQ(VXDistanceToSegment(0, 30000, -40000, 0, 40000, 0), 30000);
  TPoint line[2] = {{0, 0}, {10, 0}};
  EXPECT_DOUBLE_EQ(VXDistanceToPolyline(5, 4, line, 2, 0, 0, 0, 0, 2, 2), 4);
  EXPECT_DOUBLE_EQ(VXDistanceToPolyline(5, 4, line, 1, 0, 0, 0, 0, 1, 1), 1000000);
  EXPECT_DOUBLE_EQ(VXDistanceToPolyline(5, 4, line, 0, 0, 0, 0, 0, 1, 1), 1000000);
}

TEST(VXUtilsGeometry, PolygonsCurvesAndRotation) {
  // The last point does not repeat the first; the closing edge is implied.
  std::vector<TPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(VXPointInPolygon(5, 5, square));
  EXPECT_FALSE(VXPointInPolygon(15, 5, square));
  // Scaling by 2 stretches the square to 20 units, which takes in (15, 15); at scale 1 the same
  // point is outside.
  EXPECT_TRUE(VXPointInScaledPolygon(15, 15, square.data(), 4, 0, 0, 0, 0, 2, 2));
  EXPECT_FALSE(VXPointInScaledPolygon(15, 15, square.data(), 4, 0, 0, 0, 0, 1, 1));

  TPoint pts[2];
  // The start point is not written and the last point written is the end of the curve, so a count
  // of 1 yields only (10, 0).
  VXBezierPoints({0, 0}, {0, 10}, {10, 10}, {10, 0}, pts, 1);
  EXPECT_EQ(pts[0], (TPoint{10, 0}));
  VXBezierPoints({0, 0}, {0, 10}, {10, 10}, {10, 0}, pts, 2);
  EXPECT_EQ(pts[0], (TPoint{5, 8}));  // (5, 7.5): halves go to even
  EXPECT_EQ(pts[1], (TPoint{10, 0}));

  std::vector<TPoint> p{{10, 0}};
  // The y axis points down, so a positive angle turns counterclockwise as seen on the screen.
  VXRotatePoints(p, 0, 0, 90);
  EXPECT_EQ(p[0], (TPoint{0, -10}));
}

TEST(VXUtilsFiles, ForceDirectoriesAndFileSize) {
  char base[] = "/tmp/tarnwick-dirs-XXXXXX";
  ASSERT_TRUE(mkdtemp(base));
  String deep = String(base) + "/one/two/";
  VXForceDirectories(deep);
  EXPECT_TRUE(VXDirExists(String(base) + "/one/two"));
  EXPECT_THROW(VXForceDirectories(""), Exception);
  String file = String(base) + "/one/f";
  FILE* f = fopen(file.c_str(), "w");
  fputs("12345", f);
  fclose(f);
  EXPECT_EQ(VXGetFileSize(file), 5);
  EXPECT_EQ(VXGetFileSize(String(base) + "/none"), -1);
  // A directory gives -1 just like a missing file, so -1 means there is no file to measure, while
  // an empty file would be 0.
  EXPECT_EQ(VXGetFileSize(String(base)), -1);
  try {
    VXForceDirectories(file + "/below");  // a file stands in the way
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot Create Directory");
  }
  EXPECT_EQ(system(("rm -rf '" + String(base) + "'").c_str()), 0);
}

TEST(VXUtilsWindows, MouseClipboardAndCentringThroughTheWindowSystem) {
  UIBackend();
  THeadlessBackend* headless = HeadlessBackend();
  if (!headless) GTEST_SKIP() << "needs the headless backend";
  HWND w = CreateWindowEx(0, "", WS_POPUP, 5, 5, 400, 300, nullptr, 0, DefWindowProc);
  ShowWindow(w, SW_SHOW);
  ProcessPending();
  headless->MouseDown(w, 10, 10);
  // The injected press is only queued until the pending messages run, so the state is read after
  // this call.
  ProcessPending();
  EXPECT_TRUE(VXIsPrimaryMouseDown());
  headless->MouseUp(w, 10, 10);
  ProcessPending();
  EXPECT_FALSE(VXIsPrimaryMouseDown());

  VXCenterWindow(w);
  TRect r;
  ASSERT_TRUE(GetWindowRect(w, r));
  TSize screen = headless->GetScreenSize();
  // The spare width is halved, but only a third of the spare height goes above the window. On a
  // 1024 x 768 screen that gives (312, 156).
  EXPECT_EQ(r, Bounds((screen.cx - 400) / 2, (screen.cy - 300) / 3, 400, 300));
  HWND hooked = nullptr;
  VXCenterWindowHook = [&](HWND h) { hooked = h; };
  VXCenterWindow(w);
  EXPECT_EQ(hooked, w);
  // The hook outlives this test and refers to the local variable hooked, so a later call would
  // write to a dead variable if it stayed set.
  VXCenterWindowHook = nullptr;

  ASSERT_TRUE(VXOpenClipboard());
  Clipboard()->SetAsText("reflection");
  Clipboard()->Close();
  EXPECT_EQ(Clipboard()->GetAsText(), "reflection");

  TWinControl* none = nullptr;
  EXPECT_EQ(VXGetOwnerWindow(none), nullptr);
  TComponent plain(nullptr);
  EXPECT_EQ(VXGetOwnerWindow(&plain), nullptr);
  auto form = std::make_unique<TForm>(nullptr);
  auto* owned = new TComponent(form.get());
  // The lookup must not create the form's window. GetHandle below does that, so this check has to
  // come before it.
  EXPECT_EQ(VXGetOwnerWindow(owned), nullptr);  // no window yet
  HWND h = form->GetHandle();
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(VXGetOwnerWindow(owned), h);
  DestroyWindow(w);
}
