// Progress bar, track bar, up-down buttons, combo box and page control.
#include "comctrls.h"

#include <algorithm>

#include "gdi.h"
#include "winpaint.h"

namespace {

// Implements the controls as fields plus painting: setters store a value, keep it in range where
// it has one, and call Invalidate, and PaintWindow or Paint draws from the fields. Key and mouse
// handlers work through the same setters or step methods. The up-down also takes over the key
// handler and the text of an associated control, and the combo box opens a popup window whose
// procedure works on the combo box's fields. A page control and its sheets point at each other,
// and InsertPage and RemovePage keep both sides in step.
void RaisedBox(HDC DC, TRect R, bool Pressed) {
  FillRect(DC, &R, GetSysColorBrush(COLOR_BTNFACE));
  if (Pressed) FrameRect(DC, &R, GetSysColorBrush(COLOR_BTNSHADOW));
  else DrawEdge(DC, &R, EDGE_RAISED, BF_RECT);
}

// A filled triangle pointing up (0), down (1), left (2) or right (3), centred in R.
void Arrow(HDC DC, TRect R, int32_t Dir, bool Enabled) {
  HBRUSH b = GetSysColorBrush(Enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  int32_t cx = (R.Left + R.Right) / 2, cy = (R.Top + R.Bottom) / 2;
  // The triangle is built from n one-pixel strips, n being a quarter of the shorter side and at
  // least 1. A 16 by 16 box gives n = 4 and strips 1, 3, 5 and 7 pixels long; directions 1 and 3
  // run through the same lengths backwards.
  int32_t n = std::max(1, std::min(R.Width(), R.Height()) / 4);
  for (int32_t i = 0; i < n; ++i) {
    TRect l;
    switch (Dir) {
      case 0: l = Rect(cx - i, cy - n / 2 + i, cx + i + 1, cy - n / 2 + i + 1); break;
      case 1: l = Rect(cx - (n - 1 - i), cy - n / 2 + i, cx + (n - 1 - i) + 1, cy - n / 2 + i + 1); break;
      case 2: l = Rect(cx - n / 2 + i, cy - i, cx - n / 2 + i + 1, cy + i + 1); break;
      default: l = Rect(cx - n / 2 + i, cy - (n - 1 - i), cx - n / 2 + i + 1, cy + (n - 1 - i) + 1); break;
    }
    FillRect(DC, &l, b);
  }
}

// Measures in a memory DC, so the height is known even before a control has a window.
int32_t TextHeightOf(TFont* F) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(F->GetHandle()));
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  DeleteDC(dc);
  return tm.tmHeight;
}

}  // namespace

// ---------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 150;
  FHeight = 16;
  FColor = clBtnFace;
  FParentColor = false;
}

void TProgressBar::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  P.ExStyle |= WS_EX_STATICEDGE;
}

void TProgressBar::SetRange(int32_t Min, int32_t Max) {
  // A reversed range shrinks to the single value Min, so SetRange(10, 5) gives 10 to 10. This
  // keeps FMin <= FMax, which std::clamp requires here and in SetPosition.
  if (Max < Min) Max = Min;
  FMin = Min;
  FMax = Max;
  FPosition = std::clamp(FPosition, FMin, FMax);
  Invalidate();
}

void TProgressBar::SetPosition(int32_t v) {
  v = std::clamp(v, FMin, FMax);
  if (v == FPosition) return;
  FPosition = v;
  Invalidate();
}

void TProgressBar::SetOrientation(TProgressBarOrientation v) {
  FOrientation = v;
  Invalidate();
}

void TProgressBar::SetSmooth(bool v) {
  FSmooth = v;
  Invalidate();
}

void TProgressBar::PaintWindow(HDC DC) {
  TRect c = GetClientRect();
  FillSolidRect(DC, c, ColorToRGB(FColor));
  // The difference is taken in 64 bits, since a range over most of the int32_t values would
  // overflow 32. An empty range leaves just the background and also avoids the division by zero
  // below.
  int64_t span = static_cast<int64_t>(FMax) - FMin;
  if (span <= 0) return;
  bool horz = FOrientation == pbHorizontal;
  int32_t len = horz ? c.Width() - 2 : c.Height() - 2;
  // One pixel is left free on each side. With a client width of 102, len is 100, and position 50
  // in a range of 0 to 200 fills 25 pixels.
  int32_t fill = static_cast<int32_t>(len * (static_cast<int64_t>(FPosition) - FMin) / span);
  HBRUSH bar = GetSysColorBrush(COLOR_HIGHLIGHT);
  if (FSmooth) {
    // A vertical bar grows from the bottom up, so its fill is measured back from c.Bottom.
    TRect r = horz ? Rect(1, 1, 1 + fill, c.Bottom - 1) : Rect(1, c.Bottom - 1 - fill, c.Right - 1, c.Bottom - 1);
    FillRect(DC, &r, bar);
    return;
  }
  // Classic blocks: two thirds of the thickness wide, two pixels apart.
  int32_t thick = horz ? c.Height() - 2 : c.Width() - 2;
  int32_t block = std::max(2, thick * 2 / 3), gap = 2;
  // With a thickness of 12 a block is 8 pixels and the step 10, so a fill of 25 draws 0 to 8, 10
  // to 18 and 20 to 25. The last block is cut off at the fill.
  for (int32_t p = 0; p < fill; p += block + gap) {
    int32_t e = std::min(fill, p + block);
    TRect r = horz ? Rect(1 + p, 1, 1 + e, c.Bottom - 1) : Rect(1, c.Bottom - 1 - e, c.Right - 1, c.Bottom - 1 - p);
    FillRect(DC, &r, bar);
  }
}

// ---------------------------------------------------------------------------
// TTrackBar

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 150;
  FHeight = 45;
  FTabStop = true;
  FColor = clBtnFace;
  FParentColor = false;
  FControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csDoubleClicks, csOpaque};
}

// Called only where FPosition has really moved. Setters that alter just the look or the range call
// Invalidate themselves, so OnChange stays quiet for them.
void TTrackBar::Changed() {
  Invalidate();
  if (OnChange) OnChange(this);
}

