// Editing vector objects with the mouse: drawing by drag and click, the square
// constraint, selection by click and rubber band, moving and resizing by grips,
// polylines and their points, angles, undo snapshots, measuring, and in-place text
// editing of captions and memos, all driven through the headless window system.
#include <gtest/gtest.h>

#include <cmath>

#include "pyoracle.h"
#include "vxutils.h"
#include "vect_testutil.h"
#include "vxcodepage.h"

namespace {

struct TEditHost : TVectHost {
  TEditHost() : TVectHost(200, 150) {
    View->SetFocus();
    Pump();
  }
  HWND Top() { return Form->GetHandle(); }
  void Mods(bool Shift, bool Ctrl, bool Down) {
    THeadlessBackend* h = HeadlessBackend();
    if (Shift) Down ? h->KeyDown(Top(), VK_SHIFT) : h->KeyUp(Top(), VK_SHIFT);
    if (Ctrl) Down ? h->KeyDown(Top(), VK_CONTROL) : h->KeyUp(Top(), VK_CONTROL);
  }
  void Drag(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, bool Shift = false, bool Ctrl = false) {
    THeadlessBackend* h = HeadlessBackend();
    Mods(Shift, Ctrl, true);
    h->MouseMove(Top(), X0, Y0);
    h->MouseDown(Top(), X0, Y0);
    h->MouseMove(Top(), (X0 + X1) / 2, (Y0 + Y1) / 2);
    h->MouseMove(Top(), X1, Y1);
    h->MouseUp(Top(), X1, Y1);
    Mods(Shift, Ctrl, false);
    Pump();
    HeadlessBackend()->AdvanceClock(1000);  // no double click with the next press
  }
  // A click that can never pair with the next one into a double click.
  void Click(int32_t X, int32_t Y, bool Shift = false, bool Ctrl = false) {
    Mods(Shift, Ctrl, true);
    HeadlessBackend()->Click(Top(), X, Y);
    Mods(Shift, Ctrl, false);
    Pump();
    HeadlessBackend()->AdvanceClock(1000);
  }
  void DoubleClick(int32_t X, int32_t Y) {
    HeadlessBackend()->Click(Top(), X, Y);
    HeadlessBackend()->Click(Top(), X, Y);
    Pump();
    HeadlessBackend()->AdvanceClock(1000);
  }
  void Key(uint16_t K) {
    HeadlessBackend()->KeyPress(Top(), K);
    Pump();
  }
  void Mode(TVXObjectInteractItem Item) {
    View->ObjectInteract = TVXObjectInteract();
    View->ObjectInteract.Include(Item);
  }
  TVXVObject& Rec(int32_t H) { return *View->GetObjectRecord(H); }
  TRect Corners(int32_t H) {
    const TVXVObject& r = Rec(H);
    return Rect(r.Left, r.Top, r.Right, r.Bottom);
  }
  // A memo without a solid box or text background: the picture shows through it.
  int32_t AddClearMemo(int32_t L, int32_t T, int32_t R, int32_t B, const String& Text) {
    TVXVObject memo = MakeObject(vxokMemo, L, T, R, B);
    memo.BrushStyle = TBrushStyle::bsClear;
    memo.MemoBackStyle = TBrushStyle::bsClear;
    const int32_t h = View->AddObject(memo);
    View->SetObjectText(h, Text);
    View->Update();
    Pump();
    return h;
  }
  int32_t Add(TVXObjectKind Kind, int32_t L, int32_t T, int32_t R, int32_t B) {
    TVXVObject o = MakeObject(Kind, L, T, R, B);
    o.BrushStyle = TBrushStyle::bsSolid;
    const int32_t h = View->AddObject(o);
    View->Update();
    Pump();
    return h;
  }
};

}  // namespace

