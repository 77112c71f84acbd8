// Theme services in a plain flat style: fills and one-pixel frames in fixed colours.
#include "themes.h"

#include <algorithm>
#include <functional>

#include "winpaint.h"
#include "winuser.h"

// Gives controls a visual-style drawing interface whose looks depend on a class name, a part and a
// state. A handle from OpenThemeData holds just the upper-cased class name; the drawing, text and
// colour functions join it to a part and state and pass it to the one shared TThemeServices
// object. The enabled flag is tested when a handle is opened, not when it draws, so a handle
// opened earlier goes on drawing after themes are switched off, until CloseThemeData frees it.
// Painting a parent beneath its child takes another route: the parent window is sent messages to
// draw into the child's DC.
struct TThemeData {
  String ClassName;
};

namespace {

// Flat colours: face, frame and text for normal, hot, pressed and disabled looks.
constexpr COLORREF kFace = 0xF0F0F0, kHot = 0xFBF1E5, kPressed = 0xF7E4CC, kFrame = 0x7A7A7A, kHotFrame = 0xD77800,
                   kText = 0x000000, kDisabled = 0xA0A0A0, kWhite = 0xFFFFFF;
// A group box is a frame in its own colour around the parent's face, and its
// caption has a colour of its own.
constexpr COLORREF kGroupFrame = 0xB8C4D0, kGroupText = 0xD54600;

// Part numbers mean something only within a class, so part 4 counts as a group box for BUTTON
// alone.
bool IsGroupBox(const TThemedElementDetails& D) { return D.Part == BP_GROUPBOX && UpperCase(D.ClassName) == "BUTTON"; }

// The text colour of a part in a state; the group box's disabled state is its second.
COLORREF TextColor(const TThemedElementDetails& D) {
  if (IsGroupBox(D)) return D.State == GBS_DISABLED ? kDisabled : kGroupText;
  return D.State == 4 ? kDisabled : kText;
}

void Frame(HDC DC, const TRect& R, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FrameRect(DC, &R, b);
  DeleteObject(reinterpret_cast<HGDIOBJ>(b));
}

}  // namespace

TThemeServices* ThemeServices() {
  // Made on first use and never deleted, so code that runs during program exit can still reach it.
  static auto* t = new TThemeServices();
  return t;
}

void TThemeServices::SetThemesEnabled(bool v) {
  if (FEnabled == v) return;
  // The flag changes before the messages go out, so a handler that opens its theme again already
  // gets the new answer.
  FEnabled = v;
  // Every window learns of the change (the panels read their colour scheme again), then repaints.
  std::function<void(HWND)> tell = [&](HWND w) {
    // A handler run earlier in the walk may have destroyed this window.
    if (!IsWindow(w)) return;
    SendMessage(w, WM_THEMECHANGED, 0, 0);
    for (HWND c : GetChildWindows(w)) tell(c);
  };
  for (HWND t : TopLevelWindowList()) tell(t);
  InvalidateRect(nullptr, nullptr, true);
}

bool IsThemeActive() { return ThemeServices()->GetThemesEnabled(); }
bool IsAppThemed() { return IsThemeActive(); }

// The caller owns the handle and gives it back through CloseThemeData.
HTHEME OpenThemeData(HWND, const String& ClassList) {
  if (!IsThemeActive()) return nullptr;
  auto* t = new TThemeData();
  t->ClassName = UpperCase(ClassList);
  return t;
}

bool CloseThemeData(HTHEME Theme) {
  delete Theme;
  return true;
}

// A null handle, as given while themes are off, draws nothing and returns false, which lets the
// caller draw its classic look. Clip may be null, R may not.
bool DrawThemeBackground(HTHEME Theme, HDC DC, int32_t PartId, int32_t StateId, const TRect* R, const TRect* Clip) {
  if (!Theme || !R) return false;
  ThemeServices()->DrawElement(DC, TThemedElementDetails{Theme->ClassName, PartId, StateId}, *R, Clip);
  return true;
}

bool DrawThemeText(HTHEME Theme, HDC DC, int32_t PartId, int32_t StateId, const String& Text, UINT Flags, const TRect* R) {
  if (!Theme || !R) return false;
  ThemeServices()->DrawText(DC, TThemedElementDetails{Theme->ClassName, PartId, StateId}, Text, *R, Flags);
  return true;
}

// Color keeps its old value when this returns false.
bool GetThemeColor(HTHEME Theme, int32_t PartId, int32_t StateId, int32_t PropId, COLORREF& Color) {
  if (!Theme) return false;
  Color = ThemeServices()->GetColor(TThemedElementDetails{Theme->ClassName, PartId, StateId}, PropId);
  return true;
}

bool IsThemeBackgroundPartiallyTransparent(HTHEME Theme, int32_t PartId, int32_t StateId) {
  return Theme && ThemeServices()->HasTransparentParts(TThemedElementDetails{Theme->ClassName, PartId, StateId});
}

bool DrawThemeParentBackground(HWND Wnd, HDC DC, const TRect* R) {
  HWND parent = GetParent(Wnd);
  if (!parent || !DC) return false;
  TRect wr;
  GetWindowRect(Wnd, wr);
  TPoint origin = wr.TopLeft();
  ScreenToClient(parent, origin);
  TPoint clientOff = GetClientOffset(Wnd);
  int32_t saved = SaveDC(DC);
  // R is in the child's coordinates, so the clip is set before the origin moves; afterwards the
  // same numbers would cut out a different area.
  if (R) IntersectClipRect(DC, R->Left, R->Top, R->Right, R->Bottom);
  // Shifts the parent's drawing so that the point under the child's client origin lands on 0, 0.
  // With the child at 30, 40 in the parent and a client offset of 2, 2, the shift is -32, -42.
  OffsetViewportOrgEx(DC, -origin.X - clientOff.X, -origin.Y - clientOff.Y, nullptr);
  SendMessage(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), 0);
  SendMessage(parent, WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
  // Undoes both the clip and the shifted origin.
  RestoreDC(DC, saved);
  return true;
}

