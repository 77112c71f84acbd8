// The bitmap button: picture choice by state, the layout of caption and picture, the
// grouped down state, the embossed disabled picture, mouse and keys. Painting goes
// to an off-screen bitmap first and never waits: the parent's background is painted
// straight into it.
#include "QnBmpBtn.h"

#include <algorithm>

#include "QnGrafx.h"
#include "gdi.h"
#include "winpaint.h"

namespace {

// The 8 x 8 pattern of a button that stays down, shared by all bitmap buttons.
int32_t GLivingButtons = 0;
// Built at the first call of DownPattern and freed by the destructor that brings GLivingButtons to
// zero; a button created later builds it anew.
std::unique_ptr<TBitmap> GDownPattern;

TBitmap* DownPattern() {
  if (!GDownPattern) {
    GDownPattern = std::make_unique<TBitmap>();
    GDownPattern->SetSize(8, 8);
    TCanvas* c = GDownPattern->GetCanvas();
    c->GetBrush()->SetColor(clBtnFace);
    c->FillRect(Rect(0, 0, 8, 8));
    // A checkerboard: pixels whose x and y are both even or both odd turn white, so (0,0) and
    // (1,1) are white while (0,1) keeps the face colour.
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        if ((x % 2) == (y % 2)) c->SetPixel(x, y, clWhite);
  }
  return GDownPattern.get();
}

// The framework's standard button face: a bevel of the given width, sunken when
// down, with a dark outer line when focused; returns the face inside it.
TRect DrawButtonFace(TCanvas* C, const TRect& Client, int32_t BevelWidth, bool Rounded, bool Down, bool Focused) {
  TRect r = Client;
  C->GetPen()->SetWidth(1);
  if (Focused || Down) r = QnPaintSides(C, r, clWindowFrame, clWindowFrame, AllSides);
  C->GetBrush()->SetColor(clBtnFace);
  C->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  C->FillRect(r);
  if (Down) {
    r = QnPaintBevel(C, r, clBtnShadow, clBtnShadow, 1, AllSides);
  } else {
    // The highlight and dark sides already take one pixel of the bevel, so only BevelWidth - 1 is
    // left for the inner one: width 2 adds one more line, width 1 none.
    r = QnPaintSides(C, r, clBtnHighlight, cl3DDkShadow, AllSides);
    if (BevelWidth > 1) r = QnPaintBevel(C, r, cl3DLight, clBtnShadow, BevelWidth - 1, AllSides);
  }
  if (Rounded) {
    // The older look rounds the corners off with the window colour.
    C->SetPixel(Client.Left, Client.Top, clBtnFace);
    C->SetPixel(Client.Right - 1, Client.Top, clBtnFace);
    C->SetPixel(Client.Left, Client.Bottom - 1, clBtnFace);
    C->SetPixel(Client.Right - 1, Client.Bottom - 1, clBtnFace);
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQnButtonBitmaps

TQnButtonBitmaps::TQnButtonBitmaps()
    : FUp(NewPicture()), FUpAndFocused(NewPicture()), FDisabled(NewPicture()), FDown(NewPicture()),
      FStayDown(NewPicture()), FHot(NewPicture()) {}

TQnButtonBitmaps::~TQnButtonBitmaps() = default;

std::unique_ptr<TBitmap> TQnButtonBitmaps::NewPicture() {
  auto b = std::make_unique<TBitmap>();
  // The handler holds this object's address, so the set of pictures must stay where it was built.
  // A change in a picture travels through Changed to the owner's OnChange.
  b->OnChange = [this](TObject*) { Changed(); };
  return b;
}

void TQnButtonBitmaps::Changed() {
  if (OnChange) OnChange(this);
}

void TQnButtonBitmaps::SetTransparentColor(TColor v) {
  if (v == FTransparentColor) return;
  FTransparentColor = v;
  Changed();
}

// ---------------------------------------------------------------------------
// TQnBmpButton

TQnBmpButton::TQnBmpButton(TComponent* AOwner) : TCustomControl(AOwner) {
  QnCommonInitialize();
  FControlStyle = TControlStyle{csCaptureMouse, csOpaque, csDoubleClicks};
  FBitmaps = std::make_unique<TQnButtonBitmaps>();
  // Links a change in a picture or in the transparent colour to PicturesChanged, which resizes the
  // button if its size follows the picture and then repaints.
  FBitmaps->OnChange = [this](TObject* Sender) { PicturesChanged(Sender); };
  FColor = clBtnFace;
  FParentColor = false;
  SetBounds(FLeft, FTop, 80, 30);
  SetParentFont(true);
  SetTabStop(true);
  ++GLivingButtons;
}

TQnBmpButton::~TQnBmpButton() {
  if (--GLivingButtons == 0) GDownPattern.reset();
}

bool TQnBmpButton::NewLook() const { return FButtonStyle == bsNew || FButtonStyle == bsAutoDetect; }

bool TQnBmpButton::Inside(int32_t X, int32_t Y) {
  // The right and bottom edges are outside: a client width of 80 accepts X from 0 to 79.
  return X >= 0 && X < GetClientWidth() && Y >= 0 && Y < GetClientHeight();
}

// ---------------------------------------------------------------------------
// Setters

void TQnBmpButton::SetAllowAllUp(bool v) {
  if (v == FAllowAllUp) return;
  FAllowAllUp = v;
  // Sent so that the other buttons of the group copy the flag in GroupNotice and the group keeps
  // one common rule.
  SendGroupNotice();
}

void TQnBmpButton::SetButtonBorder(TButtonBorder v) {
  if (v == FButtonBorder) return;
  FButtonBorder = v;
  ResizeToPictures();
  Invalidate();
}

void TQnBmpButton::SetButtonSize(TBtnSize v) {
  if (v == FButtonSize) return;
  FButtonSize = v;
  ResizeToPictures();
  Invalidate();
}

void TQnBmpButton::SetButtonStyle(TButtonStyle v) {
  if (v == FButtonStyle) return;
  FButtonStyle = v;
  ResizeToPictures();
  Invalidate();
}

void TQnBmpButton::SetColor(TColor v) {
  if (v == FColor) return;
  TCustomControl::SetColor(v);
  Invalidate();
}

void TQnBmpButton::SetDown(bool v) {
  if (FGroupIndex == 0) v = false;
  // A down button cannot be raised from here unless FAllowAllUp is set, which keeps one button of
  // the group down. GroupNotice gets round this by writing FDown directly when another button
  // takes over.
  if (v == FDown || (FDown && !FAllowAllUp)) return;
  FDown = v;
  FState = v ? 3 : 0;
  Invalidate();
  // Only going down is announced, since that is when the button that was down before has to come
  // up.
  if (v) SendGroupNotice();
}

void TQnBmpButton::SetCaptionDownOffset(int32_t v) {
  if (v == FCaptionDownOffset) return;
  FCaptionDownOffset = v;
  Invalidate();
}

void TQnBmpButton::SetGroupIndex(int32_t v) {
  if (v == FGroupIndex) return;
  FGroupIndex = v;
  SendGroupNotice();
}

void TQnBmpButton::SetLayout(TButtonLayout v) {
  if (v == FLayout) return;
  FLayout = v;
  Invalidate();
}

void TQnBmpButton::SetMargin(int32_t v) {
  // -1 is the lowest value taken and asks CalcLayout to work the margin out; anything below it is
  // ignored.
  if (v == FMargin || v < -1) return;
  FMargin = v;
  Invalidate();
}

void TQnBmpButton::SetShowDownPattern(bool v) {
  if (v == FShowDownPattern) return;
  FShowDownPattern = v;
  Invalidate();
}

void TQnBmpButton::SetShowFocus(bool v) {
  if (v == FShowFocus) return;
  FShowFocus = v;
  Invalidate();
}

void TQnBmpButton::SetSpacing(int32_t v) {
  if (v == FSpacing) return;
  FSpacing = v;
  Invalidate();
}

void TQnBmpButton::PicturesChanged(TObject*) {
  if (FButtonSize == bszButtonToBitmap) ResizeToPictures();
  Invalidate();
}

void TQnBmpButton::ResizeToPictures() {
  // Bounds are left alone while loading, and Loaded calls again afterwards. Without an up picture
  // there is no size to follow.
  if (GetComponentState().Contains(TComponentStateItem::csLoading) || FButtonSize == bszNeither ||
      !TQnButtonBitmaps::Present(FBitmaps->GetUp()))
    return;
  if (FButtonSize == bszButtonToBitmap) {
    // Border thickness on each side, counted twice in the new bounds. With bbButton a 16 by 16
    // picture gives a button of 20 by 20 in the new look and 22 by 22 in the older one.
    int32_t a = 0;
    if (FButtonBorder == bbSingle) a = 1;
    else if (FButtonBorder == bbButton) a = NewLook() ? 2 : 3;
    SetBounds(FLeft, FTop, FBitmaps->GetUp()->GetWidth() + 2 * a, FBitmaps->GetUp()->GetHeight() + 2 * a);
  }
  Invalidate();
}

void TQnBmpButton::Loaded() {
  TCustomControl::Loaded();
  ResizeToPictures();
}

// ---------------------------------------------------------------------------
// Group

void TQnBmpButton::SendGroupNotice() {
  if (FGroupIndex == 0) {
    // A button without a group has no lasting down state, so the notice only puts it back to up.
    // MouseUp relies on this to end the pressed look before FinishPress repaints.
    FState = 0;
    return;
  }
  if (!FParent) return;
  // The sender's own address travels in LParam, so that a receiver can read its FDown and
  // FAllowAllUp and the sender can recognise its own notice.
  TMessage m{QN_BMPBTN_GROUP, WPARAM(FGroupIndex), reinterpret_cast<LPARAM>(this), 0};
  FParent->Broadcast(m);
}

void TQnBmpButton::GroupNotice(TMessage& M) {
  auto* sender = reinterpret_cast<TQnBmpButton*>(M.LParam);
  if (int32_t(M.WParam) != FGroupIndex || sender == this || !sender) return;
  // Two buttons of a group are down at once only until this notice arrives: the sender stays down
  // and the receiver comes up.
  if (sender->FDown && FDown) {
    FDown = false;
    FState = 0;
    Invalidate();
  }
  // Written straight to the field, because SetAllowAllUp would send a further notice round the
  // group.
  FAllowAllUp = sender->FAllowAllUp;
}

// ---------------------------------------------------------------------------
// Mouse and keys

void TQnBmpButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // Focus is asked for before the test below, which drops the press if the button did not get it.
  if (GetEnabled() && !Focused() && HandleAllocated() && IsWindowVisible(GetHandle())) ::SetFocus(GetHandle());
  if (Button != mbLeft || !GetEnabled() || !Focused()) return;
  // A button held down by its group keeps state 3 during the press; otherwise it shows state 2
  // until release.
  if (!FDown) {
    FState = 2;
    Repaint();
  }
  // Arms the press: MouseMove and MouseUp do nothing more than their inherited part without it.
  FPressed = true;
}

void TQnBmpButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!FPressed) return;
  // Dragging off the button shows it up and dragging back shows it pressed again, while a button
  // that is down keeps state 3 wherever the mouse is.
  const uint8_t s = FDown ? 3 : (Inside(X, Y) ? 2 : 0);
  if (s == FState) return;
  FState = s;
  Repaint();
}

void TQnBmpButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!FPressed) return;
  FPressed = false;
  const bool inside = Inside(X, Y);
  SendGroupNotice();
  FinishPress(inside);
}

// Common end of a press by mouse or keyboard. Clicked is false when the mouse was released
// outside, and then a grouped button keeps its FDown and no Click follows.
void TQnBmpButton::FinishPress(bool Clicked) {
  if (FGroupIndex == 0) {
    Repaint();
  } else if (Clicked) {
    SetDown(!FDown);
  } else {
    if (FDown) FState = 3;
    Repaint();
  }
  // Click comes last, so that code run by it already finds the new down state.
  if (Clicked) Click();
}

void TQnBmpButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  if (Key == VK_RETURN) {
    Click();
  } else if (Key == VK_SPACE && GetEnabled()) {
    if (!FDown) {
      FState = 2;
      Repaint();
    }
    // The space bar works in two halves like the mouse: this arms the press and KeyUp finishes it
    // as a click. Return clicks at once instead.
    FPressed = true;
  }
}

void TQnBmpButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyUp(Key, Shift);
  if (!FPressed) return;
  FPressed = false;
  FState = 0;
  FinishPress(true);
}

void TQnBmpButton::Click() {
  // The form gets its result before the inherited Click runs, so code called from there can still
  // replace it.
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TCustomControl::Click();
}