TEST(VectEdit, DrawingByDragAndByClick) {
  struct Case {
    TVXObjectInteractItem Mode;
    bool Ctrl;
    int32_t X0, Y0, X1, Y1;
    TVXObjectKind Kind;
    TRect Expected;
  };
  const Case cases[] = {
      {oiDrawRectangle, false, 20, 30, 80, 70, vxokRectangle, Rect(20, 30, 80, 70)},
      {oiDrawRectangle, false, 80, 70, 20, 30, vxokRectangle, Rect(20, 30, 80, 70)},  // corners ordered
      {oiDrawRectangle, true, 20, 30, 80, 50, vxokRectangle, Rect(20, 30, 80, 90)},   // square on the larger offset
      {oiDrawEllipse, false, 10, 10, 40, 60, vxokEllipse, Rect(10, 10, 40, 60)},
      {oiDrawLine, false, 90, 70, 30, 20, vxokLine, Rect(90, 70, 30, 20)},  // a line keeps its ends
      {oiDrawLabeledLine, false, 5, 6, 50, 60, vxokLabeledLine, Rect(5, 6, 50, 60)},
      {oiDrawMeasure, false, 10, 100, 150, 100, vxokMeasure, Rect(10, 100, 150, 100)},
      {oiDrawRectangle, false, 33, 44, 33, 44, vxokRectangle, Rect(33, 44, 96, 107)},  // a click: template size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << " from " << c.X0 << "," << c.Y0);
    TEditHost t;
    t.View->EditNewTexts = false;
    t.Mode(c.Mode);
    std::vector<std::string> events;
    t.View->OnVectorialChanged = [&](TObject*) { events.push_back("changed"); };
    t.View->OnSelectObject = [&](TObject*) { events.push_back("select"); };
    t.View->OnNewObject = [&](TObject*, int32_t h) { events.push_back("new " + std::to_string(h)); };
    t.Drag(c.X0, c.Y0, c.X1, c.Y1, false, c.Ctrl);
    ASSERT_EQ(t.View->GetObjectsCount(), 1);
    EXPECT_EQ(t.Rec(0).Kind, c.Kind);
    EXPECT_EQ(t.Corners(0), c.Expected);
    EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{0});
    EXPECT_EQ(events, (std::vector<std::string>{"changed", "select", "new 0", "select", "changed"}));
    EXPECT_EQ(t.View->GetDrawingKind(), 0);
  }
}

TEST(VectEdit, SelectMoveAndResizeByGrips) {
  TEditHost t;
  t.Mode(oiEditObjects);
  const int32_t a = t.Add(vxokRectangle, 20, 20, 60, 50);
  const int32_t b = t.Add(vxokRectangle, 100, 80, 140, 120);
  t.Click(40, 35);
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{a});
  t.Click(120, 100, true);  // Shift adds
  EXPECT_EQ(t.View->GetSelectedObjects(), (std::vector<int32_t>{a, b}));
  t.Click(120, 100);  // pressing a selected object without moving: it alone stays selected
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{b});
  t.Click(120, 100, true);  // with Shift the release deselects it
  EXPECT_TRUE(t.View->GetSelectedObjects().empty());

  t.Click(40, 35);
  int32_t moves = 0;
  t.View->OnObjectMoveResize = [&](TObject*, int32_t h, int32_t grip, int32_t&, int32_t&) {
    EXPECT_EQ(h, a);
    moves += grip == 3;
  };
  t.Drag(40, 35, 50, 45);  // body: move
  EXPECT_EQ(t.Corners(a), Rect(30, 30, 70, 60));
  EXPECT_GT(moves, 0);
  t.View->OnObjectMoveResize = nullptr;

  int32_t code = 0;
  EXPECT_EQ(t.View->FindGripAt(70, 60, code), 0);
  EXPECT_EQ(code, 2);
  t.View->FindGripAt(70, 45, code);
  EXPECT_EQ(code, 7);
  t.Drag(70, 60, 90, 65);  // corner (Right, Bottom)
  EXPECT_EQ(t.Corners(a), Rect(30, 30, 90, 65));
  t.Drag(90, 47, 95, 47);  // side Right (middle of the right side)
  EXPECT_EQ(t.Corners(a), Rect(30, 30, 95, 65));
  t.Drag(30, 30, 120, 90);  // corner (Left, Top) dragged past the other: corners ordered again
  EXPECT_EQ(t.Corners(a), Rect(95, 65, 120, 90));

  // Keeping proportions: the corner grip follows the width with the height of the press.
  t.Rec(a).KeepProportions = true;
  t.Drag(120, 90, 145, 100);
  EXPECT_EQ(t.Corners(a), Rect(95, 65, 145, 115));
}

// A zoomed picture covers whole zoomed pixels and its bottom-right grip is drawn on
// its last one: that is where the grip is taken, at every zoom.
TEST(VectEdit, AZoomedPicturesBottomRightGripIsTakenWhereItIsDrawn) {
  TEditHost t;
  t.Mode(oiEditObjects);
  const int32_t p = t.Add(vxokPicture, 2, 2, 21, 16);
  t.View->AddToSelection(p);
  for (int32_t zoom : {100, 250, 800}) {
    t.View->SetZoom(zoom);
    t.View->SetViewXY(0, 0);
    t.Pump();
    const int32_t x = t.View->BitmapToViewX(22) - 1, y = t.View->BitmapToViewY(17) - 1;
    int32_t code = 0;
    EXPECT_EQ(t.View->FindGripAt(x, y, code), 0) << zoom;
    EXPECT_EQ(code, 2) << zoom;
  }
}

