// The vector-object view's object model: unit scales, growth of the record array,
// copies, shared pictures, selection and interaction items; the stored code page.
#include <gtest/gtest.h>

#include "pyoracle.h"
#include "vect_testutil.h"
#include "vxcodepage.h"

TEST(VXCodePage, StoredTextsConvertBothWays) {
  struct Case {
    // Each row is checked in both directions, so only lossless pairs belong here; one-way cases
    // follow the loop.
    std::string Ansi, Utf8;
  } cases[] = {
      {"plain", "plain"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                      // é
      {"\x80 \x99", "\xE2\x82\xAC \xE2\x84\xA2"},               // euro, trade mark
      {"\x9C\xFF", "\xC5\x93\xC3\xBF"},                         // oe, y diaeresis
      {"\x81", "\xC2\x81"},                                     // unassigned byte kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VXAnsiToUtf8(c.Ansi), c.Utf8);
    EXPECT_EQ(VXUtf8ToAnsi(c.Utf8), c.Ansi);
  }
  // Characters outside the page and broken sequences become '?'.
  EXPECT_EQ(VXUtf8ToAnsi("\xE4\xB8\xAD" "a"), "?a");
  EXPECT_EQ(VXUtf8ToAnsi("\xC3"), "?");
  // The broken lead byte costs one '?' and the letter after it is kept. The literal is split
  // because 'a' is a hex digit and would otherwise join the \xC3 escape.
  EXPECT_EQ(VXUtf8ToAnsi("\xC3" "a"), "?a");
}

// Greek and Russian fonts store their texts in Windows-1253 and Windows-1251, every
// other font in Windows-1252: each byte against Python's codecs, and back.
TEST(VXCodePage, TheFontCharacterSetPicksThePage) {
  ASSERT_TRUE(PyOracleAvailable());
  // Character sets 0 and 1 both expect cp1252, which covers the fallback for sets that are neither
  // Greek nor Russian.
  struct Page {
    uint8_t CharSet;
    const char* Codec;
  } pages[] = {{VXGreekCharSet, "cp1253"}, {VXRussianCharSet, "cp1251"}, {0, "cp1252"}, {1, "cp1252"}};
  for (const Page& p : pages) {
    // The code point of every byte; -1 where the page leaves the byte unassigned.
    const std::string script = "for b in range(256):\n"
                               "    try: print(ord(bytes([b]).decode('" + std::string(p.Codec) + "')))\n"
                               "    except UnicodeDecodeError: print(-1)\n";
    const std::vector<long> want = ParseInts(RunPyOracle(script));
    // Stops the test before want[b] is indexed with a short reply.
    ASSERT_EQ(want.size(), 256u) << p.Codec;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      String expected;
      // An unassigned byte is expected to become the code point of the same number, as 0x81 in
      // cp1252 gives U+0081, so the way back can restore it.
      AppendUtf8(expected, static_cast<uint32_t>(want[static_cast<size_t>(b)] < 0 ? b : want[static_cast<size_t>(b)]));
      EXPECT_EQ(VXAnsiToUtf8(byte, p.CharSet), expected) << p.Codec << " byte " << b;
      EXPECT_EQ(VXUtf8ToAnsi(expected, p.CharSet), byte) << p.Codec << " byte " << b;
    }
  }
  // Letters a page lacks become '?'; whether a text fits tells beforehand.
  const String greek = "\xCE\xB1\xCE\xB2\xCE\xB3", russian = "\xD0\xB4\xD0\xB0";  // alpha beta gamma, "da"
  EXPECT_EQ(VXUtf8ToAnsi(greek, VXGreekCharSet), "\xE1\xE2\xE3");
  EXPECT_EQ(VXUtf8ToAnsi(russian, VXRussianCharSet), "\xE4\xE0");
  // One '?' stands for each character, not each byte: the six UTF-8 bytes give three.
  EXPECT_EQ(VXUtf8ToAnsi(greek, VXRussianCharSet), "???");
  EXPECT_TRUE(VXFitsCharSet(greek, VXGreekCharSet));
  EXPECT_FALSE(VXFitsCharSet(greek, 0));
  // A real question mark fits, so the check can't simply look for '?' in the converted text.
  EXPECT_TRUE(VXFitsCharSet("plain ?", VXRussianCharSet));
}