void TTrackBar::SetMin(int32_t v) {
  if (v == FMin) return;
  FMin = v;
  // The maximum is pushed along to keep FMin <= FMax, as std::clamp in SetPosition needs. From a
  // range of 0 to 10 at position 4, SetMin(20) gives 20 to 20, position 20 and one OnChange.
  if (FMax < FMin) FMax = FMin;
  if (FPosition < FMin) {
    FPosition = FMin;
    Changed();
  }
  Invalidate();
}

void TTrackBar::SetMax(int32_t v) {
  if (v == FMax) return;
  FMax = v;
  // The mirror of SetMin: a maximum below the minimum drags the minimum down, and then the
  // position if it lies above.
  if (FMin > FMax) FMin = FMax;
  if (FPosition > FMax) {
    FPosition = FMax;
    Changed();
  }
  Invalidate();
}

void TTrackBar::SetPosition(int32_t v) {
  v = std::clamp(v, FMin, FMax);
  if (v == FPosition) return;
  FPosition = v;
  Changed();
}

void TTrackBar::SetFrequency(int32_t v) {
  FFrequency = v;
  Invalidate();
}

void TTrackBar::SetThumbLength(int32_t v) {
  FThumbLength = std::max(4, v);
  Invalidate();
}

void TTrackBar::SetOrientation(TTrackBarOrientation v) {
  // This return matters because the next steps swap width and height: setting the same orientation
  // again would otherwise turn the control on its side.
  if (FOrientation == v) return;
  FOrientation = v;
  // The old height becomes the width and the other way round, so a bar of 150 by 45 becomes 45 by
  // 150.
  SetBounds(FLeft, FTop, FHeight, FWidth);
  Invalidate();
}

void TTrackBar::SetTickMarks(TTickMark v) {
  FTickMarks = v;
  Invalidate();
}

void TTrackBar::SetTickStyle(ComCtrls::TTickStyle v) {
  FTickStyle = v;
  Invalidate();
}

void TTrackBar::SetSliderVisible(bool v) {
  FSliderVisible = v;
  Invalidate();
}

TRect TTrackBar::ChannelRect() {
  TRect c = GetClientRect();
  // Half the thumb's extent along the channel; ThumbRect uses the same formula and the two must
  // agree. Insetting the channel by 8 + half keeps the thumb 8 pixels from the edge at both ends.
  // With a thumb length of 20, half is 8 and a client width of 150 gives a channel from 16 to 134.
  int32_t half = std::max(5, FThumbLength / 4 + 3);
  bool horz = FOrientation == trHorizontal;
  // The centre line of the channel, measured from the top or left edge. Ticks on that side need 4
  // pixels more. With a thumb length of 20 and ticks only on the other side it is 18, and the
  // channel covers 16 to 20.
  int32_t across = 8 + (FTickMarks == tmTopLeft || FTickMarks == tmBoth ? 4 : 0) + FThumbLength / 2;
  if (horz) return Rect(8 + half, across - 2, c.Right - 8 - half, across + 2);
  return Rect(across - 2, 8 + half, across + 2, c.Bottom - 8 - half);
}

int32_t TTrackBar::PixelOf(int32_t Pos) {
  TRect ch = ChannelRect();
  int32_t len = FOrientation == trHorizontal ? ch.Width() : ch.Height();
  int64_t span = static_cast<int64_t>(FMax) - FMin;
  // Scaling by len - 1 puts FMax on the last pixel of the channel, not one past it. An empty range
  // places every position at the start.
  int32_t off = span > 0 ? static_cast<int32_t>((len - 1) * (static_cast<int64_t>(Pos) - FMin) / span) : 0;
  return (FOrientation == trHorizontal ? ch.Left : ch.Top) + off;
}

int32_t TTrackBar::PositionAt(int32_t Pixel) {
  TRect ch = ChannelRect();
  int32_t len = FOrientation == trHorizontal ? ch.Width() : ch.Height();
  int32_t start = FOrientation == trHorizontal ? ch.Left : ch.Top;
  int64_t span = static_cast<int64_t>(FMax) - FMin;
  // A channel of one pixel or less, or an empty range, cannot tell positions apart; returning here
  // also keeps the divisor below positive.
  if (len <= 1 || span <= 0) return FMin;
  int64_t p = static_cast<int64_t>(Pixel - start) * span;
  // The inverse of PixelOf, rounded to the nearest position by adding half the divisor. In a
  // channel of 101 pixels with a range of 0 to 10, offset 47 gives (470 + 50) / 100 = 5 and offset
  // 44 gives 4. The clamp holds the thumb at the ends when the mouse goes beyond them.
  return FMin + static_cast<int32_t>(std::clamp<int64_t>((p + (len - 1) / 2) / (len - 1), 0, span));
}

TRect TTrackBar::ThumbRect() {
  TRect ch = ChannelRect();
  int32_t p = PixelOf(FPosition);
  int32_t half = std::max(5, FThumbLength / 4 + 3);
  if (FOrientation == trHorizontal) {
    int32_t mid = (ch.Top + ch.Bottom) / 2;
    return Rect(p - half, mid - FThumbLength / 2, p + half + 1, mid + FThumbLength / 2);
  }
  int32_t mid = (ch.Left + ch.Right) / 2;
  return Rect(mid - FThumbLength / 2, p - half, mid + FThumbLength / 2, p + half + 1);
}

