// Helpers of the selection and interaction tests: a view whose mouse and key
// handlers are reachable, hosted on a shown form, with the system cursor placed
// where each simulated event happens (automatic scrolling reads it).
#pragma once

#include "views_testutil.h"
#include "winuser.h"

class TProbeView : public TVistrelView {
 public:
  using TVistrelView::TVistrelView;
  using TVistrelView::KeyDown;
  using TVistrelView::KeyUp;
  using TVistrelView::MouseDown;
  using TVistrelView::MouseMove;
  using TVistrelView::MouseUp;
};

struct TProbeHost {
  std::unique_ptr<TForm> Form;
  TProbeView* View = nullptr;
  // A view of W x H client pixels showing an IW x IH picture of horizontal bands.
  TProbeHost(int32_t W, int32_t H, int32_t IW, int32_t IH) {
    EnsureHeadless();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(50, 50, W + 40, H + 60);
    Form->Show();
    View = new TProbeView(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, W, H);
    View->SetScrollBars(ssNone);
    TVXBitmap* b = View->GetImageBitmap();
    b->Allocate(IW, IH, vx24RGB);
    for (int32_t y = 0; y < IH; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int32_t x = 0; x < IW * 3; ++x) r[x] = static_cast<uint8_t>((y / 10) * 40);
    }
    View->Update();
    Application->ProcessMessages();
  }
  void Aim(int32_t X, int32_t Y) {
    const TPoint p = View->ClientToScreen(TPoint{X, Y});
    SetCursorPos(p.X, p.Y);
  }
  void Down(int32_t X, int32_t Y, TShiftState S = {}, TMouseButton B = mbLeft) {
    Aim(X, Y);
    View->MouseDown(B, S, X, Y);
  }
  void Move(int32_t X, int32_t Y, TShiftState S = {}) {
    Aim(X, Y);
    View->MouseMove(S, X, Y);
  }
  void Up(int32_t X, int32_t Y, TShiftState S = {}, TMouseButton B = mbLeft) {
    Aim(X, Y);
    View->MouseUp(B, S, X, Y);
  }
  void Drag(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, TShiftState S = {}) {
    Down(X0, Y0, S);
    Move((X0 + X1) / 2, (Y0 + Y1) / 2, S);
    Move(X1, Y1, S);
    Up(X1, Y1, S);
  }
};

inline std::vector<TPoint> Corners(const TVistrelView& V) { return V.GetSelectionPolygon(); }
