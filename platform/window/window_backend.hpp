#pragma once
// The saver in an SDL window: a borderless fullscreen-desktop window of its
// own, or the X11 window a screen-saver daemon hands over in
// XSCREENSAVER_WINDOW; SDL's key events for the keyboard.
#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/display_backend.hpp"
#include "platform/window/layout.hpp"
#include "platform/window/scan_map.hpp"

namespace vw::window {

// Num Lock, Caps Lock and Scroll Lock as the keyboard has them now.
struct LockStates {
  bool num = false, caps = false, scroll = false;
};
LockStates keyboardLocks(SDL_Window* window);

class WindowBackend final : public core::DisplayBackend {
 public:
  // The window, or null when there is no display to put one on.
  static std::unique_ptr<WindowBackend> open();
  ~WindowBackend() override { close(); }
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  bool present(bool deviceOnly) override;
  bool pump(bool gather) override;
  bool wait(int timeoutMs) override;
  void close() override;

 private:
  explicit WindowBackend(SDL_Window* window) : window_(window) {}
  void startSignalWaker();
  void stopSignalWaker();
  void draw();
  void drawReduced(SDL_Surface* target, const Layout& layout);
  bool handleEvent(const SDL_Event& event);

  SDL_Window* window_ = nullptr;
  std::uint64_t shownGeneration_ = 0;
  bool refresh_ = false;      // exposed: the window needs its pixels again
  bool redrawWhole_ = false;  // resized: everything is drawn anew
  // What the window's pixels show: the surface, the pixel values of its
  // palette, and the window surface they were drawn on.
  std::vector<std::uint8_t> drawn_ = std::vector<std::uint8_t>(screenWidth * screenHeight);
  std::array<std::uint32_t, 16> drawnValues_{};
  SDL_Surface* drawnOn_ = nullptr;
  int drawnWidth_ = 0, drawnHeight_ = 0;
  std::vector<std::uint32_t> reduced_;
  ScanMapper keys_;
  // SDL's event wait restarts its poll after a signal, so a wait until the
  // next second would outlast a SIGTERM: this thread sleeps on the signals'
  // descriptor and wakes the wait with an event of its own.
  std::thread signalWaker_;
  int stopWaker_[2] = {-1, -1};
};

// SDL's video and Xlib's error handler as they were before the first window;
// last of the ending, once every window is closed.
void shutdown();

}  // namespace vw::window
