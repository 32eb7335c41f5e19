#include "platform/window/window_backend.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/process.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw::window {

namespace {

// A borderless window over the whole of one monitor, fullscreen on the
// desktop: the display mode stays as it is. On X11 the fullscreen state is set
// before the window is mapped, as a window manager expects it then; asked for
// afterwards, SDL waits up to 100 ms for the manager to move and resize a window
// that is already in place.
//
// With several monitors the windows pass the window manager by
// (override-redirect), as screen lockers' do: a manager puts every new
// fullscreen window on the monitor that has the focus, so all of them would
// land on one. The first one then takes the keyboard focus.
SDL_Window* createFullscreenWindow(const SDL_Rect& bounds, bool pastManager) {
  const bool x11 = std::string_view(SDL_GetCurrentVideoDriver()) == "x11";
  const Uint32 flags = SDL_WINDOW_BORDERLESS | (x11 ? SDL_WINDOW_HIDDEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (pastManager) SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "1");
  SDL_Window* window = SDL_CreateWindow("Voltwing", bounds.x, bounds.y, bounds.w, bounds.h, flags);
  if (pastManager) SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "0");
  if (!window || !x11) return window;
  if (pastManager) {
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    return window;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    Display* display = info.info.x11.display;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, info.info.x11.window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
  } else {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  SDL_ShowWindow(window);
  return window;
}

// The monitors as SDL knows them now.
std::vector<SDL_Rect> monitorBounds() {
  std::vector<SDL_Rect> out;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(i, &r) == 0 && r.w > 0 && r.h > 0) out.push_back(r);
  }
  return out;
}

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// X errors that must not end the run, as Xlib's own handler would (with exit
// status 1). SDL wakes its event wait by sending an event to the window over a
// second connection; one still under way when the window is destroyed at the
// end fails with BadWindow. A daemon's window may go before the daemon's
// SIGTERM comes. And once the window is going, nothing more matters.
XErrorHandler previousXErrors = nullptr;
std::atomic<bool> foreignWindow{false};
std::atomic<bool> windowGoing{false};  // Xlib may report on SDL's other threads

int onXError(Display* display, XErrorEvent* error) {
  const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (windowGoing || (gone && (foreignWindow || error->request_code == X_SendEvent))) return 0;
  return previousXErrors ? previousXErrors(display, error) : 0;
}

}  // namespace

LockStates keyboardLocks(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    // The keyboard's lights as the X server keeps them; SDL learns them only
    // when the window gets the focus.
    Display* display = info.info.x11.display;
    auto lit = [display](const char* name) {
      Bool on = False;
      return XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &on, nullptr, nullptr) && on;
    };
    return {lit("Num Lock"), lit("Caps Lock"), lit("Scroll Lock")};
  }
  SDL_PumpEvents();
  const SDL_Keymod mods = SDL_GetModState();
  return {(mods & KMOD_NUM) != 0, (mods & KMOD_CAPS) != 0, (mods & KMOD_SCROLL) != 0};
}


std::unique_ptr<WindowBackend> WindowBackend::open() {
  const char* handed = std::getenv("XSCREENSAVER_WINDOW");
  const auto foreign = handed ? core::parseWindowId(handed) : std::nullopt;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    // The saver handles its own signals, and must not keep the desktop's
    // screen blanking or power saving away.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "Voltwing");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The window's pixels as a plain image, not a GL texture: no GL driver to
    // start (it would delay the first picture and hold tens of megabytes) for
    // one picture a second. On X11 that is SDL's shared-memory image; a
    // Wayland desktop gets a backend of its own (wayland_backend).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!std::getenv("SDL_VIDEODRIVER")) {
      // Left to itself SDL would end up on its off-screen driver (a picture
      // nobody sees) or take the console's graphics device from under a
      // display server. A window handed over by a daemon is an X11 window.
      const char* display = std::getenv("DISPLAY");
      if (!foreign && !(display && *display)) return nullptr;
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (!previousXErrors) previousXErrors = XSetErrorHandler(onXError);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  }
  foreignWindow = foreign.has_value();
  windowGoing = false;
  std::unique_ptr<WindowBackend> backend(new WindowBackend(foreign.has_value()));
  if (foreign) {
    SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*foreign)));
    if (!window || !backend->addView(window, {})) return nullptr;
  } else if (!backend->followMonitors()) {
    return nullptr;  // the destructor lets the windows go
  }
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StopTextInput();
  SDL_EnableScreenSaver();
  const LockStates locks = keyboardLocks(backend->views_.front()->window);
  setLockStates(locks.num, locks.caps, locks.scroll);
  backend->shownGeneration_ = displayState().generation - 1;
  backend->startSignalWaker();
  return backend;
}