// A scale is the length of one inch in the unit divided by the resolution, times the measure
// scale: nanometres at 254 dpi and scale 2 give 25,400,000 / 254 * 2 = 200,000.
TEST(VistrelVectModel, UnitScaleFollowsUnitResolutionAndMeasureScale) {
  struct Case {
    TVXUnits Unit;
    int32_t Dpi;
    double Scale, Expected;
  } cases[] = {
      {vxuPIXELS, 300, 1.0, 1.0},
      {vxuPIXELS, 300, 2.5, 2.5},
      {vxuINCHES, 300, 1.0, 1.0 / 300},
      {vxuCENTIMETERS, 300, 1.0, 2.54 / 300},
      {vxuMILLIMETERS, 100, 1.0, 0.254},
      {vxuMETERS, 254, 1.0, 0.0001},
      {vxuKM, 254, 1.0, 1e-7},
      {vxuMICRONS, 254, 1.0, 100.0},
      {vxuNANOMETERS, 254, 2.0, 200000.0},
  };
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  for (const Case& c : cases) {
    v->SetDpiX(c.Dpi);
    v->SetDpiY(c.Dpi * 2);
    v->SetMeasureScale(c.Scale);
    v->SetMUnit(c.Unit);
    // Pixels ignore the resolution, so both axes expect the same value; in other units the doubled
    // Y dpi halves the scale.
    const double expectY = c.Unit == vxuPIXELS ? c.Expected : c.Expected / 2;
    // The tolerance is relative, since expected values run from 1e-7 to 200,000 and a fixed one
    // wouldn't suit both ends.
    EXPECT_NEAR(v->GetUnitScaleX(), c.Expected, c.Expected * 1e-12) << int(c.Unit);
    EXPECT_NEAR(v->GetUnitScaleY(), expectY, expectY * 1e-12) << int(c.Unit);
    EXPECT_EQ(v->GetObjectRecord(VXTemplateHandle)->MeasureUnit, c.Unit);
  }
  // A new view measures in pixels.
  TVectHost fresh(16, 16);
  EXPECT_EQ(fresh.View->GetMUnit(), vxuPIXELS);
  EXPECT_EQ(fresh.View->GetUnitScaleX(), 1.0);
}

TEST(VistrelVectModel, HandlesStayValidWhileTheArrayGrows) {
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  TVXVObject* t = v->GetObjectRecord(VXTemplateHandle);
  t->Kind = vxokCaption;
  t->Text = std::string("first");
  for (int32_t i = 0; i < 512; ++i) EXPECT_EQ(v->AddObject(*t), i);
  // The 513th object raises the capacity from 522 to 1034, a step of 512, although 522 exceeds the
  // object count by ten. Code that reckons free room from GetObjectsCount alone would be off by
  // those slots.
  EXPECT_EQ(v->GetRecordCapacity(), 522);
  // Adding a copy of a record of the array itself while the array grows: the source
  // is copied first, so the new record holds the right text.
  v->GetObjectRecord(0)->Text = std::string("source");
  EXPECT_EQ(v->AddObject(*v->GetObjectRecord(0)), 512);
  EXPECT_EQ(v->GetRecordCapacity(), 512 + 522);
  EXPECT_EQ(v->GetObjectText(512), "source");
  EXPECT_EQ(v->GetObjectText(511), "first");
  EXPECT_EQ(v->GetObjectsCount(), 513);
  // The newest handle resolves to the last added record, here 512, and VXNoHandle to null, so a
  // lookup result needs a check before use.
  EXPECT_EQ(v->GetObjectRecord(VXNewestHandle), v->GetObjectRecord(512));
  EXPECT_EQ(v->GetObjectRecord(VXNoHandle), nullptr);
}

TEST(VistrelVectModel, AddObjectCopiesOnlyWhatTheKindUses) {
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  TVXVObject src = MakeObject(vxokRectangle, 30, 40, 10, 20);
  src.Text = std::string("not for boxes");
  src.Points = {{1, 2}, {3, 4}};
  src.Closed = true;
  src.UserData = std::malloc(4);
  src.UserDataLength = 4;
  src.SoftShadow.Enabled = true;
  src.SoftShadow.Radius = 7.5;
  const int32_t hr = v->AddObject(src);
  TVXVObject* r = v->GetObjectRecord(hr);
  // The source corners are swapped on both axes; a rectangle is stored with Left <= Right and Top
  // <= Bottom.
  EXPECT_EQ((TRect{r->Left, r->Top, r->Right, r->Bottom}), Rect(10, 20, 30, 40));
  EXPECT_FALSE(r->Text.has_value());
  EXPECT_TRUE(r->Points.empty());
  EXPECT_FALSE(r->Closed);
  EXPECT_EQ(r->UserData, nullptr);
  EXPECT_TRUE(r->SoftShadow.Enabled);
  EXPECT_EQ(r->SoftShadow.Radius, 7.5);
  // Line ends keep their order; a memo gets one format index per character.
  TVXVObject line = MakeObject(vxokLine, 30, 40, 10, 20);
  TVXVObject* l = v->GetObjectRecord(v->AddObject(line));
  // Sorting the ends as for the rectangle would turn (30, 40)-(10, 20) round and lose which end is
  // the start.
  EXPECT_EQ((TRect{l->Left, l->Top, l->Right, l->Bottom}), Rect(30, 40, 10, 20));
  TVXVObject memo = MakeObject(vxokMemo, 0, 0, 9, 9);
  memo.Text = std::string("abcd");
  memo.CharFormatIndexes = std::vector<int32_t>{0, 0};
  memo.CharFormats = std::vector<TVXCharFormatRecord>(1);
  TVXVObject* m = v->GetObjectRecord(v->AddObject(memo));
  ASSERT_TRUE(m->CharFormatIndexes.has_value());
  // Two indexes came in for four characters, and AddObject brings the list up to the text's
  // length.
  EXPECT_EQ(m->CharFormatIndexes->size(), 4u);
  EXPECT_EQ(m->CharFormats->size(), 1u);
  EXPECT_EQ(m->Name, std::string());
}

