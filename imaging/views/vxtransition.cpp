// The transition engine: start, timer step, the thirty effects drawn on rows here,
// the table effects, pan-zoom and stop. Every effect keeps its copies inside both
// pictures whatever their size: columns, rows and boxes are clamped to the frame and
// the step to 0..1024.
#include "vxtransition.h"

#include <algorithm>
#include <cmath>

#include "extctrls.h"
#include "rtlclock.h"
#include "vistrelview.h"
#include "vxbitmap.h"
#include "vxrender.h"
#include "vxview.h"
#include "vxXtraTransitions.h"

namespace {

// A start call draws both pictures into 24-bit bitmaps of the transition's size, copies the first
// into the work bitmap, locks the view and enables the timer. Each tick draws the current step,
// shows it, and then derives the next step from the elapsed time, so slow drawing skips steps
// instead of lengthening the run. Begin has to succeed before the pictures are prepared, because
// it sets the Width and Height they are sized from, and Run comes last. Stop releases the lock and
// shrinks the bitmaps again.
constexpr int32_t kFull = 1024;

void MakeBlank24(TBitmap* B, int32_t W, int32_t H) {
  B->SetPixelFormat(TPixelFormat::pf24bit);
  B->SetSize(W, H);
}


}  // namespace

void TVXTransitionEffects::StretchInto(TBitmap* Dest, TBitmap* Src, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // The centre zooms pass a zero size at one end of their run, and StretchBlt would mirror the
  // picture for a negative one.
  if (W <= 0 || H <= 0) return;
  HDC dc = Dest->GetCanvas()->GetHandle();
  const int old = SetStretchBltMode(dc, HALFTONE);
  StretchBlt(dc, X, Y, W, H, Src->GetCanvas()->GetHandle(), 0, 0, Src->GetWidth(), Src->GetHeight(), SRCCOPY);
  SetStretchBltMode(dc, old);
}

TVXTransitionEffects::TVXTransitionEffects(TVXView* AView)
    : Source(std::make_unique<TBitmap>()),
      Target(std::make_unique<TBitmap>()),
      Frame(std::make_unique<TBitmap>()),
      View(AView) {
  for (TBitmap* b : {Source.get(), Target.get(), Frame.get()}) MakeBlank24(b, 1, 1);
  FTimer = new TTimer(View);
  FTimer->SetEnabled(false);
  // The short interval only sets how often frames are attempted; progress comes from the clock,
  // not from counting ticks.
  FTimer->SetInterval(1);
  FTimer->SetOnTimer([this](TObject* Sender) { StepTransition(Sender); });
}

TVXTransitionEffects::~TVXTransitionEffects() {
  // The timer may be owned by the view, which must outlive this engine.
  delete FTimer;
}

TColor TVXTransitionEffects::BackgroundColor() const {
  // ColorToRGB resolves system colours, so the blending code can take the channels straight out of
  // the value. Without a view the background is black.
  return View ? ColorToRGB(View->GetBackground()) : TColor(0);
}

void TVXTransitionEffects::PreparePicture(TBitmap* Dest, TBitmap* Picture) {
  MakeBlank24(Dest, Width, Height);
  if (Picture && !Picture->GetEmpty()) {
    StretchInto(Dest, Picture, 0, 0, Width, Height);
    return;
  }
  TCanvas* c = Dest->GetCanvas();
  c->GetBrush()->SetColor(BackgroundColor());
  c->FillRect(TRect{0, 0, Width, Height});
}

// The cast in the first call selects the TBitmap overload, which fills Dest with the background
// when it gets no picture.
void TVXTransitionEffects::PreparePicture(TBitmap* Dest, TVXBitmap* Picture) {
  PreparePicture(Dest, static_cast<TBitmap*>(nullptr));  // the background under its alpha
  if (Picture && !Picture->IsEmpty())
    RenderToTBitmap(Picture, Dest, 0, 0, Width, Height, 0, 0, Picture->GetWidth(), Picture->GetHeight());
}

bool TVXTransitionEffects::Begin(TVXTransitionType AEffect, int32_t AWidth, int32_t AHeight) {
  // Stop runs before the new values are stored because it still reads the old Effect. It also runs
  // before the checks, so a start refused here has already ended the previous transition.
  if (Running) Stop();
  if (AEffect == vxttNone || AEffect > vxttPanZoom || AWidth <= 0 || AHeight <= 0) return false;
  Effect = AEffect;
  Width = AWidth;
  Height = AHeight;
  return true;
}

