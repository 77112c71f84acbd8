// Window messages of the user-interface layer: the handle and parameter types, the
// message record every window procedure and control handler receives, and the
// numbers of the system (WM_*), framework (CM_*) and reflected (CN_*) messages.
#pragma once

#include <cstdint>

#include "rtltypes.h"

// Gives the user-interface layer a Win32-style message vocabulary: plain types, constants and
// small packing helpers, with no state of its own. A sender packs two 16-bit halves into one
// parameter, TMessage carries it, and the receiver unpacks it with the matching reader, signed for
// coordinates and wheel steps, unsigned for LOWORD and HIWORD. System, framework and reflected
// messages lie in separate number ranges, so one dispatch on Msg can tell them apart. Some of the
// other constants are bits to be combined with OR and some are plain codes to be compared for
// equality, and their values alone do not show which.
struct HWND__;
using HWND = HWND__*;   // an opaque window identity; never dereferenced
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD = uint32_t;
using LONG_PTR = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Handlers that take the record by reference, as TMenu::IsShortCut does, can answer through
// Result. What the two parameters mean depends wholly on Msg.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  // Signed, unlike WParam, so a packed pair with a negative high half is a negative number here.
  // Unpack it with the helpers below instead of dividing or comparing it.
  LPARAM LParam = 0;
  // Stays 0 unless a handler writes it, and 0 is itself an answer: for WM_NCHITTEST it reads as
  // HTNOWHERE.
  LRESULT Result = 0;
};

// The result is unsigned: a half packed from -5 reads back as 65531. Use the GET_ helpers where
// the half can be negative.
inline constexpr uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
// The mask after the shift drops bits 32 and up of a 64-bit value, so a sign-extended LParam gives
// the same half as a 32-bit one: 0x12345678 gives 0x1234.
inline constexpr uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
// Each half keeps 16 bits only, so signed values survive from -32768 to 32767 and others wrap
// without notice.
inline constexpr LPARAM MAKELPARAM(int32_t lo, int32_t hi) {
  // Masking lo keeps its sign bits out of the high half: lo = -1, hi = 2 gives 0x2FFFF, where an
  // unmasked lo would give 0xFFFFFFFF. The shift is done unsigned because hi may be negative, and
  // the step through int32_t extends the sign to the full width of LPARAM, so lo = 0, hi = -1
  // gives -65536.
  return static_cast<LPARAM>(static_cast<int32_t>((static_cast<uint32_t>(lo) & 0xFFFF) | (static_cast<uint32_t>(hi) << 16)));
}
// Unlike MAKELPARAM this never extends a sign: lo = 0, hi = -120 gives 0xFF880000, with the bits
// above 31 zero on a 64-bit build.
inline constexpr WPARAM MAKEWPARAM(int32_t lo, int32_t hi) {
  return static_cast<WPARAM>((static_cast<uint32_t>(lo) & 0xFFFF) | ((static_cast<uint32_t>(hi) & 0xFFFF) << 16));
}
// Signed coordinates packed into a message parameter (mouse positions).
inline constexpr int32_t GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
// The cast to int16_t brings the sign back: a high half of 0xFFFD gives -3, where HIWORD would
// give 65533. Windows above or left of the main screen's origin need this.
inline constexpr int32_t GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
// The wheel step is the signed high half, and the low half holds the MK_ bits: 0xFF880000 gives
// -120, one notch towards the user.
inline constexpr int32_t GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<int16_t>((w >> 16) & 0xFFFF); }
inline TPoint PointFromLParam(LPARAM l) { return Point(GET_X_LPARAM(l), GET_Y_LPARAM(l)); }
// PointFromLParam undoes this only for coordinates within 16 signed bits: (40000, 10) comes back
// as (-25536, 10).
inline LPARAM PointToLParam(TPoint p) { return MAKELPARAM(p.X, p.Y); }

