// Font, monitor and system routines of the control library's common unit: rotated
// fonts and font metrics, accelerator stripping, monitor work areas, the Windows
// version test and the invalidation helpers.
#include "QnCommon.h"
#include "osversion.h"
#include "winpaint.h"

// These helpers answer one-off questions about fonts, captions, monitors and the Windows version,
// and ask for repaints on behalf of the controls. They keep no state of their own: results come
// from the arguments, the global Screen object or the Win32 version variables at the time of the
// call. Both font queries measure through ScreenMetrics, and the work area width is read from the
// rectangle QnActiveWorkArea returns. The invalidation helpers only mark areas for repainting and
// draw nothing themselves.
TRect QnCenteredRect(const TRect& R, int32_t W, int32_t H) {
  const int32_t left = (R.Left + R.Right - W) / 2, top = (R.Top + R.Bottom - H) / 2;
  return Bounds(left, top, W, H);
}

// Angle is in whole degrees, while GDI counts escapement in tenths, so 90 becomes 900. The caller
// owns the returned handle and has to free it with DeleteObject.
HFONT QnCreateRotatedFont(TFont* Font, int32_t Angle) {
  LOGFONT lf;
  const TFontStyles st = Font->GetStyle();
  lf.lfHeight = Font->GetHeight();
  lf.lfWidth = 0;
  lf.lfEscapement = Angle * 10;
  lf.lfOrientation = 0;
  lf.lfWeight = st.Contains(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = st.Contains(TFontStyle::fsItalic);
  lf.lfUnderline = st.Contains(TFontStyle::fsUnderline);
  lf.lfStrikeOut = st.Contains(TFontStyle::fsStrikeOut);
  lf.lfCharSet = Font->GetCharset();
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  switch (Font->GetPitch()) {
    case TFontPitch::fpVariable: lf.lfPitchAndFamily = VARIABLE_PITCH; break;
    case TFontPitch::fpFixed: lf.lfPitchAndFamily = FIXED_PITCH; break;
    default: lf.lfPitchAndFamily = DEFAULT_PITCH; break;
  }
  lf.lfFaceName = Font->GetName();
  return CreateFontIndirect(lf);
}

namespace {
// The text metrics of Font on a context compatible with the screen (the screen has
// no device context of its own here).
TEXTMETRIC ScreenMetrics(TFont* Font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font->GetHandle());
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  // The font belongs to Font and is only borrowed, so it is deselected before the context is
  // deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm;
}
}  // namespace

bool QnFontIsTrueType(TFont* Font) {
  constexpr uint8_t TMPF_TRUETYPE = 4;
  return (ScreenMetrics(Font).tmPitchAndFamily & TMPF_TRUETYPE) != 0;
}

// The cell height (ascent plus descent) with two extra pixels: a tmHeight of 13 gives 15.
int32_t QnFontMinHeight(TFont* Font) { return ScreenMetrics(Font).tmHeight + 2; }

String QnStripAccelChars(const String& Caption) {
  String r;
  const size_t n = Caption.size();
  // Leaving early for an empty caption keeps the unsigned n - 1 below from wrapping around.
  if (n == 0) return r;
  // Every character but the last: a lone '&' goes, "&&" is copied as one '&'; the
  // last character is always copied.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (Caption[i] != '&') {
      r += Caption[i];
    } else if (Caption[i + 1] == '&') {
      r += '&';
      // Skips the second '&' of the pair so that it is not read as the start of another: "A&&B"
      // gives "A&B".
      ++i;
    }
  }
  r += Caption[n - 1];
  return r;
}

// Platform and version number must both match: NT 5.1 satisfies index 5 alone, and NT 6 or later
// satisfies none. Index 1 ignores the minor version, so NT 3.51 passes as well as 4.0.
bool QnIsWindowsVersion(int32_t Index) {
  const bool nt = Win32Platform == VER_PLATFORM_WIN32_NT, w9x = Win32Platform == VER_PLATFORM_WIN32_WINDOWS;
  const int32_t major = Win32MajorVersion, minor = Win32MinorVersion;
  switch (Index) {
    case 0: return w9x && major <= 4 && minor == 0;
    case 1: return nt && major <= 4;
    case 2: return w9x && major <= 4 && minor == 10;
    case 3: return w9x && major <= 4 && minor == 90;
    case 4: return nt && major == 5 && minor == 0;
    case 5: return nt && major == 5 && minor == 1;
    case 6: return nt && major == 5 && minor == 2;
    default: return false;
  }
}

TRect QnActiveWorkArea(TWinControl* Control) {
  return Screen->MonitorFromWindow(Control ? Control->GetHandle() : nullptr).WorkareaRect;
}

int32_t QnActiveWorkAreaWidth(TWinControl* Control) { return QnActiveWorkArea(Control).Width(); }

TRect QnMonitorWorkArea(const TMonitor& Monitor) { return Monitor.WorkareaRect; }

TRect QnMonitorBounds(const TMonitor& Monitor) { return Monitor.BoundsRect; }

// Monitor is written only on success. Right and bottom edges do not count as inside, so with two
// 1920-pixel screens side by side x = 1920 belongs to the second.
bool QnMonitorAtPoint(TPoint P, TMonitor& Monitor) {
  for (int32_t i = 0; i < Screen->GetMonitorCount(); ++i) {
    TMonitor m = Screen->GetMonitors(i);
    if (PtInRect(m.BoundsRect, P)) {
      Monitor = m;
      return true;
    }
  }
  return false;
}

void QnInvalidateFrame(HWND Wnd, const TRect& R) {
  HDC dc = GetDC(Wnd);
  TRect clip;
  const int kind = GetClipBox(dc, &clip);
  ReleaseDC(Wnd, dc);
  // An empty clip box means that nothing of the client area is visible, so no repaint is
  // requested.
  if (kind == NULLREGION || kind == ERROR) return;
  RedrawWindow(Wnd, &R, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

// Visits direct children only. A child qualifies through a published ordinal "Transparent" equal
// to 1; those without the property are passed over.
void QnInvalidateTransparentChildren(TWinControl* Container) {
  for (int32_t i = 0; i < Container->GetControlCount(); ++i) {
    TControl* child = Container->GetControl(i);
    TPropValue v;
    if (child->GetPublishedProp("Transparent", v) && v.Kind == TPropValue::pvOrdinal && v.Ordinal == 1)
      child->Invalidate();
  }
}

void QnNotifyDesigner(TControl* Control) {
  using C = TComponentStateItem;
  const TComponentState st = Control->GetComponentState();
  if (!st.Contains(C::csDesigning)) return;
  if (st.Contains(C::csLoading) || st.Contains(C::csReading) || st.Contains(C::csWriting) ||
      st.Contains(C::csDestroying))
    return;
  // No form designer runs inside this program, so there is nobody to tell.
}