// ---------------------------------------------------------------------------
// Messages

void TQnBmpButton::WMSize(TMessage& M) {
  // Only the bounds are taken over; the size follows the pictures instead of the
  // framework's own realignment.
  UpdateBounds();
  // Runs after UpdateBounds, because it passes FLeft and FTop on to SetBounds and needs them
  // current.
  ResizeToPictures();
  M.Result = 0;
}

void TQnBmpButton::WMSetFocus(TMessage& M) {
  TCustomControl::WMSetFocus(M);
  FHasFocus = true;
  Invalidate();
}

void TQnBmpButton::WMKillFocus(TMessage& M) {
  TCustomControl::WMKillFocus(M);
  FHasFocus = false;
  Invalidate();
}

void TQnBmpButton::WMLButtonDblClk(TMessage& M) {
  TCustomControl::WMLButtonDblClk(M);
  if (FDown) DblClick();
}

void TQnBmpButton::CMEnabledChanged(TMessage& M) {
  TCustomControl::CMEnabledChanged(M);
  Invalidate();
}

void TQnBmpButton::CMFontChanged(TMessage& M) {
  TCustomControl::CMFontChanged(M);
  Invalidate();
}

void TQnBmpButton::CMTextChanged(TMessage& M) {
  TCustomControl::CMTextChanged(M);
  Invalidate();
}