TEST(VectEdit, RubberBandSelectsWhatLiesWhollyInside) {
  TEditHost t;
  t.Mode(oiEditObjects);
  const int32_t a = t.Add(vxokRectangle, 20, 20, 40, 40);
  const int32_t b = t.Add(vxokEllipse, 50, 30, 70, 60);
  t.Add(vxokRectangle, 60, 70, 150, 140);
  TVXVObject line = MakeObject(vxokLine, 90, 50, 75, 10);  // reversed ends count by their box
  const int32_t l = t.View->AddObject(line);
  t.View->MaxHitDistance = 2;  // the press must land on empty space
  t.Drag(10, 5, 95, 65);
  EXPECT_EQ(t.View->GetSelectedObjects(), (std::vector<int32_t>{a, b, l}));
}

TEST(VectEdit, PolylinePointByPointAndItsPointEditing) {
  TEditHost t;
  t.Mode(oiDrawPolyline);
  int32_t made = -10;
  t.View->OnNewObject = [&](TObject*, int32_t h) { made = h; };
  t.Click(10, 10);
  t.Click(100, 10);
  t.DoubleClick(100, 80);  // a double click ends the polyline
  ASSERT_EQ(made, 0);
  EXPECT_EQ(t.View->GetDrawingKind(), 0);
  TVXVObject& p = t.Rec(0);
  EXPECT_EQ(p.Kind, vxokPolyline);
  EXPECT_EQ(p.Points, (std::vector<TPoint>{{10, 10}, {100, 10}, {100, 80}}));
  EXPECT_EQ(t.Corners(0), Rect(10, 10, 100, 80));
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{0});

  t.Mode(oiEditPolylinePoints);
  t.Drag(100, 80, 120, 90);  // move the last point
  EXPECT_EQ(t.Rec(0).Points.back(), (TPoint{120, 90}));
  EXPECT_EQ(t.Corners(0), Rect(10, 10, 120, 90));
  t.Click(55, 10);  // on the first segment: a point is inserted
  EXPECT_EQ(t.Rec(0).Points, (std::vector<TPoint>{{10, 10}, {55, 10}, {100, 10}, {120, 90}}));
  t.Click(55, 10, false, true);  // Ctrl on a point deletes it
  t.Click(100, 10, false, true);
  EXPECT_EQ(t.Rec(0).Points, (std::vector<TPoint>{{10, 10}, {120, 90}}));
  t.Click(10, 10, false, true);  // two points remain: nothing is deleted
  EXPECT_EQ(t.Rec(0).PointCount(), 2);
}

TEST(VectEdit, AngleByThreeClicksHoldsBothLegs) {
  TEditHost t;
  t.Mode(oiDrawAngle);
  const TPoint pts[3] = {{20, 100}, {60, 60}, {150, 90}};
  for (const TPoint& p : pts) t.Click(p.X, p.Y);
  ASSERT_EQ(t.View->GetObjectsCount(), 1);
  const TVXVObject& r = t.Rec(0);
  EXPECT_EQ(r.Kind, vxokAngle);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.AnglePoints[static_cast<size_t>(k)], pts[k]);
    EXPECT_GE(pts[k].X, r.Left);
    EXPECT_LE(pts[k].X, r.Right);
    EXPECT_GE(pts[k].Y, r.Top);
    EXPECT_LE(pts[k].Y, r.Bottom);
  }
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{0});
  // The angle the object measures at its vertex, against python's math.
  if (PyOracleAvailable()) {
    const std::string out = RunPyOracle(
        "import math\n"
        "a, v, b = (20, 100), (60, 60), (150, 90)\n"
        "u = (a[0]-v[0], a[1]-v[1]); w = (b[0]-v[0], b[1]-v[1])\n"
        "print('%.9f' % math.acos((u[0]*w[0]+u[1]*w[1]) / math.hypot(*u) / math.hypot(*w)))\n");
    const double expected = std::stod(out);
    const double v = VXVertexAngle(r.AnglePoints[0].X, r.AnglePoints[0].Y, r.AnglePoints[1].X, r.AnglePoints[1].Y,
                                   r.AnglePoints[2].X, r.AnglePoints[2].Y);
    EXPECT_NEAR(std::min(v, 2 * M_PI - v), expected, 1e-9);
  }
  // The angle point grips move one point only.
  t.Mode(oiEditObjects);
  t.Drag(60, 60, 70, 50);
  EXPECT_EQ(t.Rec(0).AnglePoints[1], (TPoint{70, 50}));
  EXPECT_EQ(t.Rec(0).AnglePoints[0], pts[0]);
}

