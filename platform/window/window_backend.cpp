#include "platform/window/window_backend.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/process.hpp"
#include "services/display.hpp"
#include "services/keyboard.hpp"
#include "services/runtime.hpp"
#include "services/timer.hpp"

namespace vw::window {

namespace {

// A borderless window over the whole of the first display, fullscreen on the
// desktop: the display mode stays as it is. On X11 the fullscreen state is set
// before the window is mapped, as a window manager expects it then; asked for
// afterwards, SDL waits up to 100 ms for the manager to move and resize a window
// that is already in place.
SDL_Window* createFullscreenWindow() {
  SDL_Rect bounds{0, 0, screenWidth, screenHeight};
  SDL_GetDisplayBounds(0, &bounds);
  const bool x11 = std::string_view(SDL_GetCurrentVideoDriver()) == "x11";
  const Uint32 flags = SDL_WINDOW_BORDERLESS | (x11 ? SDL_WINDOW_HIDDEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_Window* window = SDL_CreateWindow("Voltwing", bounds.x, bounds.y, bounds.w, bounds.h, flags);
  if (!window || !x11) return window;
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

// The video drivers that can show the saver to a person: the desktop's, as its
// session announces them. Left to itself SDL would end up on its off-screen
// driver (a picture nobody sees) or take the console's graphics device from
// under a display server. SDL_VIDEODRIVER, when set, decides instead.
std::string desktopVideoDrivers() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  std::string list;
  if (set("DISPLAY")) list = "x11";
  if (set("WAYLAND_DISPLAY")) list += list.empty() ? "wayland" : ",wayland";
  return list;
}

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
    // one picture a second.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!std::getenv("SDL_VIDEODRIVER")) {
      // A window handed over by a daemon is an X11 window.
      const std::string drivers = foreign ? std::string("x11") : desktopVideoDrivers();
      if (drivers.empty()) return nullptr;
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (!previousXErrors) previousXErrors = XSetErrorHandler(onXError);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  }
  foreignWindow = foreign.has_value();
  windowGoing = false;
  // The picture goes straight into the window's own pixels (with the framebuffer
  // hint, SDL's plain X11 shared-memory image): a daemon's window has no GL
  // visual of ours, and one picture a second needs no GPU.
  SDL_Window* window = foreign
                           ? SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<std::uintptr_t>(*foreign)))
                           : createFullscreenWindow();
  if (!window) return nullptr;
  std::unique_ptr<WindowBackend> backend(new WindowBackend(window));
  if (!SDL_GetWindowSurface(window)) return nullptr;  // the destructor lets it go
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StopTextInput();
  SDL_EnableScreenSaver();
  const LockStates locks = keyboardLocks(window);
  setLockStates(locks.num, locks.caps, locks.scroll);
  backend->shownGeneration_ = displayState().generation - 1;
  backend->startSignalWaker();
  return backend;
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
  if (window_) {
    windowGoing = true;
    SDL_DestroyWindow(window_);
  }
  window_ = nullptr;
  drawnOn_ = nullptr;
}

bool WindowBackend::present(bool deviceOnly) {
  if (!window_) return false;
  if (!refresh_ && !redrawWhole_ && (deviceOnly || displayState().generation == shownGeneration_)) return false;
  draw();
  return true;
}

// Shows the surface: redraws what changed since the last present (after a
// clear and a bolt, two bolts' worth), or everything after a change of the
// window, its size or the palette; an exposed window gets its pixels again.
void WindowBackend::draw() {
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target || target->w <= 0 || target->h <= 0) return;
  const DisplayState& d = displayState();
  const Layout layout = layoutFor(target->w, target->h);
  std::array<std::uint32_t, 16> values{};
  const auto argb = paletteArgb(d.palette);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = SDL_MapRGB(target->format, static_cast<Uint8>(argb[i] >> 16), static_cast<Uint8>(argb[i] >> 8),
                           static_cast<Uint8>(argb[i]));
  const bool whole = target != drawnOn_ || target->w != drawnWidth_ || target->h != drawnHeight_ ||
                     values != drawnValues_ || layout.reduction != 1 || redrawWhole_;
  const Region region = whole ? wholeSurface : changedRegion(drawn_.data(), d.surface.data());
  if (whole || !region.empty()) {
    if (whole) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    if (layout.reduction == 1) {
      if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
      drawRegion(d.surface.data(), values, layout, region, static_cast<std::uint8_t*>(target->pixels), target->pitch,
                 target->format->BytesPerPixel);
      if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    } else {
      drawReduced(target, layout);
    }
    const int s = layout.scale;
    const SDL_Rect changed = whole ? SDL_Rect{0, 0, target->w, target->h}
                                   : SDL_Rect{layout.x + region.x0 * s, layout.y + region.y0 * s,
                                              (region.x1 - region.x0) * s, (region.y1 - region.y0) * s};
    SDL_UpdateWindowSurfaceRects(window_, &changed, 1);
    drawn_.assign(d.surface.begin(), d.surface.end());
    drawnOn_ = target;
    drawnWidth_ = target->w;
    drawnHeight_ = target->h;
    drawnValues_ = values;
    redrawWhole_ = false;
  } else if (refresh_) {
    SDL_UpdateWindowSurface(window_);
  }
  refresh_ = false;
  shownGeneration_ = d.generation;
}

// A window smaller than the picture: the reduced picture, converted by SDL
// into the window's format.
void WindowBackend::drawReduced(SDL_Surface* target, const Layout& layout) {
  const int w = screenWidth / layout.reduction, h = screenHeight / layout.reduction;
  reduced_.resize(static_cast<std::size_t>(w) * h);
  convertSurface(displayState().surface.data(), paletteArgb(displayState().palette), layout.reduction,
                 reduced_.data(), w);
  SDL_Surface* source =
      SDL_CreateRGBSurfaceWithFormatFrom(reduced_.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!source) return;
  SDL_Rect place{layout.x, layout.y, w, h};
  SDL_BlitSurface(source, nullptr, target, &place);
  SDL_FreeSurface(source);
}

bool WindowBackend::handleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      endProgram(EndReason::window);
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          endProgram(EndReason::window);
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          refresh_ = true;
          break;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          redrawWhole_ = true;
          break;
        default:
          break;
      }
      return false;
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
  if (!window_) return false;
  if (gather) SDL_PumpEvents();
  bool keys = false;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) keys |= handleEvent(e);
  return keys;
}

bool WindowBackend::wait(int timeoutMs) {
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, timeoutMs)) handleEvent(e);
  return true;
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