void TQnBmpButton::CMDialogChar(TMessage& M) {
  if (IsAccel(uint32_t(M.WParam), GetCaption()) && GetEnabled()) {
    Click();
    // Marks the key as handled; characters that do not match the caption's accelerator go on to
    // the inherited method.
    M.Result = 1;
    return;
  }
  TCustomControl::CMDialogChar(M);
}

void TQnBmpButton::CMMouseEnter(TMessage& M) {
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  FHotFlag = true;
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  // The hot picture is the one thing painted differently under the mouse, so without it a repaint
  // would change nothing.
  if (TQnButtonBitmaps::Present(FBitmaps->GetHot())) Invalidate();
}

void TQnBmpButton::CMMouseLeave(TMessage& M) {
  FHotFlag = false;
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  if (TQnButtonBitmaps::Present(FBitmaps->GetHot())) Invalidate();
}

void TQnBmpButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case QN_BMPBTN_GROUP: GroupNotice(M); break;
    case CM_SYSCOLORCHANGE: Invalidate(); break;
    default: TCustomControl::Dispatch(M);
  }
}

// ---------------------------------------------------------------------------
// Painting

std::unique_ptr<TBitmap> TQnBmpButton::MakeEmbossed(TBitmap* Up) {
  const int32_t w = Up->GetWidth(), h = Up->GetHeight();
  // The shape is what is black in the picture; a monochrome picture is first made
  // coloured in white, as the framework's conversion does.
  std::vector<uint8_t> ink(size_t(w) * size_t(h), 0);
  if (!Up->GetMonochrome()) {
    TCanvas* src = Up->GetCanvas();
    // Only exact black counts as ink: a pixel of 0x010101 is left out and shows as plain button
    // face.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ink[size_t(y) * w + x] = ColorToRGB(src->GetPixel(x, y)) == 0 ? 1 : 0;
  }
  auto out = std::make_unique<TBitmap>();
  out->SetPixelFormat(TPixelFormat::pf24bit);
  out->SetSize(w, h);
  TCanvas* c = out->GetCanvas();
  c->GetBrush()->SetColor(clBtnFace);
  c->FillRect(Rect(0, 0, w, h));
  // The shape in white one pixel down and right, then in the shadow colour at its
  // place: what MERGEPAINT, SRCAND and SRCPAINT of the monochrome copy leave.
  for (int32_t y = 1; y < h; ++y)
    for (int32_t x = 1; x < w; ++x)
      if (ink[size_t(y - 1) * w + (x - 1)]) c->SetPixel(x, y, clWhite);
  // Runs after the white pass so that the shadow wins where both fall. Ink at (3,3) alone leaves
  // shadow there and white at (4,4); if (4,4) is ink too, it ends up in the shadow colour.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (ink[size_t(y) * w + x]) c->SetPixel(x, y, clBtnShadow);
  return out;
}