void TTrackBar::PaintWindow(HDC DC) {
  TRect c = GetClientRect();
  FillSolidRect(DC, c, ColorToRGB(FColor));
  TRect ch = ChannelRect();
  TRect e = ch;
  DrawEdge(DC, &e, EDGE_SUNKEN, BF_RECT);
  bool horz = FOrientation == trHorizontal;
  if (FTickStyle == tsAuto && FFrequency > 0) {
    TRect th = ThumbRect();
    // The counter is 64 bits wide so that adding FFrequency near the top of the int32_t range
    // cannot wrap round. Ticks count from FMin: a range of 0 to 10 with a frequency of 4 marks 0,
    // 4 and 8, but not 10.
    for (int64_t v = FMin; v <= FMax; v += FFrequency) {
      int32_t p = PixelOf(static_cast<int32_t>(v));
      auto tick = [&](int32_t a, int32_t b) {
        TRect t = horz ? Rect(p, a, p + 1, b) : Rect(a, p, b, p + 1);
        FillRect(DC, &t, GetSysColorBrush(COLOR_BTNTEXT));
      };
      // Each test excludes only the opposite side, so tmBoth passes both. Ticks are 3 pixels long
      // and start 2 pixels off the thumb, whose place across the channel does not depend on the
      // position.
      if (FTickMarks != tmTopLeft) tick(horz ? th.Bottom + 2 : th.Right + 2, horz ? th.Bottom + 5 : th.Right + 5);
      if (FTickMarks != tmBottomRight) tick(horz ? th.Top - 5 : th.Left - 5, horz ? th.Top - 2 : th.Left - 2);
    }
  }
  if (FSliderVisible) RaisedBox(DC, ThumbRect(), false);
  if (Focused()) {
    TRect f = c;
    DrawFocusRect(DC, &f);
  }
}

void TTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The inherited handler goes first; if it clears Key, the switch falls to its default and the
  // position stays put.
  TWinControl::KeyDown(Key, Shift);
  switch (Key) {
    case VK_LEFT: case VK_UP: SetPosition(FPosition - FLineSize); break;
    case VK_RIGHT: case VK_DOWN: SetPosition(FPosition + FLineSize); break;
    case VK_PRIOR: SetPosition(FPosition - FPageSize); break;
    case VK_NEXT: SetPosition(FPosition + FPageSize); break;
    case VK_HOME: SetPosition(FMin); break;
    case VK_END: SetPosition(FMax); break;
    default: return;
  }
  // A zero key tells the caller that it has been used.
  Key = 0;
}

void TTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    if (CanFocus() && !Focused()) SetFocus();
    TRect th = ThumbRect();
    int32_t pix = FOrientation == trHorizontal ? X : Y;
    if (PtInRect(th, Point(X, Y))) {
      FDragging = true;
      // Remembers how far from the thumb's centre it was gripped, so it does not jump when the
      // drag starts. Gripped at 63 with the centre at 60, a move to 73 looks up pixel 70.
      FDragOffset = pix - PixelOf(FPosition);
    } else {
      // A click on the channel pages toward the click.
      SetPosition(pix < PixelOf(FPosition) ? FPosition - FPageSize : FPosition + FPageSize);
    }
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TTrackBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (FDragging) SetPosition(PositionAt((FOrientation == trHorizontal ? X : Y) - FDragOffset));
  TWinControl::MouseMove(Shift, X, Y);
}

void TTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  FDragging = false;
  TWinControl::MouseUp(Button, Shift, X, Y);
}

void TTrackBar::WMSetFocus(TMessage& M) {
  // Gaining or losing the focus changes the focus rectangle, so both handlers repaint.
  TWinControl::WMSetFocus(M);
  Invalidate();
}

void TTrackBar::WMKillFocus(TMessage& M) {
  TWinControl::WMKillFocus(M);
  Invalidate();
}

// ---------------------------------------------------------------------------
// TUpDown

TUpDown::TUpDown(TComponent* AOwner) : TCustomControl(AOwner) {
  FWidth = 17;
  FHeight = 25;
  FColor = clBtnFace;
  FParentColor = false;
  FControlStyle = TControlStyle{csCaptureMouse, csDoubleClicks, csOpaque};
}

// The associate's key handler captures this object, so it must be taken off before the object
// goes.
TUpDown::~TUpDown() { SetAssociate(nullptr); }

void TUpDown::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent != FAssociate) return;
  // This also comes when the associate only leaves an owner it shared with us: one
  // that stays gets its key handler back, or it would call us after we are freed.
  // One being freed may be half destroyed and is not touched.
  if (AComponent->GetComponentState().Contains(TComponentStateItem::csDestroying)) FAssociate = nullptr;
  else SetAssociate(nullptr);
}

void TUpDown::SetAssociate(TWinControl* v) {
  if (FAssociate == v) return;
  if (FAssociate) {
    // Detaching undoes both ties to the old associate: the request to be told of its freeing and
    // the replaced key handler.
    FAssociate->RemoveFreeNotification(this);
    FAssociate->OnKeyDown = FAssociateOldKeyDown;
  }
  FAssociate = v;
  if (!v) return;
  v->FreeNotification(this);
  // The old handler is saved before it is replaced; AssociateKey still calls it, and detaching
  // puts it back.
  FAssociateOldKeyDown = v->OnKeyDown;
  v->OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { AssociateKey(s, k, sh); };
  DockToAssociate();
  UpdateAssociate();
}

void TUpDown::AssociateKey(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  // The associate's own handler sees the key first and can keep it from stepping the value by
  // setting it to zero.
  if (FAssociateOldKeyDown) FAssociateOldKeyDown(Sender, Key, Shift);
  if (!FArrowKeys || Key == 0) return;
  // Up and down step in both orientations. Left and right step only when the buttons lie side by
  // side, so otherwise they stay with the associate.
  if (Key == VK_UP || (FOrientation == udHorizontal && Key == VK_RIGHT)) {
    Step(btNext);
    Key = 0;
  } else if (Key == VK_DOWN || (FOrientation == udHorizontal && Key == VK_LEFT)) {
    Step(btPrev);
    Key = 0;
  }
}

void TUpDown::DockToAssociate() {
  // Both sets of bounds are in the parent's coordinates, so docking makes sense only under a
  // common parent.
  if (!FAssociate || FAssociate->GetParent() != FParent) return;
  // The associate gives up its side to the buttons, as the system control does.
  TRect a = FAssociate->GetBoundsRect();
  int32_t w = FWidth;
  if (FAlignButton == udRight) {
    // An associate at left 10 and 100 wide, with buttons 17 wide, shrinks to 83, and the buttons
    // take 93 to 110.
    FAssociate->SetBounds(a.Left, a.Top, std::max(0, a.Width() - w), a.Height());
    SetBounds(a.Right - w, a.Top, w, a.Height());
  } else {
    FAssociate->SetBounds(a.Left + w, a.Top, std::max(0, a.Width() - w), a.Height());
    SetBounds(a.Left, a.Top, w, a.Height());
  }
}

