// The X server's own idle signal (Xlib, MIT-SCREEN-SAVER): ScreenSaverNotify
// after the server's screen-saver time (`xset s SECONDS`), which the
// server holds back while a client has suspended it (XScreenSaverSuspend,
// as players do). Also tells whether xscreensaver is running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace vw::idle {

class X11Idle {
 public:
  // nullptr when no X server answers on DISPLAY or it lacks the extension
  // (Xwayland has none).
  static std::unique_ptr<X11Idle> connect(std::function<void(bool idle)> changed);
  ~X11Idle();
  X11Idle(const X11Idle&) = delete;
  X11Idle& operator=(const X11Idle&) = delete;

  // The server's screen-saver time in seconds; set to fallbackSeconds when
  // it is off and a fallback is given.
  int timeoutSeconds(std::optional<int> fallbackSeconds);
  // The saver is up: the server's own blanking goes away (it would hide
  // the saver) and restarts its count, and input is watched by the idle
  // time until saverGone().
  void saverStarted();
  void saverGone();
  // How soon check() wants to run, or -1: only while the saver is up.
  int pollMs() const { return watching_ ? 1000 : -1; }
  void check();

  int fd() const;
  void dispatch();
  // "xscreensaver" while its daemon runs on this display, else "".
  std::string otherDaemon();

 private:
  X11Idle() = default;
  _XDisplay* display_ = nullptr;
  int eventBase_ = 0;
  std::function<void(bool)> changed_;
  bool watching_ = false;
  bool swallowOff_ = false;
  // How far the server's idle time may lag behind the time since the reset
  // without input: the round trip and the server's own rounding.
  static constexpr std::int64_t inputSlackMs = 250;
  std::int64_t resetAtMs_ = 0;
  std::int64_t lastIdleMs_ = 0;
};

}  // namespace vw::idle
