#include "platform/idle/x11_idle.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <time.h>

#include <cstdint>
#include <utility>

namespace vw::idle {
namespace {

std::int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

// A window that goes away while it is looked at is no fault of ours; Xlib's
// own handler would end the program.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<X11Idle> X11Idle::connect(std::function<void(bool idle)> changed) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XSetErrorHandler(ignoreXError);
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    return nullptr;
  }
  std::unique_ptr<X11Idle> x(new X11Idle());
  x->display_ = display;
  x->eventBase_ = eventBase;
  x->changed_ = std::move(changed);
  for (int s = 0; s < ScreenCount(display); ++s)
    XScreenSaverSelectInput(display, RootWindow(display, s), ScreenSaverNotifyMask);
  XFlush(display);
  return x;
}

X11Idle::~X11Idle() {
  if (display_) XCloseDisplay(display_);
}

int X11Idle::timeoutSeconds(std::optional<int> fallbackSeconds) {
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  XGetScreenSaver(display_, &timeout, &interval, &blanking, &exposures);
  if (timeout == 0 && fallbackSeconds && *fallbackSeconds > 0) {
    XSetScreenSaver(display_, *fallbackSeconds, interval, blanking, exposures);
    XFlush(display_);
    timeout = *fallbackSeconds;
  }
  return timeout;
}

void X11Idle::saverStarted() {
  // The reset ends the server's blanking, which turns it off: that Off is
  // ours, not the user's.
  swallowOff_ = true;
  XForceScreenSaver(display_, ScreenSaverReset);
  XFlush(display_);
  watching_ = true;
  resetAtMs_ = monotonicMs();
  lastIdleMs_ = 0;
}

void X11Idle::saverGone() { watching_ = false; }

void X11Idle::check() {
  if (!watching_) return;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return;
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) {
    // The reset set the server's idle time to zero; input since sets it to
    // zero again: it falls, or lags behind the time since the reset.
    const std::int64_t sinceReset = monotonicMs() - resetAtMs_;
    const auto idle = static_cast<std::int64_t>(info->idle);
    const bool fell = idle < lastIdleMs_;
    lastIdleMs_ = idle;
    if (fell || idle + inputSlackMs < sinceReset) {
      watching_ = false;
      changed_(false);
    }
  }
  XFree(info);
}

int X11Idle::fd() const { return ConnectionNumber(display_); }

void X11Idle::dispatch() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != eventBase_ + ScreenSaverNotify) continue;
    const auto* notify = reinterpret_cast<const XScreenSaverNotifyEvent*>(&event);
    if (notify->state == ScreenSaverOn) {
      changed_(true);
    } else if (notify->state == ScreenSaverOff) {
      if (swallowOff_) {
        swallowOff_ = false;
      } else {
        watching_ = false;
        changed_(false);
      }
    }
  }
}

std::string X11Idle::otherDaemon() {
  // xscreensaver names itself by a property on a window of its own, a child
  // of the root, where xscreensaver-command looks for it too.
  const Atom version = XInternAtom(display_, "_SCREENSAVER_VERSION", False);
  std::string found;
  for (int s = 0; s < ScreenCount(display_) && found.empty(); ++s) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, RootWindow(display_, s), &root, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count && found.empty(); ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], version, 0, 0, False, XA_STRING, &type, &format, &items, &after,
                             &data) == Success &&
          type == XA_STRING)
        found = "xscreensaver";
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace vw::idle