void TUpDown::UpdateAssociate() {
  if (!FAssociate) return;
  String s = IntToStr(FPosition);
  if (FThousands && std::abs(FPosition) >= 1000) {
    // The digits are grouped without their sign, which is put back afterwards, so -1234 becomes
    // "-1,234".
    String digits = IntToStr(std::abs(static_cast<int64_t>(FPosition)));
    String out;
    int32_t n = static_cast<int32_t>(digits.size());
    for (int32_t i = 0; i < n; ++i) {
      out += digits[static_cast<size_t>(i)];
      // A comma follows a digit when the number of digits still to come is a multiple of three,
      // except after the last. In 1234567 that is after the first digit, with six to come, and the
      // fourth, with three: "1,234,567".
      if ((n - 1 - i) % 3 == 0 && i != n - 1) out += ',';
    }
    s = (FPosition < 0 ? "-" : "") + out;
  }
  FAssociate->SetText(s);
}

int32_t TUpDown::GetPosition() {
  // The associate's text wins when it holds a number, as the system control reads it back.
  if (FAssociate) {
    // Removing the commas undoes the grouping of UpdateAssociate, so "1,234" reads as 1234. Text
    // that is no number leaves FPosition as it was, and a number outside the range is clamped and
    // stored.
    String t = FAssociate->GetText();
    t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    int32_t v;
    if (TryStrToInt(t, v)) FPosition = std::clamp(v, std::min(FMin, FMax), std::max(FMin, FMax));
  }
  return FPosition;
}

void TUpDown::SetPosition(int32_t v) {
  // The range may run backwards, with FMin above FMax, so the limits are sorted before clamping.
  v = std::clamp(v, std::min(FMin, FMax), std::max(FMin, FMax));
  FPosition = v;
  UpdateAssociate();
  Invalidate();
}

void TUpDown::SetMin(int32_t v) {
  FMin = v;
  // Setting the current position again brings it into the new range and rewrites the associate's
  // text.
  SetPosition(FPosition);
}

void TUpDown::SetMax(int32_t v) {
  FMax = v;
  SetPosition(FPosition);
}

void TUpDown::SetAlignButton(TUDAlignButton v) {
  FAlignButton = v;
  DockToAssociate();
}

void TUpDown::SetOrientation(TUDOrientation v) {
  FOrientation = v;
  Invalidate();
}

void TUpDown::Step(TUDBtnType Button) {
  bool allow = true;
  // The handler can veto the step before anything has been read or changed.
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return;
  int32_t lo = std::min(FMin, FMax), hi = std::max(FMin, FMax);
  // Reading through GetPosition makes the step start from what the user has typed in the
  // associate, not from the last stored value.
  int32_t pos = GetPosition();
  // Computed in 64 bits, so a step beyond the int32_t limits is caught by the comparisons below
  // and does not wrap.
  int64_t next = static_cast<int64_t>(pos) + (Button == btNext ? FIncrement : -FIncrement);
  // With a range of 0 to 10 and an increment of 3, a step up from 9 gives 12, which becomes 10, or
  // 0 when FWrap is set.
  if (next > hi) next = FWrap ? lo : hi;
  if (next < lo) next = FWrap ? hi : lo;
  if (next != pos) SetPosition(static_cast<int32_t>(next));
  // OnClick reports the press itself, so it comes even when the position stayed at its limit.
  if (OnClick) OnClick(this, Button);
}

void TUpDown::Paint() {
  HDC dc = GetCanvas()->GetHandle();
  TRect c = GetClientRect();
  bool vert = FOrientation == udVertical;
  TRect a = c, b = c;
  if (vert) {
    a.Bottom = c.Height() / 2;
    b.Top = a.Bottom;
  } else {
    a.Right = c.Width() / 2;
    b.Left = a.Right;
  }
  // Next is the upper (or right) button, previous the lower (or left) one.
  TRect next = vert ? a : b, prev = vert ? b : a;
  RaisedBox(dc, next, FPressed == btNext);
  RaisedBox(dc, prev, FPressed == btPrev);
  Arrow(dc, next, vert ? 0 : 3, FEnabled);
  Arrow(dc, prev, vert ? 1 : 2, FEnabled);
}

void TUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft && FEnabled) {
    bool vert = FOrientation == udVertical;
    // Splits the control in the middle, as Paint does. The first half is the next button when they
    // are stacked, but the previous one when they lie side by side.
    bool first = vert ? Y < FHeight / 2 : X < FWidth / 2;
    TUDBtnType b = vert ? (first ? btNext : btPrev) : (first ? btPrev : btNext);
    FPressed = b;
    Invalidate();
    // The focus goes to the associate before the step, so the arrow keys go on working there after
    // a click.
    if (FAssociate && FAssociate->CanFocus()) FAssociate->SetFocus();
    Step(b);
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TUpDown::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // No button has the value -1, so Paint draws both raised.
  FPressed = -1;
  Invalidate();
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

// ---------------------------------------------------------------------------
// TComboBox

LRESULT ComboListProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(std::make_unique<TStringList>()) {
  FWidth = 145;
  FHeight = 21;
  FTabStop = true;
  FColor = clWindow;
  FParentColor = false;
  FControlStyle = TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
}

TComboBox::~TComboBox() {
  if (FDropDown) {
    // The list window's link to this object is cut before the window is destroyed, so messages
    // sent meanwhile go to DefWindowProc and not to a half destroyed combo box. Unlike CloseUp,
    // this raises no event.
    HWND d = FDropDown;
    FDropDown = nullptr;
    SetWindowLongPtr(d, GWLP_USERDATA, 0);
    DestroyWindow(d);
  }
}

void TComboBox::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  P.ExStyle |= WS_EX_CLIENTEDGE;
}

void TComboBox::SetItems(TStrings* v) {
  FItems->Assign(v);
  // An index beyond the new items would point at nothing, so the selection is dropped.
  if (FItemIndex >= FItems->GetCount()) FItemIndex = -1;
  Invalidate();
}