void TThemeServices::DrawElement(HDC DC, const TThemedElementDetails& D, const TRect& R, const TRect* Clip) {
  int32_t saved = SaveDC(DC);
  if (Clip) IntersectClipRect(DC, Clip->Left, Clip->Top, Clip->Right, Clip->Bottom);
  String cls = UpperCase(D.ClassName);
  // States: 1 normal, 2 hot, 3 pressed, 4 disabled (and the checked variants above them).
  int32_t look = D.State <= 0 ? 1 : ((D.State - 1) % 4) + 1;
  // The look repeats every four states: state 6 gives look 2 (hot) and checked, state 8 gives look
  // 4 (disabled) and checked. State 0 or below counts as normal.
  bool checked = D.State > 4;
  COLORREF face = look == 2 ? kHot : look == 3 ? kPressed : kFace;
  COLORREF frame = look == 2 ? kHotFrame : look == 4 ? kDisabled : kFrame;
  // Tested before the other BUTTON parts because its state 2 means disabled, not hot. The inside
  // is left unfilled, so what was painted there stays.
  if (IsGroupBox(D)) {
    Frame(DC, R, D.State == GBS_DISABLED ? kDisabled : kGroupFrame);
  } else if (cls == "BUTTON" && (D.Part == 2 || D.Part == 3)) {
    // Radio and check boxes: a 13 x 13 box centred vertically at the left.
    TRect b = Bounds(R.Left, R.Top + (R.Height() - 13) / 2, 13, 13);
    // In an R that starts at 10 and is 21 high, the box runs from 14 to 27, with 4 pixels free
    // above and below. The rest of R is not painted.
    FillSolidRect(DC, b, look == 4 ? kFace : kWhite);
    Frame(DC, b, frame);
    if (checked) {
      TRect m = b;
      // Taking 3 pixels off each side leaves a 7 x 7 mark.
      InflateRect(m, -3, -3);
      FillSolidRect(DC, m, look == 4 ? kDisabled : kText);
    }
  } else if (cls == "EDIT" || (cls == "COMBOBOX" && D.Part != 1)) {
    FillSolidRect(DC, R, look == 4 ? kFace : kWhite);
    Frame(DC, R, frame);
  } else if (cls == "TRACKBAR" && (D.Part == 1 || D.Part == 2)) {
    FillSolidRect(DC, R, 0xE7EAEA);
    Frame(DC, R, frame);
  } else {
    FillSolidRect(DC, R, face);
    Frame(DC, R, frame);
    if (cls == "COMBOBOX" && D.Part == 1) {
      // The drop-down button carries a small downward triangle in its middle.
      const int32_t cx = R.Left + R.Width() / 2, cy = R.Top + R.Height() / 2 - 1;
      // The rows are 7, 5, 3 and 1 pixels wide, each one pixel shorter at both ends than the row
      // above.
      for (int32_t i = 0; i < 4; ++i)
        FillSolidRect(DC, TRect{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, look == 4 ? kDisabled : kText);
    }
  }
  RestoreDC(DC, saved);
}

// R is a copy, so whatever the system call writes into it does not reach the caller.
void TThemeServices::DrawText(HDC DC, const TThemedElementDetails& D, const String& S, TRect R, UINT Flags) {
  int32_t mode = SetBkMode(DC, TRANSPARENT);
  COLORREF old = SetTextColor(DC, TextColor(D));
  ::DrawText(DC, S, -1, &R, Flags);
  SetTextColor(DC, old);
  SetBkMode(DC, mode);
}

void TThemeServices::DrawParentBackground(HWND Wnd, HDC DC, const TThemedElementDetails* Details, bool OnlyIfTransparent,
                                          const TRect* Bounds) {
  // With no Details there is nothing to judge transparency by, so the parent is painted.
  if (OnlyIfTransparent && Details && !HasTransparentParts(*Details)) return;
  DrawThemeParentBackground(Wnd, DC, Bounds);
}

bool TThemeServices::HasTransparentParts(const TThemedElementDetails& D) const {
  String cls = UpperCase(D.ClassName);
  return cls == "BUTTON" && (D.Part == 2 || D.Part == 3);
}

COLORREF TThemeServices::GetColor(const TThemedElementDetails& D, int32_t PropId) const {
  const bool group = IsGroupBox(D);
  // The same number differs in meaning: state 2 is disabled for a group box but hot for other
  // parts.
  const bool disabled = D.State == (group ? GBS_DISABLED : 4);
  switch (PropId) {
    case TMT_BORDERCOLOR: case TMT_BORDERCOLORHINT: return disabled ? kDisabled : group ? kGroupFrame : kFrame;
    case TMT_TEXTCOLOR: return TextColor(D);
    case TMT_EDGELIGHTCOLOR: case TMT_EDGEHIGHLIGHTCOLOR: return kWhite;
    case TMT_EDGESHADOWCOLOR: case TMT_EDGEDKSHADOWCOLOR: return kFrame;
    case TMT_ACCENTCOLORHINT: case TMT_GLOWCOLOR: return kHotFrame;
    default: return kFace;
  }
}