// The picture goes straight into the window's own pixels: a daemon's window
// has no GL visual of ours, and one picture a second needs no GPU.
bool WindowBackend::addView(SDL_Window* window, SDL_Rect bounds) {
  auto view = std::make_unique<View>();
  view->window = window;
  view->bounds = bounds;
  views_.push_back(std::move(view));
  return SDL_GetWindowSurface(window) != nullptr;
}

bool WindowBackend::followMonitors() {
  monitorsChanged_ = false;
  const std::vector<SDL_Rect> monitors = monitorBounds();
  bool changed = false;
  for (auto it = views_.begin(); it != views_.end();) {
    const bool present =
        std::any_of(monitors.begin(), monitors.end(), [&](const SDL_Rect& m) { return sameRect(m, (*it)->bounds); });
    if (present) {
      ++it;
      continue;
    }
    SDL_DestroyWindow((*it)->window);
    it = views_.erase(it);
    changed = true;
  }
  const bool several = monitors.size() > 1;
  bool added = false;
  for (const SDL_Rect& m : monitors) {
    const bool covered =
        std::any_of(views_.begin(), views_.end(), [&](const auto& v) { return sameRect(v->bounds, m); });
    if (covered) continue;
    SDL_Window* window = createFullscreenWindow(m, several);
    if (!window) return false;
    if (!addView(window, m)) return false;
    changed = added = true;
  }
  if (added && several && !views_.empty()) SDL_SetWindowInputFocus(views_.front()->window);
  if (changed) SDL_ShowCursor(SDL_DISABLE);
  return !views_.empty();
}

void WindowBackend::startSignalWaker() {
  const int signals = core::signalWakeFd();
  if (signals < 0 || pipe2(stopWaker_, O_CLOEXEC) != 0) return;
  signalWaker_ = std::thread([signals, stop = stopWaker_[0]] {
    // The signals themselves go to the logic's thread, as before.
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&mask, s);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    for (;;) {
      pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        core::takeSignalWakes();
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PushEvent(&wake);
      }
    }
  });
}