TEST(VistrelVectModel, AssignCopiesObjectsWithTheirOwnPictures) {
  TVectHost a(64, 64), b(64, 64);
  TVistrelVect* src = a.View;
  TVXBitmap pic(8, 6, vx24RGB);
  pic.Fill(0x123456);
  TVXVObject p = MakeObject(vxokPicture, 1, 2, 20, 30);
  const int32_t hp = src->AddObject(p);
  src->SetObjectPicture(hp, &pic);
  const int32_t hp2 = src->AddObject(p);
  src->SetObjectPicture(hp2, &pic);
  TVXVObject cap = MakeObject(vxokCaption, 5, 5, 40, 20);
  cap.Text = std::string("hello");
  const int32_t hc = src->AddObject(cap);
  src->SetMeasureScale(3.0);
  // Both picture objects share one slot in the source.
  EXPECT_EQ(src->GetObjectRecord(hp)->PictureIndex, src->GetObjectRecord(hp2)->PictureIndex);

  b.View->Assign(src);
  TVistrelVect* dst = b.View;
  ASSERT_EQ(dst->GetObjectsCount(), 3);
  EXPECT_EQ(dst->GetMeasureScale(), 3.0);
  src->SetObjectText(hc, "changed");
  EXPECT_EQ(dst->GetObjectText(2), "hello");
  // Assign keeps the order, so 0 and 1 are the pictures and 2 the caption.
  for (int32_t h : {0, 1}) {
    const int32_t idx = dst->GetObjectRecord(h)->PictureIndex;
    ASSERT_NE(dst->GetPicture(idx), nullptr);
    EXPECT_NE(dst->GetPicture(idx), src->GetPicture(src->GetObjectRecord(hp)->PictureIndex));
    EXPECT_EQ(dst->GetPicture(idx)->GetPixel24(3, 3), (TVXRGB{0x12, 0x34, 0x56}));
  }
  // Each copied object holds one reference to its own slot.
  const int32_t i0 = dst->GetObjectRecord(0)->PictureIndex;
  // Whether the copies share a slot is left open: a shared slot must count 2 references, separate
  // slots 1 each.
  EXPECT_EQ(dst->GetPictureRefCount(i0), i0 == dst->GetObjectRecord(1)->PictureIndex ? 2 : 1);
}

TEST(VistrelVectModel, RemoveAllObjectsKeepsTheTemplatePicture) {
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  ASSERT_NE(v->GetPicture(v->GetObjectRecord(VXTemplateHandle)->PictureIndex), nullptr);
  TVXBitmap pic(4, 4, vx24RGB);
  pic.Fill(0xFF);
  const int32_t ho = v->AddObject(MakeObject(vxokPicture, 0, 0, 9, 9));
  v->SetObjectPicture(ho, &pic);
  v->AddToSelection(ho);
  int changes = 0;
  v->OnVectorialChanged = [&](TObject*) { ++changes; };
  v->RemoveAllObjects();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(v->GetObjectsCount(), 0);
  EXPECT_TRUE(v->GetSelectedObjects().empty());
  EXPECT_EQ(v->GetPictureSlotCount(), 1);
  // The index is read again from the record, because slots may be renumbered when others go. The
  // width of 64 tells the template's picture from the 4-wide one removed.
  const int32_t ti = v->GetObjectRecord(VXTemplateHandle)->PictureIndex;
  ASSERT_NE(v->GetPicture(ti), nullptr);
  EXPECT_EQ(v->GetPicture(ti)->GetWidth(), 64);
}