void TVXTransitionEffects::Run() {
  MakeBlank24(Frame.get(), Width, Height);
  FrameFromSource();
  Step = 0;
  RandomDone = 0;
  FrameCount = 0;
  // The clock starts after the pictures are prepared, so a slow stretch does not use up part of
  // the duration.
  StartTick = GetTickCount();
  if (View) View->LockUpdate();
  Running = true;
  FTimer->SetEnabled(true);
}

template <class TPicture>
bool TVXTransitionEffects::StartBetween(TPicture* From, TPicture* To, TVXTransitionType AEffect, int32_t AWidth,
                                        int32_t AHeight) {
  // Pan-zoom is turned away before Begin, so that refusal leaves a running transition alone.
  if (AEffect == vxttPanZoom || !Begin(AEffect, AWidth, AHeight)) return false;
  PreparePicture(Source.get(), From);
  PreparePicture(Target.get(), To);
  Run();
  return true;
}

bool TVXTransitionEffects::Start(TBitmap* From, TBitmap* To, TVXTransitionType AEffect, int32_t AWidth,
                                 int32_t AHeight) {
  return StartBetween(From, To, AEffect, AWidth, AHeight);
}

bool TVXTransitionEffects::Start(TVXBitmap* From, TVXBitmap* To, TVXTransitionType AEffect, int32_t AWidth,
                                 int32_t AHeight) {
  return StartBetween(From, To, AEffect, AWidth, AHeight);
}

bool TVXTransitionEffects::StartPanZoom(TVXBitmap* Image, const TRect& StartRect, const TRect& EndRect,
                                        int32_t AWidth, int32_t AHeight) {
  if (!Image || Image->IsEmpty() || !Begin(vxttPanZoom, AWidth, AHeight)) return false;
  PanZoomSource = Image;
  PanZoomStart = StartRect;
  PanZoomEnd = EndRect;
  // Both pictures are plain background here. Run copies Source into Frame, which is what shows if
  // PanZoomStep returns without drawing.
  PreparePicture(Source.get(), static_cast<TBitmap*>(nullptr));
  PreparePicture(Target.get(), static_cast<TBitmap*>(nullptr));
  Run();
  return true;
}

void TVXTransitionEffects::Stop() {
  if (!Running || Effect == vxttNone) return;
  FTimer->SetEnabled(false);
  // Running is cleared before the handlers are called, so a Stop from inside OnTransitionStop
  // returns at once.
  Running = false;
  for (TBitmap* b : {Frame.get(), Source.get(), Target.get()}) b->SetSize(1, 1);
  if (!View) {
    if (OnTransitionStop) OnTransitionStop(nullptr);
    return;
  }
  View->UnlockUpdateNoRefresh();
  if (UpdateView) View->Update();
  if (OnTransitionStop) OnTransitionStop(View);
}

// With Duration 1000 and 500 ms elapsed, the linear curve gives 512 and the logarithmic one 886.
// The exponential curve starts at 7 and reaches only about 1003 at the full duration, so the end
// of a run is decided by time and not by step 1024.
int32_t TVXTransitionEffects::StepForElapsed(uint32_t Elapsed) const {
  if (Duration <= 0) return kFull;
  const double t = double(Elapsed) / Duration;
  double s;
  switch (Timing) {
    case 1: s = std::exp(5 * t - 2.718) / 10 * kFull; break;
    // The logarithm has no value at 0 and is negative for the first moments.
    case 2: s = t > 0 ? (std::log(10 * t) + 2.718) / 5 * kFull : 0; break;
    default: s = t * kFull; break;
  }
  if (!(s > 0)) return 0;
  // The inner limit comes before rounding because the exponential grows past the int32_t range for
  // late ticks.
  return std::min(Round(std::min(s, 2.0 * kFull)), kFull);
}

void TVXTransitionEffects::CopyFrameToView(TBitmap* Bitmap) {
  if (!View) return;
  TCanvas* c = View->GetCanvas();
  if (!c) return;
  BitBlt(c->GetHandle(), 0, 0, Width, Height, Bitmap->GetCanvas()->GetHandle(), 0, 0, SRCCOPY);
}

void TVXTransitionEffects::StepTransition(TObject* /*Sender*/) {
  if (!Running) return;
  if (OnTransitionStep) OnTransitionStep(View, Step);
  ++FrameCount;
  DrawFrame(Step);
  CopyFrameToView(Frame.get());
  // Unsigned subtraction stays correct when the tick counter wraps round to zero.
  const uint32_t elapsed = GetTickCount() - StartTick;
  if (elapsed >= static_cast<uint32_t>(std::max(Duration, 0))) {
    // The last frame used the step computed a tick earlier and may fall short of 1024, so the
    // finished target is shown here. Pan-zoom is left out because its Target holds only
    // background.
    if (UpdateView && Effect != vxttPanZoom) CopyFrameToView(Target.get());
    Stop();
    return;
  }
  Step = StepForElapsed(elapsed);
}