void TComboBox::SetSorted(bool v) {
  FSorted = v;
  FItems->SetSorted(v);
  Invalidate();
}

void TComboBox::Clear() {
  FItems->Clear();
  FItemIndex = -1;
  FEditText.clear();
  Invalidate();
}

int32_t TComboBox::GetItemHeight() { return TextHeightOf(FFont.get()) + 2; }

String TComboBox::GetTextStorage() { return FEditText; }

void TComboBox::SetTextStorage(const String& v) {
  FEditText = v;
  FText = v;
  // Text and selection follow each other: setting a text that matches an item also selects it.
  FItemIndex = FItems->IndexOf(v);
  Invalidate();
}

void TComboBox::SetItemIndex(int32_t v) {
  // An index out of range counts as no selection, which also empties the text.
  if (v < -1 || v >= FItems->GetCount()) v = -1;
  FItemIndex = v;
  FEditText = v >= 0 ? FItems->Get(v) : String();
  FText = FEditText;
  Invalidate();
}

void TComboBox::SetStyle(TComboBoxStyle v) {
  FStyle = v;
  Invalidate();
}

void TComboBox::Select(int32_t Index, bool User) {
  // Choosing the item that is already selected ends here and raises no events. For a real change
  // by the user the order is OnSelect, OnChange, then Click, with index and text already updated.
  if (Index < 0 || Index >= FItems->GetCount() || Index == FItemIndex) return;
  SetItemIndex(Index);
  if (User) {
    if (OnSelect) OnSelect(this);
    if (OnChange) OnChange(this);
    Click();
  }
}

void TComboBox::SetDroppedDown(bool v) {
  if (v == GetDroppedDown()) return;
  if (!v) {
    CloseUp(false);
    return;
  }
  // Runs before the items are counted, so a handler can fill the list just in time.
  if (OnDropDown) OnDropDown(this);
  int32_t ih = GetItemHeight();
  int32_t rows = ListRows();
  // More items than rows: the list scrolls, by its bar, the wheel and the keys.
  const bool scrolls = FItems->GetCount() > rows;
  TRect wr;
  GetWindowRect(GetHandle(), wr);
  // The highlight starts at the selected item and then moves on its own; FItemIndex changes only
  // when the list closes with a choice.
  FHotItem = FItemIndex;
  FTopItem = 0;
  FDropDown = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "", WS_POPUP | WS_BORDER | (scrolls ? WS_VSCROLL : 0),
                             wr.Left, wr.Bottom, wr.Width(), rows * ih + 2, nullptr, 0, ComboListProc, 0);
  // ComboListProc finds the combo box through this value; messages that come before it is set get
  // the default treatment.
  SetWindowLongPtr(FDropDown, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (scrolls) {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // With 20 items and 8 rows the bar runs from 0 to 19 with a page of 8, so its last position is
    // 12, the same limit that ScrollListTo applies. The bar is set up before ShowListItem moves
    // it.
    si.nMax = FItems->GetCount() - 1;
    si.nPage = static_cast<UINT>(rows);
    SetScrollInfo(FDropDown, SB_VERT, si, false);
    ShowListItem(FItemIndex);
  }
  // Shown without being activated, so the combo box keeps the focus; losing it would close the
  // list through WMKillFocus.
  ShowWindow(FDropDown, SW_SHOWNA);
  // With the mouse captured, a press outside the list is also sent to it and can close it.
  SetCapture(FDropDown);
}

// At least one row, so an empty list still opens with some height and paging still moves.
int32_t TComboBox::ListRows() { return std::max(1, std::min(FDropDownCount, FItems->GetCount())); }

void TComboBox::ScrollListTo(int32_t Top) {
  // The last page stays full: with 20 items and 8 rows the top item goes no further than 12. A
  // list that fits stays at 0.
  Top = std::clamp(Top, 0, std::max(0, FItems->GetCount() - ListRows()));
  if (!FDropDown || Top == FTopItem) return;
  FTopItem = Top;
  SetScrollPos(FDropDown, SB_VERT, Top, true);
  InvalidateRect(FDropDown, nullptr, true);
}

void TComboBox::ShowListItem(int32_t Item) {
  if (Item < 0) return;
  // Scrolls only as far as needed. With 8 rows from item 0, showing item 10 makes 10 - 8 + 1 = 3
  // the top, so items 3 to 10 are seen.
  if (Item < FTopItem) ScrollListTo(Item);
  else if (Item >= FTopItem + ListRows()) ScrollListTo(Item - ListRows() + 1);
}

void TComboBox::CloseUp(bool Accept) {
  if (!FDropDown) return;
  HWND d = FDropDown;
  // Cleared before the capture is released and the window destroyed, so a nested CloseUp, for
  // example from WMKillFocus, returns at once.
  FDropDown = nullptr;
  if (GetCapture() == d) ReleaseCapture();
  SetWindowLongPtr(d, GWLP_USERDATA, 0);
  DestroyWindow(d);
  // The list is gone before Select calls the user's handlers, so they may open it again or change
  // the items. OnCloseUp follows whether or not something was chosen.
  if (Accept && FHotItem >= 0) Select(FHotItem, true);
  if (OnCloseUp) OnCloseUp(this);
}