// System messages.
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
               WM_ENABLE = 0x000A, WM_SETREDRAW = 0x000B, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D,
               WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
               WM_ERASEBKGND = 0x0014, WM_SYSCOLORCHANGE = 0x0015, WM_ENDSESSION = 0x0016, WM_SHOWWINDOW = 0x0018,
               WM_GETMINMAXINFO = 0x0024,
               WM_SETTINGCHANGE = 0x001A, WM_ACTIVATEAPP = 0x001C, WM_CANCELMODE = 0x001F,
               WM_SETCURSOR = 0x0020, WM_MOUSEACTIVATE = 0x0021, WM_DRAWITEM = 0x002B,
               WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
               WM_WINDOWPOSCHANGING = 0x0046, WM_WINDOWPOSCHANGED = 0x0047, WM_NOTIFY = 0x004E,
               WM_CONTEXTMENU = 0x007B, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082,
               WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084, WM_NCPAINT = 0x0085,
               WM_GETDLGCODE = 0x0087, WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1,
               WM_NCLBUTTONUP = 0x00A2, WM_NCLBUTTONDBLCLK = 0x00A3, WM_KEYDOWN = 0x0100,
               WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
               WM_SYSCHAR = 0x0106, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111,
               WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115,
               WM_INITMENUPOPUP = 0x0117, WM_MENUSELECT = 0x011F, WM_ENTERIDLE = 0x0121,
               WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
               WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
               WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
               WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_ENTERMENULOOP = 0x0211,
               WM_EXITMENULOOP = 0x0212, WM_CAPTURECHANGED = 0x0215, WM_MOUSELEAVE = 0x02A3,
               WM_CUT = 0x0300, WM_COPY = 0x0301, WM_PASTE = 0x0302, WM_CLEAR = 0x0303,
               WM_UNDO = 0x0304, WM_PALETTECHANGED = 0x0311, WM_PRINTCLIENT = 0x0318,
               WM_THEMECHANGED = 0x031A, WM_USER = 0x0400;

// Framework messages between controls.
constexpr UINT CM_BASE = 0xB000;
// The offsets have gaps, and a new message needs an unused one below 0xC00, where the CN_ range
// starts. The highest here is CM_MOUSEWHEEL, 0xB043.
constexpr UINT CM_ACTIVATE = CM_BASE + 0, CM_DEACTIVATE = CM_BASE + 1, CM_GOTFOCUS = CM_BASE + 2,
               CM_LOSTFOCUS = CM_BASE + 3, CM_CANCELMODE = CM_BASE + 4, CM_DIALOGKEY = CM_BASE + 5,
               CM_DIALOGCHAR = CM_BASE + 6, CM_FOCUSCHANGED = CM_BASE + 7,
               CM_PARENTFONTCHANGED = CM_BASE + 8, CM_PARENTCOLORCHANGED = CM_BASE + 9,
               CM_HITTEST = CM_BASE + 10, CM_VISIBLECHANGED = CM_BASE + 11,
               CM_ENABLEDCHANGED = CM_BASE + 12, CM_COLORCHANGED = CM_BASE + 13,
               CM_FONTCHANGED = CM_BASE + 14, CM_CURSORCHANGED = CM_BASE + 15,
               CM_CTL3DCHANGED = CM_BASE + 16, CM_PARENTCTL3DCHANGED = CM_BASE + 17,
               CM_TEXTCHANGED = CM_BASE + 18, CM_MOUSEENTER = CM_BASE + 19,
               CM_MOUSELEAVE = CM_BASE + 20, CM_MENUCHANGED = CM_BASE + 21,
               CM_BUTTONPRESSED = CM_BASE + 24, CM_SHOWINGCHANGED = CM_BASE + 25,
               CM_ENTER = CM_BASE + 26, CM_EXIT = CM_BASE + 27, CM_DESIGNHITTEST = CM_BASE + 28,
               CM_WANTSPECIALKEY = CM_BASE + 30, CM_RELEASE = CM_BASE + 33,
               CM_SHOWHINTCHANGED = CM_BASE + 34, CM_PARENTSHOWHINTCHANGED = CM_BASE + 35,
               CM_SYSCOLORCHANGE = CM_BASE + 36, CM_TABSTOPCHANGED = CM_BASE + 40,
               CM_CHILDKEY = CM_BASE + 46, CM_HINTSHOW = CM_BASE + 48,
               CM_RECREATEWND = CM_BASE + 51, CM_INVALIDATE = CM_BASE + 52,
               CM_CONTROLCHANGE = CM_BASE + 54, CM_BIDIMODECHANGED = CM_BASE + 60,
               CM_PARENTBIDIMODECHANGED = CM_BASE + 61, CM_MOUSEWHEEL = CM_BASE + 67;