void TVXTransitionEffects::DrawFrame(int32_t S) {
  S = std::clamp(S, 0, kFull);
  // The row effects write Width x Height pixels without asking Frame for its size, so a bitmap of
  // another size must not get through.
  if (Width <= 0 || Height <= 0 || Frame->GetWidth() != Width || Frame->GetHeight() != Height) return;
  if (Effect >= vxttCrossDissolve && Effect <= vxttCenterZoom2) DrawBuiltIn(S);
  else if (Effect == vxttPanZoom) PanZoomStep(S);
  else if (Effect != vxttNone) RunExtraEffect(S);
}

void TVXTransitionEffects::FrameFromSource() {
  BitBlt(Frame->GetCanvas()->GetHandle(), 0, 0, Width, Height, Source->GetCanvas()->GetHandle(), 0, 0, SRCCOPY);
}

void TVXTransitionEffects::RunExtraEffect(int32_t S) {
  if (S == 0) {
    FrameFromSource();
    return;
  }
  const TVXTransitionEntry* e = VXTransitionEntry(Effect);
  if (!e || !e->Proc) return;
  TCanvas* c = Frame->GetCanvas();
  SetStretchBltMode(c->GetHandle(), HALFTONE);
  TRect r{0, 0, Frame->GetWidth(), Frame->GetHeight()};
  // Table effects take progress as 0 to 100, so step 512 becomes 50.
  e->Proc(c, Source.get(), Target.get(), r, 1, Round(double(S) / kFull * 100));
}

void TVXTransitionEffects::PanZoomStep(int32_t S) {
  if (!PanZoomSource || PanZoomSource->IsEmpty()) return;
  // Moves an edge in a straight line from A to B: from 100 to 300, step 512 gives 200.
  const auto edge = [S](int32_t A, int32_t B) { return Round(A - double(S) * (A - B) / kFull); };
  int32_t left = edge(PanZoomStart.Left, PanZoomEnd.Left), top = edge(PanZoomStart.Top, PanZoomEnd.Top);
  const int32_t right = edge(PanZoomStart.Right, PanZoomEnd.Right);
  const int32_t bottom = edge(PanZoomStart.Bottom, PanZoomEnd.Bottom);
  int32_t rw = right - left, rh = bottom - top;
  const int32_t iw = PanZoomSource->GetWidth(), ih = PanZoomSource->GetHeight();
  bool clipped = false;
  if (left < 0) {
    left = 0;
    rw = right;
    clipped = true;
  }
  if (rw > iw) {
    rw = iw;
    clipped = true;
  }
  if (top < 0) {
    rh += top;
    top = 0;
    clipped = true;
  }
  if (rh > ih) {
    rh = ih;
    clipped = true;
  }
  // The rectangle stays inside the image even when it moved past the far edges.
  if (left >= iw || top >= ih) return;
  if (left + rw > iw) { rw = iw - left; clipped = true; }
  if (top + rh > ih) { rh = ih - top; clipped = true; }
  if (rw <= 0 || rh <= 0) return;
  TRect dest{0, 0, Width, Height};
  // An unclipped rectangle fills the whole frame. A clipped one keeps its proportions and is
  // centred on fresh background: 200 x 300 source pixels in an 800 x 600 frame become 400 x 600 at
  // x = 200.
  if (clipped) {
    int32_t dw, dh;
    if (double(rw) / Width > double(rh) / Height) {
      dw = Width;
      dh = Round(double(rh) * Width / rw);
    } else {
      dh = Height;
      dw = Round(double(rw) * Height / rh);
    }
    const int32_t dx = Round(Width / 2.0 - dw / 2.0), dy = Round(Height / 2.0 - dh / 2.0);
    dest = TRect{dx, dy, dx + dw, dy + dh};
    TCanvas* c = Frame->GetCanvas();
    if (auto* single = dynamic_cast<TVistrelView*>(View)) {
      single->DrawBackgroundTo(c);
    } else {
      c->GetBrush()->SetColor(BackgroundColor());
      c->FillRect(TRect{0, 0, Width, Height});
    }
  }
  // A very thin rectangle can round to zero width or height, and then only the background remains.
  if (dest.Right > dest.Left && dest.Bottom > dest.Top)
    RenderToTBitmap(PanZoomSource, Frame.get(), dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top,
                    left, top, rw, rh);
}