TEST(VistrelVectModel, PicturesAreSharedCountedAndPacked) {
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  TVXBitmap red(4, 4, vx24RGB), blue(4, 4, vx24RGB);
  red.Fill(0x0000FF);
  blue.Fill(0xFF0000);
  const int32_t a = v->AddObject(MakeObject(vxokPicture, 0, 0, 9, 9));
  const int32_t b = v->AddObject(MakeObject(vxokPicture, 0, 0, 9, 9));
  const int32_t c = v->AddObject(MakeObject(vxokPicture, 0, 0, 9, 9));
  v->SetObjectPicture(a, &red);
  v->SetObjectPicture(b, &blue);
  v->SetObjectPicture(c, &red);
  const int32_t ri = v->GetObjectRecord(a)->PictureIndex;
  EXPECT_EQ(v->GetObjectRecord(c)->PictureIndex, ri);
  EXPECT_EQ(v->GetPictureRefCount(ri), 2);
  // Detaching the blue one frees its slot; packing closes the gap.
  v->SetObjectPicture(b, nullptr);
  EXPECT_EQ(v->GetObjectRecord(b)->PictureIndex, -1);
  // Taken after the detach: the freed slot still counts until PackPictures removes it.
  const int32_t before = v->GetPictureSlotCount();
  v->PackPictures();
  EXPECT_EQ(v->GetPictureSlotCount(), before - 1);
  EXPECT_EQ(v->GetPicture(v->GetObjectRecord(a)->PictureIndex)->GetPixel24(0, 0), (TVXRGB{0, 0, 0xFF}));
  EXPECT_NE(v->GetPicture(v->GetObjectRecord(VXTemplateHandle)->PictureIndex), nullptr);
  // Without sharing an index gives the object a copy of its own.
  v->SetShareBitmaps(false);
  // Passing a's index would otherwise let b share that slot; with sharing off, b ends up in
  // another slot with a count of 1.
  v->SetObjectPictureIndex(b, v->GetObjectRecord(a)->PictureIndex);
  EXPECT_NE(v->GetObjectRecord(b)->PictureIndex, v->GetObjectRecord(a)->PictureIndex);
  EXPECT_EQ(v->GetPictureRefCount(v->GetObjectRecord(b)->PictureIndex), 1);
}

TEST(VistrelVectModel, SelectionListAndBounds) {
  TVectHost h(100, 80);
  TVistrelVect* v = h.View;
  const int32_t a = v->AddObject(MakeObject(vxokLine, 50, 10, 20, 30));
  TVXVObject fixed = MakeObject(vxokRectangle, 0, 0, 5, 5);
  fixed.Flags = vxofVisible;
  const int32_t b = v->AddObject(fixed);
  const int32_t c = v->AddObject(MakeObject(vxokEllipse, 60, 40, 70, 45));
  int notices = 0;
  v->OnSelectObject = [&](TObject*) { ++notices; };
  v->SelectObjectNotify(a);
  v->AddToSelection(b);  // not selectable
  // The alias is resolved on entry: the list holds c's real handle, which stays right when another
  // object is added.
  v->AddToSelection(VXNewestHandle);
  EXPECT_EQ(v->GetSelectedObjects(), (std::vector<int32_t>{a, c}));
  EXPECT_TRUE(v->IsObjectSelected(c));
  EXPECT_FALSE(v->IsObjectSelected(b));
  TRect bounds;
  v->GetSelectionBounds(bounds);
  // Line a runs from x 50 to 20, so the bounds must sort its ends to get 20 on the left. The
  // unselected b at (0, 0) would pull the corner to the origin if it counted.
  EXPECT_EQ(bounds, Rect(20, 10, 70, 45));
  v->DeselectObject(a);
  v->DeselectObject(a);
  // Five calls on the selection yield two notices, so a listener on OnSelectObject isn't told of
  // each call; deselecting a second time is allowed.
  EXPECT_EQ(notices, 2);
  TRect extent;
  v->GetObjectsExtent(extent);
  // Unlike the selection bounds, the extent starts at the origin and ends one past the largest
  // right and bottom: 70 + 1 and 45 + 1.
  EXPECT_EQ(extent, Rect(0, 0, 71, 46));
}

TEST(VistrelVectModel, BaseMouseModesClearTheDrawingItems) {
  TVectHost h(64, 64);
  TVistrelVect* v = h.View;
  v->ObjectInteract = TVXObjectInteract{oiMeasureArea, oiMeasurePerimeter, oiDrawLine, oiEditObjects, oiDrawPlugin};
  v->SetMouseInteract(TVXMouseInteract{});
  // An empty mouse mode leaves the drawing items alone; the clearing comes with miZoom.
  EXPECT_TRUE(v->ObjectInteract.Contains(oiDrawLine));
  v->SetMouseInteract(TVXMouseInteract{miZoom});
  EXPECT_EQ(v->ObjectInteract, (TVXObjectInteract{oiMeasureArea, oiMeasurePerimeter}));
}