TEST(VectEdit, UndoSnapshotsOnlyForGesturesThatChangeSomething) {
  TEditHost t;
  t.View->SetObjAutoUndo(true);
  t.View->SetObjUndoLimit(3);
  int32_t saved = 0;
  t.View->SetOnSaveUndo([&](TObject*, TVXUndoSource s) { saved += s == vxuObject; });
  t.Mode(oiDrawRectangle);
  t.Drag(10, 10, 50, 50);
  EXPECT_EQ(t.View->GetObjectUndoList().size(), 1u);
  t.Mode(oiEditObjects);
  t.Click(30, 30);  // selects only
  EXPECT_EQ(t.View->GetObjectUndoList().size(), 1u);
  t.Drag(30, 30, 40, 40);  // moves
  EXPECT_EQ(t.View->GetObjectUndoList().size(), 2u);
  EXPECT_EQ(saved, 3);
  // The limit drops the oldest snapshots.
  t.View->SetObjUndoLimit(1);
  t.Drag(40, 40, 45, 45);
  EXPECT_EQ(t.View->GetObjectUndoList().size(), 1u);
}

TEST(VectMeasure, DraggedLengthInUnits) {
  struct Case {
    TVXUnits Unit;
    int32_t X1, Y1;
    double PixelLength;
    const char* Text;
  };
  const Case cases[] = {
      {vxuPIXELS, 12, 13, 5.0, "5.00 pixels"},  // both end pixels count: 3 by 4
      {vxuPIXELS, 10, 10, std::sqrt(2.0), "1.41 pixels"},
      {vxuCENTIMETERS, 12, 13, 5.0, nullptr},
  };
  for (const Case& c : cases) {
    TEditHost t;
    t.View->SetDpiX(300);
    t.View->SetDpiY(300);
    t.View->SetMUnit(c.Unit);
    t.Mode(oiMeasureDrag);
    double ended = -1;
    String shown;
    t.View->OnDragLenEnd = [&](TObject*, double v) { ended = v; };
    t.View->OnMeasureHint = [&](TObject*, String& text, double) { shown = text; };
    t.Drag(10, 10, c.X1, c.Y1);
    const double perPixel = c.Unit == vxuPIXELS ? 1.0 : 2.54 / 300;
    EXPECT_NEAR(ended, c.PixelLength * perPixel, 1e-9);
    if (c.Text) {
      EXPECT_EQ(shown, c.Text);
    }
    EXPECT_EQ(t.View->GetObjectsCount(), 0);  // measuring never adds an object
    EXPECT_FALSE(t.View->MeasureHintVisible);
  }
}

TEST(VectMeasure, SelectionAreaAndPerimeterAgainstPython) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no system python";
  TEditHost t;
  t.View->SetDpiX(254);
  t.View->SetDpiY(127);
  t.View->SetMUnit(vxuMILLIMETERS);
  // Two sub-polygons: a triangle and a quadrilateral.
  const std::vector<TPoint> pts = {{10, 10}, {90, 20}, {40, 70}, {VXSelectionSeparator, VXSelectionSeparator},
                                   {120, 30}, {180, 40}, {170, 120}, {110, 100}};
  for (const TPoint& p : pts) {
    if (p.X == VXSelectionSeparator) t.View->AddSelectionBreak();
    else t.View->AddSelectionPoint(p.X, p.Y);
  }
  t.View->EndSelection();
  const std::string out = RunPyOracle(
      "import math\n"
      "sx, sy = 25.4/254, 25.4/127\n"
      "polys = [[(10,10),(90,20),(40,70)], [(120,30),(180,40),(170,120),(110,100)]]\n"
      "area = 0.0\n"
      "for p in polys:\n"
      "    for i in range(len(p)):\n"
      "        a, b = p[i], p[(i+1) % len(p)]\n"
      "        area += (a[0]-b[0])*(b[1]+a[1])*sx*sy\n"
      "per = 0.0\n"
      "for p in polys:\n"
      "    for i in range(1, len(p)):\n"
      "        per += math.hypot((p[i][0]-p[i-1][0])*sx, (p[i][1]-p[i-1][1])*sy)\n"
      "last = polys[-1]\n"
      "per += math.hypot((last[-1][0]-last[0][0])*sx, (last[-1][1]-last[0][1])*sy)\n"
      "print('%.9f %.9f' % (abs(area)/2, per))\n");
  double area = 0, perimeter = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &area, &perimeter), 2) << out;
  EXPECT_NEAR(t.View->GetSelectionArea(), area, 1e-6);
  EXPECT_NEAR(t.View->GetSelectionPerimeter(), perimeter, 1e-6);
}