// Messages a control receives back from its own window before the normal handling
// (keyboard preprocessing and notifications reflected from the parent).
constexpr UINT CN_BASE = 0xBC00;
// Each number is the system message moved up by CN_BASE, so subtracting CN_BASE gives the original
// back: CN_KEYDOWN is 0xBC00 + 0x0100 = 0xBD00.
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND, CN_NOTIFY = CN_BASE + WM_NOTIFY,
               CN_KEYDOWN = CN_BASE + WM_KEYDOWN, CN_KEYUP = CN_BASE + WM_KEYUP,
               CN_CHAR = CN_BASE + WM_CHAR, CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN,
               CN_SYSCHAR = CN_BASE + WM_SYSCHAR, CN_HSCROLL = CN_BASE + WM_HSCROLL,
               CN_VSCROLL = CN_BASE + WM_VSCROLL;

// Mouse-key state bits of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
                 MK_MBUTTON = 0x0010;
// One wheel notch. The SDL backend multiplies its notch count by this, so two notches down make
// -240. A packed 16-bit step holds at most 273 notches.
constexpr int32_t WHEEL_DELTA = 120;

// Scroll-bar requests (low word of WM_HSCROLL / WM_VSCROLL) and bars.
constexpr int32_t SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2,
                  SB_PAGELEFT = 2, SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
                  SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6, SB_BOTTOM = 7, SB_RIGHT = 7,
                  SB_ENDSCROLL = 8;
// These choose a bar and are not requests, though the numbers overlap: SB_VERT and SB_LINEDOWN are
// both 1.
constexpr int32_t SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;
// SIF_ALL is 0x17 and leaves out SIF_DISABLENOSCROLL, which names no field but asks for an
// unneeded bar to be disabled instead of removed.
constexpr UINT SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4, SIF_DISABLENOSCROLL = 0x8,
               SIF_TRACKPOS = 0x10, SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
constexpr UINT ESB_ENABLE_BOTH = 0, ESB_DISABLE_BOTH = 3;

// Answers of WM_GETDLGCODE.
constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4,
                  DLGC_WANTCHARS = 0x80, DLGC_BUTTON = 0x2000;

// Hit-test codes of WM_NCHITTEST.
constexpr LRESULT HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTMENU = 5,
                  HTHSCROLL = 6, HTVSCROLL = 7, HTBORDER = 18;

// Answers of WM_MOUSEACTIVATE.
constexpr LRESULT MA_ACTIVATE = 1, MA_ACTIVATEANDEAT = 2, MA_NOACTIVATE = 3, MA_NOACTIVATEANDEAT = 4;

// WM_SIZE kinds, WM_ACTIVATE states, WM_SYSCOMMAND codes.
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// WM_ACTIVATE carries the state in the low word of WParam and a minimised flag in the high word,
// so compare LOWORD(WParam) with these.
constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// The system uses the low four bits of a WM_SYSCOMMAND code itself, so mask with 0xFFF0 before
// comparing: 0xF012 then matches SC_MOVE.
constexpr WPARAM SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_CLOSE = 0xF060, SC_KEYMENU = 0xF100;

// Window styles, extended styles and class styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000,
                WS_THICKFRAME = 0x00040000, WS_SYSMENU = 0x00080000, WS_HSCROLL = 0x00100000,
                WS_VSCROLL = 0x00200000, WS_DLGFRAME = 0x00400000, WS_BORDER = 0x00800000,
                WS_CAPTION = 0x00C00000, WS_MAXIMIZE = 0x01000000, WS_CLIPCHILDREN = 0x02000000,
                WS_CLIPSIBLINGS = 0x04000000, WS_DISABLED = 0x08000000, WS_VISIBLE = 0x10000000,
                WS_MINIMIZE = 0x20000000, WS_CHILD = 0x40000000, WS_POPUP = 0x80000000;
