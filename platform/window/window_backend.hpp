#pragma once
// The saver in SDL windows on X11: a borderless fullscreen-desktop window of
// its own on every monitor (the same picture on each, each scaled to its own
// monitor; monitors that come and go are followed), or the X11 window a
// screen-saver daemon hands over in XSCREENSAVER_WINDOW; SDL's key events,
// from any of the windows, for the keyboard.
#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/display_backend.hpp"
#include "platform/picture/layout.hpp"
#include "platform/window/scan_map.hpp"

namespace vw::window {

// Num Lock, Caps Lock and Scroll Lock as the keyboard has them now.
core::LockStates keyboardLocks(SDL_Window* window);

class WindowBackend final : public core::DisplayBackend {
 public:
  // The window a daemon hands over, else windows of its own on the X11 (or
  // SDL_VIDEODRIVER's) display; null when there is no display to put one on.
  static std::unique_ptr<WindowBackend> open();
  ~WindowBackend() override { close(); }
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  std::optional<core::LockStates> locksAtOpen() const override { return locks_; }
  bool present(const core::Frame& frame) override;
  void pump(bool gather, core::Happenings& out) override;
  bool wait(int timeoutMs) override;
  void close() override;

 private:
  // One window and what its pixels show.
  struct View {
    SDL_Window* window = nullptr;
    SDL_Rect bounds{};  // the monitor it covers (own windows)
    picture::Painter painter;
    std::vector<std::uint32_t> scratch;  // for windows not in 32-bit RGB
    SDL_Surface* drawnOn = nullptr;
    bool refresh = false;     // exposed: the window needs its pixels again
    bool redrawWhole = true;  // new or resized: everything is drawn anew
  };

  explicit WindowBackend(bool foreign) : foreign_(foreign) {}
  bool addView(SDL_Window* window, SDL_Rect bounds);
  // Own windows: one on every monitor, none on a monitor that is gone.
  bool followMonitors();
  bool draw(View& view, const core::Frame& frame);
  View* viewOf(Uint32 windowId);
  void startSignalWaker();
  void stopSignalWaker();
  bool handleEvent(const SDL_Event& event);

  bool foreign_;
  bool monitorsChanged_ = false;
  std::vector<std::unique_ptr<View>> views_;
  core::LockStates locks_;
  core::Happenings seen_;
  ScanMapper keys_;
  // SDL's event wait restarts its poll after a signal, so a wait until the
  // next second would outlast a SIGTERM: this thread sleeps on the signals'
  // descriptor and wakes the wait with an event of its own.
  std::thread signalWaker_;
  int stopWaker_[2] = {-1, -1};
};

// Whether this copy should play the sound. A daemon that blanks several
// screens starts one copy per screen; only the one on the first screen plays
// (the one whose window is on screen 0 and, when the window is a top-level
// one, covers the screen's top-left corner). Always true without a handed
// window.
bool handedWindowPlaysSound();

// SDL's video and Xlib's error handler as they were before the first window;
// last of the ending, once every window is closed.
void shutdown();

}  // namespace vw::window