TEST(VectText, CaptionEditedInPlaceCommitsAndUndoes) {
  TEditHost t;
  t.Mode(oiEditObjects);
  TVXVObject cap = MakeObject(vxokCaption, 20, 20, 120, 40);
  const int32_t h = t.View->AddObject(cap);
  t.View->SetObjectText(h, "old");
  t.View->Update();
  t.Pump();
  int activated = 0, deactivated = 0;
  t.View->OnActivateTextEdit = [&](TObject*) { ++activated; };
  t.View->OnDeactivateTextEdit = [&](TObject*) { ++deactivated; };
  t.DoubleClick(60, 30);
  ASSERT_EQ(t.View->EditingObject, h);
  TVXEdit* ed = t.View->GetTextEdit();
  EXPECT_TRUE(ed->GetVisible());
  EXPECT_EQ(ed->GetText(), "old");
  EXPECT_EQ(ed->GetBoundsRect(), Rect(20, 20, 120, 40));
  ed->SetText("caf\xC3\xA9");
  t.Key(VK_RETURN);
  EXPECT_EQ(t.View->EditingObject, -1);
  EXPECT_FALSE(ed->GetVisible());
  EXPECT_EQ(t.View->GetObjectText(h), "caf\xC3\xA9");
  EXPECT_EQ(*t.Rec(h).Text, "caf\xE9");
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(deactivated, 1);

  // Esc undoes the last change before ending.
  t.View->SetFocus();
  t.Key(VK_F2);
  ASSERT_EQ(t.View->EditingObject, h);
  HeadlessBackend()->Text(t.Top(), "X");
  t.Pump();
  EXPECT_NE(ed->GetText(), "caf\xC3\xA9");
  t.Key(VK_ESCAPE);
  EXPECT_EQ(t.View->EditingObject, -1);
  EXPECT_EQ(t.View->GetObjectText(h), "caf\xC3\xA9");

  // Not editable: a double click only reports itself.
  t.Rec(h).TextEditable = false;
  int dbl = 0;
  t.View->OnObjectDblClick = [&](TObject*, int32_t) { ++dbl; };
  t.DoubleClick(60, 30);
  EXPECT_EQ(dbl, 1);
  EXPECT_EQ(t.View->EditingObject, -1);
}

TEST(VectText, MemoBorrowsItsBuffersAndGetsThemBack) {
  TEditHost t;
  t.Mode(oiEditObjects);
  const int32_t rect = t.Add(vxokRectangle, 150, 100, 190, 140);
  TVXVObject memo = MakeObject(vxokMemo, 10, 10, 140, 90);
  memo.UniformFormat = false;
  const int32_t h = t.View->AddObject(memo);
  t.View->SetObjectText(h, "ab");
  t.View->Update();
  t.Pump();
  // F2 with a rectangle first in the selection does nothing.
  t.Click(170, 120);
  t.Key(VK_F2);
  EXPECT_EQ(t.View->EditingObject, -1);
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{rect});
  t.Click(50, 50);
  t.Key(VK_F2);
  ASSERT_EQ(t.View->EditingObject, h);
  TVXTextControl* m = t.View->GetMemoEdit();
  EXPECT_TRUE(m->GetVisible());
  EXPECT_EQ(m->Text, "ab");
  EXPECT_FALSE(t.Rec(h).Text.has_value());  // lent to the editor
  m->SetCaretPos(2);
  HeadlessBackend()->KeyDown(t.Top(), VK_CONTROL);
  t.Key('B');
  HeadlessBackend()->KeyUp(t.Top(), VK_CONTROL);
  HeadlessBackend()->Text(t.Top(), "c");
  t.Pump();
  t.Key(VK_ESCAPE);
  EXPECT_EQ(t.View->EditingObject, -1);
  EXPECT_FALSE(m->GetVisible());
  const TVXVObject& r = t.Rec(h);
  ASSERT_TRUE(r.Text.has_value());
  EXPECT_EQ(*r.Text, "abc");
  ASSERT_TRUE(r.CharFormats.has_value());
  ASSERT_TRUE(r.CharFormatIndexes.has_value());
  ASSERT_EQ(r.CharFormatIndexes->size(), 3u);
  ASSERT_EQ(r.CharFormats->size(), 2u);
  const TVXCharFormat last = TVXCharFormat::ReadFrom((*r.CharFormats)[static_cast<size_t>((*r.CharFormatIndexes)[2])].data());
  EXPECT_EQ(last.Style & vxfsBold, vxfsBold);
  EXPECT_EQ(last.RefCount, 1);
}

TEST(VectEdit, NearestObjectWithoutHitLimitAndAltProportions) {
  TEditHost t;
  t.Mode(oiEditObjects);
  const int32_t a = t.Add(vxokRectangle, 20, 20, 60, 50);
  std::vector<int32_t> clicked;
  t.View->OnObjectClick = [&](TObject*, int32_t h) { clicked.push_back(h); };
  t.Click(180, 140);  // far from the only object: still the nearest
  EXPECT_EQ(t.View->GetSelectedObjects(), std::vector<int32_t>{a});
  EXPECT_EQ(clicked, std::vector<int32_t>{a});

  // Alt keeps the proportions of the press on a corner grip; a side grip ignores it.
  HeadlessBackend()->KeyDown(t.Top(), VK_MENU);
  t.Drag(60, 50, 100, 52);
  EXPECT_EQ(t.Corners(a), Rect(20, 20, 100, 80));
  t.Drag(100, 50, 110, 50);
  HeadlessBackend()->KeyUp(t.Top(), VK_MENU);
  t.Pump();
  EXPECT_EQ(t.Corners(a), Rect(20, 20, 110, 80));
}

