// EMF paths and curves played on our device context: figures recorded between the
// path bracket are filled, stroked or made the clip region, extended pens draw with
// their own width and ends (and a selected one outlives its deletion), several
// polygons fill by the fill mode, and the page
// mapping (map mode, window and viewport) places what is drawn; each by exact areas.
#include <gtest/gtest.h>

#include <vector>

#include "metafile_testutil.h"

namespace {

using namespace mftest;

using TRecord = std::vector<int32_t>;

// A record of 16-bit points after a bounds rectangle and the count (type 85 to 89).
TRecord Points16(int32_t Type, const std::vector<TPoint>& Points) {
  TRecord r{Type, 0, 0, 0, 0, 0, static_cast<int32_t>(Points.size())};
  for (const TPoint& p : Points) r.push_back(static_cast<int32_t>((p.X & 0xFFFF) | (static_cast<uint32_t>(p.Y) << 16)));
  r[1] = static_cast<int32_t>(r.size() * 4);
  return r;
}

// A POLYPOLYGON16 record of the polygons.
TRecord PolyPolygon16(const std::vector<std::vector<TPoint>>& Polys) {
  TRecord r{91, 0, 0, 0, 0, 0, static_cast<int32_t>(Polys.size()), 0};
  for (const auto& p : Polys) {
    r.push_back(static_cast<int32_t>(p.size()));
    r[7] += static_cast<int32_t>(p.size());
  }
  for (const auto& p : Polys)
    for (const TPoint& q : p) r.push_back(static_cast<int32_t>((q.X & 0xFFFF) | (static_cast<uint32_t>(q.Y) << 16)));
  r[1] = static_cast<int32_t>(r.size() * 4);
  return r;
}

const TRecord kRedBrush{39, 24, 1, 0, 0x0000FF, 0}, kSelectRed{37, 12, 1}, kNullPen{37, 12, static_cast<int32_t>(0x80000008)};
const TRecord kBegin{59, 8}, kEnd{60, 8}, kClose{61, 8}, kAbort{68, 8}, kEof{14, 20, 0, 0, 20};
const TRecord kFill{62, 24, 0, 0, 63, 47}, kStrokeAndFill{63, 24, 0, 0, 63, 47}, kStroke{64, 24, 0, 0, 63, 47};

// The rectangle (10,10)-(60,40) as a closed figure of the path.
std::vector<TRecord> RectFigure() {
  return {kBegin, {27, 16, 10, 10}, Points16(89, {{60, 10}, {60, 40}, {10, 40}}), kClose, kEnd};
}

std::vector<TRecord> Join(std::initializer_list<std::vector<TRecord>> Parts) {
  std::vector<TRecord> all;
  for (const auto& p : Parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(MetafilePaths, FiguresAreFilledStrokedAndClipped) {
  struct Case {
    const char* Name;
    std::vector<TRecord> Records;
    int Red;
  };
  const std::vector<Case> cases{
      {"fill", Join({{kRedBrush, kSelectRed, kNullPen}, RectFigure(), {kFill}}), 50 * 30},
      // The default black pen outlines the figure over the fill, one pixel wide.
      {"stroke and fill", Join({{kRedBrush, kSelectRed}, RectFigure(), {kStrokeAndFill}}), 49 * 29},
      {"stroke only", Join({{kRedBrush, kSelectRed}, RectFigure(), {kStroke}}), 0},
      {"clip", Join({{kRedBrush, kSelectRed, kNullPen}, RectFigure(), {{67, 12, RGN_COPY}, {43, 24, -5, -5, 70, 60}}}), 50 * 30},
      {"aborted", Join({{kRedBrush, kSelectRed, kNullPen}, RectFigure(), {kAbort, kFill}}), 0},
      {"widened", Join({{kRedBrush, kSelectRed}, RectFigure(), {{66, 8}, kFill}}), 51 * 31 - 49 * 29},
      // The rectangle's sides as Béziers whose control points lie on them, from the
      // current position and from a point of their own.
      {"beziers", Join({{kRedBrush, kSelectRed, kNullPen, kBegin, {27, 16, 10, 10}},
                        {Points16(88, {{20, 10}, {50, 10}, {60, 10}, {60, 20}, {60, 30}, {60, 40}})},
                        {Points16(88, {{50, 40}, {20, 40}, {10, 40}}), kClose, kEnd, kFill}}),
       50 * 30},
      {"separate beziers", Join({{kRedBrush, kSelectRed, kNullPen, kBegin},
                                 {Points16(85, {{10, 10}, {30, 10}, {40, 10}, {60, 10}, {60, 30}, {60, 35}, {60, 40}, {30, 40}, {20, 40}, {10, 40}})},
                                 {kClose, kEnd, kFill}}),
       50 * 30},
      {"polygons with a hole", {kRedBrush, kSelectRed, kNullPen,
                                PolyPolygon16({{{5, 5}, {55, 5}, {55, 45}, {5, 45}}, {{15, 15}, {35, 15}, {35, 35}, {15, 35}}})},
       50 * 40 - 20 * 20},
  };
  for (const Case& c : cases) {
    std::vector<TRecord> records = c.Records;
    records.push_back(kEof);
    EXPECT_EQ(Ink(Emf(0, 0, 63, 47, records), RGB(255, 0, 0)).Area, c.Red) << c.Name;
  }
}

TEST(MetafilePaths, ExtendedPensDrawWithTheirWidthAndEnds) {
  // EXTCREATEPEN: index, four offsets of no pattern, style, width, brush style, colour, hatch, no dashes.
  auto pen = [](int32_t Style, int32_t Width, int32_t BrushStyle) {
    return TRecord{95, 52, 2, 0, 0, 0, 0, Style, Width, BrushStyle, 0xFF0000, 0, 0};
  };
  const TRecord select{37, 12, 2}, line{27, 16, 10, 20}, to{54, 16, 50, 20};
  struct Case {
    const char* Name;
    std::vector<TRecord> Records;
    int Blue;
  };
  const int geometricFlat = PS_GEOMETRIC | PS_ENDCAP_FLAT, geometricSquare = PS_GEOMETRIC | PS_ENDCAP_SQUARE;
  for (const Case& c : std::vector<Case>{
           {"flat ends", {pen(geometricFlat, 4, BS_SOLID), select, line, to}, 40 * 4},
           {"square ends", {pen(geometricSquare, 4, BS_SOLID), select, line, to}, 44 * 4},
           {"in a path", {pen(geometricFlat, 4, BS_SOLID), select, kBegin, line, to, kEnd, kStroke}, 40 * 4},
           {"cosmetic", {pen(PS_SOLID, 4, BS_SOLID), select, line, to}, 40},
           {"hollow brush", {pen(geometricFlat, 4, BS_NULL), select, line, to}, 0},
           // GDI does not delete a selected pen: it goes on drawing.
           {"deleted while selected", {pen(geometricFlat, 4, BS_SOLID), select, {40, 12, 2}, line, to}, 40 * 4},
       }) {
    std::vector<TRecord> records = c.Records;
    records.push_back(kEof);
    EXPECT_EQ(Ink(Emf(0, 0, 63, 47, records), RGB(0, 0, 255)).Area, c.Blue) << c.Name;
  }
}

TEST(MetafilePaths, ThePageMappingPlacesTheDrawing) {
  const TRecord rect{43, 24, 1000, 1000, 6000, 4000};
  struct Case {
    const char* Name;
    std::vector<TRecord> Mapping;
    TRect Box;
  };
  // A pen-less rectangle leaves out its right column and bottom row.
  for (const Case& c : std::vector<Case>{
           // Window 6400 x 4800 shown in a 32 x 24 viewport: the top-left quarter.
           {"anisotropic", {{17, 12, 8}, {9, 16, 6400, 4800}, {11, 16, 32, 24}}, TRect{5, 5, 29, 19}},
           {"viewport moved", {{17, 12, 8}, {9, 16, 6400, 4800}, {11, 16, 32, 24}, {12, 16, 20, 10}}, TRect{25, 15, 49, 29}},
           {"window moved", {{17, 12, 8}, {9, 16, 6400, 4800}, {10, 16, 1000, 1000}, {11, 16, 64, 48}}, TRect{0, 0, 49, 29}},
           {"scaled viewport", {{17, 12, 8}, {9, 16, 6400, 4800}, {11, 16, 64, 48}, {31, 24, 1, 2, 1, 2}}, TRect{5, 5, 29, 19}},
           // Without a scaling map mode the window and viewport extents do nothing.
           {"text mode", {{9, 16, 6400, 4800}, {11, 16, 32, 24}}, TRect{}},
       }) {
    std::vector<TRecord> records{kRedBrush, kSelectRed, kNullPen};
    records.insert(records.end(), c.Mapping.begin(), c.Mapping.end());
    records.insert(records.end(), {rect, kEof});
    const TInk ink = Ink(Emf(0, 0, 63, 47, records), RGB(255, 0, 0));
    EXPECT_EQ(ink.Area, c.Box.Width() * c.Box.Height()) << c.Name;
    if (ink.Area > 0) {
      EXPECT_EQ(ink.Box, c.Box) << c.Name;
    }
  }
}

TEST(MetafilePaths, HostilePathRecordsAreHarmless) {
  std::vector<TRecord> hostile{
      Points16(88, {{1, 1}}),                                    // a curve of one point
      {88, 28, 0, 0, 0, 0, 0x7FFFFFFF},                          // a count past the record
      {91, 40, 0, 0, 0, 0, 2, 3, 1, 5},                          // counts that do not add up
      {91, 36, 0, 0, 0, 0, static_cast<int32_t>(0x80000000), 1, 0},  // a huge number of polygons
      {95, 52, 2, 0, 0, 0, 0, PS_GEOMETRIC | 0xF0FF, 0x7FFFFFFF, BS_SOLID, 0, 0, 100},  // a bad style and width
      {58, 12, 0}, {58, 12, 0x7F800000},                          // miter limits of 0 and infinity
      {67, 12, 77},                                              // an unknown clip mode
      {17, 12, 99}, {9, 16, 0, 0}, {31, 24, 1, 0, 1, 0},         // a bad map mode, a zero window, zero divisors
      kFill, kStroke, kEnd, kClose, kBegin, kBegin,               // out of order, and a bracket left open
  };
  std::vector<TRecord> records{kRedBrush, kSelectRed};
  for (const TRecord& h : hostile) {
    records.push_back(h);
    records.insert(records.end(), {{27, 16, 0, 0}, {54, 16, 30000, 30000}});
  }
  records.push_back(kEof);
  TTestDC t(64, 48);
  PlayMetafile(t.DC, Emf(0, 0, 63, 47, records), TRect{0, 0, 64, 48});
  // The bracket left open is not left to the caller.
  EXPECT_FALSE(EndPath(t.DC));
  EXPECT_TRUE(LineTo(t.DC, 10, 10));
}

}  // namespace