void WindowBackend::stopSignalWaker() {
  if (signalWaker_.joinable()) {
    const char byte = 1;
    if (write(stopWaker_[1], &byte, 1) == 1) {
      signalWaker_.join();
    } else {
      signalWaker_.detach();  // cannot happen on an empty pipe; never block the ending
    }
  }
  for (int& fd : stopWaker_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void WindowBackend::close() {
  stopSignalWaker();
  if (!views_.empty()) windowGoing = true;
  for (auto& v : views_) SDL_DestroyWindow(v->window);
  views_.clear();
}

bool WindowBackend::present(bool deviceOnly) {
  const bool changed = !deviceOnly && displayState().generation != shownGeneration_;
  bool drew = false;
  for (auto& v : views_) {
    if (changed || v->refresh || v->redrawWhole) drew |= draw(*v);
  }
  shownGeneration_ = displayState().generation;
  return drew;
}

// Shows the surface: redraws what changed since the last present (after a
// clear and a bolt, two bolts' worth), or everything after a change of the
// window, its size or the palette; an exposed window gets its pixels again.
bool WindowBackend::draw(View& v) {
  SDL_Surface* target = SDL_GetWindowSurface(v.window);
  if (!target || target->w <= 0 || target->h <= 0) return false;
  const DisplayState& d = displayState();
  const Uint32 format = target->format->format;
  const bool direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  if (!direct) v.scratch.resize(static_cast<std::size_t>(target->w) * target->h);
  const bool whole = v.redrawWhole || target != v.drawnOn;
  if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
  std::uint32_t* pixels = direct ? static_cast<std::uint32_t*>(target->pixels) : v.scratch.data();
  const int pitch = direct ? target->pitch / 4 : target->w;
  const Region r = v.painter.paint(d.surface.data(), d.palette, pixels, target->w, target->h, pitch, whole);
  if (!direct && !r.empty()) {
    SDL_ConvertPixels(r.x1 - r.x0, r.y1 - r.y0, SDL_PIXELFORMAT_ARGB8888,
                      v.scratch.data() + static_cast<std::ptrdiff_t>(r.y0) * target->w + r.x0, target->w * 4, format,
                      static_cast<std::uint8_t*>(target->pixels) + static_cast<std::ptrdiff_t>(r.y0) * target->pitch +
                          static_cast<std::ptrdiff_t>(r.x0) * target->format->BytesPerPixel,
                      target->pitch);
  }
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  bool drew = false;
  if (!r.empty()) {
    const SDL_Rect changed{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
    SDL_UpdateWindowSurfaceRects(v.window, &changed, 1);
    drew = true;
  } else if (v.refresh) {
    SDL_UpdateWindowSurface(v.window);
    drew = true;
  }
  v.drawnOn = target;
  v.redrawWhole = false;
  v.refresh = false;
  return drew;
}

WindowBackend::View* WindowBackend::viewOf(Uint32 windowId) {
  for (auto& v : views_)
    if (SDL_GetWindowID(v->window) == windowId) return v.get();
  return nullptr;
}

bool WindowBackend::handleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      endProgram(EndReason::window);
    case SDL_DISPLAYEVENT:
      if (e.display.event == SDL_DISPLAYEVENT_CONNECTED || e.display.event == SDL_DISPLAYEVENT_DISCONNECTED)
        monitorsChanged_ = true;
      return false;
    case SDL_WINDOWEVENT: {
      View* v = viewOf(e.window.windowID);
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          endProgram(EndReason::window);
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          if (v) v->refresh = true;
          break;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          if (v) v->redrawWhole = true;
          break;
        case SDL_WINDOWEVENT_MOVED:
          // A monitor that moved is a monitor changed.
          if (!foreign_) monitorsChanged_ = true;
          break;
        default:
          break;
      }
      return false;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const Uint16 mods = e.key.keysym.mod;
      const auto event = keys_.map(e.key.keysym.scancode, e.type == SDL_KEYDOWN, (mods & KMOD_CTRL) != 0,
                                   (mods & KMOD_ALT) != 0);
      if (!event) return false;
      keyInterrupt(*event);
      return true;
    }
    default:
      return false;
  }
}

bool WindowBackend::pump(bool gather) {
  if (views_.empty() && !monitorsChanged_) return false;
  if (gather) SDL_PumpEvents();
  bool keys = false;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) keys |= handleEvent(e);
  if (monitorsChanged_ && !foreign_ && !windowGoing) followMonitors();
  return keys;
}

bool WindowBackend::wait(int timeoutMs) {
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, timeoutMs)) handleEvent(e);
  return true;
}

bool handedWindowPlaysSound() {
  const char* handed = std::getenv("XSCREENSAVER_WINDOW");
  const auto id = handed ? core::parseWindowId(handed) : std::nullopt;
  if (!id) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;
  // A window that is gone or not ours to see: the daemon will sort it out.
  const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool plays = true;
  XWindowAttributes a{};
  const auto window = static_cast<Window>(*id);
  if (XGetWindowAttributes(display, window, &a)) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const bool topLevel = XQueryTree(display, window, &root, &parent, &children, &count) && parent == root;
    if (children) XFree(children);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, a.root, 0, 0, &x, &y, &child);
    const bool coversOrigin = x <= 0 && y <= 0 && x + a.width > 0 && y + a.height > 0;
    plays = XScreenNumberOfScreen(a.screen) == 0 && (!topLevel || coversOrigin);
  }
  XSync(display, False);
  XSetErrorHandler(before);
  XCloseDisplay(display);
  return plays;
}

void shutdown() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  // Xlib's error handler as it was before the first window.
  if (!previousXErrors) return;
  XSetErrorHandler(previousXErrors);
  previousXErrors = nullptr;
}

}  // namespace vw::window
