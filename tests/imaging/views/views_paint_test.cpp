// Painting: the chessboard background and the layers composed on the window,
// compared pixel by pixel with an independent numpy model; background styles.
#include <gtest/gtest.h>

#include <set>

#include "views_testutil.h"
#include "winpaint.h"

// The second colour is the complement of the colour's 32-bit value: a plain colour's
// names a system colour (white gives system colour 0, the scroll bar's grey; an index
// past the table resolves to black), a system colour's is a plain colour.
TEST(VXBackground, TheChessboardsSecondColourIsTheComplement) {
  EXPECT_EQ(VXInverseColor(clWhite), static_cast<TColor>(0xFF000000));
  EXPECT_EQ(VXColorToRGB(VXInverseColor(clWhite)), (TVXRGB{200, 208, 212}));
  EXPECT_EQ(VXInverseColor(0x3080C0), static_cast<TColor>(0xFFCF7F3F));
  EXPECT_EQ(VXColorToRGB(VXInverseColor(0x3080C0)), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(VXInverseColor(clBtnFace), 0x00FFFFF0);
}

TEST(VXBackground, ChessboardSquaresWithAndWithoutTargetBitmap) {
  TVXBitmap target(40, 20, vx24RGB);
  TCanvas* c = target.GetCanvas();
  ASSERT_NE(c, nullptr);
  VXDrawBackground({}, c, &target, vxwoNormal, nullptr, 0, TBrushStyle::bsSolid, 16, 0, 0, 0, 0, 20, 40, 0, 0,
                   clWhite, vxbsChessboard);
  EXPECT_EQ(target.GetPixel24(0, 0), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(target.GetPixel24(15, 15), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(target.GetPixel24(16, 0), (TVXRGB{200, 208, 212}));
  EXPECT_EQ(target.GetPixel24(0, 16), (TVXRGB{200, 208, 212}));
  EXPECT_EQ(target.GetPixel24(16, 16), (TVXRGB{255, 255, 255}));
  // Through the canvas alone the first square has the second colour.
  VXDrawBackground({}, c, nullptr, vxwoNormal, nullptr, 0, TBrushStyle::bsSolid, 16, 0, 0, 0, 0, 20, 40, 0, 0,
                   clWhite, vxbsChessboard);
  target.SyncFromTBitmap();
  EXPECT_EQ(target.GetPixel24(0, 0), (TVXRGB{200, 208, 212}));
  EXPECT_EQ(target.GetPixel24(16, 0), (TVXRGB{255, 255, 255}));
}

TEST(VistrelViewPaint, TwoLayersOverTheChessboardMatchANumpyModel) {
  const int32_t VW = 200, VH = 150;
  TViewHost h(VW, VH);
  TVistrelView* v = h.View;
  v->SetScrollBars(ssNone);
  v->SetBackground(0x3080C0);
  v->SetBackgroundStyle(vxbsChessboard);
  FillRandom(v->GetImageBitmap(), 120, 80, 11, true);
  v->AddLayer();
  FillRandom(v->GetImageBitmap(), 50, 40, 12, true);
  TVXLayer* top = v->GetLayer(1);
  top->PosX = 90;
  top->PosY = 60;
  top->Transparency = 200;
  v->Update();
  h.Pump();

  std::vector<uint8_t> shot;
  for (int32_t y = 0; y < VH; ++y)
    for (int32_t x = 0; x < VW; ++x) {
      const COLORREF c = GetWindowPixel(v->GetHandle(), x, y);
      shot.push_back(static_cast<uint8_t>(c >> 16));  // b, g, r like the pictures
      shot.push_back(static_cast<uint8_t>(c >> 8));
      shot.push_back(static_cast<uint8_t>(c));
    }
  const std::string dir = TempDirForTest();
  WriteFile(dir + "/l0.rgb", PackedRows(v->GetLayer(0)->Bitmap));
  WriteFile(dir + "/l0.a", PackedRows(v->GetLayer(0)->Bitmap->GetAlphaChannel()));
  WriteFile(dir + "/l1.rgb", PackedRows(top->Bitmap));
  WriteFile(dir + "/l1.a", PackedRows(top->Bitmap->GetAlphaChannel()));
  ASSERT_TRUE(RunOracle(dir, R"(
import numpy as np
W, H = 200, 150
def load(name, w, h, c):
    return np.fromfile(name, dtype=np.uint8).reshape(h, w, c).astype(np.int32) if c > 1 else \
           np.fromfile(name, dtype=np.uint8).reshape(h, w).astype(np.int32)
# Chessboard of 16-pixel squares from the top-left: the colour, then the system colour its
# 32-bit complement names (index 0x3F, past the table: black), in b, g, r order.
c1 = np.array([0x30, 0x80, 0xC0]); c2 = np.array([0, 0, 0])
yy, xx = np.mgrid[0:H, 0:W]
odd = ((xx // 16) + (yy // 16)) % 2 == 1
out = np.where(odd[..., None], c2, c1).astype(np.int32)
def compose(out, img, alpha, t, x0, y0):
    h, w = alpha.shape
    a = np.minimum(alpha, t)[..., None]
    d = out[y0:y0 + h, x0:x0 + w]
    out[y0:y0 + h, x0:x0 + w] = d + (((img - d) * a) >> 8)
# Layer 0 (120 x 80) centred at (40, 35); layer 1 at image position (90, 60).
compose(out, load('l0.rgb', 120, 80, 3), load('l0.a', 120, 80, 1), 255, 40, 35)
compose(out, load('l1.rgb', 50, 40, 3), load('l1.a', 50, 40, 1), 200, 130, 95)
out.astype(np.uint8).tofile('expected.rgb')
)"));
  const std::vector<uint8_t> expected = ReadFile(dir + "/expected.rgb");
  ASSERT_EQ(expected.size(), shot.size());
  int32_t bad = 0;
  for (size_t i = 0; i < shot.size(); ++i) {
    if (shot[i] != expected[i] && bad < 8)
      ADD_FAILURE() << "pixel " << (i / 3) % VW << "," << (i / 3) / VW << " channel " << i % 3 << ": "
                    << int(shot[i]) << " expected " << int(expected[i]);
    bad += shot[i] != expected[i];
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(top->DrawnRect, (TRect{130, 95, 180, 135}));
  RemoveDir(dir);
}

TEST(VistrelViewPaint, ASingleOpaqueLayerLargerThanTheViewHidesTheBackground) {
  TViewHost h(60, 40);
  h.View->SetScrollBars(ssNone);
  h.View->SetBackground(clRed);
  h.View->GetImageBitmap()->Allocate(100, 100, vx24RGB);
  h.View->GetImageBitmap()->Fill(0x00FF00);
  h.View->Update();
  h.Pump();
  EXPECT_EQ(GetWindowPixel(h.View->GetHandle(), 0, 0), 0x00FF00u);
  EXPECT_EQ(GetWindowPixel(h.View->GetHandle(), 59, 39), 0x00FF00u);
}

// A view without a picture (a cleared 1 x 1 image, or none at all) still shows its
// background rather than whatever its back buffer held.
TEST(VistrelViewPaint, AnEmptyViewPaintsItsBackground) {
  for (bool cleared : {true, false}) {
    TViewHost h(60, 40);
    h.View->SetScrollBars(ssNone);
    h.View->SetBackground(clRed);
    if (cleared) h.View->Clear();
    else h.View->GetImageBitmap()->Allocate(0, 0, vx24RGB);
    h.View->Update();
    h.Pump();
    EXPECT_EQ(GetWindowPixel(h.View->GetHandle(), 5, 5), 0x0000FFu) << cleared;
    EXPECT_EQ(GetWindowPixel(h.View->GetHandle(), 59, 39), 0x0000FFu) << cleared;
  }
}

TEST(VistrelViewPaint, DrawLayersToBitmapRendersEveryLayerAtFullSize) {
  TViewHost h(80, 60);
  TVistrelView* v = h.View;
  v->SetBackground(clBlue);
  v->GetImageBitmap()->Allocate(20, 10, vx24RGB);
  v->GetImageBitmap()->Fill(0x0000FF);
  v->AddLayer();
  v->GetImageBitmap()->Allocate(10, 10, vx24RGB);
  v->GetImageBitmap()->Fill(0x00FF00);
  v->GetLayer(1)->PosX = 15;
  v->GetLayer(1)->PosY = 5;
  v->SetZoom(300);
  TVXBitmap out;
  v->DrawLayersToBitmap(&out);
  ASSERT_EQ(out.GetWidth(), 25);
  ASSERT_EQ(out.GetHeight(), 15);
  EXPECT_EQ(out.GetPixel24(2, 2), VXColorToRGB(0x0000FF));
  EXPECT_EQ(out.GetPixel24(16, 6), VXColorToRGB(0x00FF00));
  EXPECT_EQ(out.GetPixel24(24, 14), VXColorToRGB(0x00FF00));
  EXPECT_EQ(out.GetPixel24(22, 2), VXColorToRGB(clBlue));
  EXPECT_EQ(out.GetPixel24(2, 12), VXColorToRGB(clBlue));
  EXPECT_EQ(v->GetZoomX(), 300);

  // A layer shown far out would flatten into a picture past any the library makes
  // (or, summed in 32 bits, into a tiny one): it is refused before anything is drawn.
  TVXLayer* l = v->GetLayer(1);
  l->PosX = l->PosY = l->Width = l->Height = INT32_MAX;
  EXPECT_THROW(v->DrawLayersToBitmap(&out), EOutOfMemory);
  EXPECT_EQ(out.GetWidth(), 25);
  EXPECT_EQ(out.GetHeight(), 15);
}

TEST(VistrelViewPaint, AMagnifierLayerShowsAnEnlargedCopyOfWhatLiesUnderIt) {
  TViewHost h(100, 100);
  TVistrelView* v = h.View;
  v->SetScrollBars(ssNone);
  // Left half red, right half green; the glass sits over the border.
  TVXBitmap* b = v->GetImageBitmap();
  b->Allocate(100, 100, vx24RGB);
  b->FillRect(0, 0, 49, 99, 0x0000FF);
  b->FillRect(50, 0, 99, 99, 0x00FF00);
  v->AddLayer();
  TVXLayer* glass = v->GetLayer(1);
  glass->Bitmap->Allocate(20, 20, vx24RGB);
  glass->PosX = 40;
  glass->PosY = 40;
  glass->Magnify.Enabled = true;
  glass->Magnify.Rate = 2.0;
  glass->Magnify.Source = 0;
  v->SetCurrentLayer(0);
  v->Update();
  h.Pump();
  // The glass shows columns 45..54 of the picture over its 20 pixels: red, then green.
  EXPECT_EQ(GetWindowPixel(v->GetHandle(), 41, 50), 0x0000FFu);
  EXPECT_EQ(GetWindowPixel(v->GetHandle(), 48, 50), 0x0000FFu);
  EXPECT_EQ(GetWindowPixel(v->GetHandle(), 51, 50), 0x00FF00u);
  EXPECT_EQ(glass->Bitmap->GetAlpha(10, 10), 255);
}

TEST(VistrelViewPaint, MaskAndRotatedLayersAreDrawnAndKeepTheirGeometry) {
  TViewHost h(100, 100);
  TVistrelView* v = h.View;
  v->SetScrollBars(ssNone);
  v->GetImageBitmap()->Allocate(100, 100, vx24RGB);
  v->GetImageBitmap()->Fill(0xFFFFFF);
  v->AddLayer();  // 1: red, limited by the mask above it
  v->GetImageBitmap()->Allocate(40, 40, vx24RGB);
  v->GetImageBitmap()->Fill(0x0000FF);
  v->AddLayer();  // 2: the mask, white on its left half only, not shown itself
  TVXBitmap* m = v->GetImageBitmap();
  m->Allocate(40, 40, vx8g);
  m->FillRect(0, 0, 19, 39, 255);
  m->FillRect(20, 0, 39, 39, 0);
  v->GetLayer(2)->IsMask = true;
  v->GetLayer(2)->Visible = false;
  v->AddLayer();  // 3: a green square turned by 90 degrees
  v->GetImageBitmap()->Allocate(10, 10, vx24RGB);
  v->GetImageBitmap()->Fill(0x00FF00);
  TVXLayer* turned = v->GetLayer(3);
  turned->PosX = 70;
  turned->PosY = 70;
  turned->Width = 20;
  turned->SetRotate(90);
  v->Update();
  h.Pump();
  const HWND w = v->GetHandle();
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0x0000FFu);     // under the mask's white half
  EXPECT_EQ(GetWindowPixel(w, 30, 5), 0xFFFFFFu);    // under its black half
  EXPECT_EQ(GetWindowPixel(w, 80, 65), 0x00FF00u);   // the turned square stands upright now
  EXPECT_EQ(GetWindowPixel(w, 72, 80), 0xFFFFFFu);
  EXPECT_EQ(turned->Width, 20);
  EXPECT_EQ(turned->Height, 0);
  EXPECT_EQ(turned->PosX, 70);
  EXPECT_EQ(turned->PosY, 70);
  EXPECT_FALSE(v->GetLayer(1)->Bitmap->HasAlphaChannel());  // its own alpha is back: none
  EXPECT_EQ(v->FindLayerAt(5, 5, false), 1);
  EXPECT_EQ(v->FindLayerAt(80, 65, false), 3);
  EXPECT_EQ(v->FindLayerAt(60, 5, false), 0);
}

TEST(VXBackground, PhotoLikeFrameAndTiledWallpaper) {
  TVXBitmap target(250, 120, vx24RGB);
  TCanvas* c = target.GetCanvas();
  VXDrawBackground({}, c, &target, vxwoNormal, nullptr, 0, TBrushStyle::bsSolid, 16, 0, 0, 0, 0, 120, 250, 0, 0,
                   clWhite, vxbsPhotoLike);
  EXPECT_EQ(target.GetPixel24(100, 100), (TVXRGB{0xB0, 0xB0, 0xB0}));
  EXPECT_EQ(target.GetPixel24(0, 0), (TVXRGB{0, 0, 0}));  // the outline of the empty rectangle
  TPicture tile;
  TBitmap piece;
  piece.SetPixelFormat(TPixelFormat::pf24bit);
  piece.SetSize(100, 50);
  piece.GetCanvas()->GetBrush()->SetColor(clRed);
  piece.GetCanvas()->FillRect(TRect{0, 0, 100, 50});
  tile.SetGraphic(&piece);
  VXDrawBackground({}, c, &target, vxwoTile, &tile, 0, TBrushStyle::bsSolid, 16, 0, 0, 0, 0, 120, 250, 0, 0, clWhite,
                   vxbsSolid);
  target.SyncFromTBitmap();
  EXPECT_EQ(target.GetPixel24(249, 119), (TVXRGB{0, 0, 255}));
  EXPECT_EQ(target.GetPixel24(210, 105), (TVXRGB{0, 0, 255}));
}

// The drop shadows of a picture at (20, 20)-(60, 50) on white: the strips darken
// to about a fifth next to the picture; the soft shadow falls to the lower right.
TEST(VXBackground, ShadowStylesDarkenBesideThePicture) {
  struct TCase {
    TVXBackgroundStyle Style;
    int32_t X, Y;
    int32_t Low, High;  // the grey expected there
  };
  const TCase cases[] = {
      {vxbsCropShadow, 60, 35, 51, 51},   {vxbsCropShadow, 40, 50, 51, 51},  {vxbsCropShadow, 62, 22, 255, 255},
      {vxbsSoftShadow, 40, 35, 255, 255}, {vxbsSoftShadow, 60, 40, 0, 120}, {vxbsSoftShadow, 17, 40, 150, 254},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(k.Style) << " at " << k.X << "," << k.Y);
    TVXBitmap target(100, 80, vx24RGB);
    VXDrawBackground({}, target.GetCanvas(), &target, vxwoNormal, nullptr, 0, TBrushStyle::bsSolid, 16, 50, 60, 20,
                     20, 80, 100, 0, 0, clWhite, k.Style);
    target.SyncFromTBitmap();
    const TVXRGB p = target.GetPixel24(k.X, k.Y);
    EXPECT_EQ(p.r, p.b);
    EXPECT_GE(p.g, k.Low);
    EXPECT_LE(p.g, k.High);
  }
}

// A plain view draws its interaction hint translucent over the picture, like every
// other view, without a vector view holding the antialiased canvas for it.
TEST(VistrelViewPaint, TheInteractionHintIsTranslucentInAPlainView) {
  TViewHost h(120, 60);
  h.View->SetScrollBars(ssNone);
  h.View->GetImageBitmap()->Allocate(120, 60, vx24RGB);
  h.View->GetImageBitmap()->Fill(0);
  h.View->SetInteractionHint("", 10, 10, "");
  h.View->Update();
  h.Pump();
  h.View->SetInteractionHint("A", 10, 10, "WWWWWWWWWW");
  h.View->Repaint();
  h.Pump();
  // Half of the hint colour (R 255, G 255, B 96) over black.
  const COLORREF c = GetWindowPixel(h.View->GetHandle(), 40, 18);
  EXPECT_NEAR(static_cast<int>(GetRValue(c)), 128, 2);
  EXPECT_NEAR(static_cast<int>(GetGValue(c)), 128, 2);
  EXPECT_NEAR(static_cast<int>(GetBValue(c)), 48, 2);
}

// The current layer's grips: antialiased in the layer grip style, or left to a handler
// that gets all nine rectangles.
TEST(VistrelViewPaint, LayerGripsFollowTheGripStyleOrTheHandler) {
  TViewHost h(120, 100);
  h.View->SetScrollBars(ssNone);
  h.View->GetImageBitmap()->Allocate(120, 100, vx24RGB);
  h.View->GetImageBitmap()->Fill(0xFFFFFF);
  const int32_t top = h.View->AddLayer();
  TVXLayer* layer = h.View->GetLayer(top);
  layer->Bitmap->Allocate(40, 40, vx24RGB);
  layer->PosX = layer->PosY = 30;
  h.View->SetMouseInteract(TVXMouseInteract{miMoveLayers, miResizeLayers});
  h.Pump();
  auto pixel = [&](int32_t X, int32_t Y) {
    const TVXRGB p = h.View->GetBackBufferBitmap()->GetPixelRGB(X, Y);
    return std::vector<int>({p.r, p.g, p.b});
  };
  const TRect r = layer->DrawnRect;
  EXPECT_EQ(pixel(r.Right, r.Bottom), std::vector<int>({0xFF, 0xFF, 0xBA}));
  std::set<std::vector<int>> shades;  // the ellipse's rim is blended into the picture
  for (int32_t x = r.Right - 5; x <= r.Right + 5; ++x) shades.insert(pixel(x, r.Bottom - 4));
  EXPECT_GT(shades.size(), 3u);
  h.View->GetLayerGripStyle().Shape = 0;
  h.View->GetLayerGripStyle().BrushColor = clRed;
  h.View->Update();
  h.Pump();
  EXPECT_EQ(pixel(r.Right - 4, r.Bottom - 4), std::vector<int>({0xFF, 0, 0}));
  std::vector<std::pair<int32_t, int32_t>> calls;
  h.View->OnDrawLayerGrip = [&](TObject*, TBitmap* B, TRect* R, int32_t Grip, int32_t Layer) {
    EXPECT_NE(B, nullptr);
    EXPECT_EQ(R->Width(), 10);
    calls.emplace_back(Grip, Layer);
  };
  h.View->Update();
  h.Pump();
  ASSERT_EQ(calls.size(), 9u);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)], std::make_pair(i, top));
  EXPECT_EQ(pixel(r.Right - 4, r.Bottom - 4), std::vector<int>({0, 0, 0}));
}

// A rectangular selection's grips take the selection grip style: colour, shape and
// whether the sides have grips.
TEST(VistrelViewPaint, SelectionGripsFollowTheirStyle) {
  TViewHost h(120, 100);
  h.View->SetScrollBars(ssNone);
  h.View->GetImageBitmap()->Allocate(120, 100, vx24RGB);
  h.View->GetImageBitmap()->Fill(0xFFFFFF);
  h.View->Update();
  h.View->SetSelectionBase(vxsbBitmap);
  h.View->SelectRect(20, 20, 80, 60, 0);
  h.Pump();
  const HWND w = h.View->GetHandle();
  EXPECT_EQ(GetWindowPixel(w, 18, 18), 0xBAFFFFu);
  EXPECT_EQ(GetWindowPixel(w, 18, 40), 0xBAFFFFu);
  TVXViewGripStyle& s = h.View->GetSelectionGripStyle();
  s.Shape = 0;
  s.BrushColor = clRed;
  s.SideGrips = false;
  h.View->Update();
  h.Pump();
  EXPECT_EQ(GetWindowPixel(w, 16, 16), 0x0000FFu);
  EXPECT_EQ(GetWindowPixel(w, 18, 40), 0xFFFFFFu);
}