// The SDL backend acts on three of these: WS_EX_TOOLWINDOW makes an uncaptioned window a tooltip
// instead of a popup menu, and under X11 WS_EX_TRANSPARENT lets the mouse through and
// WS_EX_DLGMODALFRAME gives a captioned window dialog hints.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x1, WS_EX_TOPMOST = 0x8, WS_EX_TRANSPARENT = 0x20,
                WS_EX_TOOLWINDOW = 0x80, WS_EX_WINDOWEDGE = 0x100, WS_EX_CLIENTEDGE = 0x200,
                WS_EX_CONTROLPARENT = 0x10000, WS_EX_STATICEDGE = 0x20000, WS_EX_LAYERED = 0x80000;
// These belong to a window class, not to one window. Without CS_DBLCLKS the second press of a
// double click arrives as an ordinary button-down message.
constexpr DWORD CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8, CS_SAVEBITS = 0x800;

// SetWindowPos flags, ShowWindow commands, RedrawWindow flags, GetWindowLongPtr slots.
constexpr UINT SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOREDRAW = 0x8,
               SWP_NOACTIVATE = 0x10, SWP_FRAMECHANGED = 0x20, SWP_SHOWWINDOW = 0x40,
               SWP_HIDEWINDOW = 0x80, SWP_NOOWNERZORDER = 0x200;
// Commands, not bits: SW_SHOW (5) contains the bit of SW_SHOWNOACTIVATE (4), so test them with
// equality.
constexpr int32_t SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWNA = 8, SW_SHOWNOACTIVATE = 4;
// Several flags come in opposing pairs, such as RDW_INVALIDATE with RDW_VALIDATE and RDW_FRAME
// with RDW_NOFRAME. Without RDW_UPDATENOW or RDW_ERASENOW the painting waits for a later WM_PAINT.
constexpr UINT RDW_INVALIDATE = 0x1, RDW_INTERNALPAINT = 0x2, RDW_ERASE = 0x4, RDW_VALIDATE = 0x8,
               RDW_NOERASE = 0x20, RDW_NOCHILDREN = 0x40, RDW_ALLCHILDREN = 0x80,
               RDW_UPDATENOW = 0x100, RDW_ERASENOW = 0x200, RDW_FRAME = 0x400, RDW_NOFRAME = 0x800;
// The system's slots are negative because Win32 uses offsets from zero up for a window's own extra
// bytes.
constexpr int32_t GWL_WNDPROC = -4, GWL_HWNDPARENT = -8, GWL_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20,
                  GWL_USERDATA = -21;
// The pointer-sized names are the same slots as the older ones, so a value stored under either
// name occupies one place.
constexpr int32_t GWLP_WNDPROC = GWL_WNDPROC, GWLP_USERDATA = GWL_USERDATA, GWLP_ID = GWL_ID;

// Virtual-key codes.
constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04,
                   VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                   VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
                   VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                   VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                   VK_EXECUTE = 0x2B, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70,
                   VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74, VK_F10 = 0x79,
                   VK_F12 = 0x7B, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_LSHIFT = 0xA0,
                   VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3;

// System metrics indices.
constexpr int32_t SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3,
                  SM_CYCAPTION = 4, SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7,
                  SM_CYDLGFRAME = 8, SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXICON = 11,
                  SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14, SM_CYMENU = 15,
                  SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17, SM_CYVSCROLL = 20,
                  SM_CXHSCROLL = 21, SM_SWAPBUTTON = 23, SM_CXMIN = 28, SM_CYMIN = 29,
                  SM_CXSIZE = 30, SM_CYSIZE = 31, SM_CXFRAME = 32, SM_CYFRAME = 33,
                  SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37, SM_CXEDGE = 45, SM_CYEDGE = 46,
                  SM_CXSMICON = 49, SM_CYSMICON = 50, SM_CYSMCAPTION = 51, SM_CXMENUCHECK = 71,
                  SM_CYMENUCHECK = 72, SM_CMONITORS = 80, SM_REMOTESESSION = 0x1000;

// Message-box sounds.
constexpr UINT MB_OK = 0x0, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
               MB_ICONASTERISK = 0x40;