TEST(VectMeasure, HintTextCanBeChangedAndZeroKeepsTheLastValue) {
  TEditHost t;
  t.View->ObjectInteract = TVXObjectInteract();
  t.View->ObjectInteract.Include(oiMeasureArea);
  t.View->MeasureHintVisible = true;
  t.View->SelectRect(10, 10, 30, 20, 0);
  t.View->ShowMeasureHint(5, 5);
  const double area = t.View->GetLastMeasureValue();
  EXPECT_GT(area, 0);
  EXPECT_NE(t.View->GetLastMeasureText().find("pixels\xC2\xB2"), String::npos);
  t.View->DeselectNone();
  t.View->ShowMeasureHint(6, 6);
  EXPECT_EQ(t.View->GetLastMeasureValue(), area);
  t.View->OnMeasureHint = [](TObject*, String& Text, double) { Text.clear(); };
  t.View->RefreshMeasureHint(7, 7);
  EXPECT_EQ(t.View->GetLastMeasureText(), "");
  t.View->MeasureHintVisible = false;
}

TEST(VectText, AutoSizedCaptionFollowsItsTextAndTheZoom) {
  TEditHost t;
  t.Mode(oiEditObjects);
  TVXVObject cap = MakeObject(vxokCaption, 20, 20, 40, 40);
  cap.AutoSize = true;
  const int32_t h = t.View->AddObject(cap);
  t.View->Update();
  t.Pump();
  t.DoubleClick(30, 30);
  ASSERT_EQ(t.View->EditingObject, h);
  TVXEdit* ed = t.View->GetTextEdit();
  HeadlessBackend()->Text(t.Top(), "Hello world");
  t.Pump();
  TBitmap probe;
  probe.SetSize(4, 4);
  probe.GetCanvas()->GetFont()->Assign(ed->GetFont());
  const int32_t w = probe.GetCanvas()->TextWidth("Hello world"), m = probe.GetCanvas()->TextWidth("M");
  EXPECT_EQ(t.Rec(h).Right, 20 + w + m);  // one "M" of room while typing
  t.View->SetZoom(200);
  t.Pump();
  EXPECT_EQ(ed->GetLeft(), t.View->BitmapToViewX(20));
  EXPECT_EQ(ed->GetTop(), t.View->BitmapToViewY(20));
  t.View->SetZoom(100);
  t.Pump();
  t.Key(VK_RETURN);
  EXPECT_EQ(t.Rec(h).Right, 20 + w);  // ends exactly at the text width
  EXPECT_EQ(t.View->GetObjectText(h), "Hello world");
}

TEST(VectEdit, DrawingALinePastTheEdgeScrollsTheView) {
  TVectHost t(200, 150, 600, 150);
  t.View->SetFocus();
  t.View->ObjectInteract.Include(oiDrawLine);
  HWND top = t.Form->GetHandle();
  THeadlessBackend* h = HeadlessBackend();
  h->MouseMove(top, 100, 75);
  h->MouseDown(top, 100, 75);
  h->MouseMove(top, 190, 75);
  h->MouseMove(top, 230, 75);
  h->MouseUp(top, 230, 75);
  t.Pump();
  ASSERT_EQ(t.View->GetObjectsCount(), 1);
  const TVXVObject& r = *t.View->GetObjectRecord(0);
  EXPECT_GT(t.View->GetViewX(), 0);
  EXPECT_EQ(r.Left, 100);  // the start stays where it was pressed in the picture
  EXPECT_GT(r.Right, 199);  // the end lies beyond the first screenful
}

TEST(VectText, MemoWithoutSolidBoxShowsThePictureUnderIt) {
  TEditHost t;
  t.View->GetImageBitmap()->Fill(0x00FF00);
  t.Mode(oiEditObjects);
  const int32_t h = t.AddClearMemo(20, 20, 150, 100, "Memo text");
  t.DoubleClick(60, 60);
  ASSERT_EQ(t.View->EditingObject, h);
  TVXTextControl* m = t.View->GetMemoEdit();
  t.Pump();
  // Below the one line of text the editor shows the green picture, not stale pixels.
  EXPECT_EQ(GetWindowPixel(m->GetHandle(), 60, 60), 0x00FF00u);
}

