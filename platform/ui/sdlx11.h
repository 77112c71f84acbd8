// What the SDL backend needs of X11 directly, kept apart so that Xlib's macros
// (None, Bool, Status...) never meet the rest of the code: the display connection's
// file descriptor for waiting, an error handler that records instead of ending the
// process, and the hints that tell the window manager what kind of window it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_SysWMmsg;
union SDL_Event;

// Installs the process-wide X error handler: an error is counted and printed, never
// fatal. Call after SDL has started its video driver (it installs its own).
void X11InstallErrorHandler();
// The connection to the X server broke (the server ended or went away): Xlib's
// handler would end the process; ours notes it, and for the connection of Window
// Xlib returns to the program instead, which then hears of it by
// X11ConnectionLost and ends in order. Every request on it does nothing from then on.
void X11SurviveLostConnection(SDL_Window* Window);
bool X11ConnectionLost();
// Watches the window manager on the connection of Window (call once, with the first
// window): who holds the screen, told as it changes (a window manager that starts,
// ends or replaces another) by X11WindowManagerChanged, and the work area the window
// manager announces (X11WorkAreaAnnouncements). A window manager announces itself by
// holding the screen's window-manager selection (WM_Sn), or only by naming its check
// window on the root (_NET_SUPPORTING_WM_CHECK: fluxbox), which it leaves named when
// it ends: the selection's owner, the name's change and the check window's end are
// heard. The root window's property changes are taken in as Xlib reads them and never
// queued (SDL would ask the server each one's name, for a colour profile we do not
// use), but for the check window's name, which comes as a message to the root.
// True when a window manager holds the screen now.
bool X11WatchWindowManager(SDL_Window* Window);
// Whether a window-system message tells that the window manager changed (a new one
// holds the screen, or none does now; the same change told again is none); Runs:
// whether one holds the screen now.
bool X11WindowManagerChanged(const SDL_SysWMmsg* Msg, bool& Runs);
// How many times the work area (_NET_WORKAREA) was announced so far.
uint32_t X11WorkAreaAnnouncements();
// SDL's event pump, with one event taken as SDL_PollEvent takes it (none when Event
// is null); false when none was. The pump's handlers ask the server about what came
// (an atom's name, the keyboard's modifier map) and go on with what a request that
// found the connection broken left them as though it had been answered, which
// crashes: a connection that breaks inside the pump leaves it at once. On a
// connection lost before, the pump is not run (what Xlib still holds of it would be
// handled that way).
bool X11PumpEvents(SDL_Event* Event);
// How many X errors were recorded, and the text of the last one.
uint32_t X11ErrorCount();
std::string X11LastError();

// The file descriptor of the X connection that Window belongs to; -1 when the window
// is not an X11 window.
int X11ConnectionFd(SDL_Window* Window);
// Sends the requests still buffered for the connection of Window.
void X11Flush(SDL_Window* Window);
// Sends them and waits until the server has handled them: events they caused are
// in the connection's queue then.
void X11Sync(SDL_Window* Window);

// Maps or unmaps Window on the screen directly, past SDL, which waits until the X
// server reports the window mapped (a window manager decides when, and may never)
// and without a window manager gives every window it shows the keyboard (and
// re-reads the keys held then). The map is asked for and not waited for: the X
// server's report of it comes as an event.
void X11MapWindow(SDL_Window* Window);
// Withdraw: the window is a window manager's (framed), which may not have mapped it
// yet: it is told that the window is withdrawn, not only unmapped, so that it drops
// a map request still pending.
void X11UnmapWindow(SDL_Window* Window, bool Withdraw = false);
// Puts Window above its siblings, asking nothing else of the window manager (a
// window manager restacks a window of its own by that request; the keyboard stays
// where it is).
void X11RaiseWindow(SDL_Window* Window);

// Lets pointer input pass through Window to whatever lies beneath it (an empty input
// shape): a hint over another window never takes a click meant for that window.
void X11PassMouseThrough(SDL_Window* Window);

// Makes Pixels (Width x Height, rows of Stride bytes, 32 bits with red in bits 16-23)
// the window's background, which the X server paints by itself into any part of the
// window uncovered or shown again (and into the whole window at once); with Pixels nullptr the window has no background
// again (the program paints every exposed part itself).
void X11SetBackground(SDL_Window* Window, const uint8_t* Pixels, int Width, int Height, int Stride);

// Before the window is first shown: a dialog gets the dialog window type and neither
// minimise nor maximise (resizing only when Resizable).
void X11SetDialogHints(SDL_Window* Window, bool Resizable);

