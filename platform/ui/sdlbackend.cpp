// The SDL2 backend: one native window per shown top-level window, input turned into
// raw events for the window manager, clipboard text, and cursors from our images.
#include <SDL.h>

#include <map>

#include "uibackend.h"

namespace {

uint16_t VirtualKeyOf(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: return VK_LSHIFT;
    case SDLK_RSHIFT: return VK_RSHIFT;
    case SDLK_LCTRL: return VK_LCONTROL;
    case SDLK_RCTRL: return VK_RCONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    default: return 0;
  }
}

SDL_SystemCursor SystemCursorOf(int32_t Id) {
  switch (Id) {
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32648: return SDL_SYSTEM_CURSOR_NO;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    case 32650: return SDL_SYSTEM_CURSOR_WAITARROW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class TSDLBackend : public TUIBackend {
 public:
  TSDLBackend() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      throw EUIBackendError(String("No display is available (") + SDL_GetError() +
                            "). Start the program under X or Wayland, or set TARNWICK_BACKEND=headless.");
    // Without a display SDL falls back to drivers that show nothing; only take them when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) && !(asked && *asked)) {
      SDL_Quit();
      throw EUIBackendError("No display is available (DISPLAY and WAYLAND_DISPLAY lead nowhere). "
                            "Start the program under X or Wayland, or set TARNWICK_BACKEND=headless.");
    }
    FWakeEvent = SDL_RegisterEvents(1);
    SDL_StartTextInput();
  }
  ~TSDLBackend() override {
    for (auto& [h, w] : FWindows) SDL_DestroyWindow(w);
    if (FCursor) SDL_FreeCursor(FCursor);
    SDL_Quit();
  }
  bool IsHeadless() const override { return false; }
  TSize GetScreenSize() override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) return TSize{mode.w, mode.h};
    return TSize{1024, 768};
  }
  uint32_t Now() override { return GetTickCount(); }

  void WindowShown(HWND Top, const TRect& R, DWORD Style, DWORD ExStyle, const String& Title) override {
    SDL_Window* w = Find(Top);
    if (!w) {
      Uint32 flags = SDL_WINDOW_HIDDEN;
      if ((Style & WS_CAPTION) != WS_CAPTION) {
        flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
        flags |= (ExStyle & WS_EX_TOOLWINDOW) ? SDL_WINDOW_TOOLTIP : SDL_WINDOW_POPUP_MENU;
      } else if (Style & WS_THICKFRAME) {
        flags |= SDL_WINDOW_RESIZABLE;
      }
      w = SDL_CreateWindow(Title.c_str(), R.Left, R.Top, std::max(1, R.Width()), std::max(1, R.Height()), flags);
      if (!w) throw EUIBackendError(String("Cannot open a window: ") + SDL_GetError());
      FWindows[Top] = w;
    }
    SDL_SetWindowPosition(w, R.Left, R.Top);
    SDL_SetWindowSize(w, std::max(1, R.Width()), std::max(1, R.Height()));
    SDL_ShowWindow(w);
  }
  void WindowHidden(HWND Top) override {
    if (SDL_Window* w = Find(Top)) SDL_HideWindow(w);
  }
  void WindowMoved(HWND Top, const TRect& R) override {
    SDL_Window* w = Find(Top);
    if (!w) return;
    int x, y, cw, ch;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &cw, &ch);
    if (x != R.Left || y != R.Top) SDL_SetWindowPosition(w, R.Left, R.Top);
    if (cw != R.Width() || ch != R.Height()) SDL_SetWindowSize(w, std::max(1, R.Width()), std::max(1, R.Height()));
  }
  void WindowTitle(HWND Top, const String& Title) override {
    if (SDL_Window* w = Find(Top)) SDL_SetWindowTitle(w, Title.c_str());
  }
  void WindowDestroyed(HWND Top) override {
    auto it = FWindows.find(Top);
    if (it == FWindows.end()) return;
    SDL_DestroyWindow(it->second);
    FWindows.erase(it);
  }
  void Present(HWND Top, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride) override {
    SDL_Window* w = Find(Top);
    if (!w) return;
    SDL_Surface* s = SDL_GetWindowSurface(w);
    if (!s) return;
    int cw = std::min(Width, s->w), ch = std::min(Height, s->h);
    if (cw > 0 && ch > 0)
      SDL_ConvertPixels(cw, ch, SDL_PIXELFORMAT_ARGB8888, Pixels, Stride, s->format->format, s->pixels, s->pitch);
    SDL_UpdateWindowSurface(w);
  }
  bool PollInput(TRawInput& Ev) override {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (Convert(e, Ev)) return true;
    return false;
  }
  void WaitInput(int32_t TimeoutMs) override {
    SDL_Event e;
    int got = TimeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, TimeoutMs);
    if (got) SDL_PushEvent(&e);  // PollInput takes it
  }
  void Wake() override {
    SDL_Event e;
    SDL_zero(e);
    e.type = FWakeEvent;
    SDL_PushEvent(&e);
  }
  void SetCursorImage(const TCursorImage* Image) override {
    SDL_Cursor* c = nullptr;
    if (Image && Image->SystemId) {
      c = SDL_CreateSystemCursor(SystemCursorOf(Image->SystemId));
    } else if (Image && Image->Width > 0 && Image->Height > 0 && Image->Pixels.size() >= size_t(Image->Width) * size_t(Image->Height)) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(Image->Pixels.data()), Image->Width,
                                                          Image->Height, 32, Image->Width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (s) {
        c = SDL_CreateColorCursor(s, Image->HotX, Image->HotY);
        SDL_FreeSurface(s);
      }
    } else {
      c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    }
    if (!c) return;
    SDL_SetCursor(c);
    if (FCursor) SDL_FreeCursor(FCursor);
    FCursor = c;
  }
  String GetClipboardText() override {
    char* t = SDL_GetClipboardText();
    String r = t ? String(t) : String();
    SDL_free(t);
    return r;
  }
  void SetClipboardText(const String& Text) override { SDL_SetClipboardText(Text.c_str()); }
  void ShowMessageBox(const String& Title, const String& Text, bool IsError) override {
    SDL_ShowSimpleMessageBox(IsError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, Title.c_str(), Text.c_str(), nullptr);
  }

 private:
  SDL_Window* Find(HWND h) {
    auto it = FWindows.find(h);
    return it == FWindows.end() ? nullptr : it->second;
  }
  HWND HandleOf(Uint32 id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    for (auto& [h, sw] : FWindows)
      if (sw == w) return h;
    return nullptr;
  }
  bool Convert(const SDL_Event& e, TRawInput& Ev) {
    Ev = TRawInput{};
    switch (e.type) {
      case SDL_MOUSEMOTION:
        Ev.Kind = TRawInputKind::MouseMove;
        Ev.Window = HandleOf(e.motion.windowID);
        Ev.Pos = Point(e.motion.x, e.motion.y);
        FMouse = Ev.Pos;
        return Ev.Window != nullptr;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        Ev.Kind = e.type == SDL_MOUSEBUTTONDOWN ? TRawInputKind::MouseDown : TRawInputKind::MouseUp;
        Ev.Window = HandleOf(e.button.windowID);
        Ev.Pos = Point(e.button.x, e.button.y);
        Ev.Button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
        return Ev.Window != nullptr;
      case SDL_MOUSEWHEEL:
        Ev.Kind = TRawInputKind::Wheel;
        Ev.Window = HandleOf(e.wheel.windowID);
        Ev.Pos = FMouse;
        Ev.Delta = e.wheel.y * WHEEL_DELTA;
        return Ev.Window != nullptr && e.wheel.y != 0;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        Ev.Kind = e.type == SDL_KEYDOWN ? TRawInputKind::KeyDown : TRawInputKind::KeyUp;
        Ev.Window = HandleOf(e.key.windowID);
        Ev.Key = VirtualKeyOf(e.key.keysym.sym);
        return Ev.Key != 0;
      case SDL_TEXTINPUT:
        Ev.Kind = TRawInputKind::Text;
        Ev.Window = HandleOf(e.text.windowID);
        Ev.Text = e.text.text;
        return true;
      case SDL_WINDOWEVENT:
        Ev.Window = HandleOf(e.window.windowID);
        if (!Ev.Window) return false;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: Ev.Kind = TRawInputKind::Close; return true;
          case SDL_WINDOWEVENT_LEAVE: Ev.Kind = TRawInputKind::Leave; return true;
          case SDL_WINDOWEVENT_EXPOSED: Ev.Kind = TRawInputKind::Expose; return true;
          case SDL_WINDOWEVENT_MOVED:
            // The window manager moved the window (the user dragged it).
            Ev.Kind = TRawInputKind::Move;
            Ev.ScreenPos = Point(e.window.data1, e.window.data2);
            return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            Ev.Kind = TRawInputKind::Resize;
            Ev.Size = TSize{e.window.data1, e.window.data2};
            return true;
          default: return false;
        }
      case SDL_QUIT: {
        // The last window was closed by the window manager: ask the front one to close.
        if (FWindows.empty()) return false;
        Ev.Kind = TRawInputKind::Close;
        Ev.Window = FWindows.begin()->first;
        return false;
      }
      default:
        return false;  // the wake event and anything else only end a wait
    }
  }

  std::map<HWND, SDL_Window*> FWindows;
  Uint32 FWakeEvent = 0;
  SDL_Cursor* FCursor = nullptr;
  TPoint FMouse;
};

}  // namespace

std::unique_ptr<TUIBackend> CreateSDLBackend() { return std::make_unique<TSDLBackend>(); }