// Picks the picture for FState: 0 up, 1 disabled, 2 pressed, 3 staying down. The result belongs to
// FBitmaps or, for an embossed picture, to Embossed, which the caller must keep alive while
// painting.
TBitmap* TQnBmpButton::ChoosePicture(std::unique_ptr<TBitmap>& Embossed) {
  TQnButtonBitmaps* b = FBitmaps.get();
  auto present = [](TBitmap* p) { return TQnButtonBitmaps::Present(p); };
  // Past this test the up picture is there to fall back on, except in state 1 with a disabled
  // picture, which is then returned directly.
  if (!present(b->GetUp()) && !(present(b->GetDisabled()) && FState == 1)) return nullptr;
  switch (FState) {
    case 0:
      // The hot picture goes before the focused one when both would apply.
      if (FHotFlag && present(b->GetHot())) return b->GetHot();
      if (FHasFocus && FShowFocus && present(b->GetUpAndFocused())) return b->GetUpAndFocused();
      return b->GetUp();
    case 1:
      if (present(b->GetDisabled())) return b->GetDisabled();
      Embossed = MakeEmbossed(b->GetUp());
      return Embossed.get();
    case 2: return present(b->GetDown()) ? b->GetDown() : b->GetUp();
    default:
      if (present(b->GetStayDown())) return b->GetStayDown();
      return present(b->GetDown()) ? b->GetDown() : b->GetUp();
  }
}