// Whether the X server has the keyboard on Window now (a round trip). SDL's own idea
// of the keyboard lags behind while focus events wait in its queue: a dialog shown
// and closed again at once (a key typed ahead ends it) leaves SDL thinking the
// window below still has the keyboard the dialog took from it.
bool X11HasInputFocus(SDL_Window* Window);
// The X window of Window (0 when it is not an X11 window).
unsigned long X11WindowOf(SDL_Window* Window);
// The window a window-system message reports destroyed (0 when it reports anything
// else).
unsigned long X11DestroyedWindow(const SDL_SysWMmsg* Msg);
// Asks the X server to report when Window becomes viewable (X11ViewableWindow).
void X11HearViewable(SDL_Window* Window);
// The X window a window-system message reports viewable now (it was not, or its
// visibility changed), 0 for any other message.
unsigned long X11ViewableWindow(const SDL_SysWMmsg* Msg);
// Whether the X server shows Window now: mapped, and so is every window it lies in
// (under a window manager its frame, which the window manager may map after the
// window itself). Only such a window may have the keyboard. False when the window is
// gone (no error is recorded then).
bool X11WindowViewable(SDL_Window* Window);
// Whether the X window of Window still exists (a round trip; a window destroyed by
// another program is reported gone without an error being recorded).
bool X11WindowExists(SDL_Window* Window);
// Before Window is first shown: the frame extents (left, right, top, bottom) the
// window manager will give it, asked of the window manager ahead
// (_NET_REQUEST_FRAME_EXTENTS) and read back from _NET_FRAME_EXTENTS. False without
// a window manager that answers such a request (then there is no frame to know).
// Call after every hint that decides the frame (window type, Motif hints) is set.
bool X11FrameExtentsAhead(SDL_Window* Window, int& Left, int& Right, int& Top, int& Bottom);
// Whether a window manager runs that answers requests for frame extents ahead: one
// that did not answer X11FrameExtentsAhead in time is slow, and will frame the window.
bool X11ManagerFramesWindows(SDL_Window* Window);
// The frame extents the window manager has told for Window so far, read at once;
// false while it has told none.
bool X11FrameExtents(SDL_Window* Window, int& Left, int& Right, int& Top, int& Bottom);
// Tells the window itself that it has no frame (_NET_FRAME_EXTENTS 0 0 0 0) when no
// window manager holds the screen and the window is on the screen itself (asked with
// the server held, so that a window manager that comes meanwhile finds the window's
// extents as it sets its own); false, changing nothing, otherwise. The window manager
// that framed it has ended and may have left its extents on the window, which SDL
// reads as the frame it allows for in every move (a window it moves would go up and
// to the left by the frame that is gone). SDL learns the new extents as it learns a
// window manager's, from the property's change.
bool X11SetNoFrame(SDL_Window* Window);
// The X window whose frame extents a window-system message reports set (a change of
// its _NET_FRAME_EXTENTS), 0 for any other message.
unsigned long X11FrameExtentsWindow(const SDL_SysWMmsg* Msg);
// The X window a window-system message reports reconfigured (moved, resized or
// restacked; a synthetic report of the window manager or the X server's own), 0 for
// any other message.
unsigned long X11ConfiguredWindow(const SDL_SysWMmsg* Msg);
// The X window a window-system message reports given a new parent (a window manager
// took it into a frame, or gave it back to the screen), 0 for any other message;
// IntoFrame tells whether the new parent is a frame rather than the screen.
unsigned long X11ReparentedWindow(const SDL_SysWMmsg* Msg, bool& IntoFrame);
// Tells the window manager the smallest and largest size of Window's client area
// (a largest side of 0: none), and nothing else: SDL's own calls for this also ask
// for the window to go where SDL believes it is, which right after the window
// manager has taken the window into a frame may be the place inside the frame.
void X11SetSizeLimits(SDL_Window* Window, int MinWidth, int MinHeight, int MaxWidth, int MaxHeight);
// Whether a window-system message tells of input the program does not get: a mouse
// button pressed anywhere on the screen (the X server's raw report of it, which SDL
// asks for), or the pointer or the keyboard grabbed away from a window of ours by
// another client (a window manager's gesture: Alt with a mouse button moves a window
// under openbox, and the press never reaches the window).
bool X11InputElsewhere(const SDL_SysWMmsg* Msg);
// Where the X server has the top left corner of Window now, in screen coordinates,
// and whether it sits in a frame (a window manager's) rather than on the screen
// itself (Frame, when given: the frame's window, 0 on the screen itself). False when
// the window is gone (destroyed by another program; no error is recorded then).
bool X11WindowPosition(SDL_Window* Window, int& X, int& Y, bool& Framed, unsigned long* Frame = nullptr);
// Puts the X server's confirmation that Window was unmapped in front of the
// connection's event queue (see the SDL backend's DestroyNative).
void X11ConfirmUnmapAhead(SDL_Window* Window);