namespace {

// The window's pixels inside a box, row by row.
std::vector<COLORREF> WindowPixels(HWND W, const TRect& R) {
  std::vector<COLORREF> out;
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x) out.push_back(GetWindowPixel(W, x, y));
  return out;
}

int64_t DarkCount(const std::vector<COLORREF>& Pixels) {
  int64_t n = 0;
  for (COLORREF c : Pixels) n += (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3 < 128;
  return n;
}

void UseFont(TVXVObject& R) {
  R.Font = LOGFONT{};
  R.Font->lfHeight = -14;
  R.Font->lfFaceName = "DejaVu Sans";
  R.PenColor = clBlack;
}

}  // namespace

// While a measuring line or an angle is drawn, the window shows it as it will be
// drawn: the dimension line with its length, the angle with its arc and value.
TEST(VectEdit, MeasuringLinesAndAnglesArePreviewedWhileDrawn) {
  TEditHost t;
  HWND w = t.View->GetHandle();
  THeadlessBackend* hb = HeadlessBackend();
  UseFont(t.Rec(VXTemplateHandle));
  t.Rec(VXTemplateHandle).MeasureStyle = vxmsLabelCentered;
  // The text of a horizontal dimension line sits above its middle.
  const TRect text = Rect(60, 70, 140, 99);
  t.Mode(oiDrawMeasure);
  hb->MouseMove(t.Top(), 20, 100);
  hb->MouseDown(t.Top(), 20, 100);
  hb->MouseMove(t.Top(), 100, 100);
  hb->MouseMove(t.Top(), 180, 100);
  t.Pump();
  const std::vector<COLORREF> preview = WindowPixels(w, text);
  EXPECT_GT(DarkCount(preview), 40);
  EXPECT_EQ(t.View->GetObjectsCount(), 0);
  hb->MouseUp(t.Top(), 180, 100);
  t.Pump();
  hb->AdvanceClock(1000);
  ASSERT_EQ(t.View->GetObjectsCount(), 1);
  EXPECT_EQ(WindowPixels(w, text), preview);
  t.View->RemoveAllObjects();
  t.View->Update();
  t.Pump();
  EXPECT_EQ(DarkCount(WindowPixels(w, text)), 0);

  // Angle: after the first click a leg follows the mouse; after the second the
  // second leg, the arc and the value follow it.
  UseFont(t.Rec(VXTemplateHandle));
  t.Mode(oiDrawAngle);
  t.Click(40, 120);
  hb->MouseMove(t.Top(), 100, 120);
  t.Pump();
  EXPECT_LT(GetRValue(GetWindowPixel(w, 70, 120)), 128);
  t.Click(100, 120);
  hb->MouseMove(t.Top(), 100, 40);
  t.Pump();
  EXPECT_LT(GetRValue(GetWindowPixel(w, 100, 80)), 128);
  const TRect value = Rect(106, 122, 170, 142);  // the value, written from the vertex on
  const std::vector<COLORREF> anglePreview = WindowPixels(w, value);
  EXPECT_GT(DarkCount(anglePreview), 20);
  t.Click(100, 40);
  ASSERT_EQ(t.View->GetObjectsCount(), 1);
  EXPECT_EQ(WindowPixels(w, value), anglePreview);
}

// The picture under a memo edited in place follows the view when it zooms while
// the editor is open.
TEST(VectText, MemoEditorShowsThePictureUnderItAfterAZoom) {
  TEditHost t;
  TVXBitmap* b = t.View->GetImageBitmap();
  for (int32_t y = 0; y < b->GetHeight(); ++y)
    for (int32_t x = 0; x < b->GetWidth(); ++x)
      b->SetPixel24(x, y, x < 105 ? TVXRGB{0, 255, 0} : TVXRGB{0, 0, 255});
  t.Mode(oiEditObjects);
  const int32_t h = t.AddClearMemo(90, 20, 190, 100, "Memo");
  t.DoubleClick(150, 60);
  ASSERT_EQ(t.View->EditingObject, h);
  TVXTextControl* m = t.View->GetMemoEdit();
  t.Pump();
  // The colour the editor shows eight pixels into its box is that of the bitmap
  // column there: 98 (green) at 100 %, 106 (red) at 50 % (a picture kept from the
  // start would show column 103 there, green).
  auto shownAndWanted = [&] {
    const int32_t column = t.View->ViewToBitmapX(m->GetLeft() + 8);
    const COLORREF want = column < 105 ? 0x00FF00u : 0x0000FFu;
    return std::pair{GetWindowPixel(m->GetHandle(), 8, m->GetHeight() - 4), want};
  };
  auto [before, wantBefore] = shownAndWanted();
  EXPECT_EQ(before, wantBefore);
  EXPECT_EQ(wantBefore, 0x00FF00u);
  t.View->SetZoom(50);
  t.Pump();
  ASSERT_EQ(t.View->EditingObject, h);
  auto [after, wantAfter] = shownAndWanted();
  EXPECT_EQ(after, wantAfter);
  EXPECT_EQ(wantAfter, 0x0000FFu);
}