void TQnBmpButton::CalcLayout(const TRect& C, TBitmap* Picture, TRect& PictureRect, TRect& CaptionRect) {
  const int32_t cw = C.Width(), ch = C.Height();
  TSize g{0, 0}, t{0, 0};
  // The picture takes up room beside the caption only with bszNeither. In the other sizes it is
  // drawn over the whole face, and the caption is placed as if it were alone.
  if (Picture && !Picture->GetEmpty() && FButtonSize == bszNeither) g = TSize{Picture->GetWidth(), Picture->GetHeight()};
  const String caption = GetCaption();
  if (!caption.empty()) {
    TRect m = Rect(0, 0, cw, 0);
    GetCanvas()->SetFont(GetFont());
    // DT_CALCRECT only measures: it writes the text's extent into m and draws nothing.
    DrawText(GetCanvas()->GetHandle(), caption, -1, &m, DT_CALCRECT);
    t = TSize{m.Right - m.Left, m.Bottom - m.Top};
  }
  const bool across = FLayout == blGlyphLeft || FLayout == blGlyphRight;
  TPoint gp, tp;
  if (across) {
    gp.Y = ch / 2 - g.cy / 2;
    tp.Y = ch / 2 - t.cy / 2;
  } else {
    gp.X = cw / 2 - g.cx / 2;
    tp.X = cw / 2 - t.cx / 2;
  }
  // From here both arrangements are solved along a single axis, horizontal for left and right
  // layouts and vertical for top and bottom; the other axis is already centred.
  const int32_t axisC = across ? cw : ch, axisG = across ? g.cx : g.cy, axisT = across ? t.cx : t.cy;
  int32_t s = (t.cx == 0 || g.cx == 0) ? 0 : FSpacing;
  int32_t margin = FMargin;
  if (FMargin == -1) {
    if (s == -1) {
      // Both values free: three equal gaps. With 76 across, a picture of 16 and text of 30, each
      // gap is 10: picture at 10, text from 36 to 66.
      margin = (axisC - axisG - axisT) / 3;
      s = margin;
    } else {
      // Spacing fixed, margin free: the pair is centred as one block. With the same sizes and
      // spacing 4 the margin is 38 - 25 = 13.
      margin = axisC / 2 - (axisG + s + axisT) / 2;
    }
  } else if (s == -1) {
    // Margin fixed, spacing free: the text is centred in what the picture leaves. Margin 4 gives
    // (76 - 4 - 16) / 2 - 15 = 13, so the text runs from 33 to 63 with 13 on either side.
    s = (axisC - FMargin - axisG) / 2 - axisT / 2;
  }
  int32_t glyphAxis, textAxis;
  if (FLayout == blGlyphLeft || FLayout == blGlyphTop) {
    glyphAxis = margin;
    textAxis = margin + axisG + s;
  } else {
    // Mirror case, measured from the far edge: with margin 13 and spacing 4 the picture lies at 47
    // and the text before it at 13.
    glyphAxis = axisC - margin - axisG;
    textAxis = glyphAxis - s - axisT;
  }
  if (across) {
    gp.X = glyphAxis;
    tp.X = textAxis;
  } else {
    gp.Y = glyphAxis;
    tp.Y = textAxis;
  }
  CaptionRect = Bounds(C.Left + tp.X, C.Top + tp.Y, t.cx, t.cy);
  // An empty rectangle tells PaintPicture to draw nothing for bszNeither.
  PictureRect = (g.cx > 0 && g.cy > 0) ? Bounds(C.Left + gp.X, C.Top + gp.Y, g.cx, g.cy) : TRect{};
}

// Draws the border and background and narrows R to the area left for picture and caption; with
// bbNone R stays as it came.
void TQnBmpButton::PaintBorder(TCanvas* C, TRect& R) {
  const bool newLook = NewLook();
  switch (FButtonBorder) {
    case bbNone:
      QnDrawParentBackground(this, C, false);
      if (GetComponentState().Contains(TComponentStateItem::csDesigning)) {
        C->GetBrush()->SetStyle(TBrushStyle::bsClear);
        C->GetPen()->SetStyle(TPenStyle::psDot);
        C->Rectangle(R);
        // Pen and brush go back to solid because the same canvas is used for the rest of the
        // painting.
        C->GetPen()->SetStyle(TPenStyle::psSolid);
        C->GetBrush()->SetStyle(TBrushStyle::bsSolid);
      }
      break;
    case bbSingle:
      C->FillRect(R);
      C->GetBrush()->SetColor(clBlack);
      C->FrameRect(R);
      InflateRect(R, -1, -1);
      break;
    case bbButton:
      R = DrawButtonFace(C, GetClientRect(), newLook ? 1 : 2, !newLook, FState == 2 || FState == 3,
                         FHasFocus && FShowFocus);
      InflateRect(R, -1, -1);
      break;
  }
}

void TQnBmpButton::PaintDownFill(TCanvas* C, TRect R) {
  const int32_t d = NewLook() ? 1 : 2;
  if (FShowDownPattern) C->GetBrush()->SetBitmap(DownPattern());
  // R is a copy, so the caller's layout is not moved. In the new look a face from 3 to 77 is cut
  // to 75 and then widened by one on both sides, filling 2 to 76.
  R.Right -= NewLook() ? 2 : 1;
  R.Bottom -= NewLook() ? 2 : 1;
  InflateRect(R, d, d);
  if (FButtonBorder != bbNone) C->FillRect(R);
  // Takes the shared pattern off the brush, so that later fills on this canvas do not use it.
  C->GetBrush()->SetBitmap(nullptr);
}