LRESULT ComboListProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto* c = reinterpret_cast<TComboBox*>(GetWindowLongPtr(Wnd, GWLP_USERDATA));
  // No combo box is attached while the window is being created or destroyed.
  if (!c) return DefWindowProc(Wnd, Msg, W, L);
  int32_t ih = c->GetItemHeight();
  switch (Msg) {
    case WM_PAINT: {
      TPaintStruct ps;
      HDC dc = BeginPaint(Wnd, ps);
      TRect r;
      GetClientRect(Wnd, r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
      SetBkMode(dc, TRANSPARENT);
      for (int32_t i = c->FTopItem; i < c->FItems->GetCount(); ++i) {
        const int32_t row = i - c->FTopItem;
        TRect ir = Rect(0, row * ih, r.Right, (row + 1) * ih);
        // Rows are drawn until one would start below the window, so a long list costs no more than
        // its visible part.
        if (ir.Top >= r.Bottom) break;
        bool hot = i == c->FHotItem;
        if (hot) FillRect(dc, &ir, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        ir.Left += 2;
        DrawText(dc, c->FItems->Get(i), -1, &ir, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      EndPaint(Wnd, ps);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;  // the combo box keeps the focus while its list is open
    case WM_MOUSEWHEEL:
      // Three rows a notch, and a positive delta, the wheel turned away from the user, moves
      // toward the start. Multiplying before dividing keeps part notches: a delta of 60 gives 3 *
      // 60 / 120 = 1 row.
      c->ScrollListTo(c->FTopItem - 3 * GET_WHEEL_DELTA_WPARAM(W) / WHEEL_DELTA);
      return 0;
    case WM_VSCROLL: {
      const int32_t rows = c->ListRows();
      switch (LOWORD(static_cast<uint32_t>(W))) {
        case SB_LINEUP: c->ScrollListTo(c->FTopItem - 1); break;
        case SB_LINEDOWN: c->ScrollListTo(c->FTopItem + 1); break;
        case SB_PAGEUP: c->ScrollListTo(c->FTopItem - rows); break;
        case SB_PAGEDOWN: c->ScrollListTo(c->FTopItem + rows); break;
        case SB_THUMBTRACK:
        // The thumb's position comes in the high word of the parameter; ScrollListTo clamps it.
        case SB_THUMBPOSITION: c->ScrollListTo(static_cast<int16_t>(HIWORD(static_cast<uint32_t>(W)))); break;
        case SB_ENDSCROLL:
          // The bar held the mouse while it was used; the list takes it back, so that
          // a click outside still closes it.
          if (GetCapture() != Wnd) SetCapture(Wnd);
          break;
        default: break;
      }
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_LBUTTONDOWN: {
      TPoint p = PointFromLParam(L);
      TRect r;
      GetClientRect(Wnd, r);
      bool inside = PtInRect(r, p);
      if (Msg == WM_LBUTTONDOWN && !inside) {
        // A press on the list's own scroll bar works the bar.
        TPoint s = p;
        ClientToScreen(Wnd, s);
        // Captured mouse messages arrive as client messages even over the scroll bar, so the hit
        // test must be asked for. It takes screen coordinates, hence the conversion before it.
        if (SendMessage(Wnd, WM_NCHITTEST, 0, PointToLParam(s)) == HTVSCROLL) {
          SendMessage(Wnd, WM_NCLBUTTONDOWN, HTVSCROLL, PointToLParam(s));
          return 0;
        }
      }
      if (inside) {
        // With rows of 15 pixels and item 3 on top, Y = 32 lies in row 2 and gives item 5. Space
        // below the last item changes nothing.
        int32_t i = c->FTopItem + p.Y / std::max(1, ih);
        if (i < c->FItems->GetCount() && i != c->FHotItem) {
          c->FHotItem = i;
          InvalidateRect(Wnd, nullptr, true);
        }
      }
      // The choice is made on release inside the list, and a press outside cancels. A release
      // outside does nothing, so letting go of the button that opened the list does not close it.
      if (Msg == WM_LBUTTONUP && inside) c->CloseUp(true);
      else if (Msg == WM_LBUTTONDOWN && !inside) c->CloseUp(false);
      return 0;
    }
    default:
      return DefWindowProc(Wnd, Msg, W, L);
  }
}

void TComboBox::PaintWindow(HDC DC) {
  TRect c = GetClientRect();
  FillSolidRect(DC, c, ColorToRGB(FEnabled ? FColor : clBtnFace));
  int32_t bw = GetSystemMetrics(SM_CXVSCROLL);
  TRect button = Rect(c.Right - bw, 0, c.Right, c.Bottom);
  RaisedBox(DC, button, GetDroppedDown());
  Arrow(DC, button, 1, FEnabled);
  TRect t = Rect(2, 1, button.Left - 1, c.Bottom - 1);
  // While the list is open the highlight belongs to its hot item, so the closed part is drawn
  // without it.
  bool focused = Focused() && !GetDroppedDown();
  if (focused && FStyle == csDropDownList) FillRect(DC, &t, GetSysColorBrush(COLOR_HIGHLIGHT));
  SelectObject(DC, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, focused && FStyle == csDropDownList ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                      : (FEnabled ? ColorToRGB(FFont->GetColor()) : GetSysColor(COLOR_GRAYTEXT)));
  TRect tt = t;
  tt.Left += 1;
  DrawText(DC, FEditText, -1, &tt, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (focused && FStyle == csDropDownList) DrawFocusRect(DC, &t);
}

void TComboBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  bool alt = Shift.Contains(ssAlt);
  switch (Key) {
    case VK_F4:
      SetDroppedDown(!GetDroppedDown());
      break;
    case VK_UP:
    case VK_DOWN:
      // With Alt the arrows open or close the list. In an open list they move only the highlight,
      // which is accepted later; with the list closed they select at once and raise the events.
      if (alt) {
        SetDroppedDown(!GetDroppedDown());
      } else if (GetDroppedDown()) {
        int32_t i = std::clamp(FHotItem + (Key == VK_DOWN ? 1 : -1), 0, FItems->GetCount() - 1);
        FHotItem = i;
        ShowListItem(i);
        InvalidateRect(FDropDown, nullptr, true);
      } else {
        Select(std::clamp(FItemIndex + (Key == VK_DOWN ? 1 : -1), 0, FItems->GetCount() - 1), true);
      }
      break;
    case VK_RETURN:
      // Returning with Key unchanged leaves Enter, and Escape below, to others when there is no
      // list to close.
      if (!GetDroppedDown()) return;
      CloseUp(true);
      break;
    case VK_ESCAPE:
      if (!GetDroppedDown()) return;
      CloseUp(false);
      break;
    default:
      return;
  }
  Key = 0;
}

void TComboBox::WMChar(TMessage& M) {
  // A true result means the character has been dealt with.
  if (DoKeyPress(M)) return;
  uint32_t ch = static_cast<uint32_t>(M.WParam);
  if (ch < 32) return;
  if (FStyle == csDropDownList) {
    // Typing picks the next item that starts with the letter.
    int32_t n = FItems->GetCount();
    for (int32_t k = 1; k <= n; ++k) {
      // The search starts after the selected item and wraps, reaching that item last. With Red,
      // Blue, Black and Blue selected, "b" picks Black and another "b" goes back to Blue. With no
      // selection the index is -1, so it starts at item 0.
      int32_t i = (FItemIndex + k) % n;
      String s = FItems->Get(i);
      if (!s.empty() && ch < 128 && std::toupper(static_cast<unsigned char>(s[0])) == std::toupper(static_cast<int>(ch))) {
        Select(i, true);
        break;
      }
    }
    return;
  }
  if (ch >= 128) return;
  FEditText += static_cast<char>(ch);
  FText = FEditText;
  // Typed characters go at the end of the text, and the selection follows only when the whole text
  // matches an item.
  FItemIndex = FItems->IndexOf(FEditText);
  Invalidate();
  if (OnChange) OnChange(this);
}

void TComboBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    if (CanFocus() && !Focused()) SetFocus();
    SetDroppedDown(!GetDroppedDown());
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TComboBox::WMSetFocus(TMessage& M) {
  TWinControl::WMSetFocus(M);
  Invalidate();
}

void TComboBox::WMKillFocus(TMessage& M) {
  TWinControl::WMKillFocus(M);
  // Opening or clicking the list does not take the focus, so losing it means the user has gone
  // elsewhere, and the list closes without a choice.
  CloseUp(false);
  Invalidate();
}

// ---------------------------------------------------------------------------
// TTabSheet and TPageControl

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks,
                                csParentBackground};
  // A sheet fills the area that AdjustClientRect leaves and starts hidden; ChangeActivePage shows
  // the one that becomes active.
  FAlign = alClient;
  FVisible = false;
}

// Leaving the page control here keeps its list free of a pointer to a destroyed sheet.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

void TTabSheet::SetPageControl(TPageControl* v) {
  if (FPageControl == v) return;
  // The old control lets go of the sheet, and picks another active page if need be, before the
  // parent changes. InsertPage comes last, as it may show the sheet, which needs its new parent by
  // then.
  if (FPageControl) FPageControl->RemovePage(this);
  SetParent(v);
  if (v) v->InsertPage(this);
}

void TTabSheet::SetTabVisible(bool v) {
  if (FTabVisible == v) return;
  FTabVisible = v;
  if (FPageControl) FPageControl->UpdateTabs();
}

int32_t TTabSheet::GetPageIndex() {
  if (!FPageControl) return -1;
  auto& p = FPageControl->FPages;
  return static_cast<int32_t>(std::find(p.begin(), p.end(), this) - p.begin());
}

void TTabSheet::SetPageIndex(int32_t v) {
  if (!FPageControl) return;
  auto& p = FPageControl->FPages;
  p.erase(std::remove(p.begin(), p.end(), this), p.end());
  // The limit is taken after the sheet has been removed: moving the first of three sheets to index
  // 2 clamps against a size of 2 and puts it last.
  p.insert(p.begin() + std::clamp<int32_t>(v, 0, static_cast<int32_t>(p.size())), this);
  FPageControl->UpdateTabs();
}

int32_t TTabSheet::GetTabIndex() {
  if (!FPageControl || !FTabVisible) return -1;
  int32_t n = 0;
  // Counts only the visible tabs before this one. If the first sheet's tab is hidden, the second
  // has page index 1 but tab index 0.
  for (TTabSheet* s : FPageControl->FPages) {
    if (s == this) return n;
    if (s->FTabVisible) ++n;
  }
  return -1;
}

void TTabSheet::CMTextChanged(TMessage& M) {
  TWinControl::CMTextChanged(M);
  if (FPageControl) FPageControl->UpdateTabs();
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 289;
  FHeight = 193;
  FTabStop = true;
  FColor = clBtnFace;
  FParentColor = false;
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks, csOpaque};
}

TPageControl::~TPageControl() {
  // Clearing the links back means that a sheet destroyed later does not call RemovePage on a
  // control that is gone.
  for (TTabSheet* s : FPages) s->FPageControl = nullptr;
  FPages.clear();
}

void TPageControl::InsertPage(TTabSheet* Page) {
  FPages.push_back(Page);
  Page->FPageControl = this;
  // The first sheet with a visible tab becomes active by itself; later ones wait to be chosen.
  if (!FActivePage && Page->FTabVisible) ChangeActivePage(Page);
  UpdateTabs();
}

void TPageControl::RemovePage(TTabSheet* Page) {
  // The successor is looked up while Page is still in the list, because the search starts from its
  // place. If no other tab is visible the search comes back to Page, which then counts as none.
  TTabSheet* next = FActivePage == Page ? FindNextPage(Page, true, true) : FActivePage;
  if (next == Page) next = nullptr;
  FPages.erase(std::remove(FPages.begin(), FPages.end(), Page), FPages.end());
  Page->FPageControl = nullptr;
  if (FActivePage == Page) {
    // Cleared first so that ChangeActivePage sees no old page and does not call SetVisible on a
    // sheet that may be in its destructor.
    FActivePage = nullptr;
    ChangeActivePage(next);
  }
  UpdateTabs();
}

void TPageControl::UpdateTabs() {
  // An active page whose tab has been hidden hands over to the next visible one, or to none.
  if (FActivePage && !FActivePage->FTabVisible) {
    TTabSheet* n = FindNextPage(FActivePage, true, true);
    ChangeActivePage(n == FActivePage ? nullptr : n);
  }
  Realign();
  Invalidate();
}

int32_t TPageControl::GetActivePageIndex() const {
  auto it = std::find(FPages.begin(), FPages.end(), FActivePage);
  return it == FPages.end() ? -1 : static_cast<int32_t>(it - FPages.begin());
}

void TPageControl::SetActivePageIndex(int32_t v) {
  // An index out of range leaves no page active.
  SetActivePage(v >= 0 && v < GetPageCount() ? FPages[static_cast<size_t>(v)] : nullptr);
}

void TPageControl::SetActivePage(TTabSheet* v) {
  if (v && v->FPageControl != this) return;
  ChangeActivePage(v);
}

void TPageControl::ChangeActivePage(TTabSheet* Page) {
  if (FActivePage == Page) return;
  TTabSheet* old = FActivePage;
  FActivePage = Page;
  if (Page) {
    // The new page is in front and visible before the old one is hidden, so the area between them
    // is not left bare. OnChange is not raised here; the mouse and key paths raise it themselves.
    Page->BringToFront();
    Page->SetVisible(true);
  }
  if (old) old->SetVisible(false);
  Realign();
  Invalidate();
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* Current, bool GoForward, bool CheckTabVisible) {
  int32_t n = GetPageCount();
  if (n == 0) return nullptr;
  auto it = std::find(FPages.begin(), FPages.end(), Current);
  // If Current is not in the list, the start is chosen so that the first step lands on the first
  // page going forward and on the last going back.
  int32_t i = it == FPages.end() ? (GoForward ? n - 1 : 0) : static_cast<int32_t>(it - FPages.begin());
  // Takes n steps, so the search goes once round and tries Current last: among three pages,
  // forward from index 1, it tries 2, 0 and 1.
  for (int32_t k = 0; k < n; ++k) {
    i = GoForward ? (i + 1) % n : (i - 1 + n) % n;
    TTabSheet* s = FPages[static_cast<size_t>(i)];
    if (!CheckTabVisible || s->FTabVisible) return s;
  }
  return nullptr;
}

bool TPageControl::CanChange() {
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  return allow;
}

void TPageControl::SelectNextPage(bool GoForward) {
  TTabSheet* n = FindNextPage(FActivePage, GoForward, true);
  // CanChange is asked last, so OnChanging is raised only when there is another page to go to.
  if (!n || n == FActivePage || !CanChange()) return;
  ChangeActivePage(n);
  if (OnChange) OnChange(this);
}

int32_t TPageControl::TabHeight() { return TextHeightOf(FFont.get()) + 6; }

TRect TPageControl::TabRect(int32_t Index) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
  int32_t x = 2, n = 0;
  // Stays empty when Index is past the last visible tab, and the loops in IndexOfTabAt and
  // PaintWindow end on that. The padding of 12 keeps even a tab without a caption from being
  // empty.
  TRect r;
  for (TTabSheet* s : FPages) {
    if (!s->FTabVisible) continue;
    TRect calc = Rect(0, 0, 0, 0);
    DrawText(dc, s->GetText(), -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    int32_t w = calc.Width() + 12;
    if (n == Index) {
      // Each tab starts where the one before it ends: captions 40 and 30 pixels wide give tabs
      // from 2 to 54 and from 54 to 96.
      r = Rect(x, 2, x + w, 2 + TabHeight());
      break;
    }
    x += w;
    ++n;
  }
  DeleteDC(dc);
  return r;
}

int32_t TPageControl::IndexOfTabAt(int32_t X, int32_t Y) {
  for (int32_t i = 0;; ++i) {
    TRect r = TabRect(i);
    if (r.IsEmpty()) return -1;
    if (PtInRect(r, Point(X, Y))) return i;
  }
}

void TPageControl::AdjustClientRect(TRect& R) {
  TWinControl::AdjustClientRect(R);
  // Leaves room for the tab row and the frame. With a tab height of 19 the top moves down by 21 +
  // 4 - 2 = 23 pixels, the other sides in by 4.
  R.Top += 2 + TabHeight();
  InflateRect(R, -4, -4);
  R.Top -= 2;
}

void TPageControl::PaintWindow(HDC DC) {
  TRect c = GetClientRect();
  FillSolidRect(DC, c, ColorToRGB(FColor));
  int32_t th = TabHeight();
  TRect body = Rect(0, 2 + th, c.Right, c.Bottom);
  DrawEdge(DC, &body, EDGE_RAISED, BF_RECT);
  SelectObject(DC, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
  SetBkMode(DC, TRANSPARENT);
  for (int32_t i = 0;; ++i) {
    TRect r = TabRect(i);
    if (r.IsEmpty()) break;
    TTabSheet* page = nullptr;
    // TabRect counts visible tabs only, so the sheet is found by its tab index and not by its
    // place in FPages.
    for (TTabSheet* s : FPages)
      if (s->GetTabIndex() == i) page = s;
    bool active = page == FActivePage;
    if (active) InflateRect(r, 2, 2);
    // The active tab reaches one pixel into the body and covers the line of its upper edge, so tab
    // and page look joined. The edge drawn below leaves out the bottom for the same reason.
    r.Bottom = 2 + th + (active ? 1 : 0);
    FillSolidRect(DC, r, ColorToRGB(FColor));
    TRect e = r;
    DrawEdge(DC, &e, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    SetTextColor(DC, FEnabled ? ColorToRGB(FFont->GetColor()) : GetSysColor(COLOR_GRAYTEXT));
    TRect t = r;
    DrawText(DC, page ? page->GetText() : String(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (active && Focused()) {
      InflateRect(t, -3, -3);
      DrawFocusRect(DC, &t);
    }
  }
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    int32_t i = IndexOfTabAt(X, Y);
    if (i >= 0) {
      if (CanFocus() && !Focused()) SetFocus();
      for (TTabSheet* s : FPages)
        if (s->GetTabIndex() == i && s != FActivePage && CanChange()) {
          ChangeActivePage(s);
          if (OnChange) OnChange(this);
          // Leaves the loop at once, because the OnChange handler may have added or removed pages
          // while FPages was being walked.
          break;
        }
    }
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TPageControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  if (Key == VK_RIGHT || Key == VK_LEFT) {
    SelectNextPage(Key == VK_RIGHT);
    Key = 0;
  } else if (Key == VK_TAB && Shift.Contains(ssCtrl)) {
    // Ctrl+Tab goes forward and Ctrl+Shift+Tab back, by the same route as the arrow keys, so
    // OnChanging can refuse either.
    SelectNextPage(!Shift.Contains(ssShift));
    Key = 0;
  }
}