// On a Greek or Russian system the editors store the letters of that language in
// its code page, the font recording the character set; a text the page cannot hold
// keeps its own.
TEST(VectText, EditorsStoreTheSystemLanguagesLetters) {
  const TSysLocale saved = SysLocale();
  struct Case {
    int32_t Language;
    const char* Typed;   // UTF-8
    const char* Stored;  // the page's bytes
    uint8_t CharSet;
  } cases[] = {
      {8, "\xCE\xB3\xCE\xB5\xCE\xB9\xCE\xAC", "\xE3\xE5\xE9\xDC", VXGreekCharSet},   // "geia"
      {25, "\xD0\xB4\xD0\xB0 \xD0\x81", "\xE4\xE0 \xA8", VXRussianCharSet},         // "da Yo"
      {9, "caf\xC3\xA9", "caf\xE9", 0},
  };
  for (const Case& c : cases) {
    SysLocale().PriLangID = c.Language;
    TEditHost t;
    t.Mode(oiEditObjects);
    const int32_t cap = t.View->AddObject(MakeObject(vxokCaption, 20, 20, 120, 40));
    TVXVObject memo = MakeObject(vxokMemo, 20, 60, 180, 120);
    memo.UniformFormat = false;
    const int32_t mem = t.View->AddObject(memo);
    t.View->Update();
    t.Pump();
    t.DoubleClick(60, 30);
    ASSERT_EQ(t.View->EditingObject, cap);
    t.View->GetTextEdit()->SetText(c.Typed);
    t.Key(VK_RETURN);
    EXPECT_EQ(t.Rec(cap).Text.value_or(""), c.Stored) << c.Language;
    EXPECT_EQ(t.Rec(cap).TextCharSet(), c.CharSet) << c.Language;
    EXPECT_EQ(t.View->GetObjectText(cap), c.Typed) << c.Language;
    t.DoubleClick(60, 80);
    ASSERT_EQ(t.View->EditingObject, mem);
    HeadlessBackend()->Text(t.Top(), c.Typed);
    t.Pump();
    EXPECT_EQ(t.View->GetMemoEdit()->GetTextUtf8(), c.Typed) << c.Language;
    t.Key(VK_ESCAPE);
    EXPECT_EQ(t.Rec(mem).Text.value_or(""), c.Stored) << c.Language;
    EXPECT_EQ(t.View->GetObjectText(mem), c.Typed) << c.Language;
  }
  // A Western text edited on a Greek system keeps its page: the Greek one lacks its
  // letters.
  SysLocale().PriLangID = 8;
  {
    TEditHost t;
    t.Mode(oiEditObjects);
    const int32_t cap = t.View->AddObject(MakeObject(vxokCaption, 20, 20, 120, 40));
    t.View->SetObjectText(cap, "caf\xC3\xA9");
    t.View->Update();
    t.Pump();
    t.DoubleClick(60, 30);
    ASSERT_EQ(t.View->EditingObject, cap);
    EXPECT_EQ(t.View->GetTextEdit()->GetText(), "caf\xC3\xA9");
    t.Key(VK_RETURN);
    EXPECT_EQ(t.Rec(cap).Text.value_or(""), "caf\xE9");
    EXPECT_NE(t.Rec(cap).TextCharSet(), VXGreekCharSet);
  }
  SysLocale() = saved;
}

// While the delayed zoom filter still owes the view its filtered repaint, painting
// does not bring the measure box back; that repaint does.
TEST(VectMeasure, TheHintWaitsForThePendingRepaint) {
  TEditHost t;
  t.View->ObjectInteract = TVXObjectInteract();
  t.View->ObjectInteract.Include(oiMeasureArea);
  t.View->SelectRect(10, 10, 30, 20, 0);
  int shown = 0;
  t.View->OnMeasureHint = [&](TObject*, String&, double) { ++shown; };
  t.View->SetZoom(150);
  t.View->SetDelayZoomFilter(true);
  t.View->SetZoomFilter(rfTriangle);
  t.View->MeasureHintVisible = true;
  t.View->SetZoom(200);
  t.View->Repaint();
  t.Pump();
  ASSERT_TRUE(t.View->GetRepaintPending());
  EXPECT_EQ(shown, 0);
  while (t.View->GetRepaintPending()) t.View->PaintSelection(nullptr, false);
  t.View->Repaint();
  t.Pump();
  EXPECT_GT(shown, 0);
  t.View->MeasureHintVisible = false;
}