void TQnBmpButton::PaintPicture(TCanvas* C, TBitmap* Picture, const TRect& R, const TRect& PictureRect) {
  const TColor tc = FBitmaps->GetTransparentColor();
  const TRect whole = Rect(0, 0, Picture->GetWidth(), Picture->GetHeight());
  switch (FButtonSize) {
    case bszNeither:
      if (!PictureRect.IsEmpty()) QnBlitTransparent(C, Picture, PictureRect, whole, tc);
      break;
    case bszButtonToBitmap: QnStretchTransparent(C, Picture, R, whole, tc); break;
    case bszStretchToButton: QnBlitTransparentWhole(C, Picture, R, tc); break;
    case bszTileToButton: QnBlitTransparentTiled(C, Picture, R, tc); break;
  }
  C->SetCopyMode(cmSrcCopy);
}

void TQnBmpButton::PaintCaption(TCanvas* C, TRect R) {
  const String caption = GetCaption();
  if (caption.empty()) return;
  C->SetFont(GetFont());
  // A clear brush keeps DrawText from painting a box behind the letters.
  C->GetBrush()->SetStyle(TBrushStyle::bsClear);
  const UINT flags = DT_SINGLELINE | DT_CENTER | DT_VCENTER;
  auto draw = [&](TRect at, TColor colour) {
    C->GetFont()->SetColor(colour);
    DrawText(C->GetHandle(), caption, -1, &at, flags);
  };
  if (FState == 1) {
    TRect shifted = R;
    OffsetRect(shifted, 1, 1);
    // White goes first, one pixel down and right, so that the grey text drawn next covers it and
    // leaves a light edge.
    draw(shifted, clWhite);
    draw(R, TColor(0x808080));
  } else if (FState == 2 || FState == 3) {
    TRect shifted = R;
    OffsetRect(shifted, FCaptionDownOffset, FCaptionDownOffset);
    draw(shifted, GetFont()->GetColor());
  } else {
    draw(R, GetFont()->GetColor());
  }
  C->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  // Reached only with a caption, since an empty one has already returned; the rectangle lies two
  // pixels outside the text.
  if (FHasFocus && FShowFocus) {
    C->GetBrush()->SetColor(clBtnFace);
    InflateRect(R, 2, 2);
    C->DrawFocusRect(R);
  }
}

void TQnBmpButton::Paint() {
  // The disabled state is taken up here, at paint time, and drops a press in progress. In the
  // designer a disabled control keeps its normal look.
  if (!GetEnabled() && !GetComponentState().Contains(TComponentStateItem::csDesigning)) {
    FState = 1;
    FPressed = false;
  } else if (GetEnabled() && FState == 1) {
    FState = 0;
  }
  TBitmap off;
  off.SetPixelFormat(TPixelFormat::pf24bit);
  off.SetSize(std::max(FWidth, 1), std::max(FHeight, 1));
  TCanvas* c = off.GetCanvas();
  TRect r = GetClientRect();
  c->GetBrush()->SetColor(GetColor());
  // Must come before the layout, since it shrinks r to the inside of the border.
  PaintBorder(c, r);
  if (FState == 3) PaintDownFill(c, r);
  // Declared out here because picture may point into it until PaintPicture is done.
  std::unique_ptr<TBitmap> embossed;
  TBitmap* picture = ChoosePicture(embossed);
  TRect pictureRect, captionRect;
  CalcLayout(r, picture, pictureRect, captionRect);
  if (picture) PaintPicture(c, picture, r, pictureRect);
  PaintCaption(c, captionRect);
  GetCanvas()->SetCopyMode(cmSrcCopy);
  GetCanvas()->Draw(0, 0, &off);
}
